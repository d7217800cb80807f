// The 3A library on its own: the EV step count, the exposure lines of each
// frame-rate program (every EV one 1/128-EV step darker than the one
// before, on flicker-free exposure times only), the AE loop converging on a
// scene model from three EV under and over, the white search on white and
// coloured tiles, AWB converging to the light's gains, the exposure
// write-out's frame delays and the still capture hook's end.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "comsvc/print/printk_ctrl.h"
#include "iav/iav_state.h"
#include "mw/img/aaa.h"
#include "mw/img/aaa_still.h"
#include "mw/img/aaa_tune.h"
#include "mw/img/img_exif.h"
#include "mw/img/img_mgr.h"
#include "peripheral/ov5653.h"

namespace {

uint8_t *stat_block() { return const_cast<uint8_t *>(img_aaa_stat_block()); }

void put16(uint8_t *p, uint32_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Every AE/AWB tile with the same sums.
void fill_tiles(uint32_t r, uint32_t g, uint32_t b, uint32_t y)
{
  for (int t = 0; t < 96; t++) {
    uint8_t *p = stat_block() + 12 * t;
    put16(p + 0, r);
    put16(p + 2, g);
    put16(p + 4, y);
    put16(p + 6, b);
    put16(p + 8, y);
  }
}

// The brightness an exposure record gives: time (1/s) x analogue gain x
// digital gain, with the sensor's 1/16-EV coarse gain steps.
double exposure_of(const img_ae_info_t &e)
{
  double t = 8e6 / pow(2.0, e.shutter_index / 128.0) / 1e6;
  double a = pow(2.0, (96 - int(e.agc_index)) / 16.0);
  return t * a * e.dgain / 1024.0;
}

void fresh(uint16_t fps, uint8_t flicker)
{
  img_kernel_reset();
  ov5653_state.cur_fps = fps;
  aaa_ae_set_flicker(flicker);
  img_config.vin_mode = 1;
  ASSERT_EQ(aaa_ae_init(), 0);
}

// What the console received since a mark.
std::string printed_since(size_t mark)
{
  return mark <= printk_ctrl.in_off ? std::string(printk_ctrl.ring + mark, printk_ctrl.in_off - mark) : "";
}

// A fresh AE at 30 fps, 60 Hz, in video, past the re-initialisation's
// countdown, on a scene of tile luma y.
aaa_ae_ctrl_t settled_video(uint32_t y)
{
  fresh(30, 1);
  img_config.mode = img_config.next_mode = IMG_MODE_VIDEO;
  fill_tiles(1000, 1000, 1000, y);
  aaa_ae_ctrl_t c{};
  c.video = *aaa_ae_current();
  for (int i = 0; i < 8; i++)
    aaa_ae_control(&c);
  return c;
}

}  // namespace

TEST(AaaAe, StepCountIsTheTruncatedLog2AtResolution128)
{
  struct row {
    uint32_t target, measured;
    int steps;
  } rows[] = {
      {1000, 2000, 128},                     // twice too bright: one EV
      {2000, 1000, -128},                    // half: one EV too dark
      {1000, 1000, 0},                       // on target
      {1000, 1005, 0},                       // less than one step (down[1] = 1018)
      {1000, 1008, 1},                       // one step, not two (down[2] = 1013)
      {1, 100000, 768},                      // limited to six EV
      {100000, 1, -768},  {1000, 1414, 63},  // half an EV, truncated
  };
  for (const row &r : rows)
    EXPECT_EQ(aaa_ev_steps_128(r.target, r.measured), r.steps) << r.target << " " << r.measured;
  EXPECT_EQ(aaa_ev_factor(0, 128), 2048u);
  EXPECT_EQ(aaa_ev_factor(1, 256), 256u);
  EXPECT_EQ(aaa_ev_factor(0, 64), 1448u);
}

// Each program's lines, walked from the EV minimum to the maximum on the
// line the AE would use: the exposure falls by 2^(-1/128) per EV step, and
// every exposure time longer than the flicker period's half is a whole
// number of half periods.
TEST(AaaAe, ExposureLinesStepEvenlyOnFlickerFreeTimes)
{
  struct row {
    uint16_t fps;
    uint8_t flicker;
    double half_period;  // s
  } rows[] = {{30, 1, 1 / 120.0}, {60, 1, 1 / 120.0}, {25, 0, 1 / 100.0}, {30, 2, 1 / 100.0},
              {50, 2, 1 / 100.0}, {60, 2, 1 / 100.0}, {25, 1, 1 / 120.0}};
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.fps) + " fps, flicker setting " + std::to_string(r.flicker));
    fresh(r.fps, r.flicker);
    img_ae_info_t e{};
    aaa_ae_ev_to_exposure(1, ae_state.ev_min, &e);
    double first = exposure_of(e);
    int bad_steps = 0, bad_times = 0;
    for (int ev = ae_state.ev_min; ev <= ae_state.ev_max; ev++) {
      aaa_ae_ev_to_exposure(0, ev, &e);
      ASSERT_NE(e.shutter_index, 0) << "no entry at EV " << ev;
      double want = first * pow(2.0, -(ev - ae_state.ev_min) / 128.0);
      if (fabs(exposure_of(e) / want - 1) > 0.03)
        bad_steps++;
      double t = 8e6 / pow(2.0, e.shutter_index / 128.0) / 1e6;
      double periods = t / r.half_period;
      if (t > r.half_period * 1.01 && fabs(periods - round(periods)) > 0.02)
        bad_times++;
    }
    EXPECT_EQ(bad_steps, 0);
    EXPECT_EQ(bad_times, 0);
    // Six EV of analogue gain and four of digital gain below the least gain.
    EXPECT_GE(ae_state.ev_max - ae_state.ev_min, 10 * AAA_RES);
  }
}

