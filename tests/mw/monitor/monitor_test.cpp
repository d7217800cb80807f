// The monitors' algorithms on scripted presentation times, frame counts and
// stream positions, and their tasks on virtual time where no DSP answers.
#include <string>
#include <vector>

#include "chip/dsp.h"
#include "comsvc/rct/rct.h"
#include "mw/cmd/mw_cmd_mon.h"
#include "mw/mw_fixture.h"
#include "mw/monitor/mon_common.h"
#include "mw/monitor/monitors.h"
#include "mw/mw_util.h"
#include "platform/bus/bus.h"

namespace {

// Setting this parameter gives the VDSP monitor its timing; before that its late limit reads
// 0xffffffff and no event is reported.
constexpr uint32_t P_MODE = 0xb1008001u;
constexpr uint32_t E_TRUNC = 410009;  // one frame at 29.97 fps in ticks of 12288000 Hz

// Filled by on_code from the monitors' callbacks and shared by the tests, so a test that checks it
// clears it first.
std::vector<int> codes;
void on_code(int code) { codes.push_back(code); }
mon_cb_t cb = {on_code, 1};

// The search resumes one character after each hit, so overlapping matches would count too. Tests
// use it where a message must appear an exact number of times.
size_t count(const std::string &text, const std::string &what)
{
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}

// A monitor initialised (its task waits for ENABLE), set up and started.
void start(const mw_monitor_ops_t &ops, std::initializer_list<std::pair<uint32_t, uint32_t>> params)
{
  // A failing ASSERT here returns from this helper only; the calling test goes on.
  ASSERT_EQ(ops.init(), 0);
  for (auto [id, v] : params)
    ASSERT_EQ(ops.set(id, v), 0);
  // Only these two monitors get the callback, so the entries in codes come from them. MON_START is
  // left to the callers, which first read limits or note the ring's length.
  if (&ops == &mon_vdsp_ops || &ops == &mon_avsync_ops) {
    ASSERT_EQ(ops.cmd(MON_CB_ADD, mw_cmd_arg(&cb)), 0);
  }
}

}  // namespace

// Feeds two events to the analysis by hand and looks at the limits, the printed text, the callback
// codes and how far the prediction moved.
TEST(VdspMonitor, TimingAtThirtyFramesAndTheLateEarlyAndOnTimeEvents)
{
  // The second event is placed at 5000000 plus second. At 900000 ticks it is about 2.2 frames
  // after the first, so one frame in between counts as dropped; at -900000 it lies before the
  // first.
  struct row {
    const char *what;
    bool set_mode;
    int32_t second;  // ticks past the first event's prediction
    const char *printed;
    int code;
  } rows[] = {
      {"on time, within 5 ticks of E", true, 410012, nullptr, 0},
      {"late", true, 900000, "VEXA_FRMON_VDSP: Dropped 1 frame(s) in ", MON_CB_LATE},
      {"early", true, -900000, "VEXA_FRMON_VDSP: Frames arrived earlier than expected", MON_CB_EARLY},
      {"mode word never set", false, 900000, nullptr, 0},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.what);
    double e = 0, q0 = 0, q1 = 0;
    uint32_t late = 0, intv = 0;
    std::string text;
    EXPECT_EQ(mwtest::run([&] {
                codes.clear();
                start(mon_vdsp_ops, {});
                if (c.set_mode) {
                  ASSERT_EQ(mon_vdsp_ops.set(P_MODE, 0), 0);
                }
                // Read before the start, as the limits follow from the parameters and need no
                // event.
                mon_vdsp_timing(&e, &late, &intv);
                ASSERT_EQ(mon_vdsp_ops.cmd(MON_START, 0), 0);
                // Anything printed during set-up is cut off here, so text holds the analysis
                // alone.
                size_t before = mwtest::ring().size();
                mon_vdsp_analyse(5000000, 100);  // the first event only initialises
                q0 = mon_vdsp_predicted();
                mon_vdsp_analyse(uint32_t(5000000 + c.second), 133);
                q1 = mon_vdsp_predicted();
                text = mwtest::ring().substr(before);
              }),
              0);
    if (c.set_mode) {
      // 12288000 ticks a second at 30000 / 1001 frames a second give 410009.6 ticks a frame.
      EXPECT_NEAR(e, 410009.6, 1e-6);
      // Two frames are 820019.2 ticks, cut to a whole number.
      EXPECT_EQ(late, 820019u);
      // One frame and a hundredth: 410009.6 x 1.01 = 414109.696, cut to 414109.
      EXPECT_EQ(intv, 414109u);
    } else {
      // The largest 32-bit value: no distance held in 32 bits exceeds it, which fits the silent
      // row without a mode.
      EXPECT_EQ(late, 0xffffffffu);
    }
    if (c.printed) {
      EXPECT_NE(text.find(c.printed), std::string::npos) << text;
      EXPECT_EQ(codes, std::vector<int>{c.code});
      // After a late or early event the old prediction is given up: it becomes 5900000 or 4100000,
      // the time of the event itself.
      EXPECT_EQ(q1, double(5000000 + c.second));  // measured again from the event
    } else {
      EXPECT_EQ(count(text, "VEXA_FRMON_VDSP"), 0u) << text;
      EXPECT_TRUE(codes.empty());
      if (c.set_mode) {
        // The event came at 410012, which is 3 more than the frame time cut to 410009, and the
        // prediction takes up that difference.
        EXPECT_NEAR(q1 - q0, 410009.6 + 3, 1e-6);  // E plus the 3 ticks it was off
      }
    }
  }
}

