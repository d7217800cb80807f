// Task and system commands: console message switches, task priority,
// suspend and resume, the kernel object lists of ps, the system monitor,
// timing a command, provoked exceptions, reboot and power-off, the terminal
// reset, library versions and the shell's own counters.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "comsvc/exc/exc.h"
#include "comsvc/exc/prof.h"
#include "comsvc/exc/sysmon.h"
#include "comsvc/irq/irq.h"
#include "comsvc/lowlevel/lowlevel.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "comsvc/util/libver_query.h"
#include "platform/kernel/kernel_host.h"
#include "shell/util/str_util.h"
#include "shell/vexsh_cmds.h"

namespace {

// A decimal number that fits an int: 0, or -1.
int parse_int(const char *s, int *out)
{
  // An empty string has to be refused here: strtol would convert nothing, leave end on the
  // terminator and give 0, which the check below would take for a good number.
  if (!s || !*s)
    return -1;
  char *end;
  long v = strtol(s, &end, 10);
  // The whole text must be used up, so "12x" is refused, while "-5" and " 12" pass because strtol
  // takes a sign and skips leading blanks. The lower limit is symmetric, so the most negative int
  // is refused too. The caller's variable is written only on success.
  if (*end || v < -0x7fffffffL || v > 0x7fffffffL)
    return -1;
  *out = int(v);
  return 0;
}

// The texts of the kernel's errors for the task commands; null for others.
const char *task_error_text(ER er)
{
  switch (er) {
  case E_ID: return "illegal ID";
  case E_CTX: return "context error";
  case E_NOEXS: return "does not exist";
  case E_OBJ: return "object state error";
  case E_ILUSE: return "illegal use";
  case E_QOVR: return "queue overflow";
  default: return nullptr;
  }
}

// Prints a kernel error of a task command and gives the error back, so
// that a script sees the failure.
int task_error(vexsh_job_t *job, const char *cmd, ER er)
{
  // Callers come here only after comparing with E_OK, so the value given back is a real error and
  // serves as the command's exit status. Errors without a text are shown by number.
  const char *text = task_error_text(er);
  if (text)
    vexsh_printf(job, "%s: %s!\n", cmd, text);
  else
    vexsh_printf(job, "%s: error %d!\n", cmd, int(er));
  return int(er);
}

// Gives the STAT word for a task's reference packet. The state bits are tested in a fixed order
// and the first match wins. The longest names have nine characters and so fit the ten-character
// column of the two task lists.
const char *task_state_name(const T_RTSK &r)
{
  // The wait factor is compared as a whole value, not as a mask, so each row stands for exactly
  // one factor.
  static constexpr struct {
    STAT wait;
    const char *name;
  } waits[] = {
      {TTW_SLP, "SLEEP"},      {TTW_DLY, "DELAYED"},    {TTW_SEM, "WAIT_SEM"}, {TTW_FLG, "WAIT_FLG"},
      {TTW_SDTQ, "WAIT_SDTQ"}, {TTW_RDTQ, "WAIT_RDTQ"}, {TTW_MBX, "WAIT_MBX"}, {TTW_MTX, "WAIT_MTX"},
      {0x0100u, "WAIT_SMBF"},  {0x0200u, "WAIT_RMBF"},  {0x0400u, "WAIT_CAL"}, {0x0800u, "WAIT_ACP"},
      {0x1000u, "WAIT_RDV"},   {TTW_MPF, "WAIT_MPF"},   {TTW_MPL, "WAIT_MPL"},
  };
  if (r.tskstat & TTS_RUN)
    return "RUNNING";
  if (r.tskstat & TTS_RDY)
    return "READY";
  if (r.tskstat & TTS_DMT)
    return "DORMANT";
  // A suspended task that also waits shows as suspended: it will not run
  // before it is resumed.
  if (r.tskstat & TTS_SUS)
    return "SUSPEND";
  // Only a task that waits without being suspended gets this far, since the suspend test has
  // already returned. The wait factor is looked at in this state alone: TTW_SEM gives WAIT_SEM.
  if (r.tskstat & TTS_WAI) {
    for (const auto &w : waits)
      if (r.tskwait == w.wait)
        return w.name;
    // A waiting task whose factor has no row in the table still shows that it waits.
    return "WAIT";
  }
  return "?";
}

void ps_tasks(vexsh_job_t *job)
{
  vexsh_printf(job, " ID  PRI      STAT ACT WUP SUS  ");
  vexsh_printf(job, "NAME\n");
  // Ids start at 1, and an id that ref_tsk refuses leaves no row. Every row makes its own kernel
  // call, so the list is not one frozen picture: a task may change state between two rows.
  for (ID id = 1; id <= TMAX_TSKID; id++) {
    T_RTSK r;
    if (ref_tsk(id, &r) != E_OK)
      continue;
    // The field widths 3, 5, 10, 4, 4 and 4 match the heading printed above; a change to one needs
    // the same change in the other.
    vexsh_printf(job, "%3d%5d%10s%4d%4d%4d  %s\n", int(id), int(r.tskpri), task_state_name(r), int(r.actcnt),
                 int(r.wupcnt), int(r.suscnt), task_get_name(id));
  }
}

void ps_stacks(vexsh_job_t *job)
{
  vexsh_printf(job, " ID  PRI      STAT ACT WUP SUS");
  vexsh_printf(job, "    STKSIZE  STKUSED    STKPTR    STKADR\n");
  for (ID id = 1; id <= TMAX_TSKID; id++) {
    T_RTSK r;
    kernel_task_stack_t st;
    // Both calls must succeed before anything is printed, because the row mixes fields of both
    // packets. A task that ends between the two calls just drops out of the list.
    if (ref_tsk(id, &r) != E_OK || kernel_ref_tsk_stack(id, &st) != E_OK)
      continue;
    vexsh_printf(job, "%3d%5d%10s%4d%4d%4d   %8d %8d  %.8x  %.8x\n", int(id), int(r.tskpri),
                 task_state_name(r), int(r.actcnt), int(r.wupcnt), int(r.suscnt), int(st.size), int(st.used),
                 unsigned(st.sp), unsigned(st.addr));
  }
}

void ps_irq(vexsh_job_t *job)
{
  vexsh_printf(job, " IRQ  FLAG  ACTIVE     COUNT\n");
  // Static storage keeps this array, with one entry for each number from 0 to TMAX_INTNO, off the
  // stack of the task that runs the command.
  static irq_info_t info[TMAX_INTNO + 1];
  int n = irq_get_info(info, TMAX_INTNO + 1, 0, TMAX_INTNO + 1);
  // Only the n entries that were filled in are looked at, and the row shows the number held in the
  // entry, not the loop index.
  for (int i = 0; i < n; i++) {
    if (!info[i].installed)
      continue;
    vexsh_printf(job, "%4d  0x%.2x%8d%10d\n", int(info[i].irq), unsigned(info[i].options),
                 int(info[i].nenabled), int(info[i].count_lo));
  }
}

void ps_profile(vexsh_job_t *job)
{
  // The snapshot has to come first: both tables below read through the _snap getters, so their
  // figures belong to the same moment although printing takes time.
  prof_snapshot();
  vexsh_printf(job, "----- Task Statistics -----\n");
  vexsh_printf(job, " ID      TIME    NAME\n");
  for (ID id = 1; id <= TMAX_TSKID; id++) {
    T_RTSK r;
    if (ref_tsk(id, &r) != E_OK)
      continue;
    // Task ids count from 1 and profiler slots from 0, so task 5 is read from slot 4. The result
    // of the call is ignored; the starting 0 is what prints if nothing is stored.
    uint32_t low = 0;
    (void)prof_get_task_ticks_snap(int(id) - 1, &low);
    vexsh_printf(job, "%3d%10d    %s\n", int(id), int(low), task_get_name(id));
  }
  vexsh_printf(job, "----- ISR Statistics -----\n");
  vexsh_printf(job, " ID      TIME     COUNT\n");
  for (int line = 0; line < PROF_IRQ_SLOTS; line++) {
    uint32_t count = prof_get_irq_count_snap(line);
    // Lines without a counted interrupt get no row, which keeps the table short.
    if (count == 0)
      continue;
    // Under TIME this table shows the load figure and not ticks, so its numbers cannot be compared
    // with those of the task table above.
    uint32_t permille = 0;
    (void)prof_get_irq_load_snap(line, &permille);
    vexsh_printf(job, "%3d%10d%10d\n", line, int(permille), int(count));
  }
}

// One line per existing object of a class: its id and the two words of its
// reference packet that say most about it.
template <typename R, typename F>
void ps_objects(vexsh_job_t *job, const char *head, ID max, ER (*ref)(ID, R *), F line)
{
  // The heading is printed before the search, so a class without objects shows its heading alone.
  // R is deduced from the type of ref, which ties the packet on the stack to the call that fills
  // it.
  vexsh_printf(job, "%s", head);
  for (ID id = 1; id <= max; id++) {
    R r;
    if (ref(id, &r) == E_OK)
      line(id, r);
  }
}

// These wrappers give each kernel call the exact type ER (ID, packet *) that ps_objects needs to
// deduce its packet type. A new object class needs one wrapper here and one branch in ps_class.
ER ref_sem_fn(ID id, T_RSEM *r) { return ref_sem(id, r); }
ER ref_flg_fn(ID id, T_RFLG *r) { return ref_flg(id, r); }
ER ref_dtq_fn(ID id, T_RDTQ *r) { return ref_dtq(id, r); }
ER ref_mbx_fn(ID id, T_RMBX *r) { return ref_mbx(id, r); }
ER ref_mtx_fn(ID id, T_RMTX *r) { return ref_mtx(id, r); }
ER ref_mpf_fn(ID id, T_RMPF *r) { return ref_mpf(id, r); }
ER ref_mpl_fn(ID id, T_RMPL *r) { return ref_mpl(id, r); }
ER ref_cyc_fn(ID id, T_RCYC *r) { return ref_cyc(id, r); }
ER ref_alm_fn(ID id, T_RALM *r) { return ref_alm(id, r); }

// True means that the word named a class, even if the class has no objects. False means that
// nothing was printed, so the caller can still show the usage. The row functions capture job by
// reference, which holds because ps_objects calls them before it returns.
bool ps_class(vexsh_job_t *job, const char *w)
{
  if (strcmp(w, "sem") == 0)
    ps_objects(job, " ID   COUNT  WAITING\n", TMAX_SEMID, ref_sem_fn, [&](ID id, const T_RSEM &r) {
      // WAITING is the id of the task at the head of the wait queue, not a number of tasks.
      // Semaphore 3 with count 0 and task 7 first in line prints 3, 0 and 7.
      vexsh_printf(job, "%3d%8d%9d\n", int(id), int(r.semcnt), int(r.wtskid));
    });
  else if (strcmp(w, "flg") == 0)
    ps_objects(job, " ID     PATTERN  WAITING\n", TMAX_FLGID, ref_flg_fn, [&](ID id, const T_RFLG &r) {
      vexsh_printf(job, "%3d  0x%.8x%9d\n", int(id), unsigned(r.flgptn), int(r.wtskid));
    });
  else if (strcmp(w, "dtq") == 0)
    ps_objects(job, " ID   COUNT   SENDER RECEIVER\n", TMAX_DTQID, ref_dtq_fn, [&](ID id, const T_RDTQ &r) {
      // A data queue can have waiters on both sides: senders when it is full, receivers when it is
      // empty. The row shows the first of each.
      vexsh_printf(job, "%3d%8d%9d%9d\n", int(id), int(r.sdtqcnt), int(r.stskid), int(r.rtskid));
    });
  else if (strcmp(w, "mbx") == 0)
    ps_objects(job, " ID  MESSAGE  WAITING\n", TMAX_MBXID, ref_mbx_fn, [&](ID id, const T_RMBX &r) {
      // Only the presence of a first message is shown; the message itself is not touched.
      vexsh_printf(job, "%3d%9s%9d\n", int(id), r.pk_msg ? "yes" : "no", int(r.wtskid));
    });
  else if (strcmp(w, "mtx") == 0)
    ps_objects(job, " ID   HOLDER  WAITING\n", TMAX_MTXID, ref_mtx_fn, [&](ID id, const T_RMTX &r) {
      vexsh_printf(job, "%3d%9d%9d\n", int(id), int(r.htskid), int(r.wtskid));
    });
  else if (strcmp(w, "mpf") == 0)
    ps_objects(job, " ID    FREE  WAITING\n", TMAX_MPFID, ref_mpf_fn, [&](ID id, const T_RMPF &r) {
      vexsh_printf(job, "%3d%8d%9d\n", int(id), int(r.fblkcnt), int(r.wtskid));
    });
  else if (strcmp(w, "mpl") == 0)
    ps_objects(job, " ID        FREE     LARGEST  WAITING\n", TMAX_MPLID, ref_mpl_fn,
               [&](ID id, const T_RMPL &r) {
                 // FREE is the total and LARGEST the biggest single block. With 4096 free and 1024
                 // as the largest, the pool is fragmented and a request for 2048 cannot be met at
                 // once.
                 vexsh_printf(job, "%3d%12u%12u%9d\n", int(id), unsigned(r.fmplsz), unsigned(r.fblksz),
                              int(r.wtskid));
               });
  else if (strcmp(w, "cyc") == 0)
    ps_objects(job, " ID   STATE      LEFT\n", TMAX_CYCID, ref_cyc_fn, [&](ID id, const T_RCYC &r) {
      // LEFT is the time until the handler's next start, as the kernel reports it.
      vexsh_printf(job, "%3d%8s%10u\n", int(id), r.cycstat == TCYC_STA ? "started" : "stopped",
                   unsigned(r.lefttim));
    });
  else if (strcmp(w, "alm") == 0)
    ps_objects(job, " ID   STATE      LEFT\n", TMAX_ALMID, ref_alm_fn, [&](ID id, const T_RALM &r) {
      vexsh_printf(job, "%3d%8s%10u\n", int(id), r.almstat == TALM_STA ? "started" : "stopped",
                   unsigned(r.lefttim));
    });
  else
    return false;
  return true;
}

void ps_usage(vexsh_job_t *job, const char *cmd)
{
  vexsh_printf(job, "Usage: %s [tsk|sem|flg|dtq|mbx|mtx|mpf|mpl|cyc|alm]\n", cmd);
  vexsh_printf(job, "       %s tskstk - Task stack info\n", cmd);
  vexsh_printf(job, "       %s irq - IRQ info\n", cmd);
  vexsh_printf(job, "       %s irq_reset - Reset IRQ statistics\n", cmd);
  vexsh_printf(job, "       %s profile - profler result\n", cmd);
  vexsh_printf(job, "       %s profile_reset - Reset profiler stats\n", cmd);
}

// The provoked faults are meant to reach the exception handlers: the
// sanitizer build must not catch them first.
#define TRAP_FAULT __attribute__((noinline, no_sanitize("address", "undefined")))

// The pointer is volatile, so the compiler has to load it and make a true indirect call; it cannot
// work out the target beforehand and drop or change the jump.
TRAP_FAULT void fault_prefetch()
{
  // A jump to an address with no code behind it.
  void (*volatile nowhere)(void) = reinterpret_cast<void (*)(void)>(uintptr_t(0xfffffff0u));
  nowhere();
}

TRAP_FAULT void fault_data()
{
  // The value is thrown away, but a volatile read must still be carried out; an ordinary one could
  // be removed. The address is a multiple of 4, so the fault comes from the place and not from
  // alignment.
  volatile uint32_t *bad = reinterpret_cast<volatile uint32_t *>(uintptr_t(0xfffffff0u));
  (void)*bad;
}

TRAP_FAULT void fault_div0()
{
  // Volatile operands keep the division from being worked out at compile time, and the volatile
  // result keeps it from being dropped as unused. Whether the division faults is up to the
  // processor.
  volatile int zero = 0, one = 1;
  volatile int r = one / zero;
  (void)r;
}

TRAP_FAULT void fault_fdiv0()
{
  volatile float zero = 0.0f, one = 1.0f;
  // Under IEEE rules this gives infinity and execution goes on, unless the floating-point unit is
  // set to trap on division by zero.
  volatile float r = one / zero;
  r = r + 1.0f;  // a pending trap is taken here at the latest
}

void print_duration(vexsh_job_t *job, const char *label, uint32_t ms)
{
  // Splits the milliseconds into minutes, seconds and a three-digit rest. For 125042: 125042 /
  // 60000 is 2, 125 % 60 is 5 and 125042 % 1000 is 42, which prints as 2m 5.042s.
  vexsh_printf(job, "%s%8dm%2d.%.3ds\n", label, int(ms / 60000u), int(ms / 1000u % 60u), int(ms % 1000u));
}


}  // namespace

