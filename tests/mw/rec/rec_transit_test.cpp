// The recorder driven through the middleware alone: the public setters and
// mw_rec_transit reach the A/V recorder after start-up, the transits run in
// the state transition manager and the waited ones return the new state. A
// board without a card has no space to record: the movie state machine
// refuses the recording and stays in preview.
#include <string>

#include "mw/cmd/mw_cmd_rec.h"
#include "mw/mw.h"
#include "mw/mw_fixture.h"
#include "mw/mw_transit.h"
#include "mw/rec/rec_ctx.h"
#include "mw/start/mw_start.h"
#include "mw/vxp/vxp.h"

TEST(RecTransit, PublicSettersAndTransitsReachTheAvRecorder)
{
  int32_t mp4 = -1, format = -2;
  uint32_t limit = 0;
  uint8_t audio_mode = 9;
  int preview = -1, record = -1, idle = -1;
  uint8_t st_preview = 0, st_record = 0, st_idle = 9;
  std::string log;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              rec_av_ctx_t *c = rec_av_get(0);
              ASSERT_NE(c, nullptr);
              (void)VXP_rec_config_streams(1, VXP_MUX_MP4);
              mp4 = mw_impl_ids.mux[MW_MUX_MP4];
              format = c->fmt[0].format;
              (void)VXP_rec_cmd(MW_REC_SET_TIME_LIMIT, 5000);
              limit = c->fmt[0].size_limit_mb;
              constexpr uint32_t AV_WAIT = 0x30000000u | 1u << 31;
              preview = mw_rec_transit(STM_READY, AV_WAIT);
              st_preview = c->head.state;
              record = mw_rec_transit(STM_RECORD, AV_WAIT | 1u << 21);
              st_record = c->head.state;
              audio_mode = c->audio_mode;
              idle = mw_rec_transit(STM_IDLE, AV_WAIT);
              st_idle = c->head.state;
              log = mwtest::ring();
            }),
            0);
  EXPECT_EQ(format, mp4);
  EXPECT_EQ(limit, 3750u);
  EXPECT_EQ(preview, 0);
  EXPECT_EQ(st_preview, 1);
  EXPECT_EQ(record, -1) << log;
  EXPECT_EQ(st_record, 1);
  EXPECT_NE(log.find("RECORDER: Storage freespace = 0KB, min required space = "), std::string::npos) << log;
  EXPECT_EQ(audio_mode, 1);
  EXPECT_EQ(idle, 0);
  EXPECT_EQ(st_idle, 0);
  EXPECT_NE(log.find("State transition manager ready"), std::string::npos);
  EXPECT_NE(log.find("Recoder module init OK"), std::string::npos);
}
