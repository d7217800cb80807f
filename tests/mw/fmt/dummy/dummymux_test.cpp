// The dummy muxer over a bit-stream object shared with other muxers: the
// frames of its class written as they are (a raw H.264 stream that ffmpeg
// decodes as the encoder's), marked consumed and left in the object; fields,
// the end of the stream, the budget and the 1850 MiB guard.
#include "mw/fmt/audio/sound_fixture.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/still/fmt_still.h"
#include "iav/iav_state.h"

namespace {

// A word of the format family that no muxer answers.
constexpr mw_cmd_t UNKNOWN_FMT_WORD = 0xb3000199u;

using namespace soundtest;


struct entry {
  bytes data;
  uint32_t number, pts, type;
};

struct run_result {
  std::vector<int> rc;
  bytes file;
  uint32_t video_frames = 0, frames_written = 0, error = 0;
  uint64_t first_pts = 0, last_pts = 0;
  std::vector<uint32_t> marks;  // each entry's word 1 afterwards
  int32_t left = -1;            // entries still in the object
  std::string log;
};

struct setup {
  std::vector<entry> entries;
  bool eos = true;
  uint16_t scan = 1;
  uint32_t budget = 0;
  int calls = 1;
  int64_t at = 0;  // the sink's position at open (its bytes are not kept)
  uint32_t kind = FMT_KIND_MOVIE;
  // Picture handles: the context's picture fields, the operation, and the
  // DSP's raw picture (written into a DSP buffer whose address it reports).
  uint8_t pic_mode = 0, pic_type = 0, field_byte = 0;
  uint32_t op = FMT_OP_FORWARD, width = 0, height = 0;
  bytes raw;
};

run_result run(const setup &s)
{
  run_result r;
  file = mem_file{};
  mwtest::run([&] {
    ASSERT_EQ(iav_buf_pool_init(8u << 20), 0);
    uint32_t obj = iavobj_create(4u << 20, 16 * 2048);
    ASSERT_NE(obj, 0u);
    ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_VENC, obj), 0);
    iavobj_bits_info_t bi{};
    ASSERT_EQ(iavobj_get_bits_info(obj, &bi), 0);
    uint32_t wp = bi.bits_base, end = bi.bits_limit + 1;
    std::vector<bits_info_t *> descs;
    for (const entry &e : s.entries) {
      uint32_t start = wp;
      for (uint8_t b : e.data) {
        *reinterpret_cast<uint8_t *>(uintptr_t(wp)) = b;
        if (++wp == end)
          wp = bi.bits_base;
      }
      bits_info_t d{e.number, e.pts, start, uint32_t(e.data.size()) << 8 | e.type};
      iavobj_dsp_update_desc(obj, &d);
    }
    if (s.eos) {
      bits_info_t d{0xffffffffu, 0, 0xffffffffu, IAVOBJ_EOS_SIZE << 8};
      iavobj_dsp_update_desc(obj, &d);
    }
    if (!s.raw.empty()) {
      uint32_t robj = iavobj_create(uint32_t(s.raw.size()) + 4096, 16 * 4);
      ASSERT_NE(robj, 0u);
      iavobj_bits_info_t rb{};
      ASSERT_EQ(iavobj_get_bits_info(robj, &rb), 0);
      memcpy(reinterpret_cast<void *>(uintptr_t(rb.bits_base)), s.raw.data(), s.raw.size());
      iav_last_raw_pic.addr = rb.bits_base;
    }
    ASSERT_EQ(fmt_dummymux_ops.init(), 0);
    static ctx_format_t c;
    static fmt_sound_ctx_t snd;
    memset(&c, 0, sizeof c);
    memset(&snd, 0, sizeof snd);
    c.kind = FMT_KIND_MOVIE;
    auto name = mwtest::w("D:\\DCIM\\RAW0001.264");
    memcpy(c.file_name, name.data(), name.size() * 2);
    c.stream_ops = &file_ops;
    c.video_type = 1;
    c.scan_type = s.scan;
    c.gop_m = 1;
    c.rate_factor = 1.0;
    c.video_bits = obj;
    c.video_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(bi.bits_base));
    c.video_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(end));
    if (s.kind == FMT_KIND_PICTURE) {
      c.kind = FMT_KIND_PICTURE;
      c.width = s.width;
      c.height = s.height;
      fmt_still_ctx(&c)->pic_mode = s.pic_mode;
      fmt_still_ctx(&c)->pic_type = s.pic_type;
      fmt_still_ctx(&c)->field_byte = s.field_byte;
    }
    snd.head.kind = FMT_KIND_SOUND;
    snd.stream_ops = &file_ops;
    snd.feed.audio_bits = obj;
    snd.feed.ring_base = c.video_ring_base;
    snd.feed.ring_limit = c.video_ring_limit;
    fmt_handle_t h{s.kind, s.kind == FMT_KIND_SOUND ? reinterpret_cast<ctx_format_t *>(&snd) : &c, nullptr};
    ASSERT_EQ(fmt_dummymux_ops.open(&h), 0);
    file.base = s.at;
    for (int i = 0; i < s.calls; i++)
      r.rc.push_back(fmt_dummymux_ops.process(&h, s.op, s.budget, 0));
    EXPECT_EQ(fmt_dummymux_ops.close(&h), 0);
    r.video_frames = c.video_frames;
    r.frames_written = c.frames_written;
    r.error = s.kind == FMT_KIND_SOUND ? snd.feed.error : c.error;
    r.first_pts = c.first_pts;
    r.last_pts = c.last_video_pts;
    for (size_t i = 0; i < s.entries.size(); i++)
      r.marks.push_back(iavobj_peek_next_frame(obj, uint32_t(i + 1))->info1);
    r.left = iavobj_get_avail_desc(obj);
    r.log = mwtest::ring();
  });
  r.file = file.data;
  return r;
}

