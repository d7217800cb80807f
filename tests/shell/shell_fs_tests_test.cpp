// The file-system tests of "t" on a card in the booted board: the random
// and large-file verifications and the large-file throughput, checked with
// mtools and fsck.fat; a large-file test that cannot open its file fails.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdlib.h>

#include "sim/board/monitor.h"
#include "tests/shell/shell_board_fixture.h"

namespace {

using shboard::count_of;
using shboard::run;
using shboard::st;
using shboard::tool;
using shboard::wait_text;

sdcard_config_t card(const std::string &img)
{
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  cfg.bytes_per_s = 10000000;  // 10 MB/s: the throughput test moves a bounded amount
  return cfg;
}

TEST(ShellFsTests, VerifyFilesThroughBothInterfacesAndMeasureThroughput)
{
  std::string img = shboard::card_with({});
  std::vector<std::string> said;
  sdcard_config_t cfg = card(img);
  const sdsys::result &r = sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        ASSERT_TRUE(sdsys::wait_event(0, SCARDMGR_EV_INSERT));
        said.push_back(run(st("t fioprf_randvrfy d"), 120000));
        said.push_back(run(st("t fioffs_randvrfy d 3 0 keep"), 120000));
        said.push_back(run(st("t fioprf_lgfvrfy d 4096 40000"), 120000));
        said.push_back(run(st("t fioffs_thruput d 65536"), 120000));
        said.push_back(run(st("t fioprf_lgfvrfy d 4096")));
        said.push_back(run(st("t fioffs_randvrfy 1")));
        said.push_back(run("t fioprf_thruput k"));
        said.push_back(run(st("t fioffs_thruput d 100 4")));
      },
      false, 600);
  ASSERT_EQ(said.size(), 8u);
  EXPECT_NE(said[0].find("test_fioprf_randvrfy completed!\r\nrc=0\r\n"), std::string::npos) << said[0];
  EXPECT_NE(said[1].find("test_fioffs_randvrfy completed!\r\nrc=0\r\n"), std::string::npos) << said[1];
  EXPECT_NE(said[2].find("bs: 0x1000    fs: 0x9000\r\nStart to write large file\r\n.........\r\n"),
            std::string::npos)
      << said[2];
  EXPECT_NE(said[2].find("test_fioprf_lgfvrfy succeed\r\nrc=0\r\n"), std::string::npos) << said[2];
  EXPECT_NE(said[3].find("test_fioffs_thruput completed!\r\nrc=0\r\n"), std::string::npos) << said[3];
  EXPECT_NE(said[4].find("Usage: fioprf_lgfvrfy [slot] [bs] [fs]\r\n"), std::string::npos) << said[4];
  EXPECT_NE(said[5].find("Usage: fioffs_randvrfy [slot] [all|times] [delay] [keep]\r\n"), std::string::npos)
      << said[5];
  EXPECT_EQ(said[6].find("Usage"), std::string::npos) << said[6];  // a missing drive: nothing said
  EXPECT_NE(said[7].find("Usage: fioffs_thruput [slot]\r\n"), std::string::npos) << said[7];

  // Console log: 16 files written and verified, then 3; the throughput.
  EXPECT_NE(r.ring.find("16 files with random pattern to be tested"), std::string::npos) << r.ring;
  EXPECT_EQ(count_of(r.ring, "write random pattern and verify ok"), 19u) << r.ring;
  EXPECT_NE(r.ring.find("test_fioprf_randvrfy is successful"), std::string::npos);
  EXPECT_NE(r.ring.find("test_fioffs_randvrfy is successful"), std::string::npos);
  EXPECT_NE(r.ring.find("(bs=65536) write throughput : "), std::string::npos) << r.ring;
  EXPECT_NE(r.ring.find("(bs=65536) read throughput : "), std::string::npos) << r.ring;

  // The card: the random files of the first run removed, the kept three
  // of 512 KB, the large file, the summary of one block size.
  std::string listing = tool("mdir -b -/ -i " + img + " ::test");
  EXPECT_EQ(count_of(listing, "_pat.bin"), 3u) << listing;
  EXPECT_NE(tool("mdir -i " + img + " ::test/1/test2_pat.bin").find("524288"), std::string::npos);
  EXPECT_NE(tool("mdir -i " + img + " ::test/test_lgfvrfy.bin").find("36864"), std::string::npos);
  std::string summary = tool("mtype -i " + img + " ::thruput.txt");
  EXPECT_NE(summary.find("--- large file write with bs=64K : "), std::string::npos) << summary;
  EXPECT_NE(summary.find("--- large file read with bs=64K : "), std::string::npos) << summary;
  EXPECT_EQ(count_of(summary, "\n"), 2u) << summary;
  std::string fsck;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img, &fsck), 0) << fsck;
  unlink(img.c_str());
}

