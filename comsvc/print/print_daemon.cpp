// The print daemon: started once by printk_init, it writes the text ring to
// UART 0 and turns the DSP's debug records into text for the ring and the
// record hook.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/mem/mem.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"

namespace {

dsp_lmsg_t *record_at(uint32_t idx) { return &printk_ctrl.rec_ring[idx]; }

// Appends the text of one record to the text ring (no line table entry).
void queue_record_text(const dsp_lmsg_t *rec)
{
  printk_ctrl_t &c = printk_ctrl;
  VP blk = nullptr;
  if (pget_mpl(HEAP_MPL_ID, PRINTK_LINE_SIZE, &blk) != E_OK || blk == nullptr) {
    printk("out of memory");
    return;
  }
  char *buf = static_cast<char *>(blk);
  int len = printk_format_dsp_lmsg(buf, rec, c.code_addr, c.memd_addr, c.mdxf_addr);
  if (len > 0) {
    if (buf[len - 1] == '\n')
      len--;
    buf[len++] = '\r';
    buf[len++] = '\n';
    cpu_lock_guard lock;
    printk_ring_append(buf, uint32_t(len));
  }
  (void)rel_mpl(HEAP_MPL_ID, blk);
}

// Takes every record the DSP wrote since the last look. At most one ring's
// worth per call, so that a corrupt sequence number cannot keep the daemon
// going round the ring.
void drain_records()
{
  printk_ctrl_t &c = printk_ctrl;
  const dsp_lmsg_t *rec = record_at(c.rec_idx);
  printk_sync_record(rec);
  for (uint32_t n = 0; n < c.rec_count && rec->seq >= c.next_seq; n++) {
    dsp_lmsg_t copy;
    memcpy(&copy, rec, sizeof(copy));
    if (c.dsp_on)
      queue_record_text(&copy);
    printk_dsp_lmsg_hook_t fn;
    void *arg;
    {
      cpu_lock_guard lock;
      fn = c.hook;
      arg = c.hook_arg;
    }
    if (fn != nullptr)
      fn(arg, &copy, PRINTK_DSP_RECORD_SIZE);
    c.next_seq = copy.seq + 1;
    c.rec_idx = (c.rec_idx + 1) % c.rec_count;
    rec = record_at(c.rec_idx);
    printk_sync_record(rec);
  }
}

}  // namespace

void printk_sync_record(const dsp_lmsg_t *rec)
{
  flush_d_cache_region(const_cast<dsp_lmsg_t *>(rec), PRINTK_DSP_RECORD_SIZE);
}

int printk_init(void)
{
  if (sns_ctx()) {
    printk("printk_init: called from an interrupt handler");
    return -1;
  }
  if (!printk_ring_ready)
    printk_preinit();
  printk_ctrl_t &c = printk_ctrl;
  // A second call, even one racing with the first, finds the daemon started
  // or being started.
  {
    cpu_lock_guard lock;
    if (c.starting || printk_initialised)
      return 0;
    c.starting = 1;
  }
  ID self = TSK_NONE;
  (void)get_tid(&self);

  T_CFLG cflg = {TA_CLR, 0};
  ER_ID flg = acre_flg(&cflg);
  if (flg < 0) {
    printk("printk_init: acre_flg failed (%d)", flg);
    c.starting = 0;
    return -1;
  }
  c.flg_id = flg;

  T_CTSK ctsk = {};
  ctsk.tskatr = TA_HLNG | TA_ACT;
  ctsk.exinf = VP_INT(self);
  ctsk.task = reinterpret_cast<FP>(print_daemon_task);
  ctsk.itskpri = PRINTK_DAEMON_PRI;
  ctsk.stksz = sizeof(c.daemon_stack);
  ctsk.stk = c.daemon_stack;
  ER_ID tid = acre_tsk(&ctsk);
  if (tid < 0) {
    printk("printk_init: acre_tsk failed (%d)", tid);
    (void)del_flg(flg);
    c.flg_id = 0;
    c.starting = 0;
    return -1;
  }
  c.daemon_tid = tid;
  task_set_name(tid, "print_daemon_task");
  printk_initialised = 1;
  (void)slp_tsk();  // the daemon wakes us when it runs
  return 0;
}

void print_daemon_task(VP_INT exinf)
{
  printk_ctrl_t &c = printk_ctrl;
  c.running = 1;
  (void)wup_tsk(ID(exinf));
  while (c.running) {
    FLGPTN ptn = 0;
    (void)twai_flg(c.flg_id, PRINTK_FLG_TEXT, TWF_ORW, &ptn, PRINTK_DAEMON_PERIOD_MS);
    printk_drain_text(1);
    drain_records();
  }
  ext_tsk();
}

int printk_set_dsp_lmsg_hook(printk_dsp_lmsg_hook_t fn, void *arg)
{
  if (fn == nullptr)
    return -1;
  cpu_lock_guard lock;
  if (printk_ctrl.hook != nullptr)
    return -1;
  printk_ctrl.hook = fn;
  printk_ctrl.hook_arg = arg;
  return 0;
}

int printk_clr_dsp_lmsg_hook(printk_dsp_lmsg_hook_t fn, void **arg)
{
  printk_ctrl_t &c = printk_ctrl;
  uint32_t idx = c.rec_idx;
  uint32_t seq = c.next_seq;
  printk_sync_record(record_at(idx));
  void *hook_arg;
  {
    cpu_lock_guard lock;
    if (c.hook == nullptr)
      return -1;
    hook_arg = c.hook_arg;
    c.hook = nullptr;
    c.hook_arg = nullptr;
  }
  if (arg != nullptr)
    *arg = hook_arg;
  // Hand over what the daemon has not passed on yet; its own position stays.
  for (uint32_t n = 0; n < c.rec_count && record_at(idx)->seq >= seq; n++) {
    dsp_lmsg_t copy;
    memcpy(&copy, record_at(idx), sizeof(copy));
    if (fn != nullptr)
      fn(hook_arg, &copy, PRINTK_DSP_RECORD_SIZE);
    seq = copy.seq + 1;
    idx = (idx + 1) % c.rec_count;
    printk_sync_record(record_at(idx));
  }
  return 0;
}
