// The DPOF implementation's table: the print order of the active drive,
// kept as a list of jobs and stored as MISC\AUTPRINT.MRK. Every operation
// but the two empty slots runs under the print order's mutex.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/aops/aops.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/cmd/mw_cmd_dpof.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/dmf/dpof/dpof.h"
#include "mw/dmf/dpof/dpof_internal.h"
#include "mw/mw_dmf.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

// Answers the middleware's print-order commands for the active drive. dpof_init has to come first,
// since it makes the context and its mutex and dpof_func refuses commands without a context;
// dpof_enable then switches the order on. dpof_func picks a handler by command, and the handler
// takes the mutex and works on the job list and its file. Jobs are keyed by DCF index, so the last
// two functions ask the DCF implementation to translate between path and index.
dpof_ctx_t *dpof_ctx;

namespace {

constexpr uint32_t DPOF_DMF_STILL_ROOT = 0;  // the still-picture root type of the DCF implementation

// A command word carries an address in 32 bits; going through uint32_t first keeps one from
// 0x80000000 up from being sign-extended where pointers are wider.
const uint16_t *ptr16(int32_t v) { return reinterpret_cast<const uint16_t *>(uintptr_t(uint32_t(v))); }

int dpof_init()
{
  if (dpof_ctx == nullptr) {
    void *c = nullptr;
    if (mw_mpl_get(MW_POOL_HEAP, &c, nullptr, sizeof(dpof_ctx_t)) != 0 || c == nullptr) {
      printk("Fail to get mpl, size %x", unsigned(sizeof(dpof_ctx_t)));
      return -1;
    }
    memset(c, 0, sizeof(dpof_ctx_t));
    dpof_ctx = static_cast<dpof_ctx_t *>(c);
  }
  T_CMTX cm = {TA_TPRI, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    printk("VEXA DPOF can't create mutex");
    return -1;
  }
  dpof_ctx->mutex = int16_t(m);
  dpof_ctx->rev_major = 1;
  dpof_ctx->rev_minor = 10;
  strcpy(dpof_ctx->creator, "Vexarinth");
  return 0;
}

int dpof_enable(int32_t rec, int32_t)
{
  auto words = reinterpret_cast<const uint32_t *>(uintptr_t(uint32_t(rec)));
  if (dpof_ctx == nullptr || words == nullptr)
    return -1;
  mtx_guard g(dpof_ctx->mutex);
  dpof_ctx->enable = words[0];
  // ready stays 1 after dpof_disable, so dpof_load_file answers -1 before the first enable but 0
  // while the order is merely switched off.
  dpof_ctx->ready = 1;
  return 0;
}

int dpof_disable(int32_t, int32_t)
{
  if (dpof_ctx == nullptr)
    return -1;
  mtx_guard g(dpof_ctx->mutex);
  dpof_ctx->enable = 0;
  return 0;
}

int dpof_nop(int32_t, int32_t) { return 0; }

int set_job(const mw_async_rec_t *req)
{
  if (req == nullptr || dpof_active_slot() < 0)
    return -1;
  mtx_guard g(dpof_ctx->mutex);
  if (dpof_ctx->enable == 0)
    return 0;
  ff_stat_t st{};
  if (ff_fstat(req->path, &st) != 0)
    return -1;
  // Types 0 and 1 are shifted into place, 1 becoming 0x200000; larger values are taken as type
  // words that are shifted already.
  uint32_t type_word = req->b <= 1 ? req->b << DPOF_TYPE_SHIFT : req->b;
  if (dpof_put_job(type_word, req->a, dpof_index_of(req->path)) < 0)
    return -1;
  return req->c == 1 ? dpof_write_file() : 0;
}

int remove_job(const uint16_t *path, int32_t write)
{
  if (path == nullptr || dpof_active_slot() < 0)
    return -1;
  mtx_guard g(dpof_ctx->mutex);
  if (dpof_ctx->enable != 0)
    dpof_drop_job(dpof_index_of(path));
  return write == 1 ? dpof_write_file() : 0;
}

int quantity_of(const uint16_t *path)
{
  if (path == nullptr || dpof_active_slot() < 0)
    return -1;
  mtx_guard g(dpof_ctx->mutex);
  if (dpof_ctx->enable == 0)
    return 0;
  uint32_t index = dpof_index_of(path);
  const dpof_job_t *j = index ? dpof_find_job(index, nullptr, nullptr) : nullptr;
  // A picture without an index or a job gives the same 0 as an order that is switched off.
  return j ? int(j->qty) : 0;
}

int clear_order()
{
  if (dpof_active_slot() < 0)
    return -1;
  mtx_guard g(dpof_ctx->mutex);
  if (dpof_ctx->jobs == nullptr)
    return 0;
  dpof_job_block_t *first = dpof_ctx->jobs;
  for (dpof_job_block_t *b = first->next; b != nullptr;) {
    dpof_job_block_t *next = b->next;
    (void)mw_mpl_rel(MW_POOL_HEAP, b);
    b = next;
  }
  // This clears first->next as well, so the later blocks have to be released before it. The first
  // block stays for the next job, and the file is then written with its heading alone.
  memset(first, 0, sizeof *first);
  dpof_ctx->total_qty = 0;
  return dpof_write_file();
}

int load(const uint16_t *path)
{
  if (path == nullptr)
    return -1;
  // The drive comes from the first character alone, with c raised to C.
  uint16_t letter = path[0];
  if (letter >= 'a' && letter <= 'z')
    letter = uint16_t(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') {
    printk("DPOF: no drive letter in the root path");
    return -1;
  }
  if (dpof_active_slot() < 0)
    return -1;
  mtx_guard g(dpof_ctx->mutex);
  return dpof_load_file(letter);
}

int set_creator(const char *name)
{
  if (name == nullptr)
    return -1;
  mtx_guard g(dpof_ctx->mutex);
  // strncpy leaves no terminator when the name fills the 31 characters, hence the next line. The
  // name reaches the file with the next write.
  strncpy(dpof_ctx->creator, name, sizeof dpof_ctx->creator - 1);
  dpof_ctx->creator[sizeof dpof_ctx->creator - 1] = 0;
  return 0;
}

int dpof_func(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  if (dpof_ctx == nullptr)
    return -1;
  switch (cmd) {
  case MW_DPOF_SET_CREATOR: return set_creator(reinterpret_cast<const char *>(uintptr_t(uint32_t(p1))));
  case MW_DPOF_LOAD: return load(ptr16(p1));
  case MW_DPOF_REMOVE_JOB: return remove_job(ptr16(p1), p2);
  case MW_DPOF_SET_JOB: return set_job(reinterpret_cast<const mw_async_rec_t *>(uintptr_t(uint32_t(p1))));
  case MW_DPOF_QUANTITY: return quantity_of(ptr16(p1));
  // Reported also while the order is switched off, as the list outlives dpof_disable.
  case MW_DPOF_TOTAL: {
    mtx_guard g(dpof_ctx->mutex);
    return int(dpof_ctx->total_qty);
  }
  case MW_DPOF_CLEAR: return clear_order();
  default: return 0;
  }
}

}  // namespace

int dpof_active_slot(void) { return VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0); }

uint32_t dpof_index_of(const uint16_t *path)
{
  int32_t id = mw_dmf_find(dmf_cur_drive, 0);
  if (id < 0)
    return 0;
  int32_t rec[2] = {int32_t(DPOF_DMF_STILL_ROOT), mw_cmd_arg(path)};
  int32_t index = mw_dmf_impl_cmd(MW_DMF_INDEX_OF_PATH, id, rec);
  return index > 0 ? uint32_t(index) : 0;
}

int dpof_path_of(uint32_t index, uint16_t *out)
{
  // Cleared first so that a call which succeeds without filling in a path is still answered with
  // -1.
  out[0] = 0;
  int32_t id = mw_dmf_find(dmf_cur_drive, 0);
  if (id < 0)
    return -1;
  int32_t rec[3] = {int32_t(index), mw_cmd_arg(out), int32_t(DPOF_DMF_STILL_ROOT)};
  return mw_dmf_impl_cmd(MW_DMF_FIND_FILE_BY_INDEX, id, rec) < 0 || out[0] == 0 ? -1 : 0;
}

const mw_ops6_t dpof_ops = {dpof_init, {dpof_enable, dpof_disable, dpof_nop, dpof_nop}, dpof_func};
