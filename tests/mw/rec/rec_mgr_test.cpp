// Recorder manager: transit words and flags reach a recorder's state
// handler in the state transition manager's task, a transit is refused
// while another recorder is active, parameter commands and pipeline events
// go to the clients the rules name, and the client table's limits.
#include <string.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "mw/cmd/mw_cmd_rec.h"
#include "mw/mw.h"
#include "mw/rec/rec.h"
#include "mw/rec/rec_ctx.h"
#include "mw/rec/rec_internal.h"
#include "mw/rec/rec_still.h"
#include "mw/mw_util.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "mw/img/aaa.h"
#include "mw/img/img_mgr.h"
#include "mw/mw_fixture.h"
#include "platform/kernel/itron.h"

namespace {

// CA probe recorder kind: two instances; its state handler logs what it got
// and in which task, its command function logs and answers its state.
struct got {
  uint32_t code, param;
  int32_t instance;
  std::string task;
};
struct call {
  uint32_t cmd;
  int32_t instance, arg;
  bool operator==(const call &o) const { return cmd == o.cmd && instance == o.instance && arg == o.arg; }
};

std::vector<got> handled;
std::vector<call> calls;
std::vector<call> sets;
uint8_t probe_state[2];
uint32_t probe_bits[2];
bool probe_done_bit = true;  // the handler reports waited transits
int16_t probe_flag[2];
int probe_count;

int probe_init()
{
  for (int i = 0; i < 2; i++) {
    T_CFLG cf = {TA_TFIFO | TA_WMUL, 0};
    probe_flag[i] = int16_t(acre_flg(&cf));
  }
  return 0;
}
int probe_create(int32_t) { return probe_count < 2 ? probe_count++ : -1; }
int probe_release(int32_t) { return 0; }
int probe_set(int32_t i, uint32_t code, int32_t v)
{
  sets.push_back({code, i, v});
  return -1;
}
int probe_state_fn(uint32_t code, uint32_t param, int32_t i)
{
  handled.push_back({code, param, i, task_get_name(0)});
  if (code == REC_STM_TRANSIT) {
    probe_state[i] = uint8_t(param);
    if ((param & MW_REC_TRANSIT_WAIT) && probe_done_bit)
      (void)set_flg(ID(probe_flag[i]), REC_EV_TRANSIT_DONE);
  }
  return 0;
}
int probe_wait(int32_t i, uint32_t bits)
{
  FLGPTN p = 0;
  if (twai_flg(ID(probe_flag[i]), bits, TWF_ANDW, &p, REC_INST_WAIT_MS) != E_OK)
    return -1;
  (void)clr_flg(ID(probe_flag[i]), ~bits);
  return 0;
}
int probe_setflag(int32_t i, uint32_t bits)
{
  probe_bits[i] |= bits;
  return 0;
}
int probe_func(mw_cmd_t cmd, int32_t i, int32_t arg)
{
  if (cmd == MW_REC_GET_STATE)
    return probe_state[i];
  calls.push_back({cmd, i, arg});
  return 100 + i;
}
const mw_rec_ops_t PROBE = {probe_init, probe_create,   probe_release, probe_set,     nullptr,
                            nullptr,    probe_state_fn, probe_wait,    probe_setflag, probe_func};

constexpr int32_t CA = 1, CB = 2, AV = 3;  // client ids: probe instances 0 and 1, the CA/V recorder

// The manager, the probe kind with two instances and the CA/V recorder.
void setup()
{
  memset(&mw_ctx, 0, sizeof mw_ctx);
  handled.clear();
  calls.clear();
  sets.clear();
  probe_state[0] = probe_state[1] = 0;
  probe_bits[0] = probe_bits[1] = 0;
  probe_done_bit = true;
  probe_count = 0;
  ASSERT_EQ(mw_rec_cmd_register_mgr(&rec_mgr_ops), 0);
  int32_t kind = -1, client = -1;
  ASSERT_EQ(mw_rec_cmd_register(&PROBE, &kind), 0);
  ASSERT_EQ(mw_rec_cmd_create(kind, &client), 0);
  ASSERT_EQ(client, CA);
  ASSERT_EQ(mw_rec_cmd_create(kind, &client), 1);
  ASSERT_EQ(client, CB);
  ASSERT_EQ(mw_rec_cmd_register(&rec_av_ops, &kind), 0);
  ASSERT_EQ(mw_rec_cmd_create(kind, &client), 0);
  ASSERT_EQ(client, AV);
}

void in_recorder(std::function<void()> body)
{
  ASSERT_EQ(mwtest::run([&] {
              setup();
              body();
            }),
            0);
}

// Lets the state transition manager run what was posted.
void settle() { (void)dly_tsk(5); }

}  // namespace

// Each transit word's target state and flags reach the client's state
// handler as one transit message, in posting order, run by the state
// transition manager's task.
TEST(RecMgr, TransitWordsReachTheStateHandlerInTheManagersTask)
{
  struct row {
    uint32_t word, param;
  } rows[] = {
      {0xba000101u, 0},        {0xba000102u, 1}, {0xba000103u, 5},        {0xba000104u, 2},
      {0xba000105u, 4},        {0xba000106u, 6}, {0xba000107u, 9},        {0xba000108u, 14},
      {0xba000109u, 0},        {0xba0001ffu, 0}, {0xba0a0103u, 0xa0005u}, {0xba100102u, 0x100001u},
      {0xba080105u, 0x80004u},
  };
  in_recorder([&] {
    for (const row &r : rows) {
      probe_state[0] = 0;
      EXPECT_EQ(mw_rec_cmd(r.word, CA, 0), 0) << std::hex << r.word;
    }
    settle();
  });
  ASSERT_EQ(handled.size(), sizeof rows / sizeof rows[0]);
  for (size_t i = 0; i < handled.size(); i++) {
    EXPECT_EQ(handled[i].code, REC_STM_TRANSIT);
    EXPECT_EQ(handled[i].param, rows[i].param) << std::hex << rows[i].word;
    EXPECT_EQ(handled[i].instance, 0);
    EXPECT_EQ(handled[i].task, "Recorder State Transition Manager");
  }
}

