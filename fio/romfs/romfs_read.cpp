// ROMFS start-up and reads: the partition found by the boot device, its bad
// blocks, the directory checked against the partition and the tree of names.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "fio/nand/nand.h"
#include "fio/romfs/romfs.h"
#include "fio/romfs/romfs_format.h"
#include "fio/romfs/romfs_internal.h"
#include "fio/scardmgr/smedia.h"

namespace romfs {

state st;

node *root() { return st.nodes; }

int lookup(const char *name)
{
  if (!st.initialised || !name)
    return -1;
  for (uint32_t i = 0; i < st.count; i++)
    if (strcmp(st.entries[i].name, name) == 0)
      return int(i);
  return -1;
}

namespace {

bool is_bad(uint32_t block)
{
  if (st.bad_overflow)
    return nand_dev_is_bad_block(block) != 0;
  for (uint32_t i = 0; i < st.bad_count; i++)
    if (st.bad[i] == block)
      return true;
  return false;
}

// Physical block of logical block n: the n-th good block of the partition.
int64_t physical(uint32_t n)
{
  for (uint32_t b = st.first_block; b < st.first_block + st.blocks; b++) {
    if (is_bad(b))
      continue;
    if (n-- == 0)
      return b;
  }
  return -1;
}

// Reads len bytes from pos in units of the page (NAND) or sector (sector
// media): whole units straight into out, a partial one through the page
// buffer. run(unit, count, dst) reads count units from unit number unit and
// returns the units it may read at once there (0 on failure).
template <typename F>
int read_units(uint32_t pos, uint8_t *out, uint32_t len, F run)
{
  uint32_t us = st.page_size;
  while (len) {
    uint32_t unit = pos / us, at = pos % us, n;
    if (at == 0 && len >= us) {
      uint32_t got = run(unit, len / us, out);
      if (!got)
        return -1;
      n = got * us;
    } else {
      n = us - at < len ? us - at : len;
      if (!run(unit, 1, st.page))
        return -1;
      memcpy(out, st.page + at, n);
    }
    out += n;
    pos += n;
    len -= n;
  }
  return 0;
}

// Units of the NAND partition: pages of its good blocks, at most to the
// end of a block at once.
uint32_t nand_units(uint32_t unit, uint32_t count, uint8_t *dst)
{
  int64_t b = physical(unit / st.pages_per_block);
  uint32_t page = unit % st.pages_per_block;
  if (count > st.pages_per_block - page)
    count = st.pages_per_block - page;
  if (b < 0 || nand_dev_read(uint32_t(b), page, count, dst, NAND_AREA_MAIN_ECC) != 0)
    return 0;
  return count;
}

uint32_t sm_units(uint32_t unit, uint32_t count, uint8_t *dst)
{
  return sm_part_read(FLPART_ROM, dst, unit, count) == 0 ? count : 0;
}

bool choose_media()
{
  uint32_t boot = rct_get_boot_from();
  if (boot & RCT_BOOT_NAND) {
    nand_dev_t *d = nand_get_dev();
    const flpart_pair_t &p = flpart_get_layout()->part[FLPART_ROM];
    if (!d->found || !p.blocks)
      return false;
    st.media = 0;
    st.first_block = p.start;
    st.blocks = p.blocks;
    st.pages_per_block = d->pages_per_block;
    st.page_size = d->main_size;
  } else if (boot & RCT_BOOT_SM) {
    sm_part_t *t = sm_get_part_table();
    if (!t || !t->ready)
      return false;
    st.media = 2;
    st.first_block = t->part[FLPART_ROM].start / 32;
    st.blocks = t->part[FLPART_ROM].count / 32;
    st.pages_per_block = 32;
    st.page_size = 512;
  } else {
    return false;
  }
  st.block_size = st.pages_per_block * st.page_size;
  return true;
}

void scan_bad_blocks()
{
  bool warned = false;
  for (uint32_t b = st.first_block; b < st.first_block + st.blocks; b++) {
    if (!nand_dev_is_bad_block(b))
      continue;
    if (st.bad_count < ROMFS_MAX_BAD) {
      st.bad[st.bad_count++] = b;
    } else {
      // Bad blocks past the list are still skipped: reads test each block.
      st.bad_overflow = true;
      if (!warned)
        printk("Warning -- romfs too many bad blocks...");
      warned = true;
    }
  }
}

// Bytes of the partition that hold data (its good blocks).
uint64_t usable_bytes()
{
  uint32_t good = st.blocks;
  if (st.media == 0)
    for (uint32_t b = st.first_block; b < st.first_block + st.blocks; b++)
      good -= is_bad(b) ? 1 : 0;
  return uint64_t(good) * st.block_size;
}

void *alloc(void **raw, uint32_t size)
{
  void *p = nullptr;
  return get_align_buf(&p, raw, size, 8, 1) == 0 ? p : nullptr;
}

// Checks every entry against the partition and copies it: false (printed)
// for an image that cannot be read safely.
bool load_entries(uint64_t part_bytes, uint32_t dir_end)
{
  for (uint32_t i = 0; i < st.count; i++) {
    const uint8_t *e = st.header + ROMFS_DIR_OFFSET + i * ROMFS_ENTRY_SIZE;
    entry &x = st.entries[i];
    size_t n = strnlen(reinterpret_cast<const char *>(e + ROMFS_ENT_NAME), ROMFS_NAME_LEN);
    memcpy(x.name, e + ROMFS_ENT_NAME, n);
    x.name[n] = 0;
    x.offset = get_le32(e + ROMFS_ENT_OFFSET);
    x.size = get_le32(e + ROMFS_ENT_SIZE);
    if (n == 0 || x.offset < dir_end || uint64_t(x.offset) + x.size > part_bytes) {
      printk("ROMFS: entry %u (offset 0x%x, size %u) lies outside the partition", unsigned(i),
             unsigned(x.offset), unsigned(x.size));
      return false;
    }
  }
  return true;
}

node *child_named(node *dir, const char *name, size_t len)
{
  for (node *c = dir->child; c; c = c->next)
    if (strlen(c->name) == len && strncmp(c->name, name, len) == 0)
      return c;
  return nullptr;
}

// The tree of names: a directory node per missing component, a file node
// per entry; new children go to the head of their parent's list.
void build_tree(char *names)
{
  uint32_t used = 1;
  node *r = st.nodes;
  *r = {r, nullptr, nullptr, 0, "", -1};
  for (uint32_t i = 0; i < st.count; i++) {
    const char *s = st.entries[i].name;
    if (*s == '/')
      s++;
    node *dir = r;
    for (;;) {
      const char *slash = strchr(s, '/');
      size_t len = slash ? size_t(slash - s) : strlen(s);
      memcpy(names, s, len);
      names[len] = 0;
      node *c = slash ? child_named(dir, s, len) : nullptr;
      if (!c) {
        c = &st.nodes[used++];
        *c = {dir, nullptr, dir->child, slash ? 0u : 1u, names, slash ? -1 : int32_t(i)};
        dir->child = c;
        names += len + 1;
      }
      if (!slash)
        break;
      dir = c;
      s = slash + 1;
    }
  }
}

void release()
{
  void **raws[] = {&st.header_raw, &st.entries_raw, &st.nodes_raw, &st.page_raw};
  for (void **raw : raws)
    if (*raw) {
      (void)rel_align_buf(*raw, 1);
      *raw = nullptr;
    }
}

bool start()
{
  if (!choose_media())
    return false;
  if (st.media == 0)
    scan_bad_blocks();
  st.page = static_cast<uint8_t *>(alloc(&st.page_raw, st.page_size < 2048 ? 2048 : st.page_size));
  if (!st.page)
    return false;
  uint8_t head[ROMFS_DIR_OFFSET];
  if (read_blocks(0, head, sizeof(head)) != 0 || get_le32(head + 4) != ROMFS_MAGIC)
    return false;
  uint64_t part_bytes = usable_bytes();
  uint32_t n = get_le32(head);
  // The directory must fit the partition before anything is allocated for it.
  if (uint64_t(n) * ROMFS_ENTRY_SIZE + ROMFS_DIR_OFFSET > part_bytes) {
    printk("ROMFS: %u files do not fit the partition", unsigned(n));
    return false;
  }
  uint32_t dir_end = ROMFS_DIR_OFFSET + n * ROMFS_ENTRY_SIZE;
  uint32_t hdr = (dir_end + st.block_size - 1) / st.block_size * st.block_size;
  st.header = static_cast<uint8_t *>(alloc(&st.header_raw, hdr));
  st.entries = static_cast<entry *>(alloc(&st.entries_raw, (n ? n : 1) * uint32_t(sizeof(entry))));
  st.nodes = static_cast<node *>(alloc(&st.nodes_raw, (2 * n + 1) * uint32_t(sizeof(node))));
  if (!st.header || !st.entries || !st.nodes || read_blocks(0, st.header, dir_end) != 0)
    return false;
  st.count = n;
  if (!load_entries(part_bytes, dir_end))
    return false;
  // Component names are stored behind the nodes' entries: at most the
  // entries' names and a terminator each.
  char *names = reinterpret_cast<char *>(st.header);  // the raw directory is no longer needed
  build_tree(names);
  return true;
}

}  // namespace

int read_blocks(uint32_t pos, void *buf, uint32_t len)
{
  uint8_t *out = static_cast<uint8_t *>(buf);
  return st.media == 0 ? read_units(pos, out, len, nand_units) : read_units(pos, out, len, sm_units);
}

}  // namespace romfs

