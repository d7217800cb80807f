#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"
#include "sim/models/gpio_model.h"
#include "sim/models/idc_model.h"
#include "sim/models/intc_model.h"
#include "chip/gpio.h"
#include "chip/idc.h"

namespace {

void idc_set(uint32_t off, uint32_t v) { writel(IDC_BASE + off, v); }
uint32_t idc_reg(uint32_t off) { return readl(IDC_BASE + off); }

// Controller and banks attached in their reset state, no devices.
void idc_fresh()
{
  if (!bus_model_at(GPIO_BANK0_BASE)) {
    ASSERT_EQ(gpio_model_attach(), 0);
  } else {
    gpio_model_reset();
  }
  if (!bus_model_at(IDC_BASE)) {
    ASSERT_EQ(idc_model_attach(), 0);
  }
  idc_model_remove_all();
  idc_model_reset();
  idc_model_set_hang(0);
}

// A register device: the first written byte selects the register, later
// bytes write and reads return from there on; every callback is logged.
struct regdev {
  uint8_t regs[256] = {};
  uint8_t ptr = 0;
  bool have_ptr = false;
  int nack_after = -1;  // acknowledge only this many data bytes
  int written = 0;
  std::vector<std::string> log;
};

int rd_start(void *ctx, int read)
{
  auto *d = static_cast<regdev *>(ctx);
  d->log.push_back(read ? "S r" : "S w");
  if (!read)
    d->have_ptr = false;
  return 1;
}

int rd_write(void *ctx, uint8_t b)
{
  auto *d = static_cast<regdev *>(ctx);
  d->log.push_back("W " + std::to_string(b));
  if (!d->have_ptr) {
    d->ptr = b;
    d->have_ptr = true;
    return 1;
  }
  d->regs[d->ptr++] = b;
  return d->nack_after < 0 || ++d->written <= d->nack_after;
}

uint8_t rd_read(void *ctx, int ack)
{
  auto *d = static_cast<regdev *>(ctx);
  uint8_t b = d->regs[d->ptr++];
  d->log.push_back("R " + std::to_string(b) + (ack ? " a" : " n"));
  return b;
}

void rd_stop(void *ctx) { static_cast<regdev *>(ctx)->log.push_back("P"); }

const idc_dev_ops_t regdev_ops = {rd_start, rd_write, rd_read, rd_stop};

// Line 19 as seen on the interrupt controller, polled by register reads
// (each read lets virtual time pass).
bool wait_line(vtime_t limit)
{
  vtime_t end = vcpu_now() + limit;
  while (vcpu_now() < end) {
    if (intc_get_line(IDC_IRQ_LINE))
      return true;
    (void)idc_reg(IDC_ENR);
  }
  return intc_get_line(IDC_IRQ_LINE) != 0;
}

// One byte step: data, command, then the time until its interrupt (0 when
// none came within 10 ms).
vtime_t step(uint32_t cmd, int data = -1)
{
  if (data >= 0)
    idc_set(IDC_DATA, uint32_t(data));
  vtime_t t0 = vcpu_now();
  idc_set(IDC_CTRL, cmd);
  EXPECT_EQ(intc_get_line(IDC_IRQ_LINE), 0);  // a command lowers the line
  if (!wait_line(10 * VTIME_MS))
    return 0;
  return vcpu_now() - t0;
}

TEST(IdcModel, ByteStepsTakeTheirBitTimesAndRaiseLine19)
{
  int code = board_fixture::run([] {
    idc_fresh();
    regdev dev;
    dev.regs[0x10] = 0xab;
    dev.regs[0x11] = 0xcd;
    ASSERT_EQ(idc_model_add_device(0, 0x36, &regdev_ops, &dev, "dev"), 0);
    idc_set(IDC_ENR, IDC_ENR_ON);
    idc_set(IDC_PSLL, 0x0d);  // 269: 4 * 270 clocks of 108 MHz = 10 us a bit
    idc_set(IDC_PSLH, 0x01);
    EXPECT_EQ(idc_model_bit_ns(), 10 * VTIME_US);

    vtime_t t = step(IDC_CMD_START, 0x6c);
    EXPECT_GE(t, 100 * VTIME_US);  // START + 8 address bits + acknowledge
    EXPECT_LT(t, 110 * VTIME_US);
    t = step(IDC_CMD_BYTE, 0x10);
    EXPECT_GE(t, 90 * VTIME_US);
    EXPECT_LT(t, 100 * VTIME_US);
    EXPECT_NE(step(IDC_CMD_START, 0x6d), 0u);  // repeated START, read
    EXPECT_NE(step(IDC_CMD_BYTE), 0u);
    EXPECT_EQ(idc_reg(IDC_DATA), 0xabu);
    EXPECT_NE(step(IDC_CMD_LAST), 0u);
    EXPECT_EQ(idc_reg(IDC_DATA), 0xcdu);
    // STOP completes without an interrupt.
    idc_set(IDC_CTRL, IDC_CMD_STOP);
    EXPECT_FALSE(wait_line(1 * VTIME_MS));
    EXPECT_EQ(dev.log, (std::vector<std::string>{"S w", "W 16", "S r", "R 171 a", "R 205 n", "P"}));

    std::vector<int> kinds;
    for (int i = 0; i < idc_model_trace_count(); i++) {
      idc_model_event_t e;
      ASSERT_EQ(idc_model_trace_get(i, &e), 0);
      kinds.push_back(e.kind);
    }
    EXPECT_EQ(kinds, (std::vector<int>{IDC_EV_START, IDC_EV_WRITE, IDC_EV_START, IDC_EV_READ, IDC_EV_READ,
                                       IDC_EV_STOP}));
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(IdcModel, MissingAcknowledgeCompletesButEmptyOrHungBusesDoNot)
{
  int code = board_fixture::run([] {
    idc_fresh();
    idc_set(IDC_ENR, IDC_ENR_ON);
    // No device on the channel at all: nothing pulls the clock up.
    EXPECT_EQ(step(IDC_CMD_START, 0x6c), 0u);
    EXPECT_EQ(step(IDC_CMD_BYTE, 0x00), 0u);
    idc_set(IDC_CTRL, IDC_CMD_STOP);

    regdev dev;
    dev.nack_after = 1;
    ASSERT_EQ(idc_model_add_device(0, 0x36, &regdev_ops, &dev, "dev"), 0);
    // Nobody at 0x42, and a device that stopped answering: both complete,
    // a read gives the idle level.
    EXPECT_NE(step(IDC_CMD_START, 0x43), 0u);
    EXPECT_NE(step(IDC_CMD_LAST), 0u);
    EXPECT_EQ(idc_reg(IDC_DATA), 0xffu);
    idc_set(IDC_CTRL, IDC_CMD_STOP);
    ASSERT_EQ(idc_model_set_answer(0, 0x36, 0), 0);
    EXPECT_NE(step(IDC_CMD_START, 0x6c), 0u);
    EXPECT_NE(step(IDC_CMD_BYTE, 0x01), 0u);
    idc_set(IDC_CTRL, IDC_CMD_STOP);
    EXPECT_TRUE(dev.log.empty());

    // A data byte the device refuses completes as well.
    ASSERT_EQ(idc_model_set_answer(0, 0x36, 1), 0);
    EXPECT_NE(step(IDC_CMD_START, 0x6c), 0u);
    EXPECT_NE(step(IDC_CMD_BYTE, 0x00), 0u);
    EXPECT_NE(step(IDC_CMD_BYTE, 0x01), 0u);
    EXPECT_NE(step(IDC_CMD_BYTE, 0x02), 0u);  // not acknowledged
    idc_set(IDC_CTRL, IDC_CMD_STOP);
    idc_model_event_t e;
    ASSERT_EQ(idc_model_trace_get(idc_model_trace_count() - 2, &e), 0);
    EXPECT_EQ(e.kind, IDC_EV_WRITE);
    EXPECT_EQ(e.ack, 0);

    // A hung bus completes nothing, even for a good device.
    idc_model_set_hang(1);
    EXPECT_EQ(step(IDC_CMD_START, 0x6c), 0u);
    idc_model_set_hang(0);
    EXPECT_NE(step(IDC_CMD_START, 0x6c), 0u);
    idc_set(IDC_CTRL, IDC_CMD_STOP);

    // A disabled controller ignores commands.
    idc_set(IDC_ENR, IDC_ENR_OFF);
    EXPECT_EQ(step(IDC_CMD_START, 0x6c), 0u);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(IdcModel, Pin87InItsFunctionSelectsChannel1)
{
  int code = board_fixture::run([] {
    idc_fresh();
    regdev ch0, ch1;
    ASSERT_EQ(idc_model_add_device(0, 0x50, &regdev_ops, &ch0, "ch0"), 0);
    ASSERT_EQ(idc_model_add_device(1, 0x50, &regdev_ops, &ch1, "ch1"), 0);
    EXPECT_EQ(idc_model_add_device(1, 0x50, &regdev_ops, &ch1, "again"), -1);
    idc_set(IDC_ENR, IDC_ENR_ON);

    EXPECT_NE(step(IDC_CMD_START, 0xa0), 0u);
    idc_set(IDC_CTRL, IDC_CMD_STOP);
    writel(GPIO_BANK2_BASE + GPIO_FUNC, 1u << (87 - 64));
    EXPECT_NE(step(IDC_CMD_START, 0xa0), 0u);
    idc_set(IDC_CTRL, IDC_CMD_STOP);
    EXPECT_EQ(ch0.log, (std::vector<std::string>{"S w", "P"}));
    EXPECT_EQ(ch1.log, (std::vector<std::string>{"S w", "P"}));
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(IdcModel, FifoModeSendsItsBytesWithOneInterrupt)
{
  int code = board_fixture::run([] {
    idc_fresh();
    regdev dev;
    ASSERT_EQ(idc_model_add_device(0, 0x36, &regdev_ops, &dev, "dev"), 0);
    idc_set(IDC_ENR, IDC_ENR_ON);
    idc_set(IDC_FMCTRL, IDC_FMCTRL_START);
    for (uint32_t b : {0x6cu, 0x20u, 1u, 2u, 3u})
      idc_set(IDC_FMDATA, b);
    idc_set(IDC_CTRL, IDC_CMD_BYTE);
    idc_set(IDC_FMCTRL, IDC_FMCTRL_SEND);
    EXPECT_TRUE(wait_line(10 * VTIME_MS));
    idc_set(IDC_CTRL, IDC_CMD_LAST);
    idc_set(IDC_FMDATA, 4);
    idc_set(IDC_CTRL, IDC_CMD_BYTE);
    idc_set(IDC_FMCTRL, IDC_FMCTRL_FINISH);
    EXPECT_TRUE(wait_line(10 * VTIME_MS));
    idc_set(IDC_CTRL, IDC_CMD_LAST);
    EXPECT_FALSE(wait_line(1 * VTIME_MS));
    EXPECT_EQ(dev.log, (std::vector<std::string>{"S w", "W 32", "W 1", "W 2", "W 3", "W 4", "P"}));
    EXPECT_EQ(dev.regs[0x23], 4);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