// CA transit with the wait flag returns once the handler has reported the
// end, and fails when the state differs or the report never comes.
TEST(RecMgr, WaitedTransitReturnsWithTheHandlersOutcome)
{
  int to_idle = 1, to_preview = 1, silent = 0;
  uint32_t waited = 0;
  std::string ring;
  in_recorder([&] {
    probe_state[0] = 0;
    to_idle = mw_rec_cmd(MW_REC_TRANSIT_IDLE_WAIT, CA, 0);
    to_preview = mw_rec_cmd(MW_REC_TRANSIT_PREVIEW | MW_REC_TRANSIT_WAIT, CA, 0);
    probe_done_bit = false;
    uint32_t t0 = 0, t1 = 0;
    (void)mw_time_ms(&t0);
    silent = mw_rec_cmd(MW_REC_TRANSIT_RECORD | MW_REC_TRANSIT_WAIT, CA, 0);
    (void)mw_time_ms(&t1);
    waited = t1 - t0;
  });
  EXPECT_EQ(to_idle, 0);
  EXPECT_EQ(to_preview, 0);
  EXPECT_EQ(silent, -1);
  EXPECT_GE(waited, uint32_t(REC_INST_WAIT_MS));
  EXPECT_LT(waited, uint32_t(REC_INST_WAIT_MS) + 100);
}

// CA transit for one recorder is refused while another reports a state;
// the active recorder itself may transit; an unknown client is refused.
TEST(RecMgr, TransitRefusedWhileAnotherRecorderIsActive)
{
  int other = 0, self = -1, unknown = 0;
  size_t handled_after_refusal = 99;
  std::string log;
  in_recorder([&] {
    probe_state[0] = 1;  // CA previews
    other = mw_rec_cmd(MW_REC_TRANSIT_RECORD, CB, 0);
    settle();
    handled_after_refusal = handled.size();
    self = mw_rec_cmd(MW_REC_TRANSIT_RECORD, CA, 0);
    unknown = mw_rec_cmd(MW_REC_TRANSIT_RECORD, 9, 0);
    settle();
    log = mwtest::ring();
  });
  EXPECT_EQ(other, -1);
  EXPECT_EQ(handled_after_refusal, 0u);
  EXPECT_EQ(self, 0);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].param, 5u);
  EXPECT_EQ(unknown, -1);
  EXPECT_NE(log.find("other recorder pipe is action"), std::string::npos);
  EXPECT_NE(log.find("ID unknow pipe"), std::string::npos);
}

// Recorder events go to the state transition manager as they are; a
// broadcast reaches only the recorders that are not idle.
TEST(RecMgr, EventsReachTheirTargetAndBroadcastsOnlyActiveRecorders)
{
  in_recorder([&] {
    probe_state[1] = 1;
    (void)mw_rec_cmd(MW_REC_NOTIFY_WRITE_FAIL, 7, 0);   // every active recorder: CB
    (void)mw_rec_cmd(MW_REC_NOTIFY_DRIVE_FULL, 8, CA);  // CA, idle as it is
    settle();
  });
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_EQ(handled[0].code, MW_REC_NOTIFY_WRITE_FAIL);
  EXPECT_EQ(handled[0].param, 7u);
  EXPECT_EQ(handled[0].instance, 1);
  EXPECT_EQ(handled[1].code, MW_REC_NOTIFY_DRIVE_FULL);
  EXPECT_EQ(handled[1].instance, 0);
}

// Parameter commands: which clients' command functions get what, and the
// answer.
TEST(RecMgr, ParameterCommandsGoWhereTheRulesSay)
{
  struct row {
    const char *what;
    uint32_t cmd;
    int32_t client, arg;
    int want;
    std::vector<call> calls;
  };
  const std::vector<row> rows = {
      {"one client", 0xba002011u, CB, 7, 101, {{0xba002011u, 1, 7}}},
      {"client 0: every client", 0xba002011u, 0, 7, 0, {{0xba002011u, 0, 7}, {0xba002011u, 1, 7}}},
      {"always every client", 0xba002013u, CA, 3, 0, {{0xba002013u, 0, 3}, {0xba002013u, 1, 3}}},
      {"no effect", 0xba002044u, CA, 3, 0, {}},
      {"outside the range", 0xba002090u, CA, 3, 0, {}},
      {"first-GOP byte asked with 0", MW_REC_GET_FIRST_GOP_B, CB, 9, 101, {{MW_REC_GET_FIRST_GOP_B, 1, 0}}},
      {"first-GOP byte needs a client", MW_REC_GET_FIRST_GOP_B, 0, 9, -1, {}},
      {"not active", 0xba002011u, 12, 7, -1, {}},
      {"preview re-applied on every client",
       MW_REC_SET_LCD_ROTATION,
       CA,
       1,
       0,
       {{MW_REC_REAPPLY_PREVIEW, 0, 0}, {MW_REC_REAPPLY_PREVIEW, 1, 0}}},
  };
  std::vector<std::vector<call>> got_calls;
  std::vector<int> results;
  std::vector<call> got_sets;
  in_recorder([&] {
    for (const row &r : rows) {
      calls.clear();
      results.push_back(mw_rec_cmd(r.cmd, r.client, r.arg));
      got_calls.push_back(calls);
    }
    (void)mw_rec_cmd(MW_REC_SET_PREVIEW_BYTE, CB, 5);
    got_sets = sets;
  });
  for (size_t i = 0; i < rows.size(); i++) {
    EXPECT_EQ(results[i], rows[i].want) << rows[i].what;
    EXPECT_EQ(got_calls[i], rows[i].calls) << rows[i].what;
  }
  // The preview byte goes through the set slot with instance 0.
  ASSERT_EQ(got_sets.size(), 1u);
  EXPECT_EQ(got_sets[0], (call{MW_REC_SET_PREVIEW_BYTE, 0, 5}));
}

