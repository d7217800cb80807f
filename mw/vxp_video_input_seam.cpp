// Until the public video-input call is built: the input mode is unknown.
#include "mw/mw.h"

int VXP_get_video_input_mode(uint8_t *mode)
{
  if (mode)
    *mode = 0xff;
  return 0;
}
