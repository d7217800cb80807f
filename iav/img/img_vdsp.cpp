// The image pipeline's VDSP state: the preprocessing record of the last
// set-up (kept as given and as a copy), the period count and the field word.
#include "iav/img/img_vdsp.h"

volatile uint32_t img_vdsp_frame_word;
volatile uint32_t img_vdsp_count;

namespace {
const video_preproc_t *last_timing;
video_preproc_t timing_copy;
uint32_t timing_calls;
volatile uint32_t vdsp_field;
}  // namespace

void img_set_vdsp_timing(const video_preproc_t *rec)
{
  last_timing = rec;
  if (rec != nullptr)
    timing_copy = *rec;
  timing_calls++;
}

const video_preproc_t *img_vdsp_timing_last(uint32_t *calls)
{
  if (calls)
    *calls = timing_calls;
  return last_timing;
}

const video_preproc_t *img_vdsp_timing(void) { return &timing_copy; }

uint32_t img_get_vdsp_field(void) { return vdsp_field; }
void img_set_vdsp_field(uint32_t value) { vdsp_field = value; }
