// Fuzz target of the CEC receive path: frames of 1-16 bytes put into the
// controller's receive words with their length, read and checked by
// cec_receive, and an accepted message answered through the record's reply
// operation. The registers are a plain array; the controller is always
// ready and reports every transmission done.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "chip/hdmi.h"
#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "peripheral/hdmi_cec.h"
#include "peripheral/vout/vout_reg.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"

namespace {

uint32_t regs[HDMI_TX_SIZE / 4];

}  // namespace

uint32_t readl(uint32_t addr)
{
  uint32_t off = (addr - HDMI_BASE) & (HDMI_TX_SIZE - 4);
  if (off == CEC_READY)
    return 1;
  if (off == HDMI_INT_STATUS)
    return HDMI_INT_TX_DONE;
  return regs[off / 4];
}
void writel(uint32_t addr, uint32_t v) { regs[((addr - HDMI_BASE) & (HDMI_TX_SIZE - 4)) / 4] = v; }
int printk(const char *, ...) { return 0; }
void kernel_call_site(const char *, int) {}
ER(dly_tsk)(RELTIM) { return E_OK; }
ER_ID(acre_flg)(const T_CFLG *) { return 1; }
ER_ID(acre_tsk)(const T_CTSK *) { return 1; }
ER(act_tsk)(ID) { return E_OK; }
ER(set_flg)(ID, FLGPTN) { return E_OK; }
ER(iset_flg)(ID, FLGPTN) { return E_OK; }
ER(wai_flg)(ID, FLGPTN, MODE, FLGPTN *p)
{
  *p = 0;
  return E_OK;
}
void task_set_name(ID, const char *) {}
uint32_t get_core_freq(void) { return 216000000; }
uint32_t rct_get_ref_freq(void) { return 24000000; }
int irq_config_type(INTNO, int) { return 0; }
int irq_request(INTNO, uint32_t, irq_handler_t, void *) { return 0; }
int irq_disable_handler(INTNO, irq_handler_t) { return 0; }
void irq_ack(INTNO, int) {}
int hdmi_get_physical_address(uint32_t) { return 0x1000; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool once;
  if (!once) {
    cec_register(nullptr);
    once = true;
  }
  if (size < 1)
    return 0;
  size_t len = size > 16 ? 16 : size;
  for (int w = 0; w < 4; w++) {
    uint32_t v = 0;
    for (int b = 0; b < 4; b++) {
      size_t i = size_t(4 * w + b);
      v |= uint32_t(i < len ? data[i] : 0) << (24 - 8 * b);
    }
    regs[(CEC_RX_DATA + 4 * uint32_t(w)) / 4] = v;
  }
  uint32_t &ctrl = regs[CEC_CTRL / 4];
  ctrl = (ctrl & ~CEC_CTRL_RX_LEN_MASK) | uint32_t(len - 1) << CEC_CTRL_RX_LEN_SHIFT;
  cec_dev_t *d = cec_device();
  uint8_t msg[CEC_MSG_LEN];
  if (cec_receive(d, msg) == 0)
    (void)d->reply(d, msg);
  return 0;
}
