// The board's NAND for whole-board shell tests: a copy of the factory
// image (partition table, microcode and the ROMFS of romfs/) in the NAND
// model, removed when the fixture goes.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "tests/shell/shell_board_fixture.h"

namespace shboard {

struct factory_nand {
  std::string path = imgdisk::tmp_name("nand.bin");
  nand_chip_t *chip = nullptr;

  factory_nand()
  {
    tool("cp " TEST_BINARY_DIR "/tools/mknand/board_nand.bin " + path);
    chip = nand_chip_open(path.c_str(), &nand_chip_board_geom, 0);
    EXPECT_NE(chip, nullptr);
  }
  ~factory_nand()
  {
    nand_ctrl_model_set_chip(nullptr);
    nand_chip_close(chip);
    unlink(path.c_str());
  }
  factory_nand(const factory_nand &) = delete;
  factory_nand &operator=(const factory_nand &) = delete;

  // For sdsys::boot's before_boot.
  std::function<void()> attach()
  {
    return [this] { nand_ctrl_model_set_chip(chip); };
  }
};

}  // namespace shboard
