// nftl: tests the NAND translation layer on its five partitions: logical
// sectors and physical pages read, written and verified with patterns, the
// partition erased, and its throughput measured.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "comsvc/mem/heap_buf.h"
#include "fio/nand/nand.h"
#include "fio/nftl/nftl.h"
#include "shell/tcmd/tcmd_storage.h"
#include "shell/vexsh_cmds.h"
#include "shell/vexsh_nftl.h"

namespace {

// Unit of the rs, ws and verify arguments and of their buffer sizes, and the smallest block size
// thruput accepts.
constexpr uint32_t SECTOR = 512;

// The index of a name here is the partition id handed to the nftl_api calls, so the order matters.
const char *const part_names[NFTL_PARTS] = {"prf", "cal", "raw", "stg", "stg2"};
// Shown in the usage texts only; part_of matches against part_names, so a new partition has to be
// added to both.
const char *const part_list = "prf|cal|raw|stg|stg2";

// Matches the whole name, case included; callers take the -1 as a reason to show their usage.
int part_of(const char *name)
{
  for (int i = 0; i < NFTL_PARTS; i++)
    if (strcmp(name, part_names[i]) == 0)
      return i;
  return -1;
}

// A count of units of unit bytes that fits 32 bits and the partition's
// limit (0 for none): 0, or -1 after "invalid argument!".
int count_ok(vexsh_job_t *job, uint32_t first, uint32_t count, uint32_t unit, uint64_t limit)
{
  // The product and the sum are formed in 64 bits so they cannot wrap before the comparison:
  // 8388608 sectors of 512 bytes make exactly 4294967296 and are refused, while 8388607 pass.
  // Callers rely on this when they later multiply count by unit in 32 bits.
  if (count == 0 || uint64_t(count) * unit > UINT32_MAX || (limit && uint64_t(first) + count > limit)) {
    vexsh_printf(job, "invalid argument!\n");
    return -1;
  }
  return 0;
}

// rs, ws and verify: pattern, first sector, sectors, partition.
int sectors_args(vexsh_job_t *job, int argc, char **argv, bool write, int *pat, uint32_t *first,
                 uint32_t *count, int *part)
{
  *pat = argc == 5 ? tcmd_pattern_of(argv[1], write) : -1;
  *part = argc == 5 ? part_of(argv[4]) : -1;
  // With a wrong argument count both values are already -1, so the test stops before argv[2] and
  // argv[3] are touched. first and count are set only when this passes.
  if (*pat < 0 || *part < 0 || str_to_u32(argv[2], first) < 0 || str_to_u32(argv[3], count) < 0) {
    vexsh_printf(job, "Usage: %s [%s] [sector] [sectors] [%s]\n", argv[0],
                 write ? "rand|inc|dec|zero" : "rand|inc|dec|dump", part_list);
    return -1;
  }
  return count_ok(job, *first, *count, SECTOR, nftl_api_get_sectors(*part));
}

// Reads the whole range in one call, then compares it with the pattern or dumps it. A nonzero
// check result is returned ahead of the read's own non-negative result.
int rs(vexsh_job_t *job, int argc, char **argv)
{
  int pat, part;
  uint32_t first, count;
  int rc = sectors_args(job, argc, argv, false, &pat, &first, &count, &part);
  if (rc != 0)
    return rc;
  heap_buf buf;
  // The product fits 32 bits because sectors_args has already run count_ok on it.
  if (!buf.get(count * SECTOR)) {
    vexsh_printf(job, "out of memory!\n");
    return -2;
  }
  vexsh_printf(job, "read sector %d with %d sectors... \n", int(first), int(count));
  rc = nftl_api_read(part, buf.bytes(), first, int(count));
  // Only a negative result is a failure; other values are kept in rc and may become the command's
  // result.
  if (rc < 0) {
    vexsh_printf(job, "read error!\n");
    return -3;
  }
  int check = tcmd_check_pattern(job, buf.bytes(), count * SECTOR, SECTOR, pat, "sector");
  return check != 0 ? check : rc;
}

// Fills one buffer for the whole range and writes it in a single call, whereas verify works sector
// by sector. What the range held before is overwritten.
int ws(vexsh_job_t *job, int argc, char **argv)
{
  int pat, part;
  uint32_t first, count;
  int rc = sectors_args(job, argc, argv, true, &pat, &first, &count, &part);
  if (rc != 0)
    return rc;
  heap_buf buf;
  if (!buf.get(count * SECTOR)) {
    vexsh_printf(job, "out of memory!\n");
    return -2;
  }
  tcmd_fill_pattern(buf.bytes(), count * SECTOR, pat);
  vexsh_printf(job, "write sector %d with %d sectors... \n", int(first), int(count));
  rc = nftl_api_write(part, buf.bytes(), first, int(count));
  if (rc < 0) {
    vexsh_printf(job, "write error!\n");
    return -3;
  }
  vexsh_printf(job, "success\n");
  return rc;
}

// Writes, reads back and compares one sector at a time, stopping at the first failure. It
// overwrites the sectors it tests.
int verify(vexsh_job_t *job, int argc, char **argv)
{
  int pat, part;
  uint32_t first, count;
  int rc = sectors_args(job, argc, argv, true, &pat, &first, &count, &part);
  if (rc != 0)
    return rc;
  // Two one-sector buffers are enough for a range of whatever length, since each sector is
  // finished before the next begins.
  heap_buf wbuf(SECTOR), rbuf(SECTOR);
  if (!wbuf.p || !rbuf.p) {
    vexsh_printf(job, "out of memory!\n");
    return -2;
  }
  tcmd_fill_pattern(wbuf.bytes(), SECTOR, pat);
  vexsh_printf(job, "verify sector %d with %d sectors... \n", int(first), int(count));
  // Switches the terminal to replace mode, so that text printed after a carriage return overwrites
  // the progress line instead of pushing it along.
  vexsh_printf(job, "\x1b[4l");
  rc = 0;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t s = first + i;
    // The chain reads only after a good write and compares only after a good read, so one sector
    // gives at most one error message.
    if (nftl_api_write(part, wbuf.bytes(), s, 1) < 0) {
      vexsh_printf(job, "write sector %d error!\n", int(s));
      rc = -3;
    } else if (nftl_api_read(part, rbuf.bytes(), s, 1) < 0) {
      vexsh_printf(job, "read sector %d error!\n", int(s));
      rc = -3;
    } else if (memcmp(wbuf.p, rbuf.p, SECTOR) != 0) {
      vexsh_printf(job, "verify sector %d error!\n", int(s));
      rc = -3;
    }
    // Leaves the loop rather than the function, because the terminal mode still has to be set back
    // below.
    if (rc != 0)
      break;
    vexsh_printf(job, ".");
    // Every sixteenth sector adds a progress figure: at i = 15 of 64 it shows 15/64 (23%), and the
    // carriage return lets the next dots start over the same line.
    if (i % 16 == 15)
      vexsh_printf(job, " %d/%d (%d%%)\t\t\r", int(i), int(count), int(uint64_t(i) * 100 / count));
    // Random data is drawn anew for each sector; the other patterns can be reused because the
    // write buffer is not changed by the read.
    if (pat == TCMD_PAT_RAND)
      tcmd_fill_pattern(wbuf.bytes(), SECTOR, pat);
  }
  vexsh_printf(job, "\x1b[4h");
  vexsh_printf(job, "\n");
  vexsh_printf(job, rc == 0 ? "success\n" : "failed!\n");
  return rc;
}

