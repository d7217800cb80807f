// Fixture of the boot images' tests: the host's boot hardware layer over a
// fresh NAND image of the board's geometry in a temporary file, the console
// into a string and from a queue, jumps recorded.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "boot/hal/hal.h"
#include "boot/host/host_hal.h"
#include "boot/nand/nand.h"
#include "sim/models/nand_ctrl.h"

// Changes one bit of a page's data as if the page had been programmed so:
// the controller's ECC in the spare matches the changed data, and only the
// image's CRC-32 can tell (a flipped bit alone the ECC would correct).
inline int boot_flip_programmed_bit(nand_chip_t *chip, uint32_t page, uint32_t offset, int bit)
{
  const nand_chip_geom_t *g = nand_chip_geom(chip);
  std::vector<uint8_t> m(g->page), s(g->spare);
  if (offset >= g->page || nand_chip_read(chip, page, m.data(), s.data()) != 0)
    return -1;
  m[offset] ^= uint8_t(1u << bit);
  std::vector<uint8_t> e = s;
  nand_model_put_ecc(g, m.data(), e.data());
  if (nand_chip_flip_bit(chip, page, offset, bit) != 0)
    return -1;
  for (uint32_t i = 0; i < g->spare; i++)
    for (int b = 0; b < 8; b++)
      if (((s[i] ^ e[i]) >> b & 1) && nand_chip_flip_bit(chip, page, g->page + i, b) != 0)
        return -1;
  return 0;
}

struct BootJump {
  int count = 0;
  uint32_t entry = 0, r0 = 0, r1 = 0, r2 = 0;
};

inline std::string boot_out;
inline std::deque<char> boot_in;
inline BootJump boot_jump;

class BootFixture : public ::testing::Test {
protected:
  nand_chip_t *chip = nullptr;
  char path[64] = "/tmp/boot_nand_XXXXXX";

  void SetUp() override
  {
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    unlink(path);
    chip = nand_chip_open(path, &nand_chip_board_geom, 1);
    ASSERT_NE(chip, nullptr);
    boot_out.clear();
    boot_in.clear();
    boot_jump = {};
    boot_host_cfg_t c = {};
    c.chip = chip;
    c.strap = 0;  // NAND boot
    c.out = [](char ch) { boot_out += ch; };
    c.in = []() -> int {
      if (boot_in.empty())
        return -1;
      int ch = static_cast<unsigned char>(boot_in.front());
      boot_in.pop_front();
      return ch;
    };
    c.on_jump = [](uint32_t e, uint32_t r0, uint32_t r1, uint32_t r2) {
      boot_jump.count++;
      boot_jump.entry = e, boot_jump.r0 = r0, boot_jump.r1 = r1, boot_jump.r2 = r2;
      return 0;
    };
    c.fail_read_page = 0xffffffffu;
    c.idle_ns = 1000000;  // an idle poll of the console costs 1 ms
    ASSERT_EQ(boot_host_install(&c), 0);
    con_flush_input();  // nothing a test before left unread
    ASSERT_EQ(boot_nand_init(), 0);
  }

  void TearDown() override
  {
    nand_chip_close(chip);
    unlink(path);
  }

  uint32_t block_pages() const { return nand_info.pages_per_block; }
  uint32_t block_bytes() const { return nand_info.main_size * nand_info.pages_per_block; }
};
