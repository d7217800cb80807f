// Firmware partitions on the board's chip: the partition table written and
// read on the boot device, images written past bad blocks and read back by
// byte offset.
#include <string.h>

#include <zlib.h>

#include "fio/fwpart/fwpart.h"
#include "base/crc.h"
#include "base/byteorder.h"
#include "fio/fwprog/fwprog.h"
#include "nand_fixture.h"

using namespace nandtest;

TEST_F(NandTest, ThePartitionTableIsRepairedWrittenAndReadBackPastAnUnreadableCopy)
{
  make_chip(nand_chip_board_geom);
  boot([this] {
    ptb_t t;
    memset(&t, 0xff, sizeof(t));
    EXPECT_EQ(fwprog_get_ptb(&t), 0) << "an erased partition reads";
    EXPECT_EQ(t.part[0].magic, 0xffffffffu);
    put_le32(t.dev.pri_addr, 0xc0100000u);  // an odd-offset field (dev magic still wrong)
    ASSERT_EQ(fwprog_set_ptb(&t), 0);
    ptb_t back;
    ASSERT_EQ(fwprog_get_ptb(&back), 0);
    EXPECT_EQ(back.dev.auto_boot, 1);
    EXPECT_STREQ(back.dev.cmdline, "mmc8=disable");
    EXPECT_EQ(back.part[PTB_SLOT_PBA].magic, 0xffffffffu) << "the pba slot is left as it is";
    for (int s = 0; s < PTB_SLOT_PBA; s++)
      EXPECT_EQ(back.part[s].magic, PTB_MAGIC);
    // The table's CRC as zlib computes it over the same bytes.
    uint8_t bytes[PTB_SIZE];
    memcpy(bytes, &back, sizeof(bytes));
    EXPECT_EQ(crc32_update(0, bytes, sizeof(bytes)), uint32_t(crc32(0, bytes, sizeof(bytes))));

    // The first good block cannot be read: the next copy is used.
    const uint32_t first = flpart_get_layout()->part[FLPART_PTB].start;
    back.dev.sn[0] = 'X';
    ASSERT_EQ(nand_dev_erase(first + 1), 0);
    ASSERT_EQ(nand_dev_prog(first + 1, 0, 4, &back, NAND_AREA_MAIN_ECC), 0);
    ASSERT_EQ(nand_chip_flip_bit(chip, page_of(first, 0), 3, 0), 0);
    ASSERT_EQ(nand_chip_flip_bit(chip, page_of(first, 0), 4, 0), 0);
    ptb_t again;
    ASSERT_EQ(fwprog_get_ptb(&again), 0);
    EXPECT_EQ(again.dev.sn[0], 'X');
  });
}

TEST_F(NandTest, FirmwareImagesAreReadByOffsetPastEveryBadBlockTheWriterSkipped)
{
  make_chip(nand_chip_board_geom);
  // dsp: its second block bad. pri: 33 bad blocks, more than the list holds.
  const uint32_t dsp = 737, pri = 33;
  ASSERT_EQ(nand_chip_mark_factory_bad(chip, dsp + 1), 0);
  for (uint32_t b = 0; b < 33; b++)
    ASSERT_EQ(nand_chip_mark_factory_bad(chip, pri + 2 * b), 0);
  boot([] {
    const uint32_t bs = 16384;
    auto img = pattern(3 * bs + 1000, 7);
    ASSERT_EQ(fwprog_nand_write_buf(img.data(), uint32_t(img.size()), dsp, 128, nullptr, nullptr), 0);
    ASSERT_EQ(fwpart_init(), 0);
    ASSERT_EQ(fwpart_scan_bad_blocks(FLPART_DSP), 0);
    EXPECT_EQ(fwpart_get()->bb[FLPART_DSP].count, 1u);
    uint32_t base = fwpart_get_offset(FLPART_DSP);
    EXPECT_EQ(base, dsp * bs);
    std::vector<uint8_t> back(img.size());
    ASSERT_EQ(fwpart_read(base, back.data(), uint32_t(back.size())), int(back.size()));
    EXPECT_EQ(back, img);
    // Block 1 of the image lies in the third block of the partition.
    std::vector<uint8_t> part(100);
    ASSERT_EQ(fwpart_read(base + bs + 10, part.data(), 100), 100);
    EXPECT_EQ(memcmp(part.data(), img.data() + bs + 10, 100), 0);

    auto big = pattern(40 * bs, 8);
    ASSERT_EQ(fwprog_nand_write_buf(big.data(), uint32_t(big.size()), pri, 384, nullptr, nullptr), 0);
    ASSERT_EQ(fwpart_scan_bad_blocks(FLPART_PRI), 0);
    EXPECT_EQ(print_capture::count("Warning - partition 4too many bad blocks..."), 1);
    std::vector<uint8_t> tail(2 * bs);
    uint32_t at = fwpart_get_offset(FLPART_PRI) + 36 * bs;  // past the 32nd bad block
    ASSERT_EQ(fwpart_read(at, tail.data(), uint32_t(tail.size())), int(tail.size()));
    EXPECT_EQ(memcmp(tail.data(), big.data() + 36 * bs, tail.size()), 0);
  });
}

TEST_F(NandTest, TheDspAndRomEntriesOfThePartitionTableAreChecked)
{
  make_chip(nand_chip_board_geom);
  boot([] {
    ptb_t t;
    memset(&t, 0, sizeof(t));
    ptb_dev_set_default(&t.dev);
    for (auto &p : t.part)
      p.magic = PTB_MAGIC;
    t.part[PTB_SLOT_ROM] = {1, 1, 1, 4096, 0, 0x2, PTB_MAGIC};
    ASSERT_EQ(fwprog_set_ptb(&t), 0);
    EXPECT_EQ(fwpart_check_ptb_entry(FLPART_DSP), -2);
    EXPECT_EQ(fwpart_check_ptb_entry(FLPART_ROM), -4);
    EXPECT_EQ(fwpart_check_ptb_entry(FLPART_PRI), -1);
  });
}
