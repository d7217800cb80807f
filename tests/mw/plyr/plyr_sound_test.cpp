// Sound files on the card played by the sound player through the player
// commands alone, on the whole board: what the I2S transmitter sends is
// ffmpeg's decode of the file (aligned, after the fade-in), at the file's
// rate; the end posts its two events and keeps the play state; a pause and
// its resume lose and repeat nothing; the public player's open and keys
// play a file too; a file that cannot be played posts the halt event and
// leaves the player ready for the next file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/mw_transit.h"
#include "mw/play/mw_play.h"
#include "mw/plyr/plyr.h"
#include "tests/mw/plyr/plyr_board.h"
#include "mw/plyr/plyr_sound.h"
#include "mw/rec/movie_mux_fixture.h"
#include "mw/rec/rec_sound.h"
#include "mw/vxp/vxp.h"
#include "sim/board/audio_in.h"
#include "sim/models/i2s_model.h"
#include "support/audio_ref.h"
#include "support/shell.h"

namespace {

using namespace aiotest;
using namespace plyrtest;

std::vector<uint32_t> words, rates;
void sink(void *, uint32_t w, uint32_t rate)
{
  words.push_back(w);
  rates.push_back(rate);
}


int32_t player() { return mw_impl_ids.plyr_sound; }
int play_state() { return mw_plyr_cmd(MW_PLYR_GET_PLAY_STATE, player(), 0); }

// The open request: a block of the player pool with the path and two words.
void open(const std::vector<uint16_t> &name)
{
  auto *b = static_cast<uint32_t *>(mw_plyr_mpl_hdlr(12));
  ASSERT_NE(b, nullptr);
  b[0] = uint32_t(uintptr_t(name.data()));
  b[1] = b[2] = 0;
  ASSERT_EQ(mw_plyr_cmd(PS_CMD_OPEN | MW_PLYR_FLOW_WAIT, player(), mw_cmd_arg(b)), 0);
}

void flow(uint32_t code, int32_t param = 0)
{
  ASSERT_EQ(mw_plyr_cmd(code | MW_PLYR_FLOW_WAIT, player(), param), 0);
}

// Interleaved stereo samples of the capture from its first sound on,
// without the silence the transmitter sends while paused (runs of 16 and
// more silent frames: the test sounds never hold one).
std::vector<int16_t> captured()
{
  std::vector<int16_t> out;
  size_t i = 0;
  while (i < words.size() && words[i] == 0)
    i++;
  while (i < words.size()) {
    size_t run = 0;
    while (i + run < words.size() && words[i + run] == 0)
      run++;
    if (run >= 16) {
      i += run;
      continue;
    }
    for (size_t k = 0; k <= run && i < words.size(); k++, i++) {
      out.push_back(int16_t(words[i] & 0xffff));
      out.push_back(int16_t(words[i] >> 16));
    }
  }
  return out;
}

size_t sounding()
{
  size_t n = 0;
  for (uint32_t w : words)
    n += w != 0;
  return n;
}

// ffmpeg's decode of the file, 16-bit stereo at its own rate.
std::vector<int16_t> reference(const std::string &host)
{
  std::string raw = imgdisk::tmp_name("ref.raw"), out;
  EXPECT_EQ(imgdisk::sh("ffmpeg -nostdin -v error -y -i " + host + " -f s16le -ac 2 " + raw, &out), 0) << out;
  std::vector<uint8_t> b = read_file(raw);
  unlink(raw.c_str());
  std::vector<int16_t> s(b.size() / 2);
  for (size_t i = 0; i < s.size(); i++)
    s[i] = int16_t(get_le16(&b[2 * i]));
  return s;
}

struct match {
  long lag = 0;       // stereo frames the reference starts later in the capture (negative: earlier)
  double snr = 0;     // dB, over the compared part
  int worst = 0;      // largest sample difference
  size_t frames = 0;  // frames compared
};

// Finds the reference in the capture by correlation over a window of the
// reference, then compares everything the two share after the fade-in.
match compare(const std::vector<int16_t> &got, const std::vector<int16_t> &ref, long max_lag)
{
  match m;
  const size_t at = 8192, win = 4096;  // frames of the reference the search looks at
  if (ref.size() / 2 < at + win || got.size() / 2 < at + win)
    return m;
  double best = -1e300;
  for (long lag = -max_lag; lag <= max_lag; lag++) {
    double c = 0;
    for (size_t k = 0; k < win; k++) {
      long g = long(at + k) + lag;
      if (g < 0 || size_t(g) >= got.size() / 2)
        continue;
      c += double(ref[2 * (at + k)]) * got[2 * size_t(g)] +
           double(ref[2 * (at + k) + 1]) * got[2 * size_t(g) + 1];
    }
    if (c > best)
      best = c, m.lag = lag;
  }
  double sig = 0, err = 0;
  for (size_t f = 4096; f < ref.size() / 2; f++) {
    long g = long(f) + m.lag;
    if (g < 0 || size_t(g) >= got.size() / 2)
      break;
    for (int ch = 0; ch < 2; ch++) {
      double d = double(got[2 * size_t(g) + ch]) - ref[2 * f + ch];
      sig += double(ref[2 * f + ch]) * ref[2 * f + ch];
      err += d * d;
      m.worst = std::max(m.worst, int(std::fabs(d)));
    }
    m.frames++;
  }
  m.snr = err > 0 ? 10 * std::log10(sig / err) : 200;
  return m;
}

struct sound_file {
  const char *card;  // on the card
  std::string make;  // the tool's command line, {} the output file
  uint32_t rate;
  double min_snr;      // the decoder's tolerance against ffmpeg's decode
  int max_diff;        // -1: not checked
  int stop;            // on the way: 1 paused and resumed, 2 parked for a video-output change
  std::string ref_of;  // the file ffmpeg decodes for the reference ({} the output file), "" the file itself
  std::string host;
  std::vector<int16_t> ref;
};

std::string with_output(std::string cmd, const std::string &file)
{
  for (size_t at = cmd.find("{}"); at != std::string::npos; at = cmd.find("{}", at + file.size()))
    cmd.replace(at, 2, file);
  return cmd;
}

}  // namespace

