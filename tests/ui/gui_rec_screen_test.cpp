// The REC screen on the whole firmware: the board's ROMFS holds the built
// fonts, strings and bitmaps; the screen's layout is selected, its label
// and time text set and its objects shown; the OSD canvas equals the one
// built from the resource sources alone, and the DSP stand-in's snapshot
// shows it over the video and the saved OSD bitmap shows it alone, each
// equal to its golden picture.
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "fio/romfs/romfs.h"
#include "fio/romfs/romfs_fixture.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/cmd/mw_cmd_res.h"
#include "gui_board.h"
#include "gui_golden.h"
#include "iav/vout/dsp_vout.h"
#include "mw/mw.h"
#include "mw/mw_util.h"
#include "sim/board/monitor.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "system/sd_fixture.h"
#include "ui/gui_res.h"
#include "ui/layouts/layouts.h"

using namespace sdsys;

namespace {

constexpr int SCR_W = 320, SCR_H = 240;

std::string snap(const std::string &path)
{
  std::string out;
  monitor_command(("dsp snap " + path + " vout").c_str(),
                  [](void *ctx, const char *line) { *static_cast<std::string *>(ctx) += line; }, &out);
  (void)dly_tsk(50);
  return out;
}

void set_text(int slot, const char *s)
{
  uint16_t w[40];
  int n = 0;
  for (; s[n] && n < 39; n++)
    w[n] = uint8_t(s[n]);
  w[n] = 0;
  ASSERT_EQ(gobj_set_string(0, slot, w), 0);
}

}  // namespace

TEST(GuiRecScreen, TheCanvasIsTheResourcesDrawingAndTheSnapshotShowsItOverTheVideo)
{
  std::string bin = TEST_BINARY_DIR, src = TEST_SOURCE_DIR;
  std::string nand = imgdisk::tmp_name("gui_rec.nand"), out;
  // The board's own image: its ROMFS holds the built resource files, its DSP
  // partition the microcode.
  ASSERT_EQ(system(("cp " + bin + "/tools/mknand/board_nand.bin " + nand).c_str()), 0);
  nand_chip_t *chip = nand_chip_open(nand.c_str(), &nand_chip_board_geom, 0);
  ASSERT_NE(chip, nullptr);
  std::vector<uint8_t> rgb(768), val(256, 15), canvas;
  for (int i = 0; i < 256; i++)
    rgb[3 * i] = uint8_t(i), rgb[3 * i + 1] = uint8_t(255 - i), rgb[3 * i + 2] = uint8_t(i * 7);
  std::string png = imgdisk::tmp_name("gui_rec.png"), snap_out;
  // A card for the OSD's bitmap file.
  guiboard::card sd;
  const std::string &img = sd.img;
  ASSERT_FALSE(img.empty());
  int saved = -9;
  const result &r = boot(
      "", &sd.cfg,
      [&] {
        ASSERT_EQ(guiboard::start_gui(true, rgb.data(), val.data(), false), "");
        ASSERT_EQ(mw_gfx_cmd(MW_GFX_SELECT_LAYOUT, 0, GUI_LAYOUT_REC), 0);
        set_text(187, "1080P30");
        set_text(188, "00:59:30");
        for (int id : {GUI_REC_STANDBY_MARK, GUI_REC_BATTERY, GUI_REC_MODE_LABEL, GUI_REC_TIME_TEXT})
          ASSERT_EQ(mw_gfx_cmd(MW_GFX_SHOW, 0, id), 0) << id;
        display_osd_t *o = mw_disp_cmd_get_osd(0);
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(o->width, SCR_W);
        const uint8_t *b = gobj_draw_buffer(0) ? o->buf_b : o->buf_a;
        for (int y = 0; y < SCR_H; y++)
          canvas.insert(canvas.end(), b + size_t(y) * o->pitch, b + size_t(y) * o->pitch + SCR_W);
        saved = mw_gfx_cmd(MW_GFX_SAVE_BMP, 0, 0);
        ASSERT_EQ(guiboard::grey_under_osd(), "");
        (void)dly_tsk(100);
        snap_out = snap(png);
      },
      true, 60, [&] { nand_ctrl_model_set_chip(chip); });
  nand_ctrl_model_set_chip(nullptr);
  nand_chip_close(chip);
  remove(nand.c_str());
  ASSERT_EQ(r.code, BOARD_STOP_POWER_OFF) << r.ring;
  ASSERT_EQ(canvas.size(), size_t(SCR_W * SCR_H)) << r.ring;
  std::string raw = imgdisk::tmp_name("gui_rec.raw");
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char *>(canvas.data()), std::streamsize(SCR_W * SCR_H));
  EXPECT_EQ(imgdisk::sh("/usr/bin/python3 " + src + "/tests/ui/gui_rec_expect.py " + raw + " " + bin +
                            "/resource/fonts.bin " + src + "/ui/bitmaps " + png,
                        &out),
            0)
      << out << snap_out;
  remove(raw.c_str());
  // The snapshot equals the reviewed golden picture, pixel for pixel, and
  // the OSD as the graphics manager saves it is an 8-bit BMP that `file`
  // and ImageMagick read, equal to its golden picture.
  EXPECT_EQ(guigold::compare("rec_idle", png), "") << snap_out;
  remove(png.c_str());
  EXPECT_EQ(saved, 0) << r.ring;
  EXPECT_EQ(guigold::compare_osd_bmp(img, 1, "rec_idle", SCR_W, SCR_H), "");
  remove(img.c_str());
}

