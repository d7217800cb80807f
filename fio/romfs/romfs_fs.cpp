// ROMFS file-system operations for the file API (8-bit paths): open, read,
// seek, stat, directory search and change of directory.
#include <string.h>

#include "fio/romfs/romfs.h"
#include "fio/romfs/romfs_internal.h"

using namespace romfs;

namespace {

// Answers the file API's calls from the tables the reader built at start-up and goes to the
// partition only for file data. A path is first cut into components; files are then found by their
// full name, such as "a/b/c", in the entry table, while searches and directory changes walk the
// node tree. An open file keeps an entry number and a search keeps a node pointer, so neither may
// outlive another romfs_init, which frees those tables.
constexpr int MAX_PATH = 256;
constexpr int MAX_COMPONENTS = 64;

// The pointers in part lead into buf of the same object, so a copied struct would still point into
// the original; pass it by reference.
struct components {
  char buf[MAX_PATH * 2];
  const char *part[MAX_COMPONENTS];
  int n = 0;
};

// Splits text at "\" and "/" into c, applying "." and "..": false when it
// does not fit.
bool split_into(const char *text, components &c, size_t &used)
{
  while (*text) {
    while (*text == '\\' || *text == '/')
      text++;
    if (!*text)
      break;
    size_t len = strcspn(text, "\\/");
    if (len == 1 && text[0] == '.') {
    } else if (len == 2 && text[0] == '.' && text[1] == '.') {
      // At the root ".." is ignored. The bytes of a dropped component are not reclaimed: "a\..\b"
      // leaves one component but uses four bytes of buf.
      if (c.n > 0)
        c.n--;
    } else {
      if (c.n >= MAX_COMPONENTS || used + len + 1 > sizeof(c.buf))
        return false;
      memcpy(c.buf + used, text, len);
      c.buf[used + len] = 0;
      c.part[c.n++] = c.buf + used;
      used += len + 1;
    }
    text += len;
  }
  return true;
}

bool has_drive(const char *p) { return p[0] && p[1] == ':'; }

// The components of a path: behind its drive prefix, or behind the current
// directory's prefix followed by the path.
bool normalise(const char *path, components &c)
{
  size_t used = 0;
  // The drive letter itself is not checked here, and "z:a" counts from the root, not from the
  // current directory.
  if (has_drive(path))
    return split_into(path + 2, c, used);
  char cur[256];
  ff_get_cur_dir(cur);
  cur[255] = 0;
  // The current directory must go in first, so that ".." in the path can remove its components:
  // "z:\a\b\" with "..\c" gives a, c.
  return split_into(has_drive(cur) ? cur + 2 : cur, c, used) && split_into(path, c, used);
}

// The entry name of a path ("a/b/c"): false when it is too long.
bool entry_name(const char *path, char *out, size_t size)
{
  components c;
  if (strlen(path) >= MAX_PATH || !normalise(path, c))
    return false;
  size_t at = 0;
  for (int i = 0; i < c.n; i++) {
    size_t len = strlen(c.part[i]);
    // The 2 leaves room for a separator and the terminator.
    if (at + len + 2 > size)
      return false;
    if (i)
      out[at++] = '/';
    memcpy(out + at, c.part[i], len);
    at += len;
  }
  // A path to the root gives an empty name, which lookup cannot find because the reader refuses
  // entries without a name.
  out[at] = 0;
  return true;
}

// Matches names exactly, including case, and passes over file nodes; with no components it returns
// the starting node.
node *find_dir(node *from, const components &c)
{
  node *d = from;
  for (int i = 0; i < c.n; i++) {
    node *x = d->child;
    while (x && !(x->kind == 0 && strcmp(x->name, c.part[i]) == 0))
      x = x->next;
    if (!x)
      return nullptr;
    d = x;
  }
  return d;
}

int64_t pos_of(const romfs_file_t *f) { return int64_t(uint64_t(f->pos_hi) << 32 | f->pos_lo); }
void set_pos(romfs_file_t *f, int64_t p)
{
  f->pos_lo = uint32_t(uint64_t(p));
  f->pos_hi = uint32_t(uint64_t(p) >> 32);
}

// Glob matching of the search pattern: "*" any run, "?" one character,
// everything else literally.
bool glob(const char *p, const char *s)
{
  if (!*p)
    return !*s;
  // A star either ends here or swallows one character and stays: for "*.b" against "a.b" it takes
  // the "a", then ".b" matches literally.
  if (*p == '*')
    return glob(p + 1, s) || (*s && glob(p, s + 1));
  return *s && (*p == '?' || *p == *s) && glob(p + 1, s + 1);
}

// Search state in the search record's reserved bytes.
struct search {
  // The node to examine next, not the one last returned; null once the search is over.
  node *next;
  char pattern[64];
  uint8_t exact;
};
static_assert(sizeof(search) <= sizeof(FF_DTA::reserved), "fits the search record");

// The reserved bytes are not aligned for the record: it is copied in and out.
search load_search(const FF_DTA *d)
{
  search s;
  memcpy(&s, d->reserved, sizeof(s));
  return s;
}
void store_search(FF_DTA *d, const search &s) { memcpy(d->reserved, &s, sizeof(s)); }

int fill_next(FF_DTA *d)
{
  search s = load_search(d);
  for (node *n = s.next; n; n = n->next) {
    bool match = s.exact ? strcmp(s.pattern, n->name) == 0 : glob(s.pattern, n->name);
    size_t len = strlen(n->name);
    if (!match || len >= 514)
      continue;
    s.next = n->next;
    store_search(d, s);
    d->fs_type = FF_FS_ROMFS;
    // Directories have index -1, so the entry table may be read only for files.
    uint32_t size = n->kind == 1 ? st.entries[n->index].size : 0;
    d->size_lo = size;
    d->size_hi = 0;
    d->attr = n->kind == 0 ? 0x10 : 0;
    memset(d->short_name, 0, sizeof(d->short_name));
    memset(d->long_name, 0, sizeof(d->long_name));
    memcpy(d->short_name, n->name, len);
    memcpy(d->long_name, n->name, len);
    return 0;
  }
  s.next = nullptr;
  store_search(d, s);
  return -1;
}

}  // namespace

