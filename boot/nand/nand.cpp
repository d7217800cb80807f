// NAND driver: identification, geometry and timing, the boot partition
// layout, and the page, spare and block operations in block/page terms.
#include "boot/nand/nand.h"

#include "boot/hal/hal.h"

// Turns block and page numbers into calls on the hardware layer's NAND operations, using the
// geometry held in nand_info. boot_nand_init reads the chip ID, picks a chip record, counts the
// dies that answer, packs the controller timing and lays out the boot partitions, then stores the
// result here. The read, program and erase calls check their arguments against this geometry,
// split the block number into a die and an address within it, and return 0 or a negative code.
// Initialization has to come first: while dies is 0, there are no valid blocks and these
// operations are refused.
nand_info_t nand_info;

namespace {

constexpr uint32_t FLASH_CLOCK_HZ = 108000000;  // the peripheral clock at a 216 MHz core

// Rounds up; b must not be zero and a + b - 1 must fit in 32 bits. 2048 bytes in 0x20000-byte
// blocks still take 1 block.
uint32_t ceil_div(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// Compares the ID from its top byte down, over all four bytes or just maker and device.
bool id_matches(const boot_nand_chip_t *c, uint32_t id, bool four)
{
  uint8_t b[4] = {uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
  int n = four ? 4 : 2;
  for (int i = 0; i < n; i++)
    if (c->id[i] != b[i])
      return false;
  return true;
}

// Die 0 is counted without a read, since its ID is the one passed in. Counting stops at the first
// die that fails or differs, so the result is 1 to 4.
uint32_t count_dies(uint32_t id)
{
  uint32_t n = 1;
  for (uint32_t die = 1; die < 4; die++) {
    uint32_t other = 0;
    if (hal()->nand_read_id(die, &other) != 0 || other != id)
      break;
    n++;
  }
  return n;
}

// Unlike count_dies, this accepts any nonzero ID and starts at die 0. A gap ends the count,
// because die_of assumes that the dies are numbered without holes.
uint32_t answering_dies(uint32_t want)
{
  uint32_t n = 0;
  for (uint32_t die = 0; die < want; die++) {
    uint32_t id = 0;
    if (hal()->nand_read_id(die, &id) != 0 || id == 0)
      break;
    n++;
  }
  return n;
}

// Cycles of the flash clock for a time, at least 1.
uint32_t cycles(uint32_t ns)
{
  // 108 MHz gives 9259 ps, rounded down, so the cycle count below errs towards a longer time.
  uint32_t period_ps = uint32_t(1000000000000ull / FLASH_CLOCK_HZ);
  // Rounds up so that no time is cut short: 25 ns is (25000 + 9258) / 9259 = 3 cycles. The product
  // is 64-bit to keep large times from wrapping.
  uint32_t c = uint32_t((uint64_t(ns) * 1000 + period_ps - 1) / period_ps);
  return c ? c : 1;
}

bool block_ok(uint32_t block) { return block < nand_total_blocks(); }

uint32_t die_of(uint32_t block) { return nand_info.blocks_per_die ? block / nand_info.blocks_per_die : 0; }

uint32_t in_die(uint32_t block)
{
  return nand_info.blocks_per_die ? block % nand_info.blocks_per_die : block;
}

// A run of pages has to stay inside one block. That also keeps it on one die, so a single address
// is enough for the whole transfer.
bool pages_ok(uint32_t block, uint32_t page, uint32_t count, const void *buf)
{
  return buf && count >= 1 && page < nand_info.pages_per_block && page + count <= nand_info.pages_per_block &&
         block_ok(block);
}

// Positive codes from the hardware layer become -1, so callers can rely on 0 for success and a
// negative value for failure.
int status(int rc) { return rc > 0 ? -1 : rc; }

}  // namespace

extern "C" {

uint32_t nand_total_blocks(void) { return nand_info.dies * nand_info.blocks_per_die; }

// Tries the most specific match first and falls back step by step, ending at the default record,
// so the result is never null.
const boot_nand_chip_t *boot_nand_chip_lookup(uint32_t id, uint32_t (*die_count)(uint32_t id))
{
  if ((id & 0xffff0000u) == 0x20750000u)
    return &boot_nand_chip_default;
  const boot_nand_chip_t *found = nullptr;
  // Several packages share these two IDs and differ in the number of dies. The record with the
  // counted number is taken, else the first single-die one.
  if (id == 0xecdcc115u || id == 0xecd35195u) {
    uint32_t dies = die_count ? die_count(id) : 1;
    const boot_nand_chip_t *one = nullptr;
    for (int i = 0; boot_nand_chip_table[i]; i++) {
      const boot_nand_chip_t *c = boot_nand_chip_table[i];
      if (!id_matches(c, id, true))
        continue;
      if (c->dies == dies)
        found = c;
      if (c->dies == 1 && !one)
        one = c;
    }
    if (!found)
      found = one;
  } else {
    for (int i = 0; boot_nand_chip_table[i] && !found; i++)
      if (id_matches(boot_nand_chip_table[i], id, true))
        found = boot_nand_chip_table[i];
  }
  // Reached only when no record matched all four bytes; this finds the records that give maker and
  // device only.
  for (int i = 0; boot_nand_chip_table[i] && !found; i++)
    if (id_matches(boot_nand_chip_table[i], id, false))
      found = boot_nand_chip_table[i];
  return found ? found : &boot_nand_chip_default;
}

void nand_layout(nand_info_t *ni)
{
  // Sizes in bytes, indexed by partition id. With 0x20000-byte blocks, ids 0 to 4 take 1, 2, 2, 0
  // and 48 blocks and start at 0, 1, 3, 5 and 5; ids 7 and 8 take 40 and 16 and start at 53 and
  // 93.
  static const uint32_t bytes[9] = {2048, 0x40000, 0x40000, 0, 0x600000, 0, 0, 0x500000, 0x200000};
  uint32_t k = ni->main_size * ni->pages_per_block;
  uint32_t next = 0;
  for (int id = 0; id < 9; id++) {
    uint32_t n = k ? ceil_div(bytes[id], k) : 0;
    ni->part[id].blocks = n;
    // pba has no blocks yet keeps its place after bld.
    ni->part[id].first = (n || id == 3) ? next : 0;
    next += n;
  }
}

int boot_nand_init(void)
{
  const hal_ops_t *h = hal();
  uint32_t id = 0;
  // An ID of 0 counts as no answer, and the read is tried up to five times.
  for (int i = 0; i < 5 && id == 0; i++)
    if (h->nand_read_id(0, &id) != 0)
      id = 0;
  const boot_nand_chip_t *c = boot_nand_chip_lookup(id, count_dies);
  nand_info_t ni = {};
  ni.chip = c;
  ni.ctrl = c->ctrl;
  // Only dies that really answer are counted, which may be fewer than the record claims; without
  // an ID there are none.
  ni.dies = id ? answering_dies(c->dies) : 0;
  ni.blocks_per_die = c->blocks_per_die;
  ni.main_size = c->main_size;
  ni.spare_size = c->spare_size;
  ni.pages_per_block = c->pages_per_block;
  ni.addressing = c->addressing;
  for (int i = 0; i < NAND_TIMING_PARAMS; i++) {
    uint32_t v = cycles(c->timing_ns[i]);
    // Each count has one byte in its timing word. Without the limit, a larger value would spill
    // into the neighbouring fields.
    if (v > 0xff)
      v = 0xff;
    // Four counts per word, the first in the low byte: parameter 5 goes to bits 8-15 of timing[1].
    ni.timing[i / 4] |= v << (8 * (i % 4));
  }
  nand_layout(&ni);
  // Stored even when no die answers, so the default geometry is readable while dies = 0 keeps all
  // block operations refused.
  nand_info = ni;
  return ni.dies ? 0 : -1;
}

int nand_init_controller(void) { return 0; }

uint32_t nand_addr(uint32_t block, uint32_t page)
{
  // The address is relative to the die, which callers pass separately from die_of.
  uint32_t b = in_die(block);
  if (nand_info.addressing == 1)
    return nand_info.main_size * ((b & 3) | (b / 4) << 3 | page << 2);
  // With 64 pages of 2048 bytes, block 3, page 5 is (3 * 64 + 5) * 2048 = 403456.
  return (b * nand_info.pages_per_block + page) * nand_info.main_size;
}

int nand_read_pages(uint32_t block, uint32_t page, uint32_t count, uint8_t *buf)
{
  if (!pages_ok(block, page, count, buf)) {
    con_puts("ERR: parameter error in nand_read_pages()");
    return -1;
  }
  return status(hal()->nand_read(die_of(block), nand_addr(block, page), count, buf, nullptr, 1));
}

int nand_prog_pages(uint32_t block, uint32_t page, uint32_t count, const uint8_t *buf)
{
  if (!pages_ok(block, page, count, buf)) {
    con_puts("ERR: parameter error in nand_prog_pages()");
    return -1;
  }
  return status(hal()->nand_prog(die_of(block), nand_addr(block, page), count, buf, nullptr, 1));
}

int nand_read_pages_raw(uint32_t block, uint32_t page, uint32_t count, uint8_t *buf)
{
  // An empty request counts as success here, while nand_read_pages reports it as an error. Apart
  // from that and the missing message, both make the same read.
  if (!count || !buf)
    return 0;
  if (!pages_ok(block, page, count, buf))
    return -1;
  return status(hal()->nand_read(die_of(block), nand_addr(block, page), count, buf, nullptr, 1));
}

int nand_read_spare(uint32_t block, uint32_t page, uint32_t count, uint8_t *buf)
{
  if (!pages_ok(block, page, count, buf))
    return -1;
  // Only the spare areas are transferred, one after another into buf, with the ECC argument off.
  return status(hal()->nand_read(die_of(block), nand_addr(block, page), count, nullptr, buf, 0));
}

int nand_prog_spare(uint32_t block, uint32_t page, uint32_t count, const uint8_t *buf)
{
  if (!pages_ok(block, page, count, buf))
    return -1;
  return status(hal()->nand_prog(die_of(block), nand_addr(block, page), count, nullptr, buf, 0));
}

int nand_erase_block(uint32_t block)
{
  if (!block_ok(block))
    return -1;
  return status(hal()->nand_erase(die_of(block), nand_addr(block, 0)));
}

int nand_read_block(uint32_t block, uint32_t bytes, uint8_t *buf, int ecc)
{
  uint32_t pages = nand_info.main_size ? ceil_div(bytes, nand_info.main_size) : 0;
  // The order matters: pages is 0 when main_size is 0, so the test ends before the modulo could
  // divide by zero. A length that is not a whole number of pages is refused, not padded.
  if (!buf || !pages || pages > nand_info.pages_per_block || !block_ok(block) ||
      bytes % nand_info.main_size != 0)
    return -1;
  return status(hal()->nand_read(die_of(block), nand_addr(block, 0), pages, buf, nullptr, ecc));
}

int nand_prog_block(uint32_t block, uint32_t bytes, const uint8_t *buf, int ecc)
{
  uint32_t pages = nand_info.main_size ? ceil_div(bytes, nand_info.main_size) : 0;
  if (!buf || !pages || pages > nand_info.pages_per_block || !block_ok(block) ||
      bytes % nand_info.main_size != 0)
    return -1;
  return status(hal()->nand_prog(die_of(block), nand_addr(block, 0), pages, buf, nullptr, ecc));
}

}  // extern "C"