using namespace romfs;

extern "C" {

int romfs_init(void)
{
  release();
  if (st.mtx > 0)
    (void)del_mtx(st.mtx);
  memset(&st, 0, sizeof(st));
  T_CMTX cm = {TA_INHERIT, 0};
  ER_ID id = acre_mtx(&cm);
  st.mtx = id > 0 ? id : 0;
  if (!start()) {
    release();
    st.initialised = 0;
    st.count = 0;
    printk("ROMFS: failed to initialize!");
    return -1;
  }
  st.initialised = 1;
  printk("ROMFS: initialized");
  return 0;
}

int romfs_is_init(void) { return st.initialised; }
int romfs_get_state(void) { return st.initialised; }

int romfs_get_volume_info(int, romfs_volinfo_t *info)
{
  if (!st.initialised || !info)
    return -1;
  memset(info, 0, sizeof(*info));
  strcpy(info->label, "vex_romfs\n");
  info->total = st.blocks;
  info->free = 0;
  info->unit = st.block_size;
  info->one = 1;
  return 0;
}

int romfs_file_exists(const char *name) { return lookup(name) >= 0 ? 1 : 0; }

int romfs_get_file_size(const char *name)
{
  int i = lookup(name);
  return i < 0 ? -1 : int(st.entries[i].size);
}

int romfs_get_file_count(void) { return st.initialised ? int(st.count) : 0; }

int romfs_get_file_name(int index, char *buf, uint32_t size)
{
  if (!st.initialised || index < 0 || uint32_t(index) >= st.count || !buf)
    return -1;
  size_t n = strlen(st.entries[index].name);
  if (n + 1 > size)
    return -1;
  memcpy(buf, st.entries[index].name, n + 1);
  return 0;
}

int romfs_get_file_size_at(int index)
{
  if (!st.initialised || index < 0 || uint32_t(index) >= st.count)
    return -1;
  return int(st.entries[index].size);
}

int romfs_read_at(int index, void *buf, uint32_t len, uint32_t pos)
{
  if (!st.initialised || index < 0 || uint32_t(index) >= st.count || !buf)
    return -1;
  const entry &e = st.entries[index];
  if (pos > e.size)
    return -1;
  if (len > e.size - pos)
    len = e.size - pos;
  if (!len)
    return 0;
  mtx_guard lock(st.mtx);
  return read_blocks(e.offset + pos, buf, len) == 0 ? int(len) : -1;
}

int romfs_read_file(const char *name, void *buf, uint32_t offset, uint32_t len)
{
  return romfs_read_at(lookup(name), buf, len, offset);
}

}  // extern "C"
