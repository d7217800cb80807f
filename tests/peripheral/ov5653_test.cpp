// The OV5653 driver against the sensor's model on the I2C bus: a mode's
// first initialisation writes what a script builds from the sensor's tables
// and reads the chip version; gain by dB, slow shutter; a column load
// without frames gives up.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chip/dsp.h"
#include "chip/ov5653.h"
#include "comsvc/gpio/gpio.h"
#include "comsvc/idc/idc.h"
#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "iav/iav_state.h"
#include "mw/img/img_dzoom.h"
#include "mw/img/img_mgr.h"
#include "peripheral/ov5653.h"
#include "peripheral/ov5653_ops.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/board_fixture.h"
#include "sim/models/intc_model.h"
#include "sim/models/ov5653_model.h"

namespace {

using regs = std::vector<std::pair<int, int>>;

// The video input's picture interrupt at 30 frames per second.
vcpu_event_t frame_ev;
bool frames_on;
void frame_pulse(void *)
{
  intc_set_line(DSP_IRQ_VIN, 1);
  intc_set_line(DSP_IRQ_VIN, 0);
  if (frames_on)
    vcpu_event_after(&frame_ev, 33366667);
}

int run(bool frames, std::function<void()> body)
{
  return board_fixture::run([&] {
    printk_preinit();
    irq_port_init();
    irq_table_init();
    gpio_init();
    ASSERT_EQ(idc_init(), 0);
    ov5653_state = {};
    frames_on = frames;
    vcpu_event_init(&frame_ev, frame_pulse, nullptr);
    if (frames)
      vcpu_event_after(&frame_ev, 1000000);
    body();
    frames_on = false;
    vcpu_event_cancel(&frame_ev);
  });
}

regs written()
{
  regs out;
  for (int i = 0; i < ov5653_model_trace_count(); i++) {
    ov5653_model_write_t w;
    EXPECT_EQ(ov5653_model_trace_get(i, &w), 0);
    out.push_back({w.reg, w.value});
  }
  ov5653_model_trace_clear();
  return out;
}

regs golden(int mode)
{
  regs out;
  std::string cmd = std::string("python3 ") + TEST_SOURCE_DIR + "/tests/peripheral/ov5653_golden.py " +
                    std::to_string(mode);
  FILE *p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  unsigned reg = 0, val = 0;
  while (p && fscanf(p, "%x %x", &reg, &val) == 2)
    out.push_back({int(reg), int(val)});
  EXPECT_EQ(p ? pclose(p) : -1, 0);
  return out;
}

std::string ring() { return std::string(printk_ctrl.ring, printk_ctrl.in_off); }

}  // namespace

TEST(Ov5653, FirstInitialisationWritesTheTablesAndReadsTheChipVersion)
{
  regs want = golden(0);
  ASSERT_EQ(want.size(), 145u);
  ASSERT_EQ(run(true,
                [&] {
                  EXPECT_EQ(ov5653_init(0), 0);
                  EXPECT_EQ(written(), want);
                  EXPECT_NE(ring().find("chip_id = 0x51"), std::string::npos);
                  EXPECT_EQ(ov5653_state.vts, 0x450);
                  EXPECT_EQ(ov5653_state.hts, 0xb52);
                  // Held writes took effect at the launch.
                  EXPECT_EQ(ov5653_model_reg(0x380e), 0x04);
                  EXPECT_EQ(ov5653_model_reg(0x380f), 0x50);
                  // A mode that is not ready leaves the sensor untouched.
                  EXPECT_EQ(ov5653_init(5), -1);
                  EXPECT_TRUE(written().empty());
                }),
            BOARD_STOP_POWER_OFF);
}

// A digital zoom reset after a sensor mode change outside encode mode sets
// the sensor up again in its mode: a register the mode's set-up holds comes
// back; in encode mode the reset is a zoom move and leaves the sensor alone.
TEST(Ov5653, ADigitalZoomResetOutsideEncodeModeSetsTheSensorUpAgain)
{
  ASSERT_EQ(run(true,
                [&] {
                  ASSERT_EQ(ov5653_init(0), 0);
                  img_config.vin_mode = 1;
                  (void)written();
                  ASSERT_EQ(ov5653_write_reg(0x380e, 0x07), 0);
                  iav_set_dsp_mode(IAV_MODE_ENCODE);
                  EXPECT_EQ(img_dzoom_reset(), 0);
                  EXPECT_EQ(ov5653_model_reg(0x380e), 0x07) << "a zoom move in encode mode";
                  iav_set_dsp_mode(IAV_MODE_DECODE);
                  (void)written();
                  EXPECT_EQ(img_dzoom_reset(), 0);
                  EXPECT_FALSE(written().empty());
                  EXPECT_EQ(ov5653_model_reg(0x380e), 0x04) << "the mode's frame length again";
                  EXPECT_EQ(ov5653_state.cur_mode, 0);
                }),
            BOARD_STOP_POWER_OFF);
}

