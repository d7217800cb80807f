// The image side of the DSP commands: each call, fed the golden image's
// values, puts that image into the command area; the range checks refuse
// before anything is queued; the mode gate sends nothing outside encode.
#include "iav/img/img_dsp.h"

#include "iav_fixture.h"
#include "support/dsp_golden.h"

using namespace iavfix;

namespace {

using dsp_golden::command;
uint32_t v(const command &c, const char *name) { return dsp_golden::value_of(c, name); }

constexpr uint32_t OBJ_AAA = 5;

// Sends through the image layer and returns the slot it filled (empty when
// nothing was queued).
struct sender {
  dsp_cmd_area_t *area;
  std::vector<uint8_t> slot(const std::function<int()> &call, int *rc)
  {
    // Cleared because the area outlives the call; a command left by the previous one would
    // otherwise pass for this one's.
    area->count = 0;
    *rc = call();
    // A command may still wait in the ring, so an empty area is filled from there once before it
    // counts as nothing sent.
    if (area->count == 0)
      dsp_copy_ring_to_cmd_area(0);
    if (area->count == 0)
      return {};
    // Copied out, since the next call fills slot 0 again; a second command from the same call
    // would go unseen.
    return std::vector<uint8_t>(area->slot[0], area->slot[0] + 128);
  }
};

// Starts each test from the same state, whatever the last one left. A fatal assertion in body
// returns from body only, so the object entry is still cleared afterwards.
void with_area(const std::function<void(sender &)> &body)
{
  ASSERT_TRUE(run(
      [&] {
        void *p = nullptr, *raw = nullptr;
        ASSERT_EQ(get_align_buf(&p, &raw, sizeof(dsp_cmd_area_t), 32, 1), 0);
        auto *area = static_cast<dsp_cmd_area_t *>(p);
        memset(area, 0, sizeof *area);
        ASSERT_EQ(dsp_cmd_queue_init(area), 0);
        // Filled in directly instead of through iavobj_create, which gives the object fixed
        // addresses. bits_limit is the last byte, not one past it: 0xc3b09fff - 0xc3b00000 + 1 =
        // 0xa000, or sixteen blocks of 0xa00 bytes.
        iavobj_t &o = iavobj_tbl[OBJ_AAA - 1];
        o = {};
        o.id = OBJ_AAA;
        o.bits_base = 0xc3b00000u;
        o.bits_limit = 0xc3b09fffu;
        o.bits_len = 0xa000;  // sixteen statistics blocks
        iav_set_dsp_mode(IAV_MODE_ENCODE);
        // Forgets tiles recorded earlier; the AF refusal in the range test needs a context without
        // AF tiles.
        img_stat_ctx = {};
        sender s{area};
        body(s);
        o = {};
      },
      false));
}

}  // namespace

// Each row's name is also the key of its golden command. The row takes its arguments out of that
// command, and the slot must equal the same command rendered, so one set of values serves as both
// input and expectation.
TEST(ImgDspCmd, EachCallWritesTheGoldenImage)
{
  using call_of = std::function<int(const command &)>;
  const std::vector<std::pair<const char *, call_of>> rows = {
      {"RGB gain adjustment",
       [](const command &c) {
         return img_dsp_rgb_gain(v(c, "r_gain"), v(c, "g_even_gain"), v(c, "g_odd_gain"), v(c, "b_gain"));
       }},
      {"RGB to YUV setup",
       [](const command &c) {
         // The setup is passed as packed bytes, so the rendered image supplies them from byte 4
         // on, where the range test finds the first matrix value.
         std::vector<uint8_t> img = dsp_golden::render(c);
         return img_dsp_rgb_to_yuv_nocheck(&img[4]);
       }},
      {"noise filter setup", [](const command &c) { return img_dsp_noise_filter(v(c, "strength")); }},
      {"dsp special", [](const command &c) { return img_dsp_special(v(c, "p0"), v(c, "p1"), v(c, "p2")); }},
      {"AAA statistics setup",
       [](const command &c) {
         img_aaa_tiles_t t = {uint16_t(v(c, "ae_awb_tile_num_col")),
                              uint16_t(v(c, "ae_awb_tile_num_row")),
                              uint16_t(v(c, "ae_awb_tile_col_start")),
                              uint16_t(v(c, "ae_awb_tile_row_start")),
                              uint16_t(v(c, "ae_awb_tile_width")),
                              uint16_t(v(c, "ae_awb_tile_height")),
                              v(c, "ae_awb_pix_min_value"),
                              v(c, "ae_awb_pix_max_value"),
                              uint16_t(v(c, "ae_awb_tile_rgb_shift")),
                              uint16_t(v(c, "ae_awb_tile_y_shift")),
                              uint16_t(v(c, "ae_awb_tile_min_max_shift")),
                              0,
                              OBJ_AAA};
         img_af_tiles_t f = {uint16_t(v(c, "af_tile_num_col")),
                             uint16_t(v(c, "af_tile_num_row")),
                             uint16_t(v(c, "af_tile_col_start")),
                             uint16_t(v(c, "af_tile_row_start")),
                             uint16_t(v(c, "af_tile_width")),
                             uint16_t(v(c, "af_tile_height")),
                             uint16_t(v(c, "af_tile_active_width")),
                             uint16_t(v(c, "af_tile_active_height")),
                             uint16_t(v(c, "af_tile_focus_value_shift")),
                             uint16_t(v(c, "af_tile_y_shift")),
                             uint16_t(v(c, "af_tile_strength")),
                             0,
                             OBJ_AAA};
         // Tiles first (nothing sent while the statistics are off), then the enable.
         if (img_dsp_aaa_tile_setup(&t) != 0 || img_dsp_af_tile_setup(&f) != 0)
           return -1;
         // The command compared is this one, yet it must carry the tile values from the two
         // records set just before.
         return img_dsp_enable_aaa_stat(v(c, "ae_awb_enb"), v(c, "af_enb"), v(c, "histogram_enb"));
       }},
  };
  with_area([&](sender &s) {
    for (const auto &row : rows) {
      SCOPED_TRACE(row.first);
      const command *c = dsp_golden::find(row.first);
      ASSERT_NE(c, nullptr);
      int rc = -9;
      std::vector<uint8_t> got = s.slot([&] { return row.second(*c); }, &rc);
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(got, dsp_golden::render(*c));
    }
  });
}

