// The least of the recorder library that the mux manager needs: the free
// space of the active drive.
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw_sys.h"
#include "mw/rec/rec_seam.h"

uint32_t rec_get_free_space(void)
{
  int32_t slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  int32_t kb = slot < 0 ? 0 : VXP_system_cmd(MW_SYS_GET_FREE_SPACE, 'A' + slot, 0);
  return kb > 0 ? uint32_t(kb) : 0;
}
