// mknand: writes the NAND flash image of a factory-programmed board (the
// board's chip: main and spare bytes of every page): factory-bad blocks,
// the firmware partitions given (written past bad blocks with the
// controller's ECC, as the programmer writes them) and the partition table
// that describes them.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "boot/fwfmt/part_header.h"
#include "boot/fwfmt/ptb.h"
#include "fio/nand/flpart.h"
#include "fio/nand/nand.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "tools/common/read_file.h"

namespace {

constexpr uint32_t ROM_VERSION = 2u << 16 | 0;             // 2.0
// Year, month and day are packed as 16, 8 and 8 bits, here 0x07dc030d.
constexpr uint32_t ROM_DATE = 2012u << 16 | 3u << 8 | 13;  // 2012/3/13

// One partition's contents with the values its header is made from; part indexes the layout and,
// through ptb_slot_of, picks the table slot.
struct image {
  int part;
  std::vector<uint8_t> data;
  uint32_t version, date, mem_addr, flag;
};

void usage(FILE *f)
{
  fprintf(f,
          "usage: mknand [--rom IMAGE] [--dsp IMAGE] [--bad BLOCK]... OUTPUT\n"
          "Writes the NAND image of a factory-programmed board (%u blocks of %u pages of\n"
          "%u + %u bytes): factory-bad blocks, the partition images and the partition table.\n",
          nand_chip_board_geom.blocks_per_bank, nand_chip_board_geom.pages_per_block,
          nand_chip_board_geom.page, nand_chip_board_geom.spare);
}

// Tells a bad block by its mark in the spare bytes of its first four pages. A page that cannot be
// read counts as bad too.
bool bad(nand_chip_t *c, uint32_t block)
{
  const nand_chip_geom_t *g = nand_chip_geom(c);
  std::vector<uint8_t> spare(g->spare);
  // The mark is byte 5 of a 16-byte spare and byte 0 of any other size.
  uint32_t at = g->spare == 16 ? 5 : 0;
  for (uint32_t p = 0; p < 4; p++)
    if (nand_chip_read(c, block * g->pages_per_block + p, nullptr, spare.data()) != 0 || spare[at] != 0xff)
      return true;
  return false;
}

// Writes data into the partition's good blocks with the ECC in the spare.
bool write_part(nand_chip_t *c, const flpart_pair_t &p, const std::vector<uint8_t> &data)
{
  const nand_chip_geom_t *g = nand_chip_geom(c);
  std::vector<uint8_t> page(g->page), spare(g->spare);
  size_t done = 0;
  // A skipped bad block costs the partition its room: the data goes on in the next good block, and
  // none is written past the partition's end.
  for (uint32_t b = p.start; b < p.start + p.blocks && done < data.size(); b++) {
    if (bad(c, b))
      continue;
    for (uint32_t pg = 0; pg < g->pages_per_block && done < data.size(); pg++) {
      // The last page may be short: with 512-byte pages, 1300 bytes go out as 512, 512 and 276.
      size_t n = std::min<size_t>(g->page, data.size() - done);
      std::fill(page.begin(), page.end(), 0xff);
      std::copy(data.begin() + long(done), data.begin() + long(done + n), page.begin());
      // The ECC is computed over the whole page, so the data and its 0xff filling must be in place
      // first. Spare bytes the ECC does not set stay 0xff, as in erased flash.
      std::fill(spare.begin(), spare.end(), 0xff);
      nand_model_put_ecc(g, page.data(), spare.data());
      if (nand_chip_program(c, b * g->pages_per_block + pg, page.data(), spare.data()) != 0)
        return false;
      done += n;
    }
  }
  // False when the good blocks ran out first; empty data succeeds with nothing written.
  return done == data.size();
}

}  // namespace

