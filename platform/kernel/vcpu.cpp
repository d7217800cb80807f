// Virtual time, timed events, the IRQ input, the input queue from outside
// the board and the pacing to the wall clock.
//
// Time moves by VCPU_ACCESS_COST_NS per register access (and per service
// call of a task) and, when the CPU is idle, jumps to the next timed event.
// Events are ordered by (at, seq), so the same inputs always give the same
// order.
#include <stdio.h>
#include <time.h>

#include "platform/kernel/kernel_internal.h"

namespace kern {

vtime_t g_now;
int g_tick_pending;
int g_irq_level;
std::atomic<int> g_attention{0};

namespace {

uint64_t event_seq;
vcpu_event_t *event_head;  // sorted by (at, seq)
vcpu_event_t tick_event;

// Input queue: filled by any host thread, drained on the virtual CPU.
struct Input {
  void (*fn)(void *);
  void *arg;
};
constexpr int INPUT_MAX = 4096;
pthread_mutex_t input_mx = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t input_cv_;  // input arrived / stop asked; waits on the monotonic clock
pthread_once_t input_cv_once = PTHREAD_ONCE_INIT;
pthread_cond_t space_cv = PTHREAD_COND_INITIALIZER;  // room in the queue
Input inputs[INPUT_MAX];
int input_head, input_count;
int stop_request;  // under input_mx
int stop_request_code;
bool stop_window;  // under input_mx: a boot runs that can act on a request

// The input condition, made on first use: its timed waits take deadlines of
// the monotonic clock, as wall_now gives them.
pthread_cond_t *input_cv()
{
  pthread_once(&input_cv_once, [] {
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(&input_cv_, &a);
    pthread_condattr_destroy(&a);
  });
  return &input_cv_;
}

// Wall-clock pacing, in steps: virtual time may lag the wall clock by up to
// one step while events are due; input is taken at once.
constexpr vtime_t RT_STEP = 10 * VTIME_MS;
std::atomic<int> realtime{0};
bool rt_origin_set;
struct timespec rt_origin_wall;
vtime_t rt_origin_virt;

// Locks the CPU for a caller outside the firmware (set-up before a boot,
// model tests without a kernel). Firmware threads hold it already.
struct CpuGuard {
  bool locked;
  CpuGuard() : locked(t_self == nullptr)
  {
    if (locked)
      pthread_mutex_lock(&g_cpu);
  }
  ~CpuGuard()
  {
    if (locked)
      pthread_mutex_unlock(&g_cpu);
  }
};

// A host thread outside the board must not touch the CPU while a kernel
// runs (it would race with the firmware): it posts input instead.
bool refuse_outside(const char *what)
{
  if (t_self || !g_booted.load())
    return false;
  fprintf(stderr, "vcpu: %s called from a host thread outside the board (use vcpu_post_input)\n", what);
  return true;
}

void event_unlink(vcpu_event_t *ev)
{
  for (vcpu_event_t **p = &event_head; *p; p = &(*p)->next) {
    if (*p == ev) {
      *p = ev->next;
      break;
    }
  }
  ev->next = nullptr;
  ev->pending = 0;
}

void event_insert(vcpu_event_t *ev, vtime_t at)
{
  if (ev->pending)
    event_unlink(ev);
  ev->at = at;
  ev->seq = event_seq++;
  vcpu_event_t **p = &event_head;
  while (*p && ((*p)->at < at || ((*p)->at == at && (*p)->seq < ev->seq)))
    p = &(*p)->next;
  ev->next = *p;
  *p = ev;
  ev->pending = 1;
}

void tick_fire(void *)
{
  g_tick_pending++;
  event_insert(&tick_event, tick_event.at + VTIME_MS);
}

struct timespec wall_now()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

vtime_t wall_since(const struct timespec &a, const struct timespec &b)
{
  return (vtime_t)(b.tv_sec - a.tv_sec) * VTIME_S + (vtime_t)(b.tv_nsec - a.tv_nsec);
}

// Virtual time that corresponds to the wall clock now.
vtime_t rt_virtual_now()
{
  if (!rt_origin_set) {
    rt_origin_wall = wall_now();
    rt_origin_virt = g_now;
    rt_origin_set = true;
  }
  return rt_origin_virt + wall_since(rt_origin_wall, wall_now());
}

// Waits on the input condition until input or a stop request is there, or
// until the absolute wall time *deadline (when given). The CPU lock stays
// held: every other firmware thread is parked, and outside threads only use
// the input queue.
void wait_outside(const struct timespec *deadline)
{
  pthread_mutex_lock(&input_mx);
  while (input_count == 0 && !stop_request) {
    if (deadline) {
      if (pthread_cond_timedwait(input_cv(), &input_mx, deadline) != 0)
        break;
    } else {
      pthread_cond_wait(input_cv(), &input_mx);
    }
  }
  pthread_mutex_unlock(&input_mx);
}

}  // namespace

// ---- Inside the kernel ---------------------------------------------------------------

bool vcpu_fire_due()
{
  bool any = false;
  while (event_head && event_head->at <= g_now) {
    vcpu_event_t *ev = event_head;
    event_head = ev->next;
    ev->next = nullptr;
    ev->pending = 0;
    with_ctx(CTX_HW, [&] { ev->fn(ev->arg); });
    any = true;
  }
  return any;
}

void vcpu_poll_outside()
{
  if (!g_attention.exchange(0))
    return;
  for (;;) {
    pthread_mutex_lock(&input_mx);
    if (stop_request) {
      int code = stop_request_code;
      pthread_mutex_unlock(&input_mx);
      do_stop(code);
    }
    if (input_count == 0) {
      pthread_mutex_unlock(&input_mx);
      return;
    }
    Input in = inputs[input_head];
    input_head = (input_head + 1) % INPUT_MAX;
    input_count--;
    pthread_cond_signal(&space_cv);
    pthread_mutex_unlock(&input_mx);
    with_ctx(CTX_HW, [&] { in.fn(in.arg); });
  }
}

void dispatch_point()
{
  if (event_head && event_head->at <= g_now)
    vcpu_fire_due();
  if (g_attention.load(std::memory_order_relaxed))
    vcpu_poll_outside();
  if (g_ctx == CTX_TASK && !g_cpu_locked && !g_in_exc) {
    int_deliver();
    if (!g_dsp_disabled)
      sched_dispatch();
  }
}

bool vcpu_next_event(vtime_t *at)
{
  if (!event_head)
    return false;
  *at = event_head->at;
  return true;
}

bool vcpu_only_tick_scheduled()
{
  return event_head == &tick_event && !tick_event.next && g_tick_pending == 0;
}

void vcpu_advance_to(vtime_t at)
{
  if (realtime.load()) {
    vtime_t vnow = rt_virtual_now();
    if (vnow < at) {
      // Sleep to the end of the pacing step that holds the event, then take
      // the step's events at once: an idle board wakes once a step, not at
      // every tick.
      vtime_t until = (at + RT_STEP - 1) / RT_STEP * RT_STEP;
      vtime_t wait = until - vnow;
      struct timespec dl = wall_now();
      dl.tv_sec += (time_t)(wait / VTIME_S);
      dl.tv_nsec += (long)(wait % VTIME_S);
      if (dl.tv_nsec >= (long)VTIME_S) {
        dl.tv_sec++;
        dl.tv_nsec -= (long)VTIME_S;
      }
      wait_outside(&dl);
      vnow = rt_virtual_now();
      if (vnow < at) {  // woken early by input: time as far as the wall clock went
        if (vnow > g_now)
          g_now = vnow;
        return;
      }
    }
  } else {
    rt_origin_set = false;
  }
  if (at > g_now)
    g_now = at;
  vcpu_fire_due();
}

void vcpu_wait_input()
{
  wait_outside(nullptr);
  if (realtime.load()) {
    vtime_t vnow = rt_virtual_now();
    if (vnow > g_now)
      g_now = vnow;
  }
}

void vcpu_start_tick()
{
  vcpu_event_init(&tick_event, tick_fire, nullptr);
  event_insert(&tick_event, VTIME_MS);
}

// Virtual time starts at 0 with every boot; events scheduled during the
// set-up keep their delay from now.
void vcpu_boot_start()
{
  for (vcpu_event_t *ev = event_head; ev; ev = ev->next)
    ev->at = ev->at > g_now ? ev->at - g_now : 0;
  g_now = 0;
  rt_origin_set = false;
  pthread_mutex_lock(&input_mx);
  if (input_count || stop_request)
    g_attention.store(1);
  pthread_mutex_unlock(&input_mx);
}

// End of a boot: the events of its models are dropped (the models start
// again from their reset state); the time reached stays readable.
void vcpu_reset()
{
  while (event_head)
    event_unlink(event_head);
  g_tick_pending = 0;
  g_irq_level = 0;
  rt_origin_set = false;
  pthread_mutex_lock(&input_mx);
  input_head = input_count = 0;
  stop_request = 0;
  stop_window = false;
  pthread_cond_broadcast(&space_cv);
  pthread_mutex_unlock(&input_mx);
  g_attention.store(0);
}

bool vcpu_realtime() { return realtime.load(); }

void vcpu_open_stop_window()
{
  pthread_mutex_lock(&input_mx);
  stop_window = true;
  pthread_mutex_unlock(&input_mx);
}

// Stop request from a host thread outside the board: acted on at the next
// dispatch point or idle round. One that comes in after the boot's end
// (the caller saw it running a moment before) is dropped, not left for the
// next boot.
void vcpu_request_stop(int code)
{
  pthread_mutex_lock(&input_mx);
  if (!stop_window) {
    pthread_mutex_unlock(&input_mx);
    return;
  }
  if (!stop_request) {
    stop_request = 1;
    stop_request_code = code;
  }
  g_attention.store(1);
  pthread_cond_broadcast(input_cv());
  pthread_cond_broadcast(&space_cv);
  pthread_mutex_unlock(&input_mx);
}

}  // namespace kern

