// The movie recorder's state machine: the transitions it refuses and what
// it reports, through its message handler.
#include <string>
#include <vector>

#include "mw/mw_sys.h"
#include "mw/rec/rec_internal.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_monitor_fixture.h"
#include "mw/mw_fixture.h"
#include "mw/start/mw_start.h"

namespace {

std::vector<uint32_t> events;
int take_event(uint32_t e)
{
  events.push_back(e);
  return 0;
}

uint32_t transit(uint32_t target, uint32_t flags = 0) { return target | flags; }

TEST(RecMovieStateMachine, RefusedTransitionsReportTheUnchangedState)
{
  std::string text;
  std::vector<uint8_t> states;
  ASSERT_EQ(mwtest::run([&] {
              // The middleware's start-up makes the A/V recorder's instance.
              ASSERT_EQ(mw_init(), 0);
              events.clear();
              ASSERT_EQ(mw_set_event_cb(take_event), 0);
              rec_av_ctx_t *av = rec_av_get(0);
              ASSERT_NE(av, nullptr);
              av->head.state = REC_ST_IDLE;
              // A player's state is not the recorder's.
              ASSERT_EQ(rec_movie_msg_handler(REC_STM_TRANSIT, transit(7), 0), 0);
              states.push_back(av->head.state);
              // Recording without a card: the free-space check refuses the start.
              av->head.state = REC_ST_PREVIEW;
              av->audio_mode = 1;
              ASSERT_EQ(rec_movie_msg_handler(REC_STM_TRANSIT, transit(REC_ST_RECORD), 0), 0);
              states.push_back(av->head.state);
              // A refused transition posts its state even when silent; an
              // unknown one from preview too.
              ASSERT_EQ(rec_movie_msg_handler(REC_STM_TRANSIT, transit(REC_ST_RECORD, REC_TF_SILENT), 0), 0);
              ASSERT_EQ(rec_movie_msg_handler(REC_STM_TRANSIT, transit(3, REC_TF_WAIT), 0), 0);
              states.push_back(av->head.state);
              // Pre-recording turns into recording only with the space for it.
              av->head.state = REC_ST_PRERECORD;
              ASSERT_EQ(rec_movie_msg_handler(REC_STM_TRANSIT, transit(REC_ST_RECORD), 0), 0);
              states.push_back(av->head.state);
              av->head.state = REC_ST_PREVIEW;
              // The token is given back after each transit.
              EXPECT_EQ(rec_av_wait_flag(0, REC_EV_TOKEN | REC_EV_TRANSIT_DONE), 0);
              (void)rec_av_set_flag(0, REC_EV_TOKEN);
              // Events of the mux and the storage.
              ASSERT_EQ(rec_movie_msg_handler(0xba000087u, 0, 0), 0);
              ASSERT_EQ(rec_movie_msg_handler(0xba000081u, 0, 0), 0);  // not recording: nothing
              ASSERT_EQ(rec_movie_msg_handler(0xba000084u, 0, 0), 0);
              EXPECT_EQ(rec_movie_msg_handler(0xba0000ffu, 0, 0), -1);
              // A lost sensor signal is only printed; a lost external input
              // takes the recorder to state 10 once.
              ASSERT_EQ(rec_movie_msg_handler(0x50000041u, 0, 0), 0);
              states.push_back(av->head.state);
              rec_mgr_data.input_source = 1;
              av->head.state = REC_ST_IDLE;
              ASSERT_EQ(rec_movie_msg_handler(0x50000041u, 0, 0), 0);
              ASSERT_EQ(rec_movie_msg_handler(0x50000041u, 0, 0), 0);
              states.push_back(av->head.state);
              rec_mgr_data.input_source = 0;
              text = mwtest::ring();
            }),
            0);
  EXPECT_EQ(states, (std::vector<uint8_t>{0, 1, 1, 14, 1, 10}));
  EXPECT_EQ(events, (std::vector<uint32_t>{0, 1, 1, 1, 14, 0x4006000cu, 0x4006000au, 10})) << text;
  EXPECT_NE(text.find(" sensor source no signal "), std::string::npos);
  EXPECT_NE(text.find("7 is player's state"), std::string::npos);
  EXPECT_NE(text.find("RECORDER: Storage freespace = 0KB, min required space = "), std::string::npos) << text;
}

// The image pipeline's capture-ready milestone is a transit toward 3: the
// pre-capture state is held there, the other states refuse it and report
// themselves; the token is free again after it.
TEST(RecMovieStateMachine, CaptureReadyMilestoneHoldsThePreCaptureState)
{
  const struct {
    uint8_t from, to;
  } rows[] = {
      {2, 3}, {REC_ST_PREVIEW, REC_ST_PREVIEW}, {REC_ST_RECORD, REC_ST_RECORD}, {REC_ST_IDLE, REC_ST_IDLE}};
  std::vector<uint8_t> states;
  std::vector<std::vector<uint32_t>> posted;
  bool token = false;
  ASSERT_EQ(mwtest::run([&] {
              ASSERT_EQ(mw_init(), 0);
              ASSERT_EQ(mw_set_event_cb(take_event), 0);
              rec_av_ctx_t *av = rec_av_get(0);
              ASSERT_NE(av, nullptr);
              for (const auto &w : rows) {
                av->head.state = w.from;
                events.clear();
                ASSERT_EQ(rec_movie_msg_handler(MW_REC_NOTIFY_TO_REVIEW, 0, 0), 0);
                states.push_back(av->head.state);
                posted.push_back(events);
              }
              token = rec_av_wait_flag(0, REC_EV_TOKEN) == 0;
              (void)rec_av_set_flag(0, REC_EV_TOKEN);
              av->head.state = REC_ST_IDLE;
            }),
            0);
  ASSERT_EQ(states.size(), std::size(rows));
  for (size_t i = 0; i < states.size(); i++) {
    SCOPED_TRACE("from " + std::to_string(rows[i].from));
    EXPECT_EQ(states[i], rows[i].to);
    EXPECT_EQ(posted[i], (std::vector<uint32_t>{rows[i].to}));
  }
  EXPECT_TRUE(token);
}

// The frame-rate monitor (0) and the second monitor (1) rest together; the
// frame-rate monitor measures again only in an input mode that keeps it on
// (not 0, 0x0b, 0x0c), the second one always.
TEST(RecMovieStateMachine, FrameRateMonitorResumesOnlyInTheInputModesThatKeepItOn)
{
  using calls = std::vector<std::pair<int, uint32_t>>;
  const calls both = {{1, MW_MON_START}, {0, MW_MON_START}}, second = {{1, MW_MON_START}};
  const struct {
    uint8_t mode;
    calls want;
  } rows[] = {{0, second}, {1, both}, {5, both}, {0x0b, second}, {0x0c, second}};
  std::vector<calls> got, stopped;
  ASSERT_EQ(mwtest::run([&] {
              ASSERT_EQ(mw_init(), 0);
              rectest::attach_frame_monitors();
              rec_av_ctx_t *av = rec_av_get(0);
              ASSERT_NE(av, nullptr);
              for (const auto &w : rows) {
                rec_mgr_data.vin_mode = w.mode;
                rectest::monitor_calls.clear();
                rec_av_frame_monitors(av, 0);
                stopped.push_back(rectest::monitor_calls);
                rectest::monitor_calls.clear();
                rec_av_frame_monitors(av, 1);
                got.push_back(rectest::monitor_calls);
              }
              rec_mgr_data.vin_mode = 0;
            }),
            0);
  ASSERT_EQ(got.size(), std::size(rows));
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE("input mode " + std::to_string(rows[i].mode));
    EXPECT_EQ(stopped[i], (calls{{0, MW_MON_STOP}, {1, MW_MON_STOP}}));
    EXPECT_EQ(got[i], rows[i].want);
  }
}


