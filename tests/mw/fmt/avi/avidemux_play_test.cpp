// Our AVI recordings played on the whole board through the public player
// calls: the pictures the DSP stand-in shows are, one by one, ffmpeg's
// decode of the file; the speaker sends ffmpeg's decode of its sound; seeks
// show the picture of their time and the scans the key frames they must.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "comsvc/print/printk_ctrl.h"
#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/fmt/avi/avidemux_fixture.h"
#include "mw/mw_transit.h"
#include "mw/play/mw_play.h"
#include "mw/plyr/plyr.h"
#include "sim/dsp/dsp_test.h"
#include "sim/models/i2s_model.h"
#include "support/shell.h"

namespace {

using namespace avitest;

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

// AAC of two tones, 440 Hz left and 1000 Hz right, as the DSP delivers
// its frames (the ADTS headers removed): a sound whose alignment on its
// decode is unique.
audio_es two_tone_aac(double seconds)
{
  audio_es a;
  std::string path = imgdisk::tmp_name("avi_tones.aac"), out, d = std::to_string(seconds);
  EXPECT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000:d=" + d +
                            " -f lavfi -i sine=f=1000:r=48000:d=" + d +
                            " -filter_complex '[0][1]amerge' -ac 2 -c:a aac -b:a 128k -f adts " + path,
                        &out),
            0)
      << out;
  std::vector<uint8_t> b = slurp(path);
  unlink(path.c_str());
  for (size_t i = 0; i + 7 <= b.size();) {
    size_t len = size_t(b[i + 3] & 3) << 11 | size_t(b[i + 4]) << 3 | b[i + 5] >> 5;
    size_t head = (b[i + 1] & 1) ? 7 : 9;
    if (len <= head || i + len > b.size())
      break;
    a.frames.emplace_back(b.begin() + long(i + head), b.begin() + long(i + len));
    i += len;
  }
  return a;
}

std::vector<uint32_t> speaker;
void speaker_sink(void *, uint32_t word, uint32_t) { speaker.push_back(word); }

// Records an AVI of the stream (with AAC when given) in the firmware.
void record_avi(const char *name, const video_es &v, const audio_es *a, uint32_t at_close)
{
  (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_HDR_AT_CLOSE, at_close);
  rec_opts o = avi_rec(name, &v, a);
  rec_result r = record(o);
  ASSERT_EQ(r.close_rc, 0);
  ASSERT_EQ(r.frames, v.aus.size());
}

// The stereo 16-bit samples of ffmpeg's decode of the file's sound.
std::vector<int16_t> decoded_sound(const std::string &file)
{
  std::string raw = file + ".raw", out;
  EXPECT_EQ(imgdisk::sh("ffmpeg -v error -y -i " + file + " -map 0:a -f s16le -ac 2 " + raw, &out), 0) << out;
  std::vector<uint8_t> b = slurp(raw);
  unlink(raw.c_str());
  std::vector<int16_t> pcm(b.size() / 2);
  memcpy(pcm.data(), b.data(), pcm.size() * 2);
  return pcm;
}

// The largest difference of the speaker's words from off on against the
// reference's frames [from, from + n).
int worst_diff(const std::vector<int16_t> &ref, size_t off, size_t from, size_t n)
{
  int worst = 0;
  for (size_t i = from; i < from + n; i++) {
    uint32_t v = speaker[off + i];
    worst = std::max({worst, std::abs(int(int16_t(v)) - int(ref[2 * i])),
                      std::abs(int(int16_t(v >> 16)) - int(ref[2 * i + 1]))});
  }
  return worst;
}

struct play_case {
  const char *label;
  uint32_t at_close;
  bool sound;
  const char *mkfs;
};

// Both header placements, with and without sound, on small and large
// clusters: every picture shows, in order, as ffmpeg decodes the file, and
// the sound from the first picture on is ffmpeg's decode of it.
TEST(AviPlay, RecordingsShowEveryPictureAndPlayTheirSound)
{
  const play_case cases[] = {
      {"aac, header at close, 4 KB clusters", 1, true, "-F 16 -s 8"},
      {"aac, header at open, 512 B clusters", 0, true, "-F 32 -s 1"},
      {"video only, header at close, 32 KB clusters", 1, false, "-F 16 -s 64"},
  };
  video_es v = make_video("640x360", 30000, 1001, 60, 15, "-preset veryfast -b:v 1M");
  audio_es a = two_tone_aac(2.3);
  for (const play_case &k : cases) {
    SCOPED_TRACE(k.label);
    std::string img = sdsys::make_card("128M", k.mkfs);
    std::vector<std::string> shown;
    speaker.clear();
    std::string log;
    aiotest::boot_factory(
        img,
        [&] {
          ASSERT_NO_FATAL_FAILURE(record_avi("D:\\PLAY.AVI", v, k.sound ? &a : nullptr, k.at_close));
          uint32_t mark = printk_ctrl.in_off;
          i2s_model_set_tx_sink(speaker_sink, nullptr);
          ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0);
          auto name = w("D:\\PLAY.AVI");
          ASSERT_EQ(VXP_play_open(name.data(), PLAY_START), 0);
          EXPECT_TRUE(wait_for([] { return play_state() == 0x81; }, 60000));
          shown = dsp_test::decoded_md5s();
          ASSERT_EQ(VXP_play_ctrl(304, 0), 0);
          ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u)), 0);
          i2s_model_set_tx_sink(nullptr, nullptr);
          log = log_since(mark);
        },
        600, nullptr, "sdspeed=high app=disable");
    std::string file = pull(img, "PLAY.AVI");
    std::vector<std::string> want = shell::framemd5(file + " -map 0:v");
    EXPECT_EQ(want.size(), v.aus.size());
    EXPECT_EQ(shown, want) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    if (k.sound) {
      // The decoder leaves out the encoder's priming frame, as ffmpeg does
      // for an MP4 whose edit list says so; an AVI says nothing of it.
      std::vector<int16_t> ref = decoded_sound(file);
      ref.erase(ref.begin(), ref.begin() + 2 * 1024);
      const size_t ref_n = ref.size() / 2, probe = ref_n / 2, len = 4800;
      ASSERT_GT(speaker.size(), probe + len);
      // The capture aligned on the reference at a stretch from its middle.
      size_t best_off = 0;
      int best = INT32_MAX;
      for (size_t off = 0; off + probe + len <= speaker.size() && off < 8192; off++) {
        int d = worst_diff(ref, off, probe, 64);
        if (d < best) {
          best = d;
          best_off = off;
        }
      }
      size_t from = 4800, to = std::min(ref_n, speaker.size() - best_off) - 4800;
      ASSERT_GT(to, from + 48000);
      EXPECT_LE(worst_diff(ref, best_off, from, to - from), 2) << "offset " << best_off;
      EXPECT_LE(best_off, 1024u);
    }
    unlink(file.c_str());
    unlink(img.c_str());
  }
  unlink(v.path.c_str());
}

