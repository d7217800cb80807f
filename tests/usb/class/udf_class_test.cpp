// The class layer on the running stack: classes start and terminate in the
// manager task as the host configures the device, a class that fails to
// start stays stopped; the class table's rows and profiles; device
// descriptions written into a descriptor set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/usb/stack/usb_fixture.h"
#include "usb/class/udf_class.h"
#include "usb/stack/usb_stack.h"
#include "usb/usb_class.h"
#include "chip/usb_ids.h"

namespace {

using usbfix::hmi_calls;

uint8_t dev_desc[18] = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0, 0, 0, 0, 0x00, 0x01, 1, 2, 3, 1};
uint8_t cfg_hs[32] = {9,    2, 32, 0, 1,    1, 0,    0xc0, 50, 9, 4, 0,    0, 2,    8,    6,
                      0x50, 0, 7,  5, 0x81, 2, 0x00, 0x02, 0,  7, 5, 0x01, 2, 0x00, 0x02, 0};
uint8_t cfg_fs[32] = {9,    2, 32, 0, 1,    1, 0,  0xc0, 50, 9, 4, 0,    0, 2,  8, 6,
                      0x50, 0, 7,  5, 0x81, 2, 64, 0,    0,  7, 5, 0x01, 2, 64, 0, 0};
uint8_t str0[4] = {4, 3, 0x09, 0x04};
uint8_t qual[10] = {10, 6, 0x00, 0x02, 0, 0, 0, 64, 1, 0};

int starts, terminates, slot10_calls, start_result;
int cls_start()
{
  starts++;
  return start_result;
}
int cls_terminate()
{
  terminates++;
  return 0;
}
void on_set_config(uintptr_t) { slot10_calls++; }

void set_config(int value)
{
  const uint8_t s[8] = {0x00, 9, uint8_t(value), 0, 0, 0, 0, 0};
  udc_model_setup(s);
  dly_tsk(5);
}

// A class of configuration 1 on the stack, enumerated at high speed.
void start_class()
{
  starts = terminates = slot10_calls = 0;
  cfg_hs[1] = cfg_fs[1] = 2;
  const uint8_t *const list[] = {dev_desc, cfg_hs, cfg_fs, str0, str0, str0, str0, qual, nullptr};
  ASSERT_EQ(USBInit(list), 0);
  static const udf_class_info_t rec = {
      1, 0, 0, 8, 6, 0x50, cls_start, cls_terminate, 0, UDF_CLASS_F_DETACH_STOP};
  ASSERT_EQ(USBSetClassCallbacks(&rec), 0);
  ASSERT_EQ(USBSetClassHandler(0, 10, on_set_config), 0);
  ASSERT_EQ(USBStart(), 0);
  udc_model_bus_reset(1);
  dly_tsk(15);
}

TEST(UdfClass, ConfigurationStartsAndTerminatesTheClassInTheManagerTask)
{
  usbfix::run([] {
    start_result = 0;
    start_class();
    set_config(1);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(udf_class_state(0), 3);
    EXPECT_EQ(usb_class_any_running(), 1);
    EXPECT_EQ(hmi_calls[UDC_HMI_CLASS_STARTED], 1);
    EXPECT_EQ(slot10_calls, 1);
    // The same configuration again does not start it twice.
    set_config(1);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(slot10_calls, 2);
    // A value no class carries terminates it and starts none.
    set_config(0);
    EXPECT_EQ(terminates, 1);
    EXPECT_EQ(udf_class_state(0), 0);
    EXPECT_EQ(hmi_calls[UDC_HMI_CLASS_STOPPED], 1);
    set_config(1);
    EXPECT_EQ(starts, 2);
    // The stop terminates the running class before the manager ends.
    EXPECT_EQ(USBStop(), 0);
    EXPECT_EQ(terminates, 2);
  });
}

TEST(UdfClass, AClassThatFailsToStartStaysStoppedAndIsNotTerminated)
{
  usbfix::run([] {
    start_result = -10437;
    start_class();
    set_config(1);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(udf_class_state(0), 0);
    EXPECT_EQ(usb_class_any_running(), 0);
    EXPECT_EQ(hmi_calls[UDC_HMI_CLASS_STARTED], 0);
    EXPECT_TRUE(usbfix::printed("[usb] class driver start failed: -10437"));
    set_config(0);
    EXPECT_EQ(terminates, 0);
    // The next configuration tries the start again.
    start_result = 0;
    set_config(1);
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(udf_class_state(0), 3);
    USBStop();
  });
}

TEST(UdfClass, ReleaseTerminatesTheClassAsADetach)
{
  usbfix::run([] {
    start_result = 0;
    start_class();
    set_config(1);
    ASSERT_EQ(udf_class_state(0), 3);
    udc_reset_phy();
    usb_device_release();
    EXPECT_EQ(terminates, 1);
    EXPECT_EQ(udc_get_state(), 0);
    EXPECT_EQ(usb_stack_task_id(), 0);
  });
}

