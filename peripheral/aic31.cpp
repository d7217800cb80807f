// TLV320AIC31 audio codec driver.
#include "peripheral/aic31.h"

#include "chip/aic31.h"
#include "comsvc/gpio/gpio.h"
#include "comsvc/idc/idc.h"
#include "comsvc/print/printk.h"
#include "platform/kernel/itron.h"

namespace {

// Sets up the codec and changes its volume, mutes and routing by register writes over I2C. The
// helpers wr, rd and rmw go through aic31_write_reg and aic31_read_reg and drop the result, so a
// failed transfer does not stop a sequence. aic31_use_rate only stores the rate; it reaches the
// chip at the next aic31_init or aic31_set_sample_rate.
uint32_t first_init = 1;
uint32_t mic_muted;
uint32_t rate_hz = 48000;

struct rate_code {
  uint32_t hz;
  uint8_t code;
};
constexpr rate_code rate_codes[] = {
    {8000, 14}, {11025, 13}, {12000, 12}, {16000, 11}, {22050, 8},
    {24000, 7}, {32000, 6},  {44100, 3},  {48000, 2},
};

void wr(uint8_t reg, uint8_t value) { (void)aic31_write_reg(reg, value); }

uint8_t rd(uint8_t reg)
{
  uint16_t v = 0;
  (void)aic31_read_reg(reg, &v);
  return uint8_t(v);
}

// The bits in keep survive and set is ORed in afterwards: rmw(25, 0x3f, 0x40) turns 0x85 into
// 0x45.
void rmw(uint8_t reg, uint8_t keep, uint8_t set) { wr(reg, uint8_t((rd(reg) & keep) | set)); }

void set_44k_bit() { rmw(AIC31_DATAPATH, 0x7f, rate_hz == 44100 ? AIC31_DATAPATH_44K : 0); }

}  // namespace

