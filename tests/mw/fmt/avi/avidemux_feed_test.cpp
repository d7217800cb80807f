// The AVI demuxer's feeds over our recordings, with bit-stream objects of
// the test's own that it drains as a decoder would: what goes into the
// video ring is read back as GOP headers, frames and ends of sequence, and
// ffmpeg decodes the fed pictures as it decodes the file; the sound ring
// gets every sound chunk once. Fast forward and backward feed the key
// frames they must, the GOP-by-GOP backward feeds whole GOPs from the last,
// the time search lands on the picture of the time, and a frame the video
// ring can never hold ends the feed with the error flag.
#include <algorithm>
#include <map>


#include "mw/fmt/avi/avidemux_fixture.h"

namespace {

using namespace avitest;

std::vector<int> range(int from, int to)
{
  std::vector<int> r;
  for (int i = from; i < to; i++)
    r.push_back(i);
  return r;
}

TEST(AviDemuxFeed, NormalPlayFeedsEveryFrameAndSoundChunkInFileOrder)
{
  video_es v = make_video("1280x720", 30000, 1001, 60, 15, "-preset veryfast -qp 1");
  audio_es a = make_audio(2.3);
  std::string img = sdsys::make_card("128M", "-F 16 -s 8");
  // Header at open, at close, and at close with 1 MB a RIFF (the rest in
  // 'AVIX' RIFFs).
  struct variant {
    const char *name;
    uint32_t at_close, avix_mb;
  };
  const variant variants[] = {
      {"OPEN.AVI", 0, 0xffffffffu}, {"CLOSE.AVI", 1, 0xffffffffu}, {"AVIX.AVI", 1, 1}};
  fed normal[3], small;
  uint32_t largest = 0;
  aiotest::boot(img, [&] {
    for (size_t i = 0; i < std::size(variants); i++) {
      (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_HDR_AT_CLOSE, variants[i].at_close);
      (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_AVIX_LIMIT, variants[i].avix_mb);
      std::string name = std::string("D:\\") + variants[i].name;
      rec_opts o = avi_rec(name.c_str(), &v, &a);
      ASSERT_EQ(record(o).close_rc, 0);
      demux d;
      ASSERT_TRUE(d.open(o.name, 1u << 20, 64u << 10));
      d.run(5, 4);
      if (i == 1)
        largest = d.largest_frame();
      normal[i] = d.close();
    }
    (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_AVIX_LIMIT, 0xffffffffu);
    // A ring of two of the largest frames fills at once: the feed stops
    // there and goes on when the decoder has read, losing nothing.
    demux d;
    ASSERT_TRUE(d.open("D:\\CLOSE.AVI", 2 * largest + 256, 64u << 10));
    d.run(5, 4);
    small = d.close();
  });
  std::string file = pull(img, "CLOSE.AVI");
  for (int k = 0; k < 4; k++) {
    fed *r = k < 3 ? &normal[k] : &small;
    const char *name = k < 3 ? variants[k].name : "CLOSE.AVI";
    SCOPED_TRACE(k < 3 ? name : "small ring");
    std::string host = pull(img, name);
    std::vector<uint8_t> f = slurp(host);
    unlink(host.c_str());
    std::vector<chunk> cs = chunks(f);
    if (k == 2) {
      EXPECT_NE(find(cs, "RIFF", 1), nullptr) << f.size();  // the file spans RIFFs
    }
    std::vector<ix_entry> ae = ix(f, *find(cs, "ix01"));
    EXPECT_EQ(r->invalid, 0u) << r->log.substr(r->log.size() > 3000 ? r->log.size() - 3000 : 0);
    EXPECT_EQ(units(r->video, v), expect(range(0, 60), v, false, true));
    // The sound: every chunk of the index once, in order, the last marked.
    ASSERT_EQ(r->audio.size(), ae.size());
    for (size_t i = 0; i < ae.size(); i++)
      EXPECT_EQ(r->audio[i],
                std::vector<uint8_t>(f.begin() + long(ae[i].pos), f.begin() + long(ae[i].pos + ae[i].size)))
          << i;
    EXPECT_EQ(r->audio_type.back(), 1u);
    EXPECT_EQ(std::count(r->audio_type.begin(), r->audio_type.end(), 1u), 1);
  }
  // ffmpeg decodes the fed stream (GOP headers and all) as it decodes the file.
  std::string es = file + ".fed.h264";
  std::ofstream(es, std::ios::binary)
      .write(reinterpret_cast<const char *>(normal[1].video.data()), std::streamsize(normal[1].video.size()));
  EXPECT_EQ(framemd5(es, ""), framemd5(file, "-map 0:v"));
  EXPECT_GT(largest, 4096u);
  unlink(es.c_str());
  unlink(file.c_str());
  unlink(img.c_str());
  unlink(v.path.c_str());
}

// Fast forward, backward and the time search on one recording (N 15, M 3,
// an IDR a GOP), each from a fresh open; a frame larger than the whole
// video ring ends the feed at once with the error flag.
TEST(AviDemuxFeed, ScansAndSearchesFeedThePicturesOfTheirTimes)
{
  video_es v = make_video("640x360", 30000, 1001, 60, 15, "-preset veryfast -b:v 2M");
  audio_es a = make_audio(2.3);
  std::string img = sdsys::make_card("128M", "-F 16 -s 8");
  struct scan {
    const char *what;
    uint32_t sync;  // speed of the step back before the scan (0: none)
    uint32_t op;
    bool from_end;
  };
  const scan scans[] = {
      {"forward at N x IDR interval", 0, 1u << 16 | 15, false},
      {"forward at twice that", 0, 1u << 16 | 30, false},
      {"backward at N", 15, 2u << 16 | 15, true},
      {"backward at twice N", 30, 2u << 16 | 30, true},
      {"backward GOP by GOP", 1, 2u << 16 | 1, true},
  };
  std::vector<fed> runs;
  const double d = 3003;
  // Display numbers to search for, each at its time, a third of a frame
  // off either way; before the first and after the last.
  const double targets[] = {0, 1, 7, 14, 15, 16 + 1.0 / 3, 29 - 1.0 / 3, 44, 59, -5, 80};
  std::vector<uint32_t> found;
  fed too_big;
  std::vector<fed> previews;
  aiotest::boot(img, [&] {
    rec_opts o = avi_rec("D:\\SCAN.AVI", &v, &a);
    ASSERT_EQ(record(o).close_rc, 0);
    for (const scan &s : scans) {
      demux dm;
      ASSERT_TRUE(dm.open(o.name, 256u << 10, 64u << 10));
      if (s.from_end) {
        uint64_t end = dm.ctx.video_base_ts + uint64_t(80 * d);
        dm.step(14, end);
        dm.step(12, s.sync);
      }
      for (int i = 0; i < 200 && dm.ctx.video_dts != FMT_DTS_END; i++)
        if (dm.step(s.op, 2) < 0)
          break;
      runs.push_back(dm.close());
    }
    demux dm;
    ASSERT_TRUE(dm.open(o.name, 256u << 10, 64u << 10));
    // The first displayed picture's time: the time line's origin.
    dm.step(13, 0);
    auto *l = static_cast<avidemux_local_t *>(dm.h->instance);
    avidemux_index_t x = fmt_avidemux_index(l, &dm.ctx);
    uint64_t origin = UINT64_MAX;
    for (uint32_t i = 0; i < 15; i++)
      origin = std::min(origin, fmt_avidemux_v_pts(&x, i));
    for (double t : targets) {
      dm.step(13, uint64_t(std::max(0.0, double(origin) + t * d)));
      found.push_back(dm.ctx.vno);
    }
    dm.close();
    // The video ring smaller than a key frame.
    demux small;
    ASSERT_TRUE(small.open(o.name, 4096, 64u << 10));
    small.step(5, 4);
    small.step(5, 4);
    too_big = small.close();
    // Previews: the first frame (T 0, without a window), and the key
    // frame at or before a time in the third GOP.
    for (uint64_t t : {uint64_t(0), uint64_t(40 * d)}) {
      demux p;
      ASSERT_TRUE(p.open(o.name, 256u << 10, 64u << 10));
      p.step(3, t);
      previews.push_back(p.close());
    }
  });
  std::vector<int> keys_on = {0, 15, 30, 45}, keys_back = {45, 30, 15, 0};
  std::vector<std::vector<int>> want = {
      expect(keys_on, v, true, false),
      expect({0, 30}, v, true, false),
      expect(keys_back, v, true, false),
      expect({45, 15}, v, true, false),
  };
  std::vector<int> gops;
  for (int g : keys_back) {
    std::vector<int> one = expect(range(g, g + 15), v, false, true);
    gops.insert(gops.end(), one.begin(), one.end());
  }
  want.push_back(gops);
  ASSERT_EQ(runs.size(), std::size(scans));
  for (size_t i = 0; i < runs.size(); i++) {
    SCOPED_TRACE(scans[i].what);
    EXPECT_EQ(units(runs[i].video, v), want[i])
        << runs[i].log.substr(runs[i].log.size() > 3000 ? runs[i].log.size() - 3000 : 0);
    EXPECT_EQ(runs[i].invalid, 0u);
  }
  // The decode number of each display number.
  std::map<uint32_t, uint32_t> by_display;
  for (size_t i = 0; i < v.aus.size(); i++)
    by_display[v.aus[i].display] = uint32_t(i);
  ASSERT_EQ(found.size(), std::size(targets));
  for (size_t i = 0; i < found.size(); i++) {
    double t = targets[i];
    uint32_t want_display = t < 0 ? 0 : t > 59 ? 59 : uint32_t(t + 0.5);
    uint32_t want_frame = t < 0 ? 0 : t > 59 ? 59 : by_display[want_display];
    EXPECT_EQ(found[i], want_frame) << "display " << t;
  }
  // A preview is the frame alone, 32-byte aligned: the frame's bytes, then
  // zeros.
  ASSERT_EQ(previews.size(), 2u);
  for (size_t i = 0; i < 2; i++) {
    const std::vector<uint8_t> &k = v.aus[i == 0 ? 0 : 30].bytes, &got = previews[i].video;
    ASSERT_GE(got.size(), k.size()) << i;
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + long(k.size())), k) << i;
    EXPECT_EQ(got.size() % 32, 0u);
    EXPECT_TRUE(std::all_of(got.begin() + long(k.size()), got.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(previews[i].results.back(), 0) << previews[i].log;
  }
  EXPECT_EQ(too_big.invalid, 1u);
  EXPECT_EQ(too_big.results.front(), -1);
  EXPECT_TRUE(too_big.video.empty());
  EXPECT_NE(too_big.log.find("never fits the video ring"), std::string::npos) << too_big.log;
  unlink(img.c_str());
  unlink(v.path.c_str());
}

// Backward play GOP by GOP over a recording whose IDR frames are two GOPs
// apart, with an I frame of an open GOP between them (N 15, M 3: IDR at 0
// and 30, I at 15 and 45). Each segment is one GOP from its IDR or I frame
// in decode order, closed with an end of sequence, the GOPs from the last
// to the first; the B frames behind an open GOP's I frame that are shown
// before it (they refer to the GOP before) are left out.
TEST(AviDemuxFeed, BackwardGopByGopStartsSegmentsAtIFramesToo)
{
  video_es v = make_video("640x360", 30000, 1001, 60, 15,
                          "-preset veryfast -b:v 2M -force_key_frames 'expr:eq(n,30)' -forced-idr 1", 3,
                          ":open-gop=1");
  ASSERT_EQ(v.aus.size(), 60u);
  std::vector<int> keys;
  for (size_t i = 0; i < v.aus.size(); i++)
    if (v.aus[i].type <= 2)
      keys.push_back(int(i));
  // In decode order the I frames come before the B frames shown ahead of
  // them.
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(v.aus[size_t(keys[1])].display, 15u);
  EXPECT_EQ(v.aus[size_t(keys[3])].display, 45u);
  ASSERT_EQ(v.aus[size_t(keys[1])].type, 2u) << "an I frame, not an IDR";
  ASSERT_EQ(v.aus[size_t(keys[2])].type, 1u);
  ASSERT_EQ(keys[2], 30);
  audio_es a = make_audio(2.3);
  std::string img = sdsys::make_card("128M", "-F 16 -s 8");
  fed run;
  aiotest::boot(img, [&] {
    rec_opts o = avi_rec("D:\\OPEN.AVI", &v, &a);
    o.tune = [](ctx_format_t &c) { c.idr_interval = 2; };
    ASSERT_EQ(record(o).close_rc, 0);
    demux dm;
    ASSERT_TRUE(dm.open(o.name, 256u << 10, 64u << 10));
    dm.step(14, dm.ctx.video_base_ts + uint64_t(80 * 3003));
    dm.step(12, 1);
    for (int i = 0; i < 200 && dm.ctx.video_dts != FMT_DTS_END; i++)
      if (dm.step(2u << 16 | 1, 2) < 0)
        break;
    run = dm.close();
  });
  std::vector<int> want;
  keys.push_back(60);
  for (size_t k = 4; k-- > 0;) {
    int g = keys[k];
    for (int f = g; f < keys[k + 1]; f++)
      if (!(v.aus[size_t(f)].type == 4 && v.aus[size_t(f)].display < v.aus[size_t(g)].display))
        want.push_back(f);
    want.push_back('E');
  }
  std::vector<int> got = units(run.video, v);
  got.erase(std::remove(got.begin(), got.end(), int('G')), got.end());
  EXPECT_EQ(got, want) << run.log.substr(run.log.size() > 3000 ? run.log.size() - 3000 : 0);
  EXPECT_EQ(run.invalid, 0u);
  // Two leading B frames behind each of the two I frames are left out.
  EXPECT_EQ(want.size(), 56u + 4);
  // Each segment decodes alone (ffmpeg) to the source's pictures of its
  // frames: nothing in it refers to another GOP.
  std::vector<uint8_t> seg;
  std::vector<uint32_t> shown;
  for (int u : want) {
    if (u != 'E') {
      const au &f = v.aus[size_t(u)];
      seg.insert(seg.end(), f.bytes.begin(), f.bytes.end());
      shown.push_back(f.display);
      continue;
    }
    std::string es = imgdisk::tmp_name("segment.h264");
    FILE *o = fopen(es.c_str(), "wb");
    ASSERT_NE(o, nullptr);
    fwrite(seg.data(), 1, seg.size(), o);
    fclose(o);
    std::sort(shown.begin(), shown.end());
    std::vector<std::string> md5;
    for (uint32_t d : shown)
      md5.push_back(v.md5[d]);
    EXPECT_EQ(framemd5(es, ""), md5) << "segment from display " << shown.front();
    EXPECT_EQ(run_out("ffmpeg -v error -i " + es + " -f null - 2>&1"), "");
    unlink(es.c_str());
    seg.clear();
    shown.clear();
  }
  unlink(img.c_str());
  unlink(v.path.c_str());
}

}  // namespace

