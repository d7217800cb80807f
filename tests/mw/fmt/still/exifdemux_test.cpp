// The EXIF demuxer over files of our muxer, of cjpeg and of exiftool: what
// the parse finds, the three feeds into the decoder's ring, the refusals,
// and mutated files that must never make it read or write out of bounds.
#include "mw/aio/aio_fixture.h"
#include "mw/fmt/fmt_demux.h"
#include "mw/fmt/still/exif_fixture.h"

#include <algorithm>
#include <random>

namespace {

using namespace exiftest;

bytes source;
std::vector<std::pair<size_t, int32_t>> reads;  // position and size of each read
int32_t src_read(ctx_stream_t *h, int32_t n, void *buf)
{
  auto *pos = reinterpret_cast<size_t *>(h->inst);
  reads.emplace_back(*pos, n);
  size_t k = *pos >= source.size() ? 0 : std::min(size_t(n), source.size() - *pos);
  memcpy(buf, source.data() + *pos, k);
  *pos += k;
  return int32_t(k);
}
int64_t src_seek(ctx_stream_t *h, int64_t off, int)
{
  if (off < 0)
    return -1;
  *reinterpret_cast<size_t *>(h->inst) = size_t(off);
  return off;
}
int64_t src_length(ctx_stream_t *) { return int64_t(source.size()); }
const mw_stream_ops_t src_ops = {nullptr, nullptr,  nullptr, nullptr, nullptr,    src_read,
                                 nullptr, src_seek, nullptr, nullptr, src_length, nullptr};

struct demux_run {
  int parse = -9;
  int feed[3] = {-9, -9, -9};  // full view, thumbnail, screennail
  bytes fed[3];
  fmt_photo_rec_t rec{};
  std::string log;
};

// One feed of a picture (EXIFDEMUX_FEED_*) from the source stream into a
// fresh decoder ring of ring bytes: the feed's answer, the bytes it wrote
// and the record it parsed into.
int feed_once(const mw_stream_ops_t *ops, ctx_stream_t *st, uint32_t ring, uint32_t what, bytes *fed,
              fmt_photo_rec_t *parsed, const std::vector<uint16_t> &name = {})
{
  uint32_t obj = iavobj_create(ring, 16 * 16);
  EXPECT_NE(obj, 0u);
  if (obj == 0)
    return -9;
  EXPECT_EQ(iav_set_stream_obj(IAV_SLOT_JDEC, obj), 0);
  static fmt_photo_rec_t r;
  memset(&r, 0, sizeof r);
  r.head.kind = FMT_KIND_PICTURE;
  if (!name.empty())
    memcpy(r.head.file_name, name.data(), std::min(name.size() * 2, sizeof r.head.file_name));
  r.stream_ops = ops;
  r.stream = st;
  r.bits = obj;
  iavobj_bits_info_t bi{};
  (void)iavobj_get_bits_info(obj, &bi);
  r.ring_base = reinterpret_cast<uint8_t *>(uintptr_t(bi.bits_base));
  r.ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(bi.bits_limit + 1));
  (void)fmt_demux_align_bits_fifo(obj, 32);
  uintptr_t wp = iavobj_get_bits_wp(obj);
  fmt_handle_t h{FMT_KIND_PICTURE, reinterpret_cast<ctx_format_t *>(&r), nullptr};
  EXPECT_EQ(fmt_exifdemux_open(&h), 0);
  int rc = fmt_exifdemux_process(&h, what, 0, 0);
  if (rc == 0) {
    uintptr_t end = iavobj_get_bits_wp(obj);
    fed->assign(reinterpret_cast<uint8_t *>(wp), reinterpret_cast<uint8_t *>(end));
  }
  EXPECT_EQ(fmt_exifdemux_close(&h), 0);
  *parsed = r;
  (void)iavobj_delete(obj);
  return rc;
}

// Parses the file and feeds each picture into a fresh decoder ring.
demux_run demux(const bytes &file, uint32_t ring = 2u << 20)
{
  demux_run d;
  source = file;
  mwtest::run([&] {
    ASSERT_EQ(iav_buf_pool_init(8u << 20), 0);
    ASSERT_EQ(fmt_exifdemux_init(), 0);
    for (int k = 0; k < 3; k++) {
      size_t pos = 0;
      ctx_stream_t st{0, &pos};
      d.feed[k] = feed_once(&src_ops, &st, ring, EXIFDEMUX_FEED_FULL + uint32_t(k), &d.fed[k], &d.rec);
      d.parse = d.rec.head.valid ? 0 : -1;
    }
    d.log = mwtest::ring();
  });
  return d;
}

// The fed picture without the ring's zero padding behind it.
bytes trimmed(bytes b, size_t n)
{
  if (b.size() > n)
    b.resize(n);
  return b;
}

