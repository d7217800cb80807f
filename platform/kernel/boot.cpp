// Boot, stop and halt of the kernel stand-in, and the host's set-up calls.
#include <stdarg.h>
#include <stdio.h>

#include "platform/kernel/kernel_internal.h"

namespace kern {

kernel_hooks_t g_hooks;

namespace {

HostThread boot_thread;
pthread_once_t boot_once = PTHREAD_ONCE_INIT;

void boot_thread_init() { pthread_cond_init(&boot_thread.cv, nullptr); }

// Every kernel object back to its power-on state.
void objects_reset()
{
  sched_reset();
  task_reset();
  sem_reset();
  flg_reset();
  dtq_reset();
  mbx_reset();
  mtx_reset();
  mpf_reset();
  mpl_reset();
  cyc_reset();
  alm_reset();
  time_reset();
  int_reset();
  exc_reset();
}

// What the set-up calls registered for one boot.
void settings_clear()
{
  g_hooks = kernel_hooks_t{};
  ctx_assert_reset();
  kernel_set_irq_source(nullptr);
  kernel_set_int_port(nullptr);
  kernel_set_trap_handler(KERNEL_TRAP_DIV0, nullptr);
  kernel_set_trap_handler(KERNEL_TRAP_FPE, nullptr);
}

void create_static_tasks(const kernel_config_t *cfg)
{
  for (int i = 0; i < cfg->ntasks; i++) {
    const kernel_static_task_t &st = cfg->tasks[i];
    T_CTSK ct = {st.atr, 0, st.entry, st.pri, st.stksz, st.stk};
    ER ercd = cre_tsk(st.id, &ct);
    if (ercd < 0) {
      kprint("PANIC: initial task creation error %d\n", ercd);
      do_stop(KERNEL_PANIC_CODE);
    }
  }
}

}  // namespace

void kprint(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fflush(stderr);
}

// Ends the boot from the firmware thread that holds the CPU: every parked
// thread is woken to end, and the caller's thread leaves at once.
[[noreturn]] void do_stop(int code)
{
  if (!g_stopping) {
    g_stopping = true;
    g_stop_code = code;
  }
  for (ID id = 1; id <= TMAX_TSKID; id++) {
    HostThread *th = tcb_of(id)->th;
    if (th->started)
      pthread_cond_signal(&th->cv);
  }
  pthread_cond_signal(&boot_thread.cv);
  thread_leave();
}

}  // namespace kern

using namespace kern;

int kernel_boot(const kernel_config_t *cfg)
{
  if (!cfg || (cfg->ntasks > 0 && !cfg->tasks)) {
    kprint("kernel_boot: no configuration\n");
    return KERNEL_PANIC_CODE;
  }
  if (t_self || g_booted.exchange(1)) {
    kprint("kernel_boot: a kernel is already running\n");
    return KERNEL_PANIC_CODE;
  }
  vcpu_open_stop_window();
  pthread_once(&boot_once, boot_thread_init);
  pthread_mutex_lock(&g_cpu);
  objects_reset();
  g_expect_input = cfg->kernel_expect_input != 0;
  boot_thread.tcb = nullptr;
  t_self = &boot_thread;
  g_owner = &boot_thread;
  exc_install();
  exc_thread_init();
  vcpu_boot_start();

  static const kernel_config_t *boot_cfg;
  boot_cfg = cfg;
  if (sigsetjmp(boot_thread.exit_jmp, 1) == 0) {
    g_ctx = CTX_KSTART;
    for (const kernel_init_fn *f = boot_cfg->init_table; f && *f; f++)
      (*f)();
    create_static_tasks(boot_cfg);
    g_cpu_locked = g_dsp_disabled = false;  // tasks start unlocked
    if (boot_cfg->builtin_tick)
      vcpu_start_tick();
    // The boot thread now only idles when no task is ready; it is never
    // given the CPU back and leaves through exit_jmp when the kernel stops.
    sched_block();
  }

  int code = g_stop_code;
  t_self = nullptr;
  pthread_mutex_unlock(&g_cpu);
  threads_join();
  pthread_mutex_lock(&g_cpu);
  objects_reset();
  settings_clear();
  vcpu_reset();
  pthread_mutex_unlock(&g_cpu);
  exc_thread_fini();
  exc_uninstall();
  g_booted.store(0);
  return code;
}

void kernel_stop(int code)
{
  if (!g_booted.load())
    return;
  if (t_self)
    do_stop(code);
  vcpu_request_stop(code);
}

void kernel_halt(void)
{
  if (!g_booted.load())
    return;
  if (t_self) {
    g_halted = true;  // no interrupt is delivered any more
    do_stop(KERNEL_HALT_CODE);
  }
  vcpu_request_stop(KERNEL_HALT_CODE);
}

void kernel_set_hooks(const kernel_hooks_t *hooks) { g_hooks = hooks ? *hooks : kernel_hooks_t{}; }

int kernel_in_firmware(void) { return t_self != nullptr && g_booted.load(); }
