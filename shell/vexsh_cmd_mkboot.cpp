// mkboot: makes an SD card boot an image: the boot parameter sector into
// sector 1 and the image behind it, in front of the first partition (the
// card formatted first when the image does not fit there).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "base/path.h"
#include "comsvc/mem/heap_buf.h"
#include "fio/ff/ff.h"
#include "fio/fwprog/fwprog.h"
#include "fio/slot/slot.h"
#include "shell/vexsh_cmds.h"

namespace {

constexpr uint32_t SECTOR = 512;
constexpr uint32_t PARAM_SECTOR = 1;
constexpr uint32_t FIRST_FREE = 2;  // the first sector an image may use

// Results besides 0 and a failed sector write's own code.
constexpr int MK_USAGE = -1;
constexpr int MK_NO_MEDIUM = -2;
constexpr int MK_NO_SECTOR_BUF = -3;
constexpr int MK_IMAGE_STAT = -4;
constexpr int MK_FORMAT = -5;  // also the parameter file's status
constexpr int MK_NO_PARAM_BUF = -6;
constexpr int MK_PARAM_OPEN = -7;
constexpr int MK_PARAM_READ = -8;
constexpr int MK_PARAM_PARSE = -9;
constexpr int MK_NO_IMAGE_BUF = -10;
constexpr int MK_IMAGE_OPEN = -11;
constexpr int MK_IMAGE_READ = -12;
constexpr int MK_NO_TABLE = -13;
constexpr int MK_RANGE = -14;

// Set by the first call with a drive, which only warns.
bool warned = false;

int usage(vexsh_job_t *job, const char *cmd)
{
  vexsh_printf(job,
               "usage: %s [drive] [param file] [binary file]\n       %s [drive] [binary file]\n"
               "       %s -c/-C : create parameter file\n",
               cmd, cmd, cmd);
  return MK_USAGE;
}

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Start sector of the first partition from the master boot record: 0, or
// -1 when the sector carries no partition table signature.
int first_partition(const uint8_t *mbr, uint32_t *start)
{
  if (mbr[510] != 0x55 || mbr[511] != 0xaa)
    return -1;
  *start = le32(mbr + 0x1c6);
  return 0;
}

// Size of a file: 0, or -1 after the message.
int file_size(vexsh_job_t *job, const char *cmd, const char *path, uint32_t *size)
{
  ff_stat_t st;
  memset(&st, 0, sizeof st);
  if (ff_fstat(path, &st) != 0) {
    vexsh_printf(job, "%s: '%s' %s!\n", cmd, path, vexsh_strerror());
    return -1;
  }
  if (st.size_hi != 0) {
    vexsh_printf(job, "%s: '%s' is too large!\n", cmd, path);
    return -1;
  }
  *size = st.size_lo;
  return 0;
}

// Reads a whole file of size bytes into buf: 0, or open_err / read_err
// after the message.
int read_file(vexsh_job_t *job, const char *path, void *buf, uint32_t size, int open_err, int read_err)
{
  ff_file_t *f = ff_fopen(path, "r");
  if (!f) {
    vexsh_printf(job, "%s: fopen() error\n", path);
    return open_err;
  }
  int rc = 0;
  if (ff_fread(buf, 1, size, f) != size) {
    vexsh_printf(job, "%s: fread() error\n", path);
    rc = read_err;
  }
  (void)ff_fclose(f);
  return rc;
}

// The boot parameter record of the parameter file.
int load_param(vexsh_job_t *job, const char *cmd, const char *path, sdboot_param_t *param)
{
  uint32_t size;
  if (file_size(job, cmd, path, &size) != 0)
    return MK_FORMAT;
  // One byte more than the file: the parser reads a terminated text.
  heap_buf text;
  if (size == UINT32_MAX || !text.get(size + 1)) {
    vexsh_printf(job, "%s: out of memory!\n", cmd);
    return MK_NO_PARAM_BUF;
  }
  memset(text.p, 0, size + 1);
  int rc = read_file(job, path, text.p, size, MK_PARAM_OPEN, MK_PARAM_READ);
  if (rc != 0)
    return rc;
  memset(param, 0, sizeof *param);
  if (mkboot_parse_cfg(static_cast<const char *>(text.p), param) < 0) {
    vexsh_printf(job, "parse parameter file failed!\n");
    return MK_PARAM_PARSE;
  }
  return 0;
}

int make_boot(vexsh_job_t *job, int argc, char **argv)
{
  const char *cmd = argv[0];
  int drive = drive_to_index(argv[1][0]);
  scardmgr_status_t st;
  memset(&st, 0, sizeof st);
  if (drive < 0 || scardmgr_get_status(drive, &st) < 0 || !st.present) {
    vexsh_printf(job, "media unavailable!\n");
    return MK_NO_MEDIUM;
  }
  heap_buf sector(SECTOR);
  if (!sector.p) {
    vexsh_printf(job, "%s: out of memory!\n", cmd);
    return MK_NO_SECTOR_BUF;
  }
  memset(sector.p, 0, SECTOR);
  int rc = scardmgr_read_sectors(drive, sector.bytes(), 0, 1);
  if (rc < 0) {
    vexsh_printf(job, "%s: cannot read the master boot record!\n", cmd);
    return rc;
  }
  // Without a partition table there is no first partition to keep clear of:
  // refused before anything is written.
  uint32_t part_start;
  if (first_partition(sector.bytes(), &part_start) != 0) {
    vexsh_printf(job, "%s: no partition table on the card!\n", cmd);
    return MK_NO_TABLE;
  }

  const char *param_path = argc == 4 ? argv[2] : "vexprom.cfg";
  const char *image_path = argv[argc - 1];
  if (argc == 3)
    (void)mkboot_write_cfg();
  uint32_t size;
  if (file_size(job, cmd, image_path, &size) != 0)
    return MK_IMAGE_STAT;
  uint32_t blocks = uint32_t((uint64_t(size) + SECTOR - 1) / SECTOR);
  sdboot_param_t param;
  rc = load_param(job, cmd, param_path, &param);
  if (rc != 0)
    return rc;
  param.blocks = blocks;

  // The image goes to start_block .. start_block + blocks - 1, which must
  // lie behind the parameter sector and in front of the first partition;
  // a card whose room is too small is formatted with the partition behind
  // blocks + 3 sectors, so the range must fit that layout too.
  uint64_t end = uint64_t(param.start_block) + blocks;
  bool format = uint64_t(part_start) < end;
  uint64_t limit = format ? uint64_t(blocks) + 3 : part_start;
  if (param.start_block < FIRST_FREE || end > limit) {
    vexsh_printf(job,
                 "%s: sectors %u .. %u do not lie between sector %u and the first partition (sector %u)!\n",
                 cmd, unsigned(param.start_block), unsigned(end - 1), unsigned(FIRST_FREE), unsigned(limit));
    return MK_RANGE;
  }
  // The image is read before the card is formatted: it may be on it.
  heap_buf image;
  if (blocks > UINT32_MAX / SECTOR || !image.get(blocks * SECTOR)) {
    vexsh_printf(job, "out of memory!\n");
    return MK_NO_IMAGE_BUF;
  }
  memset(image.p, 0, blocks * SECTOR);  // the last sector's tail stays zero
  rc = read_file(job, image_path, image.p, size, MK_IMAGE_OPEN, MK_IMAGE_READ);
  if (rc != 0)
    return rc;
  if (format) {
    char opts[24];
    snprintf(opts, sizeof opts, "bs=%u", unsigned(blocks + 3));
    if (ff_format(index_to_drive(drive), opts) != 0) {
      vexsh_printf(job, "%s: %s!\n", cmd, vexsh_strerror());
      return MK_FORMAT;
    }
    // The layout the format made, before anything goes in front of it.
    if (scardmgr_read_sectors(drive, sector.bytes(), 0, 1) < 0 ||
        first_partition(sector.bytes(), &part_start) != 0 || part_start < end) {
      vexsh_printf(job, "%s: the formatted card leaves no room for the image!\n", cmd);
      return MK_RANGE;
    }
  }

  memset(sector.p, 0, SECTOR);
  sdboot_param_write(&param, sector.bytes());
  rc = scardmgr_write_sectors(drive, sector.bytes(), PARAM_SECTOR, 1);
  if (rc < 0) {
    // A card without its parameter sector does not boot: stop here.
    vexsh_printf(job, "failed!\n");
    return rc;
  }

  rc = scardmgr_write_sectors(drive, image.bytes(), param.start_block, blocks);
  if (rc < 0)
    vexsh_printf(job, "failed!\n");
  else
    vexsh_printf(job, "mkboot successful!\n");
  return rc;
}

}  // namespace

extern "C" int vexsh_cmd_mkboot(vexsh_job_t *job, int argc, char **argv)
{
  int rc = vexsh_enter_cwd(job);
  if (rc != 0)
    return rc;
  if (argc == 2 && (strcmp(argv[1], "-c") == 0 || strcmp(argv[1], "-C") == 0)) {
    (void)mkboot_write_cfg();
    return 0;
  }
  if (argc != 3 && argc != 4)
    return usage(job, argv[0]);
  if (!warned) {
    warned = true;
    vexsh_printf(job, "WARNING: This utility will format the target device.\n");
    return 0;
  }
  return make_boot(job, argc, argv);
}
