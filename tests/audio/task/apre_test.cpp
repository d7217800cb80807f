// Audio pre-processing steps against their definitions.
#include <gtest/gtest.h>

#include <random>

#include "audio/apre.h"
#include "audio/audio_hw.h"
#include "audio/i2s.h"
#include "audio_task_fixture.h"

using namespace audfix;

namespace {

constexpr int32_t taps_half[32] = {
    648552,   4652598,   4682702,    2915560,    -1830814,  -6359283,  -6671449,  -1057480,
    7396446,  11999740,  7398297,    -5142841,   -16853829, -17131069, -2468714,  18421053,
    28935707, 17029282,  -13029611,  -39979840,  -39409589, -3945984,  45692720,  70332646,
    39964621, -38369566, -114115235, -117786440, -4880573,  208464801, 443722679, 597437557};

// The filter as defined: Q31 history of 64, 64 products summed in 64 bits,
// the top word doubled with saturation, shifted right by 16.
std::vector<int16_t> fir_reference(const std::vector<int16_t> &x)
{
  std::vector<int64_t> hist(64, 0);
  std::vector<int16_t> y;
  size_t pos = 0;
  for (int16_t s : x) {
    pos = (pos + 1) % 64;
    hist[pos] = int64_t(s) * 65536;
    int64_t acc = 0;
    for (size_t k = 0; k < 64; k++)
      acc += int64_t(taps_half[k < 32 ? k : 63 - k]) * hist[(pos + 64 - k) % 64];
    int64_t top = (acc >> 32) * 2;
    top = std::clamp<int64_t>(top, INT32_MIN, INT32_MAX);
    y.push_back(int16_t(int32_t(top) >> 16));
  }
  return y;
}

}  // namespace

TEST(AudioPreprocess, LowPassFilterMatchesItsDefinitionOnBothChannels)
{
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> d(-32768, 32767);
  std::vector<int16_t> x(3 * 1024);
  for (auto &s : x)
    s = int16_t(d(rng));
  x[100] = 32767, x[101] = -32768;  // full scale both ways
  std::vector<int16_t> want = fir_reference(x);
  apre_fir_init();
  std::vector<uint32_t> buf(2 * 1024);
  for (size_t f = 0; f < 3; f++) {
    for (size_t i = 0; i < 1024; i++) {
      buf[2 * i] = uint16_t(x[f * 1024 + i]);
      buf[2 * i + 1] = 0x1234;  // the right channel is replaced by the filtered left
    }
    apre_fir(buf.data(), 1024);
    for (size_t i = 0; i < 1024; i++) {
      ASSERT_EQ(int16_t(buf[2 * i]), want[f * 1024 + i]) << "sample " << f * 1024 + i;
      ASSERT_EQ(buf[2 * i + 1], buf[2 * i]);
    }
  }
}

// A frame of 1024 samples is two meter blocks, each scaled by one half.
TEST(AudioPreprocess, LevelMeterBlocksAndScale)
{
  std::vector<uint32_t> buf(2 * 1024);
  for (size_t i = 0; i < 1024; i++) {
    buf[2 * i] = uint16_t(int16_t(1000));
    buf[2 * i + 1] = uint16_t(int16_t(-2000));
  }
  apre_meter_t m{};
  apre_level_meter(buf.data(), 1024, &m, true);
  EXPECT_EQ(m.blocks, 2u);
  uint32_t pl = 1000u * 1000u * 2u, pr = 2000u * 2000u * 2u;
  EXPECT_EQ(m.left_peak, pl);
  EXPECT_EQ(m.right_peak, pr);
  uint32_t block_l = 512 * (pl >> 9), block_r = 512 * (pr >> 9);
  EXPECT_EQ(m.left_energy, 2 * uint32_t((uint64_t(block_l) * 16384) >> 15));
  EXPECT_EQ(m.right_energy, 2 * uint32_t((uint64_t(block_r) * 16384) >> 15));
}

TEST(AudioPreprocess, NoiseFloorWindowAndCallbackWarning)
{
  ASSERT_TRUE(run([] {
    apre_noise_floor_start(9);
    EXPECT_EQ(apre_ctx.noise_reload, 2048u);
    EXPECT_TRUE(apre_noise_floor_active());
    apre_ctx.step_flags = APRE_CALLBACK;
    ain_ctx.client_cb = nullptr;
    std::vector<uint32_t> buf(2 * 1024, 0x55);
    std::vector<uint32_t> before = buf;
    size_t n = count_of("[AIN] WARNING!! CALL BACK function is NULL");
    apre_run(buf.data(), 1024);
    EXPECT_EQ(count_of("[AIN] WARNING!! CALL BACK function is NULL"), n + 1);
    EXPECT_EQ(buf, before);
    apre_ctx.step_flags = 0;
  }));
}

namespace {

apre_client_rec_t seen;
void client(void *r) { seen = *static_cast<apre_client_rec_t *>(r); }

}  // namespace

