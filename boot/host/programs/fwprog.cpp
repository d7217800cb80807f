// fwprog: the in-memory firmware programmer on the host. The package is
// put into DRAM at 0xc0100000 as a debugger would load it; the programmer
// writes its images into the NAND image, and the report block at
// 0xc00a0000 goes to --report FILE. Exit status 0 when every image of the
// package was programmed, 1 otherwise (or on a set-up failure), 2 for bad
// options.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "boot/hal/boot_map.h"
#include "boot/host/host_hal.h"
#include "boot/host/programs/host_prog.h"
#include "boot/prog/prog.h"

namespace {

// Reads the options and the whole package, opens the flash and card models, then hands them to the
// boot hardware layer and runs the same fwprog_main on DRAM memory. The order matters:
// boot_host_install maps DRAM, so the package copy and the report pointer come after it. The
// report is read back after the models are closed, since it lies in DRAM and not in a model.
void usage(FILE *f)
{
  fprintf(
      f,
      "usage: fwprog [--nand IMAGE] [--sd IMAGE] [--report FILE] [--nand-bad BLOCK]... [--strap HEX] PACKAGE\n"
      "  --nand IMAGE      the NAND image (default nand.bin; made from the factory image when missing)\n"
      "  --sd IMAGE        the card in the SD slot (a --strap with bits 4-7 boots from it)\n"
      "  --report FILE     the 36-byte report block\n"
      "  --nand-bad BLOCK  a factory-marked bad block (repeatable)\n"
      "  --strap HEX       the system-configuration straps (default 0: NAND boot)\n");
}

}  // namespace

int main(int argc, char **argv)
{
  const char *nand = "nand.bin", *report = nullptr, *sd = nullptr;
  uint32_t strap = 0;
  // Block numbers are only collected here; the chip to mark them on is opened once the options
  // have been accepted.
  std::vector<uint32_t> bad;
  static const option opts[] = {{"nand", required_argument, nullptr, 'n'},
                                {"report", required_argument, nullptr, 'r'},
                                {"nand-bad", required_argument, nullptr, 'b'},
                                {"strap", required_argument, nullptr, 's'},
                                {"sd", required_argument, nullptr, 'd'},
                                {"help", no_argument, nullptr, 'h'},
                                {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "", opts, nullptr)) != -1) {
    switch (c) {
    case 'n': nand = optarg; break;
    case 'r': report = optarg; break;
    case 'd': sd = optarg; break;
    // Base 0 reads 0x10 as 16 and 010 as 8, while the strap below is hexadecimal with or without a
    // prefix.
    case 'b': bad.push_back(uint32_t(strtoul(optarg, nullptr, 0))); break;
    case 's': strap = uint32_t(strtoul(optarg, nullptr, 16)); break;
    case 'h': usage(stdout); return 0;
    default: usage(stderr); return 2;
    }
  }
  if (optind + 1 != argc) {
    usage(stderr);
    return 2;
  }
  FILE *f = fopen(argv[optind], "rb");
  if (!f) {
    fprintf(stderr, "fwprog: cannot read %s\n", argv[optind]);
    return 1;
  }
  std::vector<uint8_t> pkg;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    pkg.insert(pkg.end(), buf, buf + n);
  fclose(f);
  // Checked before the cast to 32 bits and the copy into DRAM; a package that ends exactly at
  // BOOT_DRAM_END still fits.
  if (pkg.size() > BOOT_DRAM_END - BOOT_PRI_ADDR) {
    fprintf(stderr, "fwprog: %s does not fit the memory from 0x%08x\n", argv[optind], BOOT_PRI_ADDR);
    return 1;
  }
  nand_chip_t *chip = host_prog_open_nand("fwprog", nand);
  if (!chip)
    return 1;
  // Marked before fwprog_main runs, so that the programmer already meets these blocks as bad.
  for (uint32_t b : bad)
    nand_chip_mark_factory_bad(chip, b);
  sdcard_t *card = sd ? host_prog_open_sd("fwprog", sd) : nullptr;
  if (sd && !card) {
    host_prog_close_nand(chip);
    return 1;
  }
  host_prog_console();
  boot_host_cfg_t cfg = {};
  cfg.chip = chip;
  cfg.card = card;
  cfg.strap = strap;
  cfg.out = host_prog_putc;
  cfg.in = host_prog_getc;
  // The zero from the initialiser would name page 0, and h_nand_read would then fail each
  // main-area read of it.
  cfg.fail_read_page = 0xffffffffu;
  if (boot_host_install(&cfg) != 0) {
    host_prog_close_nand(chip);
    return 1;
  }
  uint8_t *mem = reinterpret_cast<uint8_t *>(uintptr_t(BOOT_PRI_ADDR));
  memcpy(mem, pkg.data(), pkg.size());
  fwprog_report_t *rep = reinterpret_cast<fwprog_report_t *>(uintptr_t(BOOT_REPORT_ADDR));
  int rc = fwprog_main(mem, uint32_t(pkg.size()), rep);
  host_prog_close_nand(chip);
  if (card)
    sdcard_close(card);
  if (report) {
    FILE *r = fopen(report, "wb");
    if (!r || fwrite(rep, 1, sizeof(*rep), r) != sizeof(*rep) || fclose(r) != 0) {
      fprintf(stderr, "fwprog: cannot write %s\n", report);
      return 1;
    }
  }
  // An unwritable report has already returned 1 above, even when the programming succeeded.
  return rc == 0 ? 0 : 1;
}
