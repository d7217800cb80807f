// ISO demuxer index windows on the board: the window loaded for a movie
// holds, entry for entry, the sizes, file offsets and key flags ffprobe
// reads from the file and presentation times that differ as ffprobe's do;
// the audio window likewise. ffmpeg-made movies (several samples per
// chunk, composition offsets as runs; a small one of video alone, all in
// one chunk) and our own recordings (one chunk per sample). The time
// search lands on the frame whose time is within half a frame of the
// target; a movie longer than one window is reloaded forward and
// backward; broken sample tables mark the file invalid. The forward feed
// puts into the decoder's rings what decodes to the file's pictures and
// carries its sound frames.
#include <math.h>

#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/fmt/fmt_demux.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/fmt/iso/iso_card.h"
#include "mw/fmt/iso/iso_fixture.h"

namespace {

using namespace isotest;

// A packet as ffprobe reads it, in file (decode) order per stream.
struct pkt {
  int64_t pts;
  uint32_t size, pos;
  bool key;
};

std::vector<pkt> probe(const std::string &file, int stream)
{
  std::vector<pkt> v;
  std::istringstream in(run_out("ffprobe -v error -select_streams " + std::to_string(stream) +
                                " -show_entries packet=pts,size,pos,flags -of csv=p=0 " + file));
  std::string line;
  while (std::getline(in, line)) {
    long long pts = 0;
    unsigned size = 0, pos = 0;
    char flags[16] = {};
    if (sscanf(line.c_str(), "%lld,%u,%u,%15s", &pts, &size, &pos, flags) == 4)
      v.push_back({pts, size, pos, flags[0] == 'K'});
  }
  return v;
}

// The demuxer opened on a card file with both read streams, parsed.
struct demux {
  ctx_format_t c{};
  fmt_handle_t *h = nullptr;
  const mw_stream_ops_t *s1 = nullptr, *s2 = nullptr;
  int32_t id = mw_impl_ids.stream_file;