// A file named "test" where the large-file test wants its folder: the file
// cannot be opened, and the verdict says so.
TEST(ShellFsTests, ALargeFileTestThatCannotOpenItsFileFails)
{
  std::string img = shboard::card_with({{"test", "in the way\n"}});
  std::string said;
  sdcard_config_t cfg = card(img);
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        ASSERT_TRUE(sdsys::wait_event(0, SCARDMGR_EV_INSERT));
        said = run("t fioprf_lgfvrfy d 4096 8192");
      },
      false, 120);
  EXPECT_NE(said.find("fopen 'd:\\test\\test_lgfvrfy.bin' failed ("), std::string::npos) << said;
  EXPECT_NE(said.find("test_fioprf_lgfvrfy fail\r\n"), std::string::npos) << said;
  EXPECT_EQ(said.find("succeed"), std::string::npos) << said;
  unlink(img.c_str());
}

}  // namespace

namespace {

// UTF-16 paths: the folder with Chinese characters as mtools lists its long
// name, the UTF-16 text file; a second run finds the folder and fails.
TEST(ShellFsTests, UnicodePathsMakeTheFolderAndFileThatMtoolsShows)
{
  std::string img = shboard::card_with({});
  std::string first, second, after;
  sdcard_config_t cfg = card(img);
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        ASSERT_TRUE(sdsys::wait_event(0, SCARDMGR_EV_INSERT));
        first = run(st("t fioffs_uc d"));
        second = run(st("t fioffs_uc d"));
        run("cd d:");
        after = run("ls");  // paths are 8-bit again
      },
      false, 120);
  EXPECT_NE(first.find("ffs unicode testing:\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find("LongName: 0x41 0x00 0x8e 0x7f 0x42 0x00 0x0b 0x57 "), std::string::npos) << first;
  EXPECT_NE(first.find("LongName: 0x4e 0x00 0x45 0x00 0x57 0x00 "), std::string::npos)
      << first;  // NEWFILE.TXT
  EXPECT_NE(first.find("rc=0\r\n"), std::string::npos) << first;
  EXPECT_NE(second.find("ff_mkdir failed!\r\nrc=fail\r\n"), std::string::npos) << second;
  EXPECT_NE(after.find("UNICODE"), std::string::npos) << after;
  std::string listing = tool("LC_ALL=C.UTF-8 mdir -/ -i " + img + " ::UNICODE");
  EXPECT_NE(listing.find("A\xe7\xbe\x8e"
                         "B\xe5\x9c\x8b"
                         "C\xe6\x96\xb0"
                         "D\xe5\xb7\x9e"
                         "EF"),
            std::string::npos)
      << listing;
  std::string text = tool("mtype -i " + img + " ::UNICODE/NEWFILE.TXT | od -An -tx1 | tr -d ' \\n'");
  EXPECT_EQ(text.substr(0, 20), "fffe19900b508765575b");
  EXPECT_EQ(text.size(), 144u) << text;
  std::string fsck;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img, &fsck), 0) << fsck;
  unlink(img.c_str());
}

}  // namespace

