// DSP mode query and the DSP buffer pool as the middleware sees them. The
// pool over DSP memory and the boot come with the DSP interface module;
// until then the DSP is not booted and the pool has nothing to give.
#include "iav/iav.h"

int iav_get_dsp_mode(void)
{
  return IAV_DSP_MODE_NONE;
}

int dsp_halt(void)
{
  return 0;
}

int iav_buf_alloc(void **, void **, uint32_t)
{
  return 1;
}

int iav_buf_free(void *)
{
  return -1;
}

uint32_t iav_buf_get_free_size(void)
{
  return 0;
}