extern "C" {

void aic31_use_rate(uint32_t hz) { rate_hz = hz; }

int aic31_write_reg(uint8_t reg, uint8_t value)
{
  uint16_t v = value;
  return idc_write(AIC31_I2C_CHANNEL, IDC_TYPE_REG8_8, AIC31_ADDR_WR, reg, &v, 1);
}

int aic31_read_reg(uint8_t reg, uint16_t *value)
{
  if (!value)
    return -1;
  *value = 0;
  return idc_read(AIC31_I2C_CHANNEL, IDC_TYPE_REG8_8, AIC31_ADDR_RD, reg, value, 1);
}

void aic31_init(void)
{
  // Later calls skip the pulse and its 60 ms and only rewrite the registers. The delays need task
  // context.
  if (first_init) {
    // Hardware reset: high, low, high, 20 ms each.
    (void)gpio_config(AIC31_RESET_GPIO, GPIO_MODE_OUTPUT);
    gpio_set(AIC31_RESET_GPIO);
    (void)dly_tsk(20);
    gpio_clr(AIC31_RESET_GPIO);
    (void)dly_tsk(20);
    gpio_set(AIC31_RESET_GPIO);
    (void)dly_tsk(20);
    first_init = 0;
  }
  wr(AIC31_PAGE, 0);
  wr(AIC31_PAGE, 0);
  set_44k_bit();
  wr(AIC31_RATE, 0);
  // Replaces bits 1 to 4 only, so bit 7 from set_44k_bit survives: 0x80 becomes 0x8a.
  rmw(AIC31_DATAPATH, uint8_t(~0x1e), 0x0a);
  rmw(AIC31_IFACE_B, uint8_t(~0x30), 0x08);
  static constexpr uint8_t adc_setup[][2] = {
      {12, 0}, {14, 0x80}, {15, 0x7f}, {16, 0x7f}, {21, 0x84}, {22, 0x84}, {19, 0x7c}, {24, 0x78},
  };
  for (const auto &w : adc_setup)
    wr(w[0], w[1]);
  rmw(25, 0x3f, 0x40);
  static constexpr uint8_t agc_setup[][2] = {{26, 0x80}, {29, 0x80}, {27, 0x96}, {30, 0x96}};
  for (const auto &w : agc_setup)
    wr(w[0], w[1]);
  printk("TLV320AIC31 ADC flag (0x%02x)", rd(AIC31_ADC_FLAG));
  static constexpr uint8_t dac_setup[][2] = {
      {37, 0xc0}, {40, 2},    {42, 0x20}, {43, 0x0c}, {44, 0x0c}, {47, 0x80}, {64, 0x80},
      {51, 0x9d}, {65, 0x9d}, {82, 0x80}, {92, 0x80}, {86, 0x0d}, {93, 0x0d},
  };
  for (const auto &w : dac_setup)
    wr(w[0], w[1]);
  // Comes before the volume writes, because it modifies whatever the volume registers hold; the
  // plain writes then fix the level at 0x20.
  aic31_dac_on();
  wr(AIC31_LDAC_VOL, 0x20);
  wr(AIC31_RDAC_VOL, 0x20);
  printk("TLV320AIC31 DAC flag (0x%02x)", rd(AIC31_DAC_FLAG));
}

void aic31_set_sample_rate(void)
{
  wr(AIC31_PAGE, 0);
  set_44k_bit();
  wr(AIC31_RATE, 0);
}

void aic31_rate_code(uint32_t rate, uint8_t out[2])
{
  if (!out)
    return;
  // Preset for an unknown rate: 22050 gives (8, 1), 96000 leaves (0xff, 0xff).
  out[0] = 0xff;
  out[1] = 0xff;
  for (const rate_code &r : rate_codes) {
    if (r.hz == rate) {
      out[0] = r.code;
      out[1] = 1;
    }
  }
}

void aic31_set_dac_volume(uint32_t volume)
{
  // 60 gives 0x3c, 61 and above give 0xff, which includes bit 7, the bit aic31_dac_on clears.
  uint8_t v = volume <= 60 ? uint8_t(volume & 0x7f) : 0xff;
  wr(AIC31_LDAC_VOL, v);
  wr(AIC31_RDAC_VOL, v);
}

void aic31_dac_on(void)
{
  rmw(AIC31_DAC_POWER, 0xff, AIC31_DAC_ON);
  rmw(AIC31_LDAC_VOL, 0x7f, 0);
  rmw(AIC31_RDAC_VOL, 0x7f, 0);
}

void aic31_dac_off(void)
{
  // Power goes off before the mute. The level bits are kept, so aic31_dac_on brings back the old
  // volume.
  rmw(AIC31_DAC_POWER, 0x3f, 0);
  rmw(AIC31_LDAC_VOL, 0xff, AIC31_VOL_MUTE);
  rmw(AIC31_RDAC_VOL, 0xff, AIC31_VOL_MUTE);
}

void aic31_set_adc_pga(int mute)
{
  wr(AIC31_LADC_PGA, mute ? 0x80 : 0x7f);
  wr(AIC31_RADC_PGA, mute ? 0x80 : 0x7f);
  wr(AIC31_AGC_L, mute ? 0 : 0x80);
  wr(AIC31_AGC_R, mute ? 0 : 0x80);
  // aic31_adc_muted reports this stored flag and does not read the chip.
  mic_muted = mute ? 1 : 0;
}

int aic31_adc_muted(void) { return int(mic_muted); }

void tlv320aic31_set_bypass(int mode)
{
  if (mode != 0 && mode != 1) {
    printk("tlv320aic31_set_bypass has wrong parameter !!!");
    return;
  }
  static constexpr uint8_t regs[] = {AIC31_BYPASS_C, AIC31_BYPASS_D, AIC31_BYPASS_A, AIC31_BYPASS_B};
  uint8_t v = mode ? 0x80 : 0;
  for (uint8_t reg : regs)
    wr(reg, v);
}

void aic31_set_outputs(uint32_t flags)
{
  // The value 9 sets bits 0 and 3 and the mask 0xf6 clears the same two, leaving the rest alone.
  // Flags 5 switches all three outputs on, flags 4 only the left and right pair.
  auto apply = [](uint8_t reg, bool on) { on ? rmw(reg, 0xff, 9) : rmw(reg, 0xf6, 0); };
  apply(AIC31_HPR_OUT, flags & 1);
  apply(AIC31_LEFT_LOP, flags & 4);
  apply(AIC31_RIGHT_LOP, flags & 4);
}

void aic31_soft_reset(void)
{
  // Puts the registers back to their defaults, so aic31_init has to run again afterwards.
  wr(AIC31_SOFT_RESET, 0x80);
  (void)dly_tsk(1);
}

void aic31_start(void) {}
void aic31_reserved_mode(uint32_t) {}
void aic31_reserved_vol(uint32_t) {}

}  // extern "C"
