// Interrupt management: the kernel-port routines that enable, disable, clear
// and configure an interrupt number on the interrupt controller or a GPIO
// bank, and the interrupt manager that lets up to five handlers share one
// number behind the common service routine irq_dispatch.
//
// Interrupt numbers: 0-31 interrupt controller lines; 32-63, 64-95, 96-127
// GPIO banks 0, 1 and 2 (pin = number - 32, - 64, - 96); 128 exists in the
// handler table only (no hardware line behind it).
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IRQ_NUM_LINES 32    // interrupt controller lines 0-31
#define IRQ_NUM_HW 128      // numbers with hardware behind them: 0-127
#define IRQ_NUM_DESC 129    // handler table entries: 0-128
#define IRQ_MAX_HANDLERS 5  // handlers per number

// irq_request options.
#define IRQ_OPT_MASK 0x1u    // mask the line while this handler runs
#define IRQ_OPT_SHARED 0x2u  // the line may be shared
#define IRQ_OPT_FLAG4 0x4u   // flag passed through to irq_get_info

// irq_config_type trigger types.
#define IRQ_TYPE_EDGE_RISING 0
#define IRQ_TYPE_EDGE_FALLING 1
#define IRQ_TYPE_EDGE_BOTH 2
#define IRQ_TYPE_LEVEL_LOW 3
#define IRQ_TYPE_LEVEL_HIGH 4

typedef void (*irq_handler_t)(void *arg);

typedef struct irq_action {
  uint8_t enabled;
  uint8_t mask_while_running;
  irq_handler_t handler;  // null: free slot
  void *arg;
} irq_action_t;

typedef struct irq_desc {
  uint8_t installed;  // irq_dispatch is the kernel handler of the line
  uint8_t shared;
  uint8_t flag4;
  uint8_t nhandlers;
  irq_action_t action[IRQ_MAX_HANDLERS];
  uint32_t count_hi;
  uint32_t count_lo;
} irq_desc_t;

// irq_get_info record: six 32-bit words in this order.
typedef struct irq_info {
  uint32_t irq;
  uint32_t installed;
  uint32_t options;   // IRQ_OPT_MASK (some handler masks), IRQ_OPT_SHARED, IRQ_OPT_FLAG4
  uint32_t nenabled;  // enabled handlers
  uint32_t count_hi;
  uint32_t count_lo;
} irq_info_t;
static_assert(sizeof(irq_info_t) == 24, "irq_info_t is six words");

// ---- Kernel-port routines (numbers 0-127; others give -1) -------------------

// Resets the interrupt controller as the reset code does (all lines level-low
// select 0, disabled, latched edges cleared) and registers irq_unmask and
// irq_mask as the kernel's ena_int/dis_int port. Run before the kernel starts
// any handler.
void irq_port_init(void);

int irq_config_type(INTNO irq, int type);  // type 0-4; another type changes nothing
int irq_unmask(INTNO irq);                 // enable the number
int irq_mask(INTNO irq);                   // disable; a GPIO pin's latched edge is cleared too
int irq_clear(INTNO irq);                  // clear a latched edge; 0

// Interrupt controller enable register (lines 0-31).
void irq_set_enable_mask(uint32_t mask);  // writes the enable register
uint32_t irq_get_enable_mask(void);       // the enabled set
uint32_t irq_mask_all(void);              // disables every line, returns the set that was enabled
void irq_restore_mask(uint32_t saved);    // enables the lines of a saved set

// ---- Interrupt manager -------------------------------------------------------

void irq_table_init(void);

// 0; -1 number above 128 or null handler; -2 five handlers already; -3 shared
// request on an unshared line; -4 unshared request on a line in use.
int irq_request(INTNO irq, uint32_t options, irq_handler_t handler, void *arg);
// 0, or -1 for a bad number or a handler not installed on it.
int irq_enable_handler(INTNO irq, irq_handler_t handler);
int irq_disable_handler(INTNO irq, irq_handler_t handler);
int irq_free(INTNO irq, irq_handler_t handler);

// The kernel handler of every requested line (interrupt context).
void irq_dispatch(INTNO irq);

// irq_clear of the number when clear is non-zero (numbers above 128 ignored).
void irq_ack(INTNO irq, int clear);

// count; -1 null array, -2 size <= 0, -3 count > size, -4 first > 127,
// -5 first + count > 128.
int irq_get_info(irq_info_t *info, int size, int first, int count);

// Zeroes the interrupt counts of numbers 0-127.
void irq_clear_counts(void);

#ifdef __cplusplus
}
#endif
