// The digital zoom move: start, stop, the step scheduler and the 3A recovery.
#include "mw/img/img_dzoom.h"

#include <string.h>

#include "base/byteorder.h"

#include "comsvc/print/printk.h"
#include "iav/iav_state.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_pipe.h"
#include "mw/img/img_vignette.h"
#include "mw/mw.h"
#include "mw/mw_transit.h"
#include "peripheral/hmi.h"
#include "peripheral/ov5653.h"
#include "peripheral/vin.h"
#include "platform/kernel/itron.h"

dzoom_state_t dzoom_state;

namespace {

constexpr uint32_t DZOOM_EVENT_DONE = 0x40080006u;  // the application's "zoom done"
constexpr mw_cmd_t REC_ZOOM_NOTIFY = 0xba000005u;
constexpr int32_t ZOOM_ENGAGED = int32_t(0xba00800cu), ZOOM_RELEASED = int32_t(0xba00800bu);
// Frames between steps by speed index, without a binning change.
constexpr uint8_t STEP_DELAY[5] = {0, 1, 2, 3, 4};

dzoom_state_t &z = dzoom_state;


const uint8_t *step_record(uint16_t step)
{
  return z.table != nullptr && step <= z.last_step ? z.table + size_t(step) * DZOOM_STEP_SIZE : nullptr;
}

// The step's crop becomes the video input's capture window; the DSP scales
// it to the mode's pictures.
void apply_window(uint16_t step)
{
  const uint8_t *r = step_record(step);
  if (r == nullptr)
    return;
  uint16_t x = get_le16(r + OV5653_ZREC_CROP_X), y = get_le16(r + OV5653_ZREC_CROP_Y);
  uint16_t w = get_le16(r + OV5653_ZREC_CROP_W), h = get_le16(r + OV5653_ZREC_CROP_H);
  if (w == 0 || h == 0)
    return;
  (void)vin_set_capture_window(x, y, uint16_t(x + w - 1), uint16_t(y + h - 1));
  z.window[0] = x, z.window[1] = y, z.window[2] = w, z.window[3] = h;
}

uint16_t next_step()
{
  if (z.direction == 0)
    return z.cur_step < z.target ? uint16_t(z.cur_step + 1) : z.cur_step;
  return z.cur_step > z.target ? uint16_t(z.cur_step - 1) : z.cur_step;
}

}  // namespace

