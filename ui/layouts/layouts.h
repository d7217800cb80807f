// The GUI's layouts, compiled from ui/layouts/layouts.txt by mklayout: one
// per screen, in the order of the file, handed to the graphics manager at
// start-up. Screens name their objects by the ids of layout_ids.h.
#pragma once

#include "mw/gfx/gobj.h"
#include "ui/layouts/layout_ids.h"

extern const gfx_layout_t gui_layouts[GUI_LAYOUT_COUNT];

#ifdef __cplusplus
extern "C" {
#endif

// Hands the layouts to the graphics manager (its command 0xb5000008): 0 or -1.
int gui_layouts_install(void);

#ifdef __cplusplus
}
#endif
