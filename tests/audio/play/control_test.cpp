// The playback control calls on the board: stop and pause with their
// fades, resume without lost frames, the exit after its time-out, beeps
// alone and during a pause, and the S/PDIF detection.
#include <gtest/gtest.h>

#include "audio/aout_beep.h"
#include "audio/audio_codec.h"
#include "audio/audio_silent.h"
#include "peripheral/aud_dma.h"
#include "play_fixture.h"

using namespace playfix;

namespace {

std::vector<int16_t> ramp_signal(size_t frames)
{
  std::vector<int16_t> s(frames * 2);
  for (size_t i = 0; i < frames; i++) {
    s[2 * i] = int16_t(1000 + (i * 7) % 20000);
    s[2 * i + 1] = int16_t(-1000 - (i * 5) % 20000);
  }
  return s;
}

// A stream-mode PCM playback of the samples in 4096-byte descriptors, the
// last flagged; started and running.
uint32_t start_stream(const std::vector<int16_t> &in, uint16_t fade_out = 0)
{
  uint32_t obj = make_obj(4096, 512);
  const uint8_t *b = reinterpret_cast<const uint8_t *>(in.data());
  size_t bytes = in.size() * 2;
  for (size_t pos = 0; pos < bytes; pos += 4096) {
    uint32_t n = uint32_t(std::min<size_t>(4096, bytes - pos));
    EXPECT_TRUE(put_desc(obj, b + pos, n, 0, pos + n == bytes ? 1 : 0));
  }
  audio_dec_cfg_t c{};
  c.type = AUDIO_TYPE_PCM;
  c.bs_id = uint8_t(obj);
  c.mode = 1;
  c.sample_rate = 48000;
  c.channels = 2;
  c.prefill_ms = 2000;
  c.fade_out = fade_out;
  EXPECT_EQ(audio_play_setup(&c), 0) << ring_text();
  EXPECT_EQ(audio_decode_chksta_rdy(), 0);
  EXPECT_EQ(audio_decode_start(), 0);
  EXPECT_EQ(audio_decode_chksta_run(), 0);
  return obj;
}

// A 12 kHz mono sound of 1500 samples, none of them 0, installed in slot.
std::vector<int16_t> test_sound(uint32_t slot)
{
  std::vector<int16_t> snd(1500);
  for (size_t i = 0; i < snd.size(); i++)
    snd[i] = int16_t(((i * 37) % 4000) + 1);
  beep_src_register(slot, snd.data(), 12000, uint32_t(snd.size() * 2), 1);
  return snd;
}

// The capture begins with the sound at 48 kHz stereo: every sample a pair
// of equal halves, four times.
bool plays_expanded(const std::vector<int16_t> &got, const std::vector<int16_t> &snd)
{
  if (got.size() < snd.size() * 8)
    return false;
  for (size_t i = 0; i < snd.size() * 4; i++)
    if (got[2 * i] != snd[i / 4] || got[2 * i + 1] != snd[i / 4])
      return false;
  return true;
}

// The capture without its silent words, as interleaved samples.
std::vector<int16_t> sounding(const std::vector<uint32_t> &w)
{
  std::vector<int16_t> out;
  for (uint32_t x : w)
    if (x) {
      out.push_back(left(x));
      out.push_back(right(x));
    }
  return out;
}

}  // namespace

// Pause writes one more frame at the volume's gain and stops the ring;
// resume goes on with the next frame: nothing is lost or repeated.
TEST(AudioControl, PauseAndResumeLoseNoFrame)
{
  ASSERT_TRUE(run([] {
    std::vector<int16_t> in = ramp_signal(1024 * 40);
    (void)start_stream(in);
    (void)dly_tsk(150);
    ASSERT_EQ(audio_decode_pause(), 0);
    ASSERT_EQ(audio_decode_chksta_pause(), 0) << ring_text();
    size_t at_pause = speaker.words.size();
    (void)dly_tsk(100);
    EXPECT_EQ(i2s_model_tx_fifo_count(), 0u);
    ASSERT_EQ(audio_decode_start_resume(), 0);
    EXPECT_TRUE(wait_both(1, 1, 5000)) << ring_text();
    EXPECT_GT(speaker.words.size(), at_pause);
    std::vector<int16_t> got = sounding(speaker.words);
    ASSERT_EQ(got.size(), in.size());
    int worst = 0;
    for (size_t i = 0; i < in.size(); i++)
      worst = std::max(worst, std::abs(int(got[i]) - ((in[i] * 32767) >> 15)));
    EXPECT_LE(worst, 1);
    EXPECT_EQ(count_of("!!!!! DAI TX FIFO still not empty !!!!!"), 0u);
    EXPECT_EQ(audio_decode_exit(), 0);
  }));
}

