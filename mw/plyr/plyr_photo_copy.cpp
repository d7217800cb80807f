// The photo player's work on a decoded picture before it is shown: the
// registered post-processing steps, which change the rescaled picture in
// place, and the memory copy of the shown picture, which the software
// scaler fills from the rescaled picture.
#include <string.h>

#include "comsvc/mmu/cache.h"
#include "comsvc/print/printk.h"
#include "iav/iav_state.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw_util.h"
#include "mw/plyr/plyr_photo.h"
#include "platform/kernel/itron.h"

namespace {

constexpr int RESCALE_WAIT_POLLS = 5000;  // 1 ms apart
constexpr uint32_t POSTPROC_FORMAT = 0x21;
constexpr uint8_t BACK_Y = 0x10, BACK_C = 0x80;

// The DSP reports physical addresses.
uint32_t arm_addr(uint32_t dsp) { return dsp | 0xc0000000u; }

// Output 0's rescaled picture once the DSP reports it: 0, or -1 printed.
int wait_rescale_info(iav_rescale_info_t *info)
{
  for (int i = 0; i < RESCALE_WAIT_POLLS; i++) {
    *info = iav_rescale_info_t{};
    (void)iav_get_jpeg_rescale_info(info);
    if (info->y_addr != 0 && info->y_addr != 0xffffffffu)
      return 0;
    (void)dly_tsk(1);
  }
  printk("PLYR_PHOTO: Cannot get decoded rescale info vout %d...", 0);
  return -1;
}

plyr_postproc_pic_t pic_of(uint32_t y, uint32_t uv, uint32_t pitch, uint32_t w, uint32_t h)
{
  return {arm_addr(y), arm_addr(uv), pitch, w, h};
}

void clean_planes(const plyr_postproc_pic_t &p)
{
  if (p.y == 0 || p.pitch == 0 || p.height == 0)
    return;
  clean_d_cache_region(reinterpret_cast<void *>(uintptr_t(p.y)), p.pitch * p.height);
  clean_d_cache_region(reinterpret_cast<void *>(uintptr_t(p.uv)), p.pitch * p.height);
}

// A 4:2:2 block of w x h: Y plane, then the interleaved chroma.
void fill_block(uint8_t *y, uint8_t *uv, uint32_t pitch, uint32_t x, uint32_t top, uint32_t w, uint32_t h,
                uint8_t cy, uint8_t cb, uint8_t cr)
{
  x &= ~1u;
  w &= ~1u;
  for (uint32_t r = top; r < top + h; r++) {
    memset(y + r * pitch + x, cy, w);
    uint8_t *c = uv + r * pitch + x;
    for (uint32_t i = 0; i < w; i += 2) {
      c[i] = cb;
      c[i + 1] = cr;
    }
  }
}

// The frame around the copied picture: colour from the display's palette,
// the thickness from the settings or, when 0, a hundredth of the picture's
// width (at least 2).
void draw_frame(plyr_photo_copy_t *c, const plyr_photo_copy_cfg_t *cfg)
{
  const plyr_photo_copy_geom_t &g = c->geom;
  const display_osd_t *osd = mw_disp_cmd_get_osd(0);
  if (osd == nullptr || osd->palette == nullptr || g.dst_w < 4 || g.dst_h < 4)
    return;
  const uint8_t *col = osd->palette + 3u * cfg->frame[1];
  uint32_t t = cfg->frame[3] ? cfg->frame[3] : g.dst_w / 100;
  t = (t < 2 ? 2 : t) & ~1u;
  if (2 * t > g.dst_w || 2 * t > g.dst_h)
    t = (g.dst_w < g.dst_h ? g.dst_w : g.dst_h) / 2 & ~1u;
  plyr_photo_fill_rect(c, g.dst_x, g.dst_y, g.dst_w, t, col[0], col[1], col[2]);
  plyr_photo_fill_rect(c, g.dst_x, g.dst_y + g.dst_h - t, g.dst_w, t, col[0], col[1], col[2]);
  plyr_photo_fill_rect(c, g.dst_x, g.dst_y, t, g.dst_h, col[0], col[1], col[2]);
  plyr_photo_fill_rect(c, g.dst_x + g.dst_w - t, g.dst_y, t, g.dst_h, col[0], col[1], col[2]);
}

}  // namespace

