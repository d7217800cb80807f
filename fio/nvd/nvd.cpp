// Non-volatile store: the core operations on an object record and the
// object interface with its locks.
#include "fio/nvd/nvd.h"

#include <string.h>

#include "base/byteorder.h"
#include "base/crc.h"
#include "base/sector.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/nftl/nftl.h"
#include "fio/scardmgr/smedia.h"

namespace {

// Stores numbered items as chains of sectors in a partition. The meta data, kept in copies at the
// partition's start, is a header with the item entries and a table (oat) with one word a sector.
// The nvd_obj_ functions go through locked() to a core operation, which runs nvd_init first if the
// store is not yet set up. A save writes its data into free sectors, edits the meta data in memory
// and then has nvd_save_meta write it over a copy not in force; only that last write makes the
// change count. If a step fails, memory is restored from the undo buffer.
constexpr uint32_t HEADER = sizeof(nvd_meta_t);
// Byte offset of the header's crc word. The checksum is computed with this word as zero, on saving
// and on reading alike, so the offset must follow any change of the header's layout.
constexpr uint32_t CRC_OFFSET = 0x68;

nvd_obj_t objs[NVD_OBJS];

const char *name(const nvd_obj_t &o) { return o.id == 0 ? "nvd-pref" : "nvd-calib"; }

uint32_t crc_of(const void *p, uint32_t n) { return crc32_update(0, p, n); }

// ---- Backing partitions ------------------------------------------------------------------------

int nftl_is_init(int part) { return nftl_api_is_init(part); }
int nftl_init_part(int part, int mode) { return nftl_api_init(part, mode); }
uint32_t nftl_sectors(int part) { return nftl_api_get_sectors(part); }
int nftl_read(int part, void *buf, uint32_t s, uint32_t n)
{
  return nftl_api_read(part, static_cast<uint8_t *>(buf), s, int(n)) == 0 ? 0 : -1;
}
int nftl_write(int part, const void *buf, uint32_t s, uint32_t n)
{
  return nftl_api_write(part, static_cast<const uint8_t *>(buf), s, int(n)) == 0 ? 0 : -1;
}
int nftl_erase(int part, int flag) { return nftl_api_erase_partition(part, flag); }

// Reports ready at once, so nvd_init does not go on to call sm_init.
int sm_is_init(int) { return 1; }
int sm_init(int, int) { return 0; }
uint32_t sm_sectors(int part) { return sm_get_part_sectors(part); }
int sm_read(int part, void *buf, uint32_t s, uint32_t n)
{
  return sm_part_read(part, buf, s, n) == 0 ? 0 : -1;
}
int sm_write(int part, const void *buf, uint32_t s, uint32_t n)
{
  return sm_part_write(part, buf, s, n) == 0 ? 0 : -1;
}
int sm_erase(int part, int) { return sm_part_erase(part); }

// The entries are positional: both tables must keep the member order of nvd_backing_t.
const nvd_backing_t NFTL_OPS = {nftl_is_init, nftl_init_part, nftl_sectors,
                                nftl_read,    nftl_write,     nftl_erase};
const nvd_backing_t SM_OPS = {sm_is_init, sm_init, sm_sectors, sm_read, sm_write, sm_erase};

// ---- Meta data ---------------------------------------------------------------------------------

uint32_t meta_size(const nvd_obj_t &o) { return HEADER + 4 * o.sectors; }
// Rounds up to whole sectors. The table alone takes 1024 bytes for a partition of 256 sectors, and
// the header comes on top.
uint32_t meta_sectors(const nvd_obj_t &o) { return (meta_size(o) + SECTOR_SIZE - 1) / SECTOR_SIZE; }
// The object's number goes into the top byte, 0x30 for object 0 and 0x31 for object 1, so neither
// object accepts the other's meta data.
uint32_t magic(const nvd_obj_t &o) { return 0x3044564eu + uint32_t(o.id) * 0x1000000u; }

void fresh_meta(nvd_obj_t &o)
{
  uint32_t m = meta_sectors(o);
  memset(&o.meta, 0, sizeof o.meta);
  o.meta.magic = magic(o);
  o.meta.meta_size = meta_size(o);
  o.meta.meta_sectors = m;
  o.meta.free_sectors = o.sectors - NVD_META_COPIES * m;
  // Zero has to be the free mark here, since nvd_add_object looks for NVD_OAT_FREE. Only the
  // sectors of the meta copies are then marked as taken.
  memset(o.oat, 0, 4 * o.sectors);
  for (uint32_t s = 0; s < NVD_META_COPIES * m; s++)
    o.oat[s] = NVD_OAT_META;
  o.cur_copy = NVD_META_COPIES - 1;  // the first save goes to copy 0
}

// Header and table as little-endian bytes.
void put_meta(const nvd_meta_t &h, const uint32_t *oat, uint32_t sectors, uint8_t *b)
{
  // The header is handled as an array of 32-bit words, so each of its fields must be one such word
  // or made of them.
  const uint32_t *w = reinterpret_cast<const uint32_t *>(&h);
  for (uint32_t i = 0; i < HEADER / 4; i++)
    put_le32(b + 4 * i, w[i]);
  for (uint32_t i = 0; i < sectors; i++)
    put_le32(b + HEADER + 4 * i, oat[i]);
}

void get_meta(const uint8_t *b, uint32_t sectors, nvd_meta_t *h, uint32_t *oat)
{
  uint32_t *w = reinterpret_cast<uint32_t *>(h);
  for (uint32_t i = 0; i < HEADER / 4; i++)
    w[i] = get_le32(b + 4 * i);
  for (uint32_t i = 0; i < sectors; i++)
    oat[i] = get_le32(b + HEADER + 4 * i);
}

struct heap_buf {
  void *p = nullptr, *raw = nullptr;
  // A failed allocation leaves p null, which the caller must test before use. The destructor
  // returns the memory on every way out of the caller.
  explicit heap_buf(uint32_t n)
  {
    if (get_align_buf(&p, &raw, n, 8, 1) != 0)
      p = raw = nullptr;
  }
  ~heap_buf()
  {
    if (raw && rel_align_buf(raw, 1) != 0)
      printk("nvd: rel_mpl failed!");
  }
  uint8_t *bytes() { return static_cast<uint8_t *>(p); }
};

// Whether an item entry and the table agree (a chain of its count inside
// the partition, ending in the last mark).
bool chain_ok(const nvd_obj_t &o, const uint32_t *oat, const nvd_item_t &it)
{
  if (!it.size)
    return true;
  if (it.count != (it.size + SECTOR_SIZE - 1) / SECTOR_SIZE)
    return false;
  uint32_t s = it.first;
  for (uint32_t k = 0; k < it.count; k++) {
    // This test comes before the table is indexed, so a bad link taken from the previous entry is
    // caught here.
    if (s >= o.sectors)
      return false;
    uint32_t next = oat[s];
    if (k + 1 == it.count)
      return next == NVD_OAT_LAST;
    if (next == NVD_OAT_FREE || next == NVD_OAT_META || next == NVD_OAT_LAST)
      return false;
    s = next;
  }
  // Reached only with count 0, which a huge size can match because the rounding above wraps:
  // 0xffffffff + 511 becomes 510, and that divided by 512 is 0.
  return false;
}

// Reads meta copy k: 0, NVD_ERR_READ or NVD_ERR_META.
int read_copy(nvd_obj_t &o, uint32_t k, uint8_t *buf, nvd_meta_t *h, uint32_t *oat)
{
  uint32_t m = meta_sectors(o);
  if (o.ops->read(o.part, buf, k * m, m) != 0)
    return NVD_ERR_READ;
  // The stored checksum must be taken out before its word is zeroed, as the sum was made over a
  // zero there.
  uint32_t stored = get_le32(buf + CRC_OFFSET);
  put_le32(buf + CRC_OFFSET, 0);
  get_meta(buf, o.sectors, h, oat);
  // meta_start ties a copy to its own position. The chains are walked only after the checksum has
  // matched.
  bool ok = h->magic == magic(o) && h->meta_size == meta_size(o) && h->meta_start == k * m &&
            h->meta_sectors == m && stored == crc_of(buf, meta_size(o));
  for (int i = 0; ok && i < NVD_MAX_ITEMS; i++)
    ok = chain_ok(o, oat, h->item[i]);
  h->crc = stored;
  return ok ? 0 : NVD_ERR_META;
}

// Takes the valid copy with the newer sequence number into memory.
int nvd_read_meta(nvd_obj_t &o)
{
  uint32_t m = meta_sectors(o);
  if (NVD_META_COPIES * m >= o.sectors)
    return NVD_ERR_META_SIZE;
  heap_buf buf(m * SECTOR_SIZE), oat(4 * o.sectors);
  if (!buf.p || !oat.p)
    return NVD_ERR_NOMEM;
  int best = -1, result = NVD_ERR_META;
  nvd_meta_t h, best_h{};
  for (uint32_t k = 0; k < NVD_META_COPIES; k++) {
    int rc = read_copy(o, k, buf.bytes(), &h, reinterpret_cast<uint32_t *>(oat.p));
    if (rc == NVD_ERR_READ) {
      printk("%s: can't read meta-data: %s!", name(o), "copy skipped");
      // A read error is remembered even if another copy turns out invalid. nvd_init resets the
      // store only on NVD_ERR_META, so a copy that merely could not be read is not replaced by an
      // empty store.
      result = NVD_ERR_READ;
      continue;
    }
    if (rc != 0)
      continue;
    // The signed difference keeps the order across a wrap of the counter: 0 against 0xffffffff
    // gives 1, so 0 is newer. With equal numbers the earlier copy stays.
    if (best < 0 || int32_t(h.seq - best_h.seq) > 0) {
      best = int(k);
      best_h = h;
      memcpy(o.oat, oat.p, 4 * o.sectors);
    }
  }
  if (best < 0) {
    if (result == NVD_ERR_META)
      printk("%s: nvd meta-data is invalid: %s!", name(o), "reset meta-data");
    return result;
  }
  o.meta = best_h;
  o.cur_copy = uint32_t(best);
  return 0;
}

// Writes the meta data in memory into the copy not in force, which then is.
int nvd_save_meta(nvd_obj_t &o)
{
  uint32_t m = meta_sectors(o);
  if (NVD_META_COPIES * m >= o.sectors)
    return NVD_ERR_META_SIZE;
  heap_buf buf(m * SECTOR_SIZE);
  if (!buf.p)
    return NVD_ERR_NOMEM;
  uint32_t k = (o.cur_copy + 1) % NVD_META_COPIES;
  nvd_meta_t h = o.meta;
  h.seq = o.meta.seq + 1;
  h.meta_start = k * m;
  h.crc = 0;
  // Zeroes the rest of the last sector behind the table, which the checksum does not cover.
  memset(buf.p, 0, m * SECTOR_SIZE);
  put_meta(h, o.oat, o.sectors, buf.bytes());
  h.crc = crc_of(buf.p, meta_size(o));
  put_le32(buf.bytes() + CRC_OFFSET, h.crc);
  if (o.ops->write(o.part, buf.p, k * m, m) != 0)
    return NVD_ERR_META_WRITE;
  o.meta = h;
  o.cur_copy = k;
  return 0;
}

// ---- Chains ----------------------------------------------------------------------------------

struct node {
  node *next;
  uint32_t sector;
};
static_assert(sizeof(node) == 8 || sizeof(void *) == 8, "chain nodes are 8 bytes");

// The item's sectors as a chain of pool nodes: 0 or NVD_ERR_NOMEM.
int nvd_get_chain(nvd_obj_t &o, const nvd_item_t &it, node **out)
{
  *out = nullptr;
  node **tail = out;
  uint32_t s = it.first;
  for (uint32_t k = 0; k < it.count; k++) {
    VP blk = nullptr;
    if (pget_mpf(o.mpf, &blk) != E_OK)
      return NVD_ERR_NOMEM;
    node *n = static_cast<node *>(blk);
    n->next = nullptr;
    n->sector = s;
    *tail = n;
    tail = &n->next;
    s = o.oat[s];
  }
  return 0;
}

// Goes on after a failed release so that the remaining nodes still return to the pool. An empty
// chain gives 0.
int put_chain(nvd_obj_t &o, node *n)
{
  int rc = 0;
  while (n) {
    // The link is read first, because the node belongs to the pool again once it is released.
    node *next = n->next;
    if (rel_mpf(o.mpf, n) != E_OK)
      rc = NVD_ERR_NODES;
    n = next;
  }
  if (rc)
    printk("%s: rel_mpf failed", name(o));
  return rc;
}

// Moves the bytes of an item along its chain: runs of consecutive sectors
// with one transfer each, the last sector through a one-sector buffer.
int transfer(nvd_obj_t &o, node *chain, uint8_t *data, uint32_t size, bool write)
{
  heap_buf last(SECTOR_SIZE);
  if (!last.p)
    return NVD_ERR_NOMEM;
  uint32_t count = (size + SECTOR_SIZE - 1) / SECTOR_SIZE, done = 0;
  int fail = write ? NVD_ERR_WRITE : NVD_ERR_READ;
  for (node *n = chain; n && done < count;) {
    if (done + 1 == count) {
      // Lies between 1 and a full sector: a size of 1024 gives a tail of 512, not 0.
      uint32_t tail = size - SECTOR_SIZE * (count - 1);
      if (write) {
        memset(last.p, 0xff, SECTOR_SIZE);
        memcpy(last.p, data + done * SECTOR_SIZE, tail);
        if (o.ops->write(o.part, last.p, n->sector, 1) != 0)
          return fail;
      } else {
        if (o.ops->read(o.part, last.p, n->sector, 1) != 0)
          return fail;
        memcpy(data + done * SECTOR_SIZE, last.p, tail);
      }
      return 0;
    }
    // A run of consecutive sectors, short of the last one.
    node *end = n;
    uint32_t run = 1;
    // The last condition holds back the final sector even if it is adjacent: with count 3 and done
    // 0 the run stops at 2.
    while (end->next && end->next->sector == end->sector + 1 && done + run + 1 < count) {
      end = end->next;
      run++;
    }
    uint8_t *p = data + done * SECTOR_SIZE;
    int rc = write ? o.ops->write(o.part, p, n->sector, run) : o.ops->read(o.part, p, n->sector, run);
    if (rc != 0)
      return fail;
    done += run;
    n = end->next;
  }
  return 0;
}

// Changes the meta data in memory only; the sectors' contents stay as they are. The entry passed
// in is cleared, so a caller that needs its values must hand over a copy.
void free_item(nvd_obj_t &o, nvd_item_t &it)
{
  uint32_t s = it.first;
  for (uint32_t k = 0; k < it.count && s < o.sectors; k++) {
    uint32_t next = o.oat[s];
    o.oat[s] = NVD_OAT_FREE;
    s = next;
  }
  o.meta.free_sectors += it.count;
  it = {};
}

// Writes an item's new value into free sectors and enters it (the old
// value's sectors stay in use until the caller frees them).
int nvd_add_object(nvd_obj_t &o, nvd_item_t &it, const void *data, uint32_t size)
{
  uint32_t need = (size + SECTOR_SIZE - 1) / SECTOR_SIZE;
  // Checked before anything is changed. The old value's sectors do not count as free yet, so
  // replacing an item needs room for both: with 5 free sectors, a 4-sector item cannot be replaced
  // by one of 6.
  if (need > o.meta.free_sectors) {
    printk("%s: nvd_add_object: %s", name(o), "out of flash memory!");
    return NVD_ERR_FULL;
  }
  nvd_item_t n{size, 0, need, crc_of(data, size)};
  uint32_t prev = UINT32_MAX, got = 0;
  // Takes the lowest free sectors first. With 5, 9 and 10 free and three needed, first is 5 and
  // the table gets 9 at 5, 10 at 9 and the last mark at 10. Each sector is marked last when taken,
  // and the next one found overwrites that mark with its link.
  for (uint32_t s = 0; s < o.sectors && got < need; s++) {
    if (o.oat[s] != NVD_OAT_FREE)
      continue;
    if (prev == UINT32_MAX)
      n.first = s;
    else
      o.oat[prev] = s;
    o.oat[s] = NVD_OAT_LAST;
    prev = s;
    got++;
  }
  // Happens only if free_sectors claims more than the table holds. The partly linked chain is left
  // behind for the caller's undo.
  if (got < need) {
    printk("%s: nvd_link_oat: %s", name(o), "out of flash memory!");
    return NVD_ERR_NOMEM;
  }
  o.meta.free_sectors -= need;
  node *chain = nullptr;
  int rc = nvd_get_chain(o, n, &chain);
  // The cast is only for the shared signature: with write set, transfer does not change the data.
  if (rc == 0)
    rc = transfer(o, chain, static_cast<uint8_t *>(const_cast<void *>(data)), size, true);
  // Runs after a failure too, to return the nodes taken so far; the first error is the one
  // reported.
  int pr = put_chain(o, chain);
  if (rc == 0)
    rc = pr;
  if (rc == 0)
    it = n;
  return rc;
}

// Before an operation changes the meta data in memory: a copy to return to.
void keep_undo(nvd_obj_t &o)
{
  uint8_t *u = static_cast<uint8_t *>(o.undo);
  memcpy(u, &o.meta, HEADER);
  memcpy(u + HEADER, o.oat, 4 * o.sectors);
  memcpy(u + HEADER + 4 * o.sectors, &o.cur_copy, 4);
}

// A failed operation leaves the store as it was before it: the partition
// is never erased for it, so the other items and this item's old value
// stay. The error is returned.
int nvd_error_handler(nvd_obj_t &o, int error)
{
  if (error == NVD_ERR_READ || error == NVD_ERR_WRITE || error == NVD_ERR_META_WRITE)
    printk("%s error(%d): %s!", name(o), error, "items kept as they were");
  const uint8_t *u = static_cast<const uint8_t *>(o.undo);
  memcpy(&o.meta, u, HEADER);
  memcpy(o.oat, u + HEADER, 4 * o.sectors);
  memcpy(&o.cur_copy, u + HEADER + 4 * o.sectors, 4);
  return error;
}

// Memory that was never obtained has a null raw pointer and counts as given back.
bool give(const nvd_obj_t &o, void **raw)
{
  bool ok = !*raw || rel_align_buf(*raw, 1) == 0;
  if (!ok)
    printk("%s: %s", name(o), "rel_mpl failed!");
  *raw = nullptr;
  return ok;
}

// Gives back the pool and the memory: false when any of it failed.
bool release(nvd_obj_t &o)
{
  bool ok = true;
  // The pool goes before mpf_raw, since its blocks lie in that memory.
  if (o.mpf > 0 && del_mpf(o.mpf) != E_OK) {
    printk("%s: del_mpf failed", name(o));
    ok = false;
  }
  o.mpf = 0;
  // give stands on the left of && so that it runs even after an earlier failure.
  ok = give(o, &o.mpf_raw) && ok;
  ok = give(o, &o.oat_raw) && ok;
  ok = give(o, &o.undo_raw) && ok;
  return ok;
}

// The identity and the lock must survive, because this runs inside locked(), which still has to
// release o.mutex afterwards.
void clear_keep(nvd_obj_t &o)
{
  int32_t id = o.id, lock = o.lock_enabled;
  ID mutex = o.mutex;
  memset(&o, 0, sizeof o);
  o.id = id;
  o.lock_enabled = lock;
  o.mutex = mutex;
}

// ---- Core operations ---------------------------------------------------------------------------

int nvd_init(nvd_obj_t &o)
{
  if (o.initialised)
    return 0;
  clear_keep(o);
  if (o.id != 0 && o.id != 1)
    return NVD_ERR_OBJ;
  if (sm_get_media_param()) {
    o.part = o.id == 0 ? SM_PART_PRF : SM_PART_CAL;
    o.erase_flag = 0;
    o.ops = &SM_OPS;
  } else {
    o.part = o.id;
    o.erase_flag = NFTL_ERASE_BLOCKS;
    o.ops = &NFTL_OPS;
  }
  if (!o.ops->is_init(o.part) && o.ops->init(o.part, 0) != 0)
    return NVD_ERR_PART;
  o.sector_size = SECTOR_SIZE;
  o.sectors = o.ops->sectors(o.part);
  o.bytes = o.sectors * SECTOR_SIZE;
  o.max_items = NVD_MAX_ITEMS;
  // At least one sector must remain beyond the meta copies.
  if (!o.sectors || NVD_META_COPIES * meta_sectors(o) >= o.sectors)
    return NVD_ERR_META_SIZE;
  int rc = 0;
  void *p = nullptr;
  // If one request fails, the raw pointers of the earlier ones are already in the object, and
  // release() below returns them.
  if (get_align_buf(&p, &o.oat_raw, 4 * o.sectors, 8, 1) != 0 ||
      get_align_buf(&o.mpf_mem, &o.mpf_raw, 8 * o.sectors, 8, 1) != 0 ||
      get_align_buf(&o.undo, &o.undo_raw, HEADER + 4 * o.sectors + 4, 8, 1) != 0) {
    printk("%s: %s", name(o), "pget_mpl failed!");
    rc = NVD_ERR_NOMEM;
  }
  o.oat = static_cast<uint32_t *>(p);
  if (rc == 0) {
    // One node for each sector of the partition, enough for the longest chain possible, as only
    // one chain is held at a time.
    T_CMPF cf = {TA_TFIFO, o.sectors, 8, o.mpf_mem};
    ER_ID id = acre_mpf(&cf);
    if (id <= 0) {
      printk("%s: can't create mpf", name(o));
      rc = NVD_ERR_POOL;
    } else {
      o.mpf = id;
    }
  }
  if (rc == 0) {
    fresh_meta(o);
    rc = nvd_read_meta(o);
    if (rc == NVD_ERR_META) {
      // No valid copy at all: the store starts empty.
      fresh_meta(o);
      rc = nvd_save_meta(o);
    }
  }
  if (rc != 0) {
    release(o);
    clear_keep(o);
    printk("%s: nvd_init failed", name(o));
    return rc;
  }
  o.initialised = 1;
  return 0;
}

int nvd_deinit(nvd_obj_t &o)
{
  if (!o.initialised)
    return 0;
  if (!release(o))
    return -1;
  clear_keep(o);
  return 0;
}

int check_item(nvd_obj_t &o, int item)
{
  if (item < 0 || item >= NVD_MAX_ITEMS) {
    printk("%s: %s 0~%d!", name(o), "the ID number shall be", NVD_MAX_ITEMS - 1);
    return NVD_ERR_ITEM;
  }
  return 0;
}

int nvd_save(nvd_obj_t &o, int item, const void *data, uint32_t size)
{
  int rc = nvd_init(o);
  if (rc == 0)
    rc = check_item(o, item);
  if (rc != 0)
    return rc;
  // An empty value cannot be saved, since size 0 marks an unused entry; nvd_erase removes an item.
  if (!data || !size)
    return -1;
  keep_undo(o);
  nvd_item_t old = o.meta.item[item], fresh{};
  // The new value goes into free sectors; the old one's are given back
  // only in the meta data that puts the new one in force.
  rc = nvd_add_object(o, fresh, data, size);
  // old is a copy, so free_item clears only that copy, and the entry itself is replaced just
  // below. If the meta data cannot be written, the undo brings back both the old entry and its
  // chain.
  if (rc == 0) {
    if (old.size)
      free_item(o, old);
    o.meta.item[item] = fresh;
    rc = nvd_save_meta(o);
  }
  if (rc != 0) {
    nvd_error_handler(o, rc);
    printk("%s: nvd_save failed", name(o));
  }
  return rc;
}

// size must equal the stored size exactly, so callers ask nvd_get_size first. After an error buf
// may already hold part or all of the data.
int nvd_load(nvd_obj_t &o, int item, void *buf, uint32_t size)
{
  int rc = nvd_init(o);
  if (rc == 0)
    rc = check_item(o, item);
  if (rc != 0)
    return rc;
  const nvd_item_t it = o.meta.item[item];
  if (!it.size || it.size != size) {
    printk("%s: nvd_load: %s", name(o), "object is not exist!");
    return NVD_ERR_SIZE;
  }
  if (!buf)
    return -1;
  node *chain = nullptr;
  rc = nvd_get_chain(o, it, &chain);
  if (rc == 0)
    rc = transfer(o, chain, static_cast<uint8_t *>(buf), size, false);
  int pr = put_chain(o, chain);
  if (rc == 0)
    rc = pr;
  if (rc != 0) {
    printk("%s: nvd_load failed", name(o));
    return rc;
  }
  // Checks the bytes as delivered, so damage in the data sectors shows up here; the meta data's
  // own checksum does not cover them.
  if (crc_of(buf, size) != it.crc) {
    printk("%s: object %d crc error!", name(o), item);
    printk("%s: nvd_load failed", name(o));
    return NVD_ERR_CRC;
  }
  return 0;
}

int nvd_erase(nvd_obj_t &o, int item)
{
  int rc = nvd_init(o);
  if (rc == 0)
    rc = check_item(o, item);
  // An unused item counts as erased: the result is 0 and nothing is written. rc is tested first,
  // so a bad number never indexes the table.
  if (rc != 0 || !o.meta.item[item].size)
    return rc;
  keep_undo(o);
  free_item(o, o.meta.item[item]);
  rc = nvd_save_meta(o);
  if (rc != 0) {
    nvd_error_handler(o, rc);
    printk("%s: nvd_erase failed", name(o));
  }
  return rc;
}

// Gives 0 for an unused item; errors come back through the same return value.
int nvd_get_size(nvd_obj_t &o, int item)
{
  int rc = nvd_init(o);
  if (rc == 0)
    rc = check_item(o, item);
  return rc != 0 ? rc : int(o.meta.item[item].size);
}

int nvd_get_info(nvd_obj_t &o, nvd_info_t *info)
{
  int rc = nvd_init(o);
  if (rc != 0)
    return rc;
  if (!info)
    return -1;
  memset(info, 0, sizeof *info);
  // The total over all copies, whereas the header field counts one copy.
  info->meta_sectors = NVD_META_COPIES * o.meta.meta_sectors;
  info->max_items = o.max_items;
  for (int i = 0; i < NVD_MAX_ITEMS; i++) {
    info->item[i] = o.meta.item[i];
    if (o.meta.item[i].size)
      info->items++;
  }
  info->free_sectors = o.meta.free_sectors;
  return 0;
}

// Erases the partition, then drops the state in memory and sets the store up again from what is
// there. Only the result of the erase is returned; failures of the last two steps are just
// printed.
int nvd_reinit(nvd_obj_t &o)
{
  // The partition is chosen at initialisation: make sure it is known.
  int rc = nvd_init(o);
  if (rc != 0 && !o.ops)
    return rc;
  int erased = o.ops->erase(o.part, o.erase_flag) == 0 ? 0 : NVD_ERR_ERASE;
  if (nvd_deinit(o) != 0)
    printk("%s: nvd_deinit failed", name(o));
  if (nvd_init(o) != 0)
    printk("%s: nvd_init failed", name(o));
  return erased;
}

nvd_obj_t *obj_of(int obj)
{
  if (obj < 0 || obj >= NVD_OBJS) {
    printk("nvd can't get object");
    return nullptr;
  }
  // The static objects start zeroed, so without this object 1 would pass for object 0 and get its
  // partition.
  objs[obj].id = obj;
  return &objs[obj];
}

// Without an earlier nvd_init_lock the operation simply runs unlocked. The choice is made once
// before f runs, so taking and releasing the mutex stay paired.
template <typename F>
int locked(int obj, F f)
{
  nvd_obj_t *o = obj_of(obj);
  if (!o)
    return NVD_ERR_OBJ;
  bool lock = o->lock_enabled && o->mutex > 0;
  if (lock && loc_mtx(o->mutex) != E_OK)
    printk("nvd_lock failure");
  int rc = f(*o);
  if (lock && unl_mtx(o->mutex) != E_OK)
    printk("nvd_unlock failure");
  return rc;
}

}  // namespace

