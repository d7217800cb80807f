// The virtual CPU: timed events, access cost, input from other host
// threads, stopping from outside, deadlock, repeated boots.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel_internal.h"
#include "support/kernel_fixture.h"

namespace {

// These tests cover the layer under the kernel: virtual time, timed events, and the ways a boot
// ends, by stop, halt, panic or deadlock. Virtual time grows by a fixed cost per vcpu_access, and
// when all tasks wait the idle loop jumps to the next event. Host threads reach a running kernel
// through vcpu_post_input or kernel_stop; a boot that waits for them sets expect_input, since
// otherwise waiting with nothing scheduled counts as a deadlock. Event callbacks append to this
// shared string.
std::string order;

void note(void *arg) { order += static_cast<const char *>(arg); }

TEST(Events, FireInTimeThenSchedulingOrder)
{
  order.clear();
  static vcpu_event_t a, b, c, d, e;
  int code = kfix::run({{10, [] {
                           vcpu_event_init(&a, note, const_cast<char *>("a"));
                           vcpu_event_init(&b, note, const_cast<char *>("b"));
                           vcpu_event_init(&c, note, const_cast<char *>("c"));
                           vcpu_event_init(&d, note, const_cast<char *>("d"));
                           vcpu_event_init(&e, note, const_cast<char *>("e"));
                           vtime_t t = vcpu_now();
                           vcpu_event_at(&a, t + 5000);
                           vcpu_event_at(&b, t + 3000);
                           vcpu_event_at(&c, t + 5000);
                           vcpu_event_at(&d, t + 5000);
                           vcpu_event_at(&e, t + 1000);
                           vcpu_event_at(&a, t + 5000);  // scheduled again: now after c and d
                           // What remains is e at 1000, b at 3000, then c and a at 5000 in the
                           // order they were last scheduled: ebca.
                           vcpu_event_cancel(&d);
                           EXPECT_TRUE(a.pending);
                           EXPECT_FALSE(d.pending);
                           vtime_t v0 = vcpu_now();
                           // The 30 accesses must add up to a time past 3000 but short of 5000, so
                           // that e and b fire within the loop and c and a do not. A change of the
                           // access cost needs a new count here. The callbacks themselves add no
                           // time.
                           for (int i = 0; i < 30; i++)
                             vcpu_access();
                           EXPECT_EQ(vcpu_now() - v0, 30 * VCPU_ACCESS_COST_NS);
                           EXPECT_EQ(order, "eb");
                           dly_tsk(1);  // the idle loop jumps to the rest
                           EXPECT_EQ(order, "ebca");
                           EXPECT_FALSE(a.pending);
                         }}});
  EXPECT_EQ(code, 0);
}

TEST(Events, SetUpBeforeABootKeepsItsDelay)
{
  order.clear();
  static vcpu_event_t ev;
  static vtime_t fired_at;
  vcpu_event_init(
      &ev, [](void *) { fired_at = vcpu_now(); }, nullptr);
  // No kernel runs yet, and the clock may still show the time an earlier boot reached. The delay
  // must count from the start of the next boot, so the event fires at 2 ms of that boot.
  vcpu_event_after(&ev, 2 * VTIME_MS);
  int code = kfix::run({{10, [] { dly_tsk(5); }}});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(fired_at, 2 * VTIME_MS);
  // dly_tsk(5) from tick 0 returns at the sixth tick.
  EXPECT_GE(vcpu_now(), 6 * VTIME_MS);  // the time reached stays readable
  EXPECT_FALSE(ev.pending);
}

TEST(Boot, DeadlockEndsTheBoot)
{
  testing::internal::CaptureStderr();
  // Once task 2 has ended, nobody can wake task 1. The builtin tick goes on but does not count as
  // something scheduled, so the boot ends.
  int code = kfix::run({{10, [] { slp_tsk(); }}, {20, [] { dly_tsk(3); }}});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, KERNEL_DEADLOCK_CODE);
  EXPECT_NE(err.find("vcpu: all tasks wait and nothing is scheduled"), std::string::npos);
}

TEST(Boot, InputFromAnotherThreadAndStopFromOutside)
{
  static int inputs;
  // Reset by hand, as a static keeps its value when the test is repeated in one process.
  inputs = 0;
  std::thread poster;
  int code = kfix::run({{10,
                         [&] {
                           EXPECT_TRUE(kernel_in_firmware());
                           // One thread posts all the inputs and the stop comes last, so a count
                           // of 100 shows that none was lost or overtaken by the stop.
                           poster = std::thread([] {
                             for (int i = 0; i < 100; i++)
                               vcpu_post_input([](void *) { inputs++; }, nullptr);
                             vcpu_post_input([](void *) { kernel_stop(7); }, nullptr);
                           });
                           slp_tsk();  // nothing scheduled: the CPU waits for the input
                         }}},
                       {.builtin_tick = false, .expect_input = true});
  // The thread object outlives the boot and must be joined before it goes out of scope, as
  // destroying a joinable std::thread ends the process.
  poster.join();
  EXPECT_EQ(code, 7);
  EXPECT_EQ(inputs, 100);
  EXPECT_FALSE(kernel_in_firmware());

  std::thread stopper;
  code = kfix::run({{10,
                     [&] {
                       // Here the host thread calls kernel_stop directly instead of posting it as
                       // an input, and the task's loop has no other way out.
                       stopper = std::thread([] { kernel_stop(9); });
                       for (;;)
                         dly_tsk(1000);  // ticks go on until the request lands
                     }}},
                   {.expect_input = true});
  stopper.join();
  EXPECT_EQ(code, 9);
}

