/*
 * Drives the DSP model the way the ARM would and checks how it boots, takes commands, changes
 * modes, stops and resumes. Apart from the argument check at the end, the tests run as lambdas
 * inside the board fixture: they boot, write commands, registers or faults, let time pass, then
 * read the result queue and the counters. Commands are picked up frame by frame, so a send needs a
 * wait of at least one frame, about 33.4 ms, before its effect can be read. The counters run on
 * through a scenario, so later checks compare against an earlier reading instead of zero.
 */
#include "fake_arm.h"

#include "platform/bus/io.h"
#include "sim/dsp/dsp_model.h"

using namespace fake_arm;

namespace {

// The result is the reason the board stopped; a scenario that ends in another way than power-off
// fails on it even when its inner checks passed.
int run(std::function<void()> fn) { return board_fixture::run(std::move(fn)); }

TEST(DspControl, BootReportsIdleAtTheBaseOnTheOwnTimer)
{
  EXPECT_EQ(run([] {
              boot();
              wait_ms(1);
              EXPECT_EQ(dsp_test::get_counters().msgs, 0u);  // boot takes 1 ms
              wait_ms(40);
              dsp_wire_enc_msg_t m = enc_msg(0);
              EXPECT_EQ(m.mode, 0u);
              EXPECT_EQ(m.msg_number, 0u);
              EXPECT_EQ(m.state, 0u);
              EXPECT_EQ(m.encode_op_mode, 0u);
              // One message and one VDSP pulse per 30000/1001 frame.
              uint32_t v0 = dsp_test::get_counters().vdsp;
              // 1001 ms hold exactly 30 periods of 1001/30 ms; one more or less is allowed because
              // the readings fall anywhere within a period.
              wait_ms(1001);
              uint32_t v1 = dsp_test::get_counters().vdsp;
              EXPECT_GE(v1 - v0, 29u);
              EXPECT_LE(v1 - v0, 31u);
              // 16 entries, consecutive, wrapping: each follows the one before it.
              for (int i = 1; i < 16; i++) {
                // The second form is the seam of the ring. With messages 15 to 30 held, entry 14
                // has 30 and entry 15 still has 15, and 30 == 15 + 15.
                uint32_t a = enc_msg(i - 1).msg_number, b = enc_msg(i).msg_number;
                EXPECT_TRUE(b == a + 1 || a == b + 15) << i;
              }
              EXPECT_GT(dsp_test::get_counters().vout, 50u);  // VOUT scans meanwhile
            }),
            BOARD_STOP_POWER_OFF);
}

TEST(DspControl, BadBootsStaySilent)
{
  // A null fault means none is switched on; strict is a setting of the model, not of the boot
  // options, so the loop sets it for each case.
  struct kase {
    const char *what;
    options opt;
    const char *fault;
    bool strict;
  };
  options outside;
  // 0x0a000000 is 160 MB, while 128 MB end at 0x08000000.
  outside.cmd_ptr = 0x0a000000u;  // beyond the 128 MB of DRAM
  options no_version;
  no_version.version = false;
  options zeroed;
  zeroed.zeroed = true;
  options fio;
  fio.result_ptr = 0x00001000u;  // the FIO/DMA region at the bottom of DRAM
  const kase cases[] = {
      {"a command area outside DRAM", outside, nullptr, false},
      {"an init block of zeros", zeroed, nullptr, false},
      {"a result queue over the FIO/DMA region", fio, nullptr, false},
      {"the boot-silent fault", {}, "boot-silent", false},
      {"strict without version words", no_version, nullptr, true},
  };
  for (const kase &k : cases) {
    SCOPED_TRACE(k.what);
    dsp_model_set_strict(k.strict);
    EXPECT_EQ(run([&] {
                // The fault has to be on before boot, since it acts on the boot itself.
                if (k.fault) {
                  EXPECT_EQ(dsp_test::fault(k.fault, "on"), 0);
                }
                boot(k.opt);
                wait_ms(200);
                EXPECT_EQ(dsp_test::get_counters().msgs, 0u);
                EXPECT_EQ(dsp_test::get_counters().vdsp, 0u);
              }),
              BOARD_STOP_POWER_OFF);
  }
  // Strict outlives a board run. Left on by the last case, it would keep the no_version boot at
  // the end of this test silent.
  dsp_model_set_strict(0);
  // A refused block is reported once however often the cores are started,
  // and nothing is written to the region it names.
  EXPECT_EQ(run([&] {
              // The pattern makes a stray write visible: the addresses in a zeroed block point at
              // the bottom of DRAM, which the ARM sees at 0xc0000000.
              memset(mem(0xc0000000u), 0xa5, 0x1000);
              testing::internal::CaptureStderr();
              for (int i = 0; i < 5; i++) {
                boot(zeroed);
                wait_ms(50);
              }
              std::string err = testing::internal::GetCapturedStderr();
              size_t n = 0;
              // The search resumes one character past each hit, so repeated reports are counted
              // one by one and the loop ends at npos.
              for (size_t at = err.find("bad init block"); at != std::string::npos;
                   at = err.find("bad init block", at + 1))
                n++;
              EXPECT_EQ(n, 1u) << err;
              EXPECT_EQ(dsp_test::get_counters().msgs, 0u);
              for (uint32_t a = 0; a < 0x1000; a += 4)
                ASSERT_EQ(word(0xc0000000u + a), 0xa5a5a5a5u) << a;
            }),
            BOARD_STOP_POWER_OFF);
  // Without strict, missing version words only warn.
  EXPECT_EQ(run([&] {
              boot(no_version);
              wait_ms(100);
              EXPECT_GT(dsp_test::get_counters().msgs, 0u);
            }),
            BOARD_STOP_POWER_OFF);
}

TEST(DspControl, IntakeRunsNewSlotsOnceAndNeverPastTheArea)
{
  EXPECT_EQ(run([] {
              options o;
              o.defaults = {code_only(0x1009), code_only(0x100b)};
              boot(o);
              wait_ms(40);
              // A reference, not a copy: the list grows as commands run. The indexes below
              // therefore count from boot: 2 entries after the defaults, 4 after the send, 5 after
              // the append.
              auto &t = dsp_test::trace();
              ASSERT_EQ(t.size(), 2u);  // the default list at boot
              EXPECT_EQ(t[0], 0x1009u);

              send({code_only(0x2009), code_only(0x200e)});
              wait_ms(70);  // two frames: the same sequence is not run twice
              ASSERT_EQ(t.size(), 4u);
              EXPECT_EQ(t[2], 0x2009u);
              EXPECT_EQ(t[3], 0x200eu);

              append(code_only(0x200f));  // behind the count, same sequence word
              wait_ms(35);
              ASSERT_EQ(t.size(), 5u);
              EXPECT_EQ(t[4], 0x200fu);

              // A count beyond 31 slots: only the 31 slots of the area are read.
              std::vector<std::vector<uint8_t>> many(31, code_only(0x2005));
              send(many);
              // The word at +4 is the slot count. It is raised to 40 before the next frame can
              // read the area; taken at its word, it would bring the trace to 45 entries instead
              // of 36.
              set_word(CMD_AREA + 4, 40);
              wait_ms(35);
              EXPECT_EQ(t.size(), 5u + 31u);
              EXPECT_EQ(fake_arm::latest().num_cmds, 31u);
            }),
            BOARD_STOP_POWER_OFF);
}

TEST(DspControl, ModeSwitchBothWaysStartsEachModeAtTheBase)
{
  EXPECT_EQ(run([] {
              boot();
              wait_ms(100);
              // The first word of a message is 1 in decode mode and 0 in encode mode. Neither
              // equals the mark, so reading one of them later proves that a new message was
              // written at the base.
              set_word(RESULT_Q, 0xffffffffu);  // the ARM's mark
              // The mode word must be in place before the reset operation is sent, because that
              // command is what makes the DSP act on it.
              set_mode_word(1);
              send({code_only(DSP_CMD_RESET_OPERATION)});
              wait_ms(80);
              EXPECT_EQ(dsp_test::op_mode(), 1u);
              EXPECT_EQ(word(RESULT_Q), 1u);  // decode's first message, at the base
              uint32_t vdsp = dsp_test::get_counters().vdsp;
              wait_ms(100);
              EXPECT_EQ(dsp_test::get_counters().vdsp, vdsp);  // no VDSP in decode mode
              // Messages are 128 bytes apart, so this is the second entry of the queue.
              EXPECT_EQ(word(RESULT_Q + 128), 1u);             // decode messages go on per VOUT tick

              set_word(RESULT_Q, 0xffffffffu);
              set_mode_word(0);
              send({code_only(DSP_CMD_RESET_OPERATION)});
              wait_ms(80);
              EXPECT_EQ(dsp_test::op_mode(), 0u);
              EXPECT_EQ(word(RESULT_Q), 0u);
              // The count was taken before decode mode and stood still during it, so a rise can
              // only come from the encode side running again.
              EXPECT_GT(dsp_test::get_counters().vdsp, vdsp);

              // With the no-switch fault the reset operation is ignored.
              EXPECT_EQ(dsp_test::fault("no-switch", "on"), 0);
              set_word(RESULT_Q, 0xffffffffu);
              set_mode_word(1);
              send({code_only(DSP_CMD_RESET_OPERATION)});
              wait_ms(100);
              EXPECT_EQ(dsp_test::op_mode(), 0u);
            }),
            BOARD_STOP_POWER_OFF);
}

TEST(DspControl, TimerModeStepsOnItsOwnTimerUntilVideoPreprocessing)
{
  EXPECT_EQ(run([] {
              boot();
              wait_ms(40);
              send({bytes(preproc(64, 48))});
              wait_ms(100);
              EXPECT_EQ(dsp_test::enc_op_mode(), 1u);
              EXPECT_GT(dsp_test::get_counters().vin, 0u);

              dsp_wire_timer_mode_t t{DSP_CMD_VIN_TIMER_MODE, 10, {}};
              send({bytes(t)});
              wait_ms(50);
              EXPECT_EQ(fake_arm::latest().encode_op_mode, 6u);
              uint32_t v0 = dsp_test::get_counters().vdsp;
              wait_ms(200);
              // 200 ms at 10 ms a step give 20 pulses; the idle pace of 30000/1001 a second would
              // give about 6, far outside the tolerance.
              EXPECT_NEAR(double(dsp_test::get_counters().vdsp - v0), 20.0, 1.0);  // every 10 ms

              // The same command that started preprocessing also ends timer mode: the operation
              // mode goes from 6 back to 1.
              send({bytes(preproc(64, 48))});
              wait_ms(100);
              EXPECT_EQ(fake_arm::latest().encode_op_mode, 1u);

              // Entering timer mode by itself.
              EXPECT_EQ(dsp_test::fault("timer-unasked"), 0);
              wait_ms(50);
              EXPECT_EQ(fake_arm::latest().encode_op_mode, 6u);
            }),
            BOARD_STOP_POWER_OFF);
}

TEST(DspControl, SuspendResumeHangWakeAndVinLoss)
{
  EXPECT_EQ(run([] {
              boot();
              wait_ms(100);
              writel(DSP_CORE1_CTRL, DSP_CORE_STOP);
              writel(DSP_CORE0_CTRL, DSP_CORE_STOP);
              // Read only after both cores are stopped, so a message sent between the two writes
              // does not count against the silence.
              uint32_t msgs = dsp_test::get_counters().msgs;
              wait_ms(200);
              EXPECT_EQ(dsp_test::get_counters().msgs, msgs);
              // 0x800 bytes cover all 16 entries of 128 bytes. With the old contents gone, the
              // zero read at the base must come from the resumed DSP.
              memset(mem(RESULT_Q), 0xee, 0x800);
              writel(DSP_CORE0_CTRL, DSP_CORE_START);
              writel(DSP_CORE1_CTRL, DSP_CORE_START);
              wait_ms(40);
              EXPECT_EQ(word(RESULT_Q), 0u);  // resumed at the base in state 0
              EXPECT_EQ(enc_msg(0).state, 0u);
              // Starting the cores after a stop is a resume: the boot count stays at 1.
              EXPECT_EQ(dsp_test::get_counters().boots, 1u);

              // Hang: no messages or VDSP until 0x101 at +8; VOUT goes on.
              EXPECT_EQ(dsp_test::fault("hang", "on"), 0);
              auto c0 = dsp_test::get_counters();
              wait_ms(200);
              auto c1 = dsp_test::get_counters();
              EXPECT_EQ(c1.vdsp, c0.vdsp);
              EXPECT_GT(c1.vout, c0.vout);
              // The hang is ended by this write alone; the fault is not switched off by name.
              writel(DSP_RUN_CTRL_WAKE, DSP_RUN_WAKE);
              wait_ms(100);
              EXPECT_GT(dsp_test::get_counters().vdsp, c1.vdsp);

              // VIN loss after video preprocessing: no VIN pictures, no VDSP.
              send({bytes(preproc(64, 48))});
              wait_ms(100);
              EXPECT_EQ(dsp_test::fault("vin-loss", "on"), 0);
              wait_ms(35);
              // The baseline is taken a frame after the fault, so that a picture already under way
              // is not counted as one that came through the loss.
              auto c2 = dsp_test::get_counters();
              wait_ms(200);
              EXPECT_EQ(dsp_test::get_counters().vin, c2.vin);
              EXPECT_EQ(dsp_test::get_counters().vdsp, c2.vdsp);
              // Pulses return without another preprocessing command, so the set-up survives the
              // loss.
              EXPECT_EQ(dsp_test::fault("vin-loss", "off"), 0);
              wait_ms(100);
              EXPECT_GT(dsp_test::get_counters().vdsp, c2.vdsp);

              // Halt: silent until the next start.
              writel(DSP_CORE0_HALT, 1);
              auto c3 = dsp_test::get_counters();
              wait_ms(100);
              EXPECT_EQ(dsp_test::get_counters().msgs, c3.msgs);
            }),
            BOARD_STOP_POWER_OFF);
}

TEST(DspControl, UnknownFaultsAndBadArgumentsAreRefused)
{
  // Refusals come both for an unknown name and for a known one with an unusable argument.
  // dec-error needs two numbers, the first of which may be hexadecimal: "5" alone fails, "0x80 3"
  // passes.
  EXPECT_EQ(dsp_test::fault("melt"), -1);
  EXPECT_EQ(dsp_test::fault("slow-encode", "soon"), -1);
  EXPECT_EQ(dsp_test::fault("dec-error", "5"), -1);
  EXPECT_EQ(dsp_test::fault("vin-loss", "maybe"), -1);
  EXPECT_EQ(dsp_test::fault("dec-error", "0x80 3"), 0);
}

}  // namespace
