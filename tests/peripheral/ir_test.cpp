// The IR decoders on rings of samples, and the remote's frames through the
// receiver's model, the handler, the peripheral task and the key map.
#include <gtest/gtest.h>

#include <vector>

#include "hmi_fixture.h"

namespace {

using samples = std::vector<uint16_t>;

// The leader pair, 32 bits from the top one down as a 7 followed by 21 for a one or 7 for a zero,
// then a closing 7: 2 + 64 + 1 = 67 samples. The decoder is expected to consume 66 of them, so the
// closing sample stays in the ring.
samples nec(uint32_t code)
{
  samples s = {118, 58};
  for (int b = 31; b >= 0; b--) {
    s.push_back(7);
    s.push_back((code >> b) & 1 ? 21 : 7);
  }
  s.push_back(7);
  return s;
}

// Built like nec() but with 48 bits and no closing sample: 2 + 96 = 98, all of them consumed. The
// expected code keeps the low 32 bits, so 0x40040d00bcb1 gives 0x0d00bcb1.
samples kaseikyo(uint64_t bits48)
{
  samples s = {46, 22};
  for (int b = 47; b >= 0; b--) {
    s.push_back(5);
    s.push_back((bits48 >> b) & 1 ? 16 : 5);
  }
  return s;
}

// Twelve bits, lowest first, with the command in bits 0 to 6 and the address above it. A cmd of
// 128 or more would run into the address. One leader sample and two a bit make 25.
samples sirc(uint32_t cmd, uint32_t addr)
{
  samples s = {30};
  uint32_t bits = cmd | addr << 7;
  for (int b = 0; b < 12; b++) {
    s.push_back((bits >> b) & 1 ? 6 : 3);
    s.push_back((bits >> b) & 1 ? 15 : 3);
  }
  return s;
}

// Bi-phase as the receiver reports it: after the leader a first value (a
// full-bit sample 1, two half-bit samples 0), then per bit two half-bit
// samples when it repeats the value before, a full-bit sample when it
// changes it.
samples rc5(int first, uint32_t addr5, uint32_t cmd6)
{
  samples s = {40, 11, 11};
  int v = first;
  if (v)
    s.push_back(22);
  else
    s.insert(s.end(), {11, 11});
  // The frame's length depends on its bits, which is why the table takes it from size(). For
  // rc5(1, 0x05, 0x2a) the 11 bits are 00101101010: nine changes and two repeats after the first
  // value give 3 + 1 + 9 + 4 = 17 samples.
  uint32_t bits = addr5 << 6 | cmd6;
  for (int b = 10; b >= 0; b--) {
    int bit = (bits >> b) & 1;
    if (bit == v)
      s.insert(s.end(), {11, 11});
    else
      s.push_back(22);
    v = bit;
  }
  return s;
}

struct DecodeCase {
  const char *name;
  int protocol;
  samples ring;
  int result;
  uint32_t code;
  int consumed;
};

class IrDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(IrDecode, GivesTheCodeAndConsumesTheFrame)
{
  const DecodeCase &c = GetParam();
  uint16_t ring[IR_RING_SIZE] = {};
  // The frame wraps around the ring's end.
  int start = IR_RING_SIZE - 5;
  for (size_t i = 0; i < c.ring.size(); i++)
    ring[(start + int(i)) % IR_RING_SIZE] = c.ring[i];
  // The end index is one past the last sample and is wrapped like the samples themselves.
  ir_ring_view_t v = {ring, start, int((start + c.ring.size()) % IR_RING_SIZE)};
  uint32_t code = 0;
  EXPECT_EQ(ir_decode(c.protocol, &v, &code), c.result);
  EXPECT_EQ(code, c.code);
  // Adding the ring size first keeps the distance positive once rd has wrapped: from IR_RING_SIZE
  // - 5 to 61 is 66.
  EXPECT_EQ((v.rd - start + IR_RING_SIZE) % IR_RING_SIZE, c.consumed);
}

samples cut(samples s, size_t n)
{
  s.resize(n);
  return s;
}

// Replaces one sample of a copy. In a nec() frame index 9 is 2 + 2 * 3 + 1, the second sample of
// the fourth bit, and the table's 14 there lies halfway between 7 and 21.
samples bent(samples s, size_t i, uint16_t v)
{
  s[i] = v;
  return s;
}

// A failed decode gives -1 and code 255 and consumes nothing, so a half frame stays in the ring
// until the rest arrives. A repeat frame gives 1 with code 0.
const DecodeCase DECODES[] = {
    {"nec", IR_PROTO_NEC, nec(0x00fd807f), 0, 0x00fd807f, 66},
    {"nec_repeat", IR_PROTO_NEC, {118, 28, 7}, 1, 0, 2},
    {"nec_half_frame", IR_PROTO_NEC, cut(nec(0x00fd807f), 30), -1, 255, 0},
    {"nec_bad_bit", IR_PROTO_NEC, bent(nec(0x00fd807f), 9, 14), -1, 255, 0},
    {"nec_bad_leader", IR_PROTO_NEC, bent(nec(0x00fd807f), 0, 100), -1, 255, 0},
    {"kaseikyo", IR_PROTO_KASEIKYO, kaseikyo(0x40040d00bcb1ull), 0, 0x0d00bcb1, 98},
    {"sirc", IR_PROTO_SIRC, sirc(0x15, 0x01), 0, 0x00010015, 25},
    {"sirc_noise_is_zero", IR_PROTO_SIRC, bent(sirc(0x15, 0x01), 1, 90), 0, 0x00010014, 25},
    {"sirc_short", IR_PROTO_SIRC, cut(sirc(0x15, 0x01), 10), -1, 255, 0},
    {"rc5", IR_PROTO_RC5, rc5(1, 0x05, 0x2a), 0, 0x0005002a, int(rc5(1, 0x05, 0x2a).size())},
    {"rc5_first_zero", IR_PROTO_RC5, rc5(0, 0x1f, 0x01), 0, 0x001f0001, int(rc5(0, 0x1f, 0x01).size())},
    {"rc5_short_gap", IR_PROTO_RC5, bent(rc5(1, 5, 5), 0, 20), -1, 255, 0},
    {"unknown_protocol", 0x50, nec(1), -1, 255, 0},
};

INSTANTIATE_TEST_SUITE_P(Protocols, IrDecode, testing::ValuesIn(DECODES),
                         [](const testing::TestParamInfo<DecodeCase> &i) {
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // each name must be unique.
                           return std::string(i.param.name);
                         });

TEST(IrReceiver, ARemoteFrameIsTheRecordKeyAndARepeatFrameNothing)
{
  std::vector<uint32_t> got, repeat, halves;
  int code = hmi_fixture::run([&] {
    (void)hmi_fixture::receive_for(100);
    // Whatever arrived during the first 100 was dropped above, so got holds this frame's key
    // alone.
    ASSERT_EQ(ir_model_send_nec(0xfd807f), 0);
    got = hmi_fixture::receive_for(300);
    ASSERT_EQ(ir_model_send_nec_repeat(), 0);
    repeat = hmi_fixture::receive_for(300);
    // Half a frame, the rest 100 ms later: one code once it is whole.
    samples s = nec(0xfd20df);
    ASSERT_EQ(ir_model_send(s.data(), 30), 0);
    dly_tsk(100);
    ASSERT_EQ(ir_model_send(s.data() + 30, int(s.size()) - 30), 0);
    halves = hmi_fixture::receive_for(400);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(got, std::vector<uint32_t>{0xfffe000c});
  EXPECT_EQ(repeat, std::vector<uint32_t>{});
  EXPECT_EQ(halves, std::vector<uint32_t>{0xfffe000f});
}

TEST(IrReceiver, AnOverflowEmptiesTheBufferAndTheNextFrameDecodes)
{
  std::vector<uint32_t> got;
  int code = hmi_fixture::run([&] {
    (void)hmi_fixture::receive_for(100);
    ir_disable();  // nobody empties the buffer: it overflows
    samples s = nec(0xfd807f);
    ASSERT_EQ(ir_model_send(s.data(), int(s.size())), 0);
    dly_tsk(200);
    ir_enable();
    (void)hmi_fixture::receive_for(300);
    // The result of the wait above is dropped on purpose. Only this second frame is checked, and
    // its key must arrive alone.
    ASSERT_EQ(ir_model_send_nec(0xfd609f), 0);
    got = hmi_fixture::receive_for(300);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(got, std::vector<uint32_t>{0xfffe0010});
}

}  // namespace
