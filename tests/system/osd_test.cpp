// The OSD on the whole board: the graphics implementation draws a known set
// of rectangles on several layers of VOUT 0's OSD over the LCD; the saved
// bitmaps are read back with ImageMagick, Pillow and mtools, the card stays
// clean for fsck.fat, and the DSP stand-in's screen shows the OSD blended
// over the video at the blend level set, with a hidden layer left out. A
// write-protected or full card refuses the save.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_res.h"
#include "mw/gfx/gfx.h"
#include "mw/gfx/gobj.h"
#include "iav/vout/dsp_vout.h"
#include "mw/mw.h"
#include "mw/mw_util.h"
#include "sim/board/monitor.h"
#include "platform/fat/fat_fixture.h"
#include "system/sd_fixture.h"

using namespace sdsys;

namespace {

constexpr int OSD_W = 320, OSD_H = 240;
constexpr uint8_t TRANSPARENT = 0xfe;
constexpr int BLEND = 10;
constexpr int VIDEO_Y = 100;

struct box {
  int id, layer, x, y, w, h;
  uint8_t colour;
};
// Overlapping boxes on layers 0-2, one on layer 3 (hidden), one in the
// transparent index, one in index 9 whose palette value is 0.
const box BOXES[] = {
    {1, 1, 20, 20, 100, 60, 7},           {2, 2, 60, 40, 100, 60, 8},  {3, 3, 200, 100, 60, 60, 5},
    {4, 1, 200, 20, 40, 40, TRANSPARENT}, {5, 0, 10, 150, 80, 60, 12}, {6, 0, 140, 150, 40, 40, 9},
};

gobj_t objs[7];
gobj_t *obj_ptrs[7];
const gfx_layout_t LAYOUT = {7, obj_ptrs};

std::vector<uint8_t> palette()
{
  std::vector<uint8_t> rgb(768);
  for (int i = 0; i < 256; i++) {
    rgb[3 * i] = uint8_t(i * 7 + 3);
    rgb[3 * i + 1] = uint8_t(255 - i);
    rgb[3 * i + 2] = uint8_t(i * 13 + 50);
  }
  rgb[21] = 250, rgb[22] = 240, rgb[23] = 230;  // index 7: near white
  rgb[24] = 200, rgb[25] = 30, rgb[26] = 40;    // index 8: red
  return rgb;
}

std::vector<uint8_t> values()
{
  std::vector<uint8_t> v(256, 15);
  v[9] = 0;
  return v;
}

// The canvas as drawn: fill 0, visible layers bottom up.
std::vector<uint8_t> expected_canvas()
{
  std::vector<uint8_t> c(OSD_W * OSD_H, 0);
  for (int layer = 0; layer < 8; layer++)
    for (const box &b : BOXES)
      if (b.layer == layer && layer != 3)
        for (int y = b.y; y < b.y + b.h; y++)
          memset(&c[size_t(y) * OSD_W + b.x], b.colour, size_t(b.w));
  return c;
}

int gfx(mw_cmd_t cmd, int32_t p1 = 0, int32_t p2 = 0) { return mw_gfx_cmd(cmd, p1, p2); }

void draw()
{
  objs[0] = {};
  objs[0].w = OSD_W, objs[0].h = OSD_H;
  for (const box &b : BOXES) {
    gobj_t &o = objs[b.id];
    o = {};
    o.header = uint16_t(0x1000 | b.layer << GOBJ_LAYER_SHIFT);
    o.colour = b.colour;
    o.x = uint16_t(b.x), o.y = uint16_t(b.y), o.w = uint16_t(b.w), o.h = uint16_t(b.h);
  }
  for (int i = 0; i < 7; i++)
    obj_ptrs[i] = &objs[i];
  ASSERT_EQ(mw_gfx_cmd(MW_GFX_SET, int32_t(MW_GFX_PARAM_SW_SCALER), 0),
            0);  // no software scaler: the layout's canvas
  ASSERT_EQ(gfx(MW_GFX_SET_TRANSPARENT, TRANSPARENT), 0);
  ASSERT_EQ(gfx(MW_GFX_SET_LAYOUTS, 1, mw_cmd_arg(&LAYOUT)), 0);
  for (const box &b : BOXES)
    ASSERT_EQ(gfx(MW_GFX_SHOW, 0, b.id), 0) << b.id;
  ASSERT_EQ(gfx(MW_GFX_HIDE_LAYER, 0, 3), 0);
}

// The monitor runs the snapshot at the board's next dispatch point and
// replies then: wait for the reply, into a string that outlives the call
// should it come later still.
std::string snap(const std::string &path)
{
  static std::string out;
  out.clear();
  monitor_command(("dsp snap " + path + " vout").c_str(),
                  [](void *ctx, const char *line) { *static_cast<std::string *>(ctx) += line; }, &out);
  for (int i = 0; i < 500 && out.empty(); i++)
    (void)dly_tsk(10);
  return out;
}

std::vector<uint8_t> png_rgb(const std::string &png)
{
  std::string raw = png + ".rgb", out;
  if (imgdisk::sh("/usr/bin/python3 -c 'import sys; from PIL import Image; "
                  "open(sys.argv[2], \"wb\").write(Image.open(sys.argv[1]).convert(\"RGB\").tobytes())' " +
                      png + " " + raw,
                  &out) != 0) {
    ADD_FAILURE() << out;
    return {};
  }
  return fattest::slurp(raw);
}

}  // namespace

