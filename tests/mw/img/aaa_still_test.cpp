// The still exposure: the limit without flash keeps stills at 1/60 s or
// shorter at the same brightness, the flicker-free snap, a fixed ISO at its
// breakpoint, the dark-scene gain reduction, flash exposure and the flash
// decision (none from a zero shutter-to-gain ratio), bracketing records
// and the still capture hook putting the shot's exposure into the still
// set, onto the sensor and into the still's capture information.
#include <gtest/gtest.h>

#include <math.h>

#include "iav/iav_state.h"
#include "img_fakes.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/aaa.h"
#include "mw/img/aaa_still.h"
#include "mw/img/aaa_tune.h"
#include "mw/img/img_exif.h"
#include "mw/img/img_mgr.h"
#include "mw/mw_fixture.h"
#include "peripheral/ov5653.h"

namespace {

// Brightness of an exposure in EV (time x analogue gain x digital gain),
// the sensor's gain one 1/16 EV per AGC step.
double ev_of(const img_ae_info_t &e)
{
  return -e.shutter_index / 128.0 + (96 - int(e.agc_index)) / 16.0 + log2(e.dgain / 1024.0);
}

void fresh()
{
  img_kernel_reset();
  ov5653_state.cur_fps = 30;
  aaa_ae_set_flicker(1);
  img_config.vin_mode = 1;
  ASSERT_EQ(aaa_ae_init(), 0);
}

// The first EV index whose still-line exposure (the shorter line) has the
// shutter and at least the given AGC index; -1 when none.
int ev_with(uint16_t shutter, uint16_t agc_at_least)
{
  for (int ev = 0; ev <= ae_state.ev_last; ev++) {
    const ae_line_t &a = ae_lines[1], &b = ae_lines[0];
    const ae_line_t &l = a.shutter[ev] && a.shutter[ev] >= b.shutter[ev] ? a : b;
    if (l.shutter[ev] == shutter && l.agc[ev] >= agc_at_least)
      return ev;
  }
  return -1;
}

img_ae_info_t still_at(int ev, uint8_t flash = 0)
{
  img_ae_info_t out[AAA_BRACKET_SHOTS] = {};
  out[0].flash = flash;
  EXPECT_GE(aaa_ae_still_exposure(IMG_MODE_STILL, ev, out), 1);
  return out[0];
}

img_ae_info_t rec(uint16_t shutter, uint16_t agc)
{
  img_ae_info_t e{};
  e.shutter_index = shutter;
  e.agc_index = agc;
  e.dgain = 1024;
  return e;
}

}  // namespace

TEST(AaaStillExposure, WithoutFlashNoStillIsLongerThan1Over60AndTheBrightnessStays)
{
  fresh();
  // Across the lines, from the darkest scene on: an exposure longer than
  // 1/60 s is cut to 1/60 s with the gain making up for it, as long as the
  // sensor has gain left.
  int checked = 0;
  for (int ev = 0; ev <= ae_state.ev_max; ev += 37) {
    SCOPED_TRACE(ev);
    img_ae_info_t line{};
    aaa_ae_ev_to_exposure(1, ev, &line);
    img_ae_info_t s = still_at(ev);
    EXPECT_GE(s.shutter_index, OV5653_SHUTTER_T60);
    if (s.agc_index > 1) {
      EXPECT_NEAR(ev_of(s), ev_of(line), 1.0 / 16 + 1e-9);
      checked++;
    } else {
      EXPECT_LE(ev_of(s), ev_of(line) + 1e-9) << "out of gain: darker, not longer";
    }
  }
  EXPECT_GT(checked, 10);
  // Night level 10 trades all the gain for time, down to the still minimum
  // of 1/30 s (one frame).
  int ev = ev_with(OV5653_SHUTTER_T30, 40);
  ASSERT_GE(ev, 0);
  aaa_still_set.night_level = 10;
  img_ae_info_t n = still_at(ev);
  EXPECT_EQ(n.shutter_index, aaa_tune.limits[0]);
  img_ae_info_t line{};
  aaa_ae_ev_to_exposure(1, ev, &line);
  EXPECT_NEAR(ev_of(n), ev_of(line), 1.0 / 16 + 1e-9);
}

