// The video decoder's input file as the DSP's picture source: the screen
// dump shows the file's frames, scaled, only while the decoder drives the
// video input port (set up for a format, a signal present); before its
// set-up and without a signal the usual source is shown.
#include "fake_arm.h"

#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "comsvc/idc/idc.h"
#include "peripheral/adv7403.h"
#include "sim/dsp/dsp_model.h"
#include "sim/models/adv7403_model.h"
#include "support/board_services.h"
#include "support/scratch.h"

using namespace fake_arm;

namespace {

constexpr int W = 320, H = 240, FILE_FRAMES = 6;

std::vector<std::vector<uint8_t>> luma_frames(const std::string &raw)
{
  std::vector<std::vector<uint8_t>> out;
  FILE *f = fopen(raw.c_str(), "rb");
  if (!f)
    return out;
  std::vector<uint8_t> frame(size_t(W) * H * 3 / 2);
  while (fread(frame.data(), 1, frame.size(), f) == frame.size())
    out.emplace_back(frame.begin(), frame.begin() + W * H);
  fclose(f);
  return out;
}

double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
  double se = 0;
  for (size_t i = 0; i < a.size(); i++)
    se += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// The best-matching file frame of each dumped frame and its PSNR.
struct match {
  int frame;
  double db;
};
std::vector<match> best_matches(const std::vector<std::vector<uint8_t>> &dump,
                                const std::vector<std::vector<uint8_t>> &ref)
{
  std::vector<match> out;
  for (const auto &d : dump) {
    match m{-1, 0};
    for (size_t i = 0; i < ref.size(); i++) {
      double db = psnr(d, ref[i]);
      if (db > m.db)
        m = {int(i), db};
    }
    out.push_back(m);
  }
  return out;
}

TEST(DspAvin, DecoderInputFileIsThePictureSourceWhileTheDecoderDrivesTheInput)
{
  std::string dir = std::string(TEST_BINARY_DIR) + "/dsp_avin_" + std::to_string(getpid());
  scratch::keep_until_exit(dir);
  ASSERT_EQ(sh("mkdir -p " + dir + " && echo ok"), "ok\n");
  std::string clip = dir + "/in.y4m", ref = dir + "/ref.yuv";
  // Six distinct frames at the input's 30000/1001 rate, at twice the
  // screen's size: the stand-in's scaler halves them.
  ASSERT_EQ(sh("ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=30000/1001 -frames:v 6 "
               "-pix_fmt yuv420p " +
               clip + " 2>&1"),
            "");
  ASSERT_EQ(sh("ffmpeg -v error -y -i " + clip +
               " -vf scale=320:240:flags=bilinear -f rawvideo -pix_fmt yuv420p " + ref + " 2>&1"),
            "");
  const char *phases[] = {"unset", "driving", "off"};
  auto dump_of = [&](int i) { return dir + "/" + phases[i] + ".y4m"; };
  EXPECT_EQ(board_fixture::run([&] {
              boardsvc::start_base_services();
              ASSERT_EQ(idc_init(), 0);
              boot();
              dsp_wire_vout_t v{};
              v.format = 0, v.frame_rate = 1, v.width = W, v.height = H;
              memcpy(mem(VOUT_BLK), &v, sizeof v);
              adv7403_model_set_signal(ADV7403_SIG_NTSC);
              ASSERT_EQ(dsp_model_set_avin(clip.c_str()), 0);
              wait_ms(40);
              send({bytes(preproc(W, H))});
              for (int phase = 0; phase < 3; phase++) {
                if (phase == 1) {
                  ASSERT_EQ(adv7403_config(15, 3), 0);  // NTSC on the composite input
                  ASSERT_EQ(adv7403_model_driving(), 1);
                } else if (phase == 2) {
                  adv7403_model_set_signal(ADV7403_SIG_OFF);
                }
                wait_ms(40);
                ASSERT_EQ(dsp_model_set_vout_dump(dump_of(phase).c_str()), 0);
                wait_ms(400);
                ASSERT_EQ(dsp_model_set_vout_dump(nullptr), 0);
              }
            }),
            BOARD_STOP_POWER_OFF);
  (void)dsp_model_set_avin(nullptr);
  std::vector<std::vector<uint8_t>> want = luma_frames(ref);
  ASSERT_EQ(want.size(), size_t(FILE_FRAMES));
  for (int phase = 0; phase < 3; phase++) {
    SCOPED_TRACE(phases[phase]);
    // Size and count by ffprobe: one frame per screen tick at 60000/1001.
    std::string probe = sh("ffprobe -v error -count_frames -show_entries stream=width,height,nb_read_frames "
                           "-of csv=p=0 " +
                           dump_of(phase));
    int w = 0, h = 0, n = 0;
    ASSERT_EQ(sscanf(probe.c_str(), "%d,%d,%d", &w, &h, &n), 3) << probe;
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    EXPECT_NEAR(n, 24, 2);
    std::string raw = dir + "/" + phases[phase] + ".yuv";
    ASSERT_EQ(
        sh("ffmpeg -v error -y -i " + dump_of(phase) + " -f rawvideo -pix_fmt yuv420p " + raw + " 2>&1"), "");
    std::vector<std::vector<uint8_t>> got = luma_frames(raw);
    ASSERT_EQ(int(got.size()), n);
    std::vector<match> m = best_matches(got, want);
    if (phase != 1) {
      for (const match &x : m)
        EXPECT_LT(x.db, 20.0) << "a file frame on the screen";
      continue;
    }
    // Each screen picture is a file frame within the scaler's difference
    // from ffmpeg's bilinear scale; they advance one file frame per input
    // picture (two screen ticks), in order and looping over all six.
    std::vector<bool> seen(FILE_FRAMES);
    for (size_t i = 0; i < m.size(); i++) {
      EXPECT_GE(m[i].db, 30.0) << "screen frame " << i;
      seen[size_t(m[i].frame)] = true;
      if (i > 0) {
        int step = (m[i].frame - m[i - 1].frame + FILE_FRAMES) % FILE_FRAMES;
        EXPECT_LE(step, 1) << "screen frame " << i;
      }
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), FILE_FRAMES);
  }
}

}  // namespace