TEST(AaaAe, TwentyFourFramesASecondIsRefused)
{
  fresh(30, 1);
  uint16_t len = ae_state.len_a;
  ov5653_state.cur_fps = 24;
  EXPECT_EQ(aaa_ae_init(), -1);
  EXPECT_EQ(ae_state.len_a, len) << "the lines stay";
}

// A scene model: the tiles' luma is the scene's brightness times the
// exposure the AE chose two periods before (the sensor's write delay).
TEST(AaaAe, LoopConvergesFromThreeEvUnderAndOverWithin90Periods)
{
  for (double ev : {-3.0, 3.0}) {
    SCOPED_TRACE(ev);
    fresh(30, 1);
    img_config.mode = img_config.next_mode = IMG_MODE_PREVIEW;
    aaa_ae_ctrl_t c{};
    c.video = *aaa_ae_current();
    // The scene is calibrated so that the starting exposure meets the target.
    double k = 16.0 * ae_state.target / exposure_of(c.video) * pow(2.0, ev);
    img_ae_info_t delayed[3] = {c.video, c.video, c.video};
    int entered = -1, left_after = 0;
    for (int n = 0; n < 200; n++) {
      double y = k * exposure_of(delayed[0]);
      fill_tiles(1000, 1000, 1000, uint32_t(y > 65535 ? 65535 : y));
      aaa_ae_control(&c);
      delayed[0] = delayed[1], delayed[1] = delayed[2], delayed[2] = c.video;
      double ratio = y / 16.0 / ae_state.target;
      bool in = ratio > 1 / 1.2 && ratio < 1.2;  // the wide tolerance (32 steps)
      if (in && entered < 0)
        entered = n;
      if (entered >= 0 && !in)
        left_after++;
    }
    EXPECT_GE(entered, 0);
    EXPECT_LE(entered, 90);
    EXPECT_EQ(left_after, 0) << "entered at period " << entered;
  }
}

TEST(AaaAwb, WhiteSearchTakesWhiteTilesOnly)
{
  img_kernel_reset();
  ASSERT_EQ(aaa_awb_init(), 0);
  // Grey under the default light (R x 0.8, B x 1.3) in 60 tiles, the test
  // pattern's bluish texture (R 0.87, B 1.13 of green) under it in 24, pure
  // red in 11, and one tile with no blue.
  auto tile = [](int t, uint32_t r, uint32_t g, uint32_t b) {
    uint8_t *p = stat_block() + 12 * t;
    put16(p + 0, r);
    put16(p + 2, g);
    put16(p + 4, (r * 306 + g * 601 + b * 117) >> 10);
    put16(p + 6, b);
  };
  for (int t = 0; t < 96; t++) {
    if (t < 60)
      tile(t, 6400, 8000, 10400);
    else if (t < 84)
      tile(t, 5600, 8000, 11700);
    else if (t < 95)
      tile(t, 9000, 1000, 1000);
    else
      tile(t, 6400, 8000, 0);
  }
  uint16_t g[3] = {};
  ASSERT_EQ(aaa_awb_white_search(aaa_tune.zone_first, aaa_tune.zone_count, g), 0);
  EXPECT_NEAR(g[0], 1280, 13);
  EXPECT_EQ(g[1], 1024);
  EXPECT_NEAR(g[2], 788, 8);
  int white = 0;
  for (int t = 0; t < 96; t++)
    white += awb_state.zone_map[t] != 0;
  EXPECT_EQ(white, 60) << "the texture, the red and the tile without blue do not vote";
  // The dump: the zone map and the tiles' gains row by row (top row grey,
  // bottom row red with the tile without blue last).
  size_t mark = printk_ctrl.in_off;
  aaa_awb_dump_tables();
  std::string dump = printed_since(mark);
  int z = awb_state.zone_map[0];
  char zone_row[80], grey_rg[120], red_rg[120];
  snprintf(zone_row, sizeof zone_row, "\t%4d%4d%4d%4d%4d%4d%4d%4d%4d%4d%4d%4d", z, z, z, z, z, z, z, z, z, z,
           z, z);
  snprintf(grey_rg, sizeof grey_rg, "\t%6d%6d%6d%6d%6d%6d%6d%6d%6d%6d%6d%6d", 1280, 1280, 1280, 1280, 1280,
           1280, 1280, 1280, 1280, 1280, 1280, 1280);
  snprintf(red_rg, sizeof red_rg, "\t%6d%6d%6d%6d%6d%6d%6d%6d%6d%6d%6d%6d", 113, 113, 113, 113, 113, 113, 113,
           113, 113, 113, 113, 0);
  for (const char *want : std::initializer_list<const char *>{
           "\tawb_white_chk:", zone_row, "\tawb_rg:", grey_rg, red_rg, "\tawb_bg:", "\tae_luma_chk: "})
    EXPECT_NE(dump.find(want), std::string::npos) << want;
  EXPECT_LT(dump.find(grey_rg), dump.find(red_rg));
  // No white at all: the search fails.
  fill_tiles(9000, 1000, 1000, 2000);
  EXPECT_EQ(aaa_awb_white_search(aaa_tune.zone_first, aaa_tune.zone_count, g), 1);
}

