// Still pictures, thumbnails and OSD blending: the picture aspect classes,
// the thumbnail size rule and the blending checks.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/rec/rec_lib.h"

uint32_t rec_pic_aspect_code(uint32_t width, uint32_t height)
{
  if (width == 0)
    return 120;
  uint32_t ratio = height * 100 / width;
  if (ratio > 70)
    return 120;
  if (ratio < 61)
    return 90;
  return 106;
}

uint8_t rec_still_aspect(uint32_t width, uint32_t height)
{
  switch (rec_pic_aspect_code(width, height)) {
  case 120: return REC_ASPECT_4_3;
  case 90: return REC_ASPECT_16_9;
  default: return REC_ASPECT_3_2;
  }
}

int rec_thumb_size_rule(uint16_t *w, uint16_t *h)
{
  if (*w % 32 != 0 || *w > 720) {
    *w = 160;
    *h = 120;
    return -1;
  }
  return 0;
}

int rec_check_blend_areas(int check, const rec_blend_req_t *q)
{
  if (check == 1) {
    // A sub-area outside the encoded picture would blend beyond it: refused.
    int ok = 1;
    for (int i = 0; i < REC_BLEND_AREAS; i++) {
      if (!q->enable[i] || q->area[i] == nullptr)
        continue;
      const rec_blend_area_t *a = q->area[i];
      for (uint32_t k = 0; k < a->count && k < 3; k++) {
        const rec_blend_sub_t &s = a->sub[k];
        if (uint32_t(s.x) + s.w > q->encode_w) {
          printk("ERR: area[%d] offset_x %d + pitch %d > encode_w %d !\n", i, int(s.x), int(s.w),
                 int(q->encode_w));
          ok = 0;
        }
        if (uint32_t(s.y) + s.h > q->encode_h) {
          printk("ERR: area[%d] offset_y %d + height %d > encode_h %d !\n", i, int(s.y), int(s.h),
                 int(q->encode_h));
          ok = 0;
        }
      }
    }
    return ok;
  }
  if (check == 2) {
    uint32_t sum = 0;
    for (int i = 0; i < REC_BLEND_AREAS; i++) {
      if (!q->enable[i] || q->area[i] == nullptr)
        continue;
      const rec_blend_area_t *a = q->area[i];
      for (uint32_t k = 0; k < a->count && k < 3; k++)
        sum += uint32_t(a->sub[k].w) * a->sub[k].h;
    }
    if (sum > REC_BLEND_MAX_BYTES) {
      printk("ERR: blending area %d cannot exceed 75*32*32 !\n", int(sum));
      return 0;
    }
    return 1;
  }
  return -1;
}

namespace {

// The DSP's OSD blending record (the command's fields from its byte 4):
// the selected area's first sub-area is the OSD, its second the chroma and
// its third the alpha plane; areas 2 and 3 of the command stay off.
constexpr uint32_t BLEND_REC_SIZE = 80;

}  // namespace

int rec_set_blend(const rec_blend_req_t *q)
{
  if (q->index >= REC_BLEND_AREAS || q->area[q->index] == nullptr) {
    printk("rec_set_blend: no blending area %d\n", int(q->index));
    return -1;
  }
  if (q->mode == 1 || q->mode == 3) {
    rec_blend_req_t one = *q;
    for (int i = 0; i < REC_BLEND_AREAS; i++)
      one.enable[i] = i == q->index;
    if (rec_check_blend_areas(1, &one) != 1)
      return -1;
  }
  if ((q->mode == 2 || q->mode == 3) && rec_check_blend_areas(2, q) != 1)
    return -1;
  const rec_blend_area_t *a = q->area[q->index];
  static uint8_t rec[BLEND_REC_SIZE];
  memset(rec, 0, sizeof rec);
  rec[2] = a->count != 0;                                 // enable
  put_le32(rec + 4, a->count > 0 ? a->sub[0].data : 0);   // osd_addr_y
  put_le32(rec + 8, a->count > 1 ? a->sub[1].data : 0);   // osd_addr_uv
  put_le32(rec + 12, a->count > 2 ? a->sub[2].data : 0);  // alpha_addr_y
  put_le16(rec + 20, a->sub[0].w);                        // osd_width
  put_le16(rec + 22, a->sub[0].w);                        // pitch
  put_le16(rec + 24, a->sub[0].h);                        // osd_height
  put_le16(rec + 26, a->sub[0].x);                        // osd_start_x
  put_le16(rec + 28, a->sub[0].y);                        // osd_start_y
  return set_osd_blend(rec);
}

namespace {

constexpr uint8_t BLEND_MODE_VIDEO = 1, BLEND_MODE_MAIN = 4, BLEND_MODE_SCREEN = 5;
constexpr uint8_t BLEND_CHECK_BOTH = 3;

// The areas of the table whose mode byte is set, each sent over the sizes
// of its mode (0: refused), its mode byte cleared once sent.
int setup_blend(rec_blend_setup_t *s, int areas, bool still)
{
  if (s == nullptr || s->area == nullptr)
    return -1;
  int res = 0;
  for (int i = 0; i < areas; i++) {
    rec_blend_area_t &a = s->area[i];
    if (a.mode == 0)
      continue;
    uint16_t w = 0, h = 0;
    if (!still && a.mode == BLEND_MODE_VIDEO) {
      w = s->encode_w, h = s->encode_h;
    } else if (still && a.mode == BLEND_MODE_MAIN) {
      w = s->encode_w, h = s->encode_h;
    } else if (still && a.mode == BLEND_MODE_SCREEN) {
      w = s->screen_w, h = s->screen_h;
    } else {
      printk("ERR: blending mode %d is not allowed!\n", int(a.mode));
      res = -1;
      continue;
    }
    rec_blend_req_t q = {};
    q.encode_w = w;
    q.encode_h = h;
    q.index = uint8_t(i);
    q.mode = BLEND_CHECK_BOTH;
    for (int k = 0; k < areas; k++) {
      q.area[k] = &s->area[k];
      q.enable[k] = s->area[k].count != 0;
      q.count = uint8_t(q.count + q.enable[k]);
    }
    if (rec_set_blend(&q) != 0)
      res = -1;
    a.mode = 0;
  }
  return res;
}

}  // namespace

int rec_setup_movie_blend(rec_blend_setup_t *setup) { return setup_blend(setup, REC_BLEND_AREAS, false); }

int rec_setup_still_blend(rec_blend_setup_t *setup)
{
  return setup_blend(setup, REC_BLEND_STILL_SETUP_AREAS, true);
}
