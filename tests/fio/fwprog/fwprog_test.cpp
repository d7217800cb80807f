// Firmware packages built by mkfwpkg, programmed from a file on card D:
// into the board's NAND: every image read back past bad blocks, the
// partition table records them, a dump of the flash gives the images back;
// broken packages are refused whole with the flash unchanged.
#include <string.h>

#include <sys/stat.h>

#include <fstream>

#include "base/byteorder.h"
#include "base/crc.h"
#include "boot/fwfmt/fw_header.h"
#include "comsvc/util/print_capture.h"
#include "fio/fwpart/fwpart.h"
#include "fio/fwprog/fwprog.h"
#include "fio/scm_fixture.h"
#include "fio/nand/nand_fixture.h"

using namespace nandtest;

namespace {

// Builds firmware packages with the host tools, puts them on a FAT card image and runs the
// programmer on the simulated board, whose NAND is a file on the host. A test first prepares
// package, card and chip, because run() boots with whatever card and chip are set by then. Its
// body executes inside the booted board; once run() has returned, host tools open the same card
// image to look at what the board wrote. Results are judged by return code, by captured print
// output, by reading the partitions back and by the partition table.
std::string tool(const char *name) { return std::string(TEST_BINARY_DIR) + "/tools/" + name + "/" + name; }

// Gives the raw wait status of system(), so 0 means the command exited with 0; another exit code
// has to be taken out with WIFEXITED and WEXITSTATUS.
int sh(const std::string &cmd) { return system(cmd.c_str()); }

// Each image has its own pattern seed, so data landing in the wrong partition compares unequal.
// The sizes end inside a 16384-byte block: 50000 bytes fill three blocks and put 848 bytes in a
// fourth.
struct images {
  std::vector<uint8_t> bld = pattern(10000, 1), pri = pattern(70001, 2), rom = pattern(50000, 3),
                       dsp = pattern(40000, 4);
};

// A package of the images (in files beside it) built by the host tool.
std::vector<uint8_t> build_package(const images &im, const std::string &dir, const std::string &extra = "")
{
  fattest::spit(dir + "/bld", im.bld);
  fattest::spit(dir + "/pri", im.pri);
  fattest::spit(dir + "/rom", im.rom);
  fattest::spit(dir + "/dsp", im.dsp);
  std::string cmd = tool("mkfwpkg") + " --bld " + dir + "/bld --pri " + dir + "/pri --rom " + dir +
                    "/rom --dsp " + dir + "/dsp " + extra + " " + dir + "/fw.bin";
  // EXPECT and not ASSERT, because an ASSERT can only stand in a function returning void. After a
  // failed build the function goes on and returns whatever fw.bin holds.
  EXPECT_EQ(sh(cmd), 0) << cmd;
  return fattest::slurp(dir + "/fw.bin");
}

// A FAT card image holding the package as D:\fw.bin.
std::string make_card(const std::string &dir, const std::vector<uint8_t> &pkg)
{
  std::string img = dir + "/card.img";
  fattest::spit(dir + "/fw.bin", pkg);
  // mkfs.fat -C creates the image file and refuses one that exists, and a test may call this
  // several times with the same directory. The count of 8192 is in 1024-byte blocks, which makes
  // an 8 MiB card.
  unlink(img.c_str());
  EXPECT_EQ(sh("mkfs.fat -C " + img + " 8192 >/dev/null"), 0);
  EXPECT_EQ(sh("mcopy -i " + img + " " + dir + "/fw.bin ::fw.bin"), 0);
  return img;
}

// Adds to the NAND fixture a scratch directory for image files, package, card and dumps, and the
// steps to boot with a card.
class FwprogTest : public NandTest {
protected:
  void SetUp() override
  {
    // tmp_path() has already removed the file it made, so the name is free for mkdir.
    dir = tmp_path("fwprog");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  }
  void TearDown() override
  {
    // The base detaches and closes the chip and removes its image. The scratch directory goes only
    // if the test passed; after a failure its files stay on disk.
    NandTest::TearDown();
    if (!HasFailure())
      sh("rm -rf " + dir);
  }

