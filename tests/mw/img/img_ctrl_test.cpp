// The image control interface through the sensor image commands: every word
// of the command table is answered, the getters give back what a setter
// stored or what the last statistics block holds, the histograms in groups,
// the 3A enables and 3A active, the function tables and callbacks, the
// parameter blocks loaded once and the exposure report of a known exposure.
#include <string.h>

#include "iav/img/img_dsp.h"
#include "img_fakes.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/aaa.h"
#include "mw/img/img.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_params.h"
#include "mw/img/img_raw_dump.h"
#include "mw/mw_fixture.h"
#include "mw/rec/rec.h"
#include "peripheral/ov5653.h"
#include "peripheral/ov5653_ops.h"

namespace {

int32_t arg(const void *p) { return int32_t(reinterpret_cast<uintptr_t>(p)); }
int sensor(uint32_t cmd, int32_t a1 = 0, int32_t a2 = 0) { return img_sensor_ops.func(cmd, a1, a2); }

void start()
{
  imgtest::install_fakes(0);
  ASSERT_EQ(img_sensor_ops.init(), 0);
}

void settle() { (void)dly_tsk(20); }

// The recorder manager's parameter set, as the pipeline gave it last.
int32_t rec_set_code, rec_set_value;
int rec_set(int32_t code, int32_t value)
{
  rec_set_code = code;
  rec_set_value = value;
  return 0;
}

uint8_t *block() { return const_cast<uint8_t *>(img_aaa_stat_block()); }

void put16(uint8_t *p, uint16_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
uint16_t get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// A tile's record in the statistics block: red, green, luma, blue, second
// luma, saturated count.
void tile(int t, uint16_t r, uint16_t g, uint16_t y, uint16_t b, uint16_t y2 = 0)
{
  uint8_t *p = block() + 12 * t;
  put16(p, r), put16(p + 2, g), put16(p + 4, y), put16(p + 6, b), put16(p + 8, y2);
}

}  // namespace

// The words that once answered "unknown command": each is served now,
// whatever its result.
TEST(ImageControl, EveryWordOfTheTableIsAnswered)
{
  static const uint16_t WORDS[] = {
      0x815, 0x816, 0x820, 0x821, 0x822, 0x823, 0x826, 0x827, 0x844, 0x848, 0x854, 0x85a, 0x85b,
      0x85e, 0x860, 0x862, 0x865, 0x86c, 0x870, 0x873, 0x874, 0x875, 0x876, 0x877, 0x878, 0x87a,
      0x87e, 0x881, 0x882, 0x884, 0x886, 0x887, 0x888, 0x889, 0x88b, 0x88c, 0x88d, 0x88e, 0x892,
      0x894, 0x895, 0x899, 0x89a, 0x89b, 0x89c, 0x8a7, 0x8a9, 0x8ab, 0x8ac, 0x8ad, 0x8b3, 0x8b7,
      0x8b8, 0x8b9, 0x8c0, 0x8c1, 0x8c2, 0x8c3, 0x8c4, 0x8c5, 0x8c8, 0x8f0, 0x903};
  ASSERT_EQ(mwtest::run([] {
              start();
              // Zeroed buffers large enough for every record (three-byte records
              // and histogram requests included: a zero group is refused).
              static uint8_t a[8192], b[8192];
              for (uint16_t w : WORDS) {
                memset(a, 0, sizeof a), memset(b, 0, sizeof b);
                uint32_t cmd = 0xb6000000u | w;
                size_t from = mwtest::ring().size();
                // The zoom scan test is not run: its record is left out.
                int32_t a1 = w == 0x8f0 ? 0 : arg(a);
                (void)sensor(cmd, a1, arg(b));
                EXPECT_EQ(mwtest::ring().find("unknown command", from), std::string::npos) << std::hex << cmd;
              }
              size_t from = mwtest::ring().size();
              EXPECT_EQ(sensor(0xb6000811u), -1);
              EXPECT_NE(mwtest::ring().find("VEXA_SENSOR_IMG: unknown command B6000811", from),
                        std::string::npos);
            }),
            0);
}

// A setter's record read back by its getter: synchronous setters at once,
// posted ones once the Image Manager has run them.
TEST(ImageControl, GettersGiveBackWhatTheSettersStored)
{
  struct row {
    const char *what;
    uint16_t set, get;
    uint32_t size;
    bool by_value;  // the setter takes the value itself (size 1, 2 or 4)
  };
  const row rows[] = {
      {"aux word", 0x8ab, 0x8ac, 2, true},
      {"still option", 0x8b7, 0x8b8, 2, false},
      {"capture word", 0x88e, 0x88d, 4, true},
      {"option byte", 0x887, 0x888, 1, true},
      {"default 16-bit value", 0x882, 0x881, 2, true},
      {"10-byte record", 0x873, 0x874, 10, false},
      {"video parameters (posted)", 0x847, 0x848, 6, false},
      {"14-byte record (posted)", 0x879, 0x87a, 14, false},
      {"statistics configuration (posted)", 0x883, 0x884, 76, false},
      {"function table (posted)", 0x8c6, 0x8c0, 764, false},
  };
  ASSERT_EQ(mwtest::run([&] {
              start();
              static mw_rec_mgr_ops_t mgr = *static_cast<const mw_rec_mgr_ops_t *>(mw_ctx.rec_mgr);
              mgr.op.set = rec_set;
              mw_ctx.rec_mgr = &mgr;
              uint16_t opt = 0;
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD8B8, arg(&opt)), 0);
              EXPECT_EQ(opt, IMG_STILL_OPTION_START) << "the still option at start";
              for (const row &x : rows) {
                uint8_t in[764], out[765];
                for (uint32_t i = 0; i < sizeof in; i++)
                  in[i] = uint8_t(0x41 + 7 * i + x.set);
                uint32_t v = 0;
                memcpy(&v, in, x.size < 4 ? x.size : 4);
                ASSERT_EQ(sensor(0xb6000000u | x.set, x.by_value ? int32_t(v) : arg(in)), 0) << x.what;
                settle();
                memset(out, 0xee, sizeof out);
                ASSERT_EQ(sensor(0xb6000000u | x.get, arg(out)), 0) << x.what;
                EXPECT_EQ(memcmp(out, in, x.size), 0) << x.what;
                EXPECT_EQ(out[x.size], 0xee) << x.what << ": no byte beyond the record";
              }
              // The video parameters' first byte went to the recorder as its
              // video parameter.
              EXPECT_EQ(uint32_t(rec_set_code), MW_REC_PARAM_VIDEO);
              EXPECT_EQ(rec_set_value, uint8_t(0x41 + 0x847));
              // Both function tables through the pair command.
              static uint8_t t1[764], t2[764], o1[764], o2[764];
              memset(t1, 0x11, sizeof t1), memset(t2, 0x22, sizeof t2);
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD8C7, arg(t1), arg(t2)), 0);
              settle();
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD8C3, arg(o1), arg(o2)), 0);
              EXPECT_EQ(memcmp(o1, t1, 764), 0);
              EXPECT_EQ(memcmp(o2, t2, 764), 0);
              // A mode's manual exposure (a 14-byte record) is the still
              // exposure the capture reads.
              img_ae_info_t e = {40, 1012, 30, 0, 1024, 200, 1}, back{};
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD85A, IMG_MODE_STILL, arg(&e)), 0);
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD86F, arg(&back)), 0);
              EXPECT_EQ(memcmp(&back, &e, sizeof e), 0);
              EXPECT_EQ(sensor(MW_IMG_SENSOR_CMD85A, IMG_MODE_STILL, 0), -1) << "no record";
            }),
            0);
}

