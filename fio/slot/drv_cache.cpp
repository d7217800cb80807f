// Cache geometry of a drive driver from its boot option.
#include "fio/slot/drv_cache.h"

#include <stdlib.h>
#include <string.h>

#include "init/bootopt/boot_opts.h"

namespace {

// Decimal or 0x-hexadecimal; false for anything else.
bool parse_u32(const char *s, uint32_t *out)
{
  if (!s || !*s)
    return false;
  char *end = nullptr;
  bool hex = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  unsigned long v = strtoul(hex ? s + 2 : s, &end, hex ? 16 : 10);
  if (!end || *end || end == (hex ? s + 2 : s))
    return false;
  *out = uint32_t(v);
  return true;
}

}  // namespace

void drv_cache_option(const char *option, const uint16_t def[4], uint32_t v[4])
{
  for (int i = 0; i < 4; i++)
    v[i] = def[i];
  if (boot_option_count(option) != 4)
    return;
  uint32_t o[4];
  for (int i = 0; i < 4; i++)
    if (!parse_u32(boot_option_value(option, i + 1), &o[i]))
      return;
  if (o[0] < o[2] || o[1] < o[3] || o[0] + o[1] == 0 || o[0] > 0xffff || o[1] > 0xffff)
    return;
  memcpy(v, o, sizeof o);
}