using namespace kern;

// ---- Public interface ----------------------------------------------------------------

vtime_t vcpu_now(void) { return g_now; }

void vcpu_event_init(vcpu_event_t *ev, void (*fn)(void *arg), void *arg)
{
  if (ev->pending && !refuse_outside("vcpu_event_init")) {
    // Initialised again while scheduled: out of the queue first.
    CpuGuard g;
    event_unlink(ev);
  }
  ev->fn = fn;
  ev->arg = arg;
  ev->at = 0;
  ev->seq = 0;
  ev->next = nullptr;
  ev->pending = 0;
}

void vcpu_event_at(vcpu_event_t *ev, vtime_t at)
{
  if (refuse_outside("vcpu_event_at"))
    return;
  CpuGuard g;
  event_insert(ev, at);
}

void vcpu_event_after(vcpu_event_t *ev, vtime_t delay)
{
  if (refuse_outside("vcpu_event_after"))
    return;
  CpuGuard g;
  event_insert(ev, g_now + delay);
}

void vcpu_event_cancel(vcpu_event_t *ev)
{
  if (refuse_outside("vcpu_event_cancel"))
    return;
  CpuGuard g;
  if (ev->pending)
    event_unlink(ev);
}

void vcpu_access(void)
{
  if (!t_self) {
    // Outside a boot (model tests without a kernel): time and events only.
    if (refuse_outside("vcpu_access"))
      return;
    vtime_t to;
    {
      CpuGuard g;
      to = g_now + VCPU_ACCESS_COST_NS;
    }
    vcpu_run_until(to);  // a model's event may schedule the next one
    return;
  }
  g_now += VCPU_ACCESS_COST_NS;
  dispatch_point();
}

