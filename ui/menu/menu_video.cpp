// exMenu_video, the picture and recording settings (a list of 16 items in
// video mode, 11 in photo mode), and exMenu_play, the playback menu (delete
// the current file, slide show). Each value is written into the user
// preferences the moment it is stepped and applied at once.
#include "comsvc/print/printk.h"
#include "ui/layouts/layout_ids.h"
#include "ui/menu/menu_app_util.h"
#include "ui/menu/menu_apps.h"

using namespace menu_app;

namespace {

// An item over one preference field: a value table of string ids and the
// value each index stores.
struct pref_item {
  // The part the engine sees: the menus' pointer lists hold the address of this member.
  menu_item_t item;
  // Position of the field in the preferences, used together with width.
  uint32_t off;
  // Size in bytes; 0 for the self-timer, which has no preference.
  int width;
  // Needs at least item.count entries, as label_of() checks the index against that count alone.
  const uint32_t *labels;
  const uint8_t *stored;  // null: the index is stored
  int apply;              // -1: nothing to apply
};

// Gives the string id for a value index. Asking for the label of an item not loaded yet resets it
// to its first value, which is why the const is cast away; the pref_item objects themselves are
// not const. An index out of range falls back to 0.
uint32_t label_of(const pref_item &p, int index)
{
  menu_item_t &m = const_cast<menu_item_t &>(p.item);
  if (!m.loaded) {
    m.cur = 0, m.loaded = 1;
    return p.labels[0];
  }
  if (index < 0 || index >= m.count)
    index = 0;
  return p.labels[index];
}

// Inverse of the stored table: for white balance a stored 5 gives index 3. Without a table the
// value is its own index. -1 means that no index stores v, and each caller picks its own fallback.
int index_of(const pref_item &p, uint32_t v)
{
  for (int i = 0; i < p.item.count; i++)
    if ((p.stored ? p.stored[i] : uint32_t(i)) == v)
      return i;
  return -1;
}

// An unknown value is shown as index 0 but the preference is left as it is, unlike in res_load(),
// photo_load() and iso_load(), which write a replacement.
int load_plain(pref_item &p)
{
  int i = index_of(p, ui_pref_get(p.off, p.width));
  p.item.cur = uint8_t(i < 0 ? 0 : i);
  p.item.loaded = 1;
  return 0;
}

// The value comes from item.cur, which must already hold the new index; cursor is only passed
// back. At resolution index 3 this writes 12. The preference is set before apply(), so the new
// value is in place when it is applied.
int store_plain(pref_item &p, int cursor)
{
  uint32_t v = p.stored ? p.stored[p.item.cur] : p.item.cur;
  ui_pref_set(p.off, p.width, v);
  if (p.apply >= 0)
    apply(p.apply);
  return cursor;
}

// Value tables (string ids).
const uint32_t RES_L[] = {233, 234, 235, 236, 237, 238, 239, 240};
// Parallel to RES_T and RES_L: index 7, "320 x 240 30P", is stored as 15.
const uint8_t RES_V[] = {2, 5, 8, 12, 13, 14, 25, 15};
const char *const RES_T[] = {"1920x1080 30P", "1440x1080 30P", "1280x 720 30P",  "848 x 480 60P",
                             "848 x 480 30P", "640 x 480 30P", "320 x 240 120P", "320 x 240 30P"};
const uint32_t COLOUR_L[] = {4, 5, 6, 7};
const uint32_t BW_L[] = {42, 44, 45, 46, 47, 49, 50};
const uint32_t RECYCLE_L[] = {165, 8, 9, 10, 11, 12, 13};
const uint32_t MD_L[] = {1, 53, 54, 55, 56, 57, 58, 59, 60};
const uint32_t POST_L[] = {1, 14, 15, 16, 17, 18};
const uint32_t NO_YES_L[] = {165, 3};
const uint32_t QUALITY_L[] = {19, 20, 4};
const uint32_t SCENE_L[] = {21, 22, 23, 24, 25, 26, 30};
const uint32_t EFFECT_L[] = {1, 33, 34, 35, 37, 38};
const uint32_t WB_L[] = {21, 39, 40, 43, 48};
const uint8_t WB_V[] = {0, 1, 4, 5, 9};
// The first entry is a fixed string and the rest are run-time slots, so ISO_T is one shorter than
// this table: index 1 shows slot 233, filled with "100".
const uint32_t ISO_L[] = {21, 233, 234, 235, 236, 237};
const uint8_t ISO_V[] = {0, 2, 3, 4, 5, 6};
const char *const ISO_T[] = {"100", "200", "400", "800", "1600"};
// The index is stored directly, so the 13 entries stand for the values 0 to 12 that ev_load()
// clamps to.
const uint32_t EV_L[] = {51, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 77};
const uint32_t HARDNESS_L[] = {78, 79, 80};
// Slots 233 to 236 are also used by the resolution and ISO texts. Whichever of the three items
// loads last owns them, which is why each load writes its texts again.
const uint32_t PHOTO_L[] = {233, 234, 235, 236};
const char *const PHOTO_T[] = {"3M (2048x1536)", "5M (2592x1944)", "8M (3200x2400)", "12M(4000x3000)"};
const uint32_t BURST_L[] = {81, 82, 83};
const uint32_t TIMER_L[] = {165, 84, 85, 87};

#define N(a) uint8_t(sizeof(a) / sizeof((a)[0]))
// Builds the engine's part of an item and finds its callbacks by name, so name_load, name_store
// and name_label must be declared before the macro is used.
#define ITEM(name, count, arrows)                                      \
  {                                                                    \
    0, 0, 0, count, 0, arrows, name##_load, name##_store, name##_label \
  }

int res_load();
int res_store(int c);
uint32_t res_label(int i);
// The items below need the addresses of their callbacks, and the callbacks use the items.
// Declaring the functions first breaks that circle.
#define PLAIN(name)        \
  int name##_load();       \
  int name##_store(int c); \
  uint32_t name##_label(int i);
PLAIN(colour)
PLAIN(bw)
PLAIN(recycle)
PLAIN(md)
PLAIN(post)
PLAIN(usb_in)
PLAIN(flip)
PLAIN(quality)
PLAIN(scene)
PLAIN(effect)
PLAIN(wb)
PLAIN(iso)
PLAIN(ev)
PLAIN(contrast)
PLAIN(sharpness)
PLAIN(photo)
PLAIN(burst)
PLAIN(timer)
PLAIN(pquality)

pref_item res_p = {ITEM(res, 8, 1), 0x0c, 4, RES_L, RES_V, -1};
// After the item come the preference's position and width, the labels, the stored values and what
// to apply. The count given to ITEM must match the length of the label table.
pref_item colour_p = {ITEM(colour, 4, 1), 0xa3, 1, COLOUR_L, nullptr, UI_APPLY_COLOUR_MODE};
pref_item bw_p = {ITEM(bw, 7, 1), 0xa4, 1, BW_L, nullptr, -1};
pref_item recycle_p = {ITEM(recycle, 7, 1), 0x8e, 1, RECYCLE_L, nullptr, -1};
pref_item md_p = {ITEM(md, 9, 1), 0xa9, 1, MD_L, nullptr, -1};
pref_item post_p = {ITEM(post, 6, 1), 0xaa, 1, POST_L, nullptr, -1};
pref_item usb_in_p = {ITEM(usb_in, 2, 1), 0x8f, 1, NO_YES_L, nullptr, -1};
pref_item flip_p = {ITEM(flip, 2, 1), 0x90, 1, NO_YES_L, nullptr, -1};
pref_item quality_p = {ITEM(quality, 3, 1), 0x14, 1, QUALITY_L, nullptr, -1};
pref_item scene_p = {ITEM(scene, 7, 1), 0x42, 1, SCENE_L, nullptr, UI_APPLY_IMAGE_PREFS};
pref_item effect_p = {ITEM(effect, 6, 1), 0x44, 1, EFFECT_L, nullptr, UI_APPLY_DIGITAL_EFFECT};
// Uses a stored table because the values have gaps: the five indices write 0, 1, 4, 5 and 9.
pref_item wb_p = {ITEM(wb, 5, 1), 0x43, 1, WB_L, WB_V, UI_APPLY_CALIBRATED};
pref_item iso_p = {ITEM(iso, 6, 1), 0x48, 1, ISO_L, ISO_V, UI_APPLY_IMAGE_PREFS};
pref_item ev_p = {ITEM(ev, 13, 1), 0x66, 2, EV_L, nullptr, UI_APPLY_EXPOSURE};
pref_item contrast_p = {ITEM(contrast, 3, 1), 0x45, 1, HARDNESS_L, nullptr, UI_APPLY_CONTRAST};
pref_item sharpness_p = {ITEM(sharpness, 3, 1), 0x46, 1, HARDNESS_L, nullptr, UI_APPLY_SHARPNESS};
pref_item photo_p = {ITEM(photo, 4, 1), 0x50, 4, PHOTO_L, nullptr, -1};
pref_item burst_p = {ITEM(burst, 3, 1), 0x54, 1, BURST_L, nullptr, -1};
// Position and width are 0 because the choice lives in the system state. timer_load() and
// timer_store() therefore must not go through load_plain() and store_plain().
pref_item timer_p = {ITEM(timer, 4, 1), 0, 0, TIMER_L, nullptr, -1};
pref_item pquality_p = {ITEM(pquality, 3, 1), 0x4f, 1, QUALITY_L, nullptr, -1};

// Store and label for an item with no special handling of either. The load is a separate macro
// because white balance, ISO and scene share these two but check their stored value in their own
// way.
#define PLAIN_OPS(name)                                        \
  int name##_store(int c) { return store_plain(name##_p, c); } \
  uint32_t name##_label(int i) { return label_of(name##_p, i); }
#define PLAIN_LOAD(name) \
  int name##_load() { return load_plain(name##_p); }

PLAIN_OPS(colour)
PLAIN_LOAD(colour)
PLAIN_OPS(bw)
PLAIN_LOAD(bw)
PLAIN_OPS(recycle)
PLAIN_LOAD(recycle)
PLAIN_OPS(md)
PLAIN_LOAD(md)
PLAIN_OPS(post)
PLAIN_LOAD(post)
PLAIN_OPS(usb_in)
PLAIN_LOAD(usb_in)
PLAIN_OPS(quality)
PLAIN_LOAD(quality)
PLAIN_OPS(effect)
PLAIN_LOAD(effect)
PLAIN_OPS(contrast)
PLAIN_LOAD(contrast)
PLAIN_OPS(sharpness)
PLAIN_LOAD(sharpness)
PLAIN_OPS(pquality)
PLAIN_LOAD(pquality)
PLAIN_OPS(wb)
PLAIN_OPS(iso)
PLAIN_OPS(scene)

uint32_t res_label(int i) { return label_of(res_p, i); }
int res_store(int c) { return store_plain(res_p, c); }
// The resolution texts go into the run-time slots the value cells show;
// an unknown code is replaced by 2 (1920x1080 30P).
int res_load()
{
  // Done at every load, since the ISO and photo size items write other texts into the same slots.
  for (int i = 0; i < 8; i++)
    set_slot(int(RES_L[i]), RES_T[i]);
  // Code 12 gives index 3. The replacement code 2 is the table's first entry, hence index 0.
  int i = index_of(res_p, ui_pref_get(0x0c, 4));
  if (i < 0)
    ui_pref_set(0x0c, 4, 2), i = 0;
  res_p.item.cur = uint8_t(i), res_p.item.loaded = 1;
  return 0;
}

int photo_load()
{
  for (int i = 0; i < 4; i++)
    set_slot(int(PHOTO_L[i]), PHOTO_T[i]);
  photo_p.item.count = 4;
  uint32_t v = ui_pref_get(0x50, 4);
  // Stored values are the indices 0 to 3. Anything above is replaced by 2, "8M (3200x2400)", in
  // the preference as well as on the screen.
  if (v > 3)
    ui_pref_set(0x50, 4, 2), v = 2;
  photo_p.item.cur = uint8_t(v), photo_p.item.loaded = 1;
  return 0;
}
int photo_store(int c) { return store_plain(photo_p, c); }
uint32_t photo_label(int i) { return label_of(photo_p, i); }

int iso_load()
{
  for (int i = 0; i < 5; i++)
    set_slot(233 + i, ISO_T[i]);
  // A value outside ISO_V is replaced by 0 in the preference, so the item and the stored value
  // agree again.
  int i = index_of(iso_p, ui_pref_get(0x48, 1));
  if (i < 0)
    ui_pref_set(0x48, 1, 0), i = 0;
  iso_p.item.cur = uint8_t(i), iso_p.item.loaded = 1;
  return 0;
}

// Stored 0, 1, 4, 5, 9 are the five indices; other values up to 12 give
// index 0 and values above 12 leave it.
int wb_load()
{
  uint32_t v = ui_pref_get(0x43, 1);
  int i = index_of(wb_p, v);
  // The preference itself is not rewritten: a stored 6 shows as index 0 and remains 6 until the
  // item is stepped.
  if (i >= 0)
    wb_p.item.cur = uint8_t(i);
  else if (v <= 12)
    wb_p.item.cur = 0;
  wb_p.item.loaded = 1;
  return 0;
}

int scene_load()
{
  uint32_t v = ui_pref_get(0x42, 1);
  // Values above 6 have no label and show as index 0, with the preference unchanged.
  scene_p.item.cur = uint8_t(v > 6 ? 0 : v), scene_p.item.loaded = 1;
  return 0;
}

int ev_load()
{
  // Only the low byte of the two-byte field counts: 0x0105 gives index 5. Larger values stop at
  // 12, the last label, instead of falling back to 0.
  uint32_t v = ui_pref_get(0x66, 2) & 0xff;
  ev_p.item.cur = uint8_t(v < 13 ? v : 12), ev_p.item.loaded = 1;
  return 0;
}
int ev_store(int c)
{
  (void)store_plain(ev_p, c);
  // The index also goes into the system state, after store_plain() has written and applied the
  // preference.
  set_status(UI_STATUS_EXPOSURE, ev_p.item.cur);
  return c;
}
uint32_t ev_label(int i) { return label_of(ev_p, i); }

int flip_load() { return load_plain(flip_p); }
int flip_store(int c)
{
  (void)store_plain(flip_p, c);
  // The same value is kept in a second preference field. leave_video() compares the one at 0x90,
  // which store_plain() has just written.
  ui_pref_set(0x5f, 1, flip_p.item.cur);
  return c;
}
uint32_t flip_label(int i) { return label_of(flip_p, i); }

int burst_load() { return load_plain(burst_p); }
// Two or three pictures a press switch the flash off.
int burst_store(int c)
{
  (void)store_plain(burst_p, c);
  // Index 0 leaves the flash preference alone, so going back to it does not restore an earlier
  // flash setting. The preference is cleared before the apply call.
  if (burst_p.item.cur >= 1) {
    ui_pref_set(0x5d, 1, 0);
    apply(UI_APPLY_FLASH_OFF);
    bitmap(0x35, 110);
  }
  return c;
}
uint32_t burst_label(int i) { return label_of(burst_p, i); }

int timer_load()
{
  // A state outside 0 to 3 shows as the first choice; the state itself is not corrected here.
  int v = status(UI_STATUS_SELF_TIMER);
  timer_p.item.cur = uint8_t(v >= 0 && v < 4 ? v : 0), timer_p.item.loaded = 1;
  return 0;
}
int timer_store(int c)
{
  set_status(UI_STATUS_SELF_TIMER, timer_p.item.cur);
  return c;
}
uint32_t timer_label(int i) { return label_of(timer_p, i); }

constexpr int VIDEO = UI_APP_MENU_VIDEO;
// Sized for the longer list. menu_video_on_init() fills it and the names in parallel, and the
// control's count tells how many entries are valid.
menu_item_t *video_items[16];
uint32_t video_names[16];
menu_ctrl_t video_ctrl = {0, 0, video_items, video_names, nullptr};
menu_state_t video_state;
// The flip preference as it was when the menu opened, for the comparison in leave_video().
uint8_t flip_at_init;

// Pairs an item with the string id of its name, which lets both lists refer to the same pref_item.
struct entry {
  pref_item *p;
  uint32_t name;
};
// Display order in video mode. Scene to sharpness are the same objects as in PHOTO_LIST, so their
// values are common to both modes.
const entry VIDEO_LIST[16] = {{&res_p, 31},     {&colour_p, 36}, {&bw_p, 41},        {&recycle_p, 127},
                              {&md_p, 52},      {&post_p, 61},   {&usb_in_p, 128},   {&flip_p, 133},
                              {&quality_p, 32}, {&scene_p, 76},  {&effect_p, 86},    {&wb_p, 92},
                              {&iso_p, 105},    {&ev_p, 106},    {&contrast_p, 124}, {&sharpness_p, 125}};
const entry PHOTO_LIST[11] = {{&photo_p, 134}, {&scene_p, 76},  {&effect_p, 86},    {&wb_p, 92},
                              {&iso_p, 105},   {&ev_p, 106},    {&contrast_p, 124}, {&sharpness_p, 125},
                              {&burst_p, 135}, {&timer_p, 139}, {&pquality_p, 32}};

// Leaving: the preferences are saved, the flicker preference is set to
// itself (the image preferences apply again) and a changed flip
// reprograms the panel.
void leave_video()
{
  save_prefs();
  beep();
  ui_pref_set(0x3b, 1, ui_pref_get(0x3b, 1));
  apply(UI_APPLY_IMAGE_PREFS);
  // Compared with the value at opening, not tracked per step: a flip changed from 0 to 1 and back
  // to 0 leaves the panel alone.
  if (ui_pref_get(0x90, 1) != flip_at_init)
    apply(UI_APPLY_PANEL_FLIP);
  switch_back();
}

}  // namespace

