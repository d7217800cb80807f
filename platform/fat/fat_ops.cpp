// Path operations: remove, rename and move, directories, attributes,
// directory searches, and the operations on many files at once.
#include <string.h>

#include "platform/fat/fat_internal.h"

namespace fat {

namespace {
// Carries out operations on directory entries by path or by search record: removal, renaming,
// directory creation, attribute changes, searches and bulk edits. The wide entry points take the
// api_guard, resolve the path to a volume and an entry, let the helpers edit the FAT and the
// directory through the cache, and flush before they report success on an edit. Error codes travel
// in ctx.err, so code that cleans up after a failure saves the value first and sets it again at
// the end. The 8-bit functions hand over to the wide ones.
constexpr uint8_t USER_ATTRS = PF_ATTR_RDONLY | PF_ATTR_HIDDEN | PF_ATTR_SYSTEM | PF_ATTR_ARCH;

bool has_sep_or_drive(const uint16_t *s)
{
  if (s[0] && s[1] == ':')
    return true;
  for (; *s; s++)
    if (*s == '\\' || *s == '/')
      return true;
  return false;
}

// Is dir inside the tree of directory top (or top itself)?
int inside(volume *v, uint32_t dir, uint32_t top, bool *in)
{
  *in = false;
  // Climbs by way of "..", which is entry 1 of a subdirectory, until it meets top or the root,
  // whose number here is 0. The step limit ends the climb when damaged ".." entries form a ring.
  for (uint32_t depth = 0; depth < MAX_DEPTH * 4; depth++) {
    if (dir == top) {
      *in = true;
      return 0;
    }
    if (dir == 0)
      return 0;
    dirent_t d;
    if (dir_read_raw(v, dir, 1, &d) != 0)
      return -1;
    if (d.name[0] != '.' || d.name[1] != '.')
      return fail(PF_ERR_EIO);
    dir = dirent_cluster(d, v->fat_bits);
    // A ".." entry may name the FAT32 root by its real cluster. It is turned into 0 here, or the
    // root test above would miss it and the climb would go on in the root itself.
    if (v->fat_bits == 32 && dir == v->root_clus)
      dir = 0;
  }
  return fail(PF_ERR_EIO);
}

int do_rename(const uint16_t *from, const uint16_t *to, bool in_place_when_bare)
{
  path po, pn;
  entry e;
  if (path_entry(from, &po, &e) != 0)
    return -1;
  volume *v = po.vol;
  // A rename to a bare name stays in the source's directory; a move resolves the same name as a
  // path of its own.
  if (in_place_when_bare && !has_sep_or_drive(to)) {
    pn.vol = v;
    pn.parent = po.parent;
    if (u16len(to) > PF_NAME_MAX)
      return fail(PF_ERR_EINVAL);
    u16cpy(pn.last, to);
  } else if (path_resolve(to, &pn) != 0) {
    return -1;
  }
  if (pn.vol != v || !pn.last[0] || !name_valid(pn.last))
    return fail(PF_ERR_EINVAL);
  // Open nodes are tied to their entry by directory and index, and both can change below.
  if (node_busy(v, e.dir, e.index))
    return fail(PF_ERR_EACCES);
  entry x;
  if (dir_find(v, pn.parent, pn.last, &x) == 0) {
    // The entry found may be the source itself, for instance when just the case of the name
    // changes; that is no clash.
    if (x.dir != e.dir || x.index != e.index)
      return fail(PF_ERR_EEXIST);
  } else if (ctx.err != PF_ERR_ENOENT) {
    return -1;
  }
  uint32_t clus = entry_cluster(v, e);
  bool is_dir = e.d.attr & PF_ATTR_DIR;
  // A directory moved below itself would be cut off from the root together with its contents. With
  // an unchanged parent this cannot happen, so the climb is saved.
  if (is_dir && pn.parent != po.parent) {
    bool in;
    if (inside(v, pn.parent, clus, &in) != 0)
      return -1;
    if (in)
      return fail(PF_ERR_EINVAL);
  }
  entry ne;
  // The copied record takes the start cluster, size, times and attributes along; the file's data
  // stay where they are.
  ne.d = e.d;
  if (pn.parent == po.parent) {
    // Same directory: free the old entries first so the name can be reused.
    if (dir_remove(v, e) != 0)
      return -1;
    if (dir_create(v, pn.parent, pn.last, &ne) != 0) {
      // Saved first, as putting the old entry back and flushing can overwrite ctx.err.
      int err = ctx.err;
      entry back;
      back.d = e.d;
      dir_create(v, po.parent, e.lname, &back);
      cache_flush(v);
      return fail(err);
    }
  } else {
    // Across directories the new entry is made first: if that fails, the old one is still
    // untouched.
    if (dir_create(v, pn.parent, pn.last, &ne) != 0)
      return -1;
    if (dir_remove(v, e) != 0)
      return -1;
    if (is_dir) {
      dirent_t dd;
      if (dir_read_raw(v, clus, 1, &dd) != 0)
        return -1;
      // The moved directory's ".." still names the old parent. It must follow the move, since the
      // climb in inside depends on it.
      if (dd.name[0] == '.' && dd.name[1] == '.') {
        dirent_set_cluster(dd, pn.parent);
        if (dir_write_raw(v, clus, 1, &dd) != 0)
          return -1;
      }
    }
  }
  return cache_flush(v);
}

int set_attr(const uint16_t *p, uint32_t attr, bool want_dir)
{
  path pp;
  entry e;
  if (path_entry(p, &pp, &e) != 0)
    return -1;
  if (bool(e.d.attr & PF_ATTR_DIR) != want_dir)
    return fail(want_dir ? PF_ERR_ENOENT : PF_ERR_EISDIR);
  // Just the read-only, hidden, system and archive bits come from the caller; the directory and
  // volume bits keep their value whatever attr holds.
  e.d.attr = uint8_t((e.d.attr & ~USER_ATTRS) | (attr & USER_ATTRS));
  if (dir_update(pp.vol, e) != 0)
    return -1;
  // Open nodes hold their own copy of the attributes, which has to follow the entry.
  for (auto &n : ctx.nodes)
    if (n.refs > 0 && n.vol == pp.vol && n.dir == e.dir && n.index == e.index)
      n.attr = e.d.attr;
  return cache_flush(pp.vol);
}

// A volume label is selected by its own mask bit alone. For other entries, hidden, system and
// directory must each be allowed by the mask: a file that is both hidden and system is passed over
// when the mask names just hidden. Read-only and archive never exclude an entry.
bool attr_selected(uint8_t attr, uint32_t mask)
{
  if (attr & PF_ATTR_VOLUME)
    return mask & PF_ATTR_VOLUME;
  return !((attr & (PF_ATTR_HIDDEN | PF_ATTR_SYSTEM | PF_ATTR_DIR)) & ~mask);
}

void fill_found(pf_dta_t *dta, const entry &e)
{
  dta->time = e.d.wrt_time;
  dta->date = e.d.wrt_date;
  dta->size = e.d.file_size;
  dta->attr = e.d.attr;
  // pfl_w_chmod_entry returns to the entry through this index, without a path look-up.
  dta->ent_index = e.index;
  u16cpy(dta->short_name_w, e.sname);
  u16cpy(dta->long_name_w, e.lname);
  to8(e.sname, dta->short_name, sizeof(dta->short_name));
  to8(e.lname, dta->long_name, sizeof(dta->long_name));
}

int search_next(pf_dta_t *dta)
{
  // The whole state of a search lives in the caller's record, so it is checked anew on each call.
  if (dta->magic != PF_DTA_MAGIC || dta->vol >= PF_MAX_VOLUMES)
    return fail(PF_ERR_EINVAL);
  volume *v = vol_mounted('A' + int(dta->vol));
  if (!v)
    return -1;
  // The stored cluster and index mean something just for the mount they were taken from; after a
  // remount the search must be started again.
  if (v->mount_id != dta->mount_id)
    return fail(PF_ERR_ENOEXEC);
  // The record is the caller's memory, so the pattern is terminated here before name_match runs
  // along it.
  dta->pattern[255] = 0;
  for (;;) {
    entry e;
    // The result is 0 for an entry, positive at the end of the directory and negative on an error.
    // next_index moves on with it, so a later call resumes behind this entry.
    int r = dir_next(v, dta->dir_cluster, &dta->next_index, &e);
    if (r < 0)
      return -1;
    if (r > 0)
      return fail(PF_ERR_ENOENT);
    if (!attr_selected(e.d.attr, dta->attr_mask))
      continue;
    if (!name_match(dta->pattern, e.lname) && !name_match(dta->pattern, e.sname))
      continue;
    fill_found(dta, e);
    return 0;
  }
}

// Ends an edit that gave clusters back: the cached sectors are written, and
// on FAT32 the FSInfo sector with the new free count, as closing a written
// file does, so that the medium's count follows its FAT.
int flush_freed(volume *v) { return cache_flush_dirs_first(v) != 0 || fsinfo_write(v) != 0 ? -1 : 0; }

// Matching plain files of a directory, one callback each; counts successes.
template <typename F>
int each_file(const uint16_t *dirp, const uint16_t *pattern, uint32_t *count, F fn)
{
  if (count)
    *count = 0;
  if (!dirp || !pattern || !pattern[0])
    return fail(PF_ERR_EINVAL);
  volume *v;
  uint32_t dir;
  if (path_dir(dirp, &v, &dir) != 0)
    return -1;
  int rc = 0, err = 0;
  uint32_t idx = 0, n = 0;
  for (;;) {
    entry e;
    int r = dir_next(v, dir, &idx, &e);
    if (r < 0)
      return -1;
    if (r > 0)
      break;
    if (e.d.attr & (PF_ATTR_DIR | PF_ATTR_VOLUME))
      continue;
    if (!name_match(pattern, e.lname) && !name_match(pattern, e.sname))
      continue;
    // One failure does not end the run: the other files are still tried and the last error is
    // reported. If one of three matching files fails, count is 2 and the call still returns an
    // error.
    if (fn(v, e) == 0) {
      n++;
    } else {
      rc = -1;
      err = ctx.err;
    }
  }
  if (count)
    *count = n;
  // Flushed even when some files failed, because the others have been changed. The flush may alter
  // ctx.err, so the saved error is set again below.
  if (flush_freed(v) != 0)
    return -1;
  return rc ? fail(err) : 0;
}

int remove_file(volume *v, const entry &e, bool force_rdonly)
{
  if ((e.d.attr & PF_ATTR_RDONLY) && !force_rdonly)
    return fail(PF_ERR_EACCES);
  if (node_busy(v, e.dir, e.index))
    return fail(PF_ERR_EACCES);
  uint32_t c = entry_cluster(v, e);
  // An empty file has cluster 0 and no chain to free. chain_free checks the whole chain before
  // changing it, so a damaged one stops the removal with the entry still in place.
  if (c && chain_free(v, c) != 0)
    return -1;
  return dir_remove(v, e);
}

// Deletes the tree below directory top, then top's own entry.
int delete_tree(volume *v, const entry &top)
{
  struct level {
    uint32_t clus;     // directory being emptied
    uint32_t next;     // next entry index to look at in it
    uint32_t ent_dir;  // where its own entry is
    uint32_t ent_index;
    uint32_t ent_lfn;
  } st[MAX_DEPTH];
  // An explicit stack replaces recursion: st[0] to st[sp] is the path from top to the directory
  // being emptied. Each level keeps its own next index, so after a subdirectory is gone the work
  // resumes in its parent where it stopped.
  int sp = 0;
  uint32_t len;
  st[0] = {entry_cluster(v, top), 0, top.dir, top.index, top.lfn_first};
  // Each directory's chain is checked before anything in it is deleted.
  if (!clus_valid(v, st[0].clus) || chain_length(v, st[0].clus, &len) != 0)
    return fail(PF_ERR_EIO);
  for (;;) {
    level &l = st[sp];
    entry e;
    int r = dir_next(v, l.clus, &l.next, &e);
    if (r < 0)
      return -1;
    if (r == 0) {
      // "." and ".." lead back to the directory itself and its parent; following them would leave
      // the subtree.
      if (e.sname[0] == '.' && (e.sname[1] == 0 || (e.sname[1] == '.' && e.sname[2] == 0)))
        continue;
      if (e.d.attr & PF_ATTR_VOLUME)
        continue;
      if (e.d.attr & PF_ATTR_DIR) {
        // The limit protects the fixed stack and also ends the descent if damaged entries make
        // directories contain each other.
        if (sp + 1 >= int(MAX_DEPTH))
          return fail(PF_ERR_EBUSY);
        uint32_t c = entry_cluster(v, e);
        // Checked on the way down, because chain_free would refuse a damaged chain only after the
        // directory's contents were gone.
        if (!clus_valid(v, c) || chain_length(v, c, &len) != 0)
          return fail(PF_ERR_EIO);
        st[++sp] = {c, 0, e.dir, e.index, e.lfn_first};
        continue;
      }
      // Read-only files go too. An open file or an error stops the whole run, and what was deleted
      // before it stays deleted.
      if (remove_file(v, e, true) != 0)
        return -1;
      continue;
    }
    // Empty now: free it and remove its entry from its parent.
    if (v->cwd == l.clus)
      v->cwd = 0;
    if (chain_free(v, l.clus) != 0)
      return -1;
    entry own;
    own.dir = l.ent_dir;
    own.index = l.ent_index;
    own.lfn_first = l.ent_lfn;
    if (dir_remove(v, own) != 0)
      return -1;
    // Level 0 is top itself; once its entry is gone the tree is done.
    if (sp-- == 0)
      return 0;
  }
}

}  // namespace

}  // namespace fat

