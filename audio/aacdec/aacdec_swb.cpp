// Band offsets (from the tables shared with the encoder) and TNS band limits.
#include "aacdec.h"

#include "audio/aac_common/aac_swb.h"


// Two lookups keyed by the sampling-rate index and the window sequence: one returns a row of band
// offsets, the other the highest band TNS may reach.
const int16_t *aacdec_swb_offsets(const aacdec_ics_info_t *ics)
{
  const aac_swb_row_t *r = aac_swb_for_index(ics->sf_index & 15);
  return ics->window_sequence == AACDEC_EIGHT_SHORT ? r->short_offsets : r->long_offsets;
}

namespace {

const uint8_t tns_max_long[2][12] = {{31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39},
                                     {28, 28, 27, 26, 26, 26, 29, 29, 23, 23, 23, 19}};
const uint8_t tns_max_short[2][12] = {{9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14},
                                      {7, 7, 7, 6, 6, 6, 7, 7, 8, 8, 8, 7}};

}  // namespace

int aacdec_tns_max_band(const aacdec_ics_info_t *ics)
{
  int ssr = ics->profile == 2 ? 1 : 0;
  // The limit tables have 12 columns, so higher indices share the last one: index 13 reads column
  // 11.
  int i = ics->sf_index < 12 ? ics->sf_index : 11;
  return ics->window_sequence == AACDEC_EIGHT_SHORT ? tns_max_short[ssr][i] : tns_max_long[ssr][i];
}
