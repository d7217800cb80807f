// SD block driver: start-up, the FAT library's disk driver, the format
// check, media changes, physical information, the FSInfo cache and the
// card-manager sector operations.
#include "fio/sd/sdprf.h"

#include <string.h>

#include "base/byteorder.h"
#include "base/sector.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "fio/fatfmt/fatfmt.h"
#include "fio/prf/prf_server.h"
#include "fio/sd/sdprf_internal.h"
#include "fio/slot/drv_cache.h"

namespace {

// FAT pages, data pages, FAT buffers, data buffers of the cache.
constexpr uint16_t DEFAULT_CACHE[4] = {64, 32, 4, 8};
// Byte offset of the free-cluster count in a FAT32 FSInfo sector.
constexpr uint32_t FSI_FREE_COUNT = 0x1e8;

// Indexed directly by slot number. Only 0 and 2 are valid, so entry 1 stays unused.
sdprf_t slots[SDPRF_SLOTS];
alignas(32) uint8_t bounce_buffers[SDPRF_SLOTS][2 * SECTOR_SIZE];


bool valid_slot(int slot) { return slot == 0 || slot == 2; }

// Partition types 11 and 12 (0x0b and 0x0c) mark FAT32. A null card counts as not FAT32.
bool fat32(const sdmmc_card_t *c) { return c && (c->part_type == 11 || c->part_type == 12); }

// Setting bit 0x20 turns the library's letter into lower case: 'D' (0x44) becomes 'd' (0x64).
// Without a letter the slot's default applies.
char unmount_letter(int slot)
{
  const sdprf_t &p = slots[slot];
  if (p.drv.drive)
    return char(p.drv.drive | 0x20);  // the letter the library gave the drive
  return slot == 0 ? 'd' : slot == 2 ? 'l' : 'a';
}

// ---- The FAT library's disk driver ------------------------------------------------------------

int slot_of(pdm_disk_t *disk) { return int(pdm_disk_user(disk)); }

int op_media_insert(pdm_disk_t *disk) { return disk ? pdm_disk_notify_media_insert(disk) : -1; }

int op_media_eject(pdm_disk_t *disk)
{
  if (!disk)
    return -1;
  sdprf_t &p = slots[slot_of(disk)];
  p.letter = 0;
  p.mounted = 0;
  return pdm_disk_notify_media_eject(disk);
}

// The library tells its drivers of a mount and an unmount: the drive's
// mounted flag follows them.
int op_mount(pdm_disk_t *disk)
{
  sdprf_t &p = slots[slot_of(disk)];
  p.letter = p.drv.drive;
  // Only bit 0 means mounted; mounting and unmounting leave the other bits alone.
  p.mounted |= 1;
  return 0;
}

int op_unmount(pdm_disk_t *disk)
{
  slots[slot_of(disk)].mounted &= uint8_t(~1u);
  return 0;
}

int op_format(pdm_disk_t *disk, const char *param) { return sdprf_format(slot_of(disk), param); }

int op_read(pdm_disk_t *disk, uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done)
{
  // The check may also move `sector` from partition-relative to card-absolute, so it has to run
  // before the transfer.
  int slot = slot_of(disk);
  if (sdprf_sm_check(slot, &sector, count) != 0)
    return -1;
  return sdprf2_pread(slot, buf, sector, count, done);
}

int op_write(pdm_disk_t *disk, const uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done)
{
  int slot = slot_of(disk);
  if (sdprf_sm_check(slot, &sector, count) != 0)
    return -1;
  return sdprf2_pwrite(slot, buf, sector, count, done);
}

int op_info(pdm_disk_t *disk, pdm_disk_info_t *info) { return sdprf_get_info(slot_of(disk), disk, info); }

const pdm_disk_ops_t DISK_OPS = {op_media_insert, op_media_eject, op_mount, op_unmount,
                                 op_format,       op_read,        op_write, op_info};

// The library's callback has no slot argument, so the slot is compiled in. The number stored in
// ui_ext lets the disk operations find their slot again.
template <int S>
int disk_init(pdm_init_disk_t *out)
{
  out->ops = &slots[S].disk_ops;
  out->ui_ext = slots[S].disk_user;
  return 0;
}

// ---- Card-manager sector operations ------------------------------------------------------------

template <int S>
int slot_read(uint8_t *buf, uint32_t sector, uint32_t count)
{
  if (sdprf_sm_check(S, &sector, count) != 0)
    return -1;
  return sd_pread(S, buf, sector, count);
}

template <int S>
int slot_write(const uint8_t *buf, uint32_t sector, uint32_t count)
{
  if (sdprf_sm_check(S, &sector, count) != 0)
    return -1;
  return sd_pwrite(S, buf, sector, count);
}

template <int S>
int slot_iostat_enable(int on)
{
  return io_stats_enable(&slots[S].stats, on);
}

template <int S>
int slot_get_iostat(uint64_t *rd_bytes, uint64_t *wr_bytes, uint32_t *rd_ms, uint32_t *wr_ms,
                    uint32_t *rd_hist, uint32_t *wr_hist)
{
  return io_stats_get(&slots[S].stats, rd_bytes, wr_bytes, rd_ms, wr_ms, rd_hist, wr_hist);
}

template <int S>
int slot_locked_write(const uint8_t *buf, uint32_t sector, uint32_t count)
{
  // No partition check is made here: the sector must already be card-absolute, as sdprf_fsi_sector
  // returns it. An open cache also guarantees that the mutex exists.
  sdprf_t &p = slots[S];
  if (!p.fsi_enabled)
    return -1;
  mtx_guard g(p.fsi_mutex);
  int rc = sd_pwrite(S, buf, sector, count);
  if (rc != 0 && buf == p.fsi)
    p.fsi_dirty = 1;  // the write-back failed: the cache still holds the only copy
  return rc;
}

template <int S>
int slot_fsi_cache_set(int on)
{
  return sdprf_fsi_cache_set(S, on);
}

template <int S>
int slot_fsi_cache_state(void)
{
  return int(slots[S].fsi_enabled);
}

template <int S>
int slot_free_clusters(void)
{
  // Gives -1 unless a FAT32 card's FSInfo sector is cached. A stored 0xffffffff, FAT's mark for an
  // unknown count, comes out as -1 too.
  sdprf_t &p = slots[S];
  if (!fat32(sdprf_card(S)) || !p.fsi_enabled || !p.fsi_valid)
    return -1;
  mtx_guard g(p.fsi_mutex);
  return int(get_le32(p.fsi + FSI_FREE_COUNT));
}

// Posts a dirty cached FSInfo sector to the flusher.
int fsi_flush(int slot, int from_isr)
{
  sdprf_t &p = slots[slot];
  if (!p.fsi_dirty)
    return 0;
  p.flush_req.drive = uint32_t(sdprf_scm_id(slot));
  p.flush_req.buf = p.fsi;
  p.flush_req.sector = sdprf_fsi_sector(&p, sdprf_card(slot));
  p.flush_req.count = 1;
  flusher_post(&p.flush_req, from_isr);
  p.fsi_dirty = 0;
  p.fsi_writes = 0;
  return 0;
}

template <int S>
int slot_fsi_flush(int from_isr)
{
  return fsi_flush(S, from_isr);
}

template <int S>
int slot_read_boot_sector(uint8_t *buf)
{
  // Copies what sdprf_check_format last kept: zeros if sector 0 was unreadable or had no
  // signature.
  if (!buf)
    return -1;
  memcpy(buf, slots[S].boot, SECTOR_SIZE);
  return 0;
}

template <int S>
void fill_ops(scardmgr_slot_ops_t *ops)
{
  ops->read_sectors = slot_read<S>;
  ops->write_sectors = slot_write<S>;
  ops->iostat_enable = slot_iostat_enable<S>;
  ops->get_iostat = slot_get_iostat<S>;
  ops->locked_write = slot_locked_write<S>;
  ops->fsi_cache_set = slot_fsi_cache_set<S>;
  ops->fsi_cache_state = slot_fsi_cache_state<S>;
  ops->free_clusters = slot_free_clusters<S>;
  ops->fsi_flush = slot_fsi_flush<S>;
  ops->read_boot_sector = slot_read_boot_sector<S>;
}

}  // namespace

