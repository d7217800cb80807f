// ADV7403 decoder model: two register maps behind one I2C address, the
// measured values of the selected input signal, and the lock interrupts a
// signal change raises.
#include "sim/models/adv7403_model.h"

#include <string.h>

#include "chip/adv7403.h"
#include "sim/models/idc_model.h"

namespace {

// What the decoder measures of a signal: block length of eight lines and
// field length in 28.636 MHz counts, lines per field, sync count, and the
// composite standard (bits 4-6 of status 1) or -1 for none.
struct measure {
  uint16_t block, field, lines;
  uint8_t sync;
  int composite;
};
constexpr measure SIGNALS[] = {
    {0, 0, 0, 0, -1},           // off
    {14560, 0, 294, 5, 0},      // NTSC: 8 x 1716 clocks of 27 MHz
    {14662, 0, 350, 5, 4},      // PAL: 8 x 1728
    {5091, 1859, 750, 9, -1},   // 720p at 60 Hz: 8 x 1650 clocks of 74.25 MHz
    {6788, 1859, 562, 20, -1},  // 1080i at 60 Hz: 8 x 2200
};

struct {
  uint8_t main[256], irq[256];
  uint8_t ptr;
  bool have_ptr;
  bool set_up;  // a format set-up written since the last reset
  adv7403_signal sig;
} m;

bool sub_map() { return (m.main[ADV7403_MAP_SELECT] & ADV7403_MAP_INT) != 0; }

uint8_t read_main(uint8_t r)
{
  const measure &s = SIGNALS[m.sig];
  switch (r) {
  case ADV7403_STDI_BL_HI: return s.block ? uint8_t(ADV7403_STDI_VALID | ((s.block >> 8) & 0x3f)) : 0;
  case ADV7403_STDI_BL_LO: return uint8_t(s.block);
  case ADV7403_STDI_LINES_HI: return uint8_t(s.sync << 3 | ((s.lines >> 8) & 7));
  case ADV7403_STDI_LINES_LO: return uint8_t(s.lines);
  case ADV7403_FIELD_HI: return uint8_t((s.field >> 8) & 0x1f);
  case ADV7403_FIELD_LO: return uint8_t(s.field);
  case ADV7403_STATUS1: return s.composite < 0 ? 0 : uint8_t(ADV7403_STATUS_LOCKED | s.composite << 4);
  default: return m.main[r];
  }
}

int on_start(void *, int read)
{
  if (!read)
    m.have_ptr = false;
  return 1;
}

int on_write(void *, uint8_t byte)
{
  if (!m.have_ptr) {
    m.ptr = byte;
    m.have_ptr = true;
    return 1;
  }
  uint8_t r = m.ptr++;
  if (sub_map() && r != ADV7403_MAP_SELECT) {
    if (r == ADV7403_INT1_CLEAR)
      m.irq[ADV7403_INT1_STATUS] &= uint8_t(~byte);
    else if (r != ADV7403_INT1_STATUS && r != ADV7403_INT_RAW)
      m.irq[r] = byte;
    return 1;
  }
  m.main[r] = byte;
  if (r == ADV7403_POWER && (byte & ADV7403_RESET)) {
    memset(m.main, 0, sizeof m.main);
    memset(m.irq, 0, sizeof m.irq);
    m.set_up = false;
  } else if (r != ADV7403_POWER && r != ADV7403_MAP_SELECT && r != ADV7403_AUTODETECT &&
             r != ADV7403_STDI_CTRL) {
    m.set_up = true;
  }
  return 1;
}

uint8_t on_read(void *, int)
{
  uint8_t r = m.ptr++;
  if (sub_map() && r != ADV7403_MAP_SELECT)
    return m.irq[r];
  return read_main(r);
}

const idc_dev_ops_t ops = {on_start, on_write, on_read, nullptr};

}  // namespace

int adv7403_model_attach(void)
{
  memset(&m, 0, sizeof m);
  return idc_model_add_device(ADV7403_I2C_CHANNEL, ADV7403_ADDR7, &ops, nullptr, "adv7403");
}

void adv7403_model_set_signal(enum adv7403_signal s)
{
  if (s < ADV7403_SIG_OFF || s > ADV7403_SIG_1080I60 || s == m.sig)
    return;
  bool was_cvbs = SIGNALS[m.sig].composite >= 0, is_cvbs = SIGNALS[s].composite >= 0;
  uint8_t &st = m.irq[ADV7403_INT1_STATUS];
  st |= s == ADV7403_SIG_OFF ? ADV7403_INT_UNLOCK : ADV7403_INT_LOCK;
  if (was_cvbs && !is_cvbs)
    st |= ADV7403_INT_CVBS_UNLOCK;
  if (is_cvbs)
    st |= ADV7403_INT_CVBS_LOCK;
  m.sig = s;
}

enum adv7403_signal adv7403_model_signal(void) { return m.sig; }

int adv7403_model_driving(void) { return m.set_up && m.sig != ADV7403_SIG_OFF; }
