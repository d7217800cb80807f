// The calibration procedures' parameter rules: the vignette site takes at
// most five steps whose zoom positions do not decrease, and refuses others
// with their codes and values before it measures; the bad-pixel site's
// parameter limits; lsc and iso are not supported.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "mw/img/calib_proc.h"

TEST(CalibProc, VignetteStepsAndUnsupportedSitesAreRefusedWithTheirCodes)
{
  struct row {
    const char *name;
    uint8_t site;
    std::vector<int16_t> p;  // p0.. in script order
    uint8_t code, count;
    int32_t v0, v1;
  } rows[] = {
      {"six steps", 6, {225, 2000, 1, 0, 1024, 6, 0, 1, 2, 3, 4, 5}, CALIB_ERR_PARAMS, 2, 6, 5},
      {"a step below the one before", 6, {225, 2000, 1, 0, 1024, 2, 200, 100}, CALIB_ERR_ZOOM_STEPS, 0, 0, 0},
      {"the last step below", 6, {225, 2000, 1, 0, 1024, 3, 100, 100, 99}, CALIB_ERR_ZOOM_STEPS, 0, 0, 0},
      {"bad pixels: mode 3", 7, {3, 100, 100, 10, 0, 4}, CALIB_ERR_PARAMS, 0, 0, 0},
      {"bad pixels: dark threshold 51 in mode 8", 7, {8, 51, 100, 10, 0, 4}, CALIB_ERR_PARAMS, 0, 0, 0},
      {"bad pixels: bright threshold 1001", 7, {0, 100, 1001, 10, 0, 4}, CALIB_ERR_PARAMS, 0, 0, 0},
      {"bad pixels: 31 frames", 7, {1, 100, 100, 10, 1, 31}, CALIB_ERR_PARAMS, 0, 0, 0},
      {"bad pixels: p4 of 2", 7, {2, 100, 100, 10, 2, 4}, CALIB_ERR_PARAMS, 0, 0, 0},
      {"bad pixels: accepted, no raw capture here", 7, {8, 50, 1000, 100, 1, 30}, CALIB_ERR_NORMAL, 0, 0, 0},
      {"mshutter: the fixed lens has none", 3, {120, 7, 3}, CALIB_ERR_NOT_SUPPORTED, 0, 0, 0},
      {"iris: the fixed lens has none", 4, {5, 6}, CALIB_ERR_NOT_SUPPORTED, 0, 0, 0},
      {"lsc", 5, {}, CALIB_ERR_NOT_SUPPORTED, 0, 0, 0},
      {"iso", 9, {}, CALIB_ERR_NOT_SUPPORTED, 0, 0, 0},
  };
  // The sites as the manager starts them (their areas' sizes), whatever
  // ran before in this process.
  calib_site_t defaults[16];
  calib_get_default_sites(defaults);
  memcpy(calib_sites, defaults, sizeof calib_sites);
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<int16_t> p = r.p;
    p.resize(CALIB_PARAMS, 0);
    calib_result_t res{};
    res.count = 9;
    EXPECT_EQ(calib_run_site(r.site, p.data(), &res), -1);
    EXPECT_EQ(res.code, r.code);
    EXPECT_EQ(res.count, r.count);
    if (r.count) {
      EXPECT_EQ(res.value[0], r.v0);
      EXPECT_EQ(res.value[1], r.v1);
    }
  }
  // The mechanical shutter's parameters stand at the start of its area,
  // whose first byte the lens layer marked unsupported.
  const uint8_t *ms = calib_site_area(3);
  EXPECT_EQ(ms[0], 2);
  EXPECT_EQ(ms[1], 0) << "p0's high byte";
  EXPECT_EQ(ms[2], 7);
  EXPECT_EQ(ms[4], 3);
  EXPECT_EQ(calib_site_area(1)[2], 6) << "the iris's p1 in the af area";
}

// The result texts follow the codes the procedures set.
TEST(CalibProc, ResultTextsFollowTheProceduresCodes)
{
  struct row {
    uint32_t code;
    const char *text;
  } rows[] = {{3, "Not supported"},
              {7, "Exceed threshold for dark pixel(video)"},
              {11, "Compress badpixel map error"},
              {12, "Zoom step must be increasing"},
              {14, "Exceed threshold for vignette gain"},
              {15, "Exceed threshold for WB"},
              {16, "Exceed threshold for BLC"},
              {19, "Mshutter lighting is abnormal"},
              {20, "Unknown error"}};
  for (const row &r : rows)
    EXPECT_STREQ(calib_result_text(r.code), r.text) << r.code;
}
