// The menu applications' descriptors over the GUI's menus (ui/menu), and
// the framework's operations handed to the GUI at start-up and again when a
// menu first starts:
// switching, repaint, beep, the preference record, the system state and
// the card format of the set-up menu.
#include "app/app_image_prefs.h"
#include "app/app_menus.h"

#include <string.h>

#include "app/afw.h"
#include "app/app_device.h"
#include "app/app_prefs.h"
#include "app/app_rec.h"
#include "app/app_storage.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "comsvc/print/printk.h"
#include "peripheral/hmi.h"
#include "ui/menu/menu_apps.h"
#include "ui/screens/small_screens.h"
#include "ui/ui_host.h"

// Joins the framework to the GUI's menus in both directions. The GUI calls back through the HOST
// table to switch applications, save preferences, read and write system state and format the card,
// while the framework reaches each menu through a descriptor holding its key table, screen, and
// init, start and stop functions. HOST is registered by app_menus_init and again by with_host
// before a menu's own init, so the menu can use the table from its first call. The GUI names
// applications by number, which must agree with the framework's numbering.
static_assert(UI_APP_REC == APP_REC && UI_APP_MENU_MAIN == APP_MENU_MAIN &&
                  UI_APP_MENU_VIDEO == APP_MENU_VIDEO && UI_APP_MENU_PLAY == APP_MENU_PLAY &&
                  UI_APP_MENU_SETUP == APP_MENU_SETUP && UI_APP_MENU_LANG == APP_MENU_LANG &&
                  UI_APP_MENU_ADJUST == APP_MENU_ADJUST,
              "the GUI names the applications by the descriptor order");