menu_ctrl_t *menu_video_ctrl(void) { return &video_ctrl; }
menu_state_t *menu_video_state(void) { return &video_state; }

void menu_video_init_screen(void)
{
  clear();
  printk(">>>>> exMenu_video.init_screen()");
}

int menu_video_on_init(void)
{
  menu_video_init_screen();
  video_state.old_cursor = video_state.new_cursor = video_state.paint_event = 0;
  flip_at_init = uint8_t(ui_pref_get(0x90, 1));
  // The mode is read once per init and fixes which list the menu shows. Any mode other than 1 gets
  // the photo list.
  bool video = status(UI_STATUS_REC_MODE) == 1;
  const entry *list = video ? VIDEO_LIST : PHOTO_LIST;
  // These counts must follow the lengths of VIDEO_LIST and PHOTO_LIST, and must not exceed the 16
  // places in video_items.
  int n = video ? 16 : 11;
  for (int i = 0; i < n; i++)
    video_items[i] = &list[i].p->item, video_names[i] = list[i].name;
  video_ctrl.count = n;
  video_ctrl.cursor = 0;
  return 0;
}

int menu_video_on_start(void)
{
  apply(UI_APPLY_COLOUR_MODE);
  apply(UI_APPLY_FLASH_LED_OFF);
  select_layout();
  // The event has to be set before the repaint request, as menu_video_paint() uses it to decide on
  // the title and icon.
  video_state.paint_event = MENU_PAINT_OPEN;
  post(EV_MENU_OPENED);
  repaint(VIDEO);
  return 0;
}

