// advthm: a strip of five files of the playback root with the current file
// in the middle. Left and right move the strip by one file, the set key
// opens PLAY, and the auto preview steps a movie in the middle slot one
// second further every second. The strip's names go to the player as one
// name list, opened in order.
#include "app/app_advthm.h"

#include <string.h>

#include "app/app_display.h"
#include "app/app_play.h"
#include "app/app_prefs.h"
#include "app/app_rec_presets.h"
#include "app/app_storage.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "comsvc/print/printk.h"
#include "mw/fmt/fmt_info.h"
#include "mw/mw_dmf.h"
#include "mw/mw_transit.h"
#include "mw/mw_util.h"
#include "mw/play/mw_play.h"
#include "peripheral/hmi.h"

advthm_state_t advthm_state;

namespace {

advthm_state_t &st = advthm_state;

constexpr int32_t ROOT = 3;  // the playback root
constexpr uint32_t EV_MULTI = 0x00000008u, EV_OPEN_COMPLETE = 0x40040006u;
// The list's pictures open on the photo player, whose shown and failed
// words end the strip's open too.
constexpr uint32_t EV_PHOTO_SHOWN = 0x40040008u, EV_PHOTO_FAILED = 0x40040009u;
constexpr uint32_t EV_CARD_IN = 0x00010301u, EV_CARD_OUT = 0x00010302u;
constexpr uint32_t K_AUTO = HMI_EV_KEY_PRESS(HMI_KEY_UP), K_NOTHING = HMI_EV_KEY_PRESS(HMI_KEY_DOWN);
constexpr uint32_t K_NEXT = HMI_EV_KEY_PRESS(HMI_KEY_L), K_PREV = HMI_EV_KEY_PRESS(HMI_KEY_R);
constexpr uint32_t K_SET = HMI_EV_KEY_PRESS(HMI_KEY_SET);
constexpr int PREVIEW_GROUP = 1;  // 1000 ms
constexpr int TIMER_REMOVED = 2;
constexpr int32_t CTRL_STOP = 304;  // the current player stops
constexpr uint32_t STM_THUMB = 8;
constexpr uint8_t CLASS_REAPPLY_DISPLAY = 3;
constexpr const char *SUBSTITUTE = "?:\\invalid.jpg";
constexpr int ROM_DRIVE = 25;  // capture-class byte that re-applies the output

void clear_slot(int k) { st.slots[k][0] = 0; }

int fetch(int dir, uint16_t *out)
{
  return dir > 0 ? VXP_dmf_get_next_file(ROOT, out, ADVTHM_NAME_CHARS)
                 : VXP_dmf_get_prev_file(ROOT, out, ADVTHM_NAME_CHARS);
}

// The root's first (dir -1) or last (dir 1) file.
bool at_edge(const uint16_t *name, int dir)
{
  int32_t arg = mw_cmd_arg(name);
  return (dir < 0 ? VXP_dmf_is_first_file(ROOT, arg) : VXP_dmf_is_last_file(ROOT, arg)) == 1;
}

bool is_movie(const uint16_t *name)
{
  return name[0] && VXP_get_media_type(name) == int32_t(PLY_MEDIA_VIDEO);
}

// A movie the capability check refuses is shown as the substitute picture.
bool unplayable(const uint16_t *name)
{
  if (!is_movie(name))
    return false;
  VXP_media_info_t info = {};
  if (VXP_get_media_info(name, &info) != 0 || info.type != FMT_INFO_VIDEO)
    return false;
  return app_playback_supported(reinterpret_cast<const fmt_video_info_t *>(&info)) != 0;
}

uint32_t movie_duration_ms(const uint16_t *name)
{
  VXP_media_info_t info = {};
  if (VXP_get_media_info(name, &info) != 0 || info.type != FMT_INFO_VIDEO)
    return 0;
  return reinterpret_cast<const fmt_video_info_t *>(&info)->duration_ms;
}

// The names of the used slots, in slot order, to the thumbnail player (the
// middleware is in its thumbnail state); the middle movie's duration read
// first (the player then holds the file's stream).
int open_strip()
{
  st.middle_ms = is_movie(st.slots[2]) && !unplayable(st.slots[2]) ? movie_duration_ms(st.slots[2]) : 0;
  const uint16_t *names[ADVTHM_SLOTS];
  int n = 0;
  for (auto &slot : st.slots)
    if (slot[0])
      names[n++] = unplayable(slot) ? st.substitute : slot;
  st.busy = 1;
  int rc = VXP_play_open_list(names, n, PLAY_THUMBNAIL);
  if (rc < 0) {
    printk("advthm: the strip cannot be opened (%d)", rc);
    st.busy = 0;
  }
  return rc;
}

void make_current(const uint16_t *name)
{
  if (name[0])
    (void)VXP_dmf_set_cur_file(ROOT, mw_cmd_arg(name));
}

void preview_tick(int why);

void preview_on(bool on)
{
  if (on)
    (void)app_timer_subscribe(PREVIEW_GROUP, preview_tick);
  else
    (void)app_timer_unsubscribe(PREVIEW_GROUP, preview_tick);
}

void preview_tick(int why)
{
  if (why == TIMER_REMOVED)
    return;
  (void)advthm_preview_step();
}

int opened()
{
  printk("advthm_app.on_open_complete");
  app_repaint(&advthm_app);
  st.busy = 0;
  if (st.auto_preview)
    preview_on(true);
  return 1;
}

int on_multi(uint32_t)
{
  printk("advthm_app.on_multi");
  (void)app_unplayable_picture_set();
  app_repaint(&advthm_app);
  if (advthm_load() < 0)
    (void)opened();
  return 1;
}

int on_open_complete(uint32_t) { return opened(); }

bool may_shift()
{
  // A storage chosen and formatted, and no strip being opened.
  return st.total > 0 && app_storage_letter() != 0 && sys_status.card_ready != 0 && !st.busy;
}

int on_keypress(uint32_t word)
{
  switch (word) {
  case K_AUTO:
    st.auto_preview = st.auto_preview ? 0 : 1;
    preview_on(st.auto_preview != 0);
    break;
  case K_NEXT:
  case K_PREV:
    if (may_shift())
      (void)advthm_shift(word == K_NEXT ? ADVTHM_NEXT : ADVTHM_PREV);
    break;
  case K_SET: afw_switch_to(AFW_APP(APP_PLAY)); break;
  default: break;  // K_NOTHING
  }
  return 1;
}

int on_card_insert(uint32_t)
{
  st.total = 0;
  if (app_storage_refresh() == 0) {
    uint16_t drive[3] = {uint16_t(app_storage_letter()), u':', 0};
    app_storage_rescan(drive);
    st.total = VXP_dmf_get_total_files(ROOT);
    uint16_t last[ADVTHM_NAME_CHARS] = {};
    if (st.total > 0 && VXP_dmf_get_last_file(ROOT, last, ADVTHM_NAME_CHARS) >= 0)
      make_current(last);
  }
  return on_multi(EV_MULTI);
}

int on_card_remove(uint32_t)
{
  (void)VXP_play_ctrl(CTRL_STOP, 0);
  st.total = 0;
  app_repaint(&advthm_app);
  return 1;
}

int on_init()
{
  printk("advthm_app.on_init");
  st.player = 0;
  st.auto_preview = 0;
  (void)mw_str_to_wcs(st.substitute, SUBSTITUTE);
  st.substitute[0] = uint16_t('A' + ROM_DRIVE);
  if (app_pref_get8(PREF_CAPTURE_CLASS) == CLASS_REAPPLY_DISPLAY)
    (void)app_change_display(sys_status.display_mode);
  return 0;
}

int on_start()
{
  printk("advthm_app.on_start");
  st.total = VXP_dmf_get_total_files(ROOT);
  (void)mw_rec_transit(STM_THUMB, 0);
  if (st.total <= 0)
    (void)VXP_play_ctrl(CTRL_STOP, 0);
  app_repaint(&advthm_app);
  return 0;
}

int on_stop()
{
  printk("advthm_app.on_stop");
  app_repaint(&advthm_app);
  preview_on(false);
  return 0;
}

const app_msg_entry_t MSGS[] = {
    {EV_MULTI, on_multi, "on_multi", 0},
    {EV_OPEN_COMPLETE, on_open_complete, "on_open_complete", 0},
    {EV_PHOTO_SHOWN, on_open_complete, "on_open_complete", 0},
    {EV_PHOTO_FAILED, on_open_complete, "on_open_complete", 0},
    {K_AUTO, on_keypress, "on_keypress", 0},
    {K_NOTHING, on_keypress, "on_keypress", 0},
    {K_NEXT, on_keypress, "on_keypress", 0},
    {K_PREV, on_keypress, "on_keypress", 0},
    {K_SET, on_keypress, "on_keypress", 0},
    {EV_CARD_IN, on_card_insert, "on_card_insert", 0},
    {EV_CARD_OUT, on_card_remove, "on_card_remove", 0},
    {0, nullptr, nullptr, 0},
};

void no_screen() {}
int no_paint(app_desc_t *) { return 0; }
const app_screen_t SCREEN = {no_screen, no_paint};

}  // namespace