extern "C" {

const char *romfs_strerror(int) { return "unknown romfs error"; }

int romfs_fs_open(const char *path, const char *, romfs_file_t *f)
{
  if (!path || !f || !st.initialised || strlen(path) >= MAX_PATH)
    return -1;
  char name[MAX_PATH * 2];
  // The table lists files only, so opening a directory fails here. The mode argument is ignored.
  int i = entry_name(path, name, sizeof(name)) ? lookup(name) : -1;
  if (i < 0) {
    ff_set_last_error(FF_ERRCLASS_ROMFS, -1);
    return -1;
  }
  memset(f, 0, sizeof(*f));
  // Read, seek and eof test this mark; closing clears it, so they refuse a closed file.
  f->kind = 2;
  f->index = i;
  set_pos(f, 0);
  return 0;
}

int romfs_fs_close(romfs_file_t *f)
{
  if (f)
    memset(f, 0, sizeof(*f));
  return 0;
}

uint32_t romfs_fs_read(void *buf, uint32_t size, uint32_t count, romfs_file_t *f)
{
  if (!buf || !f || f->kind != 2 || size == 0)
    return 0;
  int64_t pos = pos_of(f);
  uint32_t fsize = st.entries[f->index].size;
  if (pos >= int64_t(fsize))
    return 0;
  // The product is taken in 64 bits, since size times count can exceed 32.
  uint64_t want = uint64_t(size) * count;
  uint64_t left = uint64_t(fsize) - uint64_t(pos);
  uint32_t n = uint32_t(want < left ? want : left);
  int got = romfs_read_at(f->index, buf, n, uint32_t(pos));
  if (got <= 0)
    return 0;
  set_pos(f, pos + got);
  // The position moves by bytes but whole items are returned: with size 4, count 3 and 10 bytes
  // left, it advances by 10 and returns 2.
  return uint32_t(got) / size;
}

int romfs_fs_seek(romfs_file_t *f, int64_t offset, int origin)
{
  if (!f || f->kind != 2)
    return -1;
  int64_t base;
  switch (origin) {
  case 0: base = 0; break;
  case 1: base = pos_of(f); break;
  case 2: base = int64_t(st.entries[f->index].size); break;
  default: ff_set_last_error(FF_ERRCLASS_FF, -3); return -1;
  }
  // The upper test is rearranged so that the sum cannot overflow. Positions past the end are
  // accepted; reads there return 0.
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) {
    ff_set_last_error(FF_ERRCLASS_FF, -6);
    return -1;
  }
  set_pos(f, base + offset);
  return 0;
}

