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

struct dma_chan {
  uint32_t status;     // status register as the handler captured it
  uint32_t wait_mode;  // 1 once started: the handler sets the flag
  ID flag_id;
};

dma_chan chans[DMA_CHANNELS];

constexpr TMO WAIT_STEP_MS = 5000;

void dma_isr(void *)
{
  writel(INTC_BASE + INTC_DISABLE, INTC_BIT(DMA_IRQ));
  uint32_t pending = readl(DMA_BASE + DMA_INT_STA);
  for (int n = 0; n < DMA_CHANNELS; n++) {
    if (!(pending & (1u << n)))
      continue;
    chans[n].status = readl(DMA_BASE + DMA_CH_STA(n));
    writel(DMA_BASE + DMA_CH_STA(n), 0);
    writel(DMA_BASE + DMA_INT_STA, 1u << n);
    if (chans[n].wait_mode == 1 && chans[n].flag_id > 0)
      (void)iset_flg(chans[n].flag_id, 1);
  }
  writel(INTC_BASE + INTC_ENABLE, INTC_BIT(DMA_IRQ));
}

bool completed(uint32_t st)
{
  uint32_t code = st & DMA_STA_DONE_MASK;
  return code == DMA_STA_DONE || code == DMA_STA_DONE_ALT;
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
    c.flag_id = id > 0 ? id : 0;
    if (id <= 0)
      rc = -1;
  }
  for (int n = 0; n < DMA_CHANNELS; n++) {
    writel(DMA_BASE + DMA_CH_CTRL(n), DMA_CTRL_RESET);
    writel(DMA_BASE + DMA_CH_STA(n), 0);
  }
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
  if (!req || ch < 0 || ch >= DMA_CHANNELS)
    return -1;
  {
    cpu_lock_guard lock;
    chans[ch].wait_mode = 1;
    chans[ch].status = 0;
  }
  if (chans[ch].flag_id > 0)
    (void)clr_flg(chans[ch].flag_id, 0);
  writel(DMA_BASE + DMA_CH_STA(ch), 0);
  if (req->link) {
    writel(DMA_BASE + DMA_CH_DESC(ch), uint32_t(uintptr_t(req)));
    writel(DMA_BASE + DMA_CH_CTRL(ch), DMA_CTRL_GO | DMA_CTRL_DESC);
    return 0;
  }
  writel(DMA_BASE + DMA_CH_SRC(ch), req->src);
  writel(DMA_BASE + DMA_CH_DST(ch), req->dst);
  writel(DMA_BASE + DMA_CH_CTRL(ch), ((req->count | req->ctrl) & ~DMA_CTRL_DESC) | DMA_CTRL_GO);
  return 0;
}

int dma_wait(int ch)
{
  if (ch < 0 || ch >= DMA_CHANNELS || chans[ch].flag_id <= 0)
    return -1;
  for (;;) {
    if (completed(chans[ch].status))
      return 0;
    if (chans[ch].status & DMA_STA_ERROR)
      return -1;
    FLGPTN got = 0;
    ER er = twai_flg(chans[ch].flag_id, 1, TWF_ORW, &got, WAIT_STEP_MS);
    if (er != E_OK)
      return er;
  }
}

}  // extern "C"
