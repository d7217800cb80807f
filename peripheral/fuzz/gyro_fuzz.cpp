// Fuzz target of the gyro calibration check: any eight words and a mode.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "peripheral/gyro.h"

extern "C" int printk(const char *, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  gyro_cal_t cal;
  memset(&cal, 0, sizeof cal);
  memcpy(&cal, data + 1, size - 1 < sizeof cal ? size - 1 : sizeof cal);
  gyro_params_t before, after;
  gyro_get_params(&before);
  if (init_gyro_params(data[0] % 3, &cal) != 0) {
    gyro_get_params(&after);
    if (memcmp(&before, &after, sizeof before) != 0)
      __builtin_trap();  // a refused record changes nothing
  }
  return 0;
}
