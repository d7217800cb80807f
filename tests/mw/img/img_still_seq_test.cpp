// The still capture sequences on the board's models with a sensor of
// another kind: a sensor operation record that logs each call with the
// still step it came in, the recorder stand-in of the image tests, the
// application's event queue. Which sequence serves which sensor kind, on
// which step each sends the recorder's handshake (MW_REC_IS_ACTIVE), posts
// 0x40080009 and its image events, drives the trigger and the flash, how
// a burst counts down, and when the capture completes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk_ctrl.h"
#include "comsvc/rct/rct.h"
#include "iav/cmd/dsp_cmd.h"
#include "iav/cmd/dsp_cmd_queue.h"
#include "iav/iav_state.h"
#include "img_fakes.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/aaa.h"
#include "mw/img/img_colour.h"
#include "mw/img/img_eis.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_snapshot.h"
#include "mw/img/img_still.h"
#include "mw/img/img_vignette.h"
#include "mw/mw.h"
#include "mw/rec/rec.h"
#include "peripheral/hmi.h"
#include "peripheral/lens.h"
#include "peripheral/ov5653.h"
#include "peripheral/vin.h"
#include "sim/board/board.h"
#include "sim/models/board_fixture.h"

namespace {

struct call {
  std::string op;
  int a = 0, b = 0, c = 0;
  uint32_t step = 0;
};
std::vector<call> calls;
img_still_shutter_param_t shutter_param = {1, 0, 700, 900};
int shutter_param_rc = 0;

void note(const char *op, int a = 0, int b = 0, int c = 0)
{
  calls.push_back({op, a, b, c, img_still_cap.step});
}

const img_still_sensor_ops_t FAKE_OPS = {
    [](uint32_t m) { return note("set_mode", int(m)), 0; },
    [](const img_still_trigger_t *t) { return note("trigger", t->on, t->start, t->end), 0; },
    [](int on) { return note("pin", on), 0; },
    [](int on) { return note("enable", on), 0; },
    [](uint32_t s) { return note("flag", int(s)), 0; },
    [](uint32_t g, uint32_t v) { return note("exposure", int(g), int(v)), 0; },
    [](uint32_t m) { return note("mshutter", int(m)), 0; },
    [](uint32_t s, uint32_t us) { return note("timing", int(s), int(us)), 0; },
    [](uint8_t f, img_still_shutter_param_t *out) {
      note("shutter_param", f);
      *out = shutter_param;
      return shutter_param_rc;
    },
    nullptr,
    [](int close) { return note("shutter", close), 0; },
};
// Trigger values 100..101 and 200..203, flash start 500, mechanical
// capture above 20000 shutter lines (table entry / 512: 1/120 s is 8333,
// 1/15 s 66696), trigger delay 40 us.
const img_still_board_t FAKE_BOARD = {&FAKE_OPS, 100, 101, 200, 203, 500, 20000, 40, 0};

img_ae_info_t rec(uint16_t shutter, uint16_t agc, uint8_t flash = 0)
{
  img_ae_info_t e{};
  e.shutter_index = shutter, e.agc_index = agc, e.dgain = 1024, e.flash = flash;
  return e;
}

std::string ring() { return std::string(printk_ctrl.ring, printk_ctrl.in_off); }

// A recorder that is busy for its first refusals answers of MW_REC_IS_ACTIVE.
int refusals = 0;
int busy_rec(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  imgtest::log.push_back({'R', cmd, p1, p2});
  return cmd == MW_REC_IS_ACTIVE && refusals > 0 ? (refusals--, 1) : 0;
}
const mw_rec_mgr_ops_t BUSY_REC = {nullptr, {}, busy_rec};

// The DSP's command area while a test collects what the capture sends:
// each command with the still step it was queued in.
struct dsp_sent {
  uint32_t step;
  std::vector<uint8_t> slot;
  uint32_t code() const { return slot[0] | slot[1] << 8 | slot[2] << 16 | uint32_t(slot[3]) << 24; }
  int16_t i16(size_t off) const { return int16_t(slot[off] | slot[off + 1] << 8); }
};
dsp_cmd_area_t *cmd_area = nullptr;
std::vector<dsp_sent> dsp_log;

void drain_commands(uint32_t step)
{
  if (cmd_area == nullptr)
    return;
  for (;;) {
    cmd_area->count = 0;
    dsp_copy_ring_to_cmd_area(0);
    if (cmd_area->count == 0)
      return;
    for (uint32_t i = 0; i < cmd_area->count; i++)
      dsp_log.push_back({step, std::vector<uint8_t>(cmd_area->slot[i], cmd_area->slot[i] + DSP_CMD_SIZE)});
  }
}

std::vector<const dsp_sent *> sent_of(uint32_t code)
{
  std::vector<const dsp_sent *> v;
  for (const dsp_sent &d : dsp_log)
    if ((d.code() & 0xffffu) == code)
      v.push_back(&d);
  return v;
}

// What one capture did.
struct run_out {
  int done_period = 0;                     // the period the hook answered 1 (0: never)
  std::vector<uint32_t> handshake_steps;   // the steps that sent MW_REC_IS_ACTIVE
  std::vector<uint32_t> shot_event_steps;  // the steps that posted 0x40080009
  std::vector<uint8_t> events;             // the image events, in order
  std::vector<uint32_t> shots_left;        // the burst count at each shot's end
};

// A capture of a sensor kind: the hook once per period, the raw picture
// completing on period raw_at (and again every 10 periods for a burst).
run_out capture(uint8_t kind, uint16_t flags, const img_ae_info_t &still, int raw_at = 9, int periods = 60,
                uint32_t period_ms = 0)
{
  run_out o;
  img_state.sensor_kind = kind;
  img_config.mode = img_config.next_mode = IMG_MODE_STILL;
  img_config.still_flags = flags;
  img_config.ae[0] = rec(OV5653_SHUTTER_T60, 90);
  aaa_result.still_exposure = still;
  dsp_enc_msg = {};
  iav_set_dsp_mode(ENCODE_MODE);
  imgtest::log.clear();
  calls.clear();
  drain_commands(0);
  dsp_log.clear();
  uint32_t jpeg = 0;
  uint32_t ev = 0;
  while (hmi_receive_event_timeout(&ev, 0) == 0) {
  }
  for (int n = 1; n <= periods && !o.done_period; n++) {
    img_state.frames_in_mode = uint32_t(n);
    if ((n - raw_at) % 10 == 0 && n >= raw_at) {
      dsp_enc_msg.encode_op_mode = RJPEG_MODE;
      dsp_enc_msg.state = 1;
    } else if ((n - raw_at) % 10 == 1 && n > raw_at) {
      dsp_enc_msg.total_pic_encoded_jpeg_mode = ++jpeg;
      dsp_enc_msg.state = 0;
    }
    if (period_ms)
      (void)dly_tsk(period_ms);
    size_t before = imgtest::log.size();
    uint8_t left = img_still_cap.shots_left;
    int rc = img_still_capture_hook(&img_config, &aaa_result);
    uint32_t step = img_still_cap.step;
    drain_commands(img_still_cap.seq == IMG_SEQ_MS_A ? img_still_cap.period : step);
    for (size_t i = before; i < imgtest::log.size(); i++)
      if (imgtest::log[i].to == 'R' && imgtest::log[i].cmd == MW_REC_IS_ACTIVE)
        o.handshake_steps.push_back(step);
    while (hmi_receive_event_timeout(&ev, 0) == 0)
      if (ev == IMG_STILL_EVENT_SHOT)
        o.shot_event_steps.push_back(step);
    if (img_still_cap.shots_left != left && n > 1)
      o.shots_left.push_back(img_still_cap.shots_left);
    if (rc == 1)
      o.done_period = n;
  }
  o.events.assign(img_still_cap.events, img_still_cap.events + img_still_cap.nevents);
  return o;
}

void on_board(std::function<void()> body)
{
  int code = board_fixture::run_on_sys_timers([&] {
    T_CMPL cm = {TA_TFIFO, 1u << 20, reinterpret_cast<VP>(uintptr_t(0xc1000000u))};
    ASSERT_EQ(cre_mpl(HEAP_MPL_ID, &cm), E_OK);
    ASSERT_EQ(hmi_init(), 0);
    imgtest::install_fakes(0);
    img_kernel_reset();
    img_param.ae_enable = 1;
    ASSERT_EQ(img_still_set_board(&FAKE_BOARD), 0);
    body();
    (void)img_still_set_board(nullptr);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

int count(const char *op, int a = -1)
{
  int n = 0;
  for (const call &c : calls)
    n += c.op == op && (a < 0 || c.a == a);
  return n;
}

const call *first(const char *op)
{
  for (const call &c : calls)
    if (c.op == op)
      return &c;
  return nullptr;
}

}  // namespace

TEST(StillSeq, EverySensorKindHasItsSequence)
{
  ASSERT_EQ(img_still_set_board(&FAKE_BOARD), 0);
  // Shutter 100 (about 9 s) lies above the fake lens's limit, 1/120 s
  // below it.
  img_ae_info_t shorter = rec(1268, 60), longer = rec(100, 60);
  struct row {
    uint8_t kind;
    uint16_t flags;
    img_ae_info_t e;
    uint8_t flash;
    int want;
  } rows[] = {
      {28, 0, shorter, 0, IMG_SEQ_ESHUTTER},
      {28, IMG_STILL_FLAG_MSHUTTER, longer, 30, IMG_SEQ_ESHUTTER},
      {16, 0, shorter, 0, IMG_SEQ_ESHUTTER_B},
      {31, 0, shorter, 0, IMG_SEQ_ESHUTTER_B},
      {23, 0, shorter, 0, IMG_SEQ_ESHUTTER_B},
      {6, 0, shorter, 0, IMG_SEQ_SIMPLE},
      {4, 0, shorter, 0, IMG_SEQ_ES_A},
      {4, 0, shorter, 50, IMG_SEQ_ES_FLASH_A},
      {4, 0, shorter, 51, IMG_SEQ_ES_A},
      {4, 0, longer, 0, IMG_SEQ_ES_A},  // long, but no mechanical flag
      {4, IMG_STILL_FLAG_MSHUTTER, shorter, 0, IMG_SEQ_ES_A},
      {4, IMG_STILL_FLAG_MSHUTTER, longer, 0, IMG_SEQ_MS_A},
      {7, 0, shorter, 0, IMG_SEQ_ES_B},
      {7, 0, shorter, 1, IMG_SEQ_ES_FLASH_B},
      {7, IMG_STILL_FLAG_MSHUTTER, longer, 0, IMG_SEQ_MS_B},
      {7, IMG_STILL_FLAG_MSHUTTER, longer, 20, IMG_SEQ_MS_FLASH_B},
      {13, 0, shorter, 0, IMG_SEQ_SSG},
      {13, 0, longer, 0, IMG_SEQ_SSG_LONG},
      {5, 0, shorter, 0, IMG_SEQ_NONE},
  };
  for (const row &r : rows) {
    img_ae_info_t e = r.e;
    e.flash = r.flash;
    EXPECT_EQ(img_still_seq_for(r.kind, r.flags, &e), r.want)
        << "kind " << int(r.kind) << " flags " << r.flags << " flash " << int(r.flash);
  }
  (void)img_still_set_board(nullptr);
}

TEST(StillSeq, EachSequenceTakesTheHandshakePostsItsEventsAndEndsAtTheRawPicture)
{
  on_board([] {
    bool fast = get_core_freq() > IMG_STILL_CORE_FAST_HZ;
    struct row {
      const char *name;
      uint8_t kind;
      uint16_t flags;
      img_ae_info_t e;
      std::vector<uint32_t> handshake, shot_event;
      std::vector<uint8_t> events;
      int mode_calls14, mode_calls13;
    } rows[] = {
        {"eshutter", 28, 0, rec(1268, 60), {4}, {6}, {1}, 1, 0},
        {"eshutter_b", 16, 0, rec(1268, 60), {4}, {6}, {1}, 1, 0},
        {"simple", 6, 0, rec(1268, 60), {4}, {6}, {1}, 1, 0},
        {"es_a", 4, 0, rec(1268, 60), {4}, {6}, {1}, 1, 0},
        {"es_flash_b", 7, 0, rec(1268, 60, 2), {4}, {6}, {1}, 1, 0},
        {"ms_a", 4, IMG_STILL_FLAG_MSHUTTER, rec(100, 60), {2}, {4}, {}, 0, 1},
        {"ssg", 13, 0, rec(1268, 60), {2}, {6}, {0}, 1, 0},
    };
    for (const row &r : rows) {
      SCOPED_TRACE(r.name);
      run_out o = capture(r.kind, r.flags, r.e);
      EXPECT_GT(o.done_period, 7);
      EXPECT_EQ(o.handshake_steps, r.handshake);
      EXPECT_EQ(o.shot_event_steps, r.shot_event);
      EXPECT_EQ(o.events, r.events);
      EXPECT_EQ(count("set_mode", 14), r.mode_calls14);
      EXPECT_GE(count("set_mode", 13), r.mode_calls13);
      EXPECT_EQ(img_still_cap.complete, 1u);
      EXPECT_EQ(img_config.ae[1].shutter_index, r.e.shutter_index) << "the shot's exposure in the still set";
    }
    // The mechanical sequence issued the sensor's mechanical operation and
    // closed the shutter at the end.
    (void)capture(4, IMG_STILL_FLAG_MSHUTTER, rec(100, 60));
    EXPECT_EQ(count("mshutter", 13), 1);
    EXPECT_GE(count("shutter", 1), 1);
    // The sensor-synchronised sequence handed shutter and trigger delay to
    // the trigger timing in step 2 and fired the trigger in step 4.
    (void)capture(13, 0, rec(1268, 60));
    const call *t = first("timing");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->a, 1268);
    EXPECT_EQ(t->b, 40);
    EXPECT_EQ(t->step, 2u);
    const call *fire = first("enable");
    ASSERT_NE(fire, nullptr);
    EXPECT_EQ(fire->step, 4u);
    EXPECT_NE(ring().find("shutter_index = 1268, delay_us = 40"), std::string::npos);
    EXPECT_NE(ring().find("---- Trigger SSG ----"), std::string::npos);
    (void)fast;
  });
}

// The mechanical sequence with the "Snapshot" task and timer 2: its first
// period arms the timer for 1/15 s, the task closes the shutter (sensor mode
// 13 first) when the timer runs out, and the handshake comes in the
// exposure-end period the task chose.
TEST(StillSeq, TheMechanicalSequenceHasTheSnapshotTaskEndTheExposureOnTimerTwo)
{
  on_board([] {
    ASSERT_EQ(lens_mshutter_cal_value(0), 0);
    ASSERT_EQ(img_snapshot_init(), 0);
    run_out o = capture(4, IMG_STILL_FLAG_MSHUTTER, rec(OV5653_SHUTTER_T15, 60), 9, 60, 33);
    EXPECT_EQ(img_mshutter.exposures, 1u) << "timer 2 ended one exposure";
    EXPECT_NEAR(double(img_mshutter.end_ms - img_mshutter.start_ms), 67.0, 2.0);
    ASSERT_GE(img_mshutter.expo_end_step, 2);
    EXPECT_EQ(o.handshake_steps, (std::vector<uint32_t>{img_mshutter.expo_end_step}));
    EXPECT_EQ(o.shot_event_steps, (std::vector<uint32_t>{img_mshutter.expo_end_step + 2u}));
    // Mode 13 at the start and at the exposure's end, the shutter closed
    // by the task and again at the capture's end.
    EXPECT_EQ(count("set_mode", 13), 2);
    EXPECT_EQ(count("shutter", 1), 2);
    EXPECT_GT(o.done_period, 0);
    img_snapshot_stop();
    (void)dly_tsk(2);
  });
}

// A sensor whose description asks for it gets the capture window of its
// current mode with the handshake; the board's own keeps its window.
TEST(StillSeq, TheHandshakeSetsTheCaptureWindowOfTheSensorsMode)
{
  on_board([] {
    const ov5653_mode_win_t *w = ov5653_mode_win(ov5653_state.cur_mode);
    ASSERT_NE(w, nullptr);
    (void)vin_set_capture_window(1, 2, 3, 4);
    (void)capture(16, 0, rec(1268, 60));
    uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_EQ(vin_decode_window(&x0, &y0, &x1, &y1), 0);
    EXPECT_EQ(x1, 3) << "not asked for";
    img_still_board_t b = FAKE_BOARD;
    b.set_window = 1;
    ASSERT_EQ(img_still_set_board(&b), 0);
    (void)capture(16, 0, rec(1268, 60));
    ASSERT_EQ(vin_decode_window(&x0, &y0, &x1, &y1), 0);
    EXPECT_EQ(x0, w->win_x);
    EXPECT_EQ(y0, w->win_y);
    EXPECT_EQ(x1, w->win_x + w->out_w - 1);
    EXPECT_EQ(y1, w->win_y + w->out_h - 1);
  });
}

TEST(StillSeq, ARefusingRecorderRepeatsTheHandshakeStep)
{
  on_board([] {
    struct row {
      uint8_t kind;
      uint16_t flags;
      img_ae_info_t e;
      std::vector<uint32_t> want;
    } rows[] = {
        {16, 0, rec(1268, 60), {3, 3, 4}},  // each refusal sets the step back to 3: step 4 again
        {13, 0, rec(1268, 60), {1, 1, 2}},  // back to 1: step 2 again
        {4, IMG_STILL_FLAG_MSHUTTER, rec(100, 60), {2, 2, 2}},  // the exposure-end period again
    };
    mw_ctx.rec_mgr = &BUSY_REC;
    for (const row &r : rows) {
      SCOPED_TRACE(int(r.kind));
      refusals = 2;
      run_out o = capture(r.kind, r.flags, r.e);
      EXPECT_EQ(o.handshake_steps, r.want);
      EXPECT_EQ(o.shot_event_steps.size(), 1u);
      EXPECT_GT(o.done_period, 7);
    }
    imgtest::install_fakes(0);
  });
}

TEST(StillSeq, ABurstRunsTheSequenceOncePerShotCountingDown)
{
  on_board([] {
    img_param.burst_count = 3;
    run_out o = capture(16, IMG_STILL_FLAG_CONTINUOUS, rec(1268, 60), 9, 120);
    EXPECT_EQ(o.shots_left, (std::vector<uint32_t>{2, 1})) << "the count of the image parameter record";
    EXPECT_EQ(img_param.shots_left, 1);
    EXPECT_EQ(o.handshake_steps, (std::vector<uint32_t>{4, 4, 4}));
    EXPECT_EQ(o.shot_event_steps.size(), 3u);
    EXPECT_EQ(o.events, (std::vector<uint8_t>{1, 1, 1}));
    EXPECT_GT(o.done_period, 20);
    // Without the continuous flag the count is 1.
    o = capture(16, 0, rec(1268, 60));
    EXPECT_TRUE(o.shots_left.empty());
    EXPECT_EQ(o.handshake_steps.size(), 1u);
    img_param.burst_count = 0;
  });
}

TEST(StillSeq, AFlashByteAbove50FiresOnTheTriggerLineAndSmallerOnesAreABusyPulseInStep8)
{
  on_board([] {
    struct row {
      uint8_t flash;
      uint32_t enable_step;  // 0: no flash
    } rows[] = {{0, 0}, {50, 8}, {51, 5}, {200, 5}};
    for (const row &r : rows) {
      SCOPED_TRACE(int(r.flash));
      (void)capture(28, 0, rec(1268, 60, r.flash));
      const call *on = first("enable");
      if (r.enable_step == 0) {
        EXPECT_EQ(on, nullptr);
        continue;
      }
      ASSERT_NE(on, nullptr);
      EXPECT_EQ(on->a, 1);
      EXPECT_EQ(on->step, r.enable_step);
      EXPECT_EQ(count("enable", 0), 1) << "and off again";
      EXPECT_EQ(count("pin", 1), 1);
    }
    // The trigger record: off with the sequence's values in step 1, off
    // again at the end.
    const call *t = first("trigger");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->a, 0);
    EXPECT_EQ(t->b, 100);
    EXPECT_EQ(t->c, 101);
    EXPECT_EQ(t->step, 1u);
    EXPECT_EQ(count("trigger", 0), 2);
    EXPECT_EQ(img_still_flash_trigger(), 0) << "cleared at the end";
  });
}

TEST(StillSeq, FlashSequencesTakeTheFlickerStartAndAnEndByTheFlashByte)
{
  on_board([] {
    uint32_t issue = get_core_freq() > IMG_STILL_CORE_FAST_HZ ? 4 : 3;
    struct row {
      uint8_t flash;
      int rc;
      uint8_t valid;
      int start, end;
      const char *says;
    } rows[] = {
        {1, 0, 1, 700, 701, nullptr},
        {2, 0, 1, 700, 702, nullptr},
        {30, 0, 1, 700, 713, nullptr},
        {1, 0, 0, 500, 501, "mt9p001_e_shutter_with_flash is INVALID!!!!"},
        {1, -1, 1, 500, 501, "mt9p001_e_shutter_with_flash is INVALID!!!!"},
    };
    for (const row &r : rows) {
      SCOPED_TRACE(int(r.flash));
      shutter_param = {r.valid, 0, 700, 900};
      shutter_param_rc = r.rc;
      size_t mark = printk_ctrl.in_off;
      (void)capture(4, 0, rec(1268, 60, r.flash));
      const call *p = first("shutter_param");
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->step, 1u);
      int on = 0;
      for (const call &c : calls) {
        if (c.op == "trigger" && c.a == 1) {
          on++;
          EXPECT_EQ(c.b, r.start);
          EXPECT_EQ(c.c, r.end);
          EXPECT_EQ(c.step, issue);
        }
      }
      EXPECT_EQ(on, 1);
      EXPECT_EQ(count("enable"), 0) << "no pulse of its own";
      if (r.says) {
        EXPECT_NE(ring().find(r.says, mark), std::string::npos);
      }
    }
    shutter_param = {1, 0, 700, 900};
    shutter_param_rc = 0;
  });
}

