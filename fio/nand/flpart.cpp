// Firmware partition layout and the NFTL plan.
#include "fio/nand/flpart.h"

#include <string.h>

#include "boot/fwfmt/fw_header.h"
#include "boot/fwfmt/ptb.h"
#include "comsvc/mem/heap_buf.h"
#include "comsvc/print/printk.h"
#include "fio/nand/nand.h"

// Decides which blocks of the internal NAND belong to what. The firmware partitions are packed
// from block 0, and the block behind them is where area planning can begin. Planning tries the
// plan stored in the partition table, then the built-in one, and the placed areas are finally
// turned into geometry in the device record. The table is located through the shared static
// layout, so that layout must be filled before planning, or the stored plan cannot be found.
const uint32_t flpart_fw_bytes[FLPART_BOOT_PARTS] = {
    0x800,     // bst
    0x40000,   // ptb
    0x40000,   // bld
    0,         // pba
    0x600000,  // pri
    0,         // bak
    0,         // rmd
    0x500000,  // rom
    0x200000,  // dsp
};

const char *const nftl_area_names[NFTL_AREAS] = {"pref", "calib", "raw", "stg", "stg2"};

namespace {

flpart_layout_t layout;

constexpr uint32_t div_up(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

struct sized {
  uint32_t blocks, zones, reserve;
};

// size(n, min): the whole blocks of n bytes, zones of at most 1000 blocks
// and a reserve of 24 per mille of a zone, at least min. A part block is
// dropped: the board's raw area (0x406000 bytes) is 257 blocks of 16 KB,
// which is what the stored layouts of the field hold.
sized size_of(uint32_t bytes, uint32_t block_bytes, const fw_area_plan_t &p)
{
  uint32_t k = bytes / block_bytes;
  uint32_t zones = 0, reserve = 0;
  // A size below one block gives k = 0, which nftl_size_area rejects; the area then stays empty
  // instead of getting a reserve with no data.
  if (nftl_size_area(k, p.zone_limit, p.per_mille, p.minimum, &zones, &reserve) != 0)
    return {0, 0, 0};
  return {k + reserve, zones, reserve};
}

}  // namespace

extern "C" {

flpart_layout_t *flpart_get_layout(void) { return &layout; }

uint32_t flpart_build_layout(const nand_dev_t *dev, flpart_layout_t *l)
{
  memset(l, 0, sizeof(*l));
  l->ctrl = dev->ctrl;
  memcpy(l->timing, dev->timing, sizeof(l->timing));
  l->banks = dev->banks;
  l->blocks_per_chip = dev->blocks_per_chip;
  l->main_size = dev->main_size;
  l->spare_size = dev->spare_size;
  l->pages_per_block = dev->pages_per_block;
  l->block_bytes = dev->main_size * dev->pages_per_block;
  uint32_t next = 0;
  // A zero block size ends the loop at once, which avoids dividing by zero and leaves all
  // partitions empty.
  for (int i = 0; i < FLPART_BOOT_PARTS && l->block_bytes; i++) {
    // With 16 KB blocks bst takes 1 block and ptb 16, so ptb starts at 1 and bld at 17; the nine
    // sizes add up to 865 blocks.
    uint32_t blocks = div_up(flpart_fw_bytes[i], l->block_bytes);
    l->part[i] = {blocks ? next : 0, blocks};
    next += blocks;
  }
  return next;
}

int nftl_size_area(uint32_t blocks, uint32_t zone_limit, uint32_t per_mille, uint32_t minimum,
                   uint32_t *zones, uint32_t *reserve)
{
  if (!blocks || !zone_limit)
    return -1;
  uint32_t z = div_up(blocks, zone_limit);
  // 2048 blocks with a limit of 1000 make 3 zones of 682 blocks; 24 per mille of 682 is 16.4,
  // rounded up to 17 unless minimum is larger.
  uint32_t r = div_up((blocks / z) * per_mille, 1000);
  *zones = z;
  *reserve = r > minimum ? r : minimum;
  return 0;
}

int flpart_read_ptb(uint8_t *out)
{
  nand_dev_t *d = nand_get_dev();
  const flpart_pair_t &p = flpart_get_layout()->part[FLPART_PTB];
  if (!d->found || !p.blocks || !d->main_size)
    return -7;
  uint32_t units = (PTB_SIZE + d->main_size - 1) / d->main_size;
  heap_buf w(units * d->main_size);
  if (!w.p)
    return -11;
  for (uint32_t b = p.start; b < p.start + p.blocks; b++) {
    if (nand_dev_is_bad_block(b))
      continue;
    // A block that fails to read is passed over like a bad one, matching the writer, which moves
    // on to later blocks of the partition.
    if (nand_dev_read(b, 0, units, w.p, NAND_AREA_MAIN_ECC) == 0) {
      memcpy(out, w.p, PTB_SIZE);
      return 0;
    }
  }
  return -7;
}

int nftl_plan_areas(nand_dev_t *dev, nftl_area_t *a, uint32_t first)
{
  // The plan an update installed, kept in the partition table; else this
  // build's.
  static ptb_t ptb;
  fw_header_t h;
  if (flpart_read_ptb(reinterpret_cast<uint8_t *>(&ptb)) == 0 && ptb_get_plan(&ptb, h.size, h.plan) == 0) {
    // The stored plan may fail and set layout_failed. Putting the old value back keeps that
    // attempt from counting against the device when the built-in plan then fits.
    uint8_t failed = dev->layout_failed;
    if (nftl_plan_areas_with(dev, a, first, h.size, h.plan) == 0)
      return 0;
    dev->layout_failed = failed;
    printk("the installed storage plan does not fit: this build's plan is used");
  }
  fw_header_default_plan(&h);
  return nftl_plan_areas_with(dev, a, first, h.size, h.plan);
}

int nftl_plan_areas_with(nand_dev_t *dev, nftl_area_t *a, uint32_t first, const uint32_t size[4],
                         const fw_area_plan_t plan[NFTL_AREAS])
{
  memset(a, 0, sizeof(nftl_area_t) * NFTL_AREAS);
  uint32_t total = dev->total_blocks, bb = dev->main_size * dev->pages_per_block;
  bool ok = first < total && bb;
  if (ok) {
    // pref and calib at the end of the flash, raw behind the firmware
    // partitions, stg2 behind raw, stg the rest up to pref.
    const fw_area_plan_t &pp = plan[NFTL_AREA_PREF], &cp = plan[NFTL_AREA_CALIB];
    sized pref = size_of(size[0], bb, pp), cal = size_of(size[1], bb, cp);
    a[NFTL_AREA_CALIB] = {total - cal.blocks, cal.blocks, cal.reserve, cal.zones, cp.flags};
    uint32_t pref_start = total - cal.blocks - pref.blocks;
    a[NFTL_AREA_PREF] = {pref_start, pref.blocks, pref.reserve, pref.zones, pp.flags};
    // The unsigned subtractions above wrap if calib and pref outgrow the flash, so pref_start may
    // be relied on only after this test.
    ok = cal.blocks + pref.blocks < total && first < pref_start;
    uint32_t running = first;
    if (ok) {
      sized raw = size_of(size[2], bb, plan[NFTL_AREA_RAW]);
      a[NFTL_AREA_RAW] = {first, raw.blocks, raw.reserve, raw.zones, plan[NFTL_AREA_RAW].flags};
      running += raw.blocks;
      sized stg2 = size_of(size[3], bb, plan[NFTL_AREA_STG2]);
      if (stg2.blocks)
        a[NFTL_AREA_STG2] = {running, stg2.blocks, stg2.reserve, stg2.zones, plan[NFTL_AREA_STG2].flags};
      running += stg2.blocks;
      // Strictly less, because stg needs at least one block between running and pref_start.
      ok = running < pref_start;
    }
    if (ok) {
      const fw_area_plan_t &sp = plan[NFTL_AREA_STG];
      uint32_t n = pref_start - running;
      uint32_t zones = 0, reserve = 0;
      if (nftl_size_area(n, sp.zone_limit, sp.per_mille, sp.minimum, &zones, &reserve) == 0) {
        // Makes the end of stg a multiple of its zone count: with pref_start 2000 and 3 zones, 2
        // blocks are dropped and the area ends at 1998.
        if (pref_start % zones)
          n -= pref_start % zones;
        if (zones * reserve < n)
          a[NFTL_AREA_STG] = {running, n, reserve, zones, sp.flags};
      }
    }
  }
  if (!ok) {
    dev->layout_failed = 1;
    printk("NAND is out of space for partitinos");
    return -1;
  }
  return 0;
}

// Derives one area's geometry from the block range start up to, but not including, end. zones must
// not be 0, since it divides below; nftl_plan_geometry ensures this by passing only areas that
// have blocks.
void nftl_plan_part(nand_dev_t *dev, int index, uint32_t start, uint32_t end, uint32_t zones,
                    uint32_t reserve, uint32_t flags)
{
  nftl_geom_t &g = dev->geom[index];
  memset(&g, 0, sizeof(g));
  if (end > dev->total_blocks) {
    printk("Error: %s exceeds NAND capacity!!!", nftl_area_names[index]);
    dev->layout_failed = 1;
  }
  uint32_t page = dev->main_size, bb = page * dev->pages_per_block;
  uint32_t ftl_from = start;
  g.start = start;
  if (flags) {
    // Two bytes per block of all zones, in pages. With 2 zones of 1024 blocks and 512-byte pages
    // this is 8, and chunk_pages becomes 8 + 8 + 2 = 18.
    uint32_t t = div_up(zones * dev->blocks_per_zone * 2, page);
    g.chunk_pages = t + div_up(4096, page) + 2;
    uint32_t l = 4;
    // Finds the fewest blocks, at least 4, that hold 16 chunks. 18 pages of 512 bytes times 16 are
    // 147456 bytes, which is 9 blocks of 16 KB. The 64-bit products keep the comparison from
    // overflowing.
    while (uint64_t(l) * bb < uint64_t(16) * g.chunk_pages * page)
      l++;
    g.ichunk_blocks = l;
    g.start_ichunk_block = start;
    ftl_from = start + l;
  }
  // Rounds up to a multiple of zones, so block 874 with 3 zones becomes 876; the blocks skipped
  // stay unused by the translation layer.
  g.start_ftl_block = div_up(ftl_from, zones) * zones;
  g.ftl_blocks = end > g.start_ftl_block ? end - g.start_ftl_block : 0;
  g.total_blocks = end - start;
  g.total_zones = zones;
  g.pblks_per_zone = g.ftl_blocks / zones;
  g.lblks_per_zone = g.pblks_per_zone > reserve ? g.pblks_per_zone - reserve : 0;
  g.rblks_per_zone = reserve;
  // An area with nothing left beyond its reserve is wiped, so its record reads as empty.
  if (g.ftl_blocks <= reserve)
    memset(&g, 0, sizeof(g));
}

void nftl_plan_geometry(nand_dev_t *dev, const nftl_area_t *a)
{
  // Cleared before the found test, so a missing chip and areas without blocks both end up with
  // all-zero records.
  memset(dev->geom, 0, sizeof(dev->geom));
  if (!dev->found)
    return;
  for (int i = 0; i < NFTL_AREAS; i++)
    if (a[i].blocks)
      nftl_plan_part(dev, i, a[i].start, a[i].start + a[i].blocks, a[i].zones, a[i].reserve, a[i].flags);
}

}  // extern "C"