TEST(UsbClassTable, RowsProfilesAndMissingDrivers)
{
  usbfix::run([] {
    struct row {
      int id;
      int result;
      int mode;
      const char *printed;
    };
    // The video row (its default variant) starts the stack with profile 1.
    const row rows[] = {
        {USB_CLASS_VIDEO, 0, 1, "Initialize USB Vexarinth Video Class"},
    };
    for (const row &r : rows) {
      SCOPED_TRACE(r.id);
      EXPECT_EQ(usb_class_init(r.id), r.result);
      EXPECT_TRUE(usbfix::printed(r.printed));
      EXPECT_EQ(udc_get_profile()->mode, r.mode);
    }
    usb_class_fini(USB_CLASS_VIDEO);
    usb_device_release();
    // Mass storage: mode 1, rings of logical 2 and 3, no token wait; it,
    // the simple, isochronous and bit-stream classes start the stack.
    EXPECT_EQ(usb_class_init(USB_CLASS_MSC), 0);
    EXPECT_TRUE(usbfix::printed("Initialize USB Mass Storage Class"));
    EXPECT_EQ(udc_get_profile()->mode, 1);
    EXPECT_EQ(udc_get_profile()->ring2_on, 1);
    EXPECT_EQ(udc_get_profile()->ring3_on, 1);
    EXPECT_EQ(udc_get_profile()->token_wait, 0);
    usb_device_release();
    usb_class_fini(USB_CLASS_MSC);
    EXPECT_EQ(usb_class_init(USB_CLASS_SIMPLE), 0);
    EXPECT_EQ(udc_get_profile()->mode, 0);
    usb_device_release();
    // The isochronous test class: the isochronous profile.
    EXPECT_EQ(usb_class_init(USB_CLASS_ISO), 0);
    EXPECT_TRUE(usbfix::printed("Initialize USB ISO Class"));
    EXPECT_EQ(udc_get_profile()->mode, 2);
    usb_device_release();
    // Bit-stream: descriptor mode with its chunk, token wait, no rings.
    EXPECT_EQ(usb_class_init(USB_CLASS_BITSTREAM), 0);
    EXPECT_EQ(udc_get_profile()->desc_mode, 1);
    EXPECT_EQ(udc_get_profile()->token_wait, 1);
    EXPECT_EQ(udc_get_profile()->ring3_on, 0);
    EXPECT_EQ(usb_class_init(0x108), -1);
    EXPECT_EQ(usb_class_fini(USB_CLASS_BITSTREAM), -1);
    EXPECT_TRUE(usbfix::printed("Finalize USB BITSTREAM Class"));
    usb_device_release();
    // The video row's two variants.
    usb_class_video_vendor();
    usb_class_init(USB_CLASS_VIDEO);
    EXPECT_EQ(udc_get_profile()->mode, 2);
    EXPECT_EQ(usb_class_video_uvc(), 0);
  });
}

TEST(UsbClassTable, DescriptionsBecomeTheDevicesIdsAndStrings)
{
  usbfix::run([] {
    static uint8_t dev[18], hs[32], fs[32];
    memcpy(dev, dev_desc, 18);
    memcpy(hs, cfg_hs, 32);
    memcpy(fs, cfg_fs, 32);
    uint8_t *set[8] = {dev, hs, fs, qual, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(usb_desc_apply_info(1, set), 0);
    EXPECT_EQ(dev[8] | dev[9] << 8, int(USB_VENDOR_ID));
    EXPECT_EQ(dev[10] | dev[11] << 8, int(USB_PID_MSC));
    EXPECT_EQ((std::vector<uint8_t>(set[4], set[4] + 4)), (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
    // "Storage" as UTF-16.
    EXPECT_EQ(set[6][0], 2 + 2 * 7);
    EXPECT_EQ(set[6][2], 'S');
    EXPECT_EQ(set[6][3], 0);
    EXPECT_EQ(hs[7], 0xc0);
    EXPECT_EQ(udc_is_self_powered(), 1);
    // An empty product drops its string; a long maker is cut at 126 characters.
    std::string maker(200, 'm');
    usb_dev_desc_info_t d = {0x1111, 0x2222, 0x0100, 0x0409, maker.c_str(), 200, "",
                             0,      "S1",   2,      50,     0x80,          {}};
    usb_class_set_desc(1, &d);
    ASSERT_EQ(usb_desc_apply_info(1, set), 0);
    EXPECT_EQ(dev[15], 0);
    EXPECT_EQ(dev[14], 1);
    EXPECT_EQ(set[5][0], 254);
    EXPECT_EQ(dev[8] | dev[9] << 8, 0x1111);
    EXPECT_EQ(hs[8], 50);
    EXPECT_EQ(udc_is_self_powered(), 0);
    EXPECT_EQ(usb_desc_apply_info(3, set), -1);
  });
}

TEST(UsbClassTable, LengthCheckWritesTheTotalsOrRefusesAMismatch)
{
  usbfix::run([] {
    uint8_t c[32];
    memcpy(c, cfg_hs, 32);
    c[2] = c[3] = 0;
    EXPECT_EQ(usb_desc_len_check(c, 32), 0);
    EXPECT_EQ(c[2], 32);
    memcpy(c, cfg_hs, 32);
    c[2] = 0x77;
    EXPECT_EQ(usb_desc_len_check(c, 30), -1);
    EXPECT_TRUE(usbfix::printed("[Error] descriptor size mismatch."));
    EXPECT_EQ(c[2], 0x77);
    c[9] = 0;
    EXPECT_EQ(usb_desc_len_check(c, 32), -1);
    EXPECT_TRUE(usbfix::printed("[Error]     @ position 9."));
  });
}

}  // namespace