// An H.264 stream cut into its access units at the delimiters x264 writes.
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

std::string md5s(const std::string &path)
{
  return out_of("ffmpeg -nostdin -v error -f h264 -i " + path + " -f framemd5 - | grep -v '^#'");
}

TEST(DummyMux, RawH264OfItsClassDecodesAsTheEncodersStream)
{
  bytes es = ffmake("-f lavfi -i testsrc2=size=320x240:rate=30 -frames:v 24 -c:v libx264 -preset ultrafast "
                    "-x264-params aud=1:keyint=12 -f h264",
                    "src.264");
  std::vector<bytes> units = access_units(es);
  ASSERT_EQ(units.size(), 24u);
  setup s;
  // The encoder's frames, with frames of the second stream and a still
  // picture between them that belong to other muxers.
  for (uint32_t i = 0; i < units.size(); i++) {
    s.entries.push_back({units[i], i, 1000 + 3003 * i, i % 12 == 0 ? 1u : 2u});
    if (i % 5 == 2)
      s.entries.push_back({bytes(100, 0xee), 0x80000000u | i, 0, 2});
    if (i == 7)
      s.entries.push_back({bytes(64, 0xdd), i, 0, 5});
  }
  run_result r = run(s);
  EXPECT_EQ(r.rc, std::vector<int>{-6});
  EXPECT_TRUE(r.file == es) << r.file.size() << " " << es.size();
  EXPECT_EQ(r.video_frames, 24u);
  EXPECT_EQ(r.frames_written, 24u);
  EXPECT_EQ(r.first_pts, 1000u);
  EXPECT_EQ(r.last_pts, 1000u + 3003 * 23);
  EXPECT_NE(r.log.find("DUMMYMUX: D:\\DCIM\\RAW0001.264 opened"), std::string::npos) << r.log;
  // Own frames marked, the others' untouched; nothing removed.
  for (size_t i = 0; i < s.entries.size(); i++) {
    bool own = (s.entries[i].number & 0x80000000u) == 0 && s.entries[i].type < 5;
    EXPECT_EQ(r.marks[i] == FMT_FRAME_TAKEN, own) << i;
  }
  EXPECT_EQ(r.left, int32_t(s.entries.size() + 1));
  std::string path = spill(r.file, "out.264"), src = spill(es, "src.264");
  std::string got = md5s(path);
  EXPECT_FALSE(got.empty());
  EXPECT_EQ(got, md5s(src));
  std::string err;
  EXPECT_EQ(imgdisk::sh("ffmpeg -nostdin -v error -f h264 -i " + path + " -f null - 2>&1", &err), 0);
  EXPECT_EQ(err, "");
}

// Interlaced: two entries a picture, counted once, timed by the first field.
// The end marker stays for the next call. A budget b writes 1.5 x b frames.
TEST(DummyMux, FieldsEndOfStreamAndBudget)
{
  setup s;
  for (uint32_t i = 0; i < 10; i++)
    s.entries.push_back({bytes(10, uint8_t(i)), i, 500 + 1501 * i, 2});
  s.scan = 2;
  s.calls = 2;
  run_result r = run(s);
  EXPECT_EQ(r.rc, (std::vector<int>{-6, -6}));
  EXPECT_EQ(r.video_frames, 5u);
  EXPECT_EQ(r.last_pts, 500u + 1501 * 8);
  EXPECT_EQ(r.file.size(), 100u);
  s.scan = 1;
  s.eos = false;
  s.budget = 4;
  s.calls = 3;
  run_result b = run(s);
  // Six frames; they stay in the object until the mux manager removes
  // them, so a next call of the same budget finds only consumed entries.
  EXPECT_EQ(b.rc, (std::vector<int>{0, -2, -2}));
  EXPECT_EQ(b.video_frames, 6u);
  EXPECT_EQ(b.file.size(), 60u);
  // A sound handle writes its object's frames as well.
  s.kind = FMT_KIND_SOUND;
  s.eos = true;
  s.budget = 0;
  s.calls = 1;
  run_result a = run(s);
  EXPECT_EQ(a.rc, std::vector<int>{-6});
  EXPECT_EQ(a.file.size(), 100u);
}

