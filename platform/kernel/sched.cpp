// The scheduler of the virtual CPU: ready queues, the hand-over of the CPU
// between host threads (the baton), the idle loop and the entry and exit of
// every service call.
//
// The running task stays at the head of its priority's ready queue; the
// highest non-empty queue's head is the task that should run. A preempted
// task therefore keeps its place, and a task that leaves the ready state is
// taken out of its queue.
#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/kernel/kernel_internal.h"

namespace kern {

pthread_mutex_t g_cpu = PTHREAD_MUTEX_INITIALIZER;
thread_local HostThread *t_self;
std::atomic<int> g_booted{0};

HostThread *g_owner;
Tcb *g_current;
Ctx g_ctx = CTX_KSTART;
bool g_cpu_locked;
bool g_hlock;
bool g_dsp_disabled;
bool g_stopping;
bool g_halted;
bool g_in_exc;
int g_stop_code;
bool g_expect_input;

namespace {

List ready_q[TMAX_TPRI + 1];
uint32_t ready_map[(TMAX_TPRI + 32) / 32];
ID running_id;  // for the task-switch hook; 0 = idle

void ready_init()
{
  for (List &q : ready_q)
    q.init();
  memset(ready_map, 0, sizeof ready_map);
}

void *thread_main(void *arg);

constexpr uint32_t STACK_FILL = 0x5aa5c33cu;  // what an unused stack word holds

// The thread's stack below a guard page, made once per slot and kept for
// the process (later kernels reuse it); false when memory cannot be had.
bool stack_make(HostThread *th)
{
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  if (!th->stack) {
    void *m = mmap(nullptr, KERNEL_TASK_STACK + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                   0);
    if (m == MAP_FAILED)
      return false;
    (void)mprotect(m, page, PROT_NONE);  // an overflow faults instead of writing below
    th->stack = static_cast<uint8_t *>(m) + page;
    th->stack_size = KERNEL_TASK_STACK;
  }
  uint32_t *w = reinterpret_cast<uint32_t *>(th->stack);
  for (size_t i = 0; i < th->stack_size / 4; i++)
    w[i] = STACK_FILL;
  th->sp = 0;
  return true;
}

void thread_start(HostThread *th)
{
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = stack_make(th) ? pthread_attr_setstack(&attr, th->stack, th->stack_size) : ENOMEM;
  if (rc == 0)
    rc = pthread_create(&th->thread, &attr, thread_main, th);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    kprint("vcpu: cannot start the thread of task %d (%s)\n", th->tcb->id, strerror(rc));
    g_halted = true;
    do_stop(KERNEL_HALT_CODE);
  }
  th->started = true;
}

// After the caller's thread got the CPU back: leave when the kernel stops,
// restart from the entry when the task was activated again.
void after_resume(HostThread *me)
{
  if (g_stopping)
    siglongjmp(me->exit_jmp, 1);
  if (me->tcb && me->tcb->start_pending)
    siglongjmp(me->exit_jmp, 1);
}

// Waits until the caller's thread holds the CPU again.
void park(HostThread *me)
{
  me->sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  while (g_owner != me && !g_stopping)
    pthread_cond_wait(&me->cv, &g_cpu);
  after_resume(me);
}

// Hands the CPU to next's thread; returns once the caller's task runs again.
void switch_to(Tcb *next)
{
  HostThread *me = t_self;
  note_switch(next->id);
  g_current = next;
  g_ctx = CTX_TASK;
  HostThread *th = next->th;
  if (th == me) {
    after_resume(me);
    return;
  }
  if (!th->started)
    thread_start(th);
  g_owner = th;
  pthread_cond_signal(&th->cv);
  park(me);
}

// One round of the idle loop: no task is ready.
void idle_once()
{
  g_current = nullptr;
  g_ctx = CTX_IDLE;
  note_switch(0);
  vcpu_poll_outside();
  int_deliver();
  if (ready_top() || vcpu_fire_due())
    return;
  vtime_t at;
  bool scheduled = vcpu_next_event(&at);
  // Only the builtin tick and no kernel time event: no tick can change
  // anything, so it counts as nothing scheduled.
  bool idle_ticks = scheduled && vcpu_only_tick_scheduled() && tmevt_empty();
  if (!scheduled || idle_ticks) {
    if (!g_expect_input) {
      kprint("vcpu: all tasks wait and nothing is scheduled\n");
      do_stop(KERNEL_DEADLOCK_CODE);
    }
    // Only input can change anything now. Paced to the wall clock, the
    // ticks go on meanwhile; otherwise time stands until the input.
    if (!scheduled || !vcpu_realtime()) {
      vcpu_wait_input();
      return;
    }
  }
  vcpu_advance_to(at);
}

void *thread_main(void *arg)
{
  HostThread *th = static_cast<HostThread *>(arg);
  t_self = th;
  exc_thread_init();
  pthread_mutex_lock(&g_cpu);
  sigsetjmp(th->exit_jmp, 1);
  // Here at the start, after ext_tsk/ter_tsk/restart and when the kernel stops.
  while (!g_stopping) {
    Tcb *t = th->tcb;
    if (g_owner == th && t->start_pending) {
      t->start_pending = false;
      g_ctx = CTX_TASK;
      reinterpret_cast<void (*)(VP_INT)>(t->task)(t->start_code);
      task_exit_current(false);
    }
    pthread_cond_wait(&th->cv, &g_cpu);
  }
  t_self = nullptr;
  pthread_mutex_unlock(&g_cpu);
  exc_thread_fini();
  return nullptr;
}

}  // namespace

