// Fuzz target of the IR decoders: the input is a protocol selector, the ring
// positions and a ring of random pulse and gap lengths; every decoder runs
// on it as the receiver's handler runs them, one sample further on after
// each failure.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "peripheral/ir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 4)
    return 0;
  static const int protocols[] = {IR_PROTO_NEC, IR_PROTO_KASEIKYO, IR_PROTO_SIRC, IR_PROTO_RC5, 0x50};
  int protocol = protocols[data[0] % 5];
  uint16_t ring[IR_RING_SIZE] = {};
  size_t n = (size - 3) / 2;
  if (n > IR_RING_SIZE)
    n = IR_RING_SIZE;
  // Small lengths mostly, so that the windows are hit.
  for (size_t i = 0; i < n; i++)
    ring[i] = uint16_t(data[3 + 2 * i] % 128 + (size > 3 + 2 * i + 1 ? (data[4 + 2 * i] & 0x80) << 1 : 0));
  ir_ring_view_t v = {ring, data[1] % IR_RING_SIZE, int((data[1] + data[2] * 2 + n) % IR_RING_SIZE)};
  for (int attempts = IR_RING_SIZE; attempts > 0 && v.rd != v.wr; attempts--) {
    uint32_t code = 0;
    int before = v.rd;
    if (ir_decode(protocol, &v, &code) < 0) {
      if (v.rd != before || code != 255)
        __builtin_trap();  // a failure consumes nothing and stores 255
      v.rd = (v.rd + 1) % IR_RING_SIZE;
    }
  }
  return 0;
}
