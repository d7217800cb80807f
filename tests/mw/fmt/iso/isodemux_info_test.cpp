// Media information of movies on the board: a recording of our own muxer
// and a movie ffmpeg wrote, read through the application's information
// call, against what ffprobe reads from the same files.
#include "fio/ff/ff.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt_info.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/fmt/iso/iso_fixture.h"
#include "mw/play/mw_play.h"

namespace {

using namespace isotest;

struct probe {
  uint32_t width = 0, height = 0, rate = 0, channels = 0;
  double fps = 0, duration_ms = 0;
};

probe ffprobe_of(const std::string &file)
{
  probe p;
  p.width = uint32_t(std::stoul("0" + stream_field(file, 0, "width")));
  p.height = uint32_t(std::stoul("0" + stream_field(file, 0, "height")));
  unsigned num = 0, den = 1;
  (void)sscanf(stream_field(file, 0, "r_frame_rate").c_str(), "%u/%u", &num, &den);
  p.fps = double(num) / den;
  p.duration_ms = std::stod("0" + stream_field(file, 0, "duration")) * 1000.0;
  p.rate = uint32_t(std::stoul("0" + stream_field(file, 1, "sample_rate")));
  p.channels = uint32_t(std::stoul("0" + stream_field(file, 1, "channels")));
  return p;
}

void expect_matches(const fmt_video_info_t &i, const probe &p, const char *what)
{
  SCOPED_TRACE(what);
  EXPECT_EQ(i.width, p.width);
  EXPECT_EQ(i.height, p.height);
  EXPECT_NEAR(i.frame_rate, p.fps, 0.01);
  EXPECT_NEAR(double(i.duration_ms), p.duration_ms, 1.0);
  EXPECT_EQ(i.audio_type, 0xffu);
  EXPECT_EQ(i.audio_rate, p.rate);
  EXPECT_EQ(i.audio_channels, p.channels);
  EXPECT_EQ(i.date_len, 12u);
  EXPECT_EQ(i.time_len, 10u);
  EXPECT_EQ(i.segments, 1u);
}

// The header of a recording (up to the media data's box header), mutated
// in front of the whole file: every parse must end, valid or not, without a
// fault.
void fuzz_header(const uint16_t *name)
{
  static const uint16_t R[] = {'r', 0}, W[] = {'w', 0};
  std::vector<uint8_t> d(4 * 1024 * 1024);
  ff_file_t *f = ff_fopen(name, R);
  ASSERT_NE(f, nullptr);
  d.resize(ff_fread(d.data(), 1, uint32_t(d.size()), f));
  (void)ff_fclose(f);
  size_t head = 0;
  for (size_t i = 4; i + 4 <= d.size(); i++)
    if (memcmp(&d[i], "mdat", 4) == 0) {
      head = i + 12;
      break;
    }
  ASSERT_GT(head, 0u);
  auto fz = w("D:\\FZ.MP4");
  static const uint32_t EDGES[] = {0, 1, 7, 8, 9, 0xff, 0x7fffffffu, 0x80000000u, 0xfffffff8u, 0xffffffffu};
  uint32_t s = 12345, valid = 0;
  auto rnd = [&](uint32_t n) {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) % n;
  };
  for (int round = 0; round < 150; round++) {
    std::vector<uint8_t> m = d;
    for (uint32_t k = 1 + rnd(4); k-- > 0;) {
      uint32_t at = rnd(uint32_t(head - 4));
      if (rnd(2))
        m[at] ^= uint8_t(1u << rnd(8));
      else
        put_be32(&m[at & ~3u], EDGES[rnd(10)]);
    }
    if (rnd(8) == 0)
      m.resize(rnd(uint32_t(head)));
    f = ff_fopen(fz.data(), W);
    ASSERT_NE(f, nullptr);
    if (!m.empty())
      (void)ff_fwrite(m.data(), 1, uint32_t(m.size()), f);
    (void)ff_fclose(f);
    static ctx_format_t c;
    memset(&c, 0, sizeof c);
    c.kind = FMT_KIND_MOVIE;
    mw_wcscpy(c.file_name, fz.data());
    fmt_video_info_t info{};
    (void)fmt_get_media_info(&fmt_isodemux_ops, &c, &info, mw_impl_ids.stream_file);
    EXPECT_EQ(c.stream, nullptr);
    valid += c.valid;
  }
  // Most mutations hit sample data or fields the parse does not read.
  EXPECT_GT(valid, 0u);
}