TEST(AaaStillExposure, FlickerSnapTakesTheShorterFlickerFreeTime)
{
  fresh();
  struct row {
    uint16_t shutter, agc, want_shutter, want_agc;
  } rows[] = {
      {1200, 60, 1268, 52},   // between 1/60 and 1/120: 1/120, 8 steps more gain
      {1100, 60, 1140, 55},   // between 1/30 and 1/60: 1/60
      {900, 60, 1012, 46},    // between 1/15 and 1/30: 1/30
      {1140, 60, 1140, 60},   // on a flicker-free time: kept
      {1300, 60, 1300, 60},   // shorter than 1/120: kept
      {1012, 104, 1140, 88},  // less gain than the range allows: one EV shorter
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.shutter);
    img_ae_info_t e = rec(r.shutter, r.agc);
    aaa_ae_flicker_snap(&e);
    EXPECT_EQ(e.shutter_index, r.want_shutter);
    EXPECT_EQ(e.agc_index, r.want_agc);
  }
  // Under 50 Hz the times are 1/50 and 1/100 s.
  ae_state.flicker_sel = 2;
  img_ae_info_t e = rec(1150, 60);
  aaa_ae_flicker_snap(&e);
  EXPECT_EQ(e.shutter_index, AAA_SHUTTER_T100);
}

TEST(AaaStillExposure, FixedIsoSetsTheBreakpointGainAndKeepsTheBrightness)
{
  fresh();
  int ev = ev_with(AAA_SHUTTER_T120, 60);
  ASSERT_GE(ev, 0);
  img_ae_info_t base = still_at(ev);
  for (uint8_t k = 1; k <= 5; k++) {
    SCOPED_TRACE(k);
    aaa_still_set.iso_fix = k;
    img_ae_info_t s = still_at(ev);
    // ISO 50 lies beyond the sensor's least gain (ISO 100): the range's end.
    int want = k == 1 ? aaa_tune.limits[5] : aaa_tune.iso_break[k - 1];
    EXPECT_EQ(s.agc_index, want);
    EXPECT_EQ(s.iso, k == 1 ? 100 : 50 << (k - 1));
    EXPECT_NEAR(ev_of(s), ev_of(base), 1e-9);
  }
  aaa_still_set.iso_fix = 8;
  EXPECT_EQ(still_at(ev).iso, 6400);
  aaa_still_set.iso_fix = 9;  // beyond the settings: automatic
  EXPECT_EQ(still_at(ev).agc_index, base.agc_index);
}

TEST(AaaStillExposure, DarkSceneReductionGivesBackGainAtTheLongestExposure)
{
  fresh();
  int ev = ev_with(OV5653_SHUTTER_T15, 1);
  ASSERT_GE(ev, 0);
  aaa_still_set.night_level = 10;  // so that the still reaches its longest time
  struct row {
    uint8_t enabled;
    uint32_t brightest;
    int share_of_gap_x20;  // of the gap to the least gain
  } rows[] = {{1, 5, 20}, {1, 10, 20}, {1, 11, 19}, {1, 20, 10}, {1, 29, 1}, {1, 30, 0}, {0, 5, 0}};
  aaa_still_set.dark_reduce = 0;
  img_ae_info_t base = still_at(ev);
  ASSERT_EQ(base.shutter_index, aaa_tune.limits[0]);
  for (const row &r : rows) {
    SCOPED_TRACE(r.brightest);
    aaa_still_set.dark_reduce = r.enabled;
    ae_state.brightest = r.brightest;
    img_ae_info_t s = still_at(ev);
    int gap = aaa_tune.limits[5] - base.agc_index;
    EXPECT_EQ(s.agc_index, base.agc_index + gap * r.share_of_gap_x20 / 20);
    EXPECT_EQ(s.shutter_index, base.shutter_index) << "the time stays";
  }
}

