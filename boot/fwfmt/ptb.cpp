// Partition table entries and the boot parameter block.
#include "boot/fwfmt/ptb.h"

#include <string.h>

#include "base/byteorder.h"
#include "base/crc.h"
#include "boot/fwfmt/part_header.h"
#include "boot/fwfmt/part_id.h"

namespace {

// Fills, validates and repairs the partition table in memory; moving it to or from the device is
// left to the caller. Image entries and the parameter block are recognised by PTB_MAGIC, while the
// storage plan at the start of rest has its own magic and a CRC-32. ptb_repair makes the parameter
// block and every entry but pba valid again and does not touch the plan.
void set_cmdline(ptb_dev_t *d, const char *text)
{
  memset(d->cmdline, 0, sizeof(d->cmdline));
  strncpy(d->cmdline, text, sizeof(d->cmdline) - 1);  // at most 511 characters
}

}  // namespace

extern "C" {

int ptb_slot_of(int part_id)
{
  switch (part_id) {
  case FLPART_BST: return PTB_SLOT_BST;
  case FLPART_BLD: return PTB_SLOT_BLD;
  case FLPART_PBA: return PTB_SLOT_PBA;
  case FLPART_PRI: return PTB_SLOT_PRI;
  case FLPART_BAK: return PTB_SLOT_BAK;
  case FLPART_RMD: return PTB_SLOT_RMD;
  case FLPART_ROM: return PTB_SLOT_ROM;
  case FLPART_DSP: return PTB_SLOT_DSP;
  default: return -1;
  }
}

int ptb_part_valid(const ptb_part_t *p) { return p->magic == PTB_MAGIC; }

int ptb_part_has_image(const ptb_part_t *p)
{
  return ptb_part_valid(p) && p->img_len != 0 && p->img_len != 0xffffffffu;
}

int ptb_dev_valid(const ptb_dev_t *d) { return get_le32(d->magic) == PTB_MAGIC; }

void ptb_dev_set_default(ptb_dev_t *d)
{
  memset(d, 0, sizeof(*d));
  d->auto_boot = 1;
  d->usbdl_mode = 0;
  set_cmdline(d, PTB_DEFAULT_CMDLINE);
  put_le32(d->magic, PTB_MAGIC);
}

// Unlike ptb_dev_set_default, this keeps the serial number and network settings and leaves the
// magic as it was.
void ptb_dev_set_boot(ptb_dev_t *d)
{
  d->usbdl_mode = 0;
  d->auto_boot = 1;
  set_cmdline(d, PTB_DEFAULT_CMDLINE);
}

void ptb_part_from_header(ptb_part_t *p, const uint8_t *header)
{
  part_header_t h;
  part_header_parse(header, &h);
  p->crc32 = h.crc32;
  p->ver_num = h.ver_num;
  p->ver_date = h.ver_date;
  p->img_len = h.img_len;
  p->mem_addr = h.mem_addr;
  p->flag = h.flag;
  p->magic = PTB_MAGIC;
}

void ptb_repair(ptb_t *t)
{
  if (!ptb_dev_valid(&t->dev)) {
    // The two reserved pairs hold the flash mode's clock offset: they
    // survive the default block (erased ones, 0xffff, become zero).
    uint8_t pad0[2], pad1[2];
    memcpy(pad0, t->dev.pad0, 2);
    memcpy(pad1, t->dev.pad1, 2);
    ptb_dev_set_default(&t->dev);
    if (get_le16(pad0) != 0xffff)
      memcpy(t->dev.pad0, pad0, 2);
    if (get_le16(pad1) != 0xffff)
      memcpy(t->dev.pad1, pad1, 2);
  }
  for (int s = 0; s < PTB_SLOT_PBA; s++)
    if (!ptb_part_valid(&t->part[s])) {
      // Zeroing first leaves img_len 0, so a repaired entry is valid yet ptb_part_has_image
      // reports no image.
      memset(&t->part[s], 0, sizeof(t->part[s]));
      t->part[s].magic = PTB_MAGIC;
    }
}

int ptb_get_plan(const ptb_t *t, uint32_t size[4], fw_area_plan_t plan[5])
{
  const uint8_t *r = t->rest;
  // The CRC covers the first 100 bytes, magic included. On a mismatch size and plan stay
  // unwritten.
  if (get_le32(r) != PTB_PLAN_MAGIC ||
      get_le32(r + PTB_PLAN_SIZE - 4) != crc32_update(0, r, PTB_PLAN_SIZE - 4))
    return -1;
  for (int i = 0; i < 4; i++)
    size[i] = get_le32(r + 4 + 4 * i);
  for (int i = 0; i < 5; i++) {
    // Plans follow the magic and four sizes, 16 bytes apart: plan 4 takes bytes 84 to 99, just
    // before the CRC at 100.
    const uint8_t *q = r + 20 + 16 * i;
    plan[i] = {get_le32(q), get_le32(q + 4), get_le32(q + 8), get_le32(q + 12)};
  }
  return 0;
}

void ptb_set_plan(ptb_t *t, const uint32_t size[4], const fw_area_plan_t plan[5])
{
  uint8_t *r = t->rest;
  put_le32(r, PTB_PLAN_MAGIC);
  for (int i = 0; i < 4; i++)
    put_le32(r + 4 + 4 * i, size[i]);
  for (int i = 0; i < 5; i++) {
    uint8_t *q = r + 20 + 16 * i;
    put_le32(q, plan[i].zone_limit);
    put_le32(q + 4, plan[i].per_mille);
    put_le32(q + 8, plan[i].minimum);
    put_le32(q + 12, plan[i].flags);
  }
  // Has to come last, as it sums the words stored above; rest from byte 104 on is not changed.
  put_le32(r + PTB_PLAN_SIZE - 4, crc32_update(0, r, PTB_PLAN_SIZE - 4));
}

}  // extern "C"
