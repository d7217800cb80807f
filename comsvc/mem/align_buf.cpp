// Aligned buffers from the "HEAP" and "NON_HEAP" pools by over-allocation.
#include "comsvc/mem/mem.h"

#include "comsvc/print/printk.h"

int get_align_buf(void **aligned, void **raw, uint32_t size, uint32_t align, int cached)
{
  // The sum is formed in 64 bits because size + 2 * align could wrap in 32 bits and take a block
  // far smaller than asked for.
  if (aligned == nullptr || raw == nullptr || align == 0 || (align & (align - 1)) != 0 ||
      static_cast<uint64_t>(size) + 2 * static_cast<uint64_t>(align) > UINT32_MAX) {
    printk("get_align_buf: bad request (size %u, align %u)", static_cast<unsigned>(size),
           static_cast<unsigned>(align));
    return -1;
  }

  VP blk = nullptr;
  ER er = pget_mpl(cached ? HEAP_MPL_ID : NON_HEAP_MPL_ID, size + 2 * align, &blk);
  if (er != E_OK) {
    printk("pget_mpl() failed in get_align_buf");
    return -1;
  }
  // A block that is already aligned still moves on by a full align: with align 32, 0x1010 gives
  // 0x1020 and 0x1020 gives 0x1040.
  uintptr_t r = reinterpret_cast<uintptr_t>(blk);
  *raw = blk;
  *aligned = reinterpret_cast<void *>(r + align - (r & (align - 1)));
  return 0;
}

// cached must match the value given to get_align_buf, since it alone picks the pool.
int rel_align_buf(void *raw, int cached)
{
  if (rel_mpl(cached ? HEAP_MPL_ID : NON_HEAP_MPL_ID, raw) != E_OK) {
    printk("rel_mpl() failed in rel_align_buf");
    return -1;
  }
  return 0;
}
