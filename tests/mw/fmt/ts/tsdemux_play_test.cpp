// Playback of our own AVCHD and TS recordings on the whole board: a clip
// recorded through the muxer is played by the video player, and the
// pictures the DSP stand-in shows are, one by one, the pictures ffmpeg
// decodes from the file (its framemd5); the sound (TS with AAC, M2TS with
// AC-3, LPCM or AAC) is ffmpeg's decode of its sound track. Seeks show the picture of their
// time, key-picture play forward and backward shows the key pictures in
// order and halts at the end of the clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/fmt/fmt_info.h"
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

struct play_case {
  const char *label;
  int mux;  // 1 AVCHD, 3 TS
  const char *name;
  const char *size;
  uint32_t frames, gop;
  char audio;  // '3' AC-3, 'a' AAC, 'l' LPCM
};

const play_case CASES[] = {
    {"Avchd_720p2997_Ac3", 1, "CLIP.MTS", "1280x720", 90, 15, '3'},
    {"Ts_720x480p2997_Aac", 3, "CLIP.TS", "720x480", 90, 12, 'a'},
    {"Avchd_720x480p2997_Lpcm", 1, "LPCM.MTS", "720x480", 90, 15, 'l'},
    {"Avchd_720p2997_Aac", 1, "SOUND.MTS", "1280x720", 90, 15, 'a'},
};

class TsPlay : public ::testing::TestWithParam<play_case> {};

void PrintTo(const play_case &c, std::ostream *os) { *os << c.label; }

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

std::vector<uint32_t> speaker;
void speaker_sink(void *, uint32_t w, uint32_t) { speaker.push_back(w); }

std::vector<int16_t> pcm_of(const std::string &file)
{
  std::string ref = file + ".raw";
  std::string out;
  EXPECT_EQ(imgdisk::sh("ffmpeg -v error -y -i " + file + " -map 0:a -f s16le -ac 2 " + ref, &out), 0) << out;
  std::vector<uint8_t> b = slurp(ref);
  unlink(ref.c_str());
  std::vector<int16_t> pcm(b.size() / 2);
  memcpy(pcm.data(), b.data(), pcm.size() * 2);
  return pcm;
}

// The largest difference of the speaker's samples [from, from + n) from
// the reference's samples ref_off further on.
int diff_at(const std::vector<int16_t> &pcm, size_t ref_off, size_t from, size_t n)
{
  int worst = 0;
  for (size_t i = from; i < from + n; i++) {
    uint32_t v = speaker[i];
    size_t k = i + ref_off;
    worst = std::max({worst, std::abs(int(int16_t(v)) - int(pcm[2 * k])),
                      std::abs(int(int16_t(v >> 16)) - int(pcm[2 * k + 1]))});
  }
  return worst;
}

