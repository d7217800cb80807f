// The IEC 61937 burst parser of the external codec task, one 16-bit value
// at a time: Pa 0xF872, Pb 0x4E1F, Pc, Pd (length in bits), then Pd / 16
// payload values; the burst, preamble included, is written from out_buf on
// and never past `room` bytes.
#pragma once

#include <stdint.h>

#include "audio/extaud.h"

enum {
  EXTAUD_WORD_TAKEN = 0,  // the value was used or dropped
  EXTAUD_BURST_DONE = 1,  // a burst is complete; the value must be examined again
  EXTAUD_WORD_AGAIN = 2,  // a dropped burst ended; the value must be examined again
};

int extaud_burst_word(extaud_ctx_t *c, uint16_t v);
void extaud_burst_clear(extaud_ctx_t *c);