size_t thread_stack_used(const HostThread *th)
{
  if (!th->started || !th->stack)
    return 0;
  // The stack grows down: the lowest word that lost its pattern marks it.
  const uint32_t *w = reinterpret_cast<const uint32_t *>(th->stack);
  size_t n = th->stack_size / 4, i = 0;
  while (i < n && w[i] == STACK_FILL)
    i++;
  return (n - i) * 4;
}

// ---- Ready queues ---------------------------------------------------------------------

void ready_insert(Tcb *t, bool front)
{
  List &q = ready_q[t->pri];
  if (front)
    q.push_front(&t->rlink);
  else
    q.push_back(&t->rlink);
  ready_map[t->pri >> 5] |= 1u << (t->pri & 31);
}

void ready_remove(Tcb *t)
{
  if (!List::linked(&t->rlink))
    return;
  List::remove(&t->rlink);
  if (ready_q[t->pri].empty())
    ready_map[t->pri >> 5] &= ~(1u << (t->pri & 31));
}

void ready_rotate(PRI pri)
{
  List &q = ready_q[pri];
  Link *h = q.first();
  if (h && h->next != q.end()) {
    List::remove(h);
    q.push_back(h);
  }
}

Tcb *ready_top()
{
  for (unsigned i = 0; i < sizeof ready_map / sizeof ready_map[0]; i++) {
    if (ready_map[i]) {
      unsigned pri = i * 32 + __builtin_ctz(ready_map[i]);
      return first_of<Tcb>(ready_q[pri]);
    }
  }
  return nullptr;
}

// ---- Dispatching ------------------------------------------------------------------------

void note_switch(ID to)
{
  if (running_id == to)
    return;
  ID from = running_id;
  running_id = to;
  if (g_hooks.task_switch)
    with_ctx(CTX_HW, [&] { g_hooks.task_switch(from, to); });
}

bool dispatch_allowed() { return g_ctx == CTX_TASK && !g_cpu_locked && !g_dsp_disabled && !g_in_exc; }

void sched_dispatch()
{
  Tcb *next = ready_top();
  if (next && next != g_current)
    switch_to(next);
}

void sched_block()
{
  for (;;) {
    Tcb *next = ready_top();
    if (next) {
      switch_to(next);
      return;
    }
    idle_once();
  }
}

[[noreturn]] void thread_leave() { siglongjmp(t_self->exit_jmp, 1); }

void threads_join()
{
  for (ID id = 1; id <= TMAX_TSKID; id++) {
    HostThread *th = tcb_of(id)->th;
    if (th->started) {
      pthread_join(th->thread, nullptr);
      th->started = false;
    }
  }
}

void sched_reset()
{
  ready_init();
  running_id = 0;
  g_current = nullptr;
  g_owner = nullptr;
  g_ctx = CTX_KSTART;
  g_cpu_locked = g_hlock = g_dsp_disabled = false;
  g_stopping = g_halted = g_in_exc = false;
  g_stop_code = 0;
  g_expect_input = false;
}

// ---- Context assertions ----------------------------------------------------------------

namespace {
const char *call_file = "?";
int call_line;
void (*ctx_report)(const char *file, int line);
}  // namespace

ER ctx_violation()
{
  if (!ctx_report)
    return E_CTX;
  ctx_report(call_file, call_line);
  kernel_halt();
  return E_CTX;  // not reached on a task; a handler returns into the halt
}

void ctx_assert_reset()
{
  ctx_report = nullptr;
  call_file = "?";
  call_line = 0;
}

// ---- Service-call entry and exit ---------------------------------------------------------

bool in_task() { return g_ctx == CTX_TASK; }

ER svc_enter(unsigned allow)
{
  if (!t_self)
    return E_CTX;  // not on the virtual CPU
  switch (g_ctx) {
  case CTX_TASK: {
    if (!(allow & A_TASK))
      return ctx_violation();
    // Every service call is a dispatch point and costs like a register
    // access, so that a loop of polling calls sees time pass. Handlers and
    // tasks run there make calls of their own: the caller's place is kept
    // for the checks that follow.
    const char *file = call_file;
    int line = call_line;
    g_now += VCPU_ACCESS_COST_NS;
    dispatch_point();
    call_file = file;
    call_line = line;
    return E_OK;
  }
  case CTX_KSTART: return (allow & A_KSTART) ? E_OK : ctx_violation();
  default: return (allow & A_INDEP) ? E_OK : ctx_violation();
  }
}

ER svc_enter_wait(TMO tmout)
{
  ER e = svc_enter(A_TASK);
  if (e != E_OK)
    return e;
  if (tmout != TMO_POL && (g_cpu_locked || g_dsp_disabled || g_in_exc))
    return ctx_violation();
  if (!tmo_valid(tmout))
    return E_PAR;
  return E_OK;
}

ER svc_leave(ER ercd)
{
  if (dispatch_allowed())
    sched_dispatch();
  return ercd;
}

}  // namespace kern

// The call-site macros store where the next service call comes from. Only
// one firmware thread runs at a time, so one record serves.
void kernel_call_site(const char *file, int line)
{
  // A host thread off the virtual CPU gets E_CTX without a report, and must
  // not write what the running firmware thread reads.
  if (!kern::t_self)
    return;
  kern::call_file = file;
  kern::call_line = line;
}

void kernel_set_ctx_assert(void (*report)(const char *file, int line)) { kern::ctx_report = report; }
