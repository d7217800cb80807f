// The LCD's mode 0, a 320x240 progressive set-up of the channel without
// the panel's own timing; the panel's modes go to the registered panel.
// The HDMI status companion. The other kinds are dispatched through the
// registries (vout_reg.cpp).
#include "peripheral/vout/vout_dev.h"

#include <string.h>

#include "chip/vout.h"
#include "comsvc/print/printk.h"
#include "peripheral/vout/vout_chan.h"
#include "peripheral/vout/vout_reg.h"

namespace {

constexpr uint8_t LCD_FRAME_RATE = 1;  // 60000/1001
uint32_t lcd_value[2];

}  // namespace

int lcd_op_config(uint32_t vout, uint32_t mode, uint32_t format)
{
  vout_mode_info_t *c = vout_get_channel(vout);
  if (!c)
    return -1;
  if (mode != 0) {
    int rc = lcd_op_config_dev(vout, mode, format);
    if (rc < 0)
      printk("LCD: unsupported mode %u", unsigned(mode));
    return rc;
  }
  vout_mode_info_t m{};
  m.mode = uint16_t(mode);
  m.width = LCD_PANEL_WIDTH;
  m.height = LCD_PANEL_HEIGHT;
  m.field_height = LCD_PANEL_HEIGHT;  // progressive
  m.format = 0;
  m.clocks_per_pixel = 1;
  m.rate_code = LCD_FRAME_RATE;
  memcpy(m.name, c->name, sizeof m.name);
  vout_store_mode_params(vout, &m);
  lcd_value[vout] = format;
  (void)vout_set_scan_mode(vout, 0);
  vout_set_timing(vout, LCD_PANEL_WIDTH, LCD_PANEL_HEIGHT, 0, 0);
  vout_set_control_bit4(vout, 0);
  return 0;
}

int lcd_op_start(uint32_t vout) { return vout_get_channel(vout) ? 0 : -1; }

int lcd_op_set_value(uint32_t vout, uint32_t value)
{
  if (vout > 1)
    return -1;
  lcd_value[vout] = value;
  return 0;
}

// The HDMI device's 4-word status block: its first word is the sink's
// video capability (bit n: the sink takes output mode n).
int hdmi_op_get_status(uint32_t *status4)
{
  if (!status4)
    return -1;
  status4[0] = status4[1] = status4[2] = status4[3] = 0;
  return hdmi_get_audio_info(0, reinterpret_cast<uint8_t *>(status4));
}
