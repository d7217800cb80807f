// Directories: entry positions, reading with long names, creating and
// removing entries, and path resolution.
#include <string.h>

#include "base/sector.h"
#include "platform/fat/fat_internal.h"

namespace fat {

namespace {
constexpr uint32_t MAX_ENTRIES = 65536;  // entries of one directory

void lfn_chars(const lfnent_t &l, uint16_t out[LFN_CHARS])
{
  for (int i = 0; i < 5; i++)
    out[i] = get_le16(l.name1 + 2 * i);
  for (int i = 0; i < 6; i++)
    out[5 + i] = get_le16(l.name2 + 2 * i);
  for (int i = 0; i < 2; i++)
    out[11 + i] = get_le16(l.name3 + 2 * i);
}

// Slots count from 1. Behind the name comes one 0, then 0xffff: for 20 characters, slot 2 holds
// characters 13 to 19, the 0 and five 0xffff. A name of exactly 13 fills its slot without a 0, so
// dir_next sets its own terminator.
void lfn_fill(lfnent_t &l, const uint16_t *name, int len, int slot)
{
  uint16_t ch[LFN_CHARS];
  for (int i = 0; i < LFN_CHARS; i++) {
    int k = (slot - 1) * LFN_CHARS + i;
    ch[i] = k < len ? name[k] : (k == len ? 0 : 0xffff);
  }
  for (int i = 0; i < 5; i++)
    put_le16(l.name1 + 2 * i, ch[i]);
  for (int i = 0; i < 6; i++)
    put_le16(l.name2 + 2 * i, ch[5 + i]);
  for (int i = 0; i < 2; i++)
    put_le16(l.name3 + 2 * i, ch[11 + i]);
}

bool is_dot(const uint16_t *s) { return s[0] == '.' && s[1] == 0; }
bool is_dotdot(const uint16_t *s) { return s[0] == '.' && s[1] == '.' && s[2] == 0; }

// Short name already used in the directory?
int sfn_used(volume *v, uint32_t dir, const uint8_t sfn[11], bool *used)
{
  *used = false;
  // Volume labels are compared too, although dir_find skips them: a label also occupies its short
  // name.
  for (uint32_t idx = 0;; idx++) {
    dirent_t d;
    int r = dir_read_raw(v, dir, idx, &d);
    if (r < 0)
      return -1;
    if (r > 0 || d.name[0] == 0)
      return 0;
    if (d.name[0] == DIRENT_FREE || d.attr == ATTR_LFN)
      continue;
    if (memcmp(d.name, sfn, 11) == 0) {
      *used = true;
      return 0;
    }
  }
}
}  // namespace

// Returns 0 with the position, 1 when idx lies past the end, -1 on error. Directory 0 is the root:
// a fixed area on FAT12/16, where idx 35 is the third sector at offset 96, and an ordinary chain
// from root_clus on FAT32.
int dir_sector(volume *v, uint32_t dir, uint32_t idx, uint32_t *sector, uint32_t *offset)
{
  if (idx >= MAX_ENTRIES)
    return 1;
  if (dir == 0 && v->fat_bits != 32) {
    if (idx >= v->root_entries)
      return 1;
    *sector = v->root_sector + idx / 16;
    *offset = (idx % 16) * 32;
    return 0;
  }
  uint32_t first = dir == 0 ? v->root_clus : dir;
  // With 4096-byte clusters per is 128: idx 300 lies in cluster 2 of the chain, entry 44 there, so
  // sector 2 of that cluster at offset 384.
  uint32_t per = v->clus_bytes / 32;
  uint32_t ci = idx / per;
  uint32_t c = first, at = 0;
  // A scan asks for rising indexes, so the walk goes on from the cluster reached last instead of
  // from the start. An index before the hint starts again at first. The hint is used unchecked, so
  // it must not outlive the chain it points into.
  if (v->hint_dir == first && v->hint_ci <= ci) {
    c = v->hint_clus;
    at = v->hint_ci;
  } else if (!clus_valid(v, first)) {
    return fail(PF_ERR_EIO);
  }
  while (at < ci) {
    uint32_t n;
    if (chain_next(v, c, &n) != 0)
      return -1;
    if (n == 0)
      return 1;
    c = n;
    // More steps than the volume has clusters means that the chain runs in a circle.
    if (++at > v->clusters)
      return fail(PF_ERR_EIO);
  }
  v->hint_dir = first;
  v->hint_ci = ci;
  v->hint_clus = c;
  *sector = clus_sector(v, c) + (idx % per) * 32 / SECTOR_SIZE;
  *offset = (idx * 32) % SECTOR_SIZE;
  return 0;
}

int dir_read_raw(volume *v, uint32_t dir, uint32_t idx, dirent_t *out)
{
  uint32_t s, o;
  int r = dir_sector(v, dir, idx, &s, &o);
  if (r != 0)
    return r;
  uint8_t *b = cache_get(v, v->data_cache, s, true, nullptr);
  if (!b)
    return -1;
  // A copy, because the next cache_get may give this page to another sector.
  memcpy(out, b + o, sizeof(*out));
  return 0;
}

int dir_write_raw(volume *v, uint32_t dir, uint32_t idx, const dirent_t *in)
{
  uint32_t s, o;
  int r = dir_sector(v, dir, idx, &s, &o);
  // Past the end is an error here, unlike in dir_read_raw: a write does not grow the directory,
  // dir_create does that first.
  if (r != 0)
    return r < 0 ? -1 : fail(PF_ERR_EIO);
  cpage *pg;
  uint8_t *b = cache_get(v, v->data_cache, s, true, &pg);
  if (!b)
    return -1;
  memcpy(b + o, in, sizeof(*in));
  return cache_dirty(v, pg);
}

// Returns 0 with the entry and *idx behind it, 1 at the end, -1 on error. Long-name slots lie
// highest first in front of their short entry: with three slots expect goes 2, 1, -1, and only -1
// lets the short entry take the name. A gap, a wrong order or a differing checksum drops the long
// name, not the file.
int dir_next(volume *v, uint32_t dir, uint32_t *idx, entry *out)
{
  uint16_t lbuf[20 * LFN_CHARS + 1];
  int expect = 0;  // long-name slot expected next, 0: none pending
  uint8_t sum = 0;
  int slots = 0;
  uint32_t lfn_first = 0;
  for (;; (*idx)++) {
    dirent_t d;
    int r = dir_read_raw(v, dir, *idx, &d);
    if (r != 0)
      return r;
    if (d.name[0] == 0)
      return 1;
    if (d.name[0] == DIRENT_FREE) {
      expect = 0;
      continue;
    }
    if (d.attr == ATTR_LFN) {
      const lfnent_t &l = reinterpret_cast<const lfnent_t &>(d);
      int ord = l.ord & 0x1f;
      if (l.ord & LFN_LAST) {
        // The bound of 20 keeps the slots and the terminator inside lbuf.
        if (ord < 1 || ord > 20) {
          expect = 0;
          continue;
        }
        slots = ord;
        sum = l.chksum;
        lfn_first = *idx;
        lbuf[slots * LFN_CHARS] = 0;
      } else if (!expect || ord != expect || l.chksum != sum) {
        expect = 0;
        continue;
      }
      lfn_chars(l, lbuf + (ord - 1) * LFN_CHARS);
      expect = ord - 1;
      if (expect == 0)
        expect = -1;  // complete: the short entry comes next
      continue;
    }
    out->d = d;
    out->dir = dir;
    out->index = *idx;
    sfn_display(d, out->sname);
    out->has_lfn = false;
    // The checksum ties the slots to this short name; slots left in front of some other short
    // entry are ignored.
    if (expect == -1 && sfn_checksum(d.name) == sum) {
      int n = 0;
      while (n < slots * LFN_CHARS && lbuf[n] != 0 && n < PF_NAME_MAX)
        n++;
      if (n > 0) {
        memcpy(out->lname, lbuf, n * 2);
        out->lname[n] = 0;
        out->has_lfn = true;
      }
    }
    if (!out->has_lfn) {
      u16cpy(out->lname, out->sname);
      // The set is then the short entry alone, so dir_remove leaves unrelated slots before it
      // untouched.
      lfn_first = *idx;
    }
    out->lfn_first = lfn_first;
    (*idx)++;
    return 0;
  }
}

// Either name matches. Callers tell a missing name from a failed read by ctx.err being
// PF_ERR_ENOENT. After a failure out may hold some other entry that was passed on the way.
int dir_find(volume *v, uint32_t dir, const uint16_t *name, entry *out)
{
  uint32_t idx = 0;
  for (;;) {
    int r = dir_next(v, dir, &idx, out);
    if (r < 0)
      return -1;
    if (r > 0)
      return fail(PF_ERR_ENOENT);
    if (out->d.attr & PF_ATTR_VOLUME)
      continue;
    if (name_eq(name, out->lname) || name_eq(name, out->sname))
      return 0;
  }
}

// The caller sets attributes, cluster, size and times in e->d and makes sure that the name is not
// there yet; the names and the position are filled in here.
int dir_create(volume *v, uint32_t dir, const uint16_t *name, entry *e)
{
  int len = u16len(name);
  uint8_t sfn[11], nt = 0;
  int nlfn = 0;
  bool used = false;
  if (sfn_exact(name, sfn, &nt)) {
    if (sfn_used(v, dir, sfn, &used) != 0)
      return -1;
  }
  if (!sfn_exact(name, sfn, &nt) || used) {
    uint8_t basis[11];
    sfn_basis(name, basis);
    nt = 0;
    uint32_t n = 1;
    for (;; n++) {
      // Each number tried costs a scan of the whole directory in sfn_used.
      if (n > 999999)
        return fail(PF_ERR_EEXIST);
      sfn_numbered(sfn, basis, n);
      if (sfn_used(v, dir, sfn, &used) != 0)
        return -1;
      if (!used)
        break;
    }
    // Rounded up: 20 characters take 2 slots, so 3 entries with the short one.
    nlfn = (len + LFN_CHARS - 1) / LFN_CHARS;
  }
  // A run of nlfn + 1 free entries, growing the directory when needed.
  uint32_t need = uint32_t(nlfn) + 1, run = 0, start = 0;
  bool past_end = false;  // the run reaches the end mark: what follows is unused
  for (uint32_t idx = 0;; idx++) {
    dirent_t d;
    int r = dir_read_raw(v, dir, idx, &d);
    if (r < 0)
      return -1;
    if (r > 0) {
      // The fixed root of FAT12/16 cannot grow.
      if ((dir == 0 && v->fat_bits != 32) || idx >= MAX_ENTRIES)
        return fail(PF_ERR_ENOSPC);
      uint32_t first = dir == 0 ? v->root_clus : dir, last, nc;
      if (chain_last(v, first, &last) != 0)
        return -1;
      if (chain_alloc(v, 1, last, &nc) != 0)
        return -1;
      // Zeroed, as old content of the cluster would be read as entries. The loop goes on into the
      // new cluster and may add another if the run is still too short.
      if (clusters_zero(v, last, nc, 1) != 0)
        return -1;
      d.name[0] = 0;
    }
    if (past_end)
      d.name[0] = 0;  // behind the end mark every entry is unused
    if (d.name[0] == 0 || d.name[0] == DIRENT_FREE) {
      if (run++ == 0)
        start = idx;
      past_end = past_end || d.name[0] == 0;
      if (run == need)
        break;
    } else {
      run = 0;
    }
  }
  if (past_end) {
    // Entries behind an end mark may hold anything: the end mark moves
    // behind the new entries, so that none of that becomes an entry.
    dirent_t d;
    uint32_t after = start + need;
    int r = dir_read_raw(v, dir, after, &d);
    if (r < 0)
      return -1;
    // Written before the new entries, so the old bytes are cut off before the previous end mark is
    // overwritten. When the chain ends at after, no mark is needed.
    if (r == 0 && d.name[0] != 0) {
      dirent_t end{};
      if (dir_write_raw(v, dir, after, &end) != 0)
        return -1;
    }
  }
  uint8_t sum = sfn_checksum(sfn);
  memcpy(e->d.name, sfn, 11);
  e->d.nt_res = nt;
  e->dir = dir;
  e->index = start + uint32_t(nlfn);
  e->lfn_first = start;
  e->has_lfn = nlfn > 0;
  u16cpy(e->lname, name);
  sfn_display(e->d, e->sname);
  int k = 0;
  // The short entry goes last: until it is written, dir_next sees only slots without an owner.
  // With 20 characters and start 5, entry 5 gets slot 2 with LFN_LAST, 6 gets slot 1 and 7 the
  // short entry.
  for (; k < nlfn; k++) {
    int slot = nlfn - k;
    lfnent_t l{};
    l.ord = uint8_t(slot | (k == 0 ? LFN_LAST : 0));
    l.attr = ATTR_LFN;
    l.chksum = sum;
    lfn_fill(l, name, len, slot);
    if (dir_write_raw(v, dir, start + k, reinterpret_cast<const dirent_t *>(&l)) != 0)
      break;
  }
  if (k == nlfn && dir_write_raw(v, dir, e->index, &e->d) == 0)
    return 0;
  // A part of a set of entries is no entry: what was written goes again.
  int err = ctx.err;
  dirent_t gone{};
  gone.name[0] = DIRENT_FREE;
  // Includes entry k, whose write failed but may already have changed the cached page.
  for (int i = 0; i <= k && i <= nlfn; i++)
    dir_write_raw(v, dir, start + uint32_t(i), &gone);
  return fail(err);
}

// Frees the entries only, not the file's clusters; combine relies on this, as the chain then
// belongs to the other file.
int dir_remove(volume *v, const entry &e)
{
  // Every entry of the set, also when one of them fails: no part stays behind.
  int rc = 0, err = 0;
  for (uint32_t i = e.lfn_first; i <= e.index; i++) {
    dirent_t d;
    if (dir_read_raw(v, e.dir, i, &d) != 0) {
      rc = -1;
      err = ctx.err;
      continue;
    }
    d.name[0] = DIRENT_FREE;
    if (dir_write_raw(v, e.dir, i, &d) != 0) {
      rc = -1;
      err = ctx.err;
    }
  }
  return rc ? fail(err) : 0;
}

int dir_update(volume *v, const entry &e) { return dir_write_raw(v, e.dir, e.index, &e.d); }

// A read error also returns false, so *err has to be looked at before false is taken as "not
// empty".
bool dir_empty(volume *v, uint32_t clus, int *err)
{
  entry e;
  uint32_t idx = 0;
  *err = 0;
  for (;;) {
    int r = dir_next(v, clus, &idx, &e);
    if (r < 0) {
      *err = -1;
      return false;
    }
    if (r > 0)
      return true;
    if (is_dot(e.sname) || is_dotdot(e.sname))
      continue;
    return false;
  }
}

// The new cluster is not yet reachable: the caller still has to create the entry in parent that
// points to it. On failure it is freed again, with the first error kept.
int dir_new_cluster(volume *v, uint32_t parent, uint32_t *clus)
{
  uint32_t c;
  if (chain_alloc(v, 1, 0, &c) != 0)
    return -1;
  if (clusters_zero(v, 0, c, 1) != 0) {
    int err = ctx.err;
    chain_free(v, c);
    return fail(err);
  }
  uint16_t date, time;
  get_time(&date, &time);
  dirent_t d{};
  memset(d.name, ' ', 11);
  d.attr = PF_ATTR_DIR;
  d.crt_date = d.wrt_date = d.lst_acc_date = date;
  d.crt_time = d.wrt_time = time;
  d.name[0] = '.';
  dirent_set_cluster(d, c);
  int rc = dir_write_raw(v, c, 0, &d);
  d.name[1] = '.';
  dirent_set_cluster(d, parent);  // 0 for the root, on FAT32 too
  if (rc != 0 || dir_write_raw(v, c, 1, &d) != 0) {
    int err = ctx.err;
    chain_free(v, c);
    return fail(err);
  }
  *clus = c;
  return 0;
}

// ---- Paths ----------------------------------------------------------------------------
namespace {
bool sep(uint16_t c) { return c == '\\' || c == '/'; }

// Directory reached from dir through the component name ("." and ".." too).
int step(volume *v, uint32_t dir, const uint16_t *name, uint32_t *out)
{
  if (is_dot(name)) {
    *out = dir;
    return 0;
  }
  // The root has no ".." entry to look up; going up from it stays there.
  if (is_dotdot(name) && dir == 0) {
    *out = 0;
    return 0;
  }
  entry e;
  if (dir_find(v, dir, name, &e) != 0)
    return -1;
  if (!(e.d.attr & PF_ATTR_DIR))
    return fail(PF_ERR_ENOENT);
  uint32_t c = entry_cluster(v, e);
  if (c == 0 && is_dotdot(name)) {
    *out = 0;
    return 0;
  }
  // The root is known as 0 everywhere, also when an entry names its real cluster: node_busy
  // compares directory numbers, and two numbers for one directory would hide an open file.
  if (v->fat_bits == 32 && c == v->root_clus) {
    *out = 0;
    return 0;
  }
  if (!clus_valid(v, c))
    return fail(PF_ERR_EIO);
  *out = c;
  return 0;
}
}  // namespace

// Splits a path into its parent directory and a last name that is not looked up, so it may be
// missing. "A:\DIR\F.TXT" gives DIR's cluster and "F.TXT"; "A:\" or a path ending in ".." gives an
// empty last, with parent being the directory itself.
int path_resolve(const uint16_t *p, path *out)
{
  if (!p || !p[0])
    return fail(PF_ERR_EINVAL);
  if (u16len(p) > PF_PATH_MAX)
    return fail(PF_ERR_EINVAL);
  volume *v;
  if (p[1] == ':') {
    v = vol_mounted(p[0]);
    p += 2;
  } else {
    if (ctx.cur_vol < 0)
      return fail(PF_ERR_ENOENT);
    v = vol_mounted('A' + ctx.cur_vol);
  }
  if (!v)
    return -1;
  // Without a leading separator the path starts at the volume's current directory, also behind a
  // drive letter: "A:F" is relative.
  uint32_t dir = v->cwd;
  if (sep(*p)) {
    dir = 0;
    while (sep(*p))
      p++;
  }
  out->vol = v;
  out->last[0] = 0;
  while (*p) {
    uint16_t comp[PF_NAME_MAX + 1];
    int n = 0;
    while (*p && !sep(*p)) {
      if (n >= PF_NAME_MAX)
        return fail(PF_ERR_EINVAL);
      comp[n++] = *p++;
    }
    comp[n] = 0;
    while (sep(*p))
      p++;
    if (*p == 0 && !is_dot(comp) && !is_dotdot(comp)) {
      u16cpy(out->last, comp);
      break;
    }
    if (step(v, dir, comp, &dir) != 0)
      return -1;
  }
  out->parent = dir;
  return 0;
}

int path_entry(const uint16_t *p, path *pp, entry *e)
{
  if (path_resolve(p, pp) != 0)
    return -1;
  // The root, "." and ".." as the last part leave no name, hence no entry to return.
  if (!pp->last[0])
    return fail(PF_ERR_EINVAL);
  return dir_find(pp->vol, pp->parent, pp->last, e);
}

int path_dir(const uint16_t *p, volume **vol, uint32_t *dir)
{
  path pp;
  if (path_resolve(p, &pp) != 0)
    return -1;
  *vol = pp.vol;
  if (!pp.last[0]) {
    *dir = pp.parent;
    return 0;
  }
  return step(pp.vol, pp.parent, pp.last, dir);
}

// A file is identified by its directory and the index of its short entry, so an entry must keep
// its place while a handle is open.
bool node_busy(volume *v, uint32_t dir, uint32_t index)
{
  for (auto &n : ctx.nodes)
    if (n.refs > 0 && n.vol == v && n.dir == dir && n.index == index)
      return true;
  return false;
}

}  // namespace fat
