// The least of the movie play object that PLAY needs until the playback
// screen's own object takes its place: a movie opens on its first picture,
// the set key plays, pauses and resumes it, and up and right step it one
// picture at a time while paused. Speeds, reverse play, the overlay and the
// progress bar belong to that object.
#include <string.h>

#include "app/app_play.h"
#include "app/app_sys.h"
#include "comsvc/print/printk.h"
#include "mw/play/mw_play.h"
#include "peripheral/hmi.h"

namespace {

// Play states of the object.
constexpr uint8_t PLAYING = 0, PAUSED = 1, STOPPED = 3, STEPPING = 4;

// Player controls of VXP_play_ctrl.
constexpr int32_t CTRL_PLAY = 301, CTRL_STEP = 303, CTRL_STOP = 304, CTRL_PAUSE = 312;

constexpr uint32_t K_SET = HMI_EV_KEY_PRESS(HMI_KEY_SET), K_UP = HMI_EV_KEY_PRESS(HMI_KEY_UP);
constexpr uint32_t K_RIGHT = HMI_EV_KEY_PRESS(HMI_KEY_R);

struct video_obj {
  uint8_t state;
  VXP_media_info_t info;
} v = {STOPPED, {}};

int video_open(const uint16_t *name, ply_app_state_t *)
{
  v.state = STOPPED;
  int r = VXP_get_media_info(name, &v.info);
  if (r < 0) {
    memset(&v.info, 0, sizeof v.info);
    return r;
  }
  // On the first picture, waiting for the set key.
  r = VXP_play_open(name, PLAY_START_PAUSED);
  if (r < 0)
    memset(&v.info, 0, sizeof v.info);
  return r;
}

void video_draw(int flag)
{
  if (flag)
    printk("ply_video : paint screen");
}

int video_close(int keep, ply_app_state_t *)
{
  printk("===>>> on ply_video close()");
  v.state = STOPPED;
  video_draw(keep);
  (void)VXP_play_ctrl(CTRL_STOP, keep);
  return 0;
}

int video_event(uint32_t word, ply_app_state_t *)
{
  if (word == K_SET) {
    app_beep(2);
    if (v.state == PLAYING) {
      (void)VXP_play_ctrl(CTRL_PAUSE, 0);
      v.state = PAUSED;
      printk("ply_video: pause");
    } else {
      (void)VXP_play_ctrl(CTRL_PLAY, 0);
      v.state = PLAYING;
      printk("<<<<<<START profile %s", "ply time");
    }
    return 1;
  }
  if (word == K_UP && v.state != PLAYING && v.state != STOPPED) {
    v.state = v.state == STEPPING ? PAUSED : STEPPING;
    return 1;
  }
  if (word == K_RIGHT && v.state == STEPPING) {
    (void)VXP_play_ctrl(CTRL_STEP, 0);
    return 1;
  }
  if ((word >> 16) == 0xfffeu || (word >> 16) == 0xfffeau)
    return 0;
  if (word != 0x40040003u && word != 0x40040004u)
    printk(">>> plyr_video on_msg: msg=%x", unsigned(word));
  return 0;
}

}  // namespace

const pb_obj_t pb_obj_video = {video_open, video_close, video_draw, video_event};
