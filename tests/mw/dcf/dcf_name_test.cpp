// The DCF naming layer, the number bitmaps and the pending ring over a
// context of their own (no medium): index words, names to indexes and back,
// folder-name checks, the root of a path, the bitmaps' searches.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "mw/dmf/dcf_v2/dcf_internal.h"

namespace {

// The terminator pushed last makes data() usable as a zero-terminated 16-bit string. A temporary
// from w() lives until the end of the full expression, so w(x).data() may go straight into a call
// but must not be kept in a pointer.
std::vector<uint16_t> w(const std::string &s)
{
  std::vector<uint16_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

// Narrows by dropping the high byte, so it is a true inverse of w() for ASCII names only.
std::string n(const uint16_t *s)
{
  std::string r;
  for (; *s; s++)
    r += char(*s);
  return r;
}

// A context with the defaults, one root D:\DCIM of 3 + 4 digits, MEDIA, VEXI.
struct DcfNames : ::testing::Test {
  // gtest builds a new fixture for each test, so a test may change options, limits or roots
  // without affecting the next one.
  dcf_ctx_t ctx{};
  dcf_root_t pool[DCF_POOL]{};
  uint8_t table[DCF_NAME_TABLE_BYTES]{};
  void SetUp() override
  {
    ctx.root_pool = pool;
    ctx.dir_name_table = table;
    ctx.min_dir_num = 100;
    ctx.max_dir_num = 999;
    ctx.options = DCF_OPT_DEFAULT;
    dcfu_wstr(ctx.small_suffix, "SMALL");
    // The position of a letter here is its drive slot: A 0, C 1, D 2, L 3, I 4. With four roots a
    // slot, D: starts at pool position 8.
    const char *letters = "ACDLI";
    for (int i = 0; i < DCF_DRIVES; i++)
      ctx.drive_letter[i] = uint16_t(letters[i]);
    G_dcf = &ctx;
    // The four roots of D: differ only in root_type, which equals their offset in the slot. Other
    // drives keep zeroed roots.
    for (int t = 0; t < 4; t++) {
      dcf_root_t &r = pool[dcfu_drive_slot_base(2) + t];
      r.in_use = true;
      r.root_type = uint8_t(t);
      r.dir_digits = 3;
      r.file_digits = 4;
      r.top_index = dcfu_make_index(999, 9999);
      dcfu_wstr(r.root_path, "D:\\DCIM");
      dcfu_wstr(r.dir_free_name, "MEDIA");
      dcfu_wstr(r.file_prefix, "VEXI");
      dcfu_wstr(r.separator, "\\");
    }
  }
  // The context dies with the fixture, so the global must not keep pointing at it.
  void TearDown() override { G_dcf = nullptr; }
  // Pool position 2 * 4 + 2 = 10, the root of type 2.
  dcf_root_t &movie() { return pool[dcfu_drive_slot_base(2) + 2]; }
};

TEST_F(DcfNames, NameToIndexAndBack)
{
  // The folder number is shifted left by 17 above the file number, with bit 30 set: 100 << 17 is
  // 0xc80000, which gives 0x40c80001.
  EXPECT_EQ(dcfu_make_index(100, 1), 0x40c80001);
  EXPECT_EQ(dcfu_dir_of(0x40c80001), 100);
  EXPECT_EQ(dcfu_file_of(0x40c80001), 1);
  // Index 0 means refused: file number 0, no extension, or a letter among the folder digits. A
  // bare file name is accepted with folder number 0, hence 0x40000001, and letter case is ignored.
  struct {
    const char *name;
    int32_t index;
  } cases[] = {
      {"D:\\DCIM\\100MEDIA\\VEXI0001.JPG", 0x40c80001},
      {"VEXI0001.JPG", 0x40000001},
      {"D:\\DCIM\\100MEDIA\\VEXI0000.JPG", 0},
      {"D:\\DCIM\\100MEDIA\\VEXI0001", 0},
      {"D:\\DCIM\\100MEDIA\\VEXI0001_SMALL.MP4", 0x40c80001},
      {"d:\\dcim\\100media\\vexi0001_small.mp4", 0x40c80001},
      {"D:\\DCIM\\101MEDIA\\VEXI0105.MP4", dcfu_make_index(101, 105)},
      {"D:\\DCIM\\10AMEDIA\\VEXI0105.MP4", 0},
  };
  for (auto &c : cases)
    EXPECT_EQ(dcfu_fn_to_index(w(c.name).data(), 3, 4), c.index) << c.name;
  uint16_t out[128], dir[128];
  auto mp4 = w(".MP4");
  ASSERT_EQ(dcfu_index_to_fn(&movie(), dcfu_make_index(100, 5), mp4.data(), 128, out, dir), 0);
  EXPECT_EQ(n(out), "D:\\DCIM\\100MEDIA\\VEXI0005.MP4");
  EXPECT_EQ(n(dir), "D:\\DCIM\\100MEDIA\\");
  // With this option the file name takes the folder number and an underscore in place of the
  // prefix: 101_0005 instead of VEXI0005. The folder part is unchanged.
  ctx.options |= DCF_OPT_DIR_UNDERSCORE;
  auto jpg = w(".JPG");
  ASSERT_EQ(dcfu_index_to_fn(&movie(), dcfu_make_index(101, 5), jpg.data(), 128, out, nullptr), 0);
  EXPECT_EQ(n(out), "D:\\DCIM\\101MEDIA\\101_0005.JPG");
  // The full name needs 29 characters and a terminator, so 10 are too few. The buffer still holds
  // the previous name at this point, which makes the check for an empty output meaningful.
  EXPECT_EQ(dcfu_index_to_fn(&movie(), dcfu_make_index(101, 5), jpg.data(), 10, out, nullptr), -1);
  EXPECT_EQ(out[0], 0) << "a name that does not fit leaves the output empty";
}

TEST_F(DcfNames, IndexRangesAndClasses)
{
  // 999/9999 is the root's top_index and the last pair accepted. 1000 is below 1024, so the mask
  // leaves it whole and it is the range check that refuses it, as it does folder 99 and files 0
  // and 10000.
  struct {
    int dir, file, ok;
  } idx[] = {{999, 9999, 0}, {1000 & 0x3ff, 1, -1}, {99, 1, -1}, {100, 0, -1}, {100, 10000, -1}};
  for (auto &c : idx)
    EXPECT_EQ(dcfu_check_index_root(&movie(), dcfu_make_index(c.dir, c.file)), c.ok)
        << c.dir << "/" << c.file;
  // The class equals the type of the root that holds such files: 0 for JPG, 1 for WAV, 2 for MP4
  // and its THM. A second dot, no dot or an unknown extension gives -1.
  struct {
    const char *name;
    int cls;
  } cls[] = {{"VEXI0001.MP4", 2}, {"VEXI0001.jpg", 0}, {"VEXI0001.WAV", 1}, {"VEXI0001.THM", 2},
             {"A.B.MP4", -1},     {"VEXI0001", -1},    {"X.PLS", -1}};
  for (auto &c : cls)
    EXPECT_EQ(dcfu_ext_class(w(c.name).data()), c.cls) << c.name;
  EXPECT_EQ(dcfu_is_main_file(&movie(), w("VEXI0001.MP4").data()), 1);
  // A segment carries its two-digit number in place of the last two prefix characters: VEXI0001
  // becomes VE010001 for segment 1.
  EXPECT_EQ(dcfu_is_main_file(&movie(), w("VE010001.MP4").data()), 0) << "a segment";
  EXPECT_EQ(dcfu_is_main_file(&movie(), w("VEXI0001_SMALL.MP4").data()), 0);
  EXPECT_EQ(dcfu_is_main_file(&movie(), w("VEXI0001.THM").data()), 0);
  EXPECT_EQ(dcfu_segment_of(&movie(), w("VE020001.MP4").data()), 2);
}

TEST_F(DcfNames, ConfigurationLengths)
{
  dcf_config_t c{};
  dcfu_wstr(c.root_path, "D:\\");
  dcfu_wstr(c.dir_prefix, "MEDIA");
  dcfu_wstr(c.file_prefix, "VEXI");
  EXPECT_EQ(dcfu_check_config(&c), 0);
  // One letter more than MEDIA is too long in naming mode 0, while mode 1 accepts the same prefix
  // below. The later checks build on the fields set so far.
  dcfu_wstr(c.dir_prefix, "MEDIAS");
  EXPECT_EQ(dcfu_check_config(&c), -1);
  c.naming_mode = 1;
  EXPECT_EQ(dcfu_check_config(&c), 0);
  // 17 characters, too long for a file prefix even in mode 1.
  dcfu_wstr(c.file_prefix, "ABCDEFGHIJKLMNOPQ");
  EXPECT_EQ(dcfu_check_config(&c), -1);
}

// Folder numbers outside min_dir_num..max_dir_num have no slot in the
// folder tables: such folders are no DCF folders (a card's "050ABCDE" once
// reached the table of names below its start).
TEST_F(DcfNames, FolderNamesOnlyInTheNumberRange)
{
  // Besides the number range, the rows cover a free name of four characters, a letter O among the
  // digits, and a hyphen; an underscore is allowed.
  struct {
    const char *name;
    int ok, number;
  } cases[] = {{"100MEDIA", 0, 100}, {"999ABC_E", 0, 999}, {"050ABCDE", -1, 0}, {"000MEDIA", -1, 0},
               {"100MEDI", -1, 0},   {"1O0MEDIA", -1, 0},  {"100ME-IA", -1, 0}};
  for (auto &c : cases) {
    int number = 0;
    EXPECT_EQ(dcfu_check_dir_name(&movie(), w(c.name).data(), &number), c.ok) << c.name;
    // The number is compared only after success; a refused name promises nothing about it.
    if (c.ok == 0) {
      EXPECT_EQ(number, c.number) << c.name;
    }
  }
  // The limit is read from the context at the time of the call, so lowering it takes effect at
  // once.
  ctx.max_dir_num = 500;
  EXPECT_EQ(dcfu_check_dir_name(&movie(), w("600MEDIA").data(), nullptr), -1);
  EXPECT_EQ(dcfu_is_default_dir(&movie(), w("101MEDIA").data()), 0);
  // The default folder name must match in case, unlike the conversion from a name to an index.
  EXPECT_EQ(dcfu_is_default_dir(&movie(), w("101media").data()), -1);
}

// The pool holds each drive's roots at its slot: the letter's slot, not
// letter - 'A', decides; an unknown letter has no root.
TEST_F(DcfNames, RootOfAPathByTheDrivesSlot)
{
  // The position is slot * 4 + extension class: L: is slot 3 and MP4 class 2, so 14.
  struct {
    const char *path;
    int pos;
  } cases[] = {
      {"D:\\DCIM\\100MEDIA\\VEXI0001.MP4", 2 * 4 + 2}, {"L:\\DCIM\\100MEDIA\\VEXI0001.MP4", 3 * 4 + 2},
      {"i:\\DCIM\\100MEDIA\\VEXI0001.JPG", 4 * 4 + 0}, {"A:\\DCIM\\100MEDIA\\VEXI0001.WAV", 0 * 4 + 1},
      {"Z:\\DCIM\\100MEDIA\\VEXI0001.MP4", -1},        {"D:\\DCIM\\100MEDIA\\VEXI0001.TXT", -1}};
  for (auto &c : cases) {
    dcf_root_t *r = nullptr;
    EXPECT_EQ(dcfu_check_dcfr_by_fn(&ctx, w(c.path).data(), &r), c.pos) << c.path;
    // Only the roots of D: are filled in, yet A:, L: and I: get theirs: this lookup goes by letter
    // and extension and does not ask whether the root is in use.
    EXPECT_EQ(r, c.pos < 0 ? nullptr : &pool[c.pos]) << c.path;
  }
  EXPECT_EQ(dcfu_check_proot_by_fn(&ctx, w("D:\\DCIM\\100MEDIA\\VEXI0001.MP4").data(), DCF_POOL), 10);
  // Unlike the lookup above, this one also needs the folder's free name to match the root's MEDIA.
  EXPECT_EQ(dcfu_check_proot_by_fn(&ctx, w("D:\\DCIM\\100OTHER\\VEXI0001.MP4").data(), DCF_POOL), -1);
}

// The pieces of a path: the folder digits rewritten in place, the folder's
// free name, folder and base name with their refusals, the segment digits.
TEST_F(DcfNames, PathPieces)
{
  auto p = w("D:\\DCIM\\100MEDIA\\VE070012.MP4");
  // Only the digit count limits the number here: 7 is written as 007 although it lies below
  // min_dir_num, while 1000 does not fit three digits and leaves the 007 in place.
  EXPECT_EQ(dcfu_set_dir_num(&movie(), p.data(), 7), 0);
  EXPECT_EQ(n(p.data()), "D:\\DCIM\\007MEDIA\\VE070012.MP4");
  EXPECT_EQ(dcfu_set_dir_num(&movie(), p.data(), 1000), -1);
  EXPECT_EQ(dcfu_get_dir_num(&movie(), p.data()), 7);

  uint16_t out[DCF_PATH_CHARS] = {};
  struct {
    const char *path;
    int rc;
    // A free name may have up to eight characters; nine give -2, and a path without a folder gives
    // -1.
    const char *free_name;
  } names[] = {{"D:\\DCIM\\101ABC_E\\VEXI0001.MP4", 0, "ABC_E"},
               {"D:\\DCIM\\101ABCDEFGH\\VEXI0001.MP4", 0, "ABCDEFGH"},
               {"D:\\DCIM\\101ABCDEFGHI\\VEXI0001.MP4", -2, ""},
               {"VEXI0001.MP4", -1, ""}};
  for (auto &c : names) {
    EXPECT_EQ(dcfu_get_dir_free_name(&movie(), w(c.path).data(), out), c.rc) << c.path;
    if (c.rc == 0) {
      EXPECT_EQ(n(out), c.free_name);
    }
  }

  uint16_t folder[DCF_PATH_CHARS] = {}, base[32] = {};
  // The folder part is 203 characters long, which is the -3 case below.
  std::string deep = "D:\\" + std::string(200, 'F') + "\\VEXI0001.MP4";
  struct {
    std::string path;
    int rc;
  } splits[] = {{"D:\\DCIM\\100MEDIA\\VEXI0001_SMALL.MP4", 0},
                {"VEXI0001.MP4", -1},
                {"D:\\DCIM\\100MEDIA\\VEXI0001", -2},
                {deep, -3},
                {"D:\\DCIM\\100MEDIA\\VEXI0001_SMALL_LONG.MP4", -4}};
  for (auto &c : splits)
    EXPECT_EQ(dcfu_split_path(w(c.path).data(), folder, base), c.rc) << c.path;
  // Split again because the loop ended on a refused path. The folder comes back without the
  // trailing backslash that dcfu_index_to_fn leaves on its folder, and base feeds the segment
  // check below.
  ASSERT_EQ(dcfu_split_path(w("D:\\DCIM\\100MEDIA\\VE020003.MP4").data(), folder, base), 0);
  EXPECT_EQ(n(folder), "D:\\DCIM\\100MEDIA");
  EXPECT_EQ(n(base), "VE020003.MP4");

  EXPECT_EQ(dcfu_get_segment_str(&movie(), base, out), 0);
  EXPECT_EQ(n(out), "02");
  EXPECT_EQ(dcfu_get_segment_str(&movie(), w("VEXI0003.MP4").data(), out), -1);
}

// A configuration finds the root it made: the same mode, path with its
// customer folder, free name, prefix (case counts) and digits.
TEST_F(DcfNames, RootOfAConfiguration)
{
  dcf_config_t c{};
  c.naming_mode = 0;
  c.dir_digits = 3;
  c.file_digits = 4;
  c.root_type = 2;
  dcfu_wstr(c.root_path, "D:\\");
  dcfu_wstr(c.dir_prefix, "MEDIA");
  dcfu_wstr(c.file_prefix, "VEXI");
  dcfu_wstr(c.customer_dcim, "DCIM");
  // The drive path and customer folder join to D:\DCIM. The type is not compared: the
  // configuration asks for type 2, but the first of the four otherwise equal roots, at position 8,
  // is the answer.
  EXPECT_EQ(dcfu_find_root_by_config(&ctx, &c, DCF_POOL), dcfu_drive_slot_base(2));
  // The first 8 roots are positions 0 to 7, just short of the match.
  EXPECT_EQ(dcfu_find_root_by_config(&ctx, &c, dcfu_drive_slot_base(2)), -1) << "only the first n roots";
  struct {
    void (*change)(dcf_config_t *);
  } misses[] = {{[](dcf_config_t *x) { dcfu_wstr(x->file_prefix, "vexi"); }},
                {[](dcf_config_t *x) { dcfu_wstr(x->dir_prefix, "OTHER"); }},
                {[](dcf_config_t *x) { dcfu_wstr(x->customer_dcim, "DCIX"); }},
                {[](dcf_config_t *x) { x->file_digits = 5; }},
                {[](dcf_config_t *x) { x->naming_mode = 1; }}};
  for (auto &m : misses) {
    // Each change is made to a fresh copy, so every miss has exactly one cause.
    dcf_config_t x = c;
    m.change(&x);
    EXPECT_EQ(dcfu_find_root_by_config(&ctx, &x, DCF_POOL), -1);
  }
  // The whole path with a trailing backslash and no customer folder describes the same root.
  dcfu_wstr(c.root_path, "D:\\DCIM\\");
  c.customer_dcim[0] = 0;
  EXPECT_EQ(dcfu_find_root_by_config(&ctx, &c, DCF_POOL), dcfu_drive_slot_base(2));
}

TEST(DcfBitmap, FileNumbersAndFolders)
{
  // 1250 bytes hold 10000 bits, one for each file number up to 10000.
  uint8_t bits[1250] = {};
  dcf_dir_info_t b{};
  b.dir_num = 100;
  b.len = sizeof bits;
  b.bits = bits;
  EXPECT_EQ(dcfu_bm_first_free_index(&b), dcfu_make_index(100, 1));
  // File number 0 stands for none: an empty bitmap has last set number 0, and its last index is
  // the folder with file 0.
  EXPECT_EQ(dcfu_bm_last_set(&b), 0);
  EXPECT_EQ(get_last_file_index(&b), dcfu_make_index(100, 0));
  for (int i = 9; i <= 20; i++)
    ASSERT_EQ(dcfu_bm_set(&b, i), 0);
  EXPECT_EQ(dcfu_bm_prev_clear(&b, 20), 8);
  // The search starts beside the given number: 20 is set itself, but the answer is 19.
  EXPECT_EQ(dcfu_bm_prev_set(&b, 20), 19);
  EXPECT_EQ(dcfu_bm_next_set(&b, 0), 9);
  EXPECT_EQ(dcfu_bm_next_clear(&b, 9), 21);
  EXPECT_EQ(dcfu_bm_set_index(&b, dcfu_make_index(100, 30)), 0);
  // Setting a number that is already set is reported as -1, so a caller can notice a duplicate.
  EXPECT_EQ(dcfu_bm_set_index(&b, dcfu_make_index(100, 30)), -1);
  // File 30 is set, but the index names folder 101 and this bitmap belongs to 100.
  EXPECT_EQ(dcfu_bm_test_index(&b, dcfu_make_index(101, 30)), 0);
  EXPECT_EQ(dcfu_bm_last_set(&b), 30);
  memset(bits, 0xff, sizeof bits);
  bits[1249] = 0xfe;  // 10000 free
  // The only clear bit belongs to 10000, which has five digits, so the search reports a full
  // folder instead of returning it.
  EXPECT_EQ(dcfu_bm_next_free_index(&b, dcfu_make_index(100, 1)), -1);
  dcf_dir_group_t g{};
  dcfu_dir_set(&g, 100);
  dcfu_dir_set(&g, 999);
  dcfu_dir_set(&g, 50);  // below the bitmap: no effect
  EXPECT_EQ(dcfu_dir_first_used(&g), 100);
  EXPECT_EQ(dcfu_dir_last_used(&g), 999);
  EXPECT_EQ(dcfu_dir_next_used(&g, 100), 999);
  EXPECT_EQ(dcfu_dir_prev_used(&g, 999), 100);
  EXPECT_EQ(dcfu_dir_count(&g), 2);
}

// A middle entry leaves the ring from where it is; the ring keeps the
// others in order and holds at most 15.
TEST(DcfRing, RemovesFromAnyPosition)
{
  dcf_pending_ring_t ring;
  dcf_ring_init(&ring);
  // Equal head and tail mean empty at any position, so both can be moved by hand. It also means
  // that a full ring must leave a slot unused.
  ring.head = ring.tail = 14;  // across the wrap
  for (int i = 1; i <= 15; i++)
    ASSERT_EQ(dcf_ring_push(&ring, i), 0);
  EXPECT_EQ(dcf_ring_push(&ring, 16), -1);
  // The removals cover the middle, a value already gone, the oldest and the newest entry.
  EXPECT_EQ(dcf_ring_remove(&ring, 7), 0);
  EXPECT_EQ(dcf_ring_remove(&ring, 7), -1);
  EXPECT_EQ(dcf_ring_remove(&ring, 1), 0);
  EXPECT_EQ(dcf_ring_remove(&ring, 15), 0);
  std::vector<int> left;
  for (uint32_t p = ring.head; p != ring.tail; p = (p + 1) % DCF_RING_SLOTS)
    left.push_back(ring.slot[p]);
  EXPECT_EQ(left, (std::vector<int>{2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14}));
  // Removal frees room, so the ring that refused 16 accepts an entry again.
  EXPECT_EQ(dcf_ring_push(&ring, 20), 0);
  EXPECT_EQ(dcf_ring_contains(&ring, 20), 1);
}

}  // namespace
