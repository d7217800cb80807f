/*
 * Copies the simulated DSP's current matrix state into unsigned words that tests can compare
 * whole.
 */
#include "tests/mw/plyr/dsp_matrix.h"

#include "sim/dsp/dsp_internal.h"

std::array<uint16_t, 12> plyrtest::dsp_rgb2yuv_words()
{
  const dsp_wire_rgb_to_yuv_t &m = dspsim::st.rgb2yuv;
  std::array<uint16_t, 12> w{};
  // Conversion keeps the low 16 bits, without range checks.
  for (int i = 0; i < 9; i++)
    w[size_t(i)] = uint16_t(m.matrix[i]);
  w[9] = uint16_t(m.y_offset);
  w[10] = uint16_t(m.u_offset);
  w[11] = uint16_t(m.v_offset);
  return w;
}
