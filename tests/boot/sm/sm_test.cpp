// Sector media on the card model: the card's own size places the layout,
// a card too small for it is refused, and bytes go to the card and back
// whole through partial sectors and 512 KB DMA boundaries.
#define _LARGEFILE64_SOURCE 1  // card images above 2 GB
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boot/boot_images.h"
#include "boot/hal/boot_map.h"
#include "boot/hal/hal.h"
#include "boot/host/host_hal.h"
#include "boot/sm/sm.h"

namespace {

std::string sm_out;

class SmCard : public ::testing::Test {
protected:
  char path[64] = "/tmp/fwfat_sm_XXXXXX";
  sdcard_t *card = nullptr;

  // A sparse card image of the given size, opened as kind and installed
  // behind the host's layer with a sector-media strap.
  void open_card(int kind, uint64_t bytes, bool in_slot = true)
  {
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(system(("truncate -s " + std::to_string(bytes) + " " + path).c_str()), 0);
    sdcard_config_t c = {};
    c.kind = kind;
    c.image = path;
    card = sdcard_open(&c);
    ASSERT_NE(card, nullptr) << sdcard_open_error();
    sm_out.clear();
    boot_host_cfg_t h = {};
    h.card = in_slot ? card : nullptr;
    h.strap = BOOT_MODE_SM;
    h.out = [](char ch) { sm_out += ch; };
    h.fail_read_page = 0xffffffffu;
    ASSERT_EQ(boot_host_install(&h), 0);
    memset(sm_state(), 0, sizeof(sm_state_t));
  }

  void TearDown() override
  {
    if (card)
      sdcard_close(card);
    unlink(path);
  }

  std::vector<uint8_t> image_bytes(uint64_t off, size_t n)
  {
    std::vector<uint8_t> v(n);
    int fd = open64(path, O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pread64(fd, v.data(), n, off64_t(off)), ssize_t(n));
    close(fd);
    return v;
  }
};

}  // namespace

// The sector count comes from each kind's CSD (version 1 with its size
// multiplier, version 2 in 512 KB units), and prf, cal and stg sit at the
// card's end; the boot-mode word is the strap's sector-media bits.
TEST_F(SmCard, LayoutFollowsTheCardsOwnSectorCount)
{
  struct {
    int kind;
    uint64_t bytes;
    uint32_t high_capacity;
  } cases[] = {{SDCARD_SDSC, 64ull << 20, 0}, {SDCARD_SDHC, 3ull << 30, 1}, {SDCARD_MMC, 96ull << 20, 0}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.kind);
    open_card(c.kind, c.bytes);
    EXPECT_EQ(boot_mode(), BOOT_MODE_SM);
    int type = c.kind == SDCARD_MMC ? SM_TYPE_MMC : SM_TYPE_SD;
    ASSERT_EQ(sm_init(type), 0) << sm_out;
    uint32_t total = uint32_t(c.bytes / 512);
    EXPECT_EQ(sm_state()->total, total);
    EXPECT_EQ(sdcard_sectors(card), total);
    EXPECT_EQ(sm_state()->high_capacity, c.high_capacity);
    const sm_pair_t *stg = sm_get_pair(10), *prf = sm_get_pair(11), *cal = sm_get_pair(12);
    EXPECT_EQ(stg->first, 40960u);
    EXPECT_EQ(stg->first + stg->sectors, prf->first);
    EXPECT_EQ(prf->first, total - 1536);
    EXPECT_EQ(prf->sectors, 1024u);
    EXPECT_EQ(cal->first, total - 512);
    EXPECT_EQ(cal->first + cal->sectors, total);
    EXPECT_EQ(sm_get_pair(4)->first, 1028u);
    EXPECT_EQ(sm_get_pair(4)->sectors, 0x3000u);
    EXPECT_EQ(sm_get_pair(14), nullptr);
    // The last sector of the card is reachable, in either address mode.
    std::vector<uint8_t> s = boot_pattern(512, total);
    EXPECT_EQ(sm_write(total - 1, s.data(), 512), 0) << sm_out;
    EXPECT_EQ(image_bytes(uint64_t(total - 1) * 512, 512), s);
    sdcard_close(card);
    card = nullptr;
    unlink(path);
    strcpy(path, "/tmp/fwfat_sm_XXXXXX");
  }
}

TEST_F(SmCard, RefusesACardTooSmallForTheLayoutAndAnEmptySlot)
{
  open_card(SDCARD_SDSC, 20ull << 20);  // 40960 sectors: stg would start at its end
  EXPECT_EQ(sm_init(SM_TYPE_SD), -1);
  EXPECT_NE(sm_out.find("Secotr-Media initial failure: 3\r\n"), std::string::npos) << sm_out;
  EXPECT_EQ(sm_state()->initialised, 0u);
  sdcard_close(card);
  unlink(path);
  strcpy(path, "/tmp/fwfat_sm_XXXXXX");
  open_card(SDCARD_SDSC, 64ull << 20, false);
  EXPECT_EQ(sm_init(SM_TYPE_SD), -13);
  EXPECT_NE(sm_out.find("No card present.\r\n"), std::string::npos) << sm_out;
  EXPECT_EQ(sm_init(5), -13);  // no slot of that type
  EXPECT_EQ(sm_get_pair(4), nullptr);
}