TEST(Ov5653, GainByDbSlowShutterAndTheGainRange)
{
  ASSERT_EQ(run(true,
                [&] {
                  ASSERT_EQ(ov5653_init(0), 0);
                  // The exposure the DSP's raw signal takes: 512 lines of 2898 pixel
                  // clocks (15.47 ms against 10 ms), then four times that at 4.0x.
                  EXPECT_EQ(ov5653_model_exposure_q10(), 1584u);
                  ASSERT_EQ(ov5653_set_agc_index(64), 0);
                  EXPECT_EQ(ov5653_model_gain_q10(), 4096u);
                  EXPECT_EQ(ov5653_model_exposure_q10(), 4 * 1584u);
                  written();
                  // 33 dB is entry 96 - 88 = 8; 34 dB is not a 3 dB step.
                  EXPECT_EQ(ov5653_set_agc_db(33), 0);
                  EXPECT_EQ(ov5653_state.gain_entry, 8);
                  const ov5653_gain_t *e = ov5653_gain_entry(8);
                  EXPECT_EQ(written(), (regs{{0x350a, e->reg_350a}, {0x350b, e->reg_350b}}));
                  EXPECT_EQ(ov5653_set_agc_db(34), -1);
                  EXPECT_EQ(ov5653_set_agc_index(0), -1);
                  EXPECT_EQ(ov5653_set_agc_index(97), -1);
                  EXPECT_TRUE(written().empty());
                  // 15 fps on a 30 fps mode: one frame length of extra lines.
                  EXPECT_EQ(ov5653_set_slow_shutter(0, 15), 0);
                  EXPECT_EQ(written(), (regs{{0x350c, 0x04}, {0x350d, 0x50}}));
                  // The entry of 1.0x and of 4.0x as the sensor's gain code.
                  EXPECT_EQ(ov5653_gain_entry(96)->reg_350b, 0x00);
                  EXPECT_EQ(ov5653_gain_entry(64)->reg_350b, 0x30);
                  EXPECT_EQ(ov5653_gain_entry(64)->ev_milli, 2000);
                  ov5653_status_t st;
                  ASSERT_EQ(ov5653_get_status(&st), 0);
                  EXPECT_EQ(st.agc_range.step, 16);
                  EXPECT_EQ(st.agc_range.max_index, 96);
                  EXPECT_EQ(st.kind, 28);
                }),
            BOARD_STOP_POWER_OFF);
}

TEST(Ov5653, AColumnLoadWithoutFramesGivesUpAfterTenPeriods)
{
  ASSERT_EQ(run(false,
                [&] {
                  EXPECT_EQ(ov5653_init(0), -1);
                  EXPECT_NE(ring().find("ERR: ov5653_load_column: no frame in 340 ms"), std::string::npos);
                  SYSTIM t0{}, t1{};
                  (void)get_tim(&t0);
                  EXPECT_EQ(ov5653_load_column(2), -1);
                  (void)get_tim(&t1);
                  EXPECT_GE(t1.ltime - t0.ltime, 340u);
                  EXPECT_LT(t1.ltime - t0.ltime, 500u);
                }),
            BOARD_STOP_POWER_OFF);
}

