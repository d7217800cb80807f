// The least of the video input block's set-up: the configuration word and
// the capture window registers.
#include "peripheral/vin_seam.h"

#include "chip/vin.h"
#include "platform/bus/io.h"

extern "C" {

int vin_config(const uint8_t *b)
{
  uint32_t w = uint32_t(b[0]) << 16 | uint32_t(b[1]) << 12 | uint32_t(b[2]) << 11 | uint32_t(b[3]) << 10 |
               uint32_t(b[4]) << 9 | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 5 | uint32_t(b[7]) << 4 |
               uint32_t(b[8]) << 3 | uint32_t(b[9]) << 2 | uint32_t(b[10]) << 1 | b[11];
  writel(VIN_CTRL, w & ~VIN_CTRL_ENABLE);
  return 0;
}

int vin_set_capture_window(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
{
  writel(VIN_BASE + 0x2c, (x0 & 0x1fffu) << 16 | (y0 & 0xfffu));
  writel(VIN_BASE + 0x30, (x1 & 0x1fffu) << 16 | (y1 & 0xfffu));
  return 0;
}

}  // extern "C"
