// The LCD panel's set-up of its channel for the panel's one 320x240
// progressive mode, and the HDMI status companion. The other kinds are
// dispatched through the registries (vout_reg.cpp).
#include "peripheral/vout/vout_dev.h"

#include "chip/vout.h"
#include "comsvc/print/printk.h"
#include "peripheral/vout/vout_chan.h"

namespace {

constexpr uint8_t LCD_FRAME_RATE = 1;  // 60000/1001
uint32_t lcd_value[2];

}  // namespace

int lcd_op_config(uint32_t vout, uint32_t mode, uint32_t format)
{
  vout_chan_t *c = vout_get_channel(vout);
  if (!c)
    return -1;
  if (mode != 0) {
    printk("LCD: unsupported mode %u", unsigned(mode));
    return -1;
  }
  c->mode = mode;
  c->extra = 0;
  c->width = LCD_PANEL_WIDTH;
  c->height = LCD_PANEL_HEIGHT;
  c->frame_height = LCD_PANEL_HEIGHT;
  c->field_height = LCD_PANEL_HEIGHT;  // progressive
  c->osd_format = 0;
  c->pixel_factor = 1;
  c->frame_rate = LCD_FRAME_RATE;
  c->configured = 1;
  lcd_value[vout] = format;
  (void)vout_set_scan_mode(vout, 0);
  vout_set_timing(vout, LCD_PANEL_WIDTH, LCD_PANEL_HEIGHT, 0, 0);
  vout_set_control_bit4(vout, 1);
  return 0;
}

int lcd_op_start(uint32_t vout)
{
  vout_chan_t *c = vout_get_channel(vout);
  if (!c)
    return -1;
  c->configured = 0;
  return 0;
}

int lcd_op_set_value(uint32_t vout, uint32_t value)
{
  if (vout > 1)
    return -1;
  lcd_value[vout] = value;
  return 0;
}

int hdmi_op_get_status(uint32_t *status4)
{
  if (status4)
    status4[0] = status4[1] = status4[2] = status4[3] = 0;
  return -1;
}
