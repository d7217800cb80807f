// PLAY: the root's files one at a time. The file's media type chooses the
// middleware's player and the play object; every failure to find, type or
// open a file falls back to the dummy object, so the screen always has an
// object to draw.
#include "app/app_play.h"

#include <string.h>

#include "app/app_device.h"
#include "app/app_display.h"
#include "app/app_main_loop.h"
#include "app/app_prefs.h"
#include "app/app_rec_presets.h"
#include "app/app_storage.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/fmt/fmt_info.h"
#include "mw/mw_dmf.h"
#include "mw/mw_util.h"
#include "mw/play/mw_play.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "peripheral/hmi.h"
#include "ui/layouts/layout_ids.h"
#include "ui/screens/msg_box.h"
#include "ui/screens/play_screen.h"

// Shows the files of one root, one at a time, through a play object for each media type.
// pb_file_change is the centre: it finds the file, moves the middleware to the matching player,
// closes the old object and opens the new one, and on failure puts in the dummy. Events and keys
// arrive through the message table, slide-show ticks through the timer, and they act on two shared
// structures: st for the current file and object, g for the player kind, key times and slide
// timing. on_start must choose the root before the first file is opened.
ply_app_state_t ply_app_state;
ply_app_globals_t ply_app_globals;

namespace {

ply_app_state_t &st = ply_app_state;
ply_app_globals_t &g = ply_app_globals;

constexpr uint32_t EV_PLAY_REACHED = 0x00000007u;
constexpr uint32_t EV_PLY_TIME_START = 0x40040003u, EV_PLY_TIME_END = 0x40040004u;
constexpr uint32_t EV_PLY_EOS = 0x40040001u, EV_PLY_RUN_TIME_ERR = 0x4004000du;
constexpr uint32_t EV_CARD_IN = 0x00010301u;
constexpr uint32_t K_UP = HMI_EV_KEY_PRESS(HMI_KEY_UP), K_DOWN = HMI_EV_KEY_PRESS(HMI_KEY_DOWN);
constexpr uint32_t K_LEFT = HMI_EV_KEY_PRESS(HMI_KEY_L), K_RIGHT = HMI_EV_KEY_PRESS(HMI_KEY_R);
constexpr uint32_t K_SET = HMI_EV_KEY_PRESS(HMI_KEY_SET), K_DELETE = 0xfffe0026u;
constexpr uint32_t K_MENU = HMI_EV_KEY_PRESS(HMI_KEY_MENU), K_MENU_UP = HMI_EV_KEY_RELEASE(HMI_KEY_MENU);
constexpr uint32_t K_REC = HMI_EV_KEY_PRESS(HMI_KEY_REC), K_REC_UP = HMI_EV_KEY_RELEASE(HMI_KEY_REC);

// The middleware's player for a media type.
constexpr uint32_t PLAYER_FLAGS[] = {0, 0x10000000u, 0x20000000u, 0x60000000u};
const char *const PLAYER_NAMES[] = {"", "video_plyr", "photo_plyr", "sound_plyr"};

uint32_t now_ms()
{
  uint32_t ms = 0;
  (void)mw_time_ms(&ms);
  return ms;
}

// Closes what is open before installing the dummy. player_kind goes to 0, which matches no
// playable type, so the next file asks the middleware for its player again even if the type is the
// same as before.
void to_dummy()
{
  if (st.obj)
    (void)st.obj->close(0, &st);
  st.media = PLY_MEDIA_NONE;
  st.play_state = 1;
  g.player_kind = 0;
  st.obj = &pb_obj_dummy;
  sys_status.play_media = 0;
}

// Keeps the low 7 bits of each character, so 0xE9 prints as 0x69, 'i'. At most 63 characters are
// taken, leaving room for the terminator.
void print_name(const char *fmt, const uint16_t *name)
{
  char n[64];
  int i = 0;
  for (; i < 63 && name[i]; i++)
    n[i] = char(name[i] & 0x7f);
  n[i] = 0;
  printk(fmt, n);
}

const pb_obj_t *object_of(uint32_t media)
{
  switch (media) {
  case PLY_MEDIA_VIDEO: return &pb_obj_video;
  case PLY_MEDIA_PHOTO: return &pb_obj_photo;
  case PLY_MEDIA_SOUND: return &pb_obj_sound;
  default: return nullptr;
  }
}

// The current file's 8-bit name for the screen's label.
char label[64];

// The drive of the current storage, re-read: a card taken while PLAY ran,
// or one whose list an earlier session left behind.
void rescan_storage()
{
  uint8_t s = sys_status.storage;
  if (s != APP_STORAGE_A && s != APP_STORAGE_D)
    return;
  const uint16_t drive[3] = {uint16_t('A' + s - 1), ':', 0};
  app_storage_rescan(drive);
}

// ---- The slide show ----------------------------------------------------------------------

constexpr int SLIDE_GROUP = 3;  // 250 ms
constexpr int32_t SLIDE_TICK_MS = 250;
constexpr uint32_t SLIDE_FLAGS[] = {0, 0x90080000u, 0xa0080000u};
constexpr int OBJ_BACKGROUND = 0x0d;
bool slide_armed;  // the tick is subscribed

void to_8bit(const uint16_t *w, char *out, int n)
{
  int i = 0;
  for (; i < n - 1 && w[i]; i++)
    out[i] = char(w[i] & 0x7f);
  out[i] = 0;
}

// Called for each arrow, set or delete press, with or without a running show. Turning slide_show
// from 1 to 2 keeps on_play from starting it again, and slide_armed limits the unsubscribe to a
// tick that was really subscribed.
void slide_show_stop()
{
  if (sys_status.slide_show == 1) {
    sys_status.slide_show = 2;
    sys_status.slide_interval = 0;
  }
  if (slide_armed)
    (void)app_timer_unsubscribe(SLIDE_GROUP, ply_app_slide_show_tick);
  slide_armed = false;
  (void)mw_gfx_cmd(MW_GFX_SHOW, 0, OBJ_BACKGROUND);
  st.slide_active = 0;
  printk("stop slide show...");
  app_beep(2);
}

// The next video or photo of the root, at most one pass through it: its
// media type, 0 when the root holds none.
uint32_t next_slide()
{
  int32_t root = int32_t(st.root);
  int32_t total = VXP_dmf_get_total_files(root);
  char n[64];
  for (int32_t i = 0; i < total; i++) {
    // Each call steps the root's current file, so a sound file passed over here is not met again
    // until the list comes round.
    if (VXP_dmf_get_next_file(root, st.name, 64) < 0)
      return 0;
    to_8bit(st.name, n, sizeof n);
    if (!st.slide_active) {
      st.slide_active = 1;
      memcpy(g.first_slide, n, sizeof g.first_slide);
      printk("slide_show : start from %s", n);
    }
    printk("slide_show : cur file = %s", n);
    int32_t media = VXP_get_media_type(st.name);
    if (media == int32_t(PLY_MEDIA_VIDEO) || media == int32_t(PLY_MEDIA_PHOTO))
      return uint32_t(media);
  }
  return 0;
}

int on_play(uint32_t)
{
  printk("ply_app, on_play");
  // A show starts here, when the player state is reached, and only if it was asked for, an
  // interval is set and no tick is subscribed. The zero countdown makes the first tick go to -250
  // and advance at once.
  if (sys_status.slide_show == 1 && g.slide_interval_ms != 0 && !st.slide_active && !slide_armed) {
    printk("start slide_show from thm");
    g.slide_countdown_ms = 0;
    // The first tick steps forward onto the current file.
    uint16_t prev[64];
    (void)VXP_dmf_get_prev_file(int32_t(st.root), prev, 64);
    slide_armed = app_timer_subscribe(SLIDE_GROUP, ply_app_slide_show_tick) == 0;
    (void)mw_gfx_cmd(MW_GFX_HIDE, 0, OBJ_BACKGROUND);
    printk("start slide show...");
  }
  st.play_state = 1;
  app_gpio50_set(1);
  (void)app_rec_input_rest();
  return 0;
}

int on_ply_time_handler(uint32_t word)
{
  if (st.obj)
    (void)st.obj->event(word, &st);
  return 0;
}

int on_sd_insert(uint32_t word)
{
  if (st.obj)
    (void)st.obj->event(word, &st);
  // The object hears of the card first; the list must be read again before pb_file_change, which
  // asks it for the current file.
  rescan_storage();
  (void)pb_file_change(0, 1);
  return 1;
}

int on_init()
{
  printk("ply_app.on_init");
  // The small recording modes' windows do not frame the played pictures.
  uint32_t mode = app_pref_get32(PREF_MODE);
  if ((mode >= 12 && mode <= 15) || mode == 25) {
    (void)app_hide_layer_on_vout0(1);
    app_display_layers_default();
  }
  (void)app_mw_transit(7, PLAYER_FLAGS[PLY_MEDIA_VIDEO]);
  rescan_storage();
  st = {};
  st.media = PLY_MEDIA_NONE;
  st.play_state = PLY_NOT_PLAYING;
  st.marker = -1;
  g.player_kind = PLY_MEDIA_VIDEO;  // the transit above
  g.start_count = 0;
  return 0;
}

int on_start()
{
  printk("ply_app.on_start  %d", int(g.start_count++));
  st.zoom_mode = 0;
  st.zoom_entered = 0;
  st.zoom_factor = 100;
  st.zoom_dir = 1;
  g.rec_press_ms = g.menu_press_ms = 0;
  if (sys_status.slide_show == 0)
    sys_status.slide_show = 2;
  // Seconds to milliseconds: an interval of 5 gives 5000, and 0 keeps on_play from starting a
  // show.
  g.slide_interval_ms = uint32_t(sys_status.slide_interval) * 1000u;
  // Must precede pb_file_change, which reads this root. The main loop's key handlers set
  // capture_mode before they jump here.
  st.root = ply_capture_root();
  app_light_enable(0);
  (void)app_show_layer(1);
  // The player is chosen again, so that its state is reached anew (a slide
  // show asked for by the playback menu starts there).
  g.player_kind = 0;
  st.media = PLY_MEDIA_NONE;
  st.slide_active = 0;
  st.play_state = PLY_NOT_PLAYING;
  (void)pb_file_change(0, 0);
  app_repaint(&play_app);
  return 0;
}

int on_stop()
{
  g.rec_press_ms = g.menu_press_ms = 0;
  printk("ply_app.on_stop");
  // The slide show's tick belongs to PLAY: it must not open files over the
  // next application.
  if (slide_armed)
    (void)app_timer_unsubscribe(SLIDE_GROUP, ply_app_slide_show_tick);
  slide_armed = false;
  st.slide_active = 0;
  if (st.obj)
    (void)st.obj->close(0, &st);
  // With no object, paint returns without drawing, so the repaint below leaves the screen's
  // contents alone.
  st.obj = nullptr;
  app_repaint(&play_app);
  app_gpio50_set(0);
  return 0;
}

// The menu key is listed for press and release because its length decides between menu and zoom.
// End of stream and run-time error share a handler that tells them apart by the word. The zero
// entry ends the table.
const app_msg_entry_t MSGS[] = {
    {EV_PLAY_REACHED, on_play, "on_play", 0},
    {EV_PLY_TIME_START, on_ply_time_handler, "on_ply_time_handler", 0},
    {EV_PLY_TIME_END, on_ply_time_handler, "on_ply_time_handler", 0},
    {EV_PLY_RUN_TIME_ERR, ply_app_on_ply_eos, "on_ply_eos", 0},
    {EV_PLY_EOS, ply_app_on_ply_eos, "on_ply_eos", 0},
    {EV_CARD_IN, on_sd_insert, "on_sd_insert", 0},
    {K_LEFT, ply_app_on_keypress, "on_keypress", 0},
    {K_RIGHT, ply_app_on_keypress, "on_keypress", 0},
    {K_UP, ply_app_on_keypress, "on_keypress", 0},
    {K_DOWN, ply_app_on_keypress, "on_keypress", 0},
    {K_DELETE, ply_app_on_keypress, "on_keypress", 0},
    {K_SET, ply_app_on_keypress, "on_keypress", 0},
    {K_MENU, ply_app_on_keypress, "on_keypress", 0},
    {K_MENU_UP, ply_app_on_keypress, "on_keypress", 0},
    {K_REC_UP, ply_app_on_keypress, "on_keypress", 0},
    {K_REC, ply_app_on_keypress, "on_keypress", 0},
    {0, nullptr, nullptr, 0},
};

void init_screen() { play_init_screen(); }
int paint(app_desc_t *app)
{
  int active = (app->flags & AFW_F_ACTIVE) ? 1 : 0;
  if (st.obj == nullptr || st.obj == &pb_obj_dummy) {
    if (st.obj)
      st.obj->gui_draw(active);
    return 1;
  }
  play_screen_in_t in{};
  ply_screen_input(&in);
  int r = play_screen_paint(active, &in);
  // The painter works on a copy, so the two redraw flags are copied back; otherwise a flag it
  // cleared would still be set at the next paint.
  st.overlay_redraw = in.overlay_redraw;
  st.state_changed = in.state_changed;
  return r;
}
const app_screen_t SCREEN = {init_screen, paint};

// ---- The dummy object ------------------------------------------------------------------

int dummy_open(const uint16_t *, ply_app_state_t *) { return 0; }

constexpr int MSG_CANNOT_PLAY = 0xcd, MSG_NO_FILE = 0xcc;

// Clears the screen, and with flag set explains why it is empty: one message if the root holds
// files, another if it holds none. dummy_close calls it with 0 to remove the message.
void dummy_draw(int flag)
{
  printk("pb_obj_dummy: gui_draw");
  (void)mw_gfx_cmd(MW_GFX_CLEAR, 0, 0);
  if (flag) {
    bool files = VXP_dmf_get_total_files(int32_t(st.root)) > 0;
    printk("ply_app: %s", files ? "cannot play this file" : "no file");
    app_show_message(files ? MSG_CANNOT_PLAY : MSG_NO_FILE);
  }
}

int dummy_close(int, ply_app_state_t *)
{
  dummy_draw(0);
  return 0;
}

int dummy_event(uint32_t, ply_app_state_t *) { return 0; }

}  // namespace

