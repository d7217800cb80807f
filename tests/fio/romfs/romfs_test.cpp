// ROMFS reader over the NAND driver: images built by mkromfs read back
// past bad blocks, the file-system operations of Z:, refused images and
// mutated images.
#include <string.h>

#include <algorithm>

#include "base/byteorder.h"
#include "fio/ff/ff.h"
#include "fio/nand/nand_fixture.h"
#include "fio/romfs/romfs.h"
#include "romfs_fixture.h"

using namespace nandtest;
using namespace romfstest;

namespace {

tree sample()
{
  // The set covers an empty file, files in the root and files one and two folders deep. Being a
  // map, it also serves as the reference for the file count and contents.
  return {
      {"logo.jpg", pattern(5000, 1)},
      {"empty.bin", {}},
      {"fonts.bin", pattern(40000, 2)},
      {"sound/beep_12k.pcm", pattern(2048, 3)},
      {"sound/deep/shutter.pcm", pattern(3333, 4)},
  };
}

class RomfsTest : public NandTest {};

}  // namespace

TEST_F(RomfsTest, ABuiltImageReadsBackPastBadBlocksThroughTheFileOperations)
{
  make_chip(nand_chip_board_geom);
  // Blocks 417, 419 and 420 are bad, so the image starts in 418 and goes on in 421. Its data alone
  // is over 50000 bytes, more than three 16 KB blocks, so reading it crosses both gaps.
  for (uint32_t b : {ROM_START, ROM_START + 2, ROM_START + 3})
    ASSERT_EQ(nand_chip_mark_factory_bad(chip, b), 0);
  tree t = sample();
  write_rom(chip, pack(t, tmp_dir("romfs-tree")));
  boot([&] {
    ff_init_tables();
    ASSERT_EQ(romfs_init(), 0);
    EXPECT_EQ(romfs_get_file_count(), int(t.size()));
    for (auto &[name, data] : t) {
      // One byte more than the file holds is asked for, so the returned count shows that the read
      // stops at the end of the file. The empty file gives 0.
      std::vector<uint8_t> back(data.size() + 1);
      EXPECT_EQ(romfs_read_file(name.c_str(), back.data(), 0, uint32_t(back.size())), int(data.size()))
          << name;
      back.resize(data.size());
      EXPECT_EQ(back, data) << name;
    }
    uint8_t buf[100];
    EXPECT_EQ(romfs_read_file("logo.jpg", buf, 5000 - 10, 100), 10);
    EXPECT_EQ(memcmp(buf, t["logo.jpg"].data() + 4990, 10), 0);
    EXPECT_EQ(romfs_read_file("logo.jpg", buf, 5001, 1), -1);
    EXPECT_EQ(romfs_file_exists("Logo.jpg"), 0);

    romfs_file_t f;
    // The two ".." steps undo sound and deep, which leads back to logo.jpg in the root.
    ASSERT_EQ(romfs_fs_open("z:\\sound\\deep\\..\\..\\logo.jpg", "r", &f), 0);
    int cls, code;
    ff_get_last_error(&cls, &code);
    EXPECT_EQ(romfs_fs_seek(&f, -1, 0), -1);
    ff_get_last_error(&cls, &code);
    EXPECT_EQ(cls, 3);
    EXPECT_EQ(code, -6);
    // Seeking past the end of the 5000 bytes is allowed; the read after it then returns no items
    // and sets end of file.
    ASSERT_EQ(romfs_fs_seek(&f, 6000, 0), 0);
    EXPECT_EQ(romfs_fs_read(buf, 1, 10, &f), 0u);
    EXPECT_EQ(romfs_fs_eof(&f), 1);
    // Four bytes before the end is 4996, so of the ten 2-byte items asked for only two are left,
    // and the position ends at 5000.
    ASSERT_EQ(romfs_fs_seek(&f, -4, 2), 0);
    EXPECT_EQ(romfs_fs_read(buf, 2, 10, &f), 2u);
    EXPECT_EQ(romfs_fs_tell(&f), 5000);
    EXPECT_EQ(romfs_fs_open("z:\\nothing", "r", &f), -1);

    struct {
      const char *pattern;
      std::vector<std::string> names;
    } searches[] = {
        {"z:\\*", {"empty.bin", "fonts.bin", "logo.jpg", "sound"}},
        {"z:\\*.bin", {"empty.bin", "fonts.bin"}},
        {"z:\\sound\\*.*", {"beep_12k.pcm", "deep"}},
        {"z:\\sound\\deep\\shutter.pcm", {"shutter.pcm"}},
    };
    // Names are sorted before comparing, so the order in which the search finds them does not
    // matter. A folder is listed once however many files lie below it, and "*.*" also matches
    // "deep", which has no dot.
    for (auto &s : searches) {
      FF_DTA d;
      memset(&d, 0, sizeof(d));
      std::vector<std::string> got;
      for (int rc = romfs_fs_findfirst(s.pattern, 0, &d); rc == 0; rc = romfs_fs_findnext(&d))
        got.push_back(reinterpret_cast<char *>(d.long_name));
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, s.names) << s.pattern;
    }
    EXPECT_EQ(romfs_fs_chdir("z:\\sound\\deep"), 0);
    ASSERT_EQ(romfs_fs_open("shutter.pcm", "r", &f), 0);
    EXPECT_EQ(romfs_fs_chdir("z:\\logo.jpg"), -1);
  });
}

