// Bad input for what mkboot and firmfl read from a card: mutated boot
// configuration texts through the parser, mutated package headers through
// the header check and the image finder. Nothing may crash or upset the
// sanitizers, and what the finder accepts lies inside the file.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "boot/fwfmt/fw_header.h"
#include "boot/fwfmt/part_header.h"
#include "fio/fwprog/fwprog.h"

namespace {

const char SEED[] =
    "# VEXARINTH VEXPROM CONFIGURATION FILE\n# SECTOR MEDIA BOOT\n\nSDBOOT_START_BLOCK\t0x00000002\n"
    "SDBOOT_BLOCKS\t0x00000000\nSDBOOT_MEM_TARGET\t0xc0100000\nSDBOOT_INIT_DELAY\t0x00000100\n"
    "SDBOOT_DRAM_CFG\t\t0x1000000a\nSDBOOT_DRAM_MODE\t0x00001652\nSDBOOT_DLL0\t\t0x00100620\n";

std::string mutate(std::mt19937 &rng, std::string s)
{
  int edits = 1 + int(rng() % 8);
  for (int e = 0; e < edits; e++) {
    size_t at = s.empty() ? 0 : rng() % s.size();
    switch (rng() % 6) {
    case 0:  // a byte changed
      if (!s.empty())
        s[at] = char(rng());
      break;
    case 1:  // cut
      s.resize(at);
      break;
    case 2:  // a long token
      s.insert(at, std::string(1 + rng() % 200, char('A' + rng() % 26)));
      break;
    case 3:  // a separator run
      s.insert(at, std::string(1 + rng() % 5, " \t\r\n,"[rng() % 5]));
      break;
    case 4:  // a key without its value at the end
      s += "SDBOOT_BLOCKS";
      break;
    default:  // a part repeated
      s.insert(at, s.substr(rng() % (s.size() + 1), rng() % 64));
      break;
    }
  }
  return s;
}

TEST(FwprogBadInput, MutatedBootConfigurationTextsParseWithoutHarm)
{
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; i++) {
    std::string text = mutate(rng, SEED);
    sdboot_param_t p;
    memset(&p, 0x5a, sizeof p);
    ASSERT_EQ(mkboot_parse_cfg(text.c_str(), &p), 0) << text;
    EXPECT_EQ(p.magic, SDBOOT_MAGIC);
  }
  // The untouched text gives its values.
  sdboot_param_t p{};
  mkboot_parse_cfg(SEED, &p);
  EXPECT_EQ(p.start_block, 2u);
  EXPECT_EQ(p.mem_target, 0xc0100000u);
  EXPECT_EQ(p.dram[6], 0x00100620u);
}

// Headers of random words, and of plausible offsets with random damage:
// an image the finder gives a length lies whole inside the file.
TEST(FwprogBadInput, MutatedPackageHeadersFindOnlyImagesInsideTheFile)
{
  std::mt19937 rng(11);
  for (int i = 0; i < 5000; i++) {
    uint8_t raw[FW_HEADER_SIZE];
    for (uint8_t &b : raw)
      b = uint8_t(rng());
    fw_header_t h;
    fw_header_parse(raw, &h);
    if (i % 2) {
      // Ordered offsets as a packer writes them, then a few words changed.
      uint32_t at = FW_IMAGE_ALIGN;
      for (int k = 0; k < FW_IMAGES; k++) {
        uint32_t len = PART_HEADER_SIZE + rng() % 100000;
        h.image[k] = {at, at + len};
        at = (at + len + FW_IMAGE_ALIGN - 1) / FW_IMAGE_ALIGN * FW_IMAGE_ALIGN;
      }
      for (int k = int(rng() % 3); k > 0; k--) {
        fw_pair_t &pr = h.image[rng() % FW_IMAGES];
        (rng() % 2 ? pr.a : pr.b) = rng() % 2 ? uint32_t(rng()) : 0;
      }
    }
    uint32_t file_size = i % 3 ? uint32_t(rng() % 800000) : uint32_t(rng());
    (void)fwprog_check_header(&h);
    uint32_t lengths[FW_IMAGES];
    int rc = fwprog_find_images(&h, lengths, file_size);
    ASSERT_LE(rc, 0);
    for (int k = 0; k < FW_IMAGES; k++) {
      if (!lengths[k])
        continue;
      EXPECT_GE(lengths[k], uint32_t(PART_HEADER_SIZE));
      EXPECT_LE(uint64_t(h.image[k].a) + lengths[k], uint64_t(file_size)) << i << " image " << k;
    }
  }
}

}  // namespace