const pb_obj_t pb_obj_dummy = {dummy_open, dummy_close, dummy_draw, dummy_event};

void ply_screen_input(play_screen_in_t *in)
{
  *in = {};
  in->overlay = st.overlay;
  in->overlay_redraw = st.overlay_redraw;
  in->icon_choice = st.icon_choice;
  in->highlight = st.highlight;
  in->media = uint8_t(st.media);
  in->state_changed = st.state_changed;
  in->play_state = uint8_t(st.play_state);
  uint32_t mode = 0;
  if (st.name[0] &&
      VXP_dmf_get_file_mode(int32_t(st.root), int32_t(uintptr_t(st.name)), int32_t(uintptr_t(&mode))) >= 0)
    in->write_protected = uint8_t(mode & 1u);
  in->speed = pb_video_state.speed;
  in->direction = pb_video_state.direction;
  // The info belongs to the video object, so other media keep the 0 from the clearing above. The
  // division drops the fraction: 65432 ms becomes 65.
  if (st.media == PLY_MEDIA_VIDEO)
    in->duration_s = reinterpret_cast<const fmt_video_info_t *>(&pb_video_state.info)->duration_ms / 1000u;
  int i = 0;
  for (; i < 63 && st.name[i]; i++)
    label[i] = char(st.name[i] & 0x7f);
  label[i] = 0;
  in->file = label;
}

