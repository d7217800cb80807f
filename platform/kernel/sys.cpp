// System state: ready-queue rotation, the running task's id, CPU lock,
// dispatch disable and the state queries.
//
// The CPU lock of a task (loc_cpu) holds off interrupt delivery and
// dispatching until unl_cpu; services that do not wait stay callable under
// it (the firmware signals flags from inside its CPU-locked sections).
// Inside a handler the lock (iloc_cpu) lasts at most until the handler
// returns.
#include "platform/kernel/kernel_internal.h"

namespace kern {

namespace {

bool task_level() { return g_ctx == CTX_TASK || g_ctx == CTX_KSTART; }

ER rotate(PRI tskpri)
{
  if (tskpri == TPRI_SELF) {
    if (!in_task())
      return E_PAR;
    tskpri = g_current->bpri;
  }
  if (tskpri < TMIN_TPRI || tskpri > TMAX_TPRI)
    return E_PAR;
  ready_rotate(tskpri);
  return E_OK;
}

void lock(bool on)
{
  if (task_level())
    g_cpu_locked = on;
  else
    g_hlock = on;
}

// Leaving the CPU lock in a task is a dispatch point: interrupts held off
// by the lock are delivered now.
ER unlocked()
{
  if (g_ctx == CTX_TASK)
    dispatch_point();
  return E_OK;
}

}  // namespace

}  // namespace kern

using namespace kern;

ER rot_rdq(PRI tskpri)
{
  return svc_call(svc_enter(SVC_TASK), [&] { return rotate(tskpri); });
}

ER irot_rdq(PRI tskpri)
{
  return svc_call(svc_enter(SVC_ANY), [&] { return rotate(tskpri); });
}

ER get_tid(ID *p_tskid)
{
  return svc_call(svc_enter(A_TASK), [&] {
    if (!p_tskid)
      return E_PAR;
    *p_tskid = g_current->id;
    return E_OK;
  });
}

ER iget_tid(ID *p_tskid)
{
  return svc_call(svc_enter(SVC_ANY), [&] {
    if (!p_tskid)
      return E_PAR;
    *p_tskid = g_current ? g_current->id : TSK_NONE;
    return E_OK;
  });
}

ER loc_cpu(void)
{
  return svc_call(svc_enter(SVC_TASK), [&] {
    g_cpu_locked = true;
    return E_OK;
  });
}

ER iloc_cpu(void)
{
  return svc_call(svc_enter(SVC_ANY), [&] {
    lock(true);
    return E_OK;
  });
}

ER unl_cpu(void)
{
  return svc_call(svc_enter(SVC_TASK), [&] {
    g_cpu_locked = false;
    return unlocked();
  });
}

ER iunl_cpu(void)
{
  return svc_call(svc_enter(SVC_ANY), [&] {
    lock(false);
    return unlocked();
  });
}

ER dis_dsp(void)
{
  return svc_call(svc_enter(SVC_TASK), [&] {
    if (g_cpu_locked)
      return ctx_violation();
    g_dsp_disabled = true;
    return E_OK;
  });
}

ER ena_dsp(void)
{
  return svc_call(svc_enter(SVC_TASK), [&] {
    if (g_cpu_locked)
      return ctx_violation();
    g_dsp_disabled = false;
    return E_OK;
  });
}

BOOL sns_ctx(void) { return !(t_self && g_ctx == CTX_TASK); }

BOOL sns_loc(void)
{
  if (!t_self)
    return FALSE;
  return task_level() ? g_cpu_locked : g_hlock;
}

BOOL sns_dsp(void) { return t_self && g_dsp_disabled; }

BOOL sns_dpn(void) { return !t_self || g_ctx != CTX_TASK || g_cpu_locked || g_dsp_disabled; }