TEST(SoundPlayer, FilesPlayAsFfmpegDecodesThemWithPauseEndAndABadFile)
{
  const std::string tone =
      "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*(200+300*t)*t)+0.1*sin(2*PI*3000*t)|0.3*sin(2*PI*(660-100*t)*t):d=2.5:s=";
  std::vector<sound_file> files = {
      // sox's PCM at 22050 Hz, paused (twice) and resumed. Sweeps, so that
      // the alignment has one answer.
      {"SOX.WAV", "sox -n -r 22050 -c 2 -b 16 {} synth 2.5 sine 200-2000 sine 300-3000 vol 0.5", 22050, 70, 1,
       1},
      {"ADTS.AAC", "ffmpeg -nostdin -v error -y " + tone + "48000\" -c:a aac -b:a 128k -f adts {}", 48000, 40,
       -1, 0},
      // The same coding as ADIF, made by hand from ffmpeg's ADTS frames (faad
      // reads it; ffmpeg reads no ADIF, so the ADTS file is the reference).
      {"ADIF.AAC",
       "ffmpeg -nostdin -v error -y " + tone + "48000\" -c:a aac -b:a 128k -f adts {}.adts && python3 " +
           std::string(TEST_SOURCE_DIR) + "/tests/mw/plyr/adts_to_adif.py {}.adts {}",
       48000, 40, -1, 0, "{}.adts"},
      // Parked for a video-output change and restored.
      {"LAME.MP3",
       "ffmpeg -nostdin -v error -y " + tone + "44100\" -c:a libmp3lame -b:a 128k -write_xing 0 {}", 44100,
       40, -1, 2},
      {"IMA.WAV", "ffmpeg -nostdin -v error -y " + tone + "32000\" -c:a adpcm_ima_wav -f wav {}", 32000, 40,
       -1, 0},
      {"BIG.AC3", "ffmpeg -nostdin -v error -y " + tone + "48000\" -c:a ac3 -b:a 192k -f ac3 {}", 48000, 40,
       -1, 0},
      // The same AC-3 with its bytes swapped in pairs.
      {"SWAB.AC3",
       "ffmpeg -nostdin -v error -y " + tone +
           "48000\" -c:a ac3 -b:a 192k -f ac3 - | dd conv=swab status=none of={}",
       48000, 40, -1, 0},
  };
  std::string img = sdsys::make_card("64M", "-F 32"), out;
  for (sound_file &f : files) {
    f.host = imgdisk::tmp_name(f.card);
    ASSERT_EQ(imgdisk::sh(with_output(f.make, f.host), &out), 0) << f.make << out;
    ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + f.host + " ::/" + f.card, &out), 0) << out;
    f.ref = reference(f.ref_of.empty() ? f.host : with_output(f.ref_of, f.host));
    if (!f.ref_of.empty()) {
      // An outside decoder takes the hand-made file as what it claims.
      std::string wav = f.host + ".wav";
      ASSERT_EQ(imgdisk::sh("faad -q -o " + wav + " " + f.host, &out), 0) << out;
      EXPECT_NE(shell::output("faad -i " + f.host + " 2>&1").find("ADIF"), std::string::npos);
      unlink(wav.c_str());
      unlink(with_output(f.ref_of, f.host).c_str());
    }
  }
  // Files no demuxer takes: junk, a WAV without channels, zeros as AAC, a
  // cut MP3 header.
  std::vector<uint8_t> no_channels = {
      'R', 'I',  'F',  'F', 36, 16,   0,    0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16,  0, 0,  0, 1, 0, 0,
      0,   0x44, 0xac, 0,   0,  0x10, 0xb1, 2, 0,   4,   0,   16,  0,   'd', 'a', 't', 'a', 0, 16, 0, 0};
  no_channels.resize(4096 + 44, 0x11);
  const struct {
    const char *card;
    std::vector<uint8_t> data;
  } bad_files[] = {{"JUNK.WAV", std::vector<uint8_t>(6000, 0x5a)},
                   {"MONO0.WAV", no_channels},
                   {"ZERO.AAC", std::vector<uint8_t>(8192, 0)},
                   {"CUT.MP3", {'I', 'D', '3', 4, 0, 0, 0x7f, 0x7f, 0x7f, 0x7f}}};
  std::string bad = imgdisk::tmp_name("bad.bin");
  for (const auto &b : bad_files) {
    ASSERT_TRUE(write_file(bad, b.data));
    ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + bad + " ::/" + b.card, &out), 0) << out;
  }

  struct played {
    std::vector<int16_t> got;
    std::vector<uint32_t> rates;
    bool ended = false;
    int state_after_end = -1, state_after_stop = -1, pause_result = -9, second_result = 77, paused_state = -1;
    size_t words_paused = 0, words_later = 0;
  };
  std::vector<played> runs(files.size());
  std::vector<int> bad_halted, bad_state;
  bool no_room_halted = false, gone_halted = false, vxp_ended = false;
  int vxp_open = -9, vxp_state = -1, vxp_stopped = -1;
  int idle_state = -1, no_room_state = -1, gone_state = -1, gone_after_play = -1;
  const sdsys::result &b = aiotest::boot(
      img,
      [&] {
        events.clear();
        record_events();
        ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_SOUND_PLYR), 0);
        ASSERT_EQ(mw_plyr_cmd(MW_PLYR_GET_PIPE_STATE, player(), 0), 7);
        ASSERT_EQ(play_state(), PS_STOPPED);

        // Unreadable: the halt event, nothing open, the next file plays.
        for (const auto &b : bad_files) {
          events.clear();
          auto bn = w((std::string("D:\\") + b.card).c_str());
          ASSERT_NO_FATAL_FAILURE(open(bn));
          bad_halted.push_back(seen(PS_EVT_HALTED));
          bad_state.push_back(play_state());
        }

        for (size_t i = 0; i < files.size(); i++) {
          sound_file &f = files[i];
          played &p = runs[i];
          events.clear();
          words.clear();
          rates.clear();
          i2s_model_set_tx_sink(sink, nullptr);
          auto name = w((std::string("D:\\") + f.card).c_str());
          ASSERT_NO_FATAL_FAILURE(open(name));
          ASSERT_EQ(play_state(), PS_OPENED);
          ASSERT_NO_FATAL_FAILURE(flow(PS_CMD_PLAY));
          if (f.stop) {
            ASSERT_TRUE(wait_for([&] { return words.size() > f.rate; }, 10000));
            if (f.stop == 1) {
              ASSERT_NO_FATAL_FAILURE(flow(PS_CMD_PAUSE, mw_cmd_arg(&p.pause_result)));
              // Paused again: nothing new.
              ASSERT_NO_FATAL_FAILURE(flow(PS_CMD_PAUSE, mw_cmd_arg(&p.second_result)));
            } else {
              ASSERT_EQ(mw_plyr_cmd(0xc000021eu, player(), 0), 0);
              // The decoder pauses behind the frame it is on.
              EXPECT_EQ(audio_decode_chksta_pause(), 0);
            }
            p.paused_state = play_state();
            (void)dly_tsk(100);
            p.words_paused = sounding();
            (void)dly_tsk(300);
            p.words_later = sounding();
            if (f.stop == 1)
              ASSERT_NO_FATAL_FAILURE(flow(PS_CMD_PLAY));
            else
              ASSERT_NO_FATAL_FAILURE(flow(PS_CMD_VOUT_WAIT));
          }
          p.ended = wait_for([] { return seen(PS_EVT_END) && seen(PS_EVT_HALTED); }, 20000);
          (void)dly_tsk(100);
          p.state_after_end = play_state();
          ASSERT_NO_FATAL_FAILURE(flow(PS_CMD_STOP));
          p.state_after_stop = play_state();
          i2s_model_set_tx_sink(nullptr, nullptr);
          p.got = captured();
          p.rates = rates;
        }
        // Through the public player: open and play, the end, the stop key.
        events.clear();
        auto aac = w((std::string("D:\\") + files[1].card).c_str());
        vxp_open = VXP_play_open(aac.data(), PLAY_START);
        vxp_state = play_state();
        vxp_ended = wait_for([] { return seen(PS_EVT_END) && seen(PS_EVT_HALTED); }, 20000);
        (void)VXP_play_ctrl(304, 0);
        vxp_stopped = play_state();
        // A memory limit that leaves less than one frame: the open is
        // refused with the halt event, and a larger one plays again.
        // The file played last: its record is still in the format cache.
        auto first = w((std::string("D:\\") + files.back().card).c_str());
        events.clear();
        const int32_t tight[2] = {4096 + 16 + 100, 101};
        ASSERT_EQ(mw_plyr_cmd(MW_PLYR_SET_BUFFERS, player(), mw_cmd_arg(tight)), 0);
        ASSERT_NO_FATAL_FAILURE(open(first));
        no_room_halted = seen(PS_EVT_HALTED);
        no_room_state = play_state();
        const int32_t roomy[2] = {8 << 20, 0};
        ASSERT_EQ(mw_plyr_cmd(MW_PLYR_SET_BUFFERS, player(), mw_cmd_arg(roomy)), 0);
        // No format handle left for the demultiplexer (the record is parsed
        // already): its open fails, answers all the same, and the pipe
        // feeds nothing.
        std::vector<fmt_handle_t *> held;
        while (fmt_handle_t *h = fmt_alloc_format_context())
          held.push_back(h);
        events.clear();
        ASSERT_NO_FATAL_FAILURE(open(first));
        gone_halted = seen(PS_EVT_HALTED);
        gone_state = play_state();
        for (fmt_handle_t *h : held)
          (void)fmt_release_format_context(h);
        ASSERT_NO_FATAL_FAILURE(flow(PS_CMD_PLAY));
        gone_after_play = play_state();
        ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, player(), int32_t(0x80000000u)), 0);
        idle_state = play_state();
        stop_recording();
      },
      600, nullptr, "sdspeed=high app=disable");
  if (::testing::Test::HasFailure() || getenv("MMGR_RING"))
    fprintf(stderr, "%s\n", b.ring.c_str());

  EXPECT_EQ(bad_halted, std::vector<int>(std::size(bad_files), 1));
  EXPECT_EQ(bad_state, std::vector<int>(std::size(bad_files), PS_STOPPED));
  EXPECT_EQ(idle_state, PS_NONE);
  EXPECT_EQ(vxp_open, 0);
  EXPECT_EQ(vxp_state, PS_PLAY);
  EXPECT_TRUE(vxp_ended);
  EXPECT_EQ(vxp_stopped, PS_STOPPED);
  EXPECT_TRUE(no_room_halted);
  EXPECT_EQ(no_room_state, PS_STOPPED);
  EXPECT_TRUE(gone_halted);
  EXPECT_EQ(gone_state, PS_STOPPED);
  EXPECT_EQ(gone_after_play, PS_STOPPED);
  for (size_t i = 0; i < files.size(); i++) {
    const sound_file &f = files[i];
    const played &p = runs[i];
    SCOPED_TRACE(f.card);
    EXPECT_TRUE(p.ended);
    EXPECT_EQ(p.state_after_end, PS_PLAY);
    EXPECT_EQ(p.state_after_stop, PS_STOPPED);
    bool at_rate = false;
    for (uint32_t r : p.rates)
      at_rate = at_rate || r == f.rate;
    EXPECT_TRUE(at_rate) << "the transmitter never ran at " << f.rate;
    match m = compare(p.got, f.ref, 4096);
    // Everything of the reference after the fade-in was heard, up to its
    // trailing silence.
    size_t last = f.ref.size() / 2;
    while (last > 0 && f.ref[2 * last - 2] == 0 && f.ref[2 * last - 1] == 0)
      last--;
    EXPECT_GE(m.frames + 4096, last - 64) << "lag " << m.lag;
    EXPECT_GE(m.snr, f.min_snr) << "lag " << m.lag << " worst " << m.worst;
    if (f.max_diff >= 0) {
      EXPECT_LE(m.worst, f.max_diff);
    }
    if (f.stop) {
      EXPECT_EQ(p.paused_state, f.stop == 1 ? PS_PAUSE : PS_SUSPENDED);
      EXPECT_EQ(p.words_later, p.words_paused) << "the transmitter went on in the pause";
    }
    if (f.stop == 1) {
      EXPECT_EQ(p.pause_result, 0);
      EXPECT_EQ(p.second_result, 77);
    }
    unlink(f.host.c_str());
  }
  unlink(bad.c_str());
  unlink(img.c_str());
}

