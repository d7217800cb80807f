// The AVI muxer on the board: the lead of a GOP hierarchy is halved as a
// signed value; a size limit ends the file at a key frame with -3 (a limit
// of 0, the other tests' default, is none), the frames the index was laid
// out for with -4 and the end of the time-stamp range with -5; field pairs
// of field-coded video, as ffmpeg reads them.
#include "mw/fmt/avi/avi_fixture.h"
#include "mw/fmt/iso/field_fixture.h"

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

// The frame-count and time-stamp limits come before a key frame: the
// file ends on a GOP border, and the context carries the marks the
// recorder splits on (all frames used up, the size limit's hit bit).
TEST(AviMuxLimits, TheFrameCountAndTheTimeStampRangeEndTheFileAtAKeyFrame)
{
  video_es v = make_video("320x240", 30000, 1001, 120, 15, "-preset ultrafast -b:v 1M");
  const struct {
    const char *what;
    int rc;
    uint32_t frames;
    uint32_t pts_base;
    std::function<void(ctx_format_t &)> tune;
  } cases[] = {
      // 6000 KB at 1000 KB a second: six seconds, whose index the temporary
      // index lays out for eight seconds, five of them kept in reserve:
      // 89 frames (3 x 29.97), so the key frame at 90 ends the file.
      {"the frames the index holds", -4, 90, 900000,
       [](ctx_format_t &c) {
         c.size_limit = 6000;
         c.video_bitrate[0] = 1000u << 13;
       }},
      // Half a second before the 30-bit counter wraps for the fourth time:
      // the key frame at 15 would pass 2^32 ticks.
      {"the time-stamp range", -5, 15, 0x40000000u - 45000,
       [](ctx_format_t &c) { c.pts_unwrap_base = 0xc0000000u + 0x40000000u - 45000; }},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    std::string img = sdsys::make_card("128M", "-F 32");
    uint32_t limit_word = 0, max_frames = 0;
    rec_result r;
    aiotest::boot(img, [&] {
      rec_opts o = avi_rec("D:\\LIMIT.AVI", &v, nullptr);
      o.close = false;
      o.pts_base = k.pts_base;
      o.tune = k.tune;
      o.at_end = [&](fmt_handle_t *, ctx_format_t &c) {
        limit_word = c.size_limit;
        max_frames = c.max_video_frames;
      };
      r = record(o);
    });
    EXPECT_EQ(r.open_rc, 0);
    EXPECT_EQ(r.last_rc, k.rc);
    EXPECT_EQ(r.frames, k.frames);
    EXPECT_EQ(max_frames, 0xffffffffu);
    EXPECT_NE(limit_word & FMT_SIZE_LIMIT_HIT, 0u);
    unlink(img.c_str());
  }
  unlink(v.path.c_str());
}

// Field-coded H.264 as the DSP hands it over (each field a frame of its
// own, the first of a pair marked): ffmpeg reads every chunk as one
// interlaced picture, top field first, with the source's pictures; the
// packets and their key flags are those of the standard index.
TEST(AviMuxFields, FfmpegReadsEachPairAsOneInterlacedPicture)
{
  const uint32_t pictures = 30;
  video_es v = fields::make_fields(2 * pictures);
  ASSERT_EQ(v.md5.size(), pictures);
  std::string img = sdsys::make_card("128M", "-F 32");
  rec_result r;
  aiotest::boot(img, [&] {
    rec_opts o = avi_rec("D:\\FLD.AVI", &v, nullptr);
    o.queue = 7;  // a first field is often there without its second
    o.tune = [](ctx_format_t &c) {
      c.scan_type = 2;
      c.gop_m = 1;
    };
    r = record(o);
  });
  EXPECT_EQ(r.close_rc, 0);
  EXPECT_EQ(r.frames, pictures);
  std::string file = pull(img, "FLD.AVI");
  EXPECT_EQ(framemd5(file, "-map 0:v"), v.md5);
  EXPECT_EQ(run_out("ffmpeg -v error -i " + file + " -f null - 2>&1"), "");
  std::string want;
  for (uint32_t i = 0; i < pictures; i++)
    want += "1,1\n";
  EXPECT_EQ(run_out("ffprobe -v error -select_streams v -show_entries frame=interlaced_frame,top_field_first "
                    "-of csv=p=0 " +
                    file),
            want);
  EXPECT_EQ(stream_field(file, 0, "height"), std::to_string(fields::H));
  std::vector<uint8_t> f = slurp(file);
  std::vector<chunk> cs = chunks(f);
  std::vector<ix_entry> ve = ix(f, *find(cs, "ix00"));
  ASSERT_EQ(ve.size(), pictures);
  std::string keys, flags;
  for (const ix_entry &e : ve)
    keys += e.key ? "K\n" : "_\n";
  std::istringstream in(
      run_out("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 " + file));
  for (std::string line; std::getline(in, line);)
    flags += line.substr(0, 1) == "K" ? "K\n" : "_\n";
  EXPECT_EQ(flags, keys);
  unlink(file.c_str());
  unlink(img.c_str());
  unlink(v.path.c_str());
}

