// nftl's maintenance and inspection sub-commands: start and stop the
// translation layer on a partition, show its layout, bad blocks and
// mapping tables, check unused sectors, reclaim and mark bad blocks.
#include <stdint.h>
#include <string.h>

#include "comsvc/mem/heap_buf.h"
#include "fio/nand/nand.h"
#include "fio/nftl/nftl.h"
#include "shell/vexsh_cmds.h"
#include "shell/vexsh_nftl.h"

namespace {

// Indexed by partition id, as is display below; the two must keep the same order.
const char *const part_names[NFTL_PARTS] = {"prf", "cal", "raw", "stg", "stg2"};
const char *const display[NFTL_PARTS] = {"nftl_prf", "nftl_cal", "nftl_raw", "nftl_stg", "nftl_stg2"};
const char *const part_list = "prf|cal|raw|stg|stg2";
const char *const SEPARATOR = "-------------------------------------\n";

// Room in the health buffer, counted in positions of three 16-bit values: 2048 * 3 * 2 = 12288
// bytes.
constexpr uint32_t HEALTH_ENTRIES = 2048;
constexpr uint32_t SORT_MAX = 1024;  // entries of the bad-block sort's 4096 bytes

// The health check's positions {block, page, sector}, kept from the first
// check on, and the abnormal count of each partition's last check.
uint16_t *health = nullptr;
// Filled by get_align_buf together with the pointer that becomes health; the code indexes only
// health.
void *health_raw = nullptr;
// These are the counts the check returned, which may be larger than the positions kept, so the
// printing limits them to HEALTH_ENTRIES.
int abnormal[NFTL_PARTS] = {};

// Partitions a name chooses: [*first, *last]; false for an unknown name.
bool choose(const char *name, bool all, int *first, int *last)
{
  // "all" is accepted only where the caller allows it; the mapping commands and mark_bb work on a
  // single partition and pass false.
  if (all && strcmp(name, "all") == 0) {
    *first = 0;
    *last = NFTL_PARTS - 1;
    return true;
  }
  for (int i = 0; i < NFTL_PARTS; i++)
    if (strcmp(name, part_names[i]) == 0) {
      *first = *last = i;
      return true;
    }
  return false;
}

// Shared by the commands whose only argument is a partition; they return its -1 directly.
int usage_all(vexsh_job_t *job, const char *cmd)
{
  vexsh_printf(job, "Usage: %s [%s|all]\n", cmd, part_list);
  return -1;
}

// Null stands both for a partition that does not exist and for one not initialised, so callers
// need one test. The pointer leads to the partition's own state, not to a copy: what mark_bb
// changes through it changes the mapping in use.
nftl_core_t *started(int id)
{
  nftl_part_t *p = nftl_get_part(id);
  return p && nftl_api_is_init(id) ? &p->core : nullptr;
}

// Starts the chosen partitions in order. A failure is printed and the loop goes on to the next
// one.
int init(vexsh_job_t *job, int argc, char **argv)
{
  int first, last;
  uint32_t mode;
  if (argc != 3 || !choose(argv[1], true, &first, &last) || str_to_u32(argv[2], &mode) < 0) {
    vexsh_printf(
        job,
        "Usage: %s [%s|all] [mode]\n\tmode list:\n\t\t0 - without save transition table\n\t\t1 - save "
        "transitio table\n",
        argv[0], part_list);
    return -1;
  }
  int rc = 0;
  for (int i = first; i <= last; i++) {
    // A running partition is left as it is and does not affect the returned value.
    if (nftl_api_is_init(i)) {
      vexsh_printf(job, "%s: already initialized\n", display[i]);
      continue;
    }
    rc = nftl_api_init(i, int(mode));
    vexsh_printf(job, rc != 0 ? "%s: nftl init failed\r\n" : "%s: nftl init succeed\r\n", display[i]);
  }
  return rc;
}

// Stops each chosen partition in turn and reports each result on its own line; a failure does not
// keep the later ones from being stopped.
int deinit(vexsh_job_t *job, int argc, char **argv)
{
  int first, last;
  if (argc != 2 || !choose(argv[1], true, &first, &last))
    return usage_all(job, argv[0]);
  int rc = 0;
  for (int i = first; i <= last; i++) {
    rc = nftl_api_deinit(i);
    vexsh_printf(job, rc != 0 ? "%s: nftl deinit failed\r\n" : "%s: nftl deinit succeed\r\n", display[i]);
  }
  return rc;
}

// Prints the layout record of each chosen partition. One that is not initialised gets a short note
// and does not end the listing.
int status(vexsh_job_t *job, int argc, char **argv)
{
  int first, last;
  if (argc != 2 || !choose(argv[1], true, &first, &last))
    return usage_all(job, argv[0]);
  for (int i = first; i <= last; i++) {
    vexsh_printf(job, "%s", SEPARATOR);
    vexsh_printf(job, "name: \t\t\t%s\n", display[i]);
    nftl_info_t f;
    memset(&f, 0, sizeof f);
    if (!nftl_api_is_init(i) || nftl_api_get_info(i, &f) != 0) {
      vexsh_printf(job, "not initialized\n");
      continue;
    }
    vexsh_printf(job, "start_ichunk_block: \t%d\n", int(f.start_ichunk_block));
    vexsh_printf(job, "ichunk_blocks: \t\t%d\n", int(f.ichunk_blocks));
    vexsh_printf(job, "start_ftl_block: \t%d\n", int(f.start_ftl_block));
    vexsh_printf(job, "ftl_blocks: \t\t%d\n", int(f.ftl_blocks));
    vexsh_printf(job, "lblks_per_zone: \t%d\n", int(f.lblks_per_zone));
    vexsh_printf(job, "pblks_per_zone: \t%d\n", int(f.pblks_per_zone));
    // The blocks a zone has beyond its logical ones: with 1024 physical and 1000 logical blocks it
    // shows 24. Both are made signed before the subtraction.
    vexsh_printf(job, "rblks_per_zone: \t%d\n", int(f.pblks_per_zone) - int(f.lblks_per_zone));
    vexsh_printf(job, "total_zones: \t\t%d\n", int(f.total_zones));
    vexsh_printf(job, "nbb: \t\t\t%d\n", int(f.nbb));
    vexsh_printf(job, "total_logical_blocks: \t%d\n", int(f.lblks_per_zone * f.total_zones));
    vexsh_printf(job, "total_sectors: \t\t%d\n", int(f.total_sectors));
    // Two 512-byte sectors make one KB, so 2048 sectors are shown as 1024 KB.
    vexsh_printf(job, "total_size: \t\t%d KB\n", int(f.total_sectors / 2));
  }
  return 0;
}

// Each type is one bit, and all is their union, 1 + 2 + 4 = 7. The 0 for an unknown word is what
// rclm_bb tests to show its usage.
int mask_of(const char *s)
{
  return strcmp(s, "init") == 0    ? 1
         : strcmp(s, "late") == 0  ? 2
         : strcmp(s, "other") == 0 ? 4
         : strcmp(s, "all") == 0   ? 7
                                   : 0;
}

// Runs the reclaim between two readings of the partition's bad-block count and reports the
// difference.
int rclm_bb(vexsh_job_t *job, int argc, char **argv)
{
  int first, last, mask = argc == 3 ? mask_of(argv[2]) : 0;
  if (argc != 3 || !choose(argv[1], true, &first, &last) || !mask) {
    vexsh_printf(
        job, "Usage: %s [%s|all] [init|late|other|all]\nWhere [init|late|other|all] means bad block type\n",
        argv[0], part_list);
    return -1;
  }
  for (int i = first; i <= last; i++) {
    vexsh_printf(job, "%s", SEPARATOR);
    vexsh_printf(job, "%s: \n", display[i]);
    nftl_info_t f;
    memset(&f, 0, sizeof f);
    if (!nftl_api_is_init(i) || nftl_api_get_info(i, &f) != 0) {
      vexsh_printf(job, "not initialized\n");
      continue;
    }
    // Saved now because the second nftl_api_get_info call writes over the same record.
    uint32_t before = f.nbb;
    if (nftl_api_reclaim_bad_blocks(i, uint32_t(mask)) < 0)
      vexsh_printf(job, "%s: reclaim bad blocks failure\n", display[i]);
    (void)nftl_api_get_info(i, &f);
    vexsh_printf(job, "Before reclaim, the bad blocks: %d\n", int(before));
    vexsh_printf(job, "After reclaim, the bad blocks: %d\n", int(f.nbb));
    // The blocks that left the list: 12 before and 9 after give 3.
    vexsh_printf(job, "False bad blocks: %d\n", int(before) - int(f.nbb));
  }
  return 0;
}

// check scans the partitions and then prints what it found; dump skips the scan and prints from
// the kept buffer and counts.
int health_cmd(vexsh_job_t *job, int argc, char **argv)
{
  int first, last;
  // The argument count comes first in both tests, which keeps argv[2] from being read when it is
  // absent.
  bool check = argc == 4 && strcmp(argv[2], "check") == 0, dump = argc == 4 && strcmp(argv[2], "dump") == 0;
  if (argc != 4 || !choose(argv[1], true, &first, &last) || (!check && !dump)) {
    vexsh_printf(job, "Usage: %s [%s|all] [check|dump] [b|bp|bps]\n", argv[0], part_list);
    return -1;
  }
  // How many of the three values of a position are shown; every word other than bps and bp selects
  // blocks only.
  int grain = strcmp(argv[3], "bps") == 0 ? 3 : strcmp(argv[3], "bp") == 0 ? 2 : 1;
  // A null buffer means that no check has got as far as allocating one, so dump has nothing to
  // show. Once allocated, the buffer is reused by later checks.
  if (!health) {
    if (dump) {
      vexsh_printf(job, "No reports!\n");
      return 0;
    }
    void *p = nullptr;
    if (get_align_buf(&p, &health_raw, HEALTH_ENTRIES * 3 * sizeof(uint16_t), 8, 1) != 0)
      return 0;
    health = static_cast<uint16_t *>(p);
  }
  for (int i = first; i <= last; i++) {
    vexsh_printf(job, "%s", SEPARATOR);
    vexsh_printf(job, "%s: \n", display[i]);
    nftl_info_t f;
    memset(&f, 0, sizeof f);
    if (!nftl_api_is_init(i) || nftl_api_get_info(i, &f) != 0) {
      vexsh_printf(job, "not initialized\n");
      continue;
    }
    if (check) {
      // The scan is given the number of positions the buffer can take, not its bytes. When it
      // fails, the partition's earlier count stays in place.
      int n = nftl_api_check_unused(i, health, int(HEALTH_ENTRIES));
      if (n < 0) {
        vexsh_printf(job, "%s: check unused sector pattern failure\n", display[i]);
        continue;
      }
      abnormal[i] = n;
    }
    vexsh_printf(job, "abnormal sectors: %d\n", abnormal[i]);
    vexsh_printf(job, "partition offset: %d\n", int(f.start_ftl_block));
    // Keeps the loop inside the buffer: for 3000 abnormal sectors the line above shows 3000, but
    // only 2048 positions are listed.
    uint32_t n = uint32_t(abnormal[i]) < HEALTH_ENTRIES ? uint32_t(abnormal[i]) : HEALTH_ENTRIES;
    for (uint32_t k = 0; k < n; k++) {
      // Position k starts at 3 * k. The coarser listings compare it with the one before to drop
      // repeats: {5,1,0}, {5,1,3}, {5,2,0} print one line for b, two for bp and three for bps.
      // Only neighbours are compared, so equal blocks that are apart would be printed again.
      const uint16_t *e = health + 3 * k, *prev = k ? e - 3 : nullptr;
      if (grain == 3)
        vexsh_printf(job, "block: %4d  page: %2d  sector: %2d\n", e[0], e[1], e[2]);
      else if (grain == 2 && (!prev || prev[0] != e[0] || prev[1] != e[1]))
        vexsh_printf(job, "block: %4d  page: %2d\n", e[0], e[1]);
      else if (grain == 1 && (!prev || prev[0] != e[0]))
        vexsh_printf(job, "block: %4d\n", e[0]);
    }
  }
  return 0;
}

// Prints the error counters and, zone by zone, the sorted bad blocks and the spare blocks left. It
// reads the core's own list, since it needs the block numbers and not just their count.
int bbm(vexsh_job_t *job, int argc, char **argv)
{
  int first, last;
  if (argc != 2 || !choose(argv[1], true, &first, &last))
    return usage_all(job, argv[0]);
  // One buffer serves all chosen partitions and is cleared again for each.
  heap_buf scratch(SORT_MAX * sizeof(uint32_t));
  if (!scratch.p)
    return 0;
  uint32_t *sorted = static_cast<uint32_t *>(scratch.p);
  // Starts high so that the first zone with fewer spare blocks replaces it.
  uint32_t min_spare = 0xfffff, min_zone = 0;
  for (int i = first; i <= last; i++) {
    vexsh_printf(job, "%s", SEPARATOR);
    vexsh_printf(job, "%s: \n", display[i]);
    nftl_core_t *c = started(i);
    if (!c) {
      vexsh_printf(job, "not initialized\n");
      continue;
    }
    vexsh_printf(job, "number of bad_blk_handler called: %d\n", int(c->handler_calls));
    vexsh_printf(job, "number of failed write: %d\n", int(c->prog_errors));
    vexsh_printf(job, "number of failed read: %d\n", int(c->read_errors));
    vexsh_printf(job, "number of failed erase: %d\n\n", int(c->erase_failures));
    uint32_t nbb = c->nbb;
    // The sort places each block by the number of listed blocks below it:
    // a list longer than its buffer would be placed past the buffer.
    if (nbb > SORT_MAX) {
      vexsh_printf(job, "%d bad blocks listed: more than the %d the sort holds\n", int(nbb), int(SORT_MAX));
      continue;
    }
    // Unused slots hold 0xffffffff. Equal entries in the list share one slot and leave the next
    // unfilled: {7, 3, 7} becomes 3, 7, 0xffffffff, and that filler is then left out by the zone's
    // range test.
    memset(sorted, 0xff, SORT_MAX * sizeof(uint32_t));
    for (uint32_t a = 0; a < nbb; a++) {
      // The number of smaller entries is the block's place in the sorted order: for {40, 7, 19}
      // the counts are 2, 0 and 1, giving 7, 19, 40. The core's list itself is not reordered.
      uint32_t below = 0;
      for (uint32_t b = 0; b < nbb; b++)
        below += c->bbl[b] < c->bbl[a];
      sorted[below] = c->bbl[a];
    }
    for (uint32_t z = 0; z < c->total_zones; z++) {
      // The upper bound is exclusive: with 1024 blocks per zone, zone 1 covers 1024 to 2047, and
      // block 2048 counts for zone 2.
      uint32_t lo = z * c->pblks_per_zone, hi = (z + 1) * c->pblks_per_zone, shown = 0;
      vexsh_printf(job, "zone %d: %d - %d\n", int(z), int(lo), int(hi));
      for (uint32_t k = 0; k < nbb; k++)
        if (sorted[k] >= lo && sorted[k] < hi) {
          vexsh_printf(job, "\t%d", int(sorted[k]));
          // Four blocks to a row; the check after the listing closes a row left unfinished.
          if (++shown % 4 == 0)
            vexsh_printf(job, "\n");
        }
      // The unsorted list is added whenever this zone did not account for every listed block,
      // which is also the case when some of them lie in other zones.
      if (shown != nbb) {
        vexsh_printf(job, "\n\n\toriginal bb_info:\n");
        for (uint32_t k = 0; k < nbb; k++) {
          vexsh_printf(job, "\t%d", int(c->bbl[k]));
          if (k % 4 == 3)
            vexsh_printf(job, "\n");
        }
      }
      if (shown % 4)
        vexsh_printf(job, "\n");
      // Each bad block found in the zone uses up one of its extra blocks: 1024 - 1000 - 4 leaves
      // 20.
      uint32_t spare = c->pblks_per_zone - c->lblks_per_zone - shown;
      vexsh_printf(job, "\tbad blocks: %d\n", int(nbb));
      vexsh_printf(job, "\tavaiable spare blocks: %d\n", int(spare));
      if (spare < min_spare) {
        min_spare = spare;
        min_zone = z;
      }
    }
    vexsh_printf(job, "\nminimun spare blocks are %d in zone %d\n", int(min_spare), int(min_zone));
  }
  return 0;
}

// l2p and p2l: the partition, a block and optionally a page and a sector.
int map(vexsh_job_t *job, int argc, char **argv, bool to_physical)
{
  int first, last;
  uint32_t block = 0, page = 0, sector = 0;
  // The optional values are parsed only when present and otherwise stay 0. The tests run left to
  // right, so the argument count guards every argv access after it.
  if (argc < 3 || argc > 5 || !choose(argv[1], false, &first, &last) || str_to_u32(argv[2], &block) < 0 ||
      (argc > 3 && str_to_u32(argv[3], &page) < 0) || (argc > 4 && str_to_u32(argv[4], &sector) < 0)) {
    vexsh_printf(job, "Usage: %s [%s] [block] [page] [sector]\n", argv[0], part_list);
    return -1;
  }
  nftl_core_t *c = started(first);
  if (!c) {
    vexsh_printf(job, "not initialized\n");
    return -1;
  }
  // The direction only swaps which zone size divides the given block and which one scales the
  // result, so one body serves both commands.
  uint32_t from_zone = to_physical ? c->lblks_per_zone : c->pblks_per_zone;
  uint32_t to_zone = to_physical ? c->pblks_per_zone : c->lblks_per_zone;
  uint32_t total = from_zone * c->total_zones;
  // Must come before the table lookup, as block is used directly as the index.
  if (block >= total) {
    vexsh_printf(job, "the maximun block address is %d\n", int(total) - 1);
    return -1;
  }
  // An entry is a block number within its zone, not within the partition.
  uint16_t e = to_physical ? c->l2p[block] : c->p2l[block];
  if (e == NFTL_UNMAPPED) {
    vexsh_printf(job, to_physical ? "no physical address\n" : "no logical address\n");
    return 0;
  }
  // The zone of the given block is carried over to the other side. With 1000 logical and 1024
  // physical blocks per zone, logical block 2005 lies in zone 2, and entry 17 gives 17 + 2 * 1024
  // = 2065.
  uint32_t other = uint16_t(e + block / from_zone * to_zone);
  vexsh_printf(job, to_physical ? "physical address for block %d:\n" : "logical address for block %d\n",
               int(block));
  vexsh_printf(job, "block: %d\n", int(other));
  uint32_t ppb = c->dev ? c->dev->pages_per_block : 0, spp = c->dev ? c->dev->sectors_per_page : 0;
  if (argc > 3) {
    vexsh_printf(job, "page: %d\n", int(page));
    // Counted from the partition's block 0: block 2065, page 3 with 64 pages per block is 132163.
    vexsh_printf(job, "absolute page: %d\n", int(other * ppb + page));
  }
  if (argc > 4) {
    vexsh_printf(job, "sector: %d\n", int(sector));
    // Continues from the absolute page: page 132163 with 4 sectors each and sector 1 gives 528653.
    vexsh_printf(job, "absolute sector: %d\n", int((other * ppb + page) * spp + sector));
  }
  return 0;
}

int l2p(vexsh_job_t *job, int argc, char **argv) { return map(job, argc, argv, true); }
int p2l(vexsh_job_t *job, int argc, char **argv) { return map(job, argc, argv, false); }

// Searches the nbb entries in use one by one; the list need not be sorted.
bool listed_bad(const nftl_core_t *c, uint32_t block)
{
  for (uint32_t k = 0; k < c->nbb; k++)
    if (c->bbl[k] == block)
      return true;
  return false;
}

// ulba and uupba: the blocks with (without) a mapping.
int blocks(vexsh_job_t *job, int argc, char **argv, bool logical)
{
  int first, last;
  if (argc != 2 || !choose(argv[1], false, &first, &last)) {
    vexsh_printf(job, "Usage: %s [%s]\n", argv[0], part_list);
    return -1;
  }
  nftl_core_t *c = started(first);
  if (!c) {
    vexsh_printf(job, "not initialized\n");
    return -1;
  }
  vexsh_printf(job, "%s", SEPARATOR);
  vexsh_printf(job,
               logical ? "%s: used logical block address:\n\n" : "%s: unused physical block address:\n\n",
               display[first]);
  // Logical blocks are walked through l2p and physical ones through p2l, each up to its own total
  // over all zones.
  uint32_t total = (logical ? c->lblks_per_zone : c->pblks_per_zone) * c->total_zones, n = 0;
  for (uint32_t b = 0; b < total; b++) {
    bool mapped = (logical ? c->l2p[b] : c->p2l[b]) != NFTL_UNMAPPED;
    // The one comparison serves both listings: the logical one keeps mapped blocks, the physical
    // one unmapped blocks.
    if (mapped != logical)
      continue;
    // A star marks an unused physical block that is on the bad-block list. Such blocks are
    // included in the count below, so that figure is not the number of usable free blocks.
    if (logical)
      vexsh_printf(job, "%4d", int(b));
    else
      vexsh_printf(job, listed_bad(c, b) ? "%4d*" : "%4d ", int(b));
    if (++n % 8 == 0)
      vexsh_printf(job, "\n");
  }
  // After a full row the line is already ended, so one newline makes the blank line; otherwise two
  // are needed.
  vexsh_printf(job, n % 8 == 0 ? "\n" : "\n\n");
  vexsh_printf(job,
               logical ? "number of used logical blocks: %d\n" : "number of unused physical blocks: %d\n",
               int(n));
  vexsh_printf(job,
               logical ? "total number of logical blocks: %d\n" : "total number of physical blocks: %d\n",
               int(total));
  return 0;
}

int ulba(vexsh_job_t *job, int argc, char **argv) { return blocks(job, argc, argv, true); }
int uupba(vexsh_job_t *job, int argc, char **argv) { return blocks(job, argc, argv, false); }

// Takes one or more blocks, handled independently: a block that is out of range, already listed or
// refused is reported and the next one is tried.
int mark_bb(vexsh_job_t *job, int argc, char **argv)
{
  int first, last;
  if (argc < 3 || !choose(argv[1], false, &first, &last)) {
    vexsh_printf(job, "Usage: %s [%s] [block...]\n", argv[0], part_list);
    return -1;
  }
  nftl_part_t *p = nftl_get_part(first);
  nftl_core_t *c = started(first);
  // Covers p as well, since started returns null when nftl_get_part does.
  if (!c) {
    vexsh_printf(job, "not initialized\n");
    return -1;
  }
  uint32_t total = c->pblks_per_zone * c->total_zones;
  for (int a = 2; a < argc; a++) {
    uint32_t b;
    // The range test protects the p2l lookup further down, which uses b as its index.
    if (str_to_u32(argv[a], &b) < 0 || b >= total) {
      vexsh_printf(job, "the maximun block address is %d\n", int(total) - 1);
      continue;
    }
    // Keeps a block already on the list from being marked a second time.
    if (listed_bad(c, b)) {
      vexsh_printf(job, "already bad block: %d\n", int(b));
      continue;
    }
    // Marking comes before the mapping is touched, so a failure here leaves both tables as they
    // were.
    if (nftl_mark_bad_blk(p, b) != 0) {
      vexsh_printf(job, "mark bad block %d failure\n", int(b));
      continue;
    }
    uint16_t l = c->p2l[b];
    // A block in use loses its mapping in both tables, so that neither still points to the other.
    // Its data is not moved here: afterwards l2p reports no physical address for that logical
    // block.
    if (l != NFTL_UNMAPPED) {
      // The reverse of the sum in map: physical block 2065 lies in zone 2 at 1024 blocks per zone,
      // so entry 5 gives 5 + 2 * 1000 = 2005.
      uint32_t logical = l + b / c->pblks_per_zone * c->lblks_per_zone;
      c->l2p[logical] = NFTL_UNMAPPED;
      c->p2l[b] = NFTL_UNMAPPED;
    }
    vexsh_printf(job, "mark bad block %d success\n", int(b));
  }
  return 0;
}

}  // namespace

// extern is needed because a const object at namespace scope is otherwise private to its source
// file, and vexsh_cmd_nftl walks this table. It stops at the null name, so that entry must stay
// last.
extern "C" const tcmd_sub_t vexsh_nftl_maint_subs[] = {
    {"init", init},         {"deinit", deinit}, {"status", status},   {"rclm_bb", rclm_bb},
    {"health", health_cmd}, {"bbm", bbm},       {"l2p", l2p},         {"p2l", p2l},
    {"ulba", ulba},         {"uupba", uupba},   {"mark_bb", mark_bb}, {nullptr, nullptr},
};
