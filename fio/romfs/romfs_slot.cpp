// The ROMFS slot and the reader's start-up.
#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/romfs/romfs.h"
#include "fio/slot/slot.h"

namespace {

scardmgr_slot_t slot;
int initialised;

int romfs_status(scardmgr_status_t *st)
{
  if (!st)
    return -1;
  st->present = uint8_t(initialised ? 1 : 0);
  st->kind = SCARDMGR_KIND_MEMORY;
  strcpy(st->name, "ROMFS");
  st->sector_size = 512;
  st->write_protected = 1;
  st->part_type = initialised ? SCARDMGR_PART_ROMFS : 0;
  strcpy(st->clock, "N/A");
  return 0;
}

}  // namespace

extern "C" {

int romfs_register_slot(void)
{
  memset(&slot, 0, sizeof(slot));
  strcpy(slot.name, "ROMFS");
  slot.ops.get_status = romfs_status;
  return scardmgr_register_slot(SCARDMGR_SLOT_ROMFS, &slot);
}

// There is no ROMFS partition to read without the NAND driver.
int romfs_init(void)
{
  initialised = 0;
  printk("ROMFS: failed to initialize!");
  return -1;
}

int romfs_is_init(void) { return initialised; }

int romfs_file_exists(const char *) { return 0; }

int romfs_get_file_size(const char *) { return -1; }

int romfs_read_file(const char *, void *, int, int) { return -1; }

}  // extern "C"
