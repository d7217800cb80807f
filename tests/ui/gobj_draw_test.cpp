// The engine draws text, bitmap and shape objects from the resource files
// into the OSD through the graphics manager: glyph pixels in the outline
// and body colours at the aligned position, cut at the canvas edge; bitmaps
// with their transparent index left out; bordered and filled rectangles;
// and the rectangle refusal of a border that leaves no inside.
#include <string.h>

#include <vector>

#include "comsvc/util/print_capture.h"
#include "fio/ff/ff.h"
#include "fio/nand/nand_fixture.h"
#include "fio/romfs/romfs.h"
#include "fio/romfs/romfs_fixture.h"
#include "gui_res_fixture.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/start/mw_start.h"
#include "ui/gobj_draw.h"
#include "ui/gobj_engine.h"

using namespace nandtest;
using namespace romfstest;
using namespace guitest;

namespace {

constexpr int OSD_W = 320, OSD_H = 240;
// String 5 is a run-time slot's text padded with blanks to its room.
const std::vector<language> LANGS = {
    {u" ", u"English", u"Record", u"abc~d", u"ABCDE", u"Pad                    "},
    {u" ", u"Englisch", u"Aufnahme", UNTRANSLATED, UNTRANSLATED, UNTRANSLATED}};

// As the graphics manager's set-string call takes its text.
struct string_req {
  int32_t index;
  const uint16_t *text;
};
const std::vector<picture> PICS = {
    {5, 3, {1, 1, 1, 2, 3, 4, 4, 5, 6, 6, 7, 7, 7, 7, 7}},
    {3, 2, {9, 0xff, 9, 0xff, 0xff, 8}},
};

struct obj {
  int id, layer;
  uint16_t kind;  // kind | alignment | sub-kind
  uint16_t colour;
  uint32_t value;
  int x, y, w, h;
  uint16_t flags;
};

const obj OBJS[] = {
    {1, 1, GOBJ_KIND_TEXT | 0x50, 0x2021, 3, 10, 10, 100, 8, 0},    // "abc~d" left, top
    {2, 1, GOBJ_KIND_TEXT | 0x70, 0x2223, 2, 100, 100, 60, 20, 0},  // "Record" centred
    {3, 1, GOBJ_KIND_TEXT | 0x50, 0x2425, 4, 312, 200, 40, 8, 0},   // "ABCDE" cut at the canvas edge
    {4, 0, GOBJ_KIND_SHAPE | 1, 0x3031, 2, 55, 55, 20, 10, 0},      // border 2, filled
    {5, 2, GOBJ_KIND_BITMAP | 4, 0, 0, 150, 20, 40, 40, 0},
    {6, 2, GOBJ_KIND_BITMAP | 4, 0, 1, 56, 56, 3, 2, 0},  // over the shape: its 0xff lets it show
    {7, 0, GOBJ_KIND_SHAPE | 1, 0x4041, 0x00030001, 200, 150, 10, 10, 0x20},  // border only, 3 rows, 1 column
    {8, 1, GOBJ_KIND_TEXT | 0x70, 0x2627, 5, 200, 100, 40, 20, 0},            // "Pad" and its blanks centred
};
constexpr int COUNT = 9;

// The canvas as the objects should draw it over the fill 0.
std::vector<uint8_t> expected()
{
  std::vector<uint8_t> c(OSD_W * OSD_H, 0);
  auto set = [&](int x, int y, uint8_t v) {
    if (x >= 0 && y >= 0 && x < OSD_W && y < OSD_H)
      c[size_t(y) * OSD_W + size_t(x)] = v;
  };
  auto rect = [&](int x0, int y0, int x1, int y1, uint8_t v) {
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++)
        set(x, y, v);
  };
  // Layer 0: the two rectangles.
  rect(55, 55, 74, 64, 0x30);
  rect(57, 57, 72, 62, 0x31);
  rect(200, 150, 209, 152, 0x40);
  rect(200, 157, 209, 159, 0x40);
  rect(200, 153, 200, 156, 0x40);
  rect(209, 153, 209, 156, 0x40);
  // Layer 1: texts, each glyph pixel (strip column + row) % 3: 1 body, 2 outline.
  auto text = [&](const std::u16string &s, int x, int y, uint16_t colour) {
    for (char16_t ch : s) {
      int col = 0;
      for (uint16_t k = FONT_FIRST; k < ch; k++)
        col += test_width(k);
      for (int gy = 0; gy < FONT_HEIGHT; gy++)
        for (int gx = 0; gx < test_width(ch); gx++) {
          int v = (col + gx + gy) % 3;
          if (v)
            set(x + gx, y + gy, uint8_t(v == 1 ? colour & 0xff : colour >> 8));
        }
      x += test_width(ch);
    }
  };
  text(u"abc?d", 10, 10, 0x2021);
  text(u"Record", 100 + (60 - 18) / 2, 100 + (20 - FONT_HEIGHT) / 2, 0x2223);
  text(u"ABCDE", 312, 200, 0x2425);
  // The padding is neither measured nor drawn: "Pad" alone, centred on one
  // line in the whole box (with the blanks it would not fit one line).
  text(u"Pad", 200 + (40 - 9) / 2, 100 + (20 - FONT_HEIGHT) / 2, 0x2627);
  // Layer 2: the bitmaps, the second without its transparent pixels.
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 5; x++)
      set(150 + x, 20 + y, PICS[0].px[size_t(y) * 5 + size_t(x)]);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++)
      if (uint8_t v = PICS[1].px[size_t(y) * 3 + size_t(x)]; v != 0xff)
        set(56 + x, 56 + y, v);
  return c;
}

