// The shell's CRC-32 calls over the one table of base/crc.h, and the CRC of
// a file range.
#include "shell/util/crc32.h"

#include "base/crc.h"
#include "comsvc/mem/mem.h"

namespace {

// Splits the CRC into start, update and finish steps so that data can be fed in pieces, and builds
// the buffer and file calls on them. The running value passed between updates is not yet inverted;
// only the last step makes it a CRC.
constexpr uint32_t FILE_PIECE = 65536;

}  // namespace

extern "C" {

uint32_t crc32_init(void) { return 0xffffffffu; }

uint32_t crc32_update(const void *buf, uint32_t len, uint32_t crc) { return crc32_run(crc, buf, len); }

uint32_t crc32_final(uint32_t crc) { return ~crc; }

uint32_t crc32_calc(const void *buf, uint32_t len)
{
  if (len == 0)
    return 0;
  return crc32_final(crc32_update(buf, len, crc32_init()));
}

int32_t crc32_file(ff_file_t *f, uint32_t offset, uint32_t len)
{
  if (len == 0)
    return 0;
  void *aligned = nullptr, *raw = nullptr;
  // The buffer is never larger than the range: 150000 bytes are read as 65536, 65536 and 18928.
  uint32_t piece = len < FILE_PIECE ? len : FILE_PIECE;
  if (get_align_buf(&aligned, &raw, piece, 32, 1) != 0)
    return -1;
  int32_t result = -1;
  if (ff_fseek(f, int32_t(offset), 0) == 0) {
    uint32_t crc = crc32_init();
    uint32_t left = len;
    while (left > 0) {
      uint32_t n = left < piece ? left : piece;
      if (ff_fread(aligned, 1, n, f) != n)
        break;
      crc = crc32_update(aligned, n, crc);
      left -= n;
    }
    // A short read leaves the loop with bytes outstanding, so a partial CRC is never returned.
    if (left == 0)
      result = int32_t(crc32_final(crc));
  }
  (void)rel_align_buf(raw, 1);
  return result;
}

}  // extern "C"
