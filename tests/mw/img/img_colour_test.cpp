// The colour adjustment: the working RGB-to-YUV matrix of the default
// record under brightness, contrast, saturation, hue and each picture
// effect, worked out by hand from the rules; the values clamped to their
// ranges; the record the sensor image commands change and read back; and
// stabiliser switching refused in the recorder's idle states.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "img_fakes.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/img.h"
#include "mw/img/img_colour.h"
#include "mw/img/img_eis.h"
#include "mw/img/img_mgr.h"
#include "mw/mw.h"
#include "mw/mw_fixture.h"
#include "mw/rec/rec.h"
#include "peripheral/gyro.h"

namespace {

// Y row, U row, V row, Y, U and V offsets of the default record.
constexpr int16_t BASE[IMG_YUV_VALUES] = {218, 732, 74, -120, -403, 523, 523, -475, -48, 16, 128, 128};

int32_t arg(const void *p) { return int32_t(reinterpret_cast<uintptr_t>(p)); }
int sensor(uint32_t cmd, int32_t a1 = 0, int32_t a2 = 0) { return img_sensor_ops.func(cmd, a1, a2); }

std::string values(const int16_t *v)
{
  std::string s;
  for (int i = 0; i < IMG_YUV_VALUES; i++)
    s += std::to_string(v[i]) + (i + 1 < IMG_YUV_VALUES ? " " : "");
  return s;
}

}  // namespace

TEST(ColourAdjustment, WorkingMatrixOfEachAdjustmentAndEffect)
{
  struct row {
    const char *what;
    img_color_adj_t adj;
    uint8_t effect;
    int uv_scale;  // the colour-matrix form: effect 1 scales U and V
    int16_t want[IMG_YUV_VALUES];
  } rows[] = {
      {"neutral", {0, 64, 64, 0}, 0, 0, {218, 732, 74, -120, -403, 523, 523, -475, -48, 16, 128, 128}},
      // Y x 1.5, the brightness on the Y offset.
      {"contrast 96, brightness 20",
       {20, 96, 64, 0},
       0,
       0,
       {327, 1098, 111, -120, -403, 523, 523, -475, -48, 36, 128, 128}},
      // U and V halved, shifted right (toward minus infinity).
      {"saturation 32", {0, 64, 32, 0}, 0, 0, {218, 732, 74, -60, -202, 261, 261, -238, -24, 16, 128, 128}},
      // 30 degrees: cos 1774 and sin 1024 times 64 / 2048 give 55 and 32;
      // U' = (55 U + 32 V) >> 6, V' = (55 V - 32 U) >> 6.
      {"hue 15", {0, 64, 64, 15}, 0, 0, {218, 732, 74, 158, -584, 425, 509, -207, -303, 16, 128, 128}},
      // Clamped to 255, 255 and 15 steps.
      {"beyond the ranges",
       {300, 1000, 64, 0},
       0,
       0,
       {868, 2916, 294, -120, -403, 523, 523, -475, -48, 271, 128, 128}},
      {"posterisation leaves the matrix",
       {0, 64, 64, 0},
       1,
       0,
       {218, 732, 74, -120, -403, 523, 523, -475, -48, 16, 128, 128}},
      {"posterisation in the colour matrix: U, V x 80 / 64",
       {0, 64, 64, 0},
       1,
       1,
       {218, 732, 74, -150, -503, 653, 653, -593, -60, 16, 128, 128}},
      {"sepia", {0, 64, 64, 0}, 2, 0, {218, 732, 74, 0, 0, 0, 0, 0, 0, 16, 103, 153}},
      // The Y row sums to 1024: the Y offset rises by 145.
      {"negative", {0, 64, 64, 0}, 3, 0, {-218, -732, -74, 120, 403, -523, -523, 475, 48, 161, 128, 128}},
      {"black and white", {0, 64, 64, 0}, 4, 0, {218, 732, 74, 0, 0, 0, 0, 0, 0, 16, 128, 128}},
      {"vivid: U, V x 96 / 64",
       {0, 64, 64, 0},
       5,
       0,
       {218, 732, 74, -180, -604, 784, 784, -712, -72, 16, 128, 128}},
      {"negative of a brighter, harder picture",
       {10, 128, 64, 0},
       3,
       0,
       {-436, -1464, -148, 120, 403, -523, -523, 475, 48, 316, 128, 128}},
  };
  for (const row &r : rows) {
    int16_t got[IMG_YUV_VALUES];
    img_color_work(BASE, &r.adj, r.effect, r.uv_scale, got);
    EXPECT_EQ(values(got), values(r.want)) << r.what;
  }
}

