// The MSMP4 muxer on the board: recordings on cards of 512-byte, 4 KB and
// 32 KB clusters, a stop without the encoder's end-of-stream unit, and a
// card copied mid-recording and recovered; the files are checked with
// AtomicParsley, ffprobe, ffmpeg and mediainfo.
#include "mw/fmt/iso/fmt_msmp4mux.h"
#include "mw/fmt/iso/iso_boxes.h"
#include "mw/fmt/iso/iso_fixture.h"

namespace {

using namespace isotest;

constexpr int MUX_MSMP4 = 6;

// Closed GOPs of full N frames: the stream has no leading B frames in
// front of any key frame, so the muxer keeps the first time stamps as
// they are.
void closed_gops(ctx_format_t &c)
{
  c.no_lead = 0;
  c.start_offset_off = 1;
  c.start_offset = 0;
  c.size_limit = 200 * 1024;  // lays the index out for 200 MB, not the whole card
}

// The encoder's end-of-stream unit behind the last frame, as it closes a
// recording's last IDR period at the stop.
video_es with_eos(video_es v)
{
  static const uint8_t EOS[] = {0, 0, 0, 1, 0x0b};
  v.aus.back().bytes.insert(v.aus.back().bytes.end(), EOS, EOS + 5);
  return v;
}

// The frames of each chunk of a track, from its sample offsets: a chunk
// starts wherever a sample does not follow the one before.
std::vector<uint32_t> chunk_runs(const isobox::track &t)
{
  std::vector<uint32_t> runs;
  for (size_t i = 0; i < t.offsets.size(); i++) {
    if (i == 0 || t.offsets[i] != t.offsets[i - 1] + t.sizes[i - 1])
      runs.push_back(0);
    runs.back()++;
  }
  return runs;
}

// AtomicParsley -T's tree; a uuid box is named by its user type's first
// four characters ("uuid=50524f46-..." is 'PROF').
std::vector<atom> ap_tree(const std::string &file)
{
  std::vector<atom> v;
  std::istringstream in(run_out("AtomicParsley " + file + " -T"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 3, "\xef\xbb\xbf") == 0)
      line.erase(0, 3);
    auto a = line.find("Atom ");
    if (a == std::string::npos)
      continue;
    atom t{};
    t.depth = int(a);
    t.type = line.substr(a + 5, 4);
    size_t rest = a + 9;
    if (t.type == "uuid" && line.compare(rest, 1, "=") == 0) {
      unsigned long word = std::stoul(line.substr(rest + 1, 8), nullptr, 16);
      t.type = std::string{char(word >> 24), char(word >> 16), char(word >> 8), char(word)};
      rest = line.find(" @", rest);
    }
    unsigned long long at = 0, size = 0;
    if (rest == std::string::npos || sscanf(line.c_str() + rest, " @ %llu of size: %llu", &at, &size) != 2)
      continue;
    t.at = at;
    t.size = size;
    v.push_back(t);
  }
  return v;
}

// The entry count of a sample-table box of the track with that handler.
uint32_t table_entries(const std::vector<uint8_t> &f, const std::string &handler, const char *table)
{
  std::vector<isobox::box> top = isobox::children(f, 0, f.size());
  const isobox::box *moov = isobox::find(top, "moov");
  if (moov == nullptr)
    return 0;
  for (const isobox::box &trak : isobox::children(f, moov->body, moov->end())) {
    isobox::box hdlr{}, stsc{};
    if (trak.type != "trak" || !isobox::path(f, trak, "mdia/hdlr", &hdlr) ||
        std::string(reinterpret_cast<const char *>(&f[hdlr.body + 8]), 4) != handler)
      continue;
    if (isobox::path(f, trak, std::string("mdia/minf/stbl/") + table, &stsc))
      return isobox::be32(f, stsc.body + 4);
  }
  return 0;
}

