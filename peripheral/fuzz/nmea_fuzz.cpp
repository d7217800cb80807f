// Fuzz target of the NMEA reader: the input is split into lines, each read
// as a sentence into one record that lives across them, as a receiver's
// stream is read; lengths around the 91-character limit come from the
// mutator's line lengths.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "peripheral/nmea.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static gps_record_t rec;
  if (size && data[0] == 0)
    memset(&rec, 0, sizeof rec);
  char line[256];
  size_t n = 0;
  for (size_t i = 0; i <= size; i++) {
    if (i == size || data[i] == '\n' || n == sizeof line - 1) {
      line[n] = '\0';
      if (n)
        (void)nmea_read_sentence(line, &rec);
      n = 0;
      continue;
    }
    line[n++] = char(data[i]);
  }
  // The satellites in view stay inside their table (the used count of a
  // GGA is the receiver's own number).
  if (rec.data.sats_in_view < 0 || rec.data.sats_in_view > NMEA_MAX_SATS)
    __builtin_trap();
  return 0;
}
