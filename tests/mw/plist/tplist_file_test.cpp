// Text playlist files in UTF-16 buffers: a playlist of two movies (one split
// over three files) and a photo with their marks, composed section by
// section, checked through iconv by a checker of the format and read back;
// the fields' edges as one table.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "mw/plist/tplist_file.h"
#include "mw/plist/tplist_fixture.h"
#include "platform/fat/image_disk.h"

namespace {

// Sections are composed one at a time into a scratch buffer and collected in two areas, play items
// and marks. The file struct then joins the areas behind a header that holds their positions, and
// the same text goes both to the external checker and to the parse functions, so composer and
// parser are not only tested against each other. The second test needs no file: it feeds single
// numbers, cut headers and damaged sections straight to the functions. Positions in the header
// count bytes, while buffer sizes and section lengths count 16-bit characters, hence the factors
// of 2.
std::vector<uint16_t> w(const char *s)
{
  std::vector<uint16_t> v;
  for (; *s; s++)
    v.push_back(uint16_t(*s));
  // The terminator counts in size(), so a copy of size() * 2 bytes carries it along, and a caller
  // that wants the text alone passes size() - 1.
  v.push_back(0);
  return v;
}

// Keeps the low byte of each character, which is enough for the ASCII used here. The length is
// explicit because the fields compared need no terminator.
std::string narrow(const uint16_t *s, size_t n)
{
  std::string r;
  for (size_t i = 0; i < n; i++)
    r += char(s[i]);
  return r;
}

struct sizes {
  uint32_t v[3];
};

int seg_size(void *user, uint32_t i, uint32_t *size)
{
  *size = static_cast<sizes *>(user)->v[i];
  return 0;
}

// Segment 1 succeeds and segment 2 fails, so the composer meets the error with part of the list
// already done.
int no_status(void *, uint32_t i, uint32_t *) { return i == 2 ? -1 : 0; }

// The file as the operations build it: header, then the sections, with
// the header's positions and counts.
struct file {
  std::vector<uint16_t> text;
  tplist_info_t info{};
  std::vector<uint16_t> pis, marks;
  void add(std::vector<uint16_t> &area, const uint16_t *s, int n)
  {
    ASSERT_GT(n, 0);
    area.insert(area.end(), s, s + n);
  }
  // The header is composed twice. The first pass only gives its length h, from which the byte
  // positions follow; the second writes them. This relies on the numbers having a fixed width, so
  // that filling them in does not change h.
  void build()
  {
    std::vector<uint16_t> head(512);
    int h = tplist_compose_info(&info, head.data(), 512);
    ASSERT_GT(h, 0);
    info.pi_start = uint32_t(2 * h);
    info.pi_end = info.pi_start + uint32_t(2 * pis.size());
    info.mark_start = info.pi_end;
    info.file_end = info.mark_start + uint32_t(2 * marks.size());
    h = tplist_compose_info(&info, head.data(), 512);
    text.assign(head.begin(), head.begin() + h);
    text.insert(text.end(), pis.begin(), pis.end());
    text.insert(text.end(), marks.begin(), marks.end());
  }
};

}  // namespace

