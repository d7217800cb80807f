// The bit readers of the H.264 header routines and of the CAVLC decoder:
// positions across bytes, Exp-Golomb strings, the bits consumed, and 0
// bits with an overrun flag past the end of the buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iav/cavlc/cavld_reader.h"
#include "iav/iav_bs_reader.h"

namespace {

// A bit string ("0100...") as bytes, zero-padded.
std::vector<uint8_t> bits_of(const std::string &s)
{
  std::vector<uint8_t> b((s.size() + 7) / 8);
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '1')
      b[i / 8] |= uint8_t(0x80 >> (i % 8));
  return b;
}

TEST(HeaderReader, ReadsAtEveryBitPosition)
{
  const uint8_t d[] = {0xa5, 0x3c, 0xf0, 0x0f, 0x12};
  struct tcase {
    int skip, n;
    uint32_t want;
    int bytes_on, bit_on;  // position after the read
  } cases[] = {
      {7, 1, 1, 1, 0},        // the last bit of a byte moves to the next
      {0, 16, 0xa53c, 2, 0},  // two bytes as a big-endian number
      {7, 10, (0xa53cf0u >> 7) & 0x3ff, 2, 1},
      {3, 25, (0xa53cf00fu >> 4) & 0x1ffffff, 3, 4},
      {5, 0, 0, 0, 5},
  };
  for (const tcase &c : cases) {
    bs_init(d, sizeof d);
    bs_read_bits(c.skip);
    EXPECT_EQ(bs_read_bits(c.n), c.want) << "skip " << c.skip << " n " << c.n;
    // The position: the bits that follow are the buffer's from there.
    int pos = c.bytes_on * 8 + c.bit_on;
    uint32_t next = 0;
    for (int i = 0; i < 8; ++i) {
      int b = pos + i;
      next = next << 1 | (b < 40 ? (d[b / 8] >> (7 - b % 8)) & 1 : 0);
    }
    EXPECT_EQ(bs_read_bits(8), next) << "skip " << c.skip << " n " << c.n;
    EXPECT_EQ(bs_overrun(), 0);
  }
}

TEST(HeaderReader, GivesZeroBitsAndAnOverrunPastTheEnd)
{
  const uint8_t d[] = {0xff, 0xff};
  bs_init(d, 2);
  EXPECT_EQ(bs_read_bits(12), 0xfffu);
  EXPECT_EQ(bs_overrun(), 0);
  EXPECT_EQ(bs_read_bits(8), 0xf0u);  // four bits of the buffer, then zeros
  EXPECT_EQ(bs_overrun(), 1);
  EXPECT_EQ(bs_read_bit(), 0u);
  bs_init(d, 2);
  EXPECT_EQ(bs_overrun(), 0);  // a new buffer clears it
}

TEST(DecoderReader, ExpGolombStrings)
{
  struct tcase {
    const char *bits;
    uint32_t ue;
    int32_t se;
  } cases[] = {
      {"1", 0, 0},
      {"010", 1, 1},
      {"011", 2, -1},
      {"00100", 3, 2},
      {"00101", 4, -2},
      {"0001000", 7, 4},
      {"000000011111111", 254, -127},
  };
  for (const tcase &c : cases) {
    std::vector<uint8_t> b = bits_of(c.bits);
    cavld_reader_t rd;
    cavld_reader_init(&rd, b.data(), uint32_t(b.size()));
    EXPECT_EQ(cavld_read_ue("t", &rd), c.ue) << c.bits;
    EXPECT_EQ(cavld_consumed(&rd), std::string(c.bits).size()) << c.bits;
    EXPECT_EQ(rd.overrun, 0) << c.bits;
    cavld_reader_init(&rd, b.data(), uint32_t(b.size()));
    EXPECT_EQ(cavld_read_se("t", &rd), c.se) << c.bits;
  }
  // Long codes, up to the 24 leading zeros the reader takes.
  for (uint32_t v : {65535u, 65536u, (1u << 24) - 2, (1u << 25) - 2}) {
    std::string s;
    uint32_t x = v + 1;
    int len = 32 - __builtin_clz(x);
    s.append(size_t(len - 1), '0');
    for (int i = len - 1; i >= 0; --i)
      s += (x >> i & 1) ? '1' : '0';
    std::vector<uint8_t> b = bits_of(s);
    cavld_reader_t rd;
    cavld_reader_init(&rd, b.data(), uint32_t(b.size()));
    EXPECT_EQ(cavld_read_ue("t", &rd), v);
    EXPECT_EQ(cavld_consumed(&rd), s.size());
    EXPECT_EQ(rd.overrun, 0);
  }
}

TEST(DecoderReader, CountsBitsAndOverrunsOnlyPastTheEnd)
{
  std::vector<uint8_t> b = bits_of("1010"
                                   "011"
                                   "00100"
                                   "1"
                                   "0000000011111111");  // 29 bits in 4 bytes
  cavld_reader_t rd;
  cavld_reader_init(&rd, b.data(), uint32_t(b.size()));
  EXPECT_EQ(cavld_read_bits(4, "t", &rd), 0xau);
  EXPECT_EQ(cavld_read_ue("t", &rd), 2u);
  EXPECT_EQ(cavld_read_se("t", &rd), 2);
  EXPECT_EQ(cavld_read_bit("t", &rd), 1u);
  EXPECT_EQ(cavld_consumed(&rd), 13u);
  EXPECT_EQ(cavld_read_bits(16, "t", &rd), 0x00ffu);
  EXPECT_EQ(cavld_read_bits(3, "t", &rd), 0u);  // the last three bits of the buffer
  EXPECT_EQ(rd.overrun, 0);
  EXPECT_EQ(cavld_read_bits(1, "t", &rd), 0u);
  EXPECT_EQ(rd.overrun, 1);
  EXPECT_EQ(cavld_consumed(&rd), 33u);
  // A code longer than the reader takes: 0, overrun.
  std::vector<uint8_t> z(8, 0);
  cavld_reader_init(&rd, z.data(), uint32_t(z.size()));
  EXPECT_EQ(cavld_read_ue("t", &rd), 0u);
  EXPECT_EQ(rd.overrun, 1);
}

}  // namespace
