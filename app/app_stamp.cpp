// The recording's stamps: the date and time, the GPS position and the speed,
// each text drawn into a box (a blending area of the graphics manager)
// handed to the recorder, which has the DSP mix it into every recorded
// picture: the date's box a tenth of the picture from its left and top
// edges, the position's 8 lines below it and the speed's 8 below the one
// before.
#include "app/app_stamp.h"

#include "app/app_gps.h"
#include "app/app_prefs.h"
#include "app/app_rec_presets.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/gfx/gobj.h"
#include "mw/mw.h"
#include "mw/rec/rec_ctx.h"
#include "mw/rec/rec_lib.h"
#include "mw/vxp/vxp.h"
#include "mw/vxp/vxp_file.h"
#include "ui/gblend.h"
#include "ui/gui_res.h"
#include "ui/layouts/layout_ids.h"
#include "ui/screens/stamp.h"

namespace {

// Per stamp (date, GPS, speed): its bit, object and string slot.
constexpr int STAMPS = 3;
constexpr int BITS[STAMPS] = {STAMP_DATE, STAMP_GPS, STAMP_SPEED};
constexpr int OBJECTS[STAMPS] = {GUI_REC_STAMP_DATE, GUI_REC_STAMP_GPS, GUI_REC_STAMP_SPEED};
constexpr int SLOTS[STAMPS] = {195, 201, 202};
constexpr int SLOT_GPS = 201, SLOT_SPEED = 202;
constexpr const char *SPEED_FIRST = "000Km/H";
// The boxes (each a whole number of 32-pixel blocks across and down) and
// the drawing planes of the largest box take at most this, with room for
// the area table: three boxes of a 1080-line picture's size factor.
constexpr uint32_t POOL_BYTES = 3u * 6u * 640u * 64u + 4u * 640u * 64u + 64u * 1024u;
// Drawn pixels opaque, the background too: a dark box behind the text.
constexpr uint32_t AREA_CONFIG = 0xffu | 0xffu << 8 | 0x10u << 16 | uint32_t(GBLEND_CHROMA_420) << 24;
constexpr uint32_t GAP = 8;

struct box {
  uint32_t w, h;  // the box as drawn: its text's size times the factor
  uint16_t x, y;  // its place in the picture
};
box boxes[STAMPS];

stamp_texts_t texts;
bool ready;
bool pool_taken;  // the pool is taken once: a second creation would leave the first behind

}  // namespace

void app_stamp_reset(void)
{
  pool_taken = false;
  ready = false;
}

namespace {

uint32_t round32(uint32_t v) { return (v + 31) & ~31u; }

// The size factor of the boxes by the recording mode, in tenths.
uint32_t factor_tenths()
{
  switch (app_pref_get32(PREF_MODE)) {
  case 2:
  case 5: return 25;
  case 7:
  case 8: return 20;
  case 14: return 12;
  default: return 10;
  }
}

void set_text(int slot, const char *t)
{
  uint16_t w[STAMP_DATE_ROOM] = {};
  for (int i = 0; i < STAMP_DATE_ROOM - 1 && t[i]; i++)
    w[i] = uint8_t(t[i]);
  (void)gobj_set_string(0, slot, w);
}

int wanted();
int put_texts();

// The recorder's bytes of a box: its luma and alpha planes and the half
// chroma plane, in whole 32-pixel blocks.
uint32_t blend_bytes(const box &b)
{
  uint32_t pitch = round32(b.w) <= 32 ? 64 : round32(b.w);
  return pitch * round32(b.h) * 5 / 2;
}

// The boxes of the stamps asked for, from the texts in their slots: each
// its string's width and the font's height times the factor, the date's a
// tenth into the picture, each further one 8 below the one before. The
// recorder blends at most REC_BLEND_MAX_BYTES of all boxes together: a
// factor that would pass it is lowered by tenths, down to the texts' own
// size.
void layout_boxes()
{
  uint32_t ew = 0, eh = 0;
  app_rec_encode_size(&ew, &eh);
  int font_h = gobj_page_height(gobj_page_chain(0));
  int on = wanted();
  for (uint32_t f = factor_tenths();; f--) {
    uint32_t y = eh / 10, total = 0;
    for (int k = 0; k < STAMPS; k++) {
      boxes[k] = {};
      if (!(on & BITS[k]))
        continue;
      int sw = gobj_get_string_width(SLOTS[k], 0);
      boxes[k].w = uint32_t(sw > 0 ? sw : 1) * f / 10;
      boxes[k].h = uint32_t(font_h > 0 ? font_h : 1) * f / 10;
      boxes[k].x = uint16_t(ew / 10);
      boxes[k].y = uint16_t(y);
      y += round32(boxes[k].h) + GAP;
      total += blend_bytes(boxes[k]);
    }
    if (total <= REC_BLEND_MAX_BYTES || f <= 10)
      break;
  }
}

}  // namespace

