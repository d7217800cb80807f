// The application list in its fixed order, and IDLE.
#include "app/afw.h"
#include "app/app_advthm.h"

// Gathers the application descriptors, defined elsewhere except for IDLE, into one constant table
// of pointers. IDLE gets an empty message table, an empty screen and callbacks that just return
// -1, so its descriptor has no null fields.
extern app_desc_t main_app;
extern app_desc_t splash_app;
extern app_desc_t rec_app;
extern app_desc_t prec_app;
extern app_desc_t play_app;
extern app_desc_t thm_app;
extern app_desc_t qview_app;
extern app_desc_t delete_app;
extern app_desc_t poweroff_app;
extern app_desc_t fwupdate_app;
extern app_desc_t format_app;
extern app_desc_t usb_menu_app;
extern app_desc_t webcam_app;
extern app_desc_t msc_app;
extern app_desc_t vorec_app;
extern app_desc_t menu_main_app, menu_video_app, menu_play_app, menu_setup_app, menu_lang_app,
    menu_adjust_app;

namespace {

// Just the zeroed entry that also closes MAIN's table: no message has a handler here.
constexpr app_msg_entry_t NO_MSGS[] = {{0, nullptr, nullptr, 0}};
void no_screen() {}
int no_paint(app_desc_t *) { return 0; }
constexpr app_screen_t EMPTY_SCREEN = {no_screen, no_paint};

int idle_cb() { return -1; }

app_state_t idle_state;
app_desc_t idle_app = {0, "IDLE", NO_MSGS, &idle_state, &EMPTY_SCREEN, idle_cb, idle_cb, idle_cb};

}  // namespace

// The 23 entries have to match AFW_APP_COUNT: a larger count would leave null pointers at the end,
// a smaller one does not compile.
app_desc_t *const afw_app_list[AFW_APP_COUNT] = {
    &main_app,      &splash_app,      &rec_app,       &prec_app,       &play_app,      &thm_app,
    &vorec_app,     &fwupdate_app,    &msc_app,       &webcam_app,     &idle_app,      &qview_app,
    &poweroff_app,  &delete_app,      &menu_main_app, &menu_video_app, &menu_play_app, &menu_setup_app,
    &menu_lang_app, &menu_adjust_app, &advthm_app,    &usb_menu_app,   &format_app,
};
