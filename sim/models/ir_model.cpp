// IR receiver model: samples in flight on the virtual timeline, the
// receiver's buffer, its overflow and interrupt line.
#include "sim/models/ir_model.h"

#include "chip/ir.h"
#include "platform/bus/bus.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/intc_model.h"

namespace {

// NEC timing in sample counts.
constexpr uint16_t NEC_LEADER_PULSE = 118;
constexpr uint16_t NEC_LEADER_GAP = 58;
constexpr uint16_t NEC_REPEAT_GAP = 28;
constexpr uint16_t NEC_BIT_PULSE = 7;
constexpr uint16_t NEC_GAP_0 = 7;
constexpr uint16_t NEC_GAP_1 = 21;

struct ir_state {
  uint32_t ctrl;
  bool overflow;
  // Set by an ACK write and cleared by the next sample to end while the receiver is on; it holds
  // the line low even with samples still waiting.
  bool acked;
  uint16_t fifo[IR_FIFO_DEPTH];
  int rd, count;
  uint16_t queue[IR_MODEL_QUEUE];  // in flight, oldest first
  int q_rd, q_count;
  vcpu_event_t ev;
  bool ev_armed;
};
ir_state ir;

// Every bit of IR_CTRL_ON must be set, should the mask hold more than one.
bool on() { return (ir.ctrl & IR_CTRL_ON) == IR_CTRL_ON; }

void update_line() { intc_set_line(IR_IRQ, on() && (ir.count > 0 || ir.overflow) && !ir.acked ? 1 : 0); }

void schedule_next()
{
  // One event serves the whole queue, timed for its head. Arming again while it runs would restart
  // the head sample's time.
  if (ir.q_count == 0 || ir.ev_armed)
    return;
  ir.ev_armed = true;
  vcpu_event_after(&ir.ev, vtime_t(ir.queue[ir.q_rd]) * IR_SAMPLE_NS);
}

// The oldest sample in flight has ended: it enters the buffer.
void sample_done(void *)
{
  ir.ev_armed = false;
  uint16_t s = ir.queue[ir.q_rd];
  ir.q_rd = (ir.q_rd + 1) % IR_MODEL_QUEUE;
  ir.q_count--;
  // With the receiver off, a sample still takes its time on the timeline but is lost.
  if (on()) {
    if (ir.count == IR_FIFO_DEPTH) {
      ir.overflow = true;
    } else {
      ir.fifo[(ir.rd + ir.count) % IR_FIFO_DEPTH] = s;
      ir.count++;
    }
    // Done for a dropped sample too, so an overflow raises the line again after an ACK.
    ir.acked = false;
    update_line();
  }
  schedule_next();
}

uint32_t read32(void *, uint32_t off)
{
  switch (off) {
  case IR_CTRL: return ir.ctrl | (ir.overflow ? IR_CTRL_OVERFLOW : 0);
  case IR_COUNT: return uint32_t(ir.count);
  case IR_DATA: {
    if (ir.count == 0)
      return 0;
    uint16_t s = ir.fifo[ir.rd];
    ir.rd = (ir.rd + 1) % IR_FIFO_DEPTH;
    ir.count--;
    return s;
  }
  default: return 0;
  }
}

void write32(void *, uint32_t off, uint32_t v)
{
  if (off != IR_CTRL)
    return;
  // Handled before the ON bits, so one write can reset and switch on. Samples in flight stay
  // queued.
  if (v & IR_CTRL_RESET) {
    ir.count = ir.rd = 0;
    ir.overflow = false;
    ir.ctrl = 0;
  }
  if (v & IR_CTRL_ACK)
    ir.acked = true;
  ir.ctrl = (ir.ctrl & ~IR_CTRL_ON) | (v & IR_CTRL_ON);
  update_line();
}

const bus_ops_t ops = {nullptr, nullptr, read32, nullptr, nullptr, write32};

int push(const uint16_t *s, int n)
{
  // All or nothing: with 1000 samples in flight, a 67-sample NEC frame is refused whole.
  if (n < 0 || ir.q_count + n > IR_MODEL_QUEUE)
    return -1;
  for (int i = 0; i < n; i++)
    ir.queue[(ir.q_rd + ir.q_count++) % IR_MODEL_QUEUE] = s[i] ? s[i] : 1;
  schedule_next();
  return 0;
}

}  // namespace

int ir_model_attach(void)
{
  ir_model_reset();
  return bus_attach(IR_BASE, IR_BLOCK_SIZE, &ops, nullptr, "ir");
}

void ir_model_reset(void)
{
  // The event lives inside the state, so it must be cancelled before the state is wiped and
  // initialised again afterwards.
  if (ir.ev_armed)
    vcpu_event_cancel(&ir.ev);
  ir = ir_state{};
  vcpu_event_init(&ir.ev, sample_done, nullptr);
}

int ir_model_send(const uint16_t *samples, int n) { return push(samples, n); }

int ir_model_send_nec(uint32_t code)
{
  uint16_t s[2 + 64 + 1];
  int n = 0;
  s[n++] = NEC_LEADER_PULSE;
  s[n++] = NEC_LEADER_GAP;
  // Code 0x80000000 gives the pair 7, 21 first, then 31 pairs of 7, 7.
  for (int bit = 31; bit >= 0; bit--) {
    s[n++] = NEC_BIT_PULSE;
    s[n++] = (code >> bit) & 1 ? NEC_GAP_1 : NEC_GAP_0;
  }
  s[n++] = NEC_BIT_PULSE;  // the final pulse
  return push(s, n);
}

int ir_model_send_nec_repeat(void)
{
  const uint16_t s[] = {NEC_LEADER_PULSE, NEC_REPEAT_GAP, NEC_BIT_PULSE};
  return push(s, 3);
}
