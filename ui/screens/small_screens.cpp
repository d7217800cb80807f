// DELETE's question and the webcam's message box, each on its own layout of
// channel 0.
#include "ui/screens/small_screens.h"

#include <initializer_list>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/mw.h"
#include "ui/layouts/layouts.h"

namespace {

void show(int id) { (void)mw_gfx_cmd(MW_GFX_SHOW, 0, id); }
void hide(int id) { (void)mw_gfx_cmd(MW_GFX_HIDE, 0, id); }
void colours(int id, int a, int b)
{
  int32_t fb[2] = {a, b};
  (void)mw_gfx_cmd(MW_GFX_SET_COLOUR, id, mw_cmd_arg(fb));
}
int leave()
{
  (void)mw_gfx_cmd(MW_GFX_CLEAR, 0, 0);
  return 1;
}
void on_layout(int layout)
{
  const gobj_channel_t *c = gobj_get_channel(0);
  if (!c || c->layout != layout)
    (void)mw_gfx_cmd(MW_GFX_SELECT_LAYOUT, 0, layout);
}

}  // namespace

void delete_init_screen(void) {}

int delete_screen_paint(int active, int selection)
{
  if (!active)
    return leave();
  on_layout(GUI_LAYOUT_DELETE);
  bool second = selection == 1;
  colours(GUI_DELETE_CHOICE0, 13, second ? 15 : 236);
  colours(GUI_DELETE_CHOICE1, 13, second ? 236 : 15);
  if (second)
    hide(GUI_DELETE_MARK0), show(GUI_DELETE_MARK1);
  else
    show(GUI_DELETE_MARK0), hide(GUI_DELETE_MARK1);
  colours(GUI_DELETE_QUESTION, 16, 15);
  for (int id :
       {GUI_DELETE_BOX, GUI_DELETE_FRAME, GUI_DELETE_QUESTION, GUI_DELETE_CHOICE0, GUI_DELETE_CHOICE1})
    show(id);
  return 1;
}

void webcam_init_screen(void) { printk(">>>>> webcam.init_screen()"); }

int webcam_screen_paint(int active)
{
  printk(">>>>> webcam.screen_on_paint()");
  if (!active)
    return leave();
  on_layout(GUI_LAYOUT_MSGBOX);
  (void)mw_gfx_cmd(MW_GFX_SET_TEXT, GUI_MSGBOX_MESSAGE, 218);  // "USB Connecting"
  colours(GUI_MSGBOX_MESSAGE, 16, 16);
  for (int id : {GUI_MSGBOX_BOX, GUI_MSGBOX_FRAME, GUI_MSGBOX_MESSAGE})
    show(id);
  return 1;
}