namespace {

void quiet(void *, const char *) {}

long after_text(const std::string &s, const std::string &text)
{
  size_t at = s.find(text);
  return at == std::string::npos ? -1 : strtol(s.c_str() + at + text.size(), nullptr, 10);
}

// With the card's rate set to 1500 KB/s by the board monitor (11.4 Mbit/s
// of 2^20 bits) every one-second interval is below the 20 Mbit/s limit; at
// the model's full speed none is.
TEST(ShellFsTests, LowSpeedCheckCountsTheIntervalsBelowTheLimit)
{
  std::string slow_img = shboard::card_with({}), fast_img = shboard::card_with({});
  std::string slow_ring, fast_ring, slow, fast;
  sdcard_config_t cfg = card(slow_img);
  cfg.bytes_per_s = 0;
  const sdsys::result &r1 = sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        ASSERT_TRUE(sdsys::wait_event(0, SCARDMGR_EV_INSERT));
        ASSERT_EQ(monitor_command("sd speed 1500", quiet, nullptr), 0);
        (void)dly_tsk(20);
        slow = run(st("t chk_low_spd d 131072 1000 20"), 200000);
      },
      false, 300);
  slow_ring = r1.ring;
  sdcard_config_t cfg2 = card(fast_img);
  cfg2.bytes_per_s = 0;
  const sdsys::result &r2 = sdsys::boot(
      "", &cfg2,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        ASSERT_TRUE(sdsys::wait_event(0, SCARDMGR_EV_INSERT));
        fast = run(st("t chk_low_spd d 131072 0 20"), 200000);
      },
      false, 300);
  fast_ring = r2.ring;
  EXPECT_NE(slow.find("chk_low_spd completed!\r\nrc=0\r\n"), std::string::npos) << slow;
  long total = after_text(slow_ring, "total calc "), low = after_text(slow_ring, "\r\nlow speed ");
  EXPECT_GE(total, 30) << slow_ring;
  EXPECT_EQ(low, total) << slow_ring;
  EXPECT_NE(slow_ring.find("max access speed is 11."), std::string::npos) << slow_ring;
  EXPECT_NE(fast.find("chk_low_spd completed!\r\nrc=0\r\n"), std::string::npos) << fast;
  EXPECT_GT(after_text(fast_ring, "total calc "), 0) << fast_ring;
  EXPECT_EQ(after_text(fast_ring, "\r\nlow speed "), 0) << fast_ring;
  unlink(slow_img.c_str());
  unlink(fast_img.c_str());
}