  explicit demux(const char *name)
  {
    c.kind = FMT_KIND_MOVIE;
    mw_wcscpy(c.file_name, w(name).data());
    (void)mw_stream_cmd_get_ops(id, &s1);
    (void)mw_stream_cmd_get_ops(id, &s2);
    c.stream_ops = s1;
    c.stream2_ops = s2;
    c.stream = mw_stream_ctx_get();
    c.stream2 = mw_stream_ctx_get();
    h = fmt_alloc_format_context();
    h->kind = FMT_KIND_MOVIE;
    h->context = &c;
    printk_capture cap;
    open_rc = fmt_isodemux_ops.open(h);
    parse_rc = fmt_isodemux_ops.process(h, 1, 0, 0);
    // As the player does: the header known, the movie is opened again to
    // play (the open resets the feed's counters then).
    if (parse_rc == 0) {
      (void)fmt_isodemux_ops.close(h);
      open_rc = fmt_isodemux_ops.open(h);
    }
    log = cap.text();
  }
  ~demux()
  {
    (void)fmt_isodemux_ops.close(h);
    (void)mw_stream_ctx_release(c.stream);
    (void)mw_stream_ctx_release(c.stream2);
    (void)mw_stream_cmd_release_ops(id, &s1);
    (void)mw_stream_cmd_release_ops(id, &s2);
    (void)fmt_release_format_context(h);
  }
  int process(uint32_t op, uint64_t arg = 0)
  {
    return fmt_isodemux_ops.process(h, op, uint32_t(arg), uint32_t(arg >> 32));
  }
  isodemux_local_ctx_t *l() const { return static_cast<isodemux_local_ctx_t *>(h->instance); }
  iso_index x() const { return fmt_isodemux_index(l(), &c); }
  uint64_t ts(uint32_t f) const { return fmt_isodemux_v_ts(x(), f - l()->off_v); }
  int open_rc = -9, parse_rc = -9;
  std::string log;  // what the open and parse printed
};

// The held windows against ffprobe's packets of the host copy.
void expect_windows_match(const demux &d, const std::vector<pkt> &v, const std::vector<pkt> &a, double tb)
{
  const isodemux_local_ctx_t *l = d.l();
  iso_index x = d.x();
  ASSERT_GT(l->v_n, 0u);
  ASSERT_LE(l->off_v + l->v_n, v.size());
  uint32_t bad = 0;
  for (uint32_t i = 0; i < l->v_n && bad < 5; i++) {
    const pkt &p = v[l->off_v + i], &p0 = v[l->off_v];
    int64_t want = llround(double(p.pts - p0.pts) * 90000.0 / tb);
    int64_t got = int64_t(fmt_isodemux_v_ts(x, i) - fmt_isodemux_v_ts(x, 0));
    bool ok = fmt_isodemux_v_size(x, i) == p.size && fmt_isodemux_v_off(x, i) == p.pos &&
              (fmt_isodemux_v_type(x, i) == ISODEMUX_TYPE_IDR) == p.key && llabs(got - want) <= 1;
    EXPECT_TRUE(ok) << "video " << l->off_v + i << ": size " << fmt_isodemux_v_size(x, i) << "/" << p.size
                    << " off " << fmt_isodemux_v_off(x, i) << "/" << p.pos << " type "
                    << fmt_isodemux_v_type(x, i) << " key " << p.key << " ts " << got << "/" << want;
    bad += !ok;
  }
  if (a.empty())
    return;
  ASSERT_GT(l->a_n, 0u);
  ASSERT_LE(l->off_a + l->a_n, a.size());
  for (uint32_t i = 0; i < l->a_n && bad < 5; i++) {
    const pkt &p = a[l->off_a + i];
    bool ok = get_be32(x.a_size + 4 * i) == p.size && get_be32(x.a_off + 4 * i) == p.pos;
    EXPECT_TRUE(ok) << "audio " << l->off_a + i << ": size " << get_be32(x.a_size + 4 * i) << "/" << p.size
                    << " off " << get_be32(x.a_off + 4 * i) << "/" << p.pos;
    bad += !ok;
  }
}

struct ff_movie {
  const char *card;
  std::string size, rate;
  uint32_t m, n, frames;
  std::string src = "testsrc2=";  // the source filter, up to its size option
  bool cabac = false;
  std::string host;
  uint32_t delta = 0, scale = 0;
  bool audio = true;  // else video alone, all of it in one chunk
};

void make_ff(ff_movie &f, bool audio = true)
{
  f.host = imgdisk::tmp_name((std::string("ffi_") + (f.card + 3)).c_str());
  std::string cmd = "ffmpeg -v error -y -f lavfi -i " + f.src + "size=" + f.size + ":rate=" + f.rate +
                    (audio ? " -f lavfi -i sine=sample_rate=48000 -ac 2 -c:a aac -b:a 64k -shortest" : "") +
                    " -frames:v " + std::to_string(f.frames) +
                    " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -x264-params keyint=" +
                    std::to_string(f.n) + ":min-keyint=" + std::to_string(f.n) +
                    ":scenecut=0:bframes=" + std::to_string(f.m - 1) +
                    ":b-adapt=0:b-pyramid=none:open-gop=1:cabac=" + (f.cabac ? "1 " : "0 ") + f.host;
  std::string out;
  ASSERT_EQ(imgdisk::sh(cmd, &out), 0) << cmd << out;
  unsigned one = 0, scale = 0, num = 0, den = 1;
  (void)sscanf(stream_field(f.host, 0, "time_base").c_str(), "%u/%u", &one, &scale);
  (void)sscanf(stream_field(f.host, 0, "r_frame_rate").c_str(), "%u/%u", &num, &den);
  f.scale = scale;
  f.delta = uint32_t(uint64_t(scale) * den / num);
}

int add_slot(const ff_movie &f)
{
  iso_udta_rec_t r{0xffff, 0xffff, f.delta, f.scale, uint16_t(f.m), uint16_t(f.n), 0, 1};
  return fmt_isodemux_ops.set(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, uint32_t(uintptr_t(&r)));
}

// Time search table on the held movie: a frame's own time, a little off it,
// between frames and outside the movie.
void expect_time_search(demux &d, const std::vector<pkt> &v, double tb)
{
  const uint32_t total = d.c.video_frames;
  // Presentation times the demuxer gives each frame of the window, and the
  // frame that shows first at a time (smallest time at or after it).
  std::vector<uint64_t> t(total);
  for (uint32_t f = 0; f < total; f++)
    t[f] = d.ts(f);
  const double tick = d.c.video_frame_dur;
  struct target {
    const char *what;
    uint32_t frame;  // whose time
    double offset;   // in frames
    int64_t expect;  // frame found; -1 none
  };
  std::vector<target> cases;
  for (uint32_t f : {0u, 1u, 2u, total / 3, total / 2 + 1, total - 2, total - 1}) {
    cases.push_back({"a frame's own time", f, 0.0, f});
    cases.push_back({"a third of a frame after it", f, 0.33, f});
    cases.push_back({"a third of a frame before it", f, -0.33, f});
  }
  uint32_t last = total - 1;
  cases.push_back({"far past the end", last, 500.0, last});
  // Time 0 lies a frame or more before the first picture.
  ASSERT_GT(double(t[0]), tick / 2);
  cases.push_back({"time 0, before the first picture", 0, -double(t[0]) / tick, 0});
  for (const target &k : cases) {
    uint64_t at = uint64_t(double(t[k.frame]) + k.offset * tick);
    SCOPED_TRACE(std::string(k.what) + " of frame " + std::to_string(k.frame));
    printk_capture cap;
    ASSERT_EQ(d.process(13, at), 0) << cap.text();
    EXPECT_EQ(d.c.vno, uint32_t(k.expect));
    EXPECT_EQ(d.c.video_dts, 0u);
    if (d.c.audio_type) {
      // The audio restarts at the frame after the picture's time.
      double want = double(t[d.c.vno] - d.c.audio_base_ts) / d.c.audio_frame_dur + 1.0;
      EXPECT_EQ(d.c.ano, uint32_t(want));
    }
  }
  (void)v;
  (void)tb;
}

TEST(IsoDemuxIndex, FfmpegMoviesWindowsMatchFfprobeAndTheTimeSearchFindsEachFrame)
{
  std::vector<ff_movie> movies = {
      {"D:\\I3.MP4", "640x480", "30000/1001", 3, 12, 100},
      {"D:\\I1.MOV", "640x480", "25", 1, 15, 61},
      {"D:\\I4.MP4", "640x480", "30", 4, 8, 41},
      {"D:\\I3S.MP4", "320x240", "24", 3, 12, 36},
  };
  movies.back().audio = false;
  for (ff_movie &f : movies)
    make_ff(f, f.audio);
  std::string img = sdsys::make_card("128M", "-F 32");
  std::string out;
  for (ff_movie &f : movies)
    ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + f.host + " ::/" + std::string(f.card + 3), &out), 0)
        << out;
  aiotest::boot(img, [&] {
    for (ff_movie &f : movies)
      ASSERT_EQ(add_slot(f), 0);
    for (ff_movie &f : movies) {
      SCOPED_TRACE(f.card);
      demux d(f.card);
      ASSERT_EQ(d.parse_rc, 0) << d.log;
      printk_capture cap;
      ASSERT_EQ(d.process(0), 0) << cap.text();
      ASSERT_NE(d.c.index_mem, nullptr);
      EXPECT_EQ(d.l()->off_v, 0u);
      EXPECT_EQ(d.l()->v_n, d.c.video_frames);
      std::vector<pkt> v = probe(f.host, 0), a = probe(f.host, 1);
      ASSERT_EQ(v.size(), d.c.video_frames);
      expect_windows_match(d, v, a, f.scale);
      expect_time_search(d, v, f.scale);
    }
  });
  for (ff_movie &f : movies)
    unlink(f.host.c_str());
  unlink(img.c_str());
}

