// VEXA_SENSOR_IMG, the sensor image implementation: its operation table and
// the dispatcher of the 0xb60008xx command words. A command either posts a
// message to the Image Manager (with a copy of the caller's record in a
// block of its pool) or is answered here, in the caller's task.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "iav/img/img_vdsp.h"
#include "mw/img/aaa.h"
#include "mw/img/gyro_cal.h"
#include "mw/img/img_dzscan.h"
#include "mw/img/img_eis_filter.h"
#include "mw/img/img_eis_gyro.h"
#include "mw/img/lens_cal.h"
#include "peripheral/lens.h"
#include "mw/img/img.h"
#include "mw/img/img_dzoom.h"
#include "mw/img/img_eis.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_params.h"
#include "mw/img/img_raw_dump.h"
#include "mw/img/img_black.h"
#include "mw/img/img_bpc.h"
#include "mw/img/img_colour.h"
#include "mw/img/img_pipe.h"
#include "mw/img/img_sensor_proc.h"
#include "mw/img/img_vignette.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/mw_transit.h"
#include "platform/kernel/itron.h"

namespace {

ID sensor_mutex;
uint32_t sensor_enabled;
uint32_t wb_zone_factor = 4;

void *ptr(int32_t w) { return reinterpret_cast<void *>(uintptr_t(uint32_t(w))); }
uint32_t word(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// How a posting command's arguments become the message's words.
enum class arg : uint8_t {
  none,      // (0, 0)
  u8,        // the low byte
  u16,       // the low 16 bits
  s16,       // the low 16 bits, signed
  u32,       // the word
  rec,       // block n1 from the first argument
  mode_rec,  // mode byte, block n2 from the second argument
  byte2,     // byte, byte
  mode_u16,  // mode byte, 16 bits
  rec2,      // block n1 from the first, block n2 from the second
  flag4,     // a block of n1 bytes whose first byte is the caller's byte
  ae_off,    // -4..4 posted as 0..8
  addr,      // the address itself, no block
};

struct post_cmd {
  uint16_t cmd;  // low 16 bits of 0xb600xxxx
  uint16_t code;
  arg kind;
  uint16_t n1, n2;  // block sizes
  uint16_t copy1;   // bytes of the caller's first record (0: n1)
};

constexpr post_cmd POSTS[] = {
    {0x810, IMGR_SENSOR_HOOK, arg::u8, 0, 0, 0},
    {0x824, IMGR_BLACK_LEVEL, arg::rec, 8, 0, 0},
    {0x825, IMGR_BAD_PIXEL, arg::mode_rec, 0, 9, 0},
    {0x829, IMGR_VIGNETTE, arg::mode_rec, 0, 24, 0},
    {0x82a, IMGR_FILTERS, arg::u8, 0, 0, 0},
    {0x82b, IMGR_RGB_TO_RGB, arg::mode_rec, 0, 18, 0},
    {0x82c, IMGR_IMG_GAMMA, arg::mode_rec, 0, 1540, 0},
    {0x82d, IMGR_RGB_TO_YUV, arg::mode_rec, 0, 24, 0},
    {0x82e, IMGR_COLOR_PRESET, arg::rec, 8, 0, 0},
    {0x82f, IMGR_COLOR_PRESET_1, arg::s16, 0, 0, 0},
    {0x830, IMGR_COLOR_PRESET_2, arg::u16, 0, 0, 0},
    {0x831, IMGR_COLOR_PRESET_3, arg::u16, 0, 0, 0},
    {0x832, IMGR_COLOR_PRESET_4, arg::s16, 0, 0, 0},
    {0x833, IMGR_COLOR_TABLES, arg::u8, 0, 0, 0},
    {0x834, IMGR_LUMA_SHARPNESS, arg::rec, 11, 0, 0},
    {0x835, IMGR_CFA_NOISE_FILTER, arg::rec, 10, 0, 0},
    {0x836, IMGR_DGAIN_SAT_LEVEL, arg::u16, 0, 0, 0},
    {0x837, IMGR_CHROMA_MEDIAN, arg::u8, 0, 0, 0},
    {0x838, IMGR_LUMA_DIRECTION, arg::u8, 0, 0, 0},
    {0x839, IMGR_RESAMPLER, arg::rec, 2, 0, 0},
    {0x83a, IMGR_CFA_LEAKAGE, arg::rec, 9, 0, 0},
    {0x83b, IMGR_WINDOW, arg::rec, 20, 0, 0},
    {0x847, IMGR_VIDEO_PARAM6, arg::rec, 6, 0, 0},
    {0x84a, IMGR_PAIR_86, arg::rec2, 24, 17, 0},
    {0x850, IMGR_SET_MODE, arg::mode_u16, 0, 0, 0},
    {0x852, IMGR_AAA_STATS, arg::u8, 0, 0, 0},
    {0x855, IMGR_STATE_FLAG, arg::flag4, 4, 0, 1},
    {0x857, IMGR_AAA_ENABLES, arg::rec, 8, 0, 0},
    {0x858, IMGR_PARAM_TABLE, arg::rec, 24, 0, 0},
    {0x85c, IMGR_AE_OFF, arg::ae_off, 0, 0, 0},
    {0x85d, IMGR_EXPOSURE_REFRESH, arg::s16, 0, 0, 0},
    {0x85f, IMGR_AGC_INDEX, arg::u16, 0, 0, 0},
    {0x861, IMGR_PARAM_WORD, arg::s16, 0, 0, 0},
    {0x863, IMGR_TABLE_1120, arg::rec, 1120, 0, 0},
    {0x864, IMGR_AWB_PARAM, arg::u8, 0, 0, 0},
    {0x866, IMGR_WB_GAIN, arg::mode_rec, 0, 6, 0},
    {0x86b, IMGR_RGB_TO_RGB_TABLE, arg::addr, 0, 0, 0},
    {0x86d, IMGR_TABLE_772, arg::rec, 772, 0, 0},
    {0x871, IMGR_AEAWB_TILES, arg::mode_rec, 0, 20, 0},
    {0x872, IMGR_TABLE_210, arg::rec, 210, 0, 0},
    {0x879, IMGR_TABLE_14, arg::rec, 14, 0, 0},
    {0x87b, IMGR_AF_TILES, arg::mode_rec, 0, 20, 0},
    {0x87c, IMGR_TABLE_98, arg::rec, 98, 0, 0},
    {0x883, IMGR_AAA_STAT_CONFIG, arg::rec, 76, 0, 0},
    {0x890, IMGR_LENS_INIT, arg::rec, 12, 0, 10},
    {0x891, IMGR_LENS_PARK, arg::none, 0, 0, 0},
    {0x893, IMGR_IRIS, arg::u32, 0, 0, 0},
    {0x896, IMGR_LENS_ZOOM, arg::rec, 8, 0, 0},
    {0x897, IMGR_LENS_ZOOM_AUX, arg::none, 0, 0, 0},
    {0x898, IMGR_LENS_ZOOM_PI, arg::u8, 0, 0, 0},
    {0x89d, IMGR_LENS_FOCUS, arg::rec, 8, 0, 0},
    {0x89e, IMGR_LENS_FOCUS_AUX, arg::none, 0, 0, 0},
    {0x8a0, IMGR_LENS_FOCUS_PI, arg::u8, 0, 0, 0},
    {0x8a1, IMGR_STATE_WORD, arg::u8, 0, 0, 0},
    {0x8a6, IMGR_DZOOM_RESET, arg::none, 0, 0, 0},
    {0x8aa, IMGR_NOP_85, arg::u32, 0, 0, 0},
    {0x8b0, IMGR_SLOW_SHUTTER, arg::byte2, 0, 0, 0},
    {0x8b1, IMGR_SENSOR_CLK_SLOW, arg::none, 0, 0, 0},
    {0x8b2, IMGR_SENSOR_CLK_FAST, arg::none, 0, 0, 0},
    {0x8c6, IMGR_TABLE_764, arg::rec, 764, 0, 0},
    {0x8c7, IMGR_TABLE_764_PAIR, arg::rec2, 764, 764, 0},
};

int post(const post_cmd &c, int32_t a1, int32_t a2)
{
  uint32_t w1 = 0, w2 = 0;
  void *b1 = nullptr, *b2 = nullptr;
  switch (c.kind) {
  case arg::none: break;
  case arg::u8: w1 = uint32_t(a1) & 0xffu; break;
  case arg::u16: w1 = uint32_t(a1) & 0xffffu; break;
  case arg::s16: w1 = uint32_t(int32_t(int16_t(a1))); break;
  case arg::u32:
  case arg::addr: w1 = uint32_t(a1); break;
  case arg::ae_off:
    if (a1 < -4 || a1 > 4)
      return -1;
    w1 = uint32_t(a1 + 4);
    break;
  case arg::byte2:
    w1 = uint32_t(a1) & 0xffu;
    w2 = uint32_t(a2) & 0xffu;
    break;
  case arg::mode_u16:
    w1 = uint32_t(a1) & 0xffu;
    w2 = uint32_t(a2) & 0xffffu;
    break;
  case arg::rec:
  case arg::flag4:
  case arg::rec2:
    if ((b1 = img_mgr_block(ptr(a1), c.copy1 ? c.copy1 : c.n1, c.n1)) == nullptr)
      return -1;
    w1 = word(b1);
    if (c.kind == arg::rec2) {
      if ((b2 = img_mgr_block(ptr(a2), c.n2, c.n2)) == nullptr) {
        img_mgr_free(b1);
        return -1;
      }
      w2 = word(b2);
    }
    break;
  case arg::mode_rec:
    if ((b2 = img_mgr_block(ptr(a2), c.n2, c.n2)) == nullptr)
      return -1;
    w1 = uint32_t(a1) & 0xffu;
    w2 = word(b2);
    break;
  }
  if (c.cmd == 0x82c)
    printk("snd_mqueue IMGR_IMG_GAMMA");
  if (img_mgr_post(c.code, w1, w2) != 0) {
    img_mgr_free(b1);
    img_mgr_free(b2);
    return -1;
  }
  return 0;
}

// 0xb60008e0: a message code and a value, posted as (value, 0). A code
// whose handler gives its first argument back to the pool would release the
// caller's value there: such codes are refused.
int post_raw(int32_t code, int32_t value)
{
  int frees = img_msg_frees(uint32_t(code));
  if (frees > 0 && (frees & IMG_FREE_FIRST)) {
    printk("VEXA_SENSOR_IMG: message %d carries a pool block, not a value", int(code));
    return -1;
  }
  return img_mgr_post(uint32_t(code), uint32_t(value), 0);
}

int sensor_img_init()
{
  T_CMTX m = {TA_TFIFO, 0};
  ER_ID id = acre_mtx(&m);
  sensor_mutex = id > 0 ? ID(id) : 0;
  sensor_enabled = 0;
  wb_zone_factor = 4;
  (void)img_mgr_init();
  return 0;
}

int sensor_img_enable(int32_t, int32_t)
{
  mtx_guard g(sensor_mutex);
  if (sensor_enabled == 0)
    sensor_enabled = 1;
  return 0;
}

int sensor_img_disable(int32_t, int32_t)
{
  mtx_guard g(sensor_mutex);
  if (sensor_enabled == 1)
    sensor_enabled = 0;
  return 0;
}

int sensor_img_set(int32_t id, int32_t)
{
  printk("VEXA_SENSOR_IMG didn't have parameter %d", int(id));
  return -1;
}

int sensor_img_status(int32_t, int32_t)
{
  printk("VEXA_SENSOR_IMG didn't implement status()");
  return -1;
}

// The recorder states in which the stabiliser may not be switched.
bool eis_switch_refused(int state) { return state < 0 || state == 0 || state == 7 || state == 8; }

// One stabiliser frame, when the configuration asks for it (its third
// byte). The flag is set only while stabilising: the wait is bounded so
// that a caller is not held when no frame comes.
constexpr TMO EIS_FRAME_WAIT_MS = 200;
void eis_frame_wait()
{
  uint8_t cfg[12];
  img_eis_get_config(cfg);
  if (cfg[2] == 0 || img_eis_task.flag_id <= 0)
    return;
  FLGPTN got = 0;
  (void)twai_flg(img_eis_task.flag_id, 0x1, TWF_ORW, &got, EIS_FRAME_WAIT_MS);
}

// Stabiliser switching: refused (-1) while the current recorder is in
// state 0, 7 or 8 or gives no state; non-zero enables stabilisation, 0
// starts a run, each between two stabiliser frames. The call's result.
int eis_switch(uint8_t on)
{
  int rs = mw_rec_cmd(MW_REC_GET_STATE, mw_cur_rec, 0);
  if (eis_switch_refused(rs < 0 ? rs : rs & 0xff))
    return -1;
  eis_frame_wait();
  int rc = on ? img_eis_enable() : img_eis_start();
  eis_frame_wait();
  return rc;
}

template <typename T>
int put(int32_t a, const T &v)
{
  if (a != 0)
    memcpy(ptr(a), &v, sizeof v);
  return 0;
}

// The commands answered in the caller's task; -2 for a word that is none
// of them.
int answer(uint32_t low, int32_t a1, int32_t a2)
{
  switch (low) {
  case 0x812: return img_get_vin_size(static_cast<img_vin_size_t *>(ptr(a1)));
  case MW_IMG_SENSOR_VIDEO_RAW_CAPTURE & 0xffffu: return img_raw_dump(0);
  case MW_IMG_SENSOR_CMD814 & 0xffffu: return img_raw_dump(1);
  case 0x840: return img_bpc_unpack_mask(uint8_t(a1));
  case 0x841: return img_save_bad_pixel(uint8_t(a1));
  case 0x84f: return img_set_black_level_cal(static_cast<const int16_t *>(ptr(a1)));
  case 0x8b6: return img_blc_sweep(static_cast<int16_t *>(ptr(a1)));
  case 0x849: return vexa_img_select_video_source(uint8_t(a1), uint8_t(a2));
  case 0x84d: wb_zone_factor = uint32_t(a1) < 4 ? 4 : uint32_t(a1); return 0;
  case 0x84e: return put(a1, wb_zone_factor);
  case 0x851: return put(a1, img_config.mode);
  case 0x828: return img_wb_calibrate(static_cast<uint8_t *>(ptr(a1)));
  case 0x84b: return img_raw_reprocess(static_cast<const uint8_t *>(ptr(a1)));
  case 0x8b4: return vexa_img_cal_vignette(static_cast<vig_cal_req_t *>(ptr(a1)));
  case 0x8b5: (void)img_set_vignette_enable(uint8_t(a1)); return 0;
  case 0x869:
    if (a1 != 0)
      memcpy(&img_wb_cal, ptr(a1), sizeof img_wb_cal);
    return 0;
  case 0x86a: return put(a1, img_wb_cal);
  case 0x87d: return a1 ? img_get_af_stat(static_cast<img_af_stat_t *>(ptr(a1))) : -1;
  case 0x859: return put(a1, img_tables.param24);  // what message 31 stored
  case 0x86e:  // the exposure of the current mode, then of the still capture
  case 0x86f:
    (void)img_get_ae_info(low == 0x86e ? img_config.mode : uint8_t(IMG_MODE_STILL),
                          static_cast<img_ae_info_t *>(ptr(a1)));
    return 0;
  case 0x867: {
    // The white-balance gains in force, R, G, B, into the second argument.
    uint32_t g[3];
    img_last_wb_gain(g);
    const uint16_t out[3] = {uint16_t(g[0]), uint16_t(g[1]), uint16_t(g[2])};
    return put(a2, out);
  }
  case 0x853: return img_get_aaa_stat_buffer(static_cast<uint8_t *>(ptr(a1)));
  case 0x868: return img_calc_wb_gains(static_cast<uint16_t *>(ptr(a1)));
  case 0x856: return img_set_aaa_hooks(static_cast<const aaa_hooks_t *>(ptr(a1)));
  case 0x885: return put(a1, img_param.aaa_flags);
  case 0x88a: return put(a1, img_config.color_mode);
  case MW_IMG_SENSOR_CMD845 & 0xffffu: return a1 ? img_get_color_preset(ptr(a1)) : -1;
  case MW_IMG_SENSOR_GET_REC_STATE & 0xffffu: return eis_switch(uint8_t(a1));
  case 0x89f: return -1;
  case 0x8a2: {
    // The zoom's highest step (the capture applications' maximum zoom
    // ratio) in the first half-word of the 8-byte record.
    uint16_t w[4] = {dzoom_state.last_step, 0, 0, 0};
    if (a1 != 0)
      memcpy(ptr(a1), w, sizeof w);
    return 0;
  }
  case 0x8a3: return img_dzoom_request(ptr(a1));
  case 0x8a4: return img_dzoom_stop_wait();
  case 0x8a5: return img_get_dzoom_state(static_cast<uint8_t *>(ptr(a1)));
  case 0x8d2:
    if (a1 != 0)
      img_eis_get_config(static_cast<uint8_t *>(ptr(a1)));
    return 0;
  case 0x8d3:
    return a1 == GYRO_CAL_SHAKER || a1 == GYRO_CAL_REST
               ? gyro_cal(int(a1), static_cast<const calib_desc_t *>(ptr(a2)))
               : -1;
  case 0x900: return img_apply_video_params();
  case 0x901: img_set_vdsp_field(uint32_t(a1)); return 0;
  case 0x902: (void)aaa_hooks.capture_info(); return 0;
  default: return -2;
  }
}

// The commands of the image control interface answered in the caller's
// task (the records the interface keeps, its statistics readers, the lens
// and sensor pass-throughs, the parameter blocks and function tables); -2
// for a word that is none of them.
int answer_ctrl(uint32_t low, int32_t a1, int32_t a2)
{
  switch (low) {
  case 0x815: return img_raw_vin_dump(0);
  case 0x816: return img_raw_vin_dump(1);
  case 0x820: return img_load_param_block(1, ptr(a1));
  case 0x821: return img_load_param_block(2, ptr(a1));
  case 0x822: return img_load_param_block(3, ptr(a1));
  case 0x823: return img_load_param_block(4, ptr(a1));
  case 0x826:
    if (a2 != 0)
      img_get_bad_pixel_map_addr(uint8_t(a1), static_cast<uint32_t *>(ptr(a2)));
    return 0;
  case 0x827: (void)aaa_ae_dark_gain_enable(uint8_t(a1), static_cast<uint8_t *>(ptr(a2))); return 0;
  case 0x844: return img_get_vignette_params(uint8_t(a1), ptr(a2));
  case 0x848: (void)img_get_video_param6(ptr(a1)); return 0;
  case 0x854: return img_get_exposure_report(static_cast<img_expo_report_t *>(ptr(a1)));
  case 0x85a:
    // The mode's manual exposure: the record has the exposure's shape.
    if (a2 == 0)
      return -1;
    img_set_manual_exposure(uint8_t(a1), static_cast<const img_ae_info_t *>(ptr(a2)));
    return 0;
  case 0x85b: return aaa_ae_set_dark_level(int16_t(a1));
  case 0x85e: (void)img_sensor_query(uint8_t(a1), static_cast<uint16_t *>(ptr(a2))); return 0;
  case 0x860: return img_get_agc_state(static_cast<uint8_t *>(ptr(a1)), static_cast<uint16_t *>(ptr(a2)));
  case 0x862: return img_get_ae_word(static_cast<uint16_t *>(ptr(a1)));
  case 0x865: return put(a1, img_param_set.awb_mode);
  case 0x86c: (void)img_get_state_word(static_cast<uint32_t *>(ptr(a1))); return 0;
  case 0x870: (void)img_set_wb_gain_sensor(uint16_t(a1)); return 0;
  case 0x873: (void)img_rec_copy(img_param_set.rec10, ptr(a1), sizeof img_param_set.rec10); return 0;
  case 0x874: return put(a1, img_param_set.rec10);
  case 0x875: return put(a1, img_param_set.rec1292);
  case 0x876: return img_get_tile_stats(static_cast<uint8_t *>(ptr(a1)));
  case 0x877:
  case 0x878: {
    // A group byte, then the addresses of the bin count and the bins (one
    // array, or red, green and blue).
    const uint8_t *r = static_cast<const uint8_t *>(ptr(a1));
    if (r == nullptr)
      return -1;
    uint32_t w[4] = {};
    memcpy(w, r + 4, low == 0x877 ? 8 : 16);
    auto *bins = static_cast<uint32_t *>(ptr(int32_t(w[0])));
    if (low == 0x877)
      return img_get_luma_histogram(r[0], bins, static_cast<uint32_t *>(ptr(int32_t(w[1]))));
    return img_get_rgb_histogram(r[0], bins, static_cast<uint32_t *>(ptr(int32_t(w[1]))),
                                 static_cast<uint32_t *>(ptr(int32_t(w[2]))),
                                 static_cast<uint32_t *>(ptr(int32_t(w[3]))));
  }
  case 0x87a: return img_get_param14(ptr(a1));
  case 0x87e: (void)img_get_af_window_values(static_cast<uint32_t *>(ptr(a1))); return 0;
  case 0x881: return put(a1, img_param_set.value16);
  case 0x882: img_param_set.value16 = uint16_t(a1); return 0;
  case 0x884: (void)img_get_aaa_stat_config(ptr(a1)); return 0;
  case 0x886: (void)img_get_param_pair16(static_cast<uint16_t *>(ptr(a1))); return 0;
  case 0x887: img_param_set.option = uint8_t(a1); return 0;
  case 0x888: return put(a1, img_param_set.option);
  case 0x889: (void)img_set_color_mode(uint8_t(a1)); return 0;
  case 0x88b: return img_get_param402(ptr(a1));
  case 0x88c: return put(a1, uint32_t(0));  // a word nothing writes
  case 0x88d: (void)img_get_capture_word(static_cast<uint32_t *>(ptr(a1))); return 0;
  case 0x88e: (void)img_set_capture_word(uint32_t(a1)); return 0;
  case 0x892: (void)img_get_lens_info(static_cast<img_lens_summary_t *>(ptr(a1))); return 0;
  case 0x894: (void)img_get_iris_status(ptr(a1)); return 0;
  case 0x895: (void)img_get_zoom_range(static_cast<img_lens_range_t *>(ptr(a1))); return 0;
  case 0x899: (void)img_get_zoom_status(ptr(a1)); return 0;
  case 0x89a: (void)img_get_focus_range(static_cast<img_lens_range_t *>(ptr(a1))); return 0;
  case 0x89b: (void)img_get_focus_status(ptr(a1)); return 0;
  case 0x89c: (void)img_lens_focus_aux(ptr(a1)); return 0;
  case 0x8a7: {
    // The lens driver's image hook with the value and the focus range (the
    // board has none).
    img_lens_range_t fr{};
    (void)img_get_focus_range(&fr);
    (void)lens_img_hook_a();
    return 0;
  }
  case 0x8a9: return lens_cal_dispatch(uint8_t(a1), static_cast<const calib_desc_t *>(ptr(a2)));
  case 0x8ab: (void)img_set_aux_word(uint16_t(a1)); return 0;
  case 0x8ac: (void)img_get_aux_word(static_cast<uint16_t *>(ptr(a1))); return 0;
  case 0x8ad:
    (void)img_get_ev_limit(static_cast<uint16_t *>(ptr(a1)), static_cast<uint16_t *>(ptr(a2)));
    return 0;
  case 0x8b3: return img_sensor_op_a(uint8_t(a1));
  case 0x8b7: (void)img_set_still_option(ptr(a1)); return 0;
  case 0x8b8: (void)img_get_still_option(static_cast<uint16_t *>(ptr(a1))); return 0;
  case 0x8b9: {
    // The vignette of a mode other than the one applied last: its stored
    // record applied again.
    static int32_t last_vig_mode = -1;
    if (a1 != last_vig_mode) {
      uint8_t rec[24];
      if (img_get_vignette_params(uint8_t(a1), rec) == 0 && rec[0] != 0)
        (void)img_post_vignette(uint8_t(a1), rec);
      last_vig_mode = a1;
    }
    return 0;
  }
  case 0x8c0: (void)img_get_func_table(ptr(a1)); return 0;
  case 0x8c1: (void)img_enable_func1(uint8_t(a1)); return 0;
  case 0x8c2: (void)img_enable_func2(uint8_t(a1)); return 0;
  case 0x8c3: (void)img_get_func_tables(ptr(a1), ptr(a2)); return 0;
  case 0x8c4: return img_call_func_callback(static_cast<const uint32_t *>(ptr(a1)));
  case 0x8c5: return img_set_func_callbacks(static_cast<const uint32_t *>(ptr(a1)));
  case 0x8c8: (void)img_set_func_ids(static_cast<const uint32_t *>(ptr(a1))); return 0;
  case 0x8f0: {
    const uint8_t *b = static_cast<const uint8_t *>(ptr(a1));
    return b ? dzoom_scan_test(b[0], b[1], b[2], &dzscan_system_ops) : -1;
  }
  case 0x903: eis_gyro.param = *eis_filter_tuning(); return 0;
  default: return -2;
  }
}

int sensor_img_func(mw_cmd_t cmd, int32_t a1, int32_t a2)
{
  if ((cmd & 0xffff0000u) == 0xb6000000u) {
    uint32_t low = cmd & 0xffffu;
    if (low == 0x8e0)
      return post_raw(a1, a2);
    for (const post_cmd &c : POSTS)
      if (c.cmd == low)
        return post(c, a1, a2);
    int rc = answer(low, a1, a2);
    if (rc == -2)
      rc = answer_ctrl(low, a1, a2);
    if (rc != -2)
      return rc;
  }
  printk("VEXA_SENSOR_IMG: unknown command %X", unsigned(cmd));
  return -1;
}

}  // namespace

const mw_ops7_t img_sensor_ops = {sensor_img_init,
                                  {sensor_img_enable, sensor_img_disable, sensor_img_set, sensor_img_set},
                                  sensor_img_func,
                                  sensor_img_status};
