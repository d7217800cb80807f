// Dump of the kernel's variable memory pools and their free holes.
#include "comsvc/print/printk.h"
#include "comsvc/util/util.h"
#include "platform/kernel/kernel_host.h"

namespace {

// Holes are taken in one pass (a consistent picture of the pool) and printed
// afterwards, outside the kernel's walk.
constexpr int kMaxListed = 256;

struct hole_list {
  uint32_t start[kMaxListed];
  uint32_t size[kMaxListed];
  int count;  // every hole, listed or not
  uint32_t sum;
};

hole_list holes;

void collect_hole(void *arg, VP start, SIZE size)
{
  hole_list *h = static_cast<hole_list *>(arg);
  if (h->count < kMaxListed) {
    h->start[h->count] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(start));
    h->size[h->count] = size;
  }
  h->count++;
  h->sum += size;
}

}  // namespace

void mpl_dump(void)
{
  printk(" ID      ADDR       SIZE");
  printk("==========================");
  for (ID id = 0; id <= TMAX_MPLID; id++) {
    VP start = nullptr;
    SIZE size = 0;
    if (kernel_mpl_area(id, &start, &size) != E_OK || !start || !size)
      continue;
    holes = {};
    if (kernel_mpl_holes(id, collect_hole, &holes) != E_OK)
      continue;
    printk("\n%08d 0x%08x 0x%08x", id, static_cast<unsigned>(reinterpret_cast<uintptr_t>(start)),
           static_cast<unsigned>(size));
    int listed = holes.count < kMaxListed ? holes.count : kMaxListed;
    for (int i = 0; i < listed; i++)
      printk("         0x%08x 0x%08x", static_cast<unsigned>(holes.start[i]),
             static_cast<unsigned>(holes.size[i]));
    printk(" HOLES              %08d", holes.count);
    printk(" SUM                0x%08x", static_cast<unsigned>(holes.sum));
  }
}
