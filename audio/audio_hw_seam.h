// What the stand-in of the audio hardware road recorded, for the tests that
// feed the receive rings.
#pragma once

#include <stdint.h>

typedef struct audio_hw_seam {
  uint8_t rx_on;
  uint8_t rx_running, rx_watch;
  uint32_t *rx_desc;
  int rx_count, rx_next;
  uint32_t rx_starts;
  uint8_t ext_running, ext_watch;
  uint32_t *ext_desc;
  int ext_count;
} audio_hw_seam_t;

extern audio_hw_seam_t audio_hw_seam;