TEST(AaaStillExposure, FlashExposureAndTheFlashDecision)
{
  fresh();
  std::string from = mwtest::ring();
  // A dark scene at 1/15 s and high gain asks for the flash; a bright one
  // does not, unless forced.
  img_ae_info_t dark = rec(OV5653_SHUTTER_T15, 40), bright = rec(AAA_SHUTTER_T120, 96);
  aaa_still_set.flash_mode = 0;
  EXPECT_EQ(aaa_ae_flash_decision(0, &dark), 0) << "flash off";
  aaa_still_set.flash_mode = 1;
  EXPECT_EQ(aaa_ae_flash_decision(0, &dark), 1);
  EXPECT_EQ(aaa_ae_flash_decision(0, &bright), 0);
  aaa_still_set.flash_mode = 2;
  EXPECT_EQ(aaa_ae_flash_decision(0, &bright), 250);
  // An AGC step larger than the lines' resolution leaves no ratio: no
  // decision (the ratio's integer quotient is 0), with a message.
  EXPECT_EQ(aaa_ae_flash_decision_at(0, &dark, 256), 0);
  EXPECT_NE(mwtest::ring().find("ae flash decision: no gain ratio (agc step 256)", from.size()),
            std::string::npos);
  // The flash exposure: 1/60 s, the power of the first entry below the
  // flash AGC, the over-range byte 254.
  aaa_still_set.flash_mode = 1;
  int ev = ev_with(OV5653_SHUTTER_T15, 1);
  ASSERT_GE(ev, 0);
  img_ae_info_t s = still_at(ev, 1);
  EXPECT_EQ(s.shutter_index, aaa_tune_flash.shutter);
  EXPECT_GT(s.flash, 50);
  EXPECT_EQ(s.flash, aaa_tune_flash.entry[aaa_still_result.flash_entry].power);
  EXPECT_EQ(aaa_still_result.over_range, 254);
  EXPECT_NE(mwtest::ring().find("----***** flash_agc_vlu =", from.size()), std::string::npos);
  // A brighter flash AGC takes an earlier (weaker) entry.
  img_ae_info_t lit = rec(1800, 96);  // flash AGC (1800 - 1140) / 8 + 96 = 178
  aaa_ae_flash_exposure(&lit);
  EXPECT_EQ(aaa_still_result.flash_entry, 0);
  EXPECT_EQ(lit.flash, aaa_tune_flash.entry[0].power);
  EXPECT_EQ(aaa_still_result.flash_agc, 178);
  // An empty flash table has no power to give: no flash.
  aaa_still_set.flash_count = 0;
  img_ae_info_t none = rec(OV5653_SHUTTER_T15, 40);
  none.flash = 1;
  aaa_ae_flash_exposure(&none);
  EXPECT_EQ(none.flash, 0);
  EXPECT_NE(mwtest::ring().find("ae flash exposure: empty flash table", from.size()), std::string::npos);
  aaa_still_defaults();
  aaa_still_set.flash_mode = 1;
  // No flash needed (flash byte 0): the limit without flash.
  EXPECT_EQ(still_at(ev, 0).flash, 0);
}

TEST(AaaStillExposure, BracketingGivesOneRecordPerShotOffsetInGain)
{
  fresh();
  int ev = ev_with(AAA_SHUTTER_T120, 72);
  ASSERT_GE(ev, 0);
  const int8_t off[3] = {-32, 0, 32};
  ASSERT_EQ(aaa_ae_set_bracketing(3, off), 0);
  img_ae_info_t out[AAA_BRACKET_SHOTS] = {};
  EXPECT_EQ(aaa_ae_still_exposure(IMG_MODE_STILL, ev, out), 1) << "without the mode option: one";
  img_state.mode_option = 0x8;
  ASSERT_EQ(aaa_ae_still_exposure(IMG_MODE_STILL, ev, out), 3);
  EXPECT_EQ(out[0].agc_index + 16, out[1].agc_index);
  EXPECT_EQ(out[1].agc_index + 16, out[2].agc_index);
  EXPECT_NEAR(out[0].iso, 2 * out[1].iso, 2);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(out[i].shutter_index, AAA_SHUTTER_T120) << i;
  // A fixed ISO holds in every shot.
  aaa_still_set.iso_fix = 3;
  ASSERT_EQ(aaa_ae_still_exposure(IMG_MODE_STILL, ev, out), 3);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(out[i].iso, 200) << i;
  // Counts and offsets out of range are refused, the setting kept.
  const int8_t bad[2] = {0, -128};
  EXPECT_EQ(aaa_ae_set_bracketing(0, off), -1);
  EXPECT_EQ(aaa_ae_set_bracketing(6, off), -1);
  EXPECT_EQ(aaa_ae_set_bracketing(2, bad), -1);
  EXPECT_EQ(aaa_still_set.shots, 3);
}

TEST(AaaStillExposure, EdgesOfTheLinesSetTheOverRangeAndTheGain)
{
  fresh();
  (void)still_at(ae_state.ev_max + 1);
  EXPECT_EQ(aaa_still_result.over_range, 255) << "above the AE ceiling";
  (void)still_at(ae_state.ev_max);
  EXPECT_EQ(aaa_still_result.over_range, 0);
  // Below the lines' start each 8 steps are one AGC step more gain (not
  // below 1), at the same time.
  img_ae_info_t at0 = still_at(0), below = still_at(-40);
  EXPECT_EQ(below.shutter_index, at0.shutter_index);
  EXPECT_EQ(below.agc_index, at0.agc_index > 5 ? at0.agc_index - 5 : 1);
}