app_desc_t advthm_app = {0, "advthm", MSGS, &advthm_state.head, &SCREEN, on_init, on_start, on_stop};

int advthm_load(void)
{
  if (st.total <= 0)
    return -1;
  st.busy = 1;
  (void)VXP_play_ctx_reset();
  uint16_t at[ADVTHM_NAME_CHARS] = {};
  if (VXP_dmf_get_cur_file(ROOT, at, ADVTHM_NAME_CHARS) < 0 &&
      VXP_dmf_get_first_file(ROOT, at, ADVTHM_NAME_CHARS) < 0) {
    st.busy = 0;
    return -1;
  }
  // Forward at most two files: the farthest one reached fills the highest
  // used slot; below it the files walking back, empty past the first.
  int ahead = 0;
  for (; ahead < 2 && !at_edge(at, 1); ahead++) {
    make_current(at);
    if (fetch(1, at) < 0)
      break;
  }
  for (int k = ADVTHM_SLOTS - 1; k > 2 + ahead; k--)
    clear_slot(k);
  memcpy(st.slots[2 + ahead], at, sizeof at);
  for (int k = 2 + ahead; k >= 0; k--) {
    st.preview_ms[k] = ADVTHM_PREVIEW_START_MS;
    if (k == 0)
      break;
    make_current(st.slots[k]);
    if (!st.slots[k][0] || at_edge(st.slots[k], -1) || fetch(-1, st.slots[k - 1]) < 0)
      clear_slot(k - 1);
  }
  make_current(st.slots[2]);
  return open_strip() < 0 ? -1 : 0;
}

