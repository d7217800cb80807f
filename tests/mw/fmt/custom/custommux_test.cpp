// The custom muxer into a stream that records every frame-information
// record and the bytes written after it: kinds, frame numbers and 90 kHz
// time stamps in order, field pairs, still pictures, sound frames, and an
// H.264 stream that ffmpeg decodes as the encoder's.
#include <functional>

#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/audio/sound_fixture.h"
#include "mw/fmt/custom/fmt_custommux.h"
#include "mw/fmt/fmt_mux.h"

namespace {

using namespace soundtest;

// What the stream received: each record with the bytes of its frame.
struct received {
  custommux_frame_info_t info;
  bytes data;
};
inline std::vector<received> got;
inline custommux_frame_info_t last_info;
inline int writes_failing;

int s_open(ctx_stream_t *, const uint16_t *, const uint16_t *) { return 0; }
int s_set(ctx_stream_t *, uint32_t param, uint32_t value)
{
  if (param != MW_STREAM_IO_DESC)
    return -1;
  memcpy(&last_info, reinterpret_cast<const void *>(uintptr_t(value)), sizeof last_info);
  return 0;
}
int32_t s_write(ctx_stream_t *, int32_t n, const void *p)
{
  received r{last_info, {}};
  // The frame may wrap round its ring: the record tells the bounds.
  uintptr_t at = uintptr_t(p);
  for (int32_t i = 0; i < n; i++) {
    r.data.push_back(*reinterpret_cast<const uint8_t *>(at));
    if (++at == last_info.ring_limit)
      at = last_info.ring_base;
  }
  EXPECT_EQ(uintptr_t(p), last_info.bits);
  got.push_back(r);
  return writes_failing ? -1 : n;
}
int64_t s_getpos(ctx_stream_t *) { return 0; }
const mw_stream_ops_t stream_ops = {nullptr, s_set,   nullptr, s_open,   nullptr, nullptr,
                                    s_write, nullptr, nullptr, s_getpos, nullptr, nullptr};

struct entry {
  bytes data;
  uint32_t number, pts, size_flags;  // size_flags: type and flag bits
};

// One object's frames as the DSP leaves them (an end marker of frame type
// eos_type when eos_type >= 0).
uint32_t fill(uint32_t slot, const std::vector<entry> &v, int eos_type, uint32_t bits = 1u << 20)
{
  uint32_t obj = iavobj_create(bits, 16 * 1024);
  EXPECT_NE(obj, 0u);
  EXPECT_EQ(iav_set_stream_obj(slot, obj), 0);
  iavobj_bits_info_t bi{};
  EXPECT_EQ(iavobj_get_bits_info(obj, &bi), 0);
  uint32_t wp = bi.bits_base, end = bi.bits_limit + 1;
  for (const entry &e : v) {
    uint32_t start = wp;
    for (uint8_t b : e.data) {
      *reinterpret_cast<uint8_t *>(uintptr_t(wp)) = b;
      if (++wp == end)
        wp = bi.bits_base;
    }
    bits_info_t d{e.number, e.pts, start, uint32_t(e.data.size()) << 8 | e.size_flags};
    iavobj_dsp_update_desc(obj, &d);
    // The DSP's flag bits (3 to 7) are its own: set on the entry itself.
    bits_info_t *w = iavobj_peek_next_frame(obj, uint32_t(iavobj_get_avail_desc(obj)));
    w->size_type = (w->size_type & ~0xf8u) | (e.size_flags & 0xf8u);
  }
  if (eos_type >= 0) {
    bits_info_t d{0xffffffffu, 0, 0xffffffffu, IAVOBJ_EOS_SIZE << 8 | uint32_t(eos_type)};
    iavobj_dsp_update_desc(obj, &d);
  }
  return obj;
}

void ring_of(uint32_t obj, uint8_t **base, uint8_t **limit)
{
  iavobj_bits_info_t bi{};
  (void)iavobj_get_bits_info(obj, &bi);
  *base = reinterpret_cast<uint8_t *>(uintptr_t(bi.bits_base));
  *limit = reinterpret_cast<uint8_t *>(uintptr_t(bi.bits_limit) + 1);
}

// Runs body(handle, context) on a movie context over the two objects.
struct movie_run {
  std::vector<entry> video, audio;
  int video_eos = 1, audio_eos = 0;  // frame types of the end markers (-1 none)
  uint32_t video_type = 1, audio_type = 0xff;
  uint32_t kind = FMT_KIND_MOVIE;
  std::function<void(fmt_handle_t *, ctx_format_t *, uint32_t vobj, uint32_t aobj)> body;
};

void run(const movie_run &m)
{
  got.clear();
  writes_failing = 0;
  mwtest::run([&] {
    ASSERT_EQ(iav_buf_pool_init(8u << 20), 0);
    uint32_t v = fill(IAV_SLOT_VENC, m.video, m.video_eos),
             a = fill(IAV_SLOT_AENC, m.audio, m.audio_eos, 256u << 10);
    ASSERT_EQ(fmt_custommux_ops.init(), 0);
    static ctx_format_t c;
    memset(&c, 0, sizeof c);
    c.kind = m.kind;
    c.stream_ops = &stream_ops;
    c.video_type = m.video_type;
    c.scan_type = 1;
    c.gop_m = 1;
    c.rate_factor = 1.0;
    c.time_scale = 30000;
    c.frame_tick = 1001;
    c.video_bits = v;
    ring_of(v, &c.video_ring_base, &c.video_ring_limit);
    c.audio_type = m.audio_type;
    c.audio_rate = 48000;
    c.audio_channels = 2;
    c.audio_bits = a;
    ring_of(a, &c.audio_ring_base, &c.audio_ring_limit);
    c.first_pts = m.video.empty() ? 0 : m.video[0].pts;
    fmt_handle_t h{m.kind, &c, nullptr};
    ASSERT_EQ(fmt_custommux_ops.open(&h), 0);
    m.body(&h, &c, v, a);
    EXPECT_EQ(fmt_custommux_ops.close(&h), 0);
  });
}

std::vector<bytes> access_units(const bytes &es)
{
  std::vector<size_t> at;
  for (size_t i = 0; i + 5 <= es.size(); i++)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 0 && es[i + 3] == 1 && (es[i + 4] & 0x1f) == 9)
      at.push_back(i);
  std::vector<bytes> v;
  for (size_t k = 0; k < at.size(); k++)
    v.emplace_back(es.begin() + at[k], es.begin() + (k + 1 < at.size() ? at[k + 1] : es.size()));
  return v;
}