// What every MSMP4 file must show, with `frames` video frames of v kept.
void check_msmp4(const std::string &file, const video_es &v, bool audio, uint32_t frames, uint32_t cluster)
{
  EXPECT_EQ(
      run_out("ffprobe -v error -show_entries format_tags=major_brand,minor_version -of default=nw=1:nk=1 " +
              file),
      "MSNV\n20054103\n");
  // The box tree: the file type, the profile box, the free box up to the
  // reserve, the movie box (with the metadata box in each track) before
  // the media data.
  std::vector<atom> t = ap_tree(file);
  std::vector<std::string> top;
  for (const atom &a : t)
    if (a.depth == t[0].depth)
      top.push_back(a.type);
  if (top.size() == 7 && top.back() == "free")
    top.pop_back();  // the rest of a recovered file's last cluster
  EXPECT_EQ(top, (std::vector<std::string>{"ftyp", "PROF", "free", "moov", "free", "mdat"}));
  ASSERT_GE(t.size(), 3u);
  EXPECT_EQ(t[1].size, audio ? 148u : 104u);
  uint32_t reserve = cluster * ((audio ? 512 : 468) / cluster + 1);
  EXPECT_EQ(t[2].at, 28u + t[1].size);
  EXPECT_EQ(t[2].at + t[2].size, reserve - 4);
  uint32_t track_uuids = 0;
  for (const atom &a : t)
    track_uuids += a.type == "USMT" && a.depth > t[0].depth && a.size == 52;
  EXPECT_EQ(track_uuids, audio ? 2u : 1u);
  // The media data starts a whole number of clusters behind the reserve.
  for (const atom &a : t)
    if (a.type == "mdat") {
      EXPECT_EQ((a.at + 4 - reserve) % cluster, 0u) << a.at;
    }

  std::vector<packet> p = packets(file);
  uint32_t nv = 0, na = 0;
  for (const packet &k : p)
    (k.stream == 0 ? nv : na)++;
  EXPECT_EQ(nv, frames);
  EXPECT_EQ(run_out("ffmpeg -v error -i " + file + " -f null -"), "");
  std::vector<std::string> want(v.md5.begin(), v.md5.begin() + frames);
  EXPECT_EQ(framemd5(file, "-map 0:v"), want);
  EXPECT_EQ(run_out("mediainfo --Inform=\"Video;%Format% %FrameCount%\" " + file),
            "AVC " + std::to_string(frames) + "\n");

  std::vector<uint8_t> f = slurp(file);
  isobox::movie m = isobox::read(f);
  ASSERT_TRUE(m.ok);
  const isobox::track *vt = isobox::handler(m, "vide");
  ASSERT_NE(vt, nullptr);
  // One GOP a video chunk (with sound the chunks show in the offsets).
  uint32_t gops = (frames + v.gop_n - 1) / v.gop_n;
  EXPECT_EQ(table_entries(f, "vide", "stco"), gops);
  std::vector<uint32_t> vr = chunk_runs(*vt);
  if (audio) {
    for (size_t i = 0; i + 1 < vr.size(); i++)
      EXPECT_EQ(vr[i], v.gop_n) << "video chunk " << i;
    EXPECT_EQ(vr.size(), gops);
  }
  uint32_t entries = table_entries(f, "vide", "stsc");
  EXPECT_GE(entries, 1u);
  EXPECT_LE(entries, 3u);
  if (audio) {
    const isobox::track *at = isobox::handler(m, "soun");
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->sizes.size(), na);
    // At 48 kHz and 29.97 a GOP lasts 23.4 sound frames: the chunks
    // between the GOPs hold 23 or 24 of them.
    std::vector<uint32_t> ar = chunk_runs(*at);
    EXPECT_EQ(ar.size(), vr.size());
    for (size_t i = 0; i + 1 < ar.size(); i++)
      EXPECT_TRUE(ar[i] == 23 || ar[i] == 24) << "audio chunk " << i << ": " << ar[i];
    // The sound ends within a frame of the picture.
    double vend = double(frames) * v.tick / v.time_scale, aend = na * 1024.0 / 48000;
    EXPECT_NEAR(aend, vend, 1024.0 / 48000 + 1e-9);
  }
}

struct cluster_case {
  const char *label;
  const char *card, *mkfs;
  uint32_t cluster;
  bool audio;
};

// 512-byte clusters with sound reserve two clusters in front of the media
// data; the others one.
const cluster_case CLUSTERS[] = {
    {"Cluster512WithAac", "256M", "-F 32 -s 1", 512, true},
    {"Cluster512VideoOnly", "256M", "-F 32 -s 1", 512, false},
    {"Cluster4kWithAac", "512M", "-F 32 -s 8", 4096, true},
    {"Cluster32kWithAac", "3G", "-F 32 -s 64", 32768, true},
};