namespace {

// A screen: its layout, the run-time texts it shows and its objects.
struct screen {
  const char *golden;
  int layout;
  std::vector<std::pair<int, const char *>> texts;
  std::vector<int> ids;
};

}  // namespace

// The recording screen while recording (the red dot and the elapsed time)
// and the photo screen with the shots left: each snapshot over the test
// picture and each saved OSD bitmap equals its golden picture.
TEST(GuiRecScreen, TheRecordingAndPhotoScreensEqualTheirGoldens)
{
  const std::vector<screen> screens = {
      {"rec_recording",
       GUI_LAYOUT_REC,
       {{187, "1080P30"}, {188, "00:00:12"}},
       {GUI_REC_REC_DOT, GUI_REC_BATTERY, GUI_REC_MODE_LABEL, GUI_REC_TIME_TEXT}},
      {"prec_shots",
       GUI_LAYOUT_PREC,
       {{190, "0123"}},
       {GUI_PREC_SHOTS_LEFT, GUI_PREC_BATTERY, GUI_PREC_PHOTO_READY}},
  };
  std::string bin = TEST_BINARY_DIR;
  std::string nand = imgdisk::tmp_name("gui_screens.nand"), out;
  ASSERT_EQ(system(("cp " + bin + "/tools/mknand/board_nand.bin " + nand).c_str()), 0);
  nand_chip_t *chip = nand_chip_open(nand.c_str(), &nand_chip_board_geom, 0);
  ASSERT_NE(chip, nullptr);
  std::vector<uint8_t> rgb(768), val(256, 15);
  for (int i = 0; i < 256; i++)
    rgb[3 * i] = uint8_t(i), rgb[3 * i + 1] = uint8_t(255 - i), rgb[3 * i + 2] = uint8_t(i * 7);
  std::vector<std::string> pngs;
  for (const screen &s : screens)
    pngs.push_back(imgdisk::tmp_name((std::string(s.golden) + ".png").c_str()));
  guiboard::card sd;  // for the OSD bitmaps
  const std::string &img = sd.img;
  ASSERT_FALSE(img.empty());
  std::vector<int> saves;
  const result &r = boot(
      "", &sd.cfg,
      [&] {
        ASSERT_EQ(guiboard::start_gui(true, rgb.data(), val.data(), false), "");
        ASSERT_EQ(guiboard::grey_under_osd(), "");
        for (size_t i = 0; i < screens.size(); i++) {
          const screen &s = screens[i];
          ASSERT_EQ(mw_gfx_cmd(MW_GFX_CLEAR, 0, 0), 0);
          ASSERT_EQ(mw_gfx_cmd(MW_GFX_SELECT_LAYOUT, 0, s.layout), 0);
          for (const auto &t : s.texts)
            set_text(t.first, t.second);
          for (int id : s.ids)
            ASSERT_EQ(mw_gfx_cmd(MW_GFX_SHOW, 0, id), 0) << s.golden << " " << id;
          (void)dly_tsk(100);
          out += snap(pngs[i]);
          saves.push_back(mw_gfx_cmd(MW_GFX_SAVE_BMP, 0, 0));
        }
      },
      true, 60, [&] { nand_ctrl_model_set_chip(chip); });
  nand_ctrl_model_set_chip(nullptr);
  nand_chip_close(chip);
  remove(nand.c_str());
  ASSERT_EQ(r.code, BOARD_STOP_POWER_OFF) << r.ring;
  EXPECT_EQ(saves, std::vector<int>(screens.size(), 0)) << r.ring;
  for (size_t i = 0; i < screens.size(); i++) {
    EXPECT_EQ(guigold::compare(screens[i].golden, pngs[i]), "") << out;
    EXPECT_EQ(guigold::compare_osd_bmp(img, int(i) + 1, screens[i].golden, SCR_W, SCR_H), "");
    remove(pngs[i].c_str());
  }
  remove(img.c_str());
}