// Pipeline events set one bit of the target's instance flag; client 0
// sets it on every client in use, idle or not.
TEST(RecMgr, PipelineEventsSetTheirBitOnTheirClients)
{
  constexpr uint32_t BITS[15] = {0x1,    0x2,    0x4,    0x20,   0x8,     0x10,    0x100,    0x200,
                                 0x1000, 0x2000, 0x4000, 0x8000, 0x10000, 0x20000, 0x1000000};
  uint32_t one[15] = {}, every[2] = {};
  int outside = 0;
  in_recorder([&] {
    for (uint32_t i = 0; i < 15; i++) {
      probe_bits[1] = 0;
      (void)mw_rec_cmd(0xba000041u + i, CB, 0);
      one[i] = probe_bits[1];
    }
    probe_bits[0] = probe_bits[1] = 0;
    (void)mw_rec_cmd(0xba000046u, 0, 0);
    every[0] = probe_bits[0];
    every[1] = probe_bits[1];
    outside = mw_rec_cmd(0xba000050u, CB, 0);
  });
  for (int i = 0; i < 15; i++)
    EXPECT_EQ(one[i], BITS[i]) << "event " << i;
  EXPECT_EQ(every[0], 0x10u);
  EXPECT_EQ(every[1], 0x10u);
  EXPECT_EQ(outside, -1);
}

// The limits: one CA/V instance, fifteen client slots, a release of a free
// slot, a kind beyond the registry, a create of an unregistered kind.
TEST(RecMgr, CreateReleaseAndTheirLimits)
{
  int second_av = 0, filled = 0, overflow = 0, free_release = 0, again = -1, unknown_kind = 0, extra_kind = 0;
  int32_t out = 0, out_overflow = 0;
  std::string log;
  in_recorder([&] {
    second_av = mw_rec_cmd_create(1, &out);
    // Fill the table with instances of a kind that always has one free.
    static const mw_rec_ops_t ENDLESS = {
        nullptr,   [](int32_t) { return 0; }, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        probe_func};
    int32_t kind = -1, c = -1;
    (void)mw_rec_cmd_register(&ENDLESS, &kind);
    while (mw_rec_cmd_create(kind, &c) == 0)
      filled = c;
    overflow = mw_rec_cmd_create(kind, &out_overflow);
    free_release = mw_rec_cmd(MW_REC_RELEASE, 0, 0);
    again = mw_rec_cmd(MW_REC_RELEASE, 5, 0);
    unknown_kind = mw_rec_cmd_create(7, &c);
    int32_t k = 0;
    (void)mw_rec_cmd_register(&ENDLESS, &k);
    (void)mw_rec_cmd_register(&ENDLESS, &k);
    extra_kind = mw_rec_cmd_register(&ENDLESS, &k);
    log = mwtest::ring();
  });
  EXPECT_EQ(second_av, -1);
  EXPECT_EQ(out, -1);
  EXPECT_NE(log.find("VEXA av_recorder has too many instances"), std::string::npos);
  EXPECT_EQ(filled, 15);
  EXPECT_EQ(overflow, -1);
  EXPECT_NE(log.find("Too many instances RECORDER_CONTEXT"), std::string::npos);
  EXPECT_EQ(free_release, -1);
  EXPECT_NE(log.find("ID=0 recorder context not used"), std::string::npos);
  EXPECT_EQ(again, 0);
  EXPECT_EQ(unknown_kind, -1);
  EXPECT_NE(log.find("recorder id not yet register"), std::string::npos);
  EXPECT_EQ(extra_kind, -1);
  EXPECT_NE(log.find("Too many MW stream implementation were registered."), std::string::npos);
}

// Releasing the CA/V instance keeps its event flag: the bits are cleared,
// the state machine's token set again, and the next creation works on it.
TEST(RecAv, ReleaseKeepsTheEventFlagAndResetsTheRest)
{
  int16_t flag_before = 0, flag_after = 0;
  uint32_t bits_after = 0;
  int wait_token = -1, recreated = -1;
  uint8_t in_use = 1, state = 9;
  in_recorder([&] {
    rec_av_ctx_t *c = rec_av_get(0);
    flag_before = c->head.flag_id;
    c->head.state = 5;
    (void)rec_av_set_flag(0, 0x10u | 0x40000000u);
    (void)rec_av_ops.release(0);
    flag_after = c->head.flag_id;
    T_RFLG r{};
    (void)ref_flg(ID(c->head.flag_id), &r);
    bits_after = r.flgptn;
    in_use = c->head.in_use;
    state = c->head.state;
    recreated = rec_av_ops.create(AV);
    wait_token = rec_av_ops.wait_flag(0, REC_EV_TOKEN);
  });
  EXPECT_GT(flag_before, 0);
  EXPECT_EQ(flag_after, flag_before);
  EXPECT_EQ(bits_after, REC_EV_TOKEN);
  EXPECT_EQ(in_use, 0);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(recreated, 0);
  EXPECT_EQ(wait_token, 0);
}

// CA lock bit taken by one holder: a second take gives -1 after its time-out
// and leaves the lock with the holder; the caller of a setting backs out.
TEST(RecLock, ATimedOutTakeFailsAndTheSettingIsLeftAlone)
{
  int first = -1, second = 0, after = -1, ref_taken = 0, ref_free = -1;
  uint32_t waited = 0, limit_held = 1, limit_after = 0;
  std::string log;
  in_recorder([&] {
    first = recorder_wait_flags(REC_LOCK_RATE, REC_LOCK_WAIT_MS);
    ref_taken = recorder_ref_flags(REC_LOCK_RATE);
    uint32_t t0 = 0, t1 = 0;
    (void)mw_time_ms(&t0);
    second = recorder_wait_flags(REC_LOCK_RATE, REC_LOCK_WAIT_MS);
    (void)mw_time_ms(&t1);
    waited = t1 - t0;
    (void)av_rec_func(MW_REC_SET_TIME_LIMIT, 0, 5000);
    limit_held = rec_av_get(0)->fmt[0].size_limit_mb;
    (void)recorder_set_flags(REC_LOCK_RATE);
    ref_free = recorder_ref_flags(REC_LOCK_RATE);
    (void)av_rec_func(MW_REC_SET_TIME_LIMIT, 0, 5000);
    limit_after = rec_av_get(0)->fmt[1].size_limit_mb;
    after = recorder_wait_flags(REC_LOCK_RATE, REC_LOCK_WAIT_MS);
    (void)recorder_set_flags(REC_LOCK_RATE);
    log = mwtest::ring();
  });
  EXPECT_EQ(first, 0);
  EXPECT_EQ(ref_taken, -1);
  EXPECT_EQ(second, -1);
  EXPECT_GE(waited, uint32_t(REC_LOCK_WAIT_MS));
  EXPECT_NE(log.find("recorder_wait_flags: timeout waiting 4"), std::string::npos);
  EXPECT_EQ(limit_held, 0u);
  EXPECT_EQ(ref_free, 0);
  EXPECT_EQ(limit_after, 3750u);
  EXPECT_EQ(after, 0);
}

