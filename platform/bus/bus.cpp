// The register bus: model table, plain storage and the write log.
//
// Only one firmware thread runs at a time and host threads reach models only
// through the virtual CPU's input queue, so the tables need no lock.
#include "platform/bus/bus.h"

#include <stdio.h>
#include <string.h>

#include <array>

#include "platform/bus/bus_internal.h"
#include "platform/bus/dram.h"

namespace {

// Sends each access to one of three places, tried in order: DRAM, the attached model whose range
// holds the address, or a hash table of plain words. bus_attach keeps the models sorted and free
// of overlap, which the binary search in find_model relies on. Plain writes are logged before they
// are stored; reads neither log nor create a slot.
struct attachment {
  uint32_t base;
  uint32_t size;
  const bus_ops_t *ops;
  void *ctx;
  const char *name;
};

// Attached models, sorted by base address.
std::array<attachment, BUS_MAX_MODELS> models;
int nmodels = 0;

// Plain storage: an open-addressing table of words keyed by aligned address.
constexpr uint32_t STORE_SLOTS = 16384;  // power of two
// The used mark tells an empty slot from a stored address 0. Slots are never freed singly, only
// all together by bus_reset, so probe chains have no gaps.
struct store_slot {
  uint32_t addr;
  uint32_t value;
  bool used;
};
std::array<store_slot, STORE_SLOTS> store;
uint32_t store_used = 0;
bool store_full_reported = false;

std::array<bus_write_t, BUS_LOG_MAX> wlog;
size_t wlog_count = 0;
bool wlog_overflow = false;

// The shift drops the byte position. The multiplier is odd, so any 16384 consecutive words start
// at different slots; address 4 starts at slot 14769.
uint32_t store_hash(uint32_t addr) { return ((addr >> 2) * 2654435761u) & (STORE_SLOTS - 1); }

// The slot of a word, or null; with create, a new slot when the word has none.
store_slot *store_find(uint32_t word_addr, bool create)
{
  uint32_t i = store_hash(word_addr);
  // Linear probing that wraps from the last slot to 0. The first unused slot proves the word is
  // absent.
  for (uint32_t n = 0; n < STORE_SLOTS; n++, i = (i + 1) & (STORE_SLOTS - 1)) {
    store_slot &s = store[i];
    if (s.used && s.addr == word_addr)
      return &s;
    if (!s.used) {
      if (!create)
        return nullptr;
      // Keep a quarter free so that probes stay short.
      if (store_used >= STORE_SLOTS - STORE_SLOTS / 4) {
        // Reached when 12288 words are held (16384 - 4096). Words already stored can still be
        // updated, and the message appears once until bus_reset.
        if (!store_full_reported)
          fprintf(stderr, "bus: plain storage full, write to 0x%08x dropped\n", word_addr);
        store_full_reported = true;
        return nullptr;
      }
      s.used = true;
      s.addr = word_addr;
      s.value = 0;
      store_used++;
      return &s;
    }
  }
  return nullptr;
}

uint8_t store_read_byte(uint32_t addr)
{
  store_slot *s = store_find(addr & ~3u, false);
  return s ? uint8_t(s->value >> ((addr & 3) * 8)) : 0;
}

// Replaces one lane and keeps the other three: 0xAA written to offset 2 of 0x11223344 uses shift
// 16 and gives 0x11AA3344.
void store_write_byte(uint32_t addr, uint8_t v)
{
  store_slot *s = store_find(addr & ~3u, true);
  if (!s)
    return;
  uint32_t shift = (addr & 3) * 8;
  s->value = (s->value & ~(0xffu << shift)) | (uint32_t(v) << shift);
}

uint32_t store_read(uint32_t addr, int width)
{
  if (width == 4 && (addr & 3) == 0) {
    store_slot *s = store_find(addr, false);
    return s ? s->value : 0;
  }
  // An unaligned read may span two words: four bytes at 0x1002 come from the upper half of 0x1000
  // and the lower half of 0x1004.
  uint32_t v = 0;
  for (int i = 0; i < width; i++)
    v |= uint32_t(store_read_byte(addr + i)) << (8 * i);
  return v;
}

void store_write(uint32_t addr, uint32_t value, int width)
{
  // Logged once with the caller's address and width, even if the value is later split into bytes
  // or finds no slot. A full log keeps its oldest entries.
  if (wlog_count < BUS_LOG_MAX)
    wlog[wlog_count++] = bus_write_t{addr, value, uint8_t(width)};
  else
    wlog_overflow = true;
  if (width == 4 && (addr & 3) == 0) {
    if (store_slot *s = store_find(addr, true))
      s->value = value;
    return;
  }
  for (int i = 0; i < width; i++)
    store_write_byte(addr + i, uint8_t(value >> (8 * i)));
}

const attachment *find_model(uint32_t addr)
{
  int lo = 0, hi = nmodels;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    const attachment &a = models[mid];
    if (addr < a.base)
      hi = mid;
    else if (addr - a.base >= a.size)
      lo = mid + 1;
    else
      return &a;
  }
  return nullptr;
}

