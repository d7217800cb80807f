// The IR protocol decoders: sample lengths against the windows of each
// protocol's leader and bits (inclusive counts).
#include "peripheral/ir.h"

namespace {

struct cursor {
  ir_ring_view_t *v;
  int at;  // samples from rd

  int left() const { return ((v->wr - v->rd) % IR_RING_SIZE + IR_RING_SIZE) % IR_RING_SIZE - at; }
  bool has(int n) const { return left() >= n; }
  uint16_t peek(int i) const { return v->ring[(v->rd + at + i) % IR_RING_SIZE]; }
  void step(int n) { at += n; }
};

bool in(uint16_t s, uint16_t lo, uint16_t hi) { return s >= lo && s <= hi; }

struct window {
  uint16_t lo, hi;
};

// Pulse-distance frames (protocols 0x10 and 0x20): nbits pairs after the
// leader, most significant bit first.
struct distance_proto {
  window lead_pulse, lead_gap, bit_pulse, gap0, gap1;
  int nbits;
};
constexpr distance_proto NEC = {{114, 122}, {53, 62}, {2, 11}, {2, 11}, {16, 25}, 32};
constexpr distance_proto KASEIKYO = {{43, 49}, {19, 25}, {2, 8}, {2, 8}, {13, 19}, 48};
constexpr window NEC_REPEAT_GAP = {24, 32};

int fail(uint32_t *code)
{
  *code = 255;
  return -1;
}

int finish(cursor &c, uint32_t value, int result, uint32_t *code)
{
  c.v->rd = (c.v->rd + c.at) % IR_RING_SIZE;
  *code = value;
  return result;
}

int decode_distance(const distance_proto &p, cursor &c, uint32_t *code, bool repeat_frame)
{
  if (!c.has(2) || !in(c.peek(0), p.lead_pulse.lo, p.lead_pulse.hi))
    return fail(code);
  if (repeat_frame && in(c.peek(1), NEC_REPEAT_GAP.lo, NEC_REPEAT_GAP.hi)) {
    c.step(2);
    return finish(c, 0, 1, code);
  }
  if (!in(c.peek(1), p.lead_gap.lo, p.lead_gap.hi))
    return fail(code);
  c.step(2);
  uint64_t bits = 0;
  for (int i = 0; i < p.nbits; i++) {
    if (!c.has(2) || !in(c.peek(0), p.bit_pulse.lo, p.bit_pulse.hi))
      return fail(code);
    uint16_t gap = c.peek(1);
    if (in(gap, p.gap0.lo, p.gap0.hi))
      bits <<= 1;
    else if (in(gap, p.gap1.lo, p.gap1.hi))
      bits = (bits << 1) | 1;
    else
      return fail(code);
    c.step(2);
  }
  return finish(c, uint32_t(bits), 0, code);  // the low 32 bits: bytes 1-4, or 3-6 of six
}

// Pulse-width frames (protocol 0x30): 7 command bits, then 5 address bits,
// least significant first; a pair outside the bit-1 windows is a 0.
int decode_sirc(cursor &c, uint32_t *code)
{
  if (!c.has(1) || !in(c.peek(0), 29, 32))
    return fail(code);
  c.step(1);
  uint32_t cmd = 0, addr = 0;
  for (int i = 0; i < 12; i++) {
    if (!c.has(2))
      return fail(code);
    uint32_t one = in(c.peek(0), 5, 8) && in(c.peek(1), 13, 17) ? 1 : 0;
    if (i < 7)
      cmd |= one << i;
    else
      addr |= one << (i - 7);
    c.step(2);
  }
  return finish(c, cmd | addr << 16, 0, code);
}

// Bi-phase frames (protocol 0x40): half-bit pairs keep the running value,
// a full-bit sample inverts it.
int rc5_next(cursor &c, int *value)
{
  if (!c.has(1))
    return -1;
  if (in(c.peek(0), 21, 24)) {
    c.step(1);
    *value ^= 1;
    return 0;
  }
  if (!in(c.peek(0), 9, 13) || !c.has(2) || !in(c.peek(1), 9, 13))
    return -1;
  c.step(2);
  return 0;
}

int decode_rc5(cursor &c, uint32_t *code)
{
  if (!c.has(3) || c.peek(0) < 31 || !in(c.peek(1), 9, 13) || !in(c.peek(2), 9, 13))
    return fail(code);
  c.step(3);
  // The first value: a full-bit sample is 1, two half-bit samples 0.
  int value;
  if (c.has(1) && in(c.peek(0), 21, 24)) {
    value = 1;
    c.step(1);
  } else if (c.has(2) && in(c.peek(0), 9, 13) && in(c.peek(1), 9, 13)) {
    value = 0;
    c.step(2);
  } else {
    return fail(code);
  }
  uint32_t addr = 0, cmd = 0;
  for (int i = 0; i < 11; i++) {
    if (rc5_next(c, &value) != 0)
      return fail(code);
    if (i < 5)
      addr = addr << 1 | uint32_t(value);
    else
      cmd = cmd << 1 | uint32_t(value);
  }
  return finish(c, cmd | addr << 16, 0, code);
}

}  // namespace

int ir_decode(int protocol, ir_ring_view_t *v, uint32_t *code)
{
  uint32_t dummy;
  if (!code)
    code = &dummy;
  if (!v || !v->ring)
    return fail(code);
  cursor c = {v, 0};
  switch (protocol) {
  case IR_PROTO_NEC: return decode_distance(NEC, c, code, true);
  case IR_PROTO_KASEIKYO: return decode_distance(KASEIKYO, c, code, false);
  case IR_PROTO_SIRC: return decode_sirc(c, code);
  case IR_PROTO_RC5: return decode_rc5(c, code);
  default: return fail(code);
  }
}