extern "C" {

int vexsh_cmd_mesg(vexsh_job_t *job, int argc, char **argv)
{
  if (argc == 3) {
    // A false value alone could mean "off" or a mistyped word, hence the second comparison. Both
    // words are checked before a switch is touched, so a bad call changes nothing.
    bool on = strcmp(argv[2], "on") == 0;
    if (!on && strcmp(argv[2], "off") != 0)
      return -2;
    if (strcmp(argv[1], "rtos") == 0)
      on ? printk_rtos_msg_on() : printk_rtos_msg_off();
    else if (strcmp(argv[1], "dsp") == 0)
      on ? printk_dsp_msg_on() : printk_dsp_msg_off();
    else
      return -2;
  } else if (argc != 1) {
    return -2;
  }
  int rtos = 0, dsp = 0;
  // The states are read back from the print module instead of being taken from the arguments. The
  // command without arguments and the one that sets a switch therefore share this report.
  printk_get_msg_state(&rtos, &dsp);
  vexsh_printf(job, "rtos mesg %s\n", rtos ? "enabled" : "disabled");
  vexsh_printf(job, "dsp mesg %s\n", dsp ? "enabled" : "disabled");
  return 0;
}

int vexsh_cmd_nice(vexsh_job_t *job, int argc, char **argv)
{
  int pri, tid;
  // The count is tested first, so argv[1] and argv[2] are read only when they exist. The priority
  // comes before the task id.
  if (argc != 3 || parse_int(argv[1], &pri) < 0 || parse_int(argv[2], &tid) < 0) {
    vexsh_printf(job, "Usage: %s [priority] [tid]\n", argv[0]);
    return -1;
  }
  // Negative and out-of-range numbers pass parse_int; judging them is left to the kernel, whose
  // error task_error turns into text and status.
  ER er = chg_pri(ID(tid), PRI(pri));
  if (er != E_OK)
    return task_error(job, argv[0], er);
  vexsh_printf(job, "%s: %d changed priority to %d\n", argv[0], tid, pri);
  return 0;
}

int vexsh_cmd_resume(vexsh_job_t *job, int argc, char **argv)
{
  int tid;
  if (argc != 2 || parse_int(argv[1], &tid) < 0) {
    vexsh_printf(job, "Usage: %s [tid]\n", argv[0]);
    return -1;
  }
  // Suspensions nest in the kernel, and one call takes back one of them. A task with 2 in the SUS
  // column of ps stays suspended until a second resume.
  ER er = rsm_tsk(ID(tid));
  if (er != E_OK)
    return task_error(job, argv[0], er);
  vexsh_printf(job, "%s: %d resumed\n", argv[0], tid);
  return 0;
}

int vexsh_cmd_suspend(vexsh_job_t *job, int argc, char **argv)
{
  int tid;
  if (argc != 2 || parse_int(argv[1], &tid) < 0) {
    vexsh_printf(job, "Usage: %s [tid]\n", argv[0]);
    return -1;
  }
  // Each successful call adds one level of suspension, which vexsh_cmd_resume has to undo
  // separately.
  ER er = sus_tsk(ID(tid));
  if (er != E_OK)
    return task_error(job, argv[0], er);
  vexsh_printf(job, "%s: %d suspended\n", argv[0], tid);
  return 0;
}

int vexsh_cmd_ps(vexsh_job_t *job, int argc, char **argv)
{
  if (argc > 2) {
    ps_usage(job, argv[0]);
    return -1;
  }
  // Without an argument the task list is shown, the same as for "tsk".
  const char *w = argc == 2 ? argv[1] : "tsk";
  if (strcmp(w, "tsk") == 0) {
    ps_tasks(job);
  } else if (strcmp(w, "tskstk") == 0) {
    ps_stacks(job);
  } else if (strcmp(w, "irq") == 0) {
    ps_irq(job);
  } else if (strcmp(w, "irq_reset") == 0) {
    // The two reset words print nothing; their only visible effect is in the next irq or profile
    // list.
    irq_clear_counts();
  } else if (strcmp(w, "profile") == 0) {
    ps_profile(job);
  } else if (strcmp(w, "profile_reset") == 0) {
    prof_reset();
  } else if (!ps_class(job, w)) {
    // ps_class is asked last, once the words handled here are ruled out, and has printed nothing
    // when it gives false.
    ps_usage(job, argv[0]);
    return -1;
  }
  return 0;
}

int vexsh_cmd_sysmon(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 2) {
    vexsh_printf(job, "usage: %s [enable|disable|stat]\n", argv[0]);
    return -1;
  }
  // The outer test lets both words in; the inner one turns "enable" into 1 and "disable" into 0
  // for the call.
  if (strcmp(argv[1], "enable") == 0 || strcmp(argv[1], "disable") == 0)
    return sysmon_enable(strcmp(argv[1], "enable") == 0) == 0 ? 0 : -2;
  if (strcmp(argv[1], "stat") != 0) {
    vexsh_printf(job, "usage: %s [enable|disable|stat]\n", argv[0]);
    return -1;
  }
  sysmon_stat_t st;
  if (sysmon_get_stat(&st) != 0)
    return -2;
  vexsh_printf(job, "SYSMON:\n");
  vexsh_printf(job, "enabled: %d\n", int(st.enabled));
  vexsh_printf(job, "ms: %d\n", int(st.period));
  vexsh_printf(job, "wdtsets: %d\n", int(st.wdtsets));
  vexsh_printf(job, "dogs: # ");
  for (int i = 0; i < SYSMON_DOGS; i++)
    vexsh_printf(job, "     %2d", i);
  vexsh_printf(job, "\n");
  vexsh_printf(job, "active enabled   barks       ms   ticks\n");
  // One row per dog, in the order of the numbers printed above. The limit is counted in monitor
  // periods, so a limit of 10 with a period of 50 ms shows as 500.
  for (const sysmon_dog_t &d : st.dog)
    vexsh_printf(job, "%6d %7d %7d %9d %7d\n", int(d.active), int(d.enabled), int(d.barks),
                 int(d.limit * st.period), int(d.ticks));
  return 0;
}

