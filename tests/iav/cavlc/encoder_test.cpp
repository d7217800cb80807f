// The CAVLC encoder library on pictures made here: the header stream is
// copied bit for bit, skipped macroblocks become one run, the rings wrap,
// emulation prevention continues from the copied header bytes, and a
// picture that does not fit (too wide, past the reader of the output ring,
// past the record ring) is refused with nothing published.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "iav/cavlc/cavlc_enc.h"
#include "iav/cavlc/cavlc_tables.h"
#include "cavlc_fixture.h"

namespace {

using cavlc_test::bitw;
using cavlc_test::bytes;

bytes nal(uint8_t header, const bitw &w)
{
  bytes b(w.b.size() + 5, 0);
  b[3] = 1;
  b[4] = header;
  std::copy(w.b.begin(), w.b.end(), b.begin() + 5);
  return b;
}

bytes sps(uint32_t w_mbs, uint32_t h_mbs, uint32_t log2_fn = 4)
{
  bitw w;
  w.put(8, 66);  // profile_idc
  w.put(8, 0);   // constraint flags
  w.put(8, 30);  // level_idc
  w.ue(0);       // seq_parameter_set_id
  w.ue(log2_fn - 4);
  w.ue(2);  // pic_order_cnt_type
  w.ue(1);  // num_ref_frames
  w.put(1, 0);
  w.ue(w_mbs - 1);
  w.ue(h_mbs - 1);
  w.put(1, 1);  // frame_mbs_only_flag
  w.put(1, 1);  // direct_8x8_inference_flag
  w.put(1, 0);  // frame_cropping_flag
  w.put(1, 0);  // vui_parameters_present_flag
  w.trailing();
  return nal(0x67, w);
}

bytes pps(bool deblocking_control)
{
  bitw w;
  w.ue(0);
  w.ue(0);
  w.put(1, 0);  // entropy_coding_mode_flag
  w.put(1, 0);  // pic_order_present_flag
  w.ue(0);      // num_slice_groups_minus1
  w.ue(0);      // num_ref_idx_l0_active_minus1
  w.ue(0);
  w.put(1, 0);
  w.put(2, 0);
  w.se(0);
  w.se(0);
  w.se(0);
  w.put(1, deblocking_control);
  w.put(1, 0);
  w.put(1, 0);
  w.trailing();
  return nal(0x68, w);
}

// A P slice header (nal_ref_idc 1, not IDR); qp_delta last when no
// deblocking control. Its length in bits comes back in `bits`.
bitw p_slice_header(uint32_t log2_fn, int32_t qp_delta)
{
  bitw w;
  w.put(8, 0x41);     // NAL header: nal_ref_idc 2, type 1
  w.ue(0);            // first_mb_in_slice
  w.ue(5);            // slice_type P
  w.ue(0);            // pic_parameter_set_id
  w.put(log2_fn, 1);  // frame_num
  w.put(1, 0);        // num_ref_idx_override_flag
  w.put(1, 0);        // ref_pic_list_reordering_flag_l0
  w.put(1, 0);        // adaptive_ref_pic_marking_mode_flag
  w.se(qp_delta);
  return w;
}

// Word 0 of a skipped macroblock record (category 2).
constexpr uint32_t SKIP = 1u << 31 | 1u << 30 | 2u << 8;

struct rings {
  bytes out, hdr, mb;
  cavlc_enc_t enc{};
  cavlc_ctrl_t c{};
  rings(size_t out_size, size_t hdr_size, size_t mb_size) : out(out_size, 0xee), hdr(hdr_size), mb(mb_size)
  {
    c.out_base = out.data();
    c.out_limit = out.data() + out.size() - 1;
    c.hdr_base = hdr.data();
    c.hdr_limit = hdr.data() + hdr.size() - 1;
    c.mb_base = mb.data();
    c.mb_limit = mb.data() + mb.size() - 1;
    cavlc_enc_setup_on(&enc, &c);
    c.out_wp = c.out_base;
  }
  // Puts the stream at offset off of the header ring (wrapping) and the
  // records at the record ring's read position, then codes the picture.
  void code(const bytes &stream, size_t off, const std::vector<uint32_t> &words)
  {
    for (size_t i = 0; i < stream.size(); ++i)
      hdr[(off + i) % hdr.size()] = stream[i];
    size_t at = size_t(c.mb_rp - c.mb_base);
    for (size_t i = 0; i < words.size(); ++i)
      for (int k = 0; k < 4; ++k)
        mb[(at + i * 4 + size_t(k)) % mb.size()] = uint8_t(words[i] >> (24 - 8 * k));
    c.in_addr = c.hdr_base + off;
    c.in_size = uint32_t(stream.size());
    cavlc_enc_frame_on(&enc, &c);
  }
  bytes coded() const
  {
    bytes b;
    size_t at = size_t(c.out_wp - c.out_base);
    for (uint32_t i = 0; i < c.out_bytes; ++i)
      b.push_back(out[(at + i) % out.size()]);
    return b;
  }
};

TEST(CavlcEncoder, AllSkippedPictureIsTheHeaderAndOneRunAcrossRingWraps)
{
  // 4x3 macroblocks, all skipped: the header stream as it is, ue(12), the
  // stop bit. The header ring and the output ring both wrap.
  bytes stream = sps(4, 3);
  bytes p = pps(false);
  stream.insert(stream.end(), p.begin(), p.end());
  bitw sh = p_slice_header(4, 0);
  bitw want_bits = sh;
  want_bits.ue(12);
  want_bits.trailing();
  bytes slice = {0, 0, 0, 1};
  slice.insert(slice.end(), sh.b.begin(), sh.b.end());
  stream.insert(stream.end(), slice.begin(), slice.end());
  bytes want(stream.begin(), stream.end() - long(sh.b.size()));
  want.insert(want.end(), want_bits.b.begin(), want_bits.b.end());

  rings r(64, 40, 64);
  r.c.out_wp = r.c.out_base + 32;  // the picture crosses out_limit
  r.code(stream, 30, std::vector<uint32_t>(12, SKIP));
  EXPECT_EQ(r.c.encode_error, 0u);
  EXPECT_EQ(r.c.slice_type, 0u);
  EXPECT_EQ(r.c.in_size, (stream.size() * 8 - (sh.b.size() * 8 - sh.n) + 7) / 8);
  EXPECT_EQ(r.coded(), want);
  EXPECT_EQ(r.c.mb_bytes, 48u);
  EXPECT_EQ(r.c.mb_rp, r.c.mb_base + 0);  // 48 rounded to 64, modulo the 64-byte ring
  uint32_t bits = r.c.slot_bits[0][2];
  EXPECT_EQ(bits, 7u);  // ue(12) = 0001101
}

TEST(CavlcEncoder, EmulationPreventionCountsTheCopiedHeaderBytes)
{
  // A slice header ending at a byte boundary in two zero bytes (the long
  // code of its last element), then 99 skipped macroblocks: ue(99) begins
  // with the byte 0x03, which must follow an inserted 0x03.
  bytes stream = sps(11, 9, 4);
  bytes p = pps(false);
  stream.insert(stream.end(), p.begin(), p.end());
  uint32_t log2_fn = 4;
  bitw sh;
  for (log2_fn = 4; log2_fn <= 16; ++log2_fn) {
    sh = p_slice_header(log2_fn, 32768);  // se code: 16 zeros, 1, 16 zeros
    if (sh.n % 8 == 0)
      break;
  }
  ASSERT_EQ(sh.n % 8, 0u);
  stream = sps(11, 9, log2_fn);
  stream.insert(stream.end(), p.begin(), p.end());
  bytes slice = {0, 0, 0, 1};
  slice.insert(slice.end(), sh.b.begin(), sh.b.end());
  stream.insert(stream.end(), slice.begin(), slice.end());
  ASSERT_EQ(stream[stream.size() - 1], 0);
  ASSERT_EQ(stream[stream.size() - 2], 0);
  rings r(4096, 256, 1024);
  r.code(stream, 0, std::vector<uint32_t>(99, SKIP));
  ASSERT_EQ(r.c.encode_error, 0u);
  bytes out = r.coded();
  ASSERT_GE(out.size(), stream.size() + 2);
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), out.begin()));
  EXPECT_EQ(out[stream.size()], 3);      // the emulation-prevention byte
  EXPECT_EQ(out[stream.size() + 1], 3);  // 0000 0011 of ue(99) = 0000001100100
}

