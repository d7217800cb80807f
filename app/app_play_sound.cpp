// PLAY's sound object: the open only takes the file, the set key starts it
// on the sound player (so the reopen at its end does not play it again;
// opened paused, a short file's end came during the pause and was lost),
// pauses and resumes it; the elapsed time is shown once a second while it
// plays.
#include "app/app_main_loop.h"
#include "app/app_play.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/play/mw_play.h"
#include "peripheral/hmi.h"
#include "ui/layouts/layout_ids.h"
#include "ui/screens/play_screen.h"
#include "ui/screens/rec_screen.h"

namespace {

constexpr int32_t CTRL_PLAY = 301, CTRL_STOP = 304, CTRL_PAUSE = 312;
constexpr int32_t SOUND_PLAYER = 2;
constexpr int TICK_GROUP = 4;         // 50 ms
constexpr uint32_t TICKS_PER_S = 20;  // of the group
constexpr int SLOT_RUNNING = 0xbc;
constexpr uint32_t K_SET = HMI_EV_KEY_PRESS(HMI_KEY_SET), K_DOWN = HMI_EV_KEY_PRESS(HMI_KEY_DOWN);

uint32_t ticks;

void tick(int why)
{
  if (why == APP_TIMER_REMOVED) {
    ticks = 0;
    return;
  }
  if (++ticks < TICKS_PER_S)
    return;
  ticks = 0;
  int32_t ms = VXP_play_cmd(SOUND_PLAYER, MW_PLYR_GET_PLAY_TIME, 0);
  if (ms >= 0)
    ply_time_text(GUI_PLAY_TIME_TEXT, SLOT_RUNNING, uint32_t(ms) / 1000u);
}

void start_clock()
{
  ticks = 0;
  (void)app_timer_subscribe(TICK_GROUP, tick);
}

uint16_t file[64];
// The object's own state (playing, paused or stopped). PLAY's play state
// only mirrors it for the screen: PLAY sets that to 1 when the player
// reaches its state, which may come after the open, and a sound taken for
// paused there was resumed without ever being started.
uint8_t viewer = PLAY_STATE_STOPPED;

void set_viewer(ply_app_state_t *st, uint8_t v)
{
  viewer = v;
  st->play_state = v;
}

int sound_open(const uint16_t *name, ply_app_state_t *st)
{
  int i = 0;
  for (; i < 63 && name[i]; i++)
    file[i] = name[i];
  file[i] = 0;
  set_viewer(st, PLAY_STATE_STOPPED);
  return 0;
}

int sound_close(int keep, ply_app_state_t *st)
{
  (void)app_timer_unsubscribe(TICK_GROUP, tick);
  set_viewer(st, PLAY_STATE_STOPPED);
  (void)VXP_play_ctrl(CTRL_STOP, keep);
  return 0;
}

void sound_draw(int) { printk("ply_video : paint screen"); }

int sound_event(uint32_t word, ply_app_state_t *st)
{
  if (word == K_SET) {
    app_beep(2);
    if (viewer == PLAY_STATE_PLAYING) {
      (void)VXP_play_ctrl(CTRL_PAUSE, 0);
      set_viewer(st, PLAY_STATE_PAUSED);
      (void)app_timer_unsubscribe(TICK_GROUP, tick);
      printk("ply_sound: pause");
    } else {
      app_idle_stop();
      if (viewer == PLAY_STATE_STOPPED) {
        int r = VXP_play_open(file, PLAY_START);
        if (r < 0)
          printk("ply_sound: the file cannot be played (%d)", r);
      } else
        (void)VXP_play_ctrl(CTRL_PLAY, 0);
      set_viewer(st, PLAY_STATE_PLAYING);
      printk("<<<<<<START profile %s", "ply time");
      start_clock();
    }
    return 1;
  }
  if (word == K_DOWN && viewer != PLAY_STATE_STOPPED) {
    (void)pb_file_change(0, 1);
    app_repaint(&play_app);
    return 1;
  }
  if ((word >> 16) != 0xfffeu && (word >> 16) != 0xfffeau)
    printk(">>> plyr_video on_msg: msg=%x", unsigned(word));
  return 0;
}

}  // namespace

const pb_obj_t pb_obj_sound = {sound_open, sound_close, sound_draw, sound_event};
