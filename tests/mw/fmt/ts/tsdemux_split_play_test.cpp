// A TS recording split into three files plays as one: our TS muxer writes
// each file from a key picture on, going on from the time line and packet
// clock of the one before; the media files name them as the recording's
// split files, and the video player shows every picture ffmpeg decodes
// from the source stream, in order, across both joins, then the key
// pictures backwards at N x down to the first file's first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/mw_transit.h"
#include "mw/play/mw_play.h"
#include "mw/plyr/plyr.h"
#include "mw/plyr/plyr_board.h"
#include "sim/dsp/dsp_test.h"
#include "ts_fixture.h"

namespace {

using namespace isotest;

constexpr uint32_t FRAMES = 120, GOP = 12;
const uint32_t CUTS[] = {0, 36, 84, FRAMES};
const std::vector<std::string> NAMES = {"D:\\SPL.TS", "D:\\SPL01.TS", "D:\\SPL02.TS"};

int play_state() { return VXP_play_cmd(0, MW_PLYR_GET_PLAY_STATE, 0); }

bool wait_halted(int ms)
{
  for (int i = 0; i < ms / 10 && play_state() != 0x81; i++)
    (void)dly_tsk(10);
  return play_state() == 0x81;
}

std::vector<std::string> bare(std::vector<std::string> v)
{
  for (std::string &m : v)
    m.erase(0, m.find_first_not_of(' '));
  return v;
}

TEST(TsSplitPlay, ASplitTsRecordingPlaysAsOne)
{
  video_es v = make_video("640x480", 180000, 6006, FRAMES, GOP, "-preset veryfast -b:v 1500k", 1);
  audio_es a = make_audio(double(FRAMES) * 6006 / 180000 + 0.5);
  std::string img = sdsys::make_card("128M", "-F 32");
  std::vector<int> rc;
  std::vector<std::string> played, back;
  bool halted = false, back_halted = false;
  aiotest::boot_factory(
      img,
      [&] {
        for (uint32_t k = 0; k < NAMES.size(); k++) {
          video_es part = tstest::slice_es(v, CUTS[k], CUTS[k + 1]);
          audio_es sound = tstest::slice_sound(a, CUTS[k], CUTS[k + 1], 3003);
          rec_opts o;
          o.mux = 3;
          o.name = NAMES[k].c_str();
          o.video = &part;
          o.audio = &sound;
          o.iso = false;
          o.tune = [k](ctx_format_t &ctx) { tstest::split_file_tune(ctx, k); };
          rc.push_back(record(o).close_rc);
        }
        plyrtest::split_parts = NAMES;
        plyrtest::split_count = int(NAMES.size());
        ASSERT_NO_FATAL_FAILURE(plyrtest::use_split_dmf());
        ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0);
        auto name = w(NAMES[0].c_str());
        ASSERT_EQ(VXP_play_open(name.data(), PLAY_START), 0);
        halted = wait_halted(60000);
        played = dsp_test::decoded_md5s();
        ASSERT_EQ(VXP_play_ctrl(311, int(GOP * 256)), 0);
        back_halted = wait_halted(30000);
        back = dsp_test::decoded_md5s();
        (void)VXP_play_ctrl(304, 0);
        (void)mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u));
        plyrtest::split_parts.clear();
      },
      600, nullptr, "sdspeed=high app=disable");
  EXPECT_EQ(rc, (std::vector<int>{0, 0, 0}));
  // Each file on its own: whole, from its key picture.
  for (uint32_t k = 0; k < NAMES.size(); k++) {
    std::string f = pull(img, NAMES[k].substr(3).c_str());
    std::vector<std::string> want(v.md5.begin() + CUTS[k], v.md5.begin() + CUTS[k + 1]);
    EXPECT_EQ(framemd5(f, "-map 0:v"), want) << NAMES[k];
    EXPECT_EQ(run_out("ffmpeg -v error -i " + f + " -f null - 2>&1"), "") << NAMES[k];
    unlink(f.c_str());
  }
  EXPECT_TRUE(halted) << sdsys::last.ring;
  EXPECT_EQ(played, bare(v.md5)) << sdsys::last.ring;
  std::vector<std::string> keys;
  for (int k = int((FRAMES - 1) / GOP * GOP); k >= 0; k -= int(GOP))
    keys.push_back(v.md5[size_t(k)]);
  EXPECT_TRUE(back_halted);
  EXPECT_EQ(back, bare(keys));
  unlink(img.c_str());
  unlink(v.path.c_str());
}

}  // namespace