// A turned output: with software scaling on, the REC screen drawn flat and
// then turned half round (the graphics manager's rotation, the engine's
// turned path into the OSD); the turned OSD saved on the card equals
// ImageMagick's turn of the flat one, and nothing of the flat picture is
// left in it.
TEST(GuiRecScreen, AHalfTurnedOsdIsImageMagicksTurnOfTheFlatOne)
{
  std::string bin = TEST_BINARY_DIR;
  std::string nand = imgdisk::tmp_name("gui_turn.nand"), cmp;
  ASSERT_EQ(system(("cp " + bin + "/tools/mknand/board_nand.bin " + nand).c_str()), 0);
  nand_chip_t *chip = nand_chip_open(nand.c_str(), &nand_chip_board_geom, 0);
  ASSERT_NE(chip, nullptr);
  std::vector<uint8_t> rgb(768), val(256, 15);
  for (int i = 0; i < 256; i++)
    rgb[3 * i] = uint8_t(i), rgb[3 * i + 1] = uint8_t(255 - i), rgb[3 * i + 2] = uint8_t(i * 7);
  guiboard::card sd;
  const std::string &img = sd.img;
  ASSERT_FALSE(img.empty());
  int flat = -9, turned = -9, saved_turned = -9;
  const result &r = boot(
      "", &sd.cfg,
      [&] {
        ASSERT_EQ(guiboard::start_gui(true, rgb.data(), val.data(), true), "");
        ASSERT_EQ(mw_gfx_cmd(MW_GFX_SELECT_LAYOUT, 0, GUI_LAYOUT_REC), 0);
        set_text(187, "1080P30");
        set_text(188, "00:59:30");
        for (int id : {GUI_REC_STANDBY_MARK, GUI_REC_BATTERY, GUI_REC_MODE_LABEL, GUI_REC_TIME_TEXT})
          ASSERT_EQ(mw_gfx_cmd(MW_GFX_SHOW, 0, id), 0) << id;
        flat = mw_gfx_cmd(MW_GFX_SAVE_BMP, 0, 0);
        int32_t half_turn[4] = {180, 0, 0, 0};
        turned = mw_gfx_cmd(MW_GFX_ROTATE, 0, mw_cmd_arg(half_turn));
        saved_turned = mw_gfx_cmd(MW_GFX_SAVE_BMP, 0, 0);
      },
      true, 60, [&] { nand_ctrl_model_set_chip(chip); });
  nand_ctrl_model_set_chip(nullptr);
  nand_chip_close(chip);
  remove(nand.c_str());
  ASSERT_EQ(r.code, BOARD_STOP_POWER_OFF) << r.ring;
  EXPECT_EQ(flat, 0) << r.ring;
  EXPECT_EQ(turned, 0) << r.ring;
  EXPECT_EQ(saved_turned, 0) << r.ring;
  EXPECT_NE(r.ring.find("(VOUT-0 SW. Scalar)"), std::string::npos) << "the layout buffer is kept";
  std::string flat_bmp = imgdisk::tmp_name("gui_flat.bmp"), turned_bmp = imgdisk::tmp_name("gui_turned.bmp");
  std::string want = imgdisk::tmp_name("gui_turned_want.png");
  ASSERT_EQ(imgdisk::sh("mcopy -o -n -i " + img + " ::OSD_0001.bmp " + flat_bmp, &cmp), 0) << cmp;
  ASSERT_EQ(imgdisk::sh("mcopy -o -n -i " + img + " ::OSD_0002.bmp " + turned_bmp, &cmp), 0) << cmp;
  // The flat picture is not one that a half turn leaves alike.
  EXPECT_NE(imgdisk::sh("compare -metric AE " + flat_bmp + " " + turned_bmp + " null: 2>&1", &cmp), 0) << cmp;
  ASSERT_EQ(imgdisk::sh("convert " + flat_bmp + " -rotate 180 " + want, &cmp), 0) << cmp;
  EXPECT_EQ(imgdisk::sh("compare -metric AE " + want + " " + turned_bmp + " null: 2>&1", &cmp), 0) << cmp;
  EXPECT_EQ(cmp.substr(0, 1), "0") << cmp;
  remove(flat_bmp.c_str());
  remove(turned_bmp.c_str());
  remove(want.c_str());
  remove(img.c_str());
}
