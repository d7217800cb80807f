// Preview and capture windows: the preview size of a sensor mode, the
// centring of a capture window and the preview laid into the video output
// while encoding.
#include "comsvc/print/printk.h"
#include "mw/rec/rec_lib.h"

namespace {

// Both limits are tested on core_hz as whole hertz. At exactly 135000000 the shared group of modes
// still gets 640 x 480, and one hertz more gives 1280 x 720.
constexpr uint32_t CLOCK_SD_PREVIEW_HZ = 135000000;  // at or below: 640 x 480 previews
constexpr uint32_t CLOCK_1440_HZ = 162000000;        // above: mode 6 previews 1440 x 1088

// Adding 15 and then clearing the low four bits rounds up to a multiple of 16: 853 becomes 864,
// and 864 stays as it is.
uint16_t up16(uint32_t v) { return uint16_t((v + 15) & ~15u); }
uint16_t up4(uint32_t v) { return uint16_t((v + 3) & ~3u); }

}  // namespace

// Both outputs are written on each path without a null check, so w and h must point to storage.
// The result is 0 for unlisted modes too.
int rec_preview_size_of_mode(uint32_t mode, uint32_t core_hz, uint16_t sensor_w, uint16_t sensor_h,
                             uint16_t *w, uint16_t *h)
{
  switch (mode) {
  case 4:
  case 11:
  case 13:
  case 16:
  case 18:
  case 23:
  case 27:
  case 28:
  case 31:
    if (core_hz <= CLOCK_SD_PREVIEW_HZ) {
      *w = 640;
      *h = 480;
    } else {
      *w = 1280;
      *h = 720;
    }
    break;
  case 7:
  case 12:
  case 15:
    *w = 1280;
    *h = 720;
    break;
  case 17:
    *w = 848;
    *h = 480;
    break;
  case 6:
    // The test is strict, so a clock of exactly 162000000 still previews 640 x 480.
    if (core_hz > CLOCK_1440_HZ) {
      *w = 1440;
      *h = 1088;
    } else {
      *w = 640;
      *h = 480;
    }
    break;
  case 10:
    *w = 1920;
    *h = 1088;
    break;
  // A mode without a rule of its own previews at the sensor size the caller passed in.
  default:
    *w = sensor_w;
    *h = sensor_h;
    break;
  }
  return 0;
}

int rec_center_window(rec_window_t *r)
{
  // The rounding has to come first, because the offsets below use half of the rounded size.
  if (r->centre_mode == 1) {
    r->req_w = up16(r->req_w);
    r->req_h = up16(r->req_h);
  }
  if (r->want_aspect == r->in_aspect) {
    r->off_x = r->off_y = 0;
  } else if (r->want_aspect == REC_ASPECT_16_9) {
    // The centre is 16.16 fixed point. A centre of 540 with req_h 480 gives 300; a centre of 100
    // gives -140, which is held at 0. The arithmetic is signed so that the negative case shows
    // before the cast to uint16_t.
    int32_t y = int32_t(r->centre_y >> 16) - r->req_h / 2;
    r->off_x = 0;
    r->off_y = uint16_t(y < 0 ? 0 : y);
  } else {
    int32_t x = int32_t(r->centre_x >> 16) - r->req_w / 2;
    r->off_x = uint16_t(x < 0 ? 0 : x);
    r->off_y = 0;
  }
  r->main_w = r->req_w;
  r->main_h = r->req_h;
  r->zoom_x = r->zoom_y = 0x10000;
  return 0;
}