// Bytes that end inside a sector, and a buffer in DRAM whose sectors cross
// 512 KB boundaries (one straddles it): the card holds exactly the bytes,
// the tail of the last sector zero, and they read back the same. A single
// transfer across a boundary is refused.
TEST_F(SmCard, BytesGoThroughPartialSectorsAndDmaBoundaries)
{
  open_card(SDCARD_SDHC, 3ull << 30);
  ASSERT_EQ(sm_init(SM_TYPE_SD), 0) << sm_out;
  const uint32_t n = 0x90000 + 300;
  uint8_t *src = boot_mem(0xc0200000u - 0x20000u - 100, n);  // one sector straddles 0xc0180000 ... 0xc0200000
  uint8_t *dst = boot_mem(0xc0400000u - 777, n);
  ASSERT_TRUE(src && dst);
  std::vector<uint8_t> data = boot_pattern(n, 7);
  memcpy(src, data.data(), n);
  memset(dst, 0xee, n + 8);
  ASSERT_EQ(sm_write(5000, src, n), 0) << sm_out;
  std::vector<uint8_t> on_card = image_bytes(5000ull * 512, (n + 511) / 512 * 512);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), on_card.begin()));
  EXPECT_TRUE(std::all_of(on_card.begin() + n, on_card.end(), [](uint8_t b) { return b == 0; }));
  ASSERT_EQ(sm_read(5000, dst, n), 0) << sm_out;
  EXPECT_EQ(memcmp(dst, data.data(), n), 0);
  EXPECT_EQ(dst[n], 0xee);  // nothing past the bytes asked for
  EXPECT_EQ(sm_out.find("WARNING"), std::string::npos);
  EXPECT_EQ(sdmmc_read_sectors(5000, 2, boot_mem(0xc0200000u - 512, 1024)), -1);
  EXPECT_NE(sm_out.find("WARNING: crosses 512KB DMA boundary!\r\n"), std::string::npos);
}

// A verified write reports a sector the card refuses and a read-back that
// fails, with the sector of the run; erase leaves zero sectors.
TEST_F(SmCard, VerifiedWriteReportsTheFailingRunAndEraseZeroes)
{
  open_card(SDCARD_SDSC, 64ull << 20);
  ASSERT_EQ(sm_init(SM_TYPE_SD), 0) << sm_out;
  std::vector<uint8_t> data = boot_pattern(0x30000, 3);
  std::vector<int> pct;
  static std::vector<int> *seen;
  seen = &pct;
  EXPECT_EQ(
      sm_write_verify(data.data(), uint32_t(data.size()), 1028, 0x3000, [](int p) { seen->push_back(p); }), 0)
      << sm_out;
  EXPECT_EQ(pct, (std::vector<int>{66, 100}));
  EXPECT_EQ(image_bytes(1028ull * 512, data.size()), data);

  ASSERT_EQ(sdcard_fail_sector(card, 1028 + 256 + 3, 1, SDCARD_FAULT_CRC, 1), 0);
  EXPECT_EQ(sm_write_verify(data.data(), uint32_t(data.size()), 1028, 0x3000, nullptr), -1);
  EXPECT_NE(sm_out.find("writing sector 1284 len 65536 ... failed in program\r\n"), std::string::npos)
      << sm_out;
  EXPECT_NE(sm_out.find("sdmmc_write_sector() failed (0x"), std::string::npos);
  sm_out.clear();
  ASSERT_EQ(sdcard_fail_sector(card, 1028 + 10, 0, SDCARD_FAULT_CRC, 1), 0);
  EXPECT_EQ(sm_write_verify(data.data(), uint32_t(data.size()), 1028, 0x3000, nullptr), -1);
  EXPECT_NE(sm_out.find("writing sector 1028 len 131072 ... failed in read back\r\n"), std::string::npos)
      << sm_out;
  // An image longer than its sectors is refused before anything is written.
  EXPECT_EQ(sm_write_verify(data.data(), uint32_t(data.size()), 1028, 16, nullptr), -1);

  EXPECT_EQ(sm_erase(1028, 300), 0);
  std::vector<uint8_t> z = image_bytes(1028ull * 512, 300 * 512);
  EXPECT_TRUE(std::all_of(z.begin(), z.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(image_bytes(1328ull * 512, 16),
            std::vector<uint8_t>(data.begin() + 300 * 512, data.begin() + 300 * 512 + 16));
}
