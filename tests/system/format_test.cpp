// The mute key held three seconds outside a recording opens FORMAT on the
// whole firmware, which formats the card through the asynchronous
// operations and returns to REC: the card's old file is gone and fsck.fat
// passes the new volume.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "system/app_board.h"

using namespace appboard;

TEST(AppSystem, TheMuteKeyHeldOutsideARecordingFormatsTheCardAndReturnsToRec)
{
  board b("256M");
  std::string out, part = imgdisk::tmp_name("part.img");
  ASSERT_EQ(imgdisk::sh("echo hi | mcopy -i " + b.img + " - ::/HELLO.TXT", &out), 0) << out;
  std::string log = b.boot([] {
    ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
    uint32_t from = printk_ctrl.in_off;
    ASSERT_EQ(monitor_command(
                  "key mute hold 3200", [](void *, const char *) {}, nullptr),
              0);
    EXPECT_TRUE(sdsys::wait_until(
        [&] {
          std::string s = ring_since(from);
          size_t done = s.find("[App=FORMAT] - format_complete");
          return done != std::string::npos && s.find("[App=REC] - on_preview", done) != std::string::npos;
        },
        30000))
        << "formatted and back in REC";
  });
  EXPECT_EQ(log, "");
  // The card's format puts the volume in a partition: its first sector from
  // the partition table.
  ASSERT_EQ(imgdisk::sh("od -An -tu4 -j 454 -N 8 " + b.img, &out), 0);
  unsigned first = 0, count = 0;
  ASSERT_EQ(sscanf(out.c_str(), "%u %u", &first, &count), 2) << out;
  ASSERT_GT(count, 0u);
  ASSERT_EQ(imgdisk::sh("dd if=" + b.img + " of=" + part + " bs=512 skip=" + std::to_string(first) +
                            " count=" + std::to_string(count) + " 2>&1",
                        &out),
            0)
      << out;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + part, &out), 0) << out;
  EXPECT_EQ(imgdisk::sh("mdir -b -i " + part + " ::/", &out), 0) << out;
  EXPECT_EQ(out.find("HELLO.TXT"), std::string::npos) << out;
  unlink(part.c_str());
}
