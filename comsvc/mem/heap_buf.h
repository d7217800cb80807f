// A buffer from get_align_buf that goes back when it leaves its scope.
#pragma once

#include <stdint.h>

#include "comsvc/mem/mem.h"

class heap_buf {
public:
  heap_buf() = default;
  // A 32-byte aligned cached HEAP buffer of size bytes (p null when none).
  explicit heap_buf(uint32_t size, uint32_t align = 32) { (void)get(size, align); }
  ~heap_buf() { (void)release(); }
  heap_buf(const heap_buf &) = delete;
  heap_buf &operator=(const heap_buf &) = delete;

  // Replaces the buffer; true when one was had, and for size 0.
  bool get(uint32_t size, uint32_t align = 32)
  {
    (void)release();
    if (size && get_align_buf(&p, &raw_, size, align, 1) != 0)
      p = raw_ = nullptr;
    return !size || p;
  }
  // Gives the buffer back: 0, or the pool's failure.
  int release()
  {
    int rc = raw_ ? rel_align_buf(raw_, 1) : 0;
    p = raw_ = nullptr;
    return rc;
  }
  uint8_t *bytes() const { return static_cast<uint8_t *>(p); }

  void *p = nullptr;  // the aligned buffer

private:
  void *raw_ = nullptr;
};
