// The window fit of a picture: ratios as 16.16 height per width; the
// relatively wider side stays and the other shrinks, centred.
#include "mw/plyr/plyr_window.h"

namespace {

uint32_t ratio_of(uint8_t code, uint32_t w, uint32_t h, bool turned)
{
  switch (code) {
  case 1: return turned ? 0x15555u : 0xc000u;
  case 2: return turned ? 0x1c71cu : 0x9000u;
  case 4: return 0x10000u;
  default:
    if (turned)
      return h ? uint32_t((uint64_t(w) << 16) / h) : 0;
    return w ? uint32_t((uint64_t(h) << 16) / w) : 0;
  }
}

// To the nearest multiple of 16, a remainder of 8 or less rounding down.
uint32_t round16(uint32_t v) { return (v % 16) > 8 ? (v | 15u) + 1 : v & ~15u; }

}  // namespace

int plyr_calc_window(plyr_window_t *w, uint32_t orientation, uint32_t swap, uint32_t fill, uint32_t *scale)
{
  bool turned = orientation == 0x1000u || orientation == 0x2000u;
  uint32_t pic = w->pic_aspect == 0 ? 0 : ratio_of(w->pic_aspect, w->ratio_w, w->ratio_h, turned);
  uint32_t out;
  switch (w->out_aspect) {
  case 0: out = pic; break;
  case 1: out = swap ? 0x15555u : 0xc000u; break;
  case 2: out = swap ? 0x1c71cu : 0x9000u; break;
  case 4: out = 0x10000u; break;
  default: out = w->out_w ? uint32_t((uint64_t(w->out_h) << 16) / w->out_w) : 0; break;
  }
  if (w->pic_aspect == 0)
    pic = out;
  bool aligned = turned || swap;
  uint32_t ow = w->out_w, oh = w->out_h;
  uint32_t sc = 256;
  w->res_x = w->res_y = 0;
  if (pic == out || pic == 0 || out == 0) {
    w->res_w = uint16_t(aligned ? round16(ow) : ow);
    w->res_h = uint16_t(aligned ? round16(oh) : oh);
  } else if (out > pic) {  // the picture is relatively wider
    if (fill && w->mode == 0) {
      // Above 162 MHz the DSP scales the width itself.
      w->res_w = uint16_t(ow);
      w->res_h = uint16_t(oh);
      sc = uint32_t((uint64_t(out) << 8) / pic);
    } else {
      uint32_t h = uint32_t(double(oh) * double(pic) / double(out));
      h = aligned ? round16(h) : (h + 1) & ~1u;
      w->res_w = uint16_t(aligned ? round16(ow) : ow);
      w->res_h = uint16_t(h);
      w->res_y = uint16_t(oh > h ? (oh - h) / 2 : 0);
    }
  } else {  // relatively taller
    uint32_t wd = uint32_t(double(ow) * double(out) / double(pic));
    wd = aligned ? round16(wd) : (wd + 3) & ~3u;
    w->res_w = uint16_t(wd);
    w->res_h = uint16_t(aligned ? round16(oh) : oh);
    w->res_x = uint16_t(ow > wd ? (ow - wd) / 2 : 0);
  }
  if (scale)
    *scale = sc;
  return 0;
}
