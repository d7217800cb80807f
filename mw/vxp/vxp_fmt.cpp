// Public format parameter call: the parameter ids the application sets.
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/vxp/vxp.h"

namespace {

// Lets an application set a format parameter only when its id lies in one of the APP_PARAMS
// ranges; the id and value then travel in a three-word record to the format dispatcher, and
// another id returns -1 without reaching it.
struct range {
  uint32_t first, last;
};
// Both bounds are inclusive, so a single id such as 0xb3008010 stands as first and last.
constexpr range APP_PARAMS[] = {
    {0xb3008001u, 0xb3008004u},
    {0xb3008008u, 0xb300800du},
    {0xb3008010u, 0xb3008010u},
    {0xb3008013u, 0xb3008015u},
    {0xb3008017u, 0xb3008017u},
    {MW_FMT_SET_PANORAMA, MW_FMT_SET_THUMB_RESERVE},
    {0xb3008028u, MW_FMT_SET_ISO_TAG_DISABLE},
    {0xb300802cu, MW_FMT_SET_ISO_TAG_ENABLE},
};

bool app_param(uint32_t id)
{
  for (const range &r : APP_PARAMS)
    if (id >= r.first && id <= r.last)
      return true;
  return false;
}

}  // namespace

int VXP_fmt_set_param(int32_t format, uint32_t param, uint32_t value)
{
  if (!app_param(param))
    return -1;
  const uint32_t rec[3] = {0, param, value};
  return mw_format_dispatch(MW_FMT_SET_PARAM, format, mw_cmd_arg(rec));
}
