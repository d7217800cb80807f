// Internals of the kernel stand-in, shared by its files.
//
// Locking: one mutex (g_cpu) guards all kernel and virtual-CPU state. A
// firmware host thread (a task's thread, or the boot thread inside
// kernel_boot) holds it for as long as it runs firmware code and gives it
// up only while parked on its condition variable, so exactly one of them
// runs at a time and kernel code never needs to lock again.
#pragma once

#include <pthread.h>
#include <setjmp.h>
#include <stdint.h>

#include <atomic>

#include "platform/kernel/itron.h"
#include "platform/kernel/kernel_host.h"
#include "platform/kernel/vcpu.h"

namespace kern {

// ---- Intrusive doubly linked lists -------------------------------------------
struct Link {
  Link *prev;
  Link *next;
  void *obj;  // the element this link belongs to
};

struct List {
  Link head;

  void init()
  {
    head.prev = head.next = &head;
    head.obj = nullptr;
  }
  bool empty() const { return head.next == &head; }
  Link *first() const { return empty() ? nullptr : head.next; }
  Link *end() { return &head; }
  void push_back(Link *n) { insert_before(&head, n); }
  void push_front(Link *n) { insert_before(head.next, n); }
  static void insert_before(Link *pos, Link *n)
  {
    n->next = pos;
    n->prev = pos->prev;
    pos->prev->next = n;
    pos->prev = n;
  }
  static void remove(Link *n)
  {
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->prev = n->next = nullptr;
  }
  static bool linked(const Link *n) { return n->next != nullptr; }
};

template <typename T>
inline T *first_of(const List &l)
{
  Link *n = l.first();
  return n ? static_cast<T *>(n->obj) : nullptr;
}

// ---- Contexts of the virtual CPU ------------------------------------------------
enum Ctx : uint8_t {
  CTX_KSTART,   // kernel start: the init table and the static tasks
  CTX_TASK,     // a task runs
  CTX_IDLE,     // no task runs (the idle loop)
  CTX_HANDLER,  // interrupt, cyclic, alarm or exception handler
  CTX_HW,       // model events, input callbacks and kernel hooks
};

struct Tcb;

// A host thread that can hold the virtual CPU: a task's thread (one per
// task slot, started at the slot's first run) or the boot thread.
struct HostThread {
  pthread_cond_t cv;
  sigjmp_buf exit_jmp;  // where the thread lands when it ends or restarts
  pthread_t thread;
  bool started;
  Tcb *tcb;  // null for the boot thread
  // The thread's stack, made at its first start and filled with a pattern at
  // every start, so that its high-water mark can be read; sp when it last
  // gave up the CPU.
  uint8_t *stack;
  size_t stack_size;
  uintptr_t sp;
};

// Bytes of a task thread's stack written since its start (0 before).
size_t thread_stack_used(const HostThread *th);

extern pthread_mutex_t g_cpu;
extern thread_local HostThread *t_self;  // null outside the firmware
extern std::atomic<int> g_booted;

// Virtual-CPU state (under g_cpu).
extern HostThread *g_owner;  // thread holding the CPU
extern Tcb *g_current;       // running task, null while idle
extern Ctx g_ctx;
extern bool g_cpu_locked;    // loc_cpu of a task
extern bool g_hlock;         // iloc_cpu inside a handler
extern bool g_dsp_disabled;  // dis_dsp
extern bool g_stopping;
extern bool g_halted;
extern bool g_in_exc;  // an exception handler runs: no dispatch, no delivery
extern int g_stop_code;
extern bool g_expect_input;
extern kernel_hooks_t g_hooks;

// ---- Objects ----------------------------------------------------------------------
enum TaskState : uint8_t { TS_DORMANT, TS_READY, TS_WAIT, TS_SUS, TS_WAS };

// An entry of the kernel's tick-ordered time-event queue (time-outs,
// cyclic and alarm handlers).
struct TimeEvt {
  Link link;      // obj: the TimeEvt itself
  uint64_t tick;  // fires when the tick count reaches it
  uint64_t seq;   // order among entries of the same tick
  void (*fire)(void *owner);
  void *owner;
};

// A wait queue of tasks, FIFO or by current priority.
struct WaitQ {
  List list;
  bool tpri;
};

struct Mutex;
struct Mpl;

struct Tcb {
  ID id;
  bool exists;
  ATR atr;
  VP_INT exinf;
  FP task;
  PRI ipri;  // initial
  PRI bpri;  // base
  PRI pri;   // current
  TaskState state;
  UINT actcnt, wupcnt, suscnt;
  Link rlink;  // ready queue

