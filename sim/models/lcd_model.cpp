// LCD panel controller model: a device on the SPI model that keeps the
// 16-bit words it is sent. Frames of another size are not panel words.
#include "sim/models/lcd_model.h"

#include <string.h>

#include "sim/models/spi_model.h"

namespace {

constexpr uint16_t POWER_ON = 0x4003, POWER_OFF = 0x4000;

struct {
  uint16_t words[LCD_MODEL_WORDS];
  int count;
  int power;
} panel;

uint16_t frame(void *, const spi_frame_t *f)
{
  if (f->kind != SPI_FRAME_DATA || f->bits != 16)
    return 0;
  if (panel.count < LCD_MODEL_WORDS)
    panel.words[panel.count] = f->tx;
  panel.count++;
  if (f->tx == POWER_ON)
    panel.power = 1;
  else if (f->tx == POWER_OFF)
    panel.power = 0;
  return 0;
}

const spi_device_ops_t ops = {nullptr, frame};

}  // namespace

int lcd_model_attach(void)
{
  lcd_model_reset();
  return spi_model_attach_device(LCD_MODEL_CS, &ops, nullptr);
}

void lcd_model_reset(void) { memset(&panel, 0, sizeof panel); }

int lcd_model_words(uint16_t *out, int max)
{
  for (int i = 0; out && i < max && i < panel.count && i < LCD_MODEL_WORDS; i++)
    out[i] = panel.words[i];
  return panel.count;
}

int lcd_model_power(void) { return panel.power; }
