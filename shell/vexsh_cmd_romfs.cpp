// romfs: lists the resource file system, copies its files into memory or
// onto a drive, and counts on a drive how often it came up and how often a
// copied file matched a reference file.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "comsvc/mem/heap_buf.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "fio/romfs/romfs.h"
#include "fio/romfs/romfs_internal.h"
#include "shell/util/md5.h"
#include "shell/vexsh_cmds.h"

namespace {

// Shows the resource files, reads one straight to an address, or copies them in pieces of up to 64
// KB into the romfs folder of a drive. The two log commands reduce an outcome to a bool and hand
// it to update_stats, which reads the counters back from a small text file on the drive, adds the
// run and writes them again. For log_vf that bool comes from copying a file and then comparing
// sizes and MD5 digests on the drive. The counter table and the once-per-run flag are the state
// kept between commands.
constexpr uint32_t PIECE = 64 * 1024;
// Bounds how much of a statistics file is read back; the text buffer is one byte larger so that it
// stays terminated.
constexpr uint32_t STATS_FILE_MAX = 512;
constexpr int COUNTERS = 3;

// The order is fixed: update_stats addresses total, success and failure as 0, 1 and 2, and these
// words are also the keys in the file.
const char *const counter_names[COUNTERS] = {"total_count", "success_count", "fail_count"};

struct section {
  const char *name;
  uint32_t value[COUNTERS];
};

// The counters of this run, read back from the drive before each update.
section sections[] = {{"log_init", {0, 0, 0}}, {"log_vf", {0, 0, 0}}, {"end", {0, 0, 0}}};

// Set by the first log_init, so that repeating the command does not count the same run twice.
bool logged_at_start = false;

int usage(vexsh_job_t *job, int rc)
{
  vexsh_printf(
      job, "Usage: ls - list ROMFS files\n       inodes - list ROMFS inode tree\n"
           "       load [name] [addr] - load data to memory\n"
           "       save [slot] [name|all] [fpos]- save file to storage\n"
           "       log_init [slot] - log the statistics of ROMFS initialized flag\n"
           "       log_vf [slot] [name1] [name2]- log the statistics of ROMFS file verification. Where name1 "
           "specify the romfs name to be save and name2 specify the file to be compared\n");
  return rc;
}

// Only the first character counts, so "B:" gives 'b'; anything but a capital letter passes
// unchanged.
char slot_letter(const char *arg)
{
  char c = arg[0];
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

void folder_path(char *out, size_t n, char slot) { snprintf(out, n, "%c:\\romfs", slot); }
void file_path(char *out, size_t n, char slot, const char *name)
{
  snprintf(out, n, "%c:\\romfs\\%s", slot, name);
}

// A name that cannot be fetched still gets its line, with the name left blank. A negative count
// skips the loop and is shown as 0.
void list(vexsh_job_t *job)
{
  int count = romfs_get_file_count();
  char name[128];
  for (int i = 0; i < count; i++) {
    if (romfs_get_file_name(i, name, sizeof name) < 0)
      name[0] = 0;
    vexsh_printf(job, "%s\t%d\n", name, romfs_get_file_size_at(i));
  }
  vexsh_printf(job, "file count\t%d\n", count < 0 ? 0 : count);
}

// Siblings are walked by the loop and children by recursion, so stack use grows with the depth of
// the tree, not with its number of files. Depth 2 is indented by 8 columns.
void inodes(vexsh_job_t *job, const romfs::node *n, int depth)
{
  for (; n; n = n->next) {
    vexsh_printf(job, "%*s", depth * 4, "");
    if (n->kind == 1)
      vexsh_printf(job, "%s\n", n->name ? n->name : "");
    else if (n->name)
      vexsh_printf(job, "%s/\n", n->name);
    else
      vexsh_printf(job, "/\n");
    if (n->kind != 1)
      inodes(job, n->child, depth + 1);
  }
}

// One file from fpos on into the slot's romfs folder: 0 or -1.
int copy_one(char slot, const char *name, uint32_t fpos)
{
  int size = romfs_get_file_size(name);
  if (size < 0 || !romfs_file_exists(name)) {
    printk("file is not existent");
    return -1;
  }
  // A position equal to the size is refused as well, so a file of 0 bytes is never copied. Past
  // this check the subtraction that sets total cannot wrap.
  if (uint32_t(size) <= fpos) {
    printk("file position exceed to file end");
    return -1;
  }
  void *buf = nullptr, *raw = nullptr;
  // buf is the pointer to work with, raw the one that has to be given back at the end.
  if (get_align_buf(&buf, &raw, PIECE, 8, 1) != 0) {
    printk("get_align_buf failure");
    return -1;
  }
  char path[160];
  // The folder must be there before the file is opened. The result of making it is dropped, since
  // a folder left by an earlier copy is no obstacle and a missing one shows up when the open
  // fails.
  folder_path(path, sizeof path, slot);
  (void)ff_mkdir(path);
  file_path(path, sizeof path, slot, name);
  int rc = 0;
  ff_file_t *f = ff_fopen(path, "w");
  if (!f) {
    rc = -1;
  } else {
    // With size 200000 and fpos 1000, total is 199000: three pieces of 65536 bytes and a last one
    // of 2392, the first read at offset 1000.
    for (uint32_t done = 0, total = uint32_t(size) - fpos; done < total;) {
      uint32_t n = total - done < PIECE ? total - done : PIECE;
      if (romfs_read_file(name, buf, fpos + done, n) < 0) {
        printk("romfs %s load failed!", name);
        rc = -1;
        break;
      }
      if (ff_fwrite(buf, 1, n, f) != n) {
        rc = -1;
        break;
      }
      done += n;
    }
    // The file is closed after a failed piece too, and a failed close turns a complete copy into a
    // failure.
    if (ff_fclose(f) != 0)
      rc = -1;
  }
  if (rc != 0)
    printk("%s save failure", name);
  if (rel_align_buf(raw, 1) != 0) {
    printk("rel_align_buf failure");
    return -1;
  }
  return rc;
}

// A single file returns its own result. With "all" the same fpos applies to every file, a file
// that fails is skipped, and the result is 0 whatever the printed tally says.
int save(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 4 && argc != 5)
    return usage(job, -10);
  uint32_t fpos = 0;
  if (argc == 5 && str_to_u32(argv[4], &fpos) < 0)
    return usage(job, -10);
  char slot = slot_letter(argv[2]);
  if (strcmp(argv[3], "all") != 0)
    return copy_one(slot, argv[3], fpos);
  int count = romfs_get_file_count(), copied = 0;
  char name[128];
  for (int i = 0; i < count; i++)
    if (romfs_get_file_name(i, name, sizeof name) >= 0 && copy_one(slot, name, fpos) == 0)
      copied++;
  printk("save %d files in %d files of ROMFS", copied, count < 0 ? 0 : count);
  return 0;
}

// The value of "name=" in the lines of text, or keep when absent.
uint32_t counter_in(char *text, const char *name, uint32_t keep)
{
  size_t len = strlen(name);
  for (char *line = text; line && *line;) {
    // Lines end in line feed, then carriage return, the order update_stats writes; text with the
    // usual order would not be split here.
    char *end = strstr(line, "\n\r");
    // The line is cut for the moment so that the number parser stops at its end; the line feed is
    // put back below.
    if (end)
      *end = 0;
    uint32_t v;
    // For "total_count=5" the name is 11 long, line[11] is '=' and the number starts at 12. If a
    // key occurs twice, the last readable value wins.
    if (strncmp(line, name, len) == 0 && line[len] == '=' && str_to_u32(line + len + 1, &v) == 0)
      keep = v;
    if (end)
      *end = '\n';
    line = end ? end + 2 : nullptr;
  }
  return keep;
}

// Adds one run with its outcome to the section's file: 0 or -1.
int update_stats(char slot, const char *section_name, const char *file_name, bool ok)
{
  char path[160];
  folder_path(path, sizeof path, slot);
  (void)ff_mkdir(path);
  file_path(path, sizeof path, slot, file_name);
  ff_stat_t st;
  memset(&st, 0, sizeof st);
  bool exists = ff_fstat(path, &st) == 0;
  section *s = sections;
  // The "end" entry stops the search, so it has to stay last in the table.
  while (strcmp(s->name, "end") != 0 && strcmp(s->name, section_name) != 0)
    s++;
  if (strcmp(s->name, "end") == 0) {
    printk("no romfs_log mode match");
    return -1;
  }
  // "r+" keeps the old text so that it can be read first; "w" would empty the file.
  ff_file_t *f = ff_fopen(path, exists ? "r+" : "w");
  if (!f) {
    printk("ff_fopen failed");
    return -1;
  }
  int rc = 0;
  if (!exists) {
    s->value[0] = 1;
    s->value[ok ? 1 : 2] = 1;
  } else {
    char text[STATS_FILE_MAX + 1];
    memset(text, 0, sizeof text);
    // A non-zero high word means 4 GB or more, so the low word alone would mislead; either way at
    // most 512 bytes are read.
    uint32_t n = st.size_hi || st.size_lo > STATS_FILE_MAX ? STATS_FILE_MAX : st.size_lo;
    if (ff_fread(text, 1, n, f) != n) {
      printk("ff_fread failed");
      rc = -1;
    }
    for (int i = 0; i < COUNTERS; i++)
      s->value[i] = counter_in(text, counter_names[i], s->value[i]);
    s->value[0]++;
    s->value[ok ? 1 : 2]++;
    // Reading moved the position past the old lines; going back to the start makes the new ones
    // replace them. After a failed read neither this seek nor the write takes place.
    if (rc == 0 && ff_fseek(f, 0, 0) != 0) {
      printk("ff_fseek failed");
      rc = -1;
    }
  }
  if (rc == 0) {
    // The longest line, success_count with an 11-character number and its two end characters,
    // takes 27 bytes, so 40 per counter leaves room.
    char lines[3 * 40];
    int len = 0;
    for (int i = 0; i < COUNTERS; i++)
      len += snprintf(lines + len, sizeof lines - size_t(len), "%s=%d\n\r", counter_names[i],
                      int(s->value[i]));
    if (ff_fwrite(lines, 1, uint32_t(len), f) != uint32_t(len)) {
      printk("ff_fwrite failed");
      rc = -1;
    }
  }
  if (ff_fclose(f) != 0) {
    printk("ff_close failed");
    rc = -1;
  }
  return rc;
}

// MD5 of a file read in 512-byte pieces: 0 or -1.
int file_md5(const char *path, uint8_t digest[16])
{
  ff_file_t *f = ff_fopen(path, "r");
  if (!f) {
    printk("ff_fopen failed");
    return -1;
  }
  // The context must see init, then the pieces in file order, then final; a short last piece goes
  // in with its real length.
  md5_ctx_t ctx;
  md5_init(&ctx);
  uint8_t piece[512];
  for (uint32_t n; (n = ff_fread(piece, 1, sizeof piece, f)) > 0;)
    md5_update(&ctx, piece, n);
  md5_final(&ctx, digest);
  if (ff_fclose(f) != 0) {
    printk("ff_fclose failed");
    return -1;
  }
  return 0;
}

// The verdict rests on the two files as they lie on the drive. A missing file or unequal sizes
// count as a failure without hashing; a digest that cannot be computed returns -1 and counts
// nothing.
int log_vf(char slot, const char *name1, const char *name2)
{
  (void)copy_one(slot, name1, 0);
  char p1[160], p2[160];
  file_path(p1, sizeof p1, slot, name1);
  file_path(p2, sizeof p2, slot, name2);
  ff_stat_t s1, s2;
  memset(&s1, 0, sizeof s1);
  memset(&s2, 0, sizeof s2);
  bool ok = ff_fstat(p1, &s1) == 0 && ff_fstat(p2, &s2) == 0 && s1.size_lo == s2.size_lo &&
            s1.size_hi == s2.size_hi;
  if (ok) {
    uint8_t d1[16], d2[16];
    if (file_md5(p1, d1) != 0 || file_md5(p2, d2) != 0)
      return -1;
    ok = memcmp(d1, d2, sizeof d1) == 0;
  }
  return update_stats(slot, "log_vf", "log_vf.txt", ok);
}

}  // namespace