app_desc_t play_app = {0, "PLAY", MSGS, &ply_app_state.mw, &SCREEN, on_init, on_start, on_stop};

// The recorder PLAY was entered from decides the root: PREC gives 0, REC gives 2, and another
// capture mode gives 3, the number app_view_root treats as all files.
uint32_t ply_capture_root(void)
{
  return sys_status.capture_mode == APP_CAPTURE_PREC  ? 0u
         : sys_status.capture_mode == APP_CAPTURE_REC ? 2u
                                                      : 3u;
}

// The all-files root is preferred once it is mapped. Otherwise the application stack is searched
// from the top down and entries such as menus are skipped, so a menu over REC yields
// app_rec_root(); a stack with no match yields the same.
int32_t app_view_root(void)
{
  constexpr int32_t ALL_FILES_ROOT = 3;
  if (dmf_vrtype_map[ALL_FILES_ROOT] != DMF_ID_UNSET)
    return ALL_FILES_ROOT;
  // The root of the application it came over, the nearest below it that
  // has one.
  for (int32_t i = afw_ctx.top; i >= 0; i--) {
    const app_desc_t *a = afw_ctx.stack[i];
    if (a == AFW_APP(APP_PREC))
      return 0;
    if (a == AFW_APP(APP_REC))
      return app_rec_root();
    if (a == AFW_APP(APP_PLAY) || a == AFW_APP(APP_THM) || a == AFW_APP(APP_ADVTHM))
      return int32_t(ply_capture_root());
  }
  return app_rec_root();
}