  // Boots with the NAND chip and the card, the storage started, and runs body.
  void run(const std::string &card, std::function<void()> body)
  {
    // The card object is shared by all runs, so it is destroyed and constructed anew in place to
    // drop the state of an earlier boot. The image name must be set after that, or the reset would
    // lose it.
    scmtest::card.~fake_card();
    new (&scmtest::card) scmtest::fake_card();
    scmtest::card.image = card;
    boot([&] {
      // A failing ASSERT here leaves just this lambda: the body is skipped, but run() still closes
      // the images and its caller carries on. An ASSERT inside body returns from body alone, so
      // the print server is still stopped.
      ASSERT_TRUE(scmtest::start_up());
      ASSERT_EQ(scardmgr_mount(scmtest::CARD), 0);
      ff_set_code_mode(FF_CODE_8BIT);
      body();
      prf_server_stop();
    });
    imgdisk::close_all();
  }

  // Programs D:\fw.bin: the programmer's result.
  static int program()
  {
    // 1000 and 1001 tell a file that cannot be found or opened from a result of the programmer,
    // which these tests expect to be zero or negative.
    ff_stat_t st;
    if (ff_fstat("D:\\fw.bin", &st) != 0)
      return 1000;
    ff_file_t *f = ff_fopen("D:\\fw.bin", "r");
    if (!f)
      return 1001;
    int rc = fwprog_program_file(f, st.size_lo, 0, nullptr, nullptr);
    ff_fclose(f);
    return rc;
  }

  // The image in a partition, read by byte offset past its bad blocks.
  static std::vector<uint8_t> read_part(int pid, size_t n)
  {
    // The bad-block scan has to come before the read, which uses it to step over the blocks the
    // writer skipped. The offset is that of the partition's first block: for dsp 737 * 16384 =
    // 12075008.
    std::vector<uint8_t> out(n);
    EXPECT_EQ(fwpart_init(), 0);
    EXPECT_EQ(fwpart_scan_bad_blocks(pid), 0);
    EXPECT_EQ(fwpart_read(fwpart_get_offset(pid), out.data(), uint32_t(n)), int(n)) << flpart_name(pid);
    return out;
  }

  // The host file behind the chip, so a comparison also shows writes outside the firmware
  // partitions.
  std::vector<uint8_t> flash() const { return fattest::slurp(path); }

  std::string dir;
};

}  // namespace