// The tile statistics and the histograms of the last statistics block.
TEST(ImageControl, TileStatisticsAndHistogramsOfTheLastBlock)
{
  ASSERT_EQ(mwtest::run([] {
              start();
              memset(block(), 0, IMG_AAA_STAT_SIZE);
              const int n = IMG_AAA_MAX_COLS * IMG_AAA_MAX_ROWS;
              for (int t = 0; t < n; t++)
                tile(t, uint16_t(100 + t), uint16_t(200 + t), uint16_t(300 + t), uint16_t(400 + t),
                     uint16_t(500 + t));
              static uint8_t out[96 * 12];
              memset(out, 0xcd, sizeof out);
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD876, arg(out)), 0);
              for (int t = 0; t < n; t++) {
                const uint8_t *e = out + 12 * t;
                ASSERT_EQ(get16(e), 300 + t) << "luma first, tile " << t;
                ASSERT_EQ(get16(e + 2), 100 + t);
                ASSERT_EQ(get16(e + 4), 200 + t);
                ASSERT_EQ(get16(e + 6), 400 + t);
                ASSERT_EQ(get16(e + 8), 500 + t);
                ASSERT_EQ(get16(e + 10), 0xcdcd) << "the last two bytes are left";
              }
              // Histograms: Y bin i holds i + 1, R 2, G 3, B i.
              uint8_t *h = block() + IMG_AAA_HIST_OFFSET;
              for (int i = 0; i < 64; i++) {
                const uint32_t v[4] = {uint32_t(i + 1), 2, 3, uint32_t(i)};
                for (int k = 0; k < 4; k++)
                  memcpy(h + 4 * (64 * k + i), &v[k], 4);
              }
              struct row {
                uint8_t group;
                uint32_t bins;
              };
              for (row x : {row{1, 64}, row{4, 16}, row{3, 21}, row{100, 1}}) {
                uint32_t bins = 0, y[64] = {};
                struct __attribute__((packed)) {
                  uint8_t g, pad[3];
                  uint32_t bins, out;
                } req = {x.group, {}, uint32_t(uintptr_t(&bins)), uint32_t(uintptr_t(y))};
                ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD877, arg(&req)), 0);
                ASSERT_EQ(bins, x.bins) << int(x.group);
                uint32_t total = 0;
                for (uint32_t i = 0; i < bins; i++) {
                  uint32_t want = 0;
                  for (uint32_t k = i * x.group; k < i * x.group + x.group && k < 64; k++)
                    want += k + 1;
                  EXPECT_EQ(y[i], want) << "group " << int(x.group) << " bin " << i;
                  total += y[i];
                }
                if (x.group == 1 || x.group == 4 || x.group == 100) {
                  EXPECT_EQ(total, 64u * 65 / 2) << "every count once";
                }
                uint32_t r[64] = {}, g[64] = {}, b[64] = {};
                struct __attribute__((packed)) {
                  uint8_t g, pad[3];
                  uint32_t bins, r, gr, b;
                } rq = {x.group,
                        {},
                        uint32_t(uintptr_t(&bins)),
                        uint32_t(uintptr_t(r)),
                        uint32_t(uintptr_t(g)),
                        uint32_t(uintptr_t(b))};
                ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD878, arg(&rq)), 0);
                EXPECT_EQ(r[0], 2u * x.group > 128 ? 128u : 2u * x.group);
                EXPECT_EQ(g[0], 3u * x.group > 192 ? 192u : 3u * x.group);
              }
              uint32_t bins = 0, y[64];
              EXPECT_EQ(img_get_luma_histogram(0, &bins, y), -1) << "group 0";
            }),
            0);
}

