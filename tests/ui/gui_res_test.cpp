// The GUI's resource readers over files in ROMFS: strings with the language
// fallback and the bounded run-time texts, bitmaps decoded and counted,
// fonts with on-demand pages, replacement characters and line breaking, and
// refused files that leave what was loaded.
#include <stdlib.h>
#include <unistd.h>

#include <functional>

#include "fio/ff/ff.h"
#include "fio/nand/nand_fixture.h"
#include "fio/romfs/romfs.h"
#include "fio/romfs/romfs_fixture.h"
#include "gui_res_fixture.h"
#include "comsvc/util/print_capture.h"

using namespace nandtest;
using namespace romfstest;
using namespace guitest;

namespace {

const std::vector<language> LANGS = {
    {u" ", u"English", u"Record", u"abc~d"},
    {u" ", u"РУССКИЙ ЯЗЫК", UNTRANSLATED, u"ab"},
    {u" ", UNTRANSLATED, u"Запись", UNTRANSLATED},
};

// Pixels of two bitmaps: runs, literals and a row that is one run.
const std::vector<picture> PICS = {
    {5, 3, {1, 1, 1, 2, 3, 4, 4, 5, 6, 6, 7, 7, 7, 7, 7}},
    {3, 2, {9, 8, 9, 0xff, 0xff, 0xff}},
};

class GuiResTest : public NandTest {
protected:
  // Boots with a ROMFS that holds the given files.
  void with_rom(const tree &t, std::function<void()> body)
  {
    if (chip) {  // the chip of the previous round
      nand_ctrl_model_set_chip(nullptr);
      nand_chip_close(chip);
      chip = nullptr;
    }
    make_chip(nand_chip_board_geom);
    write_rom(chip, pack(t, tmp_dir("gui-res")));
    boot([&] {
      ff_init_tables();
      ASSERT_EQ(romfs_init(), 0);
      gobj_res_reset();
      body();
      gobj_res_reset();
    });
  }

  tree good() const
  {
    return {{"fonts.bin", font_file()},
            {"strings.bin", strings_file(LANGS)},
            {"bitmaps.bin", bitmaps_file(PICS)}};
  }
};

TEST_F(GuiResTest, StringsFallBackToLanguageZeroAndRunTimeTextsAreCutToTheStoredLength)
{
  with_rom(good(), [&] {
    ASSERT_EQ(gobj_load_strings_rom(), 0);
    EXPECT_EQ(text(gobj_get_string(1)), u"English");
    ASSERT_EQ(gobj_set_language(1), 0);
    EXPECT_EQ(text(gobj_get_string(1)), u"РУССКИЙ ЯЗЫК");
    EXPECT_EQ(text(gobj_get_string(2)), u"Record");  // not translated
    ASSERT_EQ(gobj_set_language(2), 0);
    EXPECT_EQ(text(gobj_get_string(1)), u"English");
    EXPECT_EQ(text(gobj_get_string(2)), u"Запись");
    EXPECT_EQ(gobj_get_string(4), nullptr);
    EXPECT_EQ(gobj_set_language(3), -1);
    EXPECT_EQ(gobj_get_language(), 2);

    // A text longer than the stored string is cut; its neighbour keeps its text.
    const uint16_t longer[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0};
    ASSERT_EQ(gobj_set_string(0, 2, longer), 0);
    ASSERT_EQ(gobj_set_language(0), 0);
    EXPECT_EQ(text(gobj_get_string(2)), u"123456");
    EXPECT_EQ(text(gobj_get_string(3)), u"abc~d");
    const uint16_t shorter[] = {'x', 0};
    ASSERT_EQ(gobj_set_string(0, 2, shorter), 0);
    EXPECT_EQ(text(gobj_get_string(2)), u"x");
    ASSERT_EQ(gobj_set_string(0, 2, longer), 0);
    EXPECT_EQ(text(gobj_get_string(2)), u"123456");  // the stored string's own length, not the last text's
  });
}

TEST_F(GuiResTest, BitmapsDecodeToTheirPixelsAndAReleasedBitmapIsReadAgain)
{
  with_rom(good(), [&] {
    ASSERT_EQ(gobj_load_bitmaps_rom(), 0);
    for (int i = 0; i < 2; i++) {
      const gui_bmp_t *b = gobj_load_one_bmp_rom(0, i);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->flags, 0x11);
      EXPECT_EQ(b->transparent & 0xff, 0xffu);
      ASSERT_EQ(b->width, PICS[i].w);
      ASSERT_EQ(b->height, PICS[i].h);
      bytes got;
      for (uint32_t y = 0; y < b->height; y++) {
        bytes row(b->width);
        ASSERT_EQ(gui_bmp_row(b, y, row.data()), 0);
        got.insert(got.end(), row.begin(), row.end());
      }
      EXPECT_EQ(got, PICS[i].px) << i;
    }
    EXPECT_EQ(gobj_load_one_bmp_rom(0, 2), nullptr);
    EXPECT_EQ(gobj_bmp_load_count(0, 0), 1);
    EXPECT_EQ(gobj_load_one_bmp_rom(0, 0), gobj_load_one_bmp_rom(0, 0));
    EXPECT_EQ(gobj_release_one_bmp(0, 0), 0);
    EXPECT_EQ(gobj_bmp_load_count(0, 0), 0);
    EXPECT_EQ(gobj_release_one_bmp(0, 0), -1);  // nothing left to release: no double free
    EXPECT_EQ(gobj_bmp_load_count(0, 0), 0);
    EXPECT_NE(gobj_load_one_bmp_rom(0, 0), nullptr);
    EXPECT_EQ(gobj_bmp_load_count(0, 0), 1);
  });
}

