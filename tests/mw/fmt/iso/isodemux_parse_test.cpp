// ISO demuxer header parse on the board: ffmpeg-made movies (libx264 + AAC,
// MP4 and MOV, several GOP shapes) play only with a matching user-data info
// slot whose GOP really is what the slot says; our own recordings carry the
// maker box; broken headers (a truncated movie box, a zero-size user-data
// child, N = 0, chunk offsets past the file, an SPS of 100 bytes) are
// refused with their message and the parse ends.
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt_info.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/fmt/iso/iso_card.h"
#include "mw/fmt/iso/iso_fixture.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "support/shell.h"

namespace {

using namespace isotest;

// A fresh movie context parsed through the demuxer's open, process and close.
int parse(ctx_format_t &c, const char *name)
{
  memset(&c, 0, sizeof c);
  c.kind = FMT_KIND_MOVIE;
  mw_wcscpy(c.file_name, w(name).data());
  fmt_video_info_t info{};
  (void)fmt_get_media_info(&fmt_isodemux_ops, &c, &info, mw_impl_ids.stream_file);
  return c.valid ? 0 : -1;
}

int add_slot(uint16_t wd, uint16_t ht, uint32_t delta, uint32_t scale, uint16_t m, uint16_t n, uint16_t idr)
{
  iso_udta_rec_t r{wd, ht, delta, scale, m, n, 0, idr};
  return fmt_isodemux_ops.set(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, uint32_t(uintptr_t(&r)));
}

struct ff_movie {
  const char *card;  // name on the card
  std::string size, rate, ext;
  uint32_t m, n;  // bframes = m - 1, keyint = n
  uint32_t frames;
  bool open_gop;
  bool cabac;  // else CAVLC
  std::string host;
  uint32_t delta = 0, scale = 0, nb_frames = 0, w = 0, h = 0;
};

void make_ff(ff_movie &f)
{
  f.host = imgdisk::tmp_name((std::string("ffp_") + (f.card + 3)).c_str());
  std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + f.size + ":rate=" + f.rate +
                    " -f lavfi -i sine=sample_rate=48000 -frames:v " + std::to_string(f.frames) +
                    " -ac 2 -shortest -pix_fmt yuv420p -c:v libx264 -preset ultrafast -x264-params keyint=" +
                    std::to_string(f.n) + ":min-keyint=" + std::to_string(f.n) +
                    ":scenecut=0:bframes=" + std::to_string(f.m - 1) +
                    ":b-pyramid=none:open-gop=" + (f.open_gop ? "1" : "0") +
                    ":cabac=" + (f.cabac ? "1" : "0") + " -c:a aac -b:a 128k " + f.host;
  std::string out;
  ASSERT_EQ(imgdisk::sh(cmd, &out), 0) << cmd << out;
  unsigned one = 0, scale = 0;
  (void)sscanf(stream_field(f.host, 0, "time_base").c_str(), "%u/%u", &one, &scale);
  unsigned num = 0, den = 1;
  (void)sscanf(stream_field(f.host, 0, "r_frame_rate").c_str(), "%u/%u", &num, &den);
  f.scale = scale;
  f.delta = uint32_t(uint64_t(scale) * den / num);
  f.nb_frames = uint32_t(std::stoul("0" + stream_field(f.host, 0, "nb_frames")));
  f.w = uint32_t(std::stoul("0" + stream_field(f.host, 0, "width")));
  f.h = uint32_t(std::stoul("0" + stream_field(f.host, 0, "height")));
}

// The movie box of a playable file, mutated: every parse must end, valid
// or not, without a fault or a sanitizer report; the sample tables and the
// GOP check behind a matching slot are reached.
void fuzz_moov(const char *name)
{
  std::vector<uint8_t> d = read_card(name);
  size_t moov = box_at(d, "moov");
  ASSERT_GT(moov, 0u);
  static const uint32_t EDGES[] = {0, 1, 7, 8, 9, 0x40, 0x64, 0xff, 0x7fffffffu, 0xfffffff8u, 0xffffffffu};
  uint32_t s = 2024, valid = 0;
  auto rnd = [&](uint32_t n) {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) % n;
  };
  for (int round = 0; round < 200; round++) {
    std::vector<uint8_t> m = d;
    for (uint32_t k = 1 + rnd(3); k-- > 0;) {
      uint32_t at = uint32_t(moov) + rnd(uint32_t(m.size() - moov - 4));
      if (rnd(2))
        m[at] ^= uint8_t(1u << rnd(8));
      else
        put_be32(&m[at & ~3u], EDGES[rnd(11)]);
    }
    if (rnd(10) == 0)
      m.resize(moov + rnd(uint32_t(m.size() - moov)));
    write_card("D:\\FZ.MP4", m);
    static ctx_format_t c;
    (void)parse(c, "D:\\FZ.MP4");
    EXPECT_EQ(c.stream, nullptr);
    valid += c.valid;
  }
  EXPECT_GT(valid, 0u);
}

