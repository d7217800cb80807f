// GPIO pin driver: claims pins for software (input, output) or for their
// on-chip function, drives and reads them. Pins 0-95; operations on other
// pins do nothing.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GPIO_MODE_INPUT 0
#define GPIO_MODE_OUTPUT 1
#define GPIO_MODE_FUNC 2  // the pin belongs to its on-chip function

#define GPIO_LIST_COUNT 81  // pins the shell's "gpio" test lists

// Banks to their start-up state (every pin in its function, inputs, data 0)
// and placeholder handlers on the bank interrupts 10, 11 and 30. Once, from
// the drivers' start-up, in task context.
void gpio_init(void);
// Mode 0 input, 1 output, 2 function; the output level is kept. 0, or -1
// for a pin above 95 or another mode (nothing written).
int gpio_config(int pin, int mode);
// Drive the pin high / low (under the CPU lock: tasks and handlers may share
// a bank).
void gpio_set(int pin);
void gpio_clr(int pin);
// Stores the pin's data bit (0 or 1); nothing for a pin above 95.
void gpio_get(int pin, uint16_t *value);
// Stores 1 in *func when the pin is in function mode, else 0, and its data
// bit in *level: 0, or -1 for a pin above 95 (nothing stored).
int gpio_get_state(int pin, uint8_t *func, uint8_t *level);
int gpio_count(void);

#ifdef __cplusplus
}
#endif
