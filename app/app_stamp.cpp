// The recording's date stamp: the date and time text drawn into a blending
// area of the graphics manager and handed to the recorder, which has the
// DSP mix it into every recorded picture, near the picture's bottom left.
#include "app/app_stamp.h"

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

constexpr uint32_t PREF_DATE_FORMAT = 0xa5;
constexpr int SLOT_DATE = 195;
constexpr int AREA_DATE = 0;
// An area of up to 640 x 64 pixels (its three planes in two pages) and the
// drawing planes (luma, Cb, Cr and alpha) of the same size, in a pool with
// room for the area table.
constexpr uint32_t AREA_BYTES = 6u * 640u * 64u;
constexpr uint32_t POOL_BYTES = AREA_BYTES + 4u * 640u * 64u + 64u * 1024u;
// Drawn pixels opaque, the background too: a dark box behind the text.
constexpr uint32_t AREA_CONFIG = 0xffu | 0xffu << 8 | 0x10u << 16 | uint32_t(GBLEND_CHROMA_420) << 24;
constexpr uint32_t MARGIN = 32;
// At least the whole date and time in the stamp's font.
constexpr int32_t STAMP_W = 320, STAMP_H = 32;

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
  const gb_config_t cfg = {AREA_CONFIG, AREA_BYTES};
  if (!pool_taken && mw_gfx_cmd(MW_GFX_BLEND_CREATE, int32_t(POOL_BYTES), 0) == 0)
    pool_taken = true;
  if (!pool_taken || mw_gfx_cmd(MW_GFX_BLEND_OP, 1, mw_cmd_arg(&cfg)) != 0) {
    printk("ERR: app_stamp_setup: no blending area");
    return -1;
  }
  ready = true;
  return app_stamp_refresh(STAMP_DATE);
}

int app_stamp_refresh(int mask)
{
  if (!ready || !(mask & STAMP_DATE))
    return 0;
  stamp_in_t in = {};
  if (VXP_get_time(&in.time) != 0)
    return -1;
  in.date_format = app_pref_get8(PREF_DATE_FORMAT);
  if (!(app_stamp_texts(&in, &texts) & STAMP_DATE))
    return 0;
  (void)gobj_set_string(0, SLOT_DATE, texts.date);
  const gfx_blend_draw_req q = {GUI_REC_STAMP_DATE, STAMP_W, STAMP_H, 0};
  int32_t handle = 0;
  if (mw_gfx_cmd(MW_GFX_BLEND_DRAW, AREA_DATE, mw_cmd_arg(&q)) != 0 ||
      mw_gfx_cmd(MW_GFX_BLEND_HANDLE, AREA_DATE, mw_cmd_arg(&handle)) != 0 || handle == 0)
    return -1;
  const gb_area_t *a = mw_cmd_ptr<const gb_area_t>(uint32_t(handle));
  uint32_t w = 0, h = 0;
  app_rec_encode_size(&w, &h);
  if (a->pitch + MARGIN > w || a->height + MARGIN > h)
    return -1;
  uint16_t x = uint16_t(MARGIN), y = uint16_t(h - MARGIN - a->height);
  const uint8_t *luma = a->page ? a->luma.page2 : a->luma.addr;
  const uint8_t *chroma = a->page ? a->chroma.page2 : a->chroma.addr;
  const uint8_t *alpha = a->page ? a->alpha.page2 : a->alpha.addr;
  uint16_t pw = uint16_t(a->pitch), ph = uint16_t(a->height);
  rec_blend_area_t r = {};
  r.number = 1;
  r.mode = 1;  // the video
  r.count = 3;
  r.sub[0] = {x, y, pw, ph, 0, uint32_t(mw_cmd_arg(luma))};
  r.sub[1] = {x, y, pw, uint16_t(ph / 2), 0, uint32_t(mw_cmd_arg(chroma))};
  r.sub[2] = {x, y, pw, ph, 0, uint32_t(mw_cmd_arg(alpha))};
  return VXP_rec_cmd(MW_REC_SET_BLEND_AREAS, mw_cmd_arg(&r));
}
