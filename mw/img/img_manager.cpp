// The Image Manager task, the Digital Zoom task, their queue, pool and event
// flags, the VDSP and DSP code interrupt handlers, the message table with
// its dispatch and the skipped-period test.
#include <string.h>

#include "chip/dsp.h"
#include "comsvc/irq/irq.h"
#include "comsvc/mem/mem.h"
#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "iav/iav_state.h"
#include "iav/img/img_dsp.h"
#include "iav/img/img_vdsp.h"
#include "iav/obj/iavobj.h"
#include "mw/img/img_black.h"
#include "mw/img/img_bpc.h"
#include "mw/img/img_dzoom.h"
#include "mw/img/img_colour.h"
#include "mw/img/img_eis.h"
#include "mw/img/img_filters.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_still.h"
#include "mw/img/img_params.h"
#include "mw/img/img_pipe.h"
#include "mw/img/img_raw_dump.h"
#include "mw/img/img_vignette.h"
#include "peripheral/gyro.h"
#include "peripheral/lens.h"
#include "peripheral/ov5653.h"
#include "platform/kernel/itron.h"

// Serialises image pipeline work through one task: a poster queues a code and two words, and the
// task finds the code's table row, runs its handler and gives the argument blocks back to the
// pool. The VDSP interrupt posts a period message into the same queue, while the VIN interrupt
// sets a flag that wakes the Digital Zoom task, which then signals the 3A and stabiliser flags.
// The skipped-period test waits on that 3A flag. An id of 0 in the shared records means not made,
// so the records are cleared before objects are created, and interrupts come last.
img_mgr_t img_mgr;
img_sync_t img_sync;
img_dzoom_task_t img_dzoom_task;

