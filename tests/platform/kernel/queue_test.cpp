// Data queues and mailboxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/kernel_fixture.h"

namespace {

// Empties the queue by polling and returns the data in the order received. Any error ends the loop
// just as an empty queue does, so a bad id would yield an empty vector.
std::vector<VP_INT> drain(ID id)
{
  std::vector<VP_INT> v;
  VP_INT d;
  while (prcv_dtq(id, &d) == E_OK)
    v.push_back(d);
  return v;
}

TEST(DataQueue, ForcedSendDropsTheOldest)
{
  int code = kfix::run({{10, [] {
                           VP_INT area[3];
                           T_CDTQ c = {0, 3, area};
                           ASSERT_EQ(cre_dtq(1, &c), E_OK);
                           for (VP_INT d = 1; d <= 3; d++)
                             ASSERT_EQ(psnd_dtq(1, d), E_OK);
                           EXPECT_EQ(psnd_dtq(1, 4), E_TMOUT);
                           EXPECT_EQ(tsnd_dtq(1, 4, 3), E_TMOUT);
                           // The refused 4 never entered the queue. From 1, 2, 3 the forced 5
                           // pushes out 1, giving 2, 3, 5, and the forced 6 pushes out 2, giving
                           // 3, 5, 6.
                           EXPECT_EQ(fsnd_dtq(1, 5), E_OK);
                           EXPECT_EQ(fsnd_dtq(1, 6), E_OK);
                           T_RDTQ r;
                           ref_dtq(1, &r);
                           EXPECT_EQ(r.sdtqcnt, 3u);
                           EXPECT_EQ(drain(1), (std::vector<VP_INT>{3, 5, 6}));
                           T_CDTQ sync = {0, 0, nullptr};
                           ASSERT_EQ(cre_dtq(2, &sync), E_OK);
                           // A queue without entries has no oldest one to drop, so a forced send
                           // is refused as illegal use instead of timing out.
                           EXPECT_EQ(fsnd_dtq(2, 1), E_ILUSE);
                           EXPECT_EQ(psnd_dtq(2, 1), E_TMOUT);  // nobody receives
                         }}});
  EXPECT_EQ(code, 0);
}

TEST(DataQueue, BlockedSenderMovesInWhenAnEntryFrees)
{
  std::vector<VP_INT> got;
  int code = kfix::run({
      {10,
       [&] {
         T_CDTQ c = {TA_TPRI, 2, nullptr};
         ASSERT_EQ(cre_dtq(1, &c), E_OK);
         snd_dtq(1, 1);
         snd_dtq(1, 2);
         dly_tsk(1);  // tasks 2 (priority 30) and 3 (20) wait to send
         T_RDTQ r;
         ref_dtq(1, &r);
         EXPECT_EQ(r.stskid, 3);  // priority order
         VP_INT d;
         // Receiving 1 frees an entry that the 20 of task 3 takes behind 2, and receiving 2 lets
         // in the 30 of task 2. Data already queued therefore comes out before that of the blocked
         // senders, whatever their priority.
         for (int i = 0; i < 4; i++) {
           ASSERT_EQ(rcv_dtq(1, &d), E_OK);
           got.push_back(d);
         }
         EXPECT_EQ(prcv_dtq(1, &d), E_TMOUT);
         EXPECT_EQ(trcv_dtq(1, &d, 2), E_TMOUT);
       }},
      {30, [] { EXPECT_EQ(snd_dtq(1, 30), E_OK); }},
      {20, [] { EXPECT_EQ(snd_dtq(1, 20), E_OK); }},
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(got, (std::vector<VP_INT>{1, 2, 20, 30}));
}

TEST(DataQueue, QueueOfNoEntriesHandsOverDirectly)
{
  std::string trace;
  int code = kfix::run({
      {10,
       [&] {
         T_CDTQ c = {0, 0, nullptr};
         ASSERT_EQ(cre_dtq(1, &c), E_OK);
         trace += "s";
         // With no entries the sender blocks until task 2 receives. It then preempts task 2,
         // having the higher priority, so "S" is recorded before "R".
         EXPECT_EQ(snd_dtq(1, 7), E_OK);  // waits for the receiver
         trace += "S";
         dly_tsk(1);
         // A polling send can succeed on such a queue only while a receiver is waiting. The delay
         // before it lets task 2 reach its second rcv_dtq.
         EXPECT_EQ(ipsnd_dtq(1, 8), E_OK);  // the receiver waits now
       }},
      {20,
       [&] {
         VP_INT d;
         trace += "r";
         EXPECT_EQ(rcv_dtq(1, &d), E_OK);
         EXPECT_EQ(d, 7);
         trace += "R";
         EXPECT_EQ(rcv_dtq(1, &d), E_OK);
         EXPECT_EQ(d, 8);
       }},
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(trace, "srSR");
}

struct Msg {
  // The header must stay the first member: the mailbox hands back a pointer to the header, and the
  // test casts it to Msg to reach value.
  T_MSG_PRI hdr;
  int value;
};

TEST(Mailbox, FifoAndPriorityMessageOrder)
{
  for (ATR atr : {TA_MFIFO, TA_MPRI}) {
    std::vector<int> got;
    kfix::run({{10, [&] {
                  T_CMBX c = {atr, 10, nullptr};
                  ASSERT_EQ(cre_mbx(1, &c), E_OK);
                  // The mailbox queues the messages themselves, not copies, so they must stay in
                  // place until received. Draining the mailbox at the end of a pass leaves them
                  // free for the next one.
                  static Msg m[4];
                  PRI pris[] = {5, 2, 5, 1};
                  for (int i = 0; i < 4; i++) {
                    m[i].hdr.msgpri = pris[i];
                    m[i].value = i;
                    ASSERT_EQ(snd_mbx(1, &m[i].hdr.msgque), E_OK);
                  }
                  EXPECT_EQ(snd_mbx(1, &m[2].hdr.msgque), E_OBJ);  // already queued
                  T_MSG *p;
                  while (prcv_mbx(1, &p) == E_OK)
                    got.push_back(reinterpret_cast<Msg *>(p)->value);
                }}});
    // The priorities sent are 5, 2, 5, 1 for messages 0 to 3. By priority, 3 comes first, then 1,
    // and the two with priority 5 keep their sending order, 0 before 2.
    EXPECT_EQ(got, atr == TA_MPRI ? (std::vector<int>{3, 1, 0, 2}) : (std::vector<int>{0, 1, 2, 3}));
  }
}

TEST(Mailbox, WaitingReceiverAndErrors)
{
  static Msg m;
  int code = kfix::run({
      {10,
       [] {
         T_CMBX c = {TA_MPRI, 3, nullptr};
         ASSERT_EQ(cre_mbx(1, &c), E_OK);
         dly_tsk(1);  // task 2 waits
         // The mailbox was created with 3 as the largest message priority, so 4 and 0 are just
         // outside the range of 1 to 3.
         m.hdr.msgpri = 4;
         EXPECT_EQ(snd_mbx(1, &m.hdr.msgque), E_PAR);
         m.hdr.msgpri = 0;
         EXPECT_EQ(snd_mbx(1, &m.hdr.msgque), E_PAR);
         EXPECT_EQ(snd_mbx(1, nullptr), E_PAR);
         T_RMBX r;
         ref_mbx(1, &r);
         // The refused sends must not have woken the receiver.
         EXPECT_EQ(r.wtskid, 2);
         m.hdr.msgpri = 3;
         EXPECT_EQ(snd_mbx(1, &m.hdr.msgque), E_OK);
         T_CMBX bad = {TA_MPRI, 0, nullptr};
         EXPECT_EQ(cre_mbx(2, &bad), E_PAR);
       }},
      {20,
       [] {
         T_MSG *p = nullptr;
         EXPECT_EQ(rcv_mbx(1, &p), E_OK);
         EXPECT_EQ(p, &m.hdr.msgque);
         // A second receive finds nothing, so only the one accepted message was ever delivered.
         EXPECT_EQ(trcv_mbx(1, &p, 3), E_TMOUT);
       }},
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
