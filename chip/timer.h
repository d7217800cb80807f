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
#define TIMER_COUNT(n) (0x00u + (n)*TIMER_STRIDE)   // current count (counts down)
#define TIMER_RELOAD(n) (0x04u + (n)*TIMER_STRIDE)  // loaded at underflow
#define TIMER_MATCH1(n) (0x08u + (n)*TIMER_STRIDE)
#define TIMER_MATCH2(n) (0x0cu + (n)*TIMER_STRIDE)

#define TIMER1_COUNT TIMER_COUNT(0)
#define TIMER1_RELOAD TIMER_RELOAD(0)
#define TIMER1_MATCH1 TIMER_MATCH1(0)
#define TIMER1_MATCH2 TIMER_MATCH2(0)
#define TIMER2_COUNT TIMER_COUNT(1)
#define TIMER2_RELOAD TIMER_RELOAD(1)
#define TIMER2_MATCH1 TIMER_MATCH1(1)
#define TIMER2_MATCH2 TIMER_MATCH2(1)
#define TIMER3_COUNT TIMER_COUNT(2)
#define TIMER3_RELOAD TIMER_RELOAD(2)
#define TIMER3_MATCH1 TIMER_MATCH1(2)
#define TIMER3_MATCH2 TIMER_MATCH2(2)

// Control register: one 4-bit field per timer, timer n at bits 4n..4n+3.
#define TIMER_CTRL 0x30u
#define TIMER_BLOCK_SIZE 0x34u  // the registers up to and with the control register
#define TIMER_CTRL_SHIFT(n) (4u * (n))
#define TIMER_CTRL_EN 0x1u      // the timer counts
#define TIMER_CTRL_CLKSEL 0x2u  // count the external clock input
#define TIMER_CTRL_OF 0x4u      // interrupt at underflow
#define TIMER_CTRL_FIELD(n, bits) (static_cast<uint32_t>(bits) << TIMER_CTRL_SHIFT(n))

#define TIMER1_CTRL_EN TIMER_CTRL_FIELD(0, TIMER_CTRL_EN)
#define TIMER1_CTRL_OF TIMER_CTRL_FIELD(0, TIMER_CTRL_OF)
#define TIMER2_CTRL_EN TIMER_CTRL_FIELD(1, TIMER_CTRL_EN)
#define TIMER2_CTRL_OF TIMER_CTRL_FIELD(1, TIMER_CTRL_OF)
#define TIMER3_CTRL_EN TIMER_CTRL_FIELD(2, TIMER_CTRL_EN)
#define TIMER3_CTRL_CLKSEL TIMER_CTRL_FIELD(2, TIMER_CTRL_CLKSEL)
#define TIMER3_CTRL_OF TIMER_CTRL_FIELD(2, TIMER_CTRL_OF)

// Interrupt-controller lines: 12 timer 1 (tick), 13 timer 2, 14 timer 3.
#define TIMER_IRQ_LINE(n) (12 + (n))
#define TIMER1_IRQ_LINE TIMER_IRQ_LINE(0)
#define TIMER2_IRQ_LINE TIMER_IRQ_LINE(1)
#define TIMER3_IRQ_LINE TIMER_IRQ_LINE(2)