TEST(CustomMux, MovieFramesInOrderWithTheirTimesAndTheStreamDecodes)
{
  bytes es = ffmake("-f lavfi -i testsrc2=size=320x240:rate=30000/1001 -frames:v 20 -c:v libx264 -preset "
                    "ultrafast -x264-params aud=1:keyint=10 -f h264",
                    "src.264");
  std::vector<bytes> units = access_units(es);
  ASSERT_EQ(units.size(), 20u);
  movie_run m;
  for (uint32_t i = 0; i < units.size(); i++)
    m.video.push_back({units[i], i, 9000 + 3003 * i, i % 10 == 0 ? 1u : 2u});
  for (uint32_t i = 0; i < 12; i++)
    m.audio.push_back({bytes(300 + i, uint8_t(i)), i, 0, 0});
  int rc[4] = {-9, -9, -9, -9};
  uint64_t vdts = 0, adts = 0;
  uint32_t frames = 0, audio_frames = 0;
  m.audio_eos = -1;
  m.body = [&](fmt_handle_t *h, ctx_format_t *c, uint32_t, uint32_t aobj) {
    rc[0] = fmt_custommux_ops.process(h, FMT_OP_FORWARD, 4, 0);  // 3 x 4 + 1 frames
    vdts = c->video_dts;
    rc[1] = fmt_custommux_ops.process(h, FMT_OP_FORWARD, 0x80000000u, 0);  // every audio frame
    adts = c->audio_dts;
    audio_frames = c->audio_frames;
    rc[2] = fmt_custommux_ops.process(h, FMT_OP_FORWARD, 0, 0);  // the rest of the video to its end
    frames = c->video_frames;
    bits_info_t d{0xffffffffu, 0, 0xffffffffu, IAVOBJ_EOS_SIZE << 8};
    iavobj_dsp_update_desc(aobj, &d);
    rc[3] = fmt_custommux_ops.process(h, FMT_OP_FORWARD, 0x80000000u, 0);
  };
  run(m);
  EXPECT_EQ(rc[0], 0);
  EXPECT_EQ(vdts, 13u * 3003);
  EXPECT_EQ(rc[1], -2);  // the audio object ran empty
  EXPECT_EQ(adts, 12u * 1024 * 90000 / 48000);
  EXPECT_EQ(audio_frames, 12u);
  EXPECT_EQ(rc[2], 0);  // the video ended; the audio has not yet
  EXPECT_EQ(frames, 20u);
  EXPECT_EQ(rc[3], -6);
  // 13 video records, 12 audio, the last 7 video.
  ASSERT_EQ(got.size(), 32u);
  bytes video;
  uint32_t vn = 0, an = 0;
  for (const received &r : got) {
    if (r.info.kind == CUSTOMMUX_KIND_VIDEO) {
      EXPECT_EQ(r.info.frame_number, vn);
      EXPECT_EQ(r.info.time_stamp, 3003 * vn);  // 90 kHz from the first frame
      EXPECT_TRUE(r.data == units[vn]);
      video.insert(video.end(), r.data.begin(), r.data.end());
      vn++;
    } else {
      ASSERT_EQ(r.info.kind, CUSTOMMUX_KIND_AUDIO);
      EXPECT_EQ(r.info.frame_number, an);
      EXPECT_EQ(r.info.time_stamp, an * 1920);
      EXPECT_EQ(r.data.size(), 300 + an);
      an++;
    }
  }
  EXPECT_EQ(vn, 20u);
  EXPECT_EQ(an, 12u);
  EXPECT_EQ(got[13].info.kind, CUSTOMMUX_KIND_AUDIO);
  std::string p = spill(video, "out.264"), src = spill(es, "src.264");
  std::string a = out_of("ffmpeg -nostdin -v error -f h264 -i " + p + " -f framemd5 - | grep -v '^#'");
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, out_of("ffmpeg -nostdin -v error -f h264 -i " + src + " -f framemd5 - | grep -v '^#'"));
}