TEST(DummyMux, StopsAt1850MiBBeforeWriting)
{
  setup s;
  s.entries.push_back({bytes(10, 1), 0, 0, 1});
  s.at = int64_t(1850) << 20;
  run_result r = run(s);
  EXPECT_EQ(r.rc, std::vector<int>{-3});
  EXPECT_TRUE(r.file.empty());
  EXPECT_NE(r.marks[0], FMT_FRAME_TAKEN);
  s.at = (int64_t(1850) << 20) - 1;  // a byte short: the frame still goes in, then the guard
  run_result o = run(s);
  EXPECT_EQ(o.rc, std::vector<int>{-3});
  EXPECT_EQ(o.file.size(), 10u);
}

// Pictures: one taken while recording (the first picture-class entry that
// no muxer took, among the movie's frames) passes jpeginfo; a CFA capture
// is the DSP's raw buffer, width x height x 2 bytes, its entry removed.
TEST(DummyMux, PicturesInVideoAndCfaCaptures)
{
  bytes jpeg = ffmake("-f lavfi -i testsrc2=size=320x240 -frames:v 1 -f mjpeg", "piv.jpg");
  ASSERT_GT(jpeg.size(), 1000u);
  setup piv;
  piv.kind = FMT_KIND_PICTURE;
  piv.pic_mode = 2;
  piv.eos = false;
  piv.budget = 4;
  piv.entries = {{bytes(300, 0x11), 0, 0, 1}, {jpeg, 1, 0, 5}, {bytes(300, 0x12), 2, 0, 3}, {jpeg, 3, 0, 5}};
  piv.calls = 2;
  run_result r = run(piv);
  EXPECT_EQ(r.rc, (std::vector<int>{1, 1}));
  bytes two = jpeg;
  two.insert(two.end(), jpeg.begin(), jpeg.end());
  EXPECT_TRUE(r.file == two) << r.file.size();
  EXPECT_EQ(r.marks, (std::vector<uint32_t>{0, FMT_FRAME_TAKEN, 0, FMT_FRAME_TAKEN}));
  std::string path = spill(bytes(r.file.begin(), r.file.begin() + long(jpeg.size())), "piv.jpg"), out;
  EXPECT_EQ(imgdisk::sh("jpeginfo -c " + path, &out), 0) << out;
  EXPECT_NE(out.find(" OK"), std::string::npos) << out;
  // None of the picture class within budget + 1 entries: nothing ready.
  piv.entries = {{bytes(300, 0x11), 0, 0, 1}, {bytes(300, 0x12), 1, 0, 3}, {jpeg, 2, 0, 5}};
  piv.budget = 1;
  piv.calls = 1;
  EXPECT_EQ(run(piv).rc, std::vector<int>{-2});

  setup cfa;
  cfa.kind = FMT_KIND_PICTURE;
  cfa.pic_type = 11;
  cfa.width = 64;
  cfa.height = 48;
  for (uint32_t i = 0; i < 64 * 48 * 2; i++)
    cfa.raw.push_back(uint8_t(i * 7 + i / 97));
  cfa.entries = {{bytes(16, 0), 0, 0, 5}};
  cfa.eos = false;
  r = run(cfa);
  EXPECT_EQ(r.rc, std::vector<int>{0});
  EXPECT_TRUE(r.file == cfa.raw) << r.file.size();
  EXPECT_EQ(r.left, 0);
  EXPECT_NE(r.log.find("CFA capture, rawaddr = "), std::string::npos);
}

TEST(DummyMux, FuncAnswers)
{
  auto a = mwtest::w("D:\\DCIM\\X.264"), b = mwtest::w("D:\\DIR.X\\NOEXT");
  EXPECT_EQ(fmt_dummymux_ops.func(MW_FMT_CHECK_FILE_NAME, uint32_t(uintptr_t(a.data()))), 0);
  EXPECT_EQ(fmt_dummymux_ops.func(MW_FMT_CHECK_FILE_NAME, uint32_t(uintptr_t(b.data()))), -1);
  EXPECT_EQ(fmt_dummymux_ops.func(MW_FMT_GET_CAPABILITY, 0), 1);
  EXPECT_EQ(fmt_dummymux_ops.func(MW_FMT_RESERVE_ESTIMATE, 0), 1024);
  EXPECT_EQ(fmt_dummymux_ops.func(UNKNOWN_FMT_WORD, 0), -1);
}

}  // namespace
