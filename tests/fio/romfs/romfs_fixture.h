// ROMFS images for the tests: folder trees packed by the mkromfs tool, and
// raw images written into the "rom" partition of a NAND chip model as the
// programmer writes them (past bad blocks, with the controller's ECC).
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fio/nand/flpart.h"
#include "fio/nand/nand.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"

namespace romfstest {

namespace fs = std::filesystem;

using tree = std::map<std::string, std::vector<uint8_t>>;

inline std::vector<uint8_t> read_file(const std::string &p)
{
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the tree under dir and packs it with mkromfs.
inline std::vector<uint8_t> pack(const tree &t, const std::string &dir)
{
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (auto &[name, data] : t) {
    fs::path p = fs::path(dir) / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
  }
  std::string out = dir + ".rom";
  std::string cmd = std::string(TEST_BINARY_DIR) + "/tools/mkromfs/mkromfs " + dir + " " + out;
  EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
  auto img = read_file(out);
  fs::remove(out);
  fs::remove_all(dir);
  return img;
}

// The board's rom partition: 320 blocks of 16 KB from block 417.
constexpr uint32_t ROM_START = 417, ROM_BLOCKS = 320;

inline bool is_bad(nand_chip_t *c, uint32_t b)
{
  uint8_t s[16];
  for (uint32_t p = 0; p < 2; p++)
    if (nand_chip_read(c, b * 32 + p, nullptr, s) != 0 || s[5] != 0xff)
      return true;
  return false;
}

// Erases the partition and writes img into its good blocks.
inline void write_rom(nand_chip_t *c, const std::vector<uint8_t> &img)
{
  const nand_chip_geom_t *g = nand_chip_geom(c);
  nand_chip_set_write_protect(c, 0);  // as a programmer holds it, whatever the last boot left
  size_t done = 0;
  for (uint32_t b = ROM_START; b < ROM_START + ROM_BLOCKS; b++) {
    if (is_bad(c, b))
      continue;
    ASSERT_EQ(nand_chip_erase(c, b), 0);
    for (uint32_t p = 0; p < g->pages_per_block && done < img.size(); p++) {
      std::vector<uint8_t> page(g->page, 0xff), spare(g->spare, 0xff);
      size_t n = std::min<size_t>(g->page, img.size() - done);
      std::copy(img.begin() + long(done), img.begin() + long(done + n), page.begin());
      nand_model_put_ecc(g, page.data(), spare.data());
      ASSERT_EQ(nand_chip_program(c, b * g->pages_per_block + p, page.data(), spare.data()), 0);
      done += n;
    }
  }
  ASSERT_EQ(done, img.size());
}

inline std::string tmp_dir(const char *name)
{
  const char *d = getenv("TMPDIR");
  return std::string(d && *d ? d : "/tmp") + "/" + name + "-" + std::to_string(getpid());
}

}  // namespace romfstest
