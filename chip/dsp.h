// The DSP core's control registers and the fixed places in DRAM through which
// the ARM side and the DSP microcode meet. Shared by the DSP interface and the
// DSP's device model.
#pragma once

// Core control: one register per DSP core.
#define DSP_CORE0_CTRL 0x70150000u  // 0xf: start (boot or resume); 0xf0: stop (suspend)
#define DSP_CORE1_CTRL 0x70160000u
#define DSP_CORE0_HALT 0x70150004u  // 1: halted until the next start
#define DSP_CORE1_HALT 0x70160004u
#define DSP_CORE_START 0xfu
#define DSP_CORE_STOP 0xf0u

// Sixteen run-control words; 0x108 ends every encode and decode run, 0x101
// written at word 2 wakes a DSP that stopped reading its commands.
#define DSP_RUN_CTRL_BASE 0x70104000u
#define DSP_RUN_CTRL_COUNT 16
#define DSP_RUN_CTRL_WAKE 0x70104008u
#define DSP_RUN_END_ALL 0x108u
#define DSP_RUN_WAKE 0x101u

// Video output control: 0 then 1 resets a stalled output.
#define DSP_VOUT_CTRL 0x701112d0u

// Where the DSP finds its code and memory-data images:
// ((code & 0x0ff00000) >> 4) | ((memd & 0x0ff00000) >> 20).
#define DSP_DRAM_BASE_REG 0x6000402cu

// The 12-word init block the DSP reads at start.
#define DSP_INIT_BLOCK_ADDR 0xc00f0000u
#define DSP_INIT_BLOCK_CLEAN 0x80u

// Interrupt lines.
#define DSP_IRQ_VOUT 1  // VOUT: one per output field or frame
#define DSP_IRQ_VIN 2   // VIN shadow refresh
#define DSP_IRQ_VDSP 3  // encode frame done (falling edge)

// Microcode code image: version words.
#define DSP_UCODE_VERSION_OFF 0x20u  // major << 16 | minor
#define DSP_UCODE_DATE_OFF 0x24u     // year << 16 | month << 8 | day