// The zoom tables: step 0 is each ready mode's whole capture window, every
// step a centred crop of it with even corners, narrowing step by step to a
// quarter of the width; step 10 is exactly 2x. The device information gives
// each video-input mode its sensor mode's table and none where the sensor
// has no such mode.
TEST(Ov5653, ZoomTablesCropTheModeWindowAndTheDeviceInformationFindsThem)
{
  auto le16 = [](const uint8_t *p) { return int(p[0] | p[1] << 8); };
  for (uint32_t mode = 0; mode < OV5653_MODES; mode++) {
    SCOPED_TRACE("sensor mode " + std::to_string(mode));
    const ov5653_mode_win_t *w = ov5653_mode_win(mode);
    const ov5653_zoom_table_t *t = ov5653_zoom_table(mode);
    ASSERT_EQ(t != nullptr, w->ready && w->out_w > 0);
    if (t == nullptr)
      continue;
    EXPECT_EQ(t->last_step, 30);
    int prev_w = w->out_w + 1;
    for (int i = 0; i <= t->last_step; i++) {
      const uint8_t *r = t->step[i];
      int x = le16(r + OV5653_ZREC_CROP_X), y = le16(r + OV5653_ZREC_CROP_Y);
      int cw = le16(r + OV5653_ZREC_CROP_W), ch = le16(r + OV5653_ZREC_CROP_H);
      EXPECT_EQ(r[OV5653_ZREC_READOUT], mode);
      EXPECT_EQ(le16(r + OV5653_ZREC_OUT_W), cw);
      EXPECT_EQ(le16(r + OV5653_ZREC_PIC_W), w->out_w);
      EXPECT_EQ(le16(r + OV5653_ZREC_PIC_H), w->out_h);
      EXPECT_LT(cw, prev_w) << "step " << i;
      prev_w = cw;
      EXPECT_EQ((x | y | cw | ch) & 1, 0) << "step " << i;
      EXPECT_GE(x, w->win_x);
      EXPECT_GE(y, w->win_y);
      EXPECT_LE(x + cw, w->win_x + w->out_w);
      EXPECT_LE(y + ch, w->win_y + w->out_h);
      EXPECT_LE(abs((x - w->win_x) * 2 + cw - w->out_w), 4) << "centred, step " << i;
    }
    EXPECT_EQ(le16(t->step[0] + OV5653_ZREC_CROP_W), w->out_w);
    EXPECT_EQ(le16(t->step[0] + OV5653_ZREC_CROP_H), w->out_h);
    EXPECT_NEAR(le16(t->step[30] + OV5653_ZREC_CROP_W), w->out_w / 4, 2);
  }
  const uint8_t *r10 = ov5653_zoom_table(0)->step[10];
  EXPECT_EQ(le16(r10 + OV5653_ZREC_CROP_X), 480);
  EXPECT_EQ(le16(r10 + OV5653_ZREC_CROP_Y), 4 + 270);
  EXPECT_EQ(le16(r10 + OV5653_ZREC_CROP_W), 960);
  EXPECT_EQ(le16(r10 + OV5653_ZREC_CROP_H), 540);

  uint32_t info[OV5653_DEV_INFO_WORDS];
  ASSERT_EQ(ov5653_get_dev_info(info), 0);
  EXPECT_EQ(info[0], uint32_t(OV5653_KIND));
  // word: the sensor mode whose table it gives (-1: none)
  const int want[OV5653_DEV_INFO_WORDS] = {-1, -1, 0, 1, 2, 3, 10, 8, 4, 5, 6, 7, 11, 9, 13, 14, 18};
  for (uint32_t i = 2; i < OV5653_DEV_INFO_WORDS; i++) {
    const ov5653_zoom_table_t *t = want[i] >= 0 ? ov5653_zoom_table(uint32_t(want[i])) : nullptr;
    EXPECT_EQ(info[i], uint32_t(reinterpret_cast<uintptr_t>(t))) << "word " << i;
  }
  EXPECT_NE(info[2], 0u);
  EXPECT_EQ(info[8], 0u) << "video-input mode 6: sensor mode 4 is not ready";
}

