// The output device registries and their dispatchers. Entry numbers are
// checked against the table; the class-3 slot at 0x54 gets the record and
// its two arguments.
#include "peripheral/vout/vout_reg.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "peripheral/hdmi.h"
#include "peripheral/vout/vout_dev.h"

namespace {

// Keeps static copies of the drivers' operation records and forwards numbered calls to the
// function pointers inside them. Registration goes through put and clear. A dispatcher turns the
// entry number into a pointer with lcd, tve, dev3 or hdmi and hands it, with a pointer to the
// wanted slot, to call or call0. A cleared entry is all zero, so its slots are null and its
// dispatchers answer with their empty value until a driver registers.
struct {
  vdec_dev_t vdec;
  uint32_t lcd_reserved, lcd_state;
  lcd_dev_t lcd[VOUT_DEV_ENTRIES];
  uint32_t tve_reserved;
  tve_dev_t tve[VOUT_DEV_ENTRIES];
  uint32_t dev3_reserved;
  vout_dev3_t dev3[VOUT_DEV_ENTRIES];
  uint32_t hdmi_flag;
  hdmi_dev_t hdmi[VOUT_DEV_ENTRIES];
} reg;

// The unsigned compare also rejects negative numbers: with two entries 0 and 1 pass, while -1
// arrives as 0xffffffff and fails.
bool in_table(uint32_t n) { return n < VOUT_DEV_ENTRIES; }

// Both checks come before the entry is touched. d must not point at the entry itself, for instance
// one obtained from hdmi_get_device: the memset would wipe the source before the copy.
template <typename T>
int put(T *table, uint32_t n, const T *d)
{
  if (!d || !in_table(n))
    return -1;
  memset(&table[n], 0, sizeof(T));
  table[n] = *d;
  // A name that fills all 80 bytes loses its last character here, so the stored copy can be read
  // as a C string.
  table[n].name[VOUT_DEV_NAME_LEN - 1] = 0;
  return 0;
}

// Zeroing makes each slot null, which is how call and call0 recognise an empty entry. Clearing an
// entry that is already empty also returns 0.
template <typename T>
int clear(T *table, uint32_t n)
{
  if (!in_table(n))
    return -1;
  memset(&table[n], 0, sizeof(T));
  return 0;
}

// The four lookups return null only for a number outside the table. An unregistered entry still
// gives a pointer, so the slot has to be tested as well.
lcd_dev_t *lcd(uint32_t n) { return in_table(n) ? &reg.lcd[n] : nullptr; }
tve_dev_t *tve(uint32_t n) { return in_table(n) ? &reg.tve[n] : nullptr; }
vout_dev3_t *dev3(uint32_t n) { return in_table(n) ? &reg.dev3[n] : nullptr; }
hdmi_dev_t *hdmi(uint32_t n) { return in_table(n) ? &reg.hdmi[n] : nullptr; }

// Calls slot op of entry d with the record first: the slot's result, or
// empty when the entry or the slot is missing.
template <typename D, typename Op, typename... A>
int call(D *d, Op D::*op, int empty, A... a)
{
  // The null test on d must come first, because the slot is read through d.
  if (!d || !(d->*op))
    return empty;
  // The driver receives the table's copy, not the record it registered, so changes it makes
  // through d last until the entry is registered again or cleared.
  return (d->*op)(d, a...);
}

// The same for the operations whose dispatcher answers 0 after the call.
template <typename D, typename Op, typename... A>
int call0(D *d, Op D::*op, A... a)
{
  if (!d || !(d->*op))
    return -1;
  (void)(d->*op)(d, a...);
  // The operation's own result is discarded: 0 says only that a slot was there and was called,
  // even if the driver reported an error.
  return 0;
}

}  // namespace

// There is a single decoder record, so no entry number is checked and null is the only refusal.
int vdec_register_device(const vdec_dev_t *d)
{
  if (!d)
    return -1;
  memset(&reg.vdec, 0, sizeof reg.vdec);
  reg.vdec = *d;
  reg.vdec.name[VOUT_DEV_NAME_LEN - 1] = 0;
  return 0;
}
int vdec_unregister_device(void)
{
  memset(&reg.vdec, 0, sizeof reg.vdec);
  return 0;
}
// Never null: before registration it points at a zeroed record, so callers must test the slot they
// want.
const vdec_dev_t *vdec_get_device(void) { return &reg.vdec; }