// The frame monitors on the movie recorder's other paths: the preview
// set-up resumes the second and the frame-rate monitor (only the second
// while the extension tracks keep the frame-rate monitor), the way to idle
// and a lost external input rest both.
TEST(RecMovieStateMachine, FrameMonitorsRestTowardIdleAndOnALostInputAndResumeAtThePreview)
{
  using calls = std::vector<std::pair<int, uint32_t>>;
  calls preview, preview_ext, idle, lost;
  uint8_t lost_state = 0;
  ASSERT_EQ(mwtest::run([&] {
              ASSERT_EQ(mw_init(), 0);
              rectest::attach_frame_monitors();
              rec_av_ctx_t *av = rec_av_get(0);
              ASSERT_NE(av, nullptr);
              rec_mgr_data.vin_mode = 1;
              auto run = [&](uint8_t from, uint32_t target, calls *out) {
                av->head.state = from;
                rectest::monitor_calls.clear();
                ASSERT_EQ(rec_movie_msg_handler(REC_STM_TRANSIT, transit(target), 0), 0);
                *out = rectest::monitor_calls;
              };
              run(REC_ST_IDLE, REC_ST_PREVIEW, &preview);
              av->ext_setting = 1;
              run(REC_ST_IDLE, REC_ST_PREVIEW, &preview_ext);
              av->ext_setting = 0;
              run(REC_ST_PREVIEW, REC_ST_IDLE, &idle);
              rec_mgr_data.input_source = 1;
              av->head.state = REC_ST_PREVIEW;
              rectest::monitor_calls.clear();
              ASSERT_EQ(rec_movie_msg_handler(0x50000041u, 0, 0), 0);
              lost = rectest::monitor_calls;
              lost_state = av->head.state;
              rec_mgr_data.input_source = 0;
              rec_mgr_data.vin_mode = 0;
            }),
            0);
  const calls on = {{1, MW_MON_START}, {0, MW_MON_START}}, off = {{0, MW_MON_STOP}, {1, MW_MON_STOP}};
  EXPECT_EQ(preview, on);
  EXPECT_EQ(preview_ext, (calls{{1, MW_MON_START}}));
  EXPECT_EQ(idle, off);
  ASSERT_GE(lost.size(), 2u);
  EXPECT_EQ(calls(lost.begin(), lost.begin() + 2), off);
  EXPECT_EQ(lost_state, REC_ST_NO_INPUT);
}

}  // namespace