int menu_video_on_stop(void)
{
  repaint(VIDEO);
  // Saves again after leave_video(), and so also covers a stop that did not come from the set or
  // leave key.
  save_prefs();
  return 0;
}

int menu_video_on_up(uint32_t) { return step(VIDEO, menu_cursor_up, &video_ctrl, &video_state); }
int menu_video_on_down(uint32_t) { return step(VIDEO, menu_cursor_down, &video_ctrl, &video_state); }
int menu_video_on_left(uint32_t) { return step(VIDEO, menu_value_prev, &video_ctrl, &video_state); }
int menu_video_on_right(uint32_t) { return step(VIDEO, menu_value_next, &video_ctrl, &video_state); }
// Set and leave do the same work and differ in the value returned: 1 here, 0 for leave.
int menu_video_on_set(uint32_t)
{
  leave_video();
  return 1;
}
int menu_video_on_leave(uint32_t)
{
  leave_video();
  return 0;
}

int menu_video_paint(int active)
{
  // Being left: the paint state is cleared for the next opening and the engine closes its list.
  // Nothing else is drawn.
  if (!active) {
    video_state.old_cursor = video_state.new_cursor = video_state.paint_event = 0;
    (void)menu_close(&video_ctrl);
    return 1;
  }
  show(GUI_MENU_BACKGROUND);
  if (video_state.paint_event == MENU_PAINT_OPEN) {
    text(GUI_MENU_TITLE, 27);  // "Image Param"
    bitmap(GUI_MENU_ICON, status(UI_STATUS_REC_MODE) == 1 ? 32 : 31);
    set_slot(0xe4, "Version");
  }
  (void)menu_paint(&video_ctrl, &video_state);
  return 1;
}