TEST_P(TsPlay, RecordingPlaysEveryPictureSeeksAndScans)
{
  const play_case &c = GetParam();
  video_es v = make_video(c.size, 180000, 6006, c.frames, c.gop, "-preset veryfast -b:v 2M");
  const double seconds = double(c.frames) * 6006 / 180000 + 0.5;
  audio_es a = c.audio == 'a'   ? make_audio(seconds)
               : c.audio == 'l' ? tstest::lpcm_track(seconds)
                                : tstest::ac3_track(seconds);
  std::string img = sdsys::make_card("128M", "-F 32");
  const std::string dname = std::string("D:\\") + c.name;
  const uint32_t dur = 3003, last = c.frames - 1;
  // The frame a seek to ms shows first (the target raised to one frame,
  // held to the last).
  auto frame_at = [&](int ms) {
    double t = std::max(double(ms) * 90, double(dur));
    auto i = uint32_t(t / dur + 0.5);
    return i > last ? last : i;
  };
  // On a frame, a third of a frame after and before one (AVCHD: the key
  // of the next group), the frame before a key (the last of the group
  // before), a key, the start, past the end.
  const int seeks[] = {1001, 1512, 1990, 367, 400, 0, 10000};
  rec_result r;
  fmt_video_info_t info{};
  int info_rc = -9;
  std::vector<std::string> played, fast, back;
  std::vector<std::vector<std::string>> after_seek;
  bool fast_halted = false, back_halted = false;
  speaker.clear();
  aiotest::boot_factory(
      img,
      [&] {
        rec_opts o;
        o.mux = c.mux;
        o.name = dname.c_str();
        o.video = &v;
        o.audio = &a;
        o.iso = false;
        r = record(o);
        ASSERT_EQ(r.close_rc, 0);
        auto name = w(dname.c_str());
        // The media information the application reads.
        const fmt_ops_t *fmt = nullptr;
        ASSERT_EQ(mw_fmt_find_demuxer(name.data(), &fmt), 1);
        info.type = FMT_INFO_VIDEO;
        fmt_info_req_t req{fmt, name.data(), &info, int32_t(mw_impl_ids.stream_file)};
        info_rc = mw_fmt_get_file_info(&req);
        i2s_model_set_tx_sink(speaker_sink, nullptr);
        ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0);
        ASSERT_EQ(VXP_play_open(name.data(), PLAY_START), 0);
        EXPECT_TRUE(wait_for([] { return play_state() == 0x81; }, 60000));
        played = dsp_test::decoded_md5s();
        i2s_model_set_tx_sink(nullptr, nullptr);
        // Seeks, paused.
        ASSERT_EQ(VXP_play_ctrl(320, 0), 0);
        for (int ms : seeks) {
          ASSERT_EQ(VXP_play_ctrl(320, ms), 0) << ms;
          (void)dly_tsk(200);
          after_seek.push_back(dsp_test::decoded_md5s());
        }
        // Key-picture play at N x from frame 1, then back from the end.
        ASSERT_EQ(VXP_play_ctrl(320, 0), 0);
        ASSERT_EQ(VXP_play_ctrl(310, int(c.gop * 256)), 0);
        fast_halted = wait_for([] { return play_state() == 0x81; }, 30000);
        fast = dsp_test::decoded_md5s();
        ASSERT_EQ(VXP_play_ctrl(311, int(c.gop * 256)), 0);
        back_halted = wait_for([] { return play_state() == 0x81; }, 30000);
        back = dsp_test::decoded_md5s();
        ASSERT_EQ(VXP_play_ctrl(304, 0), 0);
        ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u)), 0);
      },
      600, nullptr, "sdspeed=high app=disable");
  EXPECT_EQ(r.frames, c.frames);
  std::string file = pull(img, c.name);
  std::vector<std::string> want = shell::framemd5(file + " -map 0:v");
  ASSERT_EQ(want.size(), c.frames);
  EXPECT_EQ(info_rc, 0);
  EXPECT_EQ(info.width, v.width);
  EXPECT_EQ(info.height, v.height);
  EXPECT_EQ(info.scan_type, 1u);
  EXPECT_EQ(info.duration_ms, uint32_t(c.frames * 1001 / 30));
  EXPECT_EQ(info.gop >> 16 & 0xff, c.gop);
  if (c.mux == 1) {
    // The start of the recording: the file's time (mtools) less the clip.
    std::string dir = run_out("mdir -i " + img + " ::/" + c.name);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, hh = 0, mm = 0, ss = 0;
    size_t at = dir.find(std::string(c.name).substr(0, 4));
    ASSERT_NE(at, std::string::npos) << dir;
    ASSERT_EQ(sscanf(dir.c_str() + dir.find('-', at) - 4, "%d-%d-%d %d:%d", &y, &mo, &d, &h, &mi), 5) << dir;
    int sy = 0, smo = 0, sd = 0;
    ASSERT_EQ(sscanf(info.date, "%d-%d-%d", &sy, &smo, &sd), 3) << info.date;
    ASSERT_EQ(sscanf(info.time, "%d:%d:%d", &hh, &mm, &ss), 3) << info.time;
    auto secs = [](int yy, int mon, int dd, int ho, int mn, int sc) {
      struct tm t = {};
      t.tm_year = yy - 1900;
      t.tm_mon = mon - 1;
      t.tm_mday = dd;
      t.tm_hour = ho;
      t.tm_min = mn;
      t.tm_sec = sc;
      return int64_t(timegm(&t));
    };
    // The file's time is known to the minute; the clip lasts 3 s.
    int64_t delta = secs(sy, smo, sd, hh, mm, ss) - secs(y, mo, d, h, mi, 0);
    EXPECT_GE(delta, -4) << info.date << info.time << " against " << dir;
    EXPECT_LE(delta, 57) << info.date << info.time << " against " << dir;
  }
  EXPECT_EQ(played, want);
  ASSERT_EQ(after_seek.size(), std::size(seeks));
  for (size_t i = 0; i < std::size(seeks); i++)
    EXPECT_EQ(after_seek[i], std::vector<std::string>{want[frame_at(seeks[i])]}) << seeks[i] << " ms";
  std::vector<std::string> keys_on, keys_back;
  for (uint32_t k = c.gop; k <= last; k += c.gop)
    keys_on.push_back(want[k]);
  for (int k = int(last / c.gop * c.gop); k >= 0; k -= int(c.gop))
    keys_back.push_back(want[size_t(k)]);
  EXPECT_EQ(fast, keys_on);
  EXPECT_TRUE(fast_halted);
  EXPECT_EQ(back, keys_back);
  EXPECT_TRUE(back_halted);
  {
    // The sound (AAC or AC-3) as ffmpeg decodes it from the file, from a
    // tenth of a second in to a tenth before the end of what was sent.
    std::vector<int16_t> pcm = pcm_of(file);
    // The stream's first frame lies before the first picture, so the
    // speaker may start up to one frame (1024 or 1536 samples) into the
    // reference.
    const size_t ref_n = pcm.size() / 2;
    ASSERT_GT(speaker.size(), ref_n / 2 + 64);
    size_t ref_off = 0;
    int best = INT32_MAX;
    for (size_t off = 0; off <= 2048; off++) {
      int d = diff_at(pcm, off, ref_n / 2 - off, 64);
      if (d < best) {
        best = d;
        ref_off = off;
      }
    }
    // LPCM frames are shorter than the half picture by which the sound's
    // decoding times run ahead (the demuxers' rule): its speaker may start
    // up to that (800 samples) and a frame in.
    EXPECT_LE(ref_off, c.audio == 'l' ? 800 + a.spf : a.spf);
    size_t from = 4800, to = std::min(ref_n - ref_off, speaker.size()) - 4800;
    ASSERT_GT(to, from + 48000);
    EXPECT_LE(diff_at(pcm, ref_off, from, to - from), 2) << "reference offset " << ref_off;
  }
  unlink(file.c_str());
  unlink(img.c_str());
  unlink(v.path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Variants, TsPlay, ::testing::ValuesIn(CASES),
                         [](const auto &i) { return std::string(i.param.label); });

}  // namespace
