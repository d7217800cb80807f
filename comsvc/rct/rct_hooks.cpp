// The controller's empty hooks: no effect, a value passed in comes back.
#include "comsvc/rct/rct.h"

// Accepts clock and event notifications without touching a register or any driver state. The
// frequency handed back is just the caller's request, so the rate in effect has to come from the
// report functions such as get_sd_freq.
uint32_t rct_hook_sd_clk(uint32_t freq) { return freq; }
uint32_t rct_hook_vout_clk(uint32_t freq) { return freq; }
uint32_t rct_hook_ms_clk(uint32_t freq) { return freq; }
uint32_t rct_hook_sensor_clk(uint32_t freq) { return freq; }
uint32_t rct_hook_audio_clk(uint32_t freq) { return freq; }
uint32_t rct_hook_uart_clk(uint32_t freq) { return freq; }
uint32_t rct_hook_spi_clk(uint32_t freq) { return freq; }
uint32_t rct_hook_ir_clk(uint32_t freq) { return freq; }
uint32_t rct_hook_pwm_clk(uint32_t freq) { return freq; }
uint32_t rct_hook_pgen_clk(uint32_t freq) { return freq; }
uint32_t rct_hook_hdmi_clk(uint32_t src) { return src; }
uint32_t rct_hook_aux_clk(uint32_t freq) { return freq; }
// The hooks without an argument return a constant 0, which says nothing about whether a clock, PHY
// or reset changed.
int rct_hook_core_clk_change(void) { return 0; }
int rct_hook_idsp_clk_change(void) { return 0; }
int rct_hook_dram_clk_change(void) { return 0; }
int rct_hook_usb_phy_on(void) { return 0; }
int rct_hook_usb_phy_off(void) { return 0; }
int rct_hook_power_off(void) { return 0; }
int rct_hook_soft_reset(void) { return 0; }
int rct_hook_fio_reset(void) { return 0; }
