// The AVI demuxer's parse over our recordings (both header placements)
// and over files it must refuse: video only with the header written at
// open, no private data, a GOP of 0 frames, an IDR interval of 0, an AVI
// that ffmpeg made.
#include <set>

#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/avi/avi_fixture.h"
#include "mw/fmt/avi/fmt_avi.h"
#include "mw/fmt/avi/fmt_avidemux.h"
#include "mw/mw_fixture.h"

namespace {

using namespace avitest;

struct parse_result {
  int rc = -99;
  uint32_t valid = 0, frames = 0, keys = 0, gop_n = 0, tick = 0, scale = 0, audio_type = 0;
  uint16_t width = 0, height = 0;
  bool in_header = false;
  std::string log;
};

// Runs in the firmware: open, the parse step and close on a file.
parse_result parse(const char *name)
{
  parse_result r;
  static ctx_format_t ctx;
  memset(&ctx, 0, sizeof ctx);
  auto wname = w(name);
  mw_wcscpy(ctx.file_name, wname.data());
  ctx.kind = FMT_KIND_MOVIE;
  ctx.stream_ops = file_stream();
  ctx.stream = mw_stream_ctx_get();
  fmt_handle_t *h = fmt_alloc_format_context();
  h->kind = FMT_KIND_MOVIE;
  h->context = &ctx;
  const fmt_ops_t *t = &fmt_avidemux_ops;
  size_t mark = printk_ctrl.in_off;
  if (t && t->open(h) == 0) {
    r.rc = t->process(h, 1, 0, 0);
    auto *l = static_cast<avidemux_local_t *>(h->instance);
    r.keys = l->key_frames;
    r.in_header = l->priv_in_header;
    (void)t->close(h);
  }
  r.log = mwtest::ring().substr(mark);
  r.valid = ctx.valid;
  r.frames = ctx.video_frames;
  r.gop_n = ctx.gop_n;
  r.tick = ctx.frame_tick;
  r.scale = ctx.time_scale;
  r.audio_type = ctx.audio_type;
  r.width = ctx.display_w;
  r.height = ctx.display_h;
  (void)fmt_release_format_context(h);
  (void)mw_stream_ctx_release(ctx.stream);
  return r;
}

TEST(AviDemuxParse, OurRecordingsAreValidAndTheOthersRefused)
{
  video_es v = make_video("320x240", 30000, 1001, 30, 15, "-preset ultrafast -b:v 1M");
  audio_es a = make_audio(1.3);
  std::string img = sdsys::make_card("128M", "-F 16 -s 8");
  // An AVI as ffmpeg writes it: no private data.
  std::string theirs = imgdisk::tmp_name("THEIRS.AVI");
  std::string out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f h264 -i " + v.path + " -c copy " + theirs + " && mcopy -i " +
                            img + " " + theirs + " ::/THEIRS.AVI",
                        &out),
            0)
      << out;
  struct file {
    const char *name;
    uint8_t at_close, priv;
    uint16_t gop_n;
    uint32_t idr;
    bool audio;
  };
  const file FILES[] = {
      {"D:\\CLOSE.AVI", 1, 1, 15, 1, true},
      {"D:\\OPEN.AVI", 0, 1, 15, 1, true},
      {"D:\\VCLOSE.AVI", 1, 1, 15, 1, false},
      // Header written at open: the private data is looked for behind the
      // sound's index only, so a file without sound is not valid.
      {"D:\\VOPEN.AVI", 0, 1, 15, 1, false},
      {"D:\\NOPRIV.AVI", 1, 0, 15, 1, true},
      {"D:\\GOP0.AVI", 1, 1, 0, 1, true},
      {"D:\\IDR0.AVI", 1, 1, 15, 0, true},
  };
  std::vector<parse_result> got;
  parse_result ffmpeg_made;
  aiotest::boot(img, [&] {
    for (const file &f : FILES) {
      (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_HDR_AT_CLOSE, f.at_close);
      (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_PRIV_DATA, f.priv);
      rec_opts o = avi_rec(f.name, &v, f.audio ? &a : nullptr);
      o.tune = [&f](ctx_format_t &c) {
        c.gop_n = f.gop_n;
        c.idr_interval = f.idr;
      };
      rec_result r = record(o);
      EXPECT_EQ(r.close_rc, 0) << f.name;
      got.push_back(parse(f.name));
    }
    ffmpeg_made = parse("D:\\THEIRS.AVI");
  });
  for (size_t i = 0; i < 3; i++) {
    SCOPED_TRACE(FILES[i].name);
    EXPECT_EQ(got[i].rc, 0) << got[i].log;
    EXPECT_EQ(got[i].valid, 1u);
    EXPECT_EQ(got[i].frames, 30u);
    EXPECT_EQ(got[i].keys, 2u);
    EXPECT_EQ(got[i].gop_n, 15u);
    EXPECT_EQ(got[i].tick, 1001u);
    EXPECT_EQ(got[i].scale, 30000u);
    EXPECT_EQ(got[i].width, 320);
    EXPECT_EQ(got[i].height, 240);
    EXPECT_EQ(got[i].audio_type, FILES[i].audio ? 0xffu : 0u);
    EXPECT_EQ(got[i].in_header, FILES[i].at_close == 1);
  }
  for (size_t i = 3; i < got.size(); i++) {
    SCOPED_TRACE(FILES[i].name);
    EXPECT_EQ(got[i].rc, -1);
    EXPECT_EQ(got[i].valid, 0u);
    EXPECT_NE(got[i].log.find("is not valid"), std::string::npos) << got[i].log;
  }
  EXPECT_EQ(ffmpeg_made.rc, -1);
  EXPECT_EQ(ffmpeg_made.valid, 0u);
  EXPECT_NE(ffmpeg_made.log.find("AVI demuxer: D:\\THEIRS.AVI is not valid"), std::string::npos)
      << ffmpeg_made.log;
  unlink(theirs.c_str());
  unlink(img.c_str());
  unlink(v.path.c_str());
}

