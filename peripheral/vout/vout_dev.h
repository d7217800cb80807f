// The device registries of the video outputs: one entry per device kind
// (0 LCD, 1 TV encoder, 2 HDMI, 3 the fourth class) with its config, start
// and set-value operations, and the video decoder's queries. Only the LCD
// panel is fitted on this board; the others answer as unregistered.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The LCD panel's one mode: 320x240 progressive.
#define LCD_PANEL_WIDTH 320
#define LCD_PANEL_HEIGHT 240

int lcd_op_config(uint32_t vout, uint32_t mode, uint32_t format);
int lcd_op_start(uint32_t vout);
int lcd_op_set_value(uint32_t vout, uint32_t value);
int tve_op_config(uint32_t vout, uint32_t mode, uint32_t format);
int tve_op_start(uint32_t vout);
int tve_op_set_value(uint32_t vout, uint32_t value);
int hdmi_vout_config(uint32_t vout, uint32_t mode, uint32_t format);
int hdmi_op_setup(uint32_t vout);
int hdmi_op_set_value(uint32_t vout, uint32_t value);
int vout_dev3_op_config(uint32_t vout, uint32_t mode, uint32_t format);
int vout_dev3_op_start(uint32_t vout);
int vout_dev3_op_set(uint32_t vout, uint32_t value);

// Starts the HDMI output (cable check, EDID): 0 or -1. The status companion
// copies the device's four status words; -1 when there is none.
int hdmi_op_start_output(uint32_t vout);
int hdmi_op_get_status(uint32_t *status4);

// Video decoder: input mode, lock bits (0x80: cannot detect the input),
// auxiliary query, configuration and the 640-byte mode table.
int vdec_op_get_mode(void);
int vdec_op_get_lock(void);
int vdec_op_get_aux(void);
int vdec_op_config(uint32_t mode, uint32_t param);
int vdec_op_get_info(uint8_t *buf640);

#ifdef __cplusplus
}
#endif