// The orientation: before the sensor is set up only the status record and
// the zoom tables take the Bayer pattern; once set up, turning it round
// rewrites 0x3818, 0x381a, 0x370d and 0x3621 of its column (0x3818 bits 5-6
// 01, 0x3621 bit 5 clear), later column loads keep it, and upright gives
// the column's own values back.
TEST(Ov5653, TurningTheSensorRoundRewritesItsOrientationAndBayerPattern)
{
  auto bayer = [] {
    ov5653_status_t st{};
    EXPECT_EQ(ov5653_get_status(&st), 0);
    return int(st.bayer);
  };
  auto zoom_bayer = [] { return int(ov5653_zoom_table(0)->step[7][OV5653_ZREC_BAYER]); };
  ASSERT_EQ(run(true,
                [&] {
                  (void)written();
                  ASSERT_EQ(ov5653_set_flip(OV5653_ORIENT_TURNED), 0);
                  EXPECT_TRUE(written().empty()) << "no sensor set up yet";
                  EXPECT_EQ(bayer(), 2);
                  EXPECT_EQ(zoom_bayer(), 2);
                  ASSERT_EQ(ov5653_set_flip(0), 0);
                  ASSERT_EQ(ov5653_init(0), 0);
                  uint8_t upright_3818 = ov5653_model_reg(0x3818), upright_3621 = ov5653_model_reg(0x3621);
                  EXPECT_EQ(upright_3818 & 0x60, 0x40);
                  EXPECT_EQ(upright_3621 & 0x20, 0x20);
                  (void)written();
                  ASSERT_EQ(ov5653_set_flip(OV5653_ORIENT_TURNED), 0);
                  regs w = written();
                  std::vector<int> order;
                  for (auto &r : w)
                    order.push_back(r.first);
                  EXPECT_EQ(order, (std::vector<int>{0x3621, 0x370d, 0x3818, 0x381a}));
                  EXPECT_EQ(ov5653_model_reg(0x3818), (upright_3818 & ~0x60) | 0x20);
                  EXPECT_EQ(ov5653_model_reg(0x3621), upright_3621 & ~0x20);
                  EXPECT_EQ(bayer(), 2);
                  EXPECT_EQ(zoom_bayer(), 2);
                  ASSERT_EQ(ov5653_init(0), 0);
                  EXPECT_EQ(ov5653_model_reg(0x3818) & 0x60, 0x20) << "a column loaded later keeps it";
                  ASSERT_EQ(ov5653_set_flip(0), 0);
                  EXPECT_EQ(ov5653_model_reg(0x3818), upright_3818);
                  EXPECT_EQ(ov5653_model_reg(0x3621), upright_3621);
                  EXPECT_EQ(bayer(), 1);
                  EXPECT_EQ(zoom_bayer(), 1);
                }),
            BOARD_STOP_POWER_OFF);
}