// The log commands return 0 even when their update fails, so their outcome is found in the file
// and the console messages, not in the status.
extern "C" int vexsh_cmd_romfs(vexsh_job_t *job, int argc, char **argv)
{
  if (argc < 2)
    return usage(job, -1);
  const char *op = argv[1];
  if (strcmp(op, "ls") == 0 && argc == 2) {
    list(job);
    return 0;
  }
  if (strcmp(op, "inodes") == 0 && argc == 2) {
    if (romfs_is_init())
      inodes(job, romfs::root(), 0);
    return 0;
  }
  if (strcmp(op, "load") == 0 && argc == 4) {
    uint32_t addr;
    int size = romfs_get_file_size(argv[2]);
    if (str_to_u32(argv[3], &addr) < 0)
      return usage(job, -10);
    // The address is taken as given: a load that faults is the user's.
    int rc = size < 0
                 ? size
                 : romfs_read_file(argv[2], reinterpret_cast<void *>(uintptr_t(addr)), 0, uint32_t(size));
    if (rc < 0)
      vexsh_printf(job, "romfs %s load failed!\n", argv[2]);
    return rc < 0 ? rc : 0;
  }
  if (strcmp(op, "save") == 0)
    return save(job, argc, argv);
  if (strcmp(op, "log_init") == 0 && argc == 3) {
    if (!logged_at_start) {
      logged_at_start = true;
      (void)update_stats(slot_letter(argv[2]), "log_init", "log_init.txt", romfs_get_state() != 0);
    }
    return 0;
  }
  if (strcmp(op, "log_vf") == 0 && argc == 5) {
    (void)log_vf(slot_letter(argv[2]), argv[3], argv[4]);
    return 0;
  }
  return usage(job, -10);
}