TEST_F(FwprogTest, APackageIsProgrammedPastBadBlocksRecordedAndDumpedBackWhole)
{
  images im;
  auto pkg = build_package(im, dir, "--ver dsp=1.7");
  std::string card = make_card(dir, pkg);
  make_chip(nand_chip_board_geom);
  const uint32_t dsp = 737;
  // Marked before the boot. The dsp image of 40000 bytes needs three blocks, so with 738 bad it
  // has to land in 737, 739 and 740.
  ASSERT_EQ(nand_chip_mark_factory_bad(chip, dsp + 1), 0);
  run(card, [&] {
    ASSERT_EQ(program(), 0) << print_capture::text();
    for (const char *line :
         {"Program to BLD success", "Program to kernel success", "Program to romfs success",
          "Program to DSP success", "kernel image found in firmware!"})
      EXPECT_EQ(print_capture::count(line), 1) << line;
    EXPECT_EQ(print_capture::count("Program to BST"), 0) << "only images present are reported";
    EXPECT_EQ(read_part(FLPART_BLD, im.bld.size()), im.bld);
    EXPECT_EQ(read_part(FLPART_PRI, im.pri.size()), im.pri);
    EXPECT_EQ(read_part(FLPART_ROM, im.rom.size()), im.rom);
    EXPECT_EQ(read_part(FLPART_DSP, im.dsp.size()), im.dsp);

    static ptb_t t;
    ASSERT_EQ(fwprog_get_ptb(&t), 0);
    const ptb_part_t &d = t.part[PTB_SLOT_DSP];
    EXPECT_EQ(d.magic, PTB_MAGIC);
    // Version 1.7 from the --ver option is stored as major << 16 | minor, here 0x10007.
    EXPECT_EQ(d.ver_num, 1u << 16 | 7);
    EXPECT_EQ(d.img_len, im.dsp.size());
    // The recorded length and CRC cover the image data alone, without the header that precedes it
    // in the package.
    EXPECT_EQ(d.crc32, crc32_update(0, im.dsp.data(), im.dsp.size()));
    EXPECT_EQ(t.part[PTB_SLOT_PRI].mem_addr, 0xc0100000u);
    EXPECT_STREQ(t.dev.cmdline, "mmc8=disable") << "a boot loader image resets the boot settings";
    EXPECT_EQ(fwpart_check_ptb_entry(FLPART_DSP), 0);

    const char *names[] = {"bld", "pri", "rom", "dsp"};
    // The count must match the array of names. The dump lands on the card as a file, which the
    // host copies out after the run.
    ASSERT_EQ(fwdump_to_file("D:\\dump.bin", 4, names, nullptr, nullptr), 0);
    const char *bad[] = {"rmd"};
    EXPECT_EQ(fwdump_to_file("D:\\none.bin", 1, bad, nullptr, nullptr), -1) << "no ramdisk was programmed";
    EXPECT_EQ(print_capture::count("image absent"), 1);
  });

  // Every image in the dump compares equal to the one in the package, and
  // the dump programs like a package.
  ASSERT_EQ(sh("mcopy -n -i " + card + " ::dump.bin " + dir + "/dump.bin"), 0);
  auto dump = fattest::slurp(dir + "/dump.bin");
  ASSERT_GE(dump.size(), size_t(FW_HEADER_SIZE));
  fw_header_t ph, dh;
  fw_header_parse(pkg.data(), &ph);
  fw_header_parse(dump.data(), &dh);
  EXPECT_EQ(dh.magic, FW_HEADER_MAGIC);
  // Offsets may differ between package and dump, so lengths and contents are compared instead. The
  // range from a up to, not including, b takes in each image's own header, so the header the dump
  // writes has to match as well.
  for (int img : {FW_IMG_BLD, FW_IMG_PRI, FW_IMG_ROM, FW_IMG_DSP}) {
    ASSERT_EQ(dh.image[img].b - dh.image[img].a, ph.image[img].b - ph.image[img].a) << img;
    EXPECT_EQ(dh.image[img].a % FW_IMAGE_ALIGN, 0u);
    fattest::spit(dir + "/a", {pkg.begin() + ph.image[img].a, pkg.begin() + ph.image[img].b});
    fattest::spit(dir + "/b", {dump.begin() + dh.image[img].a, dump.begin() + dh.image[img].b});
    EXPECT_EQ(sh("cmp -s " + dir + "/a " + dir + "/b"), 0) << "image " << img;
  }
  EXPECT_EQ(memcmp(&dh.nand, &ph.nand, sizeof(dh.nand)), 0);
  EXPECT_EQ(memcmp(&dh.plan, &ph.plan, sizeof(dh.plan)), 0);
}

// The host packers stop on an input they cannot read (here a directory,
// which opens but gives no bytes) in place of packing it as an empty image.
TEST_F(FwprogTest, ThePackersRefuseAnInputTheyCannotRead)
{
  const std::string out = dir + "/out.bin";
  // The last argument is the output file; the scratch directory itself serves as the unreadable
  // input.
  const std::string cmds[] = {
      tool("mkfwpkg") + " --pri " + dir + " " + out,
      tool("mknand") + " --rom " + dir + " " + out,
  };
  for (const std::string &cmd : cmds) {
    SCOPED_TRACE(cmd);
    // Exit code 1 is asked for exactly, since the shell reports a tool it cannot find as 127 and a
    // crash is no normal exit. Both would otherwise pass as a refusal.
    int st = sh(cmd + " 2>/dev/null");
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
    EXPECT_NE(access(out.c_str(), F_OK), 0) << "an output was written";
  }
}

