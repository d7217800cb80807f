// Clock and reset controller (RCT) driver: clock reports, PLL programming
// from fixed tables, dividers, USB PHY clock, resets, power-off and boot
// mode. Frequencies are in Hz. The PLL routines sleep (task context only).
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

// Clock-source table slots.
#define RCT_SRC_SENSOR 0  // sensor clock last programmed
#define RCT_SRC_EXT 1     // external (sensor pixel) clock
#define RCT_SRC_VOUT 2    // video clock last programmed
#define RCT_SRC_SPARE 3
#define RCT_SRC_AUX 4  // auxiliary PLL
#define RCT_SRC_SPARE2 5
#define RCT_SRC_COUNT 6

// Video clock-source modes (rct_set_vout_clk_src).
#define RCT_VOUT_SRC_REF 0       // the 27 MHz reference
#define RCT_VOUT_SRC_EXT_PLL1 1  // video PLL on the external clock, selects pattern 1
#define RCT_VOUT_SRC_EXT_PLL2 2  // video PLL on the external clock, selects pattern 2
#define RCT_VOUT_SRC_EXT 3       // the external clock itself

// rct_get_boot_from bits.
#define RCT_BOOT_NAND 0x1u
#define RCT_BOOT_MEDIA2 0x2u
#define RCT_BOOT_MEDIA4 0x4u
#define RCT_BOOT_SM 0xf0u  // bits 4-7: a card (sector media)
#define RCT_BOOT_BIT8_FLAG 0x8000u

// ---- Clock reports -----------------------------------------------------------
uint32_t get_core_freq(void);     // 0 when the core PLL has a fraction
uint32_t get_apb_freq(void);      // core / 2
uint32_t rct_get_apb_freq(void);  // the same
uint32_t get_flash_clk_freq(void);
uint32_t get_dram_freq(void);
uint32_t get_idsp_freq(void);
uint32_t get_sd_freq(void);
uint32_t rct_get_ms_freq(void);
uint32_t rct_get_uart_clk_freq(void);
uint32_t rct_get_spi_clk_freq(void);
uint32_t rct_get_pgen_clk_freq(void);
uint32_t rct_get_ir_clk_freq(void);
uint32_t rct_get_sensor_clk_freq(void);
uint32_t rct_get_pwm_clk_freq(void);
uint32_t rct_get_ext_clk_freq(void);
uint32_t rct_get_vout_pll_freq(void);
uint32_t rct_get_spare_clk_freq(void);
uint32_t rct_get_aux_pll_freq(void);
uint32_t rct_get_spare2_clk_freq(void);
uint32_t rct_get_audio_clk_freq(void);
// The audio PLL's MCLK reader, handed over by the audio layer at its start.
void rct_set_audio_mclk_fn(uint32_t (*fn)(void));
uint32_t rct_get_ref_freq(void);
uint32_t rct_get_vout_freq(void);  // last step given to rct_set_vout_freq

// ---- Clock settings ----------------------------------------------------------
// Frequency of the table row programmed, 0 for the default row.
uint32_t rct_set_sensor_clk_freq(uint32_t freq);
void rct_set_ext_clk_freq(uint32_t freq);
void rct_set_sensor_clk_div(uint32_t value);
void rct_set_vout_clk_src(uint32_t mode);
// The video output status word once the output runs, 0 after 10 attempts.
uint32_t rct_set_vout2_freq(uint32_t freq);
// Step: bits 30:0 magnitude in 2^-32 of the multiplier, bit 31 lowers.
// 0, or -1 in clock-source mode 3.
int rct_set_vout_freq(uint32_t step);
int rct_set_sensor_freq_step(uint32_t step);
void rct_set_hdmi_clk_src(uint32_t src);
void rct_set_sd_clk_div(void);
void rct_set_ms_clk_div(void);
void rct_set_ms_clk_div_raw(uint32_t div);
void rct_enable_ms_clk(void);
void rct_disable_ms_clk(void);
void rct_latch_ms_clk(void);
void rct_set_ms_delay(uint32_t div);
void rct_set_ir_clk(void);
void rct_set_uart_clk_div(void);
void rct_set_spi_clk(void);
void rct_set_pgen_clk_freq(uint32_t div);
void rct_set_pwm_clk_div(uint32_t div);
void rct_set_audio_clk_src(uint32_t bit);
void rct_set_aux_pll(uint32_t freq_a, uint32_t freq_b);
uint32_t rct_get_misc_bit(void);
void rct_set_misc_bit(uint32_t bit);

// ---- Resets, power and identity -----------------------------------------------
void rct_power_off(void);
void rct_soft_reset(void);
void rct_reset_fio(void);
void rct_reset_fio_unit1(void);
void rct_reset_fio_unit2(void);
void rct_reset_fio_unit4(void);
void rct_pulse_aux_reset(void);
void rct_usb_phy_on(void);
void rct_usb_phy_setup(void);
void rct_usb_phy_clk_on(void);
void rct_usb_phy_off(void);
void rct_clear_power_ctrl(void);
void get_chip_version(uint32_t *family, uint32_t *revision, uint32_t *sub);
uint32_t rct_get_boot_from(void);
uint32_t rct_get_bootmode_bit15(void);
// Polls left when the lock showed (0: timed out).
uint32_t rct_wait_pll_lock(uint32_t mask);
uint32_t rct_delay_loop(uint32_t from, uint32_t to);
uint32_t rct_calc_rate(uint32_t a, uint32_t b, uint32_t c, uint32_t shift);

// ---- Shell helpers -------------------------------------------------------------
// Ramps the core clock one multiplier step at a time to the first frequency
// at or past freq and tells the clock-change subscribers; returns the new
// core frequency, or 0 when no multiplier reaches freq (printed; the clock
// is left as it was).
uint32_t rct_change_core_freq(uint32_t freq);
uint32_t rct_change_idsp_freq(uint32_t freq);
// The DRAM clock is fixed in this product: the request is taken and nothing
// changes (the value is returned).
uint32_t rct_change_dram_freq(uint32_t freq);
uint64_t dmesg_get_timestamp(void);

// ---- Empty hooks ----------------------------------------------------------------
// Hooks of the controller's interface for clocks and events this board leaves
// as they are: no effect. The ones that take a value return it, the others 0.
uint32_t rct_hook_sd_clk(uint32_t freq);
uint32_t rct_hook_vout_clk(uint32_t freq);
uint32_t rct_hook_ms_clk(uint32_t freq);
uint32_t rct_hook_sensor_clk(uint32_t freq);
uint32_t rct_hook_audio_clk(uint32_t freq);
uint32_t rct_hook_uart_clk(uint32_t freq);
uint32_t rct_hook_spi_clk(uint32_t freq);
uint32_t rct_hook_ir_clk(uint32_t freq);
uint32_t rct_hook_pwm_clk(uint32_t freq);
uint32_t rct_hook_pgen_clk(uint32_t freq);
uint32_t rct_hook_hdmi_clk(uint32_t src);
uint32_t rct_hook_aux_clk(uint32_t freq);
int rct_hook_core_clk_change(void);
int rct_hook_idsp_clk_change(void);
int rct_hook_dram_clk_change(void);
int rct_hook_usb_phy_on(void);
int rct_hook_usb_phy_off(void);
int rct_hook_power_off(void);
int rct_hook_soft_reset(void);
int rct_hook_fio_reset(void);

#ifdef __cplusplus
}
#endif