int pb_file_change(int option, int draw)
{
  printk(">>> ply_app, pb_file_change, option = %d, draw = %d", option, draw);
  app_idle_start();
  auto fail = [&] {
    printk("##### FILE err!");
    to_dummy();
    app_repaint(&play_app);
    return -1;
  };
  int32_t root = int32_t(st.root);
  if (VXP_dmf_get_total_files(root) <= 0) {
    to_dummy();
    app_repaint(&play_app);
    return -1;
  }
  int r;
  switch (option) {
  case -1: r = VXP_dmf_get_prev_file(root, st.name, 64); break;
  case 1: r = VXP_dmf_get_next_file(root, st.name, 64); break;
  case 2:
    r = VXP_dmf_get_last_file(root, st.name, 64);
    // Made current explicitly, so that later previous and next steps start from it.
    if (r >= 0)
      r = VXP_dmf_set_cur_file(root, int32_t(uintptr_t(st.name)));
    break;
  default: r = VXP_dmf_get_cur_file(root, st.name, 64); break;
  }
  if (r < 0)
    return fail();
  print_name(">>> ply_app, curr_file = %s", st.name);
  int32_t media = VXP_get_media_type(st.name);
  // Also guards the tables and the object choice below, which go by the media value.
  if (media < int32_t(PLY_MEDIA_VIDEO) || media > int32_t(PLY_MEDIA_SOUND)) {
    printk("ply_app, get media error");
    return fail();
  }
  sys_status.play_media = uint8_t(media);
  if (g.player_kind != uint32_t(media)) {
    printk("ply_app, change mw state to %s", PLAYER_NAMES[media]);
    (void)app_mw_transit(7, PLAYER_FLAGS[media]);
  }
  const pb_obj_t *next = object_of(uint32_t(media));
  g.player_kind = uint32_t(media);
  if (next == nullptr) {
    printk("ply_app, open cur play object error");
    return fail();
  }
  // When the type stays the same, the object is closed here and again below, so close has to
  // accept an object that is already closed. Its argument is 1 when the same object opens next and
  // 0 when another takes over.
  if (st.obj) {
    printk(">>> close old play object");
    (void)st.obj->close(st.obj == next ? 1 : 0, &st);
  }
  st.obj = next;
  st.media = uint32_t(media);
  printk(">>> close cur play object first");
  (void)next->close(1, &st);
  printk(">>> open cur play object");
  st.open_phase = PLY_OPENING;
  st.open_flag = 1;
  if (next->open(st.name, &st) != 0) {
    printk("ply_app, open cur play object error");
    return fail();
  }
  if (option != 0)
    printk("[ply] MEDIA => %d", int(media));
  app_repaint(&play_app);
  return 0;
}

