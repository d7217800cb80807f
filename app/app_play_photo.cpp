// PLAY's photo object: a still opens in the rotation its EXIF orientation
// gives, and the record key turns it a quarter further each press and
// writes the new orientation into the file.
#include <string.h>

#include "app/app_edit.h"
#include "app/app_play.h"
#include "app/app_sys.h"
#include "comsvc/print/printk.h"
#include "mw/fmt/fmt_info.h"
#include "mw/play/mw_play.h"
#include "peripheral/hmi.h"
#include "ui/screens/play_screen.h"

pb_photo_state_t pb_photo_state;

namespace {

pb_photo_state_t &p = pb_photo_state;
constexpr int32_t CTRL_STOP = 304;
constexpr uint32_t K_REC = HMI_EV_KEY_PRESS(HMI_KEY_REC);

int photo_open(const uint16_t *name, ply_app_state_t *)
{
  p.rotation = 0;
  int r = VXP_get_media_info(name, &p.info);
  if (r < 0 || p.info.type != FMT_INFO_PHOTO) {
    memset(&p.info, 0, sizeof p.info);
    return r < 0 ? r : -1;
  }
  auto info = reinterpret_cast<const fmt_photo_info_t *>(&p.info);
  p.rotation = uint8_t(play_photo_index(int(info->orientation)));
  printk("===>> ply_img: jpeg_rotate: %d ", int(p.rotation));
  r = VXP_play_open(name, PLAY_START);
  if (r < 0) {
    memset(&p.info, 0, sizeof p.info);
    return r;
  }
  if (p.rotation != 0)
    (void)VXP_play_rotate(int32_t(play_photo_open_flag(p.rotation)));
  return 0;
}

int photo_close(int keep, ply_app_state_t *)
{
  printk("ply_image : paint screen");
  if (keep == 0)
    play_photo_paint(0);
  (void)VXP_play_ctrl(CTRL_STOP, keep);
  p.rotation = 0;
  return 0;
}

void photo_draw(int flag) { play_photo_paint(flag); }

int photo_event(uint32_t word, ply_app_state_t *st)
{
  if (word == K_REC) {
    app_beep(2);
    p.rotation = uint8_t((p.rotation + 1) % 4);
    (void)VXP_play_rotate(int32_t(play_photo_open_flag(p.rotation)));
    // The file keeps the turn: its orientation value is written.
    (void)app_edit_set_orientation(st ? st->name : nullptr, uint32_t(play_photo_orientation(p.rotation)));
    printk("===>> on_msg  rotate:%d ", int(p.rotation));
  }
  return 0;
}

}  // namespace

const pb_obj_t pb_obj_photo = {photo_open, photo_close, photo_draw, photo_event};