// A/V parameters whose rules correct or refuse the value, and the queries
// derived from the records.
TEST(RecAv, ParametersCorrectRefuseAndDerive)
{
  struct result {
    const char *what;
    int got, want;
  };
  std::vector<result> r;
  std::string log;
  in_recorder([&] {
    auto f = [](uint32_t code, int32_t arg) { return mw_rec_cmd(code, AV, arg); };
    auto ptr = [](const void *p) { return mw_cmd_arg(p); };
    rec_av_ctx_t *c = rec_av_get(0);
    // Extension tracks.
    const uint32_t period[4] = {0, 1, 300, 7};
    r.push_back({"period of an unregistered track", f(MW_REC_SET_EXT_PERIOD, ptr(period)), -1});
    r.push_back({"registered track", f(0xba002087u, 5), 0});
    r.push_back({"period of a registered track", f(MW_REC_SET_EXT_PERIOD, ptr(period)), 0});
    r.push_back({"period raised to 500", int(c->gps->track[0].period_ms), 500});
    // Picture-in-video outside recording.
    c->head.state = 1;
    r.push_back({"PIV in preview", f(MW_REC_PIV_CAPTURE, 0), -1});
    // Format ids: the movie's also serves kind 2 until kind 2 is set.
    const uint16_t ext[5] = {'M', 'P', '4', 0, 0};
    const uint32_t movie[4] = {1, 11, 0, uint32_t(ptr(ext))}, bad[4] = {1, 13, 2, 0},
                   kind2[4] = {2, 12, 0, 0};
    (void)f(MW_REC_SET_FILE_FORMAT, ptr(movie));
    (void)f(MW_REC_SET_FILE_FORMAT, ptr(bad));
    r.push_back({"movie format", c->fmt[0].format, 11});
    r.push_back({"kind 1 after the movie", f(0xba002068u, 1), 11});
    r.push_back({"kind 2 after the movie", f(0xba002068u, 2), 11});
    (void)f(MW_REC_SET_FILE_FORMAT, ptr(kind2));
    r.push_back({"kind 1 after kind 2", f(0xba002068u, 1), 12});
    r.push_back({"kind 2 after kind 2", f(0xba002068u, 2), 12});
    r.push_back({"another kind", f(0xba002068u, 5), 0});
    // Raw-picture receivers.
    const uint32_t slot4[2] = {4, 1}, mode3[2] = {1, 3}, raw[2] = {1, 2};
    r.push_back({"receiver slot 4", f(0xba002054u, ptr(slot4)), -1});
    r.push_back({"receiver mode 3", f(0xba002054u, ptr(mode3)), 0});
    r.push_back({"no receiver yet", c->any_receiver, 0});
    (void)f(0xba002054u, ptr(raw));
    r.push_back({"a raw receiver", c->any_receiver, 1});
    // Aspect pairs.
    struct ar {
      uint16_t x, y;
      int index;
    };
    for (const ar &a : {ar{16, 9, 2}, ar{4, 3, 1}, ar{3, 2, 3}, ar{1, 1, 4}, ar{5, 4, 0}}) {
      c->fmt[0].ar_x = a.x;
      c->fmt[0].ar_y = a.y;
      r.push_back({"aspect index", f(0xba00206au, 0), a.index});
    }
    // The two preview flags: bit 0 (bit 4) plus one when bit 1 (bit 5) is clear.
    (void)f(0xba002085u, 0x21);
    r.push_back({"first preview flag", c->preview_flag[0], 2});
    r.push_back({"second preview flag", c->preview_flag[1], 0});
    // Audio frames by type and the frame-rate estimate.
    for (auto [type, frames] : {std::pair{0x22, 24}, std::pair{0x50, 32}, std::pair{0x21, 48}}) {
      c->audio->type = uint8_t(type);
      r.push_back({"audio frames", f(0xba002065u, 0), frames});
    }
    for (auto [code, fps] : {std::pair{1, 30}, std::pair{3, 60}, std::pair{25, 25}}) {
      c->h264_setup[0].vout_frame_rate = uint16_t(code);
      r.push_back({"frame-rate estimate", f(0xba002067u, 0), fps});
    }
    // Video mode index from the preview height and the scan byte.
    struct vm {
      uint16_t w, h;
      uint8_t scan;
      int index;
    };
    for (const vm &m : {vm{1280, 720, 1, 5}, vm{1920, 1080, 2, 4}, vm{1920, 1088, 1, 6}, vm{720, 480, 2, 1},
                        vm{848, 480, 0, 3}, vm{720, 576, 1, 2}, vm{320, 240, 1, 0xffff}}) {
      c->preview->preview_w = m.w;
      c->preview->preview_h = m.h;
      c->h264_setup[0].mode = m.scan;
      r.push_back({"video mode index", f(0xba002034u, 0), m.index});
    }
    log = mwtest::ring();
  });
  for (const result &x : r)
    EXPECT_EQ(x.got, x.want) << x.what;
  for (const char *text :
       {"The EXT_TRACK_id not yet register ", "MW_REC_SET_EXT_PERIOD: Period must >= 500ms",
        "PIV only work in Mrecord", "MW_REC_SET_FILE_FORMAT: unsupport stream_id 2",
        "MW_REC_ENABLE_POSTPROC_FUNC: Unknown postproc ID 4", "MW_REC_ENABLE_POSTPROC_FUNC: Unknown mode 3",
        "ar_x = 5  , ar_y = 4"})
    EXPECT_NE(log.find(text), std::string::npos) << text;
}

