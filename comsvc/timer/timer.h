// The system tick and the free hardware timers.
//
// Timer 1 of the timer block drives the kernel's 1 ms time tick. Timers 2
// and 3 are free for other modules (ids 1 and 2 here); each of their
// interrupts sets bit 1 of its own event flag.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"
#include "chip/timer.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SYS_TICK_IRQ TIMER1_IRQ_LINE  // timer 1: the system tick
#define HW_TIMER2_IRQ TIMER2_IRQ_LINE
#define HW_TIMER3_IRQ TIMER3_IRQ_LINE

#define HW_TIMER_ID_2 1  // hw_timer_* id of timer 2
#define HW_TIMER_ID_3 2  // hw_timer_* id of timer 3
#define HW_TIMER_FLG_EXPIRED 0x1u

// Before the kernel starts: writes 0x0bb80000 to 0x60004034.
void sys_timer_preinit(void);
// Starts the 1 ms tick and the interrupts of timers 2 and 3 (system-init task).
void sys_timer_init(void);

// Tick interrupts since start.
uint32_t sys_tick_count(void);
// Tick reload programmed into timer 1 (peripheral clock / 1000).
uint32_t sys_tick_reload(void);

// Timers 2 and 3 (id 1 and 2): 0, or -1 for another id.
int hw_timer_enable(int id);
int hw_timer_disable(int id);
int hw_timer_set(int id, uint32_t count, uint32_t reload);
// Interrupt at underflow on (1) or off (0) for timer 2 or 3; 0, or -1 for
// another id.
int hw_timer_irq_mode(int id, int on);
int hw_timer_get(int id, uint32_t *count);
// Event flag of timer 2 (id 1) or 3 (id 2), 0 before sys_timer_init or for
// another id.
ID hw_timer_flag_id(int id);

#ifdef __cplusplus
}
#endif
