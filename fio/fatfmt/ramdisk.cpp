// The RAM disk record and its operations; the record is touched under the
// CPU lock, the file transfers run outside it.
#include "fio/fatfmt/ramdisk.h"

#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/mem/mem.h"
#include "fio/ff/ff.h"
#include "platform/kernel/itron.h"

namespace {

rd_record_t rd;

uint32_t round_kb(uint32_t size) { return (size + 1023u) & ~1023u; }

// Takes the memory and fills the record: 0, -2 a disk exists, -3 no memory.
int make(uint32_t size)
{
  {
    cpu_lock_guard g;
    if (rd.base)
      return -2;
  }
  uint32_t bytes = round_kb(size);
  if (bytes < size)
    return -3;
  VP p = nullptr;
  if (pget_mpl(HEAP_MPL_ID, bytes, &p) != E_OK || !p)
    return -3;
  cpu_lock_guard g;
  if (rd.base) {
    (void)rel_mpl(HEAP_MPL_ID, p);
    return -2;
  }
  memset(p, 0, bytes);
  memset(&rd, 0, sizeof rd);
  rd.base = static_cast<uint8_t *>(p);
  rd.size = bytes;
  rd.block_size = 512;
  rd.sectors = bytes / 512;
  return 0;
}

}  // namespace

extern "C" {

int rd_setup(uint32_t size)
{
  if (size == 0)
    return -1;
  return make(size);
}

int rd_create_from_file(const void *path)
{
  ff_stat_t st;
  if (!path || ff_fstat(path, &st) != 0)
    return -1;
  uint32_t size = st.size_lo;
  if (st.size_hi || size == 0)
    return -1;
  ff_file_t *f = ff_fopen(path, ff_get_code_mode() == FF_CODE_UTF16 ? static_cast<const void *>(u"r")
                                                                     : static_cast<const void *>("r"));
  if (!f)
    return -2;
  int rc = make(size);
  if (rc != 0) {
    ff_fclose(f);
    return -3;
  }
  uint32_t n = ff_fread(rd.base, 1, size, f);
  ff_fclose(f);
  if (n != size) {
    (void)rd_destroy();
    return -4;
  }
  return 0;
}

int rd_save_to_file(const void *path)
{
  uint8_t *base;
  uint32_t size;
  {
    cpu_lock_guard g;
    base = rd.base;
    size = rd.size;
  }
  if (!base)
    return -1;
  ff_file_t *f = path ? ff_fopen(path, ff_get_code_mode() == FF_CODE_UTF16 ? static_cast<const void *>(u"w")
                                                                            : static_cast<const void *>("w"))
                      : nullptr;
  if (!f)
    return -2;
  uint32_t n = ff_fwrite(base, 1, size, f);
  int closed = ff_fclose(f);
  return n == size && closed == 0 ? 0 : -3;
}

void rd_status(rd_record_t *out)
{
  if (!out)
    return;
  cpu_lock_guard g;
  *out = rd;
}

int rd_destroy(void)
{
  uint8_t *base;
  {
    cpu_lock_guard g;
    base = rd.base;
    if (!base)
      return -1;
    memset(&rd, 0, sizeof rd);
  }
  (void)rel_mpl(HEAP_MPL_ID, base);
  return 0;
}

}  // extern "C"
