// The IR receiver driver: the interrupt handler (and its 250 ms twin) fill
// the ring and run the selected decoder; codes go to the callbacks through
// the peripheral task.
#include "peripheral/ir.h"

#include "chip/ir.h"
#include "comsvc/gpio/gpio.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "peripheral/peri_task.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"

namespace {

constexpr RELTIM FLUSH_MS = 250;

struct ir_state {
  bool initialised;
  int rd, wr;
  uint16_t ring[IR_RING_SIZE];
  ir_callback_t callbacks[IR_CALLBACKS];
  int protocol;
  ID cyc_id;
};
ir_state ir;

uint32_t reg(uint32_t off) { return readl(IR_BASE + off); }
void set_reg(uint32_t off, uint32_t v) { writel(IR_BASE + off, v); }

// C++ keeps the sign in %, hence the second step: in a ring of 8 with rd 6 and wr 2, -4 % 8 is -4,
// and adding 8 gives 4 samples. Equal indices mean empty, so a ring holds at most one sample less
// than its size.
int waiting() { return ((ir.wr - ir.rd) % IR_RING_SIZE + IR_RING_SIZE) % IR_RING_SIZE; }

void restart_receiver()
{
  set_reg(IR_CTRL, IR_CTRL_RESET);
  set_reg(IR_CTRL, IR_CTRL_ON);
}

void deliver(uint32_t code)
{
  for (ir_callback_t cb : ir.callbacks)
    if (cb)
      (void)peri_task_dispatch_ir(cb, code);
}

void decode_ring()
{
  // Tries a frame at each waiting sample in turn. A decoded frame commits the read index behind
  // it, which also discards the undecodable samples before it. If nothing decodes, good_rd brings
  // the index back and no sample is lost.
  int attempts = waiting();
  int good_rd = ir.rd;
  while (attempts-- > 0 && waiting() > 0) {
    ir_ring_view_t v = {ir.ring, ir.rd, ir.wr};
    uint32_t code = 0;
    if (ir_decode(ir.protocol, &v, &code) >= 0) {
      ir.rd = good_rd = v.rd;
      deliver(code);
      continue;
    }
    // Undecodable here: one sample further on.
    ir.rd = (ir.rd + 1) % IR_RING_SIZE;
  }
  // An incomplete frame stays for the next run.
  ir.rd = good_rd;
}

void ir_isr(void *)
{
  // The ring indices are shared with the cyclic handler and the task-level calls, so the whole
  // pass runs locked.
  cpu_lock_guard lock;
  set_reg(IR_CTRL, reg(IR_CTRL) | IR_CTRL_ACK);
  if (reg(IR_CTRL) & IR_CTRL_OVERFLOW) {
    // After an overflow samples are missing, so what the receiver still holds is read and thrown
    // away instead of reaching a decoder.
    for (uint32_t n = reg(IR_COUNT); n > 0; n--)
      (void)reg(IR_DATA);
    restart_receiver();  // clears the overflow
    set_reg(IR_CTRL, IR_CTRL_ON | IR_CTRL_ACK);
    return;
  }
  for (uint32_t n = reg(IR_COUNT); n > 0; n--) {
    ir.ring[ir.wr] = uint16_t(reg(IR_DATA));
    ir.wr = (ir.wr + 1) % IR_RING_SIZE;
    if (ir.wr == ir.rd)
      ir.rd = (ir.rd + 1) % IR_RING_SIZE;  // the oldest unread sample is overwritten
  }
  set_reg(IR_CTRL, IR_CTRL_ON | IR_CTRL_ACK);
  decode_ring();
}

// Takes the interrupt's path without an interrupt, so samples still in the receiver are fetched
// and decoded too.
void ir_flush(VP_INT) { ir_isr(nullptr); }

bool ready()
{
  if (!ir.initialised)
    printk("IR is not initialized!");
  return ir.initialised;
}

}  // namespace

int ir_init(void)
{
  if (ir.initialised)
    return 0;
  (void)gpio_config(IR_GPIO, GPIO_MODE_FUNC);
  ir = ir_state{};
  ir.protocol = IR_PROTO_NEC;
  set_reg(IR_CTRL, IR_CTRL_RESET);
  (void)irq_config_type(IR_IRQ, IRQ_TYPE_LEVEL_HIGH);
  if (irq_request(IR_IRQ, IRQ_OPT_MASK, ir_isr, nullptr) != 0) {
    printk("ir_init: irq_request failed");
    return -1;
  }
  set_reg(IR_CTRL, IR_CTRL_ON);
  T_CCYC cc = {TA_HLNG | TA_STA, 0, reinterpret_cast<FP>(ir_flush), FLUSH_MS, 0};
  ER_ID id = acre_cyc(&cc);
  // Without a cyclic handler the driver still comes up, on interrupts alone, with cyc_id 0.
  ir.cyc_id = id > 0 ? id : 0;
  (void)irq_enable_handler(IR_IRQ, ir_isr);
  ir.initialised = true;
  return 0;
}

void ir_enable(void)
{
  if (!ready())
    return;
  restart_receiver();
  (void)irq_enable_handler(IR_IRQ, ir_isr);
}

void ir_disable(void)
{
  if (ready())
    (void)irq_disable_handler(IR_IRQ, ir_isr);
}

void ir_register_callback(ir_callback_t fn)
{
  if (!ready() || !fn)
    return;
  cpu_lock_guard lock;
  for (ir_callback_t cb : ir.callbacks)
    if (cb == fn)
      return;  // registered once: a second entry would deliver every code twice
  // Takes the first free entry, including one freed by ir_unregister_callback; with the table full
  // the function is not registered and nothing reports it.
  for (ir_callback_t &cb : ir.callbacks)
    if (!cb) {
      cb = fn;
      return;
    }
}

void ir_unregister_callback(ir_callback_t fn)
{
  if (!ready())
    return;
  cpu_lock_guard lock;
  for (ir_callback_t &cb : ir.callbacks)
    if (cb == fn)
      cb = nullptr;
}

void ir_set_protocol(int protocol)
{
  if (!ready())
    return;
  (void)irq_disable_handler(IR_IRQ, ir_isr);
  {
    cpu_lock_guard lock;
    // Samples taken under the old protocol must not reach the new decoder. An unknown protocol
    // number leaves the old one in place, but the ring is emptied all the same.
    ir.rd = ir.wr = 0;
  }
  if (protocol == IR_PROTO_NEC || protocol == IR_PROTO_KASEIKYO || protocol == IR_PROTO_SIRC ||
      protocol == IR_PROTO_RC5)
    ir.protocol = protocol;
  restart_receiver();
  (void)irq_enable_handler(IR_IRQ, ir_isr);
}

int ir_ring_skip(void)
{
  if (waiting() == 0)
    return -1;
  ir.rd = (ir.rd + 1) % IR_RING_SIZE;
  return 0;
}

int ir_ring_skip_n(int n)
{
  // Samples skipped before the ring ran empty stay skipped when this returns -1.
  for (int i = 0; i < n; i++)
    if (ir_ring_skip() != 0)
      return -1;
  return 0;
}

uint16_t ir_ring_peek(int index)
{
  // The index is a position in the ring, not an offset from the read index, and wraps both ways:
  // -1 is the last entry. The write position holds no sample yet and reads as 0.
  int i = ((index % IR_RING_SIZE) + IR_RING_SIZE) % IR_RING_SIZE;
  return i == ir.wr ? 0 : ir.ring[i];
}
