// Bad-pixel masks: packing and unpacking, the shifted pages and the
// block-wise thresholding of raw frames.
#include "mw/img/img_bpc.h"

#include <string.h>

#include "comsvc/print/printk.h"

img_bpc_setup_t img_bpc_setup;

namespace {

// Appends the run byte; false when the output is full.
bool emit(uint8_t *out, uint32_t cap, uint32_t &n, uint32_t v)
{
  if (n >= cap)
    return false;
  out[n++] = uint8_t(v);
  return true;
}

uint8_t *ptr(uint32_t addr) { return reinterpret_cast<uint8_t *>(uintptr_t(addr)); }

// Decodes the packed stream a whole byte at a time into put (false: no
// room): the set bits; *len becomes 0 with the overflow message when put
// refuses a byte, else it is left for the caller.
template <typename Put>
uint32_t decode(const uint8_t *packed, uint32_t size, uint32_t *len, Put put)
{
  uint32_t count = 0;
  uint8_t cur = 0;
  int bit = 0;
  bool ok = true;
  auto bit_out = [&](bool set) {
    if (set)
      cur = uint8_t(cur | 1u << bit);
    if (++bit == 8) {
      ok = put(cur);
      cur = 0;
      bit = 0;
    }
    return ok;
  };
  for (uint32_t i = 0; i < size && ok; i++) {
    uint32_t b = packed[i];
    bool last = i + 1 == size;
    for (uint32_t k = 0; k < b && ok; k++)
      (void)bit_out(false);
    if (ok && !last && b != 255 && bit_out(true))
      count++;
  }
  if (ok && bit)  // a partial last byte
    ok = put(cur);
  if (!ok) {
    printk("decompressed badpix mask exceed limitation");
    *len = 0;
  }
  return count;
}

}  // namespace

