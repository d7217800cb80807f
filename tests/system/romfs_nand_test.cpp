// The ROMFS as drive Z: on the whole firmware: a folder tree packed by
// mkromfs into a NAND image made by mknand with three factory-bad blocks in
// the rom partition reads back byte-exact through the file API.
#include <algorithm>
#include <string>
#include <vector>

#include "fio/ff/ff.h"
#include "fio/romfs/romfs.h"
#include "fio/romfs/romfs_fixture.h"
#include "platform/fat/fat_fixture.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "system/sd_fixture.h"

using namespace sdsys;
using namespace romfstest;

using fattest::pattern;

// The host packs the tree and builds the image first, the lambda given to boot then reads it on
// the board, and what it stores in the captured locals is checked after boot returns.
TEST(RomfsNand, AFolderTreeOnAFactoryImageWithBadBlocksReadsBackOnZ)
{
  tree t = {
      {"ModeSelect_clean.jpg", pattern(70000, 1)},
      {"strings.bin", pattern(3000, 2)},
      {"player/ZmPlayer.exe", pattern(20000, 3)},
      {"player/lib/a.dll", pattern(1, 4)},
  };
  // The two images lie beside the folder, not in it, so mkromfs does not pack its own output; they
  // therefore need their own removal at the end.
  std::string dir = tmp_dir("romfs-sys"), rom = dir + ".rom", nand = dir + ".nand";
  fs::remove_all(dir);
  for (auto &[name, data] : t) {
    fs::path p = fs::path(dir) / name;
    // An ofstream creates no folders, so the parents come first; the temporary stream closes at
    // the end of its statement, before mkromfs reads the file.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
  }
  std::string tools = std::string(TEST_BINARY_DIR) + "/tools/";
  ASSERT_EQ(system((tools + "mkromfs/mkromfs " + dir + " " + rom).c_str()), 0);
  // Three factory-bad blocks inside the rom partition (blocks 417-736).
  ASSERT_EQ(system((tools + "mknand/mknand --rom " + rom + " --bad 417 --bad 418 --bad 430 " + nand).c_str()),
            0);
  nand_chip_t *chip = nand_chip_open(nand.c_str(), &nand_chip_board_geom, 0);
  ASSERT_NE(chip, nullptr);

  std::vector<std::string> listed, sub;
  std::vector<std::string> mismatched;
  ff_devinf_t dev = {};
  ff_vol_t vol = {};
  // Neither value is a result the checks accept, so a lambda that ends early at its ASSERT still
  // fails them.
  int getdev = -9, getvol = -9;
  const result &r = boot(
      "", nullptr,
      [&] {
        ASSERT_TRUE(wait_until([] { return romfs_is_init() != 0; }, 5000));
        ff_set_code_mode(FF_CODE_8BIT);
        for (auto &[name, data] : t) {
          // For example, player/lib/a.dll is opened as Z:\player\lib\a.dll.
          std::string path = "Z:\\" + name;
          std::replace(path.begin(), path.end(), '/', '\\');
          ff_file_t *f = ff_fopen(path.c_str(), "r");
          // The 16 spare bytes reveal a file that reads back too long: the 1-byte a.dll is asked
          // for 17 bytes and must return 1. A failed open counts as 0 bytes.
          std::vector<uint8_t> back(data.size() + 16);
          uint32_t n = f ? ff_fread(back.data(), 1, uint32_t(back.size()), f) : 0;
          back.resize(n);
          if (!f || back != data)
            mismatched.push_back(name);
          if (f)
            ff_fclose(f);
        }
        FF_DTA d;
        for (int rc = ff_findfirst("Z:\\*", 0, &d); rc == 0; rc = ff_findnext(&d))
          listed.push_back(reinterpret_cast<char *>(d.long_name));
        // The folder lib has no dot, yet it is expected below, so *.* has to match names without
        // an extension too.
        for (int rc = ff_findfirst("Z:\\player\\*.*", 0, &d); rc == 0; rc = ff_findnext(&d))
          sub.push_back(reinterpret_cast<char *>(d.long_name));
        getdev = ff_getdev('Z', &dev);
        getvol = ff_getvol('Z', &vol);
        ff_file_t *w = ff_fopen("Z:\\new.txt", "w");
        EXPECT_EQ(w, nullptr);
        EXPECT_EQ(ff_remove("Z:\\strings.bin"), -1);
      },
      true, 30, [&] { nand_ctrl_model_set_chip(chip); });
  // The controller model lets go of the chip before it is closed, so it never holds a closed one.
  nand_ctrl_model_set_chip(nullptr);
  nand_chip_close(chip);
  fs::remove_all(dir);
  fs::remove(rom);
  fs::remove(nand);

  EXPECT_EQ(r.code, BOARD_STOP_POWER_OFF);
  // The message is evaluated only when the check fails, so mismatched[0] is not touched on an
  // empty list.
  EXPECT_TRUE(mismatched.empty()) << mismatched.size() << " files differ, first " << mismatched[0];
  // Sorting makes the checks independent of directory order; capitals sort first in byte order, so
  // ZmPlayer.exe precedes lib.
  std::sort(listed.begin(), listed.end());
  std::sort(sub.begin(), sub.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"ModeSelect_clean.jpg", "player", "strings.bin"}));
  EXPECT_EQ(sub, (std::vector<std::string>{"ZmPlayer.exe", "lib"}));
  // The drive's geometry and label come from the ROMFS, in its blocks.
  EXPECT_EQ(getdev, 0);
  EXPECT_EQ(dev.fs_type, uint32_t(FF_FS_ROMFS));
  EXPECT_EQ(dev.spc, 1u);
  EXPECT_EQ(dev.ecl, 0u);
  EXPECT_GT(dev.cls, 0u);
  EXPECT_GT(dev.bps, 0u);
  EXPECT_EQ(getvol, 0);
  EXPECT_EQ(vol.fs_type, uint32_t(FF_FS_ROMFS));
  EXPECT_EQ(vol.has_label, 1);
  EXPECT_EQ(std::string(vol.label, 9), "vex_romfs");
  EXPECT_NE(r.ring.find("ROMFS: initialized"), std::string::npos);
  EXPECT_EQ(r.ring.find("ROMFS: failed to initialize!"), std::string::npos);
}
