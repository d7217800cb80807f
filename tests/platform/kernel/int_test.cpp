// Interrupts: delivery points, CPU lock and dispatch disable, handler
// context and its errors, unhandled and runaway lines, the hooks, and the
// determinism of a whole schedule.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/kernel_fixture.h"

namespace {

// A tiny interrupt controller: lines pending and enabled, the lowest
// number first.
struct FakeIntc {
  // Both arrays are indexed by interrupt number, and TMAX_INTNO itself is a valid one, hence the
  // extra element.
  static inline bool pending[TMAX_INTNO + 1];
  static inline bool enabled[TMAX_INTNO + 1];
  static inline int disables;

  // Recomputes the processor's single request line from all lines. Each change of pending or
  // enabled must end here, or the request would disagree with source().
  static void update() { vcpu_set_irq(source() >= 0); }
  // The kernel calls this to learn which line to serve; -1 means none. With 12 and 13 both pending
  // and enabled it answers 12.
  static int source()
  {
    for (int n = 0; n <= TMAX_INTNO; n++)
      if (pending[n] && enabled[n])
        return n;
    return -1;
  }
  // Only marks the line and sets the request; the handler runs later, at a delivery point such as
  // vcpu_access(). The line stays pending until clear(), even while it is disabled.
  static void raise(int n)
  {
    pending[n] = true;
    update();
  }
  static void clear(int n)
  {
    pending[n] = false;
    update();
  }
  // Reached from ena_int() through the port. A line that was raised while disabled asserts the
  // request at once.
  static void enable(INTNO n)
  {
    enabled[n] = true;
    update();
  }
  // Reached through the port when the kernel masks a line. The pending mark is kept, so enabling
  // the line again would deliver it.
  static void disable(INTNO n)
  {
    enabled[n] = false;
    disables++;
    update();
  }
  static inline const kernel_int_port_t port = {enable, disable};

