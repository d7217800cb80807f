// The NAND FAT drive A: (FL1): the "nftl_stg" partition as a fixed disk of
// the FAT library and as the card manager's "NFTL Media" of slot 0, with
// its boot-record cache, the FAT32 FSInfo cache, transfer statistics and
// the format of the drive.
#include "fio/nftl/flprf.h"

#include <stdio.h>
#include <string.h>

#include "base/byteorder.h"
#include "base/sector.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "comsvc/util/util.h"
#include "fio/fatfmt/fatfmt.h"
#include "fio/nand/nand.h"
#include "fio/nftl/nftl.h"
#include "fio/prf/prf_server.h"
#include "fio/scardmgr/flusher.h"
#include "fio/scardmgr/scardmgr.h"
#include "fio/scardmgr/stk.h"
#include "fio/slot/drv_cache.h"
#include "fio/slot/slot.h"

namespace {

constexpr int FL = 1;                      // the first flash drive
constexpr int DRIVE = SCARDMGR_SLOT_NAND;  // A:
constexpr int PART = NFTL_PART_STG;
// FAT pages, data pages, FAT buffers, data buffers of the cache.
constexpr uint16_t DEFAULT_CACHE[4] = {32, 32, 4, 8};
constexpr uint32_t FSI_FREE_COUNT = 0x1e8;

struct flprf {
  // Writable copy of DISK_OPS; disk_init hands out its address, so it has to stay in this static
  // record.
  pdm_disk_ops_t ops;
  uint32_t user;
  pdm_disk_t *disk;
  pdm_part_t *part;
  pf_drv_tbl_t drv;
  pf_cache_setting_t cache;
  void *pages_raw, *ctrl_raw;  // blocks of the cache buffers
  flprf_stats_t stats;
  // Boot records as last read.
  uint8_t mbr[SECTOR_SIZE];
  uint8_t boot[SECTOR_SIZE];
  // Stays 0 when sector 0 is itself the boot sector; the FSInfo sector is derived from it as
  // part_start + 1.
  uint32_t part_start;  // first sector of the volume
  // FSInfo cache (FAT32 volumes only).
  uint8_t fsi[SECTOR_SIZE];
  uint32_t state;  // 1 present: the cache is in use
  // valid: fsi holds the sector's contents; dirty: they are newer than the flash; writes: cached
  // writes since the last write-through or hand-over, 0 to 100.
  uint32_t fsi_valid, fsi_dirty, fsi_writes;
  // Created by the first m_presence(1) and kept when the cache is turned off, so later insertions
  // reuse it.
  ID fsi_mutex;
  flusher_req_t flush_req;
};

flprf fl;
scardmgr_slot_t media;

bool chip_found()
{
  nand_dev_t *d = nand_get_dev();
  return d && d->found;
}

// Partition types 11 and 12 are FAT32 with CHS and with LBA addressing. The word comes from
// nftl_media_read_boot, so the answer is only as fresh as the last boot read.
bool fat32() { return nand_get_dev()->part_type == 11 || nand_get_dev()->part_type == 12; }

// The FSInfo sector of a FAT32 volume, or UINT32_MAX.
uint32_t fsi_sector() { return fat32() ? fl.part_start + 1 : UINT32_MAX; }

int nftl_rd(uint8_t *buf, uint32_t sector, uint32_t count)
{
  return nftl_api_read(PART, buf, sector, int(count)) == 0 ? 0 : -1;
}

int nftl_wr(const uint8_t *buf, uint32_t sector, uint32_t count)
{
  return nftl_api_write(PART, buf, sector, int(count)) == 0 ? 0 : -1;
}

// The card manager's sector operations: one request each in the statistics.
int media_read(uint8_t *buf, uint32_t sector, uint32_t count)
{
  // This path goes straight to the partition and does not consult the FSInfo cache; only
  // successful transfers are accounted.
  SYSTIM t = io_stats_start(&fl.stats);
  int rc = nftl_rd(buf, sector, count);
  if (rc == 0)
    io_stats_account(&fl.stats, false, &t, count);
  return rc;
}

int media_write(const uint8_t *buf, uint32_t sector, uint32_t count)
{
  SYSTIM t = io_stats_start(&fl.stats);
  int rc = nftl_wr(buf, sector, count);
  if (rc == 0)
    io_stats_account(&fl.stats, true, &t, count);
  return rc;
}

// Hands a dirty cached FSInfo sector to the flusher.
int fsi_write_back(int from_isr)
{
  if (!fl.fsi_dirty)
    return 0;
  fl.flush_req.drive = DRIVE;
  // The request points at the cache itself, not at a copy, so a later change of the cached sector
  // shows in the buffer. m_locked_write recognises the write-back by this same pointer.
  fl.flush_req.buf = fl.fsi;
  fl.flush_req.sector = fl.part_start + 1;
  fl.flush_req.count = 1;
  flusher_post(&fl.flush_req, from_isr);
  // Cleared when the request is posted, not when the data is on flash; m_locked_write sets it
  // again if the write from this buffer fails.
  fl.fsi_dirty = 0;
  fl.fsi_writes = 0;
  return 0;
}

// ---- The FAT library's disk driver ------------------------------------------------------------

int op_insert(pdm_disk_t *d) { return d ? pdm_disk_notify_media_insert(d) : -1; }
int op_eject(pdm_disk_t *d) { return d ? pdm_disk_notify_media_eject(d) : -1; }
int op_mount(pdm_disk_t *) { return 0; }
int op_unmount(pdm_disk_t *) { return 0; }
int format_volume(const char *param);
// The library's own format request runs in its server task: no unmount
// request from here.
int op_format(pdm_disk_t *, const char *param) { return format_volume(param); }

int op_read(pdm_disk_t *, uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done)
{
  return flprf_read(DRIVE, buf, sector, count, done);
}

int op_write(pdm_disk_t *, const uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done)
{
  return flprf_write(DRIVE, buf, sector, count, done);
}

// Passes present as 1, which leaves the chip and the partition state to decide the result.
int op_info(pdm_disk_t *, pdm_disk_info_t *info) { return flprf_get_info(1, info); }

const pdm_disk_ops_t DISK_OPS = {op_insert, op_eject, op_mount, op_unmount,
                                 op_format, op_read,  op_write, op_info};

int disk_init(pdm_init_disk_t *out)
{
  out->ops = &fl.ops;
  out->ui_ext = fl.user;
  return 0;
}

// ---- "NFTL Media" operations ------------------------------------------------------------------

int m_iostat_enable(int on) { return io_stats_enable(&fl.stats, on); }

int m_get_iostat(uint64_t *rd_bytes, uint64_t *wr_bytes, uint32_t *rd_ms, uint32_t *wr_ms, uint32_t *rd_hist,
                 uint32_t *wr_hist)
{
  return io_stats_get(&fl.stats, rd_bytes, wr_bytes, rd_ms, wr_ms, rd_hist, wr_hist);
}

int m_locked_write(const uint8_t *buf, uint32_t sector, uint32_t count)
{
  // Held across the whole transfer, so flprf_write cannot replace the cached sector while it is
  // being written out.
  mtx_guard g(fl.fsi_mutex);
  int rc = media_write(buf, sector, count);
  if (rc != 0 && buf == fl.fsi)
    fl.fsi_dirty = 1;  // the write-back failed: the cache still holds the only copy
  return rc;
}

// Presence: present turns the FSInfo cache on; absent writes a dirty
// sector back and turns it off.
int m_presence(int present)
{
  if (present) {
    // An ID of 0 means that no mutex exists yet, since valid kernel IDs are positive.
    if (!fl.fsi_mutex) {
      T_CMTX cm = {TA_TFIFO | TA_INHERIT, 0};
      ER_ID id = acre_mtx(&cm);
      if (id < 0)
        return -1;
      fl.fsi_mutex = id;
    }
    // Set only once the mutex exists: the transfer functions test state before they lock, so state
    // 1 has to imply a usable mutex.
    fl.state = 1;
    return 0;
  }
  if (fl.state && fl.fsi_dirty) {
    // Interrupt context may not wait for a mutex, so there the sector is handed to the flusher; a
    // task writes it here and now.
    if (sns_ctx()) {
      fsi_write_back(1);
    } else if (chip_found() && nftl_api_is_init(PART)) {
      mtx_guard g(fl.fsi_mutex);
      if (media_write(fl.fsi, fl.part_start + 1, 1) == 0)
        fl.fsi_dirty = 0;
    }
  }
  fl.state = 0;
  // Only the flags are reset. The sector bytes stay in fl.fsi, so a request already posted to the
  // flusher still finds its data.
  fl.fsi_valid = fl.fsi_dirty = fl.fsi_writes = 0;
  return 0;
}

int m_state(void) { return int(fl.state); }

int m_free_clusters(void)
{
  // Without a valid cached sector the answer is -1; the flash is not read to find the count.
  if (!fat32() || !fl.state || !fl.fsi_valid)
    return -1;
  mtx_guard g(fl.fsi_mutex);
  // FSInfo stores 0xffffffff for an unknown count, which also comes out as -1 here.
  return int(get_le32(fl.fsi + FSI_FREE_COUNT));
}

int m_fsi_flush(int from_isr) { return fsi_write_back(from_isr); }

int m_boot_sector(uint8_t *buf)
{
  if (!buf)
    return -1;
  // Copies the bytes kept by the last nftl_media_read_boot, without touching the flash.
  memcpy(buf, fl.boot, SECTOR_SIZE);
  return 0;
}

int m_status(scardmgr_status_t *st)
{
  if (!st)
    return -1;
  nand_dev_t *d = nand_get_dev();
  memset(st, 0, sizeof *st);
  st->present = d->found && nftl_api_is_init(PART) ? 1 : 0;
  st->kind = SCARDMGR_KIND_MEMORY;
  st->bus_width = uint8_t(d->bus_width);
  // The top byte of the id is the manufacturer and the next one the revision: 0x12345678 gives
  // 0x12 and 0x34.
  st->manufacturer = d->id >> 24;
  st->revision = (d->id >> 16) & 0xff;
  snprintf(st->name, sizeof st->name, "%s", d->name);
  strcpy(st->clock, "N/A");
  st->sector_size = SECTOR_SIZE;
  st->part_type = d->part_type;
  const nftl_geom_t &g = d->geom[PART];
  // Counts logical blocks, so a zone's surplus physical blocks are left out: 1000 per zone, 2
  // zones and 256 sectors per block give 512000.
  st->sectors = d->found ? g.lblks_per_zone * g.total_zones * d->sectors_per_block : 0;
  return 0;
}

int m_insert(void)
{
  // Set before the signal, so that the storage task finds the chip present when it handles the
  // insertion.
  nand_get_dev()->found = 1;
  stk_sig_nand_insert();
  return 0;
}

int m_eject(void)
{
  // From here on flprf_read, flprf_write and format_volume refuse with -1, even before the storage
  // task has handled the signal.
  nand_get_dev()->found = 0;
  stk_sig_nand_eject();
  return 0;
}

int m_sync(void) { return nftl_api_flush(PART); }

int format_writer(const void *buf, uint32_t sector, uint32_t count)
{
  // Writes past both the FSInfo cache and the statistics, so a format does not count as drive
  // traffic.
  return nftl_api_write(PART, static_cast<const uint8_t *>(buf), sector, int(count));
}

// Lays out and writes the volume only. Unmounting, turning the FSInfo cache off and re-reading the
// boot records are left to the caller, as flprf2_format_drive does around it.
int format_volume(const char *param)
{
  if (!chip_found() || !nftl_api_is_init(PART))
    return -1;
  fatfmt_param_t fp;
  int rc = fatfmt_nand_layout(nftl_api_get_sectors(PART), param, &fp);
  if (rc == 0)
    rc = fatfmt_write_volume(&fp, format_writer);
  return rc;
}

}  // namespace