// The decoder's side of the feed: a video ring on the decode slot and an
// audio ring on the audio decode slot, drained after every feed call as the
// DSP would, keeping what came.
struct decoder_rings {
  uint32_t v = 0, a = 0;
  std::vector<uint8_t> video;
  std::vector<std::vector<uint8_t>> audio;
  std::vector<uint32_t> audio_flags;

  decoder_rings(ctx_format_t &c, uint32_t video_len, uint32_t audio_len = 256u << 10)
  {
    v = iavobj_create(video_len, 16 * 64);
    a = iavobj_create(audio_len, 16 * 64);
    EXPECT_EQ(iav_set_stream_obj(IAV_SLOT_VDEC, v), 0);
    EXPECT_EQ(iav_set_stream_obj(IAV_SLOT_ADEC, a), 0);
    iavobj_t &vo = iavobj_tbl[v - 1], &ao = iavobj_tbl[a - 1];
    c.video_bits = v;
    c.video_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(vo.bits_base));
    c.video_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(vo.bits_limit) + 1);
    c.audio_bits = a;
    c.audio_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(ao.bits_base));
    c.audio_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(ao.bits_limit) + 1);
  }
  ~decoder_rings()
  {
    (void)iav_set_stream_obj(IAV_SLOT_VDEC, 0);
    (void)iav_set_stream_obj(IAV_SLOT_ADEC, 0);
    (void)iavobj_delete(v);
    (void)iavobj_delete(a);
  }
  void drain()
  {
    iavobj_t &vo = iavobj_tbl[v - 1];
    uint32_t len = vo.bits_len, next = vo.bits_rp + 1 > vo.bits_limit ? vo.bits_base : vo.bits_rp + 1;
    uint32_t n = (iavobj_get_bits_wp(v) - next + len) % len;
    for (uint32_t i = 0; i < n; i++)
      video.push_back(
          *reinterpret_cast<const uint8_t *>(uintptr_t(vo.bits_base + (next - vo.bits_base + i) % len)));
    if (n)
      (void)iavobj_dsp_update_bits_rp(v, n);
    iavobj_t &ao = iavobj_tbl[a - 1];
    for (uint32_t dp; (dp = iavobj_get_desc_rp(a)) != 0xffffffffu;) {
      auto *d = reinterpret_cast<const bits_info_t *>(uintptr_t(dp));
      uint32_t size = d->size_type >> 8, at = d->addr;
      std::vector<uint8_t> f;
      for (uint32_t i = 0; i < size; i++)
        f.push_back(*reinterpret_cast<const uint8_t *>(
            uintptr_t(ao.bits_base + (at - ao.bits_base + i) % ao.bits_len)));
      audio.push_back(f);
      audio_flags.push_back(d->size_type & 7);
      if (size)
        (void)iavobj_dsp_update_bits_rp(a, size);
      (void)iavobj_update_desc_rp(a);
    }
  }
};

// A movie longer than one window: a search ahead reloads the window forward
// around the found frame; a search near the end from a fresh open loads
// backward, the window ending after the frame.
TEST(IsoDemuxIndex, LongMovieReloadsItsWindowForwardAndBackward)
{
  ff_movie f{"D:\\LONG.MP4", "640x480", "30", 3, 15, 20000};
  f.src = "color=c=gray:";
  make_ff(f, false);
  std::vector<pkt> v = probe(f.host, 0);
  ASSERT_EQ(v.size(), 20000u);
  std::string img = sdsys::make_card("64M", "-F 32");
  std::string out;
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + f.host + " ::/LONG.MP4", &out), 0) << out;
  aiotest::boot(img, [&] {
    ASSERT_EQ(add_slot(f), 0);
    uint64_t t0 = 0;
    auto time_of = [&](uint32_t frame) {
      return t0 + uint64_t(llround(double(v[frame].pts - v[0].pts) * 90000.0 / f.scale));
    };
    {
      demux d(f.card);
      ASSERT_EQ(d.parse_rc, 0) << d.log;
      ASSERT_EQ(d.process(0), 0);
      EXPECT_EQ(d.l()->off_v, 0u);
      EXPECT_EQ(d.l()->v_n, ISODEMUX_WIN);
      expect_windows_match(d, v, {}, f.scale);
      t0 = d.ts(0);
      for (uint32_t frame : {19000u, 100u, 16500u}) {
        SCOPED_TRACE(frame);
        printk_capture cap;
        ASSERT_EQ(d.process(13, time_of(frame)), 0) << cap.text();
        EXPECT_EQ(d.c.vno, frame);
        EXPECT_LE(d.l()->off_v, frame);
        EXPECT_LT(frame, d.l()->off_v + d.l()->v_n);
        expect_windows_match(d, v, {}, f.scale);
      }
    }
    {
      // Backward: the window is loaded as a forward load some 16000 frames
      // before the target would be.
      demux d(f.card);
      ASSERT_EQ(d.parse_rc, 0) << d.log;
      printk_capture cap;
      ASSERT_EQ(d.process(14, time_of(19990)), 0) << cap.text();
      EXPECT_EQ(d.c.vno, 19990u);
      uint32_t back_to = 19990 - 15 * (ISODEMUX_WIN / 15 - 3);
      EXPECT_LE(d.l()->off_v, back_to);
      EXPECT_GT(d.l()->off_v + 15, back_to);
      EXPECT_FALSE(cap.contains("ASSERT!")) << cap.text();
      expect_windows_match(d, v, {}, f.scale);
    }
  });
  unlink(f.host.c_str());
  unlink(img.c_str());
}

