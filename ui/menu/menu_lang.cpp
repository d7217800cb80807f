// exMenu_lang, the GUI language (a language takes effect as soon as the
// cursor reaches it and is saved when the menu is left), and exMenu_adjust,
// eight numeric image and panel adjustments sent as they are stepped and
// not kept in the preferences.
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/mw.h"
#include "ui/layouts/layout_ids.h"
#include "ui/menu/menu_app_util.h"
#include "ui/menu/menu_apps.h"

using namespace menu_app;

namespace {

constexpr int LANG = UI_APP_MENU_LANG;
constexpr uint32_t PREF_LANGUAGE = 0x04;
// Codes written to the preference and sent with the language command, parallel to LANG_NAMES and
// lang_items: row 1 stands for code 5.
const uint8_t LANGUAGES[2] = {0, 5};
const uint32_t LANG_NAMES[2] = {157, 162};  // "English", "РУССКИЙ ЯЗЫК"

menu_item_t lang_items[2];
menu_item_t *lang_ptrs[2] = {&lang_items[0], &lang_items[1]};
menu_ctrl_t lang_ctrl = {2, 0, lang_ptrs, LANG_NAMES, nullptr};
menu_state_t lang_state;

// Serves as the rows' load callback rather than their store, so loading a row is enough to switch
// the language. The index is not checked and must be 0 or 1.
int choose(int i)
{
  ui_pref_set(PREF_LANGUAGE, 1, LANGUAGES[i]);
  (void)mw_gfx_cmd(MW_GFX_LANGUAGE, LANGUAGES[i], 0);
  lang_items[i].loaded = 1;
  return 0;
}
int load_english() { return choose(0); }
int load_russian() { return choose(1); }
// Hands the cursor back untouched: choose() has already written the preference, so a row has
// nothing left to store.
int no_store(int cursor) { return cursor; }
// A language row has no value text of its own, its name being the whole choice, so the label id is
// 0.
uint32_t no_label(int) { return 0; }

// Shared by the set and leave handlers, which differ only in their return value. The preferences
// are saved before the switch back.
void leave_lang()
{
  beep();
  save_prefs();
  switch_back();
}

}  // namespace

menu_ctrl_t *menu_lang_ctrl(void) { return &lang_ctrl; }
menu_state_t *menu_lang_state(void) { return &lang_state; }

void menu_lang_init_screen(void) { clear(); }

int menu_lang_on_init(void)
{
  // Assigning the whole item on every init also clears its cur and loaded fields, so nothing
  // remains from an earlier visit. The 1 is the number of values a row has.
  lang_items[0] = {0, 0, 0, 1, 0, 0, load_english, no_store, no_label};
  lang_items[1] = {0, 0, 0, 1, 0, 0, load_russian, no_store, no_label};
  uint32_t lang = ui_pref_get(PREF_LANGUAGE, 1);
  // The cursor opens on the saved language: a stored 5 gives row 1. A code found in neither entry
  // leaves it on row 0.
  lang_ctrl.cursor = 0;
  for (int i = 0; i < 2; i++)
    if (LANGUAGES[i] == lang)
      lang_ctrl.cursor = i;
  menu_lang_init_screen();
  // Old and new cursor start on the same row, so the opening does not count as a move from row 0.
  lang_state.old_cursor = lang_state.new_cursor = lang_ctrl.cursor;
  lang_state.paint_event = 0;
  return 0;
}

int menu_lang_on_start(void)
{
  apply(UI_APPLY_FLASH_LED_OFF);
  select_layout();
  // Set before the repaint is requested, because menu_lang_paint() draws the title and icon just
  // for this event.
  lang_state.paint_event = MENU_PAINT_OPEN;
  post(EV_MENU_OPENED);
  repaint(LANG);
  return 0;
}

int menu_lang_on_stop(void)
{
  repaint(LANG);
  // Saves here as well as in leave_lang(), so a language reached with the cursor is kept even when
  // the menu stops without its set or leave key.
  save_prefs();
  return 0;
}

int menu_lang_on_up(uint32_t) { return step(LANG, menu_cursor_up, &lang_ctrl, &lang_state); }
int menu_lang_on_down(uint32_t) { return step(LANG, menu_cursor_down, &lang_ctrl, &lang_state); }
int menu_lang_on_left(uint32_t) { return step(LANG, menu_value_prev, &lang_ctrl, &lang_state); }
int menu_lang_on_right(uint32_t) { return step(LANG, menu_value_next, &lang_ctrl, &lang_state); }
int menu_lang_on_set(uint32_t)
{
  leave_lang();
  return 1;
}
int menu_lang_on_leave(uint32_t)
{
  leave_lang();
  return 0;
}

