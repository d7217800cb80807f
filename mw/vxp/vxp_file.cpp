// Public time, storage, file and asynchronous-request calls: the system
// commands of the calendar time, the storage root and the active slot, the
// file API's calls in UTF-16 paths, and the requests posted to the
// asynchronous operation manager with the records they carry.
#include <string.h>

#include "base/path.h"
#include "fio/ff/ff.h"
#include "mw/aops/aops.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw_sys.h"
#include "mw/vxp/vxp_file.h"

namespace {

// Copies a path into a request record's slot; false when it does not fit.
bool put_path(uint16_t (&slot)[MW_ASYNC_PATH_CHARS], const uint16_t *path)
{
  memset(slot, 0, sizeof slot);
  if (path == nullptr || str_length(path) >= MW_ASYNC_PATH_CHARS)
    return false;
  str_copy(slot, path);
  return true;
}

int32_t word(const void *p) { return mw_cmd_arg(p); }

// The records live until the manager has copied them: it copies the paths
// into its own slots before the request returns.
int post_rec(uint32_t kind, const uint16_t *path, uint32_t a, uint32_t b, uint32_t c)
{
  mw_async_rec_t rec;
  if (!put_path(rec.path, path))
    return -1;
  rec.a = a;
  rec.b = b;
  rec.c = c;
  return mw_async_op_request(kind, uint32_t(word(&rec)), 0);
}

}  // namespace

// ---- Time and storage ---------------------------------------------------------------------

int VXP_get_time(rtc_time_t *t) { return mw_sys_cmd_get_time(t); }
int VXP_set_time(const rtc_time_t *t) { return mw_sys_cmd_set_time(t); }
int VXP_set_root(const uint16_t *path) { return mw_sys_cmd_set_root(path); }
int VXP_set_active_slot(int32_t slot) { return mw_sys_cmd_set_active_slot(&slot); }
int VXP_get_active_slot(void) { return VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0); }

int VXP_get_free_space(const uint16_t *path)
{
  if (path == nullptr || drive_to_index(path[0]) < 0)
    return -1;
  return VXP_system_cmd(MW_SYS_GET_FREE_SPACE, int32_t(path[0]), 0);
}

int VXP_sys_cmd72(void) { return VXP_system_cmd(MW_SYS_RESERVED72, 0, 0); }

// ---- Asynchronous requests ----------------------------------------------------------------

int VXP_async_copy(const uint16_t *src, const uint16_t *dst)
{
  return mw_async_op_request(MW_ASYNC_COPY, uint32_t(word(src)), uint32_t(word(dst)));
}

int VXP_async_move(const uint16_t *src, const uint16_t *dst)
{
  return mw_async_op_request(MW_ASYNC_MOVE, uint32_t(word(src)), uint32_t(word(dst)));
}

int VXP_async_delete(const uint16_t *path, int32_t quiet)
{
  return mw_async_op_request(MW_ASYNC_DELETE, uint32_t(word(path)), uint32_t(quiet));
}

int VXP_async_format(const uint16_t *drive, const uint16_t *param)
{
  return mw_async_op_request(MW_ASYNC_FORMAT, uint32_t(word(drive)), uint32_t(word(param)));
}

int VXP_async_set_file_mode(const uint16_t *path, uint32_t a, uint32_t b, uint32_t c)
{
  return post_rec(MW_ASYNC_FILE_MODE, path, a, b, c);
}

int VXP_async_dpof_set(const uint16_t *path, uint32_t a, uint32_t b, uint32_t c)
{
  return post_rec(MW_ASYNC_DPOF_SET, path, a, b, c);
}

int VXP_async_dpof_cmd8(const uint16_t *path, uint32_t c)
{
  return post_rec(MW_ASYNC_DPOF_CMD8, path, 0, 0, c);
}

int VXP_async_plist_copy(const uint16_t *dst, const uint16_t *src)
{
  mw_async_plist_rec_t rec;
  if (!put_path(rec.dst, dst) || !put_path(rec.src, src))
    return -1;
  rec.more = 0;
  return mw_async_op_request(MW_ASYNC_PLIST_COPY, uint32_t(word(&rec)), 0);
}

int VXP_async_clean_dir(const uint16_t *src, const uint16_t *dst, uint32_t mode)
{
  const mw_async_clean_rec_t rec = {src, dst};
  return mw_async_op_request(MW_ASYNC_CLEAN_DIR, uint32_t(word(&rec)), mode);
}

// ---- Files --------------------------------------------------------------------------------

int VXP_file_exists(const uint16_t *path)
{
  ff_stat_t st;
  return ff_fstat(path, &st);
}

int VXP_file_rename(const uint16_t *old_path, const uint16_t *new_path)
{
  return ff_rename(old_path, new_path);
}
int VXP_set_file_mode(const uint16_t *path, uint32_t attr) { return ff_set_file_mode(path, attr); }

int32_t VXP_file_size(const uint16_t *path)
{
  ff_stat_t st;
  int rc = ff_fstat(path, &st);
  if (rc < 0)
    return rc;
  // Beyond what the result can carry: an error, not a wrong size.
  if (st.size_hi != 0 || st.size_lo > uint32_t(INT32_MAX))
    return -1;
  return int32_t(st.size_lo);
}

int VXP_clean_dir(const uint16_t *dir, const uint16_t *pattern, uint32_t mode)
{
  uint32_t count = 0;
  return ff_cleandir(dir, pattern, mode, &count);
}

namespace {

// The found entry's long name (its short name when it has none) into the
// caller's buffer of chars UTF-16 characters, cut to fit.
void copy_name(const FF_DTA *dta, uint16_t *name, uint32_t chars)
{
  if (name == nullptr || chars == 0)
    return;
  const uint8_t *src = dta->long_name[0] || dta->long_name[1] ? dta->long_name : dta->short_name;
  uint32_t max = sizeof dta->long_name / 2;
  uint32_t i = 0;
  for (; i + 1 < chars && i < max; i++) {
    uint16_t c;
    memcpy(&c, src + 2 * i, sizeof c);
    if (c == 0)
      break;
    name[i] = c;
  }
  name[i] = 0;
}

}  // namespace

int VXP_find_first(const uint16_t *pattern, uint32_t mask, FF_DTA *dta, uint16_t *name, uint32_t chars)
{
  if (dta == nullptr)
    return -1;
  int rc = ff_findfirst(pattern, mask, dta);
  if (rc == 0)
    copy_name(dta, name, chars);
  return rc;
}

int VXP_find_next(FF_DTA *dta, uint16_t *name, uint32_t chars)
{
  if (dta == nullptr)
    return -1;
  int rc = ff_findnext(dta);
  if (rc == 0)
    copy_name(dta, name, chars);
  return rc;
}

int VXP_mkdir(const uint16_t *path) { return ff_mkdir(path); }
int VXP_rmdir(const uint16_t *path) { return ff_rmdir(path); }
int VXP_chdir(const uint16_t *path) { return ff_chdir(path); }
