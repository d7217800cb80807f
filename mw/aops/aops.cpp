// Asynchronous operation manager. A request copies its paths into a free
// slot of the two path tables and posts (kind, parameter, target) to the
// "Async Operation Manager" task, which runs the requests one at a time in
// arrival order. Every request ends with exactly one event to the
// application (done or failed), so a caller that waits for it never hangs;
// only a quiet delete or directory removal leaves out the done event its
// caller asked not to hear.
#include "mw/aops/aops.h"

#include <string.h>

#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "comsvc/util/util.h"
#include "fio/ff/ff.h"
#include "fio/slot/slot.h"
#include "mw/cmd/mw_cmd_dbos.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/cmd/mw_cmd_dpof.h"
#include "mw/cmd/mw_cmd_plist.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/img/svc/img_svc.h"
#include "mw/mw.h"
#include "mw/mw_dmf.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

namespace {

constexpr PRI TASK_PRI = 82;
constexpr SIZE TASK_STACK = 0x3000;
constexpr int QUEUE_LEN = 128;
constexpr int FORMAT_PARAM_MAX = 31;  // 8-bit characters of a format parameter string
constexpr uint32_t CARD_TYPE_FAT32_SPC64 = 5;

uint16_t src_path[MW_ASYNC_SLOTS][MW_ASYNC_PATH_CHARS];
uint16_t dst_path[MW_ASYNC_SLOTS][MW_ASYNC_PATH_CHARS];
// A slot is taken from the request until the task has finished with it.
// The format kind may leave its string empty, so the first character alone
// cannot tell.
uint8_t slot_used[MW_ASYNC_SLOTS];
alignas(8) uint8_t task_stack[TASK_STACK];

ID mutex;
int queue;
ID task;

void post(bool ok) { (void)mw_call_event_cb(ok ? MW_EVENT_ASYNC_DONE : MW_EVENT_ASYNC_FAIL); }

// Characters before the terminator, or -1 when the string does not fit a
// slot (a path is never cut: a shorter path would name another file).
int fit(const uint16_t *s)
{
  if (s == nullptr)
    return -1;
  for (int i = 0; i < MW_ASYNC_PATH_CHARS; i++)
    if (s[i] == 0)
      return i;
  return -1;
}

int claim_slot()
{
  for (int i = 0; i < MW_ASYNC_SLOTS; i++)
    if (!slot_used[i] && src_path[i][0] == 0) {
      slot_used[i] = 1;
      return i;
    }
  return -1;
}

void clear_slot(uint32_t slot)
{
  if (slot >= uint32_t(MW_ASYNC_SLOTS))
    return;
  memset(src_path[slot], 0, sizeof src_path[slot]);
  memset(dst_path[slot], 0, sizeof dst_path[slot]);
  slot_used[slot] = 0;
}

// Takes a slot for one or two paths; the slot, or -1 (with the reason
// printed) when a path does not fit or no slot is free.
int take_paths(const uint16_t *src, const uint16_t *dst)
{
  int ns = fit(src), nd = dst ? fit(dst) : 0;
  if (ns < 0 || nd < 0) {
    printk("mw_async_op_request: path too long or missing");
    return -1;
  }
  int slot = claim_slot();
  if (slot < 0) {
    printk("mw_async_op_request: no free slot");
    return -1;
  }
  memcpy(src_path[slot], src, size_t(ns + 1) * 2);
  if (dst)
    memcpy(dst_path[slot], dst, size_t(nd + 1) * 2);
  return slot;
}

int send(uint32_t kind, uint32_t param, uint32_t target, int slot)
{
  if (snd_mqueue(queue, kind, param, target) != 0) {
    printk("mw_async_op_request: the request queue refused 0x%x", unsigned(kind));
    if (slot >= 0)
      clear_slot(uint32_t(slot));
    return -1;
  }
  return 0;
}

const uint16_t *ptr(uint32_t v) { return reinterpret_cast<const uint16_t *>(uintptr_t(v)); }

bool same(const uint16_t *a, const uint16_t *b) { return mw_wcscmp(a, b) == 0; }

// ---- The operations, in the task -----------------------------------------------------------

void do_copy(uint32_t slot, uint32_t target)
{
  printk("mw_async_copy - start");
  int rc = ff_copy(src_path[slot], dst_path[slot]);
  clear_slot(slot);
  printk("mw_async_copy - finish");
  post(rc == 0 && target == 1);
}

uint16_t drive_of(const uint16_t *p) { return p[0] >= 'a' && p[0] <= 'z' ? uint16_t(p[0] - 0x20) : p[0]; }

// No rename moves a file to another drive: there it is copied, then removed.
int move_file(const uint16_t *src, const uint16_t *dst)
{
  if (drive_of(src) == drive_of(dst))
    return ff_move(src, dst);
  int rc = ff_copy(src, dst);
  return rc == 0 ? ff_remove(src) : rc;
}

void do_move(uint32_t slot, uint32_t target)
{
  printk("move-start");
  // A file moved onto itself is where it should be: done, nothing to do.
  int rc = same(src_path[slot], dst_path[slot]) ? 0 : move_file(src_path[slot], dst_path[slot]);
  clear_slot(slot);
  printk("move-finish");
  post(rc == 0 && target == 1);
}

void do_delete(uint32_t slot, uint32_t quiet)
{
  int rc = ff_remove(src_path[slot]);
  clear_slot(slot);
  if (rc != 0)
    post(false);
  else if (quiet == 0)
    post(true);
}

// ---- Deleting all files of a media-file record type -----------------------------------------

constexpr int NAME_CHARS = 64;               // the media files' names here: 128 bytes
constexpr uint32_t DEL_MASK_KEEP = 0x21020;  // delete all objects, protected ones kept
constexpr uint32_t DEL_MASK_ALL = 0x2007f;
constexpr int32_t MODE_PROTECTED = 1;

uint16_t cur_name[NAME_CHARS];
uint16_t next_name[NAME_CHARS];
uint16_t seg_name[NAME_CHARS];

int32_t word(const void *p) { return int32_t(reinterpret_cast<uintptr_t>(p)); }

// The further segment files of a split movie (segment 0 is the file itself).
void remove_segments(int32_t vrtype, const uint16_t *file)
{
  int n = dmf_get_segment_num(vrtype, word(file));
  for (int s = 1; s < n; s++) {
    memset(seg_name, 0, sizeof seg_name);
    if (dmf_get_split_file(vrtype, word(file), seg_name, NAME_CHARS, s) >= 0 && seg_name[0] != 0)
      (void)ff_remove(seg_name);
  }
}

// Deletes one file's object and, when the media files let it go, the file.
bool delete_one(int32_t vrtype, const uint16_t *file, int32_t total, int32_t check)
{
  remove_segments(vrtype, file);
  if (dmf_del_obj(vrtype, word(file), total, check) != 0)
    return false;
  (void)ff_remove(file);
  return true;
}

// Walks the record type's files from its current file and posts one event
// per file: done for a file deleted (or, in mode 0, a protected file kept
// as asked), failed for one that could not be deleted. With no files the
// request is done at once; when their number is unknown it failed.
void do_delete_all_files(int32_t vrtype, uint32_t mode)
{
  int32_t n = VXP_dmf_get_total_files(vrtype);
  if (n <= 0) {
    post(n == 0);
    return;
  }
  if (mode == 0) {
    memset(cur_name, 0, sizeof cur_name);
    bool have = VXP_dmf_get_cur_file(vrtype, cur_name, 0) >= 0 && cur_name[0] != 0;
    for (int32_t i = 0; i < n; i++) {
      if (!have) {
        post(false);
        continue;
      }
      int32_t fmode = 0;
      (void)VXP_dmf_get_file_mode(vrtype, word(cur_name), word(&fmode));
      memset(next_name, 0, sizeof next_name);
      bool more = VXP_dmf_get_next_file(vrtype, next_name, 0) >= 0 && next_name[0] != 0;
      post(fmode == MODE_PROTECTED || delete_one(vrtype, cur_name, n, 1));
      memcpy(cur_name, next_name, sizeof cur_name);
      have = more;
      if (more)
        (void)VXP_dmf_set_cur_file(vrtype, word(cur_name));
    }
    return;
  }
  for (int32_t i = 0; i < n; i++) {
    memset(cur_name, 0, sizeof cur_name);
    if (VXP_dmf_get_cur_file(vrtype, cur_name, 0) < 0 || cur_name[0] == 0) {
      post(false);
      continue;
    }
    // A deleted file's place goes to the next one by itself; past a file
    // that stays the walk moves on.
    if (delete_one(vrtype, cur_name, n, 0)) {
      post(true);
    } else {
      post(false);
      (void)VXP_dmf_get_next_file(vrtype, next_name, 0);
    }
  }
}

// Deletes every object of the record type at once, then has the drive of
// its first file brought up to date; one event.
void do_delete_all_objects(int32_t vrtype, uint32_t mode)
{
  int32_t n = VXP_dmf_get_total_files(vrtype);
  if (n <= 0) {
    post(n == 0);
    return;
  }
  memset(cur_name, 0, sizeof cur_name);
  if (VXP_dmf_get_first_file(vrtype, cur_name, 0) < 0 || cur_name[0] == 0) {
    post(false);
    return;
  }
  if (vrtype == 3)
    (void)dmf_del_all_date_seg(vrtype);
  if (dmf_del_all_object(vrtype, int32_t(mode == 0 ? DEL_MASK_KEEP : DEL_MASK_ALL)) < 0) {
    post(false);
    return;
  }
  int32_t id = mw_dmf_find(cur_name, vrtype);
  post(id >= 0 && mw_dmf_refresh(id, cur_name) >= 0);
}

void do_format(uint32_t drive, uint32_t slot)
{
  scardmgr_status_t st{};
  bool ok = false;
  if (scardmgr_get_status(int(drive), &st) != 0) {
    printk("mw_async_format(): no status of drive %d", int(drive));
  } else if (!st.present || st.write_protected) {
    printk("mw_async_format(): no writable card in drive %c", char('A' + drive));
  } else {
    char letter = char('A' + drive);
    printk("mw_async_format() start formating");
    if (letter == 'R' || letter == 'U') {
      // R is never formatted and U has no format of its own: nothing done.
      printk("mw_async_format(): drive %c is not formatted", letter);
    } else {
      char param[FORMAT_PARAM_MAX + 1] = {};
      int n = fit(src_path[slot]);
      if (st.kind == CARD_TYPE_FAT32_SPC64) {
        strcpy(param, "FAT32,spc=64");
        ok = ff_format(letter, param) >= 0;
      } else if (n < 0 || n > FORMAT_PARAM_MAX) {
        printk("mw_async_format(): format parameters longer than %d characters", FORMAT_PARAM_MAX);
      } else {
        for (int i = 0; i < n; i++)
          param[i] = char(src_path[slot][i] & 0xff);
        ok = ff_format(letter, param) >= 0;
      }
    }
  }
  clear_slot(slot);
  post(ok);
}

void do_dpof_set(uint32_t param, uint32_t target)
{
  uint32_t slot = param >> 8;
  static mw_async_rec_t rec;
  memcpy(rec.path, src_path[slot], sizeof rec.path);
  rec.a = param & 0xff;
  rec.b = target & 0xf;
  rec.c = target >> 4;
  int rc = mw_dpof_set_job(&rec);
  clear_slot(slot);
  post(rc >= 0);
}

void do_file_mode(uint32_t param, uint32_t target)
{
  uint32_t slot = param >> 4, a = param & 0xf, b = target & 0xf;
  // Below 4, a names the media-file record type whose file mode is set.
  int rc = a < 4 ? VXP_dmf_set_file_mode(int32_t(a), word(src_path[slot]), int32_t(b))
                 : mw_plist_set_read_only(src_path[slot], int32_t(b));
  clear_slot(slot);
  post(rc >= 0);
}

void run(uint32_t kind, uint32_t param, uint32_t target)
{
  switch (kind) {
  case MW_ASYNC_COPY: do_copy(param, target); break;
  case MW_ASYNC_MOVE: do_move(param, target); break;
  case MW_ASYNC_DELETE: do_delete(param, target); break;
  case MW_ASYNC_DEL_ALL_FILES: do_delete_all_files(int32_t(param), target); break;
  case MW_ASYNC_DEL_ALL_OBJECTS: do_delete_all_objects(int32_t(param), target); break;
  case MW_ASYNC_FORMAT: do_format(param, target); break;
  case MW_ASYNC_DPOF_SET: do_dpof_set(param, target); break;
  case MW_ASYNC_DPOF_CMD8: {
    int rc = mw_dpof_remove_job(src_path[param], int32_t(target));
    clear_slot(param);
    post(rc >= 0);
    break;
  }
  case MW_ASYNC_FILE_MODE: do_file_mode(param, target); break;
  case MW_ASYNC_PLIST_COPY: {
    int rc = mw_plist_set_title(src_path[param], dst_path[param]);
    clear_slot(param);
    post(rc >= 0);
    break;
  }
  case MW_ASYNC_DBOS_19:
  case MW_ASYNC_DBOS_17: {
    int rc = mw_dbos_path_cmd(kind == MW_ASYNC_DBOS_19 ? MW_DBOS_ASYNC_19 : MW_DBOS_ASYNC_17,
                              src_path[param]);
    clear_slot(param);
    post(rc >= 0);
    break;
  }
  case MW_ASYNC_DBOS_18: post(mw_dbos_cmd(MW_DBOS_ASYNC_18, 0, 0) >= 0); break;
  case MW_ASYNC_FW_UPDATE: {
    // The update posts its own done or failed; a result it leaves
    // unreported is a failure.
    int rc = mw_firmware_update(param, src_path[target]);
    clear_slot(target);
    if (rc > 0)
      post(false);
    break;
  }
  case MW_ASYNC_FLUSH:
    (void)VXP_system_cmd(MW_SYS_FLUSH_DRIVES, 0, 0);
    {
      int rc = img_nop_ok();
      (void)dly_tsk(100);
      post(rc == 0);
    }
    break;
  case MW_ASYNC_RMDIR: {
    int rc = ff_rmdir(src_path[param]);
    if (rc == 0)
      (void)VXP_dmf_del_dir(int32_t(target & 0xffff), word(src_path[param]));
    clear_slot(param);
    if (rc != 0)
      post(false);
    else if ((target >> 16) == 0)
      post(true);
    break;
  }
  case MW_ASYNC_DEL_DATE_SEG: post(dmf_del_date_seg(int32_t(param), int32_t(target)) >= 0); break;
  case MW_ASYNC_CLEAN_DIR: {
    uint32_t count = 0;
    int rc = ff_cleandir(src_path[param], dst_path[param], target, &count);
    clear_slot(param);
    post(rc >= 0);
    break;
  }
  default: printk("invalid command: 0x%x", unsigned(kind)); break;
  }
}

void task_main(VP_INT)
{
  for (;;) {
    uint32_t kind = 0, param = 0, target = 0;
    if (rcv_mqueue(queue, &kind, &param, &target) != 0) {
      (void)dly_tsk(10);
      continue;
    }
    run(kind, param, target);
  }
}

}  // namespace

