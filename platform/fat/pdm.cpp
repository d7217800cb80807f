// Disk manager: the table of disks opened by block drivers and their partitions.
#include <string.h>

#include "platform/fat/fat_internal.h"

namespace {
// A handle is the address of a slot here, so it holds only until its close; a later open may reuse
// the slot.
pdm_disk_t disks[PDM_MAX_DISKS];
pdm_part_t parts[PDM_MAX_PARTS];
}  // namespace

extern "C" {

int pdm_init_diskmanager(uint32_t flags, void *config)
{
  memset(disks, 0, sizeof(disks));
  memset(parts, 0, sizeof(parts));
  return 0;
}

int pdm_open_disk(pdm_init_disk_fn init, pdm_disk_t **disk)
{
  if (!init || !disk)
    return -1;
  // The driver's initialiser runs only once a free slot is found, so a full table fails without
  // calling it.
  for (auto &d : disks) {
    if (d.in_use)
      continue;
    pdm_init_disk_t id{};
    if (init(&id) != 0 || !id.ops)
      return -1;
    memset(&d, 0, sizeof(d));
    // Set before the driver's init runs, so that callback may already use calls that demand an
    // open disk, such as pdm_disk_notify_media_insert.
    d.in_use = 1;
    d.ops = id.ops;
    d.ui_ext = id.ui_ext;
    if (d.ops->init && d.ops->init(&d) != 0) {
      d.in_use = 0;
      return -1;
    }
    *disk = &d;
    return 0;
  }
  return -1;
}

int pdm_close_disk(pdm_disk_t *disk)
{
  if (!disk || !disk->in_use)
    return -1;
  // Partitions point at their disk's slot, so they must be closed first.
  for (auto &p : parts)
    if (p.in_use && p.disk == disk)
      return -1;  // partitions still open
  if (disk->ops->finalize)
    disk->ops->finalize(disk);
  disk->in_use = 0;
  return 0;
}

int pdm_open_partition(pdm_disk_t *disk, uint16_t part_id, pdm_part_t **part)
{
  // The id is only range-checked and stored; opening the same one twice gives two handles.
  if (!disk || !disk->in_use || !part || part_id > 3)
    return -1;
  for (auto &p : parts) {
    if (p.in_use)
      continue;
    memset(&p, 0, sizeof(p));
    p.in_use = 1;
    p.disk = disk;
    p.part_id = part_id;
    *part = &p;
    return 0;
  }
  return -1;
}

int pdm_close_partition(pdm_part_t *part)
{
  if (!part || !part->in_use)
    return -1;
  part->in_use = 0;
  return 0;
}

int pdm_disk_notify_media_insert(pdm_disk_t *disk)
{
  if (!disk || !disk->in_use)
    return -1;
  disk->media_present = 1;
  disk->media_gen++;
  return 0;
}

int pdm_disk_notify_media_eject(pdm_disk_t *disk)
{
  if (!disk || !disk->in_use)
    return -1;
  disk->media_present = 0;
  // Eject and insert both count, so a swap shows even when media_present is 1 again: generation 1,
  // ejected 2, inserted 3.
  disk->media_gen++;
  return 0;
}

uint32_t pdm_disk_user(const pdm_disk_t *disk) { return disk ? disk->ui_ext : 0; }
int pdm_disk_media_present(const pdm_disk_t *disk) { return disk && disk->media_present; }

}  // extern "C"
