// The GUI's palette against the menus' colour pairs: every text stands out
// from its background (the highlighted date field's text on the focused bar
// too), the focused bar from the normal one, and only the transparent index
// is see-through.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "ui/gui_startup.h"

namespace {

// BT.601 luma of a palette index, 0..255.
int luma(int idx)
{
  const uint8_t *p = gui_palette_rgb() + 3 * idx;
  return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000;
}

}  // namespace

TEST(GuiPalette, TextsStandOutFromTheirBackgrounds)
{
  struct pair {
    const char *what;
    int fg, bg;
  };
  const pair texts[] = {
      {"item name", GUI_COL_TEXT, GUI_COL_NAME_BG},
      {"focused name, value cell", GUI_COL_TEXT, GUI_COL_VALUE_BG},
      {"highlighted date field", GUI_COL_TEXT, GUI_COL_FOCUS},
      {"title, separators", GUI_COL_TEXT, GUI_COL_TITLE_BG},
      // The texts of a row are drawn over its bar.
      {"name on the bar", GUI_COL_TEXT, GUI_COL_BAR},
  };
  for (const pair &t : texts)
    EXPECT_GE(abs(luma(t.fg) - luma(t.bg)), 128) << t.what;
  // The focus shows as a colour of its own, not just a shade.
  const uint8_t *bar = gui_palette_rgb() + 3 * GUI_COL_BAR, *focus = gui_palette_rgb() + 3 * GUI_COL_FOCUS;
  EXPECT_GE(abs(int(focus[2]) - int(bar[2])) + abs(int(focus[0]) - int(bar[0])), 150);
}

TEST(GuiPalette, OnlyTheTransparentIndexIsSeeThrough)
{
  for (int i = 0; i < 256; i++)
    EXPECT_EQ(gui_palette_values()[i], i == GUI_COL_TRANSPARENT ? 0 : 15) << i;
}