class Msmp4Mux : public ::testing::TestWithParam<cluster_case> {};

void PrintTo(const cluster_case &c, std::ostream *os) { *os << c.label; }

std::string case_name(const ::testing::TestParamInfo<cluster_case> &i) { return i.param.label; }

const video_es &stream_1080()
{
  static video_es v = [] {
    video_es s = with_eos(make_video("1920x1080", 30000, 1001, 90, 15, "-preset veryfast -b:v 3M"));
    unlink(s.path.c_str());
    return s;
  }();
  return v;
}

TEST_P(Msmp4Mux, RecordingPassesTheOutsideTools)
{
  const cluster_case &c = GetParam();
  const video_es &v = stream_1080();
  audio_es a = make_audio(90 * 1001 / 30000.0 + 0.3);
  std::string img = sdsys::make_card(c.card, c.mkfs);
  rec_result r;
  aiotest::boot(img, [&] {
    rec_opts o;
    o.mux = MUX_MSMP4;
    o.name = "D:\\REC.MP4";
    o.video = &v;
    o.audio = c.audio ? &a : nullptr;
    o.tune = closed_gops;
    r = record(o);
  });
  EXPECT_EQ(r.open_rc, 0);
  EXPECT_EQ(r.last_rc, -6);
  EXPECT_EQ(r.close_rc, 0);
  EXPECT_EQ(r.frames, 90u);
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  EXPECT_NE(imgdisk::sh("mdir -i " + img + " ::/UEC.IDX"), 0) << "the index stays after the close";
  std::string file = pull(img, "REC.MP4");
  check_msmp4(file, v, c.audio, 90, c.cluster);
  if (getenv("MSMP4_KEEP") == nullptr)
    unlink(file.c_str());
  unlink(img.c_str());
}

INSTANTIATE_TEST_SUITE_P(Clusters, Msmp4Mux, ::testing::ValuesIn(CLUSTERS), case_name);

// Over a minute with sound: every index page fills and goes to the card
// more than once, the sound's pages at other times than the picture's.
TEST(Msmp4MuxLong, OverAMinuteWithSoundPassesTheOutsideTools)
{
  video_es v = make_video("320x240", 30000, 1001, 1900, 15, "-preset veryfast -b:v 1M");
  unlink(v.path.c_str());
  audio_es a = make_audio(1900 * 1001 / 30000.0 + 0.3);
  std::string img = sdsys::make_card("512M", "-F 32 -s 8");
  rec_result r;
  aiotest::boot(img, [&] {
    rec_opts o;
    o.mux = MUX_MSMP4;
    o.name = "D:\\REC.MP4";
    o.video = &v;
    o.audio = &a;
    o.tune = closed_gops;
    r = record(o);
  });
  EXPECT_EQ(r.open_rc, 0);
  EXPECT_EQ(r.last_rc, -6);
  EXPECT_EQ(r.close_rc, 0);
  EXPECT_EQ(r.frames, 1900u);
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  std::string file = pull(img, "REC.MP4");
  check_msmp4(file, v, true, 1900, 4096);
  unlink(file.c_str());
  unlink(img.c_str());
}

// The encoder's end-of-stream unit closes an IDR period at the stop while
// it still delivers a GOP: the close of the recording's last file ends it
// at the stop point, the GOP after it becomes a free box.
TEST(Msmp4MuxStop, FramesBehindTheEndOfStreamUnitBecomeAFreeBox)
{
  video_es v = make_video("1280x720", 60000, 1001, 60, 15, "-preset veryfast -b:v 2M");
  unlink(v.path.c_str());
  static const uint8_t EOS[] = {0, 0, 0, 1, 0x0b};
  v.aus[44].bytes.insert(v.aus[44].bytes.end(), EOS, EOS + 5);
  audio_es a = make_audio(60 * 1001 / 60000.0 + 0.3);
  std::string img = sdsys::make_card("256M", "-F 32");
  rec_result r;
  aiotest::boot(img, [&] {
    rec_opts o;
    o.mux = MUX_MSMP4;
    o.name = "D:\\STOP.MP4";
    o.video = &v;
    o.audio = &a;
    o.tune = closed_gops;
    r = record(o);
  });
  EXPECT_EQ(r.close_rc, 0);
  EXPECT_EQ(r.frames, 45u);
  std::string file = pull(img, "STOP.MP4");
  std::vector<atom> t = ap_tree(file);
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back().type, "free") << "the frames behind the stop point";
  std::vector<packet> p = packets(file);
  EXPECT_EQ(std::count_if(p.begin(), p.end(), [](const packet &k) { return k.stream == 0; }), 45);
  EXPECT_EQ(run_out("ffmpeg -v error -i " + file + " -f null -"), "");
  std::vector<std::string> want(v.md5.begin(), v.md5.begin() + 45);
  EXPECT_EQ(framemd5(file, "-map 0:v"), want);
  unlink(file.c_str());
  unlink(img.c_str());
}

