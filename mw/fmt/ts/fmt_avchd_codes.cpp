// Code tables of the AVCHD stream attributes, shared by the muxers, the
// clip information and the playlists.
#include "mw/fmt/ts/fmt_avchd_cpi.h"

uint32_t avchd_video_format_code(const ctx_format_t *ctx)
{
  uint32_t h = ctx->height;
  bool full_hd = h == 1080 || h == 1088;
  if (ctx->scan_type == 1) {
    if (h == 480)
      return 3;
    if (h == 720)
      return 5;
    if (h == 576)
      return 7;
    return full_hd ? 6 : 0;
  }
  if (h == 480)
    return 1;
  if (h == 576)
    return 2;
  return full_hd ? 4 : 0;
}

uint32_t avchd_frame_rate_code(const ctx_format_t *ctx)
{
  switch (ctx->frame_tick) {
  case 3000:
  case 3003: return 7;
  case 3600: return 6;
  case 6000:
  case 6006: return 4;
  case 7200: return 3;
  default: return 0;
  }
}

uint32_t avchd_frame_tick_of(uint32_t code)
{
  switch (code) {
  case 3: return 7200;
  case 4: return 6006;
  case 6: return 3600;
  case 7: return 3003;
  default: return 0;
  }
}
