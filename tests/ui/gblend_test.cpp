// Graphics blending: the 4:2:0 chroma reduction of a 2 x 2 block, a bitmap
// rendered into an area's luma, chroma and alpha planes through the
// palette table in both chroma layouts and alternating pages, the
// shortage reports of a configuration and of a draw that does not fit,
// and a reconfiguration with fewer areas giving the planes back.
#include <string.h>

#include <string>
#include <vector>

#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/mw_fixture.h"
#include "mw/start/mw_start.h"
#include "ui/gblend.h"
#include "ui/gobj_draw.h"
#include "ui/gui_res.h"

TEST(Gblend, AChromaBlockKeepsItsMajorityOrNeutralPairsGiveTheOther)
{
  struct row {
    uint8_t a, b, c, d, want;
  } rows[] = {
      {0x30, 0x30, 0x30, 0x90, 0x30},  // three equal: the majority
      {0x30, 0x30, 0x90, 0x30, 0x30}, {0x30, 0x90, 0x30, 0x30, 0x30}, {0x90, 0x30, 0x30, 0x30, 0x30},
      {0x80, 0x80, 0x40, 0x40, 0x40},  // a neutral pair gives way to the other
      {0x40, 0x40, 0x80, 0x80, 0x40}, {0x60, 0x60, 0x40, 0x40, 0x50},  // two pairs: their average
      {0x80, 0x40, 0x80, 0x40, 0x40},                                  // columns: a = c, b = d
      {0x40, 0x80, 0x80, 0x40, 0x40},                                  // a = d, b = c: c is neutral, a stays
      {0x10, 0x20, 0x30, 0x44, 0x29},  // four different: the average, rounded down
  };
  for (const row &r : rows)
    EXPECT_EQ(gblend_reduce(r.a, r.b, r.c, r.d), r.want)
        << std::hex << int(r.a) << " " << int(r.b) << " " << int(r.c) << " " << int(r.d);
}

namespace {

// A run of three 5s, then the literals 1 2 3: 3 x 2.
struct mem_bmp {
  gui_bmp_t hdr;
  uint8_t coded[8];
} bmp = {{0, 8, 3, 2, 0, 0, 6}, {0x02, 5, 0x82, 1, 2, 3}};
const gui_bmp_t *layout0[] = {&bmp.hdr, nullptr};
const gui_bmp_t *const *const tables[] = {layout0};

constexpr uint32_t PLANE = 64 * 32;  // pitch 64 (3 rounds up to 32, then 64), height 32
constexpr uint32_t BG = 7;

uint32_t word(uint8_t alpha, uint8_t bg_alpha, uint8_t bg, uint8_t layout)
{
  return uint32_t(alpha) | uint32_t(bg_alpha) << 8 | uint32_t(bg) << 16 | uint32_t(layout) << 24;
}

gobj_t bitmap_obj()
{
  gobj_t o{};
  o.header = uint16_t(GOBJ_KIND_BITMAP | 0x70 | 1);  // centred: the area draws it at (0, 0) all the same
  o.x = 40, o.y = 40, o.w = 3, o.h = 2;
  return o;
}

}  // namespace

