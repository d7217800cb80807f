// The G-sensor: output codes read as the chip's bit weights (the model and
// the sampling agree), the sensitivities' bounds per axis, the hold-off
// after a shock, and the task reading the model over the I2C bus, where a
// knock across the axes posts the shock event.
#include "app_fixture.h"

#include "app/app_gsensor.h"
#include "comsvc/idc/idc.h"
#include "sim/models/cma3000_model.h"

using namespace apptest;

namespace {

TEST(GSensor, OutputCodesReadAsTheWeightsOfTheirSetBits)
{
  struct {
    uint8_t code;
    int32_t mg;
  } cases[] = {{0x00, 0},   {0x01, 18},   {0x32, 833},   {0x40, 1067}, {0x7f, 2118},
               {0xff, -18}, {0xce, -833}, {0x81, -2118}, {0x80, 0}};
  for (auto c : cases)
    EXPECT_EQ(gsensor_mg(c.code), c.mg) << int(c.code);
  for (int v = 0; v < 256; v++)
    ASSERT_EQ(cma3000_model_mg(uint8_t(v)), gsensor_mg(uint8_t(v))) << v;
  // The model codes the nearest value; beyond the range the largest.
  EXPECT_EQ(gsensor_mg(cma3000_model_code(833)), 833);
  EXPECT_EQ(gsensor_mg(cma3000_model_code(-500)), -500);
  EXPECT_EQ(gsensor_mg(cma3000_model_code(3000)), 2118);
  EXPECT_EQ(gsensor_mg(cma3000_model_code(-3000)), -2118);
}

TEST(GSensor, EachAxisTriggersBeyondItsSensitivityAndNotOnTheBound)
{
  run([] {
    struct {
      uint32_t sy, sz, sx;
      int32_t x, y, z;
      int triggers;
    } cases[] = {
        {10, 0, 0, 833, 25, 0, 0},   {10, 0, 0, 833, 26, 0, 1},
        {10, 0, 0, 833, -26, 0, 1},  {0, 0, 0, 833, 2000, -2000, 0},  // every axis off
        {0, 1, 0, 833, 0, 800, 0},   {0, 1, 0, 833, 0, -801, 1},      // Z at sensitivity 1: 800 mg
        {0, 0, 10, 858, 0, 0, 0},    {0, 0, 10, 859, 0, 0, 1},        // X around its rest of 833
        {0, 0, 10, 808, 0, 0, 0},    {0, 0, 10, 807, 0, 0, 1},
        {11, 0, 0, 833, 1500, 0, 0},  // no threshold beyond 10
    };
    for (auto c : cases) {
      app_pref_set32(PREF_SHOCK_Y, c.sy);
      app_pref_set32(PREF_SHOCK_Z, c.sz);
      app_pref_set32(PREF_SHOCK_X, c.sx);
      EXPECT_EQ(gsensor_triggers(c.x, c.y, c.z), c.triggers)
          << c.sy << " " << c.sz << " " << c.sx << ": " << c.x << " " << c.y << " " << c.z;
    }
  });
}

TEST(GSensor, AShockPostsOnceThenHoldsOffFiftySamplesAndOutOfRangeValuesAreKeptOut)
{
  run([] {
    gsensor_state = {};
    gsensor_state.x = GSENSOR_X_REST_MG;
    app_pref_set32(PREF_SHOCK_Y, 5);  // 500 mg
    const uint8_t rest_x = cma3000_model_code(833), hit = cma3000_model_code(1000);
    // A saturated reading lies outside the range: the axis keeps 0.
    EXPECT_EQ(gsensor_sample(rest_x, 0x7f, 0), 0);
    EXPECT_EQ(gsensor_state.y, 0);
    EXPECT_EQ(gsensor_sample(rest_x, hit, 0), 1);
    int more = 0;
    for (int i = 0; i < GSENSOR_HOLDOFF; i++)
      more += gsensor_sample(rest_x, hit, 0);
    EXPECT_EQ(more, 0) << "held off";
    EXPECT_EQ(gsensor_sample(rest_x, hit, 0), 1) << "the 51st sample triggers again";
    std::vector<uint32_t> words = posted();
    EXPECT_EQ(std::count(words.begin(), words.end(), APP_EV_SHOCK), 2);
  });
}

TEST(GSensor, TheTaskReadsTheSensorOnTheBusAndAKnockAcrossTheAxesPostsTheShock)
{
  run([] {
    ASSERT_EQ(idc_init(), 0);
    cma3000_model_reset();
    app_pref_set32(PREF_SHOCK_Y, 3);  // 600 mg
    ASSERT_EQ(gsensor_init(), 0);
    app_log_enable();
    EXPECT_TRUE(posted(600).empty()) << "at rest";
    EXPECT_EQ(gsensor_state.x, 833);
    EXPECT_EQ(cma3000_model_reg(2), 0x83) << "configured";
    // 3000 mg across the three axes: about 1732 mg on Y, within the range.
    cma3000_model_shock(3000, 100);
    std::vector<uint32_t> words = posted(400);
    EXPECT_EQ(std::count(words.begin(), words.end(), APP_EV_SHOCK), 1);
    app_log_disable();
    std::string log = ring();
    EXPECT_NE(log.find("Identification register:"), std::string::npos);
    EXPECT_NE(log.find("\t0x00    Set to:0x83"), std::string::npos) << "the reset gave the power-on value";
  });
}

// REC takes the shock: outside a recording the next recording is to be
// protected when it stops; during one, the running and the next segment.
TEST(GSensor, RecTakesTheShockEventAndCountsWhatItProtects)
{
  run([] {
    afw_init();
    afw_ctx.current = AFW_APP(APP_REC);
    rec_app.flags = AFW_F_INIT | AFW_F_STARTED | AFW_F_ACTIVE;
    rec_app_state.mw = {5, 1};
    app_main_handle(APP_EV_SHOCK);
    EXPECT_EQ(rec_app_state.protect, 1);
    rec_app_state.mw = {1, 5};
    rec_app_state.started = 1;
    app_main_handle(APP_EV_SHOCK);
    EXPECT_EQ(rec_app_state.protect, 2);
    EXPECT_NE(ring().find("[App=REC] - on_shake_protect"), std::string::npos);
  });
}

}  // namespace
