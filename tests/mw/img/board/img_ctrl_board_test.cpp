// The image control interface's statistics readers on the board: in
// preview of a clip, with the 3A stopped so that no frame replaces the
// block between the reads, the tile statistics are the DSP stand-in's
// statistics block and the four histograms count the same samples in any
// grouping.
#include <string.h>
#include <unistd.h>

#include <string>

#include "iav/img/img_dsp.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/img/board/board_preview.h"
#include "mw/img/img_mgr.h"
#include "platform/kernel/itron.h"

namespace {

uint16_t get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

struct result {
  int preview = -9, stat = -9, tiles = -9;
  uint8_t blk[IMG_AAA_STAT_SIZE] = {};
  uint8_t tile[96 * IMG_TILE_STAT_ENTRY] = {};
  uint32_t hist[4][64] = {}, grouped[4] = {}, bins4 = 0;
};

uint32_t sum(const uint32_t *v, uint32_t n)
{
  uint32_t s = 0;
  for (uint32_t i = 0; i < n; i++)
    s += v[i];
  return s;
}

}  // namespace

TEST(ImageControlBoard, TileStatisticsAndHistogramsAreTheStandInsBlock)
{
  std::string img = mmgrtest::card_with_dir(), clip = imgdisk::tmp_name("ctrl.y4m"), out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -frames:v 2 "
                        "-pix_fmt yuv420p " +
                            clip,
                        &out),
            0)
      << out;
  static result r;
  imgboard::on_board(
      img, clip,
      [&] {
        r.preview = imgboard::enter_preview(640, 368);
        dsp_model_scene_ev(0);
        (void)dly_tsk(1000);
        uint8_t off[8] = {};
        EXPECT_EQ(mw_sensor_img_cmd(MW_IMG_SENSOR_CMD857, mw_cmd_arg(off), 0), 0);
        (void)dly_tsk(200);
        r.stat = mw_sensor_img_cmd(MW_IMG_SENSOR_GET_AAA_STAT, mw_cmd_arg(r.blk), 0);
        r.tiles = mw_sensor_img_cmd(MW_IMG_SENSOR_CMD876, mw_cmd_arg(r.tile), 0);
        uint32_t bins = 0;
        struct __attribute__((packed)) {
          uint8_t g, pad[3];
          uint32_t bins, y;
        } ly = {1, {}, uint32_t(uintptr_t(&bins)), uint32_t(uintptr_t(r.hist[0]))};
        EXPECT_EQ(mw_sensor_img_cmd(MW_IMG_SENSOR_CMD877, mw_cmd_arg(&ly), 0), 0);
        struct __attribute__((packed)) {
          uint8_t g, pad[3];
          uint32_t bins, r, gr, b;
        } rgb = {1,
                 {},
                 uint32_t(uintptr_t(&bins)),
                 uint32_t(uintptr_t(r.hist[1])),
                 uint32_t(uintptr_t(r.hist[2])),
                 uint32_t(uintptr_t(r.hist[3]))};
        EXPECT_EQ(mw_sensor_img_cmd(MW_IMG_SENSOR_CMD878, mw_cmd_arg(&rgb), 0), 0);
        // The luma histogram in 16 groups of 4.
        uint32_t g4[64] = {};
        ly = {4, {}, uint32_t(uintptr_t(&r.bins4)), uint32_t(uintptr_t(g4))};
        EXPECT_EQ(mw_sensor_img_cmd(MW_IMG_SENSOR_CMD877, mw_cmd_arg(&ly), 0), 0);
        r.grouped[0] = sum(g4, 16);
        (void)mw_rec_transit(STM_IDLE, imgboard::AV_WAIT);
      },
      [&](const sdsys::result &) {}, 120);
  for (const std::string &f : {img, clip})
    unlink(f.c_str());
  EXPECT_EQ(r.preview, 0);
  ASSERT_EQ(r.stat, 0);
  ASSERT_EQ(r.tiles, 0);
  // Each tile's luma, red, green, blue and second luma from its record of
  // the stand-in's block.
  int lit = 0;
  for (int t = 0; t < 96; t++) {
    const uint8_t *rec = r.blk + 12 * t, *e = r.tile + IMG_TILE_STAT_ENTRY * t;
    EXPECT_EQ(get16(e), get16(rec + 4)) << "tile " << t;
    EXPECT_EQ(get16(e + 2), get16(rec + 0)) << "tile " << t;
    EXPECT_EQ(get16(e + 4), get16(rec + 2)) << "tile " << t;
    EXPECT_EQ(get16(e + 6), get16(rec + 6)) << "tile " << t;
    EXPECT_EQ(get16(e + 8), get16(rec + 8)) << "tile " << t;
    lit += get16(rec + 4) != 0;
  }
  EXPECT_GT(lit, 80) << "the scene lights the tiles";
  // The histograms count the same samples, and are the block's counts.
  uint32_t total = sum(r.hist[0], 64);
  EXPECT_GT(total, 1000u);
  for (int k = 1; k < 4; k++)
    EXPECT_EQ(sum(r.hist[k], 64), total) << "histogram " << k;
  for (int i = 0; i < 64; i++) {
    uint32_t v = 0;
    memcpy(&v, r.blk + IMG_AAA_HIST_OFFSET + 4 * i, 4);
    EXPECT_EQ(r.hist[0][i], v) << "bin " << i;
  }
  EXPECT_EQ(r.bins4, 16u);
  EXPECT_EQ(r.grouped[0], total);
}