// kernel_stop from outside saw the boot running, but its request comes in
// only after the boot ended: the next boot runs normally.
TEST(Boot, AStopRequestComingInAfterTheBootDoesNotEndTheNext)
{
  kern::vcpu_request_stop(5);
  int code = kfix::run({{10, [] { dly_tsk(3); }}});
  EXPECT_EQ(code, 0);
}

TEST(Boot, IdleTicksWaitForInputWithoutMovingTime)
{
  std::thread poster;
  int code = kfix::run({{10,
                         [&] {
                           poster = std::thread([] {
                             // Host time passes while the virtual CPU is idle. If idle ticks ran
                             // freely during it, the clock would be past the 1 ms checked below.
                             usleep(20000);
                             vcpu_post_input([](void *) { kernel_stop(4); }, nullptr);
                           });
                           slp_tsk();  // only the builtin tick is left
                         }}},
                       {.expect_input = true});
  poster.join();
  EXPECT_EQ(code, 4);
  EXPECT_LT(vcpu_now(), VTIME_MS);
}

TEST(Boot, HaltAndPanicCodes)
{
  EXPECT_EQ(kfix::run({{10, [] { kernel_halt(); }}}), KERNEL_HALT_CODE);
  static int again;
  again = 0;
  EXPECT_EQ(kfix::run({{10,
                        [] {
                          // The inner boot must be refused without harming the outer one, which
                          // still ends with 0.
                          kernel_config_t cfg{};
                          again = kernel_boot(&cfg);
                        }}}),
            0);
  EXPECT_EQ(again, KERNEL_PANIC_CODE);  // a kernel runs already

  testing::internal::CaptureStderr();
  kernel_static_task_t bad = {1, TA_ACT, 0, reinterpret_cast<FP>(+[](VP_INT) {}), nullptr, 512};
  kernel_config_t cfg{};
  // kernel_boot is called directly to pass a static task table. The failed creation of its only
  // entry has to end the boot and print the error code.
  cfg.tasks = &bad;
  cfg.ntasks = 1;
  int code = kernel_boot(&cfg);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, KERNEL_PANIC_CODE);
  EXPECT_NE(err.find("PANIC: initial task creation error -17"), std::string::npos) << err;
}

TEST(Boot, InitTableRunsInKernelStartContext)
{
  static std::vector<ER> got;
  got.clear();
  int code = kfix::run(
      {{10, [] { EXPECT_EQ(got[0], E_OK); }}}, {.init = [] {
        T_CSEM cs = {0, 0, 1};
        ID id;
        // The elements are evaluated in order, so semaphore 1 exists when wai_sem is called. Its
        // count is 0, yet the call gives E_CTX at once, as there is no task that could wait; for
        // the same reason get_tid is refused while iget_tid works. The task body can already read
        // got[0], so this runs before it.
        got = {cre_sem(1, &cs), sns_ctx() ? E_OK : E_SYS, wai_sem(1), get_tid(&id), iget_tid(&id)};
      }});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(got, (std::vector<ER>{E_OK, E_OK, E_CTX, E_CTX, E_OK}));
}

// Linux lists one directory per thread of the process here; the entries . and .. are skipped.
int thread_count()
{
  int n = 0;
  DIR *d = opendir("/proc/self/task");
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.')
      n++;
  closedir(d);
  return n;
}

TEST(Boot, RepeatedBootsLeaveNoThreads)
{
  int before = thread_count();
  for (int i = 0; i < 20; i++) {
    int code = kfix::run({
        {10, [] { dly_tsk(1); }},
        {11, [] { slp_tsk(); }},  // still waiting at the stop
        {12,
         [] {
           T_CSEM cs = {0, 0, 1};
           cre_sem(1, &cs);
           kfix::create(
               7, 30, [] { wai_sem(1); }, TA_ACT);
           dly_tsk(2);
           // Tasks 2 and 7 are still blocked at this point, so the stop itself has to release
           // their host threads.
           kernel_stop(0);
         }},
    });
    ASSERT_EQ(code, 0);
  }
  // A thread that has been released may take a moment to leave the process's task list (the
  // sanitizer's runtime also starts and ends helpers of its own, which may be counted before);
  // a leaked one stays.
  int after = thread_count();
  // Waits at most 200 times 10 ms, about two seconds, and ends early once the count is back.
  for (int i = 0; i < 200 && after > before; i++) {
    usleep(10000);
    after = thread_count();
  }
  EXPECT_LE(after, before);
}

TEST(Realtime, PacedTimeStillMovesTheSame)
{
  // The setting outlives a boot, so it is switched off again below for the tests that follow.
  vcpu_set_realtime(1);
  vtime_t elapsed = 0;
  int code = kfix::run({{10, [&] {
                           vtime_t v0 = vcpu_now();
                           dly_tsk(20);
                           elapsed = vcpu_now() - v0;
                         }}});
  vcpu_set_realtime(0);
  EXPECT_EQ(code, 0);
  // A delay of 20 ends at the 21st tick, which puts the elapsed virtual time between 20 and 22 ms,
  // the same as without pacing.
  EXPECT_GE(elapsed, 20 * VTIME_MS);
  EXPECT_LT(elapsed, 22 * VTIME_MS);
}

}  // namespace
