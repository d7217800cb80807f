// The start-up's hand-over of the compiled layouts to the graphics manager.
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "ui/layouts/layouts.h"

int gui_layouts_install(void)
{
  if (mw_gfx_cmd(MW_GFX_SET_LAYOUTS, GUI_LAYOUT_COUNT, mw_cmd_arg(gui_layouts)) != 0) {
    printk("gui: the graphics manager refused the %d layouts", GUI_LAYOUT_COUNT);
    return -1;
  }
  return 0;
}