// A field pair goes as two records, the second a quarter tick later, and
// counts one frame; a recording of pictures alone skips the video end
// marker and ends on its own.
TEST(CustomMux, FieldPairsAndAPicturesOnlyRecording)
{
  movie_run m;
  m.audio_type = 0;  // no audio track: its DTS is ended at open
  for (uint32_t i = 0; i < 3; i++) {
    m.video.push_back({bytes(40, uint8_t(i)), 2 * i, 9000 + 3003 * i, 2 | 0x80});
    m.video.push_back({bytes(30, uint8_t(0x80 | i)), 2 * i + 1, 9000 + 3003 * i + 1501, 2});
  }
  int rc = -9;
  uint32_t frames = 0;
  m.body = [&](fmt_handle_t *h, ctx_format_t *c, uint32_t, uint32_t) {
    rc = fmt_custommux_ops.process(h, FMT_OP_FORWARD, 0, 0);
    frames = c->video_frames;
  };
  run(m);
  EXPECT_EQ(rc, -6);
  EXPECT_EQ(frames, 3u);
  ASSERT_EQ(got.size(), 6u);
  for (uint32_t i = 0; i < 3; i++) {
    EXPECT_EQ(got[2 * i].info.time_stamp, 3003 * i);
    EXPECT_EQ(got[2 * i + 1].info.time_stamp, 3003 * i + 1001 / 4);
    EXPECT_EQ(got[2 * i + 1].info.frame_number, 2 * i + 1);
    EXPECT_EQ(got[2 * i + 1].data.size(), 30u);
  }
  movie_run p;
  p.audio_type = 0;
  p.video = {{bytes(50, 5), 0, 0, 5}};
  p.video_eos = 1;  // a video end marker: nothing of video was sent, skipped
  int prc[2] = {-9, -9};
  p.body = [&](fmt_handle_t *h, ctx_format_t *, uint32_t v, uint32_t) {
    prc[0] = fmt_custommux_ops.process(h, FMT_OP_FORWARD, 0, 0);
    // The picture's own end marker ends the recording.
    bits_info_t d{0xffffffffu, 0, 0xffffffffu, IAVOBJ_EOS_SIZE << 8 | 5};
    iavobj_dsp_update_desc(v, &d);
    prc[1] = fmt_custommux_ops.process(h, FMT_OP_FORWARD, 0, 0);
  };
  run(p);
  EXPECT_EQ(prc[0], -2);
  EXPECT_EQ(prc[1], -6);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].info.kind, CUSTOMMUX_KIND_PICTURE);
}

