// A field-coded H.264 stream made here (libx264 codes interlaced video
// only as frames): key frames of PCM macroblocks, the other frames wholly
// skipped, each field one slice, handed over as the DSP does: each field a
// frame of its own, the first of a pair marked with bit 7.
#pragma once

#include <fstream>

#include "mw/fmt/iso/iso_fixture.h"

namespace isotest {
namespace fields {

struct bit_writer {
  std::vector<uint8_t> b;
  uint32_t cur = 0;
  int n = 0;
  void bit(uint32_t x)
  {
    cur = cur << 1 | (x & 1);
    if (++n == 8) {
      b.push_back(uint8_t(cur));
      cur = 0;
      n = 0;
    }
  }
  void u(uint32_t v, int bits)
  {
    for (int i = bits - 1; i >= 0; i--)
      bit(v >> i);
  }
  void ue(uint32_t v)
  {
    uint32_t x = v + 1;
    int len = 0;
    while ((x >> len) > 1)
      len++;
    u(0, len);
    u(x, len + 1);
  }
  void align()
  {
    while (n)
      bit(0);
  }
  void trailing()
  {
    bit(1);
    align();
  }
};

// A NAL unit behind a four-byte start code, with emulation prevention.
inline void put_nal(std::vector<uint8_t> &out, uint8_t header, const std::vector<uint8_t> &rbsp)
{
  static const uint8_t sc[5] = {0, 0, 0, 1, 0};
  out.insert(out.end(), sc, sc + 4);
  out.push_back(header);
  int zeros = 0;
  for (uint8_t c : rbsp) {
    if (zeros >= 2 && c <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(c);
    zeros = c == 0 ? zeros + 1 : 0;
  }
}

inline constexpr uint32_t W = 320, H = 192, GOP = 10;

// Top field first; fields is the count of fields (an odd count ends on a
// lone top field).
inline video_es make_fields(uint32_t fields)
{
  video_es v;
  v.width = W;
  v.height = H;
  v.time_scale = 30000;
  v.tick = 1001;
  v.gop_n = GOP;
  const uint32_t mbw = W / 16, mbh = H / 32;  // macroblocks of one field
  bit_writer sps;
  sps.u(77, 8);  // Main profile: field coding
  sps.u(0, 8);
  sps.u(30, 8);
  sps.ue(0);
  sps.ue(0);  // 4 bits of frame_num
  sps.ue(0);  // picture order by its low bits, 8 of them
  sps.ue(4);
  sps.ue(2);  // two reference frames
  sps.u(0, 1);
  sps.ue(mbw - 1);
  sps.ue(mbh - 1);
  sps.u(0, 1);  // fields may be coded apart
  sps.u(0, 1);  // no macroblock-adaptive frame/field
  sps.u(1, 1);
  sps.u(0, 1);
  sps.u(0, 1);
  sps.trailing();
  bit_writer pps;
  pps.ue(0);
  pps.ue(0);
  pps.u(0, 1);  // CAVLC
  pps.u(0, 1);
  pps.ue(0);
  pps.ue(0);
  pps.ue(0);
  pps.u(0, 3);
  pps.ue(0);  // QP and chroma offsets 0 (se(0) = ue(0))
  pps.ue(0);
  pps.ue(0);
  pps.u(1, 1);  // the slices switch the deblocking filter off
  pps.u(0, 2);
  pps.trailing();

  std::vector<uint8_t> es;
  for (uint32_t i = 0; i < fields; i++) {
    uint32_t frame = i / 2, bottom = i % 2, k = frame % GOP;
    bool key = k == 0;
    bool idr = key && !bottom;
    std::vector<uint8_t> a;
    put_nal(a, 0x09, {uint8_t(key ? 0x10 : 0x30)});
    if (idr) {
      put_nal(a, 0x67, sps.b);
      put_nal(a, 0x68, pps.b);
    }
    bit_writer s;
    s.ue(0);
    s.ue(key ? 7 : 5);  // I or P, every slice of the picture alike
    s.ue(0);
    s.u(k, 4);
    s.u(1, 1);  // a field
    s.u(bottom, 1);
    if (idr)
      s.ue((frame / GOP) % 2);
    s.u((4 * k + bottom) & 0xff, 8);
    if (!key) {
      s.u(0, 1);
      s.u(0, 1);
    }
    if (idr) {
      s.u(0, 1);
      s.u(0, 1);
    } else {
      s.u(0, 1);
    }
    s.ue(0);  // slice QP delta
    s.ue(1);  // no deblocking
    if (key) {
      for (uint32_t mb = 0; mb < mbw * mbh; mb++) {
        s.ue(25);  // I_PCM
        s.align();
        uint32_t mx = mb % mbw, my = mb / mbw;
        for (uint32_t p = 0; p < 384; p++) {
          uint32_t x = p < 256 ? mx * 16 + p % 16 : mx * 8 + p % 8,
                   y = p < 256 ? my * 16 + p / 16 : my * 8 + (p % 64) / 8;
          s.u(16 + ((x * 3 + y * 5 + frame * 29 + bottom * 61 +
                     (p >= 320   ? 90
                      : p >= 256 ? 40
                                 : 0)) %
                    200),
              8);
        }
      }
    } else {
      s.ue(mbw * mbh);  // every macroblock skipped
    }
    s.trailing();
    put_nal(a, uint8_t(idr ? 0x65 : 0x61), s.b);
    es.insert(es.end(), a.begin(), a.end());
    au x;
    x.bytes = std::move(a);
    // The first field of a pair carries bit 7; the key pair is an IDR
    // field and an I field.
    x.type = bottom ? (key ? 2u : 3u) : (key ? 1u : 3u) | 0x80u;
    x.display = frame;
    v.aus.push_back(std::move(x));
  }
  v.path = std::string(TEST_BINARY_DIR) + "/iso_" + std::to_string(getpid()) + "_fields.h264";
  std::ofstream(v.path, std::ios::binary).write(reinterpret_cast<const char *>(es.data()), long(es.size()));
  v.md5 = framemd5(v.path, "");
  return v;
}

}  // namespace fields
}  // namespace isotest