extern "C" {

uint32_t img_bpc_pack(const uint8_t *mask, uint32_t bits, uint8_t *out, uint32_t *len)
{
  uint32_t cap = *len, n = 0, run = 0, count = 0;
  for (uint32_t i = 0; i < bits; i++) {
    if (mask[i / 8] >> (i % 8) & 1) {
      if (!emit(out, cap, n, run))
        goto full;
      run = 0;
      count++;
    } else if (++run == 255) {
      if (!emit(out, cap, n, 255))
        goto full;
      run = 0;
    }
  }
  if (!emit(out, cap, n, run))
    goto full;
  *len = n;
  return count;
full:
  printk("compressed badpix mask exceed limitation");
  *len = 0;
  return count;
}

uint32_t img_bpc_unpack(const uint8_t *packed, uint32_t size, uint8_t *mask, uint32_t *len)
{
  uint32_t cap = *len, n = 0;
  uint32_t count = decode(packed, size, len, [&](uint8_t v) {
    if (n >= cap)
      return false;
    mask[n++] = v;
    return true;
  });
  if (*len)
    *len = n;
  return count;
}

uint32_t img_bpc_unpack_rotated(const uint8_t *packed, uint32_t size, uint8_t *mask, uint32_t *len,
                                uint32_t pad)
{
  uint32_t cap = *len, n = 0;
  // Written backwards from the last byte less the row padding, each byte's
  // bits reversed; the bytes that fall before the buffer are the first
  // row's padding rotated out, clear when the mask is sound: a set one
  // there is an overflow. The last row's padding is not written by the
  // stream: it is cleared.
  int32_t at = int32_t(cap) - 1 - int32_t(pad);
  for (int32_t i = at + 1; i >= 0 && i < int32_t(cap); i++)
    mask[i] = 0;
  uint32_t count = decode(packed, size, len, [&](uint8_t v) {
    v = uint8_t((v & 0xf0) >> 4 | (v & 0x0f) << 4);  // bit order reversed
    v = uint8_t((v & 0xcc) >> 2 | (v & 0x33) << 2);
    v = uint8_t((v & 0xaa) >> 1 | (v & 0x55) << 1);
    if (n >= cap || (at < 0 && v != 0))
      return false;
    if (at >= 0)
      mask[at] = v;
    at--;
    n++;
    return true;
  });
  if (*len)
    *len = n;
  return count;
}

void img_bpc_build_maps(const img_bpc_class_t *c)
{
  printk("build bad pixel maps");
  uint32_t pitch = c->width / 8u;
  const uint8_t *p0 = ptr(c->page[0]);
  for (int i = 1; i < 8; i++) {
    if (!c->page[i] || !c->height || !p0)
      continue;
    uint8_t *pi = ptr(c->page[i]);
    for (uint32_t y = 0; y < c->height; y++) {
      uint32_t carry = 0;
      for (uint32_t j = 0; j < pitch; j++) {
        uint32_t v = p0[y * pitch + j];
        pi[y * pitch + j] = uint8_t((v << i | carry) & 0xff);
        carry = v >> (8 - i);
      }
    }
  }
}

void img_bpc_average(const uint16_t *const *frames, uint32_t n, uint32_t pixels, uint16_t *avg)
{
  if (n == 0)
    return;
  for (uint32_t i = 0; i < pixels; i++) {
    uint32_t sum = 0;
    for (uint32_t f = 0; f < n; f++)
      sum += frames[f][i] & 0xfffu;
    avg[i] = uint16_t(sum / n);
  }
}

void img_bpc_accumulate(uint16_t *lo, uint8_t *hi, const uint16_t *frame, uint32_t pixels)
{
  for (uint32_t i = 0; i < pixels; i++) {
    uint32_t s = uint32_t(lo[i]) + (frame[i] & 0xfffu);
    lo[i] = uint16_t(s);
    hi[i] = uint8_t(hi[i] + (s >> 16));
  }
}

void img_bpc_sums_average(uint16_t *lo, const uint8_t *hi, uint32_t n, uint32_t pixels)
{
  if (n == 0)
    return;
  for (uint32_t i = 0; i < pixels; i++)
    lo[i] = uint16_t((uint32_t(hi[i]) << 16 | lo[i]) / n);
}

int img_bpc_detect_frame(const uint16_t *frame, const img_bpc_thresh_t *p)
{
  if (p->method > 2)
    return -1;
  const img_bpc_setup_t &s = img_bpc_setup;
  uint32_t W = s.width, H = s.height, pitch = s.pitch, stride = (W + 15) & ~15u;
  uint8_t *mask = ptr(s.input_addr);
  if (!mask || !W || !H)
    return -1;
  uint32_t bw = p->bw ? p->bw : 160, bh = p->bh ? p->bh : 160;
  uint32_t flagged = 0;
  // The last block of a row reaches to the right edge, the last block row
  // to the bottom.
  for (uint32_t by = 0; by < H; by += bh) {
    bool last_row = by + 2 * bh > H;
    uint32_t y1 = last_row ? H : by + bh;
    for (uint32_t bx = 0; bx < W; bx += bw) {
      bool last = bx + 2 * bw > W;
      uint32_t x1 = last ? W : bx + bw;
      // Means of the four Bayer positions: each row pair averaged over half
      // the block width, the pair averages over half the block height.
      uint32_t m[4];
      for (int k = 0; k < 4; k++) {
        uint32_t cx = k & 1, cy = k >> 1, pairs = 0, acc = 0;
        for (uint32_t y = by + cy; y < y1; y += 2) {
          uint32_t sum = 0, nx = 0;
          for (uint32_t x = bx + cx; x < x1; x += 2, nx++)
            sum += frame[y * stride + x] & 0xfffu;
          acc += nx ? sum / nx : 0;
          pairs++;
        }
        m[k] = pairs ? acc / pairs : 0;
      }
      for (uint32_t y = by; y < y1; y++) {
        for (uint32_t x = bx; x < x1; x++) {
          uint32_t mk = m[(x & 1) + 2 * (y & 1)];
          int32_t v = int32_t(frame[y * stride + x] & 0xfffu);
          bool bad;
          if (p->method == 0 && p->variant == 1) {
            int32_t d = v - int32_t(mk);
            bad = uint32_t(d < 0 ? -d : d) >= p->t1 * (4095 - mk) / 1000;
          } else {
            uint32_t lo = 0, hi = 4095;
            if (p->method == 0 && p->variant == 0) {
              hi = mk + mk * p->t1 / 1000;
            } else if (p->method == 0) {
              lo = mk;
              hi = p->t1 * (4095 - mk) / 1000;
            } else if (p->method == 1) {
              lo = mk - mk * p->t2 / 1000;
            } else {
              lo = mk - mk * p->t2 / 1000;
              hi = mk + mk * p->t1 / 1000;
            }
            bad = uint32_t(v) < (lo & 0xffff) || uint32_t(v) > (hi & 0xffff);
          }
          if (bad) {
            uint8_t &b = mask[y * pitch + x / 8];
            if (!(b >> (x % 8) & 1))
              flagged++;
            b = uint8_t(b | 1u << (x % 8));
          }
        }
      }
      if (last)
        break;
    }
    if (last_row)
      break;
  }
  uint32_t total = 0;
  for (uint32_t y = 0; y < H; y++)
    for (uint32_t x = 0; x < W; x++)
      total += mask[y * pitch + x / 8] >> (x % 8) & 1;
  printk("Bad pixel count:%d total_count:%d", int(flagged), int(total));
  return int(total);
}

}  // extern "C"
