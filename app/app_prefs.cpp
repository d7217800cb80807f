// User preferences: the record, its defaults and the load with its checks.
#include "app/app_prefs.h"

#include <string.h>

#include "app/app_sys.h"
#include "comsvc/print/printk.h"
#include "fio/nvd/nvd.h"

// Keeps the preferences as a flat byte record in memory, read and written by byte offset. Loading
// accepts the stored record only when its size, version and reset mark pass, and otherwise stores
// the defaults and reads them back. The setters change memory alone, so a change lasts over a
// restart only after a save. The defaults must be patched before the load, which compares versions
// against them.
app_prefs_t app_prefs;

namespace {

constexpr uint8_t TUNING[] = {0x32, 0x32, 0x32, 0x60, 0x32, 0x01, 0x04, 0x20, 0x80, 0x00,
                              0x00, 0x02, 0x40, 0x6e, 0xaa, 0xd2, 0x06, 0x06, 0x08, 0x08,
                              0x32, 0x32, 0x2d, 0x28, 0x08, 0x20, 0x27, 0x2e, 0x36};
static_assert(sizeof TUNING == 0x35 - 0x18, "tuning bytes 0x18-0x34");

consteval app_prefs_t make_defaults()
{
  // Every byte not set below stays 0, including the reset mark, so stored defaults pass the check
  // at the next load.
  app_prefs_t p{};
  p.b[PREF_VERSION] = APP_PREFS_VERSION;
  p.b[PREF_MODE] = 2;
  p.b[0x07] = 1;
  p.b[0x15] = 1;
  p.b[0x16] = 0x96;
  // Entry i lands at offset 0x18 + i, so PREF_GOP_KIND at 0x1d takes entry 5.
  for (unsigned i = 0; i < sizeof TUNING; i++)
    p.b[0x18 + i] = TUNING[i];
  p.b[PREF_IMAGE_FLAG] = 1;
  p.b[PREF_FLICKER] = 2;
  p.b[PREF_VOLUME] = 5;
  p.b[PREF_PHOTO_SIZE] = 2;
  p.b[PREF_CHARGER] = 1;
  p.b[0x60] = 0x41;
  p.b[0x61] = 0x41;
  p.b[0x62] = 0x7d;
  p.b[PREF_EXPOSURE] = 6;
  return p;
}

// Works bytewise because fields may be unaligned. The highest byte goes in first: 0x17, 0x00 with
// n = 2 gives 0x0017. The sum off + n must not exceed APP_PREFS_SIZE.
uint32_t get_le(const app_prefs_t &p, uint32_t off, int n)
{
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; i--)
    v = (v << 8) | p.b[off + uint32_t(i)];
  return v;
}

// Stores the low n bytes of v and leaves the neighbours alone: 999 (0x03e7) with n = 2 becomes
// 0xe7, 0x03.
void set_le(app_prefs_t &p, uint32_t off, int n, uint32_t v)
{
  for (int i = 0; i < n; i++)
    p.b[off + uint32_t(i)] = uint8_t(v >> (8 * i));
}

}  // namespace

// Overwrites the record in memory, so unsaved changes are lost; a caller that wants to keep a
// field must read it beforehand.
void app_prefs_load_defaults(void)
{
  printk("Save default preference");
  (void)nvd_obj_save(0, 0, &app_prefs_defaults, APP_PREFS_SIZE);
  printk("Re-load default preference");
  if (nvd_obj_load(0, 0, &app_prefs, APP_PREFS_SIZE) < 0)
    app_prefs = app_prefs_defaults;  // a store that cannot be read still starts from the defaults
}

app_prefs_t app_prefs_defaults = make_defaults();

uint8_t app_pref_get8(uint32_t off) { return uint8_t(get_le(app_prefs, off, 1)); }
uint16_t app_pref_get16(uint32_t off) { return uint16_t(get_le(app_prefs, off, 2)); }
uint32_t app_pref_get32(uint32_t off) { return get_le(app_prefs, off, 4); }
void app_pref_set8(uint32_t off, uint8_t v) { set_le(app_prefs, off, 1, v); }
void app_pref_set16(uint32_t off, uint16_t v) { set_le(app_prefs, off, 2, v); }
void app_pref_set32(uint32_t off, uint32_t v) { set_le(app_prefs, off, 4, v); }

int app_prefs_load(void)
{
  // Wipes the whole system status, so values copied there from the preferences must be set after
  // this call.
  sys_status = {};
  sys_status.prefs = &app_prefs;
  int size = nvd_obj_get_size(0, 0);
  if (size <= 0) {
    printk("User preference didn't exist");
  } else if (size != APP_PREFS_SIZE) {
    // Only a record of this size can be taken: a longer item would overrun it.
    printk("User preference didn't match version definition");
  } else if (nvd_obj_load(0, 0, &app_prefs, APP_PREFS_SIZE) < 0) {
    printk("User preference didn't exist");
  } else if (get_le(app_prefs, PREF_VERSION, 2) != get_le(app_prefs_defaults, PREF_VERSION, 2)) {
    printk("User preference didn't match version definition");
  } else if (get_le(app_prefs, PREF_RESET_MARK, 4) == 0) {
    return 0;
  }
  app_prefs_load_defaults();
  return 0;
}

int app_prefs_save(void)
{
  int size = nvd_obj_get_size(0, 0);
  // Saving only updates an existing object; app_prefs_load_defaults is what creates it.
  if (size <= 0)
    return -1;
  return nvd_obj_save(0, 0, &app_prefs, APP_PREFS_SIZE);
}

void app_prefs_patch_defaults(void)
{
  set_le(app_prefs_defaults, PREF_VERSION, 2, APP_PREFS_VERSION);
  // Written over four bytes so that the upper three become 0 as well.
  set_le(app_prefs_defaults, PREF_MODE, 4, 2);
  set_le(app_prefs_defaults, PREF_PHOTO_SIZE, 4, 2);
  app_prefs_defaults.b[PREF_LANGUAGE] = 0;
  app_prefs_defaults.b[PREF_FLICKER] = 2;
  app_prefs_defaults.b[PREF_VOLUME] = 5;
  app_prefs_defaults.b[PREF_IMAGE_FLAG] = 1;
}
