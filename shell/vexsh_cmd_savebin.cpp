// savebin: a memory range into a file on the drive of the working
// directory, given as [from, end) or as from and a length.
#include <stdint.h>
#include <string.h>

#include "comsvc/util/util.h"
#include "fio/scardmgr/scardmgr.h"
#include "shell/vexsh_cmds.h"

namespace {

constexpr uint32_t SAVE_PIECE = 64 * 1024;

// Results besides 0.
constexpr int SAVE_USAGE = -1;
constexpr int SAVE_SYNTAX = -2;
constexpr int SAVE_RANGE = -3;
constexpr int SAVE_NO_DRIVE = -4;
constexpr int SAVE_NO_MEDIUM = -5;
constexpr int SAVE_OPEN = -6;
constexpr int SAVE_WRITE = -7;

int usage(vexsh_job_t *job, const char *cmd)
{
  vexsh_printf(job, "Usage: %s [filename] [from] to/l [to/len]\n", cmd);
  return SAVE_USAGE;
}

}  // namespace

extern "C" int vexsh_cmd_savebin(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 5)
    return usage(job, argv[0]);
  uint32_t from, last;
  if (str_to_u32(argv[2], &from) < 0 || str_to_u32(argv[4], &last) < 0)
    return usage(job, argv[0]);
  uint32_t len;
  if (strcmp(argv[3], "to") == 0) {
    // The range ends before end; an end below its start is no range.
    if (last < from) {
      vexsh_printf(job, "%s: end 0x%08x below start 0x%08x!\n", argv[0], unsigned(last), unsigned(from));
      return SAVE_RANGE;
    }
    len = last - from;
  } else if (strcmp(argv[3], "l") == 0) {
    // A length that runs past the top of the address space would wrap.
    if (last > UINT32_MAX - from + 1u && from != 0) {
      vexsh_printf(job, "%s: 0x%08x bytes from 0x%08x pass the end of memory!\n", argv[0], unsigned(last),
                   unsigned(from));
      return SAVE_RANGE;
    }
    len = last;
  } else {
    vexsh_printf(job, "unknown syntax!\n");
    return SAVE_SYNTAX;
  }
  if (job->cwd[0] == 0 || job->cwd[1] != ':') {
    vexsh_printf(job, "no drive assigned\n");
    return SAVE_NO_DRIVE;
  }
  scardmgr_status_t st;
  memset(&st, 0, sizeof st);
  int index = drive_to_index(job->cwd[0]);
  if (index < 0 || scardmgr_get_status(index, &st) < 0 || !st.present) {
    vexsh_printf(job, "media unavailable!\n");
    return SAVE_NO_MEDIUM;
  }
  int rc = vexsh_enter_cwd(job);
  if (rc != 0)
    return rc;
  ff_file_t *f = ff_fopen(argv[1], "w");
  if (!f) {
    vexsh_printf(job, "%s: '%s' %s!\n", argv[0], argv[1], vexsh_strerror());
    return SAVE_OPEN;
  }
  // Addresses are taken as given: a range that faults is the user's.
  const uint8_t *p = reinterpret_cast<const uint8_t *>(uintptr_t(from));
  rc = 0;
  for (uint32_t done = 0; done < len;) {
    uint32_t n = len - done < SAVE_PIECE ? len - done : SAVE_PIECE;
    if (ff_fwrite(p + done, 1, n, f) != n) {
      vexsh_printf(job, "%s: '%s' %s!\n", argv[0], argv[1], vexsh_strerror());
      rc = SAVE_WRITE;
      break;
    }
    done += n;
  }
  if (ff_fclose(f) != 0 && rc == 0) {
    vexsh_printf(job, "%s: '%s' %s!\n", argv[0], argv[1], vexsh_strerror());
    rc = SAVE_WRITE;
  }
  return rc;
}
