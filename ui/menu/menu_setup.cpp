// exMenu_setup, the system set-up: clock, time zone, stamps, the speed
// alarm, the G-sensor sensitivities, microphone, volume, flicker, the card
// format, the factory reset and the version. Values take effect at once and
// are saved when the menu stops.
#include <utility>

#include "comsvc/print/printk.h"
#include "peripheral/rtc.h"
#include "ui/gui_startup.h"
#include "ui/layouts/layout_ids.h"
#include "ui/menu/menu_app_util.h"
#include "ui/menu/menu_apps.h"
#include "ui/menu/menu_date.h"

using namespace menu_app;

namespace {

constexpr int SELF = UI_APP_MENU_SETUP;

// Set-up paint events beyond the engine's: the focused item's text is
// formatted again first.
enum {
  EV_DATE = 6,
  EV_VOLUME = 7,
  EV_TIME_ZONE = 9,
  // The three sensor events must stay consecutive and in the order of I_GS_X to I_GS_Z, because
  // left_right() computes them: item I_GS_Z gives 10 + 2 = 12.
  EV_GS_X = 10,
  EV_GS_Y = 11,
  EV_GS_Z = 12,
  EV_SPEED = 13,
};

// The order is the display order and also the index into CHOICES, ARROWS, NAMES and items. A new
// row needs an entry at the same place in each table; ITEMS counts them.
enum {
  I_SCREEN_SAVE,
  I_TIME_ZONE,
  I_DATE,
  I_DATE_TYPE,
  I_STAMP,
  I_COORD,
  I_VEHICLE,
  I_SPEED,
  I_ALARM,
  I_GS_X,
  I_GS_Y,
  I_GS_Z,
  I_MIC,
  I_VOLUME,
  I_FLICKER,
  I_FORMAT,
  I_RESET,
  I_VERSION,
  ITEMS
};

// Choice items over a one-byte preference.
struct choice {
  // Position of the field in the preferences; 0 for the rows that keep nothing there (date,
  // format, reset, version).
  uint32_t off;
  uint8_t n;
  // String ids, one per value. For a text cell the first one is the run-time slot that
  // format_text() fills.
  uint32_t labels[4];
  // What each index writes to the preference, parallel to labels.
  uint8_t stored[4];
};
// In the first row a stored 30 is index 2 and shows string 91. The date row has five values and no
// labels, its values being the five fields that label_op() maps to slots.
const choice CHOICES[ITEMS] = {
    {0x9f, 4, {1, 90, 91, 8}, {0, 15, 30, 60}},
    {0x92, 1, {241}, {}},
    {0, 5, {}, {}},
    {0xa5, 3, {93, 94, 95}, {0, 1, 2}},
    {0x64, 2, {1, 2}, {0, 1}},
    {0xa8, 2, {1, 2}, {0, 1}},
    {0xa1, 3, {1, 96, 97}, {0, 1, 2}},
    {0xa6, 1, {62}, {}},
    {0xa0, 2, {1, 2}, {0, 1}},
    {0x93, 1, {233}, {}},
    {0x97, 1, {234}, {}},
    {0x9b, 1, {235}, {}},
    {0xab, 2, {2, 1}, {0, 1}},
    {0x4c, 1, {229}, {}},
    {0x3b, 2, {98, 99}, {1, 2}},
    {0, 2, {165, 3}, {}},
    {0, 2, {165, 3}, {}},
    {0, 1, {224}, {}},
};
const uint8_t ARROWS[ITEMS] = {0, 0, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0};
const uint32_t NAMES[ITEMS] = {140, 145, 153, 129, 148, 64,  246, 63,  245,
                               242, 243, 244, 249, 141, 142, 154, 155, 156};
// Stored in place of a speed when the alarm is off; it lies outside the 5 to 250 that can be
// stepped to, and is shown as dashes.
constexpr uint16_t SPEED_OFF = 999;

menu_item_t items[ITEMS];
menu_item_t *item_ptrs[ITEMS];
menu_ctrl_t ctrl = {ITEMS, 0, item_ptrs, NAMES, nullptr};
menu_state_t state;
rtc_time_t work;  // the date and time being edited
// Nonzero while up and down change a date field instead of moving the cursor. Left or right on the
// date row sets it; the set key or closing the menu clears it.
int32_t editing;

int32_t gs_value(int i) { return int32_t(ui_pref_get(CHOICES[i].off, 4)); }

// The text of a text-cell item into its slot.
void format_text(int i)
{
  const choice &c = CHOICES[i];
  switch (i) {
  case I_TIME_ZONE: {
    // The zone is one signed byte, so 0xFB reads as -5. Sign and magnitude are printed apart,
    // which gives zero a plus sign.
    int v = int8_t(ui_pref_get(c.off, 1));
    char buf[8];
    snprintf(buf, sizeof buf, "%c%d", v >= 0 ? '+' : '-', v >= 0 ? v : -v);
    set_slot(int(c.labels[0]), buf);
    break;
  }
  case I_SPEED: {
    uint32_t v = ui_pref_get(c.off, 2);
    if (v == SPEED_OFF)
      set_slot(int(c.labels[0]), "---");
    else
      set_slotf(int(c.labels[0]), "%d", int(v));
    break;
  }
  case I_GS_X:
  case I_GS_Y:
  case I_GS_Z: set_slotf(int(c.labels[0]), "%d", gs_value(i)); break;
  case I_VOLUME: set_slotf(int(c.labels[0]), "%d", int(ui_pref_get(c.off, 1))); break;
  case I_VERSION: {
    const ui_host_t *h = host();
    set_slot(int(c.labels[0]), h && h->version ? h->version : "");
    break;
  }
  default: break;
  }
}

// Focusing the date and time: the separators, the clock (set to
// 2008-08-04 14:08 when it was never set) and its five fields as "%02d".
void load_date()
{
  set_slot(230, ".");
  set_slot(231, ":");
  for (int k = 0; k < 3; k++) {
    text(MENU_OBJ_DATE_SEP + k, k < 2 ? 230 : 231);
    colours(MENU_OBJ_DATE_SEP + k, GUI_COL_TEXT, GUI_COL_TITLE_BG);
    show(MENU_OBJ_DATE_SEP + k);
  }
  rtc_time_t t{};
  (void)__rtc_get_time(&t);
  int f[5];
  // Months count from 0 in the clock and from 1 on the screen, hence the 8 stored as 7 here and
  // the + 1 in the other branch.
  if (t.year == -1) {
    f[0] = 2008, f[1] = 8, f[2] = 4, f[3] = 14, f[4] = 8;
    t.year = f[0], t.month = f[1] - 1, t.day = f[2], t.hour = f[3], t.min = f[4], t.sec = 0;
    (void)rtc_set_time(&t);
  } else {
    f[0] = t.year, f[1] = t.month + 1, f[2] = t.day, f[3] = t.hour, f[4] = t.min;
  }
  // Slots 180 to 184 follow the order of the MENU_DATE_ field numbers; label_op() relies on this.
  for (int k = 0; k < 5; k++)
    set_slotf(180 + k, "%02d", f[k]);
  repaint(SELF);
}

// Valid only for a pointer into items, as focused() returns.
int item_index(const menu_item_t *m) { return int(m - items); }

// Common load callback: turns the stored preference into the index cur, or into slot text for the
// text cells, and marks the item loaded.
int load_op(int i)
{
  menu_item_t &m = items[i];
  const choice &c = CHOICES[i];
  switch (i) {
  case I_DATE: load_date(); break;
  case I_TIME_ZONE:
  case I_SPEED:
  case I_VOLUME:
  case I_VERSION: format_text(i); break;
  case I_GS_X:
    printk(">>>> gs_x_sens_on_focus");
    printk(">>>> gs_x_sens_on_focus 2");
    format_text(i);
    printk(">>>> gs_x_sens_on_focus 3");
    break;
  case I_GS_Y:
    printk(">>>> gs_y_sens_on_focus");
    format_text(i);
    break;
  case I_GS_Z:
    printk(">>>> gs_z_sens_on_focus");
    format_text(i);
    break;
  case I_FORMAT:
  case I_RESET:
    // Only the first load resets the choice; a later one must not undo a "Yes" the user has just
    // stepped to.
    if (!m.loaded)
      m.cur = 0;
    break;
  case I_FLICKER:
    // The stored values are 1 and 2, one more than the index. A 0 counts as not chosen yet and is
    // saved as 1 straight away.
    if (ui_pref_get(c.off, 1) == 0) {
      ui_pref_set(c.off, 1, 1);
      save_prefs();
    }
    m.cur = ui_pref_get(c.off, 1) == 2 ? 1 : 0;
    break;
  // A stored value missing from the table shows as index 0 and the preference keeps it: a
  // screen-save value of 45 matches none of 0, 15, 30, 60.
  default: {
    uint32_t v = ui_pref_get(c.off, 1);
    m.cur = 0;
    for (int k = 0; k < c.n; k++)
      if (c.stored[k] == v)
        m.cur = uint8_t(k);
    break;
  }
  }
  m.loaded = 1;
  return 0;
}

// Writes the value at m.cur; the cursor argument is just passed back. The text cells are written
// by left_right() instead, and format and reset act on the set key.
int store_op(int i, int cursor)
{
  const choice &c = CHOICES[i];
  menu_item_t &m = items[i];
  switch (i) {
  case I_SCREEN_SAVE:
  case I_DATE_TYPE:
  case I_STAMP:
  case I_COORD:
  case I_VEHICLE:
  case I_ALARM:
  case I_MIC: ui_pref_set(c.off, 1, c.stored[m.cur < c.n ? m.cur : 0]); break;
  case I_FLICKER:
    ui_pref_set(c.off, 1, uint32_t(m.cur) + 1);
    apply(UI_APPLY_IMAGE_PREFS);
    break;
  default: break;
  }
  return cursor;
}

// Maps a value index to a string id, with index 0 for anything out of range. An item not loaded
// yet is reset to its first label. For the date, index 2 gives slot 182, the day.
uint32_t label_op(int i, int index)
{
  menu_item_t &m = items[i];
  const choice &c = CHOICES[i];
  if (i == I_DATE)
    return uint32_t(180 + (index >= 0 && index < 5 ? index : 0));
  if (!m.loaded) {
    m.cur = 0, m.loaded = 1;
    return c.labels[0];
  }
  return c.labels[index >= 0 && index < c.n ? index : 0];
}

// The engine's callbacks carry no item number, so each item gets its own instance with the number
// built in.
template <int I>
int load_fn()
{
  return load_op(I);
}
template <int I>
int store_fn(int cursor)
{
  return store_op(I, cursor);
}
template <int I>
uint32_t label_fn(int index)
{
  return label_op(I, index);
}

// The fold runs once for each number from 0 to ITEMS - 1, filling that item from the tables and
// its three callback instances.
template <int... I>
void bind_items(std::integer_sequence<int, I...>)
{
  ((items[I] = {0, 0, 0, CHOICES[I].n, 0, ARROWS[I], load_fn<I>, store_fn<I>, label_fn<I>}), ...);
}

menu_item_t *focused()
{
  return ctrl.cursor >= 0 && ctrl.cursor < ctrl.count ? items + ctrl.cursor : nullptr;
}

void leave()
{
  beep();
  switch_back();
}

// Up and down: while the date is edited they step its field (up adds one),
// else they move the cursor (the format and reset choices fall back to
// "No"). delta is the cursor's step: -1 up, +1 down.
int up_down(int delta)
{
  menu_item_t *m = focused();
  // m->cur is the field number here. The sign is turned because the up key arrives as -1 yet has
  // to add one. The clock is written before the repaint, since painting EV_DATE loads the item
  // again and load_date() reads the clock.
  if (m && item_index(m) == I_DATE && editing) {
    beep();
    (void)menu_date_adjust(&work, m->cur, -delta);
    state.paint_event = EV_DATE;
    (void)rtc_set_time(&work);
    repaint(SELF);
    return 1;
  }
  items[I_FORMAT].cur = 0;
  items[I_RESET].cur = 0;
  return step(SELF, delta < 0 ? menu_cursor_up : menu_cursor_down, &ctrl, &state);
}

int left_right(int delta)
{
  menu_item_t *m = focused();
  if (!m)
    return 1;
  int i = item_index(m);
  const choice &c = CHOICES[i];
  // Rows whose value is an index into a table go through the engine. The others hold a number or a
  // date field and are handled below.
  bool engine_only = i != I_VOLUME && i != I_TIME_ZONE && i != I_SPEED && i != I_GS_X && i != I_GS_Y &&
                     i != I_GS_Z && i != I_DATE;
  if (engine_only)
    return step(SELF, delta < 0 ? menu_value_prev : menu_value_next, &ctrl, &state);
  beep();
  switch (i) {
  case I_VOLUME: {
    int v = int(ui_pref_get(c.off, 1));
    // Wraps over 0 to 10: left from 0 gives 10, right from 10 gives 0.
    if (delta < 0)
      v = v == 0 ? 10 : v - 1;
    else
      v = v >= 10 ? 0 : v + 1;
    ui_pref_set(c.off, 1, uint32_t(v));
    apply(UI_APPLY_VOLUME);
    state.paint_event = EV_VOLUME;
    break;
  }
  case I_TIME_ZONE: {
    // Stops at -12 and +12 instead of wrapping. The byte is read as signed before the step,
    // otherwise -1 would count as 255.
    int v = int8_t(ui_pref_get(c.off, 1)) + delta;
    v = v < -12 ? -12 : v > 12 ? 12 : v;
    ui_pref_set(c.off, 1, uint32_t(v));
    state.paint_event = EV_TIME_ZONE;
    break;
  }
  case I_SPEED: {
    int v = int(ui_pref_get(c.off, 2));
    // The steps form a ring of off, 5, 10 up to 250. Left from 5 reaches 0 and turns to off, left
    // from off gives 250; right from 250 makes 255 and turns to off.
    if (delta < 0) {
      if (v == SPEED_OFF)
        v = 250;
      else if (v < 5)
        v = SPEED_OFF;
      else if ((v -= 5) == 0)
        v = SPEED_OFF;
    } else {
      if (v == SPEED_OFF)
        v = 5;
      else if ((v += 5) > 250)
        v = SPEED_OFF;
    }
    ui_pref_set(c.off, 2, uint32_t(v));
    state.paint_event = EV_SPEED;
    break;
  }
  case I_GS_X:
  case I_GS_Y:
  case I_GS_Z: {
    int v = gs_value(i) + delta;
    v = v < 0 ? 0 : v > 10 ? 10 : v;
    ui_pref_set(c.off, 4, uint32_t(v));
    state.paint_event = EV_GS_X + (i - I_GS_X);
    break;
  }
  case I_DATE:
    if (delta < 0) {
      (void)menu_value_prev(&ctrl, &state);
    } else {
      // With five fields cur becomes 4, and the next step wraps to 0, MENU_DATE_YEAR.
      if (!editing)
        m->cur = uint8_t(m->count - 1);  // the step lands on the year
      (void)menu_value_next(&ctrl, &state);
    }
    editing = 1;
    break;
  default: break;
  }
  repaint(SELF);
  return 1;
}

}  // namespace

