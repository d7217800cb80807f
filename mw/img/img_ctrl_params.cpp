// The image parameter blocks loaded once at start-up, the default parameter
// set they carry (tile records by video-input mode, colour sets, filters and
// the records the sensor image commands read and write), the colour mode,
// the sensor gain presets, the video-input configuration update and the
// video window's tiles.
#include <string.h>

#include "mw/img/img_colour.h"
#include "mw/img/img_filters.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_params.h"
#include "peripheral/ov5653.h"
#include "peripheral/ov5653_ops.h"

// Copies up to four blocks into static memory and spreads their bytes, by fixed offsets, over the
// shared image state. img_load_param_block is the entry: block 1 goes on to img_init_params and
// block 2 to load_params, while blocks 3 and 4 are just stored. The video-input mode in img_config
// must be set before block 1 arrives, because it picks the tile records. Later colour mode changes
// read block 1 again and gain presets read block 4, so both check the loaded flags.
img_param_set_t img_param_set;

namespace {

// ---- Block 1: the default parameter set ----------------------------------------
// Tile records by video-input group: AE/AWB video, AF video, AE/AWB still,
// AF still (20 bytes each); three colour sets; the filters; the records of
// img_param_set.
constexpr uint32_t TILE_REC = 20, TILE_GROUPS = 6;
constexpr uint32_t COLOUR_SET = IMG_RGB_TO_RGB_SIZE + IMG_GAMMA_SIZE + IMG_RGB_TO_YUV_SIZE;
constexpr uint32_t OFF_TILES = 0;
// Six groups of four 20-byte records put the colour sets at byte 480. Each later offset builds on
// the one before, so a changed size shifts all that follows and the incoming block must shift with
// it.
constexpr uint32_t OFF_COLOUR = OFF_TILES + TILE_GROUPS * 4 * TILE_REC;
constexpr uint32_t OFF_CFA_NOISE = OFF_COLOUR + 3 * COLOUR_SET;
constexpr uint32_t OFF_SHARPNESS = OFF_CFA_NOISE + IMG_CFA_NOISE_SIZE;
constexpr uint32_t OFF_DIRECTION = OFF_SHARPNESS + IMG_LUMA_SHARPNESS_SIZE;
constexpr uint32_t OFF_LEAKAGE = OFF_DIRECTION + 1;
constexpr uint32_t OFF_AWB_MODE = OFF_LEAKAGE + IMG_CFA_LEAKAGE_SIZE;
constexpr uint32_t OFF_OPTION = OFF_AWB_MODE + 1;
constexpr uint32_t OFF_VALUE16 = OFF_OPTION + 1;
constexpr uint32_t OFF_REC10 = OFF_VALUE16 + 2;
constexpr uint32_t OFF_REC1292 = OFF_REC10 + 10;
static_assert(OFF_REC1292 + IMG_PARAM1292_SIZE <= IMG_PARAM_BLOCK1_SIZE, "the default set fits block 1");

// ---- Block 2: a saved set ----------------------------------------------------------
constexpr uint32_t OFF2_FLAGS = 0, OFF2_T1120 = 8, OFF2_T210 = OFF2_T1120 + 1120, OFF2_T98 = OFF2_T210 + 210;
constexpr uint32_t OFF2_AE = OFF2_T98 + 98, OFF2_AWB = OFF2_AE + IMG_PARAM402_SIZE;
static_assert(OFF2_AWB + IMG_AWB_PARAMS_SIZE <= IMG_PARAM_BLOCK2_SIZE, "the saved set fits block 2");

// ---- Block 4: the sensor gain presets: gain index and digital gain ------------------
constexpr uint32_t GAIN_PRESETS = IMG_PARAM_BLOCK4_SIZE / 4;

uint8_t block1[IMG_PARAM_BLOCK1_SIZE], block2[IMG_PARAM_BLOCK2_SIZE];
uint8_t block3[IMG_PARAM_BLOCK3_SIZE], block4[IMG_PARAM_BLOCK4_SIZE];
// One flag per block, set after its copy; a block whose flag is set is refused.
uint8_t loaded[4];

// A tile record: start, size and grid, two further values, the shift and
// two bytes.
struct tile_rec {
  uint16_t x, y, w, h, cols, rows, v6, v7;
  uint8_t shift, b1, b2, pad;
};
static_assert(sizeof(tile_rec) == TILE_REC, "a tile record is 20 bytes");
tile_rec ae_cur, ae_default, af_ref;

// Low byte first and read bytewise, so odd offsets work: 0x34, 0x12 gives 0x1234.
uint16_t u16_at(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// The tile group of a video-input mode.
uint32_t group_of(uint8_t vin)
{
  switch (vin) {
  case 1:
  case 6: return 0;
  case 3:
  case 4:
  case 8:
  case 9: return 1;
  case 5:
  case 10: return 2;
  case 16: return 3;
  case 11:
  case 12: return 4;
  // Unlisted modes share the last group, which keeps the index within the six stored.
  default: return 5;
  }
}

// Copy lengths come from the destination tables but the offsets from the literals 1120, 210 and
// 98, so change both together.
int load_params(const uint8_t *b)
{
  img_set_aaa_enable_flags(b + OFF2_FLAGS);
  memcpy(img_tables.t1120, b + OFF2_T1120, sizeof img_tables.t1120);
  memcpy(img_tables.t210, b + OFF2_T210, sizeof img_tables.t210);
  memcpy(img_tables.t98, b + OFF2_T98, sizeof img_tables.t98);
  memcpy(img_ctrl_recs.param402, b + OFF2_AE, IMG_PARAM402_SIZE);
  memcpy(img_ctrl_recs.awb_params, b + OFF2_AWB, IMG_AWB_PARAMS_SIZE);
  return 0;
}

}  // namespace

extern "C" {

int img_init_params(const void *set, uint8_t skip_video)
{
  const uint8_t *b = static_cast<const uint8_t *>(set);
  if (b == nullptr)
    return -1;
  // A group spans 80 bytes: mode 5 is group 2, whose records start at byte 160.
  const uint8_t *t = b + OFF_TILES + group_of(img_config.vin_mode) * 4 * TILE_REC;
  memcpy(&ae_cur, t, TILE_REC);
  ae_default = ae_cur;
  memcpy(&af_ref, t + TILE_REC, TILE_REC);
  memcpy(img_ctrl_recs.af_tiles[0], t + TILE_REC, TILE_REC);
  memcpy(img_ctrl_recs.af_tiles[1], t + 3 * TILE_REC, TILE_REC);
  img_param_set.awb_mode = b[OFF_AWB_MODE];
  img_param_set.option = b[OFF_OPTION];
  img_param_set.value16 = u16_at(b + OFF_VALUE16);
  memcpy(img_param_set.rec10, b + OFF_REC10, sizeof img_param_set.rec10);
  memcpy(img_param_set.rec1292, b + OFF_REC1292, sizeof img_param_set.rec1292);
  // The tile records and img_param_set are already replaced here; only the colour and filter calls
  // and the resets below are skipped.
  if (skip_video == 1)
    return 0;
  (void)img_set_color_mode(img_config.color_mode);
  (void)img_set_cfa_noise_filter(b + OFF_CFA_NOISE);
  (void)img_set_luma_sharpness(b + OFF_SHARPNESS);
  (void)img_set_luma_direction_filter(b[OFF_DIRECTION]);
  (void)img_set_cfa_leakage_filter(b + OFF_LEAKAGE);
  img_param.still_variant = 0;
  img_config.effect = 0;
  img_param.aaa_flags[3] = 1;  // the adjustment stage on
  return 0;
}

int img_load_param_block(int n, const void *blk)
{
  static uint8_t *const AREA[4] = {block1, block2, block3, block4};
  static const uint32_t SIZE[4] = {IMG_PARAM_BLOCK1_SIZE, IMG_PARAM_BLOCK2_SIZE, IMG_PARAM_BLOCK3_SIZE,
                                   IMG_PARAM_BLOCK4_SIZE};
  if (n < 1 || n > 4)
    return -1;
  if (loaded[n - 1])
    return -1;
  // The flag stays clear, so the block can still be loaded later.
  if (blk == nullptr)
    return 0;
  memcpy(AREA[n - 1], blk, SIZE[n - 1]);
  // Must precede img_init_params, whose colour mode call applies nothing while this flag is clear.
  loaded[n - 1] = 1;
  if (n == 1)
    return img_init_params(block1, 0);
  if (n == 2)
    return load_params(block2);
  return 0;
}

int img_set_color_mode(uint8_t mode)
{
  if (mode > 2)
    mode = 0;
  // Kept even without block 1, so that loading the block later applies this mode.
  img_config.color_mode = mode;
  if (!loaded[0])
    return 0;
  const uint8_t *c = block1 + OFF_COLOUR + mode * COLOUR_SET;
  (void)img_apply_rgb_to_rgb(IMG_MODE_PREVIEW, c);
  (void)img_apply_color_table(IMG_MODE_PREVIEW, c + IMG_RGB_TO_RGB_SIZE);
  (void)img_apply_rgb_to_yuv(IMG_MODE_PREVIEW, c + IMG_RGB_TO_RGB_SIZE + IMG_GAMMA_SIZE);
  return 0;
}

int img_set_wb_gain_sensor(uint16_t n)
{
  if (n >= GAIN_PRESETS || !loaded[3])
    return -1;
  // A preset is two 16-bit values; a zero gain index leaves the sensor's gain alone and a zero
  // digital gain means 1024.
  const uint8_t *e = block4 + 4 * n;
  uint16_t agc = u16_at(e), dgain = u16_at(e + 2);
  if (agc)
    (void)ov5653_set_agc_index(agc);
  img_config.dgain = dgain ? dgain : 1024;
  uint32_t g[3];
  img_last_wb_gain(g);
  return img_set_wb_gain(IMG_MODE_PREVIEW, g) < 0 ? -1 : 0;
}

int img_update_vin_config(void)
{
  const uint8_t rec[20] = {uint8_t(img_config.vin_mode), 0, 0, 0, 0};
  return ov5653_af_op(rec);
}

int img_set_video_window(uint16_t w, uint16_t h, uint16_t ref_w, uint16_t ref_h)
{
  // Percentages of the window's width and height that the AE grid covers.
  uint32_t pw = 90, ph = 80;
  uint8_t vin = img_config.vin_mode;
  bool tall = vin == 3 || vin == 13;
  if (vin == 5 || vin == 16)
    pw = 80, ph = 80;
  else if (tall)
    pw = 90, ph = 75;
  else if (vin == 11)
    pw = 90, ph = 70;
  else if (vin == 1)
    pw = 97, ph = 96;
  tile_rec a = ae_cur;
  if (a.cols != 0 && a.rows != 0) {
    // For a 1280x720 window at 90 and 80 percent with 12 by 8 tiles, a tile is 96x72 and the
    // centred grid starts at (64, 72).
    uint32_t tw = uint16_t((uint32_t(w) * pw / 100) / a.cols);
    uint32_t th = uint16_t((uint32_t(h) * ph / 100) / a.rows);
    // Eight rows of 62 make 496, so the height becomes 60.
    if (tall && th * a.rows > 490)
      th = 480 / a.rows;
    if (tw > 16 && th > 16) {
      int32_t x = (int32_t(w) - int32_t(tw * a.cols)) / 2, y = (int32_t(h) - int32_t(th * a.rows)) / 2;
      if (tall && y + int32_t(th * a.rows) > 490)
        y = th * a.rows > 498 ? 0 : (500 - int32_t(th * a.rows)) / 2;
      // Largest power of two, up to 15, not above the tile's area: 96 * 72 = 6912 gives 12, as
      // 4096 fits and 8192 does not.
      uint8_t shift = 0;
      for (uint8_t s = 1; s <= 15; s++)
        if ((1u << s) <= tw * th)
          shift = s;
      a.x = uint16_t(x), a.y = uint16_t(y), a.w = uint16_t(tw), a.h = uint16_t(th);
      a.shift = shift, a.b1 = 6, a.b2 = 0;
      ae_cur = a;
      if (w == ref_w && h == ref_h)
        ae_default = a;
    }
  }
  const tile_rec &r = af_ref;
  if (ref_w != 0 && ref_h != 0) {
    // Scaled from the loaded record, not from the last result, so rounding does not build up over
    // repeated calls: a 96-wide tile at half the reference width is 48.
    uint32_t tw = uint32_t(w) * r.w / ref_w, th = uint32_t(h) * r.h / ref_h;
    if (tw > 16 && th > 16) {
      tile_rec f{};
      f.x = uint16_t(uint32_t(w) * r.x / ref_w), f.y = uint16_t(uint32_t(h) * r.y / ref_h);
      f.w = uint16_t(tw), f.h = uint16_t(th), f.cols = r.cols, f.rows = r.rows;
      f.v6 = uint16_t(uint32_t(w) * r.v6 / ref_w), f.v7 = uint16_t(uint32_t(h) * r.v7 / ref_h);
      f.shift = 0, f.b1 = 7;
      // Only the video record is replaced; the still record in slot 1 stays as loaded.
      memcpy(img_ctrl_recs.af_tiles[0], &f, TILE_REC);
    }
  }
  return 0;
}

}  // extern "C"
