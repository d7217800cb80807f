// Memory blocks for the middleware: the kernel's variable pools with
// optional 32-byte alignment, and the DSP buffer pool.
#include "comsvc/print/printk.h"
#include "iav/iav_mw_seam.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

namespace {

// Marks, in the caller's raw pointer, a request for a block without alignment.
void *const NO_ALIGN = reinterpret_cast<void *>(-1);

}  // namespace

// For a kernel pool this is the largest contiguous free block, not the total. A failed query also
// gives 0, so it looks like a full pool.
int32_t mw_mpl_chk(int pool)
{
  if (pool == MW_POOL_DSP)
    return int32_t(iav_buf_get_free_size());
  T_RMPL r{};
  if (ref_mpl(pool, &r) != E_OK) {
    printk("ref_mpl() failed in mw_mpl_chk");
    return 0;
  }
  return int32_t(r.fblksz);
}

int mw_mpl_get(int pool, void **aligned_out, void **raw_inout, uint32_t size)
{
  if (aligned_out == nullptr)
    return -1;
  // The raw pointer is read before it is written, so the caller must set it first.
  bool align = raw_inout != nullptr && *raw_inout != NO_ALIGN;
  if (pool == MW_POOL_DSP) {
    int rc = iav_buf_alloc(aligned_out, align ? raw_inout : nullptr, size);
    if (rc != 0) {
      printk("pget_mpl() failed in mw_mpl_get, available %d required %d Ercd = %d", int(mw_mpl_chk(pool)),
             int(size), rc);
      return -1;
    }
    return 0;
  }
  uint32_t need = align ? size + MW_MPL_ALIGN : size;
  // Catches wrap-around: with 32 extra bytes, a size of 0xfffffff0 would become 0x10.
  if (need < size) {
    printk("pget_mpl() failed in mw_mpl_get, available %d required %d Ercd = %d", int(mw_mpl_chk(pool)),
           int(size), E_PAR);
    return -1;
  }
  VP blk = nullptr;
  ER er = pget_mpl(pool, need, &blk);
  if (er != E_OK) {
    printk("pget_mpl() failed in mw_mpl_get, available %d required %d Ercd = %d", int(mw_mpl_chk(pool)),
           int(need), int(er));
    return -1;
  }
  // A block at 0x1004 is handed out as 0x1020, and the 28 skipped bytes come out of the extra 32.
  if (align) {
    *raw_inout = blk;
    *aligned_out = reinterpret_cast<void *>((reinterpret_cast<uintptr_t>(blk) + MW_MPL_ALIGN - 1) &
                                            ~uintptr_t(MW_MPL_ALIGN - 1));
  } else {
    *aligned_out = blk;
  }
  return 0;
}

// An aligned kernel block must be released by its raw address, since that is the one the pool
// handed out.
int mw_mpl_rel(int pool, void *block)
{
  int er = pool == MW_POOL_DSP ? iav_buf_free(block) : rel_mpl(pool, block);
  if (er != 0) {
    printk("rel_mpl() failed in mw_mpl_rel %d", er);
    return -1;
  }
  return 0;
}