menu_ctrl_t *menu_setup_ctrl(void) { return &ctrl; }
menu_state_t *menu_setup_state(void) { return &state; }

void menu_setup_init_screen(void) { clear(); }

int menu_setup_on_init(void)
{
  static bool bound;
  // The items live in static storage, so callbacks and pointers are bound once and stay valid for
  // later visits.
  if (!bound) {
    bind_items(std::make_integer_sequence<int, ITEMS>{});
    for (int i = 0; i < ITEMS; i++)
      item_ptrs[i] = &items[i];
    bound = true;
  }
  menu_date_item = &items[I_DATE];
  menu_setup_init_screen();
  state.old_cursor = state.new_cursor = state.paint_event = 0;
  return 0;
}

int menu_setup_on_start(void)
{
  apply(UI_APPLY_FLASH_LED_OFF);
  select_layout();
  state.paint_event = MENU_PAINT_OPEN;
  // Fresh copy of the clock for up_down() to edit; its changes go back to the clock at each step.
  work = {};
  (void)__rtc_get_time(&work);
  post(EV_MENU_OPENED);
  repaint(SELF);
  return 0;
}

int menu_setup_on_stop(void)
{
  repaint(SELF);
  save_prefs();
  return 0;
}

int menu_setup_on_up(uint32_t) { return up_down(-1); }
int menu_setup_on_down(uint32_t) { return up_down(1); }
int menu_setup_on_left(uint32_t) { return left_right(-1); }
int menu_setup_on_right(uint32_t) { return left_right(1); }