// On a card with no room left for the movie box's clusters the close
// writes no movie box over the media: it answers -1 and leaves the file
// and its index; once room is made the recovery rebuilds the file.
TEST(Msmp4MuxClose, NoRoomForTheMovieBoxKeepsTheMediaForRecovery)
{
  const video_es &v = stream_1080();
  audio_es a = make_audio(90 * 1001 / 30000.0 + 0.3);
  std::string img = sdsys::make_card("64M", "-F 32 -s 1");
  int close_rc = -99;
  uint32_t filled = 0;
  aiotest::boot(img, [&] {
    rec_opts o;
    o.mux = MUX_MSMP4;
    o.name = "D:\\FULL.MP4";
    o.video = &v;
    o.audio = &a;
    o.tune = closed_gops;
    o.close = false;
    o.at_end = [&](fmt_handle_t *h, ctx_format_t &c) {
      // Both streams end here; then another file takes the card's space.
      c.video_dts = c.audio_dts = FMT_DTS_END;
      static const uint16_t W[] = {'w', 0};
      ff_file_t *f = ff_fopen(w("D:\\FILL.BIN").data(), W);
      ASSERT_NE(f, nullptr);
      static uint8_t block[64 * 1024];
      for (uint32_t n = sizeof block; n == sizeof block; filled += n)
        n = ff_fwrite(block, 1, sizeof block, f);
      (void)ff_fclose(f);
      const fmt_ops_t *fmt = nullptr;
      ASSERT_EQ(mw_fmt_get_table(mw_impl_ids.mux[MUX_MSMP4], &fmt), 0);
      close_rc = fmt->close(h);
    };
    (void)record(o);
  });
  EXPECT_EQ(close_rc, -1);
  EXPECT_GT(filled, 32u << 20);
  std::string file = pull(img, "FULL.MP4");
  std::vector<atom> t = ap_tree(file);
  std::vector<std::string> top;
  for (const atom &x : t)
    if (x.depth == t[0].depth)
      top.push_back(x.type);
  EXPECT_EQ(top, (std::vector<std::string>{"ftyp", "PROF", "free", "mdat"})) << "no movie box over the media";
  unlink(file.c_str());
  EXPECT_EQ(imgdisk::sh("mdir -i " + img + " ::/UULL.IDX"), 0) << "the index stays for the recovery";
  EXPECT_EQ(imgdisk::sh("mdel -i " + img + " ::/FILL.BIN"), 0);
  int rc = -99;
  aiotest::boot(img, [&] { rc = recover("D:\\FULL.MP4"); });
  EXPECT_EQ(rc, 0);
  file = pull(img, "FULL.MP4");
  // The recovery keeps the GOPs in front of the last key frame.
  check_msmp4(file, v, true, 75, 512);
  unlink(file.c_str());
  unlink(img.c_str());
}

