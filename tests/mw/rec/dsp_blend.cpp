/*
 * Copies the simulated DSP's current blend state into plain, comparable records.
 */
#include "tests/mw/rec/dsp_blend.h"

#include "sim/dsp/dsp_internal.h"

std::vector<rectest::dsp_blend_area> rectest::dsp_blend_areas()
{
  std::vector<dsp_blend_area> v;
  for (const dsp_wire_osd_blend_t &a : dspsim::st.blend)
    v.push_back({a.osd_start_x, a.osd_start_y, a.osd_width, a.osd_height, a.osd_addr_y});
  return v;
}