extern "C" {

pf_drv_tbl_t *flprf_init(void)
{
  printk("Initialize FL%d block driver ...", FL);
  memset(&fl, 0, sizeof fl);
  // ops and user must be filled in before pdm_open_disk, because disk_init passes them on to the
  // library.
  fl.ops = DISK_OPS;
  fl.user = DRIVE;
  if (pdm_open_disk(disk_init, &fl.disk) != 0) {
    printk("pdm_open_disk failed");
    return nullptr;
  }
  if (pdm_open_partition(fl.disk, 0, &fl.part) != 0) {
    printk("pdm_open_partition failed");
    return nullptr;
  }
  // A failed cache set-up is only logged; the drive table is still returned.
  if (drv_cache_setup("flprf2_cache", DEFAULT_CACHE, &fl.cache, &fl.pages_raw, &fl.ctrl_raw) != 0)
    printk("fl%dprf_init() - get_align_buf failed!", FL);
  const pf_cache_setting_t &c = fl.cache;
  printk("fl%dprf2 - fat pages:%d, dat pages:%d, fat buf:%d, data buf:%d", FL, int(c.fat_pages),
         int(c.data_pages), int(c.fat_buffers), int(c.data_buffers));
  fl.drv.p_part = fl.part;
  fl.drv.cache = &fl.cache;
  return &fl.drv;
}

const pf_cache_setting_t *flprf_cache(void) { return &fl.cache; }

int flprf_get_info(int present, pdm_disk_info_t *out)
{
  if (!out || !present || !chip_found() || !nftl_api_is_init(PART))
    return -1;
  uint32_t total = nftl_api_get_sectors(PART);
  memset(out, 0, sizeof *out);
  out->total_sectors = total;
  // 16 heads of 63 sectors make 1008 per cylinder, rounded down: 1024000 sectors give 1015
  // cylinders, 880 sectors short of the total. total_sectors carries the exact size.
  out->cylinders = uint16_t(total / 1008);
  out->heads = 16;
  out->sectors_per_track = 63;
  out->bytes_per_sector = SECTOR_SIZE;
  return 0;
}

int flprf_read(int drive, uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done)
{
  if (!chip_found() || drive != DRIVE || !buf || !done || !count)
    return -1;
  *done = 0;
  SYSTIM t = io_stats_start(&fl.stats);
  // The flusher mark is 1 during the transfer; at the end it returns to 0 only if the FSInfo cache
  // is on.
  flusher_mark(DRIVE, 1);
  uint32_t fsi = fsi_sector();
  int rc = 0;
  // The test fsi >= sector has to precede the unsigned subtraction, which would wrap otherwise.
  // Sector 60, count 8 and FSInfo at 64 give 4 < 8, so the request covers it.
  bool cached = fl.state && fl.fsi_valid && fsi != UINT32_MAX && fsi >= sector && fsi - sector < count;
  // When FSInfo comes first it is copied from the cache, and a one-sector request does not read
  // the flash at all.
  if (cached && fsi == sector) {
    {
      mtx_guard g(fl.fsi_mutex);
      memcpy(buf, fl.fsi, SECTOR_SIZE);
    }
    if (count > 1)
      rc = nftl_rd(buf + SECTOR_SIZE, sector + 1, count - 1);
  } else {
    rc = nftl_rd(buf, sector, count);
    // The flash copy may be older than the cache, so the cached sector is laid over the data just
    // read; in the example above it lands 4 sectors into buf.
    if (rc == 0 && cached) {
      mtx_guard g(fl.fsi_mutex);
      memcpy(buf + (fsi - sector) * SECTOR_SIZE, fl.fsi, SECTOR_SIZE);
    }
  }
  if (rc == 0) {
    *done = count;
    io_stats_account(&fl.stats, false, &t, count);
  }
  flusher_mark(DRIVE, fl.state ? 0 : 1);
  return rc == 0 ? 0 : -1;
}

int flprf_write(int drive, const uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done)
{
  if (!chip_found() || drive != DRIVE || !buf || !done || !count)
    return -1;
  *done = 0;
  SYSTIM t = io_stats_start(&fl.stats);
  flusher_mark(DRIVE, 1);
  uint32_t fsi = fsi_sector();
  int rc = 0;
  // On a volume that is not FAT32, fsi is UINT32_MAX and ordinary requests take the other branch.
  // With the cache off, FSInfo goes to the flash like any sector.
  if (fl.state && fsi == sector) {
    // The FSInfo sector goes into the cache, one write in 101 also to the
    // flash; the sectors after it in the same request go to the flash.
    bool through;
    {
      mtx_guard g(fl.fsi_mutex);
      memcpy(fl.fsi, buf, SECTOR_SIZE);
      fl.fsi_valid = fl.fsi_dirty = 1;
      // Writes 1 to 100 find the counter at 0 to 99 and stay in the cache; the 101st finds 100,
      // goes through and restarts the count.
      through = fl.fsi_writes >= FLPRF_FSI_WRITE_THROUGH;
      fl.fsi_writes = through ? 0 : fl.fsi_writes + 1;
    }
    if (through) {
      mtx_guard g(fl.fsi_mutex);
      // Writes fl.fsi rather than buf: another write may have replaced the cache between the two
      // locks, and clearing the dirty flag is right only for the contents actually stored.
      rc = nftl_wr(fl.fsi, sector, 1);
      if (rc == 0)
        fl.fsi_dirty = 0;
    }
    if (rc == 0 && count > 1)
      rc = nftl_wr(buf + SECTOR_SIZE, sector + 1, count - 1);
  } else {
    rc = nftl_wr(buf, sector, count);
    // FSInfo lies behind the first sector here. The cache is updated only after the flash write
    // succeeded, so a failed request leaves the previous cached contents and flags alone.
    if (rc == 0 && fl.state && fsi != UINT32_MAX && fsi > sector && fsi - sector < count) {
      // Written through with the others: the cache holds what the flash holds.
      mtx_guard g(fl.fsi_mutex);
      memcpy(fl.fsi, buf + (fsi - sector) * SECTOR_SIZE, SECTOR_SIZE);
      fl.fsi_valid = 1;
      fl.fsi_dirty = 0;
    }
  }
  if (rc == 0) {
    *done = count;
    io_stats_account(&fl.stats, true, &t, count);
  }
  flusher_mark(DRIVE, fl.state ? 0 : 1);
  return rc == 0 ? 0 : -1;
}

const flprf_stats_t *flprf_stats(void) { return &fl.stats; }

int nftl_media_read_boot(int drive)
{
  nand_dev_t *d = nand_get_dev();
  if (drive != 0)
    return -1;
  // Everything is cleared first, so an early return leaves no records of an earlier volume; part
  // type 0 also makes fat32() false and keeps the FSInfo cache out of use.
  memset(fl.mbr, 0, sizeof fl.mbr);
  memset(fl.boot, 0, sizeof fl.boot);
  fl.part_start = 0;
  d->part_type = 0;
  if (!d->found || !nftl_api_is_init(PART) || nftl_api_read(PART, fl.mbr, 0, 1) != 0)
    return -1;
  // An unformatted drive is not an error: it returns 0 with part type 0. The -1 is for a wrong
  // drive, a missing chip or partition, or an unreadable sector 0.
  if (fl.mbr[FATFMT_SIG_OFFSET] != 0x55 || fl.mbr[FATFMT_SIG_OFFSET + 1] != 0xaa)
    return 0;
  int type = fl.mbr[FATFMT_MBR_PART0_TYPE];
  if (type == 0 || fatfmt_check_boot_sector(fl.mbr)) {
    // Sector 0 is itself the boot sector.
    memcpy(fl.boot, fl.mbr, SECTOR_SIZE);
    // Without a partition entry, the boot sector check supplies the type; part_start stays 0,
    // which puts FSInfo at sector 1.
    d->part_type = fatfmt_check_boot_sector(fl.boot);
    return 0;
  }
  uint32_t start = get_le32(fl.mbr + FATFMT_MBR_PART0_LBA);
  // The start comes from the medium, so it is checked against the partition size before it is used
  // as a sector number.
  if (start >= nftl_api_get_sectors(PART) || nftl_api_read(PART, fl.boot, start, 1) != 0) {
    memset(fl.boot, 0, sizeof fl.boot);
    return 0;
  }
  // A partition entry is taken only over a boot sector that describes a FAT.
  if (!fatfmt_check_boot_sector(fl.boot))
    return 0;
  // Set together with the type, and only after the boot sector passed the check. A start of 63
  // puts FSInfo at sector 64.
  fl.part_start = start;
  d->part_type = type;
  return 0;
}

int flprf_reload_boot(void) { return nftl_media_read_boot(0); }

int flprf2_media_insert(void)
{
  (void)pdm_disk_notify_media_insert(fl.disk);
  // Read before the cache is turned on, since fat32() and part_start decide which sector is
  // cached. Its result is the one returned.
  int rc = nftl_media_read_boot(0);
  (void)m_presence(1);
  return rc;
}

// The cache goes first, so a dirty FSInfo sector is dealt with before the unmount; with state 0,
// whatever the unmount writes through flprf_write goes directly to the flash.
int flprf2_media_eject(void)
{
  (void)m_presence(0);
  (void)pf_unmount('a', 1);
  return pdm_disk_notify_media_eject(fl.disk);
}

int flprf2_format_drive(const char *param)
{
  if (!chip_found() || !nftl_api_is_init(PART))
    return -1;
  // Remembered because the cache must be off during the format, or the old volume's FSInfo could
  // be served over the new one.
  bool was = fl.state != 0;
  (void)m_presence(0);
  (void)pf_unmount('a', 1);
  int rc = format_volume(param);
  // A failure does not cut the sequence short: the insertion is still notified, the boot records
  // are re-read and the cache is restored, then the format's code is returned.
  if (rc != 0)
    printk("pf_format failed");
  (void)pdm_disk_notify_media_insert(fl.disk);
  (void)nftl_media_read_boot(0);
  if (was)
    (void)m_presence(1);
  return rc;
}

int nftl_media_register(void)
{
  memset(&media, 0, sizeof media);
  // The record was zeroed and one byte is held back, so the name stays terminated even if it were
  // cut.
  strncpy(media.name, "NFTL Media", sizeof media.name - 1);
  scardmgr_slot_ops_t &o = media.ops;
  o.read_sectors = media_read;
  o.write_sectors = media_write;
  o.iostat_enable = m_iostat_enable;
  o.get_iostat = m_get_iostat;
  o.locked_write = m_locked_write;
  o.fsi_cache_set = m_presence;
  o.fsi_cache_state = m_state;
  o.free_clusters = m_free_clusters;
  o.fsi_flush = m_fsi_flush;
  o.read_boot_sector = m_boot_sector;
  o.get_status = m_status;
  o.insert = m_insert;
  o.eject = m_eject;
  o.sync = m_sync;
  // Registered only after the operations are filled in; media is static, so the record outlives
  // this call.
  int rc = scardmgr_register_slot(DRIVE, &media);
  // The storage task brings the drive up (or reports a failed layout).
  nand_dev_t *d = nand_get_dev();
  if (rc == 0 && (d->found || d->layout_failed))
    stk_sig_nand_insert();
  return rc;
}

}  // extern "C"