TEST(IsoDemuxParse, FfmpegMoviesNeedAMatchingUserDataSlotAndTheGopItNames)
{
  // Open GOPs as our recorder writes them (the first group short of its
  // leading B pictures), and one of closed GOPs, whose groups start I P B.
  std::vector<ff_movie> movies = {
      {"D:\\M3.MP4", "1280x720", "25", "mp4", 3, 12, 40, true, false},
      {"D:\\M1.MOV", "1920x1080", "30000/1001", "mov", 1, 15, 45, true, false},
      {"D:\\M4.MP4", "640x480", "30", "mp4", 4, 8, 27, true, true},
      {"D:\\CLOSED.MP4", "1920x1080", "25", "mp4", 3, 12, 40, false, false},
  };
  for (ff_movie &f : movies)
    make_ff(f);
  std::string img = sdsys::make_card("128M", "-F 32");
  std::string out;
  for (ff_movie &f : movies)
    ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + f.host + " ::/" + std::string(f.card + 3), &out), 0)
        << out;
  aiotest::boot(img, [&] {
    static ctx_format_t c;
    for (ff_movie &f : movies) {
      SCOPED_TRACE(f.card);
      // Without a slot the GOP structure is unknown: not played.
      printk_capture cap;
      EXPECT_EQ(parse(c, f.card), -1);
      EXPECT_TRUE(cap.contains("Detected M == 0, invalid.")) << cap.text();
    }
    ff_movie &a = movies[0], &b = movies[1], &d = movies[2], &closed = movies[3];
    // A slot of another frame rate does not match; one of the closed movie's
    // size names its M and N, but its GOP is not the one the slot tells.
    ASSERT_EQ(add_slot(0xffff, 0xffff, a.delta + 1, a.scale, 3, 12, 1), 0);
    ASSERT_EQ(add_slot(1920, 1080, closed.delta, closed.scale, 3, 12, 1), 0);
    EXPECT_EQ(parse(c, a.card), -1);
    {
      printk_capture cap;
      EXPECT_EQ(parse(c, closed.card), -1);
      EXPECT_TRUE(cap.contains("real gop does not match assigned gop")) << cap.text();
    }
    // Matching slots: by size, or for any size. The slot table is full after.
    ASSERT_EQ(add_slot(1280, 720, a.delta, a.scale, 3, 12, 1), 0);
    ASSERT_EQ(add_slot(uint16_t(b.w), uint16_t(b.h), b.delta, b.scale, 1, 15, 1), 0);
    ASSERT_EQ(add_slot(0xffff, 0xffff, d.delta, d.scale, 4, 8, 1), 0);
    EXPECT_EQ(add_slot(0xffff, 0xffff, a.delta, a.scale, 3, 12, 1), -1);
    for (ff_movie *f : {&a, &b, &d}) {
      SCOPED_TRACE(f->card);
      printk_capture cap;
      ASSERT_EQ(parse(c, f->card), 0) << cap.text();
      EXPECT_EQ(c.width, f->w);
      EXPECT_EQ(c.height, f->h);
      EXPECT_EQ(c.gop_m, f->m);
      EXPECT_EQ(c.gop_n, f->n);
      EXPECT_EQ(c.idr_interval, 1u);
      EXPECT_EQ(c.short_first, f->m > 1);
      EXPECT_EQ(c.time_scale, 180000u);
      EXPECT_EQ(c.frame_tick, 180000u * f->delta / f->scale);
      EXPECT_EQ(c.video_frames, f->nb_frames);
      EXPECT_EQ(c.scan_type, 1u);
      EXPECT_EQ(c.entropy_mode, f->cabac ? 1u : 0u);
      EXPECT_EQ(c.audio_type, 0xffu);
      EXPECT_EQ(c.audio_rate, 48000u);
      EXPECT_EQ(c.audio_channels, 2u);
      EXPECT_EQ(c.audio_spf, 1024u);
      EXPECT_EQ(c.file_length, uint32_t(slurp(f->host).size()));
      bool four_three = f->w * 3 == f->h * 4;  // from the SPS's aspect_ratio_idc and the size
      EXPECT_EQ(c.aspect_x, four_three ? 4u : 16u);
      EXPECT_EQ(c.aspect_y, four_three ? 3u : 9u);
    }
    fuzz_moov(d.card);
  });
  for (ff_movie &f : movies)
    unlink(f.host.c_str());
  unlink(img.c_str());
}