int vexsh_cmd_time(vexsh_job_t *job, int argc, char **argv)
{
  if (argc < 2) {
    vexsh_printf(job, "Usage: %s [commands]\n", argv[0]);
    return -1;
  }
  // The words after "time" become a command node of their own, from which a child job is made.
  // This function owns both and has to free them on every way out.
  vexsh_node_t *node = vexsh_node_new(VEXSH_NODE_CMD);
  if (!node) {
    vexsh_printf(job, "vexsh: out of memory\n");
    return -1;
  }
  for (int i = 1; i < argc; i++)
    (void)vexsh_node_add_word(node, argv[i], int(strlen(argv[i])));
  vexsh_job_t *child = vexsh_create_job(job, node);
  if (!child) {
    // Only the node exists at this point, so it is all there is to free.
    vexsh_printf(job, "vexsh: out of memory\n");
    (void)vexsh_free_tree(node);
    return -1;
  }
  // The clock is read before the job starts, so the cost of starting it counts as real time.
  uint32_t start = sys_time_ms();
  int status;
  uint32_t user = 0;
  // A job that does not start still runs through the clean-up and the report below, with a user
  // time of 0.
  if (vexsh_start_job(child) != 0) {
    vexsh_printf(job, "cannot start job!\n");
    status = -1;
  } else {
    // The task id is picked up before the wait, while the child is running, and turned into the
    // profiler's slot, which counts from 0.
    int slot = int(child->tid) - 1;
    uint32_t before = 0;
    (void)prof_get_task_ticks(slot, &before);
    status = vexsh_wait_job(job, child);
    uint32_t after = 0;
    (void)prof_get_task_ticks(slot, &after);
    // The counter belongs to the slot and is not assumed to start at 0, so the difference is used.
    // Unsigned arithmetic survives one wrap: from 0xfffffff0 to 0x10 gives 32.
    user = after - before;
  }
  // Taken before the clean-up, so freeing is not counted. The child is freed ahead of the node it
  // was made from.
  uint32_t real = sys_time_ms() - start;
  (void)vexsh_free_job(child);
  (void)vexsh_free_tree(node);
  vexsh_printf(job, "\n");
  print_duration(job, "real", real);
  print_duration(job, "user", user);
  // The status of the timed command is passed on, so a script can test it as if "time" were not
  // there.
  return status;
}

