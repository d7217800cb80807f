// firmfl typed at the console of the booted board: a package made of the
// flash partitions that a Python checker (zlib's CRC-32) accepts, the same
// package programmed into a second board's flash, and the non-volatile
// store backed up to the card and restored from it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/shell/shell_board_fixture.h"
#include "tests/shell/shell_nand_board.h"

namespace {

using shboard::count_of;
using shboard::run;
using shboard::st;
using shboard::tool;
using shboard::wait_text;

sdcard_config_t sdhc(const std::string &img)
{
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  return cfg;
}

std::string card_file(const std::string &img, const std::string &name)
{
  std::string local = imgdisk::tmp_name("out");
  tool("mcopy -o -i " + img + " ::" + name + " " + local);
  std::ifstream f(local, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  unlink(local.c_str());
  return ss.str();
}

// The images of a package whose headers and CRCs hold, as "slot:length"
// words, or the first fault found.
std::string check_package(const std::string &path)
{
  return tool("python3 -c \"import struct,zlib\n"
              "d=open('" +
              path +
              "','rb').read()\n"
              "w=struct.unpack('<15I',d[:60])\n"
              "assert w[14]==0x33219fbd,'magic'\n"
              "out=[]\n"
              "for i in range(7):\n"
              "  b,e=w[2*i],w[2*i+1]\n"
              "  if b>=e: continue\n"
              "  assert b%2048==0,'align'\n"
              "  crc,ver,date,n,addr,flag,magic=struct.unpack('<7I',d[b:b+28])\n"
              "  assert magic==0xa324eb90,'part magic %d'%i\n"
              "  assert e==b+256+n,'length %d'%i\n"
              "  assert zlib.crc32(d[b+256:e])==crc,'crc %d'%i\n"
              "  out.append('%d:%d'%(i,n))\n"
              "print(' '.join(out))\"");
}

TEST(ShellFirmfl, MakesAPackageProgramsItAndBacksTheStoreUpAroundIt)
{
  std::string prefs;
  for (int i = 0; i < 1500; i++)
    prefs.push_back(char(i * 13 + 1));
  std::string img = shboard::card_with({{"p.bin", prefs}});
  struct step {
    std::string line;
    std::vector<std::string> want;
  };
  std::vector<step> steps = {
      {st("firmfl"),
       {"valid targets for firmfl are:\r\n\tprog\r\n\tprog_only\r\n\tprepro\r\n\tpostpro\r\n\tgen\r\nrc=fail\r\n"}},
      {st("firmfl foo"), {"valid targets for firmfl are:\r\n", "rc=fail\r\n"}},
      {st("firmfl gen 2 bld pri"),
       {"Usage: gen [number of partition] [bst] [bld] [pri] [rmd] [rom] [dsp] [filename]\r",
        "Ex: gen 3 bld pri dsp d:\\vexboot_kernel_dsp.bin\r", "rc=fail\r\n"}},
      {st("firmfl gen 3 bld pri x.bin"), {"Usage: gen [number of partition]", "rc=fail\r\n"}},
      {st("firmfl prog"), {"Usage: prog [file]\r\n", "rc=0\r\n"}},
      {st("firmfl gen 2 rom dsp d:\\pkg.bin"), {"progress: ", "\x1b[4h", "rc=0\r\n"}},
      {st("nvd save pref 0 d:\\p.bin"), {"rc=0\r\n"}},
      {st("firmfl prepro d:\\pkg.bin"), {"rc=0\r\n"}},
      {st("firmfl postpro d:\\pkg.bin"), {"rc=0\r\n"}},
  };
  std::vector<std::string> said;
  sdcard_config_t cfg = sdhc(img);
  {
    shboard::factory_nand nand;
    const sdsys::result &r = sdsys::boot(
        "", &cfg,
        [&] {
          ASSERT_TRUE(wait_text("a:\\> "));
          ASSERT_TRUE(sdsys::wait_event(0, SCARDMGR_EV_INSERT));
          for (const step &s : steps)
            said.push_back(run(s.line, 120000));
        },
        false, 600, nand.attach());
    EXPECT_NE(r.ring.find("firmware program pre-process success"), std::string::npos) << r.ring;
  }
  ASSERT_EQ(said.size(), steps.size());
  for (size_t i = 0; i < steps.size(); i++)
    for (const std::string &w : steps[i].want)
      EXPECT_NE(said[i].find(w), std::string::npos) << steps[i].line << ":\n" << said[i];
  // The backup file: its 512-byte context, then the stored item.
  EXPECT_EQ(card_file(img, "nvd_0.bin").substr(512), prefs);
  std::string pkg = imgdisk::tmp_name("pkg"), pkg2 = imgdisk::tmp_name("pkg2");
  tool("mcopy -o -i " + img + " ::pkg.bin " + pkg);
  std::string images = check_package(pkg);
  EXPECT_NE(images.find("5:"), std::string::npos) << images;  // rom
  EXPECT_NE(images.find("6:"), std::string::npos) << images;  // dsp

  // Damaged copies: an image byte that its CRC no longer covers, image
  // offsets out of order, the package cut short.
  std::string good = card_file(img, "pkg.bin");
  ASSERT_GT(good.size(), 4096u);
  auto le32 = [&](size_t at) {
    return uint32_t(uint8_t(good[at])) | uint32_t(uint8_t(good[at + 1])) << 8 |
           uint32_t(uint8_t(good[at + 2])) << 16 | uint32_t(uint8_t(good[at + 3])) << 24;
  };
  std::string bad_crc = good, bad_order = good, cut = good.substr(0, good.size() - 3000);
  bad_crc[le32(6 * 8) + 256 + 100] ^= 0x40;  // in the dsp image
  bad_order[5 * 8 + 4] = 0;                  // rom's end below its begin
  bad_order[5 * 8 + 5] = 0;
  for (auto &[name, data] : std::vector<std::pair<std::string, std::string>>{
           {"badcrc.bin", bad_crc}, {"badorder.bin", bad_order}, {"cut.bin", cut}}) {
    std::string local = imgdisk::tmp_name("bad");
    FILE *fp = fopen(local.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), fp);
    fclose(fp);
    tool("mcopy -o -i " + img + " " + local + " ::" + name);
    unlink(local.c_str());
  }

  // A second board: the package programmed, then made again from its flash;
  // the damaged ones are refused and change nothing of it.
  std::string prog, refused;
  {
    shboard::factory_nand nand;
    sdsys::boot(
        "", &cfg,
        [&] {
          ASSERT_TRUE(wait_text("a:\\> "));
          ASSERT_TRUE(sdsys::wait_event(0, SCARDMGR_EV_INSERT));
          prog = run(st("firmfl prog_only d:\\pkg.bin"), 300000);
          prog += run(st("firmfl gen 2 rom dsp d:\\pkg2.bin"), 120000);
          for (const char *bad : {"badcrc.bin", "badorder.bin", "cut.bin"})
            refused += run(st(std::string("firmfl prog_only d:\\") + bad), 120000);
          prog += run(st("firmfl gen 2 rom dsp d:\\pkg3.bin"), 120000);
        },
        false, 900, nand.attach());
  }
  EXPECT_EQ(prog.find("rc=fail\r\n"), std::string::npos) << prog;
  tool("mcopy -o -i " + img + " ::pkg2.bin " + pkg2);
  std::string out;
  EXPECT_EQ(imgdisk::sh("cmp " + pkg + " " + pkg2, &out), 0) << out;
  EXPECT_EQ(count_of(refused, "rc=fail\r\n"), 3u) << refused;
  EXPECT_EQ(card_file(img, "pkg3.bin"), good);
  std::string fsck;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img, &fsck), 0) << fsck;
  unlink(pkg.c_str());
  unlink(pkg2.c_str());
  unlink(img.c_str());
}

}  // namespace
