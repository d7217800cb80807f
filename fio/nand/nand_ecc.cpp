// Software NAND ECC (3-byte Hamming code over 256 bytes, the SmartMedia
// convention) and the texts of the NAND error codes.
#include "fio/nand/nand.h"

namespace {

int parity8(uint32_t v) { return __builtin_parity(v & 0xff); }

}  // namespace

extern "C" {

const char *nand_err_text(int code)
{
  static const char *const texts[7] = {"Driver error",  "Erase error", "Program error",       "Read error",
                                       "Write protect", "Not ready",   "Mark bad block error"};
  return code <= -1 && code >= -7 ? texts[-code - 1] : nullptr;
}

void nand_sw_ecc_256(const uint8_t *data, uint8_t out[3])
{
  // Column parity: the XOR of every byte; line parity: for each index bit,
  // the parity of the bytes with that bit clear and with it set.
  uint32_t col = 0, lp_set = 0, lp_all = 0;
  for (uint32_t i = 0; i < 256; i++) {
    col ^= data[i];
    if (parity8(data[i])) {
      lp_set ^= i;  // bit k set: odd parity over the bytes whose index has bit k
      lp_all ^= 1;
    }
  }
  uint32_t lp = 0;  // LP(2k) for bit k clear, LP(2k+1) for bit k set
  for (int k = 0; k < 8; k++) {
    uint32_t set = (lp_set >> k) & 1;
    lp |= (set << (2 * k + 1)) | ((set ^ lp_all) << (2 * k));
  }
  auto p = [&](uint32_t mask) { return uint32_t(parity8(col & mask)); };
  uint32_t cp = p(0xf0) << 7 | p(0x0f) << 6 | p(0xcc) << 5 | p(0x33) << 4 | p(0xaa) << 3 | p(0x55) << 2;
  out[0] = uint8_t(~lp);
  out[1] = uint8_t(~(lp >> 8));
  out[2] = uint8_t(~cp | 0x3);
}

void nand_sw_ecc_512(const uint8_t *data, uint8_t out[3])
{
  uint8_t a[3], b[3];
  nand_sw_ecc_256(data, a);
  nand_sw_ecc_256(data + 256, b);
  for (int i = 0; i < 3; i++)
    out[i] = uint8_t(a[i] ^ b[i]);
  uint8_t lo = uint8_t((((a[1] >> 6) ^ (a[1] >> 7)) & 1) | ((((b[1] >> 6) ^ (b[1] >> 7)) & 1) << 1));
  out[2] = uint8_t((out[2] & 0xfc) | lo);
}

void nand_sw_ecc_parity(const uint8_t ecc[3], uint8_t out[2])
{
  uint32_t x = uint32_t(ecc[0] ^ ecc[1] ^ ecc[2]);
  auto c = [&](int j) { return (x >> j) & 1; };
  uint32_t p0 = uint32_t(parity8(ecc[0])), p1 = uint32_t(parity8(ecc[1])), p2 = uint32_t(parity8(ecc[2]));
  uint32_t v = (c(2) ^ c(3) ^ c(6) ^ c(7)) << 7 | (c(0) ^ c(1) ^ c(4) ^ c(5)) << 6 |
               (c(1) ^ c(3) ^ c(5) ^ c(7)) << 5 | (c(0) ^ c(2) ^ c(4) ^ c(6)) << 4 | p2 << 3 |
               (p0 ^ p1) << 2 | p1 << 1 | (p0 ^ p2);
  out[0] = uint8_t(~v);
  out[1] = uint8_t(0xfc | (((c(4) ^ c(5) ^ c(6) ^ c(7)) ^ 1) << 1) | ((c(0) ^ c(1) ^ c(2) ^ c(3)) ^ 1));
}

}  // extern "C"