TEST(Gblend, ABitmapReachesTheLumaChromaAndAlphaPlanesOfTheNextPage)
{
  std::vector<uint8_t> rgb(768), val(256, 15);
  for (int i = 0; i < 256; i++)
    rgb[3 * i] = uint8_t(i * 3), rgb[3 * i + 1] = uint8_t(255 - i), rgb[3 * i + 2] = uint8_t(i * 7);
  struct {
    uint8_t pal[256][3];
    std::vector<uint8_t> y, c, a, c422;
    uint8_t page1, page2;
    bool second_in_first;
  } got{};
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              ASSERT_EQ(mw_disp_cmd_set_palette(rgb.data(), val.data()), 0);
              memcpy(got.pal, mw_disp_cmd_get_osd(0)->palette, sizeof got.pal);
              ASSERT_EQ(gobj_set_bitmap_source(tables, 1), 0);
              ASSERT_EQ(gobj_select_memory_bitmaps(0, 0), 0);
              ASSERT_EQ(gblend_area_create(), 0);
              ASSERT_EQ(gblend_init(64 * 1024), 0);
              const gb_config_t cfg[2] = {{word(0xc0, 0x10, BG, GBLEND_CHROMA_420), 6 * PLANE},
                                          {word(0xff, 0x00, BG, GBLEND_CHROMA_422), 6 * PLANE}};
              ASSERT_EQ(gblend_config(2, cfg), 0);
              gobj_t o = bitmap_obj();
              ASSERT_EQ(gblend_draw(0, &o, 0, 0, 0), 0);
              const gb_area_t *a = gblend_area(0);
              got.page1 = a->page;
              got.y.assign(a->luma.page2, a->luma.page2 + PLANE);
              got.c.assign(a->chroma.page2, a->chroma.page2 + PLANE / 2);
              got.a.assign(a->alpha.page2, a->alpha.page2 + PLANE);
              ASSERT_EQ(gblend_draw(0, &o, 0, 0, 0), 0);
              got.page2 = a->page;
              got.second_in_first = memcmp(a->luma.addr, got.y.data(), PLANE) == 0;
              ASSERT_EQ(gblend_draw(1, &o, 0, 0, 0), 0);
              const gb_area_t *b = gblend_area(1);
              got.c422.assign(b->chroma.page2, b->chroma.page2 + PLANE);
              ASSERT_EQ(gobj_set_bitmap_source(nullptr, 0), 0);
            }),
            0);
  EXPECT_EQ(got.page1, 1);
  EXPECT_EQ(got.page2, 0);
  EXPECT_TRUE(got.second_in_first);
  const uint8_t pix[2][3] = {{5, 5, 5}, {1, 2, 3}};
  auto Y = [&](int i) { return got.pal[i][0]; };
  auto Cb = [&](int i) { return got.pal[i][1]; };
  auto Cr = [&](int i) { return got.pal[i][2]; };
  ASSERT_EQ(got.y.size(), PLANE);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) {
      EXPECT_EQ(got.y[size_t(y * 64 + x)], Y(pix[y][x])) << x << "," << y;
      EXPECT_EQ(got.a[size_t(y * 64 + x)], 0xc0) << x << "," << y;
    }
  EXPECT_EQ(got.y[3], Y(BG));  // the background beside the bitmap
  EXPECT_EQ(got.y[31 * 64 + 63], Y(BG));
  EXPECT_EQ(got.a[3], 0x10);
  // 4:2:0: Cb and Cr interleaved, one row for the bitmap's two rows.
  EXPECT_EQ(got.c[0], gblend_reduce(Cb(5), Cb(5), Cb(1), Cb(2)));
  EXPECT_EQ(got.c[1], gblend_reduce(Cr(5), Cr(5), Cr(1), Cr(2)));
  EXPECT_EQ(got.c[2], gblend_reduce(Cb(5), Cb(BG), Cb(3), Cb(BG)));
  EXPECT_EQ(got.c[64], Cb(BG));  // the next row pair is all background
  // 4:2:2: Cb at even, Cr at odd columns of every row.
  EXPECT_EQ(got.c422[0], Cb(5));
  EXPECT_EQ(got.c422[1], Cr(5));
  EXPECT_EQ(got.c422[64 + 2], Cb(3));
  EXPECT_EQ(got.c422[64 + 3], Cr(BG));
}

TEST(Gblend, ShortagesAreReportedAndFewerAreasGiveTheirPlanesBack)
{
  struct {
    int big, small_draw, shape, fewer;
    bool area1_gone;
    std::vector<int> rounds;
  } got{};
  std::string ring;
  ASSERT_EQ(
      mwtest::run([&] {
        mw_init();
        ASSERT_EQ(gblend_area_create(), 0);
        ASSERT_EQ(gblend_init(64 * 1024), 0);
        const gb_config_t one[1] = {{word(0xff, 0, 0, 0), 6 * PLANE}};
        const gb_config_t two[2] = {{word(0xff, 0, 0, 0), 6 * PLANE}, {word(0xff, 0, 0, 0), 6 * PLANE}};
        // Each configuration gives back what the one before took: the
        // pool holds one configuration of two areas, not ten.
        for (int i = 0; i < 10; i++)
          got.rounds.push_back(gblend_config(2, two));
        const gb_config_t huge[2] = {{word(0xff, 0, 0, 0), 6 * PLANE}, {word(0xff, 0, 0, 0), 600 * 1024}};
        got.big = gblend_config(2, huge);  // area 1 does not fit the pool
        ring = mwtest::ring();
        const gb_config_t tiny[2] = {{word(0xff, 0, 0, 0), 6 * PLANE}, {word(0xff, 0, 0, 0), 96}};
        ASSERT_EQ(gblend_config(2, tiny), 0);
        gobj_t o{};
        o.header = uint16_t(GOBJ_KIND_BITMAP | 1);
        o.w = 3, o.h = 2;
        got.small_draw = gblend_draw(1, &o, 0, 0, 0);
        o.header = uint16_t(GOBJ_KIND_SHAPE | 1);
        got.shape = gblend_draw(0, &o, 0, 0, 0);
        got.fewer = gblend_config(1, one);
        got.area1_gone = !gblend_area(1)->luma.addr && !gblend_area(1)->size;
      }),
      0);
  EXPECT_EQ(got.rounds, std::vector<int>(10, 0));
  EXPECT_EQ(got.big, -1);
  EXPECT_NE(ring.find("ERR: --------- Gblend_Config Shortage Report ---------"), std::string::npos) << ring;
  EXPECT_NE(ring.find("ERR: [G_BLEND 1]"), std::string::npos) << ring;
  EXPECT_EQ(got.small_draw, -1);
  EXPECT_NE(mwtest::ring().find("ERR: ------ Gblend_Set_Max_Size Shortage Report ------"), std::string::npos);
  EXPECT_EQ(got.shape, -1);
  EXPECT_NE(mwtest::ring().find("ERR: unsupported GUI type 8 in gblend_draw"), std::string::npos);
  EXPECT_EQ(got.fewer, 0);
  EXPECT_TRUE(got.area1_gone);
}

