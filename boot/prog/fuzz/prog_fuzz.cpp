// Fuzz target: the boot loader's package reader and programmer, and its
// partition table reader and flash boot, over any bytes, with the board's
// flash as a NAND in memory. Input byte 0 picks the way in: even, the rest
// is a package that program_all programs (then the flash boot loads what it
// wrote); odd, the rest is laid raw over the partition table's block and
// the next ones, and the table is read, printed and booted from. Nothing is
// read or written outside memory or the flash, and no image starts.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "boot/hal/boot_map.h"
#include "boot/hal/hal.h"
#include "boot/ld/ld.h"
#include "boot/nand/nand.h"
#include "boot/prog/prog.h"

namespace {

// The board's chip: 2048 blocks of 32 pages of 512 + 16 bytes; a block is
// kept only once written (null: erased).
constexpr uint32_t PAGE = 512, SPARE = 16, RAW = PAGE + SPARE, PPB = 32, BLOCKS = 2048;
uint8_t *flash[BLOCKS];
uint8_t *dram;  // 128 MB, touched only where used

uint8_t *block(uint32_t b)
{
  if (!flash[b]) {
    flash[b] = static_cast<uint8_t *>(malloc(PPB * RAW));
    memset(flash[b], 0xff, PPB * RAW);
  }
  return flash[b];
}

uint32_t f_sysconfig(void) { return 0; }  // NAND boot
void f_putc(char) {}
int f_getc(void) { return -1; }
uint64_t now_us;
uint64_t f_time_us(void) { return now_us += 10; }
void f_delay(uint32_t) {}
uint8_t *f_mem(uint32_t addr, uint32_t len)
{
  if (addr < BOOT_DRAM_BASE || addr >= BOOT_DRAM_END || (len ? len : 1) > BOOT_DRAM_END - addr)
    return nullptr;
  return dram + (addr - BOOT_DRAM_BASE);
}
int f_read_id(uint32_t die, uint32_t *id)
{
  *id = die == 0 ? 0x20750000u : 0;
  return 0;
}
int f_read(uint32_t die, uint32_t addr, uint32_t pages, uint8_t *main, uint8_t *spare, int)
{
  for (uint32_t i = 0; i < pages; i++) {
    uint32_t p = addr / PAGE + i, b = p / PPB;
    if (die || b >= BLOCKS)
      return -1;
    const uint8_t *src = flash[b] ? flash[b] + (p % PPB) * RAW : nullptr;
    if (main) {
      if (src)
        memcpy(main + i * PAGE, src, PAGE);
      else
        memset(main + i * PAGE, 0xff, PAGE);
    }
    if (spare) {
      if (src)
        memcpy(spare + i * SPARE, src + PAGE, SPARE);
      else
        memset(spare + i * SPARE, 0xff, SPARE);
    }
  }
  return 0;
}
int f_prog(uint32_t die, uint32_t addr, uint32_t pages, const uint8_t *main, const uint8_t *spare, int)
{
  for (uint32_t i = 0; i < pages; i++) {
    uint32_t p = addr / PAGE + i, b = p / PPB;
    if (die || b >= BLOCKS)
      return -1;
    uint8_t *dst = block(b) + (p % PPB) * RAW;
    for (uint32_t k = 0; main && k < PAGE; k++)
      dst[k] &= main[i * PAGE + k];
    for (uint32_t k = 0; spare && k < SPARE; k++)
      dst[PAGE + k] &= spare[i * SPARE + k];
  }
  return 0;
}
int f_erase(uint32_t die, uint32_t addr)
{
  uint32_t b = addr / PAGE / PPB;
  if (die || b >= BLOCKS)
    return -1;
  free(flash[b]);
  flash[b] = nullptr;
  return 0;
}
int f_inflate(const uint8_t *, uint32_t, uint8_t *, uint32_t, uint32_t *out, const char **msg)
{
  *out = 0;
  *msg = "not inflated here";
  return -1;
}
int jumps;
int f_jump(uint32_t, uint32_t, uint32_t, uint32_t)
{
  jumps++;
  return -1;
}
void f_reboot(void) {}
uint32_t f_readl(uint32_t) { return 0; }
void f_writel(uint32_t, uint32_t) {}

const hal_ops_t OPS = {f_sysconfig, f_putc,  f_getc,    f_time_us, f_delay,  f_mem,   f_read_id, f_read,
                       f_prog,      f_erase, f_inflate, f_jump,    f_reboot, f_readl, f_writel};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1 || size > (8u << 20))
    return 0;
  if (!dram) {
    dram = static_cast<uint8_t *>(calloc(1, BOOT_DRAM_END - BOOT_DRAM_BASE));  // untouched pages cost nothing
    if (!dram)
      abort();
  }
  hal_install(&OPS);
  if (boot_nand_init() != 0)
    abort();
  jumps = 0;
  if (!(data[0] & 1)) {
    uint8_t *pkg = f_mem(BOOT_PRI_ADDR, uint32_t(size - 1));
    memcpy(pkg, data + 1, size - 1);
    (void)program_all(pkg, uint32_t(size - 1));
  } else {
    // Over the table's first block and on, page by page (main then spare).
    uint32_t first = nand_info.part[0].first + nand_info.part[0].blocks;  // behind the bootstrap
    for (size_t off = 1, p = 0; off < size && first + p / PPB < BLOCKS; off += RAW, p++) {
      uint8_t *dst = block(first + uint32_t(p / PPB)) + (p % PPB) * RAW;
      memcpy(dst, data + off, size - off < RAW ? size - off : RAW);
    }
  }
  ptb_t t;
  if (ptb_read(&t) == 0)
    ptb_print_entries(&t);
  (void)boot_from_flash("", 0);
  // Only an image that matched its CRC-32 may be jumped to; here that is
  // allowed, but never more than once.
  if (jumps > 1)
    abort();
  for (auto &b : flash) {
    free(b);
    b = nullptr;
  }
  return 0;
}