// Our own recording carries the maker box; the same file with its header
// damaged in one place each is refused with the message that names it.
TEST(IsoDemuxParse, OwnRecordingAndDamagedHeadersEachWithItsMessage)
{
  video_es v = make_video("1920x1080", 30000, 1001, 30, 15, "-preset veryfast -b:v 2M");
  audio_es a = make_audio(1.0);
  std::string img = sdsys::make_card("256M", "-F 32");
  aiotest::boot(img, [&] {
    rec_opts o;
    o.name = "D:\\REC.MP4";
    o.video = &v;
    o.audio = &a;
    ASSERT_EQ(record(o).close_rc, 0);
    std::vector<uint8_t> d = read_card("D:\\REC.MP4");
    ASSERT_GT(d.size(), 1000u);
    static ctx_format_t c;
    ASSERT_EQ(parse(c, "D:\\REC.MP4"), 0);
    EXPECT_EQ(c.gop_m, 3u);
    EXPECT_EQ(c.gop_n, 15u);
    EXPECT_EQ(c.width, 1920u);
    EXPECT_EQ(c.height, 1080u);
    EXPECT_EQ(c.video_frames, 30u);
    EXPECT_EQ(c.last_key, 16u);
    EXPECT_EQ(c.audio_type, 0xffu);

    size_t maker = box_at(d, "VEXA"), avcc = box_at(d, "avcC"), udta = box_at(d, "udta"),
           moov = box_at(d, "moov"), stco = box_at(d, "stco");
    ASSERT_GT(maker, 0u);
    ASSERT_GT(avcc, 0u);
    ASSERT_GT(udta, 0u);
    ASSERT_GT(stco, 0u);
    struct damage {
      const char *what, *message;
      std::function<void(std::vector<uint8_t> &)> apply;
      int rc;
    };
    const std::vector<damage> cases = {
        {"N = 0 in the maker box", "Detected N == 0", [&](auto &m) { m[maker + 8 + 6] = 0; }, -1},
        {"M = 0 in the maker box", "Detected M == 0", [&](auto &m) { m[maker + 8 + 5] = 0; }, -1},
        {"IDR interval 0 reads as 4", nullptr, [&](auto &m) { put_be32(&m[maker + 8 + 8], 0); }, 0},
        {"SPS of 100 bytes", "SPS of 100 bytes does not fit", [&](auto &m) { put_be16(&m[avcc + 14], 100); },
         -1},
        {"zero-size user-data child", "beyond its parent", [&](auto &m) { put_be32(&m[udta + 8], 0); }, -1},
        {"user-data child past its parent", "beyond its parent",
         [&](auto &m) { put_be32(&m[udta + 8], get_be32(&m[udta]) + 8); }, -1},
        {"truncated movie box", "is not valid",
         [&](auto &m) { m.resize(moov < box_at(m, "mdat") ? moov + 200 : moov + (m.size() - moov) / 2); },
         -1},
        {"chunk offset past the file", "Detect stco_v err",
         [&](auto &m) {
           uint32_t size = get_be32(&m[stco]);
           put_be32(&m[stco + size - 4], uint32_t(m.size() + 10));
         },
         -1},
    };
    for (const damage &k : cases) {
      SCOPED_TRACE(k.what);
      std::vector<uint8_t> m = d;
      k.apply(m);
      write_card("D:\\BAD.MP4", m);
      printk_capture cap;
      EXPECT_EQ(parse(c, "D:\\BAD.MP4"), k.rc) << cap.text();
      if (k.message) {
        EXPECT_TRUE(cap.contains(k.message)) << cap.text();
      }
      EXPECT_EQ(c.stream, nullptr);
      if (k.rc == 0) {
        EXPECT_EQ(c.idr_interval, 4u);
      }
    }
  });
  unlink(img.c_str());
  unlink(v.path.c_str());
}