TEST_F(GuiResTest, FontPagesLoadOnDemandAndAMissingGlyphIsReplacedInTheStoredString)
{
  with_rom(good(), [&] {
    ASSERT_EQ(gobj_load_fonts_rom(), 0);
    ASSERT_EQ(gobj_load_strings_rom(), 0);
    EXPECT_EQ(gobj_page_chain(0), nullptr);
    ASSERT_EQ(gobj_load_font_page(0, GUI_SRC_ROMFS, FONT_HEIGHT, '?'), 0);
    const gui_page_t *chain = gobj_page_chain(0);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(gobj_page_height(chain), FONT_HEIGHT);
    EXPECT_EQ(chain->loaded, FONT_HEIGHT);

    // '~' has no glyph: it becomes the replacement, and stays so.
    const uint16_t *t = gobj_prepare_string(0, 3, FONT_HEIGHT, GUI_SRC_ROMFS);
    EXPECT_EQ(text(t), u"abc?d");
    EXPECT_EQ(text(gobj_get_string(3)), u"abc?d");
    EXPECT_EQ(gobj_text_width(chain, t, 100), 15);
    EXPECT_EQ(gobj_text_width(chain, t, 2), 6);
    // Cyrillic lies outside every font: replaced and measured as '?'.
    ASSERT_EQ(gobj_set_language(1), 0);
    t = gobj_prepare_string(0, 1, FONT_HEIGHT, GUI_SRC_ROMFS);
    EXPECT_EQ(text(t), u"??????? ????");
    EXPECT_EQ(gobj_text_width(chain, t, 100), 11 * 3 + 2);

    // The glyph strip: columns of 'b' start after 'a' and carry the pattern.
    int adv = 0, col = -1;
    const gui_page_t *p = gobj_glyph(chain, 'b', &adv, &col);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(adv, 3);
    int expect_col = 0;
    for (uint16_t c = FONT_FIRST; c < 'b'; c++)
      expect_col += test_width(c);
    EXPECT_EQ(col, expect_col);
    for (int y = 0; y < FONT_HEIGHT; y++) {
      int x = col + 1;
      EXPECT_EQ((p->strip[y * p->pitch + x / 4] >> (6 - 2 * (x % 4))) & 3, (x + y) % 3);
    }
  });
}

