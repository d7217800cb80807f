// The software ECC against the controller model's ECC engine, and the
// properties of the code.
#include <gtest/gtest.h>

#include <vector>

#include "fio/nand/nand.h"
#include "sim/models/nand_ctrl.h"

namespace {

int bits(const uint8_t *a, const uint8_t *b, int mask2)
{
  int n = __builtin_popcount(a[0] ^ b[0]) + __builtin_popcount(a[1] ^ b[1]);
  return n + __builtin_popcount((a[2] ^ b[2]) & mask2);
}

}  // namespace

TEST(NandEcc, TheSoftwareEccEqualsTheControllersOnRandomPages)
{
  uint32_t x = 12345;
  std::vector<uint8_t> s(512);
  for (int round = 0; round < 200; round++) {
    for (auto &b : s) {
      x = x * 1103515245u + 12345u;
      b = uint8_t(x >> 16);
    }
    if (round % 3 == 0)
      for (int i = 0; i < 500; i++)
        s[size_t(i)] = 0xff;  // mostly erased sectors too
    uint8_t sw[3], hw[3];
    nand_sw_ecc_512(s.data(), sw);
    nand_model_hw_ecc(s.data(), hw);
    ASSERT_EQ(memcmp(sw, hw, 3), 0) << "round " << round;
  }
}

TEST(NandEcc, ZerosAndOneFlippedBit)
{
  std::vector<uint8_t> z(512, 0);
  uint8_t e[3], f[3];
  nand_sw_ecc_256(z.data(), e);
  EXPECT_EQ(e[0], 0xff);
  EXPECT_EQ(e[1], 0xff);
  EXPECT_EQ(e[2], 0xff);
  for (int pos : {0, 77, 255}) {
    for (int bit = 0; bit < 8; bit++) {
      z[size_t(pos)] ^= uint8_t(1 << bit);
      nand_sw_ecc_256(z.data(), f);
      EXPECT_EQ(bits(e, f, 0xfc), 11) << pos << ":" << bit;
      z[size_t(pos)] ^= uint8_t(1 << bit);
    }
  }
  // Over 512 bytes of 0xff the code is the halves' XOR with the two low bits
  // of byte 2 recomputed from each half.
  std::vector<uint8_t> ff(512, 0xff);
  uint8_t a[3], b[3], w[3];
  nand_sw_ecc_256(ff.data(), a);
  nand_sw_ecc_256(ff.data() + 256, b);
  nand_sw_ecc_512(ff.data(), w);
  EXPECT_EQ(w[0], a[0] ^ b[0]);
  EXPECT_EQ(w[1], a[1] ^ b[1]);
  EXPECT_EQ(w[2] & 0xfc, (a[2] ^ b[2]) & 0xfc);
  EXPECT_EQ(w[2] & 3, (((a[1] >> 6) ^ (a[1] >> 7)) & 1) | ((((b[1] >> 6) ^ (b[1] >> 7)) & 1) << 1));
  EXPECT_STREQ(nand_err_text(-3), "Program error");
  EXPECT_STREQ(nand_err_text(-7), "Mark bad block error");
  EXPECT_EQ(nand_err_text(-8), nullptr);
}