// The parsed header is kept per file name across close and open; a file
// whose size changed is parsed again, an unchanged one is not.
TEST(IsoDemuxParse, LocalContextKeepsTheHeaderUntilTheFileSizeChanges)
{
  video_es v = make_video("1280x720", 30000, 1001, 30, 15, "-preset veryfast -b:v 1M");
  std::string img = sdsys::make_card("128M", "-F 32");
  aiotest::boot(img, [&] {
    rec_opts o;
    o.name = "D:\\KEEP.MP4";
    o.video = &v;
    ASSERT_EQ(record(o).close_rc, 0);
    std::vector<uint8_t> d = read_card("D:\\KEEP.MP4");
    static ctx_format_t c;
    ASSERT_EQ(parse(c, "D:\\KEEP.MP4"), 0);
    ASSERT_EQ(c.gop_n, 15u);
    size_t maker = box_at(d, "VEXA");
    ASSERT_GT(maker, 0u);
    auto reopen = [&](uint32_t request = 1) {
      fmt_handle_t *h = fmt_alloc_format_context();
      h->kind = FMT_KIND_MOVIE;
      h->context = &c;
      const mw_stream_ops_t *s = nullptr;
      int32_t id = mw_impl_ids.stream_file;
      if (mw_stream_cmd_get_ops(id, &s) != 0)
        return -9;
      c.stream_ops = s;
      c.stream = mw_stream_ctx_get();
      int rc = fmt_isodemux_ops.open(h);
      int prc = fmt_isodemux_ops.process(h, request, 0, 0);
      (void)fmt_isodemux_ops.close(h);
      (void)mw_stream_ctx_release(c.stream);
      (void)mw_stream_cmd_release_ops(id, &s);
      c.stream = nullptr;
      (void)fmt_release_format_context(h);
      return rc < 0 ? rc : prc;
    };
    // Same size, another N: the kept header still answers 15.
    std::vector<uint8_t> m = d;
    m[maker + 8 + 6] = 30;
    write_card("D:\\KEEP.MP4", m);
    EXPECT_EQ(reopen(), 0);
    EXPECT_EQ(c.gop_n, 15u);
    // Four bytes longer: parsed again.
    m.insert(m.end(), 4, 0);
    write_card("D:\\KEEP.MP4", m);
    EXPECT_EQ(reopen(), 0);
    EXPECT_EQ(c.gop_n, 30u);
    // The split request of a valid movie only prints; a movie found not
    // valid answers every request with -1 and both streams ended.
    {
      printk_capture cap;
      EXPECT_EQ(reopen(16), 0);
      EXPECT_TRUE(cap.contains("==>Isodemux does not need to assign split.")) << cap.text();
      EXPECT_EQ(c.valid, 1u);
    }
    m[maker + 8 + 5] = 0;  // M = 0
    m.insert(m.end(), 4, 0);
    write_card("D:\\KEEP.MP4", m);
    c.video_dts = c.audio_dts = 0;
    EXPECT_EQ(reopen(5), -1);
    EXPECT_EQ(c.video_dts, FMT_DTS_END);
    EXPECT_EQ(c.audio_dts, FMT_DTS_END);
    EXPECT_EQ(c.valid, 0u);
  });
  unlink(img.c_str());
  unlink(v.path.c_str());
}

}  // namespace

