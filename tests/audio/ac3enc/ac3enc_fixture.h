// What the AC-3 encoder's unit tests share: the encoder's work memory, a
// request over six silent 1536-sample channels with unit strides, and the
// A/52 CRC computed bit by bit as the reference.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/ac3enc/ac3enc_internal.h"

namespace ac3enctest {

alignas(8) inline uint8_t workmem[AC3ENC_WORKMEM_BYTES];

// The CRC over stream bytes.
inline uint16_t crc_bits(const uint8_t *b, size_t n)
{
  uint32_t c = 0;
  for (size_t i = 0; i < n; i++) {
    c ^= uint32_t(b[i]) << 8;
    for (int k = 0; k < 8; k++)
      c = (c & 0x8000) ? ((c << 1) ^ 0x8005) & 0xFFFF : (c << 1) & 0xFFFF;
  }
  return uint16_t(c);
}

// The CRC over 16-bit words, high byte first.
inline uint16_t crc_words(const uint16_t *w, size_t n)
{
  std::vector<uint8_t> b;
  for (size_t i = 0; i < n; i++) {
    b.push_back(uint8_t(w[i] >> 8));
    b.push_back(uint8_t(w[i]));
  }
  return crc_bits(b.data(), b.size());
}

// The encoder's work memory assigned and queried, and a request whose
// channels the test fills.
struct Request : ::testing::Test {
  std::vector<int32_t> buf[6];
  int32_t *in[6];
  uint16_t stride[6] = {1, 1, 1, 1, 1, 1};
  uint16_t out[1920];
  ac3enc_request_t req{};
  void SetUp() override
  {
    ASSERT_EQ(ac3enc_assign_workmem(workmem, sizeof(workmem)), 0);
    ac3enc_version_query();
    for (int i = 0; i < 6; i++) {
      buf[i].assign(1536, 0);
      in[i] = buf[i].data();
    }
    req.in = in;
    req.stride = stride;
    req.out = out;
  }
};

}  // namespace ac3enctest
