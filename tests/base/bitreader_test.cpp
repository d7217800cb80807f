// The bit reader of base/bitreader.h on hand-made streams: every data form
// against a bit-at-a-time reference, the end of the data (zeros, the
// overrun mark, never a read outside the buffer), emulation prevention,
// Exp-Golomb codes and register fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/bitreader.h"

namespace {

std::vector<uint8_t> noise(size_t n, uint32_t seed)
{
  std::vector<uint8_t> v(n);
  for (auto &b : v)
    b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  return v;
}

// Bit i of a byte stream, most significant first; 0 past the end.
uint32_t bit_of(const std::vector<uint8_t> &s, size_t i)
{
  return i / 8 < s.size() ? (s[i / 8] >> (7 - i % 8)) & 1 : 0;
}

uint32_t ref_get(const std::vector<uint8_t> &s, size_t *pos, int n)
{
  uint32_t v = 0;
  for (int i = 0; i < n; i++)
    v = v << 1 | bit_of(s, (*pos)++);
  return v;
}

// A stream written from a string of '0' and '1' (other characters ignored).
std::vector<uint8_t> bits(const std::string &text)
{
  std::vector<uint8_t> out;
  int n = 0;
  for (char c : text) {
    if (c != '0' && c != '1')
      continue;
    if (n % 8 == 0)
      out.push_back(0);
    if (c == '1')
      out.back() = uint8_t(out.back() | 0x80 >> (n % 8));
    n++;
  }
  return out;
}

const int WIDTHS[] = {1, 7, 8, 32, 3, 16, 0, 13, 25, 9, 31, 2, 24, 5};

}  // namespace

TEST(BitReader, ReadsAHandMadeStream)
{
  const uint8_t s[] = {0xa5, 0x0f, 0xf0, 0x12, 0x34, 0x56, 0x78, 0x9a};
  bitreader_t r;
  ASSERT_EQ(bitreader_init(&r, s, sizeof s), 0);
  EXPECT_EQ(bitreader_get(&r, 4), 0xau);
  EXPECT_EQ(bitreader_peek(&r, 8), 0x50u);
  EXPECT_EQ(bitreader_pos(&r), 4u);
  EXPECT_EQ(bitreader_get(&r, 8), 0x50u);
  EXPECT_FALSE(bitreader_aligned(&r));
  EXPECT_EQ(bitreader_get1(&r), 1u);
  bitreader_align(&r);
  EXPECT_EQ(bitreader_pos(&r), 16u);
  bitreader_align(&r);  // already aligned: stays
  EXPECT_EQ(bitreader_pos(&r), 16u);
  EXPECT_EQ(bitreader_get(&r, 32), 0xf0123456u);
  EXPECT_EQ(bitreader_left(&r), 16u);
  EXPECT_EQ(bitreader_bytes_left(&r), 2u);
  bitreader_skip(&r, 4);
  EXPECT_EQ(bitreader_get(&r, 12), 0x89au);
  EXPECT_EQ(bitreader_left(&r), 0u);
  EXPECT_FALSE(bitreader_overrun(&r));
  bitreader_seek(&r, 12);
  EXPECT_EQ(bitreader_get(&r, 20), 0xff012u);
  EXPECT_EQ(bitreader_get(&r, 0), 0u);
}

// Bytes, 16-bit words, bytes in the upper halves of words and 32-bit words
// of the same stream all read as the stream; a ring as large as the data
// reads as plain bytes, by the unit-at-a-time path.
TEST(BitReader, EveryDataFormReadsAsTheReference)
{
  std::vector<uint8_t> s = noise(96, 5);
  std::vector<uint16_t> w16(s.size() / 2), hi(s.size());
  std::vector<uint32_t> w32(s.size() / 4);
  for (size_t i = 0; i < s.size(); i++) {
    w16[i / 2] = uint16_t(w16[i / 2] | s[i] << (i % 2 ? 0 : 8));
    hi[i] = uint16_t(s[i] << 8 | 0x5a);  // the low halves carry nothing
    w32[i / 4] |= uint32_t(s[i]) << (24 - 8 * (i % 4));
  }
  struct form {
    const char *name;
    const void *data;
    uint32_t count, size, unit_bits, flags;
  } forms[] = {
      {"bytes", s.data(), uint32_t(s.size()), 1, 8, 0},
      {"ring", s.data(), uint32_t(s.size()), 1, 8, BITREADER_RING},
      {"words", w16.data(), uint32_t(w16.size()), 2, 16, 0},
      {"upper halves", hi.data(), uint32_t(hi.size()), 2, 8, 0},
      {"32-bit words", w32.data(), uint32_t(w32.size()), 4, 32, 0},
  };
  for (const form &f : forms) {
    bitreader_t r;
    ASSERT_EQ(bitreader_init_units(&r, f.data, f.count, f.size, f.unit_bits, f.flags), 0) << f.name;
    size_t pos = 0;
    for (int round = 0; pos + 32 <= 8 * s.size(); round++) {
      int n = WIDTHS[round % std::size(WIDTHS)];
      uint32_t peeked = bitreader_peek(&r, n);
      uint32_t want = ref_get(s, &pos, n);
      ASSERT_EQ(peeked, want) << f.name << " round " << round;
      ASSERT_EQ(bitreader_get(&r, n), want) << f.name << " round " << round;
      ASSERT_EQ(bitreader_pos(&r), pos) << f.name;
    }
    EXPECT_FALSE(bitreader_overrun(&r)) << f.name;
  }
}

