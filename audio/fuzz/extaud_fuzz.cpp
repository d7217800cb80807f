// Fuzz target: a mutated IEC 61937 stream (16-bit little-endian values)
// through the external codec task's burst parser. Each burst goes into a
// buffer of exactly the descriptor's room, so a write past it is a sanitizer
// report; the first byte chooses the room.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "audio/extaud_burst.h"

extern "C" int printk(const char *, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2)
    return 0;
  static extaud_ctx_t c;
  memset(&c, 0, sizeof c);
  c.codec_locked = 1;
  c.room = 8u + 64u * data[0];
  uint16_t *buf = static_cast<uint16_t *>(malloc(c.room));
  c.out_buf = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buf));
  for (size_t i = 1; i + 1 < size;) {
    uint16_t v = static_cast<uint16_t>(data[i] | data[i + 1] << 8);
    int r = extaud_burst_word(&c, v);
    if (r == EXTAUD_BURST_DONE) {
      if (reinterpret_cast<uint8_t *>(c.wp) - reinterpret_cast<uint8_t *>(buf) >
          static_cast<ptrdiff_t>(c.room))
        abort();
      extaud_burst_clear(&c);
      continue;
    }
    if (r == EXTAUD_WORD_TAKEN)
      i += 2;
  }
  free(buf);
  return 0;
}
