// The menu applications: the top menu, the picture settings, playback,
// set-up, language and adjustment menus. The framework's descriptors of
// these applications (above the GUI) call these operations: the message
// handlers take the event word, the screens' paint takes whether the
// application is active (0 while it is being left).
#pragma once

#include <stdint.h>

#include "ui/menu/menu.h"

#ifdef __cplusplus
extern "C" {
#endif

// MENU_MAIN: three entries, the picture settings, set-up and language.
int menu_main_on_init(void);
int menu_main_on_start(void);
int menu_main_on_stop(void);
int menu_main_on_move(uint32_t event);
int menu_main_on_set(uint32_t event);
int menu_main_on_leave(uint32_t event);
void menu_main_init_screen(void);
int menu_main_paint(int active);
int menu_main_selection(void);

// The list menus share one shape of handlers.
#define MENU_APP_DECLARE(p)         \
  int p##_on_init(void);            \
  int p##_on_start(void);           \
  int p##_on_stop(void);            \
  int p##_on_up(uint32_t event);    \
  int p##_on_down(uint32_t event);  \
  int p##_on_left(uint32_t event);  \
  int p##_on_right(uint32_t event); \
  int p##_on_set(uint32_t event);   \
  int p##_on_leave(uint32_t event); \
  void p##_init_screen(void);       \
  int p##_paint(int active);        \
  menu_ctrl_t *p##_ctrl(void);      \
  menu_state_t *p##_state(void);

MENU_APP_DECLARE(menu_video)
MENU_APP_DECLARE(menu_play)
MENU_APP_DECLARE(menu_setup)
MENU_APP_DECLARE(menu_lang)
MENU_APP_DECLARE(menu_adjust)

// exMenu_setup's end of a card format (done or failed alike).
int menu_setup_format_complete(uint32_t event);
// exMenu_adjust's record key: hides or shows display layer 2.
int menu_adjust_on_hidemenu(uint32_t event);
// The adjustment's current value of item i (0 for an item outside the list).
int32_t menu_adjust_value(int i);

#ifdef __cplusplus
}
#endif
