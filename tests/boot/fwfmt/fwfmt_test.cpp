// Partition image header and partition table formats: the header check in
// its order, CRC-32 against zlib, the table's repair and its packed fields.
#include <gtest/gtest.h>

#include <string.h>
#include <zlib.h>

#include <functional>
#include <vector>

#include "base/byteorder.h"
#include "base/crc.h"
#include "boot/fwfmt/part_header.h"
#include "boot/fwfmt/ptb.h"

// Holds three independent checks of the flash formats, all on buffers in memory with no NAND model
// behind them. CRC results are compared with zlib's, so an error shared by the code that writes
// and checks headers would still show. The header and table cases then edit raw bytes at fixed
// offsets, which pins the stored layout as well as the functions' answers.
TEST(FwFmt, Crc32EqualsZlibOnAnyLengthAndInPieces)
{
  std::vector<uint8_t> v(5000);
  uint32_t x = 1;
  for (auto &b : v)
    b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
  for (size_t n : {0u, 1u, 3u, 256u, 2048u, 4999u}) {
    EXPECT_EQ(crc32_update(0, v.data(), n), uint32_t(crc32(0, v.data(), uInt(n)))) << n;
  }
  // The first 1000 bytes' result seeds the call for the other 4000, so the CRC can be carried
  // across separately read chunks.
  EXPECT_EQ(crc32_update(crc32_update(0, v.data(), 1000), v.data() + 1000, 4000),
            uint32_t(crc32(0, v.data(), 5000)));
}

TEST(FwFmt, TheHeaderCheckFailsOnTheFirstBadField)
{
  std::vector<uint8_t> img(300, 0x5a);
  part_header_t h;
  part_header_make(&h, img.data(), uint32_t(img.size()), 0x00010003, 2012u << 16 | 3 << 8 | 8, 0xc0000000, 0);
  std::vector<uint8_t> good(PART_HEADER_SIZE + img.size());
  part_header_write(&h, good.data());
  memcpy(good.data() + PART_HEADER_SIZE, img.data(), img.size());
  // The header's first word is the CRC of the image bytes alone, stored little-endian.
  EXPECT_EQ(get_le32(good.data()), uint32_t(crc32(0, img.data(), uInt(img.size()))));
  struct {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> edit;
    int want;
  } cases[] = {
      {"good", [](auto &) {}, PART_HDR_OK},
      {"magic", [](auto &v) { put_le32(v.data() + 0x18, 0); }, PART_HDR_BAD_MAGIC},
      {"version before crc",
       [](auto &v) {
         // Two edits at once: the expected code shows which fault is reported first.
         put_le32(v.data() + 0x04, 0);
         v[300] ^= 1;
       },
       PART_HDR_BAD_VERSION},
      {"date before crc",
       [](auto &v) {
         put_le32(v.data() + 0x08, 0);
         v[300] ^= 1;
       },
       PART_HDR_BAD_DATE},
      {"length past the data", [](auto &v) { put_le32(v.data() + 0x0c, 301); }, PART_HDR_BAD_LENGTH},
      {"crc", [](auto &v) { v[PART_HEADER_SIZE + 7] ^= 0x80; }, PART_HDR_BAD_CRC},
  };
  for (auto &c : cases) {
    // Each case edits a fresh copy, so faults don't add up.
    auto v = good;
    c.edit(v);
    EXPECT_EQ(part_header_check(v.data(), v.size() - PART_HEADER_SIZE, nullptr), c.want) << c.what;
  }
}

TEST(FwFmt, AnErasedTableIsRepairedAndPackedFieldsKeepTheirBytes)
{
  ptb_t t;
  memset(&t, 0xff, sizeof(t));
  ptb_repair(&t);
  for (int s = 0; s < PTB_SLOT_PBA; s++) {
    EXPECT_EQ(t.part[s].magic, PTB_MAGIC) << s;
    EXPECT_EQ(t.part[s].img_len, 0u) << s;
  }
  EXPECT_EQ(t.part[PTB_SLOT_PBA].magic, 0xffffffffu);
  EXPECT_EQ(t.dev.auto_boot, 1);
  EXPECT_EQ(t.dev.usbdl_mode, 0);
  EXPECT_STREQ(t.dev.cmdline, "mmc8=disable");
  // This points into t itself, so the reads after the second repair see its result.
  const uint8_t *raw = reinterpret_cast<const uint8_t *>(&t);
  EXPECT_EQ(raw[0x38c], 0xe6);
  EXPECT_EQ(raw[0x38f], 0x87);
  EXPECT_EQ(raw[0x390], 0xff) << "the bytes behind the parameter block are carried along";
  // A valid block keeps its odd-offset words through a repair.
  put_le32(t.dev.pri_addr, 0xc0100000u);
  put_le32(t.dev.dsp_addr, 0xc34fffb0u);
  ptb_repair(&t);
  // 0x31b is odd, so the word is read bytewise, not through a uint32_t pointer.
  EXPECT_EQ(get_le32(raw + 0x31b), 0xc0100000u);
  EXPECT_EQ(get_le32(raw + 0x365), 0xc34fffb0u);
  EXPECT_EQ(ptb_slot_of(3), PTB_SLOT_PBA);
  EXPECT_EQ(ptb_slot_of(8), PTB_SLOT_DSP);
  EXPECT_EQ(ptb_slot_of(1), -1);
}