// White balance from the centre block of a 12 x 8 grid: rows 3 to 5,
// columns 5 and 6; a single tile; and a tile beyond the grid.
TEST(ImageControl, WhiteBalancePresetSumsTheCentreTiles)
{
  ASSERT_EQ(mwtest::run([] {
              start();
              img_stat_ctx.setup.ae_cols = 12, img_stat_ctx.setup.ae_rows = 8;
              memset(block(), 0, IMG_AAA_STAT_SIZE);
              for (int t = 0; t < 96; t++)
                tile(t, 1024, 1024, 0, 1024);
              for (int row = 3; row <= 5; row++)
                for (int col = 5; col <= 6; col++)
                  tile(row * 12 + col, 512, 1024, 0, 2048);
              ASSERT_EQ(img_awb_apply_preset(IMG_AWB_PRESET_CENTRE), 0);
              uint32_t g[3] = {};
              img_last_wb_gain(g);
              EXPECT_EQ(g[0], 2048u);
              EXPECT_EQ(g[1], 1024u);
              EXPECT_EQ(g[2], 512u);
              ASSERT_EQ(img_awb_apply_preset(0), 0);
              img_last_wb_gain(g);
              EXPECT_EQ(g[0], 1024u) << "tile 0 alone";
              EXPECT_EQ(img_awb_apply_preset(96), -1) << "beyond the grid";
              EXPECT_EQ(img_awb_apply_preset(10002), -1);
            }),
            0);
}