// The client callback gets the input processing mode byte that either of
// its two callers set (each leaves its own change mark) and the sample
// width of the audio port: 24 bits with three extra channel pairs.
TEST(AudioPreprocess, ClientRecordCarriesTheProcessingModeAndThePortsWidth)
{
  ASSERT_TRUE(run([] {
    apre_ctx.step_flags = APRE_CALLBACK;
    ain_ctx.client_cb = client;
    std::vector<uint32_t> buf(2 * 1024, 0);
    struct step {
      void (*call)();
      uint8_t mode, mark, mark_alt;
    } steps[] = {
        {[] { ain_set_proc_mode(3); }, 3, 1, 0},    {[] { ain_set_proc_mode_alt(5); }, 5, 1, 1},
        {[] { ain_clr_proc_mode(); }, 0, 0, 1},     {[] { ain_set_proc_mode(2); }, 2, 1, 1},
        {[] { ain_clr_proc_mode_alt(); }, 0, 1, 0},
    };
    for (const step &s : steps) {
      s.call();
      seen = {};
      apre_run(buf.data(), 1024);
      EXPECT_EQ(seen.mode, s.mode);
      EXPECT_EQ(ain_ctx.proc_mark, s.mark);
      EXPECT_EQ(ain_ctx.proc_mark_alt, s.mark_alt);
    }
    struct port_case {
      uint32_t mode, width;
      uint8_t multich;
    } ports[] = {{1, 24, 1}, {9, 24, 1}, {2, 16, 0}, {4, 24, 1}, {0, 16, 0}};
    for (const port_case &p : ports) {
      audio_set_port_mode(p.mode);
      apre_run(buf.data(), 1024);
      EXPECT_EQ(seen.width, p.width) << "port mode " << p.mode;
      EXPECT_EQ(i2s_cfg.port_multich, p.multich) << "port mode " << p.mode;
    }
    audio_set_port_mode(2);
    ain_clr_proc_mode();
    ain_ctx.client_cb = nullptr;
    apre_ctx.step_flags = 0;
  }));
}

namespace {

// One 512-sample frame of a constant sample on both channels through the
// noise measurement and the tracking steps; the step after it.
int16_t track_frame(int16_t sample)
{
  std::vector<uint32_t> buf(2 * 512, uint32_t(uint16_t(sample)));
  apre_run(buf.data(), 512);
  return apre_ctx.track.step;
}

constexpr int16_t Q = 0, M = 1000, L = 10000;  // noise levels about 0, 2e6 and 2e8

}  // namespace

// Tracking A: a quiet spell of limit_low frames lowers the step by one (not
// below the minimum) and makes it active; loud frames while active raise it
// again every limit_high frames until the maximum ends the episode. Loud
// frames do not clear the quiet count. Tracking B: once a period, a level
// above the upper threshold moves the step up by step_up, below the lower
// one down by step_down, within the minimum and maximum.
TEST(AudioPreprocess, GainTrackingFollowsTheNoiseLevel)
{
  ASSERT_TRUE(run([] {
    ain_ctx.channels = 2;
    ain_ctx.sel_ch = 0;
    struct frame {
      int16_t sample, step;
      uint8_t active;
    };
    apre_noise_floor_start(7);
    apre_ctx.step_flags |= APRE_TRACK_A;
    apre_ctx.track = {};
    apre_ctx.track.threshold = 1000;
    apre_ctx.track.limit_low = 3;
    apre_ctx.track.limit_high = 2;
    apre_ctx.track.min_step = -2;
    apre_ctx.track.max_step = 0;
    const frame a[] = {{Q, 0, 0},  {Q, 0, 0},  {Q, -1, 1}, {Q, -1, 1}, {L, -1, 1}, {Q, -1, 1},
                       {Q, -2, 1}, {Q, -2, 1}, {Q, -2, 1}, {Q, -2, 1}, {L, -2, 1}, {L, -1, 1},
                       {L, -1, 1}, {L, 0, 1},  {L, 0, 1},  {L, 0, 0},  {L, 0, 0},  {L, 0, 0}};
    for (size_t i = 0; i < std::size(a); i++) {
      SCOPED_TRACE("A frame " + std::to_string(i));
      EXPECT_EQ(track_frame(a[i].sample), a[i].step);
      EXPECT_EQ(apre_ctx.track.active, a[i].active);
    }
    EXPECT_GT(apre_ctx.track.level, 1000u);

    apre_ctx.step_flags = APRE_NOISE | APRE_TRACK_B;
    apre_ctx.track = {};
    apre_ctx.track.period = apre_ctx.track.period_reload = 2;
    apre_ctx.track.step_up = 3;
    apre_ctx.track.step_down = 2;
    apre_ctx.track.upper = 10000000;
    apre_ctx.track.lower = 1000;
    apre_ctx.track.min_step = -4;
    apre_ctx.track.max_step = 4;
    const int16_t b[][2] = {{L, 0}, {L, 3}, {L, 3}, {L, 4},  {Q, 4},  {Q, 2},  {M, 2},  {M, 2},
                            {Q, 2}, {Q, 0}, {Q, 0}, {Q, -2}, {Q, -2}, {Q, -4}, {Q, -4}, {Q, -4}};
    for (size_t i = 0; i < std::size(b); i++) {
      SCOPED_TRACE("B frame " + std::to_string(i));
      EXPECT_EQ(track_frame(b[i][0]), b[i][1]);
    }
    apre_ctx.step_flags = 0;
  }));
}
