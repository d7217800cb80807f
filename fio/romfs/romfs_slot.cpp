// The ROMFS slot.
#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/romfs/romfs.h"
#include "fio/slot/slot.h"

namespace {

// Makes ROMFS visible as a write-protected memory slot whose one operation, the status query, asks
// the file system afresh on each call.
scardmgr_slot_t slot;

int romfs_status(scardmgr_status_t *st)
{
  if (!st)
    return -1;
  st->present = uint8_t(romfs_is_init() ? 1 : 0);
  st->kind = SCARDMGR_KIND_MEMORY;
  strcpy(st->name, "ROMFS");
  st->sector_size = 512;
  st->write_protected = 1;
  st->part_type = romfs_is_init() ? SCARDMGR_PART_ROMFS : 0;
  strcpy(st->clock, "N/A");
  return 0;
}

}  // namespace

extern "C" {

int romfs_register_slot(void)
{
  // Clearing first leaves the operations not set below null, so callers can test for them.
  memset(&slot, 0, sizeof(slot));
  strcpy(slot.name, "ROMFS");
  slot.ops.get_status = romfs_status;
  return scardmgr_register_slot(SCARDMGR_SLOT_ROMFS, &slot);
}

}  // extern "C"