void ply_app_slide_show_tick(int why)
{
  if (why == APP_TIMER_REMOVED)
    return;
  // A video past its opening reloads the countdown on each tick, so the interval does not cut it
  // off.
  if (st.media == PLY_MEDIA_VIDEO && st.open_phase != PLY_OPENING)
    g.slide_countdown_ms = int32_t(g.slide_interval_ms);
  // With 5000 ms, twenty ticks bring the countdown to 0, which does not yet advance; the
  // twenty-first makes it -250, so a photo stays for 5.25 s.
  g.slide_countdown_ms -= SLIDE_TICK_MS;
  if (g.slide_countdown_ms >= 0)
    return;
  g.slide_countdown_ms = int32_t(g.slide_interval_ms);
  // A show can run with no key pressed, so each slide clears the idle count that could otherwise
  // reach the power-off.
  app_idle_reset();
  uint32_t media = next_slide();
  if (media == 0)
    return;
  if (g.player_kind != media)
    (void)app_mw_transit(7, SLIDE_FLAGS[media]);
  const pb_obj_t *next = object_of(media);
  if (st.obj)
    (void)st.obj->close(st.obj == next ? 1 : 0, &st);
  (void)next->close(1, &st);
  st.obj = next;
  st.media = media;
  g.player_kind = media;
  sys_status.play_media = uint8_t(media);
  if (media == PLY_MEDIA_VIDEO)
    st.open_phase = 1;
  // A file that fails shows the dummy but leaves the tick subscribed, so the show goes on to the
  // next file after the interval.
  if (next->open(st.name, &st) != 0) {
    printk("##### FILE err!");
    to_dummy();
  }
  app_repaint(&play_app);
}

