// The firmware image's writable state across boots of one host process.
//
// On the chip a power cycle reloads the image and clears its zero-initialised
// data; on the host the image stays loaded, so its data and zero-initialised
// data (gathered by the link into .fw_data and .fw_bss) are put back here to
// what they held at the first boot.
#include "sim/board/board.h"

#include <stdint.h>
#include <stdlib.h>

extern "C" {
extern char __fw_data_start[], __fw_data_end[], __fw_bss_start[], __fw_bss_end[];
}

namespace {

char *data_snapshot;

// Plain byte loops outside the address sanitizer's view: the sections hold
// the redzones it puts between globals.
__attribute__((no_sanitize("address"))) void copy_bytes(volatile char *dst, const volatile char *src,
                                                        size_t n)
{
  for (size_t i = 0; i < n; i++)
    dst[i] = src[i];
}

__attribute__((no_sanitize("address"))) void zero_bytes(volatile char *dst, size_t n)
{
  for (size_t i = 0; i < n; i++)
    dst[i] = 0;
}

}  // namespace

void board_image_reset(void)
{
  size_t data_size = size_t(__fw_data_end - __fw_data_start);
  if (!data_snapshot) {
    data_snapshot = static_cast<char *>(malloc(data_size ? data_size : 1));
    if (data_snapshot)
      copy_bytes(data_snapshot, __fw_data_start, data_size);
    return;
  }
  copy_bytes(__fw_data_start, data_snapshot, data_size);
  zero_bytes(__fw_bss_start, size_t(__fw_bss_end - __fw_bss_start));
}
