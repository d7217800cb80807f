// The recorder's functions as the per-frame kernel calls them.
#include "mw/img/img_rec_hook.h"

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/mw.h"

namespace {
// Both pointers start out null as statics, so a call made before the recorder registers takes the
// path without a hook. Each holds one function: a second registration replaces the first.
img_still_end_fn still_end;
img_stm_post_fn stm_post;
}  // namespace

int img_set_still_end_hook(img_still_end_fn fn)
{
  still_end = fn;
  return 0;
}

int img_still_end(void)
{
  // The hook's result is returned unchanged; the fallback ignores the event's result and reports
  // 0.
  if (still_end)
    return still_end();
  (void)mw_rec_cmd(MW_REC_NOTIFY_ENC_STOPPED, 0, 0);
  return 0;
}

int img_set_stm_post_hook(img_stm_post_fn fn)
{
  stm_post = fn;
  return 0;
}

int img_stm_post(uint32_t code, uint32_t param, uint32_t target)
{
  // There is no direct route here as in img_still_end: without a post the message is dropped, not
  // kept for later.
  if (stm_post == nullptr) {
    printk("img_stm_post: no recorder state task for 0x%x", unsigned(code));
    return -1;
  }
  return stm_post(code, param, target);
}