TEST_F(GuiResTest, LinesBreakAfterTheLastBreakCharacterOrBeforeTheCharacterThatOverflows)
{
  with_rom(good(), [&] {
    ASSERT_EQ(gobj_load_fonts_rom(), 0);
    ASSERT_EQ(gobj_load_font_page(0, GUI_SRC_ROMFS, FONT_HEIGHT, '?'), 0);
    const gui_page_t *chain = gobj_page_chain(0);
    // Widths: letters 3, blank 2, comma 1, hyphen 2. next = -1: the text ends on this line.
    struct {
      std::u16string s;
      int limit;
      int next;
    } cases[] = {
        {u"abcdef", 10, 3},  // no break: the line ends before the character that reaches the limit
        {u"ab, cd", 11, 4},  // the blank was the last break: the next line starts with c
        {u"ab-cd", 12, 3},   // a hyphen stays on the line that ends
        {u"abc", 2, 1},      // one character alone over the limit still makes a line
        {u"ab\r\ncd", 100, 4}, {u"ab\rcd", 100, 3},
        {u"ab\ncd", 100, 3},   {u"ab\n", 100, -1},  // a final LF ends the text
        {u"abc", 100, -1},     {u"", 100, -1},
    };
    for (auto &c : cases) {
      std::vector<uint16_t> s(c.s.begin(), c.s.end());
      s.push_back(0);
      const uint16_t *end = gobj_find_line_end(chain, s.data(), s.data(), c.limit, 1);
      EXPECT_EQ(end ? int(end - s.data()) : -1, c.next) << std::string(c.s.begin(), c.s.end());
    }
  });
}