// pr and pw: partition, area, pattern, block, page, pages.
int pages(vexsh_job_t *job, int argc, char **argv, bool write)
{
  // The argument count is checked in each of these initialisers, so argv is not read past its end
  // when arguments are missing.
  int part = argc == 7 ? part_of(argv[1]) : -1;
  int area = argc != 7                    ? -1
             : strcmp(argv[2], "m") == 0  ? NAND_AREA_MAIN
             : strcmp(argv[2], "me") == 0 ? NAND_AREA_MAIN_ECC
             : strcmp(argv[2], "s") == 0  ? NAND_AREA_SPARE
                                          : -1;
  int pat = argc == 7 ? tcmd_pattern_of(argv[3], write) : -1;
  uint32_t block, page, count;
  if (part < 0 || area < 0 || pat < 0 || str_to_u32(argv[4], &block) < 0 || str_to_u32(argv[5], &page) < 0 ||
      str_to_u32(argv[6], &count) < 0) {
    vexsh_printf(job, "Usage: %s [%s] [m|me|s] [%s] [block] [page] [pages]\n", argv[0], part_list,
                 write ? "rand|inc|dec|zero" : "rand|inc|dec|dump");
    return -1;
  }
  nand_dev_t *d = nand_get_dev();
  // m and me both move main_size bytes per page; only s uses the spare size.
  uint32_t unit = area == NAND_AREA_SPARE ? d->spare_size : d->main_size;
  nftl_info_t info;
  memset(&info, 0, sizeof info);
  (void)nftl_api_get_info(part, &info);
  // Pages of the partition's translation-layer blocks only.
  uint64_t limit = uint64_t(info.ftl_blocks) * d->pages_per_block;
  // The start is turned into a page number within the partition: with 64 pages per block, block 3
  // page 5 is 197, and 4 pages need a limit of at least 201. The page is tested separately, as
  // block 0 page 70 would otherwise pass for block 1 page 6.
  if (count_ok(job, uint32_t(uint64_t(block) * d->pages_per_block + page), count, unit, limit) != 0 ||
      page >= d->pages_per_block)
    return -1;
  heap_buf buf;
  if (!buf.get(count * unit)) {
    vexsh_printf(job, "out of memory!\n");
    return -2;
  }
  vexsh_printf(job, "%s block %d page %d with %d pages... \n", write ? "write" : "read", int(block),
               int(page), int(count));
  if (write) {
    tcmd_fill_pattern(buf.bytes(), count * unit, pat);
    // Goes to the NAND driver directly, not through nftl_api. The block stays relative to the
    // partition, whose first translation-layer block is passed beside it.
    if (nand_owrite(info.start_ftl_block, block, page, count, buf.p, area) < 0) {
      vexsh_printf(job, "write error!\n");
      return -3;
    }
    vexsh_printf(job, "success\n");
    return 0;
  }
  if (nand_oread(info.start_ftl_block, block, page, count, buf.p, area) < 0) {
    vexsh_printf(job, "read error!\n");
    return -3;
  }
  return tcmd_check_pattern(job, buf.bytes(), count * unit, unit, pat, "page");
}

