// The frame monitors on the board's DSP while it encodes at 29.97 frames per
// second: the VDSP monitor reads the encoder's presentation times and frame
// events, the VOUT2 monitor the video output's events.
#include <string>
#include <vector>

#include "iav_fixture.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/monitor/mon_common.h"
#include "mw/monitor/monitors.h"
#include "mw/mw_sys.h"
#include "sim/dsp/dsp_test.h"

using namespace iavfix;

namespace {

// Gathers the codes of one phase at a time: the test copies it and clears it before the next.
std::vector<int> codes;
void on_code(int code) { codes.push_back(code); }
mon_cb_t cb = {on_code, 1};

size_t count(const std::string &text, const std::string &what)
{
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}

// The board's DSP booted, its video running and an H.264 encode started;
// the middleware's VDSP flags and hooks in place.
void encoding()
{
  // The order matters: the loader reads the partition, so it is placed before ucld_init, and the
  // DSP boots after the loader is initialised.
  place_partition(part_image());
  ASSERT_EQ(ucld_init(), 0);
  ASSERT_EQ(dsp_boot(0), 0);
  static video_preproc_t pre;
  // Being static, it keeps the values of the last call, so it is cleared before being filled.
  pre = {};
  pre.vidcap_w = pre.main_w = pre.encode_w = pre.preview_w = 64;
  pre.vidcap_h = pre.main_h = pre.encode_h = pre.preview_h = 48;
  ASSERT_EQ(set_video_preproc(&pre), 0);
  (void)dly_tsk(100);
  uint32_t obj = iavobj_create(0x100000, 0x400);
  ASSERT_NE(obj, 0u);
  h264_enc_setup_t setup{};
  setup.mode = 1, setup.M = 1, setup.N = 15, setup.idr_interval = 1;
  setup.average_bitrate = 200000;
  setup.bits_obj = obj;
  ASSERT_EQ(start_h264_encode_setup(&setup, 1), 0);
  h264_enc_t enc{};
  ASSERT_EQ(start_h264_encode(&enc, 1), 0) << ring_text();
  mw_sys_start();
  ASSERT_EQ(VXP_system_cmd(MW_SYS_VDSP_ENABLE, 0, 0), 0);
}

}  // namespace