// ---- exMenu_play ----------------------------------------------------------------------

namespace {

constexpr int PLAY = UI_APP_MENU_PLAY;
const uint32_t DELETE_L[] = {165, 166};
const uint32_t SLIDE_L[] = {165, 88, 89, 84, 85, 87};
// Interval for each choice, parallel to SLIDE_L: index 4 means 5. Index 0 is "No" and is not used
// as a running interval.
const uint8_t SLIDE_S[] = {0, 1, 2, 3, 5, 10};

// Plain engine items without a pref_item around them, because neither choice is kept in the
// preferences.
menu_item_t delete_item, slide_item;
// Same rules as label_of(): an item not loaded yet is reset to its first label, and an index out
// of range shows that label too.
uint32_t play_label(menu_item_t &m, const uint32_t *labels, int index)
{
  if (!m.loaded) {
    m.cur = 0, m.loaded = 1;
    return labels[0];
  }
  return labels[index >= 0 && index < m.count ? index : 0];
}
// Loading always returns to "No", so a "Yes" has to be chosen after the row was loaded.
int play_load_delete()
{
  delete_item.cur = 0, delete_item.loaded = 1;
  return 0;
}
int play_load_slide()
{
  slide_item.cur = 0, slide_item.loaded = 1;
  return 0;
}
// Stepping a value has no effect yet; the choice is acted on in menu_play_on_set().
int play_store(int c) { return c; }
uint32_t delete_label(int i) { return play_label(delete_item, DELETE_L, i); }
uint32_t slide_label(int i) { return play_label(slide_item, SLIDE_L, i); }

menu_item_t *play_items[2] = {&delete_item, &slide_item};
const uint32_t PLAY_NAMES[2] = {164, 167};
menu_ctrl_t play_ctrl = {0, 0, play_items, PLAY_NAMES, nullptr};
menu_state_t play_state;

// Run before each cursor move, so both rows are back at "No" and a choice cannot outlast leaving
// its row.
void reset_play_values() { delete_item.cur = 0, slide_item.cur = 0; }

}  // namespace

