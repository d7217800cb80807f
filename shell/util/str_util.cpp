// Case-insensitive comparisons, the data-queue receive helper and the
// system time in milliseconds.
#include "shell/util/str_util.h"

namespace {

// Small helpers for the shell: comparisons that fold only the letters A to Z, a queue receive that
// turns kernel errors into -1, a strict number parser and the system clock. They share no state.
int lower(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

}  // namespace

extern "C" {

int str_nicmp(const char *a, const char *b, int n)
{
  for (int i = 0; i < n; i++) {
    int ca = lower(static_cast<unsigned char>(a[i]));
    int cb = lower(static_cast<unsigned char>(b[i]));
    if (ca != cb)
      return ca > cb ? 1 : -1;
    if (ca == 0)
      return 0;
  }
  return 0;
}

int str_icmp(const char *a, const char *b) { return str_nicmp(a, b, 0x7fffffff); }

int rcv_dtq_word(ID dtq, uint32_t *word, VP_INT *tmp)
{
  VP_INT local = 0;
  // The kernel call needs somewhere to store the word, so a local stands in when the caller passes
  // no tmp.
  VP_INT *slot = tmp ? tmp : &local;
  if (rcv_dtq(dtq, slot) != E_OK)
    return -1;
  if (word)
    *word = uint32_t(*slot);
  return 0;
}

int str_to_count(const char *str, uint32_t max, uint32_t *out)
{
  if (!str || !*str)
    return -1;
  uint32_t base = 10;
  if (str[0] == '0' && str[1] == 'x') {
    base = 16;
    str += 2;
    if (!*str)
      return -1;
  }
  // v is at most max before each step, so v * 16 + 15 fits 64 bits and the check sees the true
  // value.
  uint64_t v = 0;
  for (const char *p = str; *p; p++) {
    uint32_t d;
    if (*p >= '0' && *p <= '9')
      d = uint32_t(*p - '0');
    else if (base == 16 && *p >= 'a' && *p <= 'f')
      d = uint32_t(*p - 'a' + 10);
    else
      return -1;
    v = v * base + d;
    if (v > max)
      return -1;
  }
  if (out)
    *out = uint32_t(v);
  return 0;
}

uint32_t sys_time_ms(void)
{
  SYSTIM t{};
  (void)get_tim(&t);
  return uint32_t(t.ltime);
}

}  // extern "C"
