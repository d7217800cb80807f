// Until the image pipeline takes the record over, the hand-over only keeps
// what it was given: the last record and the number of calls.
#include "iav/img/img_vdsp_seam.h"

volatile uint32_t img_vdsp_frame_word;

namespace {
const video_preproc_t *last_timing;
uint32_t timing_calls;
}  // namespace

void img_set_vdsp_timing(const video_preproc_t *rec)
{
  last_timing = rec;
  timing_calls++;
}

const video_preproc_t *img_vdsp_timing_last(uint32_t *calls)
{
  if (calls)
    *calls = timing_calls;
  return last_timing;
}