int rec_calc_preview_rule(rec_preview_req_t *q, int32_t arg, const rec_vout_state_t *vo,
                          const rec_preview_env_t *env)
{
  q->off_x = q->off_y = 0;
  // Without a video size there is nothing to scale, so a fixed 720 x 480 is answered before source
  // and aspect are looked at.
  if (vo->video_w == 0) {
    q->shown = 1;
    q->out_flag = 0;
    q->w = 720;
    q->h = 480;
    return 0;
  }
  uint32_t vw = vo->video_w, vh = vo->video_h;
  // A want_aspect of 0 means the aspect of the output itself.
  uint8_t a = q->want_aspect ? q->want_aspect : vo->aspect;
  bool external_out = vo->type != 0;
  bool ext_rec_mode = env->rec_mode == 0xb || env->rec_mode == 0xc;
  if (q->source == 1) {
    if (env->sd_only && vw > 720)
      printk("Sensor SD encoding only support preview on SD or QSD\n");
    // Falling back to the output's aspect leads to the full-size branch below, with no bars and no
    // offset.
    if ((a == REC_ASPECT_4_3 && q->sd_encode && !ext_rec_mode && external_out) ||
        (vo->type == 1 && vo->mode2 == 0 && env->rec_mode >= 100))
      a = vo->aspect;
  } else if (q->source == 2 || (ext_rec_mode && external_out)) {
    if (a != REC_ASPECT_3_2)
      a = vo->aspect;
  }
  bool pan_scan = env->pan_scan && vo->type == 0;
  // Equal aspects fill the whole video area, and the offsets stay at the 0 set on entry.
  if (a == vo->aspect) {
    q->w = uint16_t(vw);
    q->h = uint16_t(vh);
  } else if (vo->aspect == REC_ASPECT_4_3) {
    if (pan_scan) {
      // Pan and scan keeps the height and widens the picture past the output. For vw 640 and 16:9,
      // 853 rounds up to 864 and is then replaced by 848.
      uint32_t w = a == REC_ASPECT_3_2 ? vw * 9 / 8 : vw * 4 / 3;
      q->h = uint16_t(vh);
      q->w = up16(w);
      if (q->w == 864)
        q->w = 848;
      printk("Pan & Scan Mode. preview_w %d, preview_h %d\n", int(q->w), int(q->h));
    } else {
      q->w = uint16_t(vw);
      if (a == REC_ASPECT_3_2) {
        // Bars above and below: with vh 480, 426 rounds up to 428 and off_y is 26. The offset is
        // taken from the rounded height so that the picture stays centred.
        q->h = up4(vh * 8 / 9);
        q->off_y = uint16_t((vh - q->h) / 2);
      } else if (env->rec_mode == 101) {
        q->h = uint16_t(vh);
      } else {
        q->h = uint16_t(vh * 3 / 4);
        q->off_y = uint16_t(vh / 8);
      }
      printk("vout device_h=%d display_h=%d video_h =%d", int(vo->device_h), int(vo->display_h), int(vh));
    }
  } else if (vo->aspect == REC_ASPECT_1_1) {
    if (pan_scan) {
      uint32_t w = a == REC_ASPECT_4_3 ? vw * 4 / 3 : a == REC_ASPECT_3_2 ? vw * 3 / 2 : vw * 16 / 9;
      q->h = uint16_t(vh);
      q->w = up16(w);
    } else {
      // The height shrinks while the width stays. With vh 480 and 16:9, 270 rounds up to 272 and
      // off_y is 104.
      uint32_t h = a == REC_ASPECT_4_3    ? vh * 3 / 4
                   : a == REC_ASPECT_3_2  ? vh * 2 / 3
                   : env->rec_mode == 101 ? vh
                                          : vh * 9 / 16;
      q->w = uint16_t(vw);
      q->h = up4(h);
      q->off_y = uint16_t((vh - q->h) / 2);
    }
  } else {
    // Bars at the sides: with vw 1920, 3:2 gives 1620 and the other aspects give 1440 with off_x
    // 240.
    uint32_t w = a == REC_ASPECT_3_2 ? vw * 27 / 32 : vw * 3 / 4;
    if (arg != -1 && vo->type == 0)
      w = vw;
    q->w = up4(w);
    q->off_x = uint16_t((vw - q->w) / 2);
    q->h = uint16_t(vh);
  }
  // For other sources shown and out_flag keep what the caller had in them.
  if (q->source == 1 || q->source == 3) {
    q->shown = !(q->suppress0 || q->suppress1 || vo->flag1 == 2 || env->rec_mode == 0xd ||
                 env->rec_mode == 0xe);
    q->out_flag = vo->flag0;
  }
  return 0;
}