// ffmpeg's movies of 29.97 pictures a second with two B pictures and a key
// picture every 12, video only, of several lengths (the last group whole or
// cut short): each parses behind one slot and counts ffprobe's frames.
TEST(IsoDemuxParse, FfmpegMoviesOfAnyLengthCountFfprobesFrames)
{
  std::string img = sdsys::make_card("128M", "-F 32"), out;
  struct len_movie {
    uint32_t frames;
    std::string host;
    uint32_t counted = 0;
  };
  std::vector<len_movie> movies = {{60, ""}, {90, ""}, {61, ""}, {24, ""}};
  unsigned one = 0, scale = 0;
  for (len_movie &f : movies) {
    f.host = imgdisk::tmp_name(("ffl_" + std::to_string(f.frames) + ".mp4").c_str());
    ASSERT_EQ(
        imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc=size=1280x720:rate=2500/1001 -vf fps=30000/1001 "
                    "-frames:v " +
                        std::to_string(f.frames) +
                        " -pix_fmt yuv420p -c:v libx264 -threads 1 -preset veryfast -x264-params "
                        "keyint=12:min-keyint=12:scenecut=0:bframes=2:b-adapt=0:b-pyramid=none:open-gop=1 " +
                        f.host + " && mcopy -i " + img + " " + f.host + " ::/L" + std::to_string(f.frames) +
                        ".MP4",
                    &out),
        0)
        << out;
    f.counted = uint32_t(
        std::stoul("0" + shell::output("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                       "stream=nb_read_frames -of csv=p=0 " +
                                       f.host)));
    (void)sscanf(
        shell::output("ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 " +
                      f.host)
            .c_str(),
        "%u/%u", &one, &scale);
  }
  ASSERT_GT(scale, 0u);
  aiotest::boot(img, [&] {
    ASSERT_EQ(add_slot(0xffff, 0xffff, scale * 1001 / 30000, scale, 3, 12, 1), 0);
    static ctx_format_t c;
    for (len_movie &f : movies) {
      std::string card = "D:\\L" + std::to_string(f.frames) + ".MP4";
      SCOPED_TRACE(card);
      printk_capture cap;
      ASSERT_EQ(parse(c, card.c_str()), 0) << cap.text();
      EXPECT_EQ(c.video_frames, f.counted);
      EXPECT_EQ(c.gop_m, 3u);
      EXPECT_EQ(c.gop_n, 12u);
    }
    // The 60-picture movie ends on a whole group: its last key picture is
    // sample 47, followed by 13 samples (the 2 B pictures of the group before
    // and the 11 of its own). A key table whose last entry says 46 leaves a
    // group of one sample more than that: refused.
    std::vector<uint8_t> d = read_card("D:\\L60.MP4");
    size_t stss = box_at(d, "stss");
    ASSERT_GT(stss, 0u);
    ASSERT_EQ(get_be32(&d[stss + 12]), 5u);
    ASSERT_EQ(get_be32(&d[stss + 16 + 4 * 4]), 47u);
    put_be32(&d[stss + 16 + 4 * 4], 46);
    write_card("D:\\LONG.MP4", d);
    printk_capture cap;
    EXPECT_EQ(parse(c, "D:\\LONG.MP4"), -1);
    EXPECT_TRUE(cap.contains("The last GOP's frame number exceeds N * idr_interval, invalid")) << cap.text();
  });
  for (len_movie &f : movies)
    unlink(f.host.c_str());
  unlink(img.c_str());
}