menu_ctrl_t *menu_play_ctrl(void) { return &play_ctrl; }
menu_state_t *menu_play_state(void) { return &play_state; }

void menu_play_init_screen(void) { clear(); }

int menu_play_on_init(void)
{
  menu_play_init_screen();
  play_state.old_cursor = play_state.new_cursor = play_state.paint_event = 0;
  // Rebuilding the items clears their loaded flags and choices, so the menu starts afresh at each
  // init. The counts 2 and 6 match DELETE_L and SLIDE_L.
  delete_item = {0, 0, 0, 2, 0, 1, play_load_delete, play_store, delete_label};
  slide_item = {0, 0, 0, 6, 0, 1, play_load_slide, play_store, slide_label};
  play_ctrl.count = 2;
  play_ctrl.cursor = 0;
  return 0;
}

int menu_play_on_start(void)
{
  apply(UI_APPLY_FLASH_LED_OFF);
  select_layout();
  play_state.paint_event = MENU_PAINT_OPEN;
  post(EV_MENU_OPENED);
  repaint(PLAY);
  return 0;
}

int menu_play_on_stop(void)
{
  repaint(PLAY);
  save_prefs();
  return 0;
}

int menu_play_on_up(uint32_t)
{
  reset_play_values();
  return step(PLAY, menu_cursor_up, &play_ctrl, &play_state);
}
int menu_play_on_down(uint32_t)
{
  reset_play_values();
  return step(PLAY, menu_cursor_down, &play_ctrl, &play_state);
}
int menu_play_on_left(uint32_t) { return step(PLAY, menu_value_prev, &play_ctrl, &play_state); }
int menu_play_on_right(uint32_t) { return step(PLAY, menu_value_next, &play_ctrl, &play_state); }

