// The file allocation table: entries, chains, allocation, free-cluster
// counting and the FSInfo sector.
#include <string.h>

#include "base/sector.h"
#include "platform/fat/fat_internal.h"

namespace fat {

namespace {
const uint8_t zeros[8 * SECTOR_SIZE] = {};
uint8_t fat_chunk[8 * SECTOR_SIZE];

uint32_t fat_sector0(const volume *v) { return v->rsvd + v->active_fat * v->fat_size; }

uint8_t *fat_byte(volume *v, uint32_t off, cpage **pg)
{
  uint32_t sec = off / SECTOR_SIZE;
  if (sec >= v->fat_size) {
    fail(PF_ERR_EIO);
    return nullptr;
  }
  uint8_t *b = cache_get(v, v->fat_cache, fat_sector0(v) + sec, true, pg);
  return b ? b + off % SECTOR_SIZE : nullptr;
}
}  // namespace

int fat_get(volume *v, uint32_t c, uint32_t *next)
{
  if (c >= v->clusters + 2)
    return fail(PF_ERR_EIO);
  if (v->fat_bits == 12) {
    uint32_t off = c + c / 2;
    uint8_t *lo = fat_byte(v, off, nullptr);
    if (!lo)
      return -1;
    uint8_t l = *lo;
    uint8_t *hi = fat_byte(v, off + 1, nullptr);
    if (!hi)
      return -1;
    uint32_t val = l | (uint32_t(*hi) << 8);
    *next = (c & 1) ? val >> 4 : val & 0xfff;
  } else if (v->fat_bits == 16) {
    uint8_t *p = fat_byte(v, c * 2, nullptr);
    if (!p)
      return -1;
    *next = get_le16(p);
  } else {
    uint8_t *p = fat_byte(v, c * 4, nullptr);
    if (!p)
      return -1;
    *next = get_le32(p) & 0x0fffffffu;
  }
  return 0;
}

int fat_set(volume *v, uint32_t c, uint32_t value)
{
  if (c < 2 || c >= v->clusters + 2)
    return fail(PF_ERR_EIO);
  cpage *pg = nullptr;
  v->hint_dir = UNKNOWN;  // chains change: directory positions are looked up anew
  if (v->fat_bits == 12) {
    uint32_t off = c + c / 2;
    uint8_t *lo = fat_byte(v, off, &pg);
    if (!lo)
      return -1;
    *lo = (c & 1) ? uint8_t((*lo & 0x0f) | ((value << 4) & 0xf0)) : uint8_t(value);
    if (cache_dirty(v, pg) != 0)
      return -1;
    uint8_t *hi = fat_byte(v, off + 1, &pg);
    if (!hi)
      return -1;
    *hi = (c & 1) ? uint8_t(value >> 4) : uint8_t((*hi & 0xf0) | ((value >> 8) & 0x0f));
  } else if (v->fat_bits == 16) {
    uint8_t *p = fat_byte(v, c * 2, &pg);
    if (!p)
      return -1;
    put_le16(p, uint16_t(value));
  } else {
    uint8_t *p = fat_byte(v, c * 4, &pg);
    if (!p)
      return -1;
    put_le32(p, (get_le32(p) & 0xf0000000u) | (value & 0x0fffffffu));
  }
  v->fsi_dirty = 1;
  return cache_dirty(v, pg);
}

bool fat_is_eoc(const volume *v, uint32_t value)
{
  switch (v->fat_bits) {
  case 12: return value >= 0xff8;
  case 16: return value >= 0xfff8;
  default: return value >= 0x0ffffff8u;
  }
}

int chain_next(volume *v, uint32_t c, uint32_t *next)
{
  uint32_t val;
  if (fat_get(v, c, &val) != 0)
    return -1;
  if (fat_is_eoc(v, val)) {
    *next = 0;
    return 0;
  }
  if (!clus_valid(v, val))
    return fail(PF_ERR_EIO);  // free, bad or out-of-range link: a damaged chain
  *next = val;
  return 0;
}

int chain_follow(volume *v, uint32_t c, uint32_t links, uint32_t *out, uint32_t *taken)
{
  uint32_t n = 0;
  if (v->fat_bits == 12) {
    for (; n < links; n++) {
      uint32_t nx;
      if (chain_next(v, c, &nx) != 0)
        return -1;
      if (nx == 0)
        break;
      c = nx;
    }
  } else {
    // The links a FAT sector holds are followed in its cached page: one
    // look-up of the page per sector, not one per link. The checks are
    // those of chain_next.
    const bool wide = v->fat_bits == 32;
    const uint32_t per = SECTOR_SIZE / (wide ? 4 : 2), end = wide ? 0x0ffffff8u : 0xfff8u;
    while (n < links) {
      if (c >= v->clusters + 2)
        return fail(PF_ERR_EIO);
      uint32_t sec = c / per;
      if (sec >= v->fat_size)
        return fail(PF_ERR_EIO);
      const uint8_t *b = cache_get(v, v->fat_cache, fat_sector0(v) + sec, true, nullptr);
      if (!b)
        return -1;
      bool at_end = false;
      do {
        uint32_t val = wide ? get_le32(b + 4 * (c % per)) & 0x0fffffffu : get_le16(b + 2 * (c % per));
        if (val >= end) {
          at_end = true;
          break;
        }
        if (!clus_valid(v, val))
          return fail(PF_ERR_EIO);  // free, bad or out-of-range link: a damaged chain
        c = val;
        n++;
      } while (n < links && c / per == sec);
      if (at_end)
        break;
    }
  }
  *out = c;
  *taken = n;
  return 0;
}

int chain_walk(volume *v, uint32_t first, uint32_t idx, uint32_t *out)
{
  if (!clus_valid(v, first) || idx >= v->clusters)
    return fail(PF_ERR_EIO);
  uint32_t c, n;
  if (chain_follow(v, first, idx, &c, &n) != 0)
    return -1;
  if (n < idx)
    return fail(PF_ERR_EIO);
  *out = c;
  return 0;
}

int chain_length(volume *v, uint32_t first, uint32_t *len)
{
  *len = 0;
  if (first == 0)
    return 0;
  if (!clus_valid(v, first))
    return fail(PF_ERR_EIO);
  // A chain of more links than the volume has clusters loops.
  uint32_t last, n;
  if (chain_follow(v, first, v->clusters, &last, &n) != 0)
    return -1;
  if (n >= v->clusters)
    return fail(PF_ERR_EIO);
  *len = n + 1;
  return 0;
}

int chain_last(volume *v, uint32_t first, uint32_t *last)
{
  *last = 0;
  if (first == 0)
    return 0;
  if (!clus_valid(v, first))
    return fail(PF_ERR_EIO);
  uint32_t n;
  if (chain_follow(v, first, v->clusters, last, &n) != 0)
    return -1;
  if (n >= v->clusters)
    return fail(PF_ERR_EIO);  // a loop
  return 0;
}

int chain_alloc(volume *v, uint32_t count, uint32_t prev, uint32_t *first)
{
  *first = 0;
  if (count == 0)
    return 0;
  // A count from the FSInfo sector may be stale: only a counted one refuses at once.
  if (v->free_count != UNKNOWN && v->free_count < count && !v->free_from_fsinfo)
    return fail(PF_ERR_ENOSPC);
  uint32_t start = clus_valid(v, v->next_free) ? v->next_free : 2;
  uint32_t c = start, got = 0, head = 0, tail = 0, pending = 0;
  for (uint32_t scanned = 0; scanned < v->clusters && got < count; scanned++) {
    uint32_t val;
    if (fat_get(v, c, &val) != 0)
      goto undo;
    if (val == 0) {
      pending = c;  // taken, not yet part of the chain
      if (fat_set(v, c, v->eoc) != 0)
        goto undo;
      if (tail && fat_set(v, tail, c) != 0)
        goto undo;
      pending = 0;
      if (!head)
        head = c;
      tail = c;
      got++;
    }
    c = c + 1 < v->clusters + 2 ? c + 1 : 2;
  }
  if (got < count) {
    // The whole FAT was scanned: exactly the clusters found are free.
    v->free_count = got;
    v->free_from_fsinfo = 0;
    v->fsi_dirty = 1;
    fail(PF_ERR_ENOSPC);
    goto undo;
  }
  if (prev && fat_set(v, prev, head) != 0)
    goto undo;
  if (v->free_count != UNKNOWN)
    v->free_count = v->free_count >= count ? v->free_count - count : UNKNOWN;
  v->next_free = tail + 1 < v->clusters + 2 ? tail + 1 : 2;
  *first = head;
  return 0;
undo : {
  int err = ctx.err;
  // Give back what was taken; the chain is linked, so walk it.
  for (uint32_t k = head, i = 0; k && i < got; i++) {
    uint32_t n = 0;
    if (i + 1 < got && fat_get(v, k, &n) != 0)
      break;
    fat_set(v, k, 0);
    k = (i + 1 < got) ? n : 0;
  }
  if (pending)
    fat_set(v, pending, 0);
  return fail(err);
}
}

int chain_free(volume *v, uint32_t first)
{
  // The whole chain is checked before the first entry changes: a loop, a
  // free, bad or out-of-range link leaves it as it is, for a repair tool.
  uint32_t len;
  if (chain_length(v, first, &len) != 0)
    return -1;
  uint32_t c = first;
  for (uint32_t i = 0; i < len; i++) {
    uint32_t next = 0;
    if ((i + 1 < len && chain_next(v, c, &next) != 0) || fat_set(v, c, 0) != 0)
      return -1;
    if (v->free_count != UNKNOWN && ++v->free_count > v->clusters)
      v->free_count = UNKNOWN;  // a stale count from the FSInfo sector
    if (c < v->next_free || !clus_valid(v, v->next_free))
      v->next_free = c;
    c = next;
  }
  return 0;
}

int chain_loop_check(volume *v, uint32_t first)
{
  if (!clus_valid(v, first))
    return 0;
  // A chain without a loop has fewer links than the volume has clusters;
  // an end or a break is no loop (a read meets the break itself).
  uint32_t last, n;
  if (chain_follow(v, first, v->clusters, &last, &n) != 0)
    return 0;
  return n >= v->clusters ? fail(PF_ERR_EIO) : 0;
}

int clusters_zero(volume *v, uint32_t prev, uint32_t first, uint32_t count)
{
  if (ctx.clear_fn && prev) {
    // The callback works on the medium: it must see the FAT as it is now.
    if (cache_flush(v) == 0) {
      cache_drop(v);
      if (ctx.clear_fn(v->index, prev, count) == 0)
        return 0;
    }
  }
  return clusters_fill(v, first, count, zeros);
}

int clusters_fill(volume *v, uint32_t first, uint32_t count, const uint8_t *pattern)
{
  uint32_t c = first;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t s = clus_sector(v, c);
    for (uint32_t k = 0; k < v->sec_per_clus; k += 8) {
      uint32_t n = v->sec_per_clus - k < 8 ? v->sec_per_clus - k : 8;
      if (data_write(v, s + k, n, pattern) != 0)
        return -1;
    }
    if (i + 1 < count) {
      if (chain_next(v, c, &c) != 0)
        return -1;
      if (!c)
        return fail(PF_ERR_EIO);
    }
  }
  return 0;
}

