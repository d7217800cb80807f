// File API core: path modes, drives, the open-file table, handle
// operations, start-up and errors.
#include <string.h>

#include "base/path.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff_internal.h"
#include "fio/romfs/romfs.h"
#include "comsvc/bootopt/boot_opts.h"

namespace ff {

// Turns calls on paths and handles into requests to the FAT server or the ROMFS reader, by the
// type of the drive. One state record, st, holds the open files, drives, path modes, slot
// callbacks and last error. ff_fopen reserves a table slot under the mutex, opens the file outside
// it and returns the slot's address, which the handle calls check before use. The string helpers
// follow the calling task's path mode. At start-up ff_init_tables must run before files are
// opened, and the slot callbacks must be installed before ff_init_prfile2, which passes some of
// them to the library.
state st;

// FF_CODE_AUTO counts as 8-bit here; only an explicit UTF-16 mode makes the helpers use 16-bit
// units.
bool wide() { return ff_get_code_mode() == FF_CODE_UTF16; }
int csize() { return wide() ? 2 : 1; }

// The index counts characters, not bytes. The mode is looked up on each call, so it must not
// change while a string is being worked on.
uint16_t sat(const void *s, int i)
{
  return wide() ? static_cast<const uint16_t *>(s)[i] : static_cast<const uint8_t *>(s)[i];
}
void sput(void *s, int i, uint16_t c)
{
  if (wide())
    static_cast<uint16_t *>(s)[i] = c;
  else
    static_cast<uint8_t *>(s)[i] = uint8_t(c);
}
// The helpers of base/path.h on a path of the current code mode.
const uint16_t *w16(const void *s) { return static_cast<const uint16_t *>(s); }
const char *w8(const void *s) { return static_cast<const char *>(s); }
int slen(const void *s) { return int(wide() ? str_length(w16(s)) : str_length(w8(s))); }
bool has_drive(const void *p) { return wide() ? path_has_drive(w16(p)) : path_has_drive(w8(p)); }
int find_wildcard(const void *p) { return wide() ? path_wildcard_at(w16(p)) : path_wildcard_at(w8(p)); }
int name_offset(const void *p) { return wide() ? path_name_at(w16(p)) : path_name_at(w8(p)); }
// max counts characters and includes the terminator: with max 128, 127 characters fit and 128 are
// refused. A refusal leaves buf untouched.
bool scopy(void *buf, int max, const void *src)
{
  int n = slen(src);
  if (n >= max)
    return false;
  for (int i = 0; i <= n; i++)
    sput(buf, i, sat(src, i));
  return true;
}
bool sappend(void *buf, int max, const void *src)
{
  int a = slen(buf), n = slen(src);
  if (a + n >= max)
    return false;
  for (int i = 0; i <= n; i++)
    sput(buf, a + i, sat(src, i));
  return true;
}
// src is 8-bit whatever the task's mode. The cast to uint8_t keeps a byte such as 0xe9 from being
// sign-extended to 0xffe9 in a UTF-16 buffer.
bool sappend8(void *buf, int max, const char *src)
{
  int a = slen(buf), n = int(strlen(src));
  if (a + n >= max)
    return false;
  for (int i = 0; i <= n; i++)
    sput(buf, a + i, uint8_t(src[i]));
  return true;
}

// An 8-bit path is not copied, so the caller's string must outlive the object. A UTF-16 path is
// narrowed into buf, cut at 255 characters, with each unit above 0xff turned into an underscore.
path8::path8(const void *p) : s(static_cast<const char *>(p))
{
  if (!wide() || !p)
    return;
  int i = 0;
  for (; i < 255 && sat(p, i); i++) {
    uint16_t c = sat(p, i);
    buf[i] = c > 0xff ? '_' : char(c);
  }
  buf[i] = 0;
  s = buf;
}

romfs_file_t *romfs_of(ff_file_t *f) { return reinterpret_cast<romfs_file_t *>(f->romfs); }

// Gives -1 and leaves *letter alone when no letter is found, which differs from FF_FS_NONE for a
// drive without a known file system.
int type_of(const void *path, int *letter)
{
  int l = ff_get_drive_letter(path);
  if (!l)
    return -1;
  *letter = l;
  return ff_get_drive_type(l);
}

namespace {
bool valid_handle(const ff_file_t *f)
{
  // The pointer must hit the start of a table entry: an offset of 1088 passes, 1000 does not.
  // Whether the slot is in use is not tested here, so callers look at fs_type as well.
  uintptr_t a = reinterpret_cast<uintptr_t>(f), b = reinterpret_cast<uintptr_t>(st.files);
  return f && a >= b && a < b + sizeof(st.files) && (a - b) % sizeof(ff_file_t) == 0;
}
}  // namespace

}  // namespace ff