int mw_async_init(void)
{
  T_CMTX cm = {TA_TPRI, 0};
  ER_ID m = acre_mtx(&cm);
  mutex = m > 0 ? ID(m) : 0;
  queue = cre_mqueue(QUEUE_LEN);
  if (queue <= 0) {
    printk("mw_async_init: no message queue (%d)", queue);
    return -1;
  }
  T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(task_main), TASK_PRI, TASK_STACK, task_stack};
  ER_ID t = acre_tsk(&ct);
  if (t <= 0) {
    printk("mw_async_init: task creation failed (%d)", int(t));
    return -1;
  }
  task = ID(t);
  task_set_name(t, "Async Operation Manager");
  (void)ff_set_task_code_mode(t, FF_CODE_UTF16);
  return 0;
}

int mw_async_op_request(uint32_t kind, uint32_t p1, uint32_t p2)
{
  if (queue <= 0)
    return -1;
  int slot = -1;
  switch (kind) {
  case MW_ASYNC_COPY:
  case MW_ASYNC_MOVE:
    if ((slot = take_paths(ptr(p1), ptr(p2))) < 0)
      return -1;
    return send(kind, uint32_t(slot), 1, slot);
  case MW_ASYNC_DELETE:
    if ((slot = take_paths(ptr(p1), nullptr)) < 0)
      return -1;
    return send(kind, uint32_t(slot), p2, slot);
  case MW_ASYNC_DEL_ALL_FILES:
  case MW_ASYNC_DEL_ALL_OBJECTS:
  case MW_ASYNC_DEL_DATE_SEG: return send(kind, p1, p2, -1);
  case MW_ASYNC_FORMAT: {
    const uint16_t *path = ptr(p1);
    int drive = path ? drive_to_index(path[0]) : -1;
    if (drive < 0) {
      printk("mw_async_op_request: bad drive letter");
      return -1;
    }
    static const uint16_t NONE[] = {0};
    if ((slot = take_paths(p2 ? ptr(p2) : NONE, nullptr)) < 0)
      return -1;
    return send(kind, uint32_t(drive), uint32_t(slot), slot);
  }
  case MW_ASYNC_DPOF_SET:
  case MW_ASYNC_DPOF_CMD8:
  case MW_ASYNC_FILE_MODE: {
    auto rec = reinterpret_cast<const mw_async_rec_t *>(uintptr_t(p1));
    if (rec == nullptr || (slot = take_paths(rec->path, nullptr)) < 0)
      return -1;
    uint32_t s = uint32_t(slot);
    if (kind == MW_ASYNC_DPOF_SET)
      return send(kind, (rec->a & 0xff) | s << 8, (rec->b & 0xf) | rec->c << 4, slot);
    if (kind == MW_ASYNC_DPOF_CMD8)
      return send(kind, s, rec->c, slot);
    return send(kind, (rec->a & 0xf) | s << 4, (rec->b & 0xf) | rec->c << 4, slot);
  }
  case MW_ASYNC_PLIST_COPY: {
    auto rec = reinterpret_cast<const mw_async_plist_rec_t *>(uintptr_t(p1));
    if (rec == nullptr || (slot = take_paths(rec->src, rec->dst)) < 0)
      return -1;
    return send(kind, uint32_t(slot), 0, slot);
  }
  case MW_ASYNC_DBOS_19:
  case MW_ASYNC_DBOS_17:
    if ((slot = take_paths(ptr(p1), nullptr)) < 0)
      return -1;
    return send(kind, uint32_t(slot), 1, slot);
  case MW_ASYNC_DBOS_18: return send(kind, 1, 1, -1);
  case MW_ASYNC_FW_UPDATE:
    if ((slot = take_paths(ptr(p2), nullptr)) < 0)
      return -1;
    return send(kind, p1, uint32_t(slot), slot);
  case MW_ASYNC_FLUSH: return send(kind, 0, 0, -1);
  case MW_ASYNC_RMDIR:
    if ((slot = take_paths(ptr(p1), nullptr)) < 0)
      return -1;
    return send(kind, uint32_t(slot), p2, slot);
  case MW_ASYNC_CLEAN_DIR: {
    auto rec = reinterpret_cast<const mw_async_clean_rec_t *>(uintptr_t(p1));
    if (rec == nullptr || (slot = take_paths(rec->src, rec->dst)) < 0)
      return -1;
    return send(kind, uint32_t(slot), p2, slot);
  }
  default: printk("Invalid Command: 0x%x", unsigned(kind)); return -1;
  }
}