namespace {

// In ITRON the smaller number is the higher priority: Digital Zoom (13) preempts the stabiliser
// (17), and both preempt the Image Manager (32).
constexpr PRI IMGR_PRI = 32;
constexpr PRI DZOOM_PRI = 13;
constexpr SIZE IMGR_STACK = 64 * 1024;
constexpr SIZE DZOOM_STACK = 8 * 1024;
constexpr PRI EIS_PRI = 17;
constexpr SIZE EIS_STACK = 8 * 1024;
// 0x1400 is 5120 bytes, twice the 2560-byte statistics block.
constexpr uint32_t AAA_OBJ_SIZE = 0x1400;  // two statistics blocks

// The stacks are static because the tasks run on them for as long as they live. The kernel is told
// IMGR_STACK only, so the 16 extra bytes lie beyond the stack it knows.
alignas(8) uint8_t imgr_stack[IMGR_STACK + 16];
alignas(8) uint8_t dzoom_stack[DZOOM_STACK];
alignas(8) uint8_t eis_stack[EIS_STACK];

// A 32-bit millisecond count wraps after about 49.7 days. Callers must compare times by unsigned
// subtraction, which stays right across one wrap.
uint32_t now_ms()
{
  SYSTIM t{};
  (void)get_tim(&t);
  return t.ltime;
}

// Message arguments are 32-bit words, so an address survives the trip through word() and back only
// if it fits in 32 bits.
void *ptr(uint32_t w) { return reinterpret_cast<void *>(uintptr_t(w)); }
uint32_t word(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// ---- Message handlers -------------------------------------------------------
using handler_t = int (*)(uint32_t a1, uint32_t a2);

// A row with this handler still has an effect: the two tile messages pair it with IMG_FREE_SECOND,
// so their blocks return to the pool. Without a row the dispatcher would free nothing.
int h_nop(uint32_t, uint32_t) { return 0; }
// Serves both IMGR_VDSP_FRAME and IMGR_VDSP_PERIOD; for the latter a1 is the count taken in the
// interrupt.
int h_frame(uint32_t a1, uint32_t) { return img_vdsp_frame(a1); }
// The length is that of the destination, not of the block, so a poster must send at least that
// many bytes, 20 for the window record. A zero word leaves the old contents and still answers 0.
int h_copy(void *dst, size_t n, uint32_t a1)
{
  if (a1 != 0)
    memcpy(dst, ptr(a1), n);
  return 0;
}
int h_window(uint32_t a1, uint32_t) { return h_copy(img_config.window, sizeof img_config.window, a1); }
int h_set_mode(uint32_t a1, uint32_t a2) { return img_mode_request(uint8_t(a1), a2); }
int h_stats(uint32_t a1, uint32_t) { return img_set_aaa_stats_enable(uint8_t(a1)); }
int h_state_flag(uint32_t a1, uint32_t)
{
  img_state.state_byte = *static_cast<const uint8_t *>(ptr(a1));
  return 0;
}
int h_aaa_enables(uint32_t a1, uint32_t)
{
  img_set_aaa_enable_flags(static_cast<const uint8_t *>(ptr(a1)));
  return 0;
}
int h_t1120(uint32_t a1, uint32_t) { return h_copy(img_tables.t1120, sizeof img_tables.t1120, a1); }
int h_param_table(uint32_t a1, uint32_t) { return h_copy(img_tables.param24, sizeof img_tables.param24, a1); }
int h_t210(uint32_t a1, uint32_t) { return h_copy(img_tables.t210, sizeof img_tables.t210, a1); }
// The value travels in the word itself and is cut to 16 bits, so this message has no block to
// free.
int h_param_word(uint32_t a1, uint32_t)
{
  img_state.param_word = uint16_t(a1);
  return 0;
}
int h_t772(uint32_t a1, uint32_t) { return h_copy(img_tables.t772, sizeof img_tables.t772, a1); }
int h_awb_param(uint32_t a1, uint32_t)
{
  img_tables.awb_mode = uint8_t(a1);
  return 0;
}
int h_t14(uint32_t a1, uint32_t) { return h_copy(img_tables.t14, sizeof img_tables.t14, a1); }
int h_t98(uint32_t a1, uint32_t) { return h_copy(img_tables.t98, sizeof img_tables.t98, a1); }
int h_lens_init(uint32_t, uint32_t) { return lens_init(); }
int h_lens_park(uint32_t, uint32_t) { return lens_park(); }
// The focus request's block: type byte, 16-bit speed, 32-bit position.
int h_lens_focus(uint32_t a1, uint32_t)
{
  const uint8_t *b = reinterpret_cast<const uint8_t *>(uintptr_t(a1));
  // A missing block is an error here, whereas the zoom handler below answers 0 for it.
  if (b == nullptr)
    return -1;
  img_lens_req_t r{};
  r.type = b[0];
  // The fields are packed, with the speed at odd offset 1, so they are put together byte by byte,
  // low byte first. Bytes 01 2C 01 10 27 00 00 give type 1, speed 300 and position 10000.
  r.speed = uint16_t(b[1] | b[2] << 8);
  // The top byte is widened before its shift, because shifting a promoted int by 24 could reach
  // the sign bit.
  r.position = uint32_t(b[3] | b[4] << 8 | b[5] << 16 | uint32_t(b[6]) << 24);
  return img_lens_request(&r);
}
// The lens and sensor pass-throughs: each answers 0 whatever the driver
// does. The zoom block: direction byte (0 in, 1 out), 16-bit speed, 32-bit
// steps.
int h_lens_zoom(uint32_t a1, uint32_t)
{
  const uint8_t *b = static_cast<const uint8_t *>(ptr(a1));
  if (b == nullptr)
    return 0;
  uint16_t speed = uint16_t(b[1] | b[2] << 8);
  // Any non-zero direction byte zooms out, not just 1.
  uint32_t steps = uint32_t(b[3] | b[4] << 8 | b[5] << 16 | uint32_t(b[6]) << 24);
  (void)(b[0] == 0 ? lens_zoom_in(speed, steps) : lens_zoom_out(speed, steps));
  return 0;
}
int h_lens_zoom_aux(uint32_t, uint32_t)
{
  (void)lens_zoom_aux();
  return 0;
}
int h_lens_focus_aux(uint32_t, uint32_t) { return img_lens_focus_aux(nullptr); }
// Only the low byte counts, so the driver gets 0 to 255 and never a negative number.
int h_lens_zoom_pi(uint32_t a1, uint32_t)
{
  (void)lens_zoom_pi(int(a1 & 0xffu));
  return 0;
}
int h_lens_focus_pi(uint32_t a1, uint32_t)
{
  (void)lens_focus_pi(int(a1 & 0xffu));
  return 0;
}
int h_iris(uint32_t, uint32_t)
{
  (void)lens_set_iris();
  return 0;
}
int h_agc_index(uint32_t a1, uint32_t)
{
  (void)ov5653_set_agc_index(a1 & 0xffffu);
  return 0;
}
// This row has no free flags although a2 is an address, so the dispatcher leaves the record alone.
// A pool block sent here would not come back through it.
int h_frame_rate(uint32_t a1, uint32_t a2)
{
  return img_set_frame_rate_exposure(uint8_t(a1), static_cast<const img_ae_info_t *>(ptr(a2)));
}
int h_exposure_refresh(uint32_t a1, uint32_t) { return img_sensor_exposure_refresh(uint16_t(a1)); }
int h_state_word(uint32_t a1, uint32_t)
{
  img_state.state_word = a1;
  return 0;
}
// Message 83: non-zero enables stabilisation, 0 starts a run.
int h_eis(uint32_t a1, uint32_t) { return a1 ? img_eis_enable() : img_eis_start(); }
int h_vin_mode(uint32_t a1, uint32_t) { return img_set_vin_mode(uint8_t(a1)); }
int h_black_level(uint32_t a1, uint32_t)
{
  return img_set_black_level(static_cast<const int16_t *>(ptr(a1)));
}
int h_bad_pixel(uint32_t a1, uint32_t a2)
{
  // The page stays in a1 and the strengths come in a2; without them the correction is not called
  // at all.
  return a2 ? img_bad_correction(uint8_t(a1), static_cast<const bpc_strength_t *>(ptr(a2))) : -1;
}
int h_vignette(uint32_t a1, uint32_t a2)
{
  if (a2 == 0)
    return -1;
  int rc = img_apply_vignette(uint8_t(a1), static_cast<const vig_comp_t *>(ptr(a2)));
  // Noted only after success, so that the getter reports what was applied. It has to happen here,
  // because the dispatcher frees the block as soon as this handler returns.
  if (rc == 0)
    img_ctrl_note_vignette(uint8_t(a1), ptr(a2));
  return rc;
}
// Message 86: a calibration's gain tables for their window become the
// calibrated full-sensor grid.
int h_vig_table_load(uint32_t a1, uint32_t a2)
{
  // Both blocks are required, yet the dispatcher frees whichever one is present even when this
  // answers -1.
  return a1 && a2 ? img_vig_load_calibrated(static_cast<const vig_comp_t *>(ptr(a1)),
                                            static_cast<const uint8_t *>(ptr(a2)))
                  : -1;
}
int h_rgb_to_rgb(uint32_t a1, uint32_t a2) { return img_apply_rgb_to_rgb(uint8_t(a1), ptr(a2)); }
int h_gamma(uint32_t a1, uint32_t a2) { return img_apply_color_table(uint8_t(a1), ptr(a2)); }
int h_rgb_to_yuv(uint32_t a1, uint32_t a2) { return img_apply_rgb_to_yuv(uint8_t(a1), ptr(a2)); }
int h_color_preset(uint32_t a1, uint32_t) { return img_apply_color_preset(ptr(a1)); }
// Presets 1 and 4 are signed and presets 2 and 3 unsigned: the word 0xfff6 is -10 here but 65526
// for preset 2.
int h_color_preset1(uint32_t a1, uint32_t) { return img_apply_color_preset1(int16_t(a1)); }
int h_color_preset2(uint32_t a1, uint32_t) { return img_apply_color_preset2(uint16_t(a1)); }
int h_color_preset3(uint32_t a1, uint32_t) { return img_apply_color_preset3(uint16_t(a1)); }
int h_color_preset4(uint32_t a1, uint32_t) { return img_apply_color_preset4(int16_t(a1)); }
int h_color_tables(uint32_t a1, uint32_t) { return img_apply_color_all(uint8_t(a1)); }
int h_sharpness(uint32_t a1, uint32_t) { return img_set_luma_sharpness(ptr(a1)); }
int h_cfa_noise(uint32_t a1, uint32_t) { return img_set_cfa_noise_filter(ptr(a1)); }
int h_dgain_sat(uint32_t a1, uint32_t) { return img_set_digital_gain_sat_level(uint16_t(a1)); }
int h_chroma_median(uint32_t a1, uint32_t) { return img_set_chroma_median_filter(uint8_t(a1)); }
int h_luma_direction(uint32_t a1, uint32_t) { return img_set_luma_direction_filter(uint8_t(a1)); }
int h_resampler(uint32_t a1, uint32_t) { return img_set_main_resampler_bandwidth(ptr(a1)); }
int h_leakage(uint32_t a1, uint32_t) { return img_set_cfa_leakage_filter(ptr(a1)); }
// The mode's white-balance gains: R, G, B of 16 bits.
int h_wb_gain(uint32_t a1, uint32_t a2)
{
  const uint8_t *b = static_cast<const uint8_t *>(ptr(a2));
  if (b == nullptr)
    return -1;
  // Each gain is two bytes, low byte first, widened to the 32-bit words the setter takes. Bytes 00
  // 04 make 1024, a gain of 1.0.
  uint32_t g[3] = {uint32_t(b[0] | b[1] << 8), uint32_t(b[2] | b[3] << 8), uint32_t(b[4] | b[5] << 8)};
  return img_set_wb_gain(uint8_t(a1), g);
}
int h_ae_off(uint32_t a1, uint32_t) { return img_ae_off(uint8_t(a1)); }
int h_ae_enable(uint32_t a1, uint32_t a2) { return img_enable_ae(uint8_t(a1), uint16_t(a2)); }
int h_awb_enable(uint32_t a1, uint32_t a2) { return img_enable_awb(uint8_t(a1), uint16_t(a2)); }
int h_af_enable(uint32_t a1, uint32_t a2) { return img_enable_af(uint8_t(a1), uint16_t(a2)); }
int h_adj_enable(uint32_t a1, uint32_t) { return img_enable_adj(uint8_t(a1)); }
int h_stat_config(uint32_t a1, uint32_t) { return img_set_aaa_stat_config(ptr(a1)); }
int h_mode_params(uint32_t a1, uint32_t a2) { return img_set_mode_params(uint8_t(a1), ptr(a2)); }
int h_video_param6(uint32_t a1, uint32_t) { return img_set_video_param6(ptr(a1)); }
int h_dzoom_start(uint32_t a1, uint32_t) { return img_dzoom_start(ptr(a1)); }
int h_dzoom_stop(uint32_t, uint32_t) { return img_dzoom_stop(); }
int h_dzoom_reset(uint32_t, uint32_t) { return img_dzoom_reset(); }
int h_t764(uint32_t a1, uint32_t) { return img_set_func_table(ptr(a1)); }
int h_t764_pair(uint32_t a1, uint32_t a2) { return img_set_func_tables(ptr(a1), ptr(a2)); }

// One row of the dispatch table. The code has 16 bits, so a posted code above 0xffff matches no
// row; frees is a mask applied after the handler has run.
struct msg_entry {
  uint16_t code;
  uint8_t frees;
  handler_t handler;
};

constexpr uint8_t F1 = IMG_FREE_FIRST, F2 = IMG_FREE_SECOND;

// The message table: every code with a handler and the blocks its
// dispatcher gives back. The lens initialisation's 12-byte block is given
// back too (it carries the caller's record, which no handler keeps).
constexpr msg_entry MSGS[] = {
    {IMGR_VDSP_FRAME, 0, h_frame},
    {IMGR_NOP, 0, h_nop},
    {IMGR_SENSOR_HOOK, 0, h_nop},
    {IMGR_BLACK_LEVEL, F1, h_black_level},
    {IMGR_BAD_PIXEL, F2, h_bad_pixel},
    {IMGR_VIGNETTE, F2, h_vignette},
    {IMGR_FILTERS, 0, h_nop},
    {IMGR_NOISE_FILTER, 0, h_nop},
    {IMGR_RGB_TO_RGB, F2, h_rgb_to_rgb},
    {IMGR_IMG_GAMMA, F2, h_gamma},
    {IMGR_RGB_TO_YUV, F2, h_rgb_to_yuv},
    {IMGR_COLOR_PRESET, F1, h_color_preset},
    {IMGR_COLOR_PRESET_1, 0, h_color_preset1},
    {IMGR_COLOR_PRESET_2, 0, h_color_preset2},
    {IMGR_COLOR_PRESET_3, 0, h_color_preset3},
    {IMGR_COLOR_PRESET_4, 0, h_color_preset4},
    {IMGR_COLOR_TABLES, 0, h_color_tables},
    {IMGR_WINDOW, F1, h_window},
    {IMGR_LUMA_SHARPNESS, F1, h_sharpness},
    {IMGR_CFA_NOISE_FILTER, F1, h_cfa_noise},
    {IMGR_DGAIN_SAT_LEVEL, 0, h_dgain_sat},
    {IMGR_CHROMA_MEDIAN, 0, h_chroma_median},
    {IMGR_LUMA_DIRECTION, 0, h_luma_direction},
    {IMGR_SET_MODE, 0, h_set_mode},
    {IMGR_AAA_STATS, 0, h_stats},
    {IMGR_STATE_FLAG, F1, h_state_flag},
    {IMGR_AAA_ENABLES, F1, h_aaa_enables},
    {IMGR_AEAWB_TILES, F2, h_nop},
    {IMGR_AF_TILES, F2, h_nop},
    {IMGR_TABLE_1120, F1, h_t1120},
    {IMGR_PARAM_TABLE, F1, h_param_table},
    {IMGR_TABLE_210, F1, h_t210},
    {IMGR_PARAM_WORD, 0, h_param_word},
    {IMGR_TABLE_772, F1, h_t772},
    {IMGR_AWB_PARAM, 0, h_awb_param},
    {IMGR_WB_GAIN, F2, h_wb_gain},
    {IMGR_RGB_TO_RGB_TABLE, 0, h_nop},
    {IMGR_TABLE_14, F1, h_t14},
    {IMGR_TABLE_98, F1, h_t98},
    {IMGR_LENS_INIT, F1, h_lens_init},
    {IMGR_LENS_PARK, 0, h_lens_park},
    {IMGR_LENS_ZOOM, F1, h_lens_zoom},
    {IMGR_LENS_ZOOM_AUX, 0, h_lens_zoom_aux},
    {IMGR_LENS_FOCUS, F1, h_lens_focus},
    {IMGR_LENS_FOCUS_AUX, 0, h_lens_focus_aux},
    {IMGR_FRAME_RATE, 0, h_frame_rate},
    {IMGR_IRIS, 0, h_iris},
    {IMGR_AGC_INDEX, 0, h_agc_index},
    {IMGR_STATE_WORD, 0, h_state_word},
    {IMGR_MODE_PARAMS, F2, h_mode_params},
    {IMGR_NOP_55, 0, h_nop},
    {IMGR_VIN_MODE, 0, h_vin_mode},
    {IMGR_AE_OFF, 0, h_ae_off},
    {IMGR_AE_ENABLE, 0, h_ae_enable},
    {IMGR_AWB_ENABLE, 0, h_awb_enable},
    {IMGR_AF_ENABLE, 0, h_af_enable},
    {IMGR_DZOOM_START, F1, h_dzoom_start},
    {IMGR_DZOOM_STOP, 0, h_dzoom_stop},
    {IMGR_DZOOM_RESET, 0, h_dzoom_reset},
    {IMGR_EXPOSURE_REFRESH, 0, h_exposure_refresh},
    {IMGR_SLOW_SHUTTER, 0, h_nop},
    {IMGR_RESAMPLER, F1, h_resampler},
    {IMGR_CFA_LEAKAGE, F1, h_leakage},
    {IMGR_AAA_STAT_CONFIG, F1, h_stat_config},
    {IMGR_ADJ_ENABLE, 0, h_adj_enable},
    {IMGR_SENSOR_CLK_SLOW, 0, h_nop},
    {IMGR_SENSOR_CLK_FAST, 0, h_nop},
    {IMGR_VIDEO_PARAM6, F1, h_video_param6},
    {IMGR_LENS_ZOOM_PI, 0, h_lens_zoom_pi},
    {IMGR_LENS_FOCUS_PI, 0, h_lens_focus_pi},
    {IMGR_EIS, 0, h_eis},
    {IMGR_NOP_85, 0, h_nop},
    {IMGR_PAIR_86, F1 | F2, h_vig_table_load},
    {IMGR_TABLE_764, F1, h_t764},
    {IMGR_TABLE_764_PAIR, F1 | F2, h_t764_pair},
    {IMGR_VDSP_PERIOD, 0, h_frame},
};

// A linear search in which the first match wins, so a second row with the same code would never be
// reached.
const msg_entry *find(uint32_t code)
{
  for (const msg_entry &e : MSGS)
    if (e.code == code)
      return &e;
  return nullptr;
}

// ---- Tasks ------------------------------------------------------------------
void imgr_task(VP_INT)
{
  // Messages run one at a time to completion. The handler's result is dropped, so a poster cannot
  // learn from the queue that its request failed.
  for (;;) {
    uint32_t code = 0, a1 = 0, a2 = 0;
    // The delay keeps a lasting queue error from turning this loop into a busy spin.
    if (rcv_mqueue(img_mgr.queue_id, &code, &a1, &a2) != 0) {
      (void)dly_tsk(10);
      continue;
    }
    (void)img_mgr_dispatch(code, a1, a2);
  }
}

void dzoom_task(VP_INT)
{
  img_dzoom_task.running = 1;
  // The condition is tested only between passes, so clearing running has no effect while the task
  // sleeps in its flag wait.
  while (img_dzoom_task.running) {
    FLGPTN got = 0;
    // The flag is made with TA_CLR, so waking clears it. Several code interrupts before the next
    // wait therefore give a single pass.
    if (wai_flg(img_dzoom_task.flag_id, 0x1, TWF_ORW, &got) != E_OK) {
      (void)dly_tsk(10);
      continue;
    }
    // The id stays 0 until img_mgr_init has made the flag, and for good if that fails, while this
    // task already runs from its creation.
    if (img_sync.aaa_flag > 0)
      (void)set_flg(img_sync.aaa_flag, 0x1);
    // On a board without a stabiliser the flag id is never set, so this wake-up is left out.
    if (img_eis_get_state() && img_eis_task.flag_id > 0)
      (void)set_flg(img_eis_task.flag_id, 0x1);
    img_dzoom_step_all();
    img_dzoom_recover();
    img_preflash_step();
  }
}

// The stabiliser's frames, one per wake-up of its flag.
void eis_task(VP_INT)
{
  // Uses the same loop as the Digital Zoom task, but its flag is set by that task and not by an
  // interrupt.
  img_eis_task.running = 1;
  while (img_eis_task.running) {
    FLGPTN got = 0;
    if (wai_flg(img_eis_task.flag_id, 0x1, TWF_ORW, &got) != E_OK) {
      (void)dly_tsk(10);
      continue;
    }
    img_eis_step();
  }
}

// TA_CLR lets one released wait consume the signal, and TA_WMUL allows more than one waiter. A
// failure is returned as an error code, so callers test for an id above 0.
ER_ID make_flag()
{
  T_CFLG f = {TA_TFIFO | TA_WMUL | TA_CLR, 0};
  return acre_flg(&f);
}

// TA_ACT makes the task ready at creation, so it may run before this returns. Whatever its entry
// reads, such as a flag or queue id, must be stored before the call.
ER_ID make_task(void (*entry)(VP_INT), PRI pri, SIZE size, void *stack, const char *name)
{
  T_CTSK t = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(entry), pri, size, stack};
  ER_ID id = acre_tsk(&t);
  if (id > 0)
    task_set_name(id, name);
  return id;
}

// Step 4 of the start: the stabiliser's flag and task, on a board that has
// one.
void make_eis_task()
{
  if (img_sync.eis_kind == 0xff)
    return;
  ER_ID f = make_flag();
  if (f <= 0) {
    printk(" Image Manager Init Fail!!");
    return;
  }
  // Stored before the task is made, because eis_task waits on this id at once.
  img_eis_task.flag_id = int16_t(f);
  ER_ID t = make_task(eis_task, EIS_PRI, EIS_STACK, eis_stack, "Image Stabilizer");
  if (t > 0) {
    img_eis_task.task_id = int16_t(t);
    return;
  }
  (void)del_flg(f);
  // With the id back at 0 the Digital Zoom task stops signalling a flag that no longer exists.
  img_eis_task.flag_id = 0;
  printk(" Image Manager Init Fail!!");
}

// Steps 3 and 4 of the start: pool, queue and the two tasks. On a failure
// what was made is taken down again, so that no poster sends into a queue
// that nobody reads.
int make_objects()
{
  VP mem = nullptr;
  if (get_mpl(HEAP_MPL_ID, IMG_POOL_SIZE, &mem) != E_OK || mem == nullptr) {
    printk("img buffer alloc memory error");
    return -1;
  }
  // The pool is laid over the heap block just taken, so that block must outlive the pool.
  T_CMPL p = {TA_TFIFO, IMG_POOL_SIZE, mem};
  ER_ID pool = acre_mpl(&p);
  // Each object is tried only if the one before it was made, and a skipped one gets a value that
  // fails the tests above 0. If the pool fails, queue is 0 and dzflag is E_NOMEM, and the clean-up
  // only returns the heap block.
  int queue = pool > 0 ? cre_mqueue(IMG_QUEUE_LEN) : 0;
  ER_ID dzflag = queue > 0 ? make_flag() : E_NOMEM;
  if (pool > 0 && queue > 0 && dzflag > 0) {
    // Both ids are published before the tasks start, since each task waits on its own right away.
    img_dzoom_task.flag_id = int16_t(dzflag);
    img_mgr.queue_id = int16_t(queue);
    ER_ID t = make_task(imgr_task, IMGR_PRI, IMGR_STACK, imgr_stack, "Image Manager");
    ER_ID dz = t > 0 ? make_task(dzoom_task, DZOOM_PRI, DZOOM_STACK, dzoom_stack, "Digital Zoom") : E_NOMEM;
    if (t > 0 && dz > 0) {
      img_mgr.task_id = int16_t(t);
      // Until this is set img_mgr_block hands out nothing, so no pool block is in use if a task
      // could not be made.
      img_mgr.pool_id = int16_t(pool);
      img_mgr.pool_mem = word(mem);
      img_dzoom_task.task_id = int16_t(dz);
      return 0;
    }
    // Only the Image Manager task can need undoing, because success of the second task has already
    // returned. It is terminated first, as ITRON deletes only dormant tasks.
    if (t > 0) {
      (void)ter_tsk(t);
      (void)del_tsk(t);
    }
  }
  // The ids go to 0 before the objects are deleted, so posters are refused instead of sending to a
  // dead queue.
  img_mgr.queue_id = 0;
  img_dzoom_task.flag_id = 0;
  if (dzflag > 0)
    (void)del_flg(dzflag);
  if (queue > 0)
    (void)del_mqueue(queue);
  // The pool is deleted before its memory goes back to the heap, or it would still manage memory
  // it no longer owns.
  if (pool > 0)
    (void)del_mpl(pool);
  (void)rel_mpl(HEAP_MPL_ID, mem);
  return -1;
}

}  // namespace

