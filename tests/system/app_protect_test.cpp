// The set key during a recording, on a card that holds a recording of an
// earlier boot: the one before is protected at once (the media-file list
// holds what the card held before the boot) and the running one when it
// stops; both end read-only on the card (mattrib), and the card stays clean.
#include <gtest/gtest.h>

#include <string>

#include "system/app_board.h"

using namespace appboard;

TEST(AppSystem, TheSetKeyDuringARecordingProtectsItAndTheOneBefore)
{
  board b("256M");
  std::string said;
  std::string log = b.boot([] {
    ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
    ASSERT_TRUE(tap("record", "start recording... AV..."));
    (void)dly_tsk(1000);
    ASSERT_TRUE(tap("record", "recording stoped..."));
  });
  ASSERT_EQ(log, "");
  log = b.boot([&] {
    ASSERT_TRUE(rec_ready());
    uint32_t from = printk_ctrl.in_off;
    ASSERT_TRUE(tap("record", "start recording... AV..."));
    (void)dly_tsk(500);
    ASSERT_TRUE(tap("set", "Set prevfile protect!"));
    (void)dly_tsk(500);
    ASSERT_TRUE(tap("record", "recording stoped..."));
    EXPECT_TRUE(sdsys::wait_until(
        [&] { return ring_since(from).find("Set file protect!") != std::string::npos; }, 5000));
    said = ring_since(from);
  });
  EXPECT_EQ(log, "");
  EXPECT_NE(said.find("Set prevfile protect! D:\\DCIM\\100MEDIA\\FILE0001.MP4"), std::string::npos) << said;
  EXPECT_NE(said.find("Set file protect! D:\\DCIM\\100MEDIA\\FILE0002.MP4"), std::string::npos) << said;
  std::string out;
  ASSERT_EQ(imgdisk::sh(
                "mattrib -i " + b.img + " ::/DCIM/100MEDIA/FILE0001.MP4 ::/DCIM/100MEDIA/FILE0002.MP4", &out),
            0)
      << out;
  // A line per file: its attribute letters, then its name.
  for (const char *name : {"::/DCIM/100MEDIA/FILE0001.MP4", "::/DCIM/100MEDIA/FILE0002.MP4"}) {
    size_t at = out.find(name), line = out.rfind('\n', at);
    ASSERT_NE(at, std::string::npos) << out;
    std::string attrs = out.substr(line == std::string::npos ? 0 : line + 1,
                                   at - (line == std::string::npos ? 0 : line + 1));
    EXPECT_NE(attrs.find('R'), std::string::npos) << name << " read-only: " << out;
  }
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + b.img, &out), 0) << out;
}
