// The "prfile2" server task: receives requests from its mailbox, runs the
// FAT library call each names, wakes the caller. Also the volume locks.
#include "fio/prf/prf_server.h"

#include <string.h>

#include "comsvc/print/printk.h"

namespace {

// Runs FAT library calls in one task on behalf of others, and keeps a counted lock per volume.
// prf_server_call copies the request into a message on the caller's stack, posts it and sleeps;
// server_loop takes it from the mailbox, has prf_server_exec dispatch it by code, sets done and
// wakes the caller, which copies the record back. Requests through the mailbox are thus served one
// at a time. The server has to be started before a call succeeds. The volume locks use their own
// table and do not depend on the server's state.
struct prf_msg {
  // Must stay the first member: the mailbox passes T_MSG pointers, and server_loop casts them back
  // to prf_msg.
  T_MSG hdr;
  prf_req_t req;
  volatile uint32_t done;  // set by the server just before it wakes the caller
};

// All zero means not started; a failed start and a stop both return it to that state.
struct server_state {
  int started;
  ID tid;
  ID mbx;
  ID serving;  // task id of the request being served
};
server_state srv;
// The task gets this static stack instead of one allocated by the kernel, so only one server task
// can exist at a time.
alignas(8) uint8_t srv_stack[PRF_SERVER_STKSZ];

// Undoes the packing of the request functions. The type given here is not checked against what the
// caller passed, so each case must name the type its wrapper took.
template <typename T>
T *ptr(uint32_t w)
{
  return reinterpret_cast<T *>(uintptr_t(w));
}
uint32_t word(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
int letter(const prf_req_t &r) { return int(r.drive & 0xff); }

// 8-bit paths, drive and handle requests.
int32_t exec_8bit(prf_req_t &r)
{
  switch (r.code) {
  // The file pointer returns as a 32-bit result. A null becomes 0, which the request side turns
  // back into a null pointer.
  case PRF_FOPEN: return int32_t(word(pfl_fopen(ptr<const char>(r.ptr_a), ptr<const char>(r.ptr_b))));
  case PRF_FCLOSE: return pfl_fclose(ptr<pf_file_t>(r.ptr_a));
  case PRF_FREAD: return int32_t(pfl_fread(ptr<void>(r.ptr_a), r.val_a, r.val_b, ptr<pf_file_t>(r.ptr_b)));
  case PRF_FWRITE:
    return int32_t(pfl_fwrite(ptr<const void>(r.ptr_a), r.val_a, r.val_b, ptr<pf_file_t>(r.ptr_b)));
  // The casts restore the signed offset that the request side stored as unsigned, so seeking
  // backwards works.
  case PRF_FSEEK: return pfl_fseek(ptr<pf_file_t>(r.ptr_a), int32_t(r.val_a), int(r.val_b));
  case PRF_REMOVE: return pfl_remove(ptr<const char>(r.ptr_a));
  case PRF_RENAME: return pfl_rename(ptr<const char>(r.ptr_a), ptr<const char>(r.ptr_b));
  case PRF_MKDIR: return pfl_mkdir(ptr<const char>(r.ptr_a));
  case PRF_RMDIR: return pfl_rmdir(ptr<const char>(r.ptr_a));
  case PRF_CHDIR: return pfl_chdir(ptr<const char>(r.ptr_a));
  case PRF_FSTAT: return pfl_fstat(ptr<const char>(r.ptr_a), ptr<pf_stat_t>(r.ptr_b));
  case PRF_CHMOD: return pfl_chmod(ptr<const char>(r.ptr_a), r.val_a);
  case PRF_MOUNT: return pfl_mount(letter(r));
  case PRF_FORMAT: return pfl_format(letter(r), ptr<const char>(r.ptr_a));
  case PRF_SET_CACHE_MODE: return pfl_set_cache_mode(letter(r), r.val_a);
  case PRF_FEOF: return pfl_feof(ptr<pf_file_t>(r.ptr_a));
  case PRF_ERRNUM: return pfl_errnum();
  case PRF_GETDEV: return pfl_getdev(letter(r), ptr<pf_dev_inf_t>(r.ptr_a));
  case PRF_SETVOL: return pfl_setvol(letter(r), ptr<const char>(r.ptr_a));
  case PRF_GETVOL: return pfl_getvol(letter(r), ptr<pf_vol_t>(r.ptr_a));
  case PRF_CHDMOD: return pfl_chdmod(ptr<const char>(r.ptr_a), r.val_a);
  case PRF_ATTACH: return pfl_attach(ptr<pf_drv_tbl_t *>(r.ptr_a));
  case PRF_FSFIRST: return pfl_fsfirst(ptr<const char>(r.ptr_a), r.val_a, ptr<pf_dta_t>(r.ptr_b));
  case PRF_FSNEXT: return pfl_fsnext(ptr<pf_dta_t>(r.ptr_a));
  case PRF_SETUPFSI: return pfl_setupfsi(letter(r), r.val_a);
  case PRF_FSETCLSTLINK: return pfl_fsetclstlink(ptr<pf_file_t>(r.ptr_a), r.val_a, ptr<void>(r.ptr_b));
  case PRF_SYNC: return pfl_sync(letter(r), r.val_a);
  case PRF_FSYNC: return pfl_fsync(ptr<pf_file_t>(r.ptr_a));
  // The attribute comes from the drive slot, where the request function put it; val_a holds the
  // mask.
  case PRF_CHMOD_ENTRY: return pfl_chmod_entry(ptr<pf_dta_t>(r.ptr_a), r.val_a, r.drive & 0xff);
  case PRF_UNMOUNT: return pfl_unmount(letter(r), r.val_a);
  case PRF_COMBINE: return pfl_combine(ptr<const char>(r.ptr_a), ptr<const char>(r.ptr_b));
  case PRF_DETACH: return pfl_detach(letter(r));
  case PRF_DIVIDE: return pfl_divide(ptr<const char>(r.ptr_a), ptr<const char>(r.ptr_b), r.val_a);
  case PRF_MOVE: return pfl_move(ptr<const char>(r.ptr_a), ptr<const char>(r.ptr_b));
  case PRF_CINSERT: return pfl_cinsert(ptr<const char>(r.ptr_a), r.val_a, r.val_b);
  case PRF_CDELETE: return pfl_cdelete(ptr<const char>(r.ptr_a), r.val_a, r.val_b);
  case PRF_SET_VOLCFG: return pfl_set_volcfg(letter(r), ptr<const pf_volcfg_t>(r.ptr_a));
  case PRF_GET_VOLCFG: return pfl_get_volcfg(letter(r), ptr<pf_volcfg_t>(r.ptr_a));
  case PRF_CLEANDIR:
    return pfl_cleandir(ptr<const char>(r.ptr_a), ptr<const char>(r.ptr_b), r.val_a, ptr<uint32_t>(r.ptr_c));
  case PRF_DELETEDIR: return pfl_deletedir(ptr<const char>(r.ptr_a));
  case PRF_FSETPOS: return pfl_fsetpos(ptr<pf_file_t>(r.ptr_a), ptr<const uint32_t>(r.ptr_b));
  case PRF_SET_DIR_FILES_ATTR:
    return pfl_set_dir_files_attr(ptr<const char>(r.ptr_a), ptr<const char>(r.ptr_b), r.val_a, r.val_b,
                                  ptr<uint32_t>(r.ptr_c));
  default: return -1;  // 26, the entry points nothing requests, and 79-99
  }
}

// UTF-16 paths.
int32_t exec_wide(prf_req_t &r)
{
  using w = const uint16_t;
  // Operands sit in the same slots as for the 8-bit codes. Requests that take a drive or a file
  // handle have no case here, since they carry no path to widen and exist once, in exec_8bit.
  switch (r.code) {
  case PRF_W_FOPEN: return int32_t(word(pfl_w_fopen(ptr<w>(r.ptr_a), ptr<w>(r.ptr_b))));
  case PRF_W_REMOVE: return pfl_w_remove(ptr<w>(r.ptr_a));
  case PRF_W_RENAME: return pfl_w_rename(ptr<w>(r.ptr_a), ptr<w>(r.ptr_b));
  case PRF_W_MKDIR: return pfl_w_mkdir(ptr<w>(r.ptr_a));
  case PRF_W_RMDIR: return pfl_w_rmdir(ptr<w>(r.ptr_a));
  case PRF_W_CHDIR: return pfl_w_chdir(ptr<w>(r.ptr_a));
  case PRF_W_FSTAT: return pfl_w_fstat(ptr<w>(r.ptr_a), ptr<pf_stat_t>(r.ptr_b));
  case PRF_W_CHMOD: return pfl_w_chmod(ptr<w>(r.ptr_a), r.val_a);
  case PRF_W_CHDMOD: return pfl_w_chdmod(ptr<w>(r.ptr_a), r.val_a);
  case PRF_W_FSFIRST: return pfl_w_fsfirst(ptr<w>(r.ptr_a), r.val_a, ptr<pf_dta_t>(r.ptr_b));
  case PRF_W_FSNEXT: return pfl_w_fsnext(ptr<pf_dta_t>(r.ptr_a));
  case PRF_W_CHMOD_ENTRY: return pfl_w_chmod_entry(ptr<pf_dta_t>(r.ptr_a), r.val_a, r.drive & 0xff);
  case PRF_W_COMBINE: return pfl_w_combine(ptr<w>(r.ptr_a), ptr<w>(r.ptr_b));
  case PRF_W_DIVIDE: return pfl_w_divide(ptr<w>(r.ptr_a), ptr<w>(r.ptr_b), r.val_a);
  case PRF_W_MOVE: return pfl_w_move(ptr<w>(r.ptr_a), ptr<w>(r.ptr_b));
  case PRF_W_CINSERT: return pfl_w_cinsert(ptr<w>(r.ptr_a), r.val_a, r.val_b);
  case PRF_W_CDELETE: return pfl_w_cdelete(ptr<w>(r.ptr_a), r.val_a, r.val_b);
  case PRF_W_CLEANDIR:
    return pfl_w_cleandir(ptr<w>(r.ptr_a), ptr<w>(r.ptr_b), r.val_a, ptr<uint32_t>(r.ptr_c));
  case PRF_W_DELETEDIR: return pfl_w_deletedir(ptr<w>(r.ptr_a));
  case PRF_W_SET_DIR_FILES_ATTR:
    return pfl_w_set_dir_files_attr(ptr<w>(r.ptr_a), ptr<w>(r.ptr_b), r.val_a, r.val_b,
                                    ptr<uint32_t>(r.ptr_c));
  default: return -1;  // 130-199 and the entry points nothing requests
  }
}

// Never returns; the task ends only when prf_server_stop terminates it.
void server_loop(VP_INT)
{
  for (;;) {
    T_MSG *m = nullptr;
    // A failed receive leaves no message to answer, so the loop simply waits again.
    if (rcv_mbx(srv.mbx, &m) != E_OK || !m)
      continue;
    prf_msg *pm = reinterpret_cast<prf_msg *>(m);
    // Taken from the message now because the wake-up below comes after done is set, when the
    // caller's stack frame may no longer hold the message.
    ID caller = ID(pm->req.tid);
    srv.serving = caller;
    prf_server_exec(&pm->req);
    srv.serving = 0;
    pm->done = 1;  // from here on the message may be gone
    // Must follow the setting of done: a caller woken earlier would find done still 0 and sleep
    // again with no further wake-up coming. If the caller is not asleep yet, the kernel queues the
    // wake-up and its slp_tsk returns at once.
    wup_tsk(caller);
  }
}

// Volume semaphores, one per volume, created on first use.
struct vol_lock {
  ID sem;     // 0 while no task uses the volume
  int users;  // the holder and the tasks waiting
};
vol_lock vlocks[PF_MAX_VOLUMES];
// Number of volumes that have a semaphore now: raised on creation, lowered on deletion.
int vlock_count;

}  // namespace

extern "C" {

// Dispatches by code range and stores the outcome in the record; the return value is 0 even for an
// unknown code. For example, code 26 reaches exec_8bit and gets -1 from its default, and code 200
// gets -1 without reaching either switch. It runs in the context of whichever task calls it.
int prf_server_exec(prf_req_t *req)
{
  prf_req_t &r = *req;
  if (r.code < 100)
    r.result = exec_8bit(r);
  else if (r.code < 200)
    r.result = exec_wide(r);
  else
    r.result = -1;  // no POSIX-style layer or library-internal requests here
  return 0;
}

// Calling it again while the server runs changes nothing and gives 0. Each failure removes what
// was created before it, so a later start begins afresh.
int prf_server_start(void)
{
  if (srv.started)
    return 0;
  // Both queues are first in, first out, so requests are served in order of arrival whatever the
  // caller's priority.
  T_CMBX cm = {TA_TFIFO | TA_MFIFO, 0, nullptr};
  ER_ID mbx = acre_mbx(&cm);
  if (mbx < 0) {
    printk("prf_server_start: acre_mbx failed (%d)", mbx);
    return -1;
  }
  // Without TA_ACT the task is created dormant, which leaves time to store the mailbox id that
  // server_loop reads.
  T_CTSK ct = {TA_HLNG, 0, reinterpret_cast<FP>(server_loop), PRF_SERVER_PRI, sizeof(srv_stack), srv_stack};
  ER_ID tid = acre_tsk(&ct);
  if (tid < 0) {
    printk("prf_server_start: acre_tsk failed (%d)", tid);
    del_mbx(mbx);
    return -1;
  }
  task_set_name(tid, "prfile2");
  srv.mbx = mbx;
  srv.tid = tid;
  if (act_tsk(tid) != E_OK) {
    // Allowed because the task never became active: del_tsk accepts only a dormant task.
    del_tsk(tid);
    del_mbx(mbx);
    srv = {};
    return -1;
  }
  // Set last, since prf_server_call refuses requests until then.
  srv.started = 1;
  return 0;
}

int prf_server_stop(void)
{
  if (!srv.started)
    return 0;
  // Termination makes the task dormant, which del_tsk requires; the mailbox goes after the only
  // task that receives from it.
  ter_tsk(srv.tid);
  del_tsk(srv.tid);
  del_mbx(srv.mbx);
  srv = {};
  return 0;
}

// Gives 0 when the server is not running. ITRON calls take 0 as the calling task, so test the
// value before passing it on.
ID prf_server_tid(void) { return srv.started ? srv.tid : 0; }

// Returns 0 when the request was served, with the library's own result in req->result, which may
// itself be an error. On -1 the result is not copied back. It must not be called from the server
// task, which would then wait for itself.
int prf_server_call(prf_req_t *req)
{
  ID tid;
  // The caller sleeps: not from a handler, nor with dispatching or the CPU locked.
  if (!srv.started || sns_ctx() || sns_dsp() || sns_loc() || get_tid(&tid) != E_OK)
    return -1;
  prf_msg msg;
  memset(&msg.hdr, 0, sizeof(msg.hdr));
  req->tid = uint32_t(tid);
  msg.req = *req;
  // Has to be cleared before the send, as the server may run and set it before snd_mbx returns.
  msg.done = 0;
  if (snd_mbx(srv.mbx, &msg.hdr) != E_OK)
    return -1;
  // The server writes into this frame until it is done with the message: a
  // wake-up left over from elsewhere, or a released wait, does not end it.
  bool slept = true;
  // Tests done and not the return of slp_tsk, so a stray wake-up only causes another turn. An
  // error from slp_tsk is remembered, but the wait still goes on until the server has finished
  // with the frame.
  while (!msg.done)
    if (slp_tsk() != E_OK)
      slept = false;
  // The library call has been carried out by now, although the caller is told -1; the request must
  // not be taken as undone.
  if (!slept)
    return -1;
  *req = msg.req;
  return 0;
}

// Blocks until the volume is free. The lock is not recursive: a task that takes it twice waits for
// itself.
int prf_volume_lock(int vol)
{
  if (vol < 0 || vol >= PF_MAX_VOLUMES)
    return -1;
  vol_lock &l = vlocks[vol];
  if (l.sem <= 0) {
    // Starts at 1 with a maximum of 1, so one task holds the volume, and waiting tasks are queued
    // by priority.
    T_CSEM cs = {TA_TPRI, 1, 1};
    ER_ID id = acre_sem(&cs);
    if (id < 0)
      return -1;
    l.sem = id;
    vlock_count++;
  }
  l.users++;  // the holder and every waiter: the semaphore stays while any is there
  if (wai_sem(l.sem) == E_OK)
    return 0;
  // The wait ended without the lock, so this task must leave the count, or the semaphore would
  // never be seen as unused.
  l.users--;
  return -1;
}

// With one holder and one waiter users is 2: the first unlock leaves 1 and keeps the semaphore for
// the waiter, and the second leaves 0 and deletes it.
int prf_volume_unlock(int vol)
{
  if (vol < 0 || vol >= PF_MAX_VOLUMES || vlocks[vol].sem <= 0)
    return -1;
  vol_lock &l = vlocks[vol];
  // Signalled before the count is touched, so a refused signal leaves the record as it was.
  if (sig_sem(l.sem) != E_OK)
    return -1;
  if (l.users > 0)
    l.users--;
  // An unused lock goes again; the next user creates it anew.
  if (l.users == 0 && vlock_count > 0) {
    if (del_sem(l.sem) != E_OK)
      return -1;
    // Cleared only after a successful deletion. If del_sem fails, the id stays and the next
    // prf_volume_lock uses that semaphore again.
    l.sem = 0;
    vlock_count--;
  }
  return 0;
}

// Forgets the ids without deleting any semaphore, so the next lock of each volume creates a new
// one.
void prf_volume_lock_reset(void)
{
  vlock_count = 0;
  memset(vlocks, 0, sizeof(vlocks));
}

}  // extern "C"
