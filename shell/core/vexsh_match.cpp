// The files that match a pattern of a command (directories and volume
// labels left out), each with the pattern's directory in front.
#include <stdio.h>
#include <string.h>

#include "shell/core/vexsh.h"

namespace {

constexpr uint32_t ATTR_ALL = 0x3f;
constexpr uint8_t ATTR_SKIP = 0x18;  // directory, volume label

}  // namespace

extern "C" int vexsh_match_files(const char *pattern, vexsh_match_fn fn, void *ctx)
{
  FF_DTA dta;
  if (!pattern || ff_findfirst(pattern, ATTR_ALL, &dta) != 0)
    return 0;
  char dir[256];
  snprintf(dir, sizeof dir, "%s", pattern);
  char *slash = strrchr(dir, '\\');
  if (slash)
    slash[1] = 0;
  else
    dir[0] = 0;
  int count = 0;
  do {
    if (dta.attr & ATTR_SKIP)
      continue;
    const char *name = dta.long_name[0] ? reinterpret_cast<const char *>(dta.long_name)
                                        : reinterpret_cast<const char *>(dta.short_name);
    char path[sizeof dir + sizeof dta.long_name];
    snprintf(path, sizeof path, "%s%s", dir, name);
    count++;
    if (fn(path, ctx) != 0)
      break;
  } while (ff_findnext(&dta) == 0);
  return count;
}
