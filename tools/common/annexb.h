// H.264 Annex B helpers for the host programs and tests: a bit writer for
// parameter sets and slice headers, and the split of a stream into pictures.
#pragma once

#include <cstdint>
#include <vector>

namespace annexb {

using bytes = std::vector<uint8_t>;

// Writes fixed-length fields and Exp-Golomb codes, most significant bit first.
struct bitw {
  bytes b;
  uint32_t n = 0;
  void put(uint32_t len, uint32_t v)
  {
    for (uint32_t i = len; i-- > 0;) {
      if (n % 8 == 0)
        b.push_back(0);
      if (v >> i & 1)
        b.back() |= uint8_t(0x80 >> (n % 8));
      ++n;
    }
  }
  void ue(uint32_t v)
  {
    uint32_t x = v + 1, len = 32 - uint32_t(__builtin_clz(x));
    put(len - 1, 0);
    put(len, x);
  }
  void se(int32_t v) { ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v)); }
  void trailing()
  {
    put(1, 1);
    while (n % 8)
      put(1, 0);
  }
};

// Appends a NAL unit: a 4-byte start code, its header byte and the bytes of w.
inline void put_nal(bytes &s, uint8_t header, const bitw &w)
{
  s.insert(s.end(), {0, 0, 0, 1, header});
  s.insert(s.end(), w.b.begin(), w.b.end());
}

// The parameter sets of a Baseline stream of w x h macroblocks, as NAL
// units: POC type 2, one reference frame, a 4-bit frame_num, no cropping or
// VUI; CAVLC, one slice group, QP 26, no deblocking control.
inline bytes baseline_parameter_sets(uint32_t w_mbs, uint32_t h_mbs, uint32_t level_idc)
{
  bytes s;
  bitw sps;
  sps.put(8, 66);
  sps.put(8, 0);
  sps.put(8, level_idc);
  sps.ue(0);
  sps.ue(0);  // log2_max_frame_num 4
  sps.ue(2);  // pic_order_cnt_type
  sps.ue(1);
  sps.put(1, 0);
  sps.ue(w_mbs - 1);
  sps.ue(h_mbs - 1);
  sps.put(4, 0xc);  // frame_mbs_only, direct_8x8_inference, no cropping, no VUI
  sps.trailing();
  put_nal(s, 0x67, sps);
  bitw pps;
  pps.ue(0);
  pps.ue(0);
  pps.put(2, 0);
  pps.ue(0);
  pps.ue(0);
  pps.ue(0);
  pps.put(3, 0);
  pps.se(0);
  pps.se(0);
  pps.se(0);
  pps.put(3, 0);
  pps.trailing();
  put_nal(s, 0x68, pps);
  return s;
}

// The pictures of a stream with one slice per picture: each holds the NAL
// units up to and including its slice, with 4-byte start codes and the
// trailing zero bytes of each unit dropped.
inline std::vector<bytes> pictures(const bytes &s)
{
  std::vector<bytes> out(1);
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= s.size();) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 3;
    } else {
      ++i;
    }
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
    while (end > starts[k] && s[end - 1] == 0)
      --end;
    out.back().insert(out.back().end(), {0, 0, 0, 1});
    out.back().insert(out.back().end(), s.begin() + long(starts[k]), s.begin() + long(end));
    uint32_t type = s[starts[k]] & 31;
    if (type == 1 || type == 5)
      out.emplace_back();
  }
  out.pop_back();
  return out;
}

}  // namespace annexb
