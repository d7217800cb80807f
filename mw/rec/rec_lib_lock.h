// A scoped hold of recorder lock bits: taken in the constructor, given back
// at the end of the scope when they were taken.
#pragma once

#include "comsvc/print/printk.h"
#include "mw/rec/rec_lib.h"

class rec_lock {
public:
  rec_lock(uint32_t bits, const char *who, int32_t ms = REC_LOCK_LONG_MS) : bits_(bits)
  {
    held_ = recorder_wait_flags(bits, ms) == 0;
    if (!held_)
      printk("%s: lock %x not taken\n", who, unsigned(bits));
  }
  ~rec_lock()
  {
    if (held_)
      (void)recorder_set_flags(bits_);
  }
  rec_lock(const rec_lock &) = delete;
  rec_lock &operator=(const rec_lock &) = delete;
  bool held() const { return held_; }

private:
  uint32_t bits_;
  bool held_;
};

// Waits until no other holder is inside the barrier's bits.
inline int rec_pass_barrier(uint32_t bits, int32_t ms)
{
  if (recorder_wait_flags(bits, ms) != 0)
    return -1;
  return recorder_set_flags(bits);
}
