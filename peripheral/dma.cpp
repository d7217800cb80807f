// DMA controller driver: starts, the completion handler and waits.
#include "peripheral/dma.h"

#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "platform/bus/io.h"
#include "chip/dma.h"
#include "chip/intc.h"

namespace {

struct dma_cb {
  uint32_t enabled;
  dma_callback_t fn;
  uint32_t arg;
};

// The handler and the tasks share these records. Used callback entries stay packed from index 0,
// so cb_count is also the index of the first free one.
struct dma_chan {
  uint32_t status;     // status register as the handler captured it
  uint32_t wait_mode;  // 1 once started: the handler sets the flag
  ID flag_id;
  uint32_t cb_count;
  dma_cb cb[DMA_CALLBACKS];
};

dma_chan chans[DMA_CHANNELS];

constexpr TMO WAIT_STEP_MS = 5000;

void dma_isr(void *)
{
  // The interrupt stays disabled at the interrupt controller until every pending channel is
  // served; the last line enables it again.
  writel(INTC_BASE + INTC_DISABLE, INTC_BIT(DMA_IRQ));
  uint32_t pending = readl(DMA_BASE + DMA_INT_STA);
  for (int n = 0; n < DMA_CHANNELS; n++) {
    if (!(pending & (1u << n)))
      continue;
    // The copy has to be taken before the register is zeroed, because wait_done and dma_get_status
    // read only the copy.
    chans[n].status = readl(DMA_BASE + DMA_CH_STA(n));
    writel(DMA_BASE + DMA_CH_STA(n), 0);
    writel(DMA_BASE + DMA_INT_STA, 1u << n);
    // The flag is set after the status is stored, so a woken waiter finds the result. A channel
    // whose flag could not be created still runs its callbacks.
    if (chans[n].wait_mode == 1 && chans[n].flag_id > 0)
      (void)iset_flg(chans[n].flag_id, 1);
    for (uint32_t i = 0; i < chans[n].cb_count && i < DMA_CALLBACKS; i++) {
      const dma_cb &cb = chans[n].cb[i];
      if (cb.enabled && cb.fn)
        cb.fn(cb.arg);
    }
  }
  writel(INTC_BASE + INTC_ENABLE, INTC_BIT(DMA_IRQ));
}

// Two different codes under the mask count as done, so the field is compared as a whole and not
// tested bit by bit.
bool completed(uint32_t st)
{
  uint32_t code = st & DMA_STA_DONE_MASK;
  return code == DMA_STA_DONE || code == DMA_STA_DONE_ALT;
}

bool bad_channel(int ch) { return ch < 0 || ch >= DMA_CHANNELS; }

// Re-arms ch: the handler sets its flag at the next completion.
void arm(int ch)
{
  {
    cpu_lock_guard lock;
    chans[ch].wait_mode = 1;
    // A status left from the previous transfer would make wait_done return at once with the old
    // result.
    chans[ch].status = 0;
  }
  // An earlier completion that nobody waited for leaves the flag set; it is cleared before the new
  // transfer starts.
  if (chans[ch].flag_id > 0)
    (void)clr_flg(chans[ch].flag_id, 0);
  writel(DMA_BASE + DMA_CH_STA(ch), 0);
}

// The entry of fn among the used ones, or -1; a free entry ends the search.
int find_callback(const dma_chan &c, dma_callback_t fn)
{
  for (int i = 0; i < DMA_CALLBACKS && c.cb[i].fn; i++) {
    if (c.cb[i].fn == fn)
      return i;
  }
  return -1;
}

int set_callback(int ch, dma_callback_t fn, uint32_t on)
{
  if (bad_channel(ch) || !fn)
    return -1;
  cpu_lock_guard lock;
  int i = find_callback(chans[ch], fn);
  if (i < 0)
    return -1;
  chans[ch].cb[i].enabled = on;
  return 0;
}

// The captured status decides the result, the flag only wakes the task. A transfer that ended
// before the call therefore returns without waiting, and a wake-up from dma_set_event with the
// status still 0 goes round again with a fresh step. Done is tested before the error bit.
int wait_done(int ch, TMO step)
{
  if (bad_channel(ch) || chans[ch].flag_id <= 0)
    return -1;
  for (;;) {
    if (completed(chans[ch].status))
      return 0;
    if (chans[ch].status & DMA_STA_ERROR)
      return -1;
    FLGPTN got = 0;
    ER er = twai_flg(chans[ch].flag_id, 1, TWF_ORW, &got, step);
    if (er != E_OK)
      return er;
  }
}

}  // namespace