// The 3A enables: switching on makes 3A active, switching off leaves it;
// AE off recomputes it. Through the Image Manager's messages.
TEST(ImageControl, TheEnablesSetTheFlagsAnd3AActive)
{
  ASSERT_EQ(mwtest::run([] {
              start();
              uint8_t none[8] = {};
              img_set_aaa_enable_flags(none);
              ASSERT_EQ(img_param.aaa_active, 0);
              ASSERT_EQ(img_mgr_post(IMGR_AE_ENABLE, 1, 3), 0);
              settle();
              EXPECT_EQ(img_param.aaa_flags[0], 1);
              EXPECT_EQ(img_param.ae_enable, 1);
              EXPECT_EQ(img_ctrl_recs.aaa_run[0], 3) << "the run byte beside the flag";
              EXPECT_EQ(img_param.aaa_active, 1);
              ASSERT_EQ(img_mgr_post(IMGR_AE_ENABLE, 0, 0), 0);
              settle();
              EXPECT_EQ(img_param.aaa_flags[0], 0);
              EXPECT_EQ(img_param.aaa_active, 1) << "switching off leaves 3A active";
              ASSERT_EQ(img_mgr_post(IMGR_AWB_ENABLE, 1, 0), 0);
              ASSERT_EQ(img_mgr_post(IMGR_ADJ_ENABLE, 1, 0), 0);
              settle();
              EXPECT_EQ(img_param.aaa_flags[1], 1);
              EXPECT_EQ(img_param.aaa_flags[3], 1);
              // AE off with AWB on keeps 3A active; with AWB and AF off it ends.
              ASSERT_EQ(img_mgr_post(IMGR_AE_OFF, 4, 0), 0);
              settle();
              EXPECT_EQ(img_param.aaa_active, 1);
              ASSERT_EQ(img_mgr_post(IMGR_AWB_ENABLE, 0, 0), 0);
              ASSERT_EQ(img_mgr_post(IMGR_AE_OFF, 4, 0), 0);
              settle();
              EXPECT_EQ(img_param.aaa_active, 0);
              EXPECT_EQ(img_param.ae_enable, 0);
            }),
            0);
}

namespace {
uint32_t cb_words[5];
int cb_answer;
int callback(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e)
{
  const uint32_t w[5] = {a, b, c, d, e};
  memcpy(cb_words, w, sizeof w);
  return cb_answer;
}
}  // namespace

// Function ids, table enables and the callbacks: installed once, the third
// called with the five words.
TEST(ImageControl, FunctionTablesIdsAndCallbacks)
{
  ASSERT_EQ(mwtest::run([] {
              start();
              img_tables.t764[0][0] = 1;
              size_t from = mwtest::ring().size();
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD8C1, 1), 0);
              EXPECT_EQ(img_tables.t764[0][0], 0) << "no function ids: the table off";
              EXPECT_NE(mwtest::ring().find("no function id.", from), std::string::npos);
              const uint32_t ids[4] = {1, 2, 3, 4};
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD8C8, arg(ids)), 0);
              imgtest::log.clear();
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD8C2, 1), 0);
              EXPECT_EQ(img_tables.t764[1][0], 1);
              EXPECT_EQ(img_tables.t764[0][0], 1) << "function 2 switches table 1 too";
              ASSERT_EQ(imgtest::log.size(), 1u);
              EXPECT_EQ(imgtest::log[0].cmd, MW_REC_ENABLE_PREVIEW_PROC);

              const uint32_t w5[5] = {5, 6, 7, 8, 9};
              EXPECT_EQ(sensor(MW_IMG_SENSOR_CMD8C4, arg(w5)), -1) << "no callback installed";
              const uint32_t cbs[3] = {0, 0, uint32_t(uintptr_t(&callback))};
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD8C5, arg(cbs)), 0);
              EXPECT_EQ(sensor(MW_IMG_SENSOR_CMD8C5, arg(cbs)), -1) << "installed once";
              cb_answer = 1;
              EXPECT_EQ(sensor(MW_IMG_SENSOR_CMD8C4, arg(w5)), 0);
              EXPECT_EQ(memcmp(cb_words, w5, sizeof w5), 0);
              cb_answer = 0;
              EXPECT_EQ(sensor(MW_IMG_SENSOR_CMD8C4, arg(w5)), -1) << "the callback answered 0";
            }),
            0);
}

// The parameter blocks load once each; a null block loads nothing; the
// default set's records are what the commands read.
TEST(ImageControl, ParameterBlocksLoadOnce)
{
  ASSERT_EQ(mwtest::run([] {
              start();
              static uint8_t b1[IMG_PARAM_BLOCK1_SIZE], b2[IMG_PARAM_BLOCK1_SIZE];
              EXPECT_EQ(sensor(MW_IMG_SENSOR_CMD820, 0), 0) << "null: nothing loaded";
              uint8_t mode = 0xee;
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD865, arg(&mode)), 0);
              // The AWB mode byte of the set: find it by loading a set whose
              // every byte is 3, then another whose bytes are 4.
              memset(b1, 3, sizeof b1), memset(b2, 4, sizeof b2);
              EXPECT_EQ(sensor(MW_IMG_SENSOR_CMD820, arg(b1)), 0);
              EXPECT_EQ(sensor(MW_IMG_SENSOR_CMD820, arg(b2)), -1) << "block 1 loaded before";
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD865, arg(&mode)), 0);
              EXPECT_EQ(mode, 3) << "the first load stays";
              static uint8_t rec1292[IMG_PARAM1292_SIZE];
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD875, arg(rec1292)), 0);
              EXPECT_EQ(rec1292[0], 3);
              EXPECT_EQ(rec1292[IMG_PARAM1292_SIZE - 1], 3);
              // Block 4's gain presets: entry n is a gain index and a digital gain.
              static uint8_t b4[IMG_PARAM_BLOCK4_SIZE];
              put16(b4 + 4 * 2, 20), put16(b4 + 4 * 2 + 2, 2048);
              EXPECT_EQ(sensor(MW_IMG_SENSOR_CMD823, arg(b4)), 0);
              EXPECT_EQ(sensor(MW_IMG_SENSOR_CMD823, arg(b4)), -1);
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD870, 2), 0);
              EXPECT_EQ(img_config.dgain, 2048);
              EXPECT_EQ(ov5653_state.gain_entry, 20);
            }),
            0);
}

