// The NAND chip model over its image file: programs AND, erases give 0xff,
// copy-back stays inside a plane of a bank, write protect and injected
// failures refuse.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/models/nand_chip.h"

namespace {

// Owns a chip and its image file under a unique temporary name. The destructor closes whatever c
// holds at that time, so a test that closes the chip itself must store a newly opened one there.
struct chip_file {
  std::string path;
  nand_chip_t *c;
  explicit chip_file(const nand_chip_geom_t &g)
  {
    const char *d = getenv("TMPDIR");
    path = std::string(d && *d ? d : "/tmp") + "/nandmodel-XXXXXX";
    int fd = mkstemp(path.data());
    close(fd);
    // mkstemp leaves an empty file behind; removing it lets the open below start without an image,
    // and only the unique name is kept.
    unlink(path.c_str());
    c = nand_chip_open(path.c_str(), &g, 1);
  }
  ~chip_file()
  {
    nand_chip_close(c);
    unlink(path.c_str());
  }
};

}  // namespace

TEST(NandChipModel, ProgramsAndEraseAndTheFaultsThatRefuse)
{
  nand_chip_geom_t g = {{0xec, 0xf1, 0, 0}, 2048, 64, 64, 16, 1, 0x1};
  chip_file f(g);
  ASSERT_NE(f.c, nullptr);
  std::vector<uint8_t> a(2048, 0xf0), b(2048, 0x3c), m(2048), s(64);
  ASSERT_EQ(nand_chip_program(f.c, 5, a.data(), nullptr), 0);
  // The second program lands on the first without an erase: 0xf0 AND 0x3c = 0x30.
  ASSERT_EQ(nand_chip_program(f.c, 5, b.data(), nullptr), 0);
  ASSERT_EQ(nand_chip_read(f.c, 5, m.data(), s.data()), 0);
  EXPECT_EQ(m, std::vector<uint8_t>(2048, 0x30)) << "bits only go from 1 to 0";
  EXPECT_EQ(s, std::vector<uint8_t>(64, 0xff));
  // Copy-back: same plane (block bit 0 equal) only.
  EXPECT_EQ(nand_chip_copyback(f.c, 5, 2 * 64 + 5), 0);
  // Pages are numbered through the blocks, 64 to each: page 69 is page 5 of block 1, while the
  // source lies in block 0, so bit 0 of the block differs.
  EXPECT_EQ(nand_chip_copyback(f.c, 5, 1 * 64 + 5), -1);
  ASSERT_EQ(nand_chip_read(f.c, 2 * 64 + 5, m.data(), nullptr), 0);
  EXPECT_EQ(m, std::vector<uint8_t>(2048, 0x30));
  ASSERT_EQ(nand_chip_read(f.c, 1 * 64 + 5, m.data(), nullptr), 0);
  EXPECT_EQ(m, std::vector<uint8_t>(2048, 0xff));

  nand_chip_set_write_protect(f.c, 1);
  EXPECT_EQ(nand_chip_erase(f.c, 0), -1);
  EXPECT_EQ(nand_chip_program(f.c, 6, a.data(), nullptr), -1);
  nand_chip_set_write_protect(f.c, 0);
  ASSERT_EQ(nand_chip_erase(f.c, 0), 0);
  ASSERT_EQ(nand_chip_read(f.c, 5, m.data(), nullptr), 0);
  EXPECT_EQ(m, std::vector<uint8_t>(2048, 0xff));

  // Erase faults are set by block number, program faults by page number.
  nand_chip_fail_erase(f.c, 3, 1);
  EXPECT_EQ(nand_chip_erase(f.c, 3), -1);
  nand_chip_fail_program(f.c, 7, 1);
  EXPECT_EQ(nand_chip_program(f.c, 7, a.data(), nullptr), -1);
  EXPECT_EQ(nand_chip_program(f.c, 7, nullptr, s.data()), 0) << "a marker still goes into the spare";
  ASSERT_EQ(nand_chip_mark_factory_bad(f.c, 9), 0);
  ASSERT_EQ(nand_chip_read(f.c, 9 * 64, nullptr, s.data()), 0);
  EXPECT_EQ(s[0], 0x00);
  // Offsets run on from the 2048 main bytes into the spare, so this is spare byte 3; flipping bit
  // 2 of the erased 0xff gives 0xfb.
  ASSERT_EQ(nand_chip_flip_bit(f.c, 5, 2048 + 3, 2), 0);
  ASSERT_EQ(nand_chip_read(f.c, 5, nullptr, s.data()), 0);
  EXPECT_EQ(s[3], 0xfb);
  // The file keeps every change: a second open sees them.
  nand_chip_close(f.c);
  f.c = nand_chip_open(f.path.c_str(), &g, 0);
  ASSERT_NE(f.c, nullptr);
  ASSERT_EQ(nand_chip_read(f.c, 2 * 64 + 5, m.data(), nullptr), 0);
  EXPECT_EQ(m[0], 0x30);
  // Half the blocks no longer match the size of the existing image.
  g.blocks_per_bank = 8;
  EXPECT_EQ(nand_chip_open(f.path.c_str(), &g, 0), nullptr) << "an image of another size is refused";
}
