// The EXIF muxer's files as exiftool, exiv2, jpeginfo and djpeg read them:
// the directories of the default tables, the position, the thumbnail, the
// merged tables of the main stream, IPTC, the 3-JPEG screennail slices and
// the tag settings.
#include "mw/fmt/still/exif_fixture.h"

#include <map>
#include <sstream>

namespace {

using namespace exiftest;

bytes djpeg(const bytes &jpeg)
{
  std::string in = spill(jpeg, "dj.jpg"), out = imgdisk::tmp_name("dj.ppm");
  EXPECT_EQ(imgdisk::sh("djpeg -outfile " + out + " " + in), 0);
  bytes b = slurp(out);
  unlink(in.c_str());
  unlink(out.c_str());
  return b;
}

TEST(ExifMux, DefaultTablesWithPositionAndThumbnail)
{
  shot s;
  s.main = make_jpeg(320, 240);
  s.six = make_jpeg(160, 120, "smptebars");
  result r = mux(s);
  ASSERT_EQ(r.open, 0);
  ASSERT_EQ(r.process, 0) << r.log;
  EXPECT_EQ(r.close, 0);
  EXPECT_EQ(r.error, 0u);
  std::string f = spill(r.file, "still.jpg");

  EXPECT_EQ(validate(f), std::vector<std::string>{}) << run_out("exiftool -validate -warning -a -G1 -s " + f);
  tiff_view t = tiff_of(r.file);
  EXPECT_EQ(t.n0, 12);
  EXPECT_EQ(t.ne, 39);
  EXPECT_EQ(t.ng, 7);
  EXPECT_EQ(t.n1, 7);
  EXPECT_EQ(t.first_value, 1012u);
  std::vector<segment> seg = segments(r.file);
  ASSERT_GE(seg.size(), 5u);
  EXPECT_EQ(seg[0].marker, 0xe1);  // no APP13 without IPTC
  EXPECT_EQ(seg[1].marker, 0xdb);
  EXPECT_EQ(seg[1].len, 0x84u);
  EXPECT_EQ(seg[2].marker, 0xc0);
  EXPECT_EQ(seg[3].marker, 0xc4);
  EXPECT_EQ(seg[3].len, 0x1a2u);

  auto m = tags_of(f);
  EXPECT_EQ(m["IFD0:Make"], "Vexarinth");
  EXPECT_EQ(m["IFD0:Model"], "Vexarinth CAM");
  EXPECT_EQ(m["IFD0:Software"], "VER.1.0.0");
  EXPECT_EQ(m["IFD0:ImageDescription"], "DCIM\\100TEST\\");
  EXPECT_EQ(m["IFD0:ModifyDate"], r.date);  // the clock's time at open
  EXPECT_EQ(r.date.size(), 19u);
  EXPECT_EQ(m["ExifIFD:DateTimeOriginal"], m["IFD0:ModifyDate"]);
  EXPECT_EQ(m["ExifIFD:ExposureTime"], "0.01666666667");
  EXPECT_EQ(m["ExifIFD:FNumber"], "2.8");
  EXPECT_EQ(m["ExifIFD:ISO"], "160");
  EXPECT_EQ(m["ExifIFD:Flash"], "24");
  EXPECT_EQ(m["ExifIFD:FocalLengthIn35mmFormat"], "35");
  EXPECT_EQ(m["ExifIFD:ExifImageWidth"], "320");
  EXPECT_EQ(m["InteropIFD:InteropIndex"], "R98");
  EXPECT_EQ(m["GPS:GPSLatitude"].substr(0, 9), "48.858333");
  EXPECT_EQ(m["GPS:GPSLatitudeRef"], "N");
  EXPECT_EQ(m["GPS:GPSLongitudeRef"], "W");
  EXPECT_EQ(m["GPS:GPSAltitude"], "35");
  EXPECT_EQ(m["IFD1:ThumbnailOffset"], "2048");  // TIFF offset 1024 + 1024 - 12 from byte 12
  EXPECT_EQ(m["IFD1:ThumbnailLength"], std::to_string(s.six.size() - 34));
  EXPECT_EQ(r.thumb_size, s.six.size() - 34);

  std::string thumb = imgdisk::tmp_name("thumb.jpg");
  ASSERT_EQ(imgdisk::sh("exiftool -q -q -b -ThumbnailImage " + f + " > " + thumb), 0);
  EXPECT_EQ(imgdisk::sh("jpeginfo -c " + thumb), 0) << run_out("jpeginfo -c " + thumb);
  EXPECT_EQ(djpeg(slurp(thumb)), djpeg(s.six));
  EXPECT_EQ(imgdisk::sh("jpeginfo -c " + f), 0) << run_out("jpeginfo -c " + f);
  // Merging the tables changes no coefficient: the decode is the same.
  EXPECT_EQ(djpeg(r.file), djpeg(s.main));
  EXPECT_EQ(r.file.size(), 1024 * 2 + s.six.size() - 34 + s.main.size() - 36);
  unlink(thumb.c_str());
  unlink(f.c_str());
}

TEST(ExifMux, WithoutPositionTheGpsDirectoryHoldsTheVersionAlone)
{
  shot s;
  s.main = make_jpeg(320, 240);
  s.six = make_jpeg(160, 120);
  s.gps = false;
  result r = mux(s);
  ASSERT_EQ(r.process, 0) << r.log;
  tiff_view t = tiff_of(r.file);
  EXPECT_EQ(t.ng, 1);
  EXPECT_EQ(t.n1, 7);
  // IFD1 follows the GPS directory's next-IFD word.
  EXPECT_EQ(t.next0, 20u + 12u * (12 + 39) + 12 + 6);
  std::string f = spill(r.file, "nogps.jpg");
  EXPECT_EQ(validate(f), std::vector<std::string>{});
  EXPECT_EQ(tags_of(f)["GPS:GPSVersionID"], "2 2 0 0");
  unlink(f.c_str());
}

TEST(ExifMux, PictureWithoutThumbnailAndTheTypeSixFrameAlone)
{
  shot s;
  s.main = make_jpeg(320, 240);
  s.six = make_jpeg(160, 120);
  s.mode = EXIFMUX_MODE_MAIN;
  result r = mux(s);
  ASSERT_EQ(r.process, 0) << r.log;
  tiff_view t = tiff_of(r.file);
  EXPECT_EQ(t.next0, 0u);
  std::string f = spill(r.file, "nothumb.jpg");
  EXPECT_EQ(validate(f), std::vector<std::string>{});
  EXPECT_EQ(djpeg(r.file), djpeg(s.main));
  unlink(f.c_str());

  s.mode = EXIFMUX_MODE_RAW6;
  r = mux(s);
  ASSERT_EQ(r.process, 0) << r.log;
  EXPECT_EQ(r.file, s.six);
}

TEST(ExifMux, ThumbnailThatWouldOverflowAppOneIsDropped)
{
  shot s;
  s.main = make_jpeg(320, 240);
  s.six = make_jpeg(160, 120);
  s.six.resize(64000, 0x55);  // past its EOI: only its size matters
  result r = mux(s);
  ASSERT_EQ(r.process, 0) << r.log;
  EXPECT_NE(r.log.find("discard ifd1 and thumbnail"), std::string::npos);
  tiff_view t = tiff_of(r.file);
  EXPECT_EQ(t.next0, 0u);
  std::string f = spill(r.file, "bigthumb.jpg");
  EXPECT_EQ(validate(f), std::vector<std::string>{});
  unlink(f.c_str());
}

// IPTC datasets: a short value from the value field (least significant byte
// first), a long one from its buffer, the padding byte of an odd size.
TEST(ExifMux, IptcBlockInAppThirteen)
{
  shot s;
  s.main = make_jpeg(320, 240);
  s.six = make_jpeg(160, 120);
  static const char head[] = "Harbour at dawn";
  s.before = [] {
    // City "Lyon", 4 bytes: in the value field.
    exif_tag_value_t v{0x0200 | 90, 0, 4, uint32_t('L' | 'y' << 8 | 'o' << 16 | 'n' << 24), nullptr};
    EXPECT_EQ(fmt_exifmux_set(nullptr, EXIFMUX_SET_IPTC_TAG, uint32_t(uintptr_t(&v))), 0);
    exif_tag_value_t h{0x0200 | 105, 0, uint32_t(strlen(head)), 0, reinterpret_cast<const uint8_t *>(head)};
    EXPECT_EQ(fmt_exifmux_set(nullptr, EXIFMUX_SET_IPTC_TAG, uint32_t(uintptr_t(&h))), 0);
    exif_tag_value_t bad{0x0200 | 55, 0, 6, 0, reinterpret_cast<const uint8_t *>(head)};  // Date Created is 8
    EXPECT_EQ(fmt_exifmux_set(nullptr, EXIFMUX_SET_IPTC_TAG, uint32_t(uintptr_t(&bad))), -1);
  };
  result r = mux(s);
  ASSERT_EQ(r.process, 0) << r.log;
  std::vector<segment> seg = segments(r.file);
  ASSERT_GE(seg.size(), 2u);
  EXPECT_EQ(seg[0].marker, 0xed);
  // 30 + (4 + 5) + (15 + 5) = 59, odd: one padding byte.
  EXPECT_EQ(seg[0].len, 60u - 2);
  EXPECT_EQ(seg[1].marker, 0xe1);
  std::string f = spill(r.file, "iptc.jpg");
  auto m = tags_of(f);
  EXPECT_EQ(m["IPTC:City"], "Lyon");
  EXPECT_EQ(m["IPTC:Headline"], "Harbour at dawn");
  EXPECT_EQ(validate(f), std::vector<std::string>{});
  std::string pS = run_out("exiv2 -pS " + f);
  EXPECT_NE(pS.find("APP13"), std::string::npos) << pS;
  EXPECT_NE(pS.find("APP1"), std::string::npos) << pS;
  // The header buffer holds the block: the value area starts 60 bytes sooner.
  EXPECT_EQ(tiff_of(r.file).first_value, 1012u - 60);
  unlink(f.c_str());
}

// 3-JPEG: the thumbnail area, the screennail in APP2 slices, the thumbnail
// of the second pass; a screennail of two full slices ends with an empty one.
TEST(ExifMux, ThreeJpegScreennailSlicesAndSecondPass)
{
  shot s;
  s.three = true;
  s.main = make_jpeg(320, 240);
  s.six = make_jpeg(640, 480, "testsrc", "-quality 100");
  s.second = make_jpeg(160, 120, "smptebars");
  result r = mux(s);
  ASSERT_EQ(r.process, 0) << r.log;
  ASSERT_EQ(r.process2, 0) << r.log;
  EXPECT_NE(r.log.find("3 JPEG mode turned on"), std::string::npos);
  bytes joined;
  std::vector<uint32_t> lens;
  for (const segment &g : segments(r.file))
    if (g.marker == 0xe2) {
      lens.push_back(g.len);
      joined.insert(joined.end(), r.file.begin() + long(g.off + 4), r.file.begin() + long(g.off + 2 + g.len));
    }
  ASSERT_FALSE(lens.empty());
  for (size_t i = 0; i + 1 < lens.size(); i++)
    EXPECT_EQ(lens[i], 65535u);
  EXPECT_EQ(joined, s.six);
  EXPECT_EQ(djpeg(joined), djpeg(s.six));
  std::string f = spill(r.file, "3jpeg.jpg");
  EXPECT_EQ(tags_of(f)["IFD1:ThumbnailLength"], std::to_string(s.second.size() - 34));
  std::string thumb = imgdisk::tmp_name("thumb3.jpg");
  ASSERT_EQ(imgdisk::sh("exiftool -q -q -b -ThumbnailImage " + f + " > " + thumb), 0);
  EXPECT_EQ(djpeg(slurp(thumb)), djpeg(s.second));
  EXPECT_EQ(djpeg(r.file), djpeg(s.main));
  EXPECT_EQ(validate(f), std::vector<std::string>{});
  // exiv2 lists APP1 and the slices in order, then the main stream's tables.
  std::string pS = run_out("exiv2 -pS " + f);
  size_t app1 = pS.find("APP1"), app2 = pS.find("APP2"), dqt = pS.find("DQT");
  EXPECT_TRUE(app1 != std::string::npos && app2 != std::string::npos && dqt != std::string::npos &&
              app1 < app2 && app2 < dqt)
      << pS;
  unlink(thumb.c_str());
  unlink(f.c_str());

  // A screennail of exactly two slices: the segments' lengths stay in 16
  // bits (a slice of 65534 would wrap its length to 0).
  s.six.assign(2 * EXIFMUX_APP2_SLICE, 0x11);
  r = mux(s);
  ASSERT_EQ(r.process, 0) << r.log;
  lens.clear();
  for (const segment &g : segments(r.file))
    if (g.marker == 0xe2)
      lens.push_back(g.len);
  EXPECT_EQ(lens, (std::vector<uint32_t>{65535, 65535, 2}));

  // A thumbnail larger than its area is not written over the screennail.
  s.six = make_jpeg(640, 480);
  s.second = make_jpeg(160, 120);
  s.second.resize(EXIFMUX_3JPEG_AREA + 100, 0x55);
  r = mux(s);
  ASSERT_EQ(r.process2, 0) << r.log;
  EXPECT_NE(r.log.find("does not fit the area"), std::string::npos);
  f = spill(r.file, "3jpeg_big.jpg");
  EXPECT_EQ(tags_of(f)["IFD1:ThumbnailLength"], "0");
  joined.clear();
  for (const segment &g : segments(r.file))
    if (g.marker == 0xe2)
      joined.insert(joined.end(), r.file.begin() + long(g.off + 4), r.file.begin() + long(g.off + 2 + g.len));
  EXPECT_EQ(joined, s.six);
  EXPECT_EQ(imgdisk::sh("jpeginfo -c " + f), 0) << run_out("jpeginfo -c " + f);
  unlink(f.c_str());
}

TEST(ExifMux, TagSettings)
{
  shot s;
  s.main = make_jpeg(320, 240);
  s.six = make_jpeg(160, 120);
  static const uint8_t maker[24] = {'V', 'e', 'l', 'o', 'm', 'a', 'r', 'c', 'h', 'i', 'x', 0};
  s.before = [] {
    auto set = [](uint32_t p, exif_tag_value_t v) {
      return fmt_exifmux_set(nullptr, p, uint32_t(uintptr_t(&v)));
    };
    // Mandatory entries stay on; PrintImageMatching needs no value.
    EXPECT_EQ(set(EXIFMUX_CLEAR_IFD0_TAG, {0x011a, 0, 0, 0, nullptr}), 0);
    EXPECT_EQ(set(EXIFMUX_CLEAR_IFD1_TAG, {0x0201, 0, 0, 0, nullptr}), 0);
    EXPECT_EQ(set(EXIFMUX_SET_IFD0_TAG, {EXIF_TAG_PRINT_IM, 0, 0, 0, nullptr}), 0);
    // An Exif tag through the IFD0 parameter, with its data.
    EXPECT_EQ(set(EXIFMUX_SET_IFD0_TAG, {0x927c, 0, 24, 0, maker}), 0);
    EXPECT_EQ(set(EXIFMUX_CLEAR_IFD0_TAG, {0xa40b, 0, 0, 0, nullptr}), 0);  // DeviceSettingDescription off
    EXPECT_EQ(set(EXIFMUX_SET_IFD0_TAG, {0x0112, 0, 1, 6, nullptr}), 0);    // Orientation 6
    EXPECT_EQ(set(EXIFMUX_SET_IFD0_TAG, {0x829a, 0, 0, 0, nullptr}), -1);   // count 0
    EXPECT_EQ(set(EXIFMUX_SET_IFD0_TAG, {0x829a, 0, 1, 0, nullptr}), -1);   // a rational without data
    // GPS refusals answer -1 and change nothing.
    EXPECT_EQ(set(EXIFMUX_SET_GPS_TAG, {31, 0, 1, 0, nullptr}), -1);
    EXPECT_EQ(set(EXIFMUX_SET_GPS_TAG, {9, 0, 3, 0, nullptr}), -1);  // GPSStatus is 2
    EXPECT_EQ(set(EXIFMUX_SET_GPS_TAG, {9, 0, 2, uint32_t('A') << 24, nullptr}), 0);
    EXPECT_EQ(exif_gps_tags[9].enabled, EXIF_ON_USER);
    EXPECT_EQ(fmt_exifmux_set(nullptr, EXIFMUX_SET_ISO_ROUNDING, 1), 0);
    EXPECT_EQ(fmt_exifmux_set(nullptr, EXIFMUX_SET_FLASH_MASK, 1), 0);
    EXPECT_EQ(fmt_exifmux_set(nullptr, 0xb3008099u, 0), -1);
  };
  result r = mux(s);
  ASSERT_EQ(r.process, 0) << r.log;
  for (const char *text :
       {"Exifmux: Tag 0x11a is mandatory for ifd0, cannot be disabled.",
        "Exifmux: Tag 0x201 is mandatory for ifd1, cannot be disabled.",
        "fmt_exifmux_configure_tag() tag count = 0, tag 0x829a", "fmt_exidmux_set(): Unknown tag 0x1f",
        "fmt_exidmux_set(): The count of tag 0x9 must be 2 instead of 3"})
    EXPECT_NE(r.log.find(text), std::string::npos) << text;
  std::string f = spill(r.file, "tags.jpg");
  auto m = tags_of(f);
  EXPECT_EQ(m["IFD0:XResolution"], "72");
  EXPECT_EQ(m["IFD0:Orientation"], "6");
  EXPECT_EQ(m["PrintIM:PrintIMVersion"], "0300");
  EXPECT_EQ(m["GPS:GPSStatus"], "A");
  EXPECT_EQ(m["ExifIFD:ISO"], "200");  // 160 rounds to the nearer of 100 and 200
  EXPECT_EQ(m["ExifIFD:Flash"], "0");  // 0x18 masked to its low three bits
  EXPECT_EQ(m.count("ExifIFD:DeviceSettingDescription"), 0u);
  tiff_view t = tiff_of(r.file);
  // The maker note's 24 bytes at the offset of its entry.
  const uint8_t *tiff = &r.file[t.tiff];
  uint32_t exif = 14 + 12 * t.n0, found = 0;
  for (uint16_t i = 0; i < t.ne; i++) {
    const uint8_t *e = tiff + exif + 2 + 12 * i;
    if (get_be16(e) == 0x927c && get_be32(e + 4) == 24)
      found = memcmp(tiff + get_be32(e + 8), maker, 24) == 0;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(t.n0, 13);
  EXPECT_EQ(t.ne, 39);
  unlink(f.c_str());
}

TEST(ExifMux, IsoSettingAndRounding)
{
  struct row {
    uint32_t record, setting;
    int rounding;
    uint32_t want;
  };
  const row rows[] = {{160, 0, 0, 160},     {160, 3, 0, 200},     {160, 5, 0, 800},     {160, 0, 1, 200},
                      {140, 0, 1, 100},     {150, 0, 1, 200},     {75, 0, 1, 100},      {49, 0, 1, 49},
                      {51200, 0, 1, 51200}, {60000, 0, 1, 60000}, {30000, 0, 1, 25600}, {123, 6, 0, 123}};
  for (const row &c : rows)
    EXPECT_EQ(fmt_exifmux_iso_value(c.record, c.setting, c.rounding), c.want)
        << c.record << " " << c.setting << " " << c.rounding;
}

// Frame selection: the still frames are searched among the first count + 1
// descriptors and marked as taken, the others stay; without selection the
// two oldest frames go. An end descriptor answers 1.
TEST(ExifMux, FrameSelectionAndTheEndOfTheStream)
{
  shot s;
  s.main = make_jpeg(320, 240);
  s.six = make_jpeg(160, 120);
  s.lead = {{bytes(64, 0x42), 1}};  // a movie frame ahead of the still's
  s.frame_select = 2;
  s.count = 2;
  int again = -9;
  uint32_t taken[3] = {}, left = 0;
  s.after = [&](uint32_t obj, void *h) {
    for (uint32_t n = 1; n <= 3; n++)
      taken[n - 1] = iavobj_peek_next_frame(obj, n)->info1 == FMT_FRAME_TAKEN;
    again = fmt_exifmux_process(h, EXIFMUX_MODE_THUMB, 2, 0);  // nothing left to take
    left = uint32_t(iavobj_get_avail_desc(obj));
  };
  result r = mux(s);
  ASSERT_EQ(r.process, 0) << r.log;
  EXPECT_EQ(again, -2);
  EXPECT_EQ(taken[0], 0u);
  EXPECT_EQ(taken[1], 1u);
  EXPECT_EQ(taken[2], 1u);
  EXPECT_EQ(left, 3u);
  EXPECT_EQ(djpeg(r.file), djpeg(s.main));

  s.count = 0;  // the movie frame alone is searched
  s.after = nullptr;
  EXPECT_EQ(mux(s).process, -2);

  // Without selection the two oldest frames are the picture's.
  shot o;
  o.main = s.main;
  o.six = s.six;
  o.after = [&](uint32_t obj, void *) { left = uint32_t(iavobj_get_avail_desc(obj)); };
  ASSERT_EQ(mux(o).process, 0);
  EXPECT_EQ(left, 0u);
  // Two main pictures in a row: the first is this picture, the second stays.
  shot two;
  two.lead = {{s.main, 5}};
  two.main = make_jpeg(160, 120, "smptebars");
  two.mode = EXIFMUX_MODE_MAIN;
  two.after = o.after;
  r = mux(two);
  ASSERT_EQ(r.process, 0) << r.log;
  EXPECT_EQ(djpeg(r.file), djpeg(s.main));
  EXPECT_EQ(left, 1u);
  o.eos_first = true;
  r = mux(o);
  EXPECT_EQ(r.process, 1);
  EXPECT_TRUE(r.file.empty());
  EXPECT_EQ(left, 3u);
}

// The exposure record of the image pipeline's capture and the ISO setting.
TEST(ExifMux, ExposureRecordOfTheCaptureAndIsoSetting)
{
  shot s;
  s.main = make_jpeg(320, 240);
  s.six = make_jpeg(160, 120);
  s.from_pipeline = true;
  s.before = [] {
    exif_info_t rec = exposure();
    rec.iso = 400;
    rec.fnumber[0] = 56;
    ASSERT_EQ(img_set_capture_exif_info(1, &rec), 0);
  };
  result r = mux(s);
  ASSERT_EQ(r.process, 0) << r.log;
  std::string f = spill(r.file, "pipe.jpg");
  auto m = tags_of(f);
  EXPECT_EQ(m["ExifIFD:ISO"], "400");
  EXPECT_EQ(m["ExifIFD:FNumber"], "5.6");
  unlink(f.c_str());
  s.before = [b = s.before] {
    b();
    img_set_still_iso_setting(3);  // ISO 200 chosen
  };
  r = mux(s);
  f = spill(r.file, "pipe2.jpg");
  EXPECT_EQ(tags_of(f)["ExifIFD:ISO"], "200");
  unlink(f.c_str());
}

// A failing sink: the error flag is set and the process answers -1.
TEST(ExifMux, WriteFailureSetsTheErrorFlag)
{
  shot s;
  s.main = make_jpeg(320, 240);
  s.six = make_jpeg(160, 120);
  for (int after : {0, 3, 6}) {
    shot t = s;
    t.before = [after] { sink.fail_after = after; };
    result r = mux(t);
    EXPECT_EQ(r.process, -1) << after;
    EXPECT_EQ(r.error, 1u) << after;
    EXPECT_EQ(r.close, 0);
  }
}

}  // namespace