TEST(AaaAwb, GainsConvergeToTheLightsAndPresetsAreFixed)
{
  struct row {
    double lr, lb;  // the light's red and blue against green
  } rows[] = {{0.8, 1.3}, {1.4, 0.6}, {1.0, 1.0}};
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.lr) + " " + std::to_string(r.lb));
    img_kernel_reset();
    ASSERT_EQ(aaa_awb_init(), 0);
    img_config.vin_mode = 1;
    img_config.mode = img_config.next_mode = IMG_MODE_PREVIEW;
    ov5653_state.cur_fps = 30;
    fill_tiles(uint32_t(8000 * r.lr), 8000, uint32_t(8000 * r.lb), 8000);
    aaa_awb_ctrl_t c{};
    c.video[0] = c.video[1] = c.video[2] = 1024;
    for (int n = 0; n < 100; n++)
      aaa_awb_control(&c);
    EXPECT_NEAR(c.video[0] * r.lr, 1024, 1024 * 0.02);
    EXPECT_NEAR(c.video[2] * r.lb, 1024, 1024 * 0.02);
    EXPECT_EQ(c.video[1], 1024);
  }
  aaa_awb_set_mode(3, 1);
  aaa_awb_ctrl_t c{};
  c.video[0] = c.video[1] = c.video[2] = 1024;
  for (int n = 0; n < 100; n++)
    aaa_awb_control(&c);
  const uint16_t *p = aaa_awb_preset(1);
  EXPECT_EQ(c.video[0], p[0]);
  EXPECT_EQ(c.video[2], p[2]);
}

// The shutter goes out on the first frame, gain and digital gain on the
// second, so that all take effect together; an unchanged record writes
// nothing.
TEST(AaaKernel, ExposureWriteOutDelaysTheGainOneFrameBehindTheShutter)
{
  img_kernel_reset();
  img_ae_info_t e{};
  e.shutter_index = 1012;
  e.agc_index = 50;
  e.dgain = 1100;
  ov5653_state.gain_entry = 0;
  ov5653_state.shutter_index = 0;
  EXPECT_EQ(img_capture_exposure_update(1, &e), 1);
  EXPECT_EQ(ov5653_state.shutter_index, 1012);
  EXPECT_NE(ov5653_state.gain_entry, 50);
  EXPECT_EQ(img_config.dgain, 1024);
  EXPECT_EQ(img_capture_exposure_update(0, &e), 2);
  EXPECT_EQ(ov5653_state.gain_entry, 50);
  EXPECT_EQ(img_config.dgain, 1100);
  EXPECT_EQ(img_capture_exposure_update(0, &e), 0);
  EXPECT_EQ(img_capture_exposure_update(1, &e), 0) << "nothing changed";
  e.agc_index = 60;
  EXPECT_EQ(img_capture_exposure_update(1, &e), 1) << "the gain alone goes at once";
  EXPECT_EQ(ov5653_state.gain_entry, 60);
}

// The still capture hook answers 0 until the raw picture is complete: the
// DSP back in its JPEG mode with the encode state returned to 0 after a
// picture, or the recorder asking for preview once a picture was encoded.
TEST(AaaStill, HookEndsWhenTheRawPictureIsComplete)
{
  for (int how = 0; how < 2; how++) {
    SCOPED_TRACE(how == 0 ? "raw complete" : "recorder back to preview");
    img_kernel_reset();
    dsp_enc_msg = {};
    iav_set_dsp_mode(ENCODE_MODE);
    img_config.mode = img_config.next_mode = IMG_MODE_STILL;
    int n = 0;
    for (; n < 40; n++) {
      img_state.frames_in_mode = uint32_t(n + 1);
      if (n == 15) {
        dsp_enc_msg.encode_op_mode = RJPEG_MODE;
        dsp_enc_msg.state = 1;
      }
      if (n == 20) {
        dsp_enc_msg.total_pic_encoded_jpeg_mode = 2;
        if (how == 0)
          dsp_enc_msg.state = 0;
        else
          img_config.next_mode = IMG_MODE_PREVIEW;
      }
      int rc = img_still_capture_hook(&img_config, &aaa_result);
      if (n < 20) {
        ASSERT_EQ(rc, 0) << "period " << n;
      }
      if (rc == 1)
        break;
    }
    EXPECT_EQ(n, 20);
  }
  // Nothing captured: the hook keeps waiting.
  img_kernel_reset();
  dsp_enc_msg = {};
  for (int n = 0; n < 40; n++) {
    img_state.frames_in_mode = uint32_t(n + 1);
    ASSERT_EQ(img_still_capture_hook(&img_config, &aaa_result), 0);
  }
}

// ---- Anti-flicker detection -------------------------------------------------

namespace {

// The top-row sample sequence: a level with a beat of the given frequency
// (cycles per sample) and amplitude.
double beat(int n, double cycles, double amp) { return 3600.0 + amp * sin(2 * M_PI * cycles * n); }

// Feeds samples until the detector decides; the number of samples taken.
int detect_until_decided(double cycles, double amp, aaa_flicker_result_t *r)
{
  aaa_flicker_enable(1);
  for (int n = 0; n < 400; n++) {
    aaa_flicker_sample(beat(n, cycles, amp));
    aaa_flicker_get_result(r);
    if (r->measuring == 0)
      return n + 1;
  }
  return -1;
}

}  // namespace

