// Files: open, close, read, write, seek, end test, flush, status.
#include <string.h>

#include "base/sector.h"
#include "platform/fat/fat_internal.h"

namespace fat {

namespace {
// Serves twice: as the largest file size pfl_fwrite lets a file reach, and as the bound that keeps
// size * count within 32 bits in transfer_bytes.
constexpr uint32_t MAX_SIZE = 0xffffffffu;

// The handle is one of ours, open, on a volume still mounted.
int file_check(pf_file_t *fp)
{
  // The address is compared as a number, so a pointer outside ctx.files or between two of its
  // elements is refused before anything is read through it.
  uintptr_t a = reinterpret_cast<uintptr_t>(fp), base = reinterpret_cast<uintptr_t>(ctx.files);
  if (!fp || a < base || a >= base + sizeof(ctx.files) || (a - base) % sizeof(pf_file_t))
    return fail(PF_ERR_EBADF);
  if (fp->magic != PF_FILE_MAGIC || !fp->node || fp->node->refs <= 0)
    return fail(PF_ERR_EBADF);
  // The lock taken here stays held after return; the caller's api_guard releases it, so each
  // caller must have one.
  if (vol_lock(fp->node->vol) != 0)
    return -1;
  return vol_check(fp->node->vol);
}

void mirror_size(fnode *n)
{
  for (auto &f : ctx.files)
    if (f.magic == PF_FILE_MAGIC && f.node == n)
      f.fsize = n->size;
}

// Cluster with index ci of the file, from the handle's position cache.
int locate(pf_file_t *f, uint32_t ci, uint32_t *out)
{
  // The cached cluster serves only forward moves, as the chain has no back links. With index 5
  // cached, index 7 takes two links; index 3 starts over at n->first and takes three.
  fnode *n = f->node;
  volume *v = n->vol;
  uint32_t c = n->first, at = 0;
  if (f->clus && f->clus_index <= ci) {
    c = f->clus;
    at = f->clus_index;
  }
  // An empty file has first == 0 and ends here with EIO, so callers ask only for clusters that the
  // size or a fresh allocation covers.
  if (!clus_valid(v, c))
    return fail(PF_ERR_EIO);
  uint32_t got;
  if (chain_follow(v, c, ci - at, &c, &got) != 0)
    return -1;
  if (got < ci - at)
    return fail(PF_ERR_EIO);
  f->clus = c;
  f->clus_index = ci;
  *out = c;
  return 0;
}

// Sectors from cluster c on that lie one after the other, up to max.
int run_sectors(pf_file_t *f, uint32_t c, uint32_t sec_in_clus, uint32_t max, uint32_t *count)
{
  volume *v = f->node->vol;
  uint32_t n = v->sec_per_clus - sec_in_clus;
  // Relies on locate having just run for c, so that clus_index is the index of c.
  uint32_t ci = f->clus_index;
  // With 8 sectors per cluster, sec_in_clus 6 and max 20, a chain 10, 11, 12, 13 gives n = 2, 10,
  // 18, 26 and a count of 20. If 12 linked to 40 instead, the run would end at 18. The chain's end
  // (0) stops it as well.
  while (n < max) {
    uint32_t nx;
    if (chain_next(v, c, &nx) != 0)
      return -1;
    if (nx != c + 1)
      break;
    c = nx;
    ci++;
    n += v->sec_per_clus;
  }
  // The position cache follows to the last cluster of the run.
  f->clus = c;
  f->clus_index = ci;
  *count = n < max ? n : max;
  return 0;
}

// After a failed write: the clusters allocated beyond what the size needs
// go back, so that the chain fits the size again.
void chain_fit(fnode *n)
{
  volume *v = n->vol;
  // Rounds up in 64 bits, as a size close to 4 GiB plus clus_bytes - 1 would wrap. With 4096-byte
  // clusters, size 5000 keeps 2 and size 0 keeps none.
  uint32_t keep = uint32_t((uint64_t(n->size) + v->clus_bytes - 1) / v->clus_bytes);
  int err = ctx.err;
  if (!n->first) {
    return;
  } else if (keep == 0) {
    if (chain_free(v, n->first) == 0) {
      n->first = 0;
      n->dirty = 1;
    }
  } else {
    uint32_t last, next;
    // The new last cluster gets its end mark before the tail is freed, so the part that stays
    // never links to free clusters; if the mark can't be set, nothing is freed.
    if (chain_walk(v, n->first, keep - 1, &last) == 0 && chain_next(v, last, &next) == 0 && next &&
        fat_set(v, last, v->eoc) == 0)
      chain_free(v, next);
  }
  // A handle whose cached cluster lies in the cut part must forget it, or its next locate would
  // start from a freed cluster.
  for (auto &f : ctx.files)
    if (f.magic == PF_FILE_MAGIC && f.node == n && f.clus && f.clus_index >= keep)
      f.clus = 0;
  fail(err);  // the write's own error stays the one reported
}

bool parse_mode(const uint16_t *m, uint32_t *bits)
{
  uint32_t b;
  switch (m[0]) {
  case 'r': b = PF_OPEN_READ; break;
  case 'w': b = PF_OPEN_WRITE; break;
  case 'a': b = PF_OPEN_APPEND; break;
  default: return false;
  }
  // 'b' may stand only at index 1 or 2, so "rb+" and "r+b" both pass. '+' adds the read bit too,
  // which is what lets "w+" and "a+" read.
  for (int i = 1; m[i]; i++) {
    if (m[i] == '+')
      b |= PF_OPEN_UPDATE | PF_OPEN_READ;
    else if (m[i] != 'b' || i > 2)
      return false;
  }
  *bits = b;
  return true;
}

// Checks of a read or write on a handle opened with one of the mode bits:
// the bytes to move, or 0 (an empty request, or a failure with its error set).
uint32_t transfer_bytes(pf_file_t *fp, const void *buf, uint32_t size, uint32_t count, uint32_t modes)
{
  if (file_check(fp) != 0)
    return 0;
  if (!buf || !(fp->open_mode & modes)) {
    fail(buf ? PF_ERR_EACCES : PF_ERR_EINVAL);
    return 0;
  }
  if (size == 0 || count == 0)
    return 0;
  // Division finds the overflow before it happens: size 4096 with count 1048576 would wrap to 0,
  // but exceeds the limit of 1048575. The zero test above must come first, as size is the divisor.
  if (count > MAX_SIZE / size) {
    fail(PF_ERR_EINVAL);
    return 0;
  }
  return size * count;
}

// Handles on the same directory entry share one node, so they see the same size and first cluster.
// All nodes are searched for a match before a free one is taken; a second node for one file would
// let the two sizes drift apart. Returns null when no node is free, without setting an error.
fnode *node_get(volume *v, const entry &e)
{
  for (auto &n : ctx.nodes)
    if (n.refs > 0 && n.vol == v && n.dir == e.dir && n.index == e.index) {
      n.refs++;
      return &n;
    }
  for (auto &n : ctx.nodes)
    if (n.refs == 0) {
      memset(&n, 0, sizeof(n));
      n.refs = 1;
      n.vol = v;
      n.dir = e.dir;
      n.index = e.index;
      n.first = entry_cluster(v, e);
      n.size = e.d.file_size;
      n.attr = e.d.attr;
      return &n;
    }
  return nullptr;
}
}  // namespace

}  // namespace fat