TEST(TplistFile, TwoMoviesAndAPhotoPassTheCheckerAndReadBack)
{
  file f;
  auto title = w("#2026-12-20");
  memcpy(f.info.title, title.data(), title.size() * 2);
  f.info.pi_count = 3;
  // Two marks for the first movie, one for the second, none for the photo.
  f.info.mark_total = 3;
  f.info.res_a = 0x780;
  f.info.res_b = 0x438;
  for (int i = 0; i < 8; i++)
    f.info.fmt_param[i] = uint8_t(0x10 + i);
  f.info.fmt_short = 0x1b;
  uint16_t buf[1024];
  sizes split = {{0, 40000, 30000}};
  // movie2 ends at 0x2000 = 8192. Each later segment starts at the end of the one before and ends
  // one below its own start: {40000, 8192, 8191}, then {30000, 8191, 8190}.
  tplist_seg_t movie1 = {123456, 0, 0xffffffff}, movie2 = {5000, 0, 0x2000}, photo = {777, 0, 0};
  int n = tplist_compose_pi(1, w("D:\\DCIM\\100MEDIA\\VEXI0001.MP4").data(), 1, &movie1, nullptr, nullptr,
                            buf, 1024);
  f.add(f.pis, buf, n);
  n = tplist_compose_pi(1, w("D:\\DCIM\\100MEDIA\\VEXI0002.MP4").data(), 3, &movie2, seg_size, &split, buf,
                        1024);
  f.add(f.pis, buf, n);
  n = tplist_compose_pi(1, w("D:\\DCIM\\100MEDIA\\VEXI0003.JPG").data(), 1, &photo, nullptr, nullptr, buf,
                        1024);
  f.add(f.pis, buf, n);
  tplist_mark_t m1[2] = {{0, 0, 0}, {0, 0x4000, 0}}, m2[1] = {{0, 0, 0}};
  f.add(f.marks, buf, tplist_compose_marks(m1, 2, buf, 1024));
  f.add(f.marks, buf, tplist_compose_marks(m2, 1, buf, 1024));
  // A clip without marks still gets a section, as mark sections match the play items by order
  // alone.
  f.add(f.marks, buf, tplist_compose_marks(nullptr, 0, buf, 1024));
  ASSERT_NO_FATAL_FAILURE(f.build());

  // The bytes little-endian on the host, through iconv, to the checker.
  std::string raw = imgdisk::tmp_name("pPist0001.pls");
  FILE *fp = fopen(raw.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  // Writing the low byte first gives UTF-16LE whatever the host's byte order.
  for (uint16_t c : f.text) {
    fputc(c & 0xff, fp);
    fputc(c >> 8, fp);
  }
  fclose(fp);
  std::string out = tplisttest::check(raw);
  EXPECT_EQ(
      out,
      "{\"mark_total\": 3, \"marks\": [[[0, 0, 0], [0, 16384, 0]], [[0, 0, 0]], []], \"pi\": ["
      "{\"attr\": 1, \"path\": \"DCIM\\\\100MEDIA\\\\VEXI0001.MP4\", \"segs\": [[123456, 0, 4294967295]]}, "
      "{\"attr\": 1, \"path\": \"DCIM\\\\100MEDIA\\\\VEXI0002.MP4\", \"segs\": [[5000, 0, 8192], "
      "[40000, 8192, 8191], [30000, 8191, 8190]]}, "
      "{\"attr\": 1, \"path\": \"DCIM\\\\100MEDIA\\\\VEXI0003.JPG\", \"segs\": [[777, 0, 0]]}], "
      "\"title\": \"#2026-12-20\"}\n");

  // Read back with the firmware's readers.
  tplist_info_t back{};
  ASSERT_EQ(tplist_parse_info(&back, f.text.data(), uint32_t(f.text.size())), 0);
  // The '#' and the ten characters of the date, without the terminator.
  EXPECT_EQ(back.title_len, 11u);
  EXPECT_EQ(back.pi_start, f.info.pi_start);
  EXPECT_EQ(back.file_end, uint32_t(2 * f.text.size()));
  EXPECT_EQ(back.res_b, 0x438u);
  EXPECT_EQ(memcmp(back.fmt_param, f.info.fmt_param, 8), 0);
  EXPECT_EQ(back.fmt_short, 0x1bu);
  uint32_t pos = back.pi_start / 2;
  tplist_pi_t pi{};
  uint16_t path[64];
  tplist_seg_t segs[4];
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(tplist_parse_pi(&pi, path, 64, segs, 4, f.text.data() + pos, uint32_t(f.text.size() - pos)), 0)
        << i;
    if (i == 1) {
      EXPECT_EQ(pi.seg_count, 3u);
      EXPECT_EQ(narrow(path, pi.path_len), "DCIM\\100MEDIA\\VEXI0002.MP4");
      EXPECT_EQ(segs[2].size, 30000u);
    }
    // The length leaves out the section's last two characters, so the next section starts at
    // length + 2.
    pos += pi.length + 2;
  }
  // Stepping over the three items must end exactly where the marks begin.
  EXPECT_EQ(pos * 2, back.mark_start);
  uint32_t len = 0, count = 0, total = 0;
  tplist_mark_t marks[4];
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(tplist_parse_marks(&len, marks, 4, &count, f.text.data() + pos, uint32_t(f.text.size() - pos)),
              0);
    EXPECT_EQ(len, uint32_t(TPLIST_MARK_EMPTY + TPLIST_MARK_CHARS * count));
    total += count;
    pos += len + 2;
  }
  EXPECT_EQ(total, 3u);
  EXPECT_EQ(pos, f.text.size());
}

