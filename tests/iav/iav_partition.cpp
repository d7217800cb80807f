// The microcode partition on the board's NAND flash, for the tests and the
// DSP benchmark.
#include <unistd.h>

#include <string>

#include "fio/fwpart/fwpart.h"
#include "fio/nand/nand.h"
#include "fio/nand/nand_fixture.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "iav_fixture.h"

namespace iavfix {
// The partition as a factory-programmed board holds it: in the dsp partition
// of the NAND flash (read by the loader for its image table) and, as the boot
// loader leaves it, loaded 0x50 bytes below the DSP memory.
void place_partition(const std::vector<uint8_t> &img)
{
  memcpy(reinterpret_cast<void *>(uintptr_t(UCLD_PART_LOAD_ADDR + 0x50)), img.data() + 0x50,
         img.size() - 0x50);
  static nand_chip_t *chip;
  std::string base = std::string(TEST_BINARY_DIR) + "/iav_dsp_" + std::to_string(getpid());
  std::string part = base + ".part", nand = base + ".nand";
  FILE *f = fopen(part.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(img.data(), 1, img.size(), f);
  fclose(f);
  std::string tool = std::string(TEST_BINARY_DIR) + "/tools/mknand/mknand --dsp " + part + " " + nand;
  ASSERT_EQ(system(tool.c_str()), 0);
  if (chip) {
    nand_ctrl_model_set_chip(nullptr);
    nand_chip_close(chip);
  }
  chip = nand_chip_open(nand.c_str(), &nand_chip_board_geom, 0);
  ASSERT_NE(chip, nullptr);
  unlink(part.c_str());
  unlink(nand.c_str());  // the open chip keeps the file
  nand_ctrl_model_set_chip(chip);
  // The storage start-up's share that the flash driver needs.
  gpio_init();
  ASSERT_EQ(dma_init(), 0);
  ASSERT_EQ(fio_lock_create(), 0);
  nandtest::install(FIO_IRQ, fio_isr);
  nandtest::install(FIO_DMA_IRQ, fio_dma_isr);
  ASSERT_EQ(nand_host_init(), 0);
  ASSERT_EQ(fwpart_init(), 0);
}
}  // namespace iavfix