int main(int argc, char **argv)
{
  std::vector<image> images;
  std::vector<uint32_t> bad_blocks;
  static const option longopts[] = {
      {"rom", required_argument, nullptr, 'r'},
      {"dsp", required_argument, nullptr, 'd'},
      {"bad", required_argument, nullptr, 'b'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  int o;
  while ((o = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
    switch (o) {
    case 'r':
    case 'd': {
      // Both kinds start from the ROM's version and date; the DSP then gets version 1.0 and its
      // own memory address, and keeps flag 0.
      image im{o == 'r' ? FLPART_ROM : FLPART_DSP, {}, ROM_VERSION, ROM_DATE, 0, o == 'r' ? 1u : 0u};
      if (o == 'd') {
        im.version = 1u << 16;
        im.mem_addr = 0xc34fffb0u;
      }
      if (!read_whole_file(optarg, &im.data)) {
        fprintf(stderr, "mknand: cannot read %s\n", optarg);
        return 1;
      }
      images.push_back(std::move(im));
      break;
    }
    case 'b': {
      char *end = nullptr;
      unsigned long v = strtoul(optarg, &end, 0);
      // Refuses text without digits, trailing characters as in 12x, and numbers outside the bank;
      // -1 wraps to a huge value and fails the range test.
      if (end == optarg || *end || v >= nand_chip_board_geom.blocks_per_bank) {
        fprintf(stderr, "mknand: --bad needs a block number below %u\n",
                nand_chip_board_geom.blocks_per_bank);
        return 2;
      }
      bad_blocks.push_back(uint32_t(v));
      break;
    }
    case 'h': usage(stdout); return 0;
    default: usage(stderr); return 2;
    }
  }
  if (optind + 1 != argc) {
    usage(stderr);
    return 2;
  }
  // The chip is built in a side file and renamed at the end, so a failed run leaves an existing
  // output as it was.
  std::string out = argv[optind], tmp = out + ".tmp";
  // A leftover of an interrupted run must not become the new chip's contents.
  unlink(tmp.c_str());
  nand_chip_t *c = nand_chip_open(tmp.c_str(), &nand_chip_board_geom, 1);
  if (!c)
    return 1;

  nand_dev_t dev{};
  dev.main_size = nand_chip_board_geom.page;
  dev.pages_per_block = nand_chip_board_geom.pages_per_block;
  flpart_layout_t layout;
  (void)flpart_build_layout(&dev, &layout);

  // The marks must be set before the first write, since write_part finds bad blocks only by
  // reading them.
  for (uint32_t b : bad_blocks)
    (void)nand_chip_mark_factory_bad(c, b);
  ptb_t ptb;
  // Slots of partitions that were not given stay all 0xff, apart from what ptb_repair changes.
  memset(&ptb, 0xff, sizeof(ptb));
  bool ok = true;
  for (const image &im : images) {
    const flpart_pair_t &p = layout.part[im.part];
    if (!write_part(c, p, im.data)) {
      fprintf(stderr, "mknand: the %s image (%zu bytes) does not fit its partition\n", flpart_name(im.part),
              im.data.size());
      ok = false;
      break;
    }
    // The header itself is not written to the partition; its raw bytes only serve to fill the
    // table slot.
    part_header_t h;
    part_header_make(&h, im.data.data(), uint32_t(im.data.size()), im.version, im.date, im.mem_addr, im.flag);
    uint8_t raw[PART_HEADER_SIZE];
    part_header_write(&h, raw);
    ptb_part_from_header(&ptb.part[ptb_slot_of(im.part)], raw);
  }
  if (ok) {
    // This has to precede the copy below, because the copy is what reaches the flash.
    ptb_repair(&ptb);
    std::vector<uint8_t> table(reinterpret_cast<uint8_t *>(&ptb),
                               reinterpret_cast<uint8_t *>(&ptb) + sizeof(ptb));
    ok = write_part(c, layout.part[FLPART_PTB], table);
    if (!ok)
      fprintf(stderr, "mknand: no good block for the partition table\n");
  }
  nand_chip_close(c);
  // After a failure the rename is not tried and only the side file is removed.
  if (!ok || rename(tmp.c_str(), out.c_str()) != 0) {
    unlink(tmp.c_str());
    if (ok)
      perror("mknand: rename");
    return 1;
  }
  return 0;
}