bytes decode(const bytes &jpeg)
{
  std::string in = spill(jpeg, "dd.jpg"), out = imgdisk::tmp_name("dd.ppm");
  (void)imgdisk::sh("djpeg -outfile " + out + " " + in);
  bytes b = slurp(out);
  unlink(in.c_str());
  unlink(out.c_str());
  return b;
}

// The parse reads the file through its 256-byte cache: whole pages at page
// starts (the last one up to the end), each page once while the walk stays
// in it; the result is that of the feeds' parse.
TEST(ExifDemux, ParseReadsThroughOnePageCache)
{
  shot s;
  s.main = make_jpeg(320, 240);
  s.six = make_jpeg(160, 120, "smptebars");
  result m = mux(s);
  ASSERT_EQ(m.process, 0);
  source = m.file;
  int rc = -9;
  mwtest::run([&] {
    static fmt_photo_rec_t r;
    memset(&r, 0, sizeof r);
    size_t pos = 0;
    ctx_stream_t st{0, &pos};
    r.head.kind = FMT_KIND_PICTURE;
    r.stream_ops = &src_ops;
    r.stream = &st;
    reads.clear();
    rc = fmt_exifdemux_parse(&r);
  });
  EXPECT_EQ(rc, 0);
  ASSERT_FALSE(reads.empty());
  for (size_t i = 0; i < reads.size(); i++) {
    EXPECT_EQ(reads[i].first % 256, 0u) << i;
    EXPECT_EQ(size_t(reads[i].second), std::min<size_t>(256, source.size() - reads[i].first)) << i;
    if (i) {
      EXPECT_NE(reads[i].first, reads[i - 1].first) << i;
    }
  }
}

TEST(ExifDemux, OurFileGivesItsRecordAndPictures)
{
  shot s;
  s.main = make_jpeg(320, 240);
  s.six = make_jpeg(160, 120, "smptebars");
  result m = mux(s);
  ASSERT_EQ(m.process, 0);
  demux_run d = demux(m.file);
  ASSERT_EQ(d.parse, 0) << d.log;
  const fmt_photo_rec_t &r = d.rec;
  EXPECT_EQ(r.big_endian, 1);
  EXPECT_EQ(r.orientation, 1);
  EXPECT_EQ(get_be16(&m.file[r.orientation_pos]), 1);
  EXPECT_EQ(std::string(r.date), m.date);
  exif_info_t want = exposure();
  EXPECT_EQ(memcmp(r.info.exposure_time, want.exposure_time, 8), 0);
  EXPECT_EQ(r.info.iso, 160);
  EXPECT_EQ(r.info.flash, 0x18);
  EXPECT_EQ(r.info.file_source, 3);
  EXPECT_EQ(r.info.scene_type, 1);
  EXPECT_EQ(memcmp(r.info.flashpix_version, "0100", 4), 0);
  EXPECT_EQ(r.gps[2].present, 1);
  EXPECT_EQ(r.gps[1].value >> 24, uint32_t('N'));
  EXPECT_EQ(r.pic[EXIF_PIC_FULL].width, 320u);
  EXPECT_EQ(r.pic[EXIF_PIC_THUMB].width, 160u);
  EXPECT_EQ(r.pic[EXIF_PIC_THUMB].size, s.six.size() - 34);
  EXPECT_EQ(r.screennail, 0);
  ASSERT_EQ(d.feed[0], 0);
  ASSERT_EQ(d.feed[1], 0);
  ASSERT_EQ(d.feed[2], 0) << d.log;
  EXPECT_EQ(decode(trimmed(d.fed[0], r.pic[EXIF_PIC_FULL].size)), decode(s.main));
  EXPECT_EQ(decode(trimmed(d.fed[1], r.pic[EXIF_PIC_THUMB].size)), decode(s.six));
  EXPECT_NE(d.log.find("No screennail, show fullview"), std::string::npos);
  EXPECT_EQ(trimmed(d.fed[2], r.pic[EXIF_PIC_FULL].size), trimmed(d.fed[0], r.pic[EXIF_PIC_FULL].size));
}

TEST(ExifDemux, ScreennailSlicesAreFedAsOneStream)
{
  shot s;
  s.three = true;
  s.main = make_jpeg(320, 240);
  s.six = make_jpeg(1280, 960, "testsrc", "-quality 100");  // over one slice
  s.second = make_jpeg(160, 120);
  result m = mux(s);
  ASSERT_EQ(m.process2, 0);
  ASSERT_GT(s.six.size(), size_t(EXIFMUX_APP2_SLICE));
  demux_run d = demux(m.file);
  ASSERT_EQ(d.parse, 0) << d.log;
  EXPECT_EQ(d.rec.screennail, 1);
  ASSERT_EQ(d.feed[2], 0) << d.log;
  EXPECT_EQ(trimmed(d.fed[2], s.six.size()), s.six);
  EXPECT_EQ(decode(trimmed(d.fed[1], d.rec.pic[EXIF_PIC_THUMB].size)), decode(s.second));
}