extern "C" {

int dma_init(void)
{
  memset(chans, 0, sizeof(chans));
  int rc = 0;
  for (auto &c : chans) {
    T_CFLG cf = {TA_TFIFO | TA_WMUL | TA_CLR, 0};
    ER_ID id = acre_flg(&cf);
    // 0 marks a channel without a flag: starts still work on it, while waits and the event calls
    // return -1. The set-up goes on with the other channels.
    c.flag_id = id > 0 ? id : 0;
    if (id <= 0)
      rc = -1;
  }
  for (int n = 0; n < DMA_CHANNELS; n++) {
    writel(DMA_BASE + DMA_CH_CTRL(n), DMA_CTRL_RESET);
    writel(DMA_BASE + DMA_CH_STA(n), 0);
  }
  // Acknowledges whatever is pending before the handler goes in: with five channels the mask is (1
  // << 5) - 1 = 0x1f.
  writel(DMA_BASE + DMA_INT_STA, (1u << DMA_CHANNELS) - 1);
  irq_config_type(DMA_IRQ, IRQ_TYPE_LEVEL_HIGH);
  if (irq_request(DMA_IRQ, 0, dma_isr, nullptr) != 0 || irq_enable_handler(DMA_IRQ, dma_isr) != 0) {
    printk("ERR: dma_init: interrupt %d", DMA_IRQ);
    rc = -1;
  }
  return rc;
}

int dma_start(const dma_req_t *req, int ch)
{
  if (!req || bad_channel(ch))
    return -1;
  arm(ch);
  // In descriptor mode the controller gets the address of the request and not its values, so the
  // request must stay in place and unchanged until the transfer ends.
  if (req->link) {
    writel(DMA_BASE + DMA_CH_DESC(ch), uint32_t(uintptr_t(req)));
    writel(DMA_BASE + DMA_CH_CTRL(ch), DMA_CTRL_GO | DMA_CTRL_DESC);
    return 0;
  }
  writel(DMA_BASE + DMA_CH_SRC(ch), req->src);
  writel(DMA_BASE + DMA_CH_DST(ch), req->dst);
  // Count and control bits share one register. The descriptor bit is masked out of the caller's
  // bits, and this write comes last because it starts the transfer.
  writel(DMA_BASE + DMA_CH_CTRL(ch), ((req->count | req->ctrl) & ~DMA_CTRL_DESC) | DMA_CTRL_GO);
  return 0;
}

int dma_wait(int ch) { return wait_done(ch, WAIT_STEP_MS); }

int dma_wait_forever(int ch) { return wait_done(ch, TMO_FEVR); }

int dma_start_wait(const dma_req_t *req, int ch)
{
  int rc = dma_start(req, ch);
  return rc != 0 ? rc : dma_wait_forever(ch);
}

int dma_start_chain(const dma_req_t *desc, int ch)
{
  if (!desc || bad_channel(ch))
    return -1;
  arm(ch);
  writel(DMA_BASE + DMA_CH_DESC(ch), uint32_t(uintptr_t(desc)));
  writel(DMA_BASE + DMA_CH_CTRL(ch), DMA_CTRL_GO | DMA_CTRL_DESC);
  return 0;
}

int dma_add_callback(int ch, dma_callback_t fn, uint32_t arg)
{
  if (bad_channel(ch) || !fn)
    return -1;
  cpu_lock_guard lock;
  dma_chan &c = chans[ch];
  // Duplicates are not looked for: an fn added twice takes two entries, and enabling, disabling or
  // removing it then reaches the first one.
  for (dma_cb &cb : c.cb) {
    if (!cb.fn) {
      cb = {0, fn, arg};
      c.cb_count++;
      return 0;
    }
  }
  return -1;
}

int dma_enable_callback(int ch, dma_callback_t fn) { return set_callback(ch, fn, 1); }

int dma_disable_callback(int ch, dma_callback_t fn) { return set_callback(ch, fn, 0); }

int dma_remove_callback(int ch, dma_callback_t fn)
{
  if (bad_channel(ch) || !fn)
    return -1;
  cpu_lock_guard lock;
  dma_chan &c = chans[ch];
  int i = find_callback(c, fn);
  if (i < 0)
    return -1;
  // Closing the gap keeps the entries packed, as find_callback stops at the first free one.
  // Removing entry 1 of 3 moves entry 2 to 1.
  for (; i + 1 < DMA_CALLBACKS; i++)
    c.cb[i] = c.cb[i + 1];
  c.cb[DMA_CALLBACKS - 1] = {};
  c.cb_count--;
  return 0;
}

// 0 stands for a bad channel as well as for a started transfer that has not completed yet.
uint32_t dma_get_status(int ch) { return bad_channel(ch) ? 0 : chans[ch].status; }

int dma_clear_event(int ch)
{
  if (bad_channel(ch) || chans[ch].flag_id <= 0)
    return -1;
  // The captured status stays, so a wait after a completed transfer still returns 0 at once.
  return clr_flg(chans[ch].flag_id, 0) == E_OK ? 0 : -1;
}

int dma_set_event(int ch)
{
  if (bad_channel(ch) || chans[ch].flag_id <= 0)
    return -1;
  return set_flg(chans[ch].flag_id, 1) == E_OK ? 0 : -1;
}

int dma_set_event_any(int ch)
{
  if (bad_channel(ch) || chans[ch].flag_id <= 0)
    return -1;
  // sns_ctx is true outside task context, where the kernel requires the iset_flg form.
  ER er = sns_ctx() ? iset_flg(chans[ch].flag_id, 1) : set_flg(chans[ch].flag_id, 1);
  return er == E_OK ? 0 : -1;
}

int dma_add_callback2(int ch, dma_callback_t fn, uint32_t arg) { return dma_add_callback(ch, fn, arg); }
int dma_enable_callback2(int ch, dma_callback_t fn) { return dma_enable_callback(ch, fn); }
int dma_disable_callback2(int ch, dma_callback_t fn) { return dma_disable_callback(ch, fn); }
int dma_remove_callback2(int ch, dma_callback_t fn) { return dma_remove_callback(ch, fn); }
int dma_start2(const dma_req_t *req, int ch) { return dma_start(req, ch); }
int dma_start_chain2(const dma_req_t *desc, int ch) { return dma_start_chain(desc, ch); }
int dma_start_wait2(const dma_req_t *req, int ch) { return dma_start_wait(req, ch); }

}  // extern "C"