// Small ffmpeg movies of 320x240 and 36 pictures with square pixels (30 a
// second with two B pictures, 25 without): video alone lies in a single
// chunk; with the sample tables before or after the media data and with
// sound, each parses behind a matching slot, counts ffprobe's frames and
// keeps the track header's 4:3.
TEST(IsoDemuxParse, SmallSquarePixelFfmpegMoviesCountFfprobesFrames)
{
  struct small_movie {
    const char *card;
    uint32_t m;
    const char *extra;  // more ffmpeg options
    bool sound;
    std::string host;
    uint32_t counted = 0, delta = 0, scale = 0;
  };
  std::vector<small_movie> movies = {
      {"S3.MP4", 3, "", false}, {"S3F.MP4", 3, "-movflags +faststart", false},
      {"S1.MP4", 1, "", false}, {"S1F.MP4", 1, "-movflags +faststart", false},
      {"S3A.MP4", 3, "", true}, {"S1AF.MP4", 1, "-movflags +faststart", true},
  };
  std::string img = sdsys::make_card("128M", "-F 32"), out;
  for (small_movie &f : movies) {
    f.host = imgdisk::tmp_name((std::string("ffs_") + f.card).c_str());
    std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=") +
                      (f.m == 1 ? "25 " : "30 ") +
                      (f.sound ? "-f lavfi -i sine=sample_rate=48000 -ac 2 -c:a aac -shortest " : "") +
                      "-frames:v 36 -pix_fmt yuv420p -c:v libx264 -threads 1 -preset veryfast -x264-params "
                      "keyint=12:min-keyint=12:scenecut=0:b-adapt=0:b-pyramid=none:open-gop=1:bframes=" +
                      std::to_string(f.m - 1) + " " + f.extra + " " + f.host + " && mcopy -i " + img + " " +
                      f.host + " ::/" + f.card;
    ASSERT_EQ(imgdisk::sh(cmd, &out), 0) << cmd << out;
    f.counted = uint32_t(
        std::stoul("0" + shell::output("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                       "stream=nb_read_frames -of csv=p=0 " +
                                       f.host)));
    unsigned one = 0, num = 0, den = 1;
    (void)sscanf(stream_field(f.host, 0, "time_base").c_str(), "%u/%u", &one, &f.scale);
    (void)sscanf(stream_field(f.host, 0, "r_frame_rate").c_str(), "%u/%u", &num, &den);
    ASSERT_GT(num, 0u);
    f.delta = uint32_t(uint64_t(f.scale) * den / num);
  }
  aiotest::boot(img, [&] {
    // One slot for each rate; M = 1 movies run at 25 pictures a second.
    ASSERT_EQ(add_slot(0xffff, 0xffff, movies[0].delta, movies[0].scale, 3, 12, 1), 0);
    ASSERT_EQ(add_slot(0xffff, 0xffff, movies[2].delta, movies[2].scale, 1, 12, 1), 0);
    static ctx_format_t c;
    for (small_movie &f : movies) {
      SCOPED_TRACE(f.card);
      printk_capture cap;
      std::string card = std::string("D:\\") + f.card;
      ASSERT_EQ(parse(c, card.c_str()), 0) << cap.text();
      EXPECT_EQ(c.video_frames, f.counted);
      EXPECT_EQ(c.width, 320u);
      EXPECT_EQ(c.height, 240u);
      EXPECT_EQ(c.gop_m, f.m);
      EXPECT_EQ(c.aspect_x, 4u);  // square pixels: the track header's ratio
      EXPECT_EQ(c.aspect_y, 3u);
      EXPECT_EQ(c.audio_type, f.sound ? 0xffu : 0u);
    }
    // The display ratio from the SPS's aspect_ratio_idc and the coded size;
    // 0 keeps the ratio the context had (7:5 here).
    struct ratio_case {
      uint32_t idc, w, h;
      int rc;
      uint16_t x, y;
    };
    static const ratio_case RATIOS[] = {
        {1, 640, 480, 0, 4, 3},   {1, 1920, 1080, 0, 16, 9}, {1, 320, 240, 0, 7, 5},  {1, 640, 360, 0, 7, 5},
        {3, 720, 480, 0, 4, 3},   {5, 720, 480, 0, 16, 9},   {2, 320, 240, -1, 7, 5}, {0, 640, 480, -1, 7, 5},
        {17, 640, 480, -1, 7, 5}, {255, 320, 240, 0, 7, 5},
    };
    for (const ratio_case &k : RATIOS) {
      SCOPED_TRACE(testing::Message() << "idc " << k.idc << " " << k.w << "x" << k.h);
      memset(&c, 0, sizeof c);
      c.width = k.w;
      c.height = k.h;
      c.aspect_x = 7;
      c.aspect_y = 5;
      EXPECT_EQ(fmt_isodemux_get_aspect_ratio(&c, k.idc), k.rc);
      EXPECT_EQ(c.aspect_x, k.x);
      EXPECT_EQ(c.aspect_y, k.y);
    }
  });
  for (small_movie &f : movies)
    unlink(f.host.c_str());
  unlink(img.c_str());
}