// Each fault of a file is refused with a message, and the resources loaded
// before stay usable.
TEST_F(GuiResTest, BadFilesAreRefusedAndKeepWhatWasLoaded)
{
  bytes fonts = font_file(), strings = strings_file(LANGS), bitmaps = bitmaps_file(PICS);
  uint32_t page_rec = GUI_FONTS_HDR_SIZE + GUI_FONT_REC_SIZE;
  uint32_t bmp0 = get_le32(bitmaps.data() + GUI_BITMAPS_HDR_SIZE);
  uint32_t lang1 = get_le32(strings.data() + GUI_STRINGS_HDR_SIZE + 4 * 4);
  struct {
    const char *what;
    int file;  // 0 fonts, 1 strings, 2 bitmaps
    std::function<void(bytes &)> edit;
  } cases[] = {
      {"font magic", 0, [](bytes &v) { put16(v, 0, 0x4321); }},
      {"font version", 0, [](bytes &v) { put16(v, 2, 0x0200); }},
      {"font page record size", 0, [](bytes &v) { put16(v, 6, 20); }},
      {"font count above the table", 0, [](bytes &v) { put16(v, 132, 200); }},
      {"font's last page past the pages", 0, [](bytes &v) { put16(v, GUI_FONTS_HDR_SIZE + 4, 1); }},
      {"page data past the end", 0, [&](bytes &v) { put32(v, page_rec + 12, uint32_t(v.size()) - 10); }},
      {"page size huge", 0, [&](bytes &v) { put32(v, page_rec + 20, 0xfffffff0u); }},
      {"page too small for its strip", 0, [&](bytes &v) { put16(v, page_rec + 4, 4000); }},
      {"advance table goes back", 0, [&](bytes &v) { put16(v, page_rec + 24 + 2 * 5, 0); }},
      {"truncated font file", 0, [](bytes &v) { v.resize(100); }},
      {"string magic", 1, [](bytes &v) { put16(v, 0, 0); }},
      {"string languages above the table", 1, [](bytes &v) { put16(v, 6, 40); }},
      {"language block past the end", 1,
       [&](bytes &v) { put32(v, GUI_STRINGS_HDR_SIZE + 12 + 4, 0x7ffffff0); }},
      {"text area past the end", 1, [&](bytes &v) { put32(v, GUI_STRINGS_HDR_SIZE + 4, 0x10000); }},
      {"string offset outside its area", 1, [&](bytes &v) { put32(v, lang1 + 4, 0x1000); }},
      {"odd string offset", 1, [&](bytes &v) { put32(v, lang1 + 4, 3); }},
      {"bitmap magic", 2, [](bytes &v) { put16(v, 0, 0x2346); }},
      {"bitmap entry size", 2, [](bytes &v) { put16(v, 6, 32); }},
      {"bitmap sets above the table", 2, [](bytes &v) { put16(v, 8, 9); }},
      {"bitmap record past the end", 2, [](bytes &v) { put32(v, GUI_BITMAPS_HDR_SIZE + 4, 0x1000); }},
      {"bitmap record in the table", 2, [](bytes &v) { put32(v, GUI_BITMAPS_HDR_SIZE, 8); }},
      {"run crosses the row's end", 2, [&](bytes &v) { v[bmp0 + GUI_BMP_HDR_SIZE] = 0x05; }},
      {"literals cross the row's end", 2, [&](bytes &v) { v[bmp0 + GUI_BMP_HDR_SIZE] = 0x85; }},
      {"bitmap wider than its data", 2, [&](bytes &v) { put16(v, bmp0 + 2, 50); }},
      {"coded size beside the record", 2, [&](bytes &v) { put32(v, bmp0 + 12, 3); }},
  };
  std::function<int(const uint8_t *, uint32_t)> check[] = {gui_fonts_check, gui_strings_check,
                                                           gui_bitmaps_check};
  const bytes *orig[] = {&fonts, &strings, &bitmaps};

  // Each case as a whole image.
  boot([&] {
    for (int f = 0; f < 3; f++)
      EXPECT_EQ(check[f](orig[f]->data(), uint32_t(orig[f]->size())), 0) << f;
    for (auto &c : cases) {
      bytes v = *orig[c.file];
      c.edit(v);
      int before = print_capture::count("refused");
      EXPECT_EQ(check[c.file](v.data(), uint32_t(v.size())), -1) << c.what;
      EXPECT_EQ(print_capture::count("refused"), before + 1) << c.what;
    }
  });

  // The readers: a good set is loaded, then the ROMFS is replaced by one
  // with the bad file. A fault of the header or the tables refuses the
  // whole file and keeps what was loaded; a fault of a piece read on demand
  // refuses that piece when it is first needed.
  const char *names[] = {"fonts.bin", "strings.bin", "bitmaps.bin"};
  for (auto &c : cases) {
    tree bad = good();
    c.edit(bad[names[c.file]]);
    with_rom(good(), [&] {
      ASSERT_EQ(gobj_load_fonts_rom(), 0);
      ASSERT_EQ(gobj_load_strings_rom(), 0);
      ASSERT_EQ(gobj_load_bitmaps_rom(), 0);
      ASSERT_EQ(gobj_load_font_page(0, GUI_SRC_ROMFS, FONT_HEIGHT, '?'), 0);
      const gui_bmp_t *kept = gobj_load_one_bmp_rom(0, 1);
      ASSERT_NE(kept, nullptr);
      write_rom(chip, pack(bad, tmp_dir("gui-res-bad")));
      ASSERT_EQ(romfs_init(), 0);
      int before = print_capture::count("refused");
      int rc = c.file == 0   ? gobj_load_fonts_rom()
               : c.file == 1 ? gobj_load_strings_rom()
                             : gobj_load_bitmaps_rom();
      if (rc != 0) {
        EXPECT_EQ(print_capture::count("refused"), before + 1) << c.what;
        EXPECT_EQ(text(gobj_get_string(1)), u"English") << c.what;
        EXPECT_EQ(gobj_load_one_bmp_rom(0, 1), kept) << c.what;
        EXPECT_EQ(gobj_text_width(gobj_page_chain(0), gobj_get_string(1), 100), 21) << c.what;
      } else if (c.file == 0) {
        ASSERT_EQ(gobj_load_font_page(0, GUI_SRC_ROMFS, FONT_HEIGHT, '?'), 0) << c.what;
        EXPECT_EQ(gobj_page_chain(0)->loaded, 0) << c.what;
        EXPECT_EQ(gobj_text_width(gobj_page_chain(0), gobj_get_string(1), 100), 0) << c.what;
      } else if (c.file == 1) {
        EXPECT_EQ(gobj_set_language(1), -1) << c.what;
        EXPECT_EQ(gobj_get_string(1), nullptr) << c.what;
      } else {
        EXPECT_EQ(gobj_load_one_bmp_rom(0, 0), nullptr) << c.what;
        EXPECT_NE(gobj_load_one_bmp_rom(0, 1), nullptr) << c.what;
      }
    });
  }
}

