// OV5653 sensor model: register file behind the I2C model, group hold,
// power and reset lines, the exposure and gain the DSP stand-in reads.
#include "sim/models/ov5653_model.h"

#include <string.h>

#include "chip/ov5653.h"
#include "sim/models/gpio_model.h"
#include "sim/models/idc_model.h"
#include "sim/models/trace_ring.h"

namespace {

// Simulates the register side of the sensor. The callbacks in ops take two pointer bytes, then
// data bytes that write_reg traces and either holds or applies to one shared register array. The
// gain, geometry and exposure functions are computed from that array on demand. The power and
// reset lines raise no event here: on_start replays the GPIO trace at the start of a transfer and
// refuses it while the sensor is off.
struct held_write {
  uint16_t reg;
  uint8_t value;
};

struct sensor {
  // Indexed by the whole 16-bit address, so no pointer value can fall outside.
  uint8_t reg[0x10000];
  uint16_t ptr;
  int addr_bytes;  // bytes of the pointer taken in this write transfer
  bool holding;
  held_write held[256];
  int nheld;
  bool programmed;  // a register was written since power-on
  // Number of GPIO trace entries already looked at by powered().
  int gpio_seen;
};

sensor s;
trace_ring<ov5653_model_write_t, OV5653_MODEL_TRACE_MAX> trace;

// Leaves programmed and gpio_seen alone; ov5653_model_reset sets those.
void clear_regs()
{
  memset(s.reg, 0, sizeof s.reg);
  s.reg[OV5653_CHIP_ID] = OV5653_CHIP_ID_R1B;
  s.ptr = 0;
  s.addr_bytes = 0;
  s.holding = false;
  s.nheld = 0;
}

// False for a pin that is not driven as an output; *level is then unchanged, so callers preset it.
bool pin_level(int pin, int *level)
{
  gpio_model_pin_t p;
  if (gpio_model_pin_state(pin, &p) != 0 || p.mode != GPIO_MODEL_OUTPUT)
    return false;
  *level = p.level;
  return true;
}

// Follows the reset line since the last look (a low level clears the
// registers); true while the sensor can answer.
bool powered()
{
  int n = gpio_model_trace_count();
  // A count below the last one means the trace was restarted, so it is read from the beginning.
  if (n < s.gpio_seen)
    s.gpio_seen = 0;
  // Replays each change rather than the present level, so a low pulse between two transfers still
  // clears the registers.
  for (int i = s.gpio_seen; i < n; i++) {
    gpio_model_change_t c;
    if (gpio_model_trace_get(i, &c) == 0 && c.pin == OV5653_RESET_GPIO && c.level == 0)
      clear_regs();
  }
  s.gpio_seen = n;
  int pwdn = 0, rst = 1;
  bool pwdn_driven = pin_level(OV5653_PWDN_GPIO, &pwdn);
  bool rst_driven = pin_level(OV5653_RESET_GPIO, &rst);
  return (!pwdn_driven || pwdn == 0) && (!rst_driven || rst == 1);
}

void apply(uint16_t reg, uint8_t value)
{
  if (reg == OV5653_CHIP_ID)
    return;
  s.reg[reg] = value;
  if (reg == OV5653_SYS_CTRL && (value & 0x80)) {
    clear_regs();
    return;
  }
}

void write_reg(uint16_t reg, uint8_t value)
{
  // Traced before the hold is considered, so held writes appear in bus order.
  trace.add({reg, value});
  s.programmed = true;
  if (reg == OV5653_GROUP_HOLD) {
    if (value == OV5653_GROUP_START) {
      s.holding = true;
      s.nheld = 0;
    } else if (value == OV5653_GROUP_END) {
      s.holding = false;
    } else if (value == OV5653_GROUP_LAUNCH) {
      // Replays in arrival order, so the later of two writes to a register wins. A held software
      // reset zeroes nheld and thereby ends the loop.
      for (int i = 0; i < s.nheld; i++)
        apply(s.held[i].reg, s.held[i].value);
      s.nheld = 0;
    }
    return;
  }
  // Once 256 writes are held, further ones take effect at once.
  if (s.holding && s.nheld < int(sizeof s.held / sizeof s.held[0])) {
    s.held[s.nheld++] = {reg, value};
    return;
  }
  apply(reg, value);
}

int on_start(void *, int read)
{
  if (!powered())
    return 0;
  // A read keeps the pointer that an earlier write transfer set.
  if (!read)
    s.addr_bytes = 0;
  return 1;
}

int on_write(void *, uint8_t byte)
{
  if (s.addr_bytes < 2) {
    // Bytes 0x38, 0x08 give 0x3800, then 0x3808; the next two data bytes go to 0x3808 and 0x3809.
    s.ptr = uint16_t(s.addr_bytes == 0 ? byte << 8 : (s.ptr | byte));
    s.addr_bytes++;
    return 1;
  }
  write_reg(s.ptr, byte);
  s.ptr = uint16_t(s.ptr + 1);
  return 1;
}

uint8_t on_read(void *, int)
{
  uint8_t v = s.reg[s.ptr];
  s.ptr = uint16_t(s.ptr + 1);
  return v;
}

const idc_dev_ops_t ops = {on_start, on_write, on_read, nullptr};

uint32_t u16reg(uint16_t hi) { return uint32_t(s.reg[hi]) << 8 | s.reg[hi + 1]; }

}  // namespace

