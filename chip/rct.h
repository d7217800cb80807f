// Clock and reset controller (RCT) at 0x70170000: every clock of the chip
// derives from one 27 MHz reference. Shared by the RCT driver and the
// controller's model.
#pragma once

#include <stdint.h>

#define RCT_BASE 0x70170000u
#define RCT_SIZE 0x1000u
#define RCT_REF_FREQ 27000000u

// PLL control word (core, sensor, video and auxiliary PLLs share it).
#define RCT_PLL_MULT_SHIFT 24  // integer multiplier minus one
#define RCT_PLL_MULT_MASK 0x7f000000u
#define RCT_PLL_CHANGE 0x00100000u  // set by the core-frequency change
#define RCT_PLL_RSVD_23_21 0x00e00000u
#define RCT_PLL_OUTDIV_SHIFT 16  // output divider minus one
#define RCT_PLL_OUTDIV_MASK 0x000f0000u
#define RCT_PLL_SCALER_SHIFT 12  // feedback scaler minus one
#define RCT_PLL_SCALER_MASK 0x0000f000u
#define RCT_PLL_MODE_SWITCH 0x00000010u  // set for one write while switching integer/fractional
#define RCT_PLL_FRAC_EN 0x00000008u      // fractional mode: the fraction register takes part
#define RCT_PLL_STROBE 0x00000001u       // commits the new setting
#define RCT_PLL_MULT(w) (((w)&RCT_PLL_MULT_MASK) >> RCT_PLL_MULT_SHIFT)
#define RCT_PLL_OUTDIV(w) (((w)&RCT_PLL_OUTDIV_MASK) >> RCT_PLL_OUTDIV_SHIFT)
#define RCT_PLL_SCALER(w) (((w)&RCT_PLL_SCALER_MASK) >> RCT_PLL_SCALER_SHIFT)

// Registers (offsets from RCT_BASE), in address order.
#define RCT_CORE_PLL_CTRL 0x000u     // core PLL control word
#define RCT_CORE_PLL_FRAC 0x004u     // core PLL fraction
#define RCT_HDMI_CLK_SRC 0x008u      // 8-bit: bit 0 and bit 2 select the HDMI clock
#define RCT_SD_CLK 0x00cu            // low 16 bits divider, bit 24 set on every write
#define RCT_VOUT_PLL_CTRL 0x014u     // video PLL control word
#define RCT_VOUT_PLL_FRAC 0x018u     // video PLL fraction
#define RCT_VOUT_PLL_DIV_A 0x01cu    // video PLL divider word
#define RCT_SENSOR_PLL_CTRL 0x024u   // sensor PLL control word
#define RCT_SENSOR_PLL_FRAC 0x028u   // sensor PLL fraction
#define RCT_PLL_LOCK 0x02cu          // 8-bit lock bits
#define RCT_SENSOR_PLL_DIV_B 0x030u  // sensor PLL divider word
#define RCT_BOOT_MODE 0x034u         // boot-mode pins: bits 0, 8, 10, 11, 15
#define RCT_UART_CLK_DIV 0x038u      // UART clock = reference / this
#define RCT_SPI_CLK_DIV 0x03cu       // SPI clock = APB clock / this
#define RCT_PGEN_CLK_DIV 0x040u      // pattern-unit clock = reference / this
#define RCT_IR_CLK_DIV 0x044u        // 16-bit: infra-red clock = reference / this
#define RCT_SENSOR_PLL_DIV_A 0x04cu  // sensor PLL divider word
#define RCT_POWER_CTRL 0x050u        // bit 5 power off; bits 1, 2 USB PHY clock
#define RCT_AUDIO_PLL_CTRL 0x054u    // audio PLL control (RCT_APLL_*)
#define RCT_AUDIO_PLL_FRAC 0x058u    // audio PLL fraction: multiplier bits below the point, x 2^32
#define RCT_AUDIO_PLL_INT 0x05cu     // audio PLL integer word: bits 7:0 multiplier
#define RCT_AUDIO_PLL_POST 0x060u    // audio PLL post-divider word: bits 7:0 divider - 1
#define RCT_SOFT_RESET 0x068u        // write 0, then 1: the chip restarts
#define RCT_FIO_RESET 0x074u         // flash-I/O reset bits
#define RCT_WDT_FLAG 0x078u          // bit 0 set while the watchdog runs in mode 0
#define RCT_USB_PHY_CLK 0x07cu       // USB PHY clock setting: bits 20:16 and 7:0
#define RCT_PWM_CLK_DIV 0x084u       // PWM clock = sensor clock / this
#define RCT_USB_PHY_PREP 0x088u      // bit 0 set before the USB PHY clock is set up
#define RCT_DLL0 0x090u              // DLL registers the DLL writer programs
#define RCT_DLL1 0x094u
#define RCT_AUDIO_CLK_DIV 0x09cu   // audio clock = reference / this
#define RCT_VOUT_PLL_DIV_B 0x0a0u  // video PLL divider word
#define RCT_AUDIO_SRC_A 0x0a4u     // audio PLL reference select (second byte)
#define RCT_AUDIO_SRC_OVR 0x0a8u   // 1: the audio clock bypasses the audio PLL
#define RCT_VOUT_REF_SEL_A 0x0acu  // 8-bit video clock reference selects
#define RCT_VOUT_REF_SEL_B 0x0b0u
#define RCT_AUDIO_SRC_B 0x0b4u  // audio PLL reference select (first byte): 1 external clock
#define RCT_VOUT_REF_SEL_C 0x0b8u
#define RCT_VOUT_REF_SEL_D 0x0bcu  // also the sensor clock divider byte
#define RCT_DLL2 0x0f0u
#define RCT_DLL3 0x0f4u
#define RCT_SENSOR_IF_STATUS 0x0f8u  // sensor interface: bits 1:0 mode (0 LVCMOS, 1 LVDS, 2 SLVS)
#define RCT_SENSOR_IF_MODE_MASK 0x3u
#define RCT_ANALOG_100 0x100u        // analog setting words written at start-up
#define RCT_CORE_PLL_EXT 0x104u      // bit 6 adds one to the core PLL multiplier
#define RCT_SENSOR_PLL_ANA_A 0x11cu  // sensor PLL analog setting words
#define RCT_SENSOR_PLL_ANA_B 0x120u
#define RCT_ANALOG_124 0x124u
#define RCT_ANALOG_12C 0x12cu
#define RCT_VOUT_PLL_ANA_A 0x130u  // video PLL analog setting words
#define RCT_VOUT_PLL_ANA_B 0x134u
#define RCT_AUDIO_CLK_SRC 0x198u  // bit 0: audio clock from the audio PLL
#define RCT_MISC_BIT 0x19cu       // 8-bit: bit 0
#define RCT_AUX_PLL_CTRL 0x1a8u   // auxiliary PLL control word
#define RCT_AUX_PLL_FRAC 0x1acu
#define RCT_AUX_PLL_DIV_A 0x1b0u
#define RCT_AUX_PLL_DIV_B 0x1b4u
#define RCT_AUX_PLL_ANA_A 0x1b8u
#define RCT_AUX_PLL_ANA_B 0x1bcu
#define RCT_MS_DELAY 0x1c8u   // memory-stick timing divider of the reference
#define RCT_MS_CLK 0x1ccu     // low 16 bits divider, bit 24 set on every write
#define RCT_MS_LATCH 0x1d0u   // rewritten with its own value
#define RCT_MS_CLK_EN 0x1d4u  // 1 on, 0 off

