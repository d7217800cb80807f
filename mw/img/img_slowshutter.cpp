// Slow shutter: a request picks the divisor of the sensor's base rate; the
// change then runs over VDSP periods 1..6 on the Image Manager task: the
// recorder learns (active, divisor) in period 1, the sensor switches in the
// switch period and the change is done in period 6. A request during a
// change waits and starts when the change ends.
#include "mw/img/img_slowshutter.h"

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/img_dzoom.h"
#include "mw/mw.h"
#include "peripheral/ov5653.h"
#include "platform/kernel/itron.h"

img_slowshutter_ctl_t img_slowshutter_ctl = {0, 0, 30, 30, 1, 0, 0, 0, 0, 1, 0, 0};

namespace {

struct state {
  uint8_t requested;
  uint8_t agc_comp;
  uint8_t kind;
  uint8_t shutter_changes;
  uint16_t count;
  uint16_t apply_period;
  uint16_t switch_period;
  int16_t diff;
} ss = {30, 0, OV5653_KIND, 0, 0, 0, 2, 0};

img_slowshutter_ctl_t &c = img_slowshutter_ctl;

uint32_t now_ms()
{
  SYSTIM t{};
  (void)get_tim(&t);
  return uint32_t(t.ltime);
}

uint8_t base_fps(uint8_t mode)
{
  const ov5653_mode_win_t *w = ov5653_mode_win(mode);
  return w ? w->fps : 0;
}

void send_slowshutter_word()
{
  const uint32_t words[2] = {c.active, c.divisor};
  (void)mw_rec_cmd(MW_REC_SET_SLOW_SHUTTER, mw_cmd_arg(words), 0);
}

}  // namespace

extern "C" {

int img_slowshutter_divisor(uint8_t base, uint8_t target)
{
  struct row {
    uint8_t base, fps[6], div[6];
  };
  static const row T[] = {
      {60, {60, 30, 15, 8, 4, 0}, {1, 2, 4, 8, 16, 0}},
      {30, {60, 30, 15, 8, 4, 0}, {1, 1, 2, 4, 8, 0}},
      {50, {50, 25, 12, 6, 3, 0}, {1, 2, 4, 8, 16, 0}},
      {25, {50, 25, 12, 6, 3, 0}, {1, 1, 2, 4, 8, 0}},
  };
  for (const row &r : T) {
    if (r.base != base)
      continue;
    for (int i = 0; i < 6 && r.fps[i]; i++)
      if (r.fps[i] == target)
        return r.div[i];
    return 0;
  }
  return -1;
}

int img_set_slowshutter(uint8_t mode, uint8_t fps)
{
  if (mode == 8 || mode == 9 || mode == 18)
    return -1;
  if (fps == ss.requested)
    return 1;
  if (dzoom_state.in_progress) {
    printk("Not allow slowshutter in dzoom changing");
    return 1;
  }
  printk("----- Enering img_set_slowshutter T:%d FR:%d to %d-----", int(now_ms()), int(ss.requested),
         int(fps));
  if (c.changing) {
    c.pending = fps;
    printk("----- Keep slowshuttter next frame = %d -----", int(fps));
    printk("----- Leaving img_set_slowshutter TIME:%d -----", int(now_ms()));
    return 1;
  }
  ss.requested = fps;
  c.target = fps;
  c.mode = mode;
  int d = img_slowshutter_divisor(base_fps(mode), fps);
  if (d == 0) {
    // The request's fields stay, but no change runs for a rate the base
    // has no divisor for.
    printk("Not support the frame rate");
    return -1;
  }
  c.changing = c.start = c.active = 1;
  c.done = 0;
  if (d > 0)
    c.divisor = uint8_t(d);
  // This sensor keeps its maximum shutter across rates (kind 28): no
  // shutter change, the exposure applies two periods on.
  ss.shutter_changes = 0;
  ss.apply_period = 2;
  printk("----- Leaving img_set_slowshutter TIME:%d -----", int(now_ms()));
  return 0;
}

int img_slowshutter_frame(void)
{
  if (!c.changing) {
    ss.count = 0;
    if (!c.pending)
      return 0;
    uint8_t next = c.pending;
    c.pending = 0;
    if (img_set_slowshutter(c.mode, next) != 0)
      return 0;
  } else {
    ss.count++;
  }
  if (c.start) {
    c.start = 0;
    c.start_ms = now_ms();
    ss.count = 1;
  }
  if (ss.count == 1)
    send_slowshutter_word();
  ss.switch_period = 2;  // no shutter change on this sensor
  if (ss.count == ss.switch_period) {
    (void)ov5653_set_slow_shutter(c.mode, c.target);
    c.current = c.target;
    if (c.restore_fine) {
      (void)ov5653_set_fine_gain(c.saved_fine);
      c.restore_fine = 0;
    }
  }
  if (ss.count == 6) {
    c.done = 1;
    c.changing = 0;
    c.start_ms = 0;
  }
  return 0;
}

int img_init_slowshutter(void)
{
  ss.kind = OV5653_KIND;
  printk("----- Enering img_init_slowshutter  TIME:%d -----", int(now_ms()));
  c.active = c.changing = 0;
  c.done = 1;
  uint8_t fps = uint8_t(ov5653_state.cur_fps ? ov5653_state.cur_fps : 30);
  ss.requested = c.target = c.current = fps;
  c.divisor = 1;
  const uint32_t words[2] = {1, 1};
  (void)mw_rec_cmd(MW_REC_SET_SLOW_SHUTTER, mw_cmd_arg(words), 0);
  (void)mw_rec_cmd(MW_REC_SET_NO_PIPE_FLUSH, 0, 0);
  printk("----- Leaving img_init_slow_shutter TIME:%d -----", int(now_ms()));
  return 0;
}

int img_get_slowshutter_state(img_slowshutter_report_t *out)
{
  out->target = c.target;
  out->changing = c.changing;
  out->done = c.done;
  out->reserved = 0;
  out->count = ss.count;
  out->apply_period = uint8_t(ss.apply_period);
  return 0;
}

int img_slowshutter_for_exposure(uint8_t mode, uint16_t shutter_index)
{
  uint8_t base = base_fps(mode);
  uint8_t fps = 0;
  if (shutter_index >= OV5653_SHUTTER_T60 && base >= 60)
    fps = 60;
  else if (shutter_index >= OV5653_SHUTTER_T30 && base >= 30)
    fps = 30;
  else if (shutter_index >= OV5653_SHUTTER_T15)
    fps = 15;
  if (fps == 0)
    return 1;
  return img_set_slowshutter(mode, fps);
}

}  // extern "C"
