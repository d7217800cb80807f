// Division-by-zero trap entries: keep the interrupted registers for the
// fault dump, then end in the trap's fatal handler.
#include "comsvc/exc/exc.h"
#include "comsvc/exc/oops.h"
#include "comsvc/lowlevel/lowlevel.h"

void trap_save_regs(void *context)
{
  exc_regs_from_context(&exc_save_div0, context);
  exc_div0_trapped();
}

void trap_save_regs_fp(void *context)
{
  exc_regs_from_context(&exc_save_fp_div0, context);
  exc_fp_div0_trapped();
}