int free_count(volume *v, uint32_t *out)
{
  if (v->free_count != UNKNOWN) {
    *out = v->free_count;
    return 0;
  }
  if (cache_flush(v) != 0)
    return -1;
  uint32_t n = 0;
  if (v->fat_bits == 32 && ctx.free_count_fn) {
    uint32_t chunk = (v->cfg.volume_config & PF_VOLCFG_FAT_SEARCH) ? v->cfg.fat_search_sectors : 0;
    int r = ctx.free_count_fn(v->index, chunk);
    if (r >= 0 && uint32_t(r) <= v->clusters) {
      v->free_count = uint32_t(r);
      v->free_from_fsinfo = 0;
      *out = v->free_count;
      return 0;
    }
  }
  if (v->fat_bits == 12) {
    for (uint32_t c = 2; c < v->clusters + 2; c++) {
      uint32_t val;
      if (fat_get(v, c, &val) != 0)
        return -1;
      n += val == 0;
    }
  } else {
    uint32_t per = v->fat_bits == 16 ? 2 : 4;
    uint32_t end = (v->clusters + 2) * per;  // bytes of the FAT in use
    for (uint32_t off = 0; off < end; off += sizeof(fat_chunk)) {
      uint32_t bytes = end - off < sizeof(fat_chunk) ? end - off : sizeof(fat_chunk);
      uint32_t secs = (bytes + SECTOR_SIZE - 1) / SECTOR_SIZE;
      if (dev_read(v, fat_sector0(v) + off / SECTOR_SIZE, secs, fat_chunk) != 0)
        return -1;
      for (uint32_t b = 0; b < bytes; b += per) {
        uint32_t idx = (off + b) / per;
        if (idx < 2)
          continue;
        uint32_t val = per == 2 ? get_le16(fat_chunk + b) : get_le32(fat_chunk + b) & 0x0fffffffu;
        n += val == 0;
      }
    }
  }
  v->free_count = n;
  v->free_from_fsinfo = 0;
  *out = n;
  return 0;
}

int fsinfo_write(volume *v)
{
  if (v->fat_bits != 32 || !v->fsinfo_sector || !v->fsi_dirty)
    return 0;
  uint32_t nfree;
  if (free_count(v, &nfree) != 0)
    return -1;
  uint8_t buf[SECTOR_SIZE];
  if (dev_read(v, v->fsinfo_sector, 1, buf) != 0)
    return -1;
  if (get_le32(buf + fsi::lead_sig) != fsi::lead || get_le32(buf + fsi::struc_sig) != fsi::struc) {
    v->fsi_dirty = 0;  // no FSInfo sector to keep up to date
    return 0;
  }
  put_le32(buf + fsi::free_count, nfree);
  put_le32(buf + fsi::nxt_free, clus_valid(v, v->next_free) ? v->next_free : 0xffffffffu);
  if (dev_write(v, v->fsinfo_sector, 1, buf) != 0)
    return -1;
  v->fsi_dirty = 0;
  return 0;
}

}  // namespace fat
