// The flash-I/O pin selection held for a scope: the flash-I/O lock is taken
// and the pins of a mode selected on entry, and the lock is released on
// every way out.
#pragma once

#include "fio/scardmgr/scardmgr.h"

class fio_select_guard {
public:
  explicit fio_select_guard(int mode) { (void)fio_select(mode, 1); }
  ~fio_select_guard() { (void)fio_release(1); }
  fio_select_guard(const fio_select_guard &) = delete;
  fio_select_guard &operator=(const fio_select_guard &) = delete;
};
