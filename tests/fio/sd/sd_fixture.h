// Fixture of the SD driver tests: a board with the SD host controller and
// card models, a booted kernel with the services the SD drivers need (print
// ring, HEAP pool, boot options, interrupts, GPIO, disk manager), and cards
// made from sparse image files.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "comsvc/gpio/gpio.h"
#include "comsvc/irq/irq.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "comsvc/util/print_capture.h"
#include "fio/sd/sd_scm.h"
#include "fio/sd/sdmmc.h"
#include "fio/sd/sdprf.h"
#include "fio/sd/sdvex.h"
#include "comsvc/bootopt/boot_opts.h"
#include "sim/board/board.h"
#include "platform/fat/image_disk.h"
#include "platform/kernel/itron.h"
#include "sim/models/board_fixture.h"
#include "sim/models/sdcard.h"
#include "sim/models/sdhc.h"

namespace sdtest {

constexpr uint32_t DRAM_BUF = 0xc2800000u;  // test buffers in DRAM, outside the heap

inline uint8_t *dram(uint32_t addr) { return reinterpret_cast<uint8_t *>(uintptr_t(addr)); }

inline std::string sparse_image(uint64_t bytes)
{
  std::string path = imgdisk::tmp_name("card.img");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_LARGEFILE, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate64(fd, off64_t(bytes)), 0);
  close(fd);
  return path;
}

inline std::vector<uint8_t> image_bytes(const std::string &path, uint64_t sector, uint32_t count)
{
  std::vector<uint8_t> v(size_t(count) * 512);
  int fd = open(path.c_str(), O_RDONLY | O_LARGEFILE);
  EXPECT_EQ(pread64(fd, v.data(), v.size(), off64_t(sector * 512)), ssize_t(v.size()));
  close(fd);
  return v;
}

inline void put_image(const std::string &path, uint64_t sector, const std::vector<uint8_t> &d)
{
  int fd = open(path.c_str(), O_RDWR | O_LARGEFILE);
  EXPECT_EQ(pwrite64(fd, d.data(), d.size(), off64_t(sector * 512)), ssize_t(d.size()));
  close(fd);
}

inline std::vector<uint8_t> pattern(size_t n, uint32_t seed)
{
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 7;
  for (auto &b : v) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return v;
}

inline uint64_t now_ms() { return vcpu_now() / VTIME_MS; }

inline int prints(const std::string &text) { return print_capture::count(text); }

class SdTest : public ::testing::Test {
protected:
  SdTest() { images.reserve(16); }
  void TearDown() override
  {
    for (sdcard_t *c : cards)
      sdcard_close(c);
    for (auto &p : images)
      unlink(p.c_str());
  }

  // A card of `kind` over a fresh sparse image (or `image`), in `slot`.
  sdcard_t *card(int kind, uint64_t bytes, int slot = 0, sdcard_config_t cfg = {},
                 const std::string &image = "")
  {
    cfg.kind = kind;
    if (kind != SDCARD_SDIO) {
      images.push_back(image.empty() ? sparse_image(bytes) : image);
      cfg.image = images.back().c_str();
    }
    sdcard_t *c = sdcard_open(&cfg);
    EXPECT_NE(c, nullptr);
    if (c) {
      cards.push_back(c);
      EXPECT_EQ(sdcard_insert(slot, c), 0);
    }
    return c;
  }

  // Boots the board and runs body in a task, after the services the
  // drivers need; cards made in `before` are in their slots at power-on.
  void boot(std::function<void()> body, const std::string &cmdline = "")
  {
    board_set_cmdline(cmdline.c_str());
    int code = board_fixture::run([&] {
      printk_preinit();
      T_CMPL cm = {TA_TFIFO, 16u << 20, reinterpret_cast<VP>(uintptr_t(0xc1000000u))};
      ASSERT_EQ(cre_mpl(HEAP_MPL_ID, &cm), E_OK);
      boot_atag_parse();
      irq_port_init();
      irq_table_init();
      gpio_init();
      pdm_init_diskmanager(0, nullptr);
      scardmgr_slot_table_init(0);
      body();
    });
    board_set_cmdline("");
    EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  }

  sdvex_host_t *start_host()
  {
    EXPECT_EQ(sdvex_init(0), 0);
    return sdmmc_get_host(0);
  }

  // What the card manager does when a card arrives: mark it present and
  // set it up.
  int setup(int slot, int retries = 20)
  {
    sdvex_host_t *h = sdmmc_get_host(0);
    sdmmc_card_t *c = &h->card[slot];
    c->present = 1;
    return sdmmc_init_card(h, c, retries, 0);
  }

  sdmmc_card_t *card_rec(int slot) { return &sdmmc_get_host(0)->card[slot]; }

  std::vector<sdcard_t *> cards;
  std::vector<std::string> images;
};

}  // namespace sdtest