// Our own recordings (MP4, MOV, 3GP; one chunk per sample) load table by
// table and match ffprobe too; sample tables broken one place each mark
// the file invalid on the load (the header parse passed), the streams end
// and every later request fails at once; mutated sample tables never fault in the load,
// the searches or the feeds.
TEST(IsoDemuxIndex, OwnRecordingsAndBrokenSampleTables)
{
  video_es v = make_video("640x360", 30000, 1001, 45, 15, "-preset veryfast -b:v 1M");
  audio_es a = make_audio(1.5);
  ff_movie f{"D:\\FF.MP4", "640x480", "25", 3, 12, 50};
  make_ff(f);
  std::string img = sdsys::make_card("128M", "-F 32");
  std::string out;
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + f.host + " ::/FF.MP4", &out), 0) << out;
  std::string own = imgdisk::tmp_name("ffi_own.mp4");
  aiotest::boot(img, [&] {
    ASSERT_EQ(add_slot(f), 0);
    rec_opts o;
    o.name = "D:\\OWN.MP4";
    o.video = &v;
    o.audio = &a;
    ASSERT_EQ(record(o).close_rc, 0);
    std::vector<uint8_t> rec = read_card("D:\\OWN.MP4"), ff = read_card(f.card);
    // The MOV and 3GP muxers' recordings too, the latter opened by naming
    // the format (its extension is not the demuxer's).
    for (int mux : {8, 9}) {
      rec_opts m = o;
      m.mux = mux;
      m.name = mux == 8 ? "D:\\OWN.MOV" : "D:\\OWN.3GP";
      ASSERT_EQ(record(m).close_rc, 0);
    }
    for (const char *name : {"D:\\OWN.MP4", "D:\\OWN.MOV", "D:\\OWN.3GP"}) {
      SCOPED_TRACE(name);
      std::vector<uint8_t> bytes = read_card(name);
      std::ofstream(own, std::ios::binary)
          .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
      demux d(name);
      ASSERT_EQ(d.parse_rc, 0) << d.log;
      ASSERT_EQ(d.process(0), 0);
      std::vector<pkt> pv = probe(own, 0), pa = probe(own, 1);
      ASSERT_EQ(pv.size(), 45u);
      expect_windows_match(d, pv, pa, double(stoul(stream_field(own, 0, "time_base").substr(2))));
      expect_time_search(d, pv, 0);
    }
    // Table entry i of a box: the box's offset plus the header bytes.
    auto entry = [](const std::vector<uint8_t> &m, const char *box, int nth, uint32_t head, uint32_t i,
                    uint32_t width) { return box_at(m, box, nth) + head + width * i; };
    struct damage {
      const char *what;
      const std::vector<uint8_t> *file;
      std::function<void(std::vector<uint8_t> &)> apply;
    };
    const uint32_t big = 0x7ffffff0u;
    const std::vector<damage> cases = {
        {"a chunk offset in the middle past the file", &rec,
         [&](auto &m) { put_be32(&m[entry(m, "stco", 0, 16, 20, 4)], uint32_t(m.size() + 4)); }},
        {"chunk offsets out of order", &rec,
         [&](auto &m) {
           size_t e = entry(m, "stco", 0, 16, 10, 4);
           uint32_t x = get_be32(&m[e]);
           put_be32(&m[e], get_be32(&m[e + 4]));
           put_be32(&m[e + 4], x);
         }},
        {"a sample size of 0", &rec, [&](auto &m) { put_be32(&m[entry(m, "stsz", 0, 20, 7, 4)], 0); }},
        {"a sample size past the file", &rec,
         [&](auto &m) { put_be32(&m[entry(m, "stsz", 0, 20, 8, 4)], big); }},
        {"an audio size of 0", &rec, [&](auto &m) { put_be32(&m[entry(m, "stsz", 1, 20, 5, 4)], 0); }},
        {"sync samples out of order", &rec, [&](auto &m) { put_be32(&m[entry(m, "stss", 0, 16, 1, 4)], 1); }},
        {"samples per chunk 0", &ff, [&](auto &m) { put_be32(&m[entry(m, "stsc", 0, 16, 0, 12) + 4], 0); }},
        {"a chunk run starting at chunk 0", &ff,
         [&](auto &m) { put_be32(&m[entry(m, "stsc", 0, 16, 0, 12)], 0); }},
        {"composition offsets for fewer samples than the movie", &ff,
         [&](auto &m) {
           size_t at = box_at(m, "ctts");
           uint32_t n = get_be32(&m[at + 12]);
           put_be32(&m[at + 12], n / 2);
         }},
    };
    for (const damage &k : cases) {
      SCOPED_TRACE(k.what);
      std::vector<uint8_t> m = *k.file;
      k.apply(m);
      write_card("D:\\BAD.MP4", m);
      demux d("D:\\BAD.MP4");
      ASSERT_EQ(d.parse_rc, 0) << d.log;
      printk_capture cap;
      EXPECT_EQ(d.process(0), -1);
      EXPECT_TRUE(cap.contains("Detected file invalid while loading index")) << cap.text();
      EXPECT_EQ(d.c.video_dts, FMT_DTS_END);
      EXPECT_EQ(d.c.audio_dts, FMT_DTS_END);
      EXPECT_EQ(d.process(13, 0), -1);
    }
    // Mutations inside the sample tables of both files: loads and searches end.
    uint32_t s = 77, loaded = 0;
    auto rnd = [&](uint32_t n) {
      s = s * 1664525u + 1013904223u;
      return (s >> 8) % n;
    };
    static const uint32_t EDGES[] = {0, 1, 2, 0xff, 0x4000, 0x7fffffffu, 0xffffffffu};
    for (int round = 0; round < 120; round++) {
      std::vector<uint8_t> m = round % 2 ? rec : ff;
      size_t stbl = box_at(m, "stbl", rnd(2)), end = stbl + get_be32(&m[stbl]);
      for (uint32_t n = 1 + rnd(3); n-- > 0;) {
        size_t at = stbl + 8 + rnd(uint32_t(end - stbl - 12));
        if (rnd(2))
          m[at] ^= uint8_t(1u << rnd(8));
        else
          put_be32(&m[at & ~size_t(3)], EDGES[rnd(7)]);
      }
      write_card("D:\\FZ.MP4", m);
      demux d("D:\\FZ.MP4");
      if (d.parse_rc != 0)
        continue;
      loaded += d.process(0) == 0;
      for (uint64_t t : {0ull, 90000ull * rnd(3), 0xffffffffull})
        (void)d.process(13 + rnd(2), t);
      (void)d.process(11, 1);
      // And fed: every request ends, whatever the tables hold.
      decoder_rings rings(d.c, 256u << 10);
      const uint32_t OPS[] = {5, 5, 0x10002, 0x10000 | 36, 0x20000u | d.c.gop_n, 0x20000u | (3 * d.c.gop_n)};
      if (round % 6 >= 4)
        (void)d.process(14, 90000ull * rnd(4));
      for (int call = 0; call < 40 && d.c.video_dts != FMT_DTS_END; call++) {
        if (d.process(OPS[round % 6], 8) < 0)
          break;
        rings.drain();
      }
      (void)d.process(10, 90000);
      rings.drain();
    }
    EXPECT_GT(loaded, 0u);
  });
  unlink(own.c_str());
  unlink(f.host.c_str());
  unlink(v.path.c_str());
  unlink(img.c_str());
}