// Field-coded video: a top field and the bottom field after it are one
// chunk, each field padded to 4 bytes; the video properties have two field
// records of half height.
TEST(AviMuxFields, AFieldPairIsOneChunkWithTwoFieldRecords)
{
  video_es v = make_video("640x480", 30000, 1001, 30, 15, "-preset ultrafast -b:v 1M");
  video_es fields = v;
  for (size_t i = 0; i < fields.aus.size(); i += 2)
    fields.aus[i].type |= 0x80;  // a bottom field follows
  std::string img = sdsys::make_card("256M", "-F 32");
  rec_result r;
  aiotest::boot(img, [&] {
    rec_opts o = avi_rec("D:\\FIELD.AVI", &fields, nullptr);
    o.tune = [](ctx_format_t &c) { c.scan_type = 2; };
    r = record(o);
  });
  EXPECT_EQ(r.close_rc, 0);
  EXPECT_EQ(r.frames, 15u);
  std::string file = pull(img, "FIELD.AVI");
  std::vector<uint8_t> f = slurp(file);
  std::vector<chunk> cs = chunks(f);
  const chunk *strl = find(cs, "LIST", 1);
  ASSERT_NE(strl, nullptr);
  EXPECT_EQ(strl->size, 272u);
  const chunk *vprp = find(cs, "vprp");
  ASSERT_NE(vprp, nullptr);
  ASSERT_EQ(vprp->size, 100u);
  EXPECT_EQ(get_le32(&f[vprp->data + 32]), 2u);         // nbFieldPerFrame
  EXPECT_EQ(get_le32(&f[vprp->data + 36]), 240u);       // first field: CompressedBMHeight
  EXPECT_EQ(get_le32(&f[vprp->data + 36 + 32]), 240u);  // second field
  const chunk *ix00 = find(cs, "ix00");
  ASSERT_NE(ix00, nullptr);
  std::vector<ix_entry> ve = ix(f, *ix00);
  ASSERT_EQ(ve.size(), 15u);
  for (size_t k = 0; k < ve.size(); k++) {
    const std::vector<uint8_t> &top = v.aus[2 * k].bytes, &bottom = v.aus[2 * k + 1].bytes;
    size_t padded = (top.size() + 3) / 4 * 4;
    EXPECT_EQ(ve[k].size, padded + (bottom.size() + 3) / 4 * 4) << k;
    EXPECT_EQ(ve[k].key, v.aus[2 * k].type == 1) << k;
    ASSERT_LE(ve[k].pos + ve[k].size, f.size());
    EXPECT_TRUE(std::equal(top.begin(), top.end(), f.begin() + long(ve[k].pos))) << k;
    EXPECT_TRUE(std::equal(bottom.begin(), bottom.end(), f.begin() + long(ve[k].pos + padded))) << k;
  }
  unlink(file.c_str());
  unlink(img.c_str());
  unlink(v.path.c_str());
}

}  // namespace
