// Bootstrap: PLL, partition table, boot loader, jump.
#include "boot/bst/bst.h"

#include "base/byteorder.h"
#include "boot/fwfmt/ptb.h"
#include "boot/hal/boot_map.h"
#include "boot/hal/hal.h"
#include "chip/rct.h"

namespace {

constexpr uint32_t PLL_WORD = 0xf100100u, PLL_FRAC = 0x68300u, PLL_AUX = 0x3f710000u;
constexpr uint32_t BAD_MARK_BYTE = 5;  // tested at byte 5 for both page sizes

uint32_t loaded;
uint32_t bld_crc, bld_len;  // slot 1 of the partition table

struct geometry {
  uint32_t page, spare, ppb;
};

bool bad_block(const geometry &g, uint32_t block)
{
  uint8_t spare[4 * 64];
  if (hal()->nand_read(0, block * g.ppb * g.page, 4, nullptr, spare, 0) != 0)
    return true;
  for (uint32_t p = 0; p < 4; p++)
    if (spare[p * g.spare + BAD_MARK_BYTE] != 0xff)
      return true;
  return false;
}

void set_pll(void)
{
  const hal_ops_t *h = hal();
  if (h->readl(RCT_BASE + RCT_CORE_PLL_CTRL) == PLL_WORD)
    return;
  h->writel(RCT_BASE + RCT_CORE_PLL_FRAC, PLL_FRAC);
  h->writel(RCT_BASE + RCT_CORE_PLL_FRAC + 4, PLL_AUX);
  h->writel(RCT_BASE + RCT_CORE_PLL_CTRL, PLL_WORD & ~1u);
  h->writel(RCT_BASE + RCT_CORE_PLL_CTRL, PLL_WORD | 1u);
}

}  // namespace

extern "C" {

uint32_t bst_loaded(void) { return loaded; }

void bst_bld_entry(uint32_t *crc, uint32_t *len)
{
  *crc = bld_crc;
  *len = bld_len;
}

int bst_main(void)
{
  const hal_ops_t *h = hal();
  loaded = 0;
  set_pll();
  uint32_t s = h->sysconfig();
  if (s & 1)
    return -1;  // not a NAND boot: the bootstrap stops here
  geometry g = (s & (1u << 5)) ? geometry{2048, 64, 64} : geometry{512, 16, 32};
  uint8_t *mem = boot_mem(BOOT_LOADER_BASE, BST_BLD_BLOCKS * g.ppb * g.page);
  if (!mem)
    return -1;
  // The partition table: page 0 of the first good block from block 1.
  uint32_t block = 1;
  while (block < 0x11 && bad_block(g, block))
    block++;
  if (block == 0x11 || h->nand_read(0, block * g.ppb * g.page, 1, mem, nullptr, 1) != 0)
    return -1;
  if (get_le32(mem + 0x18) != PTB_MAGIC || get_le32(mem + 0x34) != PTB_MAGIC)
    return -1;  // the magic words never come: the boot ends here
  uint32_t length = get_le32(mem + 0x28);
  bld_crc = get_le32(mem + 0x1c);
  bld_len = length;
  // The boot loader: whole pages from 0xc0000000 on until more than its
  // length is read (an exact multiple of the page reads one page more).
  uint32_t count = 0;
  for (uint32_t b = BST_BLD_FIRST_BLOCK; b < BST_BLD_FIRST_BLOCK + BST_BLD_BLOCKS && count <= length; b++) {
    if (bad_block(g, b))
      continue;
    for (uint32_t p = 0; p < g.ppb && count <= length; p++) {
      (void)h->nand_read(0, (b * g.ppb + p) * g.page, 1, mem + count, nullptr, 1);
      count += g.page;
    }
  }
  loaded = count;
  return h->jump(BOOT_LOADER_BASE, 0, 0, 0);
}

}  // extern "C"
