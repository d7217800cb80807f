// SD block driver: sector transfers. No DMA transfer crosses a 512 KB
// window of memory: a request is split at the windows of its buffer, and a
// sector that straddles one goes through the slot's bounce buffer.
#include <string.h>

#include "base/sector.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "comsvc/util/util.h"
#include "fio/sd/sdprf_internal.h"

namespace {

constexpr uint32_t WINDOW = SDVEX_DMA_WINDOW;

uint32_t addr_of(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

bool crosses(const void *p, uint32_t len) { return sdvex_dma_crosses(p, len) != 0; }

// Whole sectors of buffer p before its next window boundary.
uint32_t sectors_to_boundary(const void *p) { return (WINDOW - addr_of(p) % WINDOW) / SECTOR_SIZE; }

// Splits a transfer at the DMA windows of its buffer: a sector that
// straddles one goes singly (one), a run inside one window with one command
// (run). *done counts the sectors moved.
template <class B, class One, class Run>
int by_windows(B *buf, uint32_t sector, uint32_t count, uint32_t *done, One one, Run run)
{
  for (uint32_t i = 0; i < count;) {
    B *b = buf + i * SECTOR_SIZE;
    if (crosses(b, SECTOR_SIZE)) {
      int rc = one(b, sector + i);
      if (rc)
        return rc;
      i++;
      (*done)++;
      continue;
    }
    uint32_t n = sectors_to_boundary(b);
    if (n > count - i)
      n = count - i;
    int rc = run(b, sector + i, n);
    if (rc)
      return rc;
    i += n;
    *done += n;
  }
  return 0;
}

int read_one(sdprf_t *p, sdvex_host_t *h, sdmmc_card_t *c, uint8_t *buf, uint32_t sector)
{
  if (!crosses(buf, SECTOR_SIZE))
    return sdmmc_read_single_block(h, c, sector, buf);
  int rc = sdmmc_read_single_block(h, c, sector, p->bounce);
  if (rc == 0)
    memcpy(buf, p->bounce, SECTOR_SIZE);
  return rc;
}

int read_sectors(sdprf_t *p, sdvex_host_t *h, sdmmc_card_t *c, uint8_t *buf, uint32_t sector, uint32_t count,
                 uint32_t *done)
{
  if (count == 1) {
    int rc = read_one(p, h, c, buf, sector);
    if (rc == 0)
      (*done)++;
    return rc;
  }
  return by_windows(
      buf, sector, count, done, [&](uint8_t *b, uint32_t at) { return read_one(p, h, c, b, at); },
      [&](uint8_t *b, uint32_t at, uint32_t n) { return sdmmc_read_multiple_block(h, c, at, n, b); });
}

// A write command, announced to an SD memory card with its block count.
int write_cmd(sdvex_host_t *h, sdmmc_card_t *c, uint32_t sector, uint32_t count, const void *buf)
{
  if (c->is_sd) {
    int rc = sdmmc_sd_set_wr_blk_erase_count(h, c, count);
    if (rc)
      return rc;
  }
  return count == 1 ? sdmmc_write_block(h, c, sector, buf)
                    : sdmmc_write_multiple_block(h, c, sector, count, buf);
}

int write_one(sdprf_t *p, sdvex_host_t *h, sdmmc_card_t *c, const uint8_t *buf, uint32_t sector)
{
  if (!crosses(buf, SECTOR_SIZE))
    return write_cmd(h, c, sector, 1, buf);
  memcpy(p->bounce, buf, SECTOR_SIZE);
  return write_cmd(h, c, sector, 1, p->bounce);
}

// The file system's writer: several sectors never go as single-block
// writes; a last lone sector is written again with the one before it.
int write_sectors(sdprf_t *p, sdvex_host_t *h, sdmmc_card_t *c, const uint8_t *buf, uint32_t sector,
                  uint32_t count, uint32_t *done)
{
  if (count == 1) {
    int rc = write_one(p, h, c, buf, sector);
    if (rc == 0)
      (*done)++;
    return rc;
  }
  for (uint32_t i = 0; i < count;) {
    uint32_t n = count - i;
    const uint8_t *b = buf + i * SECTOR_SIZE;
    uint32_t k = sectors_to_boundary(b);
    int rc;
    if (n == 1) {
      memcpy(p->bounce, b - SECTOR_SIZE, 2 * SECTOR_SIZE);
      rc = write_cmd(h, c, sector + i - 1, 2, p->bounce);
      if (rc)
        return rc;
      i += 1;
      *done += 1;
    } else if (k <= 1) {
      memcpy(p->bounce, b, 2 * SECTOR_SIZE);
      rc = write_cmd(h, c, sector + i, 2, p->bounce);
      if (rc)
        return rc;
      i += 2;
      *done += 2;
    } else {
      uint32_t run = k >= n ? n : k;
      rc = write_cmd(h, c, sector + i, run, b);
      if (rc)
        return rc;
      i += run;
      *done += run;
    }
  }
  return 0;
}

// The card manager's writer: straddling sectors singly through the bounce
// buffer, runs inside one window with one command.
int write_sectors_raw(sdprf_t *p, sdvex_host_t *h, sdmmc_card_t *c, const uint8_t *buf, uint32_t sector,
                      uint32_t count)
{
  uint32_t done = 0;
  return by_windows(
      buf, sector, count, &done, [&](const uint8_t *b, uint32_t at) { return write_one(p, h, c, b, at); },
      [&](const uint8_t *b, uint32_t at, uint32_t n) { return write_cmd(h, c, at, n, b); });
}

// The card must be there: false (printed) when it is not.
bool card_there(const sdprf_t *p, const sdmmc_card_t *c, const char *who)
{
  if (p && c && c->present)
    return true;
  printk("%s() called when card is absent", who);
  return false;
}

// What a read or write request works with, taken at its start.
struct request {
  sdprf_t *p;
  sdmmc_card_t *c;
  sdvex_host_t *h;
  int id;
  uint32_t fsi;
  SYSTIM start;
};

// The common start of a read or write: the card must be there and the
// arguments sound; the drive is marked busy for the flusher. 0 or -1.
int request_begin(int slot, const char *who, const void *buf, uint32_t count, uint32_t *done, request &r)
{
  r.p = sdprf_get(slot);
  r.c = sdprf_card(slot);
  r.start = {0, 0};
  if (r.p)
    r.start = io_stats_start(&r.p->stats);
  if (!card_there(r.p, r.c, who))
    return -1;
  if (!buf || !count || !done)
    return -1;
  *done = 0;
  r.id = sdprf_scm_id(slot);
  r.h = sdprf_host(slot);
  flusher_mark(r.id, 1);
  r.fsi = sdprf_fsi_sector(r.p, r.c);
  return 0;
}

// The common end: the failure printed, the flusher told, the time counted.
int request_end(const request &r, const char *who, bool write, int rc, uint32_t done)
{
  if (rc) {
    printk("%s() failed (%d)", who, rc);
    rc = -1;
  }
  flusher_mark(r.id, r.p->fsi_enabled ? 0 : 1);
  io_stats_account(&r.p->stats, write, &r.start, done);
  return rc;
}

// The card manager's transfers, with no FSInfo cache and no flusher: the
// card must be there, the transfer runs under the drive's mutex. 0 or -1.
template <class Op>
int raw_request(int slot, const char *who, const void *buf, uint32_t count, Op op)
{
  sdprf_t *p = sdprf_get(slot);
  sdmmc_card_t *c = sdprf_card(slot);
  if (!card_there(p, c, who))
    return -1;
  if (!buf || !count)
    return -1;
  int rc;
  {
    mtx_guard g(p->mutex);
    rc = op(p, sdprf_host(slot), c);
  }
  if (rc) {
    printk("%s() failed (%d)", who, rc);
    return -1;
  }
  return 0;
}

}  // namespace

int sdprf2_pread(int slot, uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done)
{
  request r;
  if (request_begin(slot, "sdprf2_pread", buf, count, done, r) != 0)
    return -1;
  sdprf_t *p = r.p;
  sdmmc_card_t *c = r.c;
  sdvex_host_t *h = r.h;
  uint32_t fsi = r.fsi;
  int rc = 0;
  if (p->fsi_enabled && p->fsi_valid && fsi == sector) {
    // The cached FSInfo sector, then the sectors after it from the card.
    {
      mtx_guard g(p->fsi_mutex);
      memcpy(buf, p->fsi, SECTOR_SIZE);
    }
    (*done)++;
    if (count > 1) {
      mtx_guard g(p->mutex);
      rc = read_sectors(p, h, c, buf + SECTOR_SIZE, sector + 1, count - 1, done);
    }
  } else {
    {
      mtx_guard g(p->mutex);
      rc = read_sectors(p, h, c, buf, sector, count, done);
    }
    if (rc == 0 && p->fsi_enabled && p->fsi_valid && fsi > sector && fsi - sector < count) {
      mtx_guard g(p->fsi_mutex);
      memcpy(buf + (fsi - sector) * SECTOR_SIZE, p->fsi, SECTOR_SIZE);
    }
  }
  return request_end(r, "sdprf2_pread", false, rc, *done);
}

int sdprf2_pwrite(int slot, const uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done)
{
  request r;
  if (request_begin(slot, "sdprf2_pwrite", buf, count, done, r) != 0)
    return -1;
  sdprf_t *p = r.p;
  sdmmc_card_t *c = r.c;
  sdvex_host_t *h = r.h;
  uint32_t fsi = r.fsi;
  int rc = 0;
  // A write-protected card gets the write itself, to refuse it: the cache
  // would take it, report it done and lose it.
  if (p->fsi_enabled && fsi == sector && !c->write_protected) {
    // The FSInfo sector goes into the cache; every 30001st write also to
    // the card. The sectors after it go to the card.
    bool through;
    {
      mtx_guard g(p->fsi_mutex);
      memcpy(p->fsi, buf, SECTOR_SIZE);
      p->fsi_valid = p->fsi_dirty = 1;
      through = ++p->fsi_writes > SDPRF_FSI_WRITE_THROUGH;
      if (through)
        p->fsi_writes = 0;
    }
    (*done)++;
    if (through) {
      uint32_t one = 0;
      {
        mtx_guard g(p->mutex);
        rc = write_sectors(p, h, c, buf, sector, 1, &one);
      }
      if (rc == 0) {
        mtx_guard g(p->fsi_mutex);
        if (memcmp(p->fsi, buf, SECTOR_SIZE) == 0)
          p->fsi_dirty = 0;
      }
    }
    if (rc == 0 && count > 1) {
      mtx_guard g(p->mutex);
      rc = write_sectors(p, h, c, buf + SECTOR_SIZE, sector + 1, count - 1, done);
    }
  } else {
    {
      mtx_guard g(p->mutex);
      rc = write_sectors(p, h, c, buf, sector, count, done);
    }
    if (rc == 0 && p->fsi_enabled && fsi > sector && fsi - sector < count) {
      // Written through with the others: the cache holds what the card holds.
      mtx_guard g(p->fsi_mutex);
      memcpy(p->fsi, buf + (fsi - sector) * SECTOR_SIZE, SECTOR_SIZE);
      p->fsi_valid = 1;
      p->fsi_dirty = 0;
    }
  }
  return request_end(r, "sdprf2_pwrite", true, rc, *done);
}

int sd_pread(int slot, uint8_t *buf, uint32_t sector, uint32_t count)
{
  return raw_request(slot, "sd_pread", buf, count, [&](sdprf_t *p, sdvex_host_t *h, sdmmc_card_t *c) {
    uint32_t done = 0;
    return read_sectors(p, h, c, buf, sector, count, &done);
  });
}

int sd_pwrite(int slot, const uint8_t *buf, uint32_t sector, uint32_t count)
{
  return raw_request(slot, "sd_pwrite", buf, count, [&](sdprf_t *p, sdvex_host_t *h, sdmmc_card_t *c) {
    return write_sectors_raw(p, h, c, buf, sector, count);
  });
}
