// Capture through the input and encode tasks: sox-made inputs fed through
// the receive ring, the frames read back from the bit-stream object.
#include <gtest/gtest.h>

#include "audio/audio_capture.h"
#include "audio/audio_codec.h"
#include "audio_task_fixture.h"
#include "peripheral/dma.h"
#include "sim/board/audio_in.h"
#include "sim/board/monitor.h"

using namespace audfix;

namespace {

// A sox-made WAV, read back; empty without sox.
wav_pcm_t sox_input(const std::string &name, uint32_t rate, int channels, const std::string &synth,
                    double secs)
{
  wav_pcm_t w;
  std::string path = test_dir("audio_task") + "/" + name + ".wav";
  std::string cmd = "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " +
                    path + " synth " + std::to_string(secs) + " " + synth;
  if (run_cmd(cmd) != 0 || !read_wav(path, &w))
    w.samples.clear();
  return w;
}

audio_enc_cfg_t pcm_cfg(uint8_t type, uint32_t rate, int channels)
{
  audio_enc_cfg_t c{};
  c.type = type;
  c.sample_rate = rate;
  c.channels = uint8_t(channels);
  return c;
}

int16_t gained(int16_t x, int32_t g) { return int16_t((x * g) >> 15); }

}  // namespace

struct pcm_case {
  const char *name;
  uint32_t rate;
  int channels;
  const char *synth;
};

// PCM frames equal the input after the fade-in within 1 LSB; the fade-in
// runs over peak / fade_in_step frames; the frames are numbered from 1 and
// the stop writes exactly one end descriptor.
TEST(AudioCapture, PcmFramesEqualTheInputAfterTheFadeIn)
{
  if (!have_tool("sox"))
    GTEST_SKIP() << "sox not installed";
  const pcm_case cases[] = {
      {"tone48s", 48000, 2, "sine 440 sine 1000"},
      {"sweep44m", 44100, 1, "sine 100-8000"},
      {"noise32s", 32000, 2, "whitenoise vol 0.5"},
  };
  for (const pcm_case &pc : cases) {
    SCOPED_TRACE(pc.name);
    wav_pcm_t in = sox_input(pc.name, pc.rate, pc.channels, pc.synth, 1.0);
    ASSERT_FALSE(in.samples.empty());
    ASSERT_TRUE(run([&] {
      const uint32_t buffers = 20;
      recording_t r = record(pcm_cfg(0x00, pc.rate, pc.channels), in.samples, pc.channels, 4096, buffers);
      EXPECT_EQ(r.ends, 1);
      ASSERT_GE(r.frames.size(), buffers);
      EXPECT_LE(r.frames.size(), buffers + 4u);
      const uint32_t step = 0x3000, peak = 0x7fff;
      for (size_t f = 0; f < r.frames.size(); f++) {
        EXPECT_EQ(r.frames[f].no, f + 1);
        ASSERT_EQ(r.frames[f].data.size(), 1024u * 2 * pc.channels);
        if (f >= buffers)
          continue;  // fade-out
        uint32_t g = std::min<uint32_t>(peak, (f + 1) * step);
        for (size_t i = 0; i < 1024; i++) {
          for (int c = 0; c < pc.channels; c++) {
            int16_t x = in.samples[(f * 1024 + i) * pc.channels + c];
            int16_t y = int16_t(get_le16(&r.frames[f].data[2 * (i * pc.channels + c)]));
            if (g < peak)
              ASSERT_EQ(y, gained(x, int32_t(g))) << "fade-in frame " << f;
            else
              ASSERT_LE(std::abs(int(y) - int(x)), 1) << "frame " << f << " sample " << i;
          }
        }
      }
      // Full gain from frame peak / step on.
      EXPECT_EQ(ain_ctx.peak / ain_ctx.fade_in_step, 2);
    }));
  }
}

