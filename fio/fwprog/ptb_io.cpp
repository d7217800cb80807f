// The partition table on the boot device.
#include <string.h>

#include "comsvc/mem/heap_buf.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "fio/fwprog/fwprog.h"
#include "fio/nand/flpart.h"
#include "fio/nand/nand.h"
#include "fio/nand/nor.h"
#include "fio/scardmgr/smedia.h"

namespace {

// Moves the partition table between memory and the medium named by the boot flags. Both entry
// points test the flags in a fixed order with NAND first, so the first match wins if several bits
// are set. Card reads go through a heap buffer of whole sectors, because the sector size need not
// divide the table size.
int read_nand(uint8_t *out) { return flpart_read_ptb(out); }

int read_sm(uint8_t *out)
{
  sm_part_t *t = sm_get_part_table();
  if (!t || !t->ready || !t->sector_size)
    return -7;
  uint32_t units = (PTB_SIZE + t->sector_size - 1) / t->sector_size;
  heap_buf w(units * t->sector_size);
  if (!w.p)
    return -11;
  if (sm_part_read(FLPART_PTB, w.p, 0, units) != 0)
    return -7;
  memcpy(out, w.p, PTB_SIZE);
  return 0;
}

}  // namespace

extern "C" {

uint32_t fwprog_boot_device(void) { return rct_get_boot_from(); }

int fwprog_get_ptb(void *buf)
{
  uint32_t boot = fwprog_boot_device();
  uint8_t *out = static_cast<uint8_t *>(buf);
  int rc;
  if (boot & FWPROG_BOOT_NAND) {
    rc = read_nand(out);
  } else if (boot & FWPROG_BOOT_NOR) {
    // No NOR part in this build: its layout has no table place.
    rc = nor_get_dev()->block_size && nor_read_block(0, out, PTB_SIZE) == 0 ? 0 : -7;
  } else if (boot & FWPROG_BOOT_SM) {
    rc = read_sm(out);
  } else {
    printk("Unknow boot source.");
    return -1;
  }
  // Only a read failure blanks the table; -11 leaves the caller's buffer as it was.
  if (rc == -7) {
    printk("Get ptb failed");
    memset(out, 0xff, PTB_SIZE);
  }
  return rc;
}

int fwprog_set_ptb(ptb_t *ptb)
{
  // Runs before the copy, so whatever it changes in the caller's table is also what gets written.
  ptb_repair(ptb);
  heap_buf w(PTB_SIZE);
  if (!w.p)
    return -11;
  memset(w.p, 0, PTB_SIZE);
  memcpy(w.p, ptb, PTB_SIZE);
  uint32_t boot = fwprog_boot_device();
  int rc = -1;
  if (boot & FWPROG_BOOT_NAND) {
    const flpart_pair_t &p = flpart_get_layout()->part[FLPART_PTB];
    rc = nand_get_dev()->found && p.blocks
             ? fwprog_nand_write_buf(w.p, PTB_SIZE, p.start, p.blocks, nullptr, nullptr)
             : -1;
  } else if (boot & FWPROG_BOOT_SM) {
    sm_part_t *t = sm_get_part_table();
    // The fixed count of 4 covers the 2048-byte table only with 512-byte sectors, hence the size
    // test.
    rc = t && t->ready && t->sector_size == 512 ? sm_part_write(FLPART_PTB, w.p, 0, 4) : -1;
  }
  if (rc != 0) {
    printk("Set ptb failed");
    return rc == -11 ? -11 : -8;
  }
  return 0;
}

}  // extern "C"