extern "C" {

// Unlike obj_of, this neither sets the id nor prints, and the caller gets the object without its
// lock.
nvd_obj_t *nvd_get_obj(int obj) { return obj >= 0 && obj < NVD_OBJS ? &objs[obj] : nullptr; }

int nvd_init_lock(int obj)
{
  nvd_obj_t *o = obj_of(obj);
  if (!o)
    return NVD_ERR_OBJ;
  // With TA_INHERIT a low-priority task holding the store is raised to the priority of a waiting
  // one.
  T_CMTX cm = {TA_INHERIT, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0)
    return NVD_ERR_POOL;
  o->mutex = m;
  o->lock_enabled = 1;
  return 0;
}

// Works outside the lock, so no operation on the object may be running. The lock counts as off
// even if deleting the mutex failed.
int nvd_deinit_lock(int obj)
{
  nvd_obj_t *o = obj_of(obj);
  if (!o || !o->lock_enabled)
    return -1;
  ER er = del_mtx(o->mutex);
  o->mutex = 0;
  o->lock_enabled = 0;
  return er == E_OK ? 0 : -1;
}

// Optional before the other calls, as each core operation sets the store up itself; calling it
// early shows errors at a chosen moment.
int nvd_obj_init(int obj)
{
  return locked(obj, [](nvd_obj_t &o) { return nvd_init(o); });
}
int nvd_obj_deinit(int obj)
{
  return locked(obj, [](nvd_obj_t &o) { return nvd_deinit(o); });
}

int nvd_obj_load(int obj, int item, void *buf, uint32_t size)
{
  return locked(obj, [&](nvd_obj_t &o) { return nvd_load(o, item, buf, size); });
}

int nvd_obj_save(int obj, int item, const void *data, uint32_t size)
{
  return locked(obj, [&](nvd_obj_t &o) { return nvd_save(o, item, data, size); });
}

int nvd_obj_erase(int obj, int item)
{
  return locked(obj, [&](nvd_obj_t &o) { return nvd_erase(o, item); });
}
int nvd_obj_get_size(int obj, int item)
{
  return locked(obj, [&](nvd_obj_t &o) { return nvd_get_size(o, item); });
}
int nvd_obj_reinit(int obj)
{
  return locked(obj, [](nvd_obj_t &o) { return nvd_reinit(o); });
}
int nvd_obj_get_info(int obj, nvd_info_t *info)
{
  return locked(obj, [&](nvd_obj_t &o) { return nvd_get_info(o, info); });
}

}  // extern "C"