// Preview post-processors: four slots, a fifth refused; the manager's
// enable refuses an id of 4 and ignores a mode of 2.
TEST(RecPreviewProc, RegistrationLimitsAndTheEnableCommand)
{
  static const rec_postproc_t pp = {nullptr};
  int slots[5] = {}, id4 = 0, mode2 = -1, null_pp = 0;
  std::string log;
  in_recorder([&] {
    for (int &s : slots)
      s = mw_rec_cmd(MW_REC_REGISTER_PREVIEW_PROC, 0, mw_cmd_arg(&pp));
    null_pp = vexa_preview_proc_register(nullptr);
    const uint32_t bad_id[2] = {4, 1}, bad_mode[2] = {0, 2};
    id4 = mw_rec_cmd(MW_REC_ENABLE_PREVIEW_PROC, 0, mw_cmd_arg(bad_id));
    mode2 = mw_rec_cmd(MW_REC_ENABLE_PREVIEW_PROC, 0, mw_cmd_arg(bad_mode));
    log = mwtest::ring();
  });
  EXPECT_EQ(slots[0], 0);
  EXPECT_EQ(slots[3], 3);
  EXPECT_EQ(slots[4], -1);
  EXPECT_EQ(null_pp, -1);
  EXPECT_EQ(id4, -1);
  EXPECT_EQ(mode2, 0);
  for (const char *text :
       {"vexa_preview_proc_register: too many postproc functions.",
        "vexa_preview_proc_register: impl == NULL.", "MW_REC_ENABLE_PREVIEW_PROC_FUNC: Unknown postproc ID 4",
        "MW_REC_ENABLE_PREVIEW_PROC_FUNC: Unknown mode 2"})
    EXPECT_NE(log.find(text), std::string::npos) << text;
}

// The automatic JPEG quality of a normalised value: the ends of the table
// and the interpolation between two thresholds.
TEST(RecPreviewProc, QualityFromTheThresholdTable)
{
  struct row {
    uint32_t value;
    int quality;
  } rows[] = {{0, 50},   {444, 50},  {445, 50},   {481, 55},   {490, 56},
              {499, 58}, {1024, 85}, {3372, 100}, {3373, 100}, {99999, 100}};
  for (const row &r : rows)
    EXPECT_EQ(vexa_preview_quality_of(r.value), r.quality) << r.value;
}

// Bit-stream buffer sizes are checked against the free memory that is
// left for them; a refusal answers the free size and stores nothing.
TEST(RecAv, BufferSizesAreCheckedAgainstTheFreeMemory)
{
  int over = 0, fits = -1, desc_over = 0, bad_kind = 0, busy = -1, track = 0;
  int32_t free_bits = 0;
  uint32_t stored = 1, stored_after = 0, busy_kept = 0;
  std::string log;
  in_recorder([&] {
    ASSERT_EQ(iav_buf_pool_init(4u << 20), 0);
    rec_av_ctx_t *c = rec_av_get(0);
    free_bits = mw_rec_cmd(MW_REC_GET_DSP_FREE, AV, 0);
    const uint32_t big[7] = {0, uint32_t(free_bits) + 1, 0, 16, 0, 0, 0};
    over = mw_rec_cmd(MW_REC_SET_BS_SIZE, AV, mw_cmd_arg(big));
    stored = c->video_bs.bits;
    const uint32_t ok[7] = {0, 0x10000, 0x8000, 16, 1, 2, 0};
    fits = mw_rec_cmd(MW_REC_SET_BS_SIZE, AV, mw_cmd_arg(ok));
    stored_after = c->video_bs.bits;
    const uint32_t many[7] = {2, 0x1000, 0, 0x7fffffff, 0, 0, 0};
    desc_over = mw_rec_cmd(MW_REC_SET_BS_SIZE, AV, mw_cmd_arg(many));
    const uint32_t kind5[7] = {5, 0, 0, 0, 0, 0, 0};
    bad_kind = mw_rec_cmd(MW_REC_SET_BS_SIZE, AV, mw_cmd_arg(kind5));
    const uint32_t track3[7] = {4, 0, 0, 0, 0, 0, 3};
    track = mw_rec_cmd(MW_REC_SET_BS_SIZE, AV, mw_cmd_arg(track3));
    c->busy = 1;
    const uint32_t later[7] = {0, 0x20000, 0, 16, 0, 0, 0};
    busy = mw_rec_cmd(MW_REC_SET_BS_SIZE, AV, mw_cmd_arg(later));
    busy_kept = c->video_bs.bits;
    log = mwtest::ring();
  });
  EXPECT_GT(free_bits, 0);
  EXPECT_EQ(over, free_bits);
  EXPECT_EQ(stored, 0u);
  EXPECT_EQ(fits, 0);
  EXPECT_EQ(stored_after, 0x10000u);
  EXPECT_GT(desc_over, 0);
  EXPECT_EQ(bad_kind, -1);
  EXPECT_EQ(track, -1);
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(busy_kept, 0x10000u);
  for (const char *text : {"SET_VIDEO_ENCODE_SIZE over IAV buffer",
                           "SET_AUDIO_ENCODE_DESCRIPTOR_SIZE over MW_MPL_NONCACHED buffer",
                           "REC_AV_PIPE: No such BS_type!", "track amount is out of define"})
    EXPECT_NE(log.find(text), std::string::npos) << text;
}

