// Scoped guards over the kernel's exclusion: the CPU lock, dispatch disable
// and a module mutex.
//
// Scoped CPU lock that nests: taken in the form of the calling context (task
// or interrupt handler) unless the caller already holds it, and released on
// every path only by the level that took it.
#pragma once

#include "platform/kernel/itron.h"

class cpu_lock_guard {
public:
  cpu_lock_guard()
  {
    if (sns_loc())
      return;
    ctx_ = sns_ctx();
    taken_ = (ctx_ ? iloc_cpu() : loc_cpu()) == E_OK;
  }
  ~cpu_lock_guard()
  {
    if (taken_)
      (void)(ctx_ ? iunl_cpu() : unl_cpu());
  }
  cpu_lock_guard(const cpu_lock_guard &) = delete;
  cpu_lock_guard &operator=(const cpu_lock_guard &) = delete;

private:
  bool taken_ = false;
  bool ctx_ = false;
};

// Scoped dispatch disable for task-context sections that must call kernel
// services (which the CPU lock forbids) without another task running in
// between. Nests like the CPU lock.
class dispatch_guard {
public:
  dispatch_guard()
  {
    if (!sns_ctx() && !sns_dsp())
      taken_ = dis_dsp() == E_OK;
  }
  ~dispatch_guard()
  {
    if (taken_)
      (void)ena_dsp();
  }
  dispatch_guard(const dispatch_guard &) = delete;
  dispatch_guard &operator=(const dispatch_guard &) = delete;

private:
  bool taken_ = false;
};

// Scoped module mutex: taken in task context when the module has created its
// mutex (id > 0) and the CPU lock is not held, released on every path. A
// module that is not initialised yet, or a caller in a handler, runs without
// it; held() tells which.
class mtx_guard {
public:
  explicit mtx_guard(ID id) : id_(id), held_(id > 0 && !sns_ctx() && !sns_loc() && loc_mtx(id) == E_OK) {}
  ~mtx_guard()
  {
    if (held_)
      (void)unl_mtx(id_);
  }
  bool held() const { return held_; }
  mtx_guard(const mtx_guard &) = delete;
  mtx_guard &operator=(const mtx_guard &) = delete;

private:
  ID id_;
  bool held_;
};
