// camsim with the boot option "rtc=flash": setting the time changes nothing
// in the partition table block of the NAND image but the offset's two
// halves (bytes 0x302-0x303 and 0x38a-0x38b, as a Python reader of the
// image's ptb partition finds), and a later run tells the counter plus the
// offset the reader finds there.
#include <gtest/gtest.h>

#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "fio/nand/flpart.h"
#include "fio/nand/nand.h"
#include "sim/models/nand_chip.h"
#include "support/camsim_runner.h"

namespace {

// The partition table block of the image: four pages of main bytes from
// the ptb partition's first block; prints the bytes that differ from the
// other image's and the offset kept in the second.
const char READER[] =
    "import sys, struct\n"
    "PAGE, MAIN, PPB = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])\n"
    "def ptb(path, block):\n"
    "    d = open(path, 'rb').read()\n"
    "    base = block * PPB * PAGE\n"
    "    return b''.join(d[base + i * PAGE:base + i * PAGE + MAIN] for i in range(2048 // MAIN))\n"
    "a, b = ptb(sys.argv[1], int(sys.argv[3])), ptb(sys.argv[2], int(sys.argv[3]))\n"
    "print('diff', ' '.join('0x%x' % i for i in range(2048) if a[i] != b[i]))\n"
    "lo, = struct.unpack_from('<H', b, 0x302)\n"
    "hi, = struct.unpack_from('<H', b, 0x38a)\n"
    "print('offset', hi << 16 | lo)\n";

unsigned long counter_of(const std::string &clock)
{
  unsigned long c = 0;
  FILE *f = fopen(clock.c_str(), "r");
  if (f) {
    if (fscanf(f, "%lu", &c) != 1)
      c = 0;
    fclose(f);
  }
  return c;
}

TEST(CamsimClock, FlashModeKeepsItsOffsetInTwoPlacesOfThePartitionTable)
{
  std::string nand = imgdisk::tmp_name("rtcflash.nand"), before = nand + ".before";
  std::string clock = imgdisk::tmp_name("rtcflash.rtc"), reader = imgdisk::tmp_name("ptb_reader.py");
  unlink(nand.c_str());
  unlink(clock.c_str());
  FILE *f = fopen(reader.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(READER, f);
  fclose(f);
  nand_dev_t dev{};
  dev.main_size = nand_chip_board_geom.page;
  dev.pages_per_block = nand_chip_board_geom.pages_per_block;
  flpart_layout_t layout;
  (void)flpart_build_layout(&dev, &layout);
  const std::string geom = std::to_string(layout.part[FLPART_PTB].start) + " " +
                           std::to_string(nand_chip_board_geom.page + nand_chip_board_geom.spare) + " " +
                           std::to_string(nand_chip_board_geom.page) + " " +
                           std::to_string(nand_chip_board_geom.pages_per_block);

  // The factory flash (a run in pwc mode makes it and leaves its table).
  const std::string opts = "--nand " + nand + " --rtc " + clock + " --cmdline rtc=flash";
  camsim::result first = camsim::run("--nand " + nand + " --rtc " + clock + " --for 1");
  ASSERT_EQ(first.status, 0) << first.out;
  ASSERT_EQ(imgdisk::sh("cp " + nand + " " + before), 0);
  camsim::result set = camsim::run(opts, "printf 'date -s 2026/12/19 10:00:00\\ndate\\n'");
  EXPECT_EQ(set.status, 0) << set.out;
  EXPECT_NE(set.out.find("Sat Dec 19 10:00:0"), std::string::npos) << set.out;
  std::string out;
  ASSERT_EQ(imgdisk::sh("python3 " + reader + " " + before + " " + nand + " " + geom, &out), 0) << out;
  // Only the offset's bytes may change (the set loads the counter with the
  // time first, so the offset it stores is the few seconds between the two).
  std::string diff = out.substr(0, out.find('\n'));
  int changed = 0;
  for (size_t at = diff.find(' '); at != std::string::npos && at + 1 < diff.size();
       at = diff.find(' ', at + 1)) {
    std::string byte = diff.substr(at + 1, diff.find(' ', at + 1) - at - 1);
    EXPECT_TRUE(byte == "0x302" || byte == "0x303" || byte == "0x38a" || byte == "0x38b") << byte << out;
    changed++;
  }
  EXPECT_LE(changed, 4) << out;
  unsigned long offset = strtoul(out.c_str() + out.find("offset ") + 7, nullptr, 10);

  // A restart a day later by the counter: the counter plus the offset
  // from the flash.
  unsigned long later = counter_of(clock) + 86400;
  f = fopen(clock.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "%lu 1 0\n", later);
  fclose(f);
  camsim::result show = camsim::run(opts, "printf 'date\\n'");
  EXPECT_EQ(show.status, 0) << show.out;
  EXPECT_NE(show.out.find("Sun Dec 20 10:00:"), std::string::npos) << show.out;
  unsigned long counter = counter_of(clock);
  bool found = false;
  for (unsigned long back = 0; back <= 3 && !found; back++) {
    time_t t = time_t(counter + offset - back);
    char text[64];
    strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", gmtime(&t));
    found = show.out.find(text) != std::string::npos;
  }
  EXPECT_TRUE(found) << counter << " + " << offset << "\n" << show.out;
  for (const std::string &p : {nand, before, clock, reader})
    unlink(p.c_str());
}

}  // namespace