// Sound that ends a second before the picture (and no silent frame to
// stand in, as on a board without the silent frames in ROMFS): the GOPs go
// on alone, one chunk each, and the file stays whole.
TEST(Msmp4MuxSoundEndsFirst, TheVideoGoesOnInWholeChunks)
{
  const video_es &v = stream_1080();
  audio_es a = make_audio(2.0);
  std::string img = sdsys::make_card("256M", "-F 32");
  rec_result r;
  aiotest::boot(img, [&] {
    rec_opts o;
    o.mux = MUX_MSMP4;
    o.name = "D:\\SHORT.MP4";
    o.video = &v;
    o.audio = &a;
    o.tune = closed_gops;
    r = record(o);
  });
  EXPECT_EQ(r.close_rc, 0);
  EXPECT_EQ(r.frames, 90u);
  std::string file = pull(img, "SHORT.MP4");
  std::vector<uint8_t> f = slurp(file);
  EXPECT_EQ(table_entries(f, "vide", "stco"), 6u);
  isobox::movie m = isobox::read(f);
  const isobox::track *at = isobox::handler(m, "soun");
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at->sizes.size(), a.frames.size());
  EXPECT_EQ(run_out("ffmpeg -v error -i " + file + " -f null -"), "");
  EXPECT_EQ(framemd5(file, "-map 0:v"), v.md5);
  unlink(file.c_str());
  unlink(img.c_str());
}

// At a frame tick of 6006 the media keep the 30000 time scale and the
// movie header counts 90 kHz, its durations three times the media's.
TEST(Msmp4MuxTick6006, TheMovieHeaderCounts90kHz)
{
  video_es v = make_video("1920x1080", 90000, 6006, 30, 15, "-preset ultrafast -b:v 2M");
  unlink(v.path.c_str());
  std::string img = sdsys::make_card("256M", "-F 32");
  rec_result r;
  aiotest::boot(img, [&] {
    rec_opts o;
    o.mux = MUX_MSMP4;
    o.name = "D:\\SLOW.MP4";
    o.video = &v;
    o.tune = closed_gops;
    r = record(o);
  });
  EXPECT_EQ(r.close_rc, 0);
  std::string file = pull(img, "SLOW.MP4");
  std::vector<uint8_t> f = slurp(file);
  isobox::movie m = isobox::read(f);
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.mvhd_scale, 90000u);
  const isobox::track *vt = isobox::handler(m, "vide");
  ASSERT_NE(vt, nullptr);
  EXPECT_EQ(vt->mdhd_scale, 30000u);
  EXPECT_EQ(vt->mdhd_duration, 60060u);  // 30 frames of 2002
  EXPECT_EQ(vt->tkhd_duration, 3 * 60060u);
  EXPECT_EQ(stream_field(file, 0, "r_frame_rate"), "15000/1001");
  EXPECT_EQ(run_out("ffmpeg -v error -i " + file + " -f null -"), "");
  EXPECT_EQ(framemd5(file, "-map 0:v"), v.md5);
  unlink(file.c_str());
  unlink(img.c_str());
}

// The format-wide panorama setting puts the 95-byte marker box at the end
// of the movie box, counted in its size; the tools still read the file.
TEST(Msmp4MuxPanorama, ThePanoramaBoxEndsTheMovieBox)
{
  const video_es &v = stream_1080();
  std::string img = sdsys::make_card("256M", "-F 32");
  rec_result r;
  aiotest::boot(img, [&] {
    ASSERT_EQ(fmt_isomux_set(nullptr, MW_FMT_SET_PANORAMA, 0x010007u), 0);
    rec_opts o;
    o.mux = MUX_MSMP4;
    o.name = "D:\\PANO.MP4";
    o.video = &v;
    o.tune = closed_gops;
    r = record(o);
    (void)fmt_isomux_set(nullptr, MW_FMT_SET_PANORAMA, 0);
  });
  EXPECT_EQ(r.close_rc, 0);
  std::string file = pull(img, "PANO.MP4");
  std::vector<atom> t = ap_tree(file);
  const atom *moov = nullptr, *last_child = nullptr;
  for (const atom &a : t) {
    if (a.type == "moov")
      moov = &a;
    if (moov && a.depth == moov->depth + 5 && a.at < moov->at + moov->size)
      last_child = &a;
  }
  ASSERT_NE(moov, nullptr);
  ASSERT_NE(last_child, nullptr);
  EXPECT_EQ(last_child->type, "USMT");
  EXPECT_EQ(last_child->size, 95u);
  EXPECT_EQ(last_child->at + last_child->size, moov->at + moov->size);
  std::vector<uint8_t> f = slurp(file);
  static const char TEXT[] = {0, '3', 0, '6', 0, '0', 0, '-', 0, 'p'};
  EXPECT_NE(std::search(f.begin(), f.end(), TEXT, TEXT + sizeof TEXT), f.end());
  EXPECT_EQ(f[last_child->at + 94], 7);  // the panorama value
  EXPECT_EQ(run_out("ffmpeg -v error -i " + file + " -f null -"), "");
  unlink(file.c_str());
  unlink(img.c_str());
}