  // Waiting.
  Link wlink;  // in *wq
  WaitQ *wq;
  STAT twait;  // TTW_*, 0 when not waiting
  ID wobjid;
  TimeEvt tmo;
  ER wres;  // result handed over by the releaser
  union {
    struct {
      FLGPTN waiptn;
      MODE mode;
      FLGPTN relptn;
    } flg;
    VP_INT data;  // data queue: sent or received word
    T_MSG *msg;
    VP blk;  // fixed pool
    struct {
      UINT size;
      VP blk;
      Mpl *pool;
    } mpl;
    Mutex *mtx;
  } w;

  List held;  // mutexes held

  SIZE stksz;  // as created

  // Host thread of the slot (kept over resets) and (re)start.
  HostThread *th;
  bool start_pending;  // activated: (re)enter the entry from the top
  VP_INT start_code;
};

struct Mutex {
  ID id;
  bool exists;
  ATR atr;
  PRI ceil;
  Tcb *owner;
  Link hlink;  // in owner->held
  WaitQ wq;
};

struct Mpl {
  ID id;
  bool exists;
  ATR atr;
  VP area;  // as created
  SIZE areasz;
  uint8_t *base;  // aligned start
  uint8_t *limit;
  void *own;            // kernel-allocated area, freed at deletion
  struct MplHdr *free;  // address-ordered free list
  WaitQ wq;
};

// ---- Scheduler (sched.cpp) ----------------------------------------------------------
void ready_insert(Tcb *t, bool front);
void ready_remove(Tcb *t);
void ready_rotate(PRI pri);
Tcb *ready_top();
void sched_dispatch();  // preempt the running task when a higher one is ready
void sched_block();     // the running task left the ready state: run another or idle
void sched_reset();
void note_switch(ID to);
[[noreturn]] void thread_leave();  // ends or restarts the calling thread's task
void threads_join();
Tcb *tcb_of(ID id);  // id 1..TMAX_TSKID, or null
bool dispatch_allowed();

// ---- Service-call entry (sched.cpp) ---------------------------------------------------
enum : unsigned { A_TASK = 1u, A_INDEP = 2u, A_KSTART = 4u };
constexpr unsigned SVC_TASK = A_TASK | A_KSTART;           // task-context services
constexpr unsigned SVC_ANY = A_TASK | A_INDEP | A_KSTART;  // also from handlers
ER svc_enter(unsigned allow);
ER ctx_violation();  // E_CTX, or the context assertion and a halt
void ctx_assert_reset();
ER svc_enter_wait(TMO tmout);  // a service that may wait
ER svc_leave(ER ercd);         // dispatches when a higher task became ready
bool in_task();

// ---- Waiting (wait.cpp) -----------------------------------------------------------------
void waitq_init(WaitQ *q, bool tpri);
void waitq_insert(WaitQ *q, Tcb *t);
void waitq_reposition(Tcb *t);
Tcb *waitq_first(WaitQ *q);
// The running task starts waiting (wait_enter) and gives up the CPU until
// released (wait_sleep, which returns the release's result); wait_block
// does both.
void wait_enter(WaitQ *q, STAT twait, ID wobjid, TMO tmout);
void wait_enter_rel(WaitQ *q, STAT twait, ID wobjid, bool timed, RELTIM rel);
ER wait_sleep();
ER wait_block(WaitQ *q, STAT twait, ID wobjid, TMO tmout);
void wait_release(Tcb *t, ER ercd);  // released by its object
void wait_cancel(Tcb *t, ER ercd);   // released otherwise (time-out, rel_wai)
void wait_abort(Tcb *t);             // the waiter ends (ter_tsk): state unchanged
void wait_remove(Tcb *t);            // out of queue and time-out only
void waitq_release_all(WaitQ *q, ER ercd);
ID waitq_first_id(WaitQ *q);
bool tmo_valid(TMO tmout);

// ---- Tasks (task.cpp) -------------------------------------------------------------------
// The task of a service's id argument (TSK_SELF only from a task and when
// self_ok): E_ID or E_NOEXS otherwise.
ER task_get(ID id, bool self_ok, Tcb **out);
// New current priority: a ready task goes behind the tasks of that
// priority, or before them (mtxmode: a change made by a mutex).
void task_change_pri(Tcb *t, PRI pri, bool mtxmode, int depth);
void task_update_pri(Tcb *t, int depth);  // after a mutex change
void task_reset();
[[noreturn]] void task_exit_current(bool del);

// ---- Mutexes (mtx.cpp) ------------------------------------------------------------------
void mtx_release_all(Tcb *t);
void mtx_waiters_changed(Mutex *m, int depth);
PRI mtx_calc_pri(const Tcb *t);
bool mtx_ceiling_violated(const Tcb *t, PRI bpri);
void mtx_reset();

// ---- Variable pools (mpl.cpp) -----------------------------------------------------------
void mpl_serve(Mpl *p);
void mpl_reset();

// ---- Other object tables ----------------------------------------------------------------
void sem_reset();
void flg_reset();
void dtq_reset();
void mbx_reset();
void mpf_reset();
void cyc_reset();
void alm_reset();

// ---- Time (time.cpp) --------------------------------------------------------------------
extern uint64_t g_tick;  // ticks since boot
void tmevt_insert(TimeEvt *e, uint64_t tick);
void tmevt_remove(TimeEvt *e);
bool tmevt_empty();
uint64_t tmevt_after(RELTIM rel);  // tick of an event rel ms from now (at least rel ms)
RELTIM tmevt_left(const TimeEvt *e);
void time_reset();
void call_handler(FP fn, VP_INT exinf);  // cyclic/alarm handler in handler context

// ---- Interrupts (int.cpp) ---------------------------------------------------------------
void int_deliver();
void int_reset();

// ---- Exceptions (exc.cpp) ---------------------------------------------------------------
void exc_install();
void exc_uninstall();
void exc_thread_init();
void exc_thread_fini();
void exc_reset();

// ---- Virtual CPU (vcpu.cpp) -------------------------------------------------------------
extern vtime_t g_now;
extern int g_tick_pending;  // builtin ticks not yet delivered
extern int g_irq_level;
extern std::atomic<int> g_attention;  // input or a stop request from outside
bool vcpu_fire_due();
void vcpu_poll_outside();
void dispatch_point();
bool vcpu_next_event(vtime_t *at);
bool vcpu_only_tick_scheduled();
void vcpu_advance_to(vtime_t at);
void vcpu_wait_input();
void vcpu_start_tick();
void vcpu_boot_start();
void vcpu_reset();
void vcpu_open_stop_window();  // from now on stop requests end this boot
void vcpu_request_stop(int code);
bool vcpu_realtime();

// ---- Boot (boot.cpp) ---------------------------------------------------------------------
[[noreturn]] void do_stop(int code);
void kprint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Object tables: ids 1..N index tab[id - 1]; each T has `bool exists`.
template <typename T, int N>
inline ER obj_get(T (&tab)[N], ID id, T **out)
{
  if (id < 1 || id > N)
    return E_ID;
  if (!tab[id - 1].exists)
    return E_NOEXS;
  *out = &tab[id - 1];
  return E_OK;
}

template <typename T, int N>
inline T *obj_slot(T (&tab)[N], ID id)
{
  return (id < 1 || id > N) ? nullptr : &tab[id - 1];
}

// Lowest free id, or 0 when the table is full.
template <typename T, int N>
inline ID obj_free_id(T (&tab)[N])
{
  for (int i = 0; i < N; i++)
    if (!tab[i].exists)
      return i + 1;
  return 0;
}

// ---- One service call ------------------------------------------------------------------
// Every service is its entry (svc_enter or svc_enter_wait: the context check,
// a dispatch point), its body, and on the way out the dispatch to a task that
// the body made ready (svc_leave). A failed entry answers at once. The body
// of svc_obj gets the object of the id (E_ID or E_NOEXS without one), that of
// svc_task the task (TSK_SELF only when self_ok).
template <typename F>
inline ER svc_call(ER entry, F body)
{
  return entry != E_OK ? entry : svc_leave(body());
}

template <typename T, int N, typename F>
inline ER svc_obj(ER entry, T (&tab)[N], ID id, F body)
{
  return svc_call(entry, [&] {
    T *o;
    ER e = obj_get(tab, id, &o);
    return e != E_OK ? e : body(o);
  });
}

template <typename F>
inline ER svc_task(ER entry, ID id, bool self_ok, F body)
{
  return svc_call(entry, [&] {
    Tcb *t;
    ER e = task_get(id, self_ok, &t);
    return e != E_OK ? e : body(t);
  });
}

// acre_*: creates the object under the lowest free id, which it returns.
template <typename T, int N, typename P>
inline ER_ID obj_acre(T (&tab)[N], ER (*create)(ID, const P *), const P *pk)
{
  return svc_call(svc_enter(SVC_TASK), [&] {
    ID id = obj_free_id(tab);
    if (!id)
      return ER(E_NOID);
    ER e = create(id, pk);
    return e == E_OK ? id : e;
  });
}

// Runs fn with g_ctx set to ctx, restoring it afterwards.
template <typename F>
inline void with_ctx(Ctx ctx, F fn)
{
  Ctx saved = g_ctx;
  g_ctx = ctx;
  fn();
  g_ctx = saved;
}

// Runs fn as a handler: task-independent context, with a CPU lock of its
// own that ends when it returns.
template <typename F>
inline void as_handler(F fn)
{
  bool hlock = g_hlock;
  g_hlock = false;
  with_ctx(CTX_HANDLER, fn);
  g_hlock = hlock;
}

}  // namespace kern

// Signal stack of every firmware thread.
#if defined(__SANITIZE_ADDRESS__)
#define KERN_ALT_STACK (256u * 1024u)
#else
#define KERN_ALT_STACK (64u * 1024u)
#endif