TEST(Osd, SavedBitmapsAndTheScreenShowTheDrawnLayers)
{
  std::string img = make_card("64M", "-F 16"), out;
  ASSERT_FALSE(img.empty());
  // The DSP's microcode on the card, where its loader finds it.
  ASSERT_EQ(imgdisk::sh("mmd -i " + img + " ::u_code_release && mcopy -i " + img + " " + TEST_BINARY_DIR +
                            "/sim/dsp/u_code_release/* ::u_code_release/",
                        &out),
            0)
      << out;
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDSC;
  cfg.image = img.c_str();
  auto rgb = palette();
  auto val = values();
  std::string png0 = imgdisk::tmp_name("osd_blend0.png"), png1 = imgdisk::tmp_name("osd_blend.png");
  int save1 = -9, save2 = -9;
  uint32_t pitch = 0;
  std::string snap_out;
  std::vector<uint8_t> ycc(768);
  const result &r = boot("", &cfg, [&] {
    ASSERT_TRUE(wait_event(0, SCARDMGR_EV_INSERT));
    ASSERT_TRUE(wait_mw_started());
    ASSERT_EQ(mw_resource_cmd(MW_RES_DSP_MODE, 0, 0), 0);
    ASSERT_EQ(mw_disp_cmd_set_palette(rgb.data(), val.data()), 0);
    const vout_dev_cfg_t lcd = {VOUT_DEV_LCD, 0, 0, 0};
    ASSERT_EQ(mw_disp_cmd_config(0, &lcd), 0);
    ASSERT_EQ(mw_display_cmd(MW_DISP_ENABLE_LAYER, 0, 3), 0);
    draw();
    pitch = mw_disp_cmd_get_osd(0)->pitch;
    memcpy(ycc.data(), mw_disp_cmd_get_osd(0)->palette, 768);
    save1 = gfx(MW_GFX_SAVE_BMP, 0);
    save2 = gfx(MW_GFX_SAVE_BMP, 0);
    // The video: a uniform grey picture (Y 100, Cb and Cr 128).
    void *grey = nullptr;
    ASSERT_EQ(mw_mpl_get(MW_POOL_HEAP, &grey, nullptr, 2 * OSD_W), 0);
    memset(grey, VIDEO_Y, OSD_W);
    memset(static_cast<uint8_t *>(grey) + OSD_W, 128, OSD_W);
    const uint32_t image[3] = {uint32_t(mw_cmd_arg(grey)), uint32_t(mw_cmd_arg(grey)) + OSD_W, OSD_W};
    ASSERT_EQ(dsp_set_vout_default_image(image, 1), 0);
    ASSERT_EQ(mw_display_cmd(MW_DISP_SET_BLEND, 0, 0), 0);
    (void)dly_tsk(100);
    snap_out += snap(png0);
    ASSERT_EQ(mw_display_cmd(MW_DISP_SET_BLEND, 0, BLEND), 0);
    (void)dly_tsk(100);
    snap_out += snap(png1);
  });
  ASSERT_EQ(r.code, BOARD_STOP_POWER_OFF) << r.ring;
  EXPECT_EQ(save1, 0) << r.ring;
  EXPECT_EQ(save2, 0);
  EXPECT_EQ(pitch, 1024u);
  imgdisk::sh("mdir -i " + img + " -b ::", &out);
  EXPECT_NE(out.find("OSD_0001.bmp"), std::string::npos) << out;
  EXPECT_NE(out.find("OSD_0002.bmp"), std::string::npos) << out;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img, &out), 0) << out;

  std::string bmp = imgdisk::tmp_name("OSD_0001.bmp");
  ASSERT_EQ(imgdisk::sh("mcopy -o -n -i " + img + " ::OSD_0001.bmp " + bmp, &out), 0) << out;
  ASSERT_EQ(imgdisk::sh("identify -format '%m %wx%h %z %k\\n' " + bmp, &out), 0) << out;
  EXPECT_NE(out.find("BMP"), std::string::npos) << out;
  EXPECT_NE(out.find("320x240 8"), std::string::npos) << out;
  EXPECT_EQ(fattest::slurp(bmp).size(), size_t(OSD_W * OSD_H + 1078));  // 320 is a multiple of 4
  // Pillow's indexes and palette against the expected canvas.
  auto canvas = expected_canvas();
  std::string exp = imgdisk::tmp_name("osd_expected.raw"), pal = imgdisk::tmp_name("osd_palette.raw");
  FILE *f = fopen(exp.c_str(), "wb");
  for (uint8_t &v : canvas)
    if (v == TRANSPARENT || val[v] == 0)
      v = 0;
  fwrite(canvas.data(), 1, canvas.size(), f);
  fclose(f);
  f = fopen(pal.c_str(), "wb");
  fwrite(rgb.data(), 1, rgb.size(), f);
  fclose(f);
  ASSERT_EQ(imgdisk::sh("/usr/bin/python3 -c 'import sys\nfrom PIL import Image\n"
                        "im = Image.open(sys.argv[1])\n"
                        "assert im.mode == \"P\", im.mode\n"
                        "assert im.size == (320, 240), im.size\n"
                        "want = open(sys.argv[2], \"rb\").read()\n"
                        "got = im.tobytes()\n"
                        "bad = [i for i in range(len(want)) if want[i] != got[i]]\n"
                        "assert not bad, (len(bad), bad[:5], [got[i] for i in bad[:5]])\n"
                        "p = im.getpalette()[:768]\n"
                        "assert bytes(p) == open(sys.argv[3], \"rb\").read(), p[:12]\n"
                        "print(\"ok\")' " +
                            bmp + " " + exp + " " + pal,
                        &out),
            0)
      << out;

  // The screen: the grey video where the OSD is clear (index 0, a zero
  // palette value, the hidden layer), elsewhere the palette colour blended
  // over it at the level set; both through BT.601 to RGB.
  auto a = png_rgb(png0), b = png_rgb(png1);
  ASSERT_EQ(a.size(), size_t(OSD_W * OSD_H * 3)) << snap_out;
  ASSERT_EQ(b.size(), a.size());
  // The snapshot's own BT.601 conversion of 8-bit Y, Cb, Cr.
  auto to_rgb = [](double y, double u, double v, double *o) {
    int Y = int(y + 0.5) - 16, U = int(u + 0.5) - 128, V = int(v + 0.5) - 128;
    int c[3] = {(1192 * Y + 1634 * V) >> 10, (1192 * Y - 401 * U - 832 * V) >> 10,
                (1192 * Y + 2066 * U) >> 10};
    for (int k = 0; k < 3; k++)
      o[k] = c[k] < 0 ? 0 : c[k] > 255 ? 255 : c[k];
  };
  double video[3];
  to_rgb(VIDEO_Y, 128, 128, video);
  auto drawn = expected_canvas();
  int checked = 0;
  for (int y = 2; y < OSD_H - 2; y += 3)
    for (int x = 2; x < OSD_W - 2; x += 3) {
      uint8_t idx = drawn[size_t(y) * OSD_W + x];
      const uint8_t *pa = &a[(size_t(y) * OSD_W + x) * 3], *pb = &b[(size_t(y) * OSD_W + x) * 3];
      for (int k = 0; k < 3; k++)
        ASSERT_NEAR(pa[k], video[k], 2) << x << "," << y << " video alone at blend 0";
      double want[3];
      if (idx == 0 || val[idx] == 0) {
        memcpy(want, video, sizeof want);
      } else {
        double a15 = 15.0 * BLEND / 15;  // the entry's value 15 at the blend level
        auto mix = [&](int v, int p) { return (v * (15 - a15) + p * a15) / 15; };
        to_rgb(mix(VIDEO_Y, ycc[3 * idx]), mix(128, ycc[3 * idx + 1]), mix(128, ycc[3 * idx + 2]), want);
        checked++;
      }
      for (int k = 0; k < 3; k++)
        ASSERT_NEAR(pb[k], want[k], 2) << x << "," << y << " index " << int(idx) << " channel " << k;
    }
  EXPECT_GT(checked, 1000);
  // The hidden layer's box is drawn nowhere: the canvas has 0 there.
  EXPECT_EQ(drawn[size_t(130) * OSD_W + 230], 0);
}