// The local contexts: 64 files are remembered by name (a file opened
// again keeps its parse); the 65th name takes the oldest one's context
// round the ring, so that file is parsed anew when it comes back.
TEST(AviDemuxParse, SixtyFourFilesKeepTheirContextsAndTheNextReusesTheOldest)
{
  video_es v = make_video("320x240", 30000, 1001, 30, 15, "-preset ultrafast -b:v 1M");
  std::string img = sdsys::make_card("128M", "-F 32");
  struct opened {
    int rc;
    avidemux_local_t *local;
    uint8_t parsed;
  };
  // Runs in the firmware: the open of a name (a file or none), closed again.
  auto open_name = [](const std::string &name) {
    static ctx_format_t ctx;
    memset(&ctx, 0, sizeof ctx);
    auto wname = w(name.c_str());
    mw_wcscpy(ctx.file_name, wname.data());
    ctx.kind = FMT_KIND_MOVIE;
    ctx.stream_ops = file_stream();
    ctx.stream = mw_stream_ctx_get();
    fmt_handle_t *h = fmt_alloc_format_context();
    h->kind = FMT_KIND_MOVIE;
    h->context = &ctx;
    opened o{fmt_avidemux_ops.open(h), static_cast<avidemux_local_t *>(h->instance), 0};
    if (o.local)
      o.parsed = o.local->parsed;
    if (o.rc == 0)
      (void)fmt_avidemux_ops.close(h);
    (void)fmt_release_format_context(h);
    (void)mw_stream_ctx_release(ctx.stream);
    return o;
  };
  parse_result first;
  opened again{}, wrapped{}, back{};
  std::vector<avidemux_local_t *> slots;
  aiotest::boot(img, [&] {
    EXPECT_EQ(record(avi_rec("D:\\A.AVI", &v, nullptr)).close_rc, 0);
    first = parse("D:\\A.AVI");
    slots.push_back(open_name("D:\\A.AVI").local);
    for (int i = 1; i < AVIDEMUX_LOCALS; i++)
      slots.push_back(open_name("D:\\N" + std::to_string(i) + ".AVI").local);
    again = open_name("D:\\A.AVI");
    wrapped = open_name("D:\\N64.AVI");
    back = open_name("D:\\A.AVI");
  });
  EXPECT_EQ(first.rc, 0) << first.log;
  std::set<avidemux_local_t *> distinct(slots.begin(), slots.end());
  EXPECT_EQ(distinct.size(), size_t(AVIDEMUX_LOCALS));
  EXPECT_EQ(again.rc, 0);
  EXPECT_EQ(again.local, slots[0]);
  EXPECT_EQ(again.parsed, 1);
  EXPECT_EQ(wrapped.local, slots[0]);
  EXPECT_NE(back.local, slots[0]);
  EXPECT_EQ(back.rc, 0);
  EXPECT_EQ(back.parsed, 0);
  unlink(img.c_str());
  unlink(v.path.c_str());
}

}  // namespace