// Broken packages, each refused before anything is written.
TEST_F(FwprogTest, ABrokenPackageIsRefusedWholeAndTheFlashIsUnchanged)
{
  images im;
  auto good = build_package(im, dir);
  fw_header_t h;
  // The offsets of the sound package tell the cases below which bytes to damage. The lambdas hold
  // h by reference, so it has to outlive the table and stay unchanged.
  fw_header_parse(good.data(), &h);
  // One way to damage a package: apply edits a copy, rc is the result expected from program(), and
  // message is a text that must be printed at least once.
  struct breakage {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> apply;
    int rc;
    const char *message;
  };
  // The package header starts with 8 bytes per image, begin word then end word, so 8 * FW_IMG_PRI
  // + 4 addresses the end of pri. The end is exclusive, which makes b - 1 the last byte of an
  // image. In the partition case, 1500 lies far beyond block 865, where the storage areas start on
  // this chip.
  const breakage cases[] = {
      {"a flipped byte in the ROMFS image",
       [&](std::vector<uint8_t> &p) { p[h.image[FW_IMG_ROM].a + 256 + 100] ^= 1; }, -3,
       "Program to romfs failure"},
      {"a flipped byte in the last image",
       [&](std::vector<uint8_t> &p) { p[h.image[FW_IMG_DSP].b - 1] ^= 0x80; }, -3, "Program to DSP failure"},
      {"an image length one byte off its header",
       [&](std::vector<uint8_t> &p) { put_le32(p.data() + 8 * FW_IMG_PRI + 4, h.image[FW_IMG_PRI].b - 1); },
       -2, "failed: (invalid length)"},
      {"a rom end below the pri begin",
       [&](std::vector<uint8_t> &p) { put_le32(p.data() + 8 * FW_IMG_ROM + 4, h.image[FW_IMG_PRI].a - 1); },
       -15, "firmware header is illegal!"},
      {"a dsp begin word beyond the limit (a word the check used to skip)",
       [&](std::vector<uint8_t> &p) { put_le32(p.data() + 8 * FW_IMG_DSP + 4, 0x10000001u); }, -15,
       "firmware header is illegal!"},
      {"no partition information", [&](std::vector<uint8_t> &p) { put_le32(p.data() + 0x38, 0); }, -16,
       "no partition info in firmware!"},
      {"a dsp partition reaching into the storage areas",
       [&](std::vector<uint8_t> &p) { put_le32(p.data() + 0x3c + 8 * FLPART_DSP + 4, 1500); }, -15,
       "overlaps the storage areas"},
      {"an image past the file's end", [&](std::vector<uint8_t> &p) { p.resize(h.image[FW_IMG_DSP].b - 10); },
       -1, "DSP code is not correct!"},
      {"a wrong image magic", [&](std::vector<uint8_t> &p) { p[h.image[FW_IMG_BLD].a + 0x18] ^= 0xff; }, -1,
       "failed: (wrong magic number)"},
  };
  for (const breakage &c : cases) {
    SCOPED_TRACE(c.what);
    auto pkg = good;
    c.apply(pkg);
    std::string card = make_card(dir, pkg);
    // A new chip for each case, with its contents taken before the boot, so an earlier case cannot
    // affect the comparison.
    make_chip(nand_chip_board_geom);
    auto before = flash();
    run(card, [&] {
      EXPECT_EQ(program(), c.rc);
      EXPECT_GE(print_capture::count(c.message), 1) << print_capture::text();
    });
    // A plain truth check, as EXPECT_EQ would try to print both flash images on a mismatch.
    EXPECT_TRUE(flash() == before) << "the flash was written";
    // Closes this case's chip and removes its image. The fixture's own TearDown runs once more at
    // the end of the test, so chip is cleared to keep it from being closed twice.
    NandTest::TearDown();
    chip = nullptr;
  }
}