// The readout classes of the columns as their registers give them (2x2
// binning in 0x3621 bit 7, the further scaling by 4 in 0x5901 bit 2) and
// their output sizes as the Part's readout list states them; the zoom steps
// carry the mode's column and its class; a column load records the class
// as the binning and the sensor's model reads the divisor from the
// registers; the skip/bin descriptions of the three classes.
TEST(Ov5653, TheBinnedColumnsReadTheirClassAndTheStepsAndDescriptionsCarryIt)
{
  struct col {
    int column, w, h, cls;
  };
  static const col COLS[] = {
      {1, 2592, 1948, 0}, {2, 1920, 1084, 0}, {3, 1504, 850, 0},  {4, 1168, 662, 0}, {5, 1296, 976, 1},
      {6, 1296, 976, 0},  {7, 1280, 724, 1},  {8, 1056, 598, 1},  {9, 854, 484, 1},  {10, 712, 404, 1},
      {11, 1280, 724, 0}, {12, 1056, 598, 0}, {13, 854, 484, 0},  {14, 712, 404, 0}, {15, 1280, 724, 1},
      {16, 1280, 724, 0}, {17, 320, 244, 2},  {18, 976, 554, 1},  {19, 784, 446, 1}, {20, 976, 554, 0},
      {21, 784, 446, 0},  {22, 1064, 776, 1}, {23, 1064, 776, 0},
  };
  for (const col &c : COLS) {
    uint16_t w = 0, h = 0;
    EXPECT_EQ(ov5653_column_readout(uint32_t(c.column), &w, &h), 0);
    EXPECT_EQ(w, c.w) << "column " << c.column;
    EXPECT_EQ(h, c.h) << "column " << c.column;
    EXPECT_EQ(ov5653_column_binning(uint32_t(c.column)), c.cls) << "column " << c.column;
  }
  EXPECT_EQ(ov5653_column_binning(0), -1);
  EXPECT_EQ(ov5653_column_binning(24), -1);
  // mode, its column, the class of its steps
  static const int STEPS[][3] = {{0, 2, 0}, {1, 7, 1}, {2, 15, 1}, {8, 5, 1}, {13, 1, 0}, {18, 17, 2}};
  for (const auto &m : STEPS) {
    const ov5653_zoom_table_t *t = ov5653_zoom_table(uint32_t(m[0]));
    ASSERT_NE(t, nullptr);
    for (int i = 0; i <= t->last_step; i++) {
      EXPECT_EQ(t->step[i][OV5653_ZREC_COLUMN], m[1]) << "mode " << m[0] << " step " << i;
      EXPECT_EQ(t->step[i][OV5653_ZREC_BINNING], m[2]) << "mode " << m[0] << " step " << i;
    }
  }
  // class: mask, frame, divisor, column
  static const uint32_t DESC[3][6] = {
      {2592, 1944, 2592, 1944, 1, 1}, {1296, 972, 1296, 972, 2, 5}, {324, 243, 320, 240, 8, 17}};
  for (uint32_t c = 0; c < 3; c++) {
    ov5653_skip_bin_t d{};
    ASSERT_EQ(ov5653_set_skip_bin_table(c, &d), 0);
    EXPECT_EQ(d.valid, 1u);
    const uint32_t got[6] = {d.mask_w, d.mask_h, d.frame_w, d.frame_h, d.divisor, d.column};
    for (int k = 0; k < 6; k++)
      EXPECT_EQ(got[k], DESC[c][k]) << "class " << c << " field " << k;
    EXPECT_EQ(d.origin_y, -4);
  }
  ov5653_skip_bin_t none{};
  EXPECT_EQ(ov5653_set_skip_bin_table(3, &none), -1);
  ASSERT_EQ(run(true,
                [&] {
                  ASSERT_EQ(ov5653_init(0), 0);
                  EXPECT_EQ(ov5653_state.binning, 0);
                  EXPECT_EQ(ov5653_model_skip_bin(), 1u);
                  EXPECT_EQ(ov5653_load_column(5), 0);
                  EXPECT_EQ(ov5653_state.binning, 1);
                  EXPECT_EQ(ov5653_model_skip_bin(), 2u);
                  EXPECT_NE(ring().find("###Binning mode:1"), std::string::npos);
                  ov5653_status_t st{};
                  (void)ov5653_get_status(&st);
                  EXPECT_EQ(st.status, 1u) << "the status word of binning 1";
                  EXPECT_EQ(ov5653_load_column(17), 0);
                  EXPECT_EQ(ov5653_state.binning, 2);
                  EXPECT_EQ(ov5653_model_skip_bin(), 8u);
                  (void)ov5653_get_status(&st);
                  EXPECT_EQ(st.status, 4u) << "the status word of binning 2";
                  // The binned gain: index 0x40 takes entry 0x60 with
                  // 0x3613 = 0xc4.
                  (void)written();
                  ASSERT_EQ(ov5653_set_agc_index(0x40), 0);
                  EXPECT_EQ(ov5653_model_reg(0x3613), 0xc4);
                  EXPECT_EQ(ov5653_model_reg(0x350b), ov5653_gain_entry(0x60)->reg_350b);
                  // A zoom step's column without the frame wait: mode 8's
                  // step 0 reads column 5.
                  ASSERT_EQ(ov5653_init(8), 0);
                  ASSERT_EQ(ov5653_load_column(2), 0);
                  EXPECT_EQ(ov5653_set_binning_mode(0), 0);
                  EXPECT_EQ(ov5653_state.column, 5);
                  EXPECT_EQ(ov5653_state.binning, 1);
                  EXPECT_EQ(ov5653_model_skip_bin(), 2u);
                  EXPECT_EQ(ov5653_set_binning_mode(31), -1);
                  // Shutter group 2 times its lines by the mode's line time
                  // (none in the Part: a division by 0): 1/30 s is about a
                  // frame of 1000 lines of 3200 clocks.
                  EXPECT_EQ(ov5653_set_shutter(2, OV5653_SHUTTER_T30), 0);
                  EXPECT_NEAR(double(ov5653_model_exposure_ns()), 33.3e6, 2e5);
                }),
            BOARD_STOP_POWER_OFF);
}

// The exposure display codes as fractions of a second: whole seconds in
// tenths, 1/x, tenths of x below 1/10 s (x between the common stops snaps
// to them); the index past the table is refused.
TEST(Ov5653Ops, ShutterIndexesReadAsTheFractionsOfTheirDisplayCodes)
{
  struct row {
    uint32_t index, num, den;
    uint16_t code;
    int16_t apex;
  } rows[] = {
      {0, 8, 1, 0x4050, 3000},       // 8 s
      {128, 4, 1, 0x4028, 2000},     // 4 s
      {384, 1, 1, 0x400a, 0},        // 1 s
      {512, 1, 2, 0xc014, -1000},    // 1/2 s, in tenths of the denominator
      {432, 10, 13, 0xc00d, -375},   // 1/1.3 s
      {730, 10, 80, 0xc041, -2703},  // 1/6.5 s: 65 tenths read as the 1/8 stop
      {884, 1, 15, 0x800f, -3906},   // 1/15 s
      {1012, 1, 30, 0x801e, -4906},  // 1/30 s
      {1140, 1, 60, 0x803c, -5906},  // 1/60 s
  };
  for (const row &r : rows) {
    SCOPED_TRACE("index " + std::to_string(r.index));
    uint32_t num = 0, den = 0;
    uint16_t code = 0;
    int16_t apex = 0;
    ASSERT_EQ(ov5653_display_code(r.index, &code, &apex), 0);
    EXPECT_EQ(code, r.code);
    EXPECT_NEAR(apex, r.apex, 1);
    ASSERT_EQ(ov5653_calc_line_time(r.index, &num, &den), 0);
    EXPECT_EQ(num, r.num);
    EXPECT_EQ(den, r.den);
  }
  uint32_t num = 7, den = 7;
  EXPECT_EQ(ov5653_calc_line_time(OV5653_SHUTTER_ENTRIES, &num, &den), -1);
  EXPECT_EQ(num, 7u);
}

