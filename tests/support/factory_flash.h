// The board's flash as the factory programs it: a NAND image with the DSP's
// microcode partition, made by the build's mknand and opened as a chip. The
// image is unlinked at once: the open chip keeps the file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/fat/image_disk.h"
#include "sim/models/nand_chip.h"

namespace factory_flash {

inline nand_chip_t *with_microcode()
{
  std::string nand = imgdisk::tmp_name("factory.nand"), out;
  EXPECT_EQ(imgdisk::sh(std::string(TEST_BINARY_DIR) + "/tools/mknand/mknand --dsp " + TEST_BINARY_DIR +
                            "/sim/dsp/dsp.part " + nand,
                        &out),
            0)
      << out;
  nand_chip_t *chip = nand_chip_open(nand.c_str(), &nand_chip_board_geom, 0);
  unlink(nand.c_str());
  return chip;
}

}  // namespace factory_flash