// ---- Shared helpers ---------------------------------------------------------------------------

sdvex_host_t *sdprf_host(int slot) { return valid_slot(slot) ? sdvex_get_host(0) : nullptr; }

// Slot 0 is the host's first card and slot 2 its second. Other numbers give null, which callers
// use as their validity test.
sdmmc_card_t *sdprf_card(int slot)
{
  sdvex_host_t *h = sdprf_host(slot);
  return h ? &h->card[slot == 0 ? 0 : 1] : nullptr;
}

int sdprf_scm_id(int slot) { return slot == 0 ? SCARDMGR_SLOT_SD : slot == 2 ? SCARDMGR_SLOT_SDIO : -1; }

// The field at 0x1c holds the sectors before the volume, and FSInfo is taken to follow the boot
// sector: 8192 gives 8193. UINT32_MAX means that there is none.
uint32_t sdprf_fsi_sector(const sdprf_t *p, const sdmmc_card_t *card)
{
  if (!fat32(card) || p->boot[510] != 0x55 || p->boot[511] != 0xaa)
    return UINT32_MAX;
  return get_le32(p->boot + 0x1c) + 1;
}

// Confines the card manager's current slot to the storage partition; other slots pass unchanged.
// For 500 sectors starting at 1000, sector 10 becomes 1010, while 4 sectors from 498 would end at
// 502 and are refused with `sector` untouched. The 64-bit sum keeps large sector numbers from
// wrapping past the test.
int sdprf_sm_check(int slot, uint32_t *sector, uint32_t count)
{
  int id = sdprf_scm_id(slot);
  if (id < 0 || scardmgr_get_cur_slot() != id)
    return 0;
  const sm_entry_t *e = sm_get_part(SM_PART_STG);
  if (!e || uint64_t(*sector) + count > e->count) {
    printk("Slot %d of SM partition %d cross boundary", id, SM_PART_STG);
    return -1;
  }
  *sector += e->start;
  return 0;
}

