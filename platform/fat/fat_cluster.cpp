// Cluster-level edits of files: insert, delete, divide and combine. They
// change chains and sizes only; data moves by whole clusters, never copied,
// except the one cluster that a divide inside a cluster leaves to both files.
#include <string.h>

#include "base/sector.h"
#include "platform/fat/fat_internal.h"

namespace fat {

namespace {
uint8_t copy_buf[8 * SECTOR_SIZE];

// A plain file that no handle has open, with a chain that fits its size.
int edit_target(const uint16_t *p, path *pp, entry *e, uint32_t *nclus)
{
  if (path_entry(p, pp, e) != 0)
    return -1;
  volume *v = pp->vol;
  if (e->d.attr & PF_ATTR_DIR)
    return fail(PF_ERR_EISDIR);
  if (e->d.attr & PF_ATTR_RDONLY)
    return fail(PF_ERR_EACCES);
  if (node_busy(v, e->dir, e->index))
    return fail(PF_ERR_EACCES);
  if (chain_length(v, entry_cluster(v, *e), nclus) != 0)
    return -1;
  uint32_t expect = uint32_t((uint64_t(e->d.file_size) + v->clus_bytes - 1) / v->clus_bytes);
  if (*nclus != expect)
    return fail(PF_ERR_EIO);  // a damaged file: leave it as it is
  return 0;
}

int copy_cluster(volume *v, uint32_t from, uint32_t to)
{
  uint32_t s = clus_sector(v, from), d = clus_sector(v, to);
  for (uint32_t k = 0; k < v->sec_per_clus; k += 8) {
    uint32_t n = v->sec_per_clus - k < 8 ? v->sec_per_clus - k : 8;
    if (data_read(v, s + k, n, copy_buf) != 0 || data_write(v, d + k, n, copy_buf) != 0)
      return -1;
  }
  return 0;
}

// New clusters inside a directory: every entry free (0xe5) but not an end
// mark, so that the entries in the clusters behind them stay reachable.
int clusters_free_entries(volume *v, uint32_t c, uint32_t count)
{
  memset(copy_buf, 0, sizeof(copy_buf));
  for (uint32_t i = 0; i < sizeof(copy_buf); i += sizeof(dirent_t))
    copy_buf[i] = DIRENT_FREE;
  return clusters_fill(v, c, count, copy_buf);
}

int insert(const uint16_t *p, uint32_t pos, uint32_t count)
{
  path pp;
  entry e;
  if (path_entry(p, &pp, &e) != 0)
    return -1;
  volume *v = pp.vol;
  bool is_dir = e.d.attr & PF_ATTR_DIR;
  uint32_t first = entry_cluster(v, e), n;
  if (e.d.attr & PF_ATTR_RDONLY)
    return fail(PF_ERR_EACCES);
  if (is_dir) {
    if (!clus_valid(v, first))
      return fail(PF_ERR_EIO);
    if (chain_length(v, first, &n) != 0)
      return -1;
    // "." and ".." stay in the first cluster; new ones come behind it, zeroed.
    if (pos < 1)
      pos = 1;
    if (pos > n)
      pos = n;
  } else {
    uint32_t dummy;
    if (edit_target(p, &pp, &e, &dummy) != 0)
      return -1;
    n = dummy;
    if (pos > n)
      return fail(PF_ERR_EINVAL);
    if (uint64_t(e.d.file_size) + uint64_t(count) * v->clus_bytes > 0xffffffffu)
      return fail(PF_ERR_EFBIG);
  }
  if (count == 0)
    return 0;
  uint32_t nf, nl;
  if (chain_alloc(v, count, 0, &nf) != 0)
    return -1;
  if (chain_walk(v, nf, count - 1, &nl) != 0)
    return -1;
  uint32_t prev = 0, after = 0;
  if (pos == 0) {
    if (first && fat_set(v, nl, first) != 0)
      return -1;
    dirent_set_cluster(e.d, nf);
  } else {
    if (chain_walk(v, first, pos - 1, &prev) != 0 || chain_next(v, prev, &after) != 0)
      return -1;
    if (fat_set(v, prev, nf) != 0 || (after && fat_set(v, nl, after) != 0))
      return -1;
  }
  if (is_dir) {
    if ((after ? clusters_free_entries(v, nf, count) : clusters_zero(v, prev, nf, count)) != 0)
      return -1;
  } else {
    e.d.file_size += count * v->clus_bytes;
  }
  if (dir_update(v, e) != 0 || cache_flush(v) != 0)
    return -1;
  return int(count);
}

int remove_clusters(const uint16_t *p, uint32_t pos, uint32_t count)
{
  path pp;
  entry e;
  uint32_t n;
  if (edit_target(p, &pp, &e, &n) != 0)
    return -1;
  volume *v = pp.vol;
  if (pos >= n)
    return fail(PF_ERR_EINVAL);
  if (count == 0)
    return 0;
  uint32_t k = count < n - pos ? count : n - pos;
  uint32_t first = entry_cluster(v, e), last_gone, after, head;
  if (chain_walk(v, first, pos + k - 1, &last_gone) != 0 || chain_next(v, last_gone, &after) != 0)
    return -1;
  if (pos == 0) {
    head = first;
    dirent_set_cluster(e.d, after);
  } else {
    uint32_t prev;
    if (chain_walk(v, first, pos - 1, &prev) != 0 || chain_next(v, prev, &head) != 0)
      return -1;
    if (fat_set(v, prev, after ? after : v->eoc) != 0)
      return -1;
  }
  if (fat_set(v, last_gone, v->eoc) != 0 || chain_free(v, head) != 0)
    return -1;
  if (pos + k == n)
    e.d.file_size = pos * v->clus_bytes;
  else
    e.d.file_size -= k * v->clus_bytes;
  if (dir_update(v, e) != 0 || cache_flush(v) != 0)
    return -1;
  return int(k);
}

int divide(const uint16_t *p, const uint16_t *np, uint32_t offset)
{
  path pp, pn;
  entry e;
  uint32_t n;
  if (!np || !np[0])
    return fail(PF_ERR_EINVAL);
  if (edit_target(p, &pp, &e, &n) != 0)
    return -1;
  volume *v = pp.vol;
  if (offset > e.d.file_size)
    return fail(PF_ERR_EINVAL);
  if (path_resolve(np, &pn) != 0)
    return -1;
  if (pn.vol != v || !pn.last[0] || !name_valid(pn.last))
    return fail(PF_ERR_EINVAL);
  entry x;
  if (dir_find(v, pn.parent, pn.last, &x) == 0)
    return fail(PF_ERR_EEXIST);
  if (ctx.err != PF_ERR_ENOENT)
    return -1;
  // The new entry first, empty, so that a full directory changes nothing.
  entry ne;
  ne.d = e.d;
  dirent_set_cluster(ne.d, 0);
  ne.d.file_size = 0;
  if (dir_create(v, pn.parent, pn.last, &ne) != 0)
    return -1;
  // Creating the entry may have grown the directory holding the first file.
  if (dir_find(v, pp.parent, pp.last, &e) != 0) {
    int err = ctx.err;
    dir_remove(v, ne);
    cache_flush(v);
    return fail(err);
  }
  entry orig = e;
  uint32_t first = entry_cluster(v, e), size = e.d.file_size;
  uint32_t ci = offset / v->clus_bytes, inner = offset % v->clus_bytes;
  uint32_t second = 0, cut = 0, cut_next = 0, copy = 0, h, after;
  if (inner == 0) {
    if (ci == 0) {
      second = first;
      dirent_set_cluster(e.d, 0);
    } else if (ci < n) {
      if (chain_walk(v, first, ci - 1, &h) != 0 || chain_next(v, h, &second) != 0)
        goto undo;
      cut = h;
      cut_next = second;
      if (fat_set(v, h, v->eoc) != 0)
        goto undo;
    }
    ne.d.file_size = size - offset;
  } else {
    // Both files need the cluster holding the offset: the new file gets a copy.
    if (chain_walk(v, first, ci, &h) != 0 || chain_next(v, h, &after) != 0)
      goto undo;
    if (chain_alloc(v, 1, 0, &copy) != 0)
      goto undo;
    if (copy_cluster(v, h, copy) != 0 || (after && fat_set(v, copy, after) != 0))
      goto undo;
    cut = h;
    cut_next = after ? after : v->eoc;
    if (fat_set(v, h, v->eoc) != 0)
      goto undo;
    second = copy;
    ne.d.file_size = size - ci * v->clus_bytes;
  }
  e.d.file_size = offset;
  dirent_set_cluster(ne.d, second);
  if (dir_update(v, e) != 0 || dir_update(v, ne) != 0)
    goto undo;
  return cache_flush(v);
undo : {
  // Everything back as it was: the link that was cut, the copy alone (its
  // link leads into the first file's chain), both entries.
  int err = ctx.err;
  if (cut)
    fat_set(v, cut, cut_next);
  if (copy) {
    fat_set(v, copy, 0);
    if (v->free_count != UNKNOWN)
      v->free_count++;
  }
  dir_update(v, orig);
  dir_remove(v, ne);
  cache_flush(v);
  return fail(err);
}
}

int combine(const uint16_t *p, const uint16_t *p2)
{
  path pa, pb;
  entry a, b;
  uint32_t na, nb;
  if (edit_target(p, &pa, &a, &na) != 0)
    return -1;
  if (edit_target(p2, &pb, &b, &nb) != 0)
    return -1;
  volume *v = pa.vol;
  if (pb.vol != v || (a.dir == b.dir && a.index == b.index))
    return fail(PF_ERR_EINVAL);
  uint64_t size = uint64_t(na) * v->clus_bytes + b.d.file_size;
  if (size > 0xffffffffu)
    return fail(PF_ERR_EFBIG);
  uint32_t fa = entry_cluster(v, a), fb = entry_cluster(v, b);
  if (na == 0) {
    dirent_set_cluster(a.d, fb);
  } else if (fb) {
    uint32_t last;
    if (chain_walk(v, fa, na - 1, &last) != 0 || fat_set(v, last, fb) != 0)
      return -1;
  }
  a.d.file_size = uint32_t(size);
  if (dir_update(v, a) != 0 || dir_remove(v, b) != 0 || cache_flush(v) != 0)
    return -1;
  return 0;
}

}  // namespace

}  // namespace fat