int plyr_photo_postproc(const plyr_postproc_step_t *const *steps, const uint32_t *enabled, uint32_t exif)
{
  iav_rescale_info_t rs{};
  if (wait_rescale_info(&rs) < 0)
    return -1;
  iav_jpeg_pic_info_t dec{};
  iav_get_jpeg_dec_pic_info(&dec);
  plyr_postproc_req_t q;
  memset(q.unused, 0xff, sizeof q.unused);
  q.exif = exif;
  q.decoded = pic_of(dec.y_addr, dec.uv_addr, dec.pitch, dec.width, dec.height);
  q.format = POSTPROC_FORMAT;
  q.rescaled = pic_of(rs.y_addr, rs.uv_addr, rs.pitch, rs.width, rs.height);
  q.shown = q.rescaled;
  int rc = 0;
  for (uint32_t i = 0; i < PLYR_POSTPROC_SLOTS; i++) {
    if (!enabled[i] || steps[i] == nullptr || steps[i]->run == nullptr)
      continue;
    int r = steps[i]->run(&q);
    if (r < 0) {
      printk("Detect the %dth postproc process fail", int(i));
      rc = r;
    }
  }
  // What the steps wrote reaches the DSP's memory.
  clean_planes(q.rescaled);
  clean_planes(q.decoded);
  return rc;
}

void plyr_photo_fill_rect(plyr_photo_copy_t *c, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t cy,
                          uint8_t cb, uint8_t cr)
{
  if (c == nullptr || c->raw == nullptr || x >= c->width || y >= c->height)
    return;
  w = x + w > c->width ? c->width - x : w;
  h = y + h > c->height ? c->height - y : h;
  fill_block(c->y, c->uv, c->width, x, y, w, h, cy, cb, cr);
}

void plyr_photo_copy_release(plyr_photo_copy_t *c)
{
  if (c->raw)
    (void)VXP_system_cmd(MW_SYS_MPL_REL, MW_POOL_HEAP, mw_cmd_arg(c->raw));
  *c = plyr_photo_copy_t{};
}

int plyr_photo_mem_copy(plyr_photo_copy_t *c, const plyr_photo_copy_cfg_t *cfg, uint32_t dw, uint32_t dh)
{
  iav_rescale_info_t rs{};
  if (wait_rescale_info(&rs) < 0)
    return -1;
  dw &= ~1u;
  if (dw == 0 || dh == 0)
    return -1;
  if (c->raw && (c->width != dw || c->height != dh))
    plyr_photo_copy_release(c);
  if (c->raw == nullptr) {
    mw_mpl_req_t q = {nullptr, nullptr, dw * dh * 2};
    if (mw_sys_cmd_mpl_get(MW_POOL_HEAP, &q) < 0 || q.aligned == nullptr) {
      printk("plyr_photo_mem_copy(): no memory for the copy (%u bytes)", unsigned(dw * dh * 2));
      return -1;
    }
    c->raw = q.raw;
    c->y = static_cast<uint8_t *>(q.aligned);
    c->uv = c->y + dw * dh;
    c->width = dw;
    c->height = dh;
  }
  fill_block(c->y, c->uv, dw, 0, 0, dw, dh, BACK_Y, BACK_C, BACK_C);
  // The rescaled picture, as large as it fits, where the placement puts it:
  // 1 at the top left, 2 at the bottom right, otherwise centred.
  plyr_photo_copy_geom_t &g = c->geom;
  g = plyr_photo_copy_geom_t{};
  g.src_w = g.dst_w = (rs.width < dw ? rs.width : dw) & ~1u;
  g.src_h = g.dst_h = rs.height < dh ? rs.height : dh;
  uint32_t ox = (dw - g.dst_w) / 2 & ~1u, oy = (dh - g.dst_h) / 2;
  g.dst_x = cfg->place == 1 ? 0 : cfg->place == 2 ? 2 * ox : ox;
  g.dst_y = cfg->place == 1 ? 0 : cfg->place == 2 ? 2 * oy : oy;
  if (rs.y_addr == 0xffffffffu || g.src_w < 2 || g.src_h < 2) {
    printk("Cannot get yuv address !");
    return -1;
  }
  uint8_t *src = reinterpret_cast<uint8_t *>(uintptr_t(arm_addr(rs.y_addr)));
  inv_d_cache_region(src, rs.pitch * rs.height * 2);
  // Luma, then the interleaved chroma behind it, in both pictures.
  mw_scale_req_t s = {src,     rs.pitch, rs.height, c->y,    dw,      dh,      g.src_x, g.src_y,
                      g.src_w, g.src_h,  g.dst_x,   g.dst_y, g.dst_w, g.dst_h, 1};
  if (arm_addr(rs.uv_addr) != arm_addr(rs.y_addr) + rs.pitch * rs.height ||
      VXP_system_cmd(MW_SYS_SOFT_SCALE, mw_cmd_arg(&s), 0) < 0) {
    printk("plyr_photo_mem_copy(): the copy of the picture failed");
    return -1;
  }
  if (cfg->mode == 1 && cfg->frame[0])
    draw_frame(c, cfg);
  return 0;
}
