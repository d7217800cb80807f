// The sensor image manager's raw dumps to the card and the manual exposure
// operations of the image control interface.
#include "mw/img/img_raw_dump.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "iav/iav_state.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/img_black.h"
#include "mw/img/img_filters.h"
#include "mw/img/img_params.h"
#include "mw/img/img_pipe.h"
#include "mw/mw.h"
#include "mw/mw_dmf.h"
#include "mw/mw_transit.h"
#include "peripheral/ov5653.h"
#include "platform/kernel/itron.h"

namespace {

constexpr uint32_t NAME_CHARS = 64;
constexpr uint32_t EXT_LAST_DOT = 58;  // the extension is replaced only up to here
constexpr int CAPTURE_TRIES = 5;

// The still dump's request word (the full readout); the video dump's is
// the pipeline's video-readout capture.
constexpr uint32_t REQ_STILL = 0x20021u;

const uint16_t EXT_BIN[4] = {'b', 'i', 'n', 0};

uint8_t idsp_mem[IMG_IDSP_MEM_SIZE];

bool manual_video;

// The name's extension replaced in place: false (the name kept) when the
// first '.' lies beyond EXT_LAST_DOT or there is none.
bool set_ext(uint16_t *name, const char *ext)
{
  uint32_t dot = 0;
  while (dot < NAME_CHARS && name[dot] && name[dot] != '.')
    dot++;
  if (dot >= NAME_CHARS || name[dot] != '.' || dot > EXT_LAST_DOT)
    return false;
  uint32_t k = 0;
  for (; ext[k] && dot + 1 + k < NAME_CHARS - 1; k++)
    name[dot + 1 + k] = uint16_t(uint8_t(ext[k]));
  name[dot + 1 + k] = 0;
  return true;
}

// One file of the set written whole under the UTF-16 name (the task's path
// mode is UTF-16 for the dump): true when every byte went out.
bool write_file(const uint16_t *name, const void *data, uint32_t size)
{
  static const uint16_t MODE_W[2] = {'w', 0};
  ff_file_t *f = ff_fopen(name, MODE_W);
  if (f == nullptr) {
    printk("ERR: img_raw_dump: cannot create a dump file");
    return false;
  }
  uint32_t put = size ? ff_fwrite(data, 1, size, f) : 0;
  (void)ff_fclose(f);
  if (put != size)
    printk("ERR: img_raw_dump: wrote %u of %u bytes", unsigned(put), unsigned(size));
  return put == size;
}

const void *at(uint32_t addr) { return reinterpret_cast<const void *>(uintptr_t(addr)); }

// The dump once the task's paths are UTF-16.
int dump(int still, uint16_t *name)
{
  (void)img_get_idsp_mem_info(idsp_mem);
  int made = dmf_create_file(0, int32_t(uintptr_t(EXT_BIN)), name, int32_t(NAME_CHARS), 0);
  if (made < 0 || name[0] == 0) {
    printk("ERR: img_raw_dump: no file name (%d)", made);
    return -1;
  }
  (void)write_file(name, idsp_mem, sizeof idsp_mem);
  int16_t blk[4] = {};
  (void)img_get_black_level(blk);
  (void)set_ext(name, "blk");
  (void)write_file(name, blk, sizeof blk);
  uint32_t cap[4] = {};
  int rc = -1;
  for (int i = 0; i < CAPTURE_TRIES && (rc < 0 || cap[1] == 0); i++) {
    cap[0] = still ? REQ_STILL : IMG_RAW_VIDEO;
    cap[1] = cap[2] = cap[3] = 0;
    rc = mw_rec_cmd(MW_REC_RAW_CAPTURE, mw_cur_rec, int32_t(uint32_t(uintptr_t(cap))));
    (void)dly_tsk(100);
  }
  if (rc < 0 || cap[1] == 0) {
    printk("capture raw failed!");
    return -1;
  }
  if (still) {
    // The record again once the capture has started, under the same name.
    (void)img_get_idsp_mem_info(idsp_mem);
    uint16_t bin[NAME_CHARS];
    memcpy(bin, name, sizeof bin);
    if (set_ext(bin, "bin"))
      (void)write_file(bin, idsp_mem, sizeof idsp_mem);
  }
  iav_raw_pic_info_t raw{};
  iav_get_last_raw_pic_info(&raw);
  // The planes' pitch is the one the DSP gave with the capture's picture
  // (wider than the encode picture of the preview); the encode picture's
  // when the planes are not the kept still picture's.
  iav_yuv_pic_info_t yuv{};
  iav_get_still_encode_pic_info(&yuv);
  if (yuv.y_addr != cap[2] || yuv.pitch == 0)
    iav_get_encode_pic_info(&yuv);
  uint32_t w = raw.width, h = raw.height, pitch = (w + 15) & ~15u;
  if (raw.addr != cap[1] || w < 2 || h < 2 || raw.pitch < 2 * w) {
    printk("ERR: the raw picture at 0x%x has no size (%dx%d, pitch %d)", unsigned(cap[1]), int(w), int(h),
           int(raw.pitch));
    (void)mw_rec_cmd(MW_REC_RAW_CAPTURE_END, mw_cur_rec, 0);
    return -1;
  }
  // The raw rows as the DSP leaves them: a pitch of its own when it is not
  // the dump's.
  bool ok = true;
  (void)set_ext(name, "raw");
  if (raw.pitch == 2 * pitch) {
    ok = write_file(name, at(cap[1]), 2 * pitch * h);
  } else {
    // Each row's pixels, then zeros up to the dump's pitch.
    static const uint16_t MODE_W[2] = {'w', 0};
    static const uint8_t PAD[32] = {};
    ff_file_t *f = ff_fopen(name, MODE_W);
    uint32_t n = 2 * w;
    for (uint32_t y = 0; f && y < h && ok; y++) {
      const uint8_t *src = static_cast<const uint8_t *>(at(cap[1])) + size_t(y) * raw.pitch;
      ok = ff_fwrite(src, 1, n, f) == n && ff_fwrite(PAD, 1, 2 * pitch - n, f) == 2 * pitch - n;
    }
    if (f)
      (void)ff_fclose(f);
    ok = ok && f != nullptr;
  }
  uint32_t ypitch = yuv.pitch ? yuv.pitch : w, yh = h;
  if (cap[2] && cap[3]) {
    // The encode picture's planes, a row of the YUV pitch a line.
    (void)set_ext(name, "y");
    ok = write_file(name, at(cap[2]), ypitch * yh) && ok;
    (void)set_ext(name, "uv");
    ok = write_file(name, at(cap[3]), ypitch * yh) && ok;
  }
  (void)mw_rec_cmd(MW_REC_RAW_CAPTURE_END, mw_cur_rec, 0);
  printk(still ? "@@@@@ Still raw capture done @@@@@" : "@@@@@ Video raw capture done @@@@@");
  printk("@@@@@ RAW size: %d*%d, raw_pitch: %d", int(w), int(h), int(pitch));
  printk("@@@@@ YUV size: %d*%d, yuv_pitch: %d", int(w), int(h), int(ypitch));
  return ok ? 0 : -1;
}

}  // namespace

