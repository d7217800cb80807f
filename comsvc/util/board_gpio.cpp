// Board GPIO set-up: pin modes and levels at start-up, then the reset pulse
// on pins 10 and 40.
#include "comsvc/util/board_gpio.h"

#include "comsvc/gpio/gpio.h"
#include "platform/kernel/itron.h"

// Puts the board's pins into their start-up state by applying the table from first entry to last,
// then holding pins 10 and 40 low for a while and releasing them. For pins 10, 40, 44 and 53 the
// table gives only an interim state, which the end of board_gpio_init replaces.
constexpr uint8_t IN = GPIO_MODE_INPUT;
constexpr uint8_t OUT = GPIO_MODE_OUTPUT;

const board_gpio_t board_gpio_table[BOARD_GPIO_ENTRIES] = {
    {10, OUT, 0}, {40, OUT, 0}, {42, IN, 1},  {43, OUT, 0}, {47, OUT, 1}, {49, OUT, 0}, {50, OUT, 0},
    {5, OUT, 0},  {11, OUT, 0}, {12, OUT, 0}, {13, IN, 1},  {16, OUT, 0}, {32, OUT, 0}, {36, IN, 0},
    {37, IN, 0},  {44, IN, 1},  {45, OUT, 0}, {51, OUT, 0}, {52, OUT, 0}, {53, OUT, 0}, {55, OUT, 0},
    {56, OUT, 0}, {57, OUT, 0}, {69, OUT, 0}, {70, OUT, 0}, {71, OUT, 0}, {72, OUT, 0}, {73, OUT, 0},
    {74, OUT, 0}, {75, OUT, 0}, {76, OUT, 0}, {48, IN, 0},
};

void board_gpio_init(void)
{
  for (const board_gpio_t &e : board_gpio_table) {
    gpio_config(e.pin, e.mode);
    // The level is written for input pins as well.
    if (e.level)
      gpio_set(e.pin);
    else
      gpio_clr(e.pin);
  }

  // Both pins are low since the table pass, so the pulse spans this wait and the next.
  dly_tsk(1);
  gpio_clr(10);
  gpio_clr(40);
  dly_tsk(2);
  gpio_set(10);
  gpio_set(40);

  gpio_config(44, GPIO_MODE_OUTPUT);
  gpio_config(53, GPIO_MODE_OUTPUT);
  gpio_set(53);
}