// These two give pages the signature the subs table needs and fix its direction.
int pr(vexsh_job_t *job, int argc, char **argv) { return pages(job, argc, argv, false); }
int pw(vexsh_job_t *job, int argc, char **argv) { return pages(job, argc, argv, true); }

// The word chooses the kind of erase passed to the translation layer; a nonzero result is returned
// as it came.
int erase(vexsh_job_t *job, int argc, char **argv)
{
  int kind = argc != 3                      ? -1
             : strcmp(argv[1], "e") == 0    ? NFTL_ERASE_BLOCKS
             : strcmp(argv[1], "rb") == 0   ? NFTL_ERASE_BLANK_SPARE
             : strcmp(argv[1], "vrfy") == 0 ? NFTL_ERASE_BLANK_FULL
                                            : -1;
  int part = argc == 3 ? part_of(argv[2]) : -1;
  if (kind < 0 || part < 0) {
    vexsh_printf(job, "Usage: %s [e|rb|vrfy] [%s]\n", argv[0], part_list);
    return -1;
  }
  int rc = nftl_api_erase_partition(part, kind);
  if (rc == 0) {
    vexsh_printf(job, "erase succeed\r\n");
    return 0;
  }
  vexsh_printf(job, "erase failed\r\n");
  return rc;
}

int thruput(vexsh_job_t *job, int argc, char **argv)
{
  uint32_t bs = 0, areas = 0;
  int part = argc == 4 ? part_of(argv[3]) : -1;
  // A block size below one sector or zero areas is refused here, before the measurement starts.
  if (part < 0 || str_to_u32(argv[1], &bs) < 0 || str_to_u32(argv[2], &areas) < 0 || bs < SECTOR ||
      areas == 0) {
    vexsh_printf(job, "Usage: %s [bs] [areas] [%s]\n", argv[0], part_list);
    return -1;
  }
  // The fields are set by position, so this must follow the order in tcmd_thruput_t. The last one
  // points at the local part, which lives only until this function returns.
  tcmd_thruput_t t = {job, bs, areas, nftl_api_get_sectors(part), "d:\\nftl_log.csv", &part};
  // The lambda captures nothing; the partition id reaches it through ctx.
  return tcmd_thruput(&t, [](int write, uint32_t sector, uint32_t count, void *buf, void *ctx) {
    int id = *static_cast<int *>(ctx);
    uint8_t *p = static_cast<uint8_t *>(buf);
    return write ? nftl_api_write(id, p, sector, int(count)) : nftl_api_read(id, p, sector, int(count));
  });
}

// The null name ends the table; the loops in vexsh_cmd_nftl have no other bound.
const tcmd_sub_t subs[] = {{"rs", rs}, {"ws", ws},       {"verify", verify},   {"pr", pr},
                           {"pw", pw}, {"erase", erase}, {"thruput", thruput}, {nullptr, nullptr}};

}  // namespace

// Handlers receive the arguments shifted by one: "nftl rs inc 0 8 stg" has six, and rs sees five
// with its own name in argv[0], which is what the usage texts print. The table here is searched
// before the maintenance one, so it would win for a name present in both.
extern "C" int vexsh_cmd_nftl(vexsh_job_t *job, int argc, char **argv)
{
  const tcmd_sub_t *const tables[] = {subs, vexsh_nftl_maint_subs};
  if (argc >= 2)
    for (const tcmd_sub_t *t : tables)
      for (const tcmd_sub_t *s = t; s->name; s++)
        if (strcmp(argv[1], s->name) == 0)
          return s->fn(job, argc - 1, argv + 1);
  vexsh_printf(job, "valid test targets for flash are:\n");
  for (const tcmd_sub_t *t : tables)
    for (const tcmd_sub_t *s = t; s->name; s++)
      vexsh_printf(job, "\t%s\n", s->name);
  // -1 means no sub-command was given, -2 that its name was not found.
  return argc < 2 ? -1 : -2;
}
