// The muxer's reset of the format context.
#include <gtest/gtest.h>

#include <string.h>

#include "mw/fmt/fmt_context.h"

// Every byte starts as 0x5a and only the fields set below differ, so a zero afterwards was written
// by the reset and a 0x5a was left alone. The cases show that file_seq 1 clears both base
// timestamps while 2 keeps them, and that stream type 0 counts as absent but 0xff does not.
TEST(FormatContext, MuxResetClearsTheFileAndMarksAbsentStreams)
{
  struct tc {
    uint8_t file_seq;
    uint32_t audio_type, video_type;
    bool base_cleared, audio_ended, video_ended;
  } cases[] = {
      {1, 0, 0x1b, true, true, false},
      {2, 0xff, 0x1b, false, false, false},
      {2, 0xff, 0, false, false, true},
  };
  for (const tc &c : cases) {
    SCOPED_TRACE(int(c.file_seq) * 1000 + int(c.audio_type) + int(c.video_type));
    ctx_format_t ctx;
    memset(&ctx, 0x5a, sizeof ctx);
    ctx.file_seq = c.file_seq;
    ctx.audio_type = c.audio_type;
    ctx.video_type = c.video_type;
    // The flag shares the word with the limit; the reset must drop the flag and keep 4096.
    ctx.size_limit = FMT_SIZE_LIMIT_HIT | 4096;
    ctx.audio_dts = ctx.video_dts = 1234;
    ctx.extra_count = 200;  // from the engine: never past the two tracks
    EXPECT_EQ(fmt_mux_reset_context(&ctx), 0);
    EXPECT_EQ(ctx.size_limit, 4096u);
    for (uint32_t v : {ctx.audio_frames, ctx.audio_page_entries, ctx.video_frames, ctx.video_page_entries,
                       ctx.frames_written, ctx.audio_pts_offset, ctx.video_pts_offset, ctx.extra[0].samples,
                       ctx.extra[1].page_entries})
      EXPECT_EQ(v, 0u);
    EXPECT_EQ(ctx.video_base_ts == 0 && ctx.audio_base_ts == 0, c.base_cleared);
    EXPECT_EQ(ctx.audio_dts, c.audio_ended ? FMT_DTS_END : 1234u);
    EXPECT_EQ(ctx.video_dts, c.video_ended ? FMT_DTS_END : 1234u);
    // An extra track loses its counters but keeps its dts.
    EXPECT_EQ(ctx.extra[1].dts, 0x5a5a5a5a5a5a5a5aull);
    EXPECT_EQ(ctx.reserved[0], 0x5a);
  }
}