using namespace fat;

extern "C" {

int pfl_w_cinsert(const uint16_t *p, uint32_t pos, uint32_t count)
{
  api_guard g;
  return insert(p, pos, count);
}
int pfl_w_cdelete(const uint16_t *p, uint32_t pos, uint32_t count)
{
  api_guard g;
  return remove_clusters(p, pos, count);
}
int pfl_w_divide(const uint16_t *p, const uint16_t *np, uint32_t offset)
{
  api_guard g;
  return divide(p, np, offset);
}
int pfl_w_combine(const uint16_t *p, const uint16_t *p2)
{
  api_guard g;
  return combine(p, p2);
}

int pfl_cinsert(const char *p, uint32_t pos, uint32_t count)
{
  FAT_WIDE_PATH(p, w);
  return pfl_w_cinsert(w, pos, count);
}
int pfl_cdelete(const char *p, uint32_t pos, uint32_t count)
{
  FAT_WIDE_PATH(p, w);
  return pfl_w_cdelete(w, pos, count);
}
int pfl_divide(const char *p, const char *np, uint32_t offset)
{
  FAT_WIDE_PATH(p, a);
  FAT_WIDE_PATH(np, b);
  return pfl_w_divide(a, b, offset);
}
int pfl_combine(const char *p, const char *p2)
{
  FAT_WIDE_PATH(p, a);
  FAT_WIDE_PATH(p2, b);
  return pfl_w_combine(a, b);
}

}  // extern "C"