// Normal play feeds every video frame in start-code form, the parameter
// sets ahead of each key frame: ffmpeg decodes what the ring received to
// the pictures of the file, every one; the audio frames arrive whole, in
// order, the last one marked as the end. A frame larger than the whole ring
// ends the feed with the file marked invalid instead of waiting for ever.
TEST(IsoDemuxFeed, NormalPlayFeedsWhatDecodesToTheFilesPicturesAndItsSound)
{
  std::vector<ff_movie> movies = {
      {"D:\\F3.MP4", "640x480", "30000/1001", 3, 12, 75},
      {"D:\\F1.MOV", "640x480", "25", 1, 10, 40},
      {"D:\\F3S.MP4", "320x240", "24", 3, 12, 36},
  };
  movies.back().audio = false;
  for (ff_movie &f : movies)
    make_ff(f, f.audio);
  std::string img = sdsys::make_card("128M", "-F 32");
  std::string out;
  for (ff_movie &f : movies)
    ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + f.host + " ::/" + std::string(f.card + 3), &out), 0)
        << out;
  std::string es = imgdisk::tmp_name("ffi_fed.h264");
  aiotest::boot(img, [&] {
    for (ff_movie &f : movies)
      ASSERT_EQ(add_slot(f), 0);
    for (ff_movie &f : movies) {
      SCOPED_TRACE(f.card);
      demux d(f.card);
      ASSERT_EQ(d.parse_rc, 0) << d.log;
      // The second movie's audio ring holds far fewer frames than there
      // are descriptors: the feed waits for room instead of overwriting.
      bool small = &f != &movies[0];
      decoder_rings rings(d.c, 1u << 20, small ? 1024u : 256u << 10);
      int calls = 0;
      printk_capture cap;
      while ((d.c.video_dts != FMT_DTS_END || d.c.audio_dts != FMT_DTS_END) && calls++ < 2000) {
        ASSERT_GE(d.process(5, small ? 30 : 4), 0) << cap.text();
        rings.drain();
      }
      ASSERT_EQ(d.process(15), 0) << cap.text();
      rings.drain();
      EXPECT_EQ(d.c.vno, d.c.video_frames);
      std::ofstream(es, std::ios::binary)
          .write(reinterpret_cast<const char *>(rings.video.data()), std::streamsize(rings.video.size()));
      std::vector<std::string> want = framemd5(f.host, "-map 0:v"), got = framemd5(es, "");
      ASSERT_EQ(want.size(), d.c.video_frames);
      EXPECT_EQ(got, want);
      if (!f.audio)
        continue;
      // Sound: each frame as the file holds it, the last marked.
      std::vector<uint8_t> file = slurp(f.host);
      std::vector<pkt> a = probe(f.host, 1);
      ASSERT_FALSE(a.empty());
      ASSERT_GE(rings.audio.size(), a.size());
      for (size_t i = 0; i < a.size(); i++) {
        ASSERT_EQ(rings.audio[i],
                  std::vector<uint8_t>(file.begin() + a[i].pos, file.begin() + a[i].pos + a[i].size))
            << "audio frame " << i;
      }
      EXPECT_EQ(rings.audio_flags[a.size() - 1], 1u);
    }
    {
      // A ring smaller than the first key frame.
      demux d(movies[0].card);
      ASSERT_EQ(d.parse_rc, 0);
      decoder_rings rings(d.c, 4096);
      printk_capture cap;
      int rc = 0;
      for (int i = 0; i < 50 && rc >= 0; i++) {
        rc = d.process(5, 4);
        rings.drain();
      }
      EXPECT_EQ(rc, -1);
      EXPECT_TRUE(cap.contains("never fits the video ring")) << cap.text();
      EXPECT_EQ(d.c.video_dts, FMT_DTS_END);
      EXPECT_EQ(d.process(5, 4), -1);
    }
  });
  for (ff_movie &f : movies)
    unlink(f.host.c_str());
  unlink(es.c_str());
  unlink(img.c_str());
}