// The sizing and the HDMI rate rule.
TEST(SoundPlayer, FrameCountAndOutputRate)
{
  EXPECT_EQ(plyr_sound_frame_count(100u << 20, 4096), 64u);
  EXPECT_EQ(plyr_sound_frame_count(10 * 4112, 4096), 10u);
  EXPECT_EQ(plyr_sound_frame_count(4111, 4096), 0u);
  const struct {
    uint32_t in, hdmi;
  } rates[] = {{11025, 44100}, {22050, 44100}, {8000, 48000},  {12000, 48000}, {16000, 48000},
               {24000, 48000}, {32000, 32000}, {44100, 44100}, {48000, 48000}, {96000, 48000}};
  for (const auto &r : rates) {
    EXPECT_EQ(plyr_sound_out_rate(r.in, true), r.hdmi) << r.in;
    EXPECT_EQ(plyr_sound_out_rate(r.in, false), r.in) << r.in;
  }
}

// Damaged sound files (ffmpeg's AAC, MP3, AC-3 and IMA-ADPCM files with
// bytes flipped every 61 bytes from the middle on, or cut at 60 percent):
// each open either refuses with the halt event or plays to its end or its
// halt within the time limit, nothing hangs, a stop leaves the player
// stopped, and a good file plays after them.
TEST(SoundPlayer, DamagedFilesEndOrHaltAndTheNextFilePlays)
{
  const std::string tone = "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*(200+300*t)*t)|0.3*sin(2*PI*660*t):d=1.5:s=";
  const struct {
    const char *ext, *make;
  } kinds[] = {{"AAC", "48000\" -c:a aac -b:a 128k -f adts"},
               {"MP3", "44100\" -c:a libmp3lame -b:a 128k -write_xing 0 -f mp3"},
               {"AC3", "48000\" -c:a ac3 -b:a 192k -f ac3"},
               {"WAV", "32000\" -c:a adpcm_ima_wav -f wav"}};
  std::string img = sdsys::make_card("64M", "-F 32"), out, host = imgdisk::tmp_name("dmg.bin");
  std::vector<std::string> cards;
  for (const auto &k : kinds) {
    ASSERT_EQ(imgdisk::sh("ffmpeg -nostdin -v error -y " + tone + k.make + " " + host, &out), 0) << out;
    std::vector<uint8_t> src = read_file(host);
    ASSERT_GT(src.size(), 2000u);
    if (cards.empty()) {
      ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + host + " ::/GOOD.AAC", &out), 0) << out;
    }
    for (int cut = 0; cut < 2; cut++) {
      std::vector<uint8_t> m = src;
      if (cut)
        m.resize(m.size() * 60 / 100);
      else
        for (size_t i = m.size() / 2; i < m.size(); i += 61)
          m[i] ^= 0x5a;
      std::string card = std::string(cut ? "CUT." : "FLIP.") + k.ext;
      ASSERT_TRUE(write_file(host, m));
      ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + host + " ::/" + card, &out), 0) << out;
      cards.push_back(card);
    }
  }
  unlink(host.c_str());
  std::vector<int> finished, stopped;
  bool good_ended = false;
  (void)aiotest::boot(
      img,
      [&] {
        record_events();
        ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_SOUND_PLYR), 0);
        for (const std::string &c : cards) {
          events.clear();
          auto n = w(("D:\\" + c).c_str());
          ASSERT_NO_FATAL_FAILURE(open(n));
          if (seen(PS_EVT_HALTED)) {
            finished.push_back(1);  // refused
          } else {
            ASSERT_NO_FATAL_FAILURE(flow(PS_CMD_PLAY));
            finished.push_back(wait_for([] { return seen(PS_EVT_HALTED); }, 15000) ? 1 : 0);
            ASSERT_NO_FATAL_FAILURE(flow(PS_CMD_STOP));
          }
          stopped.push_back(play_state());
        }
        events.clear();
        auto g = w("D:\\GOOD.AAC");
        ASSERT_NO_FATAL_FAILURE(open(g));
        ASSERT_NO_FATAL_FAILURE(flow(PS_CMD_PLAY));
        good_ended = wait_for([] { return seen(PS_EVT_END) && seen(PS_EVT_HALTED); }, 15000);
        ASSERT_NO_FATAL_FAILURE(flow(PS_CMD_STOP));
        ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, player(), int32_t(0x80000000u)), 0);
      },
      300);
  EXPECT_EQ(finished, std::vector<int>(cards.size(), 1));
  EXPECT_EQ(stopped, std::vector<int>(cards.size(), PS_STOPPED));
  EXPECT_TRUE(good_ended);
  unlink(img.c_str());
}

