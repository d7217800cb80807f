// MQUEUE on a booted kernel: ring order, full and empty queues, blocking and
// waking between tasks and from interrupt handlers, bad ids and deleted
// queues.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comsvc/mem/mem.h"
#include "comsvc/mmu/memmap.h"
#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "comsvc/util/print_capture.h"
#include "sim/board/board.h"
#include "platform/kernel/itron.h"
#include "sim/models/board_fixture.h"

namespace {

using print_capture::has_line;

constexpr uint32_t HEAP_TEST_START = 0xc1000000u;
constexpr uint32_t HEAP_TEST_SIZE = 0x100000u;

struct msg {
  uint32_t w0, w1, w2;
  bool operator==(const msg &) const = default;
};

msg recv_poll(int id, int *result = nullptr)
{
  msg m{0xdead, 0xdead, 0xdead};
  int r = prcv_mqueue(id, &m.w0, &m.w1, &m.w2);
  if (result)
    *result = r;
  return m;
}

// Runs body as a task of priority 10 with "HEAP" ready and the table clear.
void run(std::function<void()> body)
{
  int code = board_fixture::run([&] {
    printk_preinit();
    const T_CMPL heap = {TA_TFIFO, HEAP_TEST_SIZE, reinterpret_cast<VP>(HEAP_TEST_START)};
    ASSERT_EQ(cre_mpl(HEAP_MPL_ID, &heap), E_OK);
    mqueue_init();
    body();
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

// A helper task started at once with the given priority.
ID start_task(PRI pri, void (*entry)(VP_INT), VP_INT arg = 0)
{
  const T_CTSK t = {TA_HLNG | TA_ACT, arg, reinterpret_cast<FP>(entry), pri, 16384, nullptr};
  ER_ID id = acre_tsk(&t);
  EXPECT_GT(id, 0);
  return id;
}

std::vector<std::string> trace;
int queue_id;
int helper_result;

TEST(Mqueue, ForcedSendReplacesTheNewestOfAFullQueue)
{
  run([] {
    int q = cre_mqueue(2);
    ASSERT_EQ(q, 1);
    EXPECT_EQ(snd_mqueue(q, 1, 11, 111), 0);
    EXPECT_EQ(snd_mqueue(q, 2, 22, 222), 0);
    EXPECT_EQ(fsnd_mqueue(q, 3, 33, 333), 0);
    EXPECT_EQ(recv_poll(q), (msg{1, 11, 111}));
    EXPECT_EQ(recv_poll(q), (msg{3, 33, 333}));
    int r;
    EXPECT_EQ(recv_poll(q, &r), (msg{0xdead, 0xdead, 0xdead}));
    EXPECT_EQ(r, MQUEUE_E_FULL);
  });
}

TEST(Mqueue, PollSendAndReceiveOnFullAndEmptyQueues)
{
  run([] {
    int q = cre_mqueue(1);
    int r;
    recv_poll(q, &r);
    EXPECT_EQ(r, MQUEUE_E_FULL);
    EXPECT_EQ(psnd_mqueue(q, 1, 2, 3), 0);
    EXPECT_EQ(psnd_mqueue(q, 4, 5, 6), MQUEUE_E_FULL);
    EXPECT_EQ(recv_poll(q, &r), (msg{1, 2, 3}));
    EXPECT_EQ(r, 0);
  });
}

TEST(Mqueue, KeepsOrderAcrossTheRingEnd)
{
  run([] {
    int q = cre_mqueue(3);
    uint32_t next_in = 0, next_out = 0;
    auto expect_next = [&] {
      EXPECT_EQ(recv_poll(q), (msg{next_out, ~next_out, next_out * 3}));
      next_out++;
    };
    // Two in, one out until full, then drain: both pointers pass the ring
    // end at changing phases.
    for (int step = 0; step < 40; step++) {
      if (psnd_mqueue(q, next_in, ~next_in, next_in * 3) == 0) {
        next_in++;
      } else {
        EXPECT_EQ(next_in - next_out, 3u);
        while (next_out < next_in)
          expect_next();
      }
      if (step % 2 && next_out < next_in)
        expect_next();
    }
    while (next_out < next_in)
      expect_next();
    EXPECT_GT(next_in, 20u);
  });
}

void blocked_sender(VP_INT)
{
  trace.push_back("send");
  helper_result = snd_mqueue(queue_id, 2, 0, 0);
  trace.push_back("sent");
}

void blocked_receiver(VP_INT)
{
  uint32_t w0 = 0, w1 = 0, w2 = 0;
  trace.push_back("receive");
  helper_result = rcv_mqueue(queue_id, &w0, &w1, &w2);
  trace.push_back("received " + std::to_string(w0));
}

TEST(Mqueue, BlockedSenderResumesAfterOneReceive)
{
  run([] {
    trace.clear();
    queue_id = cre_mqueue(1);
    EXPECT_EQ(snd_mqueue(queue_id, 1, 0, 0), 0);
    start_task(5, blocked_sender);  // runs at once and blocks on the full queue
    trace.push_back("main receives");
    EXPECT_EQ(recv_poll(queue_id), (msg{1, 0, 0}));
    trace.push_back("main received");
    EXPECT_EQ(helper_result, 0);
    EXPECT_EQ(recv_poll(queue_id), (msg{2, 0, 0}));
    EXPECT_EQ(trace, (std::vector<std::string>{"send", "main receives", "sent", "main received"}));
  });
}

TEST(Mqueue, BlockedReceiverResumesAfterOneSend)
{
  run([] {
    trace.clear();
    queue_id = cre_mqueue(4);
    start_task(5, blocked_receiver);
    trace.push_back("main sends");
    EXPECT_EQ(snd_mqueue(queue_id, 7, 0, 0), 0);
    trace.push_back("main sent");
    EXPECT_EQ(helper_result, 0);
    EXPECT_EQ(trace, (std::vector<std::string>{"receive", "main sends", "received 7", "main sent"}));
  });
}

TEST(Mqueue, SeventeenthQueueIsRefusedAndTheSixteenWork)
{
  run([] {
    for (int i = 1; i <= MQUEUE_MAX; i++)
      ASSERT_EQ(cre_mqueue(2), i);
    EXPECT_EQ(cre_mqueue(2), 0);
    for (int i = 1; i <= MQUEUE_MAX; i++)
      EXPECT_EQ(psnd_mqueue(i, uint32_t(i), 0, 0), 0);
    for (int i = 1; i <= MQUEUE_MAX; i++)
      EXPECT_EQ(recv_poll(i), (msg{uint32_t(i), 0, 0}));
    // A freed slot is the one given out next.
    EXPECT_EQ(del_mqueue(9), 0);
    EXPECT_EQ(cre_mqueue(5), 9);
  });
}

TEST(Mqueue, RingComesFromHeapAndGoesBack)
{
  run([] {
    T_RMPL before, during, after;
    ASSERT_EQ(ref_mpl(HEAP_MPL_ID, &before), E_OK);
    int q = cre_mqueue(100);
    ASSERT_GT(q, 0);
    ASSERT_EQ(ref_mpl(HEAP_MPL_ID, &during), E_OK);
    EXPECT_GE(before.fmplsz - during.fmplsz, 1200u);
    EXPECT_EQ(del_mqueue(q), 0);
    ASSERT_EQ(ref_mpl(HEAP_MPL_ID, &after), E_OK);
    EXPECT_EQ(after.fmplsz, before.fmplsz);

    // No memory for the ring: no queue, and the slot stays free.
    EXPECT_EQ(cre_mqueue(int(HEAP_TEST_SIZE / 12)), 0);
    EXPECT_TRUE(has_line("MQUEUE: cre_mqueue(" + std::to_string(HEAP_TEST_SIZE / 12) + ") fails"));
    EXPECT_EQ(cre_mqueue(0), 0);
    EXPECT_EQ(cre_mqueue(-3), 0);
    EXPECT_EQ(cre_mqueue(1), 1);
  });
}

// Every operation on an id that names no queue fails, prints its line and
// neither queues nor reads anything.
TEST(Mqueue, BadIdsFailWithTheirMessage)
{
  struct op {
    const char *name;
    std::function<int(int)> call;
  };
  static uint32_t w0, w1, w2;
  const std::vector<op> ops = {
      {"snd_mqueue", [](int id) { return snd_mqueue(id, 1, 2, 3); }},
      {"psnd_mqueue", [](int id) { return psnd_mqueue(id, 1, 2, 3); }},
      {"fsnd_mqueue", [](int id) { return fsnd_mqueue(id, 1, 2, 3); }},
      {"del_mqueue", [](int id) { return del_mqueue(id); }},
      {"rcv_mqueue", [](int id) { return rcv_mqueue(id, &w0, &w1, &w2); }},
      {"rcv_mqueue", [](int id) { return prcv_mqueue(id, &w0, &w1, &w2); }},
  };
  run([&] {
    int live = cre_mqueue(2);
    int gone = cre_mqueue(2);
    ASSERT_EQ(del_mqueue(gone), 0);
    EXPECT_EQ(psnd_mqueue(live, 5, 6, 7), 0);
    for (int id : {0, -1, 17, 1000, gone}) {
      for (const op &o : ops) {
        w0 = w1 = w2 = 0xabcd;
        EXPECT_EQ(o.call(id), MQUEUE_E_ID) << o.name << " " << id;
        EXPECT_TRUE(has_line(std::string("MQUEUE: ") + o.name + "(" + std::to_string(id) + ") fails"))
            << o.name << " " << id;
        EXPECT_EQ(w0 & w1 & w2, 0xabcdu);
      }
    }
    // The live queue saw none of it.
    EXPECT_EQ(recv_poll(live), (msg{5, 6, 7}));
    int r;
    recv_poll(live, &r);
    EXPECT_EQ(r, MQUEUE_E_FULL);
  });
}

// Waiters in a deleted queue fail instead of waiting for ever, whichever
// runs first afterwards, and a queue made in the same slot is not disturbed
// by them.
TEST(Mqueue, DeletingAQueueFailsItsWaiters)
{
  for (PRI helper_pri : {5, 20}) {
    SCOPED_TRACE(helper_pri);
    run([helper_pri] {
      trace.clear();
      helper_result = 1;
      queue_id = cre_mqueue(1);
      start_task(helper_pri, blocked_receiver);
      dly_tsk(2);  // the helper now waits in the empty queue
      EXPECT_EQ(del_mqueue(queue_id), 0);
      int again = cre_mqueue(1);  // same slot, same id
      EXPECT_EQ(again, queue_id);
      dly_tsk(2);
      EXPECT_EQ(helper_result, MQUEUE_E_DLT);
      EXPECT_TRUE(has_line("MQUEUE: rcv_mqueue(1) fails"));

      // The new queue blocks and wakes as a fresh one.
      start_task(helper_pri, blocked_receiver);
      dly_tsk(2);
      EXPECT_EQ(snd_mqueue(again, 9, 0, 0), 0);
      dly_tsk(2);
      EXPECT_EQ(helper_result, 0);
      EXPECT_EQ(trace.back(), "received 9");
    });
  }
  run([] {
    helper_result = 1;
    queue_id = cre_mqueue(1);
    EXPECT_EQ(snd_mqueue(queue_id, 1, 0, 0), 0);
    start_task(5, blocked_sender);
    EXPECT_EQ(del_mqueue(queue_id), 0);
    EXPECT_EQ(helper_result, MQUEUE_E_DLT);
    EXPECT_TRUE(has_line("MQUEUE: snd_mqueue(1) fails"));
  });
}

// Interrupt handlers send without waiting: a full queue drops isnd's and
// ipsnd's message and keeps every unread one; ifsnd replaces the newest.
struct isr_case {
  int (*send)(int, uint32_t, uint32_t, uint32_t);
  int result;
  msg second;
  const char *line;
};

isr_case current_case;

void alarm_send(VP_INT) { helper_result = current_case.send(queue_id, 3, 0, 0); }

void send_from_alarm()
{
  const T_CALM alm = {TA_HLNG, 0, reinterpret_cast<FP>(alarm_send)};
  ER_ID id = acre_alm(&alm);
  ASSERT_GT(id, 0);
  ASSERT_EQ(sta_alm(id, 1), E_OK);
  dly_tsk(3);
  del_alm(id);
}

TEST(Mqueue, InterruptSendsOnAFullQueue)
{
  const isr_case cases[] = {
      {isnd_mqueue, MQUEUE_E_FULL, {2, 0, 0}, "MQUEUE: isnd_mqueue(1) waits for space"},
      {ipsnd_mqueue, MQUEUE_E_FULL, {2, 0, 0}, nullptr},
      {ifsnd_mqueue, 0, {3, 0, 0}, nullptr},
  };
  for (const isr_case &c : cases) {
    run([&c] {
      current_case = c;
      helper_result = 1;
      queue_id = cre_mqueue(2);
      EXPECT_EQ(snd_mqueue(queue_id, 1, 0, 0), 0);
      EXPECT_EQ(snd_mqueue(queue_id, 2, 0, 0), 0);
      send_from_alarm();
      EXPECT_EQ(helper_result, c.result);
      if (c.line) {
        EXPECT_TRUE(has_line(c.line));
      }
      EXPECT_EQ(recv_poll(queue_id), (msg{1, 0, 0}));
      EXPECT_EQ(recv_poll(queue_id), c.second);
      int r;
      recv_poll(queue_id, &r);
      EXPECT_EQ(r, MQUEUE_E_FULL);
    });
  }
}

TEST(Mqueue, InterruptSendWakesAWaitingTask)
{
  run([] {
    current_case = {isnd_mqueue, 0, {}, nullptr};
    helper_result = 1;
    queue_id = cre_mqueue(2);
    const T_CALM alm = {TA_HLNG, 0, reinterpret_cast<FP>(alarm_send)};
    ER_ID id = acre_alm(&alm);
    ASSERT_EQ(sta_alm(id, 5), E_OK);
    uint32_t w0 = 0, w1 = 1, w2 = 1;
    EXPECT_EQ(rcv_mqueue(queue_id, &w0, &w1, &w2), 0);
    EXPECT_EQ(helper_result, 0);
    EXPECT_EQ((msg{w0, w1, w2}), (msg{3, 0, 0}));
  });
}

}  // namespace