// Events run on time up to number 129, then jump by the row's offset at number 130. The limit is
// one and a half frames, so 700000 ticks are corrected and 600000 are left alone.
TEST(AvSyncMonitor, OffsetsAtACheckDropOrInsertSamplesAndTheStopReportCountsThem)
{
  // The correction is the offset divided by 256: 700000 / 256 = 2734.4, cut to 2734 samples. A
  // positive offset drops samples, a negative one adds them.
  struct row {
    int32_t offset;
    const char *printed;
    const char *report;
  } rows[] = {
      {700000, "VEXA_FRMON_AVSYNC: Audio drops 2734 samples.",
       "dropped audio smp: 2734, upsampled audio smp: 0"},
      {-700000, "VEXA_FRMON_AVSYNC: Audio upsamples 2734 samples.",
       "dropped audio smp: 0, upsampled audio smp: 2734"},
      {600000, nullptr, "dropped audio smp: 0, upsampled audio smp: 0"},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.offset);
    std::string text;
    uint32_t limit = 0;
    EXPECT_EQ(mwtest::run([&] {
                codes.clear();
                start(mon_avsync_ops, {{P_MODE, 0}});
                limit = mon_avsync_limit();
                ASSERT_EQ(mon_avsync_ops.cmd(MON_START, 0), 0);
                size_t before = mwtest::ring().size();
                const uint32_t p0 = 1000000;
                // Multiplies from the start instead of adding a rounded step, so the 0.6 tick lost
                // per frame does not pile up over 130 events.
                auto at = [&](uint32_t k) { return p0 + uint32_t(double(k) * 410009.6); };
                mon_avsync_analyse(p0, 0);
                for (uint32_t k = 1; k < 130; k++)
                  mon_avsync_analyse(at(k), k);
                // The sum is made in 64 bits so that a negative offset is subtracted properly
                // before the cast back to the 32-bit time.
                mon_avsync_analyse(uint32_t(int64_t(at(130)) + c.offset), 130);
                // This only files a request; one more event, number 131, is fed before the report
                // is looked for. It keeps the same offset, so no second jump arises.
                mon_avsync_request_stop();
                mon_avsync_analyse(at(131) + uint32_t(c.offset), 131);
                text = mwtest::ring().substr(before);
              }),
              0);
    // 1.5 x 410009.6 = 615014.4, cut to a whole number; it lies between the offsets 600000 and
    // 700000.
    EXPECT_EQ(limit, 615014u);
    if (c.printed) {
      EXPECT_NE(text.find("VEXA_FRMON_AVSYNC: Audio / Video OFFSYNC in REC mode,"), std::string::npos);
      EXPECT_NE(text.find(c.printed), std::string::npos) << text;
      // Exactly one callback: event 131 carries the same offset and must not report it again.
      EXPECT_EQ(codes, std::vector<int>{MON_CB_OFFSYNC});
    } else {
      EXPECT_EQ(text.find("OFFSYNC"), std::string::npos) << text;
      EXPECT_TRUE(codes.empty());
    }
    EXPECT_NE(text.find(c.report), std::string::npos) << text;
    // 131 - 10 = 121 frames.
    EXPECT_NE(text.find("total encoded frm: 121frm"), std::string::npos) << text;  // from frame 10, the start
  }
}

