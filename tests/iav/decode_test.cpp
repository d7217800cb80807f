// H.264 decoding driven through the operation API on the board's own DSP:
// a stream made by ffmpeg, fed through the video decode object in two parts,
// is shown picture for picture as ffmpeg decodes it, with pause, step and
// resume, and the decode status the interface keeps follows.
#include <string>

#include "iav_fixture.h"
#include "support/shell.h"
#include "iav/status/iav_status.h"
#include "sim/dsp/dsp_test.h"
#include "tools/common/read_file.h"

using namespace iavfix;

namespace {

using shell::framemd5;

std::vector<uint8_t> read_file(const std::string &path) { return read_whole_file(path.c_str()); }

// The DSP keeps one MD5 per picture shown, so this count is compared before and after a wait to
// tell whether the display moved.
size_t shown() { return dsp_test::decoded_md5s().size(); }

}  // namespace

TEST(DspDecodeApi, PicturesEqualFfmpegsDecodeWithPauseStepAndResume)
{
  std::string file = std::string(TEST_BINARY_DIR) + "/iav_decode.h264";
  // With 2>&1 ffmpeg's errors land in the output, so an empty string means success. B pictures
  // make decode order differ from display order, so the final MD5 comparison covers reordering
  // too.
  ASSERT_EQ(shell::output("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30000/1001 -frames:v 36 "
                          "-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p " +
                          file + " 2>&1"),
            "");
  std::vector<uint8_t> es = read_file(file);
  std::vector<std::string> want = framemd5(file);
  ASSERT_EQ(want.size(), 36u);
  for (uint8_t b : {0, 0, 0, 1, 0x0a})  // end of sequence
    es.push_back(b);

  // A failed ASSERT inside the lambda leaves only the lambda; the checks below still run unless
  // run() returns false.
  ASSERT_TRUE(run(
      [&] {
        place_partition(part_image());
        ASSERT_EQ(ucld_init(), 0);
        ASSERT_EQ(dsp_boot(0), 0) << ring_text();
        // The boot ends in encode idle, so decode mode has to be asked for before the decode idle
        // state can be seen.
        ASSERT_EQ(dsp_change_mode(DECODE_MODE), 0) << ring_text();
        (void)dly_tsk(100);
        ASSERT_EQ(iav_get_dec_state(), uint32_t(DEC_IDLE_STATE));

        uint32_t obj = iavobj_create(0x100000, 0x400);
        ASSERT_NE(obj, 0u);
        uint32_t base = iavobj_get_bits_base(obj);
        // The stream is copied in one piece from the base, so it must fit in the object's ring
        // without wrapping.
        ASSERT_LT(es.size(), 0x100000u);
        memcpy(reinterpret_cast<void *>(uintptr_t(base)), es.data(), es.size());

        uint8_t setup[52] = {};
        put_le32(setup + 40, obj);
        put_le32(setup + 48, 1);  // the first object feeds the decoder
        ASSERT_EQ(start_h264_decode_setup(setup), 0) << ring_text();
        // The play operations refuse what the play state does not allow.
        EXPECT_EQ(set_video_trick_play(3), -1);
        EXPECT_TRUE(printed("ERR : PLAYBACK_RESUME command unsuitable"));

        // The split falls at a byte count, not at a picture boundary, so the decoder must cope
        // with a picture cut short until the rest is announced.
        uint32_t half = base + uint32_t(es.size() / 2);
        uint8_t dec[28] = {};
        put_le32(dec + 0, base);
        put_le32(dec + 4, half);
        put_le32(dec + 8, 36);            // num_pics
        put_le32(dec + 12, 0xffffffffu);  // num_frame_decode
        ASSERT_EQ(start_h264_decode(dec), 0) << ring_text();
        (void)dly_tsk(200);
        EXPECT_EQ(iav_get_dec_state(), uint32_t(DEC_H264DEC_STATE));
        // 200 ms at 30000/1001 pictures per second is about 6 periods, inside the bounds of 3 to
        // 11; decoding at full speed could run past them.
        size_t early = shown();  // the decode start began the count
        EXPECT_GT(early, 2u);
        EXPECT_LT(early, 12u);  // paced by the display clock

        ASSERT_EQ(set_video_trick_play(2), 0);  // pause
        EXPECT_EQ(dsp_api_video.play_state, 2u);
        size_t paused = shown();
        (void)dly_tsk(200);
        // An unpaused display would have added about 6 pictures in this time.
        EXPECT_EQ(shown(), paused);
        // The 50 ms wait is longer than one picture period of about 33.4 ms, so the stepped
        // picture has time to appear. The step leaves the state paused, which is why a second
        // pause is refused below.
        ASSERT_EQ(set_video_trick_play(4), 0);  // step: one more picture
        (void)dly_tsk(50);
        EXPECT_EQ(shown(), paused + 1);
        EXPECT_EQ(set_video_trick_play(2), -1);  // already paused
        ASSERT_EQ(set_video_trick_play(3), 0);   // resume
        EXPECT_EQ(dsp_api_video.play_state, 1u);

        // Moves the end of the valid data from the halfway point to the end of the stream,
        // releasing the second half, which is already in memory.
        ASSERT_EQ(dsp_cmd_h264_bits_fifo_update(base, base + uint32_t(es.size()), 0), 0);
        (void)dly_tsk(2000);
        EXPECT_EQ(iav_get_decoded_pic_number(), 36u);
        uint32_t pts = 0, clock = 0;
        iav_get_dec_pts_clock(&pts, &clock);
        // A picture lasts 3003 ticks of the 90 kHz clock (90000 * 1001 / 30000). The first has PTS
        // 0, so the 36th has 35 * 3003 = 105105.
        EXPECT_EQ(pts, 35u * 3003u);
        EXPECT_EQ(iav_get_dec_error_count(), 0u);

        ASSERT_EQ(stop_h264_decode(1), 0);  // stop, keeping the picture
        (void)dly_tsk(100);
        EXPECT_EQ(iav_get_dec_state(), uint32_t(DEC_H264DEC_IDLE_STATE));
        // The first stop already brought the decoder to idle, so there is nothing left to stop.
        EXPECT_EQ(stop_h264_decode(1), -1);
      },
      true, true));

  // Comparing the whole lists checks count and order as well as content: pause, step and resume
  // may neither drop nor repeat a picture.
  EXPECT_EQ(dsp_test::decoded_md5s(), want);
}

