// mkboot typed at the console of the booted board: the boot parameter
// sector and the image in front of the first partition of a partitioned
// card, checked with a Python reader of the image, sfdisk, mtools and
// fsck.fat; the cards it must refuse are left as they were.
#include <gtest/gtest.h>

#include "fio/slot/slot.h"
#include "tests/shell/shell_board_fixture.h"

namespace {

using shboard::run;
using shboard::st;
using shboard::tool;
using shboard::wait_text;

// The line with its outcome after it: "rc=0\r\n" or "rc=fail\r\n".
// A card image of size with one FAT partition from sector start.
std::string partitioned_card(const std::string &size, uint32_t start, const std::string &fat)
{
  std::string img = imgdisk::tmp_name("boot.img");
  tool("rm -f " + img + " && truncate -s " + size + " " + img + " && echo 'start=" + std::to_string(start) +
       ", type=c' | sfdisk -q " + img + " && mkfs.fat " + fat + " --offset " + std::to_string(start) + " " +
       img);
  return img;
}

std::string at(const std::string &img, uint32_t start) { return img + "@@" + std::to_string(start * 512); }

void put(const std::string &img, uint32_t start, const std::string &name, const std::string &data)
{
  std::string local = imgdisk::tmp_name("put");
  FILE *fp = fopen(local.c_str(), "wb");
  fwrite(data.data(), 1, data.size(), fp);
  fclose(fp);
  tool("mcopy -o -i " + at(img, start) + " " + local + " ::" + name);
  unlink(local.c_str());
}

std::string bytes(size_t n, unsigned seed)
{
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++)
    s[i] = char((i * 131 + seed * 7 + (i >> 8)) & 0xff);
  return s;
}

// The parameter record of sector 1 as Python reads it from the image:
// "magic init_delay dram0..dram9 start blocks target zeros_after".
std::string param_sector(const std::string &img)
{
  return tool("python3 -c \"import struct,sys\n"
              "d=open('" +
              img +
              "','rb').read()[512:1024]\n"
              "w=struct.unpack('<32I',d[:128])\n"
              "v=[w[0],w[2]]+list(w[4:14])+[w[28],w[29],w[30]]\n"
              "print(' '.join('%x'%x for x in v), d[128:]==bytes(384))\"");
}

std::string md5_of(const std::string &path) { return tool("md5sum < " + path); }

sdcard_config_t sdhc(const std::string &img)
{
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  return cfg;
}

// The default configuration file's values as the record holds them.
const char *const DEFAULT_PARAM =
    "90abc314 100 1000000a 1652 4 2c5b663a 2a 8d2d 100620 100620 0 0 2 %x c0100000 True\n";

std::string want_param(uint32_t blocks)
{
  char s[160];
  snprintf(s, sizeof s, DEFAULT_PARAM, unsigned(blocks));
  return s;
}

// The partition alone, as fsck.fat reads it: its result and report.
int fsck_partition(const std::string &img, uint32_t start, std::string *out)
{
  std::string part = imgdisk::tmp_name("part");
  tool("dd if=" + img + " of=" + part + " bs=512 skip=" + std::to_string(start) + " status=none");
  int rc = imgdisk::sh("fsck.fat -n " + part, out);
  unlink(part.c_str());
  return rc;
}

std::string file_of(const std::string &data)
{
  std::string local = imgdisk::tmp_name("data");
  FILE *fp = fopen(local.c_str(), "wb");
  fwrite(data.data(), 1, data.size(), fp);
  fclose(fp);
  return local;
}

// The sectors of the image equal data padded with zeros to whole sectors.
void expect_image(const std::string &img, uint32_t first, const std::string &data)
{
  std::string padded = data + std::string((512 - data.size() % 512) % 512, 0);
  std::string want = file_of(padded), got = imgdisk::tmp_name("got");
  tool("dd if=" + img + " of=" + got + " bs=512 skip=" + std::to_string(first) +
       " count=" + std::to_string(padded.size() / 512) + " status=none");
  std::string out;
  EXPECT_EQ(imgdisk::sh("cmp " + want + " " + got, &out), 0) << out;
  unlink(want.c_str());
  unlink(got.c_str());
}