namespace {

// A zoom-mode key's effect: the set key to the object, the direction's
// bitmap in the control's centre, a new pan or factor to the player (the
// factor kept once the player took it).
void zoom_apply(uint32_t word, const ply_zoom_req_t &z)
{
  if (z.to_object) {
    if (st.obj)
      (void)st.obj->event(word, &st);
    return;
  }
  if (z.direction_bitmap) {
    (void)mw_gfx_cmd(MW_GFX_SET_BITMAP, GUI_PLAY_CTL_CENTRE, int32_t(z.direction_bitmap));
    (void)mw_gfx_cmd(MW_GFX_SHOW, 0, GUI_PLAY_CTL_CENTRE);
  }
  if (!z.restart)
    return;
  int r = VXP_play_restart(z.step_x, z.step_y, int32_t(z.factor));
  st.zoom_result = uint8_t(r);
  if (r >= 0)
    st.zoom_factor = z.factor;
  app_repaint(&play_app);
  printk("===> VXP_play_zoom  rval:%d  step_x:%d  step_y:%d  factor:%d %d", r, int(z.step_x), int(z.step_y),
         int(z.factor), int(st.zoom_factor));
}

}  // namespace

// Keys pass in a fixed order: stop the slide show, let zoom mode take the word, then offer it to
// the play object, and only if that returns 0 apply PLAY's own action. The record key ends at the
// object.
int ply_app_on_keypress(uint32_t word)
{
  bool real = st.obj && st.obj != &pb_obj_dummy;
  if (word == K_LEFT || word == K_RIGHT || word == K_UP || word == K_DOWN || word == K_SET ||
      word == K_DELETE)
    slide_show_stop();
  if (st.zoom_mode) {
    ply_zoom_req_t z;
    if (ply_zoom_key(&st, &g.rec_press_ms, word, now_ms(), &z)) {
      zoom_apply(word, z);
      return 1;
    }
  }
  if (word == K_MENU) {
    g.menu_press_ms = now_ms();
    return 1;
  }
  if (word == K_REC || word == K_REC_UP)
    return st.obj ? st.obj->event(word, &st) : 0;
  // Delete goes straight to PLAY's own action, and the menu release is held back until its length
  // is known; the short case sends it to the object below.
  if (word != K_DELETE && word != K_MENU_UP && st.obj) {
    int r = st.obj->event(word, &st);
    printk("ply_app, on_keypress, msg = 0x%x, rval = %d", unsigned(word), r);
    if (r != 0)
      return r;
  }
  int32_t files = VXP_dmf_get_total_files(int32_t(st.root));
  switch (word) {
  case K_MENU_UP:
    // Longer than 2000 ms: a press at 10000 released at 12500 toggles zoom, while a release at
    // 12000 counts as short. A menu_press_ms of 0 means no press was stored, and the dummy has
    // nothing to zoom.
    if (real && g.menu_press_ms && now_ms() - g.menu_press_ms > 2000) {
      st.zoom_mode = st.zoom_mode ? 0 : 1;
      if (st.zoom_mode) {
        st.zoom_entered = 1;
        st.zoom_factor = 100;
        st.zoom_dir = 1;
      } else {
        (void)VXP_play_restart(0, 0, 100);
      }
      printk(">>>>> Swtiched zoom mode %d", int(st.zoom_mode));
    } else {
      if (st.obj)
        (void)st.obj->event(word, &st);
      if (!st.zoom_mode) {
        sys_status.menu_origin = 0x10;
        afw_switch_to(AFW_APP(APP_MENU_PLAY));
      }
    }
    g.menu_press_ms = 0;
    break;
  case K_DOWN:
    if (files > 0)
      afw_switch_to(afw_get_thumb());
    break;
  case K_LEFT: (void)pb_file_change(-1, 1); break;
  case K_RIGHT: (void)pb_file_change(1, 1); break;
  case K_DELETE:
    if (files > 0)
      afw_switch_to(AFW_APP(APP_DELETE));
    break;
  default: break;
  }
  return 1;
}

int ply_app_on_ply_eos(uint32_t word)
{
  // At the end of a stream the root's current file is opened again; a run-time error does not
  // retry and shows the dummy.
  if (word == EV_PLY_EOS) {
    if (st.obj)
      (void)st.obj->close(1, &st);
    (void)pb_file_change(0, 1);
  } else {
    printk("ply_app, on_ply_eos, msg = HMSG_PLY_RUN_TIME_ERR");
    printk("##### FILE err!");
    to_dummy();
  }
  app_repaint(&play_app);
  return 0;
}
