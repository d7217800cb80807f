// The board's GPIO start-up state.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BOARD_GPIO_ENTRIES 32

typedef struct board_gpio {
  uint16_t pin;
  uint8_t mode;   // 0 input, 1 output
  uint8_t level;  // 0 low, 1 high
} board_gpio_t;

// The start-up table, in the order it is applied.
extern const board_gpio_t board_gpio_table[BOARD_GPIO_ENTRIES];

// Configures the table's pins, pulses the reset lines 10 and 40 low and
// makes pins 44 and 53 outputs with 53 high. Task context (it waits 3 ms).
void board_gpio_init(void);

#ifdef __cplusplus
}
#endif
