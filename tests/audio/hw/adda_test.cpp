// The codec operation layer: one lock around every codec access, a
// time-out that keeps waiting instead of touching the codec unlocked, and
// the rate answers.
#include <gtest/gtest.h>

#include "chip/aic31.h"
#include "comsvc/util/print_capture.h"
#include "peripheral/aic31.h"
#include "sim/models/aic31_model.h"
#include "sim/models/idc_model.h"
#include "tests/audio/hw/audio_hw_fixture.h"
#include "tests/support/kernel_fixture.h"

namespace {

// A task holds the codec lock for 25 ms: the operation prints each 10 ms
// expiry and reaches the codec only after the release.
TEST(Adda, LockTimeOutKeepsWaitingAndTheCodecIsReachedOnlyAfterTheRelease)
{
  int code = audio_hw::run([] {
    static vtime_t released;
    ASSERT_EQ(adda_lock(), 0);  // taken here, handed to the holder below
    ASSERT_EQ(kfix::create(
                  20, 5,
                  [] {
                    dly_tsk(25);
                    released = vcpu_now();
                    (void)adda_unlock();
                  },
                  TA_ACT),
              E_OK);
    idc_model_trace_clear();
    ASSERT_EQ(adda_reg_write_raw(28, 0x5a), 0);
    EXPECT_EQ(print_capture::count("Wait aud adda Flag TimeOut"), 2);
    EXPECT_EQ(aic31_model_reg(28), 0x5a);
    ASSERT_GT(idc_model_trace_count(), 0);
    idc_model_event_t first;
    ASSERT_EQ(idc_model_trace_get(0, &first), 0);
    EXPECT_GE(first.at, released);
    // Released again: the next operation goes through at once.
    uint16_t v = 0;
    ASSERT_EQ(adda_reg_read_raw(28, &v), 0);
    EXPECT_EQ(v, 0x5a);
    EXPECT_EQ(print_capture::count("Wait aud adda Flag TimeOut"), 2);
    // The empty operations keep the protocol: while held, they wait too.
    ASSERT_EQ(adda_lock(), 0);
    ASSERT_EQ(kfix::create(
                  21, 5,
                  [] {
                    dly_tsk(15);
                    (void)adda_unlock();
                  },
                  TA_ACT),
              E_OK);
    vtime_t t0 = vcpu_now();
    EXPECT_EQ(adda_poll_status(), 0);
    EXPECT_GE(vcpu_now() - t0, 15 * VTIME_MS);
    EXPECT_EQ(print_capture::count("Wait aud adda Flag TimeOut"), 3);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(Adda, RatesTheCodecRunsAndItsCodes)
{
  int code = audio_hw::run([] {
    const struct {
      uint32_t asked, runs;
      uint8_t code;
    } rates[] = {{8000, 8000, 14},  {11025, 11025, 13},   {12000, 12000, 12}, {16000, 16000, 11},
                 {22050, 22050, 8}, {24000, 24000, 7},    {32000, 32000, 6},  {44100, 44100, 3},
                 {48000, 48000, 2}, {96000, 48000, 0xff}, {7999, 48000, 0xff}};
    for (const auto &r : rates) {
      SCOPED_TRACE(r.asked);
      uint8_t resample = 9;
      EXPECT_EQ(adda_check_rate(r.asked, &resample), r.runs);
      EXPECT_EQ(resample, 0);
      EXPECT_EQ(adda_get_rate_code(r.asked), r.code);
      uint8_t setting[2] = {0, 0};
      adda_get_rate_setting(r.asked, setting);
      EXPECT_EQ(setting[0], r.code);
      EXPECT_EQ(setting[1], r.code == 0xff ? 0xff : 1);
    }
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

// The shell's register access goes through the layer to the codec.
TEST(Adda, RegisterRecordsReachTheCodec)
{
  int code = audio_hw::run([] {
    uint32_t value = 0x1a7;
    adda_reg_wr_t w = {0, 0, 43, &value};
    ASSERT_EQ(adda_reg_write(&w), 0);
    EXPECT_EQ(aic31_model_reg(43), 0xa7);
    uint16_t got = 0;
    adda_reg_rd_t r = {0, 0, 43, &got};
    ASSERT_EQ(adda_reg_read(&r), 0);
    EXPECT_EQ(got, 0xa7);
    adda_reg_rd_t bad = {0, 0, 43, nullptr};
    EXPECT_EQ(adda_reg_read(&bad), -1);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