uint32_t model_read(const attachment &m, uint32_t off, int width)
{
  const bus_ops_t *o = m.ops;
  if (width == 1 && o->read8)
    return o->read8(m.ctx, off);
  if (width == 2 && o->read16)
    return o->read16(m.ctx, off);
  if (!o->read32)
    return 0;
  if (width == 4)
    return o->read32(m.ctx, off);
  // A narrow read takes its lanes from the containing word.
  uint32_t word = o->read32(m.ctx, off & ~3u);
  // For a 16-bit read at offset 6 the word at 4 is read and shifted right by 16.
  uint32_t v = word >> ((off & 3) * 8);
  return width == 1 ? (v & 0xffu) : (v & 0xffffu);
}

void model_write(const attachment &m, uint32_t off, uint32_t value, int width)
{
  const bus_ops_t *o = m.ops;
  if (width == 1 && o->write8) {
    o->write8(m.ctx, off, uint8_t(value));
    return;
  }
  if (width == 2 && o->write16) {
    o->write16(m.ctx, off, uint16_t(value));
    return;
  }
  if (!o->write32)
    return;
  if (width == 4) {
    o->write32(m.ctx, off, value);
    return;
  }
  // A narrow write is a word write with the value in its lanes.
  uint32_t mask = width == 1 ? 0xffu : 0xffffu;
  // A byte 0x5A written at offset 5 reaches the handler as 0x5A00 at offset 4.
  o->write32(m.ctx, off & ~3u, (value & mask) << ((off & 3) * 8));
}

}  // namespace

int bus_attach(uint32_t base, uint32_t size, const bus_ops_t *ops, void *ctx, const char *name)
{
  if (!name)
    name = "?";
  // Size 0 needs its own test, since at base 0 the wrap test would not catch it. Base 0xfffff000
  // with size 0x1000 ends at 0xffffffff and passes; size 0x2000 wraps and is refused.
  if (size == 0 || base + size - 1 < base || !ops) {
    fprintf(stderr, "bus: bad attachment of %s at 0x%08x (size 0x%x)\n", name, base, size);
    return -1;
  }
  uint32_t last = base + size - 1;
  if (!(last < DRAM_BASE || base >= DRAM_END)) {
    fprintf(stderr, "bus: %s at 0x%08x overlaps DRAM\n", name, base);
    return -1;
  }
  int pos = 0;
  for (; pos < nmodels; pos++) {
    const attachment &a = models[pos];
    // Compares inclusive last addresses. The test runs before the break, so the first model above
    // base is checked too; those after it start higher still and cannot overlap.
    if (base <= a.base + a.size - 1 && a.base <= last) {
      fprintf(stderr, "bus: %s at 0x%08x overlaps %s at 0x%08x\n", name, base, a.name, a.base);
      return -1;
    }
    if (a.base > base)
      break;
  }
  if (nmodels == BUS_MAX_MODELS) {
    fprintf(stderr, "bus: no room to attach %s at 0x%08x\n", name, base);
    return -1;
  }
  // Moves from the end downwards so that no entry is overwritten before it has been copied.
  for (int i = nmodels; i > pos; i--)
    models[i] = models[i - 1];
  models[pos] = attachment{base, size, ops, ctx, name};
  nmodels++;
  return 0;
}

// Matches the exact base only, not an address inside the range. Closing the gap keeps the table
// sorted.
int bus_detach(uint32_t base)
{
  for (int i = 0; i < nmodels; i++) {
    if (models[i].base != base)
      continue;
    for (int j = i; j + 1 < nmodels; j++)
      models[j] = models[j + 1];
    nmodels--;
    return 0;
  }
  return -1;
}

// DRAM contents are left alone; dram_clear handles those.
void bus_reset(void)
{
  nmodels = 0;
  store.fill(store_slot{});
  store_used = 0;
  store_full_reported = false;
  bus_log_clear();
}

const char *bus_model_at(uint32_t addr)
{
  const attachment *m = find_model(addr);
  return m ? m->name : nullptr;
}

size_t bus_log_count(void) { return wlog_count; }

int bus_log_get(size_t i, bus_write_t *out)
{
  if (i >= wlog_count || !out)
    return -1;
  *out = wlog[i];
  return 0;
}

int bus_log_overflowed(void) { return wlog_overflow; }

void bus_log_clear(void)
{
  wlog_count = 0;
  wlog_overflow = false;
}

uint32_t bus_read(uint32_t addr, int width)
{
  // The whole access must lie in DRAM, which dram_init must have mapped, since the address itself
  // serves as the pointer. memcpy allows unaligned addresses, and the zeroed v leaves the unread
  // bytes 0.
  if (dram_contains(addr, uint32_t(width))) {
    uint32_t v = 0;
    memcpy(&v, reinterpret_cast<const void *>(uintptr_t(addr)), size_t(width));
    return v;
  }
  if (const attachment *m = find_model(addr))
    return model_read(*m, addr - m->base, width);
  return store_read(addr, width);
}

void bus_write(uint32_t addr, uint32_t value, int width)
{
  if (dram_contains(addr, uint32_t(width))) {
    memcpy(reinterpret_cast<void *>(uintptr_t(addr)), &value, size_t(width));
    return;
  }
  if (const attachment *m = find_model(addr)) {
    model_write(*m, addr - m->base, value, width);
    return;
  }
  store_write(addr, value, width);
}