// The preflash sub-states, one per call while the image mode is preflash:
// the trigger made safe, at this core clock (neither 135 nor 162 MHz) a
// wait by the system's state value and the flash pulse through the
// trigger, the luma read before and with the flash, and the end at 6.
TEST(Preflash, SubStatesFireTheFlashOnceAndPrintTheLuma)
{
  on_board([] {
    ASSERT_NE(get_core_freq(), 135000000u);
    ASSERT_NE(get_core_freq(), 162000000u);
    struct row {
      int32_t platform;
      uint8_t flicker;
      uint32_t wait_ms;
    } rows[] = {{0, 1, 29}, {0x303, 1, 30}, {0x303, 2, 35}};
    for (const row &r : rows) {
      SCOPED_TRACE(r.wait_ms);
      mw_ctx.platform = r.platform;
      img_param.flicker_sel = r.flicker;
      calls.clear();
      size_t mark = printk_ctrl.in_off;
      img_config.mode = IMG_MODE_PREVIEW;
      img_state.preflash_step = 1;
      img_preflash_step();
      EXPECT_EQ(img_state.preflash_step, 1) << "only in preflash";
      img_config.mode = IMG_MODE_PREFLASH;
      std::vector<int> subs;
      uint32_t t3 = 0;
      for (int i = 0; i < 7; i++) {
        uint32_t t0 = img_still_now_ms();
        int prev = img_state.preflash_step;
        img_preflash_step();
        if (prev == 3)
          t3 = img_still_now_ms() - t0;
        subs.push_back(img_state.preflash_step);
      }
      EXPECT_EQ(subs, (std::vector<int>{2, 3, 4, 5, 6, 6, 6}));
      EXPECT_GE(t3, r.wait_ms);
      EXPECT_LE(t3, r.wait_ms + 1);
      // Sub-state 1 and 5: pin selected, trigger off; 3: on and off.
      std::vector<std::string> ops;
      for (const call &c : calls)
        ops.push_back(c.op + std::to_string(c.a));
      EXPECT_EQ(ops, (std::vector<std::string>{"pin1", "enable0", "enable1", "enable0", "pin1", "enable0"}));
      std::string said = ring().substr(mark);
      size_t a = said.find(
          "------------------------------------------------------------------1 Y value before preflash");
      size_t b = said.find(
          "------------------------------------------------------------------2 Y value before preflash");
      size_t c = said.find(
          "------------------------------------------------------------------3 Y value of preflash");
      EXPECT_NE(a, std::string::npos);
      EXPECT_NE(b, std::string::npos);
      EXPECT_NE(c, std::string::npos);
      EXPECT_TRUE(a < b && b < c);
    }
    mw_ctx.platform = 0;
    img_state.preflash_step = 0;
    img_config.mode = IMG_MODE_IDLE;
  });
}

