// The digital-zoom indicator, from the image pipeline's maximum ratio and
// its zoom state.
#include "ui/screens/zoom_indicator.h"

#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/gfx/gobj.h"
#include "mw/mw.h"
#include "ui/gobj_engine.h"
#include "ui/layouts/layout_ids.h"
#include "ui/layouts/layouts.h"
#include "ui/ui_host.h"

namespace {

constexpr uint32_t FLIPPED_LIMIT = 40;
constexpr uint32_t PREF_PANEL_FLIP = 0x90;
constexpr int HIDE_GROUP = 3, HIDE_TICKS = 20;
constexpr int IDS[] = {GUI_REC_ZOOM_FRAME, GUI_REC_ZOOM_TRACK, GUI_REC_ZOOM_RATIO, GUI_REC_ZOOM_LIMIT,
                       GUI_REC_ZOOM_FILL};
static_assert(GUI_REC_ZOOM_FRAME == GUI_PREC_ZOOM_FRAME && GUI_REC_ZOOM_TRACK == GUI_PREC_ZOOM_TRACK &&
                  GUI_REC_ZOOM_RATIO == GUI_PREC_ZOOM_RATIO && GUI_REC_ZOOM_LIMIT == GUI_PREC_ZOOM_LIMIT &&
                  GUI_REC_ZOOM_FILL == GUI_PREC_ZOOM_FILL,
              "the recording and photo layouts share the indicator's ids");

int hide_ticks;

void show(int id) { (void)mw_gfx_cmd(MW_GFX_SHOW, 0, id); }
void hide(int id) { (void)mw_gfx_cmd(MW_GFX_HIDE, 0, id); }

void move(int id, int32_t x, int32_t y)
{
  struct {
    int32_t id;
    int32_t *x, *y;
  } q = {id, &x, &y};
  (void)mw_gfx_cmd(MW_GFX_MOVE, 0, mw_cmd_arg(&q));
}

void resize(int id, int32_t w, int32_t h)
{
  struct {
    int32_t id;
    int32_t *w, *h;
  } q = {id, &w, &h};
  (void)mw_gfx_cmd(MW_GFX_RESIZE, 0, mw_cmd_arg(&q));
}

// An object of the REC layout (the photo layout places the indicator alike).
const gobj_t *layout_obj(int id)
{
  const gfx_layout_t &l = gui_layouts[GUI_LAYOUT_REC];
  return id < int(l.count) ? l.objs[id] : nullptr;
}

}  // namespace

zoom_marks_t zoom_indicator_marks(uint32_t ratio, uint32_t max, int flipped, int32_t width)
{
  zoom_marks_t m = {0, 0, 0};
  if (max == 0 || width <= 0)
    return m;
  uint32_t limit = flipped && max > FLIPPED_LIMIT ? FLIPPED_LIMIT : max;
  if (ratio > limit)
    ratio = limit;
  m.fill_w = int32_t(uint64_t(ratio) * uint32_t(width) / max);
  m.ratio_x = m.fill_w;
  m.limit_x = int32_t(uint64_t(limit) * uint32_t(width) / max);
  return m;
}

void app_zoom_indicator(int why)
{
  if (why == 2)
    return;
  uint16_t window[4] = {};
  uint8_t state[4] = {};
  (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD8A2, mw_cmd_arg(window), 0);
  (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD8A5, mw_cmd_arg(state), 0);
  uint32_t max = window[0], ratio = uint32_t(state[2]) | uint32_t(state[3]) << 8;
  const gobj_t *track = layout_obj(GUI_REC_ZOOM_TRACK);
  const gobj_t *ratio_mark = layout_obj(GUI_REC_ZOOM_RATIO);
  const gobj_t *limit_mark = layout_obj(GUI_REC_ZOOM_LIMIT);
  if (!track || !ratio_mark || !limit_mark)
    return;
  zoom_marks_t m = zoom_indicator_marks(ratio, max, ui_pref_get(PREF_PANEL_FLIP, 1) == 1, track->w);
  move(GUI_REC_ZOOM_RATIO, track->x + m.ratio_x - ratio_mark->w / 2, ratio_mark->y);
  move(GUI_REC_ZOOM_LIMIT, track->x + m.limit_x - limit_mark->w / 2, limit_mark->y);
  for (int id : IDS)
    show(id);
  if (m.fill_w > 0) {
    resize(GUI_REC_ZOOM_FILL, m.fill_w, track->h);
    show(GUI_REC_ZOOM_FILL);
  } else {
    hide(GUI_REC_ZOOM_FILL);
  }
}

void app_zoom_indicator_hide_tick(int why)
{
  if (why == 2) {
    hide_ticks = 0;
    return;
  }
  if (++hide_ticks < HIDE_TICKS)
    return;
  for (int id : IDS)
    hide(id);
  if (const ui_host_t *h = ui_host(); h && h->timer)
    (void)h->timer(HIDE_GROUP, app_zoom_indicator_hide_tick, 0);
}