TEST(AaaStillExposure, CaptureHookPutsTheShotsExposureIntoTheStillAndItsHeader)
{
  fresh();
  dsp_enc_msg = {};
  iav_set_dsp_mode(ENCODE_MODE);
  img_config.ae[0] = rec(OV5653_SHUTTER_T60, 90);  // the video exposure
  aaa_result.still_exposure = rec(AAA_SHUTTER_T120, 64);
  img_config.mode = img_config.next_mode = IMG_MODE_STILL;
  img_capture_info_init();
  img_state.frames_in_mode = 1;
  ASSERT_EQ(img_still_capture_hook(&img_config, &aaa_result), 0);
  EXPECT_EQ(img_config.ae[1].shutter_index, AAA_SHUTTER_T120);
  EXPECT_EQ(ov5653_state.shutter_index, AAA_SHUTTER_T120);
  EXPECT_EQ(ov5653_state.gain_entry, 64);
  img_capture_info_t c{};
  ASSERT_EQ(img_get_capture_exif_info(1, &c), 0);
  EXPECT_EQ(c.exposure_time[1], 120u);
  EXPECT_EQ(c.iso, 400);
  // The raw picture completes: preview goes on at the video exposure.
  int rc = 0;
  for (int n = 2; n < 30 && rc == 0; n++) {
    img_state.frames_in_mode = uint32_t(n);
    if (n == 10) {
      dsp_enc_msg.encode_op_mode = RJPEG_MODE;
      dsp_enc_msg.state = 1;
    }
    if (n == 12) {
      dsp_enc_msg.total_pic_encoded_jpeg_mode = 1;
      dsp_enc_msg.state = 0;
    }
    rc = img_still_capture_hook(&img_config, &aaa_result);
  }
  ASSERT_EQ(rc, 1);
  EXPECT_EQ(ov5653_state.shutter_index, OV5653_SHUTTER_T60);
  EXPECT_EQ(ov5653_state.gain_entry, 90);
  // A flash byte above 50 selects the trigger line; 50 does not.
  for (uint8_t flash : {50, 51}) {
    aaa_result.still_exposure = rec(AAA_SHUTTER_T120, 64);
    aaa_result.still_exposure.flash = flash;
    img_state.frames_in_mode = 1;
    ASSERT_EQ(img_still_capture_hook(&img_config, &aaa_result), 0);
    EXPECT_EQ(img_still_flash_trigger(), flash > 50 ? 1 : 0) << int(flash);
  }
  // Without a still record (AE off) the shot keeps the video exposure.
  aaa_result.still_exposure = {};
  img_state.frames_in_mode = 1;
  ASSERT_EQ(img_still_capture_hook(&img_config, &aaa_result), 0);
  EXPECT_EQ(img_config.ae[1].shutter_index, OV5653_SHUTTER_T60);
  EXPECT_EQ(ov5653_state.shutter_index, OV5653_SHUTTER_T60);
}

// Through the per-frame kernel: a still request in preview enters the
// still at once, tells the recorder (0xba000045) on its first frame, puts
// the AE's still exposure on the sensor and ends the sequence when the raw
// picture is complete.
TEST(AaaStillExposure, AStillRequestInPreviewTellsTheRecorderAndEndsAtTheRawPicture)
{
  uint16_t shutter = 0, gain = 0;
  uint32_t step_before = 0, step_after = 9;
  int milestones = -1;
  ASSERT_EQ(mwtest::run([&] {
              imgtest::install_fakes(0);
              fresh();
              dsp_enc_msg = {};
              dsp_enc_msg.encode_op_mode = TIMER_MODE;  // the still's timer mode is in
              iav_set_dsp_mode(ENCODE_MODE);
              img_config.vin_mode = 1;
              img_config.mode = img_config.next_mode = IMG_MODE_PREVIEW;
              img_config.ae[0] = rec(OV5653_SHUTTER_T60, 90);
              aaa_result.still_exposure = rec(AAA_SHUTTER_T120, 72);
              imgtest::log.clear();
              ASSERT_EQ(img_mode_request(IMG_MODE_STILL, 0x1), 0);
              ASSERT_EQ(img_config.mode, IMG_MODE_STILL);
              for (int n = 0; n < 12; n++)
                (void)img_vdsp_frame(img_state.vdsp_count);
              shutter = ov5653_state.shutter_index, gain = ov5653_state.gain_entry;
              step_before = img_still_step();
              dsp_enc_msg.encode_op_mode = RJPEG_MODE;
              dsp_enc_msg.state = 1;
              (void)img_vdsp_frame(img_state.vdsp_count);
              dsp_enc_msg.total_pic_encoded_jpeg_mode = 1;
              dsp_enc_msg.state = 0;
              (void)img_vdsp_frame(img_state.vdsp_count);
              step_after = img_still_step();
              milestones = 0;
              for (const imgtest::sent &e : imgtest::log)
                milestones += e.to == 'R' && e.cmd == MW_REC_NOTIFY_YUV_EVENT4;
            }),
            0);
  EXPECT_EQ(milestones, 1);
  EXPECT_EQ(shutter, AAA_SHUTTER_T120) << "the still's exposure on the sensor";
  EXPECT_EQ(gain, 72);
  EXPECT_GE(step_before, 7u) << "waiting for the raw picture";
  EXPECT_EQ(step_after, 0u) << "the sequence ended";
}