  // Registered before each boot (a boot forgets them at its end).
  static void install()
  {
    for (int n = 0; n <= TMAX_INTNO; n++)
      pending[n] = enabled[n] = false;
    disables = 0;
    kernel_set_irq_source(source);
    kernel_set_int_port(&port);
  }
};

// Has to run in a task, since it calls services. The handler is defined before the line is
// enabled, because an enabled line without a handler gets masked when it is raised. A failed
// ASSERT leaves this function but not the calling task.
void define(INHNO n, void (*fn)(INTNO))
{
  T_DINH d = {0, reinterpret_cast<FP>(fn)};
  ASSERT_EQ(def_inh(n, &d), E_OK);
  ASSERT_EQ(ena_int(n), E_OK);
}

// Tasks and handlers each append a letter here, so the string records the order in which they ran.
std::string trace;
ID seen_tid;
BOOL seen_ctx;

// Clears its line first, otherwise the kernel would find it still asserted and run the handler
// again. The wakeup makes task 2 ready, but the switch waits until the handler has returned.
void handler5(INTNO n)
{
  FakeIntc::clear(int(n));
  seen_ctx = sns_ctx();
  iget_tid(&seen_tid);
  trace += "I";
  iwup_tsk(2);
}

// Task IDs follow the order of the list, and a lower priority number runs first. So task 2 starts
// and sleeps, task 1 writes "a", the handler "I", the woken task 2 "b", and task 1 ends with "c".
TEST(Interrupt, DeliveredAtAnAccessThenTheWokenTaskPreempts)
{
  FakeIntc::install();
  trace.clear();
  int code = kfix::run({
      {20,
       [] {
         define(5, handler5);
         FakeIntc::raise(5);  // a model raised it during this access
         trace += "a";
         vcpu_access();  // handler, then task 2
         trace += "c";
       }},
      {10,
       [] {
         slp_tsk();
         trace += "b";
       }},
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(trace, "aIbc");
  EXPECT_TRUE(seen_ctx);
  // The handler has no task ID of its own; iget_tid() gives the interrupted task, here 1.
  EXPECT_EQ(seen_tid, 1);
}

// The trace in two halves: "a", then "Ib" inside unl_cpu() and "c"; after dis_dsp() "I" comes at
// the access, "d" still from task 1, "e" from task 2 inside ena_dsp(), and "f" last.
TEST(Interrupt, CpuLockHoldsDeliveryAndDispatchDisableHoldsThePreemption)
{
  FakeIntc::install();
  trace.clear();
  int code = kfix::run({
      {20,
       [] {
         define(5, handler5);
         loc_cpu();
         FakeIntc::raise(5);
         // Each access would be a delivery point. If the lock leaked, an "I" would stand before
         // the "a" in the trace.
         for (int i = 0; i < 100; i++)
           vcpu_access();
         EXPECT_TRUE(sns_loc());
         EXPECT_EQ(dly_tsk(1), E_CTX);
         trace += "a";
         unl_cpu();  // handler and task 2 before unl_cpu returns
         trace += "c";
         dis_dsp();
         EXPECT_TRUE(sns_dsp());
         EXPECT_TRUE(sns_dpn());
         FakeIntc::raise(5);
         vcpu_access();  // the handler runs, task 2 has to wait
         trace += "d";
         // Sleeping would hand the processor to another task, which dispatch disable forbids, so
         // the call is refused and task 1 goes on.
         EXPECT_EQ(slp_tsk(), E_CTX);
         ena_dsp();
         trace += "f";
       }},
      {10,
       [] {
         slp_tsk();
         trace += "b";
         // Ended by the wakeup of the second interrupt, but only once ena_dsp() allows the switch.
         slp_tsk();
         trace += "e";
       }},
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(trace, "aIbcIdef");
}

TEST(Interrupt, DeliveredWhileIdle)
{
  FakeIntc::install();
  trace.clear();
  // Static because the handlers and task bodies are lambdas without captures, and because the
  // event must stay valid while it is scheduled.
  static vcpu_event_t ev;
  int code = kfix::run({{10,
                         [] {
                           // handler5 would wake task 2, which does not exist in this boot, so
                           // this handler wakes task 1.
                           define(5, [](INTNO n) {
                             FakeIntc::clear(int(n));
                             iget_tid(&seen_tid);
                             trace += "I";
                             iwup_tsk(1);
                           });
                           vcpu_event_init(
                               &ev, [](void *) { FakeIntc::raise(5); }, nullptr);
                           // The event raises the line while the only task sleeps. With the
                           // built-in tick off, no tick can end the idle time before it.
                           vcpu_event_after(&ev, 3 * VTIME_MS + 500);
                           // A value that iget_tid() does not give here, so TSK_NONE below must
                           // have come from the handler.
                           seen_tid = 99;
                           EXPECT_EQ(slp_tsk(), E_OK);  // nothing runs: the idle loop takes it
                           EXPECT_EQ(seen_tid, TSK_NONE);
                           EXPECT_GE(vcpu_now(), 3 * VTIME_MS + 500);
                           trace += "w";
                         }}},
                       {.builtin_tick = false});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(trace, "Iw");
}

// Calls the services inside a handler and stores the results; they are compared after the boot.
// The plain forms must answer E_CTX, while the i-forms and dis_int work or reject only their
// argument.
TEST(Interrupt, HandlerContextRefusesTaskServices)
{
  FakeIntc::install();
  static std::vector<std::pair<std::string, ER>> got;
  got.clear();
  // Starts at 0 with a maximum of 1. The refused sig_sem must leave the count alone, or the later
  // isig_sem would exceed the maximum and not answer E_OK.
  static T_CSEM cs = {0, 0, 1};
  int code = kfix::run({{10, [] {
                           cre_sem(1, &cs);
                           define(7, [](INTNO n) {
                             FakeIntc::clear(int(n));
                             ID id;
                             FLGPTN p;
                             VP_INT d;
                             // A braced list is evaluated from left to right, so the calls run in
                             // the order written. That matters for iloc_cpu, which iunl_cpu has to
                             // undo.
                             got = {
                                 {"wai_sem", wai_sem(1)},
                                 {"pol_sem", pol_sem(1)},
                                 {"slp_tsk", slp_tsk()},
                                 {"dly_tsk", dly_tsk(1)},
                                 {"sig_sem", sig_sem(1)},
                                 {"act_tsk", act_tsk(1)},
                                 {"get_tid", get_tid(&id)},
                                 {"loc_cpu", loc_cpu()},
                                 {"wai_flg", wai_flg(1, 1, TWF_ORW, &p)},
                                 {"rcv_dtq", rcv_dtq(1, &d)},
                                 {"cre_sem", cre_sem(2, &cs)},
                                 {"isig_sem", isig_sem(1)},
                                 {"iact_tsk", iact_tsk(1)},
                                 {"iact_tsk self", iact_tsk(TSK_SELF)},
                                 {"iget_tid", iget_tid(&id)},
                                 {"iloc_cpu", iloc_cpu()},
                                 {"iunl_cpu", iunl_cpu()},
                                 {"irot_rdq self", irot_rdq(TPRI_SELF)},
                                 {"dis_int", dis_int(8)},
                             };
                           });
                           FakeIntc::raise(7);
                           vcpu_access();
                         }}});
  EXPECT_EQ(code, 0);
  std::map<std::string, ER> want = {
      {"wai_sem", E_CTX}, {"pol_sem", E_CTX},       {"slp_tsk", E_CTX}, {"dly_tsk", E_CTX},
      {"sig_sem", E_CTX}, {"act_tsk", E_CTX},       {"get_tid", E_CTX}, {"loc_cpu", E_CTX},
      {"wai_flg", E_CTX}, {"rcv_dtq", E_CTX},       {"cre_sem", E_CTX}, {"isig_sem", E_OK},
      {"iact_tsk", E_OK}, {"iact_tsk self", E_ID},  {"iget_tid", E_OK}, {"iloc_cpu", E_OK},
      {"iunl_cpu", E_OK}, {"irot_rdq self", E_PAR}, {"dis_int", E_OK},
  };
  // want[name] adds an unknown name with the value 0, which is E_OK, so the loop alone could miss
  // a gap in the table; the equal sizes guard against that.
  ASSERT_EQ(got.size(), want.size());
  for (const auto &[name, ercd] : got)
    EXPECT_EQ(ercd, want[name]) << name;
}

TEST(Interrupt, LinesWithoutHandlerAndRunawayHandlersAreMasked)
{
  FakeIntc::install();
  static int runs;
  runs = 0;
  // The kernel's messages go to stderr; the capture has to start before the boot and is read after
  // it.
  testing::internal::CaptureStderr();
  int code = kfix::run({{10, [] {
                           ASSERT_EQ(ena_int(9), E_OK);
                           FakeIntc::raise(9);  // no handler
                           vcpu_access();
                           // The kernel masks the line through the port's disable, which is why
                           // the result shows in the fake controller.
                           EXPECT_FALSE(FakeIntc::enabled[9]);
                           define(11, [](INTNO) { runs++; });  // never clears its line
                           FakeIntc::raise(11);
                           vcpu_access();
                           EXPECT_FALSE(FakeIntc::enabled[11]);
                           // All these runs happen inside the single vcpu_access() above; it
                           // returns once the kernel has masked the line.
                           EXPECT_EQ(runs, 10000);
                           // The delay can end only if ticks are still delivered, so masking one
                           // line has not stopped the others.
                           dly_tsk(2);  // the system goes on
                         }}});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  EXPECT_NE(err.find("interrupt 9 has no handler"), std::string::npos) << err;
  EXPECT_NE(err.find("interrupt 11 still asserted"), std::string::npos) << err;
}

// Two handlers that each clear their own line and raise the other's: the
// storm ends at one dispatch point like a line that is never cleared.
TEST(Interrupt, HandlersRaisingEachOtherAreMasked)
{
  FakeIntc::install();
  static int runs[2];
  runs[0] = runs[1] = 0;
  testing::internal::CaptureStderr();
  int code = kfix::run({{10, [] {
                           auto ping = [](INTNO n) {
                             int i = int(n) - 12;
                             FakeIntc::clear(int(n));
                             FakeIntc::raise(13 - i);
                             // A way out for the test itself: without masking, the two handlers
                             // would keep vcpu_access() from returning.
                             if (++runs[i] == 100000)
                               kernel_halt();  // never ended by the kernel
                           };
                           define(12, ping);
                           define(13, ping);
                           FakeIntc::raise(12);
                           vcpu_access();
                           EXPECT_FALSE(FakeIntc::enabled[12]);
                           EXPECT_TRUE(FakeIntc::enabled[13]);
                           dly_tsk(2);  // the system goes on
                         }}});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  // Both counts reach the full limit, so runs are counted for each line and not for the two
  // together.
  EXPECT_EQ(runs[0], KERNEL_INT_RUNAWAY);
  EXPECT_EQ(runs[1], KERNEL_INT_RUNAWAY);
  EXPECT_NE(err.find("interrupt 12 still asserted"), std::string::npos) << err;
}

TEST(Interrupt, NumbersAndOwnStateWithoutAPort)
{
  static int runs;
  runs = 0;
  static bool line;
  kernel_set_irq_source([]() { return line ? 3 : -1; });
  int code = kfix::run({{10, [] {
                           T_DINH d = {0, reinterpret_cast<FP>(+[](INTNO) {
                                         line = false;
                                         vcpu_set_irq(0);
                                         runs++;
                                       })};
                           EXPECT_EQ(def_inh(TMAX_INTNO + 1, &d), E_PAR);
                           EXPECT_EQ(ena_int(TMAX_INTNO + 1), E_PAR);
                           EXPECT_EQ(dis_int(TMAX_INTNO + 1), E_PAR);
                           // A packet with a null handler is an error, while a null packet, used
                           // at the end, removes the definition.
                           T_DINH nohdr = {0, nullptr};
                           EXPECT_EQ(def_inh(3, &nohdr), E_PAR);
                           ASSERT_EQ(def_inh(3, &d), E_OK);
                           dis_int(3);  // the kernel keeps the state itself
                           line = true;
                           vcpu_set_irq(1);
                           vcpu_access();
                           EXPECT_EQ(runs, 0);
                           // The line was left asserted while disabled, so it is still there to be
                           // delivered at the next access without being raised again.
                           ena_int(3);
                           vcpu_access();
                           EXPECT_EQ(runs, 1);
                           EXPECT_EQ(def_inh(3, nullptr), E_OK);  // undefined again
                         }}});
  EXPECT_EQ(code, 0);
}

// Hooks are plain function pointers, so the log is static. The built-in tick is off, as its
// interrupts would add entries of their own.
TEST(Interrupt, HooksSeeSwitchesAndInterrupts)
{
  FakeIntc::install();
  static std::string log;
  log.clear();
  kernel_hooks_t hooks = {
      [](ID from, ID to) { log += "s" + std::to_string(from) + std::to_string(to) + " "; },
      [](INTNO n) { log += "e" + std::to_string(n) + " "; },
      [](INTNO n) { log += "x" + std::to_string(n) + " "; },
  };
  kernel_set_hooks(&hooks);
  int code = kfix::run(
      {
          {20,
           [] {
             define(5, [](INTNO n) {
               FakeIntc::clear(int(n));
               iwup_tsk(2);
             });
             FakeIntc::raise(5);
             vcpu_access();
           }},
          {10, [] { slp_tsk(); }},
      },
      {.builtin_tick = false});
  EXPECT_EQ(code, 0);
  // 0 stands for no task. Task 2 starts and sleeps (s02 s21), interrupt 5 enters and leaves (e5
  // x5), and only then comes the switch to the woken task 2 (s12) and, when it ends, back to 1
  // (s21).
  EXPECT_EQ(log, "s02 s21 e5 x5 s12 s21 ");
}

// ---- Determinism ------------------------------------------------------------------------

// Three tasks of different priorities, a cyclic handler that wakes one of
// them, and a "timer" device that raises interrupt 4 every 3 ms of virtual
// time, whose handler signals a semaphore. The trace of task switches and
// handler runs must be the same on every run.
std::string det_trace;
vcpu_event_t timer_ev;

// Acts as the device, not as the handler: it raises the line and schedules itself again, 3 ms
// after each firing.
void timer_fire(void *)
{
  FakeIntc::raise(4);
  vcpu_event_after(&timer_ev, 3 * VTIME_MS);
}

// Boots the same three tasks from the same start: empty trace, cleared controller, newly
// initialised event. Anything left over from an earlier run would show up as a difference between
// two traces.
std::string run_schedule()
{
  det_trace.clear();
  FakeIntc::install();
  kernel_hooks_t hooks = {
      [](ID from, ID to) { det_trace += std::to_string(from) + ">" + std::to_string(to) + " "; }, nullptr,
      nullptr};
  kernel_set_hooks(&hooks);
  vcpu_event_init(&timer_ev, timer_fire, nullptr);
  vcpu_event_after(&timer_ev, 3 * VTIME_MS);
  kfix::run({
      {10,
       [] {
         // Starts at 0, so task 1 waits for the first timer interrupt.
         T_CSEM cs = {TA_TPRI, 0, 10};
         cre_sem(1, &cs);
         define(4, [](INTNO n) {
           FakeIntc::clear(int(n));
           det_trace += "T ";
           isig_sem(1);
         });
         // The second field is handed to the handler as its argument; here it is the ID of the
         // task to wake, 3. The period of 5 gives the runs at ticks 1, 6 and 11.
         T_CCYC c = {TA_STA, 3, reinterpret_cast<FP>(+[](VP_INT id) {
                       det_trace += "C ";
                       iwup_tsk(ID(id));
                     }),
                     5, 0};
         cre_cyc(1, &c);
         // Four rounds use up the timer interrupts at 3, 6, 9 and 12 ms. Tasks 2 and 3 loop
         // forever, so kernel_stop() after the loop is what ends the boot.
         for (int i = 0; i < 4; i++) {
           wai_sem(1);
           det_trace += "a ";
         }
         kernel_stop(0);
       }},
      {20,
       [] {
         for (;;) {
           // Each access advances virtual time by 0.2 ms / 2000 = 100 ns and is also a point where
           // an interrupt can be delivered.
           for (int i = 0; i < 2000; i++)
             vcpu_access();  // busy with a device for 0.2 ms
           det_trace += "b ";
           dly_tsk(2);
         }
       }},
      {30,
       [] {
         for (;;) {
           // Only the cyclic handler wakes this task, so each "c" follows a "C", after task 2 if
           // that is ready too.
           slp_tsk();
           det_trace += "c ";
         }
       }},
  });
  return det_trace;
}

TEST(Determinism, SameInputsGiveTheSameSchedule)
{
  std::string first = run_schedule();
  std::string second = run_schedule();
  // Equal traces alone would also pass for a schedule that is wrong in the same way twice; the
  // literal trace below pins down the order itself.
  EXPECT_EQ(first, second);
  // Task 1 sets up and waits; 2 works and delays; 3 sleeps. The cyclic
  // handler (ticks 1, 6, 11) wakes 3; the timer (3, 6, 9, 12 ms) releases
  // 1; 2 delays from tick 0 to 3 and from 3 to 6. At 6 ms the tick comes
  // before the timer's interrupt, whose event was scheduled first: the tick
  // is delivered first.
  EXPECT_EQ(first,
            "0>1 1>2 b 2>3 3>0 C 0>3 c 3>0 "  // 0-1 ms
            "T 0>1 a 1>2 b 2>0 "              // 3 ms
            "C T 0>1 a 1>2 b 2>3 c 3>0 "      // 6 ms
            "T 0>1 a 1>2 b 2>0 "              // 9 ms
            "C 0>3 c 3>0 "                    // 11 ms
            "T 0>1 a ");                      // 12 ms
}

}  // namespace