TEST(ImgDspCmd, RangeRefusalsAndTheModeGateSendNothing)
{
  struct row {
    const char *what;
    std::function<int()> call;
    bool sent;
  };
  // Static, so the two lambdas below use it without a capture; each clears it first, leaving its
  // own value as the only one set.
  static uint8_t yuv[24];
  auto matrix0 = [](int16_t m) {
    memset(yuv, 0, sizeof yuv);
    // Low byte first: -4095 is 0xf001 and is stored as 0x01, 0xf0.
    yuv[0] = uint8_t(m), yuv[1] = uint8_t(uint16_t(m) >> 8);
    return img_dsp_rgb_to_yuv(yuv);
  };
  auto yoff = [](int16_t y) {
    memset(yuv, 0, sizeof yuv);
    // The offset comes after nine 16-bit values, 18 bytes; -1023 is 0xfc01, stored as 0x01, 0xfc.
    yuv[18] = uint8_t(y), yuv[19] = uint8_t(uint16_t(y) >> 8);
    return img_dsp_rgb_to_yuv(yuv);
  };
  img_aaa_tiles_t tiles13 = {13, 8, 0, 0, 64, 64, 100, 16300, 6, 6, 0, 0, OBJ_AAA};
  img_aaa_tiles_t tiles12 = {12, 8, 0, 0, 64, 64, 100, 16300, 6, 6, 0, 0, OBJ_AAA};
  const row rows[] = {
      {"matrix value -4095", [&] { return matrix0(-4095); }, true},
      {"matrix value -4096", [&] { return matrix0(-4096); }, false},
      {"matrix value 4096", [&] { return matrix0(4096); }, false},
      {"y offset -1023", [&] { return yoff(-1023); }, true},
      {"y offset -1024", [&] { return yoff(-1024); }, false},
      {"main resampler 20", [] { return img_dsp_main_resampler(20, 20); }, true},
      {"main resampler 21", [] { return img_dsp_main_resampler(21, 0); }, false},
      {"cfa resampler 21", [] { return img_dsp_cfa_resampler(21); }, false},
      {"luma sharpen 6", [] { return img_dsp_luma_sharpen(6); }, false},
      {"noise filter 11", [] { return img_dsp_noise_filter(11); }, false},
      {"13 columns", [&] { return img_dsp_aaa_tile_setup(&tiles13); }, false},
  };
  with_area([&](sender &s) {
    for (const row &x : rows) {
      int rc = -9;
      std::vector<uint8_t> got = s.slot(x.call, &rc);
      EXPECT_EQ(rc, x.sent ? 0 : -1) << x.what;
      EXPECT_EQ(!got.empty(), x.sent) << x.what;
    }
    // A refused tile record keeps the count it had; a negative matrix value
    // goes out in 13 bits.
    ASSERT_EQ(img_dsp_aaa_tile_setup(&tiles12), 0);
    // 12 columns x 8 rows = 96; had the refused record been stored, the count would read 13 x 8 =
    // 104.
    EXPECT_EQ(img_stat_ctx.ae_count, 96u);
    EXPECT_EQ(img_dsp_aaa_tile_setup(&tiles13), -1);
    EXPECT_EQ(img_stat_ctx.ae_count, 96u);
    int rc = 0;
    std::vector<uint8_t> got = s.slot([&] { return matrix0(-152); }, &rc);
    ASSERT_EQ(got.size(), 128u);
    // -152 is 0xff68 in 16 bits; cut to 13 bits it is 0x1f68, that is 0x2000 - 152 = 8040, with
    // the low byte at got[4].
    EXPECT_EQ(got[4] | got[5] << 8, 0x2000 - 152);
    // AF requested before any AF tiles: the error, and af_enb 0.
    got = s.slot([] { return img_dsp_enable_aaa_stat(1, 1, 1); }, &rc);
    // The command is still sent, with AF dropped. The size is checked first because an empty
    // vector would make the indexing below invalid.
    ASSERT_EQ(got.size(), 128u);
    EXPECT_EQ(got[4], 1);
    EXPECT_EQ(got[6], 0);
    EXPECT_TRUE(printed("ERR: af statistics info is not setup, so af can not be enabled"));
    // Decode mode: the gate is closed; the no-gate special still goes out.
    iav_set_dsp_mode(IAV_MODE_DECODE);
    got = s.slot([] { return img_dsp_noise_filter(3); }, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(got.empty());
    // The mode is still decode here and is left so; with_area sets encode again for the next test
    // that uses it.
    got = s.slot([] { return img_dsp_special(1, 2, 3); }, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(got.empty());
  });
}