int vexsh_cmd_trap(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 2) {
    vexsh_printf(job, "Usage: %s [res|pre|dat|und|swi|div0|fdiv0]\n", argv[0]);
    return -1;
  }
  const char *w = argv[1];
  // These words match in either case, unlike the arguments of the other commands here, which go
  // through strcmp.
  if (str_icmp(w, "res") == 0) {
    // The handler is called as a plain function with no saved registers to show; no exception is
    // raised by the processor.
    exc_reset_handler(EXC_RESET, nullptr);
  } else if (str_icmp(w, "pre") == 0) {
    fault_prefetch();
  } else if (str_icmp(w, "dat") == 0) {
    fault_data();
  } else if (str_icmp(w, "und") == 0) {
    // The compiler puts an instruction here that is meant to trap and takes it that control does
    // not come back.
    __builtin_trap();
  } else if (str_icmp(w, "swi") == 0) {
    // The software interrupt enters its handler with interrupts masked, as
    // the exception entry does: nothing runs between it and the halt.
    (void)loc_cpu();
    exc_swi_handler(EXC_SWI, nullptr);
  } else if (str_icmp(w, "div0") == 0) {
    fault_div0();
  } else if (str_icmp(w, "fdiv0") == 0) {
    fault_fdiv0();
  } else {
    vexsh_printf(job, "Usage: %s [res|pre|dat|und|swi|div0|fdiv0]\n", argv[0]);
    return -1;
  }
  // Reached only when the chosen fault did not stop the task, for example a floating-point
  // division that simply gave infinity.
  return 0;
}

