// Start-up of the GUI: palette, resource files, language and layouts.
#include "ui/gui_startup.h"

#include <array>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "ui/gui_res.h"
#include "ui/layouts/layouts.h"

namespace {

struct rgb {
  uint8_t r, g, b;
};

// The menus' colours: light text on dark rows, the focus in blue. The
// other indices keep the ramp the bitmaps were drawn with (index i is
// i, 5 i, 255 - i).
constexpr std::array<std::pair<int, rgb>, 6> NAMED = {{
    {GUI_COL_TEXT, {250, 250, 250}},
    {GUI_COL_NAME_BG, {40, 40, 48}},
    {GUI_COL_VALUE_BG, {72, 72, 84}},
    {GUI_COL_FOCUS, {24, 88, 200}},
    {GUI_COL_BAR, {28, 28, 34}},
    {GUI_COL_TITLE_BG, {0, 0, 0}},
}};

constexpr std::array<uint8_t, 768> make_rgb()
{
  std::array<uint8_t, 768> t{};
  for (int i = 0; i < 256; i++) {
    t[size_t(3 * i)] = uint8_t(i);
    t[size_t(3 * i + 1)] = uint8_t(5 * i);
    t[size_t(3 * i + 2)] = uint8_t(255 - i);
  }
  for (const auto &[i, c] : NAMED) {
    t[size_t(3 * i)] = c.r;
    t[size_t(3 * i + 1)] = c.g;
    t[size_t(3 * i + 2)] = c.b;
  }
  return t;
}

constexpr std::array<uint8_t, 256> make_values()
{
  std::array<uint8_t, 256> v{};
  for (auto &x : v)
    x = 15;
  v[GUI_COL_TRANSPARENT] = 0;
  return v;
}

constexpr std::array<uint8_t, 768> RGB = make_rgb();
constexpr std::array<uint8_t, 256> VALUES = make_values();

}  // namespace

const uint8_t *gui_palette_rgb(void) { return RGB.data(); }
const uint8_t *gui_palette_values(void) { return VALUES.data(); }

int gui_startup(int lang)
{
  int r = 0;
  // The display keeps the pointers: the tables are constant data.
  if (mw_disp_cmd_set_palette(RGB.data(), VALUES.data()) != 0) {
    printk("gui_startup: the display refused the palette");
    r = -1;
  }
  // The graphics manager loads them; each failure prints its own message
  // and the others still load.
  const gfx_res_req_t res = {MW_GFX_RES_FONTS | MW_GFX_RES_STRINGS | MW_GFX_RES_BITMAPS, MW_GFX_RES_FROM_ROM,
                             nullptr};
  if (mw_gfx_cmd(MW_GFX_RESOURCES, mw_cmd_arg(&res), 0) != 0)
    r = -1;
  if (gobj_set_language(lang) != 0) {
    printk("gui_startup: no strings of language %d, language 0", lang);
    (void)gobj_set_language(0);
  }
  // The layouts are drawn at their own size, the LCD's: with software
  // scaling on, the canvas taken at the install is the largest OSD and the
  // LCD shows a corner of it magnified.
  if (mw_gfx_cmd(MW_GFX_SET, int32_t(MW_GFX_PARAM_SW_SCALER), 0) != 0 || gui_layouts_install() != 0)
    r = -1;
  return r;
}
