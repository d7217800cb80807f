// The reset a muxer performs on the format context at open.
#include "mw/fmt/fmt_context.h"

int fmt_mux_reset_context(ctx_format_t *ctx)
{
  ctx->size_limit &= ~FMT_SIZE_LIMIT_HIT;
  ctx->audio_frames = 0;
  ctx->audio_page_entries = 0;
  ctx->video_page_entries = 0;
  ctx->video_frames = 0;
  ctx->frames_written = 0;
  ctx->audio_pts_offset = 0;
  ctx->video_pts_offset = 0;
  if (ctx->file_seq == 1) {
    ctx->video_base_ts = 0;
    ctx->audio_base_ts = 0;
  }
  if (ctx->audio_type == 0)
    ctx->audio_dts = FMT_DTS_END;
  if (ctx->video_type == 0)
    ctx->video_dts = FMT_DTS_END;
  // The count comes from the engine; never reach past the two tracks.
  for (int i = 0; i < ctx->extra_count && i < FMT_EXTRA_TRACK_MAX; ++i) {
    ctx->extra[i].page_entries = 0;
    ctx->extra[i].samples = 0;
  }
  return 0;
}
