// Card manager: hot-plug callbacks and their queue, the per-slot error log
// and the flash-I/O pin selection.
#include <string>
#include <utility>
#include <vector>

#include "fio/scardmgr/scardmgr_internal.h"
#include "fio/scm_fixture.h"
#include "support/kernel_fixture.h"
#include "platform/bus/io.h"
#include "chip/fio.h"

using namespace scmtest;

namespace {

// Drives the card manager from kernel tasks and checks what came out once the kernel has stopped.
// The fixture's run boots a kernel with the card manager already started. Task bodies call into
// it, then sleep with dly_tsk so that the lower-priority manager task can deliver. Results leave
// the tasks through captured locals or through seen and cb_calls, which the callbacks fill and
// which outlive a run, so a test that reads one of them clears it first. The start-up failure test
// boots a plain kernel instead, because it calls scardmgr_init itself.
std::vector<std::pair<int, int>> seen;
// Indexed by the template argument of cb, 0 to 8: nine callbacks, one more than the eight that are
// expected to be stored.
int cb_calls[9];

// Each N yields a distinct function with its own counter, so one test can register many callbacks
// and still tell which of them ran.
template <int N>
void cb(int slot, int event)
{
  cb_calls[N]++;
  // Only instance 0 keeps the arguments; the others are just counted.
  if (N == 0)
    seen.push_back({slot, event});
}

TEST(CardManager, CallbacksGetEventsInOrderAndAFullQueueLosesTheOldest)
{
  seen.clear();
  int code = run("", {{30, [] {
                         scardmgr_register_hotplug(cb<0>);
                         // Twelve events while the card manager task (priority 99) cannot run:
                         // its queue keeps the ten newest.
                         for (int i = 1; i <= 12; i++)
                           scardmgr_post_event(i, i % 2 ? SCARDMGR_EV_INSERT : SCARDMGR_EV_EJECT);
                         (void)dly_tsk(10);
                         // The delay above has let the queue drain, so all deliveries are done
                         // before the callback is removed. The event posted next must not reach
                         // it, or seen would hold eleven entries.
                         scardmgr_unregister_hotplug(cb<0>);
                         scardmgr_post_event(3, SCARDMGR_EV_INSERT);
                         (void)dly_tsk(10);
                       }}});
  ASSERT_EQ(code, 0);
  // Twelve posted less the two oldest, slots 1 and 2. The check is fatal because the loop below
  // indexes ten entries.
  ASSERT_EQ(seen.size(), 10u);
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(seen[size_t(i)].first, i + 3);
    // Entry 0 is slot 3, odd, hence an insert (1); entry 9 is slot 12, even, hence an eject (2).
    // The literals also pin the numeric values of the event constants.
    EXPECT_EQ(seen[size_t(i)].second, (i + 3) % 2 ? 1 : 2);
  }
}

TEST(CardManager, ANinthCallbackIsNotStored)
{
  for (auto &c : cb_calls)
    c = 0;
  int code = run("", {{30, [] {
                         scardmgr_register_hotplug(cb<1>);
                         scardmgr_register_hotplug(cb<2>);
                         scardmgr_register_hotplug(cb<3>);
                         scardmgr_register_hotplug(cb<4>);
                         scardmgr_register_hotplug(cb<5>);
                         scardmgr_register_hotplug(cb<6>);
                         scardmgr_register_hotplug(cb<7>);
                         scardmgr_register_hotplug(cb<8>);
                         scardmgr_register_hotplug(cb<0>);    // the ninth
                         scardmgr_unregister_hotplug(cb<0>);  // unknown: changes nothing
                         scardmgr_post_event(3, SCARDMGR_EV_INSERT);
                         (void)dly_tsk(10);
                       }}});
  ASSERT_EQ(code, 0);
  EXPECT_EQ(cb_calls[0], 0);
  // One event gives exactly one call per stored callback, so removing the unknown one did not
  // disturb the other entries.
  for (int i = 1; i <= 8; i++)
    EXPECT_EQ(cb_calls[i], 1) << i;
}

