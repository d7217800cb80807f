// What the command headers share: the command word's type and the 32-bit
// word form of a pointer argument or result, kept in one place so that the
// typed wrappers are the only code that converts.
#pragma once

#include <stdint.h>

typedef uint32_t mw_cmd_t;

// A pointer as a command argument.
inline int32_t mw_cmd_word(const void *p)
{
  return int32_t(reinterpret_cast<uintptr_t>(p));
}

// A command's answer that is an address (0 for none).
template <typename T>
inline T *mw_cmd_ptr(int32_t w)
{
  return reinterpret_cast<T *>(uintptr_t(uint32_t(w)));
}