TEST(CavlcEncoder, CodedPictureWrapsTheOutputRingAndStopsAtItsRoomAtEveryOffset)
{
  // 40x3 P_L0_16x16 macroblocks with no residual and one motion vector
  // each (13 bits: the run, mb_type, mvd 3 and -2, the pattern): the slice
  // data runs in whole words with no zero byte, the writer's direct word
  // stores. Coded at every start of an output ring a little larger than the
  // picture it equals the
  // unwrapped coding; with the room cut short it stops there and leaves the
  // bytes past it as they were.
  bytes stream = sps(40, 3);
  bytes p = pps(false);
  stream.insert(stream.end(), p.begin(), p.end());
  bitw sh = p_slice_header(4, 0);
  stream.insert(stream.end(), {0, 0, 0, 1});
  stream.insert(stream.end(), sh.b.begin(), sh.b.end());
  std::vector<uint32_t> words;
  for (int i = 0; i < 120; ++i)
    words.insert(words.end(), {1u << 30, 3u << 16 | (uint32_t(-2) & 0xfffu)});

  rings whole(4096, 256, 4096);
  whole.code(stream, 0, words);
  ASSERT_EQ(whole.c.encode_error, 0u);
  bytes want = whole.coded();
  ASSERT_GT(want.size(), stream.size() + 190);
  size_t ring = want.size() + 40;
  for (size_t start = 0; start < ring; ++start) {
    rings r(ring, 256, 4096);
    r.c.out_wp = r.c.out_base + start;
    r.code(stream, 0, words);
    ASSERT_EQ(r.c.encode_error, 0u) << start;
    ASSERT_EQ(r.coded(), want) << start;
  }
  for (uint32_t room = uint32_t(stream.size()); room < want.size(); ++room) {
    rings r(4096, 256, 4096);
    r.c.out_room = room;
    r.code(stream, 0, words);
    ASSERT_TRUE(r.c.encode_error & CAVLC_ERR_OUT_FULL) << room;
    ASSERT_TRUE(std::equal(r.out.begin(), r.out.begin() + room, want.begin())) << room;
    for (size_t i = room; i < r.out.size(); ++i)
      ASSERT_EQ(r.out[i], 0xee) << room << " " << i;
  }
}

