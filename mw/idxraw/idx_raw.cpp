// The raw index over the flash's raw area: the sector-media partition when
// the card layout has one, else the NFTL partition "raw".
#include "mw/idxraw/idx_raw.h"

#include <string.h>

#include "base/byteorder.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "fio/nftl/nftl.h"
#include "fio/scardmgr/smedia.h"
#include "mw/cmd/mw_cmd_idx.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

namespace {

// Divides a flash area into equal shares of 512-byte sectors and lends each share to one open
// index handle, through the function table at the end. raw_init picks the back end, formats an
// area it does not recognise and builds the instance table; until it has succeeded, raw_open,
// raw_get and the commands fail. raw_open ties a handle to a free instance, raw_read and raw_write
// turn byte offsets into sectors of its share, and raw_close rewrites the share's identification
// and frees it. The mutex in mod guards the instance table, but data reads and writes do not take
// it.
constexpr uint32_t SECTOR = 512;
// The path field runs to the end of the sector: (512 - 36) / 2 = 238 characters of 16 bits.
constexpr uint32_t PATH_CHARS = (SECTOR - IDX_RAW_PATH_OFFSET) / 2;

struct raw_inst {
  uint32_t index;
  // Both first and count are in sectors, and first is relative to the start of the area, not of
  // the flash.
  uint32_t first;
  uint32_t count;
  uint32_t used;
};
static_assert(sizeof(raw_inst) == 16, "a raw index instance is 16 bytes");

struct raw_module {
  // Set as the last step of raw_init, so a failed start leaves it 0 and can be tried again.
  uint32_t inited = 0;
  uint32_t count = 1;
  raw_inst *inst = nullptr;
  ID mutex = 0;
  uint32_t sectors = 0;
  bool sm = false;  // the sector-media back end
};
raw_module mod;

// ---- Back end -------------------------------------------------------------------------

int area_read(void *buf, uint32_t sector, uint32_t n)
{
  if (mod.sm)
    return sm_part_read(IDX_RAW_SM_PART, buf, sector, n);
  return nftl_api_read(IDX_RAW_NFTL_PART, static_cast<uint8_t *>(buf), sector, int(n));
}

int area_write(const void *buf, uint32_t sector, uint32_t n)
{
  if (mod.sm)
    return sm_part_write(IDX_RAW_SM_PART, buf, sector, n);
  return nftl_api_write(IDX_RAW_NFTL_PART, static_cast<const uint8_t *>(buf), sector, int(n));
}

int area_erase()
{
  if (mod.sm)
    return sm_part_erase(IDX_RAW_SM_PART);
  return nftl_api_erase_partition(IDX_RAW_NFTL_PART, NFTL_ERASE_BLOCKS);
}

// The partition must be ready and hold at least one sector; otherwise raw_init falls back to the
// NFTL partition.
bool sm_has_raw()
{
  sm_part_t *t = sm_get_part_table();
  return t != nullptr && t->ready == 1 && t->part[IDX_RAW_SM_PART].count > 0;
}

// ---- Sector buffers -------------------------------------------------------------------

uint8_t *sector_get()
{
  void *b = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &b, nullptr, SECTOR) != 0) {
    printk("mem allocate 512 byte fail");
    return nullptr;
  }
  return static_cast<uint8_t *>(b);
}

void sector_rel(uint8_t *b, const char *msg = "mem release 512 byte fail")
{
  if (mw_mpl_rel(MW_POOL_HEAP, b) != 0)
    printk("%s", msg);
}

// Word 0 is 0 and word 1 the magic: the area (or an instance's share) holds
// no interrupted recording.
int write_ident(uint32_t sector)
{
  uint8_t *b = sector_get();
  if (b == nullptr)
    return -1;
  memset(b, 0, SECTOR);
  put_le32(b + 4, IDX_RAW_MAGIC);
  int rc = area_write(b, sector, 1);
  sector_rel(b);
  return rc == 0 ? 0 : -1;
}

// ---- Operations -----------------------------------------------------------------------

raw_inst *inst_of(ctx_index_t *h) { return h == nullptr ? nullptr : static_cast<raw_inst *>(h->inst); }