// The graphics manager's blending commands: the area table and pool, the
// areas' planes with a handle for each configured area, and the drawing of
// an object of channel 0's layout by id; an absent object, an unconfigured
// area's handle and a configuration without its array are refused.
TEST(Gblend, TheManagersCommandsConfigureDrawAndHandOutTheAreas)
{
  struct {
    int create, config, draw, absent, no_array, handle0, handle1, zero_word;
    const void *area0;
    int32_t h0;
    std::vector<uint8_t> y;
    uint8_t y5, ybg;
  } got{};
  std::vector<uint8_t> rgb(768), val(256, 15);
  for (int i = 0; i < 256; i++)
    rgb[3 * i] = uint8_t(i * 3), rgb[3 * i + 1] = uint8_t(255 - i), rgb[3 * i + 2] = uint8_t(i * 7);
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              ASSERT_EQ(mw_disp_cmd_set_palette(rgb.data(), val.data()), 0);
              got.y5 = mw_disp_cmd_get_osd(0)->palette[3 * 5];
              got.ybg = mw_disp_cmd_get_osd(0)->palette[3 * BG];
              ASSERT_EQ(gobj_set_bitmap_source(tables, 1), 0);
              static gobj_t screen{}, obj = bitmap_obj();
              screen.w = 320, screen.h = 240;
              static gobj_t *objs[2] = {&screen, &obj};
              static const gfx_layout_t layout = {2, objs};
              ASSERT_EQ(mw_gfx_cmd(MW_GFX_SET_LAYOUTS, 1, mw_cmd_arg(&layout)), 0);
              ASSERT_EQ(mw_gfx_cmd(MW_GFX_SELECT_LAYOUT, 0, 0), 0);
              ASSERT_EQ(gobj_select_memory_bitmaps(0, 0), 0);
              got.create = mw_gfx_cmd(MW_GFX_BLEND_CREATE, 64 * 1024, 0);
              static const gb_config_t cfg[1] = {{word(0xff, 0, BG, GBLEND_CHROMA_420), 6 * PLANE}};
              got.config = mw_gfx_cmd(MW_GFX_BLEND_OP, 1, mw_cmd_arg(cfg));
              const gfx_blend_draw_req req = {1, 0, 0, 0}, absent = {9, 0, 0, 0};
              got.draw = mw_gfx_cmd(MW_GFX_BLEND_DRAW, 0, mw_cmd_arg(&req));
              got.absent = mw_gfx_cmd(MW_GFX_BLEND_DRAW, 0, mw_cmd_arg(&absent));
              got.no_array = mw_gfx_cmd(MW_GFX_BLEND_OP, 1, 0);
              got.handle0 = mw_gfx_cmd(MW_GFX_BLEND_HANDLE, 0, mw_cmd_arg(&got.h0));
              int32_t h1 = -5;
              got.handle1 = mw_gfx_cmd(MW_GFX_BLEND_HANDLE, 1, mw_cmd_arg(&h1));
              got.zero_word = h1 ? *mw_cmd_ptr<const int32_t>(uint32_t(h1)) : -1;
              const gb_area_t *a = gblend_area(0);
              got.area0 = a;
              got.y.assign(a->luma.page2, a->luma.page2 + 4);
              ASSERT_EQ(gobj_set_bitmap_source(nullptr, 0), 0);
            }),
            0);
  EXPECT_EQ(got.create, 0);
  EXPECT_EQ(got.config, 0);
  EXPECT_EQ(got.draw, 0);
  EXPECT_EQ(got.absent, -1);
  EXPECT_EQ(got.no_array, -1);
  EXPECT_EQ(got.handle0, 0);
  EXPECT_EQ(got.h0, mw_cmd_arg(got.area0));
  EXPECT_EQ(got.handle1, -1);
  EXPECT_EQ(got.zero_word, 0);
  // The run of three 5s of the bitmap's first row in luma, then the
  // background.
  ASSERT_NE(got.y5, got.ybg);
  EXPECT_EQ(got.y, std::vector<uint8_t>({got.y5, got.y5, got.y5, got.ybg}));
}
