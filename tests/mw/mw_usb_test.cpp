// The middleware's USB class switching and mass-storage services on the
// controller model: one class at a time, a failed start reported and not
// remembered, release, the drive-number checks and the mount masks.
#include <gtest/gtest.h>

#include "mw/mw_usb.h"
#include "tests/usb/msc/msc_host.h"

namespace {

TEST(MwUsb, OneClassAtATimeAndAFailedStartIsReportedAndNotRemembered)
{
  std::string img = std::string(TEST_BINARY_DIR) + "/mw_usb_card.img";
  {
    std::ofstream f(img, std::ios::binary | std::ios::trunc);
    f.seekp(1024 * 512 - 1);
    f.put(0);
  }
  usbfix::run([&] {
    mschost::insert_card(img, 6);
    ASSERT_EQ(msc_mount_table_lock_check(), 0);
    // Classes 4 and 6 do not exist.
    for (int (*start)(void) : {mw_usb_start_class4, mw_usb_start_class6}) {
      EXPECT_EQ(start(), -1);
      EXPECT_EQ(mw_usb_get_class(), 0);
    }
    EXPECT_EQ(mw_usb_release_class(), -1);
    EXPECT_EQ(mw_msc_mount_mask(1u << 3), 0);
    EXPECT_EQ(mw_msc_mounted_mask(), 1u << 3);
    EXPECT_EQ(mw_usb_start_msc_class(), 0);
    EXPECT_EQ(mw_usb_get_class(), MW_USB_CLASS_MSC);
    EXPECT_EQ(mw_usb_start_msc_class(), -1);
    EXPECT_TRUE(usbfix::printed("Please stop running class before start MSC class"));
    EXPECT_EQ(mw_usb_start_aaa_class(), -1);
    EXPECT_TRUE(usbfix::printed("Please stop running class before start AAA class"));
    // The mount table is the class's while it runs.
    EXPECT_EQ(mw_msc_mount_drive(0), -1);
    EXPECT_EQ(mw_msc_mount_locked(), -1);
    EXPECT_EQ(mw_usb_release_class(), 0);
    EXPECT_EQ(mw_usb_get_class(), 0);
    EXPECT_EQ(mw_usb_get_state(), 0);
    EXPECT_EQ(mw_msc_unmount_drive(3), 0);
    EXPECT_EQ(mw_msc_mounted_mask(), 0u);
    mschost::close_card();
  });
  unlink(img.c_str());
}

TEST(MwUsb, DriveFourteenIsRefusedByEveryMassStorageService)
{
  usbfix::run([] {
    uint32_t geo[3] = {7, 7, 7};
    const char *const rec[4] = {"A", "B", "C", "D"};
    EXPECT_EQ(mw_msc_unmount_drive(14), -1);
    EXPECT_EQ(mw_msc_set_attr0(14, 1), -1);
    EXPECT_EQ(mw_msc_set_attr1(14, 1), -1);
    EXPECT_EQ(mw_msc_set_attr2(14, 1), -1);
    EXPECT_EQ(mw_msc_set_busy(14), -1);
    EXPECT_EQ(mw_msc_clear_busy(14), -1);
    EXPECT_EQ(mw_msc_get_geometry(14, geo), -1);
    EXPECT_EQ(geo[0], 7u);
    EXPECT_EQ(mw_msc_set_inquiry(14, rec), -1);
    EXPECT_EQ(mw_msc_set_inquiry_text(14, "A", "B", "C"), -1);
    EXPECT_EQ(mw_msc_set_mode(0), 9);
    EXPECT_EQ(mw_msc_set_mode(2), -1);
  });
}

}  // namespace
