// PWM outputs and the pattern unit. Channel 0 has its own block at
// 0x70008000; channels 1-4 and the three-channel pattern unit share the
// peripheral block at 0x70004000. Shared by the PWM driver and its model.
#pragma once

#define PWM_CHANNELS 5

// ---- Channel 0 at 0x70008000 ------------------------------------------------
#define PWM0_BASE 0x70008000u
#define PWM0_PERIOD 0x00u   // bits 31:16 on ticks - 1, bits 15:0 off ticks - 1
#define PWM0_ENABLE 0x04u   // 1 runs the channel, 0 stops it
#define PWM0_CTRL 0x08u     // (pulse divider - 1) << 1 | sync to vin
#define PWM0_PERIOD2 0x0cu  // second copy of the period

#define PWM0_PERIOD_ON_SHIFT 16
#define PWM0_PERIOD_FIELD 0xffffu
#define PWM0_CTRL_SYNC_VIN 0x1u
#define PWM0_CTRL_PDIV_SHIFT 1

// ---- Channels 1-4 at 0x70004000 (offsets 0x300 and up) ---------------------
// Channels 1 and 2 are one pair with one period and one control register,
// channels 3 and 4 the other; the second channel of a pair is the partner
// pin of the first.
#define PWM_BASE 0x70004000u
#define PWM12_PERIOD 0x300u  // (off ticks - 1) | (on ticks - 1) << 10
#define PWM12_CTRL 0x304u
#define PWM34_PERIOD 0x310u
#define PWM34_CTRL 0x314u

#define PWM_PAIR_PERIOD(ch) ((ch) <= 2 ? PWM12_PERIOD : PWM34_PERIOD)  // ch 1-4
#define PWM_PAIR_CTRL(ch) ((ch) <= 2 ? PWM12_CTRL : PWM34_CTRL)

#define PWM_PERIOD_OFF_BITS 10  // the off field is 10 bits wide
#define PWM_PERIOD_OFF_MASK 0x3ffu
#define PWM_PERIOD_ON_SHIFT 10
#define PWM_OFF_TICKS_MAX 1024u      // largest off phase of channels 1-4
#define PWM_CTRL_EN 0x1u             // the pair runs
#define PWM_CTRL_INVERT 0x80000000u  // the partner pin outputs the inverted signal

// Output pins.
#define PWM0_PIN 16
#define PWM1_PIN 45
#define PWM2_PIN 46
#define PWM3_PIN 50
#define PWM4_PIN 51

// ---- Pattern unit at 0x70004000 ---------------------------------------------
// Channel n (0-2) has its registers at n * 0x100: a rate word, ten pattern
// words played one per step, and the control word that starts it.
#define PGEN_BASE 0x70004000u
#define PGEN_CHANNELS 3
#define PGEN_STRIDE 0x100u
#define PGEN_WORDS 10
#define PGEN_RATE(n) ((n)*PGEN_STRIDE + 0x00u)                   // step divider and mode
#define PGEN_PATTERN(n, i) ((n)*PGEN_STRIDE + 0x04u + 4u * (i))  // i = 0..9
#define PGEN_CTRL(n) ((n)*PGEN_STRIDE + 0x2cu)                   // step count and parameters

#define PGEN_RATE_DIV_MASK 0xfffu     // bits 11:0 step divider
#define PGEN_RATE_MODE_SHIFT 16       // bits 23:16 mode byte
#define PGEN_CTRL_COUNT_MASK 0xffffu  // bits 15:0 step count; 0 stops the unit
#define PGEN_CTRL_PARAM_A_SHIFT 16    // bits 23:16 parameter byte A
#define PGEN_CTRL_PARAM_B_SHIFT 24    // bits 31:24 parameter byte B
#define PGEN_CTRL_FLAG 0x80000000u    // the flag, OR-ed into bit 31

// Register of the timer block's neighbour that the pattern set-up clears.
#define PGEN_AUX_CLEAR_REG 0x6000b04cu

// The block of channels 1-4 and the pattern unit spans one 4 KB page.
#define PWM_BLOCK_SIZE 0x1000u
#define PWM0_BLOCK_SIZE 0x1000u