// A copy of the card taken while the muxer writes is rebuilt from its
// index file and ends on the last whole GOP the index covers.
// The room that close and recovery insert for the movie box: whole
// clusters that leave the free box behind it at least its 8-byte header and
// a byte, so that it neither shrinks below a box nor lands on the media
// data's head. Movie boxes ending in the last 9 bytes of a cluster take one
// cluster more; the room is never a cluster more than that needs.
TEST(Msmp4MuxRecover, TheMovieBoxRoomKeepsAWholeFreeBoxAtEveryClusterEnd)
{
  for (uint32_t cs : {512u, 4096u, 32768u}) {
    for (uint32_t k = 1; k <= 3; k++) {
      for (uint32_t s = k * cs - 12; s <= k * cs + 12; s++) {
        uint32_t room = fmt_msmp4mux_room(s, cs);
        SCOPED_TRACE(testing::Message() << "cluster " << cs << " movie box " << s << " room " << room);
        EXPECT_EQ(room % cs, 0u);
        EXPECT_GE(room - s, 9u);
        EXPECT_LT(room - s, cs + 9);
      }
    }
  }
  // The boundary cases by name: 503 bytes still fit one 512-byte cluster.
  EXPECT_EQ(fmt_msmp4mux_room(503, 512), 512u);
  EXPECT_EQ(fmt_msmp4mux_room(504, 512), 1024u);
  EXPECT_EQ(fmt_msmp4mux_room(512, 512), 1024u);
}

TEST(Msmp4MuxRecover, CardCopiedMidRecordingIsRecovered)
{
  static video_es v = make_video("1920x1080", 30000, 1001, 750, 15, "-preset ultrafast -b:v 400k");
  unlink(v.path.c_str());
  audio_es a = make_audio(750 * 1001 / 30000.0 + 0.3);
  for (const char *mkfs : {"-F 32 -s 1", "-F 32 -s 8"}) {
    SCOPED_TRACE(mkfs);
    std::string img = sdsys::make_card("512M", mkfs);
    rec_result r;
    aiotest::boot(img, [&] {
      rec_opts o;
      o.mux = MUX_MSMP4;
      o.name = "D:\\CUT.MP4";
      o.video = &v;
      o.audio = &a;
      o.tune = closed_gops;
      o.budget = 16;
      o.cut_at = {700};
      o.image = img;
      o.close = false;  // the power goes before the stop
      r = record(o);
    });
    ASSERT_EQ(r.open_rc, 0);
    ASSERT_EQ(r.copies.size(), 1u);
    const std::string &copy = r.copies[0];
    int rc = -99;
    aiotest::boot(copy, [&] { rc = recover("D:\\CUT.MP4"); });
    EXPECT_EQ(rc, 0) << sdsys::last.ring.substr(
        sdsys::last.ring.size() > 3000 ? sdsys::last.ring.size() - 3000 : 0);
    std::string out;
    EXPECT_EQ(imgdisk::fsck(copy, &out), 0) << out;
    EXPECT_NE(imgdisk::sh("mdir -i " + copy + " ::/UUT.IDX"), 0);
    std::string file = pull(copy, "CUT.MP4");
    std::vector<packet> p = packets(file);
    auto nv = uint32_t(std::count_if(p.begin(), p.end(), [](const packet &k) { return k.stream == 0; }));
    // The index went to the card when the 43rd sound chunk filled its page
    // (645 frames): the recovery keeps the GOPs in front of the open one.
    EXPECT_EQ(nv % 15, 0u);
    EXPECT_GE(nv, 600u);
    EXPECT_LE(nv, 700u);
    check_msmp4(file, v, true, nv, strstr(mkfs, "-s 1") ? 512 : 4096);
    unlink(file.c_str());
    unlink(copy.c_str());
    unlink(img.c_str());
  }
}

}  // namespace
