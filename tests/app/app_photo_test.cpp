// The remaining-shot count: the size estimate of each photo size (the
// exact heights where a width has two estimates, 1024 KB for sizes not in
// the table) and the shots above the 12 MB reserve.
#include <gtest/gtest.h>

#include "app/app_photo.h"

namespace {

TEST(PhotoShots, EachPhotoSizeHasItsEstimate)
{
  struct row {
    uint32_t w, h, kb;
  };
  const row rows[] = {
      {640, 480, 384},    {1280, 720, 384},   {1280, 1024, 512},  {1440, 1080, 512},
      {1920, 1080, 768},  {2592, 1728, 1458}, {2592, 1944, 1640}, {2880, 1620, 1458},
      {2880, 2160, 1926}, {4224, 3168, 4150}, {2208, 1242, 1024}, {1000, 1000, 1024},
  };
  for (const row &r : rows)
    EXPECT_EQ(app_photo_estimate_kb(r.w, r.h), r.kb) << r.w << "x" << r.h;
}

TEST(PhotoShots, NothingFitsAtOrBelowTheReserveWhateverTheSize)
{
  EXPECT_EQ(app_photo_shots(APP_PHOTO_RESERVE_KB, 384), 0u);
  EXPECT_EQ(app_photo_shots(APP_PHOTO_RESERVE_KB - 1000, 384), 0u);
  EXPECT_EQ(app_photo_shots(-1, 384), 0u) << "no storage";
  EXPECT_EQ(app_photo_shots(APP_PHOTO_RESERVE_KB + 383, 384), 0u);
  EXPECT_EQ(app_photo_shots(APP_PHOTO_RESERVE_KB + 384, 384), 1u);
  EXPECT_EQ(app_photo_shots(APP_PHOTO_RESERVE_KB + 10 * 768 + 5, 768), 10u);
}

}  // namespace