// The exposure search finds an exact entry and otherwise the nearer
// neighbour; the timing record then carries the exposure, its APEX value,
// the gain, the mode and its zoom table; the getters and the EV lookup.
TEST(Ov5653Ops, TheExposureSearchAndTheTimingRecord)
{
  ASSERT_EQ(run(true,
                [&] {
                  ASSERT_EQ(ov5653_init(0), 0);
                  uint32_t e1140 = 0, e1141 = 0;
                  ASSERT_EQ(ov5653_get_table_entry(1140, &e1140), 0);
                  ASSERT_EQ(ov5653_get_table_entry(1141, &e1141), 0);
                  ASSERT_GT(e1140, e1141);
                  EXPECT_EQ(ov5653_exposure_op(0, e1140), 0);
                  EXPECT_EQ(ov5653_state.shutter_index, 1140);
                  EXPECT_EQ(ov5653_exposure_op(0, e1141 + (e1140 - e1141) / 4), 0);
                  EXPECT_EQ(ov5653_state.shutter_index, 1141);
                  EXPECT_EQ(ov5653_exposure_op(0, e1140 - (e1140 - e1141) / 4), 0);
                  EXPECT_EQ(ov5653_state.shutter_index, 1140);
                  ASSERT_EQ(ov5653_set_agc_db(6), 0);
                  ov5653_timing_t t;
                  ASSERT_EQ(ov5653_get_timing_info(&t), 0);
                  EXPECT_EQ(t.exp_num, 1u);
                  EXPECT_EQ(t.exp_den, 60u);
                  EXPECT_NEAR(t.tv_milli, 5906, 1);
                  EXPECT_EQ(t.tv_den, 1000u);
                  EXPECT_EQ(t.gain_q10, 6 * 1024);
                  EXPECT_EQ(t.mode, 0);
                  EXPECT_EQ(t.cur_fps, 30);
                  EXPECT_EQ(t.shutter_index, 1140);
                  EXPECT_EQ(t.zoom_table, ov5653_zoom_table(0));
                  uint32_t v = 0;
                  uint16_t ev = 0;
                  EXPECT_EQ(ov5653_get_agc(&v), 0);
                  EXPECT_EQ(v, 80u);
                  EXPECT_EQ(ov5653_get_agc_db(&v), 0);
                  EXPECT_EQ(v, 6u);
                  EXPECT_EQ(ov5653_get_fine_gain(&ev), 0);
                  EXPECT_EQ(ev, uint16_t(ov5653_gain_entry(80)->ev_milli));
                  ASSERT_EQ(ov5653_set_agc_index(64), 0);
                  ASSERT_EQ(ov5653_get_timing_info(&t), 0);
                  EXPECT_EQ(t.gain_q10, 6144 * 2000 / 1000);
                  int32_t evm = 0;
                  EXPECT_EQ(ov5653_set_ev_index(64, &evm), 0);
                  EXPECT_EQ(evm, 2000);
                  EXPECT_EQ(ov5653_set_ev_index(97, &evm), -1);
                  EXPECT_NE(ring().find("Non-valid ev index."), std::string::npos);
                  ov5653_agc_info_t info;
                  ASSERT_EQ(ov5653_get_agc_info(&info), 0);
                  EXPECT_EQ(info.v[0], 2048);
                  EXPECT_EQ(info.v[7], 1140);
                  // The re-application of exposure and gain writes both again.
                  (void)written();
                  EXPECT_EQ(ov5653_binning_op(), 0);
                  regs w = written();
                  auto has = [&](int reg) {
                    return std::any_of(w.begin(), w.end(), [&](auto &p) { return p.first == reg; });
                  };
                  EXPECT_TRUE(has(0x3500) && has(0x3502) && has(0x350a) && has(0x350b));
                }),
            BOARD_STOP_POWER_OFF);
}

