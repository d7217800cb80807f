// The middleware command word and the one place where a pointer argument
// becomes a command's 32-bit parameter and back. The command headers of
// mw/cmd build their typed wrappers on these; the managers' entry functions
// read their pointer parameters with mw_cmd_ptr.
#pragma once

#include <stdint.h>

// Top byte: the family (0xb0 system ... 0xc1 extension); the rest is the
// family's own.
typedef uint32_t mw_cmd_t;

// A pointer as a command parameter (the board is 32-bit, so it fits).
inline int32_t mw_cmd_arg(const volatile void *p) { return int32_t(reinterpret_cast<uintptr_t>(p)); }

// A function pointer as a command parameter.
template <typename R, typename... A>
inline int32_t mw_cmd_arg(R (*fn)(A...))
{
  return int32_t(reinterpret_cast<uintptr_t>(fn));
}

// A command parameter (or a word of a parameter record) read back as the
// pointer it carries.
template <typename T>
inline T *mw_cmd_ptr(uint32_t word)
{
  return reinterpret_cast<T *>(uintptr_t(word));
}

// A command parameter read back as the function pointer it carries.
template <typename F>
inline F mw_cmd_fn(uint32_t word)
{
  return reinterpret_cast<F>(uintptr_t(word));
}