// "t fast_ecn d 4" formats an 8 GB card to 4 GB the way the card formatter
// lays it out, writes 16 files and compares the fast free-cluster count with
// the library's after each; fsck.fat and mtools agree with the counts.
TEST(ShellFsTests, FastFreeClusterCountAgreesWithTheLibraryAndTheTools)
{
  std::string big = sdsys::make_card("8G", "-F 32"), small = shboard::card_with({});
  std::string run_out, modes, sizes, small_out;
  sdcard_config_t cfg = card(big);
  cfg.bytes_per_s = 0;
  const sdsys::result &r = sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        ASSERT_TRUE(sdsys::wait_event(0, SCARDMGR_EV_INSERT));
        modes = run("t fast_ecn off") + run("t fast_ecn status") + run("t fast_ecn on") +
                run("t fast_ecn status");
        sizes = run(st("t fast_ecn d 40")) + run(st("t fast_ecn d all")) + run(st("t fast_ecn 7")) +
                run(st("t fast_ecn"));
        run_out = run(st("t fast_ecn d 4"), 600000);
        modes += run("t fast_ecn status");
      },
      false, 900);
  (void)r;
  EXPECT_NE(modes.find("fast_ecn mode turns off\r\n"), std::string::npos) << modes;
  EXPECT_NE(modes.find("fast_ecn mode = 0\r\n"), std::string::npos) << modes;
  EXPECT_NE(modes.find("fast_ecn mode = 1\r\n"), std::string::npos) << modes;
  // The run leaves the fast mode off.
  EXPECT_EQ(modes.substr(modes.rfind("fast_ecn mode = ")), "fast_ecn mode = 0\r\na:\\> ") << modes;
  // 40 GB and "all" do nothing; a slot that is no letter is a usage error.
  EXPECT_EQ(count_of(sizes, "\r\nrc=0\r\n"), 2u) << sizes;
  EXPECT_EQ(count_of(sizes, "completed"), 0u) << sizes;
  EXPECT_EQ(count_of(sizes, "Usage: fast_ecn [slot] [size(GB)]\r\n"), 2u) << sizes;
  EXPECT_NE(run_out.find("format to 4096 mb\r\n16 files to be tested\r\n"), std::string::npos) << run_out;
  EXPECT_EQ(count_of(run_out, "..........ok\r\n"), 16u) << run_out;
  EXPECT_NE(run_out.find("test_fast_ecn completed!\r\nrc=0\r\n"), std::string::npos) << run_out;
  // The last count the test printed is what fsck.fat and mtools count.
  size_t at = run_out.rfind("empty clusters: ");
  ASSERT_NE(at, std::string::npos) << run_out;
  long long free_count = atoll(run_out.c_str() + at + 16);
  std::string fdisk = tool("sfdisk -d " + big);
  size_t start_at = fdisk.find("start=");
  ASSERT_NE(start_at, std::string::npos) << fdisk;
  long long start = atoll(fdisk.c_str() + start_at + 6);
  EXPECT_EQ(start % 8192, 0) << fdisk;  // the partition starts on a boundary unit
  EXPECT_NE(fdisk.find("type=b"), std::string::npos) << fdisk;
  std::string part = big + "@@" + std::to_string(start * 512);
  std::string info = tool("minfo -i " + part + " ::");
  EXPECT_NE(info.find("heads: 128\n"), std::string::npos) << info;
  EXPECT_NE(info.find("sectors per track: 63\n"), std::string::npos) << info;
  EXPECT_NE(info.find(" -c 64 "), std::string::npos) << info;
  std::string listing = tool("mdir -i " + part + " ::");
  EXPECT_NE(listing.find("test15"), std::string::npos) << listing;
  long long bytes_free = -1;
  size_t free_at = listing.find("bytes free");
  if (free_at != std::string::npos) {
    size_t b = listing.rfind('\n', free_at);
    std::string num;
    for (size_t i = b + 1; i < free_at; i++)
      if (isdigit(static_cast<unsigned char>(listing[i])))
        num += listing[i];
    bytes_free = atoll(num.c_str());
  }
  EXPECT_EQ(bytes_free, free_count * 64 * 512) << listing;
  std::string part_img = imgdisk::tmp_name("part.img");
  // The partition alone, kept sparse (fsck.fat takes no offset).
  tool("dd if=" + big + " of=" + part_img + " bs=4M conv=sparse status=none skip=" +
       std::to_string(start / 8192) + " count=" + std::to_string((4096LL * 2048 - start) / 8192));
  std::string fsck;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n -v " + part_img, &fsck), 0) << fsck;
  size_t clusters_at = fsck.find(" clusters\n");
  EXPECT_NE(fsck.find("16 files, "), std::string::npos) << fsck;
  if (clusters_at != std::string::npos) {
    size_t slash = fsck.rfind('/', clusters_at);
    size_t comma = fsck.rfind(", ", slash);
    long long used = atoll(fsck.c_str() + comma + 2), total = atoll(fsck.c_str() + slash + 1);
    EXPECT_EQ(total - used, free_count) << fsck;
  }
  unlink(part_img.c_str());
  unlink(big.c_str());

  // A card below 2 GB is refused.
  cfg = card(small);
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        ASSERT_TRUE(sdsys::wait_event(0, SCARDMGR_EV_INSERT));
        small_out = run(st("t fast_ecn d"));
      },
      false, 120);
  EXPECT_NE(small_out.find("Fast ecn only used on FAT32 storage over 2GB\r\n"), std::string::npos)
      << small_out;
  EXPECT_NE(small_out.find("rc=fail"), std::string::npos) << small_out;
  unlink(small.c_str());
}

}  // namespace