TEST(AvSyncMonitor, AStopBeforeAnyEventSinceTheStartPrintsNoReport)
{
  std::string text;
  EXPECT_EQ(mwtest::run([&] {
              start(mon_avsync_ops, {{P_MODE, 0}});
              ASSERT_EQ(mon_avsync_ops.cmd(MON_START, 0), 0);
              size_t before = mwtest::ring().size();
              // Sent through the command itself, without an analysed event since the start, so
              // there is nothing a report could count.
              ASSERT_EQ(mon_avsync_ops.cmd(MON_STOP, 0), 0);
              text = mwtest::ring().substr(before);
            }),
            0);
  EXPECT_EQ(text.find("Stop recording"), std::string::npos) << text;
}

// With no DSP and no display, every wait of the frame monitors fails at once:
// each sleeps out its time-out, so over three seconds each reports about three
// times and a task below them still runs.
TEST(FrameMonitors, AWaitThatFailsAtOnceSleepsTheTimeOutAndStarvesNoTask)
{
  std::string text;
  int low_runs = 0;
  EXPECT_EQ(mwtest::run([&] {
              codes.clear();
              start(mon_vdsp_ops, {});
              start(mon_vout_ops, {{0xb100800fu, 0}});  // the selector lets it act
              // The low-priority task is active from its creation and runs for as long as the
              // monitors' tasks leave it time.
              T_CTSK ct = {TA_HLNG | TA_ACT,
                           0,
                           reinterpret_cast<FP>(+[](intptr_t p) {
                             for (;;) {
                               // Adds one about every 100 ms, so 3500 ms give some 35 rounds; the
                               // check below asks for 30.
                               ++*reinterpret_cast<int *>(p);
                               (void)dly_tsk(100);
                             }
                           }),
                           60,
                           4096,
                           nullptr};
              // The task receives this pointer as its argument. The counter belongs to the test
              // body and outlives the run.
              ct.exinf = reinterpret_cast<VP_INT>(&low_runs);
              ASSERT_GT(acre_tsk(&ct), 0);
              ASSERT_EQ(mon_vdsp_ops.enable(), 0);
              ASSERT_EQ(mon_vout_ops.enable(), 0);
              ASSERT_EQ(mon_vdsp_ops.cmd(MON_START, 0), 0);
              ASSERT_EQ(mon_vout_ops.cmd(MON_START, 0), 0);
              (void)dly_tsk(3500);
              // Taken after 3500 ms: three time-outs of 1000 ms have passed and the fourth is half
              // a second away, which leaves room for start-up delays.
              text = mwtest::ring();
            }),
            0);
  EXPECT_EQ(count(text, "VEXA_FRMON_VDSP: lost VDSP more than 1000"), 3u) << text.substr(0, 2000);
  EXPECT_EQ(count(text, "VEXA_FRMON_VOUT: lost VOUT more than 1000"), 3u) << text.substr(0, 2000);
  // These codes are the VDSP monitor's, since start() gives the VOUT monitor no callback.
  EXPECT_EQ(codes, std::vector<int>(3, MON_CB_LOST));
  EXPECT_GE(low_runs, 30);
}

// Drives the cycle function directly with 1 for an event seen and 0 for one missed, then checks
// its answers and the writes to the output's control register.
TEST(Vout2Monitor, OneMissedEventDoesNothingTwoResetTheOutput)
{
  int results[5] = {};
  std::vector<bus_write_t> writes;
  std::string text;
  EXPECT_EQ(mwtest::run([&] {
              ASSERT_EQ(mon_vout2_ops.init(), 0);
              // Clears the log so that writes made by init are not mistaken for a reset.
              bus_log_clear();
              int i = 0;
              for (int ev : {0, 1, 0, 0, 0})
                results[i++] = mon_vout2_cycle(ev);
              for (size_t k = 0; k < bus_log_count(); k++) {
                bus_write_t b{};
                (void)bus_log_get(k, &b);
                // Other registers may be written as well; just the control register's writes are
                // kept, in their order.
                if (b.addr == DSP_VOUT_CTRL)
                  writes.push_back(b);
              }
              text = mwtest::ring();
            }),
            0);
  // Missed, seen (the count restarts), missed, missed: reset, missed.
  EXPECT_EQ(std::vector<int>(results, results + 5), (std::vector<int>{0, 0, 0, 1, 0}));
  ASSERT_EQ(writes.size(), 2u);
  // A reset is an ordered pair of writes, 0 and then 1; the other order would leave the register
  // at 0.
  EXPECT_EQ(writes[0].value, 0u);
  EXPECT_EQ(writes[1].value, 1u);
  EXPECT_EQ(count(text, "VEXA_FRMON_VOUT2: lost VOUT more than 2000ms, reset VOUT"), 1u);
}

