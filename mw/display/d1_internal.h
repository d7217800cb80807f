// The display implementation's shared state: one context guarded by one
// kernel mutex, the per-output device and OSD records, the window,
// multi-window and OSD-size tables, and the steps the two halves of the
// implementation call in each other.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_disp.h"
#include "platform/kernel/itron.h"

namespace d1 {

constexpr int LISTENERS = 10;
constexpr uint32_t PALETTE_BLOCK = 3072;

struct win_entry {
  vout_dev_cfg_t cfg;
  display_rect_t r;
};

struct multi_entry {
  vout_dev_cfg_t cfg;
  uint32_t count;
  display_rect_t r[DISPLAY_RECTS];
};

struct context {
  ID mutex;
  uint8_t enabled;
  uint32_t dbuf;  // double buffering
  uint32_t dual;  // read-only parameter 0xb7008002
  int32_t hdmi_checks;
  const display_listener_t *listener[LISTENERS];
  uint32_t win_count[2];
  win_entry win[2][DISPLAY_TABLE];  // window 0 and window 1
  uint32_t multi_count;
  multi_entry multi[DISPLAY_TABLE];
  display_dev_rec_t dev[2];
  display_osd_t osd[2];
  void *palette_raw;
};

extern context ctx;

// Holds the display mutex for one scope.
class guard {
public:
  guard() { (void)loc_mtx(ctx.mutex); }
  ~guard() { (void)unl_mtx(ctx.mutex); }
  guard(const guard &) = delete;
  guard &operator=(const guard &) = delete;
};

bool cfg_equal(const vout_dev_cfg_t &a, const vout_dev_cfg_t &b);
bool bad_vout(int32_t vout);

// Video layer shown or hidden in the DSP format of the output's scan.
void show_video(uint32_t vout);
void hide_video(uint32_t vout);
void set_dsp_format(uint32_t vout, uint8_t fmt);
int vdsp_wait(int32_t events, int32_t ms);

// OSD half.
void compute_windows(uint32_t vout);
int apply_size(uint32_t vout, uint32_t sel);
int apply_dsp_size(uint32_t vout, uint32_t sel);
void program_osd(uint32_t vout);
void set_blend(uint32_t vout, int32_t level);
int osd_func(uint32_t cmd, int32_t p1, int32_t p2);

}  // namespace d1
