// Seeks while our own TS clip with AAC sound plays, forward and back, one
// after the demuxer has fed the clip's end: the player goes on from the
// picture of the seek's time to the end with its sound, as it does for an
// MP4 movie. A pause and play resumes in place, for an M2TS clip with AC-3
// sound too.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/fmt/iso/iso_card.h"
#include "mw/fmt/ts/fmt_ts_layout.h"
#include "mw/mw_transit.h"
#include "mw/play/mw_play.h"
#include "mw/plyr/plyr.h"
#include "sim/dsp/dsp_test.h"
#include "sim/models/i2s_model.h"
#include "support/shell.h"
#include "ts_fixture.h"

namespace {

using namespace isotest;

int play_state() { return VXP_play_cmd(0, MW_PLYR_GET_PLAY_STATE, 0); }

template <class F>
bool wait_for(F ok, int ms)
{
  for (int i = 0; i < ms / 10; i++) {
    if (ok())
      return true;
    (void)dly_tsk(10);
  }
  return ok();
}

void speaker_into(void *words, uint32_t w, uint32_t)
{
  static_cast<std::vector<uint32_t> *>(words)->push_back(w);
}

struct seek_case {
  const char *label;
  size_t shown_before;  // pictures shown when the seek is sent
  int ms;               // the seek's time (-1: a pause, then play)
  size_t frame;         // the first picture it shows
  bool m2ts = false;    // an M2TS clip with AC-3 sound (else TS with AAC)
};

// Back after the end was fed (75 of 90 pictures shown, the one-second
// prefeed ahead of them), forward, back to the middle of a group, and a
// pause with play after it (one decode: the sound is taken back to the
// paused time, the pictures go on where they were).
const seek_case SEEKS[] = {
    {"BackAfterTheEndWasFed", 75, 1001, 30},
    {"Forward", 5, 2002, 60},
    {"BackIntoAGroup", 40, 400, 12},
    {"PauseThenPlay", 30, -1, 0},
    {"M2tsWithAc3PauseThenPlay", 30, -1, 0, true},
};

class TsPlaySeek : public ::testing::TestWithParam<seek_case> {};

void PrintTo(const seek_case &c, std::ostream *os) { *os << c.label; }

}  // namespace

// Every picture from the frame of the seek's time to the last is ffmpeg's,
// the player halts at the end, and the speaker gets the rest of the sound:
// ffmpeg's decode of the clip's track from the seek's time within the
// decoder's tolerance.
TEST_P(TsPlaySeek, ASeekWhileAClipWithAacPlaysGoesOnWithPictureAndSound)
{
  const seek_case &c = GetParam();
  const uint32_t frames = 90;
  video_es v = make_video("720x480", 180000, 6006, frames, 12, "-preset veryfast -b:v 2M");
  const double seconds = double(frames) * 6006 / 180000 + 0.5;
  audio_es a = c.m2ts ? tstest::ac3_track(seconds) : make_audio(seconds);
  const char *const dname = c.m2ts ? "D:\\CLIP.MTS" : "D:\\CLIP.TS";
  std::string img = sdsys::make_card("128M", "-F 32");
  rec_result r;
  std::vector<std::string> after_seek;
  std::vector<uint32_t> after;
  int halted = 0, paused_ms = -1;
  std::string log;
  aiotest::boot_factory(
      img,
      [&] {
        rec_opts o;
        o.mux = c.m2ts ? 1 : 3;
        o.name = dname;
        o.video = &v;
        o.audio = &a;
        o.iso = false;
        r = record(o);
        ASSERT_EQ(r.close_rc, 0);
        printk_capture cap;
        auto name = w(dname);
        std::vector<uint32_t> before;
        i2s_model_set_tx_sink(speaker_into, &before);
        ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0);
        ASSERT_EQ(VXP_play_open(name.data(), PLAY_START), 0);
        ASSERT_TRUE(wait_for([&] { return dsp_test::decoded_md5s().size() >= c.shown_before; }, 30000))
            << cap.text();
        if (c.ms < 0) {
          ASSERT_EQ(VXP_play_ctrl(312, 0), 0) << cap.text();
          (void)dly_tsk(300);
          paused_ms = VXP_play_cmd(0, 0xc0000205u, 0);
          i2s_model_set_tx_sink(speaker_into, &after);
          ASSERT_EQ(VXP_play_ctrl(301, 0), 0) << cap.text();
        } else {
          ASSERT_EQ(VXP_play_ctrl(320, c.ms), 0) << cap.text();
          i2s_model_set_tx_sink(speaker_into, &after);
        }
        (void)wait_for([] { return play_state() == 0x81; }, 30000);
        halted = play_state();
        after_seek = dsp_test::decoded_md5s();
        ASSERT_EQ(VXP_play_ctrl(304, 0), 0);
        ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u)), 0);
        i2s_model_set_tx_sink(nullptr, nullptr);
        log = cap.text();
      },
      600, nullptr, "sdspeed=high app=disable");
  std::string file = pull(img, dname + 3);
  std::vector<std::string> want = shell::framemd5(file + " -map 0:v");
  ASSERT_EQ(want.size(), frames);
  EXPECT_EQ(halted, 0x81) << log;
  if (c.ms < 0) {
    // One decode shows every picture, the resume in place.
    ASSERT_GT(paused_ms, 0) << log;
    EXPECT_EQ(after_seek, want) << log;
    EXPECT_EQ(log.find("the sound cannot be taken back"), std::string::npos) << log;
  } else {
    EXPECT_EQ(after_seek, std::vector<std::string>(want.begin() + long(c.frame), want.end())) << log;
  }
  std::string ref = file + ".raw", out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -i " + file + " -map 0:a -f s16le -ac 2 " + ref, &out), 0) << out;
  std::vector<uint8_t> b = slurp(ref);
  unlink(ref.c_str());
  std::vector<int16_t> pcm(b.size() / 2);
  memcpy(pcm.data(), b.data(), pcm.size() * 2);
  // The clip's sound from the seek's time on: the track's time 0 is the first
  // picture's (ffmpeg starts the decode at the stream's first frame, up
  // to one frame before it).
  size_t first = 0;
  while (first < after.size() && after[first] == 0)
    first++;
  const size_t from = first + 4800, len = 24000, at = size_t(c.ms < 0 ? paused_ms : c.ms) * 48;
  ASSERT_GT(after.size(), from + len) << after.size() << " words after the seek\n" << log;
  auto diff_at = [&](size_t ref_at, size_t n) {
    int worst = 0;
    for (size_t i = 0; i < n; i++) {
      uint32_t s = after[from + i];
      worst = std::max({worst, std::abs(int(int16_t(s)) - int(pcm[2 * (ref_at + i)])),
                        std::abs(int(int16_t(s >> 16)) - int(pcm[2 * (ref_at + i) + 1]))});
    }
    return worst;
  };
  size_t best_at = 0;
  int best = INT32_MAX;
  for (size_t k = at + 4800 - 2048; k <= at + 4800 + 2048 && 2 * (k + len) <= pcm.size(); k++) {
    int d = diff_at(k, 64);
    if (d < best) {
      best = d;
      best_at = k;
    }
  }
  EXPECT_LE(diff_at(best_at, len), 2) << "at " << best_at;
  unlink(file.c_str());
  unlink(img.c_str());
  unlink(v.path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Seeks, TsPlaySeek, ::testing::ValuesIn(SEEKS),
                         [](const auto &i) { return std::string(i.param.label); });
