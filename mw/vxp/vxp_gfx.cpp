// Public graphics calls: the graphics manager's commands of the application
// and the parameters it sets.
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/vxp/vxp.h"

namespace {

// The parameter ids the application sets.
constexpr uint32_t GFX_PARAMS[] = {MW_GFX_PARAM_SW_SCALER, MW_GFX_PARAM_MAX_WIDTH, MW_GFX_PARAM_MAX_HEIGHT,
                                   MW_GFX_PARAM_0B, MW_GFX_PARAM_SW_SCALER2};

}  // namespace

int VXP_gfx_cmd(mw_cmd_t cmd, int32_t a1, int32_t a2)
{
  if (cmd < MW_GFX_CMD_FIRST || cmd > MW_GFX_CMD_LAST)
    return -1;
  return mw_gfx_cmd(cmd, a1, a2);
}

int VXP_gfx_cmd07(const void *rec) { return mw_gfx_cmd(MW_GFX_RESOURCES, mw_cmd_arg(rec), 0); }

int VXP_gfx_set_param(uint32_t id, int32_t value)
{
  for (uint32_t p : GFX_PARAMS)
    if (p == id)
      return mw_gfx_cmd(MW_GFX_SET, int32_t(id), value);
  return -1;
}

int VXP_gfx_get_string_width(int32_t string_id) { return mw_gfx_cmd(MW_GFX_GET_STRING_WIDTH, string_id, 0); }
