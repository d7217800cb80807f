// The MSC application end to end: the firmware boots with its application
// and the cable of a computer in; the USB menu's first choice switches to
// MSC, which writes the PC software's parameter file, copies the PC player
// from the ROMFS to the card, starts the mass-storage class and lets the
// host enumerate it; after the cable comes out and the class ends, mtools
// finds the file and the player's four files, byte for byte, on the card.
// Its screen shows the message "MSC".
#include <gtest/gtest.h>

#include <string>

#include "mw/mw_usb.h"
#include "sim/usb/host/usbh.h"
#include "sim/usb/usb_bus.h"
#include "system/app_board.h"
#include "ui/gui_res.h"
#include "ui/screens/msg_box.h"

namespace {

// The factory flash with a ROMFS that also holds the PC player: the
// build's resource files and the four player files (one larger than the
// copy's buffer, one empty).
std::string flash_with_player(const std::string &files)
{
  const std::string bin = TEST_BINARY_DIR, nand = imgdisk::tmp_name("msc_player.nand");
  const std::string rom = files + ".rom";
  const std::string cmd = "rm -rf " + files + " && cp -r " + bin + "/tools/mknand/romfs_stage " + files +
                          " && head -c 300000 " + "/dev/urandom > " + files +
                          "/ZmPlayer.exe && head -c 131072 /dev/urandom > " + files +
                          "/msvcr71.dll && head -c 5000 /dev/urandom > " + files + "/msvcp71.dll && : > " +
                          files + "/mfc71u.dll && " + bin + "/tools/mkromfs/mkromfs " + files + " " + rom +
                          " && " + bin + "/tools/mknand/mknand --rom " + rom + " --dsp " + bin +
                          "/sim/dsp/dsp.part " + nand;
  std::string out;
  EXPECT_EQ(imgdisk::sh(cmd, &out), 0) << out;
  return nand;
}

TEST(MscApp, TheUsbMenusFirstChoiceStartsMassStorageWithTheParameterFileWrittenAndThePlayerCopied)
{
  const std::string files = imgdisk::tmp_name("msc_player_files");
  const std::string nand = flash_with_player(files);
  appboard::board b("128M", nand);
  bool in_menu = false, msc = false, enumerated = false, left = false, screen = false;
  int usb_class = -1;
  const sdsys::result &r = sdsys::boot(
      "app=enable", &b.card,
      [&] {
        if (!sdsys::wait_mw_started()) {
          ADD_FAILURE() << "no middleware";
          return;
        }
        in_menu = sdsys::wait_until([] { return appboard::current() == AFW_APP(APP_USB_MENU); }, 30000);
        if (!in_menu)
          return;
        msc = appboard::tap("set", "msc_app.on_start");
        enumerated = sdsys::wait_until([] { return usbh_enum_state() == 2 && mw_usb_get_class() != 0; },
                                       20000);
        usb_class = mw_usb_get_class();
        screen = sdsys::wait_until(
            [] {
              const uint16_t *t = gobj_get_string(MSGBOX_SLOT);
              return t && t[0] == 'M' && t[1] == 'S' && t[2] == 'C' && t[3] == 0;
            },
            5000);
        // The class ends with the application.
        afw_jump_to(AFW_APP(APP_REC));
        left = sdsys::wait_until([] { return mw_usb_get_class() == 0; }, 20000);
      },
      false, 300,
      [&] {
        nand_ctrl_model_set_chip(b.chip);
        usb_bus_set_speed(1);
        usb_bus_plug(1);
      });
  const std::string ring = r.ring.substr(r.ring.size() > 8000 ? r.ring.size() - 8000 : 0);
  ASSERT_TRUE(in_menu) << ring;
  EXPECT_TRUE(msc) << ring;
  EXPECT_TRUE(enumerated) << ring;
  EXPECT_EQ(usb_class, MW_USB_CLASS_MSC);
  EXPECT_TRUE(screen) << ring;
  EXPECT_TRUE(left) << ring;
  EXPECT_NE(r.ring.find("msc_app.on_stop"), std::string::npos) << ring;
  // The parameter file, hidden, of 128 bytes.
  std::string out;
  ASSERT_EQ(imgdisk::sh("mdir -a -i " + b.img + " ::/SETUP.CFG", &out), 0) << out;
  EXPECT_NE(out.find("128"), std::string::npos) << out;
  for (const char *name : {"ZmPlayer.exe", "msvcr71.dll", "msvcp71.dll", "mfc71u.dll"}) {
    EXPECT_EQ(imgdisk::sh("mcopy -n -i " + b.img + " ::/ZmPlayer/" + name + " " + files + "/copied && cmp " +
                              files + "/" + name + " " + files + "/copied",
                          &out),
              0)
        << name << ": " << out;
  }
  if (!::testing::Test::HasFailure())
    imgdisk::sh("rm -rf " + files + " " + files + ".rom " + nand);
}

}  // namespace