extern "C" {

void img_dzoom_init(void)
{
  const uint8_t *table = z.table;
  uint16_t last = z.last_step;
  int16_t flag = z.end_flag;
  z = {};
  z.table = table;
  z.last_step = last;
  z.speed_index = 1;
  if (flag <= 0) {
    T_CFLG f = {TA_TFIFO | TA_WMUL, 0x1};
    ER_ID id = acre_flg(&f);
    flag = id > 0 ? int16_t(id) : 0;
  }
  z.end_flag = flag;
}

void img_dzoom_set_table(const uint8_t *table, uint16_t last_step)
{
  z.table = table;
  z.last_step = last_step;
}

uint32_t img_dzoom_table_for_mode(uint32_t vin_mode)
{
  // Device information word of each video-input mode 0..16 (0: none).
  static constexpr uint8_t WORD[17] = {0, 2, 0, 3, 4, 5, 8, 0, 9, 10, 11, 7, 13, 6, 12, 0, 16};
  if (vin_mode >= 17 || WORD[vin_mode] == 0)
    return 0;
  uint32_t info[OV5653_DEV_INFO_WORDS];
  if (ov5653_get_dev_info(info) != 0)
    return 0;
  return info[WORD[vin_mode]];
}

// A new video-input mode starts at the widest view (the window the
// sensor's set-up wrote for the mode).
void img_dzoom_table_setup(uint32_t vin_mode)
{
  if (z.in_progress)
    return;
  const auto *t = reinterpret_cast<const ov5653_zoom_table_t *>(
      uintptr_t(img_dzoom_table_for_mode(vin_mode)));
  if (t == nullptr) {
    img_dzoom_set_table(nullptr, 0);
  } else {
    img_dzoom_set_table(&t->step[0][0], t->last_step);
  }
  z.cur_step = z.target = z.entering = 0;
  memset(z.window, 0, sizeof z.window);
  apply_window(0);  // the picture and the state agree on the widest view
}

int img_dzoom_get_step_window(uint16_t *out4)
{
  const uint8_t *r = step_record(z.cur_step);
  if (out4 == nullptr || r == nullptr)
    return -1;
  out4[0] = get_le16(r + OV5653_ZREC_CROP_X);
  out4[1] = get_le16(r + OV5653_ZREC_CROP_Y);
  out4[2] = get_le16(r + OV5653_ZREC_CROP_W);
  out4[3] = get_le16(r + OV5653_ZREC_CROP_H);
  return 0;
}

// The record of a step of the mode's table: the still table for mode 4
// (the first for the sensor's first still readout, the second for the
// other), the current video table for modes 1 and 5; nullptr for other
// modes, and 1 (no record, outputs left alone) for an unknown still readout.
const uint8_t *mode_step_record(uint8_t mode, uint16_t step, bool *leave)
{
  *leave = false;
  if (mode == 1 || mode == 5)
    return step_record(step);
  if (mode != 4)
    return nullptr;
  ov5653_status_t st{};
  (void)ov5653_get_status(&st);
  uint32_t which = st.still_mode <= 1 ? st.still_mode : st.still_mode - OV5653_STILL_MODE;
  uint32_t info[OV5653_DEV_INFO_WORDS];
  if (which > 1 || ov5653_get_dev_info(info) != 0) {
    *leave = true;
    return nullptr;
  }
  const auto *t = reinterpret_cast<const ov5653_zoom_table_t *>(uintptr_t(info[14 + which]));
  return t != nullptr && step <= t->last_step ? t->step[step] : nullptr;
}

int img_dzoom_get_step_sizes(uint8_t mode, uint16_t step, uint16_t *out4)
{
  bool leave;
  const uint8_t *r = mode_step_record(mode, step, &leave);
  if (out4 == nullptr || leave)
    return 0;
  static constexpr uint8_t AT[4] = {OV5653_ZREC_PIC_W, OV5653_ZREC_PIC_H, OV5653_ZREC_OUT_W,
                                    OV5653_ZREC_OUT_H};
  for (int i = 0; i < 4; i++)
    out4[i] = r ? get_le16(r + AT[i]) : 0;
  return 0;
}

int img_dzoom_get_crop(uint8_t mode, uint16_t *out4)
{
  bool leave;
  const uint8_t *r = mode_step_record(mode, z.cur_step, &leave);
  if (out4 == nullptr || leave)
    return 0;
  static constexpr uint8_t AT[4] = {OV5653_ZREC_CROP_X, OV5653_ZREC_CROP_Y, OV5653_ZREC_CROP_W,
                                    OV5653_ZREC_CROP_H};
  for (int i = 0; i < 4; i++)
    out4[i] = r ? get_le16(r + AT[i]) : 0;
  return 0;
}

uint8_t img_dzoom_step_binning(uint8_t mode)
{
  bool leave;
  const uint8_t *r = mode_step_record(mode, z.cur_step, &leave);
  return r && !leave ? r[OV5653_ZREC_BINNING] : 0;
}

uint8_t img_dzoom_step_column(uint8_t mode)
{
  bool leave;
  const uint8_t *r = mode_step_record(mode, z.cur_step, &leave);
  return r && !leave ? r[OV5653_ZREC_COLUMN] : 0;
}

uint32_t img_dzoom_ratio(void) { return img_dzoom_ratio_at(z.cur_step); }

uint32_t img_dzoom_ratio_at(uint16_t step)
{
  const uint8_t *r0 = step_record(0), *r = step_record(step);
  uint16_t w = r ? get_le16(r + OV5653_ZREC_OUT_W) : 0;
  if (r0 == nullptr || w == 0)
    return 1000;
  uint32_t ratio = uint32_t(get_le16(r0 + OV5653_ZREC_OUT_W)) * 1000u / w;
  if (r0[OV5653_ZREC_BINNING] != r[OV5653_ZREC_BINNING])
    ratio = r[OV5653_ZREC_BINNING] ? ratio * 2 : ratio / 2;
  return ratio;
}

int img_dzoom_start(const void *req)
{
  if (z.in_progress || req == nullptr)
    return 0;
  const uint8_t *r = static_cast<const uint8_t *>(req);
  uint16_t speed = uint16_t(r[2] | r[3] << 8);
  uint32_t steps = uint32_t(r[4]) | uint32_t(r[5]) << 8 | uint32_t(r[6]) << 16 | uint32_t(r[7]) << 24;
  z.active = z.busy = 1;
  z.direction = r[0] ? 1 : 0;
  if (z.direction == 0)
    z.target = uint16_t(steps >= uint32_t(z.last_step - z.cur_step) ? z.last_step : z.cur_step + steps);
  else
    z.target = uint16_t(steps >= z.cur_step ? 0 : z.cur_step - steps);
  if (z.target != z.cur_step) {
    z.in_progress = 1;
    if (z.end_flag > 0)
      (void)clr_flg(z.end_flag, ~FLGPTN(0x1));
    if (z.cur_step == 0)
      (void)mw_rec_cmd(REC_ZOOM_NOTIFY, ZOOM_ENGAGED, 0);
    z.frames = 0;
    z.ended = 0;
    z.delay = 0;
    memcpy(z.saved_flags, img_param.aaa_flags, sizeof z.saved_flags);
    uint8_t off[8];
    memcpy(off, img_param.aaa_flags, sizeof off);
    off[0] = off[1] = off[2] = 0;
    off[3] = 1;
    img_set_aaa_enable_flags(off);
    printk("3A Disable");
    z.moving = 1;
  }
  z.speed_index = uint8_t(speed >= 1 && speed <= 5 ? speed - 1 : 2);
  return 0;
}

int img_dzoom_reset(void)
{
  if (iav_get_dsp_mode() == IAV_MODE_ENCODE) {
    if (z.cur_step == 0 || z.resetting)
      return 0;
    z.resetting = 1;
    uint32_t steps = z.last_step;
    uint8_t req[8] = {1, 0, 3, 0, uint8_t(steps), uint8_t(steps >> 8), 0, 0};  // out, speed 3
    (void)img_dzoom_start(req);
    (void)dly_tsk(100);
    z.resetting = 0;
    return 0;
  }
  // Outside encode mode the sensor is set up again in its mode (its zoom
  // steps keep the readout on this board: no zoom mode to clear), then the
  // zoom and the recorder's view of the video input start again.
  if (ov5653_state.powered && ov5653_init(ov5653_state.cur_mode) != 0)
    printk("ERR: digital zoom reset: the sensor's mode %d is not set up again", int(ov5653_state.cur_mode));
  img_dzoom_table_setup(img_config.vin_mode);
  (void)mw_rec_cmd(MW_REC_VIN_CHANGED, mw_cur_rec, int32_t(img_config.vin_mode));
  return 0;
}

int img_dzoom_stop(void)
{
  if (!z.in_progress || z.stopping)
    return 0;
  z.target = z.entering;
  z.stopping = 1;
  return 0;
}

// One step per period, each after its delay: the step's window goes to the
// sensor and the video input once those parts take it.
void img_dzoom_step_all(void)
{
  if (!z.active || !z.moving)
    return;
  z.frames++;
  if (z.delay > 0) {
    z.delay--;
    return;
  }
  z.entering = next_step();
  if (z.entering != z.cur_step) {
    z.cur_step = z.entering;
    apply_window(z.cur_step);
    z.delay = STEP_DELAY[z.speed_index < 5 ? z.speed_index : 2];
  }
  if (z.cur_step == z.target) {
    z.moving = 0;
    z.ended = 1;
    (void)img_calc_apply_vignette();  // the compensation over the new window
    if (z.cur_step == 0)
      (void)mw_rec_cmd(REC_ZOOM_NOTIFY, ZOOM_RELEASED, 0);
  }
}

// Three frames after the last step the 3A comes back as it was before the
// move (a flag that was off stays off) and the application is told.
void img_dzoom_recover(void)
{
  if (!z.busy || z.moving)
    return;
  if (z.ended) {
    z.ended = 0;
    z.end_count = iav_ctx.vdsp_count;
    return;
  }
  if (iav_ctx.vdsp_count - z.end_count < 3)
    return;
  img_set_aaa_enable_flags(z.saved_flags);
  printk("3A Recovery");
  (void)hmi_post_event(DZOOM_EVENT_DONE);
  z.in_progress = 0;
  z.busy = 0;
  z.active = 0;
  z.stopping = 0;
  if (z.end_flag > 0)
    (void)set_flg(z.end_flag, 0x1);
}

int img_dzoom_wait_end(uint32_t timeout_ms)
{
  if (!z.in_progress)
    return 0;
  if (z.end_flag <= 0)
    return -1;
  FLGPTN got = 0;
  return twai_flg(z.end_flag, 0x1, TWF_ORW, &got, TMO(timeout_ms)) == E_OK ? 0 : -1;
}

}  // extern "C"
