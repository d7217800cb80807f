/*
 * Follows printed text from the print calls to its readers. A call formats its text into the ring
 * at printk_ctrl.in_off and notes the start in printk_ctrl.line; the daemon or printk_flush() then
 * carries it to the UART, captured in console. The daemon exists only after printk_init() and
 * writes only while the RTOS switch is on, so tests of the ring alone need neither. The readers
 * look into the ring itself, whatever the switch says.
 */
#include <gtest/gtest.h>

#include <string>

#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "print_fixture.h"

namespace {

using print_fixture::console;
using print_fixture::PrintTest;
using print_fixture::ring_text;

TEST_F(PrintTest, LineCrossingRingEndIsSplitAndRecordedAtItsStart)
{
  ASSERT_TRUE(run([] {
    // Moving the input offset by hand leaves 100 bytes before the ring end. The 202 bytes (200
    // plus CR LF) split into 'A' and 99 'x' there, then 99 'x', 'Z' and CR LF at the start, so the
    // offset ends at 102.
    printk_ctrl.in_off = PRINTK_RING_SIZE - 100;
    std::string msg(200, 'x');
    msg[0] = 'A';
    msg[199] = 'Z';
    EXPECT_EQ(printk("%s", msg.c_str()), 202);
    EXPECT_EQ(printk_ctrl.in_off, 102u);
    const char *ring = printk_ctrl.ring;
    EXPECT_EQ(ring[PRINTK_RING_SIZE - 100], 'A');
    EXPECT_EQ(std::string(ring, 102), std::string(99, 'x') + "Z\r\n");
    EXPECT_EQ(printk_ctrl.line[0], int32_t(PRINTK_RING_SIZE - 100));
    EXPECT_EQ(printk_ctrl.line_idx, 1u);
  }));
}

TEST_F(PrintTest, LongLinesAreCutAndNullFormatsQueueNothing)
{
  ASSERT_TRUE(run([] {
    std::string big(3000, 'y');
    EXPECT_EQ(printk("%s", big.c_str()), PRINTK_LINE_TEXT_MAX + 2);
    EXPECT_EQ(ring_text(), std::string(PRINTK_LINE_TEXT_MAX, 'y') + "\r\n");
    // Without the CR LF to make room for, the cut comes at the line buffer less its terminator,
    // not at PRINTK_LINE_TEXT_MAX.
    EXPECT_EQ(printk_no_crlf("%s", big.c_str()), PRINTK_LINE_SIZE - 1);
    EXPECT_EQ(printk_ctrl.in_off, uint32_t(PRINTK_LINE_TEXT_MAX + 2 + PRINTK_LINE_SIZE - 1));
    EXPECT_EQ(printk(nullptr), 0);
    EXPECT_EQ(printk_no_crlf(nullptr), 0);
    // Two entries for four calls: printk_no_crlf() takes a line entry as well, the null formats
    // take none.
    EXPECT_EQ(printk_ctrl.line_idx, 2u);
  }));
}

TEST_F(PrintTest, ConsoleSwitchedOnLateSkipsEarlierTextButReadersFindIt)
{
  ASSERT_TRUE(run([] {
    ASSERT_EQ(printk_init(), 0);
    printk("early %d", 1);
    printk("early %d", 2);
    dly_tsk(600);
    EXPECT_EQ(console, "");
    printk_rtos_msg_on();
    printk("later");
    // A short delay is enough because this printk() wakes the daemon; it need not wait for the
    // periodic look.
    dly_tsk(10);
    EXPECT_EQ(console, "later\r\n");

    printk_lmsg_desc_t d;
    // Asking for more lines than exist gives the number found, here 3 of 10, including the two the
    // console skipped.
    ASSERT_EQ(printk_get_rtos_lmsg(10, &d), 3);
    EXPECT_EQ(std::string(d.start, d.cur), "early 1\r\nearly 2\r\nlater\r\n");
    EXPECT_EQ(d.ring_start, reinterpret_cast<char *>(PRINTK_RING_BASE));
    EXPECT_EQ(d.ring_end, d.ring_start + PRINTK_RING_SIZE);
    ASSERT_EQ(printk_get_rtos_lmsg(1, &d), 1);
    EXPECT_EQ(std::string(d.start, d.cur), "later\r\n");
  }));
}

TEST_F(PrintTest, FlushWritesQueuedTextWhateverTheSwitch)
{
  ASSERT_TRUE(run([] {
    printk("before init");
    printk_flush();
    EXPECT_EQ(console, "before init\r\n");
    // The first flush used up the text, so a second one must not repeat it.
    printk_flush();
    EXPECT_EQ(console, "before init\r\n");
  }));
}

TEST_F(PrintTest, PrintkNestsInsideACallersCpuLock)
{
  ASSERT_TRUE(run([] {
    ASSERT_EQ(printk_init(), 0);
    printk_rtos_msg_on();
    ASSERT_EQ(loc_cpu(), E_OK);
    printk("locked");
    EXPECT_TRUE(sns_loc());
    printk_no_crlf("still");
    EXPECT_TRUE(sns_loc());
    ASSERT_EQ(unl_cpu(), E_OK);
    EXPECT_FALSE(sns_loc());
    dly_tsk(600);  // no wake-up from inside the lock: the periodic look finds it
    EXPECT_EQ(console, "locked\r\nstill");
  }));
}

// Printing from an interrupt-context handler, and an attempt to start the
// print system there.
int handler_printk_result;
// Written by the handler and read by the test task once stp_cyc() has stopped further firings.
ER handler_init_result;

void cyclic_handler(VP_INT)
{
  handler_init_result = printk_init();
  handler_printk_result = printk("from handler");
}

TEST_F(PrintTest, HandlersPrintButNeverStartThePrintSystem)
{
  ASSERT_TRUE(run([] {
    // TA_STA starts the handler on creation with phase 5 and period 1000, so it fires once within
    // the 10 ms delay below.
    T_CCYC ccyc = {TA_HLNG | TA_STA, 0, reinterpret_cast<FP>(cyclic_handler), 1000, 5};
    ER_ID cyc = acre_cyc(&ccyc);
    ASSERT_GT(cyc, 0);
    dly_tsk(10);
    ASSERT_EQ(stp_cyc(cyc), E_OK);
    EXPECT_EQ(handler_init_result, -1);
    EXPECT_EQ(handler_printk_result, 14);
    EXPECT_EQ(printk_initialised, 0);
    EXPECT_NE(ring_text().find("from handler\r\n"), std::string::npos);

    // Started from the task, the daemon writes out what the handler queued.
    ASSERT_EQ(printk_init(), 0);
    ID daemon = printk_ctrl.daemon_tid;
    EXPECT_STREQ(task_get_name(daemon), "print_daemon_task");
    EXPECT_EQ(printk_init(), 0);  // a second start creates nothing
    T_RTSK rtsk;
    EXPECT_EQ(ref_tsk(daemon + 1, &rtsk), E_NOEXS);
    printk_rtos_msg_on();
    ASSERT_EQ(sta_cyc(cyc), E_OK);
    dly_tsk(1600);  // the handler fires at 1000 ms; the daemon looks within 500 ms
    ASSERT_EQ(stp_cyc(cyc), E_OK);
    EXPECT_NE(console.find("from handler\r\n"), std::string::npos);
  }));
}

TEST_F(PrintTest, LevelsColourMessagesAtOrBelowTheThreshold)
{
  ASSERT_TRUE(run([] {
    EXPECT_EQ(printk_lv(1, "hidden"), 0);
    EXPECT_EQ(ring_text(), "");
    EXPECT_EQ(printk_set_level(4), 0);
    // The result counts the text alone, "warn 7" being 6, without colour codes or CR LF.
    EXPECT_EQ(printk_lv(2, "warn %d", 7), 6);
    EXPECT_EQ(printk_lv(0, "err"), 3);
    EXPECT_EQ(printk_lv(4, "m"), 1);
    EXPECT_EQ(printk_lv(5, "never"), 0);
    EXPECT_EQ(printk_set_level(9), 0);
    // Level 7 gets no colour at the front but still ends with the reset code.
    EXPECT_EQ(printk_lv(7, "plain"), 5);
    EXPECT_EQ(ring_text(), "\033[0;33mwarn 7\033[0m\r\n"
                           "\033[0;31merr\033[0m\r\n"
                           "\033[0;35mm\033[0m\r\n"
                           "plain\033[0m\r\n");
  }));
}

TEST_F(PrintTest, ReadersFailBeforeTheRingIsSetUpAndSwitchesStartOff)
{
  // Cleared by hand since an earlier test in the same process may have left it set; the
  // printk_preinit() in run() makes the readers work again.
  printk_ring_ready = 0;
  printk_lmsg_desc_t d;
  EXPECT_EQ(printk_get_rtos_lmsg(1, &d), -1);
  EXPECT_EQ(printk_get_dsp_lmsg(1, &d), -1);
  ASSERT_TRUE(run([] {
    int rtos = -1, dsp = -1;
    printk_get_msg_state(&rtos, &dsp);
    EXPECT_EQ(rtos, 0);
    EXPECT_EQ(dsp, 0);
    printk_dsp_msg_on();
    printk_get_msg_state(&rtos, &dsp);
    EXPECT_EQ(dsp, 1);
    printk_lmsg_desc_t e;
    EXPECT_EQ(printk_get_rtos_lmsg(5, &e), 0);
    EXPECT_EQ(e.start, e.cur);
  }));
}

}  // namespace