int64_t romfs_fs_tell(romfs_file_t *f)
{
  if (!f) {
    ff_set_last_error(FF_ERRCLASS_ROMFS, -1);
    return -1;
  }
  return pos_of(f);
}

int romfs_fs_eof(romfs_file_t *f)
{
  if (!f || f->kind != 2) {
    ff_set_last_error(FF_ERRCLASS_ROMFS, -1);
    return -1;
  }
  // True as soon as the position reaches the size, without a read having failed first, so an empty
  // file is at its end right after opening.
  return pos_of(f) >= int64_t(st.entries[f->index].size) ? 1 : 0;
}

int romfs_fs_stat(const char *path, ff_stat_t *s)
{
  char name[MAX_PATH * 2];
  if (!path || !s || strlen(path) >= MAX_PATH || !entry_name(path, name, sizeof(name)))
    return -1;
  int i = lookup(name);
  if (i < 0)
    return -1;
  memset(s, 0, sizeof(*s));
  s->fs_type = FF_FS_ROMFS;
  s->size_lo = st.entries[i].size;
  s->size_hi = 0;
  return 0;
}

int romfs_fs_findfirst(const char *pattern, uint32_t, FF_DTA *d)
{
  if (!pattern || !d || !st.initialised || strlen(pattern) >= 512)
    return -1;
  const char *cut = nullptr;
  for (const char *p = pattern; *p; p++)
    if (*p == '\\' || *p == '/')
      cut = p;
  const char *name = cut ? cut + 1 : pattern;
  char dir[512];
  size_t dlen = cut ? size_t(cut - pattern) : 0;
  memcpy(dir, pattern, dlen);
  dir[dlen] = 0;
  components c;
  size_t used = 0;
  node *from = root();
  if (has_drive(pattern)) {
    if (!split_into(dir + 2, c, used))
      return -1;
  } else if (!normalise(dir, c)) {
    return -1;
  }
  node *dn = find_dir(from, c);
  search s;
  if (!dn || strlen(name) >= sizeof(s.pattern))
    return -1;
  memset(&s, 0, sizeof(s));
  // Taken literally, "*.*" would miss names without a dot, so it becomes "*".
  strcpy(s.pattern, strcmp(name, "*.*") == 0 ? "*" : name);
  s.exact = strpbrk(name, "*?") ? 0 : 1;
  // Children were added at the head of the list, so they come out in reverse order of their
  // creation.
  s.next = dn->child;
  store_search(d, s);
  return fill_next(d);
}

int romfs_fs_findnext(FF_DTA *d)
{
  if (!d || !st.initialised)
    return -1;
  return fill_next(d);
}

int romfs_fs_chdir(const char *path)
{
  components c;
  if (!path || !st.initialised || strlen(path) >= MAX_PATH || !normalise(path, c) || !find_dir(root(), c))
    return -1;
  // Rebuilt from the components, so the stored form is absolute and ends in a backslash: "a/b"
  // from the root becomes "z:\a\b\".
  char cur[256] = "z:\\";
  for (int i = 0; i < c.n; i++) {
    if (strlen(cur) + strlen(c.part[i]) + 2 > sizeof(cur))
      return -1;
    strcat(cur, c.part[i]);
    strcat(cur, "\\");
  }
  // Drive 25 is Z, counting from A as 0. It is set only after the checks above, so a path they
  // refuse leaves the current drive and directory alone.
  ff_set_cur_drive(25);
  return ff_set_cur_dir(cur) == 0 ? 0 : -1;
}

}  // extern "C"