TEST(CavlcEncoder, RefusesWhatDoesNotFit)
{
  bytes p = pps(false);
  bitw sh = p_slice_header(4, 0);
  auto stream_for = [&](uint32_t w, uint32_t h) {
    bytes s = sps(w, h);
    s.insert(s.end(), p.begin(), p.end());
    s.insert(s.end(), {0, 0, 0, 1});
    s.insert(s.end(), sh.b.begin(), sh.b.end());
    return s;
  };
  {
    // 121 columns: beyond the neighbour context.
    rings r(65536, 256, 4096);
    r.code(stream_for(121, 1), 0, std::vector<uint32_t>(121, SKIP));
    EXPECT_TRUE(r.c.encode_error & CAVLC_ERR_TOO_WIDE);
    EXPECT_EQ(r.c.out_bytes, 0u);
  }
  {
    // 120 columns fit.
    rings r(65536, 256, 4096);
    r.code(stream_for(120, 1), 0, std::vector<uint32_t>(120, SKIP));
    EXPECT_EQ(r.c.encode_error, 0u);
  }
  {
    // The output may take 20 bytes before the reader's position: the
    // bytes after them stay as they were.
    rings r(256, 256, 4096);
    r.c.out_room = 20;
    r.code(stream_for(4, 3), 0, std::vector<uint32_t>(12, SKIP));
    EXPECT_TRUE(r.c.encode_error & CAVLC_ERR_OUT_FULL);
    for (size_t i = 20; i < r.out.size(); ++i)
      ASSERT_EQ(r.out[i], 0xee) << i;
  }
  {
    // Records of 12 macroblocks in a 32-byte ring.
    rings r(4096, 256, 32);
    r.code(stream_for(4, 3), 0, std::vector<uint32_t>(8, SKIP));
    EXPECT_TRUE(r.c.encode_error & CAVLC_ERR_MB_OVERRUN);
  }
  {
    // No slice within in_size.
    rings r(4096, 256, 1024);
    bytes s = sps(4, 3);
    r.code(s, 0, {});
    EXPECT_EQ(r.c.encode_error, uint32_t(CAVLC_ERR_NO_SLICE));
    EXPECT_EQ(r.c.in_size, 0u);
  }
}

}  // namespace