// Seeks and scans through the player on one recording (M 3, N 12, an IDR a
// GOP): paused, a seek in ms shows the frame within half a frame of it
// (the player's time line has frame n at n + 1 frames; the target raised
// to one frame and held to the last); fast forward at N x shows every key
// frame after the picture it starts from; backward at N x from the end
// shows every key frame in reverse down to the first.
TEST(AviPlay, SeeksAndScansShowThePicturesOfTheirTimes)
{
  video_es v = make_video("640x360", 30000, 1001, 90, 12, "-preset veryfast -b:v 1M");
  std::string img = sdsys::make_card("128M", "-F 16 -s 8");
  const uint32_t dur = 3003, last = 89, n = 12;
  auto frame_at = [&](int ms) {
    double t = std::max(double(ms) * 90, double(dur));
    auto i = uint32_t(t / dur + 0.5);
    return i > last ? last : i;
  };
  const int seeks[] = {1001, 1512, 1990, 367, 400, 0, 10000};
  std::vector<std::vector<std::string>> after_seek;
  std::vector<std::string> fast, back;
  std::string log;
  aiotest::boot_factory(
      img,
      [&] {
        ASSERT_NO_FATAL_FAILURE(record_avi("D:\\SEEK.AVI", v, nullptr, 1));
        uint32_t mark = printk_ctrl.in_off;
        ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR), 0);
        auto name = w("D:\\SEEK.AVI");
        ASSERT_EQ(VXP_play_open(name.data(), PLAY_START_PAUSED), 0);
        ASSERT_TRUE(wait_for([] { return dsp_test::decoded_md5s().size() >= 1; }, 10000));
        for (int ms : seeks) {
          ASSERT_EQ(VXP_play_ctrl(320, ms), 0) << ms;
          (void)dly_tsk(200);  // paused: nothing more may come
          after_seek.push_back(dsp_test::decoded_md5s());
        }
        ASSERT_EQ(VXP_play_ctrl(320, 0), 0);
        ASSERT_EQ(VXP_play_ctrl(310, n * 256), 0);
        EXPECT_TRUE(wait_for([] { return play_state() == 0x81; }, 30000));
        fast = dsp_test::decoded_md5s();
        ASSERT_EQ(VXP_play_ctrl(311, n * 256), 0);
        EXPECT_TRUE(wait_for([] { return play_state() == 0x81; }, 30000));
        back = dsp_test::decoded_md5s();
        ASSERT_EQ(VXP_play_ctrl(304, 0), 0);
        ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u)), 0);
        log = log_since(mark);
      },
      600, nullptr, "sdspeed=high app=disable");
  std::string file = pull(img, "SEEK.AVI");
  std::vector<std::string> want = shell::framemd5(file + " -map 0:v");
  ASSERT_EQ(want.size(), last + 1);
  ASSERT_EQ(after_seek.size(), std::size(seeks));
  auto index_of = [&](const std::vector<std::string> &shown) {
    std::string r;
    for (const std::string &m : shown)
      r += std::to_string(std::find(want.begin(), want.end(), m) - want.begin()) + " ";
    return r;
  };
  for (size_t i = 0; i < std::size(seeks); i++)
    EXPECT_EQ(after_seek[i], std::vector<std::string>{want[frame_at(seeks[i])]})
        << seeks[i] << " ms shows " << index_of(after_seek[i])
        << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  std::vector<std::string> keys_on, keys_back;
  for (uint32_t k = n; k <= last; k += n)
    keys_on.push_back(want[k]);
  for (int k = int(last / n * n); k >= 0; k -= int(n))
    keys_back.push_back(want[size_t(k)]);
  EXPECT_EQ(fast, keys_on);
  EXPECT_EQ(back, keys_back);
  unlink(file.c_str());
  unlink(img.c_str());
  unlink(v.path.c_str());
}

}  // namespace
