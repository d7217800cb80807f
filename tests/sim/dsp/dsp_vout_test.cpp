#include "fake_arm.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "sim/board/monitor.h"
#include "chip/vout.h"
#include "platform/bus/io.h"
#include "sim/dsp/dsp_model.h"

using namespace fake_arm;

namespace {

constexpr uint32_t OSD = 0xc0200000u;

// The screen: the encode picture scaled to 320x240 with an OSD plane of one
// opaque white box (index 7) and a half-transparent black one (index 9).
TEST(DspVout, ScreenComposesThePictureAndTheOsdIntoAPng)
{
  std::string png = std::string(TEST_BINARY_DIR) + "/dsp_snap.png";
  std::string dump = std::string(TEST_BINARY_DIR) + "/dsp_vout.y4m";
  std::string rgb = std::string(TEST_BINARY_DIR) + "/dsp_snap.rgb";
  ASSERT_EQ(dsp_model_set_vout_dump(dump.c_str()), 0);
  EXPECT_EQ(board_fixture::run([&] {
              boot();
              dsp_wire_vout_t v{};
              v.format = 0, v.frame_rate = 1, v.width = 320, v.height = 240;
              v.osd1_addr = phys(OSD), v.osd1_width = 320, v.osd1_height = 240, v.osd1_pitch = 320;
              memcpy(mem(VOUT_BLK), &v, sizeof v);
              memset(mem(OSD), 0, 320 * 240);
              for (int y = 10; y < 50; y++) {
                memset(mem(OSD + uint32_t(y) * 320 + 10), 7, 40);
                memset(mem(OSD + uint32_t(y) * 320 + 100), 9, 40);
              }
              writel(0x60008800u + 7 * 4, 0xfu << 28 | 235u << 16 | 128u << 8 | 128u);  // white, opaque
              writel(0x60008800u + 9 * 4, 0x8u << 28 | 16u << 16 | 128u << 8 | 128u);   // black, about half
              writel(VOUT_REG(VOUT_L2_CTRL), VOUT_LAYER_ENABLE | 0xfu << 8);            // the OSD layer on
              wait_ms(40);
              send({bytes(preproc(64, 48))});
              wait_ms(200);
              char err[128];
              EXPECT_EQ(dsp_model_snap(png.c_str(), DSP_SNAP_VOUT, err, sizeof err), 0) << err;
              EXPECT_EQ(dsp_model_snap(png.c_str(), DSP_SNAP_DECODED, err, sizeof err), -1);
              EXPECT_EQ(dsp_model_snap(png.c_str(), DSP_SNAP_VOUT, err, sizeof err), 0) << err;
            }),
            BOARD_STOP_POWER_OFF);
  ASSERT_EQ(dsp_model_set_vout_dump(nullptr), 0);
  EXPECT_NE(sh("file " + png).find("PNG image data, 320 x 240"), std::string::npos);
  ASSERT_EQ(sh("ffmpeg -v error -y -i " + png + " -f rawvideo -pix_fmt rgb24 " + rgb + " 2>&1"), "");
  FILE *f = fopen(rgb.c_str(), "rb");
  ASSERT_TRUE(f);
  std::vector<uint8_t> px(320 * 240 * 3);
  ASSERT_EQ(fread(px.data(), 1, px.size(), f), px.size());
  fclose(f);
  auto at = [&](int x, int y) { return &px[size_t(y * 320 + x) * 3]; };
  EXPECT_GE(at(20, 20)[0], 250);  // the opaque white box
  EXPECT_GE(at(20, 20)[2], 250);
  // The half-transparent box darkens what lies under it; index 0 leaves it.
  int under = at(120, 60)[0] + at(120, 60)[1] + at(120, 60)[2];
  int boxed = at(120, 20)[0] + at(120, 20)[1] + at(120, 20)[2];
  EXPECT_LT(boxed, under * 3 / 4);
  EXPECT_GT(boxed, 0);
  // The preview under the OSD: the pattern's bars are not grey.
  EXPECT_NE(at(200, 100)[0], at(200, 100)[2]);
  // The dump: one frame per VOUT tick at 60000/1001, all of the fixed size.
  std::string frames = sh("ffprobe -v error -count_frames -show_entries stream=nb_read_frames,width "
                          "-of default=nw=1 " +
                          dump);
  EXPECT_NE(frames.find("width=320"), std::string::npos) << frames;
  int n = atoi(frames.c_str() + frames.find("nb_read_frames=") + 15);
  EXPECT_NEAR(n, 15, 2) << frames;  // 240 ms of scan
}

// `dsp snap` at the board monitor: the screen, or the picture named, as a
// PNG that `file` and ffmpeg accept; a kind it does not know is refused.
TEST(DspVout, MonitorSnapWritesThePictureAsPng)
{
  std::string screen = std::string(TEST_BINARY_DIR) + "/dsp_mon_screen.png";
  std::string encode = std::string(TEST_BINARY_DIR) + "/dsp_mon_encode.png";
  remove(screen.c_str());
  remove(encode.c_str());
  static std::vector<std::string> replies;
  replies.clear();
  auto capture = [](void *, const char *line) { replies.push_back(line); };
  EXPECT_EQ(board_fixture::run([&] {
              boot();
              dsp_wire_vout_t v{};
              v.format = 0, v.frame_rate = 1, v.width = 352, v.height = 288;
              memcpy(mem(VOUT_BLK), &v, sizeof v);
              wait_ms(40);
              send({bytes(preproc(160, 96))});
              wait_ms(100);
              for (const std::string &line : {"dsp snap " + screen, "dsp snap " + encode + " encode",
                                              "dsp snap " + encode + " sideways"}) {
                size_t before = replies.size();
                EXPECT_EQ(monitor_command(line.c_str(), capture, nullptr), 0) << line;
                for (int i = 0; i < 2000 && replies.size() == before; i++) {
                  usleep(1000);
                  wait_ms(1);
                }
              }
            }),
            BOARD_STOP_POWER_OFF);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], "dsp: snapshot written to " + screen);
  EXPECT_EQ(replies[1], "dsp: snapshot written to " + encode);
  EXPECT_EQ(replies[2], "error: dsp snap FILE.png [vout|preview|encode|decoded]");
  EXPECT_NE(sh("file " + screen).find("PNG image data, 352 x 288"), std::string::npos)
      << sh("file " + screen);
  EXPECT_NE(sh("file " + encode).find("PNG image data, 160 x 96"), std::string::npos) << sh("file " + encode);
  for (const std::string &png : {screen, encode})
    EXPECT_EQ(sh("ffmpeg -v error -xerror -i " + png + " -f null - 2>&1"), "") << png;
}