// The monitor goes through three phases of one encode: undisturbed, input lost for 200 ms, input
// lost for 1500 ms. Log text and codes are kept per phase and judged after the run.
TEST(FrameMonitorsOnTheDsp, VdspQuietWhileCleanLateAfterAShortLossLostAfterALongOne)
{
  std::string clean, short_loss, long_loss;
  std::vector<int> clean_codes, short_codes, long_codes;
  double e = 0;
  uint32_t late = 0, intv = 0;
  EXPECT_TRUE(run(
      [&] {
        ASSERT_NO_FATAL_FAILURE(encoding());
        codes.clear();
        ASSERT_EQ(mon_vdsp_ops.init(), 0);
        ASSERT_EQ(mon_vdsp_ops.set(0xb1008001u, 0), 0);  // 29.97 frames per second
        mon_vdsp_timing(&e, &late, &intv);
        ASSERT_EQ(mon_vdsp_ops.cmd(MON_CB_ADD, mw_cmd_arg(&cb)), 0);
        ASSERT_EQ(mon_vdsp_ops.enable(), 0);
        ASSERT_EQ(mon_vdsp_ops.cmd(MON_START, 0), 0);
        // Marks the end of the log so that substr(at) yields only this phase's text.
        size_t at = ring_text().size();
        (void)dly_tsk(4000);
        clean = ring_text().substr(at);
        clean_codes = codes;
        codes.clear();
        at = ring_text().size();
        // 200 ms is about six frames of 33.37 ms: beyond the two-frame late limit, well short of
        // the 1000 ms after which the monitor reports a loss.
        ASSERT_EQ(dsp_test::fault("vin-loss", "on"), 0);
        (void)dly_tsk(200);
        ASSERT_EQ(dsp_test::fault("vin-loss", "off"), 0);
        (void)dly_tsk(1000);
        short_loss = ring_text().substr(at);
        short_codes = codes;
        codes.clear();
        at = ring_text().size();
        ASSERT_EQ(dsp_test::fault("vin-loss", "on"), 0);
        (void)dly_tsk(1500);
        ASSERT_EQ(dsp_test::fault("vin-loss", "off"), 0);
        (void)dly_tsk(500);
        long_loss = ring_text().substr(at);
        long_codes = codes;
        (void)mon_vdsp_ops.cmd(MON_STOP, 0);
      },
      true, true));
  // One frame in ticks: 410009.6 x 30000/1001 = 12288000 ticks per second. The late limit is two
  // frames, 820019.2, and the interval 1.01 frames, 414109.696, both with the fraction dropped.
  EXPECT_NEAR(e, 410009.6, 1e-6);
  EXPECT_EQ(late, 820019u);
  EXPECT_EQ(intv, 414109u);
  EXPECT_EQ(count(clean, "VEXA_FRMON_VDSP"), 0u) << clean;
  EXPECT_TRUE(clean_codes.empty());
  EXPECT_NE(short_loss.find("VEXA_FRMON_VDSP: Dropped 1 frame(s) in "), std::string::npos) << short_loss;
  EXPECT_NE(short_loss.find("ticks late, which is "), std::string::npos) << short_loss;
  EXPECT_EQ(count(short_loss, "lost VDSP"), 0u) << short_loss;
  ASSERT_FALSE(short_codes.empty());
  // Only the first code is fixed; later ones in the phase are left open.
  EXPECT_EQ(short_codes[0], MON_CB_LATE);
  EXPECT_NE(long_loss.find("VEXA_FRMON_VDSP: lost VDSP more than 1000"), std::string::npos) << long_loss;
  ASSERT_FALSE(long_codes.empty());
  EXPECT_EQ(long_codes[0], MON_CB_LOST);
}

TEST(FrameMonitorsOnTheDsp, Vout2ResetsAStalledOutputAfterTwoMissedEvents)
{
  std::string one_miss, two_misses;
  uint32_t vout_before = 0, vout_stalled = 0, vout_after = 0;
  EXPECT_TRUE(run(
      [&] {
        ASSERT_NO_FATAL_FAILURE(encoding());
        ASSERT_EQ(mon_vout2_ops.init(), 0);
        ASSERT_EQ(mon_vout2_ops.enable(), 0);
        ASSERT_EQ(mon_vout2_ops.cmd(MON_START, 0), 0);
        (void)dly_tsk(1500);
        size_t at = ring_text().size();
        ASSERT_EQ(dsp_test::fault("vout-stall", "on"), 0);
        // Read after the stall is on, so ticks from before it are not counted and vout_stalled
        // must match exactly.
        vout_before = dsp_test::get_counters().vout;
        (void)dly_tsk(1500);
        one_miss = ring_text().substr(at);
        vout_stalled = dsp_test::get_counters().vout;
        (void)dly_tsk(1000);
        // Cut from the same mark as one_miss, so it covers all 2500 ms of the stall and passes the
        // 2000 ms limit that 1500 ms did not reach. The expected count of 1 also rules out a
        // second reset.
        two_misses = ring_text().substr(at);
        // The test never turns the stall off, so ticks counted from here on show that the
        // monitor's reset brought the output back.
        uint32_t resumed = dsp_test::get_counters().vout;
        (void)dly_tsk(500);
        vout_after = dsp_test::get_counters().vout - resumed;
        (void)mon_vout2_ops.cmd(MON_STOP, 0);
      },
      true, true));
  EXPECT_EQ(vout_stalled, vout_before);
  EXPECT_EQ(count(one_miss, "VEXA_FRMON_VOUT2"), 0u) << one_miss;
  EXPECT_EQ(count(two_misses, "VEXA_FRMON_VOUT2: lost VOUT more than 2000ms, reset VOUT"), 1u) << two_misses;
  EXPECT_GT(vout_after, 10u);  // the output ticks again
}
