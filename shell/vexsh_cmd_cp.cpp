// cp: copies the files that match a pattern, in 128 KB blocks through one
// buffer from the heap.
#include <stdio.h>
#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/util/util.h"
#include "shell/vexsh_cmds.h"

namespace {

constexpr uint32_t CP_BLOCK = 128 * 1024;

// Results besides 0.
constexpr int CP_USAGE = -1;
constexpr int CP_OPEN = -2;       // a file could not be opened
constexpr int CP_NOT_FOUND = -3;  // nothing matched the source
constexpr int CP_NO_MEMORY = -4;
constexpr int CP_IO = -5;        // a write failed
constexpr int CP_TOO_LONG = -6;  // the target path does not fit

struct cp_state {
  vexsh_job_t *job;
  const char *cmd;
  const char *to;
  bool wildcard;
  uint8_t *buf;
  int result;
};

// The target of one matched source path: to itself for a single file, the
// file's own name inside the directory that to names or starts with.
bool cp_target(const cp_state &st, const char *src, char *out, size_t size)
{
  const char *name = src + path_name_offset(src);
  const char *to = st.to;
  int len;
  if (strcmp(to, ".") == 0 || strcmp(to, "..") == 0)
    len = snprintf(out, size, "%s\\%s", to, name);
  else if (!st.wildcard)
    len = snprintf(out, size, "%s", to);
  else if (int off = path_name_offset(to); off > 0)
    len = snprintf(out, size, "%.*s%s", off, to, name);
  else
    len = snprintf(out, size, "%s\\%s", to, name);
  return len >= 0 && size_t(len) < size;
}

int cp_one(const char *src, void *ctx)
{
  cp_state &st = *static_cast<cp_state *>(ctx);
  char dst[256];
  if (!cp_target(st, src, dst, sizeof dst)) {
    vexsh_printf(st.job, "%s: target for '%s' too long!\n", st.cmd, src);
    st.result = CP_TOO_LONG;
    return 1;
  }
  ff_file_t *in = ff_fopen(src, "r");
  if (!in) {
    vexsh_printf(st.job, "%s: '%s' %s!\n", st.cmd, src, vexsh_strerror());
    st.result = CP_OPEN;
    return 1;
  }
  ff_file_t *out = ff_fopen(dst, "w");
  if (!out) {
    vexsh_printf(st.job, "%s: '%s' %s!\n", st.cmd, dst, vexsh_strerror());
    (void)ff_fclose(in);
    st.result = CP_OPEN;
    return 1;
  }
  uint32_t n;
  while ((n = ff_fread(st.buf, 1, CP_BLOCK, in)) > 0) {
    if (ff_fwrite(st.buf, 1, n, out) != n) {
      vexsh_printf(st.job, "%s: I/O error\n", st.cmd);
      st.result = CP_IO;
      break;
    }
  }
  (void)ff_fclose(in);
  if (ff_fclose(out) != 0 && st.result == 0) {
    vexsh_printf(st.job, "%s: I/O error\n", st.cmd);
    st.result = CP_IO;
  }
  // Without a wildcard only the first match is copied.
  return (st.result != 0 || !st.wildcard) ? 1 : 0;
}

}  // namespace

extern "C" int vexsh_cmd_cp(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 3) {
    vexsh_printf(job, "Usage: %s [from] [to]\n", argv[0]);
    return CP_USAGE;
  }
  void *buf, *raw;
  if (get_align_buf(&buf, &raw, CP_BLOCK, 32, 1) != 0) {
    vexsh_printf(job, "%s: out of memory!\n", argv[0]);
    return CP_NO_MEMORY;
  }
  int rc = vexsh_enter_cwd(job);
  if (rc == 0) {
    cp_state st = {job, argv[0], argv[2], strchr(argv[1], '*') != nullptr, static_cast<uint8_t *>(buf), 0};
    if (vexsh_match_files(argv[1], cp_one, &st) == 0) {
      vexsh_printf(job, "%s: %s not found!\n", argv[0], argv[1]);
      st.result = CP_NOT_FOUND;
    }
    rc = st.result;
  }
  (void)rel_align_buf(raw, 1);
  return rc;
}
