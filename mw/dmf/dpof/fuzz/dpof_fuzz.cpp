// Fuzz target of the print-order reader: each input is the text of an
// AUTPRINT.MRK. Every picture handed over lies inside the input and has a
// path of at least one character; a read that took every picture answers
// their number.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "mw/dmf/dpof/dpof.h"

extern "C" int printk(const char *fmt, ...)
{
  if (getenv("DPOF_FUZZ_PRINT")) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
  }
  return 0;
}

namespace {

struct span {
  const char *begin, *end;
  int pictures;
};

int add(void *user, const char *path, uint32_t len, uint32_t, uint32_t type_word)
{
  auto s = static_cast<span *>(user);
  if (path < s->begin || path + len > s->end || len == 0 || (type_word & 0x1fffff) != 0)
    abort();
  s->pictures++;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  auto text = reinterpret_cast<const char *>(data);
  span s = {text, text + size, 0};
  if (dpof_parse(text, uint32_t(size), add, &s) != s.pictures)
    abort();
  return 0;
}