sdprf_t *sdprf_get(int slot) { return valid_slot(slot) ? &slots[slot] : nullptr; }

void sdprf_fill_slot_ops(int slot, scardmgr_slot_ops_t *ops)
{
  if (slot == 0)
    fill_ops<0>(ops);
  else if (slot == 2)
    fill_ops<2>(ops);
}

void sdprf_geometry(uint32_t sectors, uint16_t *heads, uint16_t *spt)
{
  static const struct {
    uint32_t mb;
    uint16_t heads, spt;
  } table[] = {{2, 2, 16},    {16, 2, 32},    {32, 4, 32},    {128, 8, 32},   {256, 16, 32},
               {504, 16, 63}, {1008, 32, 63}, {2016, 64, 63}, {4032, 128, 63}};
  // 2048 sectors of 512 bytes make one MB, rounded down. 1,000,000 sectors give 488, so the 504
  // row supplies 16 heads and 63 sectors. The first fitting row wins, which is why the rows must
  // ascend.
  uint32_t mb = sectors / 2048;
  for (const auto &row : table)
    if (mb <= row.mb) {
      *heads = row.heads;
      *spt = row.spt;
      return;
    }
  *heads = 255;
  *spt = 63;
}

// ---- Start-up -------------------------------------------------------------------------------------

pf_drv_tbl_t *sdprf_init(int slot)
{
  if (!valid_slot(slot))
    return nullptr;
  printk("Initialize SD%d block driver ...", slot);
  sdprf_t &p = slots[slot];
  // Zeroing also marks the FSInfo mutex as not yet created; sdprf_fsi_cache_set makes it when the
  // cache is first opened.
  memset(&p, 0, sizeof p);
  T_CMTX cm = {TA_TFIFO | TA_INHERIT, 0};
  ER_ID id = acre_mtx(&cm);
  if (id < 0) {
    printk("sdprf_init: acre_mtx failed (%d)", int(id));
    return nullptr;
  }
  p.mutex = id;
  // These fields are set before pdm_open_disk, because disk_init hands the library a pointer to
  // disk_ops and the value of disk_user.
  p.disk_ops = DISK_OPS;
  p.disk_init = slot == 0 ? disk_init<0> : disk_init<2>;
  p.disk_user = uint32_t(slot);
  p.bounce = bounce_buffers[slot];
  if (pdm_open_disk(p.disk_init, &p.disk) != 0) {
    printk("pdm_open_disk failed");
    return nullptr;
  }
  if (pdm_open_partition(p.disk, 0, &p.part) != 0) {
    printk("pdm_open_partition failed");
    return nullptr;
  }
  if (drv_cache_setup("sdprf2_cache", DEFAULT_CACHE, &p.cache, &p.cache_pages_raw, &p.cache_ctrl_raw) != 0)
    printk("sdprf_init() - get_align_buf failed!");
  const pf_cache_setting_t &c = p.cache;
  printk("sdprf2 - fat pages:%d, dat pages:%d, fat buf:%d, data buf:%d", int(c.fat_pages), int(c.data_pages),
         int(c.fat_buffers), int(c.data_buffers));
  p.drv.p_part = p.part;
  p.drv.cache = &p.cache;
  return &p.drv;
}