// Past the end: zeros, the position moves on, the overrun is marked; the
// buffer is exactly as large as the data, so the sanitizer build sees any
// read beyond it.
TEST(BitReader, ReadsPastTheEndGiveZerosAndAreMarked)
{
  std::vector<uint8_t> ref = {0xff, 0x81, 0xc3};
  std::unique_ptr<uint8_t[]> buf(new uint8_t[3]{0xff, 0x81, 0xc3});
  struct step {
    int n;
    uint32_t want;
    bool overrun;
  } steps[] = {{20, 0xff81cu, false}, {4, 0x3u, false}, {0, 0, false}, {1, 0, true}, {32, 0, true}};
  bitreader_t r;
  bitreader_init(&r, buf.get(), 3);
  for (const step &s : steps) {
    EXPECT_EQ(bitreader_get(&r, s.n), s.want) << s.n;
    EXPECT_EQ(bitreader_overrun(&r), s.overrun) << s.n;
  }
  EXPECT_EQ(bitreader_pos(&r), 57u);
  EXPECT_EQ(bitreader_left(&r), 0u);

  // A read that straddles the end keeps the bits before it.
  bitreader_init(&r, buf.get(), 3);
  bitreader_skip(&r, 20);
  EXPECT_EQ(bitreader_get(&r, 12), 0x300u);
  EXPECT_TRUE(bitreader_overrun(&r));

  // Skipping past the end is marked too; so is every read of an empty or
  // refused reader.
  bitreader_init(&r, buf.get(), 3);
  bitreader_skip(&r, 24);
  EXPECT_FALSE(bitreader_overrun(&r));
  bitreader_skip(&r, 1);
  EXPECT_TRUE(bitreader_overrun(&r));
  for (int form = 0; form < 4; form++) {
    int rc = form == 0   ? bitreader_init(&r, nullptr, 10)
             : form == 1 ? bitreader_init(&r, buf.get(), 0)
             : form == 2 ? bitreader_init_units(&r, buf.get(), 3, 1, 16)                 // 16 bits of a byte
                         : bitreader_init_units(&r, buf.get(), 1, 2, 16, BITREADER_EP);  // EP of words
    EXPECT_EQ(rc, form >= 2 ? -1 : 0) << form;
    EXPECT_EQ(bitreader_get(&r, 8), 0u) << form;
    EXPECT_TRUE(bitreader_overrun(&r)) << form;
  }

  // An end learned later bounds the reads; it cannot lie past the buffer.
  bitreader_init(&r, buf.get(), 3);
  bitreader_set_end(&r, 12);
  EXPECT_EQ(bitreader_get(&r, 16), 0xff80u);
  EXPECT_TRUE(bitreader_overrun(&r));
  bitreader_init(&r, buf.get(), 3);
  bitreader_set_end(&r, 1000);
  EXPECT_EQ(bitreader_left(&r), 24u);
}

TEST(BitReader, ARingReadsOnFromItsStart)
{
  const uint8_t s[] = {0x12, 0x34, 0x56};
  bitreader_t r;
  bitreader_init(&r, s, 3, BITREADER_RING);
  bitreader_set_end(&r, 64);
  bitreader_skip(&r, 16);
  EXPECT_EQ(bitreader_get(&r, 24), 0x561234u);
  EXPECT_EQ(bitreader_get(&r, 24), 0x561234u);
  EXPECT_FALSE(bitreader_overrun(&r));
  EXPECT_EQ(bitreader_get(&r, 8), 0u);  // the end
  EXPECT_TRUE(bitreader_overrun(&r));
}