// Capture mute and unmute fade by the capture fade table's step of their
// index: on a constant input each frame's samples show its gain, which
// falls by 4688 a frame to silence and rises again by 2522 a frame to the
// full gain; a step index of 4 is refused.
TEST(AudioCapture, MuteAndUnmuteFadeByTheStepsOfTheirIndex)
{
  ASSERT_TRUE(run([] {
    const int16_t x = 16384;
    std::vector<int16_t> in(1024 * 2 * 48, x);
    int off = 0, on = 0, bad_on = 0, bad_off = 0;
    recording_t r = record(pcm_cfg(0x00, 48000, 2), in, 2, 4096, 42, [&](uint32_t b) {
      if (b == 8) {
        bad_on = audio_enc_mute_on(4);
        off = audio_enc_mute_on(1);
      }
      if (b == 22) {
        bad_off = audio_enc_mute_off(4);
        on = audio_enc_mute_off(2);
      }
    });
    EXPECT_EQ(bad_on, -1);
    EXPECT_EQ(bad_off, -1);
    EXPECT_EQ(off, 0);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(audio_sys.enc_mute, 0);
    // The gain of each frame from its samples (all alike within a frame).
    std::vector<int32_t> gains;
    for (const frame_t &f : r.frames) {
      ASSERT_EQ(f.data.size(), 1024u * 4);
      int16_t y = int16_t(get_le16(&f.data[0]));
      for (size_t i = 0; i < 2048; i++)
        ASSERT_EQ(int16_t(get_le16(&f.data[2 * i])), y) << "frame " << f.no;
      gains.push_back(int32_t(y) * 2);
    }
    // Full gain, the fall, silence, the rise, full gain.
    size_t i = 0;
    while (i < gains.size() && gains[i] != 32766)
      i++;
    while (i < gains.size() && gains[i] == 32766)
      i++;
    ASSERT_LT(i, gains.size());
    std::vector<int32_t> fall, rise;
    for (; i < gains.size() && gains[i] > 0; i++)
      fall.push_back(gains[i]);
    size_t zeros = 0;
    for (; i < gains.size() && gains[i] == 0; i++)
      zeros++;
    for (; i < gains.size() && gains[i] < 32766; i++)
      rise.push_back(gains[i]);
    EXPECT_GE(zeros, 3u);
    ASSERT_EQ(fall.size(), 6u);  // 32767 - 6 x 4688 > 0, 7 steps reach 0
    for (size_t k = 0; k < fall.size(); k++)
      EXPECT_NEAR(fall[k], 32767 - int32_t(k + 1) * 4688, 2) << "fall " << k;
    ASSERT_EQ(rise.size(), 12u);  // 12 x 2522 < 32767 <= 13 x 2522
    for (size_t k = 0; k < rise.size(); k++)
      EXPECT_NEAR(rise[k], int32_t(k + 1) * 2522, 2) << "rise " << k;
    ASSERT_LT(i, gains.size());
    EXPECT_EQ(gains[i], 32766);  // full again before the stop's fade
  }));
}

// With the bit-stream object full, the encoder waits a tick between
// attempts so the input task goes on and reports its full ring; once the
// reader frees descriptors the frames flow again.
TEST(AudioCapture, AFullObjectStallsTheEncoderWithoutStarvingTheInput)
{
  ASSERT_TRUE(run([] {
    uint32_t obj = make_obj(4096);
    audio_enc_cfg_t cfg = pcm_cfg(0x00, 48000, 2);
    cfg.bs_id = obj;
    ASSERT_EQ(audio_rec_setup(&cfg), 0);
    ASSERT_EQ(audio_encode_chksta_rdy(), 0);
    ASSERT_EQ(audio_encode_start(), 0);
    feeder f;
    (void)dly_tsk(5);
    // 64 descriptors fill; the 16 PCM frames behind them fill too.
    for (int b = 0; b < 64 + 16 + 4; b++) {
      ASSERT_TRUE(f.step());
      (void)dly_tsk(3);
    }
    EXPECT_GE(count_of("AIN PCM Full (ain_proc2pro)"), 1u);
    EXPECT_TRUE(audio_sys.err_ain & AIN_ERR_FULL);
    EXPECT_EQ(iavobj_get_avail_desc(obj), 64);
    std::vector<frame_t> frames;
    int ends = 0;
    take_frames(obj, &frames, &ends);
    (void)dly_tsk(50);
    EXPECT_GT(iavobj_get_avail_desc(obj), 0);
    // Stop and run the ring out, reading as the recorder does.
    ASSERT_EQ(audio_encode_stop(), 0);
    for (int guard = 0; guard < 100 && f.step(); guard++) {
      (void)dly_tsk(3);
      take_frames(obj, &frames, &ends);
    }
    ASSERT_EQ(audio_encode_chksta_rdy(), 0);
    take_frames(obj, &frames, &ends);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(audio_encode_exit(), 0);
  }));
}

