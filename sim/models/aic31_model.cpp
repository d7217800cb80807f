// TLV320AIC31 codec model: register file behind the I2C model, flag
// registers, reset line.
#include "sim/models/aic31_model.h"

#include <string.h>

#include "chip/aic31.h"
#include "sim/models/gpio_model.h"
#include "sim/models/idc_model.h"
#include "sim/models/trace_ring.h"

namespace {

struct codec {
  uint8_t reg[AIC31_REGS];
  uint8_t ptr;
  bool have_ptr;  // the write transfer's first byte was taken
  unsigned resets;
  int gpio_seen;  // entries of the GPIO model's trace already looked at
};

codec st;
trace_ring<aic31_model_write_t, AIC31_MODEL_TRACE_MAX> trace;

void clear_regs()
{
  memset(st.reg, 0, sizeof st.reg);
  st.ptr = 0;
  st.have_ptr = false;
}

// Follows GPIO 40 since the last look: a low level resets the codec. True
// while the line holds it in reset.
bool in_reset()
{
  int n = gpio_model_trace_count();
  if (n < st.gpio_seen)
    st.gpio_seen = 0;
  for (int i = st.gpio_seen; i < n; i++) {
    gpio_model_change_t c;
    if (gpio_model_trace_get(i, &c) == 0 && c.pin == AIC31_RESET_GPIO && c.level == 0) {
      clear_regs();
      st.resets++;
    }
  }
  st.gpio_seen = n;
  gpio_model_pin_t pin;
  return gpio_model_pin_state(AIC31_RESET_GPIO, &pin) == 0 && pin.mode == GPIO_MODEL_OUTPUT && pin.level == 0;
}

uint8_t read_reg(uint8_t r)
{
  switch (r) {
  case AIC31_ADC_FLAG:  // ADCs powered (register 19 bit 2) and unmuted
    return (st.reg[AIC31_LADC_CTRL] & 0x04) && !(st.reg[AIC31_LADC_PGA] & 0x80) ? AIC31_ADC_FLAG_RUN : 0;
  case AIC31_DAC_FLAG:  // both DACs powered
    return (st.reg[AIC31_DAC_POWER] & AIC31_DAC_ON) == AIC31_DAC_ON ? AIC31_DAC_FLAG_RUN : 0;
  default: return st.reg[r % AIC31_REGS];
  }
}

int on_start(void *, int read)
{
  if (in_reset())
    return 0;
  if (!read)
    st.have_ptr = false;
  return 1;
}

int on_write(void *, uint8_t byte)
{
  if (!st.have_ptr) {
    st.ptr = byte % AIC31_REGS;
    st.have_ptr = true;
    return 1;
  }
  if (st.ptr != AIC31_ADC_FLAG && st.ptr != AIC31_DAC_FLAG)
    st.reg[st.ptr] = byte;
  trace.add({st.ptr, byte});
  if (st.ptr == AIC31_SOFT_RESET && (byte & 0x80))
    clear_regs();
  st.ptr = uint8_t((st.ptr + 1) % AIC31_REGS);
  return 1;
}

uint8_t on_read(void *, int)
{
  uint8_t v = read_reg(st.ptr);
  st.ptr = uint8_t((st.ptr + 1) % AIC31_REGS);
  return v;
}

const idc_dev_ops_t ops = {on_start, on_write, on_read, nullptr};

}  // namespace

extern "C" {

int aic31_model_attach(void)
{
  aic31_model_reset();
  return idc_model_add_device(AIC31_I2C_CHANNEL, AIC31_ADDR7, &ops, nullptr, "aic31");
}

void aic31_model_reset(void)
{
  clear_regs();
  st.resets = 0;
  st.gpio_seen = gpio_model_trace_count();
  trace.clear();
}

uint8_t aic31_model_reg(uint8_t reg) { return read_reg(reg % AIC31_REGS); }

int aic31_model_trace_count(void) { return trace.count(); }
int aic31_model_trace_get(int i, aic31_model_write_t *out) { return trace.get(i, out); }
void aic31_model_trace_clear(void) { trace.clear(); }
unsigned aic31_model_resets(void) { return st.resets; }

}  // extern "C"