// The trigger line does not exist on this board, the trigger selector names
// no function, the stabiliser's window is refused in the still modes; the
// flag, skip/bin window and parameter records follow the zoom step.
TEST(Ov5653Ops, TriggerStabiliserAndTheStepRecords)
{
  ASSERT_EQ(run(true,
                [&] {
                  ASSERT_EQ(ov5653_init(8), 0);
                  EXPECT_EQ(ov5653_set_trigger_pin(1), -1) << "no GPIO 201 on this board";
                  EXPECT_EQ(ov5653_trigger_enable(2), 0);
                  EXPECT_NE(ring().find("== enable is not correct"), std::string::npos);
                  EXPECT_EQ(ov5653_trigger(nullptr), -1);
                  EXPECT_NE(ring().find("== trigger is not correct"), std::string::npos);
                  EXPECT_EQ(cmos_set_sensor_trig(0), -1);
                  EXPECT_NE(ring().find("cmos_set_sensor_trig---- Function not supported ----"),
                            std::string::npos);
                  ov5653_shutter_param_t sp{1, 1, 1, 1};
                  EXPECT_EQ(ov5653_get_shutter_param(0, &sp), 0);
                  EXPECT_EQ(sp.valid, 0);
                  EXPECT_EQ(ov5653_get_shutter_param(OV5653_SHUTTER_PARAMS, &sp), -1);
                  uint8_t snap[OV5653_SNAPSHOT_BYTES];
                  EXPECT_EQ(ov5653_get_snapshot_param(snap), 0);
                  EXPECT_EQ(snap[OV5653_SNAP_IRQ_ENABLE], 1);
                  // The binned readout's step: its class and crop.
                  const ov5653_zoom_table_t *zt = ov5653_zoom_table(8);
                  ASSERT_NE(zt, nullptr);
                  uint32_t step = zt->last_step;
                  ASSERT_EQ(ov5653_set_binning_mode(step), 0);
                  EXPECT_EQ(ov5653_get_flag(0), zt->step[step][OV5653_ZREC_BINNING]);
                  EXPECT_EQ(ov5653_get_flag(1),
                            ov5653_zoom_table(OV5653_STILL_MODE)->step[step][OV5653_ZREC_BINNING]);
                  uint8_t b = 9;
                  uint16_t x = 0, y = 0, w = 0, h = 0;
                  ASSERT_EQ(ov5653_get_skip_bin(&b, &x, &y, &w, &h), 0);
                  const uint8_t *r = zt->step[step];
                  EXPECT_EQ(b, r[OV5653_ZREC_BINNING]);
                  EXPECT_EQ(w, r[OV5653_ZREC_CROP_W] | r[OV5653_ZREC_CROP_W + 1] << 8);
                  EXPECT_EQ(x, r[OV5653_ZREC_CROP_X] | r[OV5653_ZREC_CROP_X + 1] << 8);
                  EXPECT_GT(w, 0);
                  EXPECT_GT(h, 0);
                  EXPECT_EQ(ov5653_eis_op(1200, 900), 0);
                  ov5653_status_t st;
                  ASSERT_EQ(ov5653_get_status(&st), 0);
                  EXPECT_EQ(st.mode[8].out_w, 1200);
                  EXPECT_EQ(st.mode[8].out_h, 900);
                  EXPECT_EQ(ov5653_status_set_output(8, 1296, 972), 0);
                  ASSERT_EQ(ov5653_init(OV5653_STILL_MODE), 0);
                  EXPECT_EQ(ov5653_eis_op(1200, 900), -1);
                  EXPECT_NE(ring().find("Sensor is set at wrong mode"), std::string::npos);
                  EXPECT_GT(ov5653_mshutter_op(18), 0);
                  EXPECT_EQ(ov5653_state.line_time_ns, uint32_t(1e9 / 96000000.0 * ov5653_state.hts));
                }),
            BOARD_STOP_POWER_OFF);
}