// Calls the states do not allow print their text and change nothing: a
// start while idle or paused, a stop while ready, a second pause, a beep
// stop with no beep, an unknown PLL mode (mode 0 with its message).
TEST(AudioControl, RefusedCallsPrintTheirTextAndChangeNothing)
{
  ASSERT_TRUE(run([] {
    EXPECT_EQ(audio_decode_start(), -1);
    EXPECT_EQ(count_of("I am running......don't push me"), 1u);
    audio_beep_stop();
    EXPECT_EQ(count_of("No Beep Ringing......."), 1u);
    EXPECT_EQ(aout_beep_data.stop_req, 0);
    audio_set_pll_mode(2);
    EXPECT_EQ(audio_sys.pll_mode, 2);
    audio_set_pll_mode(7);
    EXPECT_EQ(audio_sys.pll_mode, 0);
    EXPECT_EQ(count_of("Audio PLL: Unsupported PLL Mode, use 27MHz Crystal"), 1u);

    std::vector<int16_t> in = ramp_signal(1024 * 40);
    uint32_t obj = make_obj(4096, 512);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(in.data());
    for (size_t pos = 0; pos < in.size() * 2; pos += 4096)
      ASSERT_TRUE(put_desc(obj, b + pos, 4096, 0, pos + 4096 >= in.size() * 2 ? 1 : 0));
    audio_dec_cfg_t c{};
    c.type = AUDIO_TYPE_PCM;
    c.bs_id = uint8_t(obj);
    c.mode = 1;
    c.sample_rate = 48000;
    c.channels = 2;
    c.prefill_ms = 2000;
    ASSERT_EQ(audio_play_setup(&c), 0);
    ASSERT_EQ(audio_decode_chksta_rdy(), 0);
    aout_clr_done_flag();
    EXPECT_EQ(audio_decode_stop(), 0);
    EXPECT_EQ(count_of("Audio Block Already Stopped"), 1u);
    EXPECT_EQ(aout_poll_done_flag(), 0);
    (void)dly_tsk(50);
    EXPECT_TRUE(wait_both(1, 1, 10));

    ASSERT_EQ(audio_decode_start(), 0);
    ASSERT_EQ(audio_decode_chksta_run(), 0);
    ASSERT_EQ(audio_decode_pause(), 0);
    ASSERT_EQ(audio_decode_chksta_pause(), 0);
    size_t heard = speaker.words.size();
    EXPECT_EQ(audio_decode_pause(), 0);
    EXPECT_EQ(count_of("Audio Block Already paused"), 1u);
    EXPECT_EQ(audio_decode_start(), -1);
    EXPECT_EQ(count_of("I am running......don't push me"), 2u);
    (void)dly_tsk(100);
    EXPECT_TRUE(wait_both(6, 12, 10));
    EXPECT_EQ(speaker.words.size(), heard);
    EXPECT_EQ(audio_decode_exit(), 0);
  }));
}

