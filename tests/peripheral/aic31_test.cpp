// The AIC31 codec driver against the codec's model on the I2C bus: the
// initialisation's register sequence, the reset pulse on the first call
// only, the rate codes, volume, bypass and output switches.
#include <gtest/gtest.h>

#include <vector>

#include "chip/aic31.h"
#include "comsvc/gpio/gpio.h"
#include "comsvc/idc/idc.h"
#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "comsvc/util/print_capture.h"
#include "peripheral/aic31.h"
#include "sim/models/aic31_model.h"
#include "sim/models/board_fixture.h"

namespace {

using regs = std::vector<std::pair<int, int>>;

// Brings up printing, interrupts, GPIO and the I2C bus before body, then empties the model's write
// trace so that body starts with none recorded. A failed idc_init leaves the lambda before body
// runs. The result is the fixture's stop code, which each test compares with BOARD_STOP_POWER_OFF.
int run(std::function<void()> body)
{
  return board_fixture::run([&] {
    printk_preinit();
    irq_port_init();
    irq_table_init();
    gpio_init();
    ASSERT_EQ(idc_init(), 0);
    aic31_model_trace_clear();
    body();
  });
}

// Drains the model's trace into (register, value) pairs in write order. Because it also clears the
// trace, each call returns just the writes since the previous one, and a bare call serves to
// discard set-up writes.
regs written()
{
  regs out;
  for (int i = 0; i < aic31_model_trace_count(); i++) {
    aic31_model_write_t w;
    EXPECT_EQ(aic31_model_trace_get(i, &w), 0);
    out.push_back({w.reg, w.value});
  }
  aic31_model_trace_clear();
  return out;
}

// The initialisation on a codec fresh from reset, at 48000 and 44100 Hz
// (register 7 bit 7 selects the 44.1 kHz reference).
regs init_sequence(int bit7)
{
  // The third pair holds only if register 7 read 0 beforehand, since that step changes bit 7
  // alone. Registers 43 and 44 are written three times, 0x0c, 0x0c and 0x20, so 0x20 is what
  // remains.
  return {{0, 0},     {0, 0},     {7, bit7},  {2, 0},     {7, bit7 | 0x0a}, {9, 0x08},  {12, 0},
          {14, 0x80}, {15, 0x7f}, {16, 0x7f}, {21, 0x84}, {22, 0x84},       {19, 0x7c}, {24, 0x78},
          {25, 0x40}, {26, 0x80}, {29, 0x80}, {27, 0x96}, {30, 0x96},       {37, 0xc0}, {40, 2},
          {42, 0x20}, {43, 0x0c}, {44, 0x0c}, {47, 0x80}, {64, 0x80},       {51, 0x9d}, {65, 0x9d},
          {82, 0x80}, {92, 0x80}, {86, 0x0d}, {93, 0x0d}, {37, 0xc0},       {43, 0x0c}, {44, 0x0c},
          {43, 0x20}, {44, 0x20}};
}

TEST(Aic31, InitWritesItsSequencePulsesResetOnceAndReportsTheFlags)
{
  int code = run([] {
    aic31_use_rate(48000);
    aic31_init();
    EXPECT_EQ(written(), init_sequence(0));
    EXPECT_EQ(aic31_model_resets(), 1u);
    EXPECT_TRUE(print_capture::has_line("TLV320AIC31 ADC flag (0x44)"));
    EXPECT_TRUE(print_capture::has_line("TLV320AIC31 DAC flag (0xc0)"));
    EXPECT_EQ(aic31_model_reg(AIC31_LDAC_VOL), 0x20);

    // A second initialisation gives no reset pulse: the registers it does
    // not write keep their values (here 28, set by hand).
    ASSERT_EQ(aic31_write_reg(28, 0x55), 0);
    aic31_use_rate(44100);
    // Drops the write to 28 from the trace, so that the indices into second count from the
    // initialisation's first write.
    written();
    aic31_init();
    EXPECT_EQ(aic31_model_resets(), 1u);
    EXPECT_EQ(aic31_model_reg(28), 0x55);
    regs second = written();
    ASSERT_GE(second.size(), 5u);
    // Register 7 still holds 0x0a from the first initialisation, so setting bit 7 gives 0x8a
    // already here, where a fresh codec would show 0x80.
    EXPECT_EQ(second[2], std::make_pair(7, 0x8a));  // bit 7 kept by the read-modify-write
    EXPECT_EQ(second[4], std::make_pair(7, 0x8a));
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Aic31, RateRegistersAndRateCodes)
{
  int code = run([] {
    const struct {
      uint32_t rate;
      uint8_t code, valid, bit7;
    } rates[] = {{8000, 14, 1, 0}, {11025, 13, 1, 0},      {12000, 12, 1, 0}, {16000, 11, 1, 0},
                 {22050, 8, 1, 0}, {24000, 7, 1, 0},       {32000, 6, 1, 0},  {44100, 3, 1, 0x80},
                 {48000, 2, 1, 0}, {96000, 0xff, 0xff, 0}, {0, 0xff, 0xff, 0}};
    // Gives register 7 other bits to preserve: 44100 must then write 0x80 | 0x0a = 0x8a, and 48000
    // after it must go back to 0x0a. The unsupported rates 96000 and 0 answer 0xff in both bytes,
    // yet still write the registers with bit 7 clear.
    ASSERT_EQ(aic31_write_reg(AIC31_DATAPATH, 0x0a), 0);
    for (const auto &r : rates) {
      SCOPED_TRACE(r.rate);
      uint8_t out[2] = {0, 0};
      aic31_rate_code(r.rate, out);
      EXPECT_EQ(out[0], r.code);
      EXPECT_EQ(out[1], r.valid);
      aic31_use_rate(r.rate);
      written();
      aic31_set_sample_rate();
      EXPECT_EQ(written(), (regs{{0, 0}, {7, r.bit7 | 0x0a}, {2, 0}}));
    }
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Aic31, VolumeMuteBypassAndOutputs)
{
  int code = run([] {
    // Both sides of the limit: 60 is written unchanged as 0x3c, while 61 becomes 0xff, on both
    // channels.
    aic31_set_dac_volume(60);
    aic31_set_dac_volume(61);
    EXPECT_EQ(written(), (regs{{43, 0x3c}, {44, 0x3c}, {43, 0xff}, {44, 0xff}}));

    aic31_dac_off();
    EXPECT_EQ(aic31_model_reg(AIC31_DAC_POWER) & 0xc0, 0);
    EXPECT_EQ(aic31_model_reg(AIC31_DAC_FLAG), 0);
    aic31_dac_on();
    EXPECT_EQ(aic31_model_reg(AIC31_DAC_POWER) & 0xc0, 0xc0);
    // The volume of 61 had left 0xff here; after off and on, bit 7 is clear.
    EXPECT_EQ(aic31_model_reg(43), 0x7f);
    written();

    tlv320aic31_set_bypass(1);
    tlv320aic31_set_bypass(0);
    // Neither 0 nor 1, so it prints the message and writes nothing: the eight pairs below belong
    // to the first two calls.
    tlv320aic31_set_bypass(2);
    EXPECT_EQ(written(),
              (regs{{88, 0x80}, {91, 0x80}, {63, 0x80}, {67, 0x80}, {88, 0}, {91, 0}, {63, 0}, {67, 0}}));
    EXPECT_EQ(print_capture::count("tlv320aic31_set_bypass has wrong parameter !!!"), 1);

    // Starting values that show the switch touching only bits 0 and 3 (0x09): 0xf0 becomes 0xf9
    // and 0xff becomes 0xf6, with the upper halves kept.
    ASSERT_EQ(aic31_write_reg(65, 0xf0), 0);
    ASSERT_EQ(aic31_write_reg(86, 0xff), 0);
    ASSERT_EQ(aic31_write_reg(93, 0x00), 0);
    written();
    aic31_set_outputs(0x1);
    EXPECT_EQ(written(), (regs{{65, 0xf9}, {86, 0xf6}, {93, 0x00}}));
    aic31_set_outputs(0x4);
    EXPECT_EQ(written(), (regs{{65, 0xf0}, {86, 0xff}, {93, 0x09}}));

    // The argument acts as a mute flag, not a gain: 1 mutes both channels, and 0 writes the same
    // values to these four registers as the initialisation does.
    aic31_set_adc_pga(1);
    EXPECT_EQ(written(), (regs{{15, 0x80}, {16, 0x80}, {26, 0}, {29, 0}}));
    EXPECT_EQ(aic31_adc_muted(), 1);
    aic31_set_adc_pga(0);
    EXPECT_EQ(written(), (regs{{15, 0x7f}, {16, 0x7f}, {26, 0x80}, {29, 0x80}}));
    EXPECT_EQ(aic31_adc_muted(), 0);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