int lcd_register_device(uint32_t n, const lcd_dev_t *d) { return put(reg.lcd, n, d); }
int tve_register_device(uint32_t n, const tve_dev_t *d) { return put(reg.tve, n, d); }
int vout_dev3_register_device(uint32_t n, const vout_dev3_t *d) { return put(reg.dev3, n, d); }
int hdmi_register_device(uint32_t n, const hdmi_dev_t *d) { return put(reg.hdmi, n, d); }
int lcd_unregister_device(uint32_t n) { return clear(reg.lcd, n); }
int tve_unregister_device(uint32_t n) { return clear(reg.tve, n); }
int vout_dev3_unregister_device(uint32_t n) { return clear(reg.dev3, n); }
int hdmi_unregister_device(uint32_t n) { return clear(reg.hdmi, n); }
// Hands out the live table entry, so writes through the pointer change what the dispatchers use.
hdmi_dev_t *hdmi_get_device(uint32_t n) { return hdmi(n); }
uint32_t lcd_get_state(void) { return reg.lcd_state; }
// One flag serves both HDMI entries. It lies outside them, so registering or unregistering a
// device leaves it as it was.
uint32_t hdmi_get_flag(void) { return reg.hdmi_flag; }
void hdmi_set_flag(uint32_t v) { reg.hdmi_flag = v; }

// Video decoder: no record argument.
int vdec_op_init(void) { return reg.vdec.init ? reg.vdec.init() : -1; }
int vdec_op_detect_signal(uint32_t *out) { return reg.vdec.detect_signal ? reg.vdec.detect_signal(out) : -1; }

// The driver's result is passed through, so -1 can mean an empty slot or a failure reported by the
// driver.
int lcd_op_54(uint32_t n, uint32_t a, uint32_t b) { return call(lcd(n), &lcd_dev_t::op_54, -1, a, b); }
int lcd_op_config_dev(uint32_t n, uint32_t mode, uint32_t format)
{
  return call(lcd(n), &lcd_dev_t::config, -1, mode, format);
}
int lcd_op_adjust_a(uint32_t n, uint32_t v) { return call0(lcd(n), &lcd_dev_t::adjust_a, v); }
int lcd_op_adjust_b(uint32_t n, uint32_t v) { return call0(lcd(n), &lcd_dev_t::adjust_b, v); }
int lcd_op_adjust_c(uint32_t n, uint32_t v) { return call0(lcd(n), &lcd_dev_t::adjust_c, v); }
int lcd_op_set_panel_reg(uint32_t n, uint32_t v) { return call0(lcd(n), &lcd_dev_t::set_panel_reg, v); }
int lcd_op_70(uint32_t n, uint32_t v) { return call0(lcd(n), &lcd_dev_t::op_70, v); }
// The slot takes a pointer, here to this function's own parameter. It is valid only during the
// call, and a value the driver writes back through it is lost.
int lcd_op_78(uint32_t n, uint32_t v) { return call0(lcd(n), &lcd_dev_t::op_78, &v); }
int lcd_op_7c(uint32_t n, uint32_t v) { return call(lcd(n), &lcd_dev_t::op_7c, 0xff, &v); }

// Short form of the four-argument call, with extra fixed at 0.
int tve_op_config(uint32_t n, uint32_t mode, uint32_t format) { return tve_op_config4(n, mode, format, 0); }
int tve_op_config4(uint32_t n, uint32_t mode, uint32_t format, uint32_t extra)
{
  return call(tve(n), &tve_dev_t::config, -1, mode, format, extra);
}
int tve_op_start(uint32_t n) { return call0(tve(n), &tve_dev_t::start); }
int tve_op_set_output(uint32_t n, uint32_t on) { return call0(tve(n), &tve_dev_t::set_output, on); }
int tve_op_set_value(uint32_t n, uint32_t v) { return call0(tve(n), &tve_dev_t::set_value, v); }
int tve_op_setup_ntsc(uint32_t n, uint32_t a, uint32_t b)
{
  return call0(tve(n), &tve_dev_t::setup_ntsc, a, b);
}
int tve_op_setup_pal(uint32_t n, uint32_t a, uint32_t b)
{
  return call0(tve(n), &tve_dev_t::setup_pal, a, b);
}