TEST(TplistFile, FieldEdges)
{
  uint16_t d[16];
  // The width is in bytes, two digits each, zero-padded. 0x12345 does not fit in 2 bytes and is
  // refused; width 0 gives all 8 digits.
  struct hex_case {
    uint32_t v;
    int width, want;
    const char *text;
  } hexes[] = {{0x12345, 2, -1, ""},
               {0xffff, 2, 4, "ffff"},
               {0xab, 1, 2, "ab"},
               {0xdeadbeef, 0, 8, "deadbeef"},
               {1, 4, 8, "00000001"}};
  for (const hex_case &c : hexes) {
    EXPECT_EQ(uitohex(c.v, d, c.width), c.want) << c.v;
    if (c.want > 0) {
      EXPECT_EQ(narrow(d, size_t(c.want)), c.text);
    }
  }
  auto upper = w("00AbCdEf|");
  uint32_t used = 0;
  EXPECT_EQ(tplist_hextoui(upper.data(), 9, 8, &used), 0xabcdefu) << "either case";
  // Reading stops at the limit of 8 digits, before the delimiter.
  EXPECT_EQ(used, 8u);
  auto stop = w("12g4");
  EXPECT_EQ(tplist_hextoui(stop.data(), 4, 8, &used), 0x12u);

  // A 20-character title and no clip: title_len 21, every number 0.
  tplist_info_t info{}, back{};
  auto t20 = w("#abcdefghijklmnopqrst");
  memcpy(info.title, t20.data(), t20.size() * 2);
  uint16_t head[256];
  int n = tplist_compose_info(&info, head, 256);
  ASSERT_GT(n, 0);
  ASSERT_EQ(tplist_parse_info(&back, head, uint32_t(n)), 0);
  EXPECT_EQ(back.title_len, 21u);
  // The OR is 0 only if every one of these fields is 0.
  EXPECT_EQ(back.pi_start | back.pi_end | back.pi_count | back.mark_start | back.file_end | back.mark_total,
            0u);

  // Cut headers: behind file_end's delimiter, inside the title, too short.
  struct cut_case {
    const char *what;
    uint32_t n;
  } cuts[] = {
      {"behind file_end", uint32_t(22 + 9 + 9 + 5 + 9 + 9)}, {"short", 19}, {"no delimiter at all", 21}};
  for (const cut_case &c : cuts) {
    tplist_info_t keep{};
    // A marker value: a refused header must leave the caller's struct untouched.
    keep.pi_count = 77;
    EXPECT_EQ(tplist_parse_info(&keep, head, c.n), -1) << c.what;
    EXPECT_EQ(keep.pi_count, 77u) << c.what;
  }
  auto nohash = w("title|00000000|00000000|0000|00000000|00000000|0000|");
  EXPECT_EQ(tplist_parse_info(&back, nohash.data(), uint32_t(nohash.size() - 1)), -1);

  // A segment whose file has no status: no section at all, rather than a
  // count that its entries do not match.
  uint16_t buf[512];
  tplist_seg_t first = {1, 0, 100};
  EXPECT_EQ(tplist_compose_pi(1, w("D:\\A\\B.MP4").data(), 3, &first, no_status, nullptr, buf, 512), -1);
  // A section whose trailer or count disagrees is refused.
  n = tplist_compose_pi(1, w("D:\\A\\B.MP4").data(), 1, &first, nullptr, nullptr, buf, 512);
  ASSERT_GT(n, 0);
  tplist_pi_t pi{};
  // Without buffers for path and segments the section is still checked. This pass shows the
  // undamaged text is accepted, so the refusals below come from the changed digit.
  EXPECT_EQ(tplist_parse_pi(&pi, nullptr, 0, nullptr, 0, buf, uint32_t(n)), 0);
  std::vector<uint16_t> bad(buf, buf + n);
  bad[n - 3] = 'f';  // the trailer's last digit
  EXPECT_EQ(tplist_parse_pi(&pi, nullptr, 0, nullptr, 0, bad.data(), uint32_t(n)), -1);
  // Starts again from the good text, so that only the count is wrong.
  bad.assign(buf, buf + n);
  // Length field 9, attribute 3, path "A\B.MP4" 7 and delimiter 1 put the four-digit count at
  // index 20; its last digit, at 23, turns from 1 to 2.
  bad[9 + 3 + 7 + 1 + 3] = '2';  // the segment count
  EXPECT_EQ(tplist_parse_pi(&pi, nullptr, 0, nullptr, 0, bad.data(), uint32_t(n)), -1);
  // The drive prefix "D:\" is not stored, so the path takes 7 characters. The 12 covers length and
  // attribute, 5 the count, 8 the trailer and 2 the section's end.
  EXPECT_EQ(uint32_t(n), 12 + 7 + 1 + 5 + TPLIST_SEG_CHARS + 8 + 2u);
}