// An exit while the encoder cannot finish reports the time-out, stops the
// input ring and resets both tasks before the flow memory goes back.
TEST(AudioCapture, ExitAfterATimeOutStopsAndResetsBeforeFreeing)
{
  ASSERT_TRUE(run([] {
    uint32_t obj = make_obj(4096);
    audio_enc_cfg_t cfg = pcm_cfg(0x00, 48000, 2);
    cfg.bs_id = obj;
    ASSERT_EQ(audio_rec_setup(&cfg), 0);
    ASSERT_EQ(audio_encode_chksta_rdy(), 0);
    ASSERT_EQ(audio_encode_start(), 0);
    feeder f;
    (void)dly_tsk(5);
    for (int b = 0; b < 70; b++) {
      ASSERT_TRUE(f.step());
      (void)dly_tsk(3);
    }
    // The encoder waits for a descriptor that nobody frees.
    EXPECT_EQ(audio_encode_exit(), 1);
    EXPECT_GE(count_of("not idle in time"), 1u);
    for (int i = 0; i < 16; i++)
      EXPECT_TRUE(aud_dma_ring(1)->desc[i].ctrl & DMA_DESC_STOP) << "descriptor " << i;
    EXPECT_EQ(aenc_ctx.state, 0);
    EXPECT_EQ(ain_ctx.state, 0);
    EXPECT_FALSE(audio_sys.enc_mem_held);
    EXPECT_EQ(audio_sys.enc_bs_ring, nullptr);
  }));
}

// With PCM-ready notifications every 10 frames the client hears after the
// 10th and 20th frame, and once more at the stop with the frames since.
TEST(AudioCapture, PcmReadyNotificationsEveryNFramesAndAtTheStop)
{
  ASSERT_TRUE(run([] {
    int q = cre_mqueue(16);
    ASSERT_GT(q, 0);
    ain_set_pcm_notify(q, 10);
    audio_enc_cfg_t cfg = pcm_cfg(0x00, 48000, 2);
    cfg.pcm_notify = 1;
    cfg.notify_frames = 10;
    recording_t r = record(cfg, {}, 2, 4096, 25);
    std::vector<uint32_t> frames;
    uint32_t w0, w1, w2;
    while (prcv_mqueue(q, &w0, &w1, &w2) == 0) {
      EXPECT_EQ(w0, 0x50000006u);
      EXPECT_EQ(w2, w1 * 1024 * 2 * 2);
      frames.push_back(w1);
    }
    uint32_t total = uint32_t(r.frames.size());
    ASSERT_EQ(frames.size(), total / 10 + 1);
    for (size_t i = 0; i + 1 < frames.size(); i++)
      EXPECT_EQ(frames[i], 10u);
    EXPECT_EQ(frames.back(), total % 10);
  }));
}

// A capture-only recording runs the input task alone: its frames are
// counted, the encoder stays idle and writes nothing; the exit gives the
// flow memory back, and a recording set up afterwards encodes again.
TEST(AudioCapture, CaptureOnlyRunsTheInputAloneAndARecordingAfterItEncodes)
{
  ASSERT_TRUE(run([] {
    std::vector<int16_t> pcm(48000 * 2);
    for (size_t i = 0; i < pcm.size(); i++)
      pcm[i] = int16_t((i * 97) % 6000);
    uint32_t obj = make_obj(4096);
    audio_enc_cfg_t cfg = pcm_cfg(0x00, 48000, 2);
    cfg.bs_id = obj;
    ASSERT_EQ(audio_pcm_capture_setup(&cfg), 0) << ring_text();
    EXPECT_EQ(audio_pcm_capture_wait_ready(), 0);
    uint32_t before = ain_get_frame_count();
    ASSERT_EQ(audio_pcm_capture_start(), 0);
    feeder f{&pcm, 2};
    (void)dly_tsk(5);
    for (int b = 0; b < 10 && f.step(); b++)
      (void)dly_tsk(3);
    EXPECT_EQ(audio_pcm_capture_wait_run(), 0);
    EXPECT_GE(ain_get_frame_count() - before, 8u);
    uint8_t e = 9;
    (void)aenc_get_state(&e);
    EXPECT_EQ(e, 0) << "the encoder is not involved";
    EXPECT_EQ(iavobj_get_avail_desc(obj), 0u);
    ASSERT_EQ(audio_pcm_capture_stop(), 0);
    for (int guard = 0; guard < 200 && f.step(); guard++)
      (void)dly_tsk(3);
    EXPECT_EQ(audio_pcm_capture_wait_ready(), 0);
    EXPECT_EQ(audio_pcm_capture_exit(), 0);
    EXPECT_EQ(audio_sys.enc_mem_held, 0);

    recording_t r = record(pcm_cfg(0x00, 48000, 2), pcm, 2, 4096, 10);
    EXPECT_EQ(r.ends, 1);
    EXPECT_GE(r.frames.size(), 10u);
  }));
}