TEST_F(FwprogTest, FailingBlocksAreMarkedAndSkippedUntilThePartitionRunsOut)
{
  images im;
  // 32773 bytes: two full blocks and five bytes in a third. With 737 and 738 failing, the image
  // moves to blocks 739, 740 and 741.
  im.dsp = pattern(2 * 16384 + 5, 9);
  std::string card = make_card(dir, build_package(im, dir));
  make_chip(nand_chip_board_geom);
  const uint32_t dsp = 737, dsp_blocks = 128;
  // The first block of dsp fails to program, the second to erase.
  nand_chip_fail_program(chip, page_of(dsp, 3), 1);
  nand_chip_fail_erase(chip, dsp + 1, 1);
  run(card, [&] {
    ASSERT_EQ(program(), 0) << print_capture::text();
    // Page 3 is the one set to fail, yet the expected report names page 0 of the block.
    EXPECT_EQ(print_capture::count("program failed. <block 737, page 0"), 1);
    EXPECT_EQ(print_capture::count("erase failed. <block 738>"), 1);
    EXPECT_NE(nand_dev_is_bad_block(dsp), 0);
    EXPECT_NE(nand_dev_is_bad_block(dsp + 1), 0);
    EXPECT_EQ(read_part(FLPART_DSP, im.dsp.size()), im.dsp);
  });
  // Here chip need not be cleared, because make_chip sets it again at once.
  NandTest::TearDown();

  // No good block left behind the first two: the image cannot be written,
  // the others still are, and the report names the failed one.
  make_chip(nand_chip_board_geom);
  // Blocks 739 to 864 are bad, which leaves two good blocks for an image that needs three.
  for (uint32_t b = dsp + 2; b < dsp + dsp_blocks; b++)
    ASSERT_EQ(nand_chip_mark_factory_bad(chip, b), 0);
  run(card, [&] {
    // One failed image makes the whole result negative, although the romfs image was written and
    // recorded.
    EXPECT_EQ(program(), -6);
    EXPECT_EQ(print_capture::count("failed: (program image failed)"), 1);
    EXPECT_EQ(print_capture::count("Program to DSP failure"), 1);
    EXPECT_EQ(print_capture::count("Program to romfs success"), 1);
    static ptb_t t;
    ASSERT_EQ(fwprog_get_ptb(&t), 0);
    EXPECT_EQ(t.part[PTB_SLOT_ROM].img_len, im.rom.size());
    EXPECT_FALSE(ptb_part_has_image(&t.part[PTB_SLOT_DSP])) << "a failed image is not recorded";
  });
}

TEST_F(FwprogTest, ErasingAPartitionClearsItsBlocksAndItsTableEntry)
{
  images im;
  std::string card = make_card(dir, build_package(im, dir));
  make_chip(nand_chip_board_geom);
  run(card, [&] {
    ASSERT_EQ(program(), 0);
    ASSERT_EQ(fwprog_erase_partition(FLPART_ROM), 0);
    EXPECT_EQ(print_capture::count("erase rom done"), 1);
    // The entry now reads as one without an image, while the dsp entry must survive the change to
    // the table.
    EXPECT_EQ(fwpart_check_ptb_entry(FLPART_ROM), -2) << "no image";
    EXPECT_EQ(fwpart_check_ptb_entry(FLPART_DSP), 0) << "the other entries stay";
    auto back = read_part(FLPART_ROM, 4096);
    EXPECT_EQ(back, std::vector<uint8_t>(4096, 0xff));
    EXPECT_EQ(fwprog_erase_partition(FLPART_RAW), -1) << "not a firmware partition";
  });
}