// Picture types in decode order (ffprobe's frames joined to the packets by
// file position) and the display rank of each decode-order frame.
struct frame_facts {
  std::vector<char> type;
  std::vector<uint32_t> display;
};

frame_facts facts_of(const std::string &file, const std::vector<pkt> &v)
{
  frame_facts f;
  std::map<uint32_t, char> by_pos;
  std::istringstream in(run_out(
      "ffprobe -v error -select_streams 0 -show_entries frame=pict_type,pkt_pos -of csv=p=0 " + file));
  std::string line;
  while (std::getline(in, line)) {
    char t = 0;
    unsigned pos = 0;
    if (sscanf(line.c_str(), "%c,%u", &t, &pos) == 2 || sscanf(line.c_str(), "%u,%c", &pos, &t) == 2)
      by_pos[pos] = t;
  }
  std::vector<int64_t> pts;
  for (const pkt &p : v) {
    f.type.push_back(by_pos.count(p.pos) ? by_pos[p.pos] : '?');
    pts.push_back(p.pts);
  }
  for (const pkt &p : v)
    f.display.push_back(
        uint32_t(std::count_if(pts.begin(), pts.end(), [&](int64_t q) { return q < p.pts; })));
  return f;
}

// The video ring's bytes without the GOP headers and ends of sequence.
std::vector<uint8_t> strip_headers(const std::vector<uint8_t> &v, uint32_t *headers, uint32_t *eos)
{
  std::vector<uint8_t> out;
  *headers = *eos = 0;
  for (size_t i = 0; i < v.size();) {
    bool sc = i + 5 <= v.size() && v[i] == 0 && v[i + 1] == 0 && v[i + 2] == 0 && v[i + 3] == 1;
    if (sc && v[i + 4] == 0x7a && i + FMT_GOP_HEADER_SIZE <= v.size()) {
      (*headers)++;
      i += FMT_GOP_HEADER_SIZE;
    } else if (sc && v[i + 4] == 0x0a) {
      (*eos)++;
      i += FMT_EOS_SIZE;
    } else {
      out.push_back(v[i++]);
    }
  }
  return out;
}

// Frame i of the file in start-code form, with the parameter sets ahead of
// a key frame.
void append_frame(std::vector<uint8_t> &out, const std::vector<uint8_t> &file, const pkt &p,
                  const isodemux_local_ctx_t *l)
{
  static const uint8_t SC[4] = {0, 0, 0, 1};
  if (p.key) {
    out.insert(out.end(), SC, SC + 4);
    out.insert(out.end(), l->sps, l->sps + l->sps_len);
    out.insert(out.end(), SC, SC + 4);
    out.insert(out.end(), l->pps, l->pps + l->pps_len);
  }
  for (uint32_t at = p.pos; at + 4 <= p.pos + p.size;) {
    uint32_t len = get_be32(&file[at]);
    out.insert(out.end(), SC, SC + 4);
    out.insert(out.end(), file.begin() + at + 4, file.begin() + at + 4 + len);
    at += 4 + len;
  }
}