void vcpu_run_until(vtime_t at)
{
  if (t_self || refuse_outside("vcpu_run_until"))
    return;
  // The lock is not held while a callback runs: callbacks schedule events,
  // which takes it.
  for (;;) {
    vcpu_event_t *ev = nullptr;
    {
      CpuGuard g;
      if (event_head && event_head->at <= at) {
        ev = event_head;
        event_head = ev->next;
        ev->next = nullptr;
        ev->pending = 0;
        if (ev->at > g_now)
          g_now = ev->at;
      } else if (at > g_now) {
        g_now = at;
      }
    }
    if (!ev)
      return;
    with_ctx(CTX_HW, [&] { ev->fn(ev->arg); });
  }
}

void vcpu_set_irq(int asserted)
{
  if (refuse_outside("vcpu_set_irq"))
    return;
  CpuGuard g;
  g_irq_level = asserted != 0;
}

void vcpu_post_input(void (*fn)(void *arg), void *arg)
{
  if (!fn)
    return;
  pthread_mutex_lock(&input_mx);
  while (input_count == INPUT_MAX) {
    if (t_self || !g_booted.load() || stop_request) {
      // Nobody could drain the queue while this caller waits.
      pthread_mutex_unlock(&input_mx);
      fprintf(stderr, "vcpu: input queue full, input dropped\n");
      return;
    }
    pthread_cond_wait(&space_cv, &input_mx);
  }
  inputs[(input_head + input_count) % INPUT_MAX] = Input{fn, arg};
  input_count++;
  g_attention.store(1);
  pthread_cond_broadcast(input_cv());
  pthread_mutex_unlock(&input_mx);
}

void vcpu_set_realtime(int on) { realtime.store(on != 0); }
