// The H.264 header bit reader of the DSP interface: bits across bytes,
// emulation-prevention bytes skipped, Exp-Golomb codes, the end of the
// buffer and the more_rbsp_data() test.
#include <gtest/gtest.h>

#include <memory>

#include "iav/iav_bs_reader.h"

TEST(BsReader, ReadsBitsAndCodesAcrossEmulationPrevention)
{
  // 0x40 = 010 (ue 1) 00000; 00 00 03 01: the 03 is dropped; then
  // 0x60 = 011 (se -1) 00000, 0x10 = 0001000 (ue 7) 0.
  const uint8_t s[] = {0x40, 0x00, 0x00, 0x03, 0x01, 0x60, 0x10};
  std::unique_ptr<uint8_t[]> buf(new uint8_t[sizeof s]);
  std::copy(s, s + sizeof s, buf.get());
  bs_init(buf.get(), sizeof s);
  EXPECT_EQ(bs_read_ue(), 1u);
  EXPECT_EQ(bs_read_bits(5), 0u);
  EXPECT_EQ(bs_read_bits(24), 0x000001u);
  EXPECT_EQ(bs_read_se(), -1);
  EXPECT_EQ(bs_read_bits(5), 0u);
  EXPECT_EQ(bs_read_ue(), 7u);
  EXPECT_EQ(bs_read_bit(), 0u);
  // The end: zeros, and no read beyond the buffer.
  EXPECT_EQ(bs_read_bits(32), 0u);
  EXPECT_EQ(bs_read_ue(), 0xffffffffu);
  bs_init(nullptr, 10);
  EXPECT_EQ(bs_read_bits(8), 0u);
}

TEST(BsReader, MoreRbspDataLooksForTheStopBit)
{
  struct tcase {
    uint8_t data[3];
    int skip;  // bits read before the test
    uint32_t len;
    int want;
  } cases[] = {
      {{0x12, 0x80, 0x00}, 8, 3, 0},   // only the stop bit is left (trailing zero byte)
      {{0x12, 0xc0, 0x00}, 8, 3, 1},   // one data bit before it
      {{0x12, 0x40, 0x00}, 8, 3, 1},   // a 0 before the stop bit is data
      {{0x12, 0x40, 0x00}, 9, 3, 0},   // only the stop bit left in the byte
      {{0x12, 0x80, 0x00}, 0, 3, 1},   // an earlier byte: data follows
      {{0x12, 0x80, 0x00}, 16, 3, 0},  // past the last 1
      {{0x12, 0x80, 0x00}, 0, 1, 1},   // len bounds the payload: 0x12 ends in 0 1 0
      {{0x12, 0x80, 0x00}, 6, 1, 0},
  };
  for (const tcase &c : cases) {
    bs_init(c.data, 3);
    bs_read_bits(c.skip);
    EXPECT_EQ(bs_more_rbsp_data(c.len), c.want) << int(c.data[1]) << " skip " << c.skip << " len " << c.len;
  }
}