// The beat that 120 Hz light leaves at 50 fps is 0.4 cycles a sample, that
// of 100 Hz light at 30 fps a third; steady light leaves none. At 25 fps
// the energies' ratio decides, elsewhere their level against 70.
TEST(AaaFlicker, DetectorDecidesAtSample101ByTheFiltersEnergies)
{
  struct row {
    uint16_t fps;
    double cycles, amp;
    uint8_t hz;
  } rows[] =
      {
          {30, 1 / 3.0, 200, 50}, {30, 0, 0, 60},    {30, 0.4, 200, 60},    {50, 0.4, 200, 60},
          {50, 0, 0, 50},         {25, 0.4, 50, 60}, {25, 1 / 3.0, 50, 50}, {25, 0, 0, 50},
          {60, 1 / 3.0, 5, 60},  // too weak a beat: the rate's default
      };
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.fps) + " fps, beat " + std::to_string(r.cycles));
    fresh(r.fps, 0);
    aaa_flicker_result_t res{};
    EXPECT_EQ(detect_until_decided(r.cycles, r.amp, &res), 101);
    EXPECT_EQ(res.result, r.hz);
    EXPECT_EQ(res.enabled, 1);
    EXPECT_EQ(aaa_flicker_get_state(), r.hz);
    // Further samples are not taken once decided.
    aaa_flicker_detect(1, 0);
    aaa_flicker_get_result(&res);
    EXPECT_EQ(res.measuring, 0);
  }
  // Disabling clears the decision and restarts the count.
  aaa_flicker_enable(0);
  aaa_flicker_result_t res{};
  aaa_flicker_get_result(&res);
  EXPECT_EQ(res.enabled + res.measuring + res.result, 0);
  EXPECT_EQ(aaa_flicker_get_state(), 0);
}

// The control: a request re-initialises AE for the rate's default and
// waits for the exposure to come within a factor of three of the target;
// a decision is applied to the AE lines once; the time-outs and a still
// capture end it.
TEST(AaaFlicker, ControlStartsNearTheTargetAndAppliesTheDecision)
{
  fresh(25, 0);
  img_config.mode = img_config.next_mode = IMG_MODE_PREVIEW;
  EXPECT_EQ(aaa_flicker_control(aaa_flicker_state()), AAA_FLK_DONE) << "no request, no detection";
  img_param.flicker_req = 1;
  ASSERT_EQ(aaa_flicker_control(aaa_flicker_state()), AAA_FLK_DETECTING);
  EXPECT_EQ(img_param.flicker_req, 0);
  EXPECT_EQ(ae_state.eff_fps, 25) << "the default at 25 fps is 50 Hz";
  // A luma statistic of exactly three times the target does not start it.
  ae_state.ae_luma_stat = ae_state.target * 3;
  EXPECT_EQ(aaa_flicker_control(aaa_flicker_state()), AAA_FLK_WAITING);
  ae_state.ae_luma_stat = ae_state.target * 3 - 1;
  EXPECT_EQ(aaa_flicker_control(aaa_flicker_state()), AAA_FLK_DETECTING);
  aaa_flicker_result_t res{};
  for (int n = 0; n < 101; n++) {
    aaa_flicker_sample(beat(n, 0.4, 50));
    EXPECT_EQ(aaa_flicker_control(aaa_flicker_state()), n < 100 ? AAA_FLK_DETECTING : AAA_FLK_APPLIED) << n;
  }
  aaa_flicker_get_result(&res);
  EXPECT_EQ(res.enabled, 0);
  // 60 Hz at 25 fps: the 30 fps program with 1/120 s steps, built once.
  EXPECT_EQ(ae_state.flicker_sel, 1);
  EXPECT_EQ(img_param.flicker_sel, 1);
  EXPECT_EQ(ae_state.eff_fps, 30);
  EXPECT_EQ(ae_state.reinit, 6);
  ae_state.reinit = 0;
  EXPECT_EQ(aaa_flicker_control(aaa_flicker_state()), AAA_FLK_DONE);
  EXPECT_EQ(ae_state.reinit, 0) << "no second re-initialisation";
  (void)aaa_ae_init();
  EXPECT_EQ(ae_state.eff_fps, 30) << "a rebuild keeps the decided frequency";

  // Time-outs: 25 x 5 periods waiting, 25 x 10 periods detecting.
  struct timeout {
    uint32_t luma_factor;  // luma = target x factor
    int periods;
  } outs[] = {{4, 25 * 5 + 1}, {1, 25 * 10 + 2}};  // the second counts the enabling period
  for (const timeout &t : outs) {
    img_param.flicker_req = 1;
    ASSERT_EQ(aaa_flicker_control(aaa_flicker_state()), AAA_FLK_DETECTING);
    ae_state.ae_luma_stat = ae_state.target * t.luma_factor;
    int n = 0;
    while (n < 1000 && aaa_flicker_control(aaa_flicker_state()) != AAA_FLK_DONE)
      n++;
    EXPECT_EQ(n + 1, t.periods) << "luma x" << t.luma_factor;
  }

  // A still capture stops detection and re-arms the request.
  img_param.flicker_req = 1;
  (void)aaa_flicker_control(aaa_flicker_state());
  ae_state.ae_luma_stat = ae_state.target;
  ASSERT_EQ(aaa_flicker_control(aaa_flicker_state()), AAA_FLK_DETECTING);
  img_config.next_mode = IMG_MODE_STILL;
  EXPECT_EQ(aaa_flicker_control(aaa_flicker_state()), AAA_FLK_DONE);
  aaa_flicker_get_result(&res);
  EXPECT_EQ(res.enabled, 0);
  EXPECT_EQ(img_param.flicker_req, 1);
  img_config.next_mode = IMG_MODE_PREVIEW;
  EXPECT_EQ(aaa_flicker_control(aaa_flicker_state()), AAA_FLK_DETECTING)
      << "detection restarts after the still";
}