// The generated files: read by readers written from the layouts alone, and
// by the firmware's own reader from the board's ROMFS.
TEST(GuiResFiles, GeneratedStringsAndBitmapsReadBackByReadersOfTheirLayouts)
{
  std::string src = TEST_SOURCE_DIR, bin = TEST_BINARY_DIR;
  std::string py = "/usr/bin/python3 " + src + "/tests/ui/gui_res_files.py ";
  EXPECT_EQ(
      system((py + "strings " + src + "/ui/strings/strings.csv " + bin + "/resource/strings.bin").c_str()),
      0);
  // Other builds' test programs run beside this one: a folder of its own.
  std::string work = testing::TempDir() + "gui-bitmaps-" + std::to_string(getpid());
  EXPECT_EQ(system((py + "bitmaps " + src + "/tools/mkbitmaps/mkbitmaps.py " + work).c_str()), 0);
  EXPECT_EQ(system(("rm -rf " + work).c_str()), 0);
  EXPECT_EQ(system(("/usr/bin/python3 " + src + "/tests/ui/gui_fonts_pil.py " + bin +
                    "/resource/fonts.bin /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
                       .c_str()),
            0);
}

TEST_F(GuiResTest, TheGeneratedStringFileReadsThroughTheFirmwareReader)
{
  bytes strings = read_file(std::string(TEST_BINARY_DIR) + "/resource/strings.bin");
  bytes bitmaps = read_file(std::string(TEST_BINARY_DIR) + "/resource/bitmaps.bin");
  bytes fonts = read_file(std::string(TEST_BINARY_DIR) + "/resource/fonts.bin");
  ASSERT_FALSE(strings.empty());
  with_rom({{"fonts.bin", fonts}, {"strings.bin", strings}, {"bitmaps.bin", bitmaps}}, [&] {
    EXPECT_EQ(gui_fonts_check(fonts.data(), uint32_t(fonts.size())), 0);
    EXPECT_EQ(gui_strings_check(strings.data(), uint32_t(strings.size())), 0);
    EXPECT_EQ(gui_bitmaps_check(bitmaps.data(), uint32_t(bitmaps.size())), 0);
    ASSERT_EQ(gobj_load_strings_rom(), 0);
    ASSERT_EQ(gobj_load_bitmaps_rom(), 0);
    const gui_bmp_t *b190 = gobj_load_one_bmp_rom(0, 190);
    EXPECT_NE(b190, nullptr);
    // The file holds one set: a layout of another set draws from it.
    ASSERT_EQ(gobj_select_bitmap_set(0, 1), 0);
    EXPECT_EQ(gobj_load_one_bmp_rom(0, 190), b190);
    ASSERT_EQ(gobj_select_bitmap_set(0, 0), 0);
    EXPECT_EQ(text(gobj_get_string(0)), u" ");
    EXPECT_EQ(text(gobj_get_string(157)), u"English");
    EXPECT_EQ(text(gobj_get_string(162)), u"РУССКИЙ ЯЗЫК");
    ASSERT_EQ(gobj_set_language(5), 0);
    EXPECT_EQ(text(gobj_get_string(162)), u"РУССКИЙ ЯЗЫК");
    EXPECT_EQ(text(gobj_get_string(157)), u"English");  // not translated
    // A run-time slot holds its room and no more.
    std::vector<uint16_t> longer(60, 'x');
    longer.push_back(0);
    ASSERT_EQ(gobj_set_string(0, 218, longer.data()), 0);
    EXPECT_EQ(text(gobj_get_string(218)), std::u16string(32, u'x'));
    EXPECT_EQ(text(gobj_get_string(220)), std::u16string(32, u' '));

    // Every character of the Russian name has a glyph at height 24; a
    // character outside the font becomes the replacement.
    ASSERT_EQ(gobj_load_fonts_rom(), 0);
    ASSERT_EQ(gobj_load_font_page(0, GUI_SRC_ROMFS, 24, '?'), 0);
    EXPECT_EQ(text(gobj_prepare_string(0, 162, 24, GUI_SRC_ROMFS)), u"РУССКИЙ ЯЗЫК");
    const uint16_t kanji[] = {0x8a9e, 'A', 0};
    ASSERT_EQ(gobj_set_string(0, 220, kanji), 0);
    EXPECT_EQ(text(gobj_prepare_string(0, 220, 24, GUI_SRC_ROMFS)), u"?A");
    EXPECT_GT(gobj_text_width(gobj_page_chain(0), gobj_get_string(162), 100), 12 * 8);
  });
}

}  // namespace