// ---- Format check and media changes -------------------------------------------------------------

int sdprf_check_format(int slot)
{
  // Sets part_type and keeps copies of the MBR and boot sector. A card that is unreadable or has
  // no signature still returns 0, with type 0; -1 means an invalid slot or no card.
  sdprf_t *p = sdprf_get(slot);
  sdmmc_card_t *c = sdprf_card(slot);
  if (!p || !c || !c->present) {
    printk("sdprf_check_format() called while card is absent!");
    return -1;
  }
  memset(p->boot, 0, sizeof p->boot);
  int32_t type = 0;
  if (sd_pread(slot, p->mbr, 0, 1) != 0) {
    c->part_type = 0;
    return 0;
  }
  if (p->mbr[510] != 0x55 || p->mbr[511] != 0xaa) {
    memset(p->mbr, 0, sizeof p->mbr);
    c->part_type = 0;
    return 0;
  }
  if (int t = fatfmt_check_boot_sector(p->mbr)) {
    type = t;  // sector 0 is the boot sector itself
    memcpy(p->boot, p->mbr, sizeof p->boot);
    // With the MBR zeroed, the start sector below reads as 0, so the boot sector just copied is
    // not overwritten.
    memset(p->mbr, 0, sizeof p->mbr);
  } else {
    // The first partition entry begins at 0x1be, with its type 4 bytes in (0x1c2) and its start
    // sector 8 bytes in (0x1c6).
    type = p->mbr[0x1c2];
  }
  uint32_t start = get_le32(p->mbr + 0x1c6);
  // A start beyond the end of the card is not read; `boot` then stays zeroed and a nonzero type
  // from the table stands.
  if (start && uint64_t(start) < c->capacity / SECTOR_SIZE && sd_pread(slot, p->boot, start, 1) != 0) {
    c->part_type = 0;
    return 0;
  }
  // An entry without a type may still point to a volume, so the boot sector decides.
  if (type == 0)
    type = fatfmt_check_boot_sector(p->boot);
  c->part_type = type;
  return 0;
}

void sdprf_media_changed(int slot)
{
  sdprf_t *p = sdprf_get(slot);
  sdmmc_card_t *c = sdprf_card(slot);
  if (!p || !c)
    return;
  // Only an identified memory card counts as inserted. Anything else, an I/O-only SDIO card
  // included, takes the removal path below.
  if (c->present && c->rca && (c->is_mmc || c->is_sd)) {
    pdm_disk_notify_media_insert(p->disk);
    sdprf_check_format(slot);
    if (p->fsi_was_on)
      sdprf_fsi_cache_set(slot, 1);
    return;
  }
  pdm_disk_notify_media_eject(p->disk);
  sdprf_unmount(slot);
  // Saved before the cache closes, because closing clears fsi_enabled; the next insertion uses it
  // to reopen the cache.
  p->fsi_was_on = p->fsi_enabled;
  sdprf_fsi_cache_set(slot, 0);
}

int sdprf_unmount(int slot)
{
  sdprf_t *p = sdprf_get(slot);
  // Nothing mounted counts as success. The flag itself is cleared in op_unmount, not here.
  if (!p || !(p->mounted & 1))
    return 0;
  int rc = pf_unmount(unmount_letter(slot), 1);
  if (rc != 0)
    printk("pf_unmount failed");
  return rc;
}

int sdprf_fsi_cache_set(int slot, int on)
{
  sdprf_t *p = sdprf_get(slot);
  if (!p)
    return -1;
  if (!on) {
    // A dirty sector goes to the card before the cache closes (once closed,
    // the flusher's locked write would refuse it).
    if (p->fsi_enabled && p->fsi_dirty) {
      sdmmc_card_t *c = sdprf_card(slot);
      uint32_t fsi = sdprf_fsi_sector(p, c);
      if (sns_ctx())
        fsi_flush(slot, 1);
      else if (fsi != UINT32_MAX && c && c->present) {
        mtx_guard g(p->fsi_mutex);
        sd_pwrite(slot, p->fsi, fsi, 1);
      }
    }
    // Dropping fsi_valid as well keeps a reopened cache from serving the old sector.
    p->fsi_enabled = p->fsi_valid = 0;
    p->fsi_dirty = 0;
    p->fsi_writes = 0;
    return 0;
  }
  // Created on the first opening and kept when the cache closes, so later openings reuse it.
  if (!p->fsi_mutex) {
    T_CMTX cm = {TA_TFIFO | TA_INHERIT, 0};
    ER_ID id = acre_mtx(&cm);
    if (id < 0)
      return -1;
    p->fsi_mutex = id;
  }
  p->fsi_enabled = 1;
  return 0;
}

