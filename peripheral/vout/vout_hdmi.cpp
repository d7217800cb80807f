// The HDMI output set-up of the display path: the digital output mode and
// its clock class around the transmitter's own configuration, then the
// VOUT timing from the sink's slot of the mode's timing, and the audio
// set-up for an HDMI sink.
#include <string.h>

#include "comsvc/print/printk.h"
#include "peripheral/hdmi.h"
#include "peripheral/hdmi_packet.h"
#include "peripheral/vout/vout_chan.h"
#include "peripheral/vout/vout_dev.h"
#include "peripheral/vout/vout_dmode.h"
#include "peripheral/vout/vout_reg.h"

namespace {

// Timing index, line length, control bits 15-16 and clock class per mode.
struct hdmi_mode {
  uint8_t mode, index;
  uint16_t line;
  uint8_t bits, clock_class;
  bool interlaced;
};
constexpr hdmi_mode MODES[] = {
    {1, 2, 1650, 1, HDMI_CLK_74_176, false},  {2, 1, 858, 0, HDMI_CLK_27, false},
    {3, 3, 2200, 1, HDMI_CLK_74_176, true},   {4, 12, 864, 0, HDMI_CLK_27, false},
    {5, 4, 858, 0, HDMI_CLK_27, true},        {6, 15, 864, 0, HDMI_CLK_27, true},
    {7, 13, 1980, 1, HDMI_CLK_74_25, false},  {8, 14, 2640, 1, HDMI_CLK_74_25, true},
    {11, 26, 2640, 1, HDMI_CLK_74_25, false}, {12, 27, 2200, 1, HDMI_CLK_74_176, false},
};

const hdmi_mode *mode_of(uint32_t mode)
{
  for (const hdmi_mode &m : MODES)
    if (m.mode == mode)
      return &m;
  return nullptr;
}

// The sink's slot of an interlaced timing: as a frame, then as a
// progressive or interlaced half; a half found has its height doubled.
int find_vic_slot(hdmi_state_t *s, const hdmi_timing_t &t)
{
  int slot = hdmi_find_slot(s, t.h_active, t.v_active, t.h_front, 1);
  if (slot >= 0)
    return slot;
  slot = hdmi_find_slot(s, t.h_active, t.v_active / 2u, t.h_front, 0);
  if (slot < 0)
    slot = hdmi_find_slot(s, t.h_active, t.v_active / 2u, t.h_front, 1);
  if (slot >= 0)
    s->slots[slot].v_active = uint16_t(s->slots[slot].v_active << 1);
  return slot;
}

// 480i and 576i on the on-chip transmitter: the VOUT runs at twice the
// pixel clock.
void program_sd_interlaced(uint32_t channel, bool pal)
{
  vout_set_frame_size(channel, pal ? 1728 : 1716, pal ? 313 : 263, pal ? 313 : 263);
  vout_set_output_format(channel, 0, 0, 0, 3, 0);
  vout_set_field_regs(channel, 0, 0, pal ? 126 : 124);
  vout_set_field_regs(channel, 1, 0, pal ? 5184 : 5148);
  vout_set_field_regs(channel, 2, pal ? 864 : 858, pal ? 6048 : 6006);
  if (pal)
    vout_set_window_regs(channel, 264, 1703, 22, 309);
  else
    vout_set_window_regs(channel, 238, 1677, 18, 257);
  vout_mode_info_t *cur = vout_get_channel(channel);
  if (!cur)
    return;
  vout_mode_info_t mi = *cur;
  mi.width = 720;
  mi.height = pal ? 576 : 480;
  mi.field_height = pal ? 288 : 240;
  mi.rate_code = pal ? 25 : 0;
  mi.format = 1;
  mi.clocks_per_pixel = 2;
  vout_store_mode_params(channel, &mi);
}

// Step of the timing from the sink's slot: 0, or -2 when the sink does
// not list the timing or its cable status says no usable sink.
int program_from_slot(uint32_t channel, hdmi_dev_t *d, const hdmi_mode &m)
{
  hdmi_state_t *s = reinterpret_cast<hdmi_state_t *>(d->state);
  hdmi_timing_t t;
  if (!s || hdmi_get_timing(m.index, &t) != 0 || s->cable_status >= 0x11)
    return -2;
  int slot = m.interlaced ? find_vic_slot(s, t) : hdmi_find_slot(s, t.h_active, t.v_active, t.h_front, 0);
  if (slot < 0)
    return -2;
  if (m.mode == 5 || m.mode == 6) {
    if (!strcmp(d->name, "VEXA"))
      program_sd_interlaced(channel, m.mode == 6);
    else
      (void)hdmi_program_vout_timing(channel, s, uint32_t(slot), m.line, 2);
    return 0;
  }
  return hdmi_program_vout_timing(channel, s, uint32_t(slot), m.line, 1) == 0 ? 0 : -2;
}

}  // namespace

int hdmi_vout_config(uint32_t n, uint32_t mode, uint32_t format)
{
  hdmi_dev_t *d = hdmi_get_device(n);
  if (!d || !d->config)
    return -1;
  int rc = vout_set_digital_mode(n, int32_t(mode), format, 0, 0);
  if (rc != 0)
    return rc;
  const hdmi_mode *m = mode_of(mode);
  uint32_t clock_class = 0;
  if (m) {
    vout_set_control_bits_15_16(n, m->bits);
    clock_class = m->clock_class;
  }
  rc = d->config(d, mode, format);
  // A DVI sink (-2) still gets the timing; another failure ends here.
  if (rc != 0 && rc != -2)
    return rc;
  if (!m)
    return -1;
  hdmi_state_t *s = reinterpret_cast<hdmi_state_t *>(d->state);
  // A transmitter that keeps no sink state set its output up itself. The
  // slot search leaves its own status in the EDID status; a mode the sink
  // does not list is this call's -2, not a fault of the sink's EDID that
  // would make every later configuration DVI.
  uint8_t edid_status = s ? s->edid_status : 0;
  int t = s ? program_from_slot(n, d, *m) : 0;
  if (s)
    s->edid_status = edid_status;
  if (t != 0)
    return t;
  if (rc != 0)
    return rc;
  if (s && s->cable_status == HDMI_CABLE_HDMI && d->audio_setup) {
    if (d->audio_info)
      memcpy(d->audio_info + 8, &clock_class, sizeof clock_class);
    (void)d->audio_setup(d, 0, 48000);
  }
  vout_mode_info_t *info = vout_get_channel(n);
  if (info) {
    info->mode = uint16_t(mode);
    info->format = uint8_t(format);
    info->extra = 0;
    info->panel_state = 0;
  }
  return 0;
}
