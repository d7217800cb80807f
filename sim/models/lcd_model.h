// Model of the LCD panel's controller on SPI chip select 1: it takes
// 16-bit words and keeps them in order, and the panel's power word
// (0x4003 on, 0x4000 off).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LCD_MODEL_CS 1
#define LCD_MODEL_WORDS 256  // words kept; later ones are counted only

int lcd_model_attach(void);
void lcd_model_reset(void);
// Words received in order (up to max); the count of all received.
int lcd_model_words(uint16_t *out, int max);
int lcd_model_power(void);  // 1 after 0x4003, 0 after 0x4000 or a reset

#ifdef __cplusplus
}
#endif
