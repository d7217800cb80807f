/*
 * Drives the I2C driver against a bus model and compares the traffic byte by byte. regdev plays
 * the device behind the bus: rd_start, rd_write and rd_read are called by the model through
 * regdev_ops, share the device's register pointer and so let a read follow the register number
 * written just before. wire turns the model's trace into one line of text for comparison. with_idc
 * prepares the board for a test and clears the trace after idc_init, so the trace shows only the
 * transfers of the test body. Failed steps are counted through the message they print.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "comsvc/gpio/gpio.h"
#include "comsvc/idc/idc.h"
#include "comsvc/irq/irq.h"
#include "comsvc/util/print_capture.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"
#include "sim/models/board_fixture.h"
#include "sim/models/gpio_model.h"
#include "sim/models/idc_model.h"
#include "sim/models/rct/rct_model.h"
#include "chip/gpio.h"
#include "chip/idc.h"

namespace {

// A device with a register pointer of reg_bytes bytes (sent first, high
// byte first) that auto-increments over a 64 KB register file.
struct regdev {
  // 65536 registers match the range of the 16-bit pointer, so an increment past 0xffff wraps to 0
  // and stays inside the vector.
  explicit regdev(int reg_bytes) : reg_bytes(reg_bytes), regs(65536) {}
  int reg_bytes;
  std::vector<uint8_t> regs;
  uint16_t ptr = 0;
  int ptr_bytes = 0;
};

int rd_start(void *ctx, int read)
{
  auto *d = static_cast<regdev *>(ctx);
  // Only a write START expects a new register number. A read START keeps the pointer, which is how
  // a read after a repeated START finds the register just sent.
  if (!read)
    d->ptr_bytes = 0;
  return 1;
}

int rd_write(void *ctx, uint8_t b)
{
  auto *d = static_cast<regdev *>(ctx);
  if (d->ptr_bytes < d->reg_bytes) {
    bool high = d->reg_bytes == 2 && d->ptr_bytes == 0;
    // With two register bytes, 0x30 gives 0x3000 and 0x0a then makes it 0x300a; with one, the byte
    // is the whole pointer.
    d->ptr = high ? uint16_t(b << 8) : d->reg_bytes == 2 ? uint16_t(d->ptr | b) : b;
    d->ptr_bytes++;
    return 1;
  }
  // Data begins once the register bytes are in; with reg_bytes 0 that is the first byte after the
  // address.
  d->regs[d->ptr++] = b;
  return 1;
}

uint8_t rd_read(void *ctx, int)
{
  auto *d = static_cast<regdev *>(ctx);
  return d->regs[d->ptr++];
}

const idc_dev_ops_t regdev_ops = {rd_start, rd_write, rd_read, nullptr};

// The wire as the model saw it: "S6c+" START with its address byte and
// whether it was acknowledged, "W30+" a byte written, "Rab-" a byte read
// without the master's acknowledge, "P" STOP.
std::string wire()
{
  std::string s;
  for (int i = 0; i < idc_model_trace_count(); i++) {
    idc_model_event_t e;
    idc_model_trace_get(i, &e);
    // The longest item, such as S6c+, takes 4 characters and the terminator.
    char item[8];
    const char *k = e.kind == IDC_EV_START ? "S" : e.kind == IDC_EV_WRITE ? "W" : "R";
    if (e.kind == IDC_EV_STOP)
      snprintf(item, sizeof item, "P");
    else
      snprintf(item, sizeof item, "%s%02x%c", k, e.byte, e.ack ? '+' : '-');
    s += (s.empty() ? "" : " ") + std::string(item);
  }
  return s;
}

// Runs body as a task on a board with the interrupt layer, the GPIO banks,
// the clock controller and the I2C controller, after idc_init.
void with_idc(std::function<void()> body)
{
  int code = board_fixture::run([&] {
    printk_preinit();
    if (!bus_model_at(0x70170000u)) {
      ASSERT_EQ(rct_model_attach(), 0);
    }
    if (!bus_model_at(GPIO_BANK0_BASE)) {
      ASSERT_EQ(gpio_model_attach(), 0);
    }
    if (!bus_model_at(IDC_BASE)) {
      ASSERT_EQ(idc_model_attach(), 0);
    }
    // Devices left by an earlier test refer to regdev objects that lived on that test's stack, so
    // they have to go before the bus is used again.
    idc_model_remove_all();
    // A hang switched on by a test that ended early would otherwise stall this one.
    idc_model_set_hang(0);
    irq_port_init();
    irq_table_init();
    ASSERT_EQ(idc_init(), 0);
    idc_model_trace_clear();
    body();
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Idc, SensorRegisterReadSendsWriteAddressRegisterThenRepeatedStart)
{
  with_idc([] {
    regdev sensor(2);
    sensor.regs[0x300a] = 0x56;
    sensor.regs[0x300b] = 0x53;
    // The model takes the 7-bit address while the driver takes the address byte: 0x36 << 1 is 0x6c
    // for writing, and 0x6d has the read bit set.
    ASSERT_EQ(idc_model_add_device(0, 0x36, &regdev_ops, &sensor, "sensor"), 0);
    // Filled with ones so that a high byte left unwritten would show.
    uint16_t buf[2] = {0xffff, 0xffff};
    EXPECT_EQ(idc_read(0, IDC_TYPE_REG16_8, 0x6d, 0x300a, buf, 2), 0);
    EXPECT_EQ(wire(), "S6c+ W30+ W0a+ S6d+ R56+ R53- P");
    EXPECT_EQ(buf[0], 0x56);  // zero-extended
    EXPECT_EQ(buf[1], 0x53);
    EXPECT_EQ(print_capture::count("IDC bus failure"), 0);
    // Channel 0: pin 87 is a plain output.
    gpio_model_pin_t pin;
    ASSERT_EQ(gpio_model_pin_state(87, &pin), 0);
    EXPECT_EQ(pin.mode, GPIO_MODEL_OUTPUT);
  });
}

TEST(Idc, TransferTypesLayOutRegisterAndItemsHighByteFirst)
{
  with_idc([] {
    regdev dev8(1), dev16(2), dev0(0);
    ASSERT_EQ(idc_model_add_device(0, 0x21, &regdev_ops, &dev8, "r8"), 0);
    ASSERT_EQ(idc_model_add_device(0, 0x36, &regdev_ops, &dev16, "r16"), 0);
    ASSERT_EQ(idc_model_add_device(0, 0x18, &regdev_ops, &dev0, "plain"), 0);
    // Types with 8-bit items send only the low byte, 0x34 and 0x78; 16-bit types send 0x12 0x34
    // 0x56 0x78.
    const uint16_t items[2] = {0x1234, 0x5678};
    struct Case {
      int type;
      uint16_t addr, reg;
      bool read;
      const char *wire;
    } cases[] = {
        {IDC_TYPE_REG8_8, 0x42, 0x1a, false, "S42+ W1a+ W34+ W78+ P"},
        {IDC_TYPE_REG8_16, 0x42, 0x1a, false, "S42+ W1a+ W12+ W34+ W56+ W78+ P"},
        {IDC_TYPE_REG16_16, 0x6c, 0x3800, false, "S6c+ W38+ W00+ W12+ W34+ W56+ W78+ P"},
        {IDC_TYPE_NOREG_8, 0x30, 0, false, "S30+ W34+ W78+ P"},
        // One 16-bit item: high byte acknowledged, low byte not.
        {IDC_TYPE_REG16_16, 0x6d, 0x3800, true, "S6c+ W38+ W00+ S6d+ R12+ R34- P"},
        {IDC_TYPE_REG8_8, 0x43, 0x1a, true, "S42+ W1a+ S43+ R12- P"},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.wire);
      idc_model_trace_clear();
      uint16_t in[2] = {};
      int r = c.read ? idc_read(0, c.type, c.addr, c.reg, in, 1)
                     : idc_write(0, c.type, c.addr, c.reg, items, 2);
      EXPECT_EQ(r, 0);
      EXPECT_EQ(wire(), c.wire);
      if (c.read) {
        EXPECT_EQ(in[0], c.type == IDC_TYPE_REG16_16 ? 0x1234 : 0x12);
      }
    }
    // No register phase at all.
    uint16_t in[2] = {};
    idc_model_trace_clear();
    // The earlier write without a register stored 0x34 and 0x78 at 0 and 1 and left the pointer at
    // 2; rewinding it lets the read return them as 0x3478.
    dev0.ptr = 0;
    EXPECT_EQ(idc_read_nosub(0, IDC_TYPE_NOREG_16, 0x31, in, 1), 0);
    EXPECT_EQ(wire(), "S31+ R34+ R78- P");
    EXPECT_EQ(in[0], 0x3478);
  });
}

TEST(Idc, StepsThatNeverCompleteFailTheTransfer)
{
  with_idc([] {
    // No device on the bus: each of the five steps waits 1000 ms and prints.
    uint16_t buf[1] = {0};
    vtime_t t0 = vcpu_now();
    EXPECT_EQ(idc_read(0, IDC_TYPE_REG16_8, 0x6d, 0x300a, buf, 1), -1);
    EXPECT_GE(vcpu_now() - t0, 5 * 1000 * VTIME_MS);
    // The five steps are the START with 0x6c, the two register bytes, the repeated START with 0x6d
    // and the one byte read.
    EXPECT_EQ(print_capture::count("IDC bus failure"), 5);

    // A hung bus fails a write to a device that is there.
    regdev dev(1);
    ASSERT_EQ(idc_model_add_device(0, 0x21, &regdev_ops, &dev, "dev"), 0);
    idc_model_set_hang(1);
    EXPECT_EQ(idc_write(0, IDC_TYPE_REG8_8, 0x42, 0x01, buf, 1), -1);
    // The write has three steps, START, register and one data byte, which add to the five messages
    // already in the ring.
    EXPECT_EQ(print_capture::count("IDC bus failure"), 5 + 3);
    idc_model_set_hang(0);

    // Once the bus is back, no stale completion confuses the next transfer.
    EXPECT_EQ(idc_write(0, IDC_TYPE_REG8_8, 0x42, 0x01, buf, 1), 0);
    EXPECT_EQ(print_capture::count("IDC bus failure"), 8);
  });
}

TEST(Idc, MissingAcknowledgeGoesUnnoticed)
{
  with_idc([] {
    regdev dev(1);
    dev.regs[1] = 0x77;
    ASSERT_EQ(idc_model_add_device(0, 0x21, &regdev_ops, &dev, "dev"), 0);
    ASSERT_EQ(idc_model_set_answer(0, 0x21, 0), 0);
    uint16_t buf[1] = {0};
    EXPECT_EQ(idc_read(0, IDC_TYPE_REG8_8, 0x43, 0x01, buf, 1), 0);
    EXPECT_EQ(wire(), "S42- W01- S43- Rff- P");
    // The register holds 0x77, so 0xff shows that the device did not supply the byte.
    EXPECT_EQ(buf[0], 0xff);
    EXPECT_EQ(print_capture::count("IDC bus failure"), 0);
  });
}

TEST(Idc, BadArgumentsAreRefused)
{
  with_idc([] {
    uint16_t buf[1] = {0};
    EXPECT_EQ(idc_read(2, IDC_TYPE_REG8_8, 0x43, 0, buf, 1), -1);
    EXPECT_EQ(idc_write(-1, IDC_TYPE_REG8_8, 0x42, 0, buf, 1), -1);
    EXPECT_EQ(idc_write(0, 12, 0x42, 0, buf, 1), -1);
    EXPECT_EQ(idc_read(0, IDC_TYPE_REG8_8, 0x43, 0, nullptr, 1), -1);
    EXPECT_EQ(idc_read_ddc(0, 0, 0, buf, -1), -1);
    EXPECT_EQ(wire(), "");
  });
}

TEST(Idc, SpeedModesProgramTheRoundedPrescaler)
{
  with_idc([] {
    // idc_init leaves speed mode 2.
    EXPECT_EQ(idc_model_prescaler(), 2699u);
    struct {
      int mode;
      uint32_t prescaler;
    } cases[] = {{1, 269}, {2, 2699}, {0, 67}, {7, 67}};
    // Mode 7 programs the same prescaler as mode 0.
    for (auto &c : cases) {
      EXPECT_EQ(idc_set_speed(0, c.mode), 0);
      EXPECT_EQ(idc_model_prescaler(), c.prescaler) << c.mode;
    }
    EXPECT_EQ(idc_set_speed(0, 1), 0);
    // 269 is 0x10d, split into a low byte of 0x0d and a high byte of 0x01.
    EXPECT_EQ(readl(IDC_BASE + IDC_PSLL), 0x0du);
    EXPECT_EQ(readl(IDC_BASE + IDC_PSLH), 0x01u);
    EXPECT_EQ(idc_set_speed(1, 1), -1);
  });
}

TEST(Idc, DdcReadUsesChannel1AtSlowSpeedAndRestoresTheMode)
{
  with_idc([] {
    // The segment device has no register byte, so the segment number arrives as data and lands in
    // regs[0]; the other takes one byte as its offset.
    regdev segment(0), edid(1);
    for (int i = 0; i < 256; i++)
      edid.regs[i] = uint8_t(i ^ 0x5a);
    ASSERT_EQ(idc_model_add_device(1, IDC_DDC_SEGMENT >> 1, &regdev_ops, &segment, "seg"), 0);
    ASSERT_EQ(idc_model_add_device(1, IDC_DDC_EDID >> 1, &regdev_ops, &edid, "edid"), 0);
    // Set to a mode other than the one idc_init leaves, so the check below proves that the
    // caller's mode comes back and not the default.
    ASSERT_EQ(idc_set_speed(0, 1), 0);
    std::vector<uint16_t> buf(4, 0xffff);
    EXPECT_EQ(idc_read_ddc(1, 1, 0x80, buf.data(), 4), 0);
    EXPECT_EQ(wire(), "S60+ W01+ Sa0+ W80+ Sa1+ Rda+ Rdb+ Rd8+ Rd9- P");
    EXPECT_EQ(buf, (std::vector<uint16_t>{0xda, 0xdb, 0xd8, 0xd9}));
    EXPECT_EQ(segment.regs[0], 1);
    EXPECT_EQ(idc_model_prescaler(), 269u);  // mode 1 again
    gpio_model_pin_t pin;
    ASSERT_EQ(gpio_model_pin_state(87, &pin), 0);
    EXPECT_EQ(pin.mode, GPIO_MODEL_FUNC);
  });
}

TEST(Idc, FifoWriteDeliversEveryItemInOrder)
{
  with_idc([] {
    regdev dev(2);
    ASSERT_EQ(idc_model_add_device(0, 0x36, &regdev_ops, &dev, "dev"), 0);
    std::vector<uint16_t> items(150);
    for (size_t i = 0; i < items.size(); i++)
      items[i] = uint16_t(i * 7 + 1);
    EXPECT_EQ(idc_write_fifo(0, IDC_TYPE_REG16_8, 0x6c, 0x1000, items.data(), int(items.size())), 0);
    for (size_t i = 0; i < items.size(); i++)
      ASSERT_EQ(dev.regs[0x1000 + i], uint8_t(items[i])) << i;
    // The register behind the last item is still 0, so no extra byte was sent.
    EXPECT_EQ(dev.regs[0x1000 + items.size()], 0);
    std::string w = wire();
    EXPECT_EQ(w.substr(0, 14), "S6c+ W10+ W00+");
    EXPECT_EQ(w.substr(w.size() - 1), "P");
    EXPECT_EQ(print_capture::count("IDC bus failure"), 0);
  });
}

}  // namespace