// Every column's place on the 2592 x 1944 array: its readout times its
// skip/bin scale, centred. The driver's description and the sensor
// model's, read from the registers the column load wrote, agree for all
// 23 columns; three of them by value (the 1920 x 1084 crop, the 2x2
// binned whole array, the 8x scaled 320 x 244).
TEST(Ov5653, EachColumnsPlaceOnTheArrayIsTheModelsToo)
{
  struct row {
    uint32_t column;
    ov5653_array_geom_t g;
  };
  const row golden[] = {
      {2, {336, 430, 1920, 1084, 1}}, {5, {0, 0, 2592, 1952, 2}}, {17, {16, 0, 2560, 1952, 8}}};
  for (const row &r : golden) {
    ov5653_array_geom_t g{};
    ASSERT_EQ(ov5653_column_array(r.column, &g), 0);
    EXPECT_EQ(g.x, r.g.x) << r.column;
    EXPECT_EQ(g.y, r.g.y) << r.column;
    EXPECT_EQ(g.w, r.g.w) << r.column;
    EXPECT_EQ(g.h, r.g.h) << r.column;
    EXPECT_EQ(g.scale, r.g.scale) << r.column;
  }
  ov5653_array_geom_t none{};
  EXPECT_EQ(ov5653_column_array(0, &none), -1);
  EXPECT_EQ(ov5653_column_array(24, &none), -1);
  ASSERT_EQ(run(true,
                [&] {
                  ASSERT_EQ(ov5653_init(0), 0);
                  for (uint32_t c = 1; c <= 23; c++) {
                    ASSERT_EQ(ov5653_load_column(c), 0) << c;
                    ov5653_array_geom_t g{};
                    ov5653_model_geom_t m{};
                    ASSERT_EQ(ov5653_column_array(c, &g), 0);
                    ASSERT_EQ(ov5653_model_readout_geom(&m), 0);
                    EXPECT_EQ(m.x0, g.x) << c;
                    EXPECT_EQ(m.y0, g.y) << c;
                    EXPECT_EQ(m.out_w * m.scale, g.w) << c;
                    EXPECT_EQ(m.out_h * m.scale, g.h) << c;
                    EXPECT_EQ(m.scale, g.scale) << c;
                  }
                }),
            BOARD_STOP_POWER_OFF);
}

// A mode change without reset loads the new mode's column and clock and no
// common registers; the still tables need their selectors; the mode
// information copies a zoom step's crop into every mode's window.
TEST(Ov5653Ops, ModeChangeDispatchAndTheModeInformation)
{
  ASSERT_EQ(run(true,
                [&] {
                  ASSERT_EQ(ov5653_init(0), 0);
                  (void)written();
                  EXPECT_EQ(ov5653_set_mode(5), -1);
                  EXPECT_NE(ring().find("display mode 5 not ready yet !!"), std::string::npos);
                  EXPECT_TRUE(written().empty());
                  EXPECT_EQ(ov5653_set_mode(2), 1);
                  EXPECT_NE(ring().find("set_sensor_mode = 2"), std::string::npos);
                  EXPECT_EQ(ov5653_state.cur_mode, 2);
                  EXPECT_EQ(ov5653_state.column, ov5653_mode_win(2)->column);
                  regs w = written();
                  EXPECT_FALSE(w.empty());
                  EXPECT_TRUE(std::none_of(w.begin(), w.end(), [](auto &p) { return p.first == 0x3008; }))
                      << "no reset";
                  EXPECT_EQ(ov5653_selected_table(), ov5653_zoom_table(2));
                  EXPECT_EQ(ov5653_mode_dispatch(OV5653_STILL_MODE, 0), -1);
                  EXPECT_EQ(ov5653_mode_dispatch(OV5653_STILL_MODE, 3), 0);
                  EXPECT_EQ(ov5653_selected_table(), ov5653_zoom_table(OV5653_STILL_MODE));
                  EXPECT_EQ(ov5653_mode_dispatch(5, 1), -1);
                  const uint8_t *r = ov5653_zoom_table(0)->step[10];
                  auto u16 = [r](int at) { return uint16_t(r[at] | r[at + 1] << 8); };
                  EXPECT_EQ(ov5653_update_mode_info(10, 1), 0);
                  ov5653_status_t st;
                  ASSERT_EQ(ov5653_get_status(&st), 0);
                  EXPECT_EQ(st.mode[0].out_w, u16(OV5653_ZREC_CROP_W));
                  EXPECT_EQ(st.mode[0].out_h, u16(OV5653_ZREC_CROP_H));
                  EXPECT_EQ(st.mode[0].win_x, u16(OV5653_ZREC_CROP_X));
                  EXPECT_EQ(st.mode[0].win_y, u16(OV5653_ZREC_CROP_Y));
                  EXPECT_EQ(ov5653_state.zoom_flag, 1);
                  // Step 0 gives every mode its own window back.
                  EXPECT_EQ(ov5653_update_mode_info(0, 0), 0);
                  ASSERT_EQ(ov5653_get_status(&st), 0);
                  EXPECT_EQ(st.mode[0].out_w, ov5653_mode_win(0)->out_w);
                  EXPECT_EQ(st.mode[0].win_y, ov5653_mode_win(0)->win_y);
                }),
            BOARD_STOP_POWER_OFF);
}
