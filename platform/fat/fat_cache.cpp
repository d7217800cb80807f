// Sector I/O of a volume and its sector cache (FAT pages and data pages).
#include <string.h>

#include <initializer_list>

#include "base/sector.h"
#include "platform/fat/fat_internal.h"

namespace fat {

namespace {
uint8_t own_pages[PF_MAX_VOLUMES][2 * DEFAULT_PAGES][SECTOR_SIZE];

bool in_volume(volume *v, uint32_t sector, uint32_t count)
{
  pdm_part_t *p = v->part;
  if (!p || !p->in_use || count > p->count || sector > p->count - count)
    return false;
  if (v->mounted && (count > v->total_sectors || sector > v->total_sectors - count))
    return false;
  return true;
}

// FAT sectors from `sector` of the FAT in use (the one the pages hold),
// written to every FAT copy in use.
int write_fat(volume *v, uint32_t sector, uint32_t count, const uint8_t *buf)
{
  uint32_t rel = sector - (v->rsvd + v->active_fat * v->fat_size);
  uint32_t first = v->mirror ? 0 : v->active_fat;
  uint32_t last = v->mirror ? v->num_fats : v->active_fat + 1;
  for (uint32_t f = first; f < last; f++)
    if (dev_write(v, v->rsvd + f * v->fat_size + rel, count, buf) != 0)
      return -1;
  return 0;
}

// FAT read-ahead: a FAT page that misses reads the FAT sectors behind it
// too, in one multi-sector read, into this buffer, and the misses that
// follow (a chain walk goes through the FAT sector after sector) are served
// from it. Every write of a sector it holds updates it; a drop empties it.
constexpr uint32_t FAT_AHEAD = 64;
struct fat_ahead {
  const volume *v;  // null: empty
  uint32_t mount_id;
  uint32_t first, count;
  uint8_t buf[FAT_AHEAD * SECTOR_SIZE];
} ahead;

bool ahead_holds(const volume *v, uint32_t sector)
{
  return ahead.v == v && ahead.mount_id == v->mount_id && sector >= ahead.first &&
         sector - ahead.first < ahead.count;
}

// The FAT sector into buf, through the read-ahead.
int read_fat_sector(volume *v, uint32_t sector, uint8_t *buf)
{
  uint32_t fat0 = v->rsvd + v->active_fat * v->fat_size;
  if (!ahead_holds(v, sector) && sector >= fat0 && sector - fat0 < v->fat_size) {
    uint32_t n = v->fat_size - (sector - fat0) < FAT_AHEAD ? v->fat_size - (sector - fat0) : FAT_AHEAD;
    int err = ctx.err;
    ahead.v = nullptr;
    if (dev_read(v, sector, n, ahead.buf) == 0) {
      ahead.v = v;
      ahead.mount_id = v->mount_id;
      ahead.first = sector;
      ahead.count = n;
    } else {
      ctx.err = err;  // the sector alone below: its own result counts
    }
  }
  if (!ahead_holds(v, sector))
    return dev_read(v, sector, 1, buf);
  memcpy(buf, ahead.buf + (sector - ahead.first) * SECTOR_SIZE, SECTOR_SIZE);
  return 0;
}

int write_page(volume *v, cpage &pg)
{
  if (pg.is_fat) {
    if (write_fat(v, pg.sector, 1, pg.buf) != 0)
      return -1;
  } else if (dev_write(v, pg.sector, 1, pg.buf) != 0) {
    return -1;
  }
  pg.dirty = 0;
  return 0;
}

// A dirty FAT page leaving the cache takes the dirty FAT pages of the
// sectors after it along in one write per FAT copy: a sequential write
// dirties FAT sectors one after the other, and one multi-sector write of
// them costs the medium far less than a write of each.
constexpr uint32_t FAT_RUN_MAX = 16;
uint8_t fat_run_buf[FAT_RUN_MAX * SECTOR_SIZE];

int write_fat_run(volume *v, cache &c, cpage &first)
{
  cpage *run[FAT_RUN_MAX] = {&first};
  uint32_t n = 1;
  for (; n < FAT_RUN_MAX; n++) {
    cpage *next = nullptr;
    for (int i = 0; i < c.count && !next; i++)
      if (c.pages[i].sector == first.sector + n && c.pages[i].dirty)
        next = &c.pages[i];
    if (!next)
      break;
    run[n] = next;
  }
  if (n == 1)
    return write_page(v, first);
  for (uint32_t k = 0; k < n; k++)
    memcpy(fat_run_buf + k * SECTOR_SIZE, run[k]->buf, SECTOR_SIZE);
  if (write_fat(v, first.sector, n, fat_run_buf) != 0)
    return -1;
  for (uint32_t k = 0; k < n; k++)
    run[k]->dirty = 0;
  return 0;
}
}  // namespace

int dev_read(volume *v, uint32_t sector, uint32_t count, uint8_t *buf)
{
  if (!in_volume(v, sector, count))
    return fail(PF_ERR_EIO);
  pdm_disk_t *d = v->part->disk;
  if (!d->media_present || !d->ops->read)
    return fail(PF_ERR_DRIVER);
  uint32_t done = 0;
  if (d->ops->read(d, buf, v->part->start + sector, count, &done) != 0 || done != count)
    return fail(PF_ERR_DRIVER);
  return 0;
}

int dev_write(volume *v, uint32_t sector, uint32_t count, const uint8_t *buf)
{
  if (!in_volume(v, sector, count))
    return fail(PF_ERR_EIO);
  pdm_disk_t *d = v->part->disk;
  if (!d->media_present || !d->ops->write)
    return fail(PF_ERR_DRIVER);
  // The read-ahead keeps what the medium now holds (even after a failed
  // write, which may have written some of it: the sectors are dropped).
  if (ahead.v == v && sector < ahead.first + ahead.count && ahead.first < sector + count) {
    uint32_t from = sector > ahead.first ? sector : ahead.first;
    uint32_t to = sector + count < ahead.first + ahead.count ? sector + count : ahead.first + ahead.count;
    memcpy(ahead.buf + (from - ahead.first) * SECTOR_SIZE, buf + (from - sector) * SECTOR_SIZE,
           (to - from) * SECTOR_SIZE);
  }
  uint32_t done = 0;
  if (d->ops->write(d, buf, v->part->start + sector, count, &done) != 0 || done != count) {
    if (ahead.v == v && sector < ahead.first + ahead.count && ahead.first < sector + count)
      ahead.v = nullptr;
    return fail(PF_ERR_DRIVER);
  }
  return 0;
}

void cache_setup(volume *v)
{
  pf_cache_setting_t *cs = v->drv ? v->drv->cache : nullptr;
  int nfat = DEFAULT_PAGES, ndata = DEFAULT_PAGES;
  uint8_t *mem = own_pages[v->index][0];
  if (cs && cs->pages && cs->fat_pages > 0 && cs->data_pages > 0) {
    nfat = cs->fat_pages > PF_CACHE_MAX_PAGES ? PF_CACHE_MAX_PAGES : cs->fat_pages;
    ndata = cs->data_pages > PF_CACHE_MAX_PAGES ? PF_CACHE_MAX_PAGES : cs->data_pages;
    mem = static_cast<uint8_t *>(cs->pages);
  }
  if (ahead.v == v)
    ahead.v = nullptr;
  cache *cs2[2] = {&v->fat_cache, &v->data_cache};
  int n[2] = {nfat, ndata};
  for (int k = 0; k < 2; k++) {
    memset(cs2[k], 0, sizeof(cache));
    cs2[k]->count = n[k];
    for (int i = 0; i < n[k]; i++) {
      cs2[k]->pages[i].sector = NO_SECTOR;
      cs2[k]->pages[i].buf = mem;
      cs2[k]->pages[i].is_fat = k == 0;
      mem += SECTOR_SIZE;
    }
  }
}

uint8_t *cache_get(volume *v, cache &c, uint32_t sector, bool load, cpage **page)
{
  // A walk along the FAT and a run of small writes ask for the same sector
  // many times in a row: the page of the last request is looked at first.
  if (c.last >= 0 && c.last < c.count && c.pages[c.last].sector == sector) {
    cpage &pg = c.pages[c.last];
    pg.stamp = ++c.clock;
    if (page)
      *page = &pg;
    return pg.buf;
  }
  cpage *victim = nullptr;
  for (int i = 0; i < c.count; i++) {
    cpage &pg = c.pages[i];
    if (pg.sector == sector) {
      pg.stamp = ++c.clock;
      c.last = i;
      if (page)
        *page = &pg;
      return pg.buf;
    }
    if (!victim || pg.sector == NO_SECTOR || (victim->sector != NO_SECTOR && pg.stamp < victim->stamp))
      victim = &pg;
  }
  if (!victim)
    return nullptr;
  if (victim->sector != NO_SECTOR && victim->dirty &&
      (victim->is_fat ? write_fat_run(v, c, *victim) : write_page(v, *victim)) != 0)
    return nullptr;
  victim->sector = NO_SECTOR;
  if (load) {
    if ((victim->is_fat ? read_fat_sector(v, sector, victim->buf) : dev_read(v, sector, 1, victim->buf)) != 0)
      return nullptr;
  } else {
    memset(victim->buf, 0, SECTOR_SIZE);
  }
  victim->sector = sector;
  victim->dirty = 0;
  victim->stamp = ++c.clock;
  c.last = int(victim - c.pages);
  if (page)
    *page = victim;
  return victim->buf;
}

int cache_dirty(volume *v, cpage *page, bool strict)
{
  // Write-through writes the page at once. When that fails the page stays
  // dirty and a FAT or directory change goes on in memory, so that an
  // operation is never left half done there: its closing flush writes it
  // or reports the failure. File data (strict) reports it at once.
  page->dirty = 1;
  if (v->cache_mode & PF_CACHE_WRITE_THROUGH) {
    int err = ctx.err;
    if (write_page(v, *page) != 0) {
      if (strict)
        return -1;
      ctx.err = err;
    }
  }
  return 0;
}

int cache_flush(volume *v)
{
  int rc = 0;
  for (cache *c : {&v->fat_cache, &v->data_cache})
    for (int i = 0; i < c->count; i++)
      if (c->pages[i].sector != NO_SECTOR && c->pages[i].dirty && write_page(v, c->pages[i]) != 0)
        rc = -1;
  return rc;
}

int cache_flush_dirs_first(volume *v)
{
  int rc = 0;
  for (cache *c : {&v->data_cache, &v->fat_cache})
    for (int i = 0; i < c->count; i++)
      if (c->pages[i].sector != NO_SECTOR && c->pages[i].dirty && write_page(v, c->pages[i]) != 0)
        rc = -1;
  return rc;
}

void cache_drop(volume *v)
{
  if (ahead.v == v)
    ahead.v = nullptr;
  for (cache *c : {&v->fat_cache, &v->data_cache})
    for (int i = 0; i < c->count; i++) {
      c->pages[i].sector = NO_SECTOR;
      c->pages[i].dirty = 0;
    }
}

int data_read(volume *v, uint32_t sector, uint32_t count, uint8_t *buf)
{
  if (dev_read(v, sector, count, buf) != 0)
    return -1;
  // Cached sectors may be newer than the medium.
  cache &c = v->data_cache;
  for (int i = 0; i < c.count; i++) {
    cpage &pg = c.pages[i];
    if (pg.sector != NO_SECTOR && pg.dirty && pg.sector >= sector && pg.sector - sector < count)
      memcpy(buf + (pg.sector - sector) * SECTOR_SIZE, pg.buf, SECTOR_SIZE);
  }
  return 0;
}

int data_write(volume *v, uint32_t sector, uint32_t count, const uint8_t *buf)
{
  if (dev_write(v, sector, count, buf) != 0)
    return -1;
  cache &c = v->data_cache;
  for (int i = 0; i < c.count; i++) {
    cpage &pg = c.pages[i];
    if (pg.sector != NO_SECTOR && pg.sector >= sector && pg.sector - sector < count) {
      memcpy(pg.buf, buf + (pg.sector - sector) * SECTOR_SIZE, SECTOR_SIZE);
      pg.dirty = 0;
    }
  }
  return 0;
}

}  // namespace fat