extern "C" {

int img_get_idsp_mem_info(uint8_t *out)
{
  if (out == nullptr)
    return -1;
  memset(out, 0, IMG_IDSP_MEM_SIZE);
  uint8_t *p = out;
  (void)img_get_luma_sharpness(p);
  p += 11;
  (void)img_get_cfa_noise_filter(p);
  p += 10;
  uint16_t sat = 0;
  (void)img_get_digital_gain_sat_level(&sat);
  memcpy(p, &sat, 2);
  p += 2;
  (void)img_get_chroma_median_filter(p++);
  (void)img_get_luma_direction_filter(p++);
  (void)img_get_main_resampler_bandwidth(p);
  p += 2;
  (void)img_get_cfa_leakage_filter(p);
  p += 9;
  int16_t blk[4] = {};
  (void)img_get_black_level(blk);
  memcpy(p, blk, sizeof blk);
  p += sizeof blk;
  uint32_t g[3] = {};
  img_last_wb_gain(g);
  memcpy(p, g, sizeof g);
  return 0;
}

int img_raw_dump(int still)
{
  uint16_t name[NAME_CHARS] = {};
  // The recorder's raw size: the video-input mode's readout (its size
  // record) for a video dump, the sensor's still mode for a still (sent
  // twice); the set-up in force comes back afterwards.
  img_vin_setup_t saved = img_vin_config, vs{};
  img_vin_size_t sz{};
  (void)img_get_vin_size(&sz);
  vs.kind = IMG_VIN_SETUP_SENSOR;
  vs.rate = sz.b5;
  if (still) {
    ov5653_status_t st{};
    (void)ov5653_get_status(&st);
    vs.width = sz.size[1][0];
    vs.height = sz.size[1][1];
    vs.mode = st.still_mode;
    const ov5653_mode_win_t *w = ov5653_mode_win(st.still_mode);
    if (w)
      vs.rate = w->fps;
  } else {
    vs.width = sz.size[2][0];
    vs.height = sz.size[2][1];
    vs.mode = sz.format;
  }
  (void)img_rec_vin_setup(&vs);
  if (still)
    (void)img_rec_vin_setup(&vs);
  ID tid = 0;
  (void)get_tid(&tid);
  int was = ff_get_task_code_mode(int(tid));
  (void)ff_set_task_code_mode(int(tid), FF_CODE_UTF16);
  int rc = dump(still, name);
  (void)ff_set_task_code_mode(int(tid), was < 0 ? FF_CODE_8BIT : was);
  (void)img_rec_vin_setup(&saved);
  return rc;
}

void img_set_manual_exposure(uint8_t mode, const img_ae_info_t *rec)
{
  if (rec == nullptr)
    return;
  if (mode == 2 || mode == IMG_MODE_STILL) {
    img_config.ae[1] = *rec;
    return;
  }
  manual_video = true;
  img_config.ae[0] = *rec;
}

int img_manual_exposure_on(void) { return manual_video ? 1 : 0; }

int img_sensor_exposure_refresh(uint16_t shutter) { return ov5653_set_shutter(0, shutter); }

}  // extern "C"
