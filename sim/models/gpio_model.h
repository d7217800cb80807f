// Model of the three GPIO banks (pins 0-31 at 0x70009000, 32-63 at
// 0x7000a000, 64-95 at 0x7000e000).
//
// Each pin has an outside input level (keys, card detect, cables) that tests
// and the board monitor set. A pin reads its output latch while it is a
// software output and its input level otherwise. Pin interrupts latch edges
// or follow levels as programmed; a bank holds its interrupt-controller line
// (10, 11, 30) high while an enabled pin is pending, and the model's
// demultiplexers turn a pending bank line into the pin's number 32-127.
#pragma once

#include <stdint.h>

#include "platform/kernel/vcpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// Attaches the three banks in their power-on state and registers the
// demultiplexers of lines 10, 11 and 30 with the interrupt controller's
// model: 0 or -1.
int gpio_model_attach(void);
// Back to the power-on state (registers 0, trace empty). Input levels are the
// outside world's and are kept.
void gpio_model_reset(void);

// Outside level of a pin (0 or non-zero). Runs in hardware context (a task,
// a model event, a posted input) or before the kernel boots.
void gpio_model_set_input(int pin, int level);
int gpio_model_get_input(int pin);

// State of one pin as the banks' registers leave it.
#define GPIO_MODEL_INPUT 0
#define GPIO_MODEL_OUTPUT 1
#define GPIO_MODEL_FUNC 2
typedef struct gpio_model_pin {
  uint8_t mode;   // GPIO_MODEL_INPUT, _OUTPUT or _FUNC
  uint8_t latch;  // output latch (data register bit as written)
  uint8_t level;  // level on the pin: the latch for an output, else the input
  uint8_t irq_enabled;
  uint8_t irq_pending;
} gpio_model_pin_t;
// 0, or -1 for a pin above 95.
int gpio_model_pin_state(int pin, gpio_model_pin_t *out);

// Interrupt number (32-127) of the lowest pending pin of the bank behind
// interrupt-controller line 10, 11 or 30, or -1.
int gpio_model_pending_irq(int line);

// Every change of a pin's level, in order (at most GPIO_MODEL_TRACE_MAX are
// kept; older ones are dropped first).
#define GPIO_MODEL_TRACE_MAX 1024
typedef struct gpio_model_change {
  vtime_t at;
  uint8_t pin;
  uint8_t level;
} gpio_model_change_t;
int gpio_model_trace_count(void);
// The i-th kept change, oldest first: 0, or -1 when i is out of range.
int gpio_model_trace_get(int i, gpio_model_change_t *out);
void gpio_model_trace_clear(void);

#ifdef __cplusplus
}
#endif