TEST_F(RomfsTest, ImagesThatDoNotFitThePartitionAreRefused)
{
  make_chip(nand_chip_board_geom);
  auto good = pack({{"a.bin", pattern(100, 5)}, {"b.bin", pattern(100, 6)}}, tmp_dir("romfs-bad"));
  auto put32 = [](std::vector<uint8_t> &v, size_t at, uint32_t x) { put_le32(v.data() + at, x); };
  struct {
    const char *what;
    // Directory entries start at 0x800 and take 128 bytes each, with the offset at byte 116 and
    // the size at 120. The count case asks for 0x01000000 entries, a 2 GB directory in a 5 MB
    // partition. The size 0xfffffff0 would wrap a 32-bit sum of offset and size to 16 below the
    // offset.
    std::function<void(std::vector<uint8_t> &)> edit;
  } cases[] = {
      {"magic", [&](auto &v) { put32(v, 4, 0x12345678); }},
      {"count", [&](auto &v) { put32(v, 0, 0x01000000); }},
      {"offset", [&](auto &v) { put32(v, 0x800 + 116, 0x7fffff00); }},
      {"size", [&](auto &v) { put32(v, 0x800 + 128 + 120, 0xfffffff0); }},
      {"offset into the directory", [&](auto &v) { put32(v, 0x800 + 116, 0x10); }},
  };
  for (auto &c : cases) {
    auto img = good;
    c.edit(img);
    write_rom(chip, img);
    boot([&] {
      EXPECT_EQ(romfs_init(), -1) << c.what;
      EXPECT_EQ(romfs_is_init(), 0) << c.what;
      EXPECT_EQ(print_capture::count("ROMFS: failed to initialize!"), 1) << c.what;
      EXPECT_EQ(romfs_read_file("a.bin", nullptr, 0, 1), -1);
    });
  }
  // A name of all 116 bytes without a NUL is read as those 116 characters.
  auto img = good;
  // The offset field follows the name directly, so a reader looking for a NUL would run into it.
  // Both files are 100 bytes long, so the size holds whichever entry comes first.
  memset(img.data() + 0x800, 'n', 116);
  write_rom(chip, img);
  boot([&] {
    ASSERT_EQ(romfs_init(), 0);
    EXPECT_EQ(romfs_get_file_size(std::string(116, 'n').c_str()), 100);
  });
}

TEST_F(RomfsTest, MutatedImagesNeverReadOutOfBounds)
{
  make_chip(nand_chip_board_geom);
  auto seed = pack(sample(), tmp_dir("romfs-fuzz"));
  seed.resize(0x800 + 128 * 5 + 2048, 0xff);  // the header, the directory and a little data
  uint32_t x = 99;
  // The fixed seed gives the same inputs on each run. The low 8 bits are dropped because they
  // repeat after short periods in this kind of generator.
  auto rnd = [&] { return x = x * 1103515245u + 12345u, x >> 8; };
  std::vector<std::vector<uint8_t>> inputs;
  for (int i = 0; i < 120; i++) {
    auto v = seed;
    int edits = 1 + int(rnd() % 8);
    for (int e = 0; e < edits; e++) {
      uint32_t at = rnd() % 2;  // mostly the count and the directory
      size_t pos = at ? 0x800 + rnd() % (128 * 5) : rnd() % 8;
      v[pos] = uint8_t(rnd());
    }
    inputs.push_back(std::move(v));
  }
  boot([&] {
    ff_init_tables();
    for (auto &in : inputs) {
      // Straight into the partition's first block, as a card update would leave it.
      for (uint32_t p = 0; p * 512 < in.size(); p++) {
        // An input is 4736 bytes, or ten pages, so only the first block is erased and rewritten
        // for each one.
        if (p % 32 == 0) {
          ASSERT_EQ(nand_dev_erase(ROM_START + p / 32), 0);
        }
        uint8_t page[512];
        memset(page, 0xff, sizeof(page));
        memcpy(page, in.data() + p * 512, std::min<size_t>(512, in.size() - p * 512));
        ASSERT_EQ(nand_dev_prog(ROM_START + p / 32, p % 32, 1, page, NAND_AREA_MAIN_ECC), 0);
      }
      if (romfs_init() != 0)
        continue;
      // Results are ignored, since a damaged entry may fail to read; the buffer size bounds each
      // read whatever size the entry claims.
      std::vector<uint8_t> buf(4096);
      for (int i = 0; i < romfs_get_file_count(); i++)
        (void)romfs_read_at(i, buf.data(), uint32_t(buf.size()), 0);
      FF_DTA d;
      memset(&d, 0, sizeof(d));
      // The cap of 1000 ends the loop even if a damaged directory keeps the search from finishing.
      for (int rc = romfs_fs_findfirst("z:\\*", 0, &d), n = 0; rc == 0 && n < 1000;
           rc = romfs_fs_findnext(&d), n++) {
      }
    }
  });
}
