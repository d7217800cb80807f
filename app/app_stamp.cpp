// The recording's stamps: the date and time, the GPS position and the speed,
// each text drawn into a blending area of the graphics manager and handed to
// the recorder, which has the DSP mix it into every recorded picture: the
// date near the picture's bottom left, the position above it and the speed
// above that.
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
#include "mw/vxp/vxp.h"
#include "mw/vxp/vxp_file.h"
#include "ui/gblend.h"
#include "ui/layouts/layout_ids.h"
#include "ui/screens/stamp.h"

namespace {

// Per stamp (date, GPS, speed): its bit, object, string slot and area.
constexpr int STAMPS = 3;
constexpr int BITS[STAMPS] = {STAMP_DATE, STAMP_GPS, STAMP_SPEED};
constexpr int OBJECTS[STAMPS] = {GUI_REC_STAMP_DATE, GUI_REC_STAMP_GPS, GUI_REC_STAMP_SPEED};
constexpr int SLOTS[STAMPS] = {195, 201, 202};
// An area of up to 640 x 64 pixels (its three planes in two pages) each, and
// the drawing planes (luma, Cb, Cr and alpha) of the same size, in a pool
// with room for the area table.
constexpr uint32_t AREA_BYTES = 6u * 640u * 64u;
constexpr uint32_t POOL_BYTES = STAMPS * AREA_BYTES + 4u * 640u * 64u + 64u * 1024u;
// Drawn pixels opaque, the background too: a dark box behind the text.
constexpr uint32_t AREA_CONFIG = 0xffu | 0xffu << 8 | 0x10u << 16 | uint32_t(GBLEND_CHROMA_420) << 24;
constexpr uint32_t MARGIN = 32, GAP = 8;
// At least the whole date and time (and the longest position) in the
// stamp's font; the speed's six characters.
constexpr int32_t STAMP_W[STAMPS] = {320, 320, 128}, STAMP_H = 32;

stamp_texts_t texts;
bool ready;
bool pool_taken;  // the pool is taken once: a second creation would leave the first behind

}  // namespace

void app_stamp_reset(void)
{
  pool_taken = false;
  ready = false;
}

int app_stamp_setup(void)
{
  ready = false;
  texts = {};
  const gb_config_t cfg[STAMPS] = {
      {AREA_CONFIG, AREA_BYTES}, {AREA_CONFIG, AREA_BYTES}, {AREA_CONFIG, AREA_BYTES}};
  if (!pool_taken && mw_gfx_cmd(MW_GFX_BLEND_CREATE, int32_t(POOL_BYTES), 0) == 0)
    pool_taken = true;
  if (!pool_taken || mw_gfx_cmd(MW_GFX_BLEND_OP, STAMPS, mw_cmd_arg(cfg)) != 0) {
    printk("ERR: app_stamp_setup: no blending area");
    return -1;
  }
  ready = true;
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

// Stamp k's text into its slot, drawn into its area and handed to the
// recorder at row (0 the lowest): 0 or -1.
int draw(int k, int row)
{
  uint16_t w[STAMP_DATE_ROOM] = {};
  if (k == 0) {
    for (int i = 0; i < STAMP_DATE_ROOM - 1 && texts.date[i]; i++)
      w[i] = texts.date[i];
  } else {
    const char *t = k == 1 ? texts.gps : texts.speed;
    for (int i = 0; i < STAMP_DATE_ROOM - 1 && t[i]; i++)
      w[i] = uint8_t(t[i]);
  }
  (void)gobj_set_string(0, SLOTS[k], w);
  const gfx_blend_draw_req q = {OBJECTS[k], STAMP_W[k], STAMP_H, 0};
  int32_t handle = 0;
  if (mw_gfx_cmd(MW_GFX_BLEND_DRAW, k, mw_cmd_arg(&q)) != 0 ||
      mw_gfx_cmd(MW_GFX_BLEND_HANDLE, k, mw_cmd_arg(&handle)) != 0 || handle == 0)
    return -1;
  const gb_area_t *a = mw_cmd_ptr<const gb_area_t>(uint32_t(handle));
  uint32_t ew = 0, eh = 0;
  app_rec_encode_size(&ew, &eh);
  uint32_t above = uint32_t(row) * (a->height + GAP);
  if (a->pitch + MARGIN > ew || a->height + MARGIN + above > eh)
    return -1;
  uint16_t x = uint16_t(MARGIN), y = uint16_t(eh - MARGIN - a->height - above);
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
  int changed = app_stamp_texts(&in, &texts) & mask & on;
  int rc = 0, row = 0;
  for (int k = 0; k < STAMPS; k++) {
    if (!(on & BITS[k]))
      continue;
    if ((changed & BITS[k]) && draw(k, row) != 0)
      rc = -1;
    row++;
  }
  return rc;
}