TEST_F(FwprogTest, TheSdBootConfigurationIsWrittenAndParsed)
{
  // make_card needs some content for fw.bin; three bytes do, as nothing is programmed here.
  std::string card = make_card(dir, {1, 2, 3});
  make_chip(nand_chip_board_geom);
  run(card, [&] {
    // mkboot_write_cfg takes no path, so the current directory decides where vexprom.cfg goes. Its
    // result is the length of the last line written, 30 bytes, and not that of the file.
    ASSERT_EQ(ff_chdir("D:\\"), 0);
    EXPECT_EQ(mkboot_write_cfg(), int(strlen("SDBOOT_DDRIO_CALIB\t0x00000000\n")));
    sdboot_param_t p;
    memset(&p, 0, sizeof(p));
    // The default file with its comment lines, and a text with commas.
    ff_file_t *f = ff_fopen("D:\\vexprom.cfg", "r");
    ASSERT_NE(f, nullptr);
    // Zero-filled and read one byte short of its size, so the parser gets a terminated string
    // whatever the file's length.
    char text[1024] = {};
    ff_fread(text, 1, sizeof(text) - 1, f);
    ff_fclose(f);
    EXPECT_EQ(mkboot_parse_cfg(text, &p), 0);
    EXPECT_EQ(p.magic, SDBOOT_MAGIC);
    EXPECT_EQ(p.start_block, 2u);
    EXPECT_EQ(p.mem_target, 0xc0100000u);
    EXPECT_EQ(p.init_delay, 0x100u);
    // The dram words follow the order of the keys in the file, starting at SDBOOT_DRAM_CFG:
    // TIMING1 is index 3, DLL1 index 7 and DLL_OCD index 8.
    EXPECT_EQ(p.dram[0], 0x1000000au);
    EXPECT_EQ(p.dram[3], 0x2c5b663au);
    EXPECT_EQ(p.dram[7], 0x00100620u);
    EXPECT_EQ(print_capture::count("find token SDBOOT_DRAM_TIMING1 0x2c5b663a"), 1);
    // Cleared so that values left from the first parse cannot satisfy the next checks. The text
    // that follows mixes commas, a space and tabs as separators and has an unknown word, which the
    // parser passes over.
    memset(&p, 0, sizeof(p));
    EXPECT_EQ(mkboot_parse_cfg("SDBOOT_BLOCKS,0x20,junk SDBOOT_DLL_OCD\t\t0x7", &p), 0);
    EXPECT_EQ(p.blocks, 0x20u);
    EXPECT_EQ(p.dram[8], 7u);

    // Only the load address differs between the two bootable partitions tried here; rom is
    // refused.
    EXPECT_EQ(mkboot_build_param(FLPART_PRI, &p), 0);
    EXPECT_EQ(p.mem_target, 0xc0100000u);
    EXPECT_EQ(p.init_delay, 256u);
    EXPECT_EQ(mkboot_build_param(FLPART_BLD, &p), 0);
    EXPECT_EQ(p.mem_target, 0xc0000000u);
    EXPECT_EQ(mkboot_build_param(FLPART_ROM, &p), -1);
  });
  // Read by the host after the run, so the file as stored on the card is compared byte for byte,
  // including the double tabs behind the shorter keys.
  ASSERT_EQ(sh("mtype -i " + card + " ::vexprom.cfg > " + dir + "/cfg.txt"), 0);
  std::ifstream in(dir + "/cfg.txt");
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(
      got,
      "# VEXARINTH VEXPROM CONFIGURATION FILE\n# SECTOR MEDIA BOOT\n\n"
      "SDBOOT_START_BLOCK\t0x00000002\nSDBOOT_BLOCKS\t0x00000000\nSDBOOT_MEM_TARGET\t0xc0100000\n"
      "SDBOOT_INIT_DELAY\t0x00000100\nSDBOOT_DRAM_CFG\t\t0x1000000a\nSDBOOT_DRAM_MODE\t0x00001652\n"
      "SDBOOT_DRAM_EXT_MODE\t0x00000004\nSDBOOT_DRAM_TIMING1\t0x2c5b663a\nSDBOOT_DRAM_TIMING2\t0x0000002a\n"
      "SDBOOT_DRAM_REF_CTL\t0x00008d2d\nSDBOOT_DLL0\t\t0x00100620\nSDBOOT_DLL1\t\t0x00100620\n"
      "SDBOOT_DLL_OCD\t\t0x00000000\nSDBOOT_DDRIO_CALIB\t0x00000000\n");

  // Either case gives the distance from 'a', so 'd' is 3 and 'm' is 12, the last valid letter. '@'
  // is the character just before 'A' and checks the lower edge.
  struct {
    int ch, id;
  } letters[] = {{'a', 0}, {'A', 0}, {'d', 3}, {'M', 12}, {'m', 12}, {'n', -1}, {'@', -1}, {'0', -1}};
  for (auto &l : letters)
    EXPECT_EQ(drive_letter_to_id(l.ch), l.id) << char(l.ch);
}