// Waits and refusals of the A/V commands: the capture window waits for a
// pending picture at most 5 s; blending areas need blending on; a track
// beyond the table is refused; a wait on an instance bit never set ends
// after 10 s with the recorder's text.
TEST(RecAv, BoundedWaitsAndRefusals)
{
  uint32_t waited = 0, flag_waited = 0;
  int window = -1, blend = 0, state = 0, period = 0, flag = 0;
  std::string log;
  in_recorder([&] {
    rec_av_ctx_t *c = rec_av_get(0);
    c->head.state = 1;
    c->write_pending = 1;  // never cleared
    uint32_t t0 = 0, t1 = 0;
    (void)mw_time_ms(&t0);
    window = mw_rec_cmd(0xba00202fu, AV, 0);
    (void)mw_time_ms(&t1);
    waited = t1 - t0;
    const uint32_t area[4] = {1, 1, 0, 0};
    blend = mw_rec_cmd(0xba002059u, AV, mw_cmd_arg(area));
    state = mw_rec_cmd(0xba002089u, AV, 2);
    period = mw_rec_cmd(0xba00208au, AV, 5);
    (void)mw_time_ms(&t0);
    flag = rec_av_ops.wait_flag(0, 0x800u);
    (void)mw_time_ms(&t1);
    flag_waited = t1 - t0;
    log = mwtest::ring();
  });
  EXPECT_EQ(window, -1);  // after the wait: no video input here to take the window from
  EXPECT_GE(waited, 5000u);
  EXPECT_LT(waited, 5100u);
  EXPECT_EQ(blend, -1);
  EXPECT_EQ(state, -1);
  EXPECT_EQ(period, -1);
  EXPECT_EQ(flag, -1);
  EXPECT_GE(flag_waited, uint32_t(REC_INST_WAIT_MS));
  for (const char *text :
       {"a picture is still being written", "WARNING: Do G-blending failed! G-blending is not turned on.",
        "MW_REC_GET_EXT_STATE: No such track", "MW_REC_GET_EXT_DATA_PERIOD: No such track",
        "STM wait flag failed ErrorCode: -50 800"})
    EXPECT_NE(log.find(text), std::string::npos) << text;
}

// The bit-rate command of one stream prints the buffers' reserved times
// from the new rate; a third stream is refused.
TEST(RecAv, BitRateOfAStreamAndTheReservedTimes)
{
  std::string log;
  in_recorder([&] {
    rec_av_ctx_t *c = rec_av_get(0);
    c->video_bs.bits = 1500000;  // 0.8 s of 15 Mbit/s
    c->video_bs.desc = 300;      // 10 s of 30 frames per second
    c->h264_setup[0].vout_frame_rate = 1;
    uint8_t rec[16] = {};
    rec[0] = 1;
    const uint32_t average = 15000000;
    memcpy(rec + 4, &average, 4);
    (void)mw_rec_cmd(0xba00200cu, AV, mw_cmd_arg(rec));
    rec[13] = 2;
    (void)mw_rec_cmd(0xba00200cu, AV, mw_cmd_arg(rec));
    log = mwtest::ring();
  });
  for (const char *text : {"Video bitstream buffer Reserved time (100ms) = 8",
                           "Video descriptor buffer Reserved time (100ms) = 100",
                           "MW_REC_VIDEO_SET_BITRATE: unsupport stream_id 2"})
    EXPECT_NE(log.find(text), std::string::npos) << text;
}

// The manager's own settings, and a video input mode change: stored once,
// announced to every client when it changes, asked back with 0xba00203c.
TEST(RecMgr, ManagerSettingsAndTheVideoInputMode)
{
  uint8_t source = 0, rec3 = 0, tail[4] = {}, b800b[2] = {};
  int32_t info = 0;
  int mode_rc = -1, mode_back = 0, again_rc = -1;
  std::vector<call> first, repeated, switched;
  uint8_t sw[12] = {0x0b, 1, 0xee};  // the input record the A/V recorder reads whole
  uint8_t stored_after_switch = 0;
  in_recorder([&] {
    (void)mw_rec_cmd(MW_REC_SET, int32_t(0xba00800eu), 1);
    (void)mw_rec_cmd(MW_REC_SET, int32_t(0xba00800du), 7);
    (void)mw_rec_cmd(MW_REC_SET, int32_t(0xba00800cu), 0);
    b800b[0] = rec_mgr_data.byte_800b;
    (void)mw_rec_cmd(MW_REC_SET, int32_t(0xba00800bu), 0);
    b800b[1] = rec_mgr_data.byte_800b;
    for (uint32_t i = 0; i < 4; i++)
      (void)mw_rec_cmd(MW_REC_SET, int32_t(0xba00800fu + i), int32_t(10 + i));
    rec_mgr_data.info[1] = 42;
    (void)mw_rec_cmd(MW_REC_GET, int32_t(0xba008009u), mw_cmd_arg(&info));
    source = rec_mgr_data.input_source;
    rec3 = rec_mgr_data.rec3[2];
    memcpy(tail, rec_mgr_data.tail, 4);
    rec_mgr_data.input_source = REC_SRC_SENSOR;
    calls.clear();
    mode_rc = mw_rec_cmd(MW_REC_SET_VIN_MODE, CA, 5);
    first = calls;
    calls.clear();
    again_rc = mw_rec_cmd(MW_REC_SET_VIN_MODE, CA, 5);
    repeated = calls;
    mode_back = mw_rec_cmd(MW_REC_QUERY_STATE, CA, 0);
    calls.clear();
    (void)mw_rec_cmd(MW_REC_SWITCH_INPUT, CB, mw_cmd_arg(sw));
    switched = calls;
    stored_after_switch = rec_mgr_data.vin_mode;
  });
  EXPECT_EQ(source, 1);
  EXPECT_EQ(rec3, 7);
  EXPECT_EQ(b800b[0], 1);
  EXPECT_EQ(b800b[1], 0);
  EXPECT_EQ(tail[0], 10);
  EXPECT_EQ(tail[3], 13);
  EXPECT_EQ(info, 42);
  EXPECT_EQ(mode_rc, 0);
  EXPECT_EQ(again_rc, 0);
  // The frame-rate monitor asked of the client, then the change to everyone.
  const std::vector<call> want_first = {
      {MW_REC_GET_FPS_MONITOR, 0, 0}, {MW_REC_VIN_CHANGED, 0, 5}, {MW_REC_VIN_CHANGED, 1, 5}};
  EXPECT_EQ(first, want_first);
  const std::vector<call> want_repeated = {{MW_REC_GET_FPS_MONITOR, 0, 0}};
  EXPECT_EQ(repeated, want_repeated);
  EXPECT_EQ(mode_back, 5);
  const std::vector<call> want_switched = {{MW_REC_GET_FPS_MONITOR, 1, 0},
                                           {MW_REC_SWITCH_INPUT, 0, mw_cmd_arg(sw)},
                                           {MW_REC_SWITCH_INPUT, 1, mw_cmd_arg(sw)}};
  EXPECT_EQ(switched, want_switched);
  EXPECT_EQ(stored_after_switch, 0x0b);
  EXPECT_EQ(sw[2], 0);  // the status byte of an input without an image manager
}