// ---- Information and formatting ---------------------------------------------------------------------

int sdprf_get_info(int slot, pdm_disk_t *handle, pdm_disk_info_t *out)
{
  sdmmc_card_t *c = sdprf_card(slot);
  sdvex_host_t *h = sdprf_host(slot);
  if (!c || !c->present || !c->initialised || !out)
    return -1;
  uint32_t sectors = uint32_t(c->capacity / SECTOR_SIZE);
  // On the card manager's current slot the library sees only the storage partition, in line with
  // the shift in sdprf_sm_check. Without that partition the size is 0.
  if (scardmgr_get_cur_slot() == sdprf_scm_id(slot)) {
    const sm_entry_t *e = sm_get_part(SM_PART_STG);
    sectors = e ? e->count : 0;
  }
  c->write_protected = uint8_t(h->ops.write_protected(h, c));
  uint16_t heads, spt;
  sdprf_geometry(sectors, &heads, &spt);
  uint32_t cyl = sectors / heads / spt;
  memset(out, 0, sizeof *out);
  out->total_sectors = sectors;
  out->bytes_per_sector = SECTOR_SIZE;
  // The field has 16 bits. With 255 heads and 63 sectors, a card of 1,052,835,840 sectors would
  // reach 65536 cylinders, so the value is capped.
  out->cylinders = uint16_t(cyl > 0xffff ? 0xffff : cyl);
  out->heads = heads;
  out->sectors_per_track = spt;
  out->media_attr = PDM_MEDIA_REMOVABLE | (c->write_protected ? PDM_MEDIA_WRITE_PROTECT : 0);
  return 0;
}

// The formatter writes through the slot's raw sector writer.
template <int SLOT>
int raw_writer(const void *buf, uint32_t sector, uint32_t count)
{
  return sd_pwrite(SLOT, static_cast<const uint8_t *>(buf), sector, count);
}

int sdprf_format(int slot, const char *params)
{
  sdmmc_card_t *c = sdprf_card(slot);
  if (!c || slot < 0 || slot > 2 || c->write_protected)
    return -1;
  pdm_disk_info_t info;
  if (sdprf_get_info(slot, nullptr, &info) != 0)
    return -1;
  // Entry 1 here and in `writers` only fills the gap between slots 0 and 2, since sdprf_card
  // already refuses slot 1.
  static const uint16_t media[] = {3, 4, 9};
  fatfmt_param_t fp;
  // A non-empty parameter string selects the layout that takes parameters; null or empty selects
  // the SD layout.
  int rc = params && *params
               ? fatfmt_card_layout(info.total_sectors, info.heads, info.sectors_per_track, params,
                                    media[slot], &fp)
               : fatfmt_sd_layout(info.total_sectors, info.heads, info.sectors_per_track, media[slot], &fp);
  if (rc != 0)
    return -1;
  static const fatfmt_write_fn writers[] = {raw_writer<0>, raw_writer<1>, raw_writer<2>};
  return fatfmt_write_volume(&fp, writers[slot]);
}

static int format_drive(int slot, const char *params)
{
  // The volume is unmounted before its sectors are rewritten beneath the library. `p` is used
  // untested, so only slots 0 and 2 may be passed.
  sdprf_t *p = sdprf_get(slot);
  sdprf_unmount(slot);
  int rc = sdprf_format(slot, params);
  if (rc != 0)
    printk("pf_format failed");
  // Runs after a failure too: a format that stopped midway may have changed the card, so the
  // library and part_type need refreshing either way.
  pdm_disk_notify_media_insert(p->disk);
  sdprf_check_format(slot);
  return rc;
}

int sd1prf2_format_drive(const char *params) { return format_drive(0, params); }

int sdioprf2_format_drive(const char *params) { return format_drive(2, params); }