// The rows fit a factor of 256 - error x 256 / 6400, with the error in KB, held between 100 and
// 512. An error of -640 gives 256 + 25.6, cut to 281.
TEST(PcbrMonitor, FactorsAreClampedNothingIsSentAtTheTargetAndALowTargetIsRefused)
{
  constexpr uint32_t P_PERIOD = 0xb1008006u, P_TARGET = 0xb1008011u;
  // 70 s periods at 819200 bit/s: 8640 KB allowed a period, a reference of 6400 KB.
  struct row {
    // How far the stream moves on in the measured period, in KB; the error is this less the 8640
    // allowed.
    int64_t advance_kb;
    int sent;  // 0: nothing
  } rows[] = {
      {8640, 0},           // exactly at the target
      {40, 512},           // an error of -8600 KB: 600, sent as 512
      {8640 + 5150, 100},  // an error of 5150 KB: 50, sent as 100
      {8640 - 640, 281},   // inside the range: sent as it is
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.advance_kb);
    // A value no row expects, so a run that stops before the measured step cannot look like
    // "nothing sent".
    int sent = -9;
    EXPECT_EQ(mwtest::run([&] {
                ASSERT_EQ(mon_pcbr_ops.init(), 0);
                ASSERT_EQ(mon_pcbr_ops.set(P_PERIOD, 70000), 0);
                ASSERT_EQ(mon_pcbr_ops.set(P_TARGET, 819200), 0);
                void *stream[2] = {nullptr, nullptr};
                ASSERT_EQ(mon_pcbr_ops.cmd(MON_START, mw_cmd_arg(stream)), 0);
                EXPECT_EQ(mon_pcbr_step(0), 0);  // the first two cycles only record
                EXPECT_EQ(mon_pcbr_step(1000000), 0);
                // Positions are in bytes, so the advance is multiplied by 1024 and added to the
                // last recorded position.
                sent = mon_pcbr_step(1000000 + c.advance_kb * 1024);
              }),
              0);
    EXPECT_EQ(sent, c.sent);
  }
  std::string text;
  int rc = 0;
  EXPECT_EQ(mwtest::run([&] {
              ASSERT_EQ(mon_pcbr_ops.init(), 0);
              // One below the lowest rate accepted. Setting the parameter still answers 0; the
              // refusal comes from the start.
              ASSERT_EQ(mon_pcbr_ops.set(P_TARGET, 8191), 0);
              void *stream[2] = {nullptr, nullptr};
              rc = mon_pcbr_ops.cmd(MON_START, mw_cmd_arg(stream));
              text = mwtest::ring();
            }),
            0);
  EXPECT_EQ(rc, -1);
  EXPECT_NE(text.find("VEXA_PCBRMON: target bit rate 8191 is below 8192 bit/s, not started"),
            std::string::npos);
}

// The check keeps its lock state from one cycle to the next, so each row is a history to be read
// from left to right.
TEST(YuvMonitor, ALossIsToldOnceAfterEachLockAndKindZeroNeverLocks)
{
  constexpr uint32_t P_KIND = 0xb1008009u;
  // In the first row the lock is lost and told once, the following loss is silent, a new lock arms
  // it again, and input mode 0xff counts as a loss although the lock bit is set.
  struct row {
    uint32_t kind;
    std::vector<std::pair<uint32_t, uint8_t>> cycles;  // lock bits, input mode
    std::vector<int> told;
  } rows[] = {
      {1, {{1, 101}, {0, 101}, {0, 101}, {1, 101}, {1, 0xff}}, {0, 1, 0, 0, 1}},
      {4, {{0x8, 101}, {0x1, 101}}, {0, 1}},
      {0, {{0xff, 101}, {0, 101}}, {0, 0}},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.kind);
    std::vector<int> told;
    EXPECT_EQ(mwtest::run([&] {
                ASSERT_EQ(mon_yuv_ops.init(), 0);
                // The kind selects the lock bit: kind 1 goes by 0x1, kind 4 takes 0x8 as locked
                // and 0x1 as not, and kind 0 does not lock even on 0xff.
                ASSERT_EQ(mon_yuv_ops.set(P_KIND, c.kind), 0);
                // One monitor is used for the whole row without a new init, because telling a loss
                // depends on the lock seen before it.
                for (auto [bits, mode] : c.cycles)
                  told.push_back(mon_yuv_check(bits, mode));
              }),
              0);
    EXPECT_EQ(told, c.told);
  }
}