int menu_lang_paint(int active)
{
  if (!active) {
    lang_state.old_cursor = lang_state.new_cursor = int32_t(ui_pref_get(PREF_LANGUAGE, 1));
    lang_state.paint_event = 0;
    (void)menu_close(&lang_ctrl);
    return 1;
  }
  // Title and icon belong to the opening paint; other paints go straight to the rows through
  // menu_paint().
  if (lang_state.paint_event == MENU_PAINT_OPEN) {
    text(GUI_MENU_TITLE, 29);  // "Language"
    bitmap(GUI_MENU_ICON, 29);
  }
  (void)menu_paint(&lang_ctrl, &lang_state);
  return 1;
}

// ---- exMenu_adjust --------------------------------------------------------------------

namespace {

constexpr int ADJUST = UI_APP_MENU_ADJUST;
constexpr int ADJ_ITEMS = 8;
// One run-time text slot shared by the eight items. It holds the number of whichever item was
// loaded last, so an item has to be loaded before its value is drawn.
constexpr int VALUE_SLOT = 233;

// Limits are inclusive. cur is the live value, as the items' own cur index is not used for the
// number.
struct range {
  int32_t min, max, cur;
};
range ranges[ADJ_ITEMS];
const char *const ADJ_TEXTS[ADJ_ITEMS] = {"IMG.Brightness", "IMG.Contrast", "IMG.Sharpness",
                                          "IMG.Saturation", "IMG.Hue",      "LCD.Brightness",
                                          "LCD.Contrast",   "LCD.ColorBlc"};
const uint32_t ADJ_NAMES[ADJ_ITEMS] = {234, 235, 236, 237, 238, 239, 240, 234};
// The image commands of items 0-4; the panel's three (5-7) are the
// panel driver's and go through the system state.
const mw_cmd_t ADJ_CMD[5] = {MW_IMG_SENSOR_CMD82F, MW_IMG_SENSOR_CMD830, MW_IMG_SENSOR_CMD82A,
                             MW_IMG_SENSOR_CMD831, MW_IMG_SENSOR_CMD832};
// Indexed by item number minus 5, so item 6 takes UI_STATUS_LCD_CONTRAST.
const int ADJ_LCD[3] = {UI_STATUS_LCD_BRIGHTNESS, UI_STATUS_LCD_CONTRAST, UI_STATUS_LCD_COLOUR};

menu_item_t adj_items[ADJ_ITEMS];
menu_item_t *adj_ptrs[ADJ_ITEMS];
// The count stays 0 and adj_ptrs empty until menu_adjust_on_init() fills them.
menu_ctrl_t adj_ctrl = {0, 0, adj_ptrs, ADJ_NAMES, ADJ_TEXTS};
menu_state_t adj_state;
// 1 while layer 2 is switched off. Neither init nor the closing paint resets it, so the state
// carries over to the next visit.
int hidden;

// Writes the number into the shared slot. ranges[i] must already hold the new value.
int adj_load(int i)
{
  set_slotf(VALUE_SLOT, "%d", ranges[i].cur);
  adj_items[i].loaded = 1;
  return 0;
}

// Brightness and hue go as signed 16 bits, contrast and saturation as
// unsigned 16 bits, sharpness as 8 bits.
int adj_store(int i, int cursor)
{
  // Takes the value from ranges, not from the cursor argument, so adj_step() has to update ranges
  // before the engine runs the store callback.
  int32_t v = ranges[i].cur;
  if (i < 5) {
    int32_t arg = i == 0 || i == 4 ? int32_t(int16_t(v))
                  : i == 2         ? int32_t(uint8_t(v))
                                   : int32_t(uint16_t(v));
    (void)mw_sensor_img_cmd(ADJ_CMD[i], arg, 0);
  } else {
    set_status(ADJ_LCD[i - 5], v);
  }
  return cursor;
}

// The engine's callbacks receive no item number, so the index is fixed at compile time with one
// instance per item.
template <int I>
int adj_load_fn()
{
  return adj_load(I);
}
template <int I>
int adj_store_fn(int cursor)
{
  return adj_store(I, cursor);
}
// The same slot whatever the index, since the text in it changes instead of the id.
uint32_t adj_label(int) { return VALUE_SLOT; }

// One value per item as far as the engine is concerned; the real range lives in ranges.
const menu_item_t ADJ_PROTO[ADJ_ITEMS] = {
    {0, 0, 0, 1, 0, 1, adj_load_fn<0>, adj_store_fn<0>, adj_label},
    {0, 0, 0, 1, 0, 1, adj_load_fn<1>, adj_store_fn<1>, adj_label},
    {0, 0, 0, 1, 0, 1, adj_load_fn<2>, adj_store_fn<2>, adj_label},
    {0, 0, 0, 1, 0, 1, adj_load_fn<3>, adj_store_fn<3>, adj_label},
    {0, 0, 0, 1, 0, 1, adj_load_fn<4>, adj_store_fn<4>, adj_label},
    {0, 0, 0, 1, 0, 1, adj_load_fn<5>, adj_store_fn<5>, adj_label},
    {0, 0, 0, 1, 0, 1, adj_load_fn<6>, adj_store_fn<6>, adj_label},
    {0, 0, 0, 1, 0, 1, adj_load_fn<7>, adj_store_fn<7>, adj_label},
};

void leave_adjust()
{
  beep();
  switch_back();
}

// A step past a limit is dropped, not wrapped: brightness at 255 stepped right gives 256 and stays
// at 255. The range and the slot text change first, then step() lets the engine handle the key
// with the new number in place.
int adj_step(int delta)
{
  int i = adj_ctrl.cursor;
  if (i >= 0 && i < ADJ_ITEMS) {
    int32_t v = ranges[i].cur + delta;
    if (v >= ranges[i].min && v <= ranges[i].max) {
      ranges[i].cur = v;
      (void)adj_load(i);
    }
  }
  return step(ADJUST, delta < 0 ? menu_value_prev : menu_value_next, &adj_ctrl, &adj_state);
}

}  // namespace

