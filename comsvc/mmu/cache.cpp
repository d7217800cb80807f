// Cache information and maintenance of buffer ranges.
#include "comsvc/mmu/cache.h"

#include "comsvc/lowlevel/cp15.h"
#include "comsvc/lowlevel/lowlevel.h"
#include "comsvc/mmu/memmap.h"
#include "comsvc/print/printk.h"

namespace {

// All zero until cache_init fills it, so cache_get_info and cache_report depend on that call.
cache_info_t info;

constexpr uint32_t LINE_MASK = ~uint32_t(CACHE_LINE_SIZE - 1);
constexpr uint32_t CTYPE_WRITE_BACK = 0xe;
constexpr uint32_t LOCK_WAYS = 3;  // ways 0-2 may be locked
constexpr uint32_t ALL_WAYS = 0xf;
constexpr int LOCK_NONE_FREE = 8;

// Splits one 12-bit size field; encodings it does not know give 0. For 0x152 the size code is 5,
// so 4 << 2 = 16 KB, the associativity code 2 means 4 ways, mult is 0 and the length code 2 means
// 32 bytes.
void decode_geometry(uint32_t field, cache_geometry_t *g)
{
  uint32_t size = (field >> 6) & 0xf;
  uint32_t assoc = (field >> 3) & 0x7;
  g->size_kb = (size >= 3 && size <= 8) ? (4u << (size - 3)) : 0;
  g->assoc = assoc == 2 ? 4 : 0;
  g->mult = (field >> 2) & 0x1;
  g->line_len = (field & 0x3) == 2 ? 32 : 0;
}

// The region's end is inclusive, and a size of 0 means there is no such region.
bool in_noncached_heap(uint32_t a)
{
  const mem_region_t &r = mem_map_get()->non_cached_heap;
  return r.size != 0 && a >= r.start && a <= r.end;
}

uint32_t addr_of(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// Lines from the line of a to the line holding the last byte of [a, a + len).
template <void (*Op)(uint32_t)>
void each_line(uint32_t a, uint32_t len)
{
  // Without this exit, an aligned a with len 0 would put last one line below first, and the loop
  // would run through the whole address space.
  if (len == 0)
    return;
  uint32_t first = a & LINE_MASK;
  uint32_t last = uint32_t(a + len - 1) & LINE_MASK;
  for (uint32_t l = first;; l += CACHE_LINE_SIZE) {
    Op(l);
    if (l == last)
      break;
  }
}

// Clean (or clean and invalidate) of a range: line by line, or the whole
// cache from CACHE_WHOLE_THRESHOLD on; then the write buffer is drained.
// The non-cached heap is left alone.
template <void (*LineOp)(uint32_t), void (*WholeOp)()>
void write_back_region(uint32_t a, uint32_t len)
{
  // Only the start address decides whether the range is skipped.
  if (in_noncached_heap(a))
    return;
  // The line operations raise the counters in cp15_regs but the whole-cache ones do not, so a
  // large range leaves those counts unchanged.
  if (len >= CACHE_WHOLE_THRESHOLD)
    WholeOp();
  else
    each_line<LineOp>(a, len);
  drain_write_buffer();
}

void report_geometry(const char *which, const cache_geometry_t &g)
{
  printk("cache type %s size: %d KB", which, int(g.size_kb));
  printk("cache type %s associativities: 0x%x", which, unsigned(g.assoc));
  printk("cache type %s multiplier: 0x%x", which, unsigned(g.mult));
  printk("cache type %s line size: %d byte", which, int(g.line_len));
}

}  // namespace

// Works on the values passed in, without reading the coprocessor. The cache type 0x1d152152 gives
// 0xe in bits 25-28, hence write-back, bit 24 set for separate caches, and 0x152 as both size
// fields.
void cache_decode(uint32_t main_id, uint32_t cache_type, cache_info_t *out)
{
  out->implementer = main_id >> 24;
  out->architecture = (main_id >> 16) & 0xf;
  out->part_number = (main_id >> 4) & 0xfff;
  out->revision = main_id & 0xf;
  out->write_back = ((cache_type >> 25) & 0xf) == CTYPE_WRITE_BACK;
  out->separate = (cache_type >> 24) & 0x1;
  decode_geometry((cache_type >> 12) & 0xfff, &out->d);
  decode_geometry(cache_type & 0xfff, &out->i);
}

void cache_init(void) { cache_decode(cp15_read_main_id(), cp15_read_cache_type(), &info); }

const cache_info_t *cache_get_info(void) { return &info; }

void cache_report(void)
{
  printk("cache id trademark: 0x%x", unsigned(info.implementer));
  printk("cache id architecture: 0x%x", unsigned(info.architecture));
  if (info.architecture == 6)
    printk("Architecture (ARMv5TEJ)");
  printk("cache id part number: 0x%x", unsigned(info.part_number));
  printk("cache id revision: 0x%x", unsigned(info.revision));
  printk("%s", info.write_back ? "cache type: write back" : "cache type: write through");
  printk("%s", info.separate ? "separate i-cache and d-cache" : "unified cache");
  report_geometry("d-cache", info.d);
  report_geometry("i-cache", info.i);
}

void clean_d_cache_region(void *addr, uint32_t len)
{
  write_back_region<cp15_clean_dcache_line, dcache_clean_all>(addr_of(addr), len);
}

// There is no whole-cache shortcut here, whatever the length: invalidating everything would also
// discard unwritten data of other buffers.
void inv_d_cache_region(void *addr, uint32_t len)
{
  uint32_t a = addr_of(addr);
  if (in_noncached_heap(a))
    return;
  uint32_t l = a & LINE_MASK;
  for (uint32_t n = len / CACHE_LINE_SIZE; n > 0; --n, l += CACHE_LINE_SIZE)
    cp15_inv_dcache_line(l);
}

void flush_d_cache_region(void *addr, uint32_t len)
{
  write_back_region<cp15_flush_dcache_line, dcache_flush_all>(addr_of(addr), len);
}

// Returns the bit of the way used (1, 2 or 4), -1 when the range has too many lines, or 8 when
// ways 0-2 are all locked; 8 cannot be mistaken for a way bit.
int lock_i_cache_region(void *addr, uint32_t len)
{
  uint32_t a = addr_of(addr);
  uint32_t lines = 0;
  // Counts the lines touched, not len / 32: 4 bytes at 0x101e span two. The 64-bit sum keeps a
  // range at the top of memory from wrapping.
  if (len != 0)
    lines = ((uint64_t(a) + len - 1) >> 5) - (a >> 5) + 1;
  if (lines > CACHE_LOCK_MAX_LINES)
    return -1;

  uint32_t locked = cp15_read_icache_lockdown();
  uint32_t way = 0;
  // Takes the lowest free way. Way 3 is never chosen, so normal fetches keep one to fill.
  for (uint32_t w = 0; w < LOCK_WAYS; ++w) {
    if (!(locked & (1u << w))) {
      way = 1u << w;
      break;
    }
  }
  if (way == 0)
    return LOCK_NONE_FREE;
  // An empty range reports the free way but locks nothing.
  if (lines == 0)
    return int(way);

  // Fill only the chosen way, then keep it locked with the others.
  cp15_write_icache_lockdown(ALL_WAYS & ~way);
  uint32_t l = a & LINE_MASK;
  for (uint32_t n = 0; n < lines; ++n, l += CACHE_LINE_SIZE)
    cp15_prefetch_icache_line(l);
  // Drops the temporary lock on the other ways. If way 0 was locked before, way is 2, the fill ran
  // under 0xd, and 0x3 is left.
  cp15_write_icache_lockdown(locked | way);
  return int(way);
}

// The value replaces the whole lockdown setting, so each way whose bit is clear becomes unlocked;
// it is not a list of ways to release.
void unlock_i_cache(uint32_t value) { cp15_write_icache_lockdown(value & 0xf); }

void cache_clean_inval_all(void) { dcache_flush_icache_inv_all(); }

void icache_enable(void) { cp15_write_ctrl(cp15_read_ctrl() | MMU_CTRL_I); }
void icache_disable(void) { cp15_write_ctrl(cp15_read_ctrl() & ~MMU_CTRL_I); }
void dcache_enable(void) { cp15_write_ctrl(cp15_read_ctrl() | MMU_CTRL_C); }
void dcache_disable(void) { cp15_write_ctrl(cp15_read_ctrl() & ~MMU_CTRL_C); }