namespace {

constexpr int GROUP_50MS = 4;
constexpr uint32_t K_UP = 0xfffe0000u, K_DOWN = 0xfffe0001u, K_LEFT = 0xfffe0002u, K_RIGHT = 0xfffe0003u;
constexpr uint32_t K_MENU = 0xfffe0010u, K_SET = 0xfffe0011u, K_REC = 0xfffe000cu;
constexpr uint32_t FORMAT_DONE = 0x40060000u, FORMAT_FAIL = 0x40060001u;

// AFW_APP turns the GUI's application number into a descriptor, which is why the static_assert
// above pins the numbering.
void switch_to(int app) { afw_switch_to(AFW_APP(app)); }
void repaint(int app) { app_repaint(AFW_APP(app)); }
int is_active(int app) { return (AFW_APP(app)->flags & AFW_F_ACTIVE) ? 1 : 0; }
void prefs_reset() { (void)app_prefs_factory_reset(); }
// The picture settings, the exposure and the screens' LED pattern take
// effect at once; the others when the applications next use them.
void apply(int what)
{
  switch (what) {
  case UI_APPLY_LED_REFUSED: app_led_set_mode(2); break;
  case UI_APPLY_DIGITAL_EFFECT: app_apply_digital_effect(); break;
  case UI_APPLY_CONTRAST: app_apply_contrast(); break;
  case UI_APPLY_SHARPNESS: app_apply_sharpness(); break;
  case UI_APPLY_EXPOSURE: app_apply_exposure_pref(); break;
  default: break;
  }
}

// The seconds counted towards the automatic power-off after USB power loss.
uint16_t off_seconds;

// The GUI reads state by item number, without access to the structures themselves; an unknown
// number reads 0. Some items, such as the run phase, can be read here but not written by
// set_status.
int status(int what)
{
  switch (what) {
  // The recording mode is that of the application that opened the menu
  // (1 REC, 2 PREC); the capture mode only changes with the playback key.
  case UI_STATUS_REC_MODE: return sys_status.menu_origin;
  case UI_STATUS_SELF_TIMER: return sys_status.self_timer;
  case UI_STATUS_SLIDESHOW: return sys_status.slide_show;
  case UI_STATUS_SLIDESHOW_INTERVAL: return sys_status.slide_interval;
  case UI_STATUS_EXPOSURE: return sys_status.exposure_index;
  case UI_STATUS_RUN_PHASE: return sys_status.run_phase;
  case UI_STATUS_AUTO_OFF_MINUTES: return sys_status.auto_off_minutes;
  case UI_STATUS_OFF_SECONDS: return off_seconds;
  case UI_STATUS_POSTREC: return rec_app_state.postrec_s;
  case UI_STATUS_REC_COUNTER2: return int(sys_status.rec_counter[1]);
  case UI_STATUS_LAST_STOP: return int(app_shared.last_stop);
  default: return 0;
  }
}

// Values are narrowed to the field: 256 stored in a uint8_t item becomes 0, so a caller has to
// stay within the field's range. Unknown and read-only items are ignored.
void set_status(int what, int v)
{
  switch (what) {
  case UI_STATUS_SELF_TIMER: sys_status.self_timer = uint8_t(v); break;
  case UI_STATUS_SLIDESHOW: sys_status.slide_show = uint8_t(v); break;
  case UI_STATUS_SLIDESHOW_INTERVAL: sys_status.slide_interval = uint8_t(v); break;
  case UI_STATUS_EXPOSURE: sys_status.exposure_index = uint8_t(v); break;
  case UI_STATUS_OFF_SECONDS: off_seconds = uint16_t(v); break;
  case UI_STATUS_POSTREC: rec_app_state.postrec_s = uint16_t(v); break;
  case UI_STATUS_REC_COUNTER2: sys_status.rec_counter[1] = uint32_t(v); break;
  case UI_STATUS_LAST_STOP: app_shared.last_stop = uint32_t(v); break;
  default: break;
  }
}

// When the format is refused nothing has been subscribed or disabled, so there is nothing to undo.
// On success the keys stay disabled until card_format_done, which must therefore follow a failed
// format as well as a good one.
int card_format_start()
{
  if (app_card_format() != 0)
    return -1;
  (void)app_timer_subscribe(GROUP_50MS, app_format_progress_tick);
  hmi_key_disable_all();
  return 0;
}

// Undoes card_format_start: the progress tick goes first, then the storage is made ready under its
// letter, and the keys return last, so they stay off while the storage is being set up.
void card_format_done()
{
  int letter = app_storage_letter();
  app_log_time("format_complete!");
  (void)app_timer_unsubscribe(GROUP_50MS, app_format_progress_tick);
  (void)app_storage_ready(letter);
  hmi_key_enable_all();
}

int timer(int group, void (*cb)(int), int on)
{
  return on ? app_timer_subscribe(group, cb) : app_timer_unsubscribe(group, cb);
}

// Filled by position, so the order must follow ui_host_t; entries of the same type, such as
// switch_to and repaint, could be exchanged without a compiler error. app_prefs.b gives the GUI
// the live preference bytes, not a copy.
const ui_host_t HOST = {switch_to,   afw_switch_back, repaint,           is_active,         app_beep,
                        app_prefs.b, APP_PREFS_SIZE,  app_prefs_save,    prefs_reset,       hmi_post_event,
                        apply,       status,          set_status,        card_format_start, card_format_done,
                        "FW 1.00",   timer,           app_send_power_off};

// Each menu registers the host before its own first start.
template <int (*init)(void)>
int with_host()
{
  (void)ui_host_register(&HOST);
  return init();
}

// Adapts a menu's paint, which takes an active flag, to the framework's paint, which takes a
// descriptor. Each instance is a plain function, so it fits the screen's function pointer.
template <int (*paint)(int)>
int on_paint(app_desc_t *app)
{
  return paint((app->flags & AFW_F_ACTIVE) ? 1 : 0);
}

// The six keys the list menus share. p is pasted onto the handler names, so LIST_MSGS(menu_video)
// binds K_UP to menu_video_on_up. The closing zero entry is left to each table, so that more
// entries can follow.
#define LIST_MSGS(p)                                                                                       \
  {K_UP, p##_on_up, "on_up", 0}, {K_DOWN, p##_on_down, "on_down", 0}, {K_LEFT, p##_on_left, "on_left", 0}, \
      {K_RIGHT, p##_on_right, "on_right", 0}, {K_SET, p##_on_set, "on_set", 0},                            \
  {                                                                                                        \
    K_MENU, p##_on_leave, "on_leave", 0                                                                    \
  }

// Left and right share one handler, as the main menu moves only sideways; up, down and the menu
// key leave it.
const app_msg_entry_t MAIN_MSGS[] = {
    {K_LEFT, menu_main_on_move, "on_move", 0},
    {K_RIGHT, menu_main_on_move, "on_move", 0},
    {K_SET, menu_main_on_set, "on_set", 0},
    {K_UP, menu_main_on_leave, "on_leave", 0},
    {K_DOWN, menu_main_on_leave, "on_leave", 0},
    {K_MENU, menu_main_on_leave, "on_leave", 0},
    {0, nullptr, nullptr, 0},
};
const app_msg_entry_t VIDEO_MSGS[] = {LIST_MSGS(menu_video), {0, nullptr, nullptr, 0}};
const app_msg_entry_t PLAY_MSGS[] = {LIST_MSGS(menu_play), {0, nullptr, nullptr, 0}};
// Both format results reach the same handler, so a failure runs the set-up menu's completion too.
const app_msg_entry_t SETUP_MSGS[] = {LIST_MSGS(menu_setup),
                                      {FORMAT_DONE, menu_setup_format_complete, "format_complete", 0},
                                      {FORMAT_FAIL, menu_setup_format_complete, "format_complete", 0},
                                      {0, nullptr, nullptr, 0}};
const app_msg_entry_t LANG_MSGS[] = {LIST_MSGS(menu_lang), {0, nullptr, nullptr, 0}};
const app_msg_entry_t ADJUST_MSGS[] = {
    LIST_MSGS(menu_adjust), {K_REC, menu_adjust_on_hidemenu, "on_hidemenu", 0}, {0, nullptr, nullptr, 0}};

constexpr app_screen_t MAIN_SCREEN = {menu_main_init_screen, on_paint<menu_main_paint>};
constexpr app_screen_t VIDEO_SCREEN = {menu_video_init_screen, on_paint<menu_video_paint>};
constexpr app_screen_t PLAY_SCREEN = {menu_play_init_screen, on_paint<menu_play_paint>};
constexpr app_screen_t SETUP_SCREEN = {menu_setup_init_screen, on_paint<menu_setup_paint>};
constexpr app_screen_t LANG_SCREEN = {menu_lang_init_screen, on_paint<menu_lang_paint>};
constexpr app_screen_t ADJUST_SCREEN = {menu_adjust_init_screen, on_paint<menu_adjust_paint>};

app_state_t main_state;

}  // namespace

int app_menus_init(void) { return ui_host_register(&HOST); }

app_desc_t menu_main_app = {0,
                            "MENU_MAIN",
                            MAIN_MSGS,
                            &main_state,
                            &MAIN_SCREEN,
                            with_host<menu_main_on_init>,
                            menu_main_on_start,
                            menu_main_on_stop};
// Defines one state and one descriptor per list menu. The state takes the descriptor's name, so
// menu_video_app gets menu_video_app_state, and the initialisers follow the member order of
// app_desc_t.
#define LIST_APP(var, name, p, MSGS, SCREEN) \
  app_state_t var##_state;                   \
  app_desc_t var = {0, name, MSGS, &var##_state, &SCREEN, with_host<p##_on_init>, p##_on_start, p##_on_stop};
LIST_APP(menu_video_app, "exMenu_video", menu_video, VIDEO_MSGS, VIDEO_SCREEN)
LIST_APP(menu_play_app, "exMenu_play", menu_play, PLAY_MSGS, PLAY_SCREEN)
LIST_APP(menu_setup_app, "exMenu_setup", menu_setup, SETUP_MSGS, SETUP_SCREEN)
LIST_APP(menu_lang_app, "exMenu_lang", menu_lang, LANG_MSGS, LANG_SCREEN)
LIST_APP(menu_adjust_app, "exMenu_adjust", menu_adjust, ADJUST_MSGS, ADJUST_SCREEN)
