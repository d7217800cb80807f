/*
 * Boots a one-task kernel on the simulated board twice and checks what a reset clears and what it
 * keeps. The task marks DRAM and a register in the first boot and asks for a soft reset; in the
 * second it records the clock until the run limit stops it. The order is board_init, board_boot,
 * board_power_cycle, board_boot, with the state inspected between these calls. A second test
 * checks which model answers at given addresses.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "sim/board/board.h"
#include "sim/board/handover.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"
#include "platform/kernel/vcpu.h"

namespace {

constexpr uint32_t MARK = 0xc1000000u;
// Lies in the test program and not in the board's DRAM, so it survives the power cycle and tells
// the task which boot it is in.
int boots;
vtime_t last_seen;
alignas(16) uint8_t stack[16384];

void task(VP_INT)
{
  boots++;
  if (boots == 1) {
    *reinterpret_cast<volatile uint32_t *>(MARK) = 0x1234;
    writel(0x70170400, 5);  // an unmodelled register
    dly_tsk(300);
    board_soft_reset();
  }
  for (;;) {
    last_seen = vcpu_now();
    dly_tsk(1);
  }
}

const kernel_init_fn no_init[] = {nullptr};
const kernel_static_task_t tasks[] = {
    {1, TA_ACT, 10, reinterpret_cast<FP>(task), stack, sizeof stack},
};

TEST(Board, SoftResetIsAPowerCycleAndTheRunLimitSpansBoots)
{
  kernel_config_t cfg{};
  cfg.init_table = no_init;
  cfg.tasks = tasks;
  cfg.ntasks = 1;
  cfg.builtin_tick = 1;
  boots = 0;
  board_set_cmdline("a=b");
  board_set_run_limit(VTIME_S);
  ASSERT_EQ(board_init(), 0);

  EXPECT_EQ(board_boot(&cfg), BOARD_STOP_RESET);
  EXPECT_EQ(*reinterpret_cast<volatile uint32_t *>(MARK), 0x1234u);
  ASSERT_EQ(board_power_cycle(), 0);
  EXPECT_EQ(*reinterpret_cast<volatile uint32_t *>(MARK), 0u);  // DRAM cleared
  EXPECT_EQ(readl(0x70170400), 0u);                             // registers back to reset
  // The text starts behind eleven words: five of the CORE tag, four of MEM and the two header
  // words of the command line's tag.
  const char *text = reinterpret_cast<const char *>(uintptr_t(BOARD_ATAG_ADDR + 11 * 4));
  EXPECT_STREQ(text, "a=b");  // hand-over written again
  EXPECT_STREQ(bus_model_at(0x70005000), "uart");

  EXPECT_EQ(board_boot(&cfg), BOARD_STOP_POWER_OFF);
  EXPECT_EQ(boots, 2);
  // One virtual second in all: 300 ms in the first boot, the rest here.
  EXPECT_GE(last_seen, 695 * VTIME_MS);
  // The clock starts again with the second boot, so the task sees at most 1000 - 300 = 700 ms.
  EXPECT_LE(last_seen, 700 * VTIME_MS);

  board_set_run_limit(0);
  board_set_cmdline(nullptr);
}

TEST(Board, ModelsAreAttachedAtTheirAddresses)
{
  ASSERT_EQ(board_init(), 0);
  struct {
    uint32_t addr;
    const char *name;
  } want[] = {
      {0x60003000, "intc"},
      {0x7000b030, "timer"},
      {0x70005014, "uart"},
  };
  for (auto &w : want)
    EXPECT_STREQ(bus_model_at(w.addr), w.name) << std::hex << w.addr;
  for (int i = 0; i < board_model_count; i++)
    EXPECT_NE(board_models[i].attach, nullptr) << board_models[i].name;
}

}  // namespace