// An input switch resets the A/V recorder's second stream to 352 x 240 at
// frame-rate code 1; the MCTF record goes to the DSP only in the MCTF
// preview format; an encoder configuration of a third stream is refused.
TEST(RecAv, InputSwitchMctfAndEncoderConfiguration)
{
  rec_size_t second{};
  uint16_t rate = 0;
  uint8_t mode = 0;
  std::string log;
  in_recorder([&] {
    rec_av_ctx_t *c = rec_av_get(0);
    c->size[1] = {7, 2, 1920, 1080, 1920, 1080, 0};
    c->h264_setup[1].vout_frame_rate = 3;
    c->h264_setup[1].mode = 2;
    uint8_t sw[12] = {1, 0, 0, 0};
    (void)mw_rec_cmd(MW_REC_SWITCH_INPUT, AV, mw_cmd_arg(sw));
    second = c->size[1];
    rate = c->h264_setup[1].vout_frame_rate;
    mode = c->h264_setup[1].mode;
    uint8_t mctf[18] = {3};
    c->preview->noise_filter_strength = 0x40;
    (void)mw_rec_cmd(0xba00207au, AV, mw_cmd_arg(mctf));
    rec_enc_config_t cfg = {};
    cfg.type = 1;
    cfg.stream = 2;
    (void)mw_rec_cmd(0xba00200au, AV, mw_cmd_arg(&cfg));
    log = mwtest::ring();
  });
  EXPECT_EQ(second.word, 0u);
  EXPECT_EQ(second.mode, 1);
  EXPECT_EQ(second.width, 352);
  EXPECT_EQ(second.height, 240);
  EXPECT_EQ(second.width2, 352);
  EXPECT_EQ(second.height2, 240);
  EXPECT_EQ(rate, 1);
  EXPECT_EQ(mode, 1);
  for (const char *text :
       {"noise_filter_strength 64 != 128 ", "MW_REC_SET_ENCODER_CONFIG: unsupport stream_id 2"})
    EXPECT_NE(log.find(text), std::string::npos) << text;
}

// The other lock helpers: a clear takes the bits without waiting, a test
// tells free from taken, a poll waits for another task to give the bits
// back and leaves them set.
TEST(RecLock, ClearTestAndPollBetweenTwoTasks)
{
  int taken = 0, given = -1, polled = -1, still_set = -1;
  uint32_t waited = 0;
  board_image_reset();
  kfix::Options o;
  o.init = mwtest::make_heap;
  ASSERT_EQ(kfix::run({{10,
                        [&] {
                          setup();
                          (void)recorder_clr_flags(0x40u);
                          taken = recorder_ref_flags(0x40u);
                          uint32_t t0 = 0, t1 = 0;
                          (void)mw_time_ms(&t0);
                          polled = recorder_poll_flags(0x40u);
                          (void)mw_time_ms(&t1);
                          waited = t1 - t0;
                          still_set = recorder_ref_flags(0x40u);
                        }},
                       {11,
                        [&] {
                          (void)dly_tsk(300);
                          given = recorder_set_flags(0x40u);
                        }}},
                      o),
            0);
  EXPECT_EQ(taken, -1);
  EXPECT_EQ(given, 0);
  EXPECT_EQ(polled, 0);
  EXPECT_GE(waited, 300u);
  EXPECT_LT(waited, 320u);
  EXPECT_EQ(still_set, 0);
}

// The steps that end a still: the review delay polls for the review bit
// only while the last space check found room, for at most half its count
// of milliseconds, and ends when the application gives the bit; the space
// watch's end clears the room and waits for the raw capture's end; the
// sequence's end without room tells every recorder that its encoder
// stopped.
TEST(RecLib, StillEndStepsWaitForTheirBitsAndTellTheRecorders)
{
  std::atomic<int> phase{0};
  uint32_t no_room = 0, full = 0, cut = 0, aborted = 0, skipped = 0;
  int abort_rc = -9, skip_rc = -9;
  uint8_t room_after_abort = 1;
  uint32_t bits_without_room[2] = {}, bits_with_room[2] = {};
  board_image_reset();
  kfix::Options o;
  o.init = mwtest::make_heap;
  auto ms = [] {
    uint32_t t = 0;
    (void)mw_time_ms(&t);
    return t;
  };
  ASSERT_EQ(kfix::run({{10,
                        [&] {
                          setup();
                          rec_mgr_data.enough_space = 0;
                          uint32_t t0 = ms();
                          (void)rec_sync_step(400);
                          no_room = ms() - t0;
                          rec_mgr_data.enough_space = 1;
                          t0 = ms();
                          (void)rec_sync_step(400);
                          full = ms() - t0;
                          phase = 1;  // the other task gives the review bit 100 ms on
                          t0 = ms();
                          (void)rec_sync_step(4000);
                          cut = ms() - t0;
                          t0 = ms();
                          skip_rc = rec_space_abort(0);
                          skipped = ms() - t0;
                          phase = 2;  // the raw capture ends 300 ms on
                          t0 = ms();
                          abort_rc = rec_space_abort(1);
                          aborted = ms() - t0;
                          room_after_abort = rec_mgr_data.enough_space;
                          (void)rec_send_cmd48();
                          settle();
                          memcpy(bits_without_room, probe_bits, sizeof probe_bits);
                          probe_bits[0] = probe_bits[1] = 0;
                          rec_mgr_data.enough_space = 1;
                          (void)rec_send_cmd48();
                          settle();
                          memcpy(bits_with_room, probe_bits, sizeof probe_bits);
                          phase = 3;
                        }},
                       {11,
                        [&] {
                          while (phase != 1)
                            (void)dly_tsk(1);
                          (void)dly_tsk(100);
                          (void)recorder_set_flags(REC_LOCK_REVIEW);
                          while (phase != 2)
                            (void)dly_tsk(1);
                          (void)dly_tsk(300);
                          (void)recorder_set_flags(REC_LOCK_RAW_END);
                          while (phase != 3)
                            (void)dly_tsk(1);
                        }}},
                      o),
            0);
  EXPECT_LT(no_room, 20u);
  // 200 polls: a poll's 1 ms delay is a 2 ms tick, so the delay is the count.
  EXPECT_GE(full, 380u);
  EXPECT_LE(full, 450u);
  EXPECT_GE(cut, 95u);
  EXPECT_LT(cut, 400u);
  EXPECT_EQ(skip_rc, 0);
  EXPECT_LT(skipped, 20u);
  EXPECT_EQ(abort_rc, 0);
  EXPECT_GE(aborted, 295u);
  EXPECT_LT(aborted, 400u);
  EXPECT_EQ(room_after_abort, 0);
  EXPECT_EQ(bits_without_room[0], REC_EV_ENC_STOPPED);
  EXPECT_EQ(bits_without_room[1], REC_EV_ENC_STOPPED);
  EXPECT_EQ(bits_with_room[0], 0u);
  EXPECT_EQ(bits_with_room[1], 0u);
}

