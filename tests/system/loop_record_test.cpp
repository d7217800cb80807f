// Loop recording on a nearly full card: with the loop preference set, the
// record key deletes the oldest recording that is not protected, with its
// data log, and records; the protected one and its log stay. Checked with
// mtools, ffprobe and fsck.fat.
#include <gtest/gtest.h>

#include <string>

#include "app/app_gps.h"
#include "app/app_prefs.h"
#include "system/app_board.h"

using namespace appboard;

TEST(LoopRecording, TheRecordKeyOnAFullCardDeletesTheOldestUnprotectedRecordingAndRecords)
{
  board b("256M");
  std::string out, fill = imgdisk::tmp_name("loop_fill.bin"), clip = imgdisk::tmp_name("loop_clip.mp4");
  // A card left with 36 MB: recordings of 2 s and 1 s at 8 Mbit/s, the
  // first one protected with the set key while it runs, leave less than the
  // 75 s that a one-minute segment needs, so the third press deletes the
  // second one and records 2 s.
  ASSERT_EQ(imgdisk::sh("free=$(mdir -i " + b.img + " :: | sed -n 's/ bytes free//p' | tr -d ' '); " +
                            "head -c $((free - 36*1024*1024)) /dev/zero > " + fill + " && mcopy -i " + b.img +
                            " " + fill + " ::/FILL.BIN",
                        &out),
            0)
      << out;
  unlink(fill.c_str());
  std::string said;
  std::string log = b.boot([&] {
    ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
    // Loop recording of one-minute segments, as the menu sets it.
    app_prefs.b[PREF_LOOP_SEGMENT] = 1;
    uint32_t from = printk_ctrl.in_off;
    ASSERT_TRUE(tap("record", "start recording... AV..."));
    (void)dly_tsk(1000);
    ASSERT_TRUE(tap("set", "on_file_protect"));
    (void)dly_tsk(1000);
    ASSERT_TRUE(tap("record", "recording stoped..."));
    ASSERT_TRUE(rec_ready());
    ASSERT_TRUE(tap("record", "start recording... AV..."));
    (void)dly_tsk(1000);
    ASSERT_TRUE(tap("record", "recording stoped..."));
    ASSERT_TRUE(rec_ready());
    uint32_t third = printk_ctrl.in_off;
    ASSERT_TRUE(tap("record", "recycle_start"));
    ASSERT_TRUE(sdsys::wait_until(
        [&] { return ring_since(third).find("start recording... AV...") != std::string::npos; }, 20000));
    (void)dly_tsk(2000);
    ASSERT_TRUE(tap("record", "recording stoped..."));
    (void)dly_tsk(500);
    said = ring_since(from);
  });
  EXPECT_EQ(log, "");
  EXPECT_NE(said.find("delfile"), std::string::npos) << said;
  EXPECT_NE(said.find(">>>> Delete info file D:\\DCIM\\INFO\\FILE0002.dat"), std::string::npos) << said;
  // The new recording takes the freed number: FILE0002 is now the 2 s one.
  EXPECT_EQ(imgdisk::sh("mdir -b -i " + b.img + " ::/DCIM/100MEDIA", &out), 0) << out;
  EXPECT_EQ(out, "::/DCIM/100MEDIA/FILE0001.MP4\n::/DCIM/100MEDIA/FILE0002.MP4\n");
  EXPECT_EQ(imgdisk::sh("mattrib -i " + b.img + " ::/DCIM/100MEDIA/FILE0001.MP4", &out), 0);
  EXPECT_NE(out.substr(0, out.find("::")).find('R'), std::string::npos) << "protected: " << out;
  ASSERT_EQ(imgdisk::sh("mcopy -n -o -i " + b.img + " ::/DCIM/100MEDIA/FILE0002.MP4 " + clip, &out), 0)
      << out;
  ASSERT_EQ(imgdisk::sh("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                        "stream=codec_name,nb_read_frames -of csv=p=0 " +
                            clip,
                        &out),
            0)
      << out;
  unlink(clip.c_str());
  EXPECT_EQ(out.rfind("h264,", 0), 0u) << out;
  EXPECT_GE(atoi(out.substr(5).c_str()), 45)
      << "two seconds at 30000/1001, not the one of the deleted one: " << out;
  // Its data log starts afresh: the old one was deleted before the new one
  // appended to a file of that name (about 10 lines for 1 s, 20 for 2 s).
  ASSERT_EQ(imgdisk::sh("mtype -i " + b.img + " ::/DCIM/INFO/FILE0002.dat | grep -c S", &out), 0) << out;
  EXPECT_GE(atoi(out.c_str()), 12) << out;
  EXPECT_LE(atoi(out.c_str()), 25) << out;
  EXPECT_EQ(imgdisk::sh("mdir -b -i " + b.img + " ::/DCIM/INFO", &out), 0) << out;
  EXPECT_NE(out.find("FILE0001.dat"), std::string::npos) << "the protected recording's log stays: " << out;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + b.img, &out), 0) << out;
}

