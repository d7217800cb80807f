// The DSP interface's information command ("t iavinfo"). The DSP interface
// comes with its own issue; until then there is nothing to report.
#include "comsvc/print/printk.h"
#include "iav/iav.h"

extern "C" int iav_cmd(struct vexsh_job *, int, char **)
{
  printk("iavinfo: the DSP interface is not running");
  return -1;
}
