// The isochronous test class on the stack and the controller model: the
// class starts at SET_CONFIGURATION, the alternate settings size both
// isochronous endpoints, and the pattern check names each break.
#include <gtest/gtest.h>

#include "tests/usb/msc/msc_host.h"
#include "usb/class/udf_class.h"
#include "usb/stack/udc_drv.h"
#include "usb/vendor/iso.h"

namespace {

void setup(uint8_t type, uint8_t req, uint8_t value)
{
  const uint8_t s[8] = {type, req, value, 0, 0, 0, 0, 0};
  udc_model_setup(s);
  dly_tsk(10);
}

TEST(UsbIso, AlternateSettingsSizeTheIsochronousEndpoints)
{
  usbfix::run([] {
    EXPECT_EQ(iso_class_terminate(), 0);  // never started: nothing to do
    ASSERT_EQ(usb_class_init(USB_CLASS_ISO), 0);
    EXPECT_EQ(udc_get_profile()->mode, 2);
    udc_model_bus_reset(1);
    dly_tsk(25);
    setup(0x00, 9, 1);
    EXPECT_EQ(udf_class_state(0), 3);
    struct row {
      uint8_t alt;
      uint32_t mps;
    };
    for (const row &r : {row{2, 128}, row{1, 256}}) {
      SCOPED_TRACE(r.alt);
      setup(0x01, 11, r.alt);
      EXPECT_TRUE(usbfix::printed("Select alt = 0x" + std::to_string(r.alt)));
      EXPECT_EQ(udc_get_ep_mps(7), r.mps);
      EXPECT_EQ(udc_get_ep_mps(6), r.mps);
      EXPECT_EQ(udf_class_state(0), 3);  // terminated and started again
    }
    usb_device_release();
  });
}

TEST(UsbIso, ThePatternCheckNamesEachBreakAndCountsOnFromIt)
{
  usbfix::run([] {
    std::vector<uint32_t> w(ISO_PATTERN_WORDS);
    for (uint32_t i = 0; i < w.size(); i++)
      w[i] = i;
    EXPECT_EQ(iso_check_pattern(w.data(), uint32_t(w.size())), 0u);
    w[5] = 9;  // 6, 7, ... follow 5 again: a second break
    EXPECT_EQ(iso_check_pattern(w.data(), uint32_t(w.size())), 2u);
    EXPECT_TRUE(usbfix::printed("Expect 0x5 but found 0x9"));
    EXPECT_TRUE(usbfix::printed("Expect 0xa but found 0x6"));
  });
}

}  // namespace