// The exposure report of a known still exposure: 1/30 s at the shutter
// position of 1/30 s, the exposure's ISO and flash.
TEST(ImageControl, ExposureReportOfAKnownStillExposure)
{
  ASSERT_EQ(mwtest::run([] {
              start();
              img_ae_info_t e = {0, OV5653_SHUTTER_T30, 10, 0, 1024, 400, 1};
              img_set_manual_exposure(IMG_MODE_STILL, &e);
              img_expo_report_t r{};
              memset(&r, 0xee, sizeof r);
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD854, arg(&r)), 0);
              EXPECT_EQ(r.num, 1);
              EXPECT_EQ(r.den, 30);
              EXPECT_EQ(r.zero0, 0);
              EXPECT_EQ(r.iso, 400);
              EXPECT_EQ(r.flash, 1);
              EXPECT_EQ(r.zero1, 0);
              e.shutter_index = OV5653_SHUTTER_ENTRIES;
              img_set_manual_exposure(IMG_MODE_STILL, &e);
              EXPECT_EQ(sensor(MW_IMG_SENSOR_CMD854, arg(&r)), -1) << "no line time for that index";
            }),
            0);
}

// The frame-rate class of an exposure without programming the sensor: at
// 60 frames a second the shutter's class among 1/60, 1/30 and 1/15 s, at 30
// among 1/30 and 1/15; above the AE's maximum EV 0xff; a locked class stays.
TEST(ImageControl, FrameRateClassOfAnExposureLeavesTheSensor)
{
  struct row {
    uint16_t fps, shutter;
    int16_t ev;
    int8_t before, want;
  };
  const row rows[] = {
      {60, OV5653_SHUTTER_T60, 10, 5, 0},
      {60, OV5653_SHUTTER_T30, 10, 5, 1},
      {60, OV5653_SHUTTER_T15, 10, 5, 2},
      {60, OV5653_SHUTTER_T15 - 1, 10, 5, 5},
      {30, OV5653_SHUTTER_T60, 10, 5, 0},
      {30, OV5653_SHUTTER_T15, 10, 5, 1},
      {15, OV5653_SHUTTER_T60, 10, 5, 5},
      {60, OV5653_SHUTTER_T30, 2000, 5, int8_t(IMG_FPS_CLASS_ABOVE_MAX)},
      {60, OV5653_SHUTTER_T30, 10, IMG_FPS_CLASS_LOCKED, IMG_FPS_CLASS_LOCKED},
  };
  ASSERT_EQ(mwtest::run([&] {
              start();
              ae_state.ev_max = 1000;
              img_param.ae_enable = 0;
              img_ae_info_t e = {10, OV5653_SHUTTER_T30, 10, 0, 1024, 100, 0};
              EXPECT_EQ(img_set_frame_rate_exposure_still(IMG_MODE_PREVIEW, &e), -1) << "AE not enabled";
              img_param.ae_enable = 1;
              uint16_t fps = ov5653_state.cur_fps, sht = ov5653_state.shutter_index;
              for (const row &x : rows) {
                ov5653_state.cur_fps = x.fps;
                img_ctrl_recs.fps_class = x.before;
                e.shutter_index = x.shutter, e.ev_index = x.ev;
                ASSERT_EQ(img_set_frame_rate_exposure_still(IMG_MODE_PREVIEW, &e), 0);
                EXPECT_EQ(img_ctrl_recs.fps_class, x.want) << x.fps << " fps, shutter " << x.shutter;
                EXPECT_EQ(img_config.ae[0].ev_index, x.ev) << "the EV index kept";
              }
              ov5653_state.cur_fps = fps;
              EXPECT_EQ(ov5653_state.shutter_index, sht) << "the sensor is not programmed";
            }),
            0);
}