int app_stamp_setup(void)
{
  ready = false;
  texts = {};
  // The position's slot empty without the position display, the speed's
  // first text with the speed display.
  (void)put_texts();
  int on = wanted();
  if (!(on & STAMP_GPS))
    set_text(SLOT_GPS, "");
  set_text(SLOT_SPEED, on & STAMP_SPEED ? SPEED_FIRST : "");
  layout_boxes();
  gb_config_t cfg[STAMPS] = {};
  for (int k = 0; k < STAMPS; k++) {
    uint32_t pitch = round32(boxes[k].w);
    if (pitch <= 32)
      pitch = 64;  // the narrowest pitch the blending takes
    if (boxes[k].w)
      cfg[k] = {AREA_CONFIG, 6u * pitch * round32(boxes[k].h)};
  }
  if (!pool_taken && mw_gfx_cmd(MW_GFX_BLEND_CREATE, int32_t(POOL_BYTES), 0) == 0)
    pool_taken = true;
  if (!pool_taken || mw_gfx_cmd(MW_GFX_BLEND_OP, STAMPS, mw_cmd_arg(cfg)) != 0) {
    printk("ERR: app_stamp_setup: no blending area");
    return -1;
  }
  ready = true;
  texts = {};
  return app_stamp_refresh(STAMP_DATE | STAMP_GPS | STAMP_SPEED);
}

namespace {

// The stamps the preferences ask for: the date always, the position with
// the GPS stamp preference, the speed in a known unit.
int wanted()
{
  uint8_t unit = app_pref_get8(PREF_SPEED_UNIT);
  return STAMP_DATE | (app_pref_get8(PREF_GPS_STAMP) ? STAMP_GPS : 0) |
         (unit == 1 || unit == 2 ? STAMP_SPEED : 0);
}

// Stamp k's text into its slot.
void put_text(int k)
{
  if (k == 0) {
    uint16_t w[STAMP_DATE_ROOM] = {};
    for (int i = 0; i < STAMP_DATE_ROOM - 1 && texts.date[i]; i++)
      w[i] = texts.date[i];
    (void)gobj_set_string(0, SLOTS[k], w);
  } else {
    set_text(SLOTS[k], k == 1 ? texts.gps : texts.speed);
  }
}

// The current texts of the stamps asked for, into their slots; the mask of
// the texts that changed, -1 without the clock.
int put_texts()
{
  stamp_in_t in = {};
  if (VXP_get_time(&in.time) != 0)
    return -1;
  in.date_format = app_pref_get8(PREF_DATE_FORMAT);
  char lat[16] = {}, lon[16] = {};
  in.gps_on = app_pref_get8(PREF_GPS_STAMP);
  in.fix = uint8_t(gps_has_fix() ? 1 : 0);
  if (in.fix && gps_lat_string(lat) == 0 && gps_lon_string(lon) == 0) {
    in.lat = lat;
    in.lon = lon;
  }
  in.speed_kmh = gps_speed();
  in.speed_unit = app_pref_get8(PREF_SPEED_UNIT);
  in.speed_limit = app_pref_get16(PREF_SPEED_LIMIT);
  int changed = app_stamp_texts(&in, &texts);
  int on = wanted();
  for (int k = 0; k < STAMPS; k++)
    if (on & BITS[k])
      put_text(k);
  return changed;
}

// Stamp k's slot drawn into its box and handed to the recorder: 0 or -1.
int draw(int k)
{
  const gfx_blend_draw_req q = {OBJECTS[k], int32_t(boxes[k].w), int32_t(boxes[k].h), 1};
  int32_t handle = 0;
  if (boxes[k].w == 0 || mw_gfx_cmd(MW_GFX_BLEND_DRAW, k, mw_cmd_arg(&q)) != 0 ||
      mw_gfx_cmd(MW_GFX_BLEND_HANDLE, k, mw_cmd_arg(&handle)) != 0 || handle == 0)
    return -1;
  const gb_area_t *a = mw_cmd_ptr<const gb_area_t>(uint32_t(handle));
  uint32_t ew = 0, eh = 0;
  app_rec_encode_size(&ew, &eh);
  uint16_t x = boxes[k].x, y = boxes[k].y;
  if (x + a->pitch > ew || y + a->height > eh)
    return -1;
  const uint8_t *luma = a->page ? a->luma.page2 : a->luma.addr;
  const uint8_t *chroma = a->page ? a->chroma.page2 : a->chroma.addr;
  const uint8_t *alpha = a->page ? a->alpha.page2 : a->alpha.addr;
  uint16_t pw = uint16_t(a->pitch), ph = uint16_t(a->height);
  rec_blend_area_t r = {};
  r.number = uint8_t(k + 1);
  r.mode = 1;  // the video
  r.count = 3;
  r.sub[0] = {x, y, pw, ph, 0, uint32_t(mw_cmd_arg(luma))};
  r.sub[1] = {x, y, pw, uint16_t(ph / 2), 0, uint32_t(mw_cmd_arg(chroma))};
  r.sub[2] = {x, y, pw, ph, 0, uint32_t(mw_cmd_arg(alpha))};
  return VXP_rec_cmd(MW_REC_SET_BLEND_AREAS, mw_cmd_arg(&r));
}

}  // namespace

int app_stamp_refresh(int mask)
{
  int on = wanted();
  if (!ready || !(mask & on))
    return 0;
  int changed = put_texts();
  if (changed < 0)
    return -1;
  changed &= mask & on;
  int rc = 0;
  for (int k = 0; k < STAMPS; k++)
    if ((changed & BITS[k]) && draw(k) != 0) {
      printk("ERR: app_stamp: stamp %d was not drawn", k);
      rc = -1;
    }
  return rc;
}