int vout_dev3_op_54(uint32_t n, uint32_t a, uint32_t b)
{
  return call(dev3(n), &vout_dev3_t::op_54, -1, a, b);
}
int vout_dev3_op_config(uint32_t n, uint32_t mode, uint32_t format)
{
  return vout_dev3_op_config4(n, mode, format, 0);
}
int vout_dev3_op_config4(uint32_t n, uint32_t mode, uint32_t format, uint32_t extra)
{
  return call(dev3(n), &vout_dev3_t::config, -1, mode, format, extra);
}
int vout_dev3_op_5c(uint32_t n, uint32_t v) { return call0(dev3(n), &vout_dev3_t::op_5c, v); }
int vout_dev3_op_60(uint32_t n, uint32_t v) { return call0(dev3(n), &vout_dev3_t::op_60, v); }
int vout_dev3_op_start(uint32_t n) { return call0(dev3(n), &vout_dev3_t::start); }
int vout_dev3_op_68(uint32_t n, uint32_t v) { return call0(dev3(n), &vout_dev3_t::op_68, v); }
int vout_dev3_op_set(uint32_t n, uint32_t v) { return call0(dev3(n), &vout_dev3_t::set, v); }
int vout_dev3_op_70(uint32_t n, uint32_t a, uint32_t b, uint32_t c)
{
  return call0(dev3(n), &vout_dev3_t::op_70, a, b, c);
}
int vout_dev3_op_74(uint32_t n, uint32_t a, uint32_t b, uint32_t c)
{
  return call0(dev3(n), &vout_dev3_t::op_74, a, b, c);
}
// As in lcd_op_78, the driver gets the address of a local copy and must not keep it.
int vout_dev3_op_78(uint32_t n, uint32_t v) { return call0(dev3(n), &vout_dev3_t::op_78, &v); }
int vout_dev3_op_7c(uint32_t n, uint32_t v) { return call0(dev3(n), &vout_dev3_t::op_7c, v); }

int hdmi_op_init(uint32_t n, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
  return call(hdmi(n), &hdmi_dev_t::init, -1, a, b, c, d);
}
int hdmi_op_audio_setup(uint32_t n, uint32_t coding, uint32_t rate)
{
  return call0(hdmi(n), &hdmi_dev_t::audio_setup, coding, rate);
}
// Runs the shutdown slot. The flag is cleared only after the call, so the driver can still read
// the old value meanwhile; without a slot it stays unchanged. A driver result of -5 still gives 0
// here and clears the flag.
int hdmi_op_setup(uint32_t n)
{
  int rc = call0(hdmi(n), &hdmi_dev_t::shutdown);
  if (rc == 0)
    reg.hdmi_flag = 0;
  return rc;
}
int hdmi_op_test_output(uint32_t n, uint32_t v) { return call0(hdmi(n), &hdmi_dev_t::test_output, v); }
int hdmi_op_set_value(uint32_t n, uint32_t v) { return call0(hdmi(n), &hdmi_dev_t::set_value, v); }
int hdmi_op_start_output(uint32_t n) { return call(hdmi(n), &hdmi_dev_t::start_output, -1, 0u, 0u); }
int hdmi_op_edid_dump(uint32_t n, uint32_t segment, uint32_t offset, uint8_t *buf)
{
  return call(hdmi(n), &hdmi_dev_t::edid_dump, -1, segment, offset, buf);
}
int hdmi_op_set_csc(uint32_t n, uint32_t type) { return call(hdmi(n), &hdmi_dev_t::set_csc, 0xffff, type); }
int hdmi_op_7c(uint32_t n, hdmi_op_7c_arg_t *arg) { return call0(hdmi(n), &hdmi_dev_t::op_7c, arg); }
int hdmi_op_80(uint32_t n, hdmi_op_80_arg_t *arg) { return call0(hdmi(n), &hdmi_dev_t::op_80, arg); }
// A negative n becomes a large unsigned number in the cast and is refused by the table check.
int hdmi_op_startup_hook(int n) { return call(hdmi(uint32_t(n)), &hdmi_dev_t::hpd_level, -1); }

int hdmi_get_physical_address(uint32_t n)
{
  const hdmi_dev_t *d = hdmi(n);
  if (!d || !d->state)
    return 0xffff;
  // Read from the driver's memory at each call, so a later change shows up at once. Bytes 0x10,
  // 0x00 give 0x1000. The state record must reach at least offset 0x647.
  return d->state[HDMI_STATE_PHYS_ADDR] << 8 | d->state[HDMI_STATE_PHYS_ADDR + 1];
}

int hdmi_get_audio_info(uint32_t n, uint8_t *buf16)
{
  const hdmi_dev_t *d = hdmi(n);
  if (!d || !d->audio_info || !buf16)
    return -1;
  // Both buf16 and the driver's block must hold 16 bytes; the caller gets a snapshot, not a live
  // view.
  memcpy(buf16, d->audio_info, 16);
  return 0;
}

// Returns the CEC record's address as a number; 0 stands both for an entry outside the table and
// for a record that was not supplied.
uint32_t hdmi_get_word_90(uint32_t n)
{
  const hdmi_dev_t *d = hdmi(n);
  return d ? uint32_t(reinterpret_cast<uintptr_t>(d->cec)) : 0;
}
uint32_t hdmi_get_word_94(uint32_t n)
{
  const hdmi_dev_t *d = hdmi(n);
  return d ? d->spare : 0;
}
