// Least stand-ins of what the middleware asks of the DSP interface until the
// DSP interface module brings them: the DSP is not booted and its buffer
// pool has nothing to give.
#include "iav/iav_mw_seam.h"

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