TEST(BitReader, EmulationPreventionBytesAreSkipped)
{
  struct tcase {
    std::vector<uint8_t> raw, payload;
  } cases[] = {
      {{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
      {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x02}, {0x00, 0x00, 0x00, 0x00, 0x02}},
      {{0x00, 0x00, 0x00, 0x03, 0x07}, {0x00, 0x00, 0x00, 0x07}},
      {{0x00, 0x03, 0x00, 0x03}, {0x00, 0x03, 0x00, 0x03}},  // one zero is not enough
      {{0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}},        // the second 0x03 is data
      {{0x11, 0x00, 0x00, 0x03}, {0x11, 0x00, 0x00}},        // the last byte
      {{0x00, 0x00, 0x04, 0x00, 0x00, 0x03}, {0x00, 0x00, 0x04, 0x00, 0x00}},
  };
  for (const tcase &c : cases) {
    std::string name = ::testing::PrintToString(c.raw);
    // Byte by byte, and in reads that straddle the skipped bytes.
    for (int n : {8, 12, 5}) {
      std::unique_ptr<uint8_t[]> buf(new uint8_t[c.raw.size()]);
      std::copy(c.raw.begin(), c.raw.end(), buf.get());
      bitreader_t r;
      ASSERT_EQ(bitreader_init(&r, buf.get(), uint32_t(c.raw.size()), BITREADER_EP), 0);
      size_t pos = 0;
      while (pos + size_t(n) <= 8 * c.payload.size()) {
        uint32_t want = ref_get(c.payload, &pos, n);
        ASSERT_EQ(bitreader_get(&r, n), want) << name << " n " << n << " pos " << pos;
        ASSERT_EQ(bitreader_pos(&r), pos) << name;
      }
      int rest = int(8 * c.payload.size() - pos);
      uint32_t want = ref_get(c.payload, &pos, rest);
      EXPECT_EQ(bitreader_get(&r, rest), want) << name;
      EXPECT_FALSE(bitreader_overrun(&r)) << name;
      EXPECT_EQ(bitreader_left(&r), 0u) << name;
      bitreader_get1(&r);
      EXPECT_TRUE(bitreader_overrun(&r)) << name;
    }
  }
  // A skip passes over them as a read does.
  const uint8_t s[] = {0x00, 0x00, 0x03, 0x01, 0xab};
  bitreader_t r;
  bitreader_init(&r, s, sizeof s, BITREADER_EP);
  bitreader_skip(&r, 24);
  EXPECT_EQ(bitreader_get(&r, 8), 0xabu);
}

TEST(BitReader, ExpGolombCodes)
{
  struct tcase {
    const char *code;
    uint32_t ue;
    int32_t se;
  } cases[] = {
      {"1", 0, 0},
      {"010", 1, 1},
      {"011", 2, -1},
      {"00100", 3, 2},
      {"00111", 6, -3},
      {"0001000", 7, 4},
      {"000000011111111", 254, -127},
      {"0000000000000000 1 0000000000000000", 65535, 32768},
      {"0000000000000000000000000000000 1 1111111111111111111111111111110", 0xfffffffdu, 2147483647},
  };
  for (const tcase &c : cases) {
    // Each code twice, behind a 3-bit prefix so that it starts off a byte
    // boundary, then a marker.
    std::string text = std::string("101") + c.code + c.code + "11001";
    std::vector<uint8_t> s = bits(text);
    bitreader_t r;
    bitreader_init(&r, s.data(), uint32_t(s.size()));
    bitreader_skip(&r, 3);
    EXPECT_EQ(bitreader_ue(&r), c.ue) << c.code;
    EXPECT_EQ(bitreader_se(&r), c.se) << c.code;
    EXPECT_EQ(bitreader_get(&r, 5), 0x19u) << c.code;
  }
  // Only zeros to the end: the code cannot be read.
  std::vector<uint8_t> z = {0x00, 0x00};
  bitreader_t r;
  bitreader_init(&r, z.data(), 2);
  EXPECT_EQ(bitreader_ue(&r), 0xffffffffu);
  EXPECT_TRUE(bitreader_overrun(&r));
}

// A field numbered from the register's last bit, as the card registers
// number them; the register as bytes or as 32-bit words, first word on top.
TEST(BitReader, RegisterFields)
{
  std::vector<uint8_t> reg = noise(16, 9);
  uint32_t words[4];
  for (int i = 0; i < 4; i++)
    words[i] = uint32_t(reg[4 * i]) << 24 | reg[4 * i + 1] << 16 | reg[4 * i + 2] << 8 | reg[4 * i + 3];
  auto want = [&](int start, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width && start + i < 128; i++)
      v |= bit_of(reg, size_t(127 - (start + i))) << i;
    return v;
  };
  struct field {
    int start, width;
  } fields[] = {{0, 8},   {126, 2}, {127, 1},  {48, 22}, {62, 12},
                {24, 32}, {96, 32}, {120, 16}, {130, 4}, {0, 0}};
  for (const field &f : fields) {
    bitreader_t a, b;
    bitreader_init(&a, reg.data(), 16);
    bitreader_init_units(&b, words, 4, 4, 32);
    EXPECT_EQ(bitreader_field(&a, f.start, f.width), want(f.start, f.width)) << f.start;
    EXPECT_EQ(bitreader_field(&b, f.start, f.width), want(f.start, f.width)) << f.start;
    EXPECT_FALSE(bitreader_overrun(&a));
  }
  bitreader_t a;
  bitreader_init(&a, reg.data(), 16);
  EXPECT_EQ(bitreader_field(&a, -1, 4), 0u);
}
