// PLAY's movie object: a movie opens on its first picture; the set key plays, pauses and resumes,
// left and right halve and double the speed (or step a picture back and
// forth while stepping), up turns the direction (or enters and leaves
// picture steps while paused), down opens the movie again. While it plays
// a tick on timer group 2 moves the progress bar and the elapsed time and
// hides the overlay after 5 s of continuous play.
#include <string.h>

#include "app/app_display.h"
#include "app/app_main_loop.h"
#include "app/app_play.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/fmt/fmt_info.h"
#include "mw/play/mw_play.h"
#include "peripheral/hmi.h"
#include "ui/layouts/layout_ids.h"
#include "ui/screens/play_screen.h"
#include "ui/screens/rec_screen.h"

pb_video_state_t pb_video_state;

namespace {

constexpr uint32_t SCAN_INTERLACED = 2;  // the media information's scan type

pb_video_state_t &v = pb_video_state;

// Player controls of VXP_play_ctrl.
constexpr int32_t CTRL_PLAY = 301, CTRL_STEP = 303, CTRL_STOP = 304, CTRL_FORWARD = 310, CTRL_BACKWARD = 311,
                  CTRL_PAUSE = 312;
constexpr int32_t VIDEO_PLAYER = 0;
constexpr int TICK_GROUP = 2;
constexpr uint32_t OVERLAY_MS = 5000;
constexpr int SLOT_ELAPSED = 188;

constexpr uint32_t K_SET = HMI_EV_KEY_PRESS(HMI_KEY_SET), K_UP = HMI_EV_KEY_PRESS(HMI_KEY_UP);
constexpr uint32_t K_DOWN = HMI_EV_KEY_PRESS(HMI_KEY_DOWN), K_LEFT = HMI_EV_KEY_PRESS(HMI_KEY_L);
constexpr uint32_t K_RIGHT = HMI_EV_KEY_PRESS(HMI_KEY_R), K_REC = HMI_EV_KEY_PRESS(HMI_KEY_REC);
constexpr uint32_t EV_OPENED = 0x40040003u, EV_HALTED = 0x40040004u;

const fmt_video_info_t &info() { return *reinterpret_cast<const fmt_video_info_t *>(&v.info); }

void tick(int why);

void paint(int active)
{
  play_screen_in_t in{};
  ply_screen_input(&in);
  play_video_paint(active, &in);
}

// The speed with the direction's player control.
void send_speed()
{
  (void)VXP_play_ctrl(v.direction == PLAY_DIR_REVERSE ? CTRL_BACKWARD : CTRL_FORWARD, v.speed);
}

void resume(ply_app_state_t *st)
{
  app_idle_stop();
  if (v.direction == PLAY_DIR_FORWARD && v.speed == PLAY_SPEED_NORMAL)
    (void)VXP_play_ctrl(CTRL_PLAY, 0);
  else
    send_speed();
  st->play_state = PLAY_STATE_PLAYING;
  printk("<<<<<<START profile %s", "ply time");
  st->state_changed = 1;
  v.overlay_start = 0;
}

int video_open(const uint16_t *name, ply_app_state_t *st)
{
  v.overlay_hidden = 0;
  v.direction = PLAY_DIR_FORWARD;
  v.speed = PLAY_SPEED_NORMAL;
  v.overlay_start = -1;
  int r = VXP_get_media_info(name, &v.info);
  if (r < 0 || v.info.type != FMT_INFO_VIDEO) {
    memset(&v.info, 0, sizeof v.info);
    return r < 0 ? r : -1;
  }
  // The display mode of the picture's width: one of the TV system's five
  // ids (an unknown width keeps the mode).
  fmt_video_info_t vi;
  memcpy(&vi, &v.info, sizeof vi);
  int idx = play_video_display_mode(vi.width, get_core_freq(), vi.scan_type == SCAN_INTERLACED ? 1 : 0);
  if (idx >= 0 && app_display_ids[APP_DID_HD1 + idx] != sys_status.display_mode)
    (void)app_change_display(app_display_ids[APP_DID_HD1 + idx]);
  // On the first picture, waiting for the set key; a slide show's movie
  // (open phase 1) plays at once.
  bool slide = st->open_phase == 1;
  r = VXP_play_open(name, slide ? PLAY_START : PLAY_START_PAUSED);
  if (r < 0) {
    memset(&v.info, 0, sizeof v.info);
    return r;
  }
  st->play_state = slide ? PLAY_STATE_PLAYING : PLAY_STATE_STOPPED;
  return 0;
}

int video_close(int keep, ply_app_state_t *st)
{
  printk("===>>> on ply_video close()");
  v.overlay_start = -1;
  v.overlay_hidden = 0;
  (void)app_timer_unsubscribe(TICK_GROUP, tick);
  st->play_state = PLAY_STATE_STOPPED;
  paint(keep);
  (void)VXP_play_ctrl(CTRL_STOP, keep);
  return 0;
}

void video_draw(int flag) { paint(flag); }

// Speed changes while playing, picture steps while stepping.
int speed_key(bool faster, ply_app_state_t *st)
{
  if (st->play_state == PLAY_STATE_PLAYING) {
    v.speed = play_speed_step(v.speed, faster ? 1 : 0);
    send_speed();
  } else if (st->play_state == PLAY_STATE_STEP) {
    (void)VXP_play_ctrl(CTRL_STEP, faster ? 0 : 1);
  } else {
    return 0;
  }
  paint(1);
  return 1;
}

int video_event(uint32_t word, ply_app_state_t *st)
{
  switch (word) {
  case K_SET:
    if (v.overlay_hidden) {
      v.overlay_hidden = 0;
      v.overlay_start = 0;
      paint(1);
      return 1;
    }
    app_beep(2);
    if (st->play_state == PLAY_STATE_PLAYING) {
      (void)VXP_play_ctrl(CTRL_PAUSE, 0);
      st->play_state = PLAY_STATE_PAUSED;
      st->state_changed = 1;
      v.overlay_start = -1;
      printk("ply_video: pause");
    } else {
      resume(st);
    }
    paint(1);
    return 1;
  case K_LEFT: return speed_key(false, st);
  case K_RIGHT: return speed_key(true, st);
  case K_UP:
    if (st->play_state == PLAY_STATE_PLAYING) {
      v.direction = v.direction == PLAY_DIR_FORWARD ? PLAY_DIR_REVERSE : PLAY_DIR_FORWARD;
      send_speed();
    } else if (st->play_state == PLAY_STATE_STEP) {
      st->play_state = PLAY_STATE_PAUSED;
    } else if (st->play_state == PLAY_STATE_PAUSED) {
      st->play_state = PLAY_STATE_STEP;
    }
    paint(1);
    return 1;
  case K_DOWN:
    if (st->play_state == PLAY_STATE_STOPPED)
      return 0;
    (void)pb_file_change(0, 1);
    paint(1);
    return 1;
  case K_REC:
    if (st->play_state == PLAY_STATE_PAUSED) {
      (void)VXP_play_get_paused_info(nullptr);
      app_beep(3);
    }
    return 0;
  case EV_OPENED: (void)app_timer_subscribe(TICK_GROUP, tick); return 0;
  case EV_HALTED: (void)app_timer_unsubscribe(TICK_GROUP, tick); return 0;
  default:
    if ((word >> 16) != 0xfffeu && (word >> 16) != 0xfffeau)
      printk(">>> plyr_video on_msg: msg=%x", unsigned(word));
    return 0;
  }
}

void tick(int why)
{
  uint32_t duration = info().duration_ms;
  if (why == APP_TIMER_REMOVED || duration == 0) {
    ply_progress_show(0, 0);
    return;
  }
  if (ply_app_state.overlay)
    return;
  app_idle_reset();
  int32_t pos = VXP_play_cmd(VIDEO_PLAYER, MW_PLYR_GET_PLAY_TIME, 0);
  if (pos <= 0)
    return;
  play_hide_labels();
  if (v.overlay_start == 0)
    v.overlay_start = pos;
  if (v.overlay_start == -1 || uint32_t(pos) < uint32_t(v.overlay_start) + OVERLAY_MS) {
    v.overlay_hidden = 0;
    ply_progress_show(uint32_t(uint64_t(pos) * 100u / duration), 1);
    ply_time_text(GUI_PLAY_TIME_TEXT, SLOT_ELAPSED, uint32_t(pos) / 1000u);
  } else {
    ply_progress_show(uint32_t(uint64_t(pos) * 100u / duration), 0);
    if (!v.overlay_hidden) {
      paint(0);
      v.overlay_hidden = 1;
    }
  }
}

}  // namespace

const pb_obj_t pb_obj_video = {video_open, video_close, video_draw, video_event};
