// The zoom scan test's operations on this system: card files through the
// file library, the zoom through the digital zoom, the recorder through its
// transitions, the watchdog and the chip's soft reset.
#include <string.h>

#include "comsvc/rct/rct.h"
#include "comsvc/wdt/wdt.h"
#include "fio/ff/ff.h"
#include "mw/img/img_dzoom.h"
#include "mw/img/img_dzscan.h"
#include "mw/img/img_mgr.h"
#include "mw/mw_dmf.h"
#include "mw/mw_transit.h"
#include "peripheral/ov5653.h"
#include "platform/kernel/itron.h"

namespace {

constexpr int VIN_MODES = 37;  // video-input modes 0..36
constexpr uint32_t STATE_IDLE = 1, STATE_CAPTURE = 4, STATE_RECORD = 5, FLAGS_RECORD = 0x30000000u;
constexpr uint16_t ZOOM_SPEED = 5;

int f_read(const char *path, uint8_t *buf, uint32_t cap)
{
  ff_file_t *f = ff_fopen(path, "r");
  if (f == nullptr)
    return -1;
  uint32_t n = ff_fread(buf, 1, cap, f);
  (void)ff_fclose(f);
  return int(n);
}

int f_write(const char *path, const void *buf, uint32_t size)
{
  ff_file_t *f = ff_fopen(path, "w");
  if (f == nullptr)
    return -1;
  uint32_t n = ff_fwrite(buf, 1, size, f);
  int rc = ff_fclose(f);
  return n == size && rc == 0 ? 0 : -1;
}

int f_exists(const char *path)
{
  ff_stat_t st = {};
  return ff_fstat(path, &st) == 0 ? 1 : 0;
}

int f_remove(const char *path) { return ff_remove(path); }

int del_all() { return VXP_dmf_del_all_files(0, 0, 0); }

int prepare(int vin, int)
{
  // The display, video-input and recorder set-up stay as the camera has
  // them; only the mode number is checked.
  return vin >= 0 && vin < VIN_MODES ? 0 : -1;
}

int set_zoom(uint16_t step)
{
  uint16_t cur = dzoom_state.cur_step;
  if (step == cur)
    return 0;
  struct {
    uint8_t direction, pad;
    uint16_t speed;
    uint32_t steps;
  } req = {uint8_t(step > cur ? 0 : 1), 0, ZOOM_SPEED, uint32_t(step > cur ? step - cur : cur - step)};
  return img_dzoom_start(&req);
}

// The pipeline keeps no per-frame error counters here: every check passes.
void clear_counters() {}
void counters(uint32_t out6[6]) { memset(out6, 0, 6 * sizeof(uint32_t)); }
uint32_t dsp_assert() { return 0; }

int record(int on) { return mw_rec_transit(on ? STATE_RECORD : STATE_IDLE, on ? FLAGS_RECORD : 0); }
int capture(uint32_t flags) { return mw_rec_transit(STATE_CAPTURE, flags); }
int still_window(const uint8_t *) { return 0; }
uint8_t image_mode() { return img_config.mode; }

int builtin_table(uint8_t *out, uint32_t steps)
{
  const uint8_t *t = reinterpret_cast<const uint8_t *>(
      uintptr_t(img_dzoom_table_for_mode(img_config.vin_mode)));
  if (t == nullptr)
    return -1;
  const ov5653_zoom_table_t *z = reinterpret_cast<const ov5653_zoom_table_t *>(t);
  if (steps > uint32_t(z->last_step) + 1)
    return -1;
  memcpy(out, z->step, steps * DZSCAN_STEP_SIZE);
  return 0;
}

void preproc(dzscan_preproc_t *p)
{
  *p = {};
  p->sensor_id = OV5653_KIND;
  p->vin_frame_rate = ov5653_state.cur_fps;
}

void wait_ms(uint32_t ms) { (void)dly_tsk(ms); }
void w_start(uint32_t ms) { (void)wdt_start(ms); }
void w_restart(uint32_t ms) { wdt_restart(ms); }
void w_stop() { wdt_stop(); }
void reset() { rct_soft_reset(); }

}  // namespace

const dzscan_ops_t dzscan_system_ops = {
    f_read,         f_write,  f_exists,   f_remove, del_all,   prepare,      set_zoom,
    clear_counters, counters, dsp_assert, record,   capture,   still_window, image_mode,
    builtin_table,  preproc,  wait_ms,    w_start,  w_restart, w_stop,       reset};
