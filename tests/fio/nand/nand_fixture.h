// Fixture of the NAND tests: a board with the flash controller, DMA and a
// NAND chip model over a temporary image, a booted kernel with the services
// the driver needs (print ring, HEAP pool, interrupts, GPIO, DMA, the
// flash-I/O lock and handlers) and the host driver started.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "comsvc/gpio/gpio.h"
#include "comsvc/irq/irq.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "comsvc/util/print_capture.h"
#include "fio/nand/nand.h"
#include "fio/scardmgr/scardmgr.h"
#include "fio/scardmgr/scardmgr_internal.h"
#include "peripheral/dma.h"
#include "sim/board/board.h"
#include "platform/kernel/itron.h"
#include "platform/fat/fat_fixture.h"
#include "sim/models/board_fixture.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "chip/fio.h"

namespace nandtest {

inline std::string tmp_path(const char *name)
{
  const char *d = getenv("TMPDIR");
  std::string tmpl = std::string(d && *d ? d : "/tmp") + "/" + name + "-XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd >= 0)
    close(fd);
  unlink(tmpl.c_str());
  return tmpl;
}

using fattest::pattern;

// A geometry of a row of the chip table with fewer blocks (the tests touch
// the low blocks only).
inline nand_chip_geom_t geom_of(const char *name, uint32_t blocks)
{
  for (int i = 0; nand_chip_table[i]; i++) {
    const nand_chip_t *c = nand_chip_table[i];
    if (std::string(c->name).find(name) == std::string::npos)
      continue;
    nand_chip_geom_t g{};
    for (int k = 0; k < 4; k++)
      g.id[k] = uint8_t(c->id[k]);
    g.page = c->main_size;
    g.spare = c->spare_size;
    g.pages_per_block = c->pages_per_block;
    g.blocks_per_bank = blocks ? blocks : c->blocks_per_chip;
    g.banks = 1;
    g.plane_mask = c->plane_mask;
    return g;
  }
  return {};
}

inline void install(INTNO irq, irq_handler_t h)
{
  irq_config_type(irq, IRQ_TYPE_LEVEL_HIGH);
  ASSERT_EQ(irq_request(irq, 0, h, nullptr), 0);
  ASSERT_EQ(irq_enable_handler(irq, h), 0);
}

// The services of the storage start-up that the flash driver needs.
inline void start_services()
{
  printk_preinit();
  T_CMPL cm = {TA_TFIFO, 16u << 20, reinterpret_cast<VP>(uintptr_t(0xc1000000u))};
  ASSERT_EQ(cre_mpl(HEAP_MPL_ID, &cm), E_OK);
  irq_port_init();
  irq_table_init();
  gpio_init();
  ASSERT_EQ(dma_init(), 0);
  ASSERT_EQ(fio_lock_create(), 0);
  install(FIO_IRQ, fio_isr);
  install(FIO_DMA_IRQ, fio_dma_isr);
}

class NandTest : public ::testing::Test {
protected:
  void TearDown() override
  {
    nand_ctrl_model_set_chip(nullptr);
    if (chip)
      nand_chip_close(chip);
    if (!path.empty())
      unlink(path.c_str());
  }

  // A chip over a fresh image (or the given one).
  nand_chip_t *make_chip(const nand_chip_geom_t &g, const std::string &image = "")
  {
    // A fixture that makes a second chip removes the image it made for the first.
    if (made && path != image)
      unlink(path.c_str());
    made = image.empty();
    path = image.empty() ? tmp_path("nand.img") : image;
    chip = nand_chip_open(path.c_str(), &g, 1);
    EXPECT_NE(chip, nullptr);
    return chip;
  }

  // Boots with the chip on the board, starts the host driver, runs body.
  void boot(std::function<void()> body, std::function<void()> before = nullptr)
  {
    int code = board_fixture::run([&] {
      nand_ctrl_model_set_chip(chip);
      if (before)
        before();
      start_services();
      ASSERT_EQ(nand_host_init(), 0);
      body();
    });
    EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  }

  uint32_t page_of(uint32_t block, uint32_t page) const
  {
    return block * nand_chip_geom(chip)->pages_per_block + page;
  }

  std::string path;
  bool made = false;  // path is an image this fixture made
  nand_chip_t *chip = nullptr;
};

}  // namespace nandtest