// The slide show's choice goes into the system state; deleting the current
// file belongs to the playback side and is not done here yet.
int menu_play_on_set(uint32_t)
{
  if (play_ctrl.cursor == 1) {
    // The check keeps the index inside SLIDE_S. Index 0 sets the slide-show state to 2 with
    // interval 0; index 5 sets it to 1 with interval 10.
    int v = slide_item.cur < 6 ? slide_item.cur : 0;
    set_status(UI_STATUS_SLIDESHOW, v == 0 ? 2 : 1);
    set_status(UI_STATUS_SLIDESHOW_INTERVAL, SLIDE_S[v]);
  } else if (delete_item.cur == 1) {
    printk("exMenu_play: no current file to delete");
  }
  save_prefs();
  beep();
  switch_back();
  return 1;
}

// Leaves without looking at either choice, so a slide show that was stepped to but not confirmed
// with the set key does not start.
int menu_play_on_leave(uint32_t)
{
  save_prefs();
  beep();
  switch_back();
  return 0;
}

int menu_play_paint(int active)
{
  if (!active) {
    play_state.old_cursor = play_state.new_cursor = play_state.paint_event = 0;
    (void)menu_close(&play_ctrl);
    return 1;
  }
  show(GUI_MENU_BACKGROUND);
  // Title and icon are set for the opening paint; later paints reach the rows directly.
  if (play_state.paint_event == MENU_PAINT_OPEN) {
    text(GUI_MENU_TITLE, 163);  // "Playback"
    bitmap(GUI_MENU_ICON, 30);
  }
  (void)menu_paint(&play_ctrl, &play_state);
  return 1;
}
