// Drive commands: drives, format, ioerr, deletedir and the NAND chip table.
#include <stdio.h>
#include <string.h>

#include "comsvc/util/util.h"
#include "fio/nand/nand.h"
#include "fio/scardmgr/scardmgr.h"
#include "shell/vexsh_cmds.h"

namespace {

// The last single-character argument: the drive letter, or 0.
int drive_argument(int argc, char **argv)
{
  // Searching from the end skips longer words: in "format c FAT32" the last argument is passed
  // over and 'c' is found. "c:" has two characters and does not count. The character itself is not
  // checked here.
  for (int i = argc - 1; i >= 1; i--)
    if (argv[i][0] && !argv[i][1])
      return argv[i][0];
  return 0;
}

// An unknown drive, a failed status query and an empty slot all give false; the index is tested
// first, so a negative one never reaches the slot manager.
bool medium_present(int letter)
{
  scardmgr_status_t st;
  memset(&st, 0, sizeof st);
  int index = drive_to_index(letter);
  return index >= 0 && scardmgr_get_status(index, &st) >= 0 && st.present;
}

}  // namespace

extern "C" {

int vexsh_cmd_drives(vexsh_job_t *job, int, char **)
{
  scardmgr_drive_info_t list[SCARDMGR_SLOTS];
  int n = scardmgr_list_drives(list, SCARDMGR_SLOTS);
  // A failed listing is shown as no drives, and the command still returns 0.
  if (n < 0)
    n = 0;
  vexsh_printf(job, "%d drives present in system\n", n);
  for (int i = 0; i < n; i++)
    vexsh_printf(job, "drive '%c' - %s\n", list[i].letter, list[i].name);
  return 0;
}

int vexsh_cmd_format(vexsh_job_t *job, int argc, char **argv)
{
  int letter = drive_argument(argc, argv);
  if (!letter) {
    vexsh_printf(job, "usage: %s [drive] [param]\n", argv[0]);
    vexsh_printf(job, "\t[param]: FAT12|FAT16|FAT32|UDF|udf|MS_FULL|MS_QUICKll1|ll2|ll3|DVD-RAM|"
                      "DVD-SINGLE|DVD-MULTI,SPC=<num>,BS=<num>\n");
    return -1;
  }
  if (!medium_present(letter)) {
    vexsh_printf(job, "media unavailable!\n");
    return -2;
  }
  // The parameter is used only when exactly two arguments follow the command name; otherwise an
  // empty one is passed.
  const char *param = argc == 3 ? argv[2] : "";
  if (ff_format(letter, param) != 0) {
    vexsh_printf(job, "%s: %s!\n", argv[0], vexsh_strerror());
    return -3;
  }
  vexsh_printf(job, "format successful!\n");
  return 0;
}

int vexsh_cmd_ioerr(vexsh_job_t *job, int argc, char **argv)
{
  int letter = drive_argument(argc, argv);
  if (!letter) {
    vexsh_printf(job, "usage: %s [drive]\n", argv[0]);
    return -1;
  }
  // Only a notice: the error log is still looked up and printed without a medium.
  if (!medium_present(letter))
    vexsh_printf(job, "media unavailable!\n");
  scardmgr_errlog_t log[SCARDMGR_ERRLOG];
  memset(log, 0, sizeof log);
  int index = drive_to_index(letter);
  if (index < 0 || scardmgr_get_error_log(index, log, SCARDMGR_ERRLOG) != 0) {
    vexsh_printf(job, "error list unavailable!\n");
    // Drops whatever a failed call may have left, so the loop below skips every entry and only the
    // heading is printed.
    memset(log, 0, sizeof log);
  }
  vexsh_printf(job, "time\terror code\tmessage\n");
  vexsh_printf(job, "==============================================\n");
  for (const scardmgr_errlog_t &e : log) {
    if (e.code == 0 && !e.text[0])
      continue;  // an entry never written
    // The precision stops the text at SCARDMGR_ERRTEXT characters, so a text that fills its field
    // needs no terminating zero.
    vexsh_printf(job, "%d%d\t%d(0x%08x)\t%.*s\n", int(e.time_ms_lo), int(e.time_ms_hi), int(e.code),
                 unsigned(e.code), SCARDMGR_ERRTEXT, e.text);
  }
  return 0;
}

int vexsh_cmd_deletedir(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 2) {
    vexsh_printf(job, "Usage: %s [path]\n", argv[0]);
    return -1;
  }
  // A failure here ends the command before anything is deleted.
  int rc = vexsh_enter_cwd(job);
  if (rc != 0)
    return rc;
  rc = ff_deletedir(argv[1]);
  if (rc != 0)
    vexsh_printf(job, "%s: '%s' %s!\n", argv[0], argv[1], vexsh_strerror());
  return rc;
}

// The NAND chips the storage module knows: name, capacity in MB and main
// bytes per page.
int vexsh_cmd_nanddb(vexsh_job_t *job, int, char **)
{
  // The table has no count; a null pointer ends it and must stay its last entry.
  for (const nand_chip_t *const *c = nand_chip_table; *c; c++)
    vexsh_printf(job, "%s (%d, %d)\n", (*c)->name, int((*c)->capacity_mb), int((*c)->main_size));
  return 0;
}

}  // extern "C"
