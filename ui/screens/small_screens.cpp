// DELETE's question, the webcam's, VoREC's and MSC's message box, the
// firmware update and the USB menu, each on its own layout of channel 0.
#include "ui/screens/small_screens.h"

#include <initializer_list>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/mw.h"
#include "mw/mw_util.h"
#include "ui/gui_res.h"
#include "ui/layouts/layouts.h"
#include "ui/screens/msg_box.h"
#include "ui/ui_host.h"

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
  app_show_message(218);  // "USB Connecting"
  colours(GUI_MSGBOX_INDICATOR, 16, 16);
  show(GUI_MSGBOX_INDICATOR);
  return 1;
}

void vorec_init_screen(void) { printk(">>>>> vorec.init_screen()"); }

int vorec_screen_paint(int active, int recording)
{
  printk(">>>>> vorec.screen_on_paint()");
  if (!active)
    return leave();
  on_layout(GUI_LAYOUT_MSGBOX);
  uint16_t text[16];
  (void)mw_str_to_wcs(text, recording ? "Recording..." : "Voice REC");
  (void)gobj_set_string(0, MSGBOX_SLOT, text);
  (void)mw_gfx_cmd(MW_GFX_SET_TEXT, GUI_MSGBOX_MSG_TEXT, MSGBOX_SLOT);
  show(GUI_MSGBOX_MSG_TEXT);
  colours(GUI_MSGBOX_INDICATOR, 4, 4);
  show(GUI_MSGBOX_INDICATOR);
  return 1;
}

void msc_init_screen(void) { printk(">>>>> msc.init_screen()"); }

int msc_screen_paint(int active)
{
  printk(">>>>> msc.screen_on_paint()");
  if (!active)
    return leave();
  on_layout(GUI_LAYOUT_MSGBOX);
  app_show_message(176);  // "MSC"
  colours(GUI_MSGBOX_INDICATOR, 16, 16);
  show(GUI_MSGBOX_INDICATOR);
  return 1;
}

void poweroff_init_screen(void) { printk(">>>>> poweroff.init_screen()"); }

int poweroff_screen_paint(int)
{
  printk(">>>>> poweroff.screen_on_paint()");
  return 1;
}

namespace {

constexpr int GROUP_50MS = 4;
constexpr uint32_t FWUPDATE_ANIM[] = {22, 23, 24, 25, 26, 27};
uint32_t fw_anim_step;

int fw_timer(int on)
{
  const ui_host_t *h = ui_host();
  return h && h->timer ? h->timer(GROUP_50MS, fwupdate_anim_tick, on) : -1;
}

}  // namespace

void fwupdate_anim_tick(int why)
{
  if (why != 1)
    return;
  fw_anim_step = (fw_anim_step + 1) % (sizeof FWUPDATE_ANIM / sizeof FWUPDATE_ANIM[0]);
  (void)mw_gfx_cmd(MW_GFX_SET_BITMAP, GUI_FWUPDATE_BUSY_ANIM, int32_t(FWUPDATE_ANIM[fw_anim_step]));
}

namespace {
constexpr uint32_t BUSY_ANIM[] = {172, 173, 176, 177, 178, 179, 180, 181, 182, 183, 174, 175};
uint32_t busy_step;
}  // namespace

void app_format_progress_tick(int why)
{
  if (why == 2) {
    hide(GUI_REC_BUSY_ANIM);
    busy_step = 0;
    return;
  }
  (void)mw_gfx_cmd(MW_GFX_SET_BITMAP, GUI_REC_BUSY_ANIM, int32_t(BUSY_ANIM[busy_step]));
  show(GUI_REC_BUSY_ANIM);
  busy_step = (busy_step + 1) % (sizeof BUSY_ANIM / sizeof BUSY_ANIM[0]);
}

void format_init_screen(void) { printk(">>>>> msc.init_screen()"); }

int format_screen_paint(int active)
{
  if (!active)
    return leave();
  colours(GUI_REC_INDICATOR, 0x10, 0x10);
  show(GUI_REC_INDICATOR);
  return 1;
}

void fwupdate_init_screen(void)
{
  printk(">>>>> fwupdate.init_screen()");
  on_layout(GUI_LAYOUT_FWUPDATE);
  (void)mw_gfx_cmd(MW_GFX_SET_TEXT, GUI_FWUPDATE_MESSAGE, 0xd2);  // "Firmware update..."
  show(GUI_FWUPDATE_MESSAGE);
  show(GUI_FWUPDATE_BUSY_ANIM);
  fw_anim_step = 0;
  (void)fw_timer(1);
}

int fwupdate_screen_paint(int active)
{
  printk(">>>>> fwupdate.screen_on_paint()");
  if (active) {
    (void)fw_timer(0);
    (void)mw_gfx_cmd(MW_GFX_RELAYOUT, 0, 0);
  }
  return 1;
}

void usb_menu_init_screen(void) { printk(">>>>> usb_menu.init_screen()"); }

int usb_menu_screen_paint(int active, int charging, int cursor)
{
  printk(">>>>> usb_menu.screen_on_paint()");
  if (!active)
    return 1;
  on_layout(GUI_LAYOUT_USBMENU);
  const int items[3] = {GUI_USBMENU_ITEM_STORAGE, GUI_USBMENU_ITEM_CHARGE, GUI_USBMENU_ITEM_CAMERA};
  const int marks[3] = {GUI_USBMENU_MARK0, GUI_USBMENU_MARK1, GUI_USBMENU_MARK2};
  if (charging) {
    for (int k = 0; k < 3; k++)
      hide(marks[k]), hide(items[k]);
    app_show_message(0xdd);  // "CHARGING..."
    colours(GUI_USBMENU_BATTERY, 16, 16);
    show(GUI_USBMENU_BATTERY);
    return 1;
  }
  for (int k = 0; k < 3; k++) {
    show(items[k]);
    if (k == cursor)
      show(marks[k]);
    else
      hide(marks[k]);
  }
  return 1;
}