TEST(MonitorOps, UnknownParametersAndCommandsNameTheMonitor)
{
  std::string text;
  int set = 0, cmd = 0, disable = -9;
  EXPECT_EQ(mwtest::run([&] {
              ASSERT_EQ(mon_yuv_ops.init(), 0);
              // This parameter is known to the VDSP monitor but not to this one, so it must be
              // refused here.
              set = mon_yuv_ops.set(0xb1008001u, 1);
              cmd = mon_yuv_ops.cmd(0xb1000042u, 0);
              disable = mon_yuv_ops.disable();  // never enabled: nothing to do
              text = mwtest::ring();
            }),
            0);
  EXPECT_EQ(set, -1);
  EXPECT_EQ(cmd, -1);
  EXPECT_EQ(disable, 0);
  // The parameter is printed as a signed number: 0xb1008001 is 2969600001, and less 2^32 that is
  // -1325367295. The command below is printed in hexadecimal.
  EXPECT_NE(text.find("VEXA_YUVMON didn't have parameter -1325367295"), std::string::npos) << text;
  EXPECT_NE(text.find("VEXA_YUVMON: unknown monitor command B1000042"), std::string::npos);
}

// The delta is the running sum of the d column. The scale moves by 0x100000 only when the delta's
// size has grown since the last cycle, towards plus when audio is ahead and towards minus when
// video is.
TEST(VoutMonitor, TheClockScaleFollowsAGrowingDeltaOneStepAtATimeAndStopRestoresIt)
{
  constexpr uint32_t P_SELECTOR = 0xb100800fu, P_PRINT_SCALE = 0xb1008012u;
  // 360360 ticks, about four seconds of video; the threshold is half of one 3003-tick frame.
  constexpr uint32_t V = 120 * 3003;  // 120 frames at 29.97 in 90 kHz ticks; threshold 1501.5 ticks
  // The scale holds its sign in bit 31 and its size below, so one step under zero is 0x80100000
  // and not a two's complement number.
  struct row {
    int32_t d;  // audio advance minus video advance this cycle
    uint32_t scale;
  } rows[] = {
      {2000, 0x100000},      // delta 2000: audio ahead, from 0 to one step
      {1000, 0x200000},      // 3000, grew: one more
      {-500, 0x200000},      // 2500: did not grow
      {-6000, 0x100000},     // -3500, grew: one step back
      {-100000, 0},          // -103500: back to 0, and video ahead for more than a second
      {-1000, 0x80100000u},  // -104500: one step negative
      {0, 0x80100000u},      // no growth
  };
  std::vector<uint32_t> scales;
  // Both start at 1, so that the expected 0 has to come from the clock itself.
  uint32_t restored = 1, untouched = 1;
  std::string text;
  EXPECT_EQ(mwtest::run([&] {
              ASSERT_EQ(mon_vout_ops.init(), 0);
              // The default selector: start and stop leave the clock alone.
              (void)rct_set_vout_freq(0);
              ASSERT_EQ(mon_vout_ops.cmd(MON_START, 0), 0);
              mon_vout_analyse(1000, 1000);
              ASSERT_EQ(mon_vout_ops.cmd(MON_STOP, 0), 0);
              untouched = rct_get_vout_freq();
              // The second half begins from a fresh init and then sets the selector to 0, which
              // lets the monitor act on the clock.
              ASSERT_EQ(mon_vout_ops.init(), 0);
              ASSERT_EQ(mon_vout_ops.set(P_SELECTOR, 0), 0);
              ASSERT_EQ(mon_vout_ops.set(P_PRINT_SCALE, 1), 0);
              ASSERT_EQ(mon_vout_ops.cmd(MON_START, 0), 0);
              size_t at = mwtest::ring().size();
              // The video time starts 1048576 ticks below the 32-bit wrap, and three cycles add
              // 1081080, so it wraps in the third. The delta must come from differences, not from
              // the times themselves.
              uint32_t v = 0xfff00000u, a = 0x10000;  // the video time wraps on the way
              for (int i = 0; i < 3; i++) {
                v += V;
                a += V;
                mon_vout_analyse(v, a);  // the first three cycles only record
              }
              for (const row &r : rows) {
                v += V;
                // A negative d becomes a large unsigned number, and the 32-bit addition wraps back
                // to the intended smaller advance.
                a += V + uint32_t(r.d);
                mon_vout_analyse(v, a);
                // Read back from the clock after every cycle, so a step that was worked out but
                // not applied would show.
                scales.push_back(rct_get_vout_freq());
              }
              // Taken before the stop, so that anything printed while the clock is restored stays
              // out of the SCALE count.
              text = mwtest::ring().substr(at);
              ASSERT_EQ(mon_vout_ops.cmd(MON_STOP, 0), 0);
              restored = rct_get_vout_freq();
            }),
            0);
  EXPECT_EQ(untouched, 0u);
  std::vector<uint32_t> want;
  for (const row &r : rows)
    want.push_back(r.scale);
  EXPECT_EQ(scales, want);
  // The last row left the clock at 0x80100000; the stop brings it back to 0.
  EXPECT_EQ(restored, 0u);
  EXPECT_EQ(count(text, "VEXA_FRMON_VOUT: Video ahead for more than 1000, AVDELTA = -103500ticks"), 1u)
      << text;
  // Five of the seven rows change the scale; the two that keep it print no line.
  EXPECT_EQ(count(text, "VEXA_FRMON_VOUT: SCALE: "), 5u) << text;
  EXPECT_NE(text.find("VEXA_FRMON_VOUT: SCALE: 0x80100000"), std::string::npos) << text;
}