// A JPEG decoded through the operation API is shown in the still state; its
// capture arrives in the capture object as the picture and its thumbnail,
// announced on the object's mailbox.
TEST(DspDecodeApi, JpegStillDecodedAndCapturedThroughTheApi)
{
  std::string file = std::string(TEST_BINARY_DIR) + "/iav_still_in.jpg";
  ASSERT_EQ(
      shell::output("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240 -frames:v 1 -pix_fmt yuvj420p " +
                    file + " 2>&1"),
      "");
  std::vector<uint8_t> jpg = read_file(file);
  std::vector<std::string> want = framemd5(file);
  std::string main_file = std::string(TEST_BINARY_DIR) + "/iav_capture.jpg";
  std::string thumb_file = std::string(TEST_BINARY_DIR) + "/iav_capture_thumb.jpg";
  ASSERT_TRUE(run(
      [&] {
        place_partition(part_image());
        ASSERT_EQ(ucld_init(), 0);
        ASSERT_EQ(dsp_boot(0), 0) << ring_text();
        ASSERT_EQ(dsp_change_mode(DECODE_MODE), 0) << ring_text();
        (void)dly_tsk(100);
        // The first object holds the JPEG to decode, the second receives the captured pictures.
        uint32_t in = iavobj_create(0x40000, 0x400), out = iavobj_create(0x20000, 0x400);
        ASSERT_NE(in, 0u);
        ASSERT_NE(out, 0u);
        uint32_t base = iavobj_get_bits_base(in);
        memcpy(reinterpret_cast<void *>(uintptr_t(base)), jpg.data(), jpg.size());
        uint8_t setup[20] = {};
        put_le32(setup, in);
        setup[16] = 0x10, setup[17] = 0x80, setup[18] = 0x80;
        ASSERT_EQ(start_jpeg_decode_setup(setup), 0) << ring_text();
        uint8_t dec[24] = {};
        put_le32(dec, base);
        put_le32(dec + 4, base + uint32_t(jpg.size()));
        put_le32(dec + 16, 1);
        ASSERT_EQ(start_jpeg_decode(dec), 0);
        (void)dly_tsk(100);
        EXPECT_EQ(iav_get_dec_state(), uint32_t(DEC_JPEGSTILL_STATE));
        EXPECT_EQ(iav_get_decoded_pic_number(), 1u);

        int q = cre_mqueue(16);
        ASSERT_GT(q, 0);
        // The record is packed: the thumbnail size at 0 and 2, 128 table bytes at 11 to 138, and
        // the object at 139 to 142, which is not 4-byte aligned.
        static uint8_t cap[143];
        memset(cap, 0, sizeof cap);
        put_le16(cap, 160);
        put_le16(cap + 2, 120);
        for (int i = 0; i < 128; i++)
          cap[11 + i] = uint8_t(3 + i % 7);
        put_le32(cap + 139, out);
        // The output object and its mailbox threshold are set before the capture, so that its
        // announcement has somewhere to go.
        ASSERT_EQ(set_still_pic_obj(cap), 0);
        ASSERT_EQ(iavobj_set_frame_thres(q, out, 1), 0);
        ASSERT_EQ(capture_still_picture(), 0) << ring_text();
        (void)dly_tsk(100);
        uint32_t code = 0, p1 = 0, p2 = 0;
        ASSERT_EQ(prcv_mqueue(q, &code, &p1, &p2), 0);
        EXPECT_EQ(code, uint32_t(IAV_MSG_JPEG_READY));
        // Matches the two descriptors the loop below takes out, main picture first and thumbnail
        // second.
        EXPECT_EQ(p1, 2u);
        for (const std::string &name : {main_file, thumb_file}) {
          bits_info_t *d = iavobj_peek_next_frame(out, 1);
          ASSERT_NE(d, nullptr);
          FILE *f = fopen(name.c_str(), "wb");
          ASSERT_NE(f, nullptr);
          // The upper 24 bits of size_type hold the byte count and the low 8 the type: 0x123405 is
          // 0x1234 bytes of type 5. The data is written out before its descriptor is removed.
          fwrite(reinterpret_cast<const void *>(uintptr_t(d->addr)), 1, d->size_type >> 8, f);
          fclose(f);
          ASSERT_EQ(iavobj_remove_next_frame(out), 0);
        }
      },
      true, true));
  // Still one picture after the capture, which must not add to the display; the assertion also
  // guards the index below.
  ASSERT_EQ(dsp_test::decoded_md5s().size(), 1u);
  EXPECT_EQ(dsp_test::decoded_md5s()[0], want[0]);
  EXPECT_EQ(shell::output("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + main_file),
            "320,240\n");
  EXPECT_EQ(shell::output("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + thumb_file),
            "160,120\n");
  EXPECT_EQ(shell::output("ffmpeg -v error -xerror -i " + main_file + " -f null - 2>&1"), "");
}