// Mute fades the output to silence by 0x1000 of gain a frame while the
// stream goes on, the decoder and the output in dual (5 and 10); unmute
// rises by the same step back to the volume's gain and both run again.
TEST(AudioControl, MuteFadesToSilenceInDualAndUnmuteRisesBack)
{
  ASSERT_TRUE(run([] {
    std::vector<int16_t> in(1024 * 80 * 2, 16000);
    (void)start_stream(in);
    (void)dly_tsk(150);
    ASSERT_EQ(audio_dec_mute_on(), 0);
    EXPECT_EQ(count_of("[ADEC/AOUT]Its at mute status"), 1u) << ring_text();
    EXPECT_TRUE(wait_both(5, 10, 1000)) << ring_text();
    (void)dly_tsk(200);
    ASSERT_EQ(audio_dec_mute_off(), 0);
    EXPECT_TRUE(wait_both(2, 2, 1000)) << ring_text();
    (void)dly_tsk(300);
    std::vector<int> level;
    std::vector<int16_t> got = from_first_sound(speaker.words);
    for (size_t f = 0; (f + 1) * 2048 <= got.size(); f++)
      level.push_back(got[f * 2048]);
    const int full = (16000 * 32767) >> 15, step = (16000 * 0x1000) >> 15;
    size_t k = 0;
    while (k < level.size() && level[k] == full)
      k++;
    ASSERT_GT(k, 2u);
    for (; k < level.size() && level[k] > 0; k++)
      EXPECT_NEAR(level[k], std::max(0, level[k - 1] - step), 2) << k;
    size_t zeros = 0;
    for (; k < level.size() && level[k] == 0; k++)
      zeros++;
    EXPECT_GE(zeros, 3u);
    ASSERT_LT(k, level.size());
    for (; k < level.size() && level[k] < full; k++)
      EXPECT_NEAR(level[k], std::min(full, level[k - 1] + step), 2) << k;
    ASSERT_LT(k, level.size());
    EXPECT_EQ(level[k], full);
    EXPECT_EQ(audio_decode_stop(), 0);
    EXPECT_TRUE(wait_both(1, 1, 5000)) << ring_text();
    EXPECT_EQ(audio_decode_exit(), 0);
  }));
}

// Stop fades the output out by fade_out_step per frame and the ring stops
// behind it; the transmit FIFO is empty and the rate back at 48000 Hz. The
// shortened stop fades by half the gain a frame.
TEST(AudioControl, StopFadesOutAndTheRingStops)
{
  for (bool halved : {false, true}) {
    SCOPED_TRACE(halved ? "audio_decode_stop_fade" : "audio_decode_stop");
    ASSERT_TRUE(run([halved] {
      std::vector<int16_t> in(1024 * 60 * 2, 16000);
      (void)start_stream(in, 200);
      (void)dly_tsk(150);
      uint16_t step = halved ? uint16_t(aout_proc.gain / 2) : aout_ctx.fade_out_step;
      ASSERT_EQ(halved ? audio_decode_stop_fade() : audio_decode_stop(), 0);
      EXPECT_TRUE(wait_both(1, 1, 5000)) << ring_text();
      // Per frame the level: full, then falling by the step until zero.
      std::vector<int> level;
      std::vector<int16_t> got = from_first_sound(speaker.words);
      for (size_t f = 0; (f + 1) * 2048 <= got.size(); f++)
        level.push_back(got[f * 2048]);
      size_t k = 0;
      while (k < level.size() && level[k] >= 15999)
        k++;
      ASSERT_LT(k, level.size());
      for (size_t f = k; f + 1 < level.size() && level[f] > 0; f++)
        EXPECT_NEAR(level[f + 1], std::max(0, level[f] - ((16000 * step) >> 15)), 2) << f;
      EXPECT_LT(level.size(), 60u);  // stopped before the stream's end
      EXPECT_EQ(level.back(), 0);
      if (halved) {
        EXPECT_EQ(level[k], (16000 * (32767 - 16383)) >> 15);
      }
      EXPECT_EQ(i2s_model_tx_fifo_count(), 0u);
      EXPECT_EQ(i2s_model_rate(), 48000u);
      EXPECT_EQ(count_of("!!!!! DAI TX FIFO still not empty !!!!!"), 0u);
      EXPECT_EQ(audio_decode_exit(), 0);
    }));
  }
}

