// H.264 decoding driven through the operation API on the board's own DSP:
// a stream made by ffmpeg, fed through the video decode object in two parts,
// is shown picture for picture as ffmpeg decodes it, with pause, step and
// resume, and the decode status the interface keeps follows.
#include <sstream>
#include <string>

#include "iav_fixture.h"
#include "platform/dsp/dsp_test.h"

using namespace iavfix;

namespace {

std::string sh(const std::string &cmd)
{
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

std::vector<std::string> framemd5(const std::string &path)
{
  std::istringstream in(sh("ffmpeg -v error -i " + path + " -f framemd5 - 2>&1"));
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#')
      out.push_back(line.substr(line.rfind(' ') + 1));
  return out;
}

std::vector<uint8_t> read_file(const std::string &path)
{
  std::vector<uint8_t> b;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return b;
  int c;
  while ((c = fgetc(f)) != EOF)
    b.push_back(uint8_t(c));
  fclose(f);
  return b;
}

size_t shown() { return dsp_test::decoded_md5s().size(); }

}  // namespace

TEST(DspDecodeApi, PicturesEqualFfmpegsDecodeWithPauseStepAndResume)
{
  std::string file = std::string(TEST_BINARY_DIR) + "/iav_decode.h264";
  ASSERT_EQ(sh("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30000/1001 -frames:v 36 "
               "-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p " + file + " 2>&1"), "");
  std::vector<uint8_t> es = read_file(file);
  std::vector<std::string> want = framemd5(file);
  ASSERT_EQ(want.size(), 36u);
  for (uint8_t b : {0, 0, 0, 1, 0x0a})   // end of sequence
    es.push_back(b);

  ASSERT_TRUE(run([&] {
    place_partition(part_image());
    ASSERT_EQ(ucld_init(), 0);
    ASSERT_EQ(dsp_boot(0), 0) << ring_text();
    ASSERT_EQ(dsp_change_mode(DECODE_MODE), 0) << ring_text();
    (void)dly_tsk(100);
    ASSERT_EQ(iav_get_dec_state(), uint32_t(DEC_IDLE_STATE));

    uint32_t obj = iavobj_create(0x100000, 0x400);
    ASSERT_NE(obj, 0u);
    uint32_t base = iavobj_get_bits_base(obj);
    ASSERT_LT(es.size(), 0x100000u);
    memcpy(reinterpret_cast<void *>(uintptr_t(base)), es.data(), es.size());

    uint8_t setup[52] = {};
    put_le32(setup + 40, obj);
    put_le32(setup + 48, 1);                     // the first object feeds the decoder
    ASSERT_EQ(start_h264_decode_setup(setup), 0) << ring_text();
    // The play operations refuse what the play state does not allow.
    EXPECT_EQ(set_video_trick_play(3), -1);
    EXPECT_TRUE(printed("ERR : PLAYBACK_RESUME command unsuitable"));

    uint32_t half = base + uint32_t(es.size() / 2);
    uint8_t dec[28] = {};
    put_le32(dec + 0, base);
    put_le32(dec + 4, half);
    put_le32(dec + 8, 36);                       // num_pics
    put_le32(dec + 12, 0xffffffffu);             // num_frame_decode
    ASSERT_EQ(start_h264_decode(dec), 0) << ring_text();
    (void)dly_tsk(200);
    EXPECT_EQ(iav_get_dec_state(), uint32_t(DEC_H264DEC_STATE));
    size_t early = shown();                      // the decode start began the count
    EXPECT_GT(early, 2u);
    EXPECT_LT(early, 12u);                       // paced by the display clock

    ASSERT_EQ(set_video_trick_play(2), 0);       // pause
    EXPECT_EQ(dsp_api_video.play_state, 2u);
    size_t paused = shown();
    (void)dly_tsk(200);
    EXPECT_EQ(shown(), paused);
    ASSERT_EQ(set_video_trick_play(4), 0);       // step: one more picture
    (void)dly_tsk(50);
    EXPECT_EQ(shown(), paused + 1);
    EXPECT_EQ(set_video_trick_play(2), -1);      // already paused
    ASSERT_EQ(set_video_trick_play(3), 0);       // resume
    EXPECT_EQ(dsp_api_video.play_state, 1u);

    ASSERT_EQ(dsp_cmd_h264_bits_fifo_update(base, base + uint32_t(es.size()), 0), 0);
    (void)dly_tsk(2000);
    EXPECT_EQ(iav_get_decoded_pic_number(), 36u);
    uint32_t pts = 0, clock = 0;
    iav_get_dec_pts_clock(&pts, &clock);
    EXPECT_EQ(pts, 35u * 3003u);
    EXPECT_EQ(iav_get_dec_error_count(), 0u);

    ASSERT_EQ(stop_h264_decode(1), 0);           // stop, keeping the picture
    (void)dly_tsk(100);
    EXPECT_EQ(iav_get_dec_state(), uint32_t(DEC_H264DEC_IDLE_STATE));
    EXPECT_EQ(stop_h264_decode(1), -1);
  }, true, true));

  EXPECT_EQ(dsp_test::decoded_md5s(), want);
}
