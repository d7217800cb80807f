// Loop recording on a nearly full card: with the loop preference stored (the
// shell's nvd through a card file), the record key deletes the oldest
// recording that is not protected, with its data log, and records; the
// protected one and its log stay. Checked with mtools, ffprobe and fsck.fat.
#define _FILE_OFFSET_BITS 64
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/app_prefs.h"
#include "support/camsim_runner.h"

namespace {


std::string tail(const std::string &s) { return s.substr(s.size() > 4000 ? s.size() - 4000 : 0); }

// The console lines that hold any of the words.
std::string lines_with(const std::string &s, std::initializer_list<const char *> words)
{
  std::string got;
  for (size_t at = 0, nl; at < s.size(); at = nl + 1) {
    nl = s.find('\n', at);
    if (nl == std::string::npos)
      nl = s.size();
    std::string line = s.substr(at, nl - at);
    for (const char *w : words)
      if (line.find(w) != std::string::npos) {
        got += line + "\n";
        break;
      }
  }
  return got;
}

// camsim with shell lines on its console; its stderr left out.
camsim::result with_lines(const std::string &args, const std::string &lines)
{
  return camsim::run(args + " 2>/dev/null", "printf '" + lines + "'");
}

TEST(LoopRecording, TheRecordKeyOnAFullCardDeletesTheOldestUnprotectedRecordingAndRecords)
{
  std::string img = imgdisk::tmp_name("card.img"), nand = imgdisk::tmp_name("nand.img");
  std::string pref = imgdisk::tmp_name("pref.bin"), clip = imgdisk::tmp_name("clip.mp4");
  std::string fill = imgdisk::tmp_name("fill.bin"), script = imgdisk::tmp_name("loop.mon"), out;
  ASSERT_EQ(imgdisk::sh("truncate -s 256M " + img + " && mkfs.fat -F 32 " + img + " >/dev/null", &out), 0)
      << out;
  const std::string board = "--nand " + nand + " --sd " + img + " --console-on";

  // The default preferences with loop recording of one-minute segments, into
  // the board's store through a card file and the shell's nvd (without the
  // application, which would store its own); it reads them at its start.
  app_prefs_t p = app_prefs_defaults;
  p.b[PREF_LOOP_SEGMENT] = 1;
  FILE *f = fopen(pref.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(p.b, 1, sizeof p.b, f), sizeof p.b);
  fclose(f);
  ASSERT_EQ(imgdisk::sh("mcopy -o -i " + img + " " + pref + " ::/pref.bin", &out), 0) << out;
  camsim::result r = with_lines(board + " --cmdline app=disable --for 5",
                                "sleep 3\nnvd save pref 0 d:\\pref.bin\n");
  ASSERT_EQ(r.status, 0) << tail(r.out);

  // A card left with 36 MB: recordings of 2 s and 1 s at 8 Mbit/s, the
  // first one protected with the set key while it runs, leave less than the
  // 75 s that a one-minute segment needs, so the third press deletes the
  // second one and records 2 s.
  ASSERT_EQ(imgdisk::sh("free=$(mdir -i " + img + " :: | sed -n 's/ bytes free//p' | tr -d ' '); " +
                            "head -c $((free - 36*1024*1024)) /dev/zero > " + fill + " && mcopy -i " + img +
                            " " + fill + " ::/FILL.BIN",
                        &out),
            0)
      << out;
  unlink(fill.c_str());
  std::ofstream(script) << "wait 3\nkey record tap\nwait 1\nkey set tap\nwait 1\nkey record tap\nwait 1\n"
                           "key record tap\nwait 1\nkey record tap\nwait 1\nkey record tap\nwait 2\n"
                           "key record tap\nwait 2\n";
  r = camsim::run(board + " --monitor-script " + script + " --for 14 2>/dev/null");
  EXPECT_EQ(r.status, 0) << tail(r.out);
  std::string said = lines_with(r.out, {"recycle_start", "Delete", "total time", "protect"});
  EXPECT_NE(said.find("delfile"), std::string::npos) << said;
  EXPECT_NE(said.find(">>>> Delete info file D:\\DCIM\\INFO\\FILE0002.dat"), std::string::npos) << said;
  // The new recording takes the freed number: FILE0002 is now the 2 s one.
  EXPECT_EQ(imgdisk::sh("mdir -b -i " + img + " ::/DCIM/100MEDIA", &out), 0) << out;
  EXPECT_EQ(out, "::/DCIM/100MEDIA/FILE0001.MP4\n::/DCIM/100MEDIA/FILE0002.MP4\n") << said;
  EXPECT_EQ(imgdisk::sh("mattrib -i " + img + " ::/DCIM/100MEDIA/FILE0001.MP4", &out), 0);
  EXPECT_NE(out.substr(0, out.find("::")).find('R'), std::string::npos) << "protected: " << out;
  ASSERT_EQ(imgdisk::sh("mcopy -n -o -i " + img + " ::/DCIM/100MEDIA/FILE0002.MP4 " + clip, &out), 0) << out;
  ASSERT_EQ(imgdisk::sh("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                        "stream=codec_name,nb_read_frames -of csv=p=0 " +
                            clip,
                        &out),
            0)
      << out;
  EXPECT_EQ(out.rfind("h264,", 0), 0u) << out;
  EXPECT_GE(atoi(out.substr(5).c_str()), 45)
      << "two seconds at 30000/1001, not the one of the deleted one: " << out;
  // Its data log starts afresh: the old one was deleted before the new one
  // appended to a file of that name (about 10 lines for 1 s, 20 for 2 s).
  ASSERT_EQ(imgdisk::sh("mtype -i " + img + " ::/DCIM/INFO/FILE0002.dat | grep -c S", &out), 0) << out;
  EXPECT_GE(atoi(out.c_str()), 12) << out;
  EXPECT_LE(atoi(out.c_str()), 25) << out;
  EXPECT_EQ(imgdisk::sh("mdir -b -i " + img + " ::/DCIM/INFO", &out), 0) << out;
  EXPECT_NE(out.find("FILE0001.dat"), std::string::npos) << "the protected recording's log stays: " << out;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img, &out), 0) << out;
  for (const std::string &f : {img, nand, pref, clip, script})
    unlink(f.c_str());
}

}  // namespace