int menu_setup_on_set(uint32_t)
{
  menu_item_t *m = focused();
  int i = m ? item_index(m) : -1;
  if (i == I_DATE) {
    // The first press ends the editing and stays in the menu; a second one leaves.
    if (editing) {
      editing = 0;
      state.paint_event = MENU_PAINT_ITEM_CLOSE;
      repaint(SELF);
    } else {
      leave();
    }
  } else if (i == I_RESET) {
    if (m->cur == 1 && host() && host()->prefs_reset)
      host()->prefs_reset();
    leave();
  } else if (i == I_FORMAT) {
    // Only a start that returns 0 keeps the menu open, and menu_setup_format_complete() leaves it
    // later. A "No", an absent host operation or a refused start leaves at once.
    if (m->cur == 1 && host() && host()->card_format_start && host()->card_format_start() == 0)
      return 1;  // the menu stays until the format's end
    leave();
  } else {
    ctrl.cursor = 0;
    leave();
  }
  return 1;
}

int menu_setup_on_leave(uint32_t)
{
  leave();
  return 0;
}

int menu_setup_format_complete(uint32_t)
{
  printk("format_complete!");
  // Object 0x1e is shown just for the duration of the host's card_format_done().
  show(0x1e);
  if (host() && host()->card_format_done)
    host()->card_format_done();
  hide(0x1e);
  printk("format_complete! - 1");
  leave();
  return 1;
}

int menu_setup_paint(int active)
{
  if (!active) {
    state.old_cursor = state.new_cursor = state.paint_event = 0;
    editing = 0;
    (void)menu_close(&ctrl);
    return 1;
  }
  show(GUI_MENU_BACKGROUND);
  menu_item_t *m = focused();
  switch (state.paint_event) {
  case MENU_PAINT_OPEN:
    text(GUI_MENU_TITLE, 28);  // "System Setup"
    bitmap(GUI_MENU_ICON, 34);
    break;
  case EV_DATE:
  case EV_VOLUME:
  case EV_TIME_ZONE:
  case EV_GS_X:
  case EV_GS_Y:
  case EV_GS_Z:
    // Loading again refreshes the slot text; the event then becomes an ordinary value change for
    // menu_paint().
    if (m)
      (void)m->load();
    state.paint_event = MENU_PAINT_VALUE;
    break;
  // Redraws the value cell directly and returns, so menu_paint() is not run for this event.
  case EV_SPEED:
    format_text(I_SPEED);
    if (m)
      (void)menu_paint_value(m, ctrl.cursor, 1);
    return 1;
  default: break;
  }
  (void)menu_paint(&ctrl, &state);
  return 1;
}
