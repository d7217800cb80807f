// Placeholder drives: media present, nothing readable.
#include "fio/nftl/nullprf.h"

#include <string.h>

#include <array>
#include <utility>

#include "base/path.h"
#include "comsvc/print/printk.h"
#include "fio/prf/prf_server.h"

namespace {

// Each slot is a disk whose callbacks accept insertion and mounting but fail reads, writes and
// formats. nullprf_init opens the disk and its partition 0 and fills the slot's drive table,
// nullprf_attach hands that table to the FAT library, and nullprf_detach takes it out again. They
// share the static drv array without a lock, and a slot must be set up before it can be attached.
constexpr int SLOTS = 13;

struct nullprf {
  pdm_disk_t *disk;
  pdm_part_t *part;
  pf_drv_tbl_t tbl;
  pf_cache_setting_t cache;
  alignas(8) uint8_t pages[2][512];  // one FAT page, one data page
  uint8_t attached;
};
nullprf drv[SLOTS];

int op_init(pdm_disk_t *d) { return pdm_disk_notify_media_insert(d); }
int op_finalize(pdm_disk_t *d) { return pdm_disk_notify_media_eject(d); }
int op_mount(pdm_disk_t *) { return 0; }
int op_unmount(pdm_disk_t *) { return 0; }
int op_format(pdm_disk_t *, const char *) { return -1; }
int op_read(pdm_disk_t *, uint8_t *, uint32_t, uint32_t, uint32_t *done)
{
  *done = 0;
  return -1;
}
int op_write(pdm_disk_t *, const uint8_t *, uint32_t, uint32_t, uint32_t *done)
{
  *done = 0;
  return -1;
}
int op_info(pdm_disk_t *, pdm_disk_info_t *info)
{
  // Fields not set below read as zero, the sector count included if the structure has one.
  memset(info, 0, sizeof(*info));
  info->bytes_per_sector = 512;
  return 0;
}

const pdm_disk_ops_t ops = {op_init,   op_finalize, op_mount, op_unmount,
                            op_format, op_read,     op_write, op_info};

// The callback receives only the structure to fill, not a slot number, so each slot needs its own
// instance with the number compiled in.
template <int N>
int init_disk(pdm_init_disk_t *out)
{
  out->ops = &ops;
  out->ui_ext = uint32_t(N);
  return 0;
}

template <int... N>
constexpr auto make_inits(std::integer_sequence<int, N...>)
{
  return std::array<pdm_init_disk_fn, sizeof...(N)>{init_disk<N>...};
}
constexpr auto inits = make_inits(std::make_integer_sequence<int, SLOTS>{});

}  // namespace

extern "C" {

pf_drv_tbl_t *nullprf_init(int slot)
{
  if (slot < 0 || slot >= SLOTS)
    return nullptr;
  nullprf &n = drv[slot];
  memset(&n, 0, sizeof(n));
  if (pdm_open_disk(inits[size_t(slot)], &n.disk) != 0) {
    printk("pdm_open_disk failed");
    return nullptr;
  }
  if (pdm_open_partition(n.disk, 0, &n.part) != 0) {
    printk("pdm_open_partition failed");
    return nullptr;
  }
  n.cache = {nullptr, n.pages, 1, 1, 1, 1};
  n.tbl.p_part = n.part;
  n.tbl.cache = &n.cache;
  return &n.tbl;
}

int nullprf_attach(int slot)
{
  // part is set only once nullprf_init has opened the partition, so a null part refuses a slot
  // that was not set up.
  if (slot < 0 || slot >= SLOTS || !drv[slot].part)
    return -1;
  if (drv[slot].attached)
    return 0;
  // The list of tables ends with a null entry.
  pf_drv_tbl_t *list[2] = {&drv[slot].tbl, nullptr};
  if (pf_attach(list) < 0) {
    printk("nullprf pf_attach failed");
    return -1;
  }
  drv[slot].attached = 1;
  return 0;
}

int nullprf_detach(int slot)
{
  if (slot < 0 || slot >= SLOTS || !drv[slot].attached)
    return -1;
  if (pf_detach(index_to_drive(slot)) < 0) {
    printk("nullprf pf_detach failed");
    return -1;
  }
  drv[slot].attached = 0;
  return 0;
}

}  // extern "C"