TEST(CardManager, ErrorLogKeepsTheFiveNewestNewestFirst)
{
  std::vector<scardmgr_errlog_t> got(5);
  // -9 is not an expected result of any of these calls, so a value that was never assigned shows
  // up as a failure.
  int r3 = -9, rneg = -9, r0 = -9, rmissing = -9, rall = -9;
  // Value-initialised and longer than the log, so entries that the call does not write still read
  // as zero.
  std::vector<scardmgr_errlog_t> all(8);
  int code = run("", {{30, [&] {
                         for (int i = 1; i <= 7; i++) {
                           std::string text = "error " + std::to_string(i);
                           // Longer than the text field: of the 40 characters, 31 are expected
                           // back.
                           if (i == 7)
                             text = std::string(40, 'x');
                           (void)dly_tsk(5);
                           scardmgr_log_error(CARD, -i, text.c_str());
                         }
                         scardmgr_log_error(CARD, -100, nullptr);  // a null text is an empty text
                         scardmgr_log_error(5, -1, "no slot");     // nothing happens
                         r3 = scardmgr_get_error_log(CARD, got.data(), 3);
                         rneg = scardmgr_get_error_log(CARD, got.data(), -4);
                         r0 = scardmgr_get_error_log(CARD, got.data(), 0);
                         rmissing = scardmgr_get_error_log(5, got.data(), 3);
                         rall = scardmgr_get_error_log(CARD, all.data(), 8);
                       }}});
  ASSERT_EQ(code, 0);
  EXPECT_EQ(r3, 0);
  // A negative count comes back as the result itself.
  EXPECT_EQ(rneg, -4);
  EXPECT_EQ(r0, 0);
  EXPECT_EQ(rmissing, -1);
  EXPECT_EQ(rall, 0);
  // Newest first: -100, -7, -6.
  EXPECT_EQ(got[0].code, -100);
  EXPECT_STREQ(got[0].text, "");
  EXPECT_EQ(got[1].code, -7);
  EXPECT_EQ(std::string(got[1].text), std::string(31, 'x'));
  EXPECT_EQ(got[2].code, -6);
  EXPECT_STREQ(got[2].text, "error 6");
  // The 5 ms sleep before each numbered entry makes -7 strictly later than -6. No sleep separates
  // -100 from -7, so that pair is not compared.
  EXPECT_GT(scardmgr_errlog_time(&got[1]), scardmgr_errlog_time(&got[2]));
  // At most five are kept; the rest of a longer request is untouched.
  EXPECT_EQ(all[4].code, -4);
  // Eight entries were logged and the five kept are -100, -7, -6, -5 and -4, so index 5 is the
  // first one left untouched. Asking for eight still returns 0.
  EXPECT_EQ(all[5].code, 0);
}

TEST(CardManager, FlashIoSelectionSwitchesPinsAndWaitsOnlyWhenSlot1PinsComeOn)
{
  uint32_t sel3 = 0, ctr3 = 0, sel4 = 0, ctr4 = 0, ctr0 = 0, sel0 = 0;
  uint64_t wait4 = 0, wait4b = 0;
  int code = run("", {{30, [&] {
                         // The lock has to exist before the first fio_select, which takes it.
                         ASSERT_EQ(fio_lock_create(), 0);
                         writel(FIO_BASE + FIO_CTR, 0x80u);  // an unrelated bit stays as it is
                         fio_select(FIO_SEL_SD, 1);
                         // Both registers are read before the release, while this selection still
                         // holds the lock.
                         sel3 = readl(FIO_BASE + FIO_DMA_CTR);
                         ctr3 = readl(FIO_BASE + FIO_CTR);
                         fio_release(1);
                         uint64_t t = vcpu_now();
                         fio_select(FIO_SEL_SDIO, 1);
                         wait4 = vcpu_now() - t;
                         sel4 = readl(FIO_BASE + FIO_DMA_CTR);
                         ctr4 = readl(FIO_BASE + FIO_CTR);
                         fio_release(1);
                         t = vcpu_now();
                         // The same selection again: the first one left bit 0 of FIO_CTR set, so
                         // there is nothing to switch on and no wait is expected.
                         fio_select(FIO_SEL_SDIO, 1);
                         wait4b = vcpu_now() - t;
                         fio_release(1);
                         fio_select(FIO_SEL_NAND, 1);  // the pin-enable bit is left as it is
                         sel0 = readl(FIO_BASE + FIO_DMA_CTR);
                         ctr0 = readl(FIO_BASE + FIO_CTR);
                         fio_select(FIO_SEL_LOCK_ONLY, 0);  // changes nothing
                         EXPECT_EQ(readl(FIO_BASE + FIO_DMA_CTR), sel0);
                         fio_release(1);
                       }}});
  ASSERT_EQ(code, 0);
  EXPECT_EQ(sel3 & FIO_SEL_MASK, 3u << FIO_SEL_SHIFT);
  EXPECT_EQ(ctr3, 0x80u);
  EXPECT_EQ(sel4 & FIO_SEL_MASK, 3u << FIO_SEL_SHIFT);
  // SD and SDIO share selector value 3 and differ in bit 0 of FIO_CTR: SD leaves 0x80, SDIO turns
  // it into 0x81.
  EXPECT_EQ(ctr4, 0x81u);
  EXPECT_GE(wait4, VTIME_MS);
  EXPECT_LT(wait4b, VTIME_MS);
  EXPECT_EQ(sel0 & FIO_SEL_MASK, 0u);
  EXPECT_EQ(ctr0, 0x81u);
}

