// Texts of the last file-system error, and the argument parser of commands.
#include <stdio.h>
#include <string.h>

#include "shell/core/vexsh.h"

namespace {

struct pf_text {
  int err;
  const char *text;
};

// Searched from the top by vexsh_pf_errtext, so the order is free; a number without an entry gets
// the fallback text.
constexpr pf_text PF_TEXTS[] = {
    {-1, "system error(general error)"},  {1, "Operation is not possible"},
    {2, "No such file or directory"},     {5, "I/O Error(Driver Error)"},
    {8, "Not Executable by internal"},    {9, "Bad file descriptor"},
    {12, "Not enough system memory"},     {13, "Permission denied"},
    {16, "Can not use system resouces"},  {17, "File already exists"},
    {21, "find directory when file req"}, {22, "Invalid argument"},
    {23, "Too many open files(system)"},  {24, "Too many open files(user)"},
    {27, "Over file size limit(4GB-1)"},  {28, "Device out of space"},
    {46, "Can not lock the file"},        {88, "Not implement function"},
    {90, "Directory is not empty"},       {4096, "Driver Error"},
};

// Static because vexsh_strerror returns a pointer to it; the next ROMFS error text overwrites it,
// so use or copy the text first.
char romfs_text[32];

}  // namespace

extern "C" {

const char *vexsh_pf_errtext(int err)
{
  for (const pf_text &t : PF_TEXTS)
    if (t.err == err)
      return t.text;
  return "unkonwn prfile error";
}

const char *vexsh_pf_strerror(void) { return vexsh_pf_errtext(pfl_errnum()); }

// The error's class picks the source of the text; any class other than ROMFS and FF falls through
// to the pfl_errnum table.
const char *vexsh_strerror(void)
{
  int kind = 0, code = 0;
  ff_get_last_error(&kind, &code);
  if (kind == FF_ERRCLASS_ROMFS) {
    // The ROMFS reader has no texts of its own yet: its code.
    snprintf(romfs_text, sizeof romfs_text, "ROMFS error %d", code);
    return romfs_text;
  }
  if (kind == FF_ERRCLASS_FF)
    return ff_strerror(code);
  return vexsh_pf_strerror();
}

// Gives 0 when the whole string parses, else -1. value may be null; otherwise it holds the digits
// read so far, so "12z" gives -1 and leaves 12. Hex needs a lower-case prefix and digits.
int str_to_u32(const char *str, uint32_t *value)
{
  uint32_t v = 0;
  if (value)
    *value = 0;
  if (!str)
    return -1;
  if (str[0] == '0' && str[1] == 'x') {
    for (const char *p = str + 2; *p; p++) {
      uint32_t d;
      if (*p >= '0' && *p <= '9')
        d = uint32_t(*p - '0');
      else if (*p >= 'a' && *p <= 'f')
        d = uint32_t(*p - 'a' + 10);
      else
        return -1;
      // "0x1f" goes 1, then 16 + 15 = 31; past eight digits the high bits drop out.
      v = (v << 4) + d;
      if (value)
        *value = v;
    }
    return 0;
  }
  for (const char *p = str; *p; p++) {
    if (*p < '0' || *p > '9')
      return -1;
    // Unsigned arithmetic wraps: "4294967296" ends as 0 and still succeeds.
    v = v * 10u + uint32_t(*p - '0');
    if (value)
      *value = v;
  }
  return 0;
}

int vexsh_enter_cwd(vexsh_job_t *job)
{
  if (!job)
    return -1;
  // Trimmed as a copy, so job->cwd keeps its backslash: "a:\sub\" is entered as "a:\sub", while
  // "a:\" has length 3 and stays.
  char dir[256];
  snprintf(dir, sizeof dir, "%s", job->cwd);
  size_t n = strlen(dir);
  // A trailing backslash goes, unless the directory is a drive root.
  if (n > 3 && dir[n - 1] == '\\')
    dir[n - 1] = 0;
  if (ff_chdir(dir) != 0) {
    vexsh_printf(job, "cwd '%s' is offline!\n", job->cwd);
    return VEXSH_STATUS_CWD_OFFLINE;
  }
  return 0;
}

}  // extern "C"
