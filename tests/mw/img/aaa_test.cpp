// The 3A library on its own: the EV step count, the exposure lines of each
// frame-rate program (every EV one 1/128-EV step darker than the one
// before, on flicker-free exposure times only), the AE loop converging on a
// scene model from three EV under and over, the white search on white and
// coloured tiles, AWB converging to the light's gains, the exposure
// write-out's frame delays and the still capture hook's end.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "iav/iav_state.h"
#include "mw/img/aaa.h"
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
    EXPECT_EQ(aaa_ev_steps(r.target, r.measured), r.steps) << r.target << " " << r.measured;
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
  ae_state.luma_stat = ae_state.target * 3;
  EXPECT_EQ(aaa_flicker_control(aaa_flicker_state()), AAA_FLK_WAITING);
  ae_state.luma_stat = ae_state.target * 3 - 1;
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
    ae_state.luma_stat = ae_state.target * t.luma_factor;
    int n = 0;
    while (n < 1000 && aaa_flicker_control(aaa_flicker_state()) != AAA_FLK_DONE)
      n++;
    EXPECT_EQ(n + 1, t.periods) << "luma x" << t.luma_factor;
  }

  // A still capture stops detection and re-arms the request.
  img_param.flicker_req = 1;
  (void)aaa_flicker_control(aaa_flicker_state());
  ae_state.luma_stat = ae_state.target;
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