// A little-endian file written by exiftool: orientation, GPS and maker note.
TEST(ExifDemux, IntelOrderFileOfExiftool)
{
  bytes plain = make_jpeg(320, 240);
  std::string f = spill(plain, "ii.jpg");
  std::string cmd = "exiftool -q -overwrite_original -n -ExifByteOrder=II -Orientation=6 -Make=Test "
                    "-ISO=400 -GPSLatitude=12.5 -GPSLatitudeRef=S -DateTimeOriginal='2025:01:02 03:04:05' "
                    "-ModifyDate='2025:01:02 03:04:05' " +
                    f;
  ASSERT_EQ(imgdisk::sh(cmd), 0) << run_out(cmd);
  bytes file = slurp(f);
  unlink(f.c_str());
  demux_run d = demux(file);
  ASSERT_EQ(d.parse, 0) << d.log;
  EXPECT_EQ(d.rec.big_endian, 0);
  EXPECT_EQ(d.rec.orientation, 6);
  EXPECT_EQ(get_le16(&file[d.rec.orientation_pos]), 6);
  EXPECT_EQ(std::string(d.rec.date), "2025:01:02 03:04:05");
  EXPECT_EQ(d.rec.info.iso, 400);
  EXPECT_EQ(d.rec.gps[1].value & 0xff, uint32_t('S'));
  // No IFD1 thumbnail: the full view stands in.
  ASSERT_EQ(d.feed[1], 0);
  EXPECT_EQ(decode(trimmed(d.fed[1], d.rec.pic[EXIF_PIC_FULL].size)), decode(plain));
}

TEST(ExifDemux, FileWithoutExifFeedsItsFullViewThrice)
{
  bytes plain = make_jpeg(320, 240);
  demux_run d = demux(plain);
  ASSERT_EQ(d.parse, 0) << d.log;
  // The full view starts at the first marker after the APP segments.
  bytes want = {0xff, 0xd8};
  want.insert(want.end(), plain.begin() + 20, plain.end());
  for (int k = 0; k < 3; k++) {
    ASSERT_EQ(d.feed[k], 0) << k;
    EXPECT_EQ(trimmed(d.fed[k], want.size()), want) << k;
  }
  EXPECT_EQ(decode(want), decode(plain));
}

// Files the decoder cannot take are refused with their message.
TEST(ExifDemux, Refusals)
{
  struct row {
    const char *what;
    bytes file;
    uint32_t ring;
    const char *message;
  };
  bytes not_jpeg = make_jpeg(64, 48);
  not_jpeg[1] = 0xd9;
  bytes optimized = make_jpeg(320, 240, "testsrc", "-optimize");
  const row rows[] = {
      {"no SOI", not_jpeg, 2u << 20, "Cannot found SOI"},
      {"4:4:4", make_jpeg(64, 48, "testsrc", "-sample 1x1"), 2u << 20, "Exifdemux: Subsample error"},
      {"5000 wide", make_jpeg(5000, 16), 2u << 20, "which width > 4608"},
      {"progressive", make_jpeg(64, 48, "testsrc", "-progressive"), 2u << 20, "We do not support SOF2"},
      {"own tables, small ring", optimized, 512u << 10, "FULL_VIEW size"},
  };
  for (const row &c : rows) {
    demux_run d = demux(c.file, c.ring);
    EXPECT_EQ(d.feed[0], -1) << c.what;
    EXPECT_NE(d.log.find(c.message), std::string::npos) << c.what << "\n" << d.log;
  }
  demux_run d = demux(optimized);
  EXPECT_EQ(d.rec.pic[EXIF_PIC_FULL].transcode, -1);
  EXPECT_NE(d.log.find("Exifdemux: !DHT found@"), std::string::npos);
}