extern "C" {

int img_msg_frees(uint32_t code)
{
  const msg_entry *e = find(code);
  return e ? e->frees : -1;
}

int img_mgr_init(void)
{
  // Clearing comes first, because every later guard reads an id of 0 or an off flag as not made or
  // not enabled.
  img_mgr = {};
  img_sync = {};
  img_dzoom_task = {};
  img_eis_task = {};
  // This must come before make_objects: once the task runs, clearing its stack would destroy its
  // live frames.
  memset(imgr_stack, 0, sizeof imgr_stack);

  ov5653_status_t st;
  (void)ov5653_get_status(&st);
  lens_info_t lens{};
  (void)lens_get_info(&lens);
  gyro_config_t gyro{};
  gyro_default_config(&gyro);
  img_kernel_reset();
  // The kinds are stored after img_kernel_reset, so that the reset cannot wipe them.
  img_state.sensor_kind = st.kind;
  img_state.lens_kind = lens.lens_id;
  // The kind is read as the third byte of the gyro configuration, so it depends on that record's
  // layout.
  img_sync.eis_kind = reinterpret_cast<const uint8_t *>(&gyro)[2];
  img_eis_init(img_sync.eis_kind);

  int rc = make_objects();
  if (rc == 0) {
    // No stabiliser on a board whose gyro kind is 0xff: no "Image
    // Stabilizer" task.
    make_eis_task();
    img_mgr_bind(img_mgr.queue_id, img_mgr.pool_id);
    img_stat_ctx.setup.obj = iavobj_create(AAA_OBJ_SIZE, 0);
    img_dsp_stat_defaults();
    ER_ID f = make_flag();
    // A missing flag does not stop the start, but img_vdsp_skip_check then answers 0 every time.
    // The flag is made before the interrupt handlers are requested, as the tasks they wake pass
    // signals to it.
    img_sync.aaa_flag = f > 0 ? int16_t(f) : 0;
    (void)irq_request(DSP_IRQ_VDSP, IRQ_OPT_MASK | IRQ_OPT_SHARED, img_aaa_vdsp_callback, nullptr);
    (void)irq_request(DSP_IRQ_VIN, IRQ_OPT_MASK | IRQ_OPT_SHARED, img_code_isr, nullptr);
    (void)img_code_irq_on();
  } else {
    printk(" Image Manager Init Fail!!");
    img_dsp_stat_defaults();
  }
  img_params_init();
  img_ctrl_init();
  img_colour_init();
  img_dzoom_init();
  // Reports make_objects only; a missing stabiliser task or 3A flag still gives 0.
  return rc;
}

// An id of 0 closes its side: without a queue img_mgr_post refuses, and without either id
// img_mgr_block does.
void img_mgr_bind(int16_t queue_id, int16_t pool_id)
{
  img_mgr.queue_id = queue_id;
  img_mgr.pool_id = pool_id;
}

int img_mgr_dispatch(uint32_t code, uint32_t a1, uint32_t a2)
{
  const msg_entry *e = find(code);
  // An unknown code counts as done, and its blocks are not freed, because only a table row says
  // which arguments are blocks.
  if (e == nullptr)
    return 0;
  int rc = e->handler(a1, a2);
  // Blocks are freed whatever the handler answered, so a handler must copy what it wants to keep
  // and must not free its arguments.
  if ((e->frees & IMG_FREE_FIRST) && a1 != 0)
    img_mgr_free(ptr(a1));
  if ((e->frees & IMG_FREE_SECOND) && a2 != 0)
    img_mgr_free(ptr(a2));
  return rc;
}

int img_mgr_post(uint32_t code, uint32_t a1, uint32_t a2)
{
  if (img_mgr.queue_id <= 0)
    return -1;
  (void)snd_mqueue(img_mgr.queue_id, code, a1, a2);
  return 0;
}

void *img_mgr_block(const void *src, size_t src_len, size_t size)
{
  // The queue is required too, since a block that cannot be posted would be of no use.
  if (img_mgr.pool_id <= 0 || img_mgr.queue_id <= 0)
    return nullptr;
  VP blk = nullptr;
  // This polls instead of waiting, so a full pool gives nullptr at once and the caller must be
  // ready for it.
  if (pget_mpl(img_mgr.pool_id, UINT(size), &blk) != E_OK || blk == nullptr)
    return nullptr;
  if (src != nullptr)
    memcpy(blk, src, src_len < size ? src_len : size);
  return blk;
}

void img_mgr_free(void *blk)
{
  // The block must come from this pool; with no pool bound the call does nothing.
  if (blk != nullptr && img_mgr.pool_id > 0)
    (void)rel_mpl(img_mgr.pool_id, blk);
}

int img_post_sensor_hook(uint8_t on) { return img_mgr_post(IMGR_SENSOR_HOOK, on, 0); }

// Copies a record into a pool block and posts it. The flag second must agree with the code's table
// row, or the dispatcher would free the wrong word: bad-pixel page 3 goes in a1 with its block in
// a2, matching IMG_FREE_SECOND.
static int post_block(uint32_t code, uint32_t a1, const void *rec, size_t n, bool second)
{
  void *b = img_mgr_block(rec, n, n);
  if (b == nullptr)
    return -1;
  // A successful post hands the block to the dispatcher; after a refusal it still belongs to this
  // function, which gives it back.
  if (second ? img_mgr_post(code, a1, word(b)) : img_mgr_post(code, word(b), 0)) {
    img_mgr_free(b);
    return -1;
  }
  return 0;
}

void img_set_aaa_enable_flags(const uint8_t *flags8)
{
  // A caller may change img_param.aaa_flags in place and pass that same array, and memcpy does not
  // allow source and destination to overlap.
  if (flags8 != img_param.aaa_flags)
    memcpy(img_param.aaa_flags, flags8, sizeof img_param.aaa_flags);
  const uint8_t *f = img_param.aaa_flags;
  // Only the first three flags count: with adjustment alone on, {0, 0, 0, 1, ...}, 3A stays
  // inactive.
  img_param.aaa_active = (f[0] || f[1] || f[2]) ? 1 : 0;
}

int img_get_ae_info(uint8_t mode, img_ae_info_t *out)
{
  if (out == nullptr)
    return -1;
  *out = img_config.ae[mode == IMG_MODE_STILL ? 1 : 0];
  return 0;
}

void img_get_aaa_enable_flags(uint8_t *flags8)
{
  memcpy(flags8, img_param.aaa_flags, sizeof img_param.aaa_flags);
}

// Here the block takes the first word, as the row frees that one. The two posts below need the
// first word for a page or mode and send their block second.
int img_post_black_level(const void *rec8) { return post_block(IMGR_BLACK_LEVEL, 0, rec8, 8, false); }
int img_post_bad_pixel(uint8_t page, const void *rec9)
{
  return post_block(IMGR_BAD_PIXEL, page, rec9, 9, true);
}
int img_post_vignette(uint8_t mode, const void *rec24)
{
  return post_block(IMGR_VIGNETTE, mode, rec24, 24, true);
}

int img_aaa_start_vdsp_msg(void)
{
  // The flag makes repeated calls harmless: the handler is enabled once, and a stop undoes it
  // however many starts came before.
  if (!img_mgr.vdsp_msg_on) {
    (void)irq_enable_handler(DSP_IRQ_VDSP, img_aaa_vdsp_callback);
    img_mgr.vdsp_msg_on = 1;
  }
  return 0;
}

int img_aaa_stop_vdsp_msg(void)
{
  if (img_mgr.vdsp_msg_on) {
    (void)irq_disable_handler(DSP_IRQ_VDSP, img_aaa_vdsp_callback);
    img_mgr.vdsp_msg_on = 0;
  }
  return 0;
}

int img_code_irq_on(void)
{
  // The same once-only guard, with its state kept in the Digital Zoom record.
  if (!img_dzoom_task.code_irq_on) {
    (void)irq_enable_handler(DSP_IRQ_VIN, img_code_isr);
    img_dzoom_task.code_irq_on = 1;
  }
  return 0;
}

int img_code_irq_off(void)
{
  if (img_dzoom_task.code_irq_on) {
    (void)irq_disable_handler(DSP_IRQ_VIN, img_code_isr);
    img_dzoom_task.code_irq_on = 0;
  }
  return 0;
}

void img_aaa_vdsp_callback(void *)
{
  // The time is taken in every DSP mode, but counting and posting go on only while encoding.
  img_sync.vdsp_time = now_ms();
  if (iav_get_dsp_mode() != IAV_MODE_ENCODE)
    return;
  img_state.vdsp_count++;
  img_vdsp_count = img_state.vdsp_count;
  // An interrupt handler must not block, so this send does not wait. If it fails the period is
  // lost, but the count has already moved on, so the next message shows the gap.
  if (ipsnd_mqueue(img_mgr.queue_id, IMGR_VDSP_PERIOD, img_state.vdsp_count, 0) != 0)
    printk("Warning: more than 128 messages!");
}

void img_code_isr(void *)
{
  img_sync.code_time = now_ms();
  // Uses the interrupt-context form of the call and leaves the frame work to the Digital Zoom
  // task.
  if (img_dzoom_task.flag_id > 0)
    (void)iset_flg(img_dzoom_task.flag_id, 0x1);
  irq_ack(DSP_IRQ_VIN, 1);
}

// The wait for the next code interrupt is bounded (four periods of the
// slowest rate): with the DSP gone quiet the frame is skipped instead of
// holding the Image Manager.
int img_vdsp_skip_check(void)
{
  img_sync.now = now_ms();
  // start is when the previous check ended. With start at 1000, a call at 1003 is 3 ms later and
  // is skipped, while one at 1033 goes on.
  if (img_sync.now - img_sync.start < 5) {
    img_sync.start = img_sync.now;
    printk("**** skip one VDSP ***** time:%d", int(img_sync.now));
    return 0;
  }
  if (img_sync.aaa_flag <= 0)
    return 0;
  {
    (void)loc_cpu();
    // The CPU is locked so that no interrupt changes one time between the two reads. With VDSP at
    // 2000 and code at 1990 the gap of 10 ms marks the flag bit as old, and it is cleared so that
    // the wait needs a new one; with code at 1995 the bit is kept.
    bool old = img_sync.vdsp_time - img_sync.code_time > 8;
    (void)unl_cpu();
    if (old)
      (void)clr_flg(img_sync.aaa_flag, ~FLGPTN(0x1));
  }
  FLGPTN got = 0;
  ER er = twai_flg(img_sync.aaa_flag, 0x1, TWF_ORW, &got, 400);
  (void)clr_flg(img_sync.aaa_flag, ~FLGPTN(0x1));
  // Taken after the wait, so the 5 ms test measures from the end of this check and not from its
  // beginning.
  img_sync.start = now_ms();
  // A timeout and any other wait error both mean that this frame's results are not applied.
  return er == E_OK ? 1 : 0;
}

}  // extern "C"