// Sound and picture handles remove what they send.
TEST(CustomMux, SoundAndPictureHandlesRemoveTheirFrames)
{
  movie_run s;
  s.kind = FMT_KIND_SOUND;
  int src[2] = {-9, -9};
  int32_t left = -1;
  s.body = [&](fmt_handle_t *h, ctx_format_t *, uint32_t, uint32_t a) {
    static fmt_sound_ctx_t snd;
    memset(&snd, 0, sizeof snd);
    snd.head.kind = FMT_KIND_SOUND;
    snd.stream_ops = &stream_ops;
    snd.feed.audio_bits = a;
    ring_of(a, &snd.feed.ring_base, &snd.feed.ring_limit);
    fmt_handle_t sh{FMT_KIND_SOUND, reinterpret_cast<ctx_format_t *>(&snd), h->instance};
    src[0] = fmt_custommux_ops.process(&sh, FMT_OP_FORWARD, 2, 0);  // 3 frames, then the limit
    src[1] = fmt_custommux_ops.process(&sh, FMT_OP_FORWARD, 0, 0);
    left = iavobj_get_avail_desc(a);
  };
  for (uint32_t i = 0; i < 5; i++)
    s.audio.push_back({bytes(64, uint8_t(i)), i, 777, 0});
  run(s);
  EXPECT_EQ(src[0], 0);
  EXPECT_EQ(src[1], -6);
  EXPECT_EQ(left, 1);  // the end marker
  ASSERT_EQ(got.size(), 5u);
  for (const received &r : got) {
    EXPECT_EQ(r.info.kind, CUSTOMMUX_KIND_AUDIO);
    EXPECT_EQ(r.info.time_stamp, 0u);
  }
  // Operation 9: the type-6 picture first as the second still, then the main one.
  movie_run p;
  p.kind = FMT_KIND_PICTURE;
  p.video = {{bytes(70, 6), 0, 0, 6}, {bytes(90, 5), 1, 0, 5}};
  p.video_eos = -1;
  int prc = -9;
  p.body = [&](fmt_handle_t *h, ctx_format_t *, uint32_t v, uint32_t) {
    prc = fmt_custommux_ops.process(h, 9, 0, 0);
    left = iavobj_get_avail_desc(v);
  };
  run(p);
  EXPECT_EQ(prc, 0);
  EXPECT_EQ(left, 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].info.kind, CUSTOMMUX_KIND_SECOND);
  EXPECT_EQ(got[0].data.size(), 70u);
  EXPECT_EQ(got[1].info.kind, CUSTOMMUX_KIND_PICTURE);
  EXPECT_EQ(got[1].data.size(), 90u);
}

}  // namespace
