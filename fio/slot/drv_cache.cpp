// The FAT library's cache of a drive driver: geometry and buffers.
#include "fio/slot/drv_cache.h"

#include <stdlib.h>
#include <string.h>

#include "base/sector.h"
#include "comsvc/mem/mem.h"
#include "comsvc/bootopt/boot_opts.h"

namespace {

// Decides the size of the FAT library's cache for a drive and allocates its memory.
// drv_cache_setup takes the geometry from drv_cache_option, which prefers a valid boot option to
// the driver's defaults, then gets one aligned block for the pages and one for the control memory.
// If either fails, the cache keeps its geometry but has no buffers.
constexpr uint32_t CTRL_BYTES = 40;  // control memory per cache page

// Decimal or 0x-hexadecimal; false for anything else.
bool parse_u32(const char *s, uint32_t *out)
{
  if (!s || !*s)
    return false;
  char *end = nullptr;
  bool hex = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  unsigned long v = strtoul(hex ? s + 2 : s, &end, hex ? 16 : 10);
  // The number must have digits and reach the end of the string, so "0x" and "12k" are both
  // refused.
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
  // Values are parsed into a separate array, so a bad fourth value cannot leave v half replaced.
  uint32_t o[4];
  for (int i = 0; i < 4; i++)
    if (!parse_u32(boot_option_value(option, i + 1), &o[i]))
      return;
  if (o[0] < o[2] || o[1] < o[3] || o[0] + o[1] == 0 || o[0] > 0xffff || o[1] > 0xffff)
    return;
  memcpy(v, o, sizeof o);
}

int drv_cache_setup(const char *option, const uint16_t def[4], pf_cache_setting_t *cache, void **pages_raw,
                    void **ctrl_raw)
{
  uint32_t v[4];
  drv_cache_option(option, def, v);
  uint32_t n = v[0] + v[1];
  void *pages = nullptr, *ctrl = nullptr;
  *pages_raw = *ctrl_raw = nullptr;
  int rc = 0;
  if (get_align_buf(&pages, pages_raw, n * SECTOR_SIZE, 8, 1) != 0 ||
      get_align_buf(&ctrl, ctrl_raw, n * CTRL_BYTES, 8, 1) != 0) {
    // The page block may exist when the control block failed, so it is given back here.
    if (*pages_raw)
      rel_align_buf(*pages_raw, 1);
    pages = *pages_raw = nullptr;
    rc = -1;
  }
  *cache = {ctrl, pages, uint16_t(v[0]), uint16_t(v[1]), uint16_t(v[2]), uint16_t(v[3])};
  return rc;
}
