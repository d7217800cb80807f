// Start-up entries of the DSP interface. The microcode loader's task and
// flag and the DSP interface's tasks come with the DSP interface module;
// until then nothing is created and the DSP stays unbooted.
#include "iav/iav.h"

int ucld_init(void)
{
  return 0;
}

ID ucld_flag_id(void)
{
  return 0;
}

int iav_init(uint32_t, uint32_t, uint32_t)
{
  return 0;
}
