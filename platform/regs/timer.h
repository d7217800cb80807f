// Timer block at 0x7000b000: three down-counters at the peripheral (APB)
// clock. Timer 1 drives the system tick; timers 2 and 3 are free for other
// modules. Shared by the tick driver and the block's model.
#pragma once

#include <stdint.h>

#define TIMER_BASE 0x7000b000u
#define TIMER_COUNT_OF_TIMERS 3

// Per timer n (0 = timer 1, 1 = timer 2, 2 = timer 3): count, reload and two
// match registers, 0x10 apart.
#define TIMER_STRIDE 0x10u
#define TIMER_COUNT(n) (0x00u + (n) * TIMER_STRIDE)   // current count (counts down)
#define TIMER_RELOAD(n) (0x04u + (n) * TIMER_STRIDE)  // loaded at underflow
#define TIMER_MATCH1(n) (0x08u + (n) * TIMER_STRIDE)
#define TIMER_MATCH2(n) (0x0cu + (n) * TIMER_STRIDE)

#define TIMER1_COUNT 0x00u
#define TIMER1_RELOAD 0x04u
#define TIMER1_MATCH1 0x08u
#define TIMER1_MATCH2 0x0cu
#define TIMER2_COUNT 0x10u
#define TIMER2_RELOAD 0x14u
#define TIMER2_MATCH1 0x18u
#define TIMER2_MATCH2 0x1cu
#define TIMER3_COUNT 0x20u
#define TIMER3_RELOAD 0x24u
#define TIMER3_MATCH1 0x28u
#define TIMER3_MATCH2 0x2cu

// Control register: one 4-bit field per timer, timer n at bits 4n..4n+3.
#define TIMER_CTRL 0x30u
#define TIMER_CTRL_SHIFT(n) (4u * (n))
#define TIMER_CTRL_EN 0x1u      // the timer counts
#define TIMER_CTRL_CLKSEL 0x2u  // count the external clock input
#define TIMER_CTRL_OF 0x4u      // interrupt at underflow
#define TIMER_CTRL_FIELD(n, bits) ((uint32_t)(bits) << TIMER_CTRL_SHIFT(n))

#define TIMER1_CTRL_EN 0x001u
#define TIMER1_CTRL_OF 0x004u
#define TIMER2_CTRL_EN 0x010u
#define TIMER2_CTRL_OF 0x040u
#define TIMER3_CTRL_EN 0x100u
#define TIMER3_CTRL_CLKSEL 0x200u
#define TIMER3_CTRL_OF 0x400u

// Interrupt-controller lines: 12 timer 1 (tick), 13 timer 2, 14 timer 3.
#define TIMER_IRQ_LINE(n) (12 + (n))
#define TIMER1_IRQ_LINE 12
#define TIMER2_IRQ_LINE 13
#define TIMER3_IRQ_LINE 14