using namespace fat;

extern "C" {

int pfl_w_remove(const uint16_t *p)
{
  api_guard g;
  path pp;
  entry e;
  if (path_entry(p, &pp, &e) != 0)
    return -1;
  if (e.d.attr & PF_ATTR_DIR)
    return fail(PF_ERR_EISDIR);
  if (remove_file(pp.vol, e, false) != 0)
    return -1;
  return flush_freed(pp.vol);
}

int pfl_w_rename(const uint16_t *o, const uint16_t *n)
{
  api_guard g;
  if (!o || !n || !n[0])
    return fail(PF_ERR_EINVAL);
  return do_rename(o, n, true);
}

int pfl_w_move(const uint16_t *o, const uint16_t *n)
{
  api_guard g;
  if (!o || !n || !n[0])
    return fail(PF_ERR_EINVAL);
  return do_rename(o, n, false);
}

int pfl_w_mkdir(const uint16_t *p)
{
  api_guard g;
  path pp;
  // A null path gets its error here, while a failed path_resolve keeps its own.
  if (!p || path_resolve(p, &pp) != 0)
    return p ? -1 : fail(PF_ERR_EINVAL);
  volume *v = pp.vol;
  // An empty last component means that the path names the root, which exists already.
  if (!pp.last[0])
    return fail(PF_ERR_EEXIST);
  entry e;
  if (dir_find(v, pp.parent, pp.last, &e) == 0)
    return fail(PF_ERR_EEXIST);
  if (ctx.err != PF_ERR_ENOENT)
    return -1;
  if (!name_valid(pp.last))
    return fail(PF_ERR_EINVAL);
  uint32_t c;
  // The new directory's cluster is made before its entry, so the entry has a valid start cluster
  // from the moment it is created.
  if (dir_new_cluster(v, pp.parent, &c) != 0)
    return -1;
  memset(&e.d, 0, sizeof(e.d));
  e.d.attr = PF_ATTR_DIR;
  get_time(&e.d.crt_date, &e.d.crt_time);
  e.d.wrt_date = e.d.lst_acc_date = e.d.crt_date;
  e.d.wrt_time = e.d.crt_time;
  dirent_set_cluster(e.d, c);
  if (dir_create(v, pp.parent, pp.last, &e) != 0) {
    // Without its entry the new cluster would be lost, so it is given back; the error is saved
    // because this clean-up can overwrite it.
    int err = ctx.err;
    chain_free(v, c);
    cache_flush(v);
    return fail(err);
  }
  return cache_flush(v);
}

int pfl_w_rmdir(const uint16_t *p)
{
  api_guard g;
  path pp;
  entry e;
  if (path_entry(p, &pp, &e) != 0)
    return -1;
  volume *v = pp.vol;
  if (!(e.d.attr & PF_ATTR_DIR))
    return fail(PF_ERR_ENOENT);
  if (e.d.attr & PF_ATTR_RDONLY)
    return fail(PF_ERR_EACCES);
  uint32_t c = entry_cluster(v, e);
  if (!clus_valid(v, c))
    return fail(PF_ERR_EIO);
  int err;
  // false has two meanings: with err set the directory could not be checked and the error stands,
  // with err 0 it still has entries.
  if (!dir_empty(v, c, &err))
    return err ? -1 : fail(PF_ERR_ENOTEMPTY);
  // Unlike pfl_w_deletedir, which moves the current directory to the root, this call refuses to
  // remove it.
  if (v->cwd == c)
    return fail(PF_ERR_EBUSY);
  if (chain_free(v, c) != 0 || dir_remove(v, e) != 0)
    return -1;
  return flush_freed(v);
}

int pfl_w_chmod(const uint16_t *p, uint32_t attr)
{
  api_guard g;
  return set_attr(p, attr, false);
}

int pfl_w_chdmod(const uint16_t *p, uint32_t attr)
{
  api_guard g;
  return set_attr(p, attr, true);
}

int pfl_w_fsfirst(const uint16_t *pattern, uint32_t mask, pf_dta_t *dta)
{
  api_guard g;
  if (!pattern || !dta)
    return fail(PF_ERR_EINVAL);
  path pp;
  if (path_resolve(pattern, &pp) != 0)
    return -1;
  memset(dta, 0, sizeof(*dta));
  if (pp.last[0]) {
    u16cpy(dta->pattern, pp.last);
  } else {
    // A path that ends in a directory lists everything in it; the memset above supplies the
    // terminator.
    dta->pattern[0] = '*';
  }
  dta->magic = PF_DTA_MAGIC;
  dta->vol = uint32_t(pp.vol->index);
  dta->mount_id = pp.vol->mount_id;
  dta->dir_cluster = pp.parent;
  dta->attr_mask = mask;
  return search_next(dta);
}

int pfl_w_fsnext(pf_dta_t *dta)
{
  api_guard g;
  if (!dta)
    return fail(PF_ERR_EINVAL);
  return search_next(dta);
}

// The record carries both the 8-bit and the wide names, so one function serves both kinds of
// search.
int pfl_fsnext(pf_dta_t *dta) { return pfl_w_fsnext(dta); }

int pfl_w_chmod_entry(pf_dta_t *dta, uint32_t mask, uint32_t attr)
{
  api_guard g;
  if (!dta || dta->magic != PF_DTA_MAGIC || dta->vol >= PF_MAX_VOLUMES)
    return fail(PF_ERR_EINVAL);
  volume *v = vol_mounted('A' + int(dta->vol));
  if (!v)
    return -1;
  if (v->mount_id != dta->mount_id)
    return fail(PF_ERR_ENOEXEC);
  dirent_t d;
  if (dir_read_raw(v, dta->dir_cluster, dta->ent_index, &d) != 0)
    return -1;
  // The slot is read afresh and may have changed since the search: a free slot, the end mark or a
  // long-name entry is no file to change.
  if (d.name[0] == 0 || d.name[0] == DIRENT_FREE || d.attr == ATTR_LFN)
    return fail(PF_ERR_ENOENT);
  uint8_t m = uint8_t(mask & USER_ATTRS);
  // mask picks the bits and attr gives their values: with just read-only in mask, a hidden bit in
  // attr has no effect.
  d.attr = uint8_t((d.attr & ~m) | (attr & m));
  if (dir_write_raw(v, dta->dir_cluster, dta->ent_index, &d) != 0)
    return -1;
  dta->attr = d.attr;
  return cache_flush(v);
}

int pfl_chmod_entry(pf_dta_t *dta, uint32_t mask, uint32_t attr)
{
  return pfl_w_chmod_entry(dta, mask, attr);
}

int pfl_w_cleandir(const uint16_t *dir, const uint16_t *pattern, uint32_t mode, uint32_t *count)
{
  api_guard g;
  // Mode bit 0: read-only files go too.
  bool force = mode & 1;
  // each_file passes over directories, so subdirectories and their contents stay.
  return each_file(dir, pattern, count,
                   [force](volume *v, const entry &e) { return remove_file(v, e, force); });
}

int pfl_w_deletedir(const uint16_t *p)
{
  api_guard g;
  path pp;
  entry e;
  if (path_entry(p, &pp, &e) != 0)
    return -1;
  if (!(e.d.attr & PF_ATTR_DIR))
    return fail(PF_ERR_ENOENT);
  int rc = delete_tree(pp.vol, e);
  // A run that stopped half-way has still freed clusters, so the flush follows in either case and
  // the first error is kept across it.
  int err = ctx.err;
  if (flush_freed(pp.vol) != 0)
    return -1;
  return rc ? fail(err) : 0;
}

int pfl_w_set_dir_files_attr(const uint16_t *dir, const uint16_t *pattern, uint32_t mask, uint32_t attr,
                             uint32_t *count)
{
  api_guard g;
  uint8_t m = uint8_t(mask & USER_ATTRS);
  return each_file(dir, pattern, count, [m, attr](volume *v, const entry &e) {
    // The callback gets a constant entry, so the new attributes go into a copy that is then
    // written back.
    entry x = e;
    x.d.attr = uint8_t((x.d.attr & ~m) | (attr & m));
    return dir_update(v, x);
  });
}

// ---- 8-bit forms ----------------------------------------------------------------------------
int pfl_remove(const char *p)
{
  // The 8-bit forms take no api_guard themselves; the wide function they call does.
  FAT_WIDE_PATH(p, w);
  return pfl_w_remove(w);
}
int pfl_rename(const char *o, const char *n)
{
  FAT_WIDE_PATH(o, a);
  FAT_WIDE_PATH(n, b);
  return pfl_w_rename(a, b);
}
int pfl_move(const char *o, const char *n)
{
  FAT_WIDE_PATH(o, a);
  FAT_WIDE_PATH(n, b);
  return pfl_w_move(a, b);
}
int pfl_mkdir(const char *p)
{
  FAT_WIDE_PATH(p, w);
  return pfl_w_mkdir(w);
}
int pfl_rmdir(const char *p)
{
  FAT_WIDE_PATH(p, w);
  return pfl_w_rmdir(w);
}
int pfl_chmod(const char *p, uint32_t attr)
{
  FAT_WIDE_PATH(p, w);
  return pfl_w_chmod(w, attr);
}
int pfl_chdmod(const char *p, uint32_t attr)
{
  FAT_WIDE_PATH(p, w);
  return pfl_w_chdmod(w, attr);
}
int pfl_fsfirst(const char *pattern, uint32_t mask, pf_dta_t *dta)
{
  FAT_WIDE_PATH(pattern, w);
  return pfl_w_fsfirst(w, mask, dta);
}
int pfl_cleandir(const char *dir, const char *pattern, uint32_t mode, uint32_t *count)
{
  FAT_WIDE_PATH(dir, a);
  FAT_WIDE_PATH(pattern, b);
  return pfl_w_cleandir(a, b, mode, count);
}
int pfl_deletedir(const char *p)
{
  FAT_WIDE_PATH(p, w);
  return pfl_w_deletedir(w);
}
int pfl_set_dir_files_attr(const char *dir, const char *pattern, uint32_t mask, uint32_t attr,
                           uint32_t *count)
{
  FAT_WIDE_PATH(dir, a);
  FAT_WIDE_PATH(pattern, b);
  return pfl_w_set_dir_files_attr(a, b, mask, attr, count);
}

}  // extern "C"
