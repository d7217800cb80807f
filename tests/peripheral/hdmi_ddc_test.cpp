// The E-EDID read over the real E-DDC path: the sink model on I2C channel 1
// serving a fixture file, the I2C driver and the HDMI record's block read.
// What the reader makes of each fixture equals what it makes of the same
// blocks handed over directly; with no sink on the bus the read fails.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "comsvc/idc/idc.h"
#include "comsvc/irq/irq.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "peripheral/hdmi.h"
#include "peripheral/vout/vout_reg.h"
#include "platform/kernel/itron.h"
#include "sim/models/board_fixture.h"
#include "sim/models/eddc_model.h"

namespace {

const std::string FIXTURES = std::string(TEST_SOURCE_DIR) + "/tests/fixtures/edid/";

std::vector<uint8_t> load(const std::string &name)
{
  std::ifstream f(FIXTURES + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The same blocks without the bus: block 2 x segment + offset / 128.
std::vector<uint8_t> direct;
int direct_block(hdmi_dev_t *, uint32_t segment, uint32_t offset, uint8_t *buf)
{
  size_t block = 2 * segment + offset / 128;
  if ((block + 1) * 128 > direct.size())
    return -1;
  memcpy(buf, &direct[block * 128], 128);
  uint8_t sum = 0;
  for (int i = 0; i < 128; i++)
    sum = uint8_t(sum + buf[i]);
  return sum;
}

struct outcome {
  uint8_t edid_status, sink_kind, cable_status, phys_addr[2], color_cap;
  uint32_t audio_cap;
  hdmi_slot_t slots[HDMI_SLOTS];
};

outcome read_with(int (*block)(hdmi_dev_t *, uint32_t, uint32_t, uint8_t *))
{
  static hdmi_state_t s;
  memset(&s, 0, sizeof s);
  hdmi_dev_t d{};
  strcpy(d.name, "VEXA");
  d.edid_dump = block;
  EXPECT_EQ(hdmi_register_device(0, &d), 0);
  if (hdmi_edid_read(&s) == 0)
    (void)hdmi_edid_parse(&s);
  hdmi_unregister_device(0);
  outcome o{};
  o.edid_status = s.edid_status, o.sink_kind = s.sink_kind, o.cable_status = s.cable_status;
  memcpy(o.phys_addr, s.phys_addr, 2);
  o.color_cap = s.color_cap, o.audio_cap = s.audio_cap;
  memcpy(o.slots, s.slots, sizeof o.slots);
  return o;
}

void on_bus(const std::function<void()> &body)
{
  EXPECT_EQ(board_fixture::run([&] {
              printk_preinit();
              T_CMPL cm = {TA_TFIFO, 1u << 20, reinterpret_cast<VP>(uintptr_t(0xc1000000u))};
              ASSERT_EQ(cre_mpl(HEAP_MPL_ID, &cm), E_OK);
              irq_port_init();
              irq_table_init();
              ASSERT_EQ(idc_init(), 0);
              body();
              eddc_model_unplug();
            }),
            BOARD_STOP_POWER_OFF);
}

}  // namespace

TEST(HdmiDdc, EachFixtureReadsOverTheBusAsItReadsDirectly)
{
  for (const char *name : {"hdmi_tv.bin", "dvi_cea.bin", "edid13_no_ext.bin", "edid12.bin", "block_map.bin",
                           "many_ext.bin", "bad_checksum.bin", "timings33.bin"}) {
    outcome bus{}, mem{};
    direct = load(name);
    ASSERT_FALSE(direct.empty()) << name;
    on_bus([&] {
      ASSERT_EQ(eddc_model_plug_file((FIXTURES + name).c_str()), 0);
      bus = read_with(hdmi_edid_read_block);
      mem = read_with(direct_block);
    });
    EXPECT_EQ(bus.edid_status, mem.edid_status) << name;
    EXPECT_EQ(bus.sink_kind, mem.sink_kind) << name;
    EXPECT_EQ(bus.cable_status, mem.cable_status) << name;
    EXPECT_EQ(memcmp(bus.phys_addr, mem.phys_addr, 2), 0) << name;
    EXPECT_EQ(bus.color_cap, mem.color_cap) << name;
    EXPECT_EQ(bus.audio_cap, mem.audio_cap) << name;
    EXPECT_EQ(memcmp(bus.slots, mem.slots, sizeof bus.slots), 0) << name;
    if (std::string(name) == "hdmi_tv.bin") {
      EXPECT_EQ(bus.edid_status, 0);  // read whole and parsed
      EXPECT_EQ(bus.sink_kind, 2);
      EXPECT_EQ(bus.phys_addr[0], 0x10);
    }
  }
}

// A block of the second segment comes from segment pointer 1; without a
// sink on the bus the block read fails rather than passing a stale buffer.
TEST(HdmiDdc, SegmentOneAndNoSink)
{
  std::vector<uint8_t> map = load("block_map.bin");
  ASSERT_GE(map.size(), 4u * 128);
  std::vector<uint8_t> block2(128, 0), block0(128, 0x5a);
  int rc2 = -9, none = 0;
  on_bus([&] {
    ASSERT_EQ(eddc_model_plug(map.data(), map.size()), 0);
    rc2 = hdmi_edid_read_block(nullptr, 1, 0, block2.data());
    eddc_model_unplug();
    none = hdmi_edid_read_block(nullptr, 0, 0, block0.data());
  });
  EXPECT_EQ(rc2, 0);
  EXPECT_TRUE(std::equal(block2.begin(), block2.end(), map.begin() + 256));
  EXPECT_EQ(none, -1);
}
