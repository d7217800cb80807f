// Start-up entries of the middleware. The registries, the asynchronous
// operation manager and the two tasks come with the middleware module;
// until then nothing is registered or created.
#include "mw/mw_start.h"

int mw_init(void)
{
  return 0;
}

int host_ctrl_mgr_init(void)
{
  return 0;
}

int motion_detect_ctrl_init(void)
{
  return 0;
}
