// ramdisk: sets up, fills, saves, shows and frees the RAM disk.
#include <stdint.h>
#include <string.h>

#include "fio/fatfmt/ramdisk.h"
#include "shell/util/str_util.h"
#include "shell/vexsh_cmds.h"

namespace {

// Maps the word after the command name, together with the exact argument count, to one call of the
// RAM disk driver; a known word with the wrong count ends in the usage text and -1. The driver's
// result goes back to the shell unchanged, after a non-zero one has been printed. The two file
// operations first enter the job's working directory and give up before touching the disk if that
// fails.
int usage(vexsh_job_t *job, const char *cmd)
{
  vexsh_printf(job,
               "Usage: %s setup <size in KB>\n       %s create <file>\n       %s save <file>\n"
               "       %s status\n       %s destroy\n",
               cmd, cmd, cmd, cmd, cmd);
  return -1;
}

}  // namespace

extern "C" int vexsh_cmd_ramdisk(vexsh_job_t *job, int argc, char **argv)
{
  if (argc < 2)
    return usage(job, argv[0]);
  const char *op = argv[1];
  int rc;
  if (strcmp(op, "setup") == 0 && argc == 3) {
    // The size in KB becomes bytes: one that does not fit 32 bits is
    // refused rather than wrapped to a small disk.
    uint32_t kb;
    // The limit is 4294967295 / 1024 = 4194303 KB, so the product passed on is at most 4294966272;
    // 4194304 KB would wrap to 0.
    if (str_to_count(argv[2], UINT32_MAX / 1024u, &kb) < 0) {
      vexsh_printf(job, "%s: size '%s' too large!\n", argv[0], argv[2]);
      return usage(job, argv[0]);
    }
    rc = rd_setup(kb * 1024u);
    if (rc != 0)
      vexsh_printf(job, "rd_setup(%d) failed (%d)\n", int(kb), rc);
  } else if ((strcmp(op, "create") == 0 || strcmp(op, "save") == 0) && argc == 3) {
    rc = vexsh_enter_cwd(job);
    if (rc != 0)
      return rc;
    // Only create and save reach this branch, so the first letter is enough to tell them apart.
    if (op[0] == 'c') {
      rc = rd_create_from_file(argv[2]);
      if (rc != 0)
        vexsh_printf(job, "rd_create_from_file() failed (%d)\n", rc);
    } else {
      rc = rd_save_to_file(argv[2]);
      if (rc != 0)
        vexsh_printf(job, "rd_save_to_file() failed (%d)\n", rc);
    }
  } else if (strcmp(op, "status") == 0 && argc == 2) {
    rd_status_t st;
    memset(&st, 0, sizeof st);
    rc = rd_status(&st);
    if (rc != 0) {
      vexsh_printf(job, "rd_status() failed (%d)\n", rc);
    } else {
      vexsh_printf(job, "rdptr:\t0x%.8x\n", unsigned(st.base));
      // The division drops the remainder: 1536 bytes show as 1 KB.
      vexsh_printf(job, "size:\t\t%d KB\n", int(st.size / 1024u));
      vexsh_printf(job, "bs:\t\t%d Bytes\n", int(st.block_size));
      vexsh_printf(job, "ns:\t\t%d sectors\n", int(st.sectors));
      vexsh_printf(job, "nswrite:\t%d times\n", int(st.writes));
      vexsh_printf(job, "nsread:\t%d times\n", int(st.reads));
    }
  } else if (strcmp(op, "destroy") == 0 && argc == 2) {
    rc = rd_destroy();
    if (rc != 0)
      vexsh_printf(job, "rd_destroy() failed (%d)\n", rc);
  } else {
    return usage(job, argv[0]);
  }
  return rc;
}