// Lock bits (RCT_PLL_LOCK).
#define RCT_LOCK_VOUT 0x02u
#define RCT_LOCK_SENSOR 0x08u
#define RCT_LOCK_AUDIO 0x80u

// Audio PLL. MCLK = reference x (integer + fraction / 2^32)
//                   / (2 x (post-divider + 1) x (scaler + 1)),
// the scaler in bits 19:16 of the control word. Enabling (bit 0) after the
// coefficients are written locks the PLL a little later.
#define RCT_APLL_ENABLE 0x01u
#define RCT_APLL_UPDATE 0x10u  // update strobe
#define RCT_APLL_SCALER(w) (((w) >> 16) & 0xfu)
#define RCT_APLL_PREP_124 0x3f770000u  // preparation values of 0x124 and 0x12c
#define RCT_APLL_PREP_12C 0x00069300u

// Core PLL multiplier extension (RCT_CORE_PLL_EXT).
#define RCT_CORE_PLL_EXT_PLUS1 0x40u

// Power control (RCT_POWER_CTRL).
#define RCT_POWER_USB_PHY 0x06u  // bits 1 and 2: USB PHY clock enable
#define RCT_POWER_OFF 0x20u      // bit 5: the board powers down

// Divider registers with a write strobe (RCT_SD_CLK, RCT_MS_CLK).
#define RCT_DIV_STROBE 0x01000000u
#define RCT_DIV_MASK 0x0000ffffu

// Boot-mode pins (RCT_BOOT_MODE).
#define RCT_BOOT_BIT0 0x0001u
#define RCT_BOOT_BIT8 0x0100u
#define RCT_BOOT_BIT10 0x0400u
#define RCT_BOOT_BIT11 0x0800u
#define RCT_BOOT_BIT15 0x8000u

// Reset values that give a 216 MHz core (27 MHz x 16 x 1 / 1 / 2) and a
// 108 MHz APB clock: MULT 15, SCALER 0, OUTDIV 0, integer mode.
#define RCT_CORE_PLL_CTRL_RESET 0x0f000000u
#define RCT_UART_CLK_DIV_RESET 2u    // 13.5 MHz UART clock
#define RCT_BOOT_MODE_RESET 0x0000u  // NAND boot: rct_get_boot_from gives 1

// Video output controller status word polled after the video PLL is
// programmed (non-zero: the output runs on its clock).
#define RCT_VOUT_STATUS_ADDR 0x60008400u