// The first call only warns; then the written default file, and a
// parameter file of its own; a 513-byte image takes two sectors, its tail
// zero; the partition table and the volume are untouched.
TEST(ShellMkboot, WritesTheParameterSectorAndTheImageInFrontOfThePartition)
{
  std::string img = partitioned_card("64M", 2048, "-F 16");
  std::string small = bytes(513, 1), big = bytes(20000, 2);
  put(img, 2048, "boot.bin", small);
  put(img, 2048, "big.bin", big);
  put(img, 2048, "my.cfg", "SDBOOT_START_BLOCK 0x2\nSDBOOT_MEM_TARGET 0xc0000000\nSDBOOT_INIT_DELAY 0x20\n");
  std::string table = tool("sfdisk -d " + img);
  std::string snap = imgdisk::tmp_name("snap");
  std::vector<std::string> said;
  sdcard_config_t cfg = sdhc(img);
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        said.push_back(run("cd d:"));
        said.push_back(run(st("mkboot -c")));
        said.push_back(run(st("mkboot d: big.bin")));
        said.push_back(run(st("mkboot D big.bin")));
        tool("cp " + img + " " + snap);
        said.push_back(run(st("mkboot d my.cfg boot.bin")));
        said.push_back(run(st("mkboot d")));
        // The parameter sector cannot be written: the image is not either.
        ASSERT_EQ(sdcard_fail_sector(sdcard_in_slot(0), 1, 1, SDCARD_FAULT_CRC, 1000), 0);
        said.push_back(run(st("mkboot d big.bin")));
        sdcard_clear_faults(sdcard_in_slot(0));
      },
      false, 120);
  ASSERT_EQ(said.size(), 7u);
  EXPECT_NE(said[6].find("failed!\r\nrc=fail\r\n"), std::string::npos) << said[6];
  EXPECT_EQ(said[6].find("successful"), std::string::npos) << said[6];
  EXPECT_NE(said[1].find("rc=0\r\n"), std::string::npos) << said[1];
  EXPECT_NE(said[2].find("WARNING: This utility will format the target device.\r\nrc=0\r\n"),
            std::string::npos)
      << said[2];
  EXPECT_NE(said[3].find("mkboot successful!\r\nrc=0\r\n"), std::string::npos) << said[3];
  EXPECT_NE(said[4].find("mkboot successful!\r\nrc=0\r\n"), std::string::npos) << said[4];
  EXPECT_NE(said[5].find("usage: mkboot [drive] [param file] [binary file]\r\n"), std::string::npos)
      << said[5];
  EXPECT_NE(said[5].find("rc=fail\r\n"), std::string::npos) << said[5];

  // The default file's values with the image's 40 blocks, the image from
  // sector 2; then the parameter file's values over them, the small image.
  EXPECT_EQ(param_sector(snap), want_param(40));
  expect_image(snap, 2, big);
  EXPECT_EQ(param_sector(img), "90abc314 20 0 0 0 0 0 0 0 0 0 0 2 2 c0000000 True\n");
  expect_image(img, 2, small);
  EXPECT_EQ(tool("sfdisk -d " + img), table);
  std::string fsck;
  EXPECT_EQ(fsck_partition(img, 2048, &fsck), 0) << fsck;
  EXPECT_NE(tool("mdir -b -i " + at(img, 2048) + " ::").find("vexprom.cfg"), std::string::npos);
  unlink(snap.c_str());
  unlink(img.c_str());
}

// The MBR with its signature bytes set to sig (through the card driver, so
// that the firmware's view and the image agree).
void set_signature(uint16_t sig)
{
  uint8_t mbr[512];
  ASSERT_EQ(scardmgr_read_sectors(SCARDMGR_SLOT_SD, mbr, 0, 1), 0);
  mbr[510] = uint8_t(sig);
  mbr[511] = uint8_t(sig >> 8);
  ASSERT_EQ(scardmgr_write_sectors(SCARDMGR_SLOT_SD, mbr, 0, 1), 0);
}

// A card without the partition table signature and a start block that
// would run into the partition are refused with nothing written; a card
// whose first partition leaves too little room is formatted first, its
// partition moved behind the image.
TEST(ShellMkboot, RefusesWhatWouldOverwriteTheVolumeAndFormatsACardWithTooLittleRoom)
{
  std::string img = partitioned_card("64M", 32, "-F 16");
  std::string image = bytes(40000, 3);  // 79 sectors
  put(img, 32, "boot.bin", image);
  put(img, 32, "far.cfg", "SDBOOT_START_BLOCK 0x64\n");
  put(img, 32, "two.cfg", "SDBOOT_START_BLOCK 0x2\n");
  std::string before_far, after_far, before_nosig, after_nosig;
  std::vector<std::string> said;
  sdcard_config_t cfg = sdhc(img);
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        said.push_back(run("cd d:"));
        said.push_back(run("mkboot d far.cfg boot.bin"));  // the warning
        before_far = md5_of(img);
        said.push_back(run(st("mkboot d far.cfg boot.bin")));
        after_far = md5_of(img);
        set_signature(0);
        before_nosig = md5_of(img);
        said.push_back(run(st("mkboot d two.cfg boot.bin")));
        after_nosig = md5_of(img);
        set_signature(0xaa55);
        said.push_back(run(st("mkboot d two.cfg boot.bin")));
      },
      false, 120);
  ASSERT_EQ(said.size(), 5u);
  EXPECT_NE(said[2].find("mkboot: sectors 100 .. 178 do not lie between sector 2 and the first partition"),
            std::string::npos)
      << said[2];
  EXPECT_NE(said[2].find("rc=fail\r\n"), std::string::npos) << said[2];
  EXPECT_EQ(after_far, before_far);
  EXPECT_NE(said[3].find("mkboot: no partition table on the card!\r\nrc=fail\r\n"), std::string::npos)
      << said[3];
  EXPECT_EQ(after_nosig, before_nosig);
  EXPECT_NE(said[4].find("mkboot successful!\r\nrc=0\r\n"), std::string::npos) << said[4];

  // Formatted with the partition at blocks + 3, the image in front of it.
  EXPECT_EQ(tool("sfdisk -d " + img + " | grep -o 'start= *[0-9]*' | tr -d ' '"), "start=82\n");
  EXPECT_EQ(param_sector(img), "90abc314 0 0 0 0 0 0 0 0 0 0 0 2 4f 0 True\n");
  expect_image(img, 2, image);
  std::string fsck;
  EXPECT_EQ(fsck_partition(img, 82, &fsck), 0) << fsck;
  unlink(img.c_str());
}

}  // namespace