// The capture information of a still: the exposure time and shutter speed
// of the shutter position, the ISO of the gain, and the fixed values of a
// board with a fixed lens and no flash, in the still header's record.
TEST(AaaCaptureInfo, StillRecordCarriesTheExposureInForce)
{
  struct row {
    uint16_t shutter, agc;
    uint32_t time_num, time_den;
    int32_t tv_milli;  // APEX shutter speed x 1000
    uint16_t iso;
  } rows[] = {
      {1012, 96, 1, 30, 4907, 100},   // 1/30 s at 0 dB
      {1268, 80, 1, 120, 6907, 200},  // 1/120 s, 6 dB
      {884, 64, 1, 15, 3907, 400},    // 1/15 s, 12 dB
      {256, 96, 20, 10, -1000, 100},  // 2 s: tenths
  };
  fresh(30, 1);
  img_capture_info_init();
  for (const row &r : rows) {
    SCOPED_TRACE(r.shutter);
    img_config.mode = IMG_MODE_STILL;
    img_config.ae[0] = {};
    img_config.ae[0].shutter_index = r.shutter;
    img_config.ae[0].agc_index = r.agc;
    ASSERT_EQ(img_collect_capture_info(), 0);
    img_capture_info_t c{};
    ASSERT_EQ(img_get_capture_exif_info(1, &c), 0) << "slot 1: the still's";
    EXPECT_EQ(c.exposure_time[0], r.time_num);
    EXPECT_EQ(c.exposure_time[1], r.time_den);
    EXPECT_NEAR(c.shutter_speed[0], r.tv_milli, 2);
    EXPECT_EQ(c.shutter_speed[1], 1000);
    EXPECT_EQ(c.iso, r.iso);
    EXPECT_EQ(c.flash, 0x20) << "no flash function";
    EXPECT_EQ(c.exposure_program, 2);
    EXPECT_EQ(c.fnumber[0], 28u);
    EXPECT_EQ(c.fnumber[1], 10u);
    EXPECT_EQ(memcmp(c.flashpix_version, "0100", 4), 0);
  }
  // Before the AE has placed an exposure, a record the sensor image
  // commands set keeps its exposure and ISO.
  img_capture_info_t set{};
  set.exposure_time[0] = 1, set.exposure_time[1] = 250;
  set.iso = 160;
  ASSERT_EQ(img_set_capture_exif_info(1, &set), 0);
  img_config.ae[0] = {};
  ASSERT_EQ(img_collect_capture_info(), 0);
  img_capture_info_t kept{};
  ASSERT_EQ(img_get_capture_exif_info(1, &kept), 0);
  EXPECT_EQ(kept.exposure_time[1], 250u);
  EXPECT_EQ(kept.iso, 160);
  EXPECT_EQ(kept.flash, 0x20);
  // A preset white balance is manual; video fills slot 0.
  img_config.ae[0].shutter_index = 256;
  img_config.ae[0].agc_index = 96;
  aaa_awb_set_mode(3, 0);
  img_config.mode = IMG_MODE_VIDEO;
  ASSERT_EQ(img_collect_capture_info(), 0);
  img_capture_info_t c{};
  ASSERT_EQ(img_get_capture_exif_info(0, &c), 0);
  EXPECT_EQ(c.white_balance, 1);
  EXPECT_EQ(c.exposure_time[0], 20u) << "the same exposure in force";
  EXPECT_EQ(c.exposure_time[1], 10u);
}

// The fixed-resolution step counts against values worked out by hand from
// the tables of 1024 x 2^(+-n/k), and the general count on the resolution
// of the line in use (0 for a resolution without tables).
TEST(AaaAe, StepCountsAtEachFixedResolution)
{
  struct row {
    uint32_t target, measured;
    int s16, s32, s64, s128;
  } rows[] = {
      {1000, 2000, 16, 32, 64, 128},      // one EV too bright
      {2000, 1000, -16, -32, -64, -128},  // one EV too dark
      {1000, 1414, 7, 15, 31, 63},        // just under half an EV
      {1000, 1045, 1, 2, 4, 8},           // 1045 x 981 / 1024 = 1001 >= 1000
      {1000, 1022, 0, 1, 2, 4},           // less than a sixteenth of an EV
      {1000, 1011, 0, 0, 1, 2},           // less than a thirty-second
      {1000, 3000, 25, 50, 101, 202},     // log2(3) = 1.585 EV, truncated
      {1, 100000, 96, 96, 192, 768},      // limited to 6, 3, 3 and 6 EV
      {100000, 1, -96, -96, -192, -768}, {1000, 1000, 0, 0, 0, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.target) + " " + std::to_string(r.measured));
    EXPECT_EQ(aaa_ev_steps_16(r.target, r.measured), r.s16);
    EXPECT_EQ(aaa_ev_steps_32(r.target, r.measured), r.s32);
    EXPECT_EQ(aaa_ev_steps_64(r.target, r.measured), r.s64);
    EXPECT_EQ(aaa_ev_steps_128(r.target, r.measured), r.s128);
  }
  fresh(30, 1);
  ae_line_t &l = ae_lines[ae_state.line & 1];
  EXPECT_EQ(aaa_ev_steps(1000, 3000), 202) << "the board's lines: 128 steps per EV";
  l.res = 64;
  EXPECT_EQ(aaa_ev_steps(1000, 3000), 101);
  l.res = 100;
  EXPECT_EQ(aaa_ev_steps(1000, 3000), 0);
  l.res = AAA_RES;
}