// On the board: a sox WAV as the microphone (the monitor's mic) through the
// I2S receiver and the real input DMA ring, the receiver switched on by the
// input task at the start: the PCM frames in the object equal the input
// from its first sample after the fade-in within 1 LSB, and the frames
// recorded match the virtual time the recording took.
TEST(AudioCapture, TheMicrophoneOnTheBoardRecordsAsTheInput)
{
  if (!have_tool("sox"))
    GTEST_SKIP() << "sox not installed";
  wav_pcm_t in = sox_input("board_mic", 48000, 2, "sine 437 sine 1013", 2.0);
  ASSERT_FALSE(in.samples.empty());
  std::string wav = test_dir("audio_task") + "/board_mic.wav";
  std::vector<frame_t> frames;
  int ends = 0;
  SYSTIM t0 = {}, t1 = {};
  size_t at_stop = 0;
  ASSERT_TRUE(run(
      [&] {
        writel(I2S_BASE + I2S_CTRL, readl(I2S_BASE + I2S_CTRL) | I2S_CTRL_ON);
        ASSERT_EQ(monitor_command(("mic " + wav).c_str(), [](void *, const char *) {}, nullptr), 0);
        uint32_t obj = make_obj(4096);
        audio_enc_cfg_t cfg = pcm_cfg(0x00, 48000, 2);
        cfg.bs_id = obj;
        cfg.in_word = 1;  // the receiver on at the start
        ASSERT_EQ(audio_rec_setup(&cfg), 0) << ring_text();
        ASSERT_EQ(audio_encode_chksta_rdy(), 0);
        ASSERT_EQ(audio_encode_start(), 0);
        (void)get_tim(&t0);
        for (int t = 0; t < 50; t++) {
          (void)dly_tsk(10);
          take_frames(obj, &frames, &ends);
        }
        (void)get_tim(&t1);
        at_stop = frames.size();
        EXPECT_EQ(audio_encode_stop(), 0);
        for (int t = 0; t < 30 && !ends; t++) {
          (void)dly_tsk(10);
          take_frames(obj, &frames, &ends);
        }
        EXPECT_EQ(audio_encode_chksta_rdy(), 0) << ring_text();
        take_frames(obj, &frames, &ends);
        EXPECT_EQ(audio_encode_exit(), 0);
        audio_in_off();
      },
      [] { ASSERT_EQ(dma_init(), 0); }));
  EXPECT_EQ(ends, 1);
  // The frames taken by the stop: the recorded virtual time in 1024-sample
  // frames at 48 kHz, less the one in the ring and the one being encoded.
  double expect = double(t1.ltime - t0.ltime) * 48.0 / 1024.0;
  EXPECT_NEAR(double(at_stop), expect, 2.5) << (t1.ltime - t0.ltime) << " ms";
  ASSERT_GE(frames.size(), 20u);
  for (size_t f = 2; f < 20; f++) {  // from full gain on, before the fade-out
    ASSERT_EQ(frames[f].data.size(), 4096u);
    for (size_t i = 0; i < 1024 * 2; i++) {
      int16_t x = in.samples[f * 2048 + i];
      int16_t y = int16_t(get_le16(&frames[f].data[2 * i]));
      ASSERT_LE(std::abs(int(y) - int(x)), 1) << "frame " << f << " sample " << i;
    }
  }
}