// The per-frame image kernel ends a normal still's encoding through the
// recorder's function: asked back to preview once more pictures were coded
// than the first pair, the recorders learn that the encoder stopped (no
// room left) and the kernel leaves still mode on the next frame; asked
// elsewhere, or with one pair coded, nothing is sent.
TEST(RecLib, TheImageKernelEndsAStillThroughTheRecorder)
{
  struct row {
    const char *what;
    uint8_t next;
    uint32_t coded;
    uint8_t room;
    uint32_t bits;
    uint8_t mode_after;
  };
  const row rows[] = {
      {"back to preview, two pictures coded", IMG_MODE_PREVIEW, 4, 0, REC_EV_ENC_STOPPED, IMG_MODE_PREVIEW},
      {"back to preview with room: the encoder is stopped instead", IMG_MODE_PREVIEW, 4, 1, 0,
       IMG_MODE_PREVIEW},
      {"one picture coded", IMG_MODE_PREVIEW, 2, 0, 0, IMG_MODE_STILL},
      {"staying in still", IMG_MODE_STILL, 4, 0, 0, IMG_MODE_STILL},
  };
  uint32_t bits[4][2] = {};
  uint8_t mode_after[4] = {};
  in_recorder([&] {
    for (int i = 0; i < 4; i++) {
      img_kernel_reset();
      aaa_hooks_t h{};
      h.still = [](img_config_t *, aaa_result_t *) { return 0; };
      ASSERT_EQ(img_set_aaa_hooks(&h), 0);
      img_config.mode = IMG_MODE_STILL;
      img_config.next_mode = rows[i].next;
      img_config.still_flags = 0x1;
      img_state.frames_in_mode = 3;
      dsp_enc_msg.total_pic_encoded_jpeg_mode = rows[i].coded / 2;
      dsp_enc_msg.total_thumbnail_encoded_jpeg_mode = rows[i].coded - rows[i].coded / 2;
      rec_mgr_data.enough_space = rows[i].room;
      probe_bits[0] = probe_bits[1] = 0;
      (void)img_vdsp_frame(img_state.vdsp_count);
      settle();
      memcpy(bits[i], probe_bits, sizeof probe_bits);
      (void)img_vdsp_frame(img_state.vdsp_count);
      mode_after[i] = img_config.mode;
    }
    dsp_enc_msg = {};
    img_kernel_reset();
  });
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(bits[i][0], rows[i].bits) << rows[i].what;
    EXPECT_EQ(bits[i][1], rows[i].bits) << rows[i].what;
    EXPECT_EQ(mode_after[i], rows[i].mode_after) << rows[i].what;
  }
}

// The per-frame image kernel's capture-ready milestone: in photo preview,
// once the 3A has settled with capture ready asked for, the recorder state
// task's queue gets the milestone word for every active recorder (CA
// frames, CB is idle), run by that task; unsettled, or another mode asked
// for, nothing is posted.
TEST(RecLib, TheImageKernelPostsTheCaptureReadyMilestoneToTheStateTask)
{
  struct row {
    const char *what;
    uint8_t next, settled;
    bool posted;
    uint8_t mode_after;
  };
  const row rows[] = {
      {"capture ready, settled", IMG_MODE_CAPTURE_READY, 1, true, IMG_MODE_CAPTURE_READY},
      {"capture ready, not settled", IMG_MODE_CAPTURE_READY, 0, false, IMG_MODE_PREVIEW},
      {"video asked for, settled", IMG_MODE_VIDEO, 1, false, IMG_MODE_VIDEO},
  };
  static uint8_t settled;
  std::vector<got> seen[std::size(rows)];
  uint8_t mode_after[std::size(rows)] = {};
  in_recorder([&] {
    probe_state[0] = 2;  // CA frames its picture; CB stays idle
    for (size_t i = 0; i < std::size(rows); i++) {
      img_kernel_reset();
      aaa_hooks_t h{};
      h.control = [](img_config_t *, aaa_result_t *r) {
        r->settled = settled;
        return 0;
      };
      ASSERT_EQ(img_set_aaa_hooks(&h), 0);
      settled = rows[i].settled;
      img_config.mode = IMG_MODE_PREVIEW;
      img_config.next_mode = rows[i].next;
      img_param.aaa_active = 1;
      img_state.frames_in_mode = 3;
      handled.clear();
      (void)img_vdsp_frame(img_state.vdsp_count);
      settle();
      seen[i] = handled;
      mode_after[i] = img_config.mode;
    }
    img_kernel_reset();
  });
  for (size_t i = 0; i < std::size(rows); i++) {
    SCOPED_TRACE(rows[i].what);
    EXPECT_EQ(mode_after[i], rows[i].mode_after);
    if (!rows[i].posted) {
      EXPECT_TRUE(seen[i].empty());
      continue;
    }
    ASSERT_EQ(seen[i].size(), 1u);
    EXPECT_EQ(seen[i][0].code, MW_REC_NOTIFY_TO_REVIEW);
    EXPECT_EQ(seen[i][0].instance, 0);  // CA's instance
    EXPECT_EQ(seen[i][0].task, "Recorder State Transition Manager");
  }
}
