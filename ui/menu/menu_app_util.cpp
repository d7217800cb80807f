/*
 * Fills string slots from byte texts, plain or formatted with one number, and selects the menu
 * layout.
 */
#include "ui/menu/menu_app_util.h"

#include "ui/layouts/layouts.h"

namespace menu_app {

void set_slot(int slot, const char *s)
{
  uint16_t wide[64];
  int n = 0;
  const uint8_t *p = reinterpret_cast<const uint8_t *>(s ? s : "");
  while (*p && n < 63) {
    uint32_t c = *p++;
    // Joins a two-byte sequence: 0xd0 0x96 gives 0x400 | 0x16 = 0x416. Other bytes pass unchanged.
    if (c >= 0xc0 && c < 0xe0 && (*p & 0xc0) == 0x80)
      c = (c & 0x1f) << 6 | (*p++ & 0x3f);
    wide[n++] = uint16_t(c);
  }
  wide[n] = 0;
  (void)gobj_set_string(0, slot, wide);
}

void set_slotf(int slot, const char *fmt, int value)
{
  char buf[24];
  snprintf(buf, sizeof buf, fmt, value);
  set_slot(slot, buf);
}

void select_layout() { (void)mw_gfx_cmd(MW_GFX_SELECT_LAYOUT, 0, GUI_LAYOUT_MENU); }

}  // namespace menu_app