// An exit while the tasks run cannot reach idle in its polls: the ring is
// stopped and both tasks reset before the flow memory goes back, and the
// time-out is reported.
TEST(AudioControl, ExitAfterItsTimeOutResetsBothTasksBeforeFreeing)
{
  ASSERT_TRUE(run([] {
    std::vector<int16_t> in = ramp_signal(1024 * 300);
    (void)start_stream(in);
    EXPECT_EQ(audio_decode_exit(), 1);
    EXPECT_EQ(count_of("not idle in time"), 1u);
    uint8_t d = 9, o = 9;
    (void)adec_get_state(&d);
    (void)aout_get_state(&o);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(o, 0);
    EXPECT_EQ(aud_dma_ring(0)->running, 0u);
    EXPECT_EQ(audio_sys.dec_mem_held, 0);
  }));
}

// A beep from idle is the sound expanded to stereo with every sample four
// times, exactly; one in pause returns the output to the pause state.
TEST(AudioControl, BeepFromIdleIsTheExpandedSoundAndOneInPauseReturnsToPause)
{
  ASSERT_TRUE(run([] {
    std::vector<int16_t> snd = test_sound(7);
    ASSERT_EQ(audio_beep_play(7, 100), 0);
    EXPECT_EQ(audio_beep_wait_done(), 0) << ring_text();
    std::vector<int16_t> got = from_first_sound(speaker.words);
    EXPECT_TRUE(plays_expanded(got, snd));
    bool exact = true;
    for (size_t i = snd.size() * 8; i < got.size(); i++)
      exact = exact && got[i] == 0;
    EXPECT_TRUE(exact);
    uint8_t o = 9;
    (void)aout_get_state(&o);
    EXPECT_EQ(o, 0);

    std::vector<int16_t> in = ramp_signal(1024 * 40);
    (void)start_stream(in);
    (void)dly_tsk(100);
    ASSERT_EQ(audio_decode_pause(), 0);
    ASSERT_EQ(audio_decode_chksta_pause(), 0);
    ASSERT_EQ(audio_beep_play(7, 100), 0);
    (void)dly_tsk(30);
    (void)aout_get_state(&o);
    EXPECT_EQ(o, 6);
    EXPECT_EQ(audio_beep_wait_done(), 0);
    (void)aout_get_state(&o);
    EXPECT_EQ(o, 12);
    EXPECT_EQ(audio_decode_exit(), 0);
  }));
}

// A beep during a playback is mixed into it (the output's beep stage) at
// the mix level 8, full scale: the capture minus the playback at its gain
// is the sound with every sample four times, exactly, from the frame the
// beep started in, and nothing elsewhere.
TEST(AudioControl, ABeepDuringAPlaybackIsMixedIntoIt)
{
  ASSERT_TRUE(run([] {
    std::vector<int16_t> snd = test_sound(7);
    std::vector<int16_t> in = ramp_signal(1024 * 40);
    (void)start_stream(in);
    (void)dly_tsk(100);
    ASSERT_EQ(audio_beep_play(7, 100), 0);
    EXPECT_EQ(audio_beep_wait_done(), 0) << ring_text();
    EXPECT_TRUE(wait_both(1, 1, 5000));
    std::vector<int16_t> got = from_first_sound(speaker.words);
    ASSERT_GE(got.size(), in.size());
    auto beep_of = [&](size_t i, int c) {
      return int(got[2 * i + c]) - ((int(in[2 * i + c]) * 32767) >> 15);
    };
    size_t k0 = SIZE_MAX;
    for (size_t i = 0; i < in.size() / 2 && k0 == SIZE_MAX; i++)
      if (beep_of(i, 0) != 0)
        k0 = i;
    ASSERT_NE(k0, SIZE_MAX);
    EXPECT_EQ(k0 % 1024, 0u) << "the mix starts with a frame";
    size_t first_bad = SIZE_MAX;
    for (size_t i = 0; i < in.size() / 2 && first_bad == SIZE_MAX; i++) {
      int want = i >= k0 && i < k0 + 4 * snd.size() ? snd[(i - k0) / 4] : 0;
      if (beep_of(i, 0) != want || beep_of(i, 1) != want)
        first_bad = i;
    }
    EXPECT_EQ(first_bad, SIZE_MAX) << "sample " << first_bad << " (beep from " << k0 << ")";
    EXPECT_EQ(audio_decode_exit(), 0);
  }));
}