TEST(IsoMediaInfo, OwnRecordingAndFfmpegMovieMatchFfprobe)
{
  video_es v = make_video("1920x1080", 30000, 1001, 30, 15, "-preset veryfast -b:v 2M");
  audio_es a = make_audio(1.3);
  std::string img = sdsys::make_card("256M", "-F 32");
  // A movie of another recorder: 720p at 25, mono AAC at 44.1 kHz, no maker
  // box; its GOP (M 3, N 25) is told by a user-data info slot.
  std::string ff = imgdisk::tmp_name("ff.mov");
  std::string out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i "
                        "sine=sample_rate=44100 -t 1 -ac 1 -c:v libx264 -preset ultrafast -x264-params "
                        "keyint=25:min-keyint=25:scenecut=0:bframes=2:b-pyramid=none:open-gop=1 -c:a aac "
                        "-metadata creation_time=2024-05-06T07:08:09Z " +
                            ff,
                        &out),
            0)
      << out;
  unsigned one = 0, scale = 0;
  (void)sscanf(stream_field(ff, 0, "time_base").c_str(), "%u/%u", &one, &scale);
  iso_udta_rec_t slot{0xffff, 0xffff, scale / 25, scale, 3, 25, 0, 1};
  std::string bad = imgdisk::tmp_name("bad.mp4");
  {
    std::ofstream(bad) << "not a movie";
  }
  ASSERT_EQ(
      imgdisk::sh("mcopy -i " + img + " " + ff + " ::/FF.MOV && mcopy -i " + img + " " + bad + " ::/BAD.MP4",
                  &out),
      0)
      << out;
  fmt_video_info_t own{}, other{}, broken{};
  int own_rc = -9, other_rc = -9, bad_rc = -9, again_rc = -9;
  aiotest::boot(img, [&] {
    rec_opts o;
    o.name = "D:\\REC.MP4";
    o.video = &v;
    o.audio = &a;
    rec_result r = record(o);
    EXPECT_EQ(r.close_rc, 0);
    ASSERT_EQ(fmt_isodemux_ops.set(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, uint32_t(uintptr_t(&slot))), 0);
    auto info = [](const char *name, fmt_video_info_t *i) {
      auto n = w(name);
      return VXP_get_media_info(n.data(), reinterpret_cast<VXP_media_info_t *>(i));
    };
    own_rc = info("D:\\REC.MP4", &own);
    other_rc = info("D:\\FF.MOV", &other);
    bad_rc = info("D:\\BAD.MP4", &broken);
    // The second call is answered from the cache entry.
    fmt_video_info_t again{};
    again_rc = info("D:\\REC.MP4", &again);
    EXPECT_EQ(again.duration_ms, own.duration_ms);
    // Linking a segment: the file is parsed into the context given; without
    // a format nothing is parsed and the streams are given back.
    static ctx_format_t seg;
    memset(&seg, 0, sizeof seg);
    seg.kind = FMT_KIND_MOVIE;
    mw_wcscpy(seg.file_name, w("D:\\FF.MOV").data());
    EXPECT_EQ(mw_fmt_get_media_info(nullptr, &seg, &again, mw_impl_ids.stream_file), -1);
    EXPECT_EQ(seg.parsed, 0u);
    EXPECT_EQ(mw_fmt_get_media_info(&fmt_isodemux_ops, &seg, &again, mw_impl_ids.stream_file), 0);
    EXPECT_EQ(seg.parsed, 1u);
    EXPECT_EQ(seg.valid, 1u);
    EXPECT_EQ(seg.duration_ms, other.duration_ms);
    EXPECT_EQ(seg.stream, nullptr);
    fuzz_header(w("D:\\REC.MP4").data());
  });
  ASSERT_EQ(own_rc, 0);
  ASSERT_EQ(other_rc, 0);
  EXPECT_EQ(bad_rc, -1);
  EXPECT_EQ(again_rc, 0);

  std::string rec = pull(img, "REC.MP4");
  expect_matches(own, ffprobe_of(rec), "own recording");
  // What the recorder told the maker box comes back as it was given.
  EXPECT_EQ(own.gop, 3u << 24 | 15u << 16 | 1u);
  EXPECT_EQ(own.scan_type, 1u);
  EXPECT_EQ(own.aspect, 2u);
  EXPECT_EQ(own.avg_bitrate, 15000000.0);
  EXPECT_EQ(own.peak_bitrate, 20000000.0);
  EXPECT_EQ(own.ntsc_rate, 0u);  // a tick of 1001, not 3003

  std::string ffc = pull(img, "FF.MOV");
  expect_matches(other, ffprobe_of(ffc), "ffmpeg movie");
  EXPECT_EQ(std::string(other.date, 11), "2024-05-06 ");
  EXPECT_EQ(std::string(other.time, 9), "07:08:09 ");
  // Without a maker box the average rate comes from the sample sizes.
  std::string br = stream_field(ffc, 0, "bit_rate");
  EXPECT_NEAR(other.avg_bitrate, std::stod("0" + br), std::stod("0" + br) * 0.05) << br;
  EXPECT_EQ(other.aspect, 2u);
  for (const std::string &f : {rec, ffc, ff, bad, img, v.path})
    unlink(f.c_str());
}

}  // namespace