// Frame rate with exposure: refused while AE is disabled (nothing
// changes); a still record goes onto the sensor and into the still set.
TEST(StillSeq, FrameRateExposureProgramsTheStillAndIsRefusedWithAeOff)
{
  on_board([] {
    img_ae_info_t e = rec(1140, 72);
    e.dgain = 2048;
    uint16_t before = ov5653_state.shutter_index;
    img_param.ae_enable = 0;
    EXPECT_EQ(img_set_frame_rate_exposure(IMG_MODE_STILL, &e), -1);
    EXPECT_EQ(ov5653_state.shutter_index, before);
    EXPECT_NE(img_config.ae[1].shutter_index, 1140);
    img_param.ae_enable = 1;
    ASSERT_EQ(img_set_frame_rate_exposure(IMG_MODE_STILL, &e), 0);
    EXPECT_EQ(ov5653_state.shutter_index, 1140);
    EXPECT_EQ(ov5653_state.gain_entry, 72);
    EXPECT_EQ(img_config.ae[1].shutter_index, 1140);
    EXPECT_EQ(img_config.dgain, 2048);
  });
}

// The colour details of each sequence as the DSP gets them: the still
// vignette record (once tables exist) in the sequence's first step, a flash
// shot's RGB-to-YUV record from the image state's colour fields laid over
// the still set's (and the set's own again at the end), the capture window
// moved by the stabiliser's offsets while it is active, and with still
// flag bit 5 the AE/AWB tile set-up again in the sensor-synchronised
// sequence's step 2.
TEST(StillSeq, EachSequenceGivesTheDspTheStillVignetteFlashColourWindowAndTiles)
{
  on_board([] {
    alignas(32) static dsp_cmd_area_t area;
    area = {};
    ASSERT_EQ(dsp_cmd_queue_init(&area), 0);
    cmd_area = &area;
    static uint8_t tables[4][64];
    vig_comp_t v{};
    v.enable = 1, v.tile_code = 3, v.tiles_h = 11, v.tiles_v = 9, v.lookup_shift = 1;
    for (int i = 0; i < 4; i++)
      v.table[i] = uint32_t(uintptr_t(tables[i]));
    ASSERT_EQ(img_apply_vignette(IMG_MODE_STILL, &v), 0);
    // The still set's record and a flash colour over its matrix only.
    int16_t base[IMG_YUV_VALUES] = {218, 732, 74, -120, -403, 523, 523, -475, -48, 16, 128, 128};
    ASSERT_EQ(img_apply_rgb_to_yuv(IMG_MODE_STILL, base), 0);
    const int16_t flash[IMG_YUV_VALUES] = {200, 700, 124, -100, -400, 500, 480, -440, -40, 99, 99, 99};
    memcpy(img_state.color, flash, sizeof flash);
    img_state.color_parts = IMG_STATE_COLOR_MATRIX;
    int16_t merged[IMG_YUV_VALUES], want[IMG_YUV_VALUES], own[IMG_YUV_VALUES];
    memcpy(merged, flash, 9 * sizeof merged[0]);
    memcpy(merged + 9, base + 9, 3 * sizeof merged[0]);
    img_color_adj_t adj{};
    ASSERT_EQ(img_get_color_preset(&adj), 0);
    img_color_work(merged, &adj, img_config.effect, 0, want);
    img_color_work(base, &adj, img_config.effect, 0, own);
    uint32_t issue = get_core_freq() > IMG_STILL_CORE_FAST_HZ ? 4 : 3;
    struct row {
      const char *name;
      uint8_t kind;
      uint16_t flags;
      img_ae_info_t e;
      uint32_t vignette_step, colour_step;
    } rows[] = {
        {"eshutter", 28, 0, rec(1268, 60, 2), 1, 3},
        {"eshutter_b", 16, 0, rec(1268, 60, 2), 1, 2},
        {"simple", 6, 0, rec(1268, 60, 2), 2, 2},
        {"es_a", 4, 0, rec(1268, 60, 60), 1, 3},
        {"es_flash_b", 7, 0, rec(1268, 60, 2), 1, issue},
        {"ms_a", 4, IMG_STILL_FLAG_MSHUTTER, rec(100, 60, 2), 1, 2},
        {"ssg", 13, 0, rec(1268, 60, 2), 1, 1},
    };
    for (const row &r : rows) {
      SCOPED_TRACE(r.name);
      (void)capture(r.kind, r.flags, r.e);
      ASSERT_EQ(img_still_cap.complete, 1u);
      std::vector<const dsp_sent *> vig = sent_of(DSP_CMD_VIGNETTE_COMPENSATION);
      ASSERT_EQ(vig.size(), 1u);
      EXPECT_EQ(vig[0]->step, r.vignette_step);
      // The still record's tables as computed for the still window.
      const vig_comp_t *still = img_vig_record(IMG_MODE_STILL);
      ASSERT_NE(still, nullptr);
      EXPECT_EQ(vig[0]->slot[4], 1);
      EXPECT_EQ(vig[0]->slot[5], still->tile_code);
      EXPECT_EQ(vig[0]->slot[6], still->tiles_h);
      EXPECT_EQ(vig[0]->slot[7], still->tiles_v);
      std::vector<const dsp_sent *> yuv = sent_of(DSP_CMD_RGB_TO_YUV_SETUP);
      ASSERT_GE(yuv.size(), 2u);
      EXPECT_EQ(yuv.front()->step, r.colour_step);
      for (int i = 0; i < IMG_YUV_VALUES; i++) {
        EXPECT_EQ(yuv.front()->i16(4 + 2 * size_t(i)), want[i]) << "flash value " << i;
        EXPECT_EQ(yuv.back()->i16(4 + 2 * size_t(i)), own[i]) << "the set's own value " << i << " at the end";
      }
      for (const dsp_sent *t : sent_of(DSP_CMD_AAA_STATS_SETUP))
        ADD_FAILURE() << "tiles at step " << t->step;
    }
    // Without flash the still set's record stays as it is.
    (void)capture(4, 0, rec(1268, 60, 0));
    EXPECT_TRUE(sent_of(DSP_CMD_RGB_TO_YUV_SETUP).empty());
    // Still flag bit 5: the tiles again in step 2 of the sensor-synchronised
    // sequence.
    img_param.aaa_active = 1;
    (void)capture(13, IMG_STILL_FLAG_COPY_TILES, rec(1268, 60));
    img_param.aaa_active = 0;
    std::vector<const dsp_sent *> tiles = sent_of(DSP_CMD_AAA_STATS_SETUP);
    ASSERT_FALSE(tiles.empty());
    EXPECT_EQ(tiles[0]->step, 2u);
    // The stabiliser active with offsets (3, -2): the still's window is the
    // mode's moved by them; without it the window is left alone.
    const ov5653_mode_win_t *w = ov5653_mode_win(ov5653_state.cur_mode);
    ASSERT_NE(w, nullptr);
    eis_win.active = 1;
    eis_win.last[0] = 4, eis_win.last[1] = -2;
    (void)vin_set_capture_window(1, 2, 3, 4);
    (void)capture(4, 0, rec(1268, 60));
    uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_EQ(vin_decode_window(&x0, &y0, &x1, &y1), 0);
    EXPECT_EQ(x0, w->win_x + 4);
    EXPECT_EQ(y0, w->win_y - 2);
    EXPECT_EQ(x1, w->win_x + 4 + w->out_w - 1);
    EXPECT_EQ(y1, w->win_y - 2 + w->out_h - 1);
    eis_win = {};
    (void)vin_set_capture_window(1, 2, 3, 4);
    (void)capture(4, 0, rec(1268, 60));
    ASSERT_EQ(vin_decode_window(&x0, &y0, &x1, &y1), 0);
    EXPECT_EQ(x1, 3) << "no stabiliser: the window kept";
    img_state.color_parts = 0;
    cmd_area = nullptr;
  });
}
