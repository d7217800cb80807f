// Case-insensitive comparisons, the data-queue receive helper and the
// system time in milliseconds.
#include "shell/util/str_util.h"

namespace {

int lower(int c)
{
  return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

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

int str_icmp(const char *a, const char *b)
{
  return str_nicmp(a, b, 0x7fffffff);
}

int rcv_dtq_word(ID dtq, uint32_t *word, VP_INT *tmp)
{
  VP_INT local = 0;
  VP_INT *slot = tmp ? tmp : &local;
  if (rcv_dtq(dtq, slot) != E_OK)
    return -1;
  if (word)
    *word = uint32_t(*slot);
  return 0;
}

uint32_t sys_time_ms(void)
{
  SYSTIM t{};
  (void)get_tim(&t);
  return uint32_t(t.ltime);
}

}  // extern "C"