// The AE parameter's modes: 2..11 sweep the sensor gain one fine step per
// four periods from (mode - 2) EV over the value's EV, 12 and above the
// shutter, and 0 gives the exposure back to the automatic control.
TEST(AaaAe, ParamModesSwitchBetweenAutomaticAndTheSweeps)
{
  aaa_ae_ctrl_t c = settled_video(4000);
  ov5653_state.shutter_index = 1100;
  ov5653_state.gain_entry = 90;
  aaa_set_ae_param(AAA_AE_PARAM_AGC_SWEEP, 1);  // 0 .. 1 EV of gain
  ae_state.skip = 0;
  std::vector<uint16_t> agc;
  int periods = 0, other_dgain = 0;
  size_t mark = printk_ctrl.in_off;
  while (agc.size() < 130 && periods < 1000) {
    c.updated = 0;
    aaa_ae_control(&c);
    periods++;
    if (!c.updated)
      continue;
    agc.push_back(c.video.agc_index);
    other_dgain += c.video.dgain != 1024 || c.video.shutter_index != 1100 || c.video.iris_index != 0;
  }
  ASSERT_EQ(agc.size(), 130u);
  EXPECT_EQ(periods, 130 * 4 - 3) << "one position, then the skip count of 3";
  // Gain position p of the sensor's fine steps from the least gain: AGC
  // index (767 - p) / 8 + 1; the window ends at one EV and starts again.
  for (int p = 1; p <= 128; p++)
    ASSERT_EQ(agc[p - 1], (767 - p) / 8 + 1) << "position " << p;
  EXPECT_EQ(agc[128], 96) << "past the window: its start";
  EXPECT_EQ(agc[129], 96);
  EXPECT_EQ(other_dgain, 0) << "digital gain 1.0, the sensor's shutter, iris 0";
  EXPECT_NE(printed_since(mark).find("-- ae_luma_stat =   250,agc_index =    96,dgain =  1024 ---"),
            std::string::npos);

  // Mode 3: the window of one EV from 1 EV on.
  aaa_set_ae_param(3, 1);
  ae_state.skip = 0;
  aaa_ae_control(&c);
  EXPECT_EQ(c.video.agc_index, (767 - 128) / 8 + 1);
  // Sub-mode 0 (a direct call) takes the fine digital gain too.
  ae_state.sweep_pos[0] = 0;
  EXPECT_EQ(aaa_ae_agc_sweep(&c, 0, 5), 5) << "the span is the skip count";
  EXPECT_EQ(c.video.agc_index, 96);
  EXPECT_EQ(c.video.dgain, 1030) << "1024 x 2^(1/128)";

  // The shutter sweep: one shutter position from 1/15 s per 11 periods,
  // at the sensor's gain.
  aaa_set_ae_param(AAA_AE_PARAM_SHUTTER_SWEEP, 1);
  ae_state.skip = 0;
  std::vector<uint16_t> sht;
  mark = printk_ctrl.in_off;
  for (periods = 0; sht.size() < 3 && periods < 100; periods++) {
    c.updated = 0;
    aaa_ae_control(&c);
    if (c.updated) {
      sht.push_back(c.video.shutter_index);
      EXPECT_EQ(c.video.agc_index, 90);
    }
  }
  EXPECT_EQ(sht,
            (std::vector<uint16_t>{OV5653_SHUTTER_T15 + 1, OV5653_SHUTTER_T15 + 2, OV5653_SHUTTER_T15 + 3}));
  EXPECT_EQ(periods, 2 * 11 + 1);
  EXPECT_NE(printed_since(mark).find("-- ae_luma_stat =   250, sht_idx =   885, dgain =  1024 ---"),
            std::string::npos);

  // Automatic again: the band control moves the EV on the lines.
  aaa_set_ae_param(0, 0);
  ae_state.skip = 0;
  ae_state.prev_step = ae_state.acc_step = 0;
  fill_tiles(1000, 1000, 1000, 16 * ae_state.target * 4);  // two EV too bright
  int16_t ev = c.video.ev_index;
  aaa_ae_control(&c);
  EXPECT_EQ(c.updated, 1);
  EXPECT_GT(c.video.ev_index, ev);
  EXPECT_EQ(c.video.shutter_index, ae_lines[ae_state.line].shutter[c.video.ev_index]);
}

// Manual mode 1: the value is the target, metered on the spot table (the
// centre only), with bands of 105 % and 95 % around it.
TEST(AaaAe, ManualModeMetersTheSpotAgainstItsTarget)
{
  aaa_ae_ctrl_t c = settled_video(1600);
  // The centre 2 x 4 tiles of the spot table bright, the rest dark.
  for (int t = 0; t < 96; t++) {
    int row = t / 12, col = t % 12;
    bool spot = row >= 2 && row <= 5 && col >= 4 && col <= 7;
    put16(stat_block() + 12 * t + 8, spot ? 16000 : 1600);
  }
  struct row {
    uint16_t target;
    bool moves;
  } rows[] = {
      {1000 * 100 / 104, false},  // 4 % too bright: inside the band
      {1000 * 100 / 110, true},   // 10 % too bright: a step up
      {1000 * 100 / 94, true},    // 6 % too dark: a step down
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.target);
    aaa_set_ae_param(AAA_AE_PARAM_MANUAL, r.target);
    ae_state.skip = 0;
    ae_state.prev_step = ae_state.acc_step = 0;
    int16_t ev = c.video.ev_index;
    aaa_ae_control(&c);
    EXPECT_EQ(ae_state.ae_luma_stat, 1000u) << "the spot's luma / 16";
    EXPECT_EQ(c.video.ev_index != ev, r.moves);
    if (r.moves) {
      EXPECT_EQ(c.video.ev_index > ev, r.target < 1000) << "too bright moves to less exposure";
    }
  }
  aaa_set_ae_param(0, 0);
}

