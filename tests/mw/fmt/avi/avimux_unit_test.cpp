// The AVI muxer's start offset and size limit on the board: the lead of a
// GOP hierarchy is halved as a signed value, and a size limit ends the file
// at a key frame with -3 (a limit of 0, the other tests' default, is none).
#include "mw/fmt/avi/avi_fixture.h"

namespace {

using namespace avitest;

TEST(AviMuxLimits, HierarchyHalvesTheLeadAndASizeLimitEndsTheFileAtAKeyFrame)
{
  video_es v = make_video("640x360", 30000, 1001, 60, 15, "-preset ultrafast -b:v 2M");
  std::string img = sdsys::make_card("256M", "-F 32");
  int64_t start_offset = 0;
  uint32_t limit_word = 0, frames_at_limit = 0;
  rec_result lead, limited;
  aiotest::boot(img, [&] {
    rec_opts o;
    o.mux = MW_MUX_AVI;
    o.iso = false;
    o.video = &v;
    o.close = false;
    o.name = "D:\\LEAD.AVI";
    o.frames = 15;
    o.tune = [](ctx_format_t &c) {
      c.no_lead = 0;  // B frames display before their key frame
      c.hierarchy = 1;
    };
    o.at_end = [&](fmt_handle_t *, ctx_format_t &c) { start_offset = c.start_offset; };
    lead = record(o);

    rec_opts l;
    l.mux = MW_MUX_AVI;
    l.iso = false;
    l.video = &v;
    l.close = false;
    l.name = "D:\\LIMIT.AVI";
    l.tune = [](ctx_format_t &c) {
      c.size_limit = 300;              // KB, about 36 frames of the 2 Mbit/s stream
      c.video_bitrate[0] = 64 * 1024;  // so that the duration estimate leaves room for it
    };
    l.at_end = [&](fmt_handle_t *, ctx_format_t &c) {
      limit_word = c.size_limit;
      frames_at_limit = c.video_frames;
    };
    limited = record(l);
  });
  EXPECT_EQ(lead.open_rc, 0);
  // Two frame durations of 3003 ticks, halved: -3003, not a value near 2^63.
  EXPECT_EQ(start_offset, -3003);
  EXPECT_EQ(limited.open_rc, 0);
  EXPECT_EQ(limited.last_rc, -3);
  EXPECT_EQ(limit_word, 300u | FMT_SIZE_LIMIT_HIT);
  EXPECT_GT(frames_at_limit, 0u);
  EXPECT_LT(frames_at_limit, 60u);
  EXPECT_EQ(frames_at_limit % 15, 0u) << "the file ends before a key frame";
  unlink(img.c_str());
  unlink(v.path.c_str());
}

}  // namespace