// The dump of each output mode as the display hands it to the DSP (the TV
// encoder's eight modes): the mode's size, its field order and one frame
// per frame of the mode's rate (an interlaced one per pair of fields).
TEST(DspVout, TheDumpOfEachModeHasItsSizeFieldOrderAndRate)
{
  struct row {
    const char *name;
    uint8_t format, rate;
    uint16_t w, h;
    const char *field_order, *r_frame_rate;
    double fps;
  } rows[] = {
      {"720p60", 0, 1, 1280, 720, "progressive", "60000/1001", 60000 / 1001.0},
      {"720p50", 0, 50, 1280, 720, "progressive", "50/1", 50},
      {"480p", 0, 1, 720, 480, "progressive", "60000/1001", 60000 / 1001.0},
      {"1080i60", 1, 0, 1920, 1080, "tt", "30000/1001", 30000 / 1001.0},
      {"1080i50", 1, 25, 1920, 1080, "tt", "25/1", 25},
      {"576p", 0, 50, 720, 576, "progressive", "50/1", 50},
      {"ntsc", 1, 0, 720, 480, "tt", "30000/1001", 30000 / 1001.0},
      {"pal", 1, 25, 720, 576, "tt", "25/1", 25},
  };
  constexpr uint32_t SCAN_MS = 200;
  auto file = [](const row &r) {
    return std::string(TEST_BINARY_DIR) + "/dsp_vout_" + r.name + "_" + std::to_string(getpid()) + ".y4m";
  };
  EXPECT_EQ(board_fixture::run([&] {
              boot();
              for (const row &r : rows) {
                dsp_wire_vout_t v{};
                v.format = r.format, v.frame_rate = r.rate, v.width = r.w, v.height = r.h;
                memcpy(mem(VOUT_BLK), &v, sizeof v);
                wait_ms(80);  // the scan takes the block at its next ticks
                ASSERT_EQ(dsp_model_set_vout_dump(file(r).c_str()), 0) << r.name;
                wait_ms(SCAN_MS);
                ASSERT_EQ(dsp_model_set_vout_dump(nullptr), 0);
              }
            }),
            BOARD_STOP_POWER_OFF);
  for (const row &r : rows) {
    std::string probe = sh("ffprobe -v error -count_frames -show_entries "
                           "stream=width,height,field_order,r_frame_rate,nb_read_frames -of default=nw=1 " +
                           file(r));
    EXPECT_NE(probe.find("width=" + std::to_string(r.w) + "\n"), std::string::npos) << r.name << probe;
    EXPECT_NE(probe.find("height=" + std::to_string(r.h) + "\n"), std::string::npos) << r.name << probe;
    EXPECT_NE(probe.find(std::string("field_order=") + r.field_order), std::string::npos) << r.name << probe;
    EXPECT_NE(probe.find(std::string("r_frame_rate=") + r.r_frame_rate), std::string::npos)
        << r.name << probe;
    size_t at = probe.find("nb_read_frames=");
    ASSERT_NE(at, std::string::npos) << probe;
    EXPECT_NEAR(atoi(probe.c_str() + at + 15), r.fps * SCAN_MS / 1000, 2) << r.name;
    remove(file(r).c_str());
  }
}

}  // namespace