int vexsh_cmd_reboot(vexsh_job_t *job, int argc, char **argv)
{
  // The word "yes" is demanded so that the bare command name cannot restart the machine by
  // accident.
  if (argc != 2 || strcmp(argv[1], "yes") != 0) {
    vexsh_printf(job, "Usage: reboot [yes]\n");
    return -1;
  }
  vexsh_printf(job, "rebooting...\r\n\r\n\r\n");
  (void)vexsh_flush(job);
  // The order matters. The message is flushed while interrupts still run; then they go off so that
  // no handler dirties the cache again; then the cached data is written back, because the reset
  // would lose it.
  cpu_disable_irq_fiq();
  dcache_flush_icache_inv_all();
  rct_soft_reset();
  return 0;
}

int vexsh_cmd_poweroff(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 2 || strcmp(argv[1], "yes") != 0) {
    vexsh_printf(job, "Usage: poweroff [yes]\n");
    return -1;
  }
  // The text has to be flushed before the call below, since nothing still buffered can be printed
  // once the power is gone.
  vexsh_printf(job, "powering off...\r\n\r\n\r\n");
  (void)vexsh_flush(job);
  rct_power_off();
  return 0;
}

int vexsh_cmd_reset(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 1) {
    vexsh_printf(job, "usage: %s\n", argv[0]);
    return -1;
  }
  // ESC c is the terminal's full reset. A console also gets a fresh line before it and 79 blanks
  // after it, one short of an 80-column line so that it does not wrap. Other outputs get just the
  // two bytes.
  if (job->out_flags & VEXSH_IO_CONSOLE) {
    vexsh_printf(job, "\r\n\033c");
    vexsh_printf(job, "%79s\r\n", "");
  } else {
    vexsh_printf(job, "\033c");
  }
  return 0;
}

