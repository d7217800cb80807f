// Runs a test body as a task on the board with the services the audio
// hardware road needs: interrupts, GPIO, I2C, DMA, the codec lock and the
// I2S configuration hooked to its records.
#pragma once

#include <vector>

#include "audio/adda.h"
#include "audio/i2s.h"
#include "comsvc/gpio/gpio.h"
#include "comsvc/idc/idc.h"
#include "comsvc/irq/irq.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "peripheral/dma.h"
#include "sim/models/board_fixture.h"
#include "sim/models/rct/rct_model.h"

namespace audio_hw {

// A "HEAP" pool of its own in DRAM, away from the tests' buffers.
constexpr uint32_t HEAP_BASE = 0xc3000000u;
constexpr uint32_t HEAP_SIZE = 0x100000u;

inline int run(std::function<void()> body)
{
  return board_fixture::run([&] {
    printk_preinit();
    irq_port_init();
    irq_table_init();
    gpio_init();
    ASSERT_EQ(idc_init(), 0);
    ASSERT_EQ(dma_init(), 0);
    ASSERT_EQ(adda_lock_create(), 0);
    T_CMPL heap = {TA_TFIFO, HEAP_SIZE, reinterpret_cast<VP>(uintptr_t(HEAP_BASE))};
    ASSERT_EQ(cre_mpl(HEAP_MPL_ID, &heap), E_OK);
    i2s_cfg_hook();
    body();
  });
}

// The audio PLL's register writes since the last call.
inline std::vector<rct_model_apll_write_t> pll_writes()
{
  std::vector<rct_model_apll_write_t> out;
  for (int i = 0; i < rct_model_apll_trace_count(); i++) {
    rct_model_apll_write_t w;
    if (rct_model_apll_trace_get(i, &w) == 0)
      out.push_back(w);
  }
  rct_model_apll_trace_clear();
  return out;
}

}  // namespace audio_hw