menu_ctrl_t *menu_adjust_ctrl(void) { return &adj_ctrl; }
int32_t menu_adjust_value(int i) { return i >= 0 && i < ADJ_ITEMS ? ranges[i].cur : 0; }
menu_state_t *menu_adjust_state(void) { return &adj_state; }

void menu_adjust_init_screen(void) { clear(); }

int menu_adjust_on_init(void)
{
  menu_adjust_init_screen();
  adj_state = {};
  // Built at run time because the last three starting values are read from the system state. The
  // first five restart from fixed values at each init, whatever was sent during an earlier visit.
  const range R[ADJ_ITEMS] = {{-255, 255, 0},
                              {0, 255, 64},
                              {0, 5, 0},
                              {0, 255, 64},
                              {-15, 15, 0},
                              {0, 255, status(UI_STATUS_LCD_BRIGHTNESS)},
                              {0, 255, status(UI_STATUS_LCD_CONTRAST)},
                              {0, 255, status(UI_STATUS_LCD_COLOUR)}};
  // The pointers are set together with the items and before the count, so the control never counts
  // an unset pointer.
  for (int i = 0; i < ADJ_ITEMS; i++)
    ranges[i] = R[i], adj_items[i] = ADJ_PROTO[i], adj_ptrs[i] = &adj_items[i];
  adj_ctrl.count = ADJ_ITEMS;
  adj_ctrl.cursor = 0;
  return 0;
}

int menu_adjust_on_start(void)
{
  select_layout();
  adj_state.paint_event = MENU_PAINT_OPEN;
  post(EV_MENU_OPENED);
  repaint(ADJUST);
  return 0;
}

int menu_adjust_on_stop(void)
{
  repaint(ADJUST);
  return 0;
}

int menu_adjust_on_up(uint32_t) { return step(ADJUST, menu_cursor_up, &adj_ctrl, &adj_state); }
int menu_adjust_on_down(uint32_t) { return step(ADJUST, menu_cursor_down, &adj_ctrl, &adj_state); }
int menu_adjust_on_left(uint32_t) { return adj_step(-1); }
int menu_adjust_on_right(uint32_t) { return adj_step(1); }
int menu_adjust_on_set(uint32_t)
{
  leave_adjust();
  return 1;
}
int menu_adjust_on_leave(uint32_t)
{
  leave_adjust();
  return 0;
}

// A toggle that returns the new state: 1 after hiding the layer, 0 after showing it again.
int menu_adjust_on_hidemenu(uint32_t)
{
  if (!hidden) {
    (void)mw_display_cmd(MW_DISP_DISABLE_LAYER, 0, 2);
    hidden = 1;
  } else {
    (void)mw_display_cmd(MW_DISP_ENABLE_LAYER, 0, 2);
    hidden = 0;
  }
  return hidden;
}

int menu_adjust_paint(int active)
{
  if (!active) {
    adj_state.old_cursor = adj_state.new_cursor = adj_state.paint_event = 0;
    (void)menu_close(&adj_ctrl);
    return 1;
  }
  if (adj_state.paint_event == MENU_PAINT_OPEN) {
    text(GUI_MENU_TITLE, 163);  // "Playback"
    bitmap(GUI_MENU_ICON, 119);
  }
  (void)menu_paint(&adj_ctrl, &adj_state);
  return 1;
}