TEST(ColourAdjustment, ValuesAreClampedToTheirRanges)
{
  struct row {
    img_color_adj_t in, want;
  } rows[] = {
      {{300, 1000, 300, 40}, {255, 255, 255, 15}},
      {{-300, 0, 0, -40}, {-255, 0, 0, -15}},
      {{-255, 255, 255, -15}, {-255, 255, 255, -15}},
  };
  for (const row &r : rows) {
    img_color_adj_t c = img_color_adj_clamp(&r.in);
    EXPECT_EQ(memcmp(&c, &r.want, sizeof c), 0)
        << c.brightness << " " << c.contrast << " " << c.saturation << " " << c.hue;
  }
}

// The record starts neutral; each of the four value commands replaces its
// own value (clamped) and the whole record replaces all four; MW_IMG_SENSOR_CMD845
// reads the record in force.
TEST(ColourAdjustment, TheValueCommandsChangeTheRecordThatReadsBack)
{
  struct row {
    const char *what;
    mw_cmd_t cmd;
    int32_t value;
    int16_t want[4];
  } rows[] = {
      {"brightness", MW_IMG_SENSOR_CMD82F, -40, {-40, 64, 64, 0}},
      {"contrast beyond 255", MW_IMG_SENSOR_CMD830, 400, {-40, 255, 64, 0}},
      {"saturation", MW_IMG_SENSOR_CMD831, 100, {-40, 255, 100, 0}},
      {"hue below -15", MW_IMG_SENSOR_CMD832, -128, {-40, 255, 100, -15}},
      {"brightness beyond 255", MW_IMG_SENSOR_CMD82F, 256, {255, 255, 100, -15}},
  };
  ASSERT_EQ(mwtest::run([&] {
              imgtest::install_fakes(0);
              ASSERT_EQ(img_sensor_ops.init(), 0);
              int16_t got[4] = {9, 9, 9, 9};
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD845, arg(got)), 0);
              EXPECT_EQ(got[0], 0);
              EXPECT_EQ(got[1], 64);
              EXPECT_EQ(got[2], 64);
              EXPECT_EQ(got[3], 0);
              for (const row &r : rows) {
                ASSERT_EQ(sensor(r.cmd, r.value), 0) << r.what;
                (void)dly_tsk(20);
                ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD845, arg(got)), 0);
                EXPECT_EQ(memcmp(got, r.want, sizeof got), 0)
                    << r.what << ": " << got[0] << " " << got[1] << " " << got[2] << " " << got[3];
              }
              int16_t whole[4] = {5, 70, 80, 3};
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD82E, arg(whole)), 0);
              (void)dly_tsk(20);
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD845, arg(got)), 0);
              EXPECT_EQ(memcmp(got, whole, sizeof got), 0)
                  << got[0] << " " << got[1] << " " << got[2] << " " << got[3];
              EXPECT_EQ(sensor(MW_IMG_SENSOR_CMD845, 0), -1) << "no buffer";
            }),
            0);
}

namespace {

int rec_state = 0;
int state_func(mw_cmd_t cmd, int32_t, int32_t) { return cmd == MW_REC_GET_STATE ? rec_state : 0; }
const mw_rec_mgr_ops_t state_rec = {nullptr, {}, state_func};

}  // namespace

// Stabiliser switching asks the current recorder first: in its states 0, 7
// and 8 it is refused and the stabiliser stays off; in another state a
// non-zero argument switches stabilisation on.
TEST(StabiliserSwitching, RefusedInTheRecordersIdleStates)
{
  struct row {
    int state, rc;
    uint8_t active;
  } rows[] = {{0, -1, 0}, {7, -1, 0}, {8, -1, 0}, {0x107, -1, 0}, {1, 0, 1}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.state);
    ASSERT_EQ(mwtest::run([&] {
                gyro_set_fitted(1);
                imgtest::install_fakes(0);
                ASSERT_EQ(img_sensor_ops.init(), 0);
                mw_ctx.rec_mgr = &state_rec;
                rec_state = r.state;
                EXPECT_EQ(sensor(MW_IMG_SENSOR_GET_REC_STATE, 1), r.rc);
                EXPECT_EQ(eis_win.active, r.active);
                gyro_set_fitted(0);
              }),
              0);
  }
}