// A change of N keeps the old expectation while the events still fit it
// better, then takes the new one.
TEST(VdspMonitor, AChangeOfFramesPerEventTakesEffectWhenTheEventsFollowIt)
{
  std::vector<double> moves;
  std::string text;
  EXPECT_EQ(mwtest::run([&] {
              start(mon_vdsp_ops, {{P_MODE, 0}});
              ASSERT_EQ(mon_vdsp_ops.cmd(MON_START, 0), 0);
              size_t at = mwtest::ring().size();
              uint32_t pts = 1000000;
              mon_vdsp_analyse(pts, 0);
              // Changes the frames per event from one to two while the monitor runs, after its
              // first event has been taken.
              ASSERT_EQ(mon_vdsp_ops.set(0xb1008002u, 2), 0);
              double q = mon_vdsp_predicted();
              // The first step is still one frame long, the next two are two frames: 2 x 410009.6
              // = 820019.2.
              for (uint32_t step : {410010u, 820020u, 820020u}) {
                pts += step;
                mon_vdsp_analyse(pts, 0);
                // Differences between predictions show which expectation was used for the event,
                // whatever the starting time.
                moves.push_back(mon_vdsp_predicted() - q);
                q = mon_vdsp_predicted();
              }
              text = mwtest::ring().substr(at);
            }),
            0);
  ASSERT_EQ(moves.size(), 3u);
  // Each move is E plus the ticks the event was off (under one and a half).
  EXPECT_NEAR(moves[0], 410010, 1.5);  // the old E still fits
  EXPECT_NEAR(moves[1], 820020, 1.5);  // the new one
  EXPECT_NEAR(moves[2], 820020, 1.5);
  // A step of 820020 is one tick over the late limit of 820019 that holds for one frame an event,
  // yet nothing may be reported.
  EXPECT_EQ(count(text, "VEXA_FRMON_VDSP"), 0u) << text;
}