// The dark-scene gain reduction: at the EV minimum, with the brightest
// tile at or below the dark level, the AGC index walks by the sensor's AGC
// step / 8 a period towards a goal nearer the least gain the darker the
// scene; away from the minimum it walks back. A negative level is a tenth
// of the target.
TEST(AaaAe, DarkLevelDecidesTheGainReductionAtTheEvMinimum)
{
  fresh(30, 1);
  uint8_t on = 1, got = 7;
  ASSERT_EQ(aaa_ae_dark_gain_enable(1, &on), 0);
  ASSERT_EQ(aaa_ae_dark_gain_enable(0, &got), 0);
  EXPECT_EQ(got, 1);
  const int amax = 96;
  struct row {
    int16_t level;
    uint32_t bright;         // brightest tile / 16
    int goal_num, goal_den;  // goal = (amax + (goal_den - 1) agc) / goal_den; 0: no reduction
  } rows[] = {
      {300, 50, 1, 2},   // at or below a third of the level
      {300, 150, 1, 3},  // up to two thirds
      {300, 280, 1, 4},  // up to the level
      {300, 301, 0, 0},  // above it: none
      {0, 50, 0, 0},     // a level of 0 turns it off for any scene
      {-1, 50, 1, 2},    // negative: a tenth of the target
  };
  ae_state.target = 3000;  // a tenth: 300
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.level) + " " + std::to_string(r.bright));
    ASSERT_EQ(aaa_ae_set_dark_level(r.level), 0);
    fill_tiles(1000, 1000, 1000, r.bright * 16);
    (void)aaa_ae_luma_stat(IMG_MODE_VIDEO, 0);
    ASSERT_EQ(ae_state.brightest, r.bright);
    on = 0;
    (void)aaa_ae_dark_gain_enable(1, &on);
    img_ae_info_t e{};
    aaa_ae_ev_to_exposure(0, 0, &e);  // clamped to the minimum
    int agc0 = e.agc_index;
    on = 1;
    (void)aaa_ae_dark_gain_enable(1, &on);
    for (int i = 0; i < 40; i++)
      aaa_ae_ev_to_exposure(0, 0, &e);
    int goal = r.goal_den ? (amax + (r.goal_den - 1) * agc0) / r.goal_den : agc0;
    int want = agc0 + (goal - agc0 + 1) / 2 * 2;  // whole steps of 2 reaching the goal
    EXPECT_EQ(e.agc_index, want > amax ? amax : want) << "from " << agc0;
    // Away from the minimum the offset returns by 2 a period.
    int acc = ae_state.dark_acc;
    aaa_ae_ev_to_exposure(0, ae_state.ev_min + 300, &e);
    EXPECT_EQ(ae_state.dark_acc, acc > 2 ? acc - 2 : 0);
    ae_state.dark_acc = 0;
  }
  on = 0;
  (void)aaa_ae_dark_gain_enable(1, &on);
  (void)aaa_ae_set_dark_level(-1);
}

// The total gain level that chooses the noise and colour tables: the
// sensor's fine gain while the record has sensor gain, plus the digital
// gain's 1/128-EV steps in milli-EV.
TEST(AaaAe, GainLevelAddsTheDigitalGainInMilliEv)
{
  struct row {
    uint16_t agc, dgain, fine;
    uint16_t level;
  } rows[] = {
      {96, 1024, 2000, 0},     // the least gain: the fine gain does not count
      {64, 1024, 2000, 2000},  // sensor gain only
      {64, 2048, 2000, 3000},  // and one EV of digital gain
      {80, 1536, 1000, 1578},  // 74 steps (up[75] = 1537 is above 1536) x 1000 / 128
      {80, 1000, 1000, 1000},  // a digital gain below 1.0 adds nothing
  };
  for (const row &r : rows) {
    img_ae_info_t e{};
    e.agc_index = r.agc;
    e.dgain = r.dgain;
    EXPECT_EQ(aaa_ae_gain_level(e, r.fine), r.level) << r.agc << " " << r.dgain << " " << r.fine;
  }
}

// The queries of the sensor image manager and the shell: the EV limit and
// the library's version.
TEST(AaaAe, EvLimitAndVersionQueries)
{
  aaa_ae_ctrl_t c = settled_video(4000);
  (void)c;
  uint16_t ev = 0, base = 0;
  ASSERT_EQ(aaa_ae_get_ev_limit(&ev, &base), 0);
  EXPECT_EQ(ev, uint16_t(aaa_ae_current()->ev_index));
  EXPECT_EQ(base, 1000);
  aaa_lib_version_t v;
  memset(&v, 0xee, sizeof v);
  size_t mark = printk_ctrl.in_off;
  ASSERT_EQ(aaa_lib_version(&v), 0);
  EXPECT_EQ(v.branch, 0);
  EXPECT_EQ(v.release, 18u);
  EXPECT_NE(printed_since(mark).find("--- Vexa AAA Lib. Version : main, relese num :   18 ---"),
            std::string::npos);
}

