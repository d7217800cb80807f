// The recorder's still-end function as the per-frame kernel calls it.
#include "mw/img/img_rec_hook.h"

#include "mw/cmd/mw_cmd_rec.h"
#include "mw/mw.h"

namespace {
img_still_end_fn still_end;
}

int img_set_still_end_hook(img_still_end_fn fn)
{
  still_end = fn;
  return 0;
}

int img_still_end(void)
{
  if (still_end)
    return still_end();
  (void)mw_rec_cmd(MW_REC_NOTIFY_ENC_STOPPED, 0, 0);
  return 0;
}