class GobjDrawTest : public NandTest {};

}  // namespace

TEST_F(GobjDrawTest, TextsBitmapsAndRectanglesLandOnTheirPixels)
{
  gobj_t objs[COUNT];
  gobj_t *ptrs[COUNT];
  memset(objs, 0, sizeof objs);
  objs[0].w = OSD_W, objs[0].h = OSD_H;
  objs[0].header = GUI_SRC_ROMFS;  // the font source
  objs[0].value = FONT_HEIGHT;     // the default font height
  objs[0].colour = '?';            // the replacement character
  for (const obj &o : OBJS) {
    gobj_t &g = objs[o.id];
    g.header = uint16_t(o.kind | o.layer << GOBJ_LAYER_SHIFT);
    g.colour = o.colour, g.value = o.value, g.shown = o.flags;
    g.x = uint16_t(o.x), g.y = uint16_t(o.y), g.w = uint16_t(o.w), g.h = uint16_t(o.h);
  }
  for (int i = 0; i < COUNT; i++)
    ptrs[i] = &objs[i];
  gfx_layout_t layout = {COUNT, ptrs};

  std::vector<uint8_t> got;
  int refused = 0, kept = -1;
  struct {
    int by_channel, by_height, no_height, warned, after_switch, language, bad_language, record_pixels;
    std::u16string cut;
    int held, released, shown_after, layer_after, release_text;
  } cmd{};
  make_chip(nand_chip_board_geom);
  write_rom(chip, pack({{"fonts.bin", font_file()},
                        {"strings.bin", strings_file(LANGS)},
                        {"bitmaps.bin", bitmaps_file(PICS)}},
                       tmp_dir("gobj-draw")));
  boot([&] {
    ff_init_tables();
    ASSERT_EQ(romfs_init(), 0);
    mw_init();
    gobj_res_reset();
    ASSERT_EQ(gobj_load_fonts_rom(), 0);
    ASSERT_EQ(gobj_load_strings_rom(), 0);
    ASSERT_EQ(gobj_load_bitmaps_rom(), 0);
    ASSERT_EQ(mw_gfx_cmd(MW_GFX_SET, int32_t(MW_GFX_PARAM_SW_SCALER), 0), 0);
    ASSERT_EQ(mw_gfx_cmd(MW_GFX_SET_LAYOUTS, 1, mw_cmd_arg(&layout)), 0);
    for (const obj &o : OBJS)
      ASSERT_EQ(mw_gfx_cmd(MW_GFX_SHOW, 0, o.id), 0) << o.id;
    display_osd_t *osd = mw_disp_cmd_get_osd(0);
    ASSERT_NE(osd, nullptr);
    ASSERT_EQ(osd->width, OSD_W);
    ASSERT_EQ(osd->height, OSD_H);
    const uint8_t *buf = gobj_draw_buffer(0) ? osd->buf_b : osd->buf_a;
    for (int y = 0; y < OSD_H; y++)
      got.insert(got.end(), buf + size_t(y) * osd->pitch, buf + size_t(y) * osd->pitch + OSD_W);

    // The graphics manager's string calls: widths by channel and by font
    // height, a set-string cut to the stored length, the language switch.
    cmd.by_channel = mw_gfx_cmd(MW_GFX_GET_STRING_WIDTH, 2, 0);
    cmd.by_height = mw_gfx_cmd(MW_GFX_GET_STRING_WIDTH, 2, FONT_HEIGHT);
    int warned = print_capture::count("WARNING: Cannot get string width by given font height 7");
    cmd.no_height = mw_gfx_cmd(MW_GFX_GET_STRING_WIDTH, 2, 7);
    cmd.warned = print_capture::count("WARNING: Cannot get string width by given font height 7") - warned;
    const uint16_t xyz[] = {'X', 'Y', 'Z', 'X', 'Y', 'Z', 'X', 'Y', 'Z', 0};
    string_req q = {4, xyz};
    ASSERT_EQ(mw_gfx_cmd(MW_GFX_GET_STRING, 0, mw_cmd_arg(&q)), 0);
    cmd.cut = text(gobj_get_string(4));
    cmd.bad_language = mw_gfx_cmd(MW_GFX_LANGUAGE, 2, 0);
    ASSERT_EQ(mw_gfx_cmd(MW_GFX_LANGUAGE, 1, 0), 0);
    cmd.language = gobj_get_language();
    cmd.after_switch = mw_gfx_cmd(MW_GFX_GET_STRING_WIDTH, 2, 0);
    // "Aufnahme" is drawn centred where "Record" was, 3 pixels wider on each
    // side: columns 118-120 and 139-141.
    for (int y = 108; y < 112; y++)
      for (int x : {118, 119, 120, 139, 140, 141})
        cmd.record_pixels += buf[size_t(y) * osd->pitch + size_t(x)] != 0;

    // A layout reset hides everything and gives back the bitmaps drawn.
    cmd.held = gobj_bmp_load_count(0, 0) + gobj_bmp_load_count(0, 1);
    ASSERT_EQ(gobj_layout_reset(0), 0);
    cmd.released = gobj_bmp_load_count(0, 0) + gobj_bmp_load_count(0, 1);
    cmd.shown_after = objs[5].shown & 4, cmd.layer_after = gobj_get_channel(0)->layer[2].count;
    cmd.release_text = gobj_bitmap_obj_release(0, 1);

    // A border that leaves no inside is refused and draws nothing.
    uint8_t row[8] = {0};
    uint8_t *rows[2] = {row, row};
    gobj_set_target(rows, 8, 2);
    gobj_rect_t r = {0, 0, 7, 1};
    gobj_style_t s = {5, 6, 0, 1};
    int before = print_capture::count("Horizontal line width is too large");
    EXPECT_EQ(gobj_draw_rect(&r, &s, 2), -1);
    refused = print_capture::count("Horizontal line width is too large") - before;
    kept = row[0];
    gobj_set_target(nullptr, 0, 0);
    gobj_res_reset();
  });
  std::vector<uint8_t> want = expected();
  ASSERT_EQ(got.size(), want.size());
  int diff = 0;
  for (size_t i = 0; i < want.size(); i++)
    if (got[i] != want[i] && diff++ < 10)
      ADD_FAILURE() << "pixel (" << i % OSD_W << ", " << i / OSD_W << "): " << int(got[i]) << ", not "
                    << int(want[i]);
  EXPECT_EQ(diff, 0);
  EXPECT_EQ(cmd.by_channel, 18);  // "Record": six letters of 3
  EXPECT_EQ(cmd.by_height, 18);
  EXPECT_EQ(cmd.no_height, -1);
  EXPECT_EQ(cmd.warned, 1);
  EXPECT_EQ(cmd.cut, u"XYZXY");
  EXPECT_EQ(cmd.bad_language, -1);
  EXPECT_EQ(cmd.language, 1);
  EXPECT_EQ(cmd.after_switch, 24);
  EXPECT_GT(cmd.record_pixels, 8);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(kept, 0);
  EXPECT_EQ(cmd.held, 2);
  EXPECT_EQ(cmd.released, 0);
  EXPECT_EQ(cmd.shown_after, 0);
  EXPECT_EQ(cmd.layer_after, 0);
  EXPECT_EQ(cmd.release_text, -1);  // a text object holds no bitmap
}
