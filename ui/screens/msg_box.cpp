// The dialogs and the timed message box.
#include "ui/screens/msg_box.h"

#include <stdio.h>

#include "mw/cmd/mw_cmd_gfx.h"
#include "ui/gui_res.h"
#include "ui/layouts/layout_ids.h"
#include "ui/ui_host.h"

namespace {

// Both message calls end in show_box, which fills the text slot, shows objects 8 and 1 and starts
// a countdown in the shared record box. The tick on timer group 3 lowers that countdown and, at 0,
// only asks for its own timer's removal; the removal call (why 2) then hides the box and resets
// the record. The run phase read from the host gates this: nothing is shown in phase 0, and
// nothing is hidden in phase 2.
constexpr int OBJ_BOX = 8, OBJ_TEXT = 1;
static_assert(GUI_REC_MSG_BOX == OBJ_BOX && GUI_PREC_MSG_BOX == OBJ_BOX && GUI_PLAY_MSG_BOX == OBJ_BOX &&
                  GUI_REC_MSG_TEXT == OBJ_TEXT && GUI_PREC_MSG_TEXT == OBJ_TEXT &&
                  GUI_PLAY_MSG_TEXT == OBJ_TEXT,
              "the screens with the message box give it the same ids");
constexpr int GROUP_250MS = 3;
constexpr int TIMER_REMOVED = 2;
constexpr int RUN_STARTING = 0, RUN_USB_MENU = 2;
constexpr char BUILD_DATE[] = "Mar 13 2012";

// String ids of dialog codes 1..9; 0 for the version label.
constexpr int DIALOG[10] = {-1, 0xcb, 0xcc, 0, 0xce, 0xcf, 0xd0, 0xcd, 0xdb, 0xdf};

struct msgbox {
  int countdown;
  bool subscribed;
} box;

int run_phase()
{
  const ui_host_t *h = ui_host();
  // Without a host or its status hook the phase reads as starting, so the message calls return
  // without drawing.
  return h && h->status ? h->status(UI_STATUS_RUN_PHASE) : RUN_STARTING;
}

int timer(int on)
{
  const ui_host_t *h = ui_host();
  return h && h->timer ? h->timer(GROUP_250MS, app_msgbox_tick, on) : -1;
}

void hide_box()
{
  (void)mw_gfx_cmd(MW_GFX_HIDE, 0, OBJ_BOX);
  (void)mw_gfx_cmd(MW_GFX_HIDE, 0, OBJ_TEXT);
}

// The slot holds the text (cut to its room by gobj_set_string); the box
// shows it for 20 ticks.
void show_box(const uint16_t *text)
{
  (void)gobj_set_string(0, MSGBOX_SLOT, text);
  (void)mw_gfx_cmd(MW_GFX_SET_TEXT, OBJ_TEXT, MSGBOX_SLOT);
  (void)mw_gfx_cmd(MW_GFX_SHOW, 0, OBJ_BOX);
  (void)mw_gfx_cmd(MW_GFX_SHOW, 0, OBJ_TEXT);
  box.countdown = MSGBOX_TICKS;
  // A second message while the box is up only refills the countdown. The flag is set only when the
  // subscription returns 0, so after a failure the next message tries again.
  if (!box.subscribed && timer(1) == 0)
    box.subscribed = true;
}

}  // namespace

void app_show_message(int id)
{
  if (run_phase() == RUN_STARTING)
    return;
  const uint16_t *s = gobj_get_string(id);
  static const uint16_t none[1] = {0};
  show_box(s ? s : none);
}

void app_show_text(const char *text)
{
  if (run_phase() == RUN_STARTING || !text)
    return;
  uint16_t w[64];
  size_t n = 0;
  // At most 63 characters are taken, leaving room for the terminator. The cast to uint8_t keeps
  // bytes above 0x7f positive: 0xe9 becomes 0x00e9, not 0xffe9.
  for (; text[n] && n + 1 < sizeof w / sizeof w[0]; n++)
    w[n] = uint8_t(text[n]);
  w[n] = 0;
  show_box(w);
}

void app_hide_message(void)
{
  if (run_phase() != RUN_USB_MENU)
    hide_box();
}

void app_show_dialog(int code)
{
  if (code < 0 || code > 9)
    return;
  if (code == 0) {
    app_hide_message();
  } else if (code == 3) {
    char label[24];
    snprintf(label, sizeof label, "V.%s", BUILD_DATE);
    app_show_text(label);
  } else {
    app_show_message(DIALOG[code]);
  }
}

void app_msgbox_tick(int why)
{
  if (why == TIMER_REMOVED) {
    if (run_phase() != RUN_USB_MENU)
      hide_box();
    box.subscribed = false;
    box.countdown = 0;
    return;
  }
  // The test for > 0 comes first, so a tick arriving with the count already at 0 neither goes
  // negative nor asks for the removal twice.
  if (box.countdown > 0 && --box.countdown == 0)
    (void)timer(0);
}

int app_msgbox_countdown(void) { return box.countdown; }