int vexsh_cmd_ver(vexsh_job_t *job, int, char **)
{
  for (int i = 0; i < libver_count(); i++) {
    // Names are found by index but dates by name, so an index without a name has nothing to look
    // up and is passed over.
    const char *name = libver_get_name(i);
    if (!name)
      continue;
    // Libraries that start-up gave no build stamp are not registered.
    const char *date = libver_get_date(name);
    if (date)
      vexsh_printf(job, "%16s: %s\n", name, date);
  }
  uint32_t family = 0, revision = 0, sub = 0;
  get_chip_version(&family, &revision, &sub);
  // The three numbers are joined into one string first, so that the chip row can use the same
  // 16-character name column as the libraries.
  char chip[32];
  snprintf(chip, sizeof chip, "%u.%u.%u", unsigned(family), unsigned(revision), unsigned(sub));
  vexsh_printf(job, "%16s: %s\n", "chip", chip);
  return 0;
}

int vexsh_cmd_yyinfo(vexsh_job_t *job, int, char **)
{
  // The figures come in pairs of made and released, and their difference is what is still alive:
  // 12 made and 11 freed leave one.
  const vexsh_counters_t *c = vexsh_get_counters();
  vexsh_printf(job, "cmd mallocs:\t%d\n", int(c->jobs_made));
  vexsh_printf(job, "cmd frees:\t%d\n", int(c->jobs_freed));
  // The two "env" rows show the shell's tree nodes, such as the one vexsh_cmd_time builds, and
  // come from their own functions instead of the counter record.
  vexsh_printf(job, "env mallocs:\t%d\n", int(vexsh_nodes_made()));
  vexsh_printf(job, "env frees:\t%d\n", int(vexsh_nodes_freed()));
  vexsh_printf(job, "pipe mallocs:\t%d\n", int(c->pipes_made));
  vexsh_printf(job, "pipe frees:\t%d\n", int(c->pipes_deleted));
  vexsh_printf(job, "file opens:\t%d\n", int(c->files_opened));
  vexsh_printf(job, "file closes:\t%d\n", int(c->files_closed));
  return 0;
}

// Takes any arguments and does nothing; the 0 lets a script that calls it carry on.
int vexsh_cmd_pref(vexsh_job_t *, int, char **) { return 0; }

}  // extern "C"
