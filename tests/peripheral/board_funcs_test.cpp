// The gyro parameters from a calibration record, and the fixed lens's
// answers with the EXIF GPS value store.
#include <gtest/gtest.h>

#include <string.h>

#include "peripheral/gyro.h"
#include "peripheral/lens.h"

namespace {

// The board's window in converter counts: 1200 to 1500 mV of 2500 mV in
// 18 bits, noise below 50 * 2^18 / 10000.
constexpr uint32_t LOWER = 1200u * 262144u / 2500u, UPPER = 1500u * 262144u / 2500u;
constexpr uint32_t NOISE = 50u * 262144u / 10000u;
constexpr uint32_t MIDDLE = (LOWER + UPPER) / 2;

gyro_cal_t record(uint32_t n, uint32_t mx, uint32_t my, uint32_t nx, uint32_t ny)
{
  gyro_cal_t c = {{n, mx, my, nx, ny, 0, 0, 0}};
  for (uint32_t i = 1; i <= n && i < 7; i++)
    c.w[7] += c.w[i];
  return c;
}

TEST(Gyro, CalibrationMeansInsideTheWindowAreTakenOthersGiveTheMiddle)
{
  struct {
    gyro_cal_t cal;
    int rc;
    uint32_t mean_x, mean_y;
  } cases[] = {
      {record(4, LOWER + 10, UPPER - 10, NOISE - 1, 0), 0, LOWER + 10, UPPER - 10},
      {record(4, LOWER, UPPER - 10, 0, 0), 0, MIDDLE, MIDDLE},           // on the lower limit
      {record(4, LOWER + 1, LOWER + 1, NOISE, 0), 0, MIDDLE, MIDDLE},    // noisy
      {record(6, LOWER + 5, LOWER + 6, 1, 1), 0, LOWER + 5, LOWER + 6},  // all six words summed
  };
  for (auto &c : cases) {
    ASSERT_EQ(init_gyro_params(GYRO_MODE_MEAN, &c.cal), c.rc);
    gyro_params_t p{};
    gyro_get_params(&p);
    EXPECT_EQ(p.mean_x, c.mean_x);
    EXPECT_EQ(p.mean_y, c.mean_y);
    EXPECT_EQ(p.std_x, 0u);
  }
  ASSERT_EQ(init_gyro_params(GYRO_MODE_SENSE, &cases[0].cal), 0);
  gyro_params_t p{};
  gyro_get_params(&p);
  EXPECT_EQ(p.sense_x, 2048u);  // the board's sensitivity bytes of 8: (8 x 256 + 8 x 256) / 2
  EXPECT_EQ(p.sense_y, 2048u);
}

TEST(Gyro, ABadRecordIsRefusedAndThePreviousParametersStay)
{
  gyro_cal_t good = record(4, LOWER + 10, LOWER + 20, 0, 0);
  ASSERT_EQ(init_gyro_params(GYRO_MODE_MEAN, &good), 0);
  gyro_params_t before{};
  gyro_get_params(&before);
  gyro_cal_t off = good;
  off.w[7]++;
  // A count of 7 would sum the checksum word itself (its own sum matches
  // when the data words add to 0); a count beyond the record reads past it.
  gyro_cal_t self_sum = {{7, 0, 0, 0, 0, 0, 0, 0}};
  gyro_cal_t huge = record(4, LOWER + 30, LOWER + 30, 0, 0);
  huge.w[0] = 0xffffffffu;
  for (const gyro_cal_t *bad : {&off, &self_sum, &huge}) {
    EXPECT_EQ(init_gyro_params(GYRO_MODE_MEAN, bad), -1);
    gyro_params_t now{};
    gyro_get_params(&now);
    EXPECT_EQ(memcmp(&now, &before, sizeof now), 0);
  }
  EXPECT_EQ(init_gyro_params(GYRO_MODE_MEAN, nullptr), -1);
  gyro_config_t cfg;
  memset(&cfg, 0x55, sizeof cfg);
  gyro_default_config(&cfg);
  EXPECT_EQ(cfg.enable, 0xff);
  EXPECT_EQ(cfg.gain, 1);
  EXPECT_EQ(cfg.divisor, 1);
  EXPECT_EQ(cfg.zero_upper, 0x5555);  // the board's to supply
}

TEST(Lens, AFixedLensAnswersWithConstantsAndLeavesTheCallersFields)
{
  lens_info_t info;
  memset(&info, 0x55, sizeof info);
  EXPECT_EQ(lens_mshutter_cal_value(1234), 0);
  lens_get_info(&info);
  EXPECT_EQ(info.lens_cap, 2);
  EXPECT_EQ(info.zoom_ratio, 1);
  EXPECT_EQ(info.lens_id, 0x80);
  EXPECT_EQ(info.focal_max, 0x5555);
  EXPECT_EQ(info.fno_min, 0x5555);
  EXPECT_EQ(info.av_max, 0x5555);
  EXPECT_EQ(info.zoom_micro_step, 1);
  EXPECT_EQ(info.zoom_tele, 0u);
  EXPECT_EQ(info.mshutter_cal, 1234);
  lens_zoom_status_t z;
  lens_iris_status_t i;
  EXPECT_EQ(lens_get_zoom_status(&z), 0);
  EXPECT_EQ(z.focal_length, 500);
  EXPECT_EQ(lens_get_iris_status(&i), 0);
  EXPECT_EQ(i.fno, 360);
  EXPECT_EQ(i.av, 373);
  EXPECT_EQ(lens_zoom_in(100, 10), -1);
  EXPECT_EQ(strobe_trigger(), -1);
  EXPECT_EQ(lens_zoom_pi(7), 7);
}

TEST(ExifGps, ValuesServeOnePhoto)
{
  uint32_t lat = 9, lon = 9, alt = 9;
  exif_gps_clear();
  EXPECT_EQ(exif_gps_get_valid(&lat, &lon, &alt), 0);
  EXPECT_EQ(lat + lon + alt, 0u);
  const uint8_t south = 1;
  const uint32_t d = 33, m = 51, s = 6;
  EXPECT_EQ(exif_gps_set_latitude(&south, &d, &m, &s), 0);
  uint8_t h = 0;
  uint32_t gd = 0, gm = 0, gs = 0;
  EXPECT_EQ(exif_gps_get_latitude(&h, &gd, &gm, &gs), 1u);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(gd * 10000 + gm * 100 + gs, 335106u);
  exif_gps_clear();
  EXPECT_EQ(exif_gps_get_latitude(&h, &gd, &gm, &gs), 0u);
}

}  // namespace