// A write-protected card and a full one refuse the save with -1; the full
// card keeps no partial file and stays clean.
TEST(Osd, AWriteProtectedOrFullCardRefusesTheSave)
{
  struct row {
    const char *name;
    bool protect, fill;
  } rows[] = {{"write-protected", true, false}, {"full", false, true}};
  for (const row &k : rows) {
    std::string img = make_card("8M", "-F 12");
    ASSERT_FALSE(img.empty());
    std::string out;
    if (k.fill) {
      // Leave a little under one bitmap free.
      ASSERT_EQ(imgdisk::sh("mdir -i " + img + " ::", &out), 0) << out;
      size_t at = out.find("bytes free");
      ASSERT_NE(at, std::string::npos) << out;
      size_t line = out.rfind('\n', at);
      uint64_t free_bytes = 0;
      for (size_t i = line == std::string::npos ? 0 : line + 1; i < at; i++)
        if (out[i] >= '0' && out[i] <= '9')
          free_bytes = free_bytes * 10 + uint64_t(out[i] - '0');
      ASSERT_GT(free_bytes, 100000u);
      std::string big = imgdisk::tmp_name("filler.bin");
      ASSERT_EQ(imgdisk::sh("truncate -s " + std::to_string(free_bytes - 40000) + " " + big +
                                " && mcopy -o -i " + img + " " + big + " ::FILL.BIN",
                            &out),
                0)
          << out;
    }
    sdcard_config_t cfg{};
    cfg.kind = SDCARD_SDSC;
    cfg.image = img.c_str();
    cfg.write_protect = k.protect;
    int rc = -9;
    const result &r = boot("", &cfg, [&] {
      ASSERT_TRUE(wait_event(0, SCARDMGR_EV_INSERT));
      ASSERT_TRUE(wait_mw_started());
      draw();
      rc = gfx(MW_GFX_SAVE_BMP, 0);
    });
    ASSERT_EQ(r.code, BOARD_STOP_POWER_OFF) << k.name;
    EXPECT_EQ(rc, -1) << k.name << r.ring;
    if (k.protect)
      EXPECT_NE(r.ring.find("Cannot open file when save osd as bitmap!"), std::string::npos) << r.ring;
    else
      EXPECT_NE(r.ring.find("Save OSD as bitmap: writing D:\\OSD_0001.bmp failed"), std::string::npos)
          << r.ring;
    imgdisk::sh("mdir -i " + img + " -b ::", &out);
    EXPECT_EQ(out.find("OSD_0001"), std::string::npos) << k.name << out;
    EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img, &out), 0) << k.name << out;
  }
}