using namespace ff;

extern "C" {

void ff_set_slot_glue(const ff_slot_glue_t *glue)
{
  // The structure is copied, so the caller's need not stay alive. Null clears the callbacks, and
  // drives then report FF_FS_NONE.
  if (glue)
    st.glue = *glue;
  else
    memset(&st.glue, 0, sizeof(st.glue));
}

// ---- Path modes -------------------------------------------------------------------------------
int ff_get_task_code_mode(int tid) { return tid >= 0 && tid < FF_TASKS ? st.code_mode[tid] : FF_CODE_8BIT; }

int ff_set_task_code_mode(int tid, int mode)
{
  if (tid < 0 || tid >= FF_TASKS)
    return -1;
  // The CPU lock is taken in task context only; a handler skips it. A task must not arrive with
  // the CPU already locked, because unl_cpu would end that lock too.
  bool ctx = sns_ctx();
  if (!ctx)
    loc_cpu();
  st.code_mode[tid] = uint8_t(mode & 3);
  if (!ctx)
    unl_cpu();
  return 0;
}

int ff_get_code_mode(void)
{
  ID tid = 0;
  // A handler has no task ID of its own, so it works with the mode of the running task it
  // interrupted.
  if (sns_ctx() ? iget_tid(&tid) != E_OK : get_tid(&tid) != E_OK)
    return FF_CODE_8BIT;
  return ff_get_task_code_mode(tid);
}

int ff_set_code_mode(int mode)
{
  ID tid = 0;
  ER er = get_tid(&tid);
  if (er != E_OK)
    return er;
  return ff_set_task_code_mode(tid, mode);
}

void ff_set_all_code_mode(int mode)
{
  bool ctx = sns_ctx();
  if (!ctx)
    loc_cpu();
  memset(st.code_mode, mode & 3, sizeof(st.code_mode));
  if (!ctx)
    unl_cpu();
}

int ff_is_wide_path(const void *path)
{
  int mode = ff_get_code_mode();
  if (mode == FF_CODE_UTF16)
    return 1;
  if (mode == FF_CODE_AUTO && path) {
    const uint16_t *w = static_cast<const uint16_t *>(path);
    // In automatic mode only a bare drive root, a letter, a colon, a slash and the end in 16-bit
    // units, is taken as UTF-16; a longer path gives 0. The test stops at the first unit that does
    // not match.
    return w[0] && w[0] < 0x80 && w[1] == ':' && (w[2] == '\\' || w[2] == '/') && w[3] == 0;
  }
  return 0;
}

int ff_is_fat_part_type(int t)
{
  return t == 1 || t == 4 || t == 5 || t == 6 || t == 11 || t == 12 || t == 14 || t == 15;
}

int ff_get_drive_type(int letter)
{
  int i = drive_to_index(letter);
  if (i < 0)
    return FF_FS_NONE;
  // The slot is asked on every call, so a changed partition type shows at once. Without a
  // callback, -1 matches no type and the drive counts as FF_FS_NONE.
  int pt = st.glue.part_type ? st.glue.part_type(i) : -1;
  int type = FF_FS_NONE;
  if (ff_is_fat_part_type(pt))
    type = FF_FS_FAT;
  else if (pt == 0x8b)
    type = FF_FS_UDF;
  else if (pt == 0x8c)
    type = FF_FS_ROMFS;
  st.drives[i].fs_type = uint32_t(type);
  return type;
}

int ff_get_drive_letter(const void *path)
{
  if (path && has_drive(path))
    return sat(path, 0);
  int cur = ff_get_cur_drive();
  // A path without a drive belongs to the current drive, whose letter is the first byte of its
  // directory. For a directory kept in UTF-16 this relies on the low byte being stored first.
  return st.drives[cur].cur_dir[0];
}

int ff_get_cur_drive(void)
{
  for (int i = 0; i < FF_DRIVES; i++)
    if (st.drives[i].flags & FF_DRIVE_CURRENT)
      return i;
  return 0;
}

void ff_set_cur_drive(int index)
{
  if (index < 0 || index >= FF_DRIVES)
    return;
  // The mark is removed from all drives before one is set, so that a single drive is current;
  // ff_get_cur_drive would otherwise stop at the lowest marked index.
  for (auto &d : st.drives)
    d.flags &= ~FF_DRIVE_CURRENT;
  st.drives[index].flags |= FF_DRIVE_CURRENT;
}

int ff_get_cur_dir(void *buf)
{
  if (!buf)
    return FF_ERR_PARAM;
  // All 256 bytes are copied whatever the length of the string, so buf must have that much room.
  // The text keeps the form of the task that set it.
  memcpy(buf, st.drives[ff_get_cur_drive()].cur_dir, sizeof(st.drives[0].cur_dir));
  return 0;
}

int ff_set_cur_dir(const void *path)
{
  if (!path)
    return FF_ERR_PARAM;
  int max = int(sizeof(st.drives[0].cur_dir)) / csize();
  int n = slen(path);
  bool slash = n > 0 && sat(path, n - 1) == '\\';
  // The check leaves room for a missing backslash and the terminator, before the old directory is
  // wiped. In 8-bit mode max is 256, so 254 characters pass without a final backslash and 255 with
  // one; in UTF-16 the limits are 126 and 127.
  if (n + (slash ? 0 : 1) >= max)
    return -1;
  // The path goes to the current drive's entry as given. It must start with a drive letter, since
  // ff_get_drive_letter reads it back from there.
  uint8_t *dst = st.drives[ff_get_cur_drive()].cur_dir;
  memset(dst, 0, sizeof(st.drives[0].cur_dir));
  scopy(dst, max, path);
  if (!slash) {
    sput(dst, n, '\\');
    sput(dst, n + 1, 0);
  }
  return 0;
}

ff_drive_t *ff_get_drive_table(void) { return st.drives; }

void ff_drop_drive_files(int index)
{
  // The slots are freed without closing the library's handles. A caller still holding one gets
  // FF_ERR_FS_TYPE, or 0 from reads and writes, until the slot is used again.
  mtx_guard l(st.table_mtx);
  for (auto &f : st.files)
    if (f.fs_type != FF_FS_NONE && f.drive == index)
      f.fs_type = FF_FS_NONE;
}

// ---- Open files -------------------------------------------------------------------------------
ff_file_t *ff_fopen(const void *path, const void *mode)
{
  if (!path || !mode || !sat(path, 0))
    return nullptr;
  ff_file_t *f = nullptr;
  int letter = 0, type = FF_FS_NONE;
  {
    // Finding a free slot and marking it must be one step, or two tasks could take the same one.
    // The open itself runs after the guard is gone, so a slow drive does not block the table.
    mtx_guard l(st.table_mtx);
    letter = ff_get_drive_letter(path);
    if (!letter)
      return nullptr;
    for (auto &x : st.files)
      if (x.fs_type == FF_FS_NONE) {
        f = &x;
        break;
      }
    if (!f)
      return nullptr;
    memset(f, 0, sizeof(*f));
    f->drive = drive_to_index(letter);
    type = ff_get_drive_type(letter);
    f->fs_type = type == FF_FS_NONE ? 0xffffffffu : uint32_t(type);  // taken while opening
  }
  if (type == FF_FS_FAT) {
    f->pf = static_cast<pf_file_t *>(prf_sel_fopen(path, mode));
    if (f->pf)
      return f;
  } else if (type == FF_FS_ROMFS) {
    // Both temporary path8 objects live until the call returns, so their narrowed strings stay
    // valid for it.
    if (romfs_fs_open(path8(path).c_str(), path8(mode).c_str(), romfs_of(f)) == 0)
      return f;
  }
  // Reached on a failed open and for types with no open branch, such as UDF; zeroing the slot
  // makes it free again.
  memset(f, 0, sizeof(*f));
  return nullptr;
}

int ff_fclose(ff_file_t *f)
{
  if (!valid_handle(f))
    return FF_ERR_PARAM;
  if (f->fs_type == FF_FS_ROMFS) {
    int rc = romfs_fs_close(romfs_of(f));
    memset(f, 0, sizeof(*f));
    return rc;
  }
  if (f->fs_type != FF_FS_FAT)
    return FF_ERR_FS_TYPE;
  // The open mode has to be read before the close, after which the library's handle must not be
  // used.
  bool wrote = f->pf && (f->pf->open_mode & (PF_OPEN_WRITE | PF_OPEN_APPEND | PF_OPEN_UPDATE));
  int rc = prf_req_fclose(f->pf);
  // The drive is flushed only after a successful close of a file opened for writing, and the
  // result of the flush does not change rc.
  if (rc == 0 && wrote && st.cache_mode == FF_CACHE_FLUSH_ON_CLOSE)
    prf_req_sync(index_to_drive(f->drive), 1);
  // The slot is given up even when the close failed, so the caller must not try the same handle
  // again.
  memset(f, 0, sizeof(*f));
  return rc;
}

uint32_t ff_fread(void *buf, uint32_t size, uint32_t count, ff_file_t *f)
{
  if (buf && valid_handle(f) && f->fs_type == FF_FS_ROMFS)
    return romfs_fs_read(buf, size, count, romfs_of(f));
  // Errors give 0, the same as reading nothing, so the caller cannot tell a bad handle from the
  // end of the file by this result.
  if (!buf || !valid_handle(f) || f->fs_type != FF_FS_FAT)
    return 0;
  return prf_req_fread(buf, size, count, f->pf);
}

uint32_t ff_fwrite(const void *buf, uint32_t size, uint32_t count, ff_file_t *f)
{
  if (!buf || !valid_handle(f) || f->fs_type != FF_FS_FAT)
    return 0;
  return prf_req_fwrite(buf, size, count, f->pf);
}

int ff_fseek(ff_file_t *f, int32_t offset, int origin)
{
  if (!valid_handle(f))
    return FF_ERR_PARAM;
  if (f->fs_type == FF_FS_ROMFS)
    return romfs_fs_seek(romfs_of(f), offset, origin);
  if (f->fs_type != FF_FS_FAT)
    return FF_ERR_FS_TYPE;
  // The sum is made in 64 bits so that it cannot wrap: position 100 with offset -200 gives -100
  // and is refused, as is anything above 4294967295. A target beyond the file's size is left to
  // the library.
  int64_t pos;
  switch (origin) {
  case 0: pos = offset; break;
  case 1: pos = int64_t(f->pf->fpos) + offset; break;
  case 2: pos = int64_t(f->pf->fsize) + offset; break;
  default: return -1;
  }
  if (pos < 0 || pos > 0xffffffffll)
    return -1;
  uint32_t p = uint32_t(pos);
  return prf_req_fsetpos(f->pf, &p);
}

int64_t ff_ftell(ff_file_t *f)
{
  if (!valid_handle(f))
    return FF_ERR_PARAM;
  if (f->fs_type == FF_FS_ROMFS)
    return romfs_fs_tell(romfs_of(f));
  if (f->fs_type != FF_FS_FAT)
    return FF_ERR_FS_TYPE;
  // The 64-bit result keeps positions above 2147483647 positive, apart from the negative error
  // codes.
  return int64_t(f->pf->fpos);
}

int ff_feof(ff_file_t *f)
{
  if (!valid_handle(f))
    return FF_ERR_PARAM;
  if (f->fs_type == FF_FS_ROMFS)
    return romfs_fs_eof(romfs_of(f));
  if (f->fs_type != FF_FS_FAT)
    return FF_ERR_FS_TYPE;
  return prf_req_feof(f->pf);
}

int ff_fsync(ff_file_t *f)
{
  if (!valid_handle(f))
    return FF_ERR_PARAM;
  if (f->fs_type != FF_FS_FAT)
    return FF_ERR_FS_TYPE;
  return prf_req_fsync(f->pf);
}

// ---- Start-up --------------------------------------------------------------------------------
int ff_init_tables(void)
{
  memset(st.files, 0, sizeof(st.files));
  memset(st.drives, 0, sizeof(st.drives));
  for (int i = 0; i < FF_DRIVES; i++) {
    // Each drive starts at its root, written in 8-bit form.
    st.drives[i].cur_dir[0] = uint8_t(index_to_drive(i));
    st.drives[i].cur_dir[1] = ':';
    st.drives[i].cur_dir[2] = '\\';
  }
  st.drives[0].flags = FF_DRIVE_CURRENT;
  // With priority inheritance, a low-priority task holding the table is raised while a more urgent
  // one waits for it.
  T_CMTX cm = {TA_INHERIT, 0};
  ER_ID id = acre_mtx(&cm);
  st.table_mtx = id > 0 ? id : 0;
  return 0;
}

int ff_enable_fast_ecn(int on)
{
  st.fast_ecn = on ? 1 : 0;
  // The callback is read from st.glue at this moment, so glue installed later has no effect here
  // until this is called again.
  pfl_set_free_count_fn(on ? st.glue.fast_ecn_count : nullptr);
  return st.fast_ecn;
}

int ff_get_fast_ecn(void) { return st.fast_ecn; }

int ff_init_prfile2(void)
{
  // Options and hooks are set before the library is initialised, and the drives are attached last.
  pfl_set_mixed_volume(boot_option_has("prf2", "mixedvol"));
  ff_enable_fast_ecn(1);
  pfl_set_clear_clusters_fn(st.glue.zero_clusters);
  static const pf_os_glue_t glue = {prf_server_start, prf_volume_lock, prf_volume_unlock};
  pfl_set_os_glue(&glue);
  memset(st.fsi_enable, 0, sizeof(st.fsi_enable));
  // One entry more than the volume limit leaves room for the closing null even when every volume
  // has a table.
  static pf_drv_tbl_t *list[PF_MAX_VOLUMES + 1];
  memset(list, 0, sizeof(list));
  if (pdm_init_diskmanager(0, nullptr) < 0) {
    printk("pdm_init_diskmanager failed");
    return -1;
  }
  if (pfl_init_prfile2(0, nullptr) < 0) {
    printk("pf_init_prfile2 failed");
    return -1;
  }
  int n = 0;
  for (int i = 0; i < PF_MAX_VOLUMES && st.glue.drive_table; i++) {
    pf_drv_tbl_t *t = st.glue.drive_table(i);
    if (!t)
      break;  // the list ends at the first missing table
    list[n++] = t;
  }
  list[n] = nullptr;
  int rval = pf_attach(list);
  if (rval < 0) {
    printk("pf_attach failed. rval %d", rval);
    return -1;
  }
  return 0;
}

// ---- Errors ----------------------------------------------------------------------------------
void ff_set_last_error(int cls, int code)
{
  st.err_class = cls;
  st.err_code = code;
}

void ff_get_last_error(int *cls, int *code)
{
  if (cls)
    *cls = st.err_class;
  if (code)
    *code = st.err_code;
  // Reading clears the error, even through null pointers. There is one record for all tasks, so a
  // later error from another task replaces an unread one.
  st.err_class = st.err_code = 0;
}

const char *ff_strerror(int code)
{
  switch (code) {
  case -1: return "internal ff_fs error";
  case -2: return "parameter error";
  case -3: return "udfif internal error";
  case -4: return "unknown ff_fs error";
  case -5: return "unknown file system type";
  case -6: return "romfs internal error";
  default: return "unknown fatal error";
  }
}

int fsi_is_enabled(int drive) { return drive >= 0 && drive < 14 ? st.fsi_enable[drive] : 0; }
void fsi_set_enabled(int drive, int on)
{
  if (drive >= 0 && drive < 14)
    st.fsi_enable[drive] = on ? 1 : 0;
}

}  // extern "C"
