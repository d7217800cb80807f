// The partition table on the boot device, its repair before every write,
// and the entry and header prints.
#include <string.h>

#include "boot/fwfmt/part_header.h"
#include "boot/fwfmt/part_id.h"
#include "boot/hal/hal.h"
#include "boot/ld/ld.h"
#include "boot/nand/nand.h"
#include "boot/sm/sm.h"

namespace {

// Ids in the order the prints list them.
constexpr int PRINT_ORDER[8] = {FLPART_BST, FLPART_BLD, FLPART_PBA, FLPART_PRI,
                                FLPART_BAK, FLPART_RMD, FLPART_ROM, FLPART_DSP};

// Prints the high half as the major and the low half as the minor number, both in decimal:
// 0x00010203 gives 1.515, as 0x0203 is 515.
void put_version(uint32_t v)
{
  con_putdec(v >> 16);
  con_putc('.');
  con_putdec(v & 0xffff);
}

// Takes the year from the high 16 bits, then a byte each for month and day: 0x07d5081f is year
// 2005, month 8, day 31.
void put_date(uint32_t d)
{
  // A zero year is written out as four digits, so an unset date still shows a full year field.
  if (d >> 16)
    con_putdec(d >> 16);
  else
    con_puts("0000");
  con_putc('/');
  con_putdec((d >> 8) & 0xff);
  con_putc('/');
  con_putdec(d & 0xff);
}

}  // namespace

extern "C" {

// Tests the SM bit first, so SM wins if both bits are set. A result of 0 means neither device,
// which ptb_read and ptb_write turn into a failure.
int ld_device(void)
{
  uint32_t m = boot_mode();
  if (m & BOOT_MODE_SM)
    return LD_DEV_SM;
  if (m & BOOT_MODE_NAND)
    return LD_DEV_NAND;
  return 0;
}

int ptb_read(ptb_t *t)
{
  int dev = ld_device();
  uint8_t *raw = reinterpret_cast<uint8_t *>(t);
  int rc = dev == LD_DEV_NAND ? nand_ptb_read(raw) : dev == LD_DEV_SM ? sm_ptb_read(raw) : -1;
  if (rc < 0) {
    con_puts("Get ptb failed\r\n");
    // After a failed read the caller holds all ones, not stale or partial data. Every img_len is
    // then 0xffffffff, which ptb_print_entry takes as empty.
    memset(t, 0xff, sizeof(*t));
    return PTB_GET_FAILED;
  }
  return rc;
}

int ptb_write(const ptb_t *t)
{
  // The repair works on this copy, so the caller's table stays as it was even though the device
  // gets the repaired one. Being static, the copy is shared by all calls, which must not overlap.
  static ptb_t copy;
  copy = *t;
  ptb_repair(&copy);
  int dev = ld_device();
  const uint8_t *raw = reinterpret_cast<const uint8_t *>(&copy);
  int rc = dev == LD_DEV_NAND ? nand_ptb_write(raw) : dev == LD_DEV_SM ? sm_ptb_write(raw) : -1;
  if (rc < 0) {
    con_puts("Set ptb failed\r\n");
    return PTB_SET_FAILED;
  }
  return rc;
}

void ptb_print_entry(int part_id, const ptb_part_t *p)
{
  // Zero and the erased value both mean an empty slot. This must come before the validity test, or
  // empty slots would be reported as damaged.
  if (p->img_len == 0 || p->img_len == 0xffffffffu)
    return;
  con_puts(flpart_name(part_id));
  if (!ptb_part_valid(p)) {
    con_puts(": partition appears damaged...\r\n");
    return;
  }
  con_puts(": 0x");
  con_puthex(p->crc32);
  con_putc(' ');
  put_version(p->ver_num);
  con_puts(" \t(");
  put_date(p->ver_date);
  con_puts(")\t0x");
  con_puthex(p->mem_addr);
  con_puts(" 0x");
  con_puthex(p->flag);
  con_puts(" (");
  con_putdec(p->img_len);
  con_puts(")\r\n");
}

// Each id is turned into its slot by ptb_slot_of, since ids and positions in part[] are not the
// same thing.
void ptb_print_entries(const ptb_t *t)
{
  for (int id : PRINT_ORDER)
    ptb_print_entry(id, &t->part[ptb_slot_of(id)]);
}

void part_header_print(const uint8_t *raw)
{
  part_header_t h;
  part_header_parse(raw, &h);
  con_puts("\tcrc32:\t\t0x");
  con_puthex(h.crc32);
  con_puts("\r\n\tver_num:\t");
  put_version(h.ver_num);
  con_puts("\r\n\tver_date:\t");
  put_date(h.ver_date);
  con_puts("\r\n\timg_len:\t");
  con_putdec(h.img_len);
  con_puts("\r\n\tmem_addr:\t0x");
  con_puthex(h.mem_addr);
  con_puts("\r\n\tflag:\t\t0x");
  con_puthex(h.flag);
  con_puts("\r\n\tmagic:\t\t0x");
  con_puthex(h.magic);
  con_puts("\r\n");
}

}  // extern "C"