extern "C" {

int ov5653_model_attach(void)
{
  ov5653_model_reset();
  return idc_model_add_device(OV5653_I2C_CHANNEL, OV5653_ADDR7, &ops, nullptr, "ov5653");
}

void ov5653_model_reset(void)
{
  clear_regs();
  s.programmed = false;
  s.gpio_seen = gpio_model_trace_count();
  trace.clear();
}

uint8_t ov5653_model_reg(uint16_t reg) { return s.reg[reg]; }

int ov5653_model_trace_count(void) { return trace.count(); }
int ov5653_model_trace_get(int i, ov5653_model_write_t *out) { return trace.get(i, out); }
void ov5653_model_trace_clear(void) { trace.clear(); }

// The gain code: bits 0-3 a fraction of 1/16 above 1.0, each of bits 4-8
// doubles it.
uint32_t ov5653_model_gain_q10(void)
{
  // Code 0x018: the fraction 8 gives 1024 + 512 = 1536, bit 4 doubles it to 3072, a gain of 3.0.
  uint32_t code = (uint32_t(s.reg[OV5653_GAIN_H] & 1) << 8) | s.reg[OV5653_GAIN_L];
  uint32_t g = 1024 + (code & 0xf) * 64;
  for (int b = 4; b <= 8; b++)
    if (code & (1u << b))
      g *= 2;
  return g;
}

uint32_t ov5653_model_skip_bin(void)
{
  if (!s.programmed || !(s.reg[0x3621] & 0x80))
    return 1;
  return s.reg[0x5901] & 0x04 ? 8 : 2;
}

int ov5653_model_readout_geom(ov5653_model_geom_t *out)
{
  if (!s.programmed)
    return -1;
  // For 1280 x 720 with divisor 2 the readout is 2560 x 1440, so the origin is (16, 252).
  uint32_t w = u16reg(0x3808), h = u16reg(0x380a), d = ov5653_model_skip_bin();
  if (w == 0 || h == 0)
    return -1;
  auto origin = [](uint32_t full, uint32_t size) { return size < full ? ((full - size) / 2) & ~1u : 0u; };
  *out = {origin(2592, w * d), origin(1944, h * d), w, h, d};
  return 0;
}

uint32_t ov5653_model_exposure_ns(void)
{
  if (!s.programmed)
    return 0;
  uint64_t v = uint64_t(s.reg[OV5653_EXPO_H]) << 16 | uint64_t(s.reg[OV5653_EXPO_M]) << 8 |
               s.reg[OV5653_EXPO_L];
  // The exposure registers count lines in 1/16.
  return uint32_t(v * u16reg(OV5653_HTS_H) * 1000000000ull / OV5653_PCLK_HZ / 16);
}

uint32_t ov5653_model_exposure_q10(void)
{
  if (!s.programmed)
    return 1024;
  uint32_t v = uint32_t(s.reg[OV5653_EXPO_H]) << 16 | uint32_t(s.reg[OV5653_EXPO_M]) << 8 |
               s.reg[OV5653_EXPO_L];
  uint64_t hts = u16reg(OV5653_HTS_H);
  // exposure ns = lines x hts / pclk; against 10 ms.
  uint64_t ns_x16 = uint64_t(v) * hts * 1000000000ull / OV5653_PCLK_HZ;
  // 10 ms gives 1024. 20 ms gives 2048, and with a gain of 1536 the result is 3072.
  uint64_t q10 = ns_x16 * 1024 / 16 / 10000000ull;
  return uint32_t(q10 * ov5653_model_gain_q10() / 1024);
}

}  // extern "C"