int advthm_shift(int direction)
{
  int dir = direction == ADVTHM_PREV ? -1 : 1;
  int edge = dir < 0 ? 0 : ADVTHM_SLOTS - 1;
  if (!st.slots[2][0] || at_edge(st.slots[2], dir))
    return -1;
  // The file entering at the free end: the one beyond the edge slot, none
  // when that slot is empty or the root's first (last) file.
  uint16_t entering[ADVTHM_NAME_CHARS] = {};
  if (st.slots[edge][0] && !at_edge(st.slots[edge], dir)) {
    make_current(st.slots[edge]);
    if (fetch(dir, entering) < 0)
      entering[0] = 0;
  }
  constexpr size_t MOVED = ADVTHM_SLOTS - 1;
  if (dir < 0) {
    memmove(st.slots[1], st.slots[0], sizeof st.slots[0] * MOVED);
    memmove(&st.preview_ms[1], &st.preview_ms[0], sizeof st.preview_ms[0] * MOVED);
  } else {
    memmove(st.slots[0], st.slots[1], sizeof st.slots[0] * MOVED);
    memmove(&st.preview_ms[0], &st.preview_ms[1], sizeof st.preview_ms[0] * MOVED);
  }
  memcpy(st.slots[edge], entering, sizeof entering);
  st.preview_ms[edge] = ADVTHM_PREVIEW_START_MS;
  make_current(st.slots[2]);
  return open_strip() < 0 ? -1 : 0;
}

int advthm_preview_step(void)
{
  if (!is_movie(st.slots[2]) || st.middle_ms == 0)
    return -1;
  (void)VXP_play_open_first();
  uint32_t next = uint32_t(st.preview_ms[2]) + ADVTHM_PREVIEW_STEP_MS;
  st.preview_ms[2] = uint16_t(next > st.middle_ms ? ADVTHM_PREVIEW_START_MS : next);
  return 0;
}
