// File attributes and dates of playlist files.
#include "mw/plist/plist_file.h"

#include "fio/ff/ff.h"

namespace {

// The cast through uint32_t keeps an address with its top bit set from being sign-extended where
// pointers are wider.
int32_t *words(int32_t v) { return reinterpret_cast<int32_t *>(uintptr_t(uint32_t(v))); }

}  // namespace

int plist_read_only(const uint16_t *path, int32_t word)
{
  ff_stat_t st{};
  if (path == nullptr || ff_fstat(path, &st) != 0)
    return -1;
  if (int32_t *out = words(word))
    *out = (st.attr & 0x01) ? 1 : 0;
  return 0;
}

int plist_file_date(const uint16_t *path, int32_t word)
{
  ff_stat_t st{};
  int rc = path ? ff_fstat(path, &st) : -1;
  int32_t *out = words(word);
  if (rc != 0 || out == nullptr)
    return rc != 0 ? rc : -1;
  // FAT packing: 0x5A8F gives year 1980 + 45 = 2025, month 4, day 15. Seconds are stored in units
  // of two, hence the doubling below.
  uint16_t date = st.fstact[2], time = st.fstact[1];
  out[0] = 1980 + (date >> 9);
  out[1] = (date >> 5) & 0xf;
  out[2] = date & 0x1f;
  out[3] = time >> 11;
  out[4] = (time >> 5) & 0x3f;
  out[5] = 2 * (time & 0x1f);
  return 0;
}
