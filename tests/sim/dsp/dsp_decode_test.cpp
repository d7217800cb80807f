/*
 * Plays an H.264 stream and a JPEG made by ffmpeg through the DSP model in decode mode and holds
 * the shown pictures against ffmpeg's own decode. The expected hashes are computed before the
 * board runs. Inside the run the coded bytes are copied to DEC_BITS, a set-up command names the
 * buffer and a decode command names the filled range. The model records a hash for each shown
 * picture, and these are compared once the board has stopped. The still test then goes the other
 * way and has the shown picture encoded again.
 */
#include "fake_arm.h"

#include <string>

#include "sim/dsp/dsp_model.h"
#include "tools/common/read_file.h"

using namespace fake_arm;

namespace {

// One megabyte in ARM addresses. Commands carry phys() of them, and the limit they name is the
// last byte of the buffer, hence the - 1.
constexpr uint32_t DEC_BITS = 0xc1000000u;
constexpr uint32_t DEC_LEN = 0x100000u;

std::vector<uint8_t> read_file(const std::string &path) { return read_whole_file(path.c_str()); }

using shell::framemd5;

// The newest message is fetched in the encode layout and its bytes are reread in the decode
// layout, which means something only while the DSP is in decode mode. The decode struct must not
// be larger than the encode one, or the copy would read past it.
dsp_wire_dec_msg_t dec_latest()
{
  dsp_wire_enc_msg_t e = latest();
  dsp_wire_dec_msg_t m;
  memcpy(&m, &e, sizeof m);
  return m;
}

// A stream with B pictures made by ffmpeg, fed in two parts: the shown
// pictures are exactly ffmpeg's decode, in display order and paced by the
// display clock; pause freezes, step shows one more, stop keeps the picture.
TEST(DspDecode, PicturesEqualFfmpegsDecodeWithPauseStepAndStop)
{
  std::string file = std::string(TEST_BINARY_DIR) + "/dsp_dec.h264";
  ASSERT_EQ(sh("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=30000/1001 -frames:v 40 "
               "-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p " +
               file + " 2>&1"),
            "");
  std::vector<uint8_t> es = read_file(file);
  std::vector<std::string> want = framemd5(file);
  ASSERT_EQ(want.size(), 40u);
  // Added after the hashes were taken, so the expected pictures are unaffected, but the five bytes
  // count in es.size() and so in the read position checked below.
  for (uint8_t b : {0, 0, 0, 1, 0x0a})  // end of sequence
    es.push_back(b);
  ASSERT_LT(es.size(), DEC_LEN);
  EXPECT_EQ(board_fixture::run([&] {
              options o;
              o.mode = 1;
              boot(o);
              dsp_wire_vout_t v{};
              v.format = 0, v.frame_rate = 1, v.width = 320, v.height = 240;
              memcpy(mem(VOUT_BLK), &v, sizeof v);
              memcpy(mem(DEC_BITS), es.data(), es.size());
              wait_ms(40);
              dsp_wire_h264_dec_setup_t s{};
              s.code = DSP_CMD_H264_DEC_SETUP;
              s.bits_fifo_base = phys(DEC_BITS), s.bits_fifo_limit = phys(DEC_BITS + DEC_LEN - 1);
              dsp_wire_h264_decode_t c{};
              c.code = DSP_CMD_H264_DECODE;
              c.bits_fifo_start = phys(DEC_BITS);
              // Half the bytes is an arbitrary cut that may fall inside a picture; the decoder has
              // to carry on cleanly from it when the rest arrives.
              c.bits_fifo_end = phys(DEC_BITS + uint32_t(es.size() / 2));
              send({bytes(s), bytes(c)});
              wait_ms(200);
              EXPECT_EQ(dec_latest().state, 1u);
              size_t early = dsp_test::decoded_md5s().size();
              EXPECT_GT(early, 2u);
              // 200 ms are 12 ticks, so about 6 pictures are due; a decoder showing one per tick
              // would reach the bound.
              EXPECT_LT(early, 12u);  // about one picture per two 60 Hz ticks
              // The argument selects the action: 0 pauses, 2 steps one picture, 1 plays on.
              send({bytes(dsp_wire_word_t{DSP_CMD_TRICKPLAY, 0})});
              wait_ms(50);
              // Counted 50 ms after the command, so that a picture shown before the pause took
              // hold is included.
              size_t paused = dsp_test::decoded_md5s().size();
              wait_ms(200);
              EXPECT_EQ(dsp_test::decoded_md5s().size(), paused);
              send({bytes(dsp_wire_word_t{DSP_CMD_TRICKPLAY, 2})});
              wait_ms(100);
              EXPECT_EQ(dsp_test::decoded_md5s().size(), paused + 1);
              // Playing on and moving the end of the data from the half to the whole stream go out
              // in one batch.
              send({bytes(dsp_wire_word_t{DSP_CMD_TRICKPLAY, 1}),
                    bytes(dsp_wire_bits_update_t{DSP_CMD_BITS_FIFO_UPDATE, phys(DEC_BITS),
                                                 phys(DEC_BITS + uint32_t(es.size())), 0})});
              // Some 34 pictures remain, which take about 1.1 s at two ticks each.
              wait_ms(2000);
              dsp_wire_dec_msg_t m = dec_latest();
              EXPECT_EQ(m.decoded_pic_number, 40u);
              EXPECT_EQ(m.bits_read_pos, phys(DEC_BITS + uint32_t(es.size())));
              // PTS run at 90 kHz, 3003 per picture at 30000/1001; the 40th picture is at 39 *
              // 3003 = 117117.
              EXPECT_EQ(m.latest_pts, 39u * 3003u);
              EXPECT_EQ(m.error_status, 0u);
              EXPECT_NE(m.yuv422_y_addr, 0u);
              send({bytes(dsp_wire_word_t{DSP_CMD_DECODE_STOP, 1})});
              wait_ms(20);
              EXPECT_EQ(dec_latest().state, 4u);  // the transition is reported first
              wait_ms(50);
              EXPECT_EQ(dec_latest().state, 2u);
              std::string png = std::string(TEST_BINARY_DIR) + "/dsp_dec.png";
              char err[128];
              // Taken after the stop, so it succeeds only if the last picture is still there.
              EXPECT_EQ(dsp_model_snap(png.c_str(), DSP_SNAP_DECODED, err, sizeof err), 0) << err;
            }),
            BOARD_STOP_POWER_OFF);
  // Comparing whole lists catches a dropped, repeated or reordered picture as well as a wrong one.
  EXPECT_EQ(dsp_test::decoded_md5s(), want);
}

// A JPEG made by ffmpeg, decoded in decode mode, is shown as ffmpeg decodes
// it, in the still state; captured again, it is a JPEG of the shown picture
// and its thumbnail in the two parts of the receiving ring.
TEST(DspDecode, JpegStillIsShownAsFfmpegDecodesItAndCapturedBack)
{
  std::string file = std::string(TEST_BINARY_DIR) + "/dsp_dec_still.jpg";
  ASSERT_EQ(sh("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240 -frames:v 1 -pix_fmt yuvj420p " + file +
               " 2>&1"),
            "");
  std::vector<uint8_t> jpg = read_file(file);
  std::vector<std::string> want = framemd5(file);
  ASSERT_EQ(want.size(), 1u);
  // The last 0xc800 (51200) bytes of the ring take the thumbnail, which leaves 0x13800 (79872) for
  // the main picture.
  constexpr uint32_t CAP = 0xc1200000u, CAP_LEN = 0x20000u;
  dsp_wire_dec_msg_t shown{}, captured{};
  std::string main_file = std::string(TEST_BINARY_DIR) + "/dsp_capture.jpg";
  std::string thumb_file = std::string(TEST_BINARY_DIR) + "/dsp_capture_thumb.jpg";
  EXPECT_EQ(board_fixture::run([&] {
              options o;
              o.mode = 1;
              boot(o);
              dsp_wire_vout_t v{};
              v.format = 0, v.frame_rate = 1, v.width = 320, v.height = 240;
              memcpy(mem(VOUT_BLK), &v, sizeof v);
              memcpy(mem(DEC_BITS), jpg.data(), jpg.size());
              wait_ms(40);
              dsp_wire_jpeg_dec_setup_t s{};
              s.code = DSP_CMD_JPEG_DEC_SETUP;
              s.bits_fifo_base = phys(DEC_BITS), s.bits_fifo_limit = phys(DEC_BITS + DEC_LEN - 1);
              dsp_wire_jpeg_decode_t d{};
              d.code = DSP_CMD_JPEG_DECODE;
              d.bits_fifo_start = phys(DEC_BITS), d.bits_fifo_end = phys(DEC_BITS + uint32_t(jpg.size()));
              send({bytes(s), bytes(d)});
              wait_ms(60);
              // Kept before the capture is sent, since later messages report on that instead.
              shown = dec_latest();
              dsp_wire_capture_still_t c{};
              c.code = DSP_CMD_CAPTURE_STILL;
              c.coded_pic_base = phys(CAP), c.coded_pic_limit = phys(CAP + CAP_LEN - 0xc800 - 1);
              c.thumbnail_pic_base = phys(CAP + CAP_LEN - 0xc800),
              c.thumbnail_pic_limit = phys(CAP + CAP_LEN - 1);
              c.thumbnail_width = 160, c.thumbnail_height = 120;
              send({bytes(c)});
              wait_ms(60);
              captured = dec_latest();
              for (int i = 0; i < 16; i++) {  // the message of the capture carries the sizes
                dsp_wire_enc_msg_t e = enc_msg(i);
                dsp_wire_dec_msg_t m;
                memcpy(&m, &e, sizeof m);
                // The newest message may already have lost the sizes, so the ring is searched for
                // the lowest-numbered one that has both. If 9 is the newest without sizes while 7
                // and 8 have them, 7 is kept.
                if (m.jpeg_capture_count == 1 && m.luma_size && m.chroma_size &&
                    (captured.luma_size == 0 || m.msg_number < captured.msg_number))
                  captured = m;
              }
              FILE *f = fopen(main_file.c_str(), "wb");
              // In the capture's message luma_size and chroma_size are the byte lengths of the
              // main JPEG and the thumbnail.
              fwrite(mem(CAP), 1, captured.luma_size, f);
              fclose(f);
              f = fopen(thumb_file.c_str(), "wb");
              fwrite(mem(CAP + CAP_LEN - 0xc800), 1, captured.chroma_size, f);
              fclose(f);
            }),
            BOARD_STOP_POWER_OFF);
  EXPECT_EQ(shown.state, 5u);
  EXPECT_EQ(shown.decoded_pic_number, 1u);
  EXPECT_EQ(shown.jpeg_width, 320u);
  EXPECT_EQ(shown.jpeg_height, 240u);
  // The chroma follows 320 * 240 = 76800 bytes of luma directly, so the rows have no padding.
  EXPECT_EQ(shown.jpeg_uv_addr, shown.jpeg_y_addr + 320u * 240u);
  // Still one picture after the capture: encoding it again does not count as a decode.
  ASSERT_EQ(dsp_test::decoded_md5s().size(), 1u);
  EXPECT_EQ(dsp_test::decoded_md5s()[0], want[0]);
  EXPECT_EQ(captured.jpeg_capture_count, 1u);
  EXPECT_GT(captured.luma_size, 0u);
  EXPECT_GT(captured.chroma_size, 0u);
  EXPECT_EQ(sh("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + main_file), "320,240\n");
  EXPECT_EQ(sh("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + thumb_file), "160,120\n");
  for (const std::string &f : {main_file, thumb_file})
    EXPECT_EQ(sh("ffmpeg -v error -xerror -err_detect explode -i " + f + " -f null - 2>&1"), "") << f;
}

}  // namespace
