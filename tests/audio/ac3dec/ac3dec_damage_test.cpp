// A CRC-valid frame carrying a bandwidth code past the 253 bins: the frame
// is muted and flagged, the frames around it decode.
#include <gtest/gtest.h>

#include <vector>

#include "audio/ac3dec/ac3dec_internal.h"
#include "support/audio_ref.h"

namespace {

struct bits_t {
  std::vector<uint8_t> *d;
  size_t base;
  size_t pos;  // bit position from base
  uint32_t get(int n)
  {
    uint32_t v = 0;
    for (int i = 0; i < n; i++, pos++)
      v = v << 1 | (((*d)[base + pos / 8] >> (7 - pos % 8)) & 1);
    return v;
  }
  void put_at(size_t at, uint32_t v, int n)
  {
    for (int i = 0; i < n; i++) {
      size_t b = at + size_t(i);
      uint8_t m = uint8_t(0x80 >> (b % 8));
      uint8_t &byte = (*d)[base + b / 8];
      byte = uint8_t(((v >> (n - 1 - i)) & 1) ? byte | m : byte & ~m);
    }
  }
};

TEST(Ac3Damage, BandwidthCodePastTheBinsIsMuted)
{
  ASSERT_TRUE(have_tool("ffmpeg"));
  std::string file = test_dir("ac3dec") + "/bandwidth.ac3";
  ASSERT_EQ(run_cmd("ffmpeg -v error -y -f lavfi -i \"sine=frequency=440:duration=0.2\" -ac 2 -ar 48000 "
                    "-c:a ac3 -b:a 192k -channel_coupling 0 " +
                    file),
            0);
  std::vector<uint8_t> data = read_file(file);
  const size_t frame = 768, f1 = frame;
  ASSERT_GE(data.size(), 3 * frame);
  // End of the second frame's BSI, from the header command.
  uint16_t words[384];
  for (int i = 0; i < 384; i++)
    words[i] = get_be16(&data[f1 + 2 * size_t(i)]);
  ac3dec_header_request_t hr{5, words, 0, 0, 0};
  ac3dec_reply_t r = ac3dec_dispatch({1, 0, &hr});
  ASSERT_EQ(r.status, 0);
  const ac3dec_frame_info_t *fi = static_cast<const ac3dec_frame_info_t *>(r.record);
  int crc_words = fi->f[2];
  bits_t b{&data, f1,
           size_t(ac3dec_reader_words(&ac3dec_st.rd)) * 16 + size_t(ac3dec_reader_bitpos(&ac3dec_st.rd))};
  // Block 0 of a two-channel stream without coupling, up to chbwcod[0].
  b.get(2);      // blksw
  b.get(2);      // dithflag
  if (b.get(1))  // dynrnge
    b.get(8);
  if (b.get(1)) {             // cplstre
    ASSERT_EQ(b.get(1), 0u);  // cplinu
  }
  if (b.get(1))  // rematstr
    b.get(4);
  ASSERT_NE(b.get(2), 0u);  // chexpstr[0]
  b.get(2);                 // chexpstr[1]
  b.put_at(b.pos, 63, 6);   // chbwcod[0]: end bin 262
  // A CRC over words 1 .. f[2] of 0 again: choose crc1 to match.
  for (uint32_t c = 0; c < 65536; c++) {
    put_be16(&data[f1 + 2], uint16_t(c));
    for (int i = 1; i <= crc_words; i++)
      words[i] = get_be16(&data[f1 + 2 * size_t(i)]);
    ac3dec_crc_request_t cr{0, words + 1, {0, 0, 0}, int16_t(crc_words)};
    if (ac3dec_dispatch({2, 0, &cr}).status == 0)
      break;
  }
  ac3dec_fe_config_t cfg{};
  cfg.outmode = 2;
  cfg.pcm_scale = INT32_MAX;
  ac3dec_fe_init(&cfg);
  static int16_t pcm[1536 * 6];
  for (int f = 0; f < 3; f++) {
    ac3dec_fe_frame_t info{};
    ASSERT_EQ(ac3dec_fe_decode_frame(&data[size_t(f) * frame], uint32_t(frame), pcm, &info), int32_t(frame));
    for (int blk = 0; blk < 6; blk++)
      EXPECT_EQ(info.status[blk], f == 1 ? AC3DEC_MUTED : AC3DEC_OK) << "frame " << f << " block " << blk;
    EXPECT_EQ((info.errbits >> 14) & 1, f == 1 ? 1u : 0u) << "frame " << f;
    EXPECT_LE(ac3dec_st.endmant[0], 253) << "frame " << f;  // never past the bins
  }
}

}  // namespace