using namespace fat;

extern "C" {

pf_file_t *pfl_w_fopen(const uint16_t *p, const uint16_t *mode)
{
  api_guard g;
  uint32_t bits;
  if (!p || !mode || !parse_mode(mode, &bits)) {
    fail(PF_ERR_EINVAL);
    return nullptr;
  }
  pf_file_t *f = nullptr;
  // The slot is only picked here and not claimed until its magic is set further down, so the error
  // returns in between have nothing to undo. A full table also fails before any file is created or
  // truncated.
  for (auto &x : ctx.files)
    if (x.magic != PF_FILE_MAGIC) {
      f = &x;
      break;
    }
  if (!f) {
    fail(PF_ERR_ENFILE);
    return nullptr;
  }
  path pp;
  if (path_resolve(p, &pp) != 0)
    return nullptr;
  if (!pp.last[0]) {
    fail(PF_ERR_EISDIR);
    return nullptr;
  }
  volume *v = pp.vol;
  entry e;
  bool wr = bits & (PF_OPEN_WRITE | PF_OPEN_APPEND | PF_OPEN_UPDATE);
  if (dir_find(v, pp.parent, pp.last, &e) == 0) {
    if (e.d.attr & PF_ATTR_DIR) {
      fail(PF_ERR_EISDIR);
      return nullptr;
    }
    if (wr && (e.d.attr & PF_ATTR_RDONLY)) {
      fail(PF_ERR_EACCES);
      return nullptr;
    }
    if (wr && !(bits & PF_OPEN_WRITE)) {
      // Writes in place or behind the end need a chain that fits the size:
      // a longer one would lose its tail, a shorter one its data.
      uint32_t first = entry_cluster(v, e), size = e.d.file_size, len;
      // While the file is open, its node may be ahead of the entry on disk, so the node's values
      // are the ones to compare.
      for (auto &n : ctx.nodes)
        if (n.refs > 0 && n.vol == v && n.dir == e.dir && n.index == e.index) {
          first = n.first;
          size = n.size;
        }
      if (chain_length(v, first, &len) != 0)
        return nullptr;
      if (len != uint32_t((uint64_t(size) + v->clus_bytes - 1) / v->clus_bytes)) {
        fail(PF_ERR_EIO);
        return nullptr;
      }
    }
    if (bits & PF_OPEN_WRITE) {
      // Truncate; not under the feet of another open handle.
      if (node_busy(v, e.dir, e.index)) {
        fail(PF_ERR_ELOCK);
        return nullptr;
      }
      uint32_t first = entry_cluster(v, e);
      if (first && chain_free(v, first) != 0)
        return nullptr;
      dirent_set_cluster(e.d, 0);
      e.d.file_size = 0;
      if (dir_update(v, e) != 0)
        return nullptr;
    }
  } else {
    // Only a missing name leads to creation; other lookup errors are passed on. "r+" has neither
    // the write nor the append bit and so never creates a file.
    if (ctx.err != PF_ERR_ENOENT || !(bits & (PF_OPEN_WRITE | PF_OPEN_APPEND)))
      return nullptr;
    if (!name_valid(pp.last)) {
      fail(PF_ERR_EINVAL);
      return nullptr;
    }
    // A new file starts with size 0 and no cluster; the first write allocates its chain.
    memset(&e.d, 0, sizeof(e.d));
    e.d.attr = PF_ATTR_ARCH;
    get_time(&e.d.crt_date, &e.d.crt_time);
    e.d.wrt_date = e.d.lst_acc_date = e.d.crt_date;
    e.d.wrt_time = e.d.crt_time;
    if (dir_create(v, pp.parent, pp.last, &e) != 0)
      return nullptr;
  }
  fnode *n = node_get(v, e);
  if (!n) {
    fail(PF_ERR_ENFILE);
    return nullptr;
  }
  memset(f, 0, sizeof(*f));
  f->magic = PF_FILE_MAGIC;
  f->open_mode = bits;
  f->node = n;
  f->fsize = n->size;
  if (bits & PF_OPEN_WRITE)
    n->written = 1;  // a truncated or new file gets a new time stamp
  // A creation or truncation is written out before the caller gets the handle. On failure both the
  // handle and its node reference are given back.
  if (cache_flush(v) != 0) {
    memset(f, 0, sizeof(*f));
    n->refs--;
    return nullptr;
  }
  return f;
}

pf_file_t *pfl_fopen(const char *p, const char *mode)
{
  uint16_t w[PF_PATH_MAX + 1], m[8];
  // The limits are one less than the arrays, which leaves room for the terminator.
  if (!p || !mode || !from8(p, w, PF_PATH_MAX) || !from8(mode, m, 7)) {
    fail(PF_ERR_EINVAL);
    return nullptr;
  }
  return pfl_w_fopen(w, m);
}

int pfl_fclose(pf_file_t *fp)
{
  api_guard g;
  int rc = file_check(fp);
  // Only a bad handle stops here. If the volume is gone or changed, nothing is written, but the
  // handle and its reference are still released and -1 is returned.
  if (rc != 0 && ctx.err == PF_ERR_EBADF)
    return -1;
  fnode *n = fp->node;
  if (rc == 0) {
    // Read before node_flush, so that the choice below does not depend on the state in which it
    // leaves the flags.
    bool was_written = n->written || n->dirty;
    if (node_flush(*n) != 0)
      rc = -1;
    // A written file leaves the FAT, its entry and the free count on the medium.
    if (was_written && (cache_flush(n->vol) != 0 || fsinfo_write(n->vol) != 0))
      rc = -1;
  }
  n->refs--;
  memset(fp, 0, sizeof(*fp));
  return rc;
}

uint32_t pfl_fread(void *buf, uint32_t size, uint32_t count, pf_file_t *fp)
{
  api_guard g;
  uint32_t want = transfer_bytes(fp, buf, size, count, PF_OPEN_READ);
  if (want == 0)
    return 0;
  fnode *n = fp->node;
  volume *v = n->vol;
  uint8_t *out = static_cast<uint8_t *>(buf);
  if (fp->fpos >= n->size)
    want = 0;
  else if (want > n->size - fp->fpos)
    want = n->size - fp->fpos;
  // A chain that loops back would be read to the size with wrong bytes.
  if (want && !n->chain_ok) {
    if (chain_loop_check(v, n->first) != 0)
      return 0;
    n->chain_ok = 1;
  }
  uint32_t done = 0;
  while (done < want) {
    uint32_t pos = fp->fpos;
    uint32_t c;
    if (locate(fp, pos / v->clus_bytes, &c) != 0)
      break;
    uint32_t in_clus = pos % v->clus_bytes;
    uint32_t sec = in_clus / SECTOR_SIZE, off = pos % SECTOR_SIZE;
    uint32_t left = want - done;
    // Whole sectors go straight to the caller's buffer, in runs as long as the clusters are
    // adjacent; a partial sector at either end goes through the data cache.
    if (off == 0 && left >= SECTOR_SIZE) {
      uint32_t ns;
      if (run_sectors(fp, c, sec, left / SECTOR_SIZE, &ns) != 0)
        break;
      if (data_read(v, clus_sector(v, c) + sec, ns, out + done) != 0)
        break;
      done += ns * SECTOR_SIZE;
      fp->fpos += ns * SECTOR_SIZE;
      continue;
    }
    uint8_t *b = cache_get(v, v->data_cache, clus_sector(v, c) + sec, true, nullptr);
    if (!b)
      break;
    uint32_t k = SECTOR_SIZE - off < left ? SECTOR_SIZE - off : left;
    memcpy(out + done, b + off, k);
    done += k;
    fp->fpos += k;
  }
  if (fp->fpos >= n->size)
    fp->eof = 1;
  // Counts whole items only, though fpos has moved by every byte read: with 10 bytes left and size
  // 4, it returns 2 and the position ends 10 further on.
  return done / size;
}

uint32_t pfl_fwrite(const void *buf, uint32_t size, uint32_t count, pf_file_t *fp)
{
  api_guard g;
  uint32_t want = transfer_bytes(fp, buf, size, count, PF_OPEN_WRITE | PF_OPEN_APPEND | PF_OPEN_UPDATE);
  if (want == 0)
    return 0;
  fnode *n = fp->node;
  volume *v = n->vol;
  // Each write in append mode goes to the current end, wherever a seek or another handle's write
  // left things.
  if (fp->open_mode & PF_OPEN_APPEND)
    fp->fpos = n->size;
  const uint8_t *in = static_cast<const uint8_t *>(buf);
  int err = 0;
  // At position 0xfffffff0 a request for 32 bytes is cut to 15; those are still written, and EFBIG
  // is reported afterwards.
  if (want > MAX_SIZE - fp->fpos) {
    want = MAX_SIZE - fp->fpos;
    err = PF_ERR_EFBIG;
  }
  // Clusters for all of it first; when the volume is short, as many as there are.
  uint64_t end = uint64_t(fp->fpos) + want;
  uint32_t have = uint32_t((uint64_t(n->size) + v->clus_bytes - 1) / v->clus_bytes);
  uint32_t need = uint32_t((end + v->clus_bytes - 1) / v->clus_bytes);
  // With 4096-byte clusters, size 5000 and 10000 bytes added at the end, have is 2 and need is 4,
  // so two clusters are linked behind the last one. For an empty file last stays 0 and a separate
  // chain is made, whose start goes into the node below.
  if (need > have) {
    uint32_t add = need - have, first = 0, last = 0;
    if (have && locate(fp, have - 1, &last) != 0)
      return 0;
    if (chain_alloc(v, add, last, &first) != 0) {
      if (ctx.err != PF_ERR_ENOSPC)
        return 0;
      uint32_t nfree;
      if (free_count(v, &nfree) != 0)
        return 0;
      add = nfree;
      err = PF_ERR_ENOSPC;
      if (add && chain_alloc(v, add, last, &first) != 0)
        return 0;
      // If only one of those two clusters is free, room is 3 * 4096 = 12288 and want shrinks to
      // 7288. When the position already stands at the end of the room, want becomes 0 and only
      // ENOSPC is reported.
      uint64_t room = uint64_t(have + add) * v->clus_bytes;
      want = room > fp->fpos ? uint32_t(room - fp->fpos < want ? room - fp->fpos : want) : 0;
    }
    if (!n->first && first) {
      n->first = first;
      n->dirty = 1;
    }
  }
  uint32_t done = 0;
  while (done < want) {
    uint32_t pos = fp->fpos;
    uint32_t c;
    if (locate(fp, pos / v->clus_bytes, &c) != 0)
      break;
    uint32_t sec = (pos % v->clus_bytes) / SECTOR_SIZE, off = pos % SECTOR_SIZE;
    uint32_t left = want - done;
    if (off == 0 && left >= SECTOR_SIZE) {
      uint32_t ns;
      if (run_sectors(fp, c, sec, left / SECTOR_SIZE, &ns) != 0)
        break;
      if (data_write(v, clus_sector(v, c) + sec, ns, in + done) != 0)
        break;
      done += ns * SECTOR_SIZE;
      fp->fpos += ns * SECTOR_SIZE;
    } else {
      cpage *pg;
      // Without the load, bytes already in the file around the new ones would be lost. A sector
      // that starts at or behind the end has none, so the read is saved.
      bool load = pos - off < n->size;  // the sector holds file data already
      uint8_t *b = cache_get(v, v->data_cache, clus_sector(v, c) + sec, load, &pg);
      if (!b)
        break;
      uint32_t k = SECTOR_SIZE - off < left ? SECTOR_SIZE - off : left;
      memcpy(b + off, in + done, k);
      if (cache_dirty(v, pg, true) != 0)
        break;
      done += k;
      fp->fpos += k;
    }
    // The size grows with each step, so after a break it covers just what was written, and
    // chain_fit can cut the chain by it.
    if (fp->fpos > n->size) {
      n->size = fp->fpos;
      n->dirty = 1;
    }
  }
  if (done) {
    n->written = 1;
    mirror_size(n);
  }
  if (done < want) {
    chain_fit(n);
    return done / size;  // the error of the step that failed is kept
  }
  if (err)
    fail(err);
  return done / size;
}

int pfl_fseek(pf_file_t *fp, int32_t offset, int origin)
{
  api_guard g;
  if (file_check(fp) != 0)
    return -1;
  int64_t base;
  switch (origin) {
  case 0: base = 0; break;
  case 1: base = fp->fpos; break;
  case 2: base = fp->node->size; break;
  default: return fail(PF_ERR_EINVAL);
  }
  // Added in 64 bits, so a negative or too large result is seen rather than wrapped. The end
  // itself is allowed but nothing behind it, which keeps writes from leaving a gap.
  int64_t pos = base + offset;
  if (pos < 0 || pos > int64_t(fp->node->size))
    return fail(PF_ERR_EINVAL);
  fp->fpos = uint32_t(pos);
  fp->eof = 0;
  return 0;
}

int pfl_fsetpos(pf_file_t *fp, const uint32_t *pos)
{
  api_guard g;
  if (file_check(fp) != 0)
    return -1;
  // The same bound as in pfl_fseek, but the unsigned position reaches beyond the 2147483647 that a
  // signed offset from the start allows.
  if (!pos || *pos > fp->node->size)
    return fail(PF_ERR_EINVAL);
  fp->fpos = *pos;
  fp->eof = 0;
  return 0;
}

int pfl_feof(pf_file_t *fp)
{
  api_guard g;
  if (file_check(fp) != 0)
    return -1;
  // Worked out from the position, not from the eof flag, so it is 1 right after a seek to the end
  // and at once for an empty file. A failed check gives -1, which is not 0 either.
  return fp->fpos >= fp->node->size ? 1 : 0;
}

int pfl_fsync(pf_file_t *fp)
{
  api_guard g;
  if (file_check(fp) != 0)
    return -1;
  // The entry is brought up to date first, so that the volume flush after it carries the new size
  // and first cluster.
  if (node_flush(*fp->node) != 0)
    return -1;
  return vol_flush(fp->node->vol);
}

int pfl_fsetclstlink(pf_file_t *fp, uint32_t mode, void *buf)
{
  api_guard g;
  if (file_check(fp) != 0)
    return -1;
  if (mode != 0 && !buf)
    return fail(PF_ERR_EINVAL);
  fp->clst_link_mode = mode;
  // Mode 0 clears the stored pointer, even when a buffer is passed.
  fp->clst_link = mode ? buf : nullptr;
  return 0;
}

int pfl_w_fstat(const uint16_t *p, pf_stat_t *st)
{
  api_guard g;
  if (!p || !st)
    return fail(PF_ERR_EINVAL);
  path pp;
  entry e;
  if (path_entry(p, &pp, &e) != 0)
    return -1;
  memset(st, 0, sizeof(*st));
  st->fstfz = e.d.file_size;
  // The entry's size can lag behind while the file is open and written, so an open node's size
  // replaces it; the times and attributes still come from the entry.
  for (auto &n : ctx.nodes)
    if (n.refs > 0 && n.vol == pp.vol && n.dir == e.dir && n.index == e.index)
      st->fstfz = n.size;
  st->fstact[0] = e.d.lst_acc_date;
  st->fstact[1] = e.d.wrt_time;
  st->fstact[2] = e.d.wrt_date;
  st->fstact[3] = e.d.crt_time;
  st->fstact[4] = e.d.crt_date;
  st->fstact[5] = e.d.crt_time_tenth;
  st->fstat = e.d.attr;
  return 0;
}

int pfl_fstat(const char *p, pf_stat_t *st)
{
  FAT_WIDE_PATH(p, w);
  return pfl_w_fstat(w, st);
}

}  // extern "C"