int raw_init()
{
  if (mod.inited) {
    printk("VEXA raw index was inited before");
    return -1;
  }
  // The mutex outlives a failed start; a second attempt reuses it instead of creating another.
  if (mod.mutex == 0) {
    T_CMTX cm = {TA_TFIFO, 0};
    ER_ID m = acre_mtx(&cm);
    if (m <= 0) {
      printk("VEXA raw index can't create mutex");
      return -1;
    }
    mod.mutex = m;
  }
  mtx_guard g(mod.mutex);
  mod.sm = sm_has_raw();
  if (!mod.sm && !nftl_api_is_init(IDX_RAW_NFTL_PART) && nftl_api_init(IDX_RAW_NFTL_PART, 0) != 0) {
    printk("IDXFILE: RAW init fail");
    return -1;
  }
  mod.sectors = mod.sm ? sm_get_part_sectors(IDX_RAW_SM_PART) : nftl_api_get_sectors(IDX_RAW_NFTL_PART);
  // Guarantees each instance at least one sector, which write_ident needs; an area of 0 sectors
  // fails here too.
  if (mod.sectors < mod.count) {
    printk("IDXFILE: RAW init fail");
    return -1;
  }
  uint8_t *b = sector_get();
  if (b == nullptr)
    return -1;
  int rc = area_read(b, 0, 1);
  bool known = rc == 0 && get_le32(b + 4) == IDX_RAW_MAGIC;
  sector_rel(b);
  // Only an unreadable or unmarked sector 0 leads to the erase. When the magic is there the sector
  // stays untouched, so a recording mark in word 0 survives the power-on for raw_check.
  if (!known && (area_erase() != 0 || write_ident(0) != 0)) {
    printk("raw_write died");
    return -1;
  }
  void *block = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &block, nullptr, mod.count * sizeof(raw_inst)) != 0) {
    printk("INDEX: allocate contex fail");
    return -1;
  }
  mod.inst = static_cast<raw_inst *>(block);
  // The division rounds down: 1001 sectors over 2 instances would give shares of 500 at sectors 0
  // and 500, with the last sector unused. With a count of 1 the share is the whole area.
  uint32_t share = mod.sectors / mod.count;
  for (uint32_t i = 0; i < mod.count; i++)
    mod.inst[i] = {i, i * share, share, 0};
  mod.inited = 1;
  return 0;
}

// Reports success although the value is ignored.
int raw_set(ctx_index_t *, uint32_t, uint32_t)
{
  printk("RAW no support set");
  return 0;
}

// Parameter 1 gives the bytes of the whole area, parameter 2 those of one share.
int raw_get(ctx_index_t *h, uint32_t param, uint32_t *value)
{
  if (h == nullptr) {
    printk("ctx_index_t is NULL");
    return -1;
  }
  if (value == nullptr || (param != 1 && param != 2) || !mod.inited) {
    printk("idx_raw_get parameter error");
    return -1;
  }
  mtx_guard g(mod.mutex);
  *value = param == 1 ? mod.sectors * SECTOR : (mod.sectors / mod.count) * SECTOR;
  return 0;
}

// Returns the share's full size in bytes whatever size was asked, and 0 on failure. A larger
// request is not refused here; checked stops the accesses that pass the end.
int32_t raw_open(ctx_index_t *h, const uint16_t *, int32_t size)
{
  if (h == nullptr) {
    printk("ctx_index_t not asign");
    return 0;
  }
  if (size <= 0 || !mod.inited)
    return 0;
  mtx_guard g(mod.mutex);
  for (uint32_t i = 0; i < mod.count; i++) {
    raw_inst *s = &mod.inst[i];
    if (!s->used) {
      s->used = 1;
      h->inst = s;
      return int32_t(s->count * SECTOR);
    }
  }
  printk("VEXA raw index has too many instances");
  return 0;
}

int raw_close(ctx_index_t *h)
{
  if (h == nullptr) {
    printk("ctx_index_t not asign");
    return 0;
  }
  raw_inst *s = inst_of(h);
  if (s == nullptr || !mod.inited) {
    printk("VEXA raw index no need close");
    return -1;
  }
  mtx_guard g(mod.mutex);
  // The identification is written before the instance is freed: if the write fails, the handle
  // keeps its instance and the close can be repeated.
  if (write_ident(s->first) != 0) {
    printk("VEXA raw index write identification fail");
    return -1;
  }
  s->used = 0;
  h->inst = nullptr;
  return 0;
}

// The request must lie within the instance's share: a longer index would
// overwrite the next instance's.
raw_inst *checked(ctx_index_t *h, uint32_t offset, uint32_t n)
{
  raw_inst *s = inst_of(h);
  if (s == nullptr || offset % SECTOR != 0) {
    printk("pls check ctx_index_t(if null) and offset(multiple  of 512)");
    return nullptr;
  }
  // The sum needs 64 bits: offset 0xfffffe00 plus 0x400 bytes would wrap to 0x200 in 32 bits and
  // pass the test.
  uint64_t end = uint64_t(offset) + n;
  if (end > uint64_t(s->count) * SECTOR) {
    printk("idx_raw: %u bytes at %u beyond the share of %u sectors", unsigned(n), unsigned(offset),
           unsigned(s->count));
    return nullptr;
  }
  return s;
}