// A repeating beep starts over seamlessly where the sound ends, also in
// the middle of an output chunk (1500 samples, 256 of them a chunk), until
// it is stopped.
TEST(AudioControl, RepeatingBeepWrapsSeamlessly)
{
  ASSERT_TRUE(run([] {
    std::vector<int16_t> snd = test_sound(8);
    ASSERT_EQ(audio_beep_play_repeat(8, 100), 0);
    (void)dly_tsk(500);  // four rounds of 125 ms
    audio_beep_stop();
    EXPECT_EQ(audio_beep_wait_done(), 0) << ring_text();
    std::vector<int16_t> got = from_first_sound(speaker.words);
    ASSERT_GE(got.size(), snd.size() * 8 * 3);
    size_t first_bad = SIZE_MAX;
    for (size_t i = 0; i < snd.size() * 4 * 3 && first_bad == SIZE_MAX; i++)
      if (got[2 * i] != snd[(i / 4) % snd.size()] || got[2 * i + 1] != got[2 * i])
        first_bad = i;
    EXPECT_EQ(first_bad, SIZE_MAX) << "output sample " << first_bad;
  }));
}

// The beep event flag's calls answer by its bits; with audio_sem held by a
// caller the checked beep is refused, the unchecked start plays the sound
// expanded exactly; a repeating unchecked start plays on until the repeat
// is cleared and then ends after the round in progress; type 40 plays
// type 0 with its message; the blocked form returns after the beep.
TEST(AudioControl, TheBeepFlagCallsAndTheUncheckedStart)
{
  ASSERT_TRUE(run([] {
    std::vector<int16_t> snd = test_sound(9);
    EXPECT_EQ(aout_poll_done_flag(), 0);
    EXPECT_EQ(aout_wait_beep_and_done(1), 0);
    aout_clr_beep_idle_flag();
    EXPECT_EQ(aout_wait_beep_idle(20), -1);
    EXPECT_EQ(aout_wait_beep_and_done(20), -1);
    aout_set_beep_idle_flag();
    EXPECT_EQ(aout_wait_beep_idle(1), 0);
    aout_clr_done_flag();
    EXPECT_EQ(aout_poll_done_flag(), -1);
    aout_set_done_flag();

    ASSERT_EQ(audio_sem_take(1), 0);
    EXPECT_EQ(audio_sem_take(1), -1);
    EXPECT_EQ(audio_beep_play(9, 10), -1);
    ASSERT_EQ(audio_beep_start(9), 0);
    EXPECT_EQ(aout_wait_beep_idle(1000), 0);
    (void)sig_sem(audio_sys.audio_sem);
    EXPECT_EQ(audio_beep_wait_done(), 0) << ring_text();
    std::vector<int16_t> got = from_first_sound(speaker.words);
    EXPECT_TRUE(plays_expanded(got, snd));

    speaker = {};
    ASSERT_EQ(audio_beep_start_repeat(9), 0);
    (void)dly_tsk(400);  // three rounds of 125 ms and more
    uint8_t o = 0;
    (void)aout_get_state(&o);
    EXPECT_EQ(o, 6);
    audio_beep_clear_repeat();
    EXPECT_EQ(audio_beep_wait_done(), 0);
    (void)aout_get_state(&o);
    EXPECT_EQ(o, 0);
    got = from_first_sound(speaker.words);
    size_t heard = 0;  // stereo pairs up to the last sounding one
    for (size_t i = 0; i < got.size() / 2; i++)
      if (got[2 * i])
        heard = i + 1;
    const size_t round = snd.size() * 4;
    EXPECT_GE(heard, 3 * round);
    EXPECT_EQ(heard % round, 0u) << heard;  // whole rounds only

    // A type above 31 plays type 0. (The wait for the beep's end cleared
    // the output-done bit: its callers set it again.)
    aout_set_done_flag();
    speaker = {};
    std::vector<int16_t> zero = test_sound(0);
    ASSERT_EQ(audio_beep_play(40, 100), 0);
    EXPECT_EQ(audio_beep_wait_done(), 0);
    EXPECT_TRUE(plays_expanded(from_first_sound(speaker.words), zero));
    EXPECT_EQ(count_of("Unsupport Beep Type"), 1u);

    // The blocked form returns once the beep has ended.
    aout_set_done_flag();
    speaker = {};
    ASSERT_EQ(audio_beep_play_blocked(9), 0);
    EXPECT_EQ(count_of("Beep playback.....blocked loop......[app Blocked]"), 1u);
    EXPECT_EQ(aout_get_beep_busy(), 0);
    EXPECT_EQ(aout_wait_beep_and_done(0), 0);
    EXPECT_GE(speaker.words.size(), snd.size() * 4 - 64);  // all but the FIFO's last words
  }));
}

