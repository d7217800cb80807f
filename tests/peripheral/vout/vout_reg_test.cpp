// The output device registries: entry numbers outside the table are
// refused by the register calls and the dispatchers, an empty record gives
// every dispatcher its empty value, a filled one is called with the
// registry's copy of the record and the caller's arguments.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "peripheral/hdmi.h"
#include "peripheral/vout/vout_dev.h"
#include "peripheral/vout/vout_reg.h"

namespace {

// What the operations saw: the record's name and the arguments.
std::vector<std::string> seen;

void note(const char *name, std::initializer_list<uint32_t> args)
{
  std::string s = name;
  for (uint32_t a : args)
    s += " " + std::to_string(a);
  seen.push_back(s);
}

struct Case {
  const char *call;
  std::function<int()> fn;
  int empty;       // result with an empty slot
  int filled;      // result with the slot filled
  const char *op;  // what the operation saw
};

void clear_all()
{
  for (uint32_t n = 0; n < VOUT_DEV_ENTRIES; n++) {
    lcd_unregister_device(n);
    tve_unregister_device(n);
    vout_dev3_unregister_device(n);
    hdmi_unregister_device(n);
  }
  vdec_unregister_device();
}

}  // namespace

TEST(VoutRegistry, EmptyAndFilledSlotsAndEntryNumbers)
{
  uint8_t state[0x700] = {};
  uint8_t audio[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::vector<Case> cases = {
      {"lcd_op_54", [] { return lcd_op_54(0, 1, 2); }, -1, 5, "L 1 2"},
      {"lcd_op_adjust_b", [] { return lcd_op_adjust_b(0, 3); }, -1, 0, "L 3"},
      {"lcd_op_78", [] { return lcd_op_78(0, 4); }, -1, 0, "L 4"},
      {"lcd_op_7c", [] { return lcd_op_7c(0, 6); }, 0xff, 9, "L 6"},
      {"tve_op_config", [] { return tve_op_config(0, 5, 2); }, -1, 5, "T 5 2 0"},
      {"tve_op_setup_pal", [] { return tve_op_setup_pal(0, 1, 0); }, -1, 0, "T 1 0"},
      {"vout_dev3_op_54", [] { return vout_dev3_op_54(0, 7, 8); }, -1, 5, "D 7 8"},
      {"vout_dev3_op_74", [] { return vout_dev3_op_74(0, 1, 2, 3); }, -1, 0, "D 1 2 3"},
      {"hdmi_op_set_csc", [] { return hdmi_op_set_csc(0, 2); }, 0xffff, 5, "H 2"},
      {"hdmi_op_audio_setup", [] { return hdmi_op_audio_setup(0, 11, 48000); }, -1, 0, "H 11 48000"},
      {"hdmi_op_startup_hook", [] { return hdmi_op_startup_hook(0); }, -1, 1, "H"},
      {"hdmi_vout_config", [] { return hdmi_vout_config(0, 1, 2); }, -1, 5, "H 1 2"},
  };

  clear_all();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    seen.clear();
    EXPECT_EQ(c.fn(), c.empty);
    EXPECT_TRUE(seen.empty());
  }
  EXPECT_EQ(hdmi_get_physical_address(0), 0xffff);
  EXPECT_EQ(vdec_op_get_lock(), 0x80);

  // Records built on the stack; the registries keep copies.
  {
    lcd_dev_t l{};
    strcpy(l.name, "L");
    l.op_54 = [](lcd_dev_t *d, uint32_t a, uint32_t b) { return note(d->name, {a, b}), 5; };
    l.adjust_b = [](lcd_dev_t *d, uint32_t v) { return note(d->name, {v}), 5; };
    l.op_78 = [](lcd_dev_t *d, uint32_t *v) { return note(d->name, {*v}), 5; };
    l.op_7c = [](lcd_dev_t *d, uint32_t *v) { return note(d->name, {*v}), 9; };
    tve_dev_t t{};
    strcpy(t.name, "T");
    t.config = [](tve_dev_t *d, uint32_t m, uint32_t f, uint32_t e) { return note(d->name, {m, f, e}), 5; };
    t.setup_pal = [](tve_dev_t *d, uint32_t a, uint32_t b) { return note(d->name, {a, b}), 5; };
    vout_dev3_t x{};
    strcpy(x.name, "D");
    x.op_54 = [](vout_dev3_t *d, uint32_t a, uint32_t b) { return note(d->name, {a, b}), 5; };
    x.op_74 = [](vout_dev3_t *d, uint32_t a, uint32_t b, uint32_t c) { return note(d->name, {a, b, c}), 5; };
    hdmi_dev_t h{};
    strcpy(h.name, "H");
    h.set_csc = [](hdmi_dev_t *d, uint32_t v) { return note(d->name, {v}), 5; };
    h.audio_setup = [](hdmi_dev_t *d, uint32_t a, uint32_t b) { return note(d->name, {a, b}), 5; };
    h.hpd_level = [](hdmi_dev_t *d) { return note(d->name, {}), 1; };
    h.config = [](hdmi_dev_t *d, uint32_t m, uint32_t f) { return note(d->name, {m, f}), 5; };
    h.state = state;
    h.audio_info = audio;
    EXPECT_EQ(lcd_register_device(0, &l), 0);
    EXPECT_EQ(tve_register_device(0, &t), 0);
    EXPECT_EQ(vout_dev3_register_device(0, &x), 0);
    EXPECT_EQ(hdmi_register_device(0, &h), 0);
    // Outside the table or without a record: refused, nothing stored.
    EXPECT_EQ(lcd_register_device(2, &l), -1);
    EXPECT_EQ(tve_register_device(0x10000, &t), -1);
    EXPECT_EQ(vout_dev3_register_device(2, &x), -1);
    EXPECT_EQ(hdmi_register_device(2, &h), -1);
    EXPECT_EQ(hdmi_register_device(1, nullptr), -1);
    EXPECT_EQ(hdmi_unregister_device(5), -1);
    memset(&l, 0, sizeof l);
    memset(&h, 0, sizeof h);
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    seen.clear();
    EXPECT_EQ(c.fn(), c.filled);
    EXPECT_EQ(seen, (std::vector<std::string>{c.op}));
  }
  // Entry 1 is still empty; entry 2 does not exist.
  EXPECT_EQ(lcd_op_54(1, 1, 2), -1);
  EXPECT_EQ(lcd_op_54(2, 1, 2), -1);
  EXPECT_EQ(vout_dev3_op_54(2, 1, 2), -1);
  EXPECT_EQ(hdmi_op_set_csc(2, 1), 0xffff);
  EXPECT_EQ(hdmi_get_device(2), nullptr);

  state[HDMI_STATE_PHYS_ADDR] = 0x10;
  state[HDMI_STATE_PHYS_ADDR + 1] = 0x02;
  EXPECT_EQ(hdmi_get_physical_address(0), 0x1002);
  uint8_t copy[16] = {};
  EXPECT_EQ(hdmi_get_audio_info(0, copy), 0);
  EXPECT_EQ(memcmp(copy, audio, 16), 0);
  EXPECT_EQ(hdmi_get_audio_info(1, copy), -1);
  clear_all();
}