// The flash still's colour: the light's colour temperature from the still
// white balance's B/R ratio, the flash colour table interpolated at it (its
// end records at and beyond its ends), the fixed sets of scenes -1 and -2,
// and the flash exposure leaving the result in the image state's colour
// fields.
TEST(AaaStillExposure, AFlashStillsColourIsTheTablesAtTheLightsTemperature)
{
  const aaa_tune_flash_color_t &t = aaa_tune_flash_color;
  const int16_t *lo = t.entry[0].yuv, *mid = t.entry[1].yuv, *hi = t.entry[2].yuv;
  ASSERT_EQ(t.entry[0].temp_k, 3);
  ASSERT_EQ(t.entry[1].temp_k, 5);
  ASSERT_EQ(t.entry[2].temp_k, 7);
  struct row {
    int kelvin;
    const int16_t *a, *b;
    int num, den;  // the record: a + (b - a) x num / den
  } rows[] = {
      {1500, lo, lo, 0, 1},   {3000, lo, lo, 0, 1},  {3500, lo, mid, 1, 4}, {4000, lo, mid, 1, 2},
      {5000, mid, mid, 0, 1}, {6500, mid, hi, 3, 4}, {7000, hi, hi, 0, 1},  {12000, hi, hi, 0, 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.kelvin);
    int16_t out[IMG_STATE_COLOR_VALUES] = {};
    aaa_flash_color_at(0, r.kelvin, out);
    for (int v = 0; v < IMG_STATE_COLOR_VALUES; v++)
      EXPECT_EQ(out[v], r.a[v] + (r.b[v] - r.a[v]) * r.num / r.den) << "value " << v;
  }
  for (int8_t scene : {int8_t(-1), int8_t(-2)}) {
    int16_t out[IMG_STATE_COLOR_VALUES] = {};
    aaa_flash_color_at(scene, 3000, out);
    for (int v = 0; v < IMG_STATE_COLOR_VALUES; v++)
      EXPECT_EQ(out[v], t.scene[-scene - 1][v]) << "scene " << int(scene) << " value " << v;
  }
  // The temperature of the light by the B/R ratio of the gains: the
  // presets' points, between them, beyond them, and no gains at all.
  struct gains {
    uint32_t g[3];
    int kelvin;
  } temps[] = {
      {{1000, 1024, 2175}, 3000}, {{1000, 1024, 4000}, 3000}, {{1750, 1024, 1400}, 5500},
      {{1825, 1024, 1250}, 7000}, {{2000, 1024, 1000}, 7000}, {{1024, 1024, 1024}, 4750},
      {{0, 1024, 1024}, 4750},
  };
  for (const gains &g : temps)
    EXPECT_EQ(aaa_flash_color_temp(g.g), g.kelvin) << g.g[0] << " " << g.g[2];
  // The flash exposure with the still gains at unity (4750 K) and scene 0:
  // the table's record there in the colour fields, matrix and offsets.
  fresh();
  img_state.scene = 0;
  img_state.color_parts = 0;
  img_ae_info_t e = rec(OV5653_SHUTTER_T15, 40);
  aaa_ae_flash_exposure(&e);
  int16_t want[IMG_STATE_COLOR_VALUES];
  aaa_flash_color_at(0, 4750, want);
  EXPECT_EQ(img_state.color_parts, IMG_STATE_COLOR_MATRIX | IMG_STATE_COLOR_OFFSETS);
  for (int v = 0; v < IMG_STATE_COLOR_VALUES; v++)
    EXPECT_EQ(img_state.color[v], want[v]) << "value " << v;
  EXPECT_NE(want[3], mid[3]) << "4750 K lies between the records";
  img_state.scene = -2;
  aaa_ae_flash_exposure(&e);
  EXPECT_EQ(img_state.color[5], t.scene[1][5]);
}