namespace {

std::vector<uint32_t> spdif_words;
size_t spdif_pos;
uint32_t spdif_reads;
uint32_t spdif_seam(int ack)
{
  if (ack)
    return 0x4;
  spdif_reads++;
  uint32_t w = spdif_pos < spdif_words.size() ? spdif_words[spdif_pos] : spdif_words.back();
  spdif_pos++;
  return w;
}

}  // namespace

// This board's codec answers no lock: 2 after 16 reads 10 ms apart. With
// the status word given: locked PCM 0, the compressed pattern 1, protocol
// errors count as tries; the lock wait reads bit 0 only.
TEST(AudioControl, SpdifDetectionCases)
{
  ASSERT_TRUE(run([] {
    SYSTIM t0{}, t1{};
    (void)get_tim(&t0);
    EXPECT_EQ(audio_spdif_rx_detect(0), 2);
    (void)get_tim(&t1);
    EXPECT_GE(t1.ltime - t0.ltime, 160u);
    EXPECT_LE(t1.ltime - t0.ltime, 200u);
    struct spdif_case {
      std::vector<uint32_t> words;
      int result;
      uint32_t reads;
    };
    const spdif_case cases[] = {
        {{0x1}, 0, 1},                 // locked, PCM
        {{0x0, 0x0, 0x31}, 1, 3},      // locked after two waits, compressed
        {{0x3, 0x5, 0x9, 0x1}, 0, 4},  // three protocol errors, then PCM
        {{0x3}, 2, 16},                // errors on every try
    };
    audio_spdif_set_reader(spdif_seam);
    for (const spdif_case &c : cases) {
      spdif_words = c.words;
      spdif_pos = 0;
      spdif_reads = 0;
      EXPECT_EQ(audio_spdif_rx_detect(0), c.result);
      EXPECT_EQ(spdif_reads, c.reads);
    }
    EXPECT_EQ(count_of("SPDIF RX Protocol Error !!!!!"), 3u + 16u);
    // The lock wait: 0 once bit 0 is read, 1 after 16 reads poll / 16 ms
    // apart (1 ms when that is 0).
    const struct {
      std::vector<uint32_t> words;
      uint32_t poll;
      int result;
      uint32_t reads, ms;
    } waits[] = {{{0x0, 0x0, 0x1}, 160, 0, 3, 20}, {{0x0}, 320, 1, 16, 320}, {{0x0}, 8, 1, 16, 16}};
    for (const auto &c : waits) {
      spdif_words = c.words;
      spdif_pos = 0;
      spdif_reads = 0;
      (void)get_tim(&t0);
      EXPECT_EQ(audio_spdif_wait_lock(c.poll), c.result) << c.poll;
      (void)get_tim(&t1);
      EXPECT_EQ(spdif_reads, c.reads) << c.poll;
      EXPECT_GE(t1.ltime - t0.ltime, c.ms) << c.poll;
      EXPECT_LE(t1.ltime - t0.ltime, c.ms + c.reads + 2) << c.poll;  // a tick a wait more
    }
    audio_spdif_set_reader(nullptr);
  }));
}
