// GPIO: 96 pins in three banks of 32, one bit per pin in every register.
// Shared by the pin driver, the interrupt layer and the banks' model.
#pragma once

#include <stdint.h>

#define GPIO_BANK0_BASE 0x70009000u  // pins 0-31
#define GPIO_BANK1_BASE 0x7000a000u  // pins 32-63
#define GPIO_BANK2_BASE 0x7000e000u  // pins 64-95
#define GPIO_BANK_SIZE 0x1000u
#define GPIO_BANKS 3
#define GPIO_PINS_PER_BANK 32
#define GPIO_PINS 96

// Registers (offsets from a bank's base).
#define GPIO_DATA 0x00u        // output level; read: the pin's level
#define GPIO_DIR 0x04u         // 1 = output, 0 = input
#define GPIO_INT_LEVEL 0x08u   // interrupt: 1 = level-sensitive, 0 = edge
#define GPIO_INT_BOTH 0x0cu    // interrupt: edge pins latch both edges
#define GPIO_INT_HIGH 0x10u    // interrupt: 1 = active high / rising, 0 = low / falling
#define GPIO_INT_EN 0x14u      // interrupt enable
#define GPIO_FUNC 0x18u        // 1 = the pin belongs to its on-chip function
#define GPIO_INT_STATUS 0x20u  // read: interrupts pending (enabled pins only)
#define GPIO_INT_CLEAR 0x24u   // write 1: clear the pin's latched edge
#define GPIO_MASK 0x28u        // all ones at start; pulsed around a mode change
#define GPIO_ENABLE 0x2cu      // bank enable (1)

#define GPIO_ALL_PINS 0xffffffffu

// Interrupt-controller line of each bank and the first interrupt number of
// its pins (number = base + pin % 32).
#define GPIO_BANK0_IRQ_LINE 10
#define GPIO_BANK1_IRQ_LINE 11
#define GPIO_BANK2_IRQ_LINE 30
#define GPIO_IRQ_NUM_BASE 32u  // bank b: 32 + 32 * b

// Board straps: an input pulled high on a board built for the DSP's
// motion stabiliser (no gyro fitted), low otherwise.
#define GPIO_STRAP_DIS 90
// An input pulled high on a board whose gyro is switched by two lines: its
// power (GPIO_GYRO_POWER) and its enable (GPIO_GYRO_ENABLE), both outputs
// driven high to run it; its outputs read 0 until it is powered.
#define GPIO_STRAP_GYRO_LINES 91
#define GPIO_GYRO_POWER 92
#define GPIO_GYRO_ENABLE 93

static inline uint32_t gpio_bank_base(uint32_t bank)
{
  return bank == 0 ? GPIO_BANK0_BASE : bank == 1 ? GPIO_BANK1_BASE : GPIO_BANK2_BASE;
}
static inline uint32_t gpio_pin_bank(uint32_t pin) { return pin / GPIO_PINS_PER_BANK; }
static inline uint32_t gpio_pin_bit(uint32_t pin) { return 1u << (pin % GPIO_PINS_PER_BANK); }
