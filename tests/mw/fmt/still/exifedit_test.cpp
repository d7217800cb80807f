// The EXIF editor on the whole board: files on a FAT32 card get a new
// orientation and maker text in place; exiftool reads them back from the
// card image. Offsets that do not fit the file are refused and change nothing.
#include "mw/aio/aio_fixture.h"
#include "mw/fmt/still/exif_fixture.h"

namespace {

using namespace exiftest;

std::string exif_value(const std::string &file, const char *tag)
{
  std::string v = run_out("exiftool -q -q -n -s3 -" + std::string(tag) + " " + file);
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r'))
    v.pop_back();
  return v;
}

bytes from_card(const std::string &img, const char *name)
{
  std::string f = imgdisk::tmp_name(name), out;
  EXPECT_EQ(imgdisk::sh("mcopy -n -o -i " + img + " ::/" + name + " " + f, &out), 0) << out;
  bytes b = slurp(f);
  unlink(f.c_str());
  return b;
}

TEST(ExifEdit, OrientationAndMakerTextInPlace)
{
  // Our "MM" file with a 256-byte maker note; exiftool's "II" file; a JPEG
  // without EXIF; our file with its maker-note offset moved past the end.
  shot s;
  s.main = make_jpeg(320, 240);
  s.six = make_jpeg(160, 120);
  static const uint8_t zeros[256] = {};
  s.before = [] {
    exif_tag_value_t v{0x927c, 0, 256, 0, zeros};
    EXPECT_EQ(fmt_exifmux_set(nullptr, EXIFMUX_SET_IFD0_TAG, uint32_t(uintptr_t(&v))), 0);
  };
  result m = mux(s);
  ASSERT_EQ(m.process, 0);
  bytes plain = make_jpeg(64, 48);
  std::string ii = spill(plain, "ii.jpg");
  ASSERT_EQ(imgdisk::sh("exiftool -q -overwrite_original -n -ExifByteOrder=II -Orientation=1 " + ii), 0);
  bytes iifile = slurp(ii);
  unlink(ii.c_str());
  bytes bad = m.file;
  {
    // The Exif IFD's MakerNote entry: its offset far beyond the file.
    size_t tiff = 12;
    for (size_t i = 2; i + 4 < bad.size(); i++)
      if (bad[i] == 0xff && bad[i + 1] == 0xe1) {
        tiff = i + 10;
        break;
      }
    uint16_t n0 = get_be16(&bad[tiff + 8]);
    size_t exif = tiff + 14 + 12 * n0;
    uint16_t ne = get_be16(&bad[exif]);
    for (uint16_t i = 0; i < ne; i++) {
      uint8_t *e = &bad[exif + 2 + 12 * i];
      if (get_be16(e) == 0x927c)
        put_be32(e + 8, 0x00ffff00u);
    }
  }

  std::string img = sdsys::make_card("64M", "-F 32");
  put_on_card(img, m.file, "MM.JPG");
  put_on_card(img, iifile, "II.JPG");
  put_on_card(img, plain, "PLAIN.JPG");
  put_on_card(img, bad, "BAD.JPG");
  int rc[6] = {-9, -9, -9, -9, -9, -9};
  std::string log;
  std::string text(300, 'x');
  memcpy(text.data(), "Velomarchix", 11);
  aiotest::boot(img, [&] {
    (void)fmt_create_cache();
    auto mm = mwtest::w("D:\\MM.JPG"), iin = mwtest::w("D:\\II.JPG"), pl = mwtest::w("D:\\PLAIN.JPG"),
         bd = mwtest::w("D:\\BAD.JPG");
    auto run = [](const std::vector<uint16_t> &name, uint32_t fn, const char *txt, uint32_t o) {
      exifedit_job_t j{name.data(), mw_impl_ids.stream_file, txt, o, -1};
      int r = fmt_exifedit_process(nullptr, fn, uint32_t(uintptr_t(&j)), 0);
      return r == 0 ? j.result : r;
    };
    rc[0] = run(mm, EXIFEDIT_SET_ORIENTATION, nullptr, 8);
    rc[1] = run(iin, EXIFEDIT_SET_ORIENTATION, nullptr, 3);
    rc[2] = run(mm, EXIFEDIT_ADD_MAKER, text.c_str(), 0);
    rc[3] = run(pl, EXIFEDIT_SET_ORIENTATION, nullptr, 6);
    rc[4] = run(bd, EXIFEDIT_ADD_MAKER, "short", 0);
    exifedit_job_t j{mm.data(), mw_impl_ids.stream_file, nullptr, 0, -1};
    rc[5] = fmt_exifedit_process(nullptr, 0x19, uint32_t(uintptr_t(&j)), 0);  // unknown function
    (void)mw_stream_func(mw_impl_ids.stream_file, MW_STREAM_WAIT_CLOSED, 0);
    log = mwtest::ring();
  });
  EXPECT_EQ(rc[0], 0) << log;
  EXPECT_EQ(rc[1], 0) << log;
  EXPECT_EQ(rc[2], 0) << log;
  EXPECT_EQ(rc[3], -1);
  EXPECT_EQ(rc[4], -1);
  EXPECT_EQ(rc[5], 0);
  for (const char *t : {"edtmgr_exif_add_maker_data(): Maker data string too long, cropping to 256",
                        "edtmgr_exif_set_orientation(): the orientation_offset is incorrect.",
                        "fmt_exif_update_mknote(): the makernote_offset is incorrect.",
                        "fmt_exifedit_process: unknown function"})
    EXPECT_NE(log.find(t), std::string::npos) << t;

  bytes mm2 = from_card(img, "MM.JPG"), ii2 = from_card(img, "II.JPG");
  std::string a = spill(mm2, "mm2.jpg"), b = spill(ii2, "ii2.jpg");
  EXPECT_EQ(exif_value(a, "Orientation"), "8");
  EXPECT_EQ(exif_value(b, "Orientation"), "3");
  EXPECT_EQ(exif_value(b, "ExifByteOrder"), "II");
  // The maker note holds the first 256 characters of the text.
  EXPECT_EQ(mm2.size(), m.file.size());
  std::string body(mm2.begin(), mm2.end());
  size_t at = body.find("Velomarchix");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(body.substr(at, 256), text.substr(0, 256));
  EXPECT_EQ(from_card(img, "PLAIN.JPG"), plain);
  EXPECT_EQ(from_card(img, "BAD.JPG"), bad);
  EXPECT_EQ(imgdisk::sh("jpeginfo -c " + a), 0);
  unlink(a.c_str());
  unlink(b.c_str());
  unlink(img.c_str());
}

}  // namespace