TEST(MonitorManager, TwelfthRegistrationRefusedAndUnknownIdsAnswerWithoutAMessage)
{
  // Static, because the lambdas in the table below capture nothing and could not otherwise reach
  // them.
  static int inits;
  static uint32_t last_param, last_value;
  // The comma expression counts the call and answers 0. The remaining slots stay null on purpose,
  // for the command that finds no function.
  static const mw_monitor_ops_t dummy = {[] { return ++inits, 0; },
                                         [](uint32_t p, uint32_t v) {
                                           last_param = p, last_value = v;
                                           return 0;
                                         },
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};
  std::vector<int32_t> ids;
  int twelfth = 0, unknown_set = 0, unknown_cmd = 0, set = -9, no_slot = 0;
  bool refused = false;
  std::string text;
  EXPECT_EQ(mwtest::run([&] {
              inits = 0;
              // Eleven registrations get the ids 0 to 10 in order; the twelfth finds no room.
              for (int i = 0; i < 12; i++) {
                int32_t id = -9;
                int rc = mw_mon_cmd_register(&dummy, &id);
                if (i < 11)
                  ids.push_back(id);
                else
                  twelfth = rc;
              }
              refused = mwtest::ring().find("Too many MW monitor implementation were registered.") !=
                        std::string::npos;
              // Noted after the refusal's message, so text covers just the four commands that
              // follow.
              size_t at = mwtest::ring().size();
              // A set command takes the address of two words, the parameter and then its value.
              uint32_t pair[2] = {0xb1008006u, 77};
              unknown_set = mw_monitor_cmd(MW_MON_SET, MW_MONITOR_NONE, mw_cmd_arg(pair));
              unknown_cmd = mw_monitor_cmd(MON_START, -1, 0);
              no_slot = mw_monitor_cmd(MW_MON_ENABLE, 3, 0);  // the table has no enable
              // Id 4 is in use, so both words must arrive at the table's set function.
              set = mw_monitor_cmd(MW_MON_SET, 4, mw_cmd_arg(pair));
              text = mwtest::ring().substr(at);
            }),
            0);
  std::vector<int32_t> want(11);
  for (int i = 0; i < 11; i++)
    want[size_t(i)] = i;
  EXPECT_EQ(ids, want);
  EXPECT_EQ(twelfth, -1);
  EXPECT_TRUE(refused);
  // The refused registration does not run init, or this would be 12.
  EXPECT_EQ(inits, 11);
  EXPECT_EQ(unknown_set, -1);
  EXPECT_EQ(unknown_cmd, -1);
  EXPECT_EQ(no_slot, -1);
  EXPECT_EQ(text, "");
  EXPECT_EQ(set, 0);
  EXPECT_EQ(last_param, 0xb1008006u);
  EXPECT_EQ(last_value, 77u);
}

// The middleware callback list pauses the VDSP monitor (kind 1) and resumes
// it (kind 2).
TEST(VdspMonitor, TheCallbackListPausesAndResumesIt)
{
  size_t running = 0, paused = 0, resumed = 0;
  EXPECT_EQ(mwtest::run([&] {
              start(mon_vdsp_ops, {});
              ASSERT_EQ(mon_vdsp_ops.enable(), 0);
              ASSERT_EQ(mon_vdsp_ops.cmd(MON_START, 0), 0);
              // With no DSP answering, this line appears about once a second while the monitor
              // runs, which makes it a sign of running or paused.
              const std::string lost = "VEXA_FRMON_VDSP: lost VDSP more than 1000";
              size_t at = mwtest::ring().size();
              (void)dly_tsk(2500);
              // 2500 ms hold two whole time-outs, hence two reports.
              running = count(mwtest::ring().substr(at), lost);
              ASSERT_EQ(mw_cb_list_call(1), 0);
              (void)dly_tsk(1100);  // a wait under way ends
              // The mark is set after 1100 ms, longer than one time-out, so a report from a wait
              // begun before the pause is not counted against it.
              at = mwtest::ring().size();
              (void)dly_tsk(3000);
              // 3000 ms would bring about three reports from a running monitor; none may come
              // here.
              paused = count(mwtest::ring().substr(at), lost);
              ASSERT_EQ(mw_cb_list_call(2), 0);
              // A new mark right after the resume, so the last count has the same 2500 ms as the
              // first.
              at = mwtest::ring().size();
              (void)dly_tsk(2500);
              resumed = count(mwtest::ring().substr(at), lost);
            }),
            0);
  EXPECT_EQ(running, 2u);
  EXPECT_EQ(paused, 0u);
  EXPECT_EQ(resumed, 2u);
}
