// The mass-storage class on the stack and the controller model, driven by a
// Bulk-Only host: card images written and read back through WRITE(10) and
// READ(10) and judged by fsck.fat and mtools; a table of CDBs with their
// data, residue and sense; invalid CBWs and reset recovery; a
// write-protected LUN; a class with no drive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/usb/msc/msc_host.h"
#include "usb/class/udf_class.h"

namespace {

using namespace mschost;

// All images and tool outputs go here under fixed names, so a later run or test overwrites what an
// earlier one left.
const std::string dir = std::string(TEST_BINARY_DIR) + "/usb_msc";

std::string make_dir()
{
  // The result is ignored because the directory usually exists already. mkdir makes a single
  // level, so TEST_BINARY_DIR itself has to be there.
  mkdir(dir.c_str(), 0755);
  return dir;
}

// A file that cannot be opened gives an empty vector and no error, so callers check the size or
// compare the content.
bytes file_bytes(const std::string &p)
{
  std::ifstream f(p, std::ios::binary);
  return bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A FAT image of kb kilobytes with two files, made by the outside tools.
std::string fat_image(const std::string &name, int fat, int kb)
{
  std::string img = make_dir() + "/" + name;
  // mkfs.fat -C creates the image itself and refuses a name that already exists, so a leftover
  // from an aborted run must go first.
  unlink(img.c_str());
  // FAT32 needs at least 65525 clusters. The 34000 KB image has 68000 sectors, which reaches that
  // count only with one sector per cluster, hence -s 1; two sectors per cluster would give about
  // half.
  std::string r = sh("mkfs.fat -F " + std::to_string(fat) + (fat == 32 ? " -s 1" : "") + " -C " + img + " " +
                     std::to_string(kb));
  EXPECT_TRUE(ok(r)) << r;
  std::string a = dir + "/hello.txt", b = dir + "/big.bin";
  std::ofstream(a) << "hello over bulk-only\n";
  {
    // The inner block closes the stream, so that all bytes are in the file before mcopy reads it.
    std::ofstream f(b, std::ios::binary);
    // 300000 bytes are 585 full sectors and 480 bytes more, so the file needs several 128-sector
    // commands and ends inside a sector.
    for (int i = 0; i < 300000; i++)
      f.put(char(i * 7 + 3));
  }
  r = sh("mcopy -i " + img + " " + a + " ::HELLO.TXT && mcopy -i " + img + " " + b + " ::BIG.BIN");
  EXPECT_TRUE(ok(r)) << r;
  return img;
}

// Seeks to the last byte and writes one zero there; the gap before it reads as zeros, and
// truncation drops any older content. bytes_ must be at least 1, since 0 - 1 wraps to a 4 GB
// offset. The stream is closed on return, so the caller finds the file at its full length.
std::string blank_image(const std::string &name, uint32_t bytes_)
{
  std::string img = make_dir() + "/" + name;
  std::ofstream f(img, std::ios::binary | std::ios::trunc);
  f.seekp(bytes_ - 1);
  f.put(0);
  return img;
}

// Runs body with the card in slot 3 and only drive 3 listed.
void with_class(const std::string &img, int part_type, std::function<void()> body,
                std::function<void()> setup = {})
{
  usbfix::run([&] {
    insert_card(img, part_type);
    msc_mount_table_lock_check();
    ASSERT_EQ(msc_mount(3), 0);
    // The hook runs after the mount and before the class starts, so drive attributes are in place
    // before the host sends its first command. The test for an empty function is needed because
    // calling one throws.
    if (setup)
      setup();
    start_class();
    // A failed ASSERT inside body returns from that lambda only, so the class is still stopped and
    // the card closed. The class stops first because its reads and writes go through the card's
    // descriptor.
    body();
    stop_class();
    close_card();
  });
}

// The first command after the start sees the new medium.
void take_unit_attention()
{
  // The condition is reported once: TEST UNIT READY fails, REQUEST SENSE returns key 6 with ASC
  // 28h (packed as 0x062800), and the next TEST UNIT READY passes. Tests call this before their
  // own commands, which would otherwise meet the pending condition.
  result r = cmd({0, 0, 0, 0, 0, 0}, 0, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(sense(), 0x062800u);
  EXPECT_EQ(cmd({0, 0, 0, 0, 0, 0}, 0, false).status, 0);
}

TEST(UsbMsc, AHostWritesACardImageThroughWrite10AndTheToolsReadTheFiles)
{
  struct row {
    const char *name;
    int fat;
    int kb;
    int part;
  };
  // The last column becomes the partition type that the card's status call reports: 6 for FAT16
  // and 12 (0x0c) for FAT32.
  const row rows[] = {{"FAT16", 16, 16384, 6}, {"FAT32", 32, 34000, 12}};
  for (const row &rw : rows) {
    SCOPED_TRACE(rw.name);
    std::string src = fat_image(std::string("src_") + rw.name + ".img", rw.fat, rw.kb);
    bytes want = file_bytes(src);
    std::string card_img = blank_image(std::string("card_") + rw.name + ".img", uint32_t(want.size()));
    with_class(card_img, rw.part, [&] {
      EXPECT_EQ(get_max_lun(), 0);
      take_unit_attention();
      result cap = cmd({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, true);
      ASSERT_EQ(cap.data.size(), 8u);
      // READ CAPACITY(10) returns the last LBA and not the count, both fields big-endian, hence
      // the + 1.
      EXPECT_EQ(get_be32(cap.data.data()) + 1, want.size() / 512);
      EXPECT_EQ(get_be32(cap.data.data() + 4), 512u);
      // The whole image in 64 KB commands, then read back.
      const uint32_t per = 128;
      uint32_t sectors = uint32_t(want.size() / 512);
      for (uint32_t lba = 0; lba < sectors; lba += per) {
        // The last command may be shorter: 68000 sectors are 531 commands of 128 and one of 32,
        // while the 32768 sectors of the FAT16 image divide evenly into 256.
        uint16_t n = uint16_t(std::min(per, sectors - lba));
        bytes chunk(want.begin() + lba * 512, want.begin() + (lba + n) * 512);
        result w = cmd(rw10(0x2a, lba, n), n * 512u, false, chunk);
        ASSERT_EQ(w.status, 0) << lba;
        ASSERT_EQ(w.residue, 0u);
      }
      bytes got;
      for (uint32_t lba = 0; lba < sectors; lba += per) {
        uint16_t n = uint16_t(std::min(per, sectors - lba));
        result r = cmd(rw10(0x28, lba, n), n * 512u, true);
        ASSERT_EQ(r.status, 0) << lba;
        ASSERT_EQ(r.data.size(), n * 512u);
        got.insert(got.end(), r.data.begin(), r.data.end());
      }
      EXPECT_TRUE(got == want);
    });
    // The tools open the image only after with_class has stopped the class and closed the
    // descriptor. With -n fsck.fat checks without repairing, so it cannot hide a bad write.
    std::string fsck = sh("fsck.fat -n " + card_img);
    EXPECT_TRUE(ok(fsck)) << fsck;
    // mdir pads the name to eight columns and adds a space before the extension, so the spaces in
    // these strings matter.
    std::string ls = sh("mdir -i " + card_img + " ::");
    EXPECT_NE(ls.find("HELLO    TXT"), std::string::npos) << ls;
    EXPECT_NE(ls.find("BIG      BIN"), std::string::npos) << ls;
    // mcopy's -n overwrites big.out without asking; the first row leaves that file behind for the
    // second.
    EXPECT_TRUE(ok(sh("mcopy -n -i " + card_img + " ::BIG.BIN " + dir + "/big.out && cmp " + dir +
                      "/big.out " + dir + "/big.bin")));
    unlink(src.c_str());
    unlink(card_img.c_str());
  }
}

// Each case: the CDB, the host's length and direction, what it sends; the
// expected status, residue, bytes received, stall and sense afterwards.
TEST(UsbMsc, CommandsGiveTheirDataResidueAndSense)
{
  std::string img = blank_image("table.img", 2048 * 512);  // 2048 sectors
  struct row {
    const char *name;
    bytes cdb;
    uint32_t len;
    bool in;
    int status;
    uint32_t residue;
    int data;  // bytes received; -1 not checked
    bool stalled;
    uint32_t sense;  // 0xffffffff: not asked
  };
  // No real sense can equal this marker: the key is four bits wide, so sense() packs at most
  // 0x0fffff. It is also what sense() returns for a reply that is too short.
  const uint32_t NS = 0xffffffffu;
  // Residue is the host's length minus the bytes that count as processed: INQUIRY asked with 96
  // returns 36 and leaves 60. MODE SENSE returns 136 bytes, or 128 without the 8-byte block
  // descriptor, leaving 119 or 127 of 255. A refused command leaves the whole length.
  const row rows[] = {
      {"INQUIRY of 36 asked with 96", {0x12, 0, 0, 0, 36, 0}, 96, true, 0, 60, 36, false, NS},
      {"INQUIRY allocation above the host's length", {0x12, 0, 0, 0, 96, 0}, 20, true, 0, 0, 20, false, NS},
      {"INQUIRY with EVPD", {0x12, 1, 0x80, 0, 36, 0}, 36, true, 1, 36, 0, true, 0x052400},
      {"MODE SENSE(6) all pages", {0x1a, 0, 0x3f, 0, 255, 0}, 255, true, 0, 119, 136, false, NS},
      {"MODE SENSE(6) without block descriptor",
       {0x1a, 0x08, 0x3f, 0, 255, 0},
       255,
       true,
       0,
       127,
       128,
       false,
       NS},
      {"MODE SENSE(6) cut to the host's length", {0x1a, 0, 0x3f, 0, 255, 0}, 12, true, 0, 0, 12, false, NS},
      {"REQUEST SENSE cut to the host's length", {0x03, 0, 0, 0, 18, 0}, 8, true, 0, 0, 8, false, NS},
      {"READ FORMAT CAPACITIES", {0x23, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12, true, 0, 0, 12, false, NS},
      {"READ(10) past the end", rw10(0x28, 2040, 16), 16 * 512, true, 1, 16 * 512, 0, true, 0x052100},
      {"READ(10) at a huge LBA", rw10(0x28, 0xfffffff0u, 0x20), 0x20 * 512, true, 1, 0x20 * 512, 0, true,
       0x052100},
      {"READ(10) one sector short of the count", rw10(0x28, 0, 4), 3 * 512, true, 1, 3 * 512, 0, true,
       0x052400},
      {"READ(10) of the last sector", rw10(0x28, 2047, 1), 512, true, 0, 0, 512, false, NS},
      {"READ(10) failing midway", rw10(0x28, 96, 64), 64 * 512, true, 1, 32 * 512, 32 * 512, true, 0x031100},
      {"WRITE(10) past the end", rw10(0x2a, 2047, 2), 1024, false, 1, 1024, 0, true, 0x052100},
      {"VERIFY(10) past the end", rw10(0x2f, 2048, 1), 0, false, 1, 0, 0, false, 0x052100},
      {"VERIFY(10) without byte compare", rw10(0x2f, 0, 8), 0, false, 0, 0, 0, false, NS},
      {"VERIFY(10) compare with a short data stage", rw10(0x2f, 0, 8, 0x02), 512, false, 2, 512, 0, true, NS},
      {"VERIFY(10) compare with data-in", rw10(0x2f, 0, 1, 0x02), 512, true, 2, 512, 0, true, NS},
      {"VERIFY(10) compare of equal data", rw10(0x2f, 0, 2, 0x02), 1024, false, 0, 0, 0, false, NS},
      {"READ TOC of a disk", {0x43, 0, 0, 0, 0, 0, 0, 0, 20, 0}, 20, true, 1, 20, 0, true, NS},
      {"unknown operation", {0xc5, 0, 0, 0, 0, 0}, 0, false, 1, 0, 0, false, 0x052400},
      {"TEST UNIT READY with a data stage", {0, 0, 0, 0, 0, 0}, 8, true, 1, 8, 0, true, 0x052400},
  };
  with_class(img, 6, [&] {
    take_unit_attention();
    for (const row &r : rows) {
      SCOPED_TRACE(r.name);
      // The card fails any read that covers sector 130. The command reads 96 to 159 in chunks of
      // 32 sectors: 96 to 127 arrive, the chunk from 128 fails, and so half the data and half the
      // residue remain. Other rows run with the fault off.
      c.fail_read_at = std::string(r.name) == "READ(10) failing midway" ? 130 : -1;
      // No data is passed, so raw() sends zeros for the OUT rows. That is why the compare of equal
      // data matches on the blank image.
      result got = cmd(r.cdb, r.len, r.in);
      c.fail_read_at = -1;
      EXPECT_EQ(got.status, r.status);
      EXPECT_TRUE(got.tag_ok);
      EXPECT_EQ(got.residue, r.residue);
      if (r.data >= 0) {
        EXPECT_EQ(int(got.data.size()), r.data);
      }
      EXPECT_EQ(got.stalled, r.stalled);
      // Status 2 is a phase error, after which a Bulk-Only host has to do reset recovery before
      // the next CBW.
      if (r.status == 2)
        reset_recovery();
      if (r.sense != NS) {
        EXPECT_EQ(sense(), r.sense);
      }
    }
    // The failed reads reported the LBA of their chunk.
    c.fail_read_at = 130;
    cmd(rw10(0x28, 96, 64), 64 * 512, true);
    c.fail_read_at = -1;
    // The raw reply is needed here because sense() drops the information field in bytes 3 to 6. It
    // holds 128, the start of the failed chunk, and not the bad sector 130.
    result s = cmd({0x03, 0, 0, 0, 18, 0}, 18, true);
    ASSERT_EQ(s.data.size(), 18u);
    EXPECT_EQ(get_be32(s.data.data() + 3), 128u);
  });
  // Nothing outside the medium was written: the image keeps its size and
  // the refused write left its last sector as it was.
  bytes after = file_bytes(img);
  EXPECT_EQ(after.size(), 2048u * 512);
  EXPECT_EQ(std::count(after.begin(), after.end(), 0), ptrdiff_t(after.size()));
  unlink(img.c_str());
}

TEST(UsbMsc, TheIdentityAndSenseBytesDecodeWithTheSgTools)
{
  std::string img = blank_image("ident.img", 1024 * 512);
  bytes inq, sns;
  with_class(img, 6, [&] {
    // INQUIRY comes first and leaves the unit attention pending. The TEST UNIT READY after it
    // fails on that condition, and the REQUEST SENSE that follows fetches its 18 bytes.
    result r = cmd({0x12, 0, 0, 0, 36, 0}, 36, true);
    inq = r.data;
    cmd({0, 0, 0, 0, 0, 0}, 0, false);
    sns = cmd({0x03, 0, 0, 0, 18, 0}, 18, true).data;
  });
  // The sizes are asserted before the writes below, which take a fixed 36 and 18 bytes from the
  // vectors.
  ASSERT_EQ(inq.size(), 36u);
  ASSERT_EQ(sns.size(), 18u);
  std::ofstream(dir + "/inq.bin", std::ios::binary).write(reinterpret_cast<const char *>(inq.data()), 36);
  std::ofstream(dir + "/sense.bin", std::ios::binary).write(reinterpret_cast<const char *>(sns.data()), 18);
  std::string i = sh("sg_inq --inhex=" + dir + "/inq.bin --raw");
  EXPECT_NE(i.find("Vendor identification: VEXA"), std::string::npos) << i;
  EXPECT_NE(i.find("Product identification: Storage"), std::string::npos) << i;
  EXPECT_NE(i.find("Product revision level: v1.0"), std::string::npos) << i;
  EXPECT_NE(i.find("RMB=1"), std::string::npos) << i;
  std::string s = sh("sg_decode_sense --binary=" + dir + "/sense.bin");
  EXPECT_NE(s.find("Unit Attention"), std::string::npos) << s;
  EXPECT_NE(s.find("Not ready to ready change, medium may have changed"), std::string::npos) << s;
  unlink(img.c_str());
}

TEST(UsbMsc, AnInvalidCbwStallsBothEndpointsUntilResetRecovery)
{
  std::string img = blank_image("cbw.img", 1024 * 512);
  struct row {
    const char *name;
    int size;
    uint32_t sig;
    uint8_t lun;
  };
  // Each row spoils one property of a valid 31-byte CBW. LUN 16 has zero in its low four bits, so
  // it would pass as LUN 0 if the upper bits were ignored; LUN 1 is one above the only LUN
  // present.
  const row rows[] = {
      {"30 bytes", 30, 0x43425355u, 0},
      {"32 bytes", 32, 0x43425355u, 0},
      {"wrong signature", 31, 0x43425356u, 0},
      {"LUN 16", 31, 0x43425355u, 16},
      {"LUN above the count", 31, 0x43425355u, 1},
  };
  with_class(img, 6, [&] {
    take_unit_attention();
    for (const row &r : rows) {
      SCOPED_TRACE(r.name);
      bytes w = cbw_of(0, {0, 0, 0, 0, 0, 0}, 0, false);
      put_le32(w.data(), r.sig);
      w[13] = r.lun;
      w.resize(size_t(r.size), 0);
      // While waiting for a CSW, read_csw() clears the IN halt each time it meets a stall and
      // tries again. The short limit of 50 rounds ends that, and the status stays -1.
      result res = raw(w, 0, false, {}, 50);
      EXPECT_EQ(res.status, -1);  // no status wrapper
      uint8_t b[64];
      EXPECT_EQ(udc_model_in(1, b, sizeof b), UDC_MODEL_STALL);
      // Clearing the halt alone does not end it.
      clear_halt(0x81);
      settle(5);
      EXPECT_EQ(udc_model_in(1, b, sizeof b), UDC_MODEL_STALL);
      EXPECT_EQ(udc_model_out(1, b, 31), UDC_MODEL_STALL);
      reset_recovery();
      result next = cmd({0, 0, 0, 0, 0, 0}, 0, false);
      EXPECT_EQ(next.status, 0);
      EXPECT_TRUE(next.tag_ok);
    }
    // Get Max LUN with a wrong wIndex or wLength is stalled.
    EXPECT_EQ(get_max_lun(1, 1), UDC_MODEL_STALL);
    // A stalled request halts the control endpoint only until the next SETUP, so a correct request
    // must work straight after each refused one.
    EXPECT_EQ(get_max_lun(), 0);
    EXPECT_EQ(get_max_lun(0, 2), UDC_MODEL_STALL);
    EXPECT_EQ(get_max_lun(), 0);
  });
  unlink(img.c_str());
}

TEST(UsbMsc, WithNoDriveListedTheOneLunReportsNoMedium)
{
  std::string img = blank_image("none.img", 1024 * 512);
  usbfix::run([&] {
    // The card is present but msc_mount() is not called, so no drive is listed. Get Max LUN
    // returns the highest LUN number, and 0 therefore still means one LUN.
    insert_card(img, 6);
    ASSERT_EQ(msc_mount_table_lock_check(), 0);
    start_class();
    EXPECT_EQ(get_max_lun(), 0);
    result r = cmd({0, 0, 0, 0, 0, 0}, 0, false);
    EXPECT_EQ(r.status, 1);
    // Key 2 with ASC 3Ah is "medium not present". No unit attention comes before it, so
    // take_unit_attention() would fail here.
    EXPECT_EQ(sense(), 0x023a00u);
    EXPECT_EQ(cmd({0x12, 0, 0, 0, 36, 0}, 36, true).status, 0);
    EXPECT_EQ(cmd(rw10(0x28, 0, 1), 512, true).status, 1);
    stop_class();
    close_card();
  });
  unlink(img.c_str());
}

// Without card operations the storage task answers no CBW, yet the class
// still stops: the stop runs in a helper task and must end well within ten
// seconds of board time (the management task would otherwise retry its
// aborts for ever).
ID stopped_flg;

void stopper_task(VP_INT)
{
  // The flag is set only after the stop has returned, so a stop that hangs shows up as a timeout
  // in the waiting test.
  stop_class();
  set_flg(stopped_flg, 1);
}

TEST(UsbMsc, WithoutMediaOperationsTheClassStillStops)
{
  usbfix::run([&] {
    msc_set_card_ops(nullptr);
    start_class();
    EXPECT_EQ(get_max_lun(), 0);
    result r = cmd({0, 0, 0, 0, 0, 0}, 0, false);
    EXPECT_EQ(r.status, -1);  // no CSW
    T_CFLG cf = {TA_WMUL, 0};
    // The flag must exist before the task, which TA_ACT makes ready to run at once and which sets
    // the flag through the global ID.
    stopped_flg = acre_flg(&cf);
    ASSERT_GT(stopped_flg, 0);
    T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(stopper_task), 11, 16384, nullptr};
    ASSERT_GT(acre_tsk(&ct), 0);
    FLGPTN got = 0;
    // The wait is limited to 10000 ms; a stop that never returns gives a timeout code instead of
    // E_OK and does not block the test.
    EXPECT_EQ(twai_flg(stopped_flg, 1, TWF_ORW, &got, 10000), E_OK);
    EXPECT_EQ(usb_class_any_running(), 0);
  });
}

TEST(UsbMsc, AWriteProtectedFixedLunIsNeverWritten)
{
  std::string img = blank_image("wp.img", 1024 * 512);
  with_class(
      img, 6,
      [&] {
        take_unit_attention();
        // The four bytes are just the mode parameter header. Bit 7 of its byte 2 is the
        // write-protect flag.
        result ms = cmd({0x1a, 0, 0x3f, 0, 4, 0}, 4, true);
        ASSERT_EQ(ms.data.size(), 4u);
        EXPECT_EQ(ms.data[2] & 0x80, 0x80);
        // The pattern differs from the zeros of the blank image, so any sector that got through
        // would show in the count below.
        bytes data(4096, 0x5a);
        result w = cmd(rw10(0x2a, 0, 8), 4096, false, data);
        EXPECT_EQ(w.status, 1);
        EXPECT_EQ(w.residue, 4096u);
        EXPECT_EQ(sense(), 0x072700u);
        result inq = cmd({0x12, 0, 0, 0, 36, 0}, 36, true);
        EXPECT_EQ(inq.data[1], 0);  // not removable
      },
      [] {
        // Together the two settings make drive 3 fixed and write-protected. The card's own switch
        // stays off, so the refusal comes from the drive's attributes.
        msc_drive_set_attr1(3, 0);
        msc_drive_set_attr2(3, 1);
      });
  // close_card() resets only the descriptor, so the count of write calls can still be read after
  // the run.
  EXPECT_EQ(c.writes, 0u);
  bytes after = file_bytes(img);
  EXPECT_EQ(std::count(after.begin(), after.end(), 0), ptrdiff_t(after.size()));
  // Puts the attributes back, so that later tests find drive 3 removable and writable again.
  usbfix::run([] {
    msc_drive_set_attr1(3, 1);
    msc_drive_set_attr2(3, 0);
  });
  unlink(img.c_str());
}

// A CD LUN over an ISO 9660 image in 512-byte sectors: read back whole it
// equals the image, and its TOC, capacity and format capacity agree in the
// LUN's block size.
TEST(UsbMsc, ACdLunServesAnIsoImageInItsOwnBlockSize)
{
  std::string tree = make_dir() + "/isotree", iso = dir + "/disc.iso", copy = dir + "/disc_copy.iso";
  mkdir(tree.c_str(), 0755);
  {
    std::ofstream f(tree + "/movie.bin", std::ios::binary);
    for (int i = 0; i < 200000; i++)
      f.put(char(i * 13));
  }
  std::string r = sh("xorriso -as mkisofs -quiet -V CAMDISC -o " + iso + " " + tree);
  ASSERT_TRUE(ok(r)) << r;
  bytes want = file_bytes(iso);
  uint32_t blocks = uint32_t(want.size() / 512);
  bytes got;
  bytes toc, toc_msf, fmt, cfg;
  int inq_type = -1;
  uint32_t cap_last = 0, cap_size = 0, cfg_sense = 0;
  with_class(
      iso, 0,
      [&] {
        take_unit_attention();
        inq_type = cmd({0x12, 0, 0, 0, 36, 0}, 36, true).data.at(0);
        result cap = cmd({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, true);
        cap_last = get_be32(cap.data.data());
        cap_size = get_be32(cap.data.data() + 4);
        toc = cmd({0x43, 0, 0, 0, 0, 0, 0, 0, 20, 0}, 20, true).data;
        // Bit 1 of byte 1 asks for addresses as minute, second and frame instead of block numbers.
        toc_msf = cmd({0x43, 0x02, 0, 0, 0, 0, 0, 0, 20, 0}, 20, true).data;
        fmt = cmd({0x23, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12, true).data;
        // In mode -1 GET CONFIGURATION is refused, and in mode 0 it answers. The sense is read
        // directly after the refusal, before another command can replace it.
        usb_msc_set_mode(-1);
        EXPECT_EQ(cmd({0x46, 0, 0, 0, 0, 0, 0, 0x04, 0, 0}, 1024, true).status, 1);
        cfg_sense = sense();
        usb_msc_set_mode(0);
        cfg = cmd({0x46, 0, 0, 0, 0, 0, 0, 0x04, 0, 0}, 1024, true).data;
        for (uint32_t lba = 0; lba < blocks; lba += 128) {
          uint16_t n = uint16_t(std::min(128u, blocks - lba));
          result rd = cmd(rw10(0x28, lba, n), n * 512u, true);
          ASSERT_EQ(rd.status, 0);
          got.insert(got.end(), rd.data.begin(), rd.data.end());
        }
      },
      [] { msc_drive_set_attr0(3, 1); });
  usbfix::run([] { msc_drive_set_attr0(3, 0); });
  EXPECT_EQ(inq_type, 5);
  EXPECT_EQ(cap_last + 1, blocks);
  EXPECT_EQ(cap_size, 512u);
  // The reply is a 4-byte header and two 8-byte descriptors, track 1 at offset 4 and the lead-out
  // at 12. The lead-out's track number 0xaa is thus at 14 and its address at 16.
  ASSERT_EQ(toc.size(), 20u);
  EXPECT_EQ(toc[14], 0xaa);
  EXPECT_EQ(get_be32(toc.data() + 16), blocks);  // the lead-out follows the last block
  ASSERT_EQ(toc_msf.size(), 20u);
  // MSF addresses start 150 frames (two seconds) before block 0, with 75 frames a second and 4500
  // a minute. For 2000 blocks x is 2150, which gives 0 minutes, 28 seconds, 50 frames.
  uint32_t x = blocks + 150;
  EXPECT_EQ(toc_msf[17], x / 4500);
  EXPECT_EQ(toc_msf[18], (x / 75) % 60);
  EXPECT_EQ(toc_msf[19], x % 75);
  ASSERT_EQ(fmt.size(), 12u);
  EXPECT_EQ(get_be32(fmt.data() + 4), blocks);
  EXPECT_EQ(fmt[8], 2);  // formatted media
  // The descriptor code shares this word with the 24-bit block length, so the mask removes the top
  // byte.
  EXPECT_EQ(get_be32(fmt.data() + 8) & 0xffffff, 512u);
  EXPECT_EQ(cfg_sense, 0x052400u);
  ASSERT_GE(cfg.size(), 16u);
  // The feature header ends at byte 8 and the profile list's own header at 12; then come 4-byte
  // entries with the profile number first and the current flag in their third byte, 14 for the
  // first entry.
  EXPECT_EQ(get_be16(cfg.data() + 6), 9);  // current profile CD-R
  // The length field does not count its own four bytes.
  EXPECT_EQ(get_be32(cfg.data()) + 4, cfg.size());
  // The profile list marks CD-R current and nothing else.
  for (int i = 0; i < 16; i++)
    EXPECT_EQ(cfg[8 + 4 + 4 * i + 2], get_be16(cfg.data() + 12 + 4 * i) == 9 ? 1 : 0) << i;
  ASSERT_TRUE(got == want);
  std::ofstream(copy, std::ios::binary)
      .write(reinterpret_cast<const char *>(got.data()), std::streamsize(got.size()));
  std::string info = sh("isoinfo -d -i " + copy);
  EXPECT_NE(info.find("Volume id: CAMDISC"), std::string::npos) << info;
  // ISO 9660 counts 2048-byte blocks, four of the LUN's 512-byte blocks each.
  EXPECT_NE(info.find("Volume size is: " + std::to_string(blocks / 4)), std::string::npos) << info;
  EXPECT_TRUE(ok(sh("cmp " + iso + " " + copy)));
  unlink(iso.c_str());
  unlink(copy.c_str());
  sh("rm -rf " + tree);
}

// NAKed IN tokens only delay a data stage.
TEST(UsbMsc, NakedInTokensDelayTheDataStage)
{
  std::string img = blank_image("nak.img", 1024 * 512);
  with_class(img, 6, [&] {
    take_unit_attention();
    // The fault is set after the unit attention is taken, because those commands make IN transfers
    // that would use up the two NAKs.
    ASSERT_EQ(udc_model_fault("nak-in", 2), 0);
    // The CBW is sent by hand because cmd() retries on NAK and would hide the delay.
    bytes w = cbw_of(0, {0x12, 0, 0, 0, 36, 0}, 36, true);
    int sent = UDC_MODEL_NAK;
    for (int t = 0; t < 100 && sent == UDC_MODEL_NAK; t++) {
      sent = udc_model_out(1, w.data(), 31);
      settle(1);
    }
    ASSERT_EQ(sent, 31);
    // Gives the class time to queue its answer, so the two NAKs below come from the fault and not
    // from data that is not ready.
    settle(10);
    uint8_t b[512];
    EXPECT_EQ(udc_model_in(1, b, sizeof b), UDC_MODEL_NAK);
    settle(2);
    EXPECT_EQ(udc_model_in(1, b, sizeof b), UDC_MODEL_NAK);
    settle(2);
    EXPECT_EQ(udc_model_in(1, b, sizeof b), 36);
    result r;
    EXPECT_TRUE(read_csw(&r, get_le32(w.data() + 4)));
    EXPECT_EQ(r.status, 0);
  });
  unlink(img.c_str());
}

}  // namespace
