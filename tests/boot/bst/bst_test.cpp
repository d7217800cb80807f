// Bootstrap over the board's chip model: the partition table from the
// first good block after block 0, the boot loader from blocks 0x11 on into
// 0xc0000000 past bad blocks, one page more for an exact multiple, and no
// boot loader for a strap without NAND boot.
#include <string.h>

#include <vector>

#include "boot/boot_fixture.h"
#include "boot/boot_images.h"
#include "boot/bst/bst.h"
#include "boot/fwfmt/part_id.h"
#include "boot/hal/boot_map.h"
#include "boot/prog/prog.h"

using BootBst = BootFixture;

TEST_F(BootBst, TheBootLoaderIsReadPastBadBlocksUntilMoreThanItsLengthIsIn)
{
  struct {
    uint32_t length, loaded;
  } cases[] = {{1000, 1024}, {1024, 1536}, {3 * 16384 + 7, 3 * 16384 + 512}};
  ASSERT_EQ(nand_chip_mark_factory_bad(chip, 1), 0);   // the table comes from block 2
  ASSERT_EQ(nand_chip_mark_factory_bad(chip, 18), 0);  // inside the boot loader's blocks
  for (auto &c : cases) {
    auto bld = boot_pattern(c.length, c.length);
    auto img = boot_image(bld, BOOT_LOADER_BASE);
    ASSERT_EQ(program_image(FLPART_BLD, img.data(), c.length), 0);
    memset(reinterpret_cast<void *>(uintptr_t(BOOT_LOADER_BASE)), 0, 4 * 16384);
    boot_jump = {};
    EXPECT_EQ(bst_main(), 0) << c.length;
    EXPECT_EQ(boot_jump.count, 1);
    EXPECT_EQ(boot_jump.entry, BOOT_LOADER_BASE);
    EXPECT_EQ(bst_loaded(), c.loaded) << c.length;
    EXPECT_EQ(memcmp(reinterpret_cast<void *>(uintptr_t(BOOT_LOADER_BASE)), bld.data(), c.length), 0)
        << c.length;
    uint32_t crc = 0, len = 0;
    bst_bld_entry(&crc, &len);
    EXPECT_EQ(len, c.length);
    EXPECT_EQ(crc, get_le32(img.data()));
  }
  // Strap bit 0: not a NAND boot, the boot loader is never reached.
  boot_host_cfg()->strap = 1;
  boot_jump = {};
  EXPECT_EQ(bst_main(), -1);
  EXPECT_EQ(boot_jump.count, 0);
}

TEST_F(BootBst, WithoutThePartitionTablesMagicWordsTheBootStops)
{
  // An erased flash: the table's words are 0xffffffff.
  EXPECT_EQ(bst_main(), -1);
  EXPECT_EQ(boot_jump.count, 0);
}
