// MENU_MAIN: a selector of three entries (picture settings, set-up,
// language) that the recording and photo applications open with their menu
// key; left of the first and right of the last entry leave it.
#include <initializer_list>

#include "comsvc/print/printk.h"
#include "ui/layouts/layout_ids.h"
#include "ui/menu/menu_app_util.h"
#include "ui/menu/menu_apps.h"

using namespace menu_app;

namespace {

constexpr int SELF = UI_APP_MENU_MAIN;
constexpr int ENTRIES = 3;
const int SUBMENU[ENTRIES] = {UI_APP_MENU_VIDEO, UI_APP_MENU_SETUP, UI_APP_MENU_LANG};
const uint32_t CAPTION[ENTRIES] = {27, 28, 29};  // "Image Param", "System Setup", "Language"

int32_t selection;

}  // namespace

int menu_main_selection(void) { return selection; }

void menu_main_init_screen(void) {}

int menu_main_on_init(void)
{
  menu_main_init_screen();
  selection = 0;
  return 0;
}

int menu_main_on_start(void)
{
  apply(UI_APPLY_FLASH_LED_OFF);
  select_layout();
  repaint(SELF);
  return 0;
}

int menu_main_on_stop(void)
{
  repaint(SELF);
  return 0;
}

int menu_main_on_move(uint32_t event)
{
  beep();
  if (event == 0xfffe0002u) {  // left
    if (selection == 0) {
      beep();
      switch_back();
    } else {
      selection--;
    }
  } else {
    if (selection >= ENTRIES - 1) {
      beep();
      switch_back();
    } else {
      selection++;
    }
  }
  repaint(SELF);
  return 0;
}

int menu_main_on_set(uint32_t)
{
  if (selection >= 0 && selection < ENTRIES) {
    beep();
    switch_to(SUBMENU[selection]);
  }
  return 0;
}

int menu_main_on_leave(uint32_t)
{
  beep();
  switch_back();
  return 0;
}

int menu_main_paint(int active)
{
  if (!active) {
    clear();
    return 1;
  }
  int s = selection >= 0 && selection < ENTRIES ? selection : 0;
  text(GUI_MENU_CAPTION, CAPTION[s]);
  bitmap(GUI_MENU_ENTRY_VIDEO, s == 0 ? 185 : 184);
  bitmap(GUI_MENU_ENTRY_SETUP, s == 1 ? 39 : 65);
  bitmap(GUI_MENU_ENTRY_LANG, s == 2 ? 11 : 10);
  for (int id : {GUI_MENU_MAIN_BACKGROUND, GUI_MENU_CAPTION, GUI_MENU_ENTRY_VIDEO, GUI_MENU_ENTRY_SETUP,
                 GUI_MENU_ENTRY_LANG})
    show(id);
  return 1;
}
