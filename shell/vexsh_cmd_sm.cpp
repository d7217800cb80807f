// sm: shows, reads, writes and erases the firmware partitions laid over
// the sector medium.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "comsvc/mem/heap_buf.h"
#include "fio/scardmgr/smedia.h"
#include "shell/vexsh_cmds.h"

namespace {

// Runs one of four subcommands on a partition picked by name, where a name's position in this
// table is the partition id passed to the medium layer. The entry point looks the word up in a
// table and passes the arguments on shifted by one, so each handler sees its own name as argv[0].
// Reading and writing share one routine, which checks the arguments, takes a buffer for the whole
// transfer, and then either fills and writes it or reads and checks it.
const char *const part_names[SM_PARTS] = {"bst", "ptb", "bld", "pba", "pri", "bak", "rmd",
                                          "rom", "dsp", "raw", "stg", "prf", "cal", "stg2"};
// Text for the usage lines only; part_id goes by the table above, so a change there has to be
// repeated here by hand.
const char *const part_list = "bst|ptb|bld|pba|pri|bak|rmd|rom|dsp|raw|stg|prf|cal";
// Indexed by medium type: 3 is SD, 11 is SDIO, and numbers without a name hold "NA".
const char *const type_names[] = {"NA", "NA", "CF", "SD",   "SD2",   "NA",
                                  "NA", "NA", "MS", "CFMS", "CFMS2", "SDIO"};

// Id of a partition name (stg2 is shown, never named), SM_PART_WHOLE for
// "all" when allowed, else -1.
int part_id(const char *name, bool all)
{
  if (all && strcmp(name, "all") == 0)
    return SM_PART_WHOLE;
  for (int id = 0; id < SM_PARTS - 1; id++)
    if (strcmp(name, part_names[id]) == 0)
      return id;
  return -1;
}

void show(vexsh_job_t *job, int id)
{
  const sm_entry_t *e = sm_get_part(id);
  vexsh_printf(job, "--- SM %s partition ---\n", part_names[id]);
  vexsh_printf(job, "ssec:\t\t%d\n", int(e->start));
  vexsh_printf(job, "nsec:\t\t%d\n", int(e->count));
  vexsh_printf(job, "\n");
}

int status(vexsh_job_t *job, int argc, char **argv)
{
  int id = argc == 2 ? part_id(argv[1], true) : -1;
  if (id < 0) {
    vexsh_printf(job, "Usage: %s [%s|all]\n", argv[0], part_list);
    return -1;
  }
  // Only a notice: the partition entries are still shown.
  if (sm_get_media_param() == 0)
    vexsh_printf(job, "sm device is not initialized\n");
  if (id != SM_PART_WHOLE) {
    show(job, id);
    return 0;
  }
  for (int i = 0; i < SM_PARTS; i++)
    show(job, i);
  // The table's medium type is the slot it was set up on.
  int32_t type = sm_get_part_table()->slot;
  // The bounds are checked before indexing, so a slot of -1 or 12 reads as "NA".
  const char *name = type >= 0 && type < int32_t(sizeof type_names / sizeof type_names[0]) ? type_names[type]
                                                                                           : "NA";
  vexsh_printf(job, "---- SM %s devie ----\n", name);
  vexsh_printf(job, "totoal_sectors:\t%d\n", int(sm_get_part_sectors(SM_PART_WHOLE)));
  return 0;
}

// The first four values equal the positions of the words in read_modes, which lets transfer use
// the loop index as the mode. M_ZERO stands apart because the fourth word means dump for a read
// and zero for a write.
enum mode { M_RAND, M_INC, M_DEC, M_DUMP, M_ZERO };

// The transfer's buffer: count sectors, refused when the byte size would
// not fit 32 bits or the range passes the partition.
int take_buffer(vexsh_job_t *job, heap_buf *buf, int id, uint32_t first, uint32_t count)
{
  uint32_t ss = sm_get_part_table()->sector_size;
  if (ss == 0)
    ss = 512;
  // Both sums are done in 64 bits. With 512-byte sectors, 8388608 sectors make 4294967296 bytes
  // and are refused, while 8388607 still fit; a first sector of 0xffffffff plus 2 would wrap to 1
  // in 32 bits and seem to lie inside.
  if (count == 0 || uint64_t(count) * ss > UINT32_MAX || uint64_t(first) + count > sm_get_part_sectors(id)) {
    vexsh_printf(job, "invalid argument!\n");
    return -1;
  }
  if (!buf->get(count * ss)) {
    vexsh_printf(job, "out of memory!\n");
    return -2;
  }
  return 0;
}

// Prints 16 bytes a row with a new heading each 512 bytes: with first 10, offset 1024 is headed
// sector 12. The offset at the left of a row runs on from the start of the transfer and does not
// restart at a heading.
void dump(vexsh_job_t *job, const uint8_t *p, uint32_t first, uint32_t bytes)
{
  vexsh_printf(job, "\n");
  for (uint32_t at = 0; at < bytes; at += 16) {
    if (at % 512 == 0) {
      uint32_t s = first + at / 512;
      vexsh_printf(job, "\n\tsector %d (0x%x)\n", int(s), unsigned(s));
      vexsh_printf(job, "\t");
      for (int i = 0; i < 16; i++)
        vexsh_printf(job, "%02X ", i);
      vexsh_printf(job, "\n\t");
      for (int i = 0; i < 16; i++)
        vexsh_printf(job, "---");
      vexsh_printf(job, "\n");
    }
    vexsh_printf(job, "%4X\t", unsigned(at));
    for (uint32_t i = 0; i < 16 && at + i < bytes; i++)
      vexsh_printf(job, "%02X ", p[at + i]);
    vexsh_printf(job, "\n");
  }
}

// rs and ws: mode, first sector, sector count, partition.
int transfer(vexsh_job_t *job, int argc, char **argv, bool write)
{
  static const char *const read_modes[] = {"rand", "inc", "dec", "dump"};
  static const char *const write_modes[] = {"rand", "inc", "dec", "zero"};
  const char *const *modes = write ? write_modes : read_modes;
  // Stays -1 for a wrong argument count or an unknown word, so one test below covers both.
  int m = -1;
  if (argc == 5)
    for (int i = 0; i < 4; i++)
      if (strcmp(argv[1], modes[i]) == 0)
        m = write && i == 3 ? M_ZERO : i;
  uint32_t first = 0, count = 0;
  int id = argc == 5 ? part_id(argv[4], false) : -1;
  if (m < 0 || id < 0 || str_to_u32(argv[2], &first) < 0 || str_to_u32(argv[3], &count) < 0) {
    vexsh_printf(job, "Usage: %s [%s] [sector] [sectors] [%s]\n", argv[0],
                 write ? "rand|inc|dec|zero" : "rand|inc|dec|dump", part_list);
    return -1;
  }
  heap_buf buf;
  int rc = take_buffer(job, &buf, id, first, count);
  if (rc != 0)
    return rc;
  // Must give the same size as take_buffer, including the 512 used for an unset one, or the loops
  // would run past the buffer. That check also keeps the product below from wrapping.
  uint32_t ss = sm_get_part_table()->sector_size ? sm_get_part_table()->sector_size : 512;
  uint32_t bytes = count * ss;
  uint8_t *p = buf.bytes();
  if (write) {
    // inc repeats 0 to 255 and dec 255 to 0, so byte 256 is 0 in one and 255 in the other. With
    // 512-byte sectors the cycle starts anew at each sector, so a later read may check just part
    // of what was written.
    for (uint32_t i = 0; i < bytes; i++)
      p[i] = m == M_RAND  ? uint8_t(rand())
             : m == M_INC ? uint8_t(i)
             : m == M_DEC ? uint8_t(255 - i % 256)
                          : 0;
    vexsh_printf(job, "write sector %d with %d sectors... \n", int(first), int(count));
    rc = sm_part_write(id, p, first, count);
    if (rc < 0) {
      vexsh_printf(job, "write error!\n");
      return -3;
    }
    vexsh_printf(job, "success\n");
    return rc;
  }
  vexsh_printf(job, "read sector %d with %d sectors... \n", int(first), int(count));
  rc = sm_part_read(id, p, first, count);
  if (rc < 0) {
    vexsh_printf(job, "read error!\n");
    return -3;
  }
  // Only inc and dec know what to expect; rand and dump succeed once the read itself does. The
  // first wrong byte ends the check: offset 1000 with 512-byte sectors is reported as sector 1
  // byte 488, counted from the start of the transfer.
  if (m == M_INC || m == M_DEC)
    for (uint32_t i = 0; i < bytes; i++) {
      uint8_t want = m == M_INC ? uint8_t(i) : uint8_t(255 - i % 256);
      if (p[i] != want) {
        vexsh_printf(job, "sector %d byte %d is 0x%x but should be 0x%x\n", int(i / ss), int(i % ss), p[i],
                     want);
        vexsh_printf(job, "failed!\n");
        return -1;
      }
    }
  if (m == M_DUMP)
    dump(job, p, first, bytes);
  vexsh_printf(job, "success\n");
  return rc;
}

int rs(vexsh_job_t *job, int argc, char **argv) { return transfer(job, argc, argv, false); }
int ws(vexsh_job_t *job, int argc, char **argv) { return transfer(job, argc, argv, true); }

// "all" is accepted and reaches the medium layer as SM_PART_WHOLE; nothing asks for confirmation
// first.
int erase(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 2) {
    vexsh_printf(job, "Usage: %s [%s]\n", argv[0], part_list);
    return -1;
  }
  int id = part_id(argv[1], true);
  if (id < 0) {
    vexsh_printf(job, "Usage: %s [%s|all]\n", argv[0], part_list);
    return -1;
  }
  if (sm_part_erase(id) < 0) {
    vexsh_printf(job, "erase partition failed\n");
    return -1;
  }
  return 0;
}

struct sub {
  const char *name;
  int (*fn)(vexsh_job_t *job, int argc, char **argv);
};

// The entry with the null name ends both the lookup and the printed list, so new subcommands go
// before it.
const sub subs[] = {{"status", status}, {"rs", rs}, {"ws", ws}, {"erase", erase}, {nullptr, nullptr}};

void list(vexsh_job_t *job)
{
  vexsh_printf(job, "valid command for sm are:\n");
  for (const sub *s = subs; s->name; s++)
    vexsh_printf(job, "\t%s\n", s->name);
}

}  // namespace

// "sm rs dump 0 1 bst" arrives with argc 6; rs gets argc 5 with "bst" at argv[4]. Without a
// subcommand the result is -1, with an unknown one -2, and the list is printed for both.
extern "C" int vexsh_cmd_sm(vexsh_job_t *job, int argc, char **argv)
{
  if (argc < 2) {
    list(job);
    return -1;
  }
  for (const sub *s = subs; s->name; s++)
    if (strcmp(argv[1], s->name) == 0)
      return s->fn(job, argc - 1, argv + 1);
  list(job);
  return -2;
}
