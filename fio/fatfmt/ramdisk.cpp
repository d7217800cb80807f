// The RAM disk: its memory comes from the HEAP pool, its record is one
// static structure guarded by the CPU lock.
#include "fio/fatfmt/ramdisk.h"

#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/mem/mem.h"
#include "fio/ff/ff.h"

namespace {

// At most one disk exists at a time, and rd.flag tells whether it does. rd_setup and
// rd_create_from_file both build it through make_disk, and rd_destroy takes it down. Allocation,
// clearing and file transfers run outside the lock, which is held for short work on the record.
rd_status_t rd;

// Sizes above 0xfffffc00 would wrap when rounded, so they give 0, which make_disk turns into -3;
// 1025 gives 2048.
uint32_t round_kb(uint32_t size) { return size > 0xfffffc00u ? 0 : (size + 1023u) & ~1023u; }

// Takes the memory (cleared) and fills the record: 0, -2 or -3.
int make_disk(uint32_t size)
{
  {
    cpu_lock_guard lock;
    if (rd.flag)
      return -2;
  }
  uint32_t bytes = round_kb(size);
  VP blk = nullptr;
  if (bytes == 0 || pget_mpl(HEAP_MPL_ID, bytes, &blk) != E_OK)
    return -3;
  memset(blk, 0, bytes);  // a new disk reads as zeros
  // Another task may have made a disk during the unlocked allocation and clearing, so the flag is
  // tested a second time.
  cpu_lock_guard lock;
  if (rd.flag) {
    (void)rel_mpl(HEAP_MPL_ID, blk);
    return -2;
  }
  rd = rd_status_t{};
  rd.base = uint32_t(uintptr_t(blk));
  rd.size = bytes;
  rd.block_size = RD_BLOCK_SIZE;
  rd.sectors = bytes / RD_BLOCK_SIZE;
  rd.flag = 1;
  return 0;
}

}  // namespace

extern "C" {

int rd_setup(uint32_t size)
{
  if (size == 0)
    return -1;
  return make_disk(size);
}

int rd_create_from_file(const char *path)
{
  ff_stat_t st;
  memset(&st, 0, sizeof st);
  if (!path || ff_fstat(path, &st) != 0 || st.size_hi != 0)
    return -1;
  ff_file_t *f = ff_fopen(path, "r");
  if (!f)
    return -2;
  uint32_t size = st.size_lo;
  // An empty file still gets a disk of 1024 bytes; a 1500-byte file gets 2048, the last 548
  // staying zero.
  int rc = make_disk(size ? size : 1);
  if (rc == 0) {
    uint8_t *p = reinterpret_cast<uint8_t *>(uintptr_t(rd.base));
    if (ff_fread(p, 1, size, f) != size) {
      (void)rd_destroy();
      rc = -3;
    }
  } else {
    rc = -3;
  }
  (void)ff_fclose(f);
  return rc;
}

int rd_save_to_file(const char *path)
{
  rd_status_t cur;
  {
    cpu_lock_guard lock;
    cur = rd;
  }
  if (!cur.flag)
    return -1;
  ff_file_t *f = ff_fopen(path, "w");
  if (!f)
    return -2;
  uint32_t put = ff_fwrite(reinterpret_cast<const uint8_t *>(uintptr_t(cur.base)), 1, cur.size, f);
  int closed = ff_fclose(f);
  return put != cur.size || closed != 0 ? -3 : 0;
}

int rd_status(rd_status_t *out)
{
  cpu_lock_guard lock;
  if (out)
    *out = rd;
  return rd.flag ? 0 : -1;
}

int rd_destroy(void)
{
  VP blk;
  {
    cpu_lock_guard lock;
    if (!rd.flag)
      return -1;
    blk = reinterpret_cast<VP>(uintptr_t(rd.base));
    // Clearing the record under the lock means that of two callers just one goes on to release the
    // block.
    rd = rd_status_t{};
  }
  (void)rel_mpl(HEAP_MPL_ID, blk);
  return 0;
}

}  // extern "C"