// Trick play and seeks, fed from an opened movie: fast forward at three
// IDR distances feeds every third key frame, each followed by an end of
// sequence, each decoding to its picture of the file; forward at speed 2
// with no level information feeds the key and P frames and of each pair of
// B frames the second; video-only feeds step the audio counter along; a
// seek to a key frame then normal play shows the file's pictures from that
// key's on and its sound from the frame after the picture's time; audio
// resumed at a picture's time feeds from the frame after it; a thumbnail
// at a time shows the key picture of its group; backward play by key
// frames feeds them in reverse, each a sequence of its own.
TEST(IsoDemuxFeed, TrickPlaySeeksThumbnailsAndAudioResume)
{
  ff_movie f{"D:\\T3.MP4", "640x480", "25", 3, 12, 100}, cabac{"D:\\CB.MP4", "640x480", "25", 3, 12, 13};
  cabac.cabac = true;
  make_ff(f);
  make_ff(cabac);
  std::string img = sdsys::make_card("128M", "-F 32");
  std::string out;
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + f.host + " ::/T3.MP4", &out), 0) << out;
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + cabac.host + " ::/CB.MP4", &out), 0) << out;
  std::string es = imgdisk::tmp_name("ffi_trick.h264");
  std::vector<pkt> v = probe(f.host, 0), a = probe(f.host, 1);
  frame_facts facts = facts_of(f.host, v);
  std::vector<std::string> md5 = framemd5(f.host, "-map 0:v");
  std::vector<uint8_t> file = slurp(f.host);
  ASSERT_EQ(md5.size(), v.size());
  std::vector<uint32_t> keys;
  for (uint32_t i = 0; i < v.size(); i++)
    if (v[i].key)
      keys.push_back(i);
  ASSERT_GE(keys.size(), 7u);
  ASSERT_GT(std::count(facts.type.begin(), facts.type.end(), 'B'), 30);
  auto decode = [&](const std::vector<uint8_t> &bytes) {
    std::ofstream(es, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return framemd5(es, "");
  };
  aiotest::boot(img, [&] {
    ASSERT_EQ(add_slot(f), 0);
    auto play = [&](demux &d, decoder_rings &rings, uint32_t op, uint32_t budget) {
      printk_capture cap;
      for (int calls = 0; d.c.video_dts != FMT_DTS_END && calls < 2000; calls++) {
        ASSERT_GE(d.process(op, budget), 0) << cap.text();
        rings.drain();
      }
    };
    {
      SCOPED_TRACE("fast forward at three IDR distances");
      demux d(f.card);
      ASSERT_EQ(d.parse_rc, 0) << d.log;
      decoder_rings rings(d.c, 1u << 20);
      play(d, rings, 0x10000u | 36u, 2);
      uint32_t headers = 0, eos = 0;
      std::vector<uint8_t> bare = strip_headers(rings.video, &headers, &eos), want_bytes;
      std::vector<std::string> want;
      for (size_t j = 0; j < keys.size(); j += 3) {
        append_frame(want_bytes, file, v[keys[j]], d.l());
        want.push_back(md5[facts.display[keys[j]]]);
      }
      EXPECT_EQ(headers, want.size());
      EXPECT_EQ(eos, want.size());
      EXPECT_TRUE(bare == want_bytes);
      EXPECT_EQ(decode(rings.video), want);
      EXPECT_TRUE(rings.audio.empty());
    }
    {
      SCOPED_TRACE("forward at speed 2");
      demux d(f.card);
      ASSERT_EQ(d.parse_rc, 0) << d.log;
      decoder_rings rings(d.c, 1u << 20);
      play(d, rings, 0x10000u | 2u, 5);
      uint32_t headers = 0, eos = 0, run = 0;
      std::vector<uint8_t> bare = strip_headers(rings.video, &headers, &eos), want_bytes;
      for (uint32_t i = 0; i < v.size(); i++) {
        run = facts.type[i] == 'B' ? run + 1 : 0;
        if (run % 2 == 0)
          append_frame(want_bytes, file, v[i], d.l());
      }
      EXPECT_EQ(headers, keys.size());
      EXPECT_TRUE(bare == want_bytes) << bare.size() << " bytes fed, " << want_bytes.size() << " expected";
      // Video only: no sound fed, the audio counter at the end all the same.
      EXPECT_TRUE(rings.audio.empty());
      EXPECT_EQ(d.c.audio_dts, FMT_DTS_END);
    }
    {
      // Above M only the keys are fed: the call that feeds the last one
      // finds that the frames after it are all stepped over and ends the
      // stream at once, with its end of sequence.
      SCOPED_TRACE("forward at speed 4: the end found with the last key");
      demux d(f.card);
      ASSERT_EQ(d.parse_rc, 0) << d.log;
      decoder_rings rings(d.c, 1u << 20);
      printk_capture cap;
      ASSERT_EQ(d.process(0x10000u | 4u, keys.size()), int(keys.size())) << cap.text();
      EXPECT_EQ(d.c.video_dts, FMT_DTS_END) << cap.text();
      rings.drain();
      uint32_t headers = 0, eos = 0;
      (void)strip_headers(rings.video, &headers, &eos);
      EXPECT_EQ(headers, keys.size());
      EXPECT_EQ(eos, 1u);
    }
    {
      SCOPED_TRACE("seek to the fourth key frame, then play");
      demux d(f.card);
      ASSERT_EQ(d.parse_rc, 0) << d.log;
      decoder_rings rings(d.c, 1u << 20);
      ASSERT_EQ(d.process(0), 0);
      uint32_t key = keys[3];
      printk_capture cap;
      ASSERT_EQ(d.process(13, d.ts(key)), 0) << cap.text();
      EXPECT_EQ(d.c.vno, key);
      uint32_t ano = d.c.ano;
      ASSERT_EQ(d.process(11, 1), 0) << cap.text();
      EXPECT_EQ(d.c.vno, key);
      while (d.c.video_dts != FMT_DTS_END || d.c.audio_dts != FMT_DTS_END) {
        ASSERT_GE(d.process(5, 4), 0) << cap.text();
        rings.drain();
      }
      std::vector<std::string> want(md5.begin() + facts.display[key], md5.end());
      EXPECT_EQ(decode(rings.video), want);
      ASSERT_FALSE(rings.audio.empty());
      ASSERT_LT(ano, a.size());
      EXPECT_EQ(rings.audio.size(), a.size() - ano);
      EXPECT_TRUE(rings.audio[0] ==
                  std::vector<uint8_t>(file.begin() + a[ano].pos, file.begin() + a[ano].pos + a[ano].size));
    }
    {
      SCOPED_TRACE("thumbnails");
      uint32_t key = keys[3], later = 0;
      for (uint32_t i = 0; i < v.size(); i++)
        if (facts.display[i] == facts.display[key] + 6)
          later = i;
      ASSERT_GT(later, key + 2);
      struct shot {
        const char *what;
        uint32_t frame;  // whose time is asked; all ones: time 0
        uint32_t shows;  // the key picture expected
      };
      for (const shot &k : {shot{"time 0", ~0u, 0}, shot{"a key frame's time", key, key},
                            shot{"a later picture of its group", later, key}}) {
        SCOPED_TRACE(k.what);
        demux d(f.card);
        ASSERT_EQ(d.parse_rc, 0) << d.log;
        decoder_rings rings(d.c, 1u << 20);
        uint64_t at = 0;
        if (k.frame != ~0u) {
          ASSERT_EQ(d.process(0), 0);
          at = d.ts(k.frame);
        }
        printk_capture cap;
        ASSERT_EQ(d.process(3, at), 0) << cap.text();
        rings.drain();
        // These movies are CAVLC: the picture stays written behind the
        // committed alignment, for the software decode to take.
        ASSERT_EQ(d.c.entropy_mode, 0u);
        EXPECT_EQ(std::count(rings.video.begin(), rings.video.end(), 0), std::ptrdiff_t(rings.video.size()));
        iavobj_t &vo = iavobj_tbl[rings.v - 1];
        std::vector<uint8_t> pic;
        for (uint32_t i = 0, wp = iavobj_get_bits_wp(rings.v); i < d.c.idr_header_size; i++)
          pic.push_back(*reinterpret_cast<const uint8_t *>(
              uintptr_t(vo.bits_base + (wp - vo.bits_base + i) % vo.bits_len)));
        std::vector<uint8_t> want;
        append_frame(want, file, v[k.shows], d.l());
        EXPECT_TRUE(pic == want) << cap.text();
        EXPECT_EQ(decode(pic), std::vector<std::string>{md5[facts.display[k.shows]]});
        EXPECT_EQ(d.c.idr_header_size, v[k.shows].size + d.l()->sps_len + d.l()->pps_len + 8);
      }
    }
    // Backward by key frames from the last one: at speed N each key frame
    // going back, at two GOPs a step every second one, each a sequence of
    // its own that decodes to its picture.
    for (uint32_t speed : {12u, 24u}) {
      SCOPED_TRACE("backward at speed " + std::to_string(speed));
      demux d(f.card);
      ASSERT_EQ(d.parse_rc, 0) << d.log;
      decoder_rings rings(d.c, 1u << 20);
      printk_capture cap;
      ASSERT_EQ(d.process(14, 0), 0) << cap.text();  // the window, for the key's time
      ASSERT_EQ(d.process(14, d.ts(keys.back())), 0) << cap.text();
      ASSERT_EQ(d.process(12, speed), 0) << cap.text();
      ASSERT_EQ(d.c.vno, keys.back());
      for (int calls = 0; d.c.video_dts != FMT_DTS_END && calls < 200; calls++) {
        ASSERT_GE(d.process(0x20000u | speed, 3), 0) << cap.text();
        rings.drain();
      }
      EXPECT_EQ(d.c.video_dts, FMT_DTS_END);
      std::vector<uint8_t> want_bytes;
      std::vector<std::string> want;
      for (size_t j = keys.size(); j-- > 0;)
        if ((keys.size() - 1 - j) % (speed / 12) == 0) {
          append_frame(want_bytes, file, v[keys[j]], d.l());
          want.push_back(md5[facts.display[keys[j]]]);
        }
      uint32_t headers = 0, eos = 0;
      std::vector<uint8_t> bare = strip_headers(rings.video, &headers, &eos);
      EXPECT_EQ(headers, want.size());
      EXPECT_EQ(eos, want.size());
      EXPECT_TRUE(bare == want_bytes);
      EXPECT_EQ(decode(rings.video), want);
    }
    {
      // A CABAC movie's thumbnail is committed for the decoder, aligned.
      SCOPED_TRACE("CABAC thumbnail");
      demux d(cabac.card);
      ASSERT_EQ(d.parse_rc, 0) << d.log;
      ASSERT_EQ(d.c.entropy_mode, 1u);
      decoder_rings rings(d.c, 1u << 20);
      printk_capture cap;
      ASSERT_EQ(d.process(3, 0), 0) << cap.text();
      rings.drain();
      EXPECT_EQ(iavobj_get_bits_wp(rings.v) % 32, 0u);
      EXPECT_EQ(decode(rings.video), std::vector<std::string>{framemd5(cabac.host, "-map 0:v")[0]});
    }
    {
      SCOPED_TRACE("audio resumed at a picture's time");
      demux d(f.card);
      ASSERT_EQ(d.parse_rc, 0) << d.log;
      decoder_rings rings(d.c, 1u << 20);
      ASSERT_EQ(d.process(0), 0);
      uint64_t p = d.ts(keys[2]);
      uint32_t from = uint32_t(double(p - d.c.audio_base_ts) / d.c.audio_frame_dur + 1.0);
      printk_capture cap;
      ASSERT_EQ(d.process(10, p), 0) << cap.text();
      rings.drain();
      // From the frame after the picture's time, 51 frames (the feed had not
      // gone that far yet), each as the file holds it.
      ASSERT_EQ(rings.audio.size(), 51u) << cap.text();
      for (uint32_t i = 0; i < rings.audio.size(); i++) {
        const pkt &q = a[from + i];
        ASSERT_TRUE(rings.audio[i] ==
                    std::vector<uint8_t>(file.begin() + q.pos, file.begin() + q.pos + q.size))
            << "audio frame " << from + i;
      }
      EXPECT_EQ(d.c.ano, from + 51);
      EXPECT_EQ(d.c.audio_dts, uint64_t(d.c.ano * d.c.audio_frame_dur + double(d.c.audio_base_ts) +
                                        double(uint32_t(d.c.video_frame_dur / 2))));
    }
  });
  unlink(f.host.c_str());
  unlink(cabac.host.c_str());
  unlink(es.c_str());
  unlink(img.c_str());
}

}  // namespace