// Whole sectors go straight between the flash and the caller's buffer; a
// last part sector goes through a sector buffer so that only the bytes
// asked are copied out (or, writing, the rest of the sector is kept).
int32_t raw_read(ctx_index_t *h, uint32_t offset, uint32_t n, void *buf)
{
  raw_inst *s = checked(h, offset, n);
  if (s == nullptr)
    return -1;
  if (n == 0)
    return 0;
  // For 1300 bytes at offset 1024 the read starts at sector first + 2, with 2 whole sectors and a
  // tail of 276 bytes. Success returns 0, not the byte count.
  uint32_t sector = s->first + offset / SECTOR, whole = n / SECTOR, tail = n % SECTOR;
  auto *out = static_cast<uint8_t *>(buf);
  bool ok = whole == 0 || area_read(out, sector, whole) == 0;
  if (ok && tail) {
    uint8_t *b = sector_get();
    ok = b != nullptr && area_read(b, sector + whole, 1) == 0;
    if (ok)
      memcpy(out + whole * SECTOR, b, tail);
    if (b)
      sector_rel(b);
  }
  if (!ok) {
    printk("idx_raw_read fail from reading NAND_flash");
    return -1;
  }
  return 0;
}

int32_t raw_write(ctx_index_t *h, uint32_t offset, uint32_t n, const void *buf)
{
  raw_inst *s = checked(h, offset, n);
  if (s == nullptr)
    return -1;
  if (n == 0)
    return 0;
  uint32_t sector = s->first + offset / SECTOR, whole = n / SECTOR, tail = n % SECTOR;
  auto *in = static_cast<const uint8_t *>(buf);
  bool ok = whole == 0 || area_write(in, sector, whole) == 0;
  if (ok && tail) {
    uint8_t *b = sector_get();
    // The old sector is read first so that the bytes after the tail survive: 700 bytes at offset
    // 512 fill one sector, then replace 188 bytes of the next and keep its other 324.
    ok = b != nullptr && area_read(b, sector + whole, 1) == 0;
    if (ok) {
      memcpy(b, in + whole * SECTOR, tail);
      ok = area_write(b, sector + whole, 1) == 0;
    }
    if (b)
      sector_rel(b);
  }
  if (!ok) {
    printk("idx_raw_write fail from writing NAND_flash");
    return -1;
  }
  return 0;
}

// Nothing is held back here: raw_write has passed its data to the back end before it returns.
int raw_flush(ctx_index_t *) { return 0; }

// Sector 0 with the recording mark: 0 when the movie it names exists.
int raw_check()
{
  uint8_t *b = sector_get();
  if (b == nullptr)
    return -1;
  int rc = -1;
  if (area_read(b, 0, 1) == 0 && get_le32(b) == IDX_RAW_RECORDING) {
    uint16_t path[PATH_CHARS + 1];
    for (uint32_t i = 0; i < PATH_CHARS; i++)
      path[i] = get_le16(b + IDX_RAW_PATH_OFFSET + 2 * i);
    path[PATH_CHARS] = 0;  // a path without its terminator stays in the sector
    ff_stat_t st{};
    rc = path[0] != 0 && ff_fstat(path, &st) == 0 ? 0 : -1;
  }
  sector_rel(b, "mem release fail in idx_raw_check");
  return rc;
}

int raw_func(mw_cmd_t cmd, int32_t p1, int32_t)
{
  if (!mod.inited)
    return -1;
  mtx_guard g(mod.mutex);
  switch (cmd) {
  case MW_INDEX_RECOVERY_CHECK: return raw_check();
  // Rewrites the first sector of each share and frees its instance, stopping at the first write
  // that fails.
  case MW_INDEX_RESET:
    for (uint32_t i = 0; i < mod.count; i++) {
      if (write_ident(mod.inst[i].first) != 0) {
        printk("VEXA raw index write identification fail");
        return -1;
      }
      mod.inst[i].used = 0;
    }
    return 0;
  // Frees instance p1 without touching the flash, so a recording mark stays in place.
  case MW_INDEX_RAW_REFRESH:
    if (p1 < 0 || uint32_t(p1) >= mod.count) {
      printk("idx_raw_refresh: No such context");
      return -1;
    }
    mod.inst[p1].used = 0;
    return 0;
  default: return -1;
  }
}

}  // namespace

// The entries are matched by position, so their order must follow the fields of mw_index_ops_t.
const mw_index_ops_t idx_raw_ops = {raw_init, raw_set,   raw_get,   raw_open, raw_close,
                                    raw_read, raw_write, raw_flush, raw_func};
