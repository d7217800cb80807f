// The encoder's replay control: with a pre-encoded Annex B file set, a
// recording hands out that file's access units one a frame, looping,
// with their frame types, in place of encoding.
#include "fake_arm.h"

#include <unistd.h>

#include "sim/dsp/dsp_model.h"

using namespace fake_arm;

namespace {

TEST(DspReplay, RecordingHandsOutTheFilesAccessUnitsLooping)
{
  std::string src = std::string(TEST_BINARY_DIR) + "/dsp_replay_src.h264";
  std::string out = std::string(TEST_BINARY_DIR) + "/dsp_replay_out.h264";
  // Two closed 12-picture GOPs with a fixed pattern of two B pictures, the same shape as the M=3,
  // N=12 setup sent below. stderr joins the output, so an empty string means ffmpeg had nothing to
  // complain about.
  EXPECT_EQ(sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x176:rate=30000/1001 -frames:v 24 "
               "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -x264-params "
               "aud=1:bframes=2:b-adapt=0:b-pyramid=none:keyint=12:min-keyint=12:scenecut=0:open-gop=0 " +
               src + " 2>&1"),
            "");
  ASSERT_EQ(dsp_model_set_replay(src.c_str()), 0);
  std::vector<dsp_wire_desc_t> descs;
  EXPECT_EQ(board_fixture::run([&] {
              boot();
              wait_ms(40);
              dsp_wire_h264_encode_t e{};
              e.code = DSP_CMD_H264_ENCODE;
              send({bytes(preproc(320, 176)), bytes(h264_setup(3, 12, 1, 1000000)), bytes(e)});
              FILE *f = fopen(out.c_str(), "wb");
              uint32_t slot = 0;
              // Also records whether the stop was sent: it is set to 0 then, so the command goes
              // out once while the loop keeps draining until the end-of-stream descriptor.
              vtime_t end = vcpu_now() + 2 * VTIME_S;
              bool eos = false;
              while (!eos) {
                wait_ms(5);
                if (vcpu_now() >= end && descs.empty() == false && end != 0) {
                  dsp_wire_h264_stop_t s{DSP_CMD_H264_STOP, 1};
                  send({bytes(s)});
                  end = 0;
                }
                for (;;) {
                  dsp_wire_desc_t d;
                  memcpy(&d, mem(INFO + slot * 16), 16);
                  if (d.info == 0)
                    break;
                  // A slot counts as filled while info is nonzero, so it is cleared once read;
                  // otherwise the old entry would read as a new picture after the index wraps at
                  // 0x4000 / 16 = 1024.
                  memset(mem(INFO + slot * 16), 0, 16);
                  slot = (slot + 1) % (INFO_LEN / 16);
                  if (d.frame_no == DSP_WIRE_EOS_FRAME) {
                    eos = true;
                    break;
                  }
                  descs.push_back(d);
                  // The upper 24 bits of info are the byte count, the low three the frame type
                  // checked further down. The OR turns the physical address into one that mem()
                  // can read.
                  for (uint32_t i = 0, a = d.addr | 0xc0000000u; i < (d.info >> 8); i++) {
                    uint32_t p = a + i;
                    // An access unit may run over the ring's end: 0xc1400000 reads from
                    // 0xc1000000.
                    fputc(*mem(p > BITS + BITS_LEN - 1 ? p - BITS_LEN : p), f);
                  }
                }
              }
              fclose(f);
            }),
            BOARD_STOP_POWER_OFF);
  EXPECT_EQ(dsp_model_set_replay(nullptr), 0);
  // Two seconds: 60 pictures, the 24 of the file two and a half times.
  ASSERT_GE(descs.size(), 48u);
  std::string want_types = sh("ffprobe -v error -show_entries packet=flags -of csv=p=0 " + src);
  std::string got_types = sh("ffprobe -v error -show_entries packet=flags -of csv=p=0 " + out);
  // An empty list would keep the loop below from ever ending.
  ASSERT_FALSE(want_types.empty());
  std::string looped;
  while (looped.size() < got_types.size())
    looped += want_types;
  // The recording may stop in mid-loop, so the repeated list is cut to its length.
  EXPECT_EQ(got_types, looped.substr(0, got_types.size()));
  for (size_t i = 0; i < descs.size(); i += 24)
    EXPECT_EQ(descs[i].info & 7, uint32_t(DSP_FT_IDR)) << i;
  // The pictures decode to the file's, loop after loop.
  std::string md5_src = sh("ffmpeg -v error -i " + src + " -f framemd5 - | grep -v '^#' | cut -d, -f6");
  // Only the hash column is compared, as timestamps differ between loops; 48 frames are exactly
  // two passes.
  std::string md5_out = sh("ffmpeg -v error -i " + out +
                           " -frames:v 48 -f framemd5 - | grep -v '^#' | cut -d, -f6");
  EXPECT_EQ(md5_out, md5_src + md5_src);
  unlink(src.c_str());
  unlink(out.c_str());
}

}  // namespace