// Pictures with their own Huffman tables are re-coded with the standard
// ones: the decode is byte for byte the original's, the restart markers
// keep their sequence, a single quantisation table gets its twin.
TEST(ExifDemux, TranscodedPicturesDecodeAsTheirOriginals)
{
  struct row {
    const char *what, *opts;
    int w, h;
  };
  const row rows[] = {
      {"4:2:0", "-optimize", 320, 240},
      {"4:2:2", "-optimize -sample 2x1", 328, 200},
      {"restart 4", "-optimize -restart 4B", 320, 240},
      {"one table", "-optimize -qslots 0", 160, 120},
      {"odd size", "-optimize -restart 1", 333, 211},
  };
  std::vector<bytes> srcs, fed;
  for (const row &c : rows) {
    bytes src = make_jpeg(c.w, c.h, "testsrc", c.opts);
    demux_run d = demux(src, 4u << 20);
    srcs.push_back(src);
    fed.push_back(d.fed[0]);
    ASSERT_EQ(d.rec.pic[EXIF_PIC_FULL].transcode, -1) << c.what;
    ASSERT_EQ(d.feed[0], 0) << c.what << "\n" << d.log;
    // The fed stream ends at its EOI.
    bytes out = d.fed[0];
    size_t end = 0;
    for (size_t i = 0; i + 1 < out.size(); i++)
      if (out[i] == 0xff && out[i + 1] == 0xd9)
        end = i + 2;
    out.resize(end);
    std::string f = spill(out, "tc.jpg");
    EXPECT_EQ(imgdisk::sh("jpeginfo -c " + f), 0) << c.what << run_out("jpeginfo -c " + f);
    EXPECT_EQ(decode(out), decode(src)) << c.what;
    std::vector<segment> seg = segments(out);
    uint32_t dht = 0, dqt = 0;
    for (const segment &g : seg) {
      if (g.marker == 0xc4)
        dht = g.len;
      if (g.marker == 0xdb)
        dqt++;
    }
    EXPECT_EQ(dht, 0x1a2u) << c.what;
    EXPECT_EQ(dqt, 2u) << c.what;
    // The restart markers in order.
    std::vector<int> in_rst, out_rst;
    for (auto [v, b] : {std::pair{&in_rst, &src}, std::pair{&out_rst, &out}})
      for (size_t i = 0; i + 1 < b->size(); i++)
        if ((*b)[i] == 0xff && ((*b)[i + 1] & 0xf8) == 0xd0)
          v->push_back((*b)[i + 1] & 7);
    EXPECT_EQ(out_rst, in_rst) << c.what;
    if (strstr(c.opts, "restart")) {
      EXPECT_GT(in_rst.size(), 8u) << c.what;  // the RST0..7 cycle wraps
    }
    unlink(f.c_str());
  }

  // The same files copied to a FAT card and fed through the file stream
  // give the same re-coded pictures.
  std::string img = sdsys::make_card("64M", "-F 32");
  for (size_t i = 0; i < srcs.size(); i++)
    put_on_card(img, srcs[i], ("TC" + std::to_string(i) + ".JPG").c_str());
  std::vector<bytes> from_card(srcs.size());
  std::vector<int> rc(srcs.size(), -9);
  aiotest::boot(img, [&] {
    const mw_stream_ops_t *ops = nullptr;
    ASSERT_EQ(mw_stream_get_ops(mw_impl_ids.stream_file, &ops), 0);
    for (size_t i = 0; i < srcs.size(); i++) {
      ctx_stream_t *st = mw_stream_ctx_get();
      ASSERT_NE(st, nullptr);
      fmt_photo_rec_t r{};
      rc[i] = feed_once(ops, st, 4u << 20, EXIFDEMUX_FEED_FULL, &from_card[i], &r,
                        mwtest::w(("D:\\TC" + std::to_string(i) + ".JPG").c_str()));
      (void)mw_stream_ctx_release(st);
    }
  });
  for (size_t i = 0; i < srcs.size(); i++) {
    EXPECT_EQ(rc[i], 0) << rows[i].what;
    EXPECT_EQ(from_card[i], fed[i]) << rows[i].what;
  }
  unlink(img.c_str());
}

// Mutated files: every answer is 0 or -1, nothing is read or written out
// of bounds (the sanitizer build runs this too), a fed picture stays in
// the ring.
TEST(ExifDemux, MutatedFilesNeverLeaveTheirBounds)
{
  shot s;
  s.three = true;
  s.main = make_jpeg(160, 120);
  s.six = make_jpeg(320, 240);
  s.second = make_jpeg(160, 120);
  result m = mux(s);
  ASSERT_EQ(m.process2, 0);
  // Our own file, and one with its own tables that goes through the transcoder.
  const bytes seeds[2] = {m.file, make_jpeg(96, 64, "testsrc", "-optimize -restart 1")};
  std::mt19937 rng(1234);
  for (int i = 0; i < 80; i++) {
    bytes f = seeds[i % 2];
    int edits = 1 + int(rng() % 8);
    for (int e = 0; e < edits; e++) {
      size_t at = i % 2 ? rng() % f.size() : rng() % std::min<size_t>(f.size(), 4096);
      f[at] = uint8_t(rng());
    }
    if (i % 10 == 9)
      f.resize(rng() % f.size());
    demux_run d = demux(f, 1u << 20);
    for (int k = 0; k < 3; k++) {
      EXPECT_TRUE(d.feed[k] == 0 || d.feed[k] == -1) << i;
      EXPECT_LE(d.fed[k].size(), size_t(1u << 20)) << i;
    }
  }
}

}  // namespace