// An extra track (three samples, one a second, in a 3 s recording with
// sound) bound to a ring as the player binds one: normal play feeds each
// sample once, in file order among the pictures and the sound, which come
// as without the ring; the key-frame plays feed the sample at each fed key
// frame's time, the GOP-by-GOP backward play the samples of each GOP. Each
// sample's bytes are the recorder's, its frame number and PTS those of its
// place on the track. A ring smaller than a sample ends the feed with the
// error flag.
TEST(AviDemuxFeed, ExtraTrackSamplesAreFedIntoTheRingThePlayerBound)
{
  video_es v = make_video("640x360", 30000, 1001, 90, 15, "-preset veryfast -b:v 2M");
  audio_es a = make_audio(3.3);
  std::string img = sdsys::make_card("128M", "-F 16 -s 8");
  std::vector<std::vector<uint8_t>> texts;
  for (uint8_t i = 0; i < 3; i++)
    texts.push_back({'G', 'P', 'S', uint8_t('0' + i), 0, i, 0x55});
  struct play {
    const char *what;
    uint32_t op, n;
    bool from_end;
    std::vector<uint32_t> samples;  // the samples fed, in order
  };
  const play plays[] = {
      {"normal play", 5, 4, false, {0, 1, 2}},
      // IDRs at 0, 15, ..., 75: the samples shown at their times.
      {"forward at N x IDR interval", 1u << 16 | 15, 2, false, {0, 0, 1, 1, 2, 2}},
      {"backward at N", 2u << 16 | 15, 2, true, {2, 2, 1, 1, 0, 0}},
      // Sample m (time m s) is shown in the GOP of frame 29.97 m.
      {"backward GOP by GOP", 2u << 16 | 1, 2, true, {2, 1, 0}},
  };
  std::vector<fed> runs;
  fed plain, tiny;
  uint64_t base = 0;
  aiotest::boot(img, [&] {
    rec_opts o = avi_rec("D:\\GPS.AVI", &v, &a);
    o.text = texts;
    o.text_type = 0x67707320u;  // 'gps '
    ASSERT_EQ(record(o).close_rc, 0);
    {
      demux d;
      ASSERT_TRUE(d.open(o.name, 1u << 20, 64u << 10));
      d.run(5, 4);
      plain = d.close();
    }
    for (const play &p : plays) {
      demux d;
      ASSERT_TRUE(d.open(o.name, 1u << 20, 64u << 10));
      d.bind_extra(4096);
      base = d.ctx.video_base_ts;
      if (p.from_end) {
        d.step(14, d.ctx.video_base_ts + 100ull * 3003);
        d.step(12, p.op & 0xffff);
      }
      if (p.op == 5)
        d.run(5, p.n);
      else
        for (int i = 0; i < 200 && d.ctx.video_dts != FMT_DTS_END; i++)
          if (d.step(p.op, p.n) < 0)
            break;
      runs.push_back(d.close());
    }
    demux d;
    ASSERT_TRUE(d.open(o.name, 1u << 20, 64u << 10));
    d.bind_extra(6);
    d.run(5, 4);
    tiny = d.close();
  });
  ASSERT_EQ(runs.size(), std::size(plays));
  EXPECT_TRUE(plain.misc.empty());
  for (size_t k = 0; k < runs.size(); k++) {
    const fed &r = runs[k];
    SCOPED_TRACE(plays[k].what);
    EXPECT_EQ(r.invalid, 0u) << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
    std::vector<uint32_t> got;
    for (size_t i = 0; i < r.misc.size(); i++) {
      uint32_t m = r.misc_no[i] - 1;
      got.push_back(m);
      ASSERT_LT(m, texts.size());
      EXPECT_EQ(r.misc[i], texts[m]);
      EXPECT_EQ(r.misc_pts[i], uint32_t(base + (m + 1) * 90000ull) & 0x7fffffffu);
    }
    EXPECT_EQ(got, plays[k].samples) << r.log.substr(r.log.size() > 2000 ? r.log.size() - 2000 : 0);
  }
  // Normal play: the pictures and the sound as without the extra track.
  EXPECT_EQ(runs[0].video, plain.video);
  EXPECT_EQ(runs[0].audio, plain.audio);
  EXPECT_EQ(units(runs[0].video, v), expect(range(0, 90), v, false, true));
  EXPECT_NE(tiny.invalid, 0u);
  EXPECT_NE(tiny.log.find("misc[0] sample 0 of 7 bytes never fits its ring"), std::string::npos) << tiny.log;
}