namespace {

// The sound recorder's file names: D:\DCIM\100TEST\SND_nnnn.<extension>.
std::vector<std::string> recorded;
int snd_dmf(mw_cmd_t cmd, int32_t param)
{
  const int32_t *r = mmgrtest::rec_of(param);
  if (cmd != MW_DMF_CREATE_FILE)
    return -1;
  char n[64];
  snprintf(n, sizeof n, "D:\\DCIM\\100TEST\\SND_%04d.%s", int(recorded.size() + 1),
           mmgrtest::narrow(mmgrtest::name_of(r[1])).c_str());
  recorded.push_back(n);
  mmgrtest::widen(mmgrtest::name_of(r[2]), n);
  return 0;
}
constexpr mw_dmf_ops_t snd_dmf_ops = {
    mmgrtest::mf_init, mmgrtest::mf_create, nullptr, nullptr, nullptr, snd_dmf};

}  // namespace

// Files of the camera's own sound recorder (PCM and IMA-ADPCM WAV, the
// files it makes; its AAC goes to the custom muxer's packaging stream as
// raw frames, no file of its own), recorded from the microphone in the
// same boot and played by the sound player: what the transmitter sends is
// ffmpeg's decode of each file, at its rate, to its end.
TEST(SoundPlayer, TheSoundRecordersOwnFilesPlayAsFfmpegDecodesThem)
{
  struct take {
    const char *what;
    uint32_t rate;
    uint8_t type;  // the recorder's audio type: 0 PCM, 0x60 IMA-ADPCM
    int32_t mux;
    double min_snr;
    int max_diff;  // -1: not checked
    std::string file, host;
    std::vector<int16_t> got;
    std::vector<uint32_t> rates;
    bool ended = false;
    int record = -9;
  };
  // The PCM recording plays within one LSB of its samples (the output's
  // gain stage rounds).
  std::vector<take> takes = {{"PCM", 48000, 0, VXP_MUX_WAV, 80, 1},
                             {"IMA-ADPCM", 32000, 0x60, VXP_MUX_WAV, 40, -1}};
  std::string img = mmgrtest::card_with_dir(), out;
  std::string mic = imgdisk::tmp_name("own_mic.wav");
  ASSERT_EQ(imgdisk::sh("sox -n -r 48000 -c 2 -b 16 " + mic + " synth 30 sine 200-3000 sine 300-5000 vol 0.5",
                        &out),
            0)
      << out;
  recorded.clear();
  const sdsys::result &b = aiotest::boot_factory(
      img,
      [&] {
        EXPECT_NE(mmgrtest::storage_setup(), nullptr);
        int32_t id = 0xff;
        ASSERT_EQ(mw_dmf_register_ops(&snd_dmf_ops, &id), 0);
        ASSERT_EQ(VXP_config_dmf(0, 1, 0), 0);
        const int32_t inst = mw_impl_ids.rec_inst[2];
        rec_sound_inst_t *s = rec_sound_get(0);
        ASSERT_NE(s, nullptr);
        for (take &t : takes) {
          size_t before = recorded.size();
          (void)VXP_rec_config_streams(1, t.mux);
          rec_audio_set_t a = {t.rate, 0, t.type, 2, 0, 0, {}};
          ASSERT_EQ(mw_rec_cmd(MW_REC_SET_SOUND, inst, mw_cmd_arg(&a)), 0);
          t.record = mw_rec_transit(SND_ST_RECORD, 0x70000000u | 0x80000000u);
          (void)dly_tsk(3000);
          (void)mw_rec_transit(SND_ST_IDLE, 0x70000000u | 0x80000000u);
          for (int i = 0; i < 200 && s->pool->sound_in_use; i++)
            (void)dly_tsk(50);
          if (recorded.size() > before)
            t.file = recorded.back();
        }
        ASSERT_EQ(mw_rec_transit(STM_PLAY, STM_SOUND_PLYR), 0);
        record_events();
        for (take &t : takes) {
          if (t.file.empty())
            continue;
          events.clear();
          words.clear();
          rates.clear();
          i2s_model_set_tx_sink(sink, nullptr);
          auto name = w(t.file.c_str());
          ASSERT_NO_FATAL_FAILURE(open(name));
          ASSERT_EQ(play_state(), PS_OPENED) << t.what;
          ASSERT_NO_FATAL_FAILURE(flow(PS_CMD_PLAY));
          t.ended = wait_for([] { return seen(PS_EVT_END) && seen(PS_EVT_HALTED); }, 20000);
          (void)dly_tsk(100);
          ASSERT_NO_FATAL_FAILURE(flow(PS_CMD_STOP));
          i2s_model_set_tx_sink(nullptr, nullptr);
          t.got = captured();
          t.rates = rates;
        }
        ASSERT_EQ(mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, player(), int32_t(0x80000000u)), 0);
        stop_recording();
      },
      600,
      [&] {
        char err[128] = {};
        EXPECT_EQ(audio_in_mic(mic.c_str(), err, sizeof err), 0) << err;
      },
      "sdspeed=high app=disable");
  audio_in_off();
  for (take &t : takes) {
    SCOPED_TRACE(t.what);
    EXPECT_EQ(t.record, 0) << b.ring;
    ASSERT_FALSE(t.file.empty()) << b.ring;
    t.host = mmgrtest::pull_movie(img, t.file);
    std::vector<int16_t> ref = reference(t.host);
    EXPECT_TRUE(t.ended);
    bool at_rate = false;
    for (uint32_t r : t.rates)
      at_rate = at_rate || r == t.rate;
    EXPECT_TRUE(at_rate) << "the transmitter never ran at " << t.rate;
    match m = compare(t.got, ref, 4096);
    EXPECT_GE(m.frames + 4096, ref.size() / 2 - 64) << "lag " << m.lag;
    EXPECT_GE(m.snr, t.min_snr) << "lag " << m.lag << " worst " << m.worst;
    if (t.max_diff >= 0) {
      EXPECT_LE(m.worst, t.max_diff);
    }
    unlink(t.host.c_str());
  }
  unlink(mic.c_str());
  unlink(img.c_str());
}