// The lock serialises: a second task that selects the SD pins waits until
// the holder releases them.
TEST(CardManager, FlashIoLockSerialisesTwoUsers)
{
  std::vector<std::string> order;
  int code = run("", {{30,
                       [&] {
                         ASSERT_EQ(fio_lock_create(), 0);
                         fio_select(FIO_SEL_NAND, 1);
                         order.push_back("nand in");
                         (void)dly_tsk(20);  // the other task runs and blocks
                         // Recorded before the release, so that the entry cannot land after the
                         // waiter's.
                         order.push_back("nand out");
                         fio_release(1);
                       }},
                      {31, [&] {
                         (void)dly_tsk(5);
                         fio_select(FIO_SEL_SD, 1);
                         order.push_back("sd in");
                         fio_release(1);
                       }}});
  ASSERT_EQ(code, 0);
  EXPECT_EQ(order, (std::vector<std::string>{"nand in", "nand out", "sd in"}));
}

TEST(CardManager, FlashDmaResult)
{
  // Bits 26 and 25 each win over bit 24, which alone means success; with none of them set the
  // result is -1.
  const std::pair<uint32_t, int> cases[] = {
      {1u << 26 | 1u << 24, -2}, {1u << 25 | 1u << 24, -3}, {1u << 24, 0}, {0, -1}};
  for (auto [st, want] : cases)
    EXPECT_EQ(nand_dma_result(st), want) << std::hex << st;
}

}  // namespace

namespace {

// Kernel objects of one kind that can still be created (all deleted again).
template <typename Create, typename Delete>
int free_objects(Create create, Delete del)
{
  std::vector<ER_ID> ids;
  // Creation returns a positive ID until the kernel runs out, and the first error ends the loop.
  // The IDs are kept because each object must be deleted again.
  for (ER_ID id; (id = create()) > 0;)
    ids.push_back(id);
  for (ER_ID id : ids)
    del(id);
  return int(ids.size());
}

int free_mutexes()
{
  return free_objects(
      [] {
        T_CMTX c = {TA_INHERIT, 0};
        return acre_mtx(&c);
      },
      [](ER_ID i) { del_mtx(i); });
}
int free_queues()
{
  return free_objects(
      [] {
        T_CDTQ c = {TA_TFIFO, 1, nullptr};
        return acre_dtq(&c);
      },
      [](ER_ID i) { del_dtq(i); });
}

TEST(CardManager, AFailedStartLeavesNoQueueOrLockBehind)
{
  int code = kfix::run({{30, [] {
                           // Baselines for the leak check, taken before anything else is created.
                           int mutexes = free_mutexes(), queues = free_queues();
                           // Room for one mutex only: the second lock cannot be created.
                           std::vector<ER_ID> taken;
                           T_CMTX c = {TA_INHERIT, 0};
                           for (int i = 0; i < mutexes - 1; i++)
                             taken.push_back(acre_mtx(&c));
                           EXPECT_EQ(scardmgr_init(), -1);
                           // The test's own mutexes go back first; otherwise the count below would
                           // fall short by mutexes - 1 even without a leak.
                           for (ER_ID id : taken)
                             del_mtx(id);
                           EXPECT_EQ(free_mutexes(), mutexes);
                           EXPECT_EQ(free_queues(), queues);
                         }}});
  EXPECT_EQ(code, 0);
}

}  // namespace
