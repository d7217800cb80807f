// Start-up of the GUI: the display's palette of the GUI's colours, the
// three resource files from the ROMFS, the language and the layout table
// handed to the graphics manager. The application's start-up calls it once,
// after the middleware's start-up and before the first application.
#pragma once

#include <stdint.h>

// Palette indices of the menus' colour pairs (foreground, background).
#define GUI_COL_TEXT 13       // item names, values, title
#define GUI_COL_NAME_BG 15    // item name, normal
#define GUI_COL_VALUE_BG 16   // item name focused, value cells
#define GUI_COL_FOCUS 75      // focused row bar, highlighted date field
#define GUI_COL_BAR 233       // row bar, normal
#define GUI_COL_TITLE_BG 236  // title and separators
#define GUI_COL_TRANSPARENT 0xff

#ifdef __cplusplus
extern "C" {
#endif

// The GUI's palette: 256 RGB triplets and 256 blend values (15 opaque,
// 0 for the transparent index).
const uint8_t *gui_palette_rgb(void);
const uint8_t *gui_palette_values(void);

// Loads the palette, the fonts, strings and bitmaps of the ROMFS, selects
// language lang (0 when it has no table) and installs the layouts. Every
// step runs even when an earlier one failed (a missing file leaves its
// resource empty, the screens still draw what they have); 0 when all
// succeeded, else -1 with each failure printed.
int gui_startup(int lang);

#ifdef __cplusplus
}
#endif