// The same loop on a nearly full card, the first recording protected by a
// shock (the board monitor's knock beyond the sensitivity) while the GPS
// has a fix: loop recording deletes the second and records, the shocked
// one stays read-only with its data log of "[S]" and "[G]" lines.
TEST(LoopRecording, AShockedRecordingSurvivesTheLoopWithItsSensorAndPositionLog)
{
  board b("256M");
  std::string out, fill = imgdisk::tmp_name("loop_fill.bin");
  ASSERT_EQ(imgdisk::sh("free=$(mdir -i " + b.img + " :: | sed -n 's/ bytes free//p' | tr -d ' '); " +
                            "head -c $((free - 36*1024*1024)) /dev/zero > " + fill + " && mcopy -i " + b.img +
                            " " + fill + " ::/FILL.BIN",
                        &out),
            0)
      << out;
  unlink(fill.c_str());
  std::string said;
  std::string log = b.boot([&] {
    ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
    app_prefs.b[PREF_LOOP_SEGMENT] = 1;
    for (uint32_t off : {PREF_SHOCK_Y, PREF_SHOCK_Z, PREF_SHOCK_X})
      app_pref_set32(off, 1);  // 800 mg
    // A fix through the receiver's parser (the console holds UART 0).
    char rmc[] = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
    gps_parse_sentence(rmc);
    ASSERT_TRUE(gps_has_fix());
    uint32_t from = printk_ctrl.in_off;
    ASSERT_TRUE(tap("record", "start recording... AV..."));
    (void)dly_tsk(1000);
    uint32_t knock = printk_ctrl.in_off;
    ASSERT_EQ(monitor_command(
                  "gsensor shock 3000 100", [](void *, const char *) {}, nullptr),
              0);
    ASSERT_TRUE(sdsys::wait_until(
        [&] { return ring_since(knock).find("on_shake_protect") != std::string::npos; }, 5000));
    (void)dly_tsk(1000);
    ASSERT_TRUE(tap("record", "recording stoped..."));
    ASSERT_TRUE(rec_ready());
    ASSERT_TRUE(tap("record", "start recording... AV..."));
    (void)dly_tsk(1000);
    ASSERT_TRUE(tap("record", "recording stoped..."));
    ASSERT_TRUE(rec_ready());
    uint32_t third = printk_ctrl.in_off;
    ASSERT_TRUE(tap("record", "recycle_start"));
    ASSERT_TRUE(sdsys::wait_until(
        [&] { return ring_since(third).find("start recording... AV...") != std::string::npos; }, 20000));
    (void)dly_tsk(2000);
    ASSERT_TRUE(tap("record", "recording stoped..."));
    (void)dly_tsk(500);
    said = ring_since(from);
  });
  EXPECT_EQ(log, "");
  EXPECT_NE(said.find(">>>> Delete info file D:\\DCIM\\INFO\\FILE0002.dat"), std::string::npos) << said;
  EXPECT_EQ(imgdisk::sh("mdir -b -i " + b.img + " ::/DCIM/100MEDIA", &out), 0) << out;
  EXPECT_EQ(out, "::/DCIM/100MEDIA/FILE0001.MP4\n::/DCIM/100MEDIA/FILE0002.MP4\n");
  EXPECT_EQ(imgdisk::sh("mattrib -i " + b.img + " ::/DCIM/100MEDIA/FILE0001.MP4", &out), 0);
  EXPECT_NE(out.substr(0, out.find("::")).find('R'), std::string::npos) << "protected: " << out;
  ASSERT_EQ(imgdisk::sh("mtype -i " + b.img + " ::/DCIM/INFO/FILE0001.dat", &out), 0) << out;
  size_t s_lines = 0, g_lines = 0;
  for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = out.substr(at, nl - at);
    s_lines += line.rfind("[S]\t", 0) == 0;
    g_lines += line.rfind("[G]\t", 0) == 0;
  }
  EXPECT_GE(s_lines, 15u) << out;  // about 2 s at ten a second
  EXPECT_GE(g_lines, 1u) << out;   // one a second with the fix
  EXPECT_NE(out.find("[G]\t"), std::string::npos) << out;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + b.img, &out), 0) << out;
}