namespace {

// The rectangle of tile columns c0..c1 and rows r0..r1 in sensor pixels of
// the current mode's readout.
aaa_region_rect_t tiles_rect(int c0, int c1, int r0, int r1)
{
  const ov5653_mode_win_t *m = ov5653_mode_win(ov5653_state.cur_mode);
  int W = m && m->read_w ? m->read_w : OV5653_FULL_W, H = m && m->read_h ? m->read_h : OV5653_FULL_H;
  int x = (c0 * W + 11) / 12, y = (r0 * H + 7) / 8;  // the first pixel of the first tile
  return {uint16_t(x), uint16_t(y), uint16_t((c1 + 1) * W / 12 - x), uint16_t((r1 + 1) * H / 8 - y)};
}

}  // namespace

// Region AE: the rectangles' mean tile luma; the tracking takes a first
// value, follows it while the region set is young (the AE steps, then
// waits) and holds the exposure once the set has lasted fps x 5 / 30
// periods; the regions' luma fades in by full / (fps x 31 / 30) a period.
TEST(AaaRegion, AeMetersTheRectanglesAndHoldsOnceTheSetHasLasted)
{
  aaa_ae_ctrl_t c = settled_video(1600);
  for (int t = 0; t < 96; t++)
    put16(stat_block() + 12 * t + 8, uint32_t(160 * (t + 1)));
  aaa_region = {};
  aaa_region.target_factor = 128;
  EXPECT_EQ(aaa_ae_region_luma(), 0u) << "no rectangle";
  aaa_region.count = 2;
  aaa_region.rect[0] = tiles_rect(0, 1, 0, 0);    // tiles 0 and 1: 160, 320
  aaa_region.rect[1] = tiles_rect(10, 11, 7, 7);  // tiles 94 and 95: 15200, 15360
  EXPECT_EQ(aaa_ae_region_luma(), uint32_t((240 + 15280) / 2));
  aaa_region.rect[1].w = 60000;  // past the frame: clamped to the last column
  EXPECT_EQ(aaa_ae_region_luma(), uint32_t((240 + 15280) / 2));

  // The tracking on its own: a target factor of 1/2 at the full weight of
  // 14 x 128.
  aaa_region.target_factor = 64;
  const uint32_t full = 14 * 128, v = (240 + 15280) / 2 / 16;
  uint32_t T = 1000, L = 500;
  EXPECT_EQ(aaa_ae_region_track(&T, &L, 1), 0);
  EXPECT_EQ(T, (full * 500 + (2048 - full) * 1000) / 2048);
  uint32_t w = full / 31;
  EXPECT_EQ(L, (w * v + (2048 - w) * 500) / 2048);
  std::vector<int> rc;
  for (int i = 0; i < 6; i++) {
    T = 1000, L = 500;
    rc.push_back(aaa_ae_region_track(&T, &L, 0));
  }
  EXPECT_EQ(rc, (std::vector<int>{1, 1, 1, 1, 2, 2})) << "five periods at 30 fps, then held";
  // A new set starts young again.
  aaa_region.rect[0] = tiles_rect(2, 3, 0, 0);
  T = 1000, L = 500;
  EXPECT_EQ(aaa_ae_region_track(&T, &L, 0), 1);

  // In the AE control: region AE on, a scene two EV too bright; once the
  // set has lasted the exposure holds.
  aaa_region.ae_on = 1;
  aaa_region.target_factor = 128;
  fill_tiles(1000, 1000, 1000, 16 * ae_state.target * 4);
  ae_lib_cfg.region_restart = 1;
  int moved = 0, held = 0;
  for (int i = 0; i < 40; i++) {
    ae_state.skip = 0;
    int16_t ev = c.video.ev_index;
    aaa_ae_control(&c);
    if (c.video.ev_index != ev)
      moved++;
    else if (!c.updated)
      held++;
  }
  EXPECT_GE(moved, 1);
  EXPECT_GE(held, 30) << "the lasting region set holds the exposure";
  aaa_region.ae_on = 0;
  ae_state.skip = 0;
  int16_t ev = c.video.ev_index;
  aaa_ae_control(&c);
  EXPECT_NE(c.video.ev_index, ev) << "region AE off: the AE moves again";
  aaa_region_reset();
}

// Region AWB: with every tile valid the rectangles' mean gains, scaled by
// the region ratios, replace the estimate; a tile without a channel leaves
// it.
TEST(AaaRegion, AwbTakesTheRectanglesGainsWhenEveryTileIsValid)
{
  img_kernel_reset();
  fill_tiles(8000, 8000, 8000, 8000);
  put16(stat_block() + 12 * 13 + 0, 4000);   // tile 13: r = 2048
  put16(stat_block() + 12 * 13 + 6, 16000);  // b = 512
  aaa_region = {};
  aaa_region.count = 1;
  aaa_region.rect[0] = tiles_rect(1, 2, 1, 1);  // tiles 13 and 14
  aaa_region.ratio_r = 1024;
  aaa_region.ratio_g = 1024;
  aaa_region.ratio_b = 2048;
  uint16_t g[3] = {1, 2, 3};
  ASSERT_EQ(aaa_awb_region(g), 0);
  EXPECT_EQ(g[0], (2048 + 1024) / 2);
  EXPECT_EQ(g[1], 1024);
  EXPECT_EQ(g[2], (512 + 1024) / 2 * 2) << "B x ratio_b / ratio_g";
  put16(stat_block() + 12 * 50 + 6, 0);  // a tile without blue anywhere
  uint16_t h[3] = {1, 2, 3};
  EXPECT_EQ(aaa_awb_region(h), 1);
  EXPECT_EQ(h[0], 1);
  aaa_region_reset();
}
