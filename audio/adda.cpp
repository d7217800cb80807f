// Codec register access. The codec driver comes with the audio hardware
// layer; until then no register can be reached.
#include "audio/adda.h"

extern "C" {

int adda_reg_read(adda_reg_rd_t *req)
{
  if (req && req->value)
    *req->value = 0;
  return -1;
}

int adda_reg_write(adda_reg_wr_t *) { return -1; }

}  // extern "C"
