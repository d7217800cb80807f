// The colour records of the video and still sets, kept as their messages
// give them and issued to the DSP for the set in force.
#include "mw/img/img_colour.h"

#include "iav/img/img_dsp.h"
#include "mw/img/img_params.h"
#include "mw/img/img_mgr.h"

namespace {

struct colour_set {
  uint8_t rgb[IMG_RGB_TO_RGB_SIZE];
  uint8_t gamma[IMG_GAMMA_SIZE];
  uint8_t yuv[IMG_RGB_TO_YUV_SIZE];
};
colour_set sets[2];  // video, still

colour_set &set_of(uint8_t mode) { return sets[mode == IMG_MODE_STILL ? 1 : 0]; }
bool in_force(uint8_t mode) { return (mode == IMG_MODE_STILL) == (img_config.mode == IMG_MODE_STILL); }

}  // namespace

extern "C" {

int img_apply_rgb_to_rgb(uint8_t mode, const void *rec18)
{
  colour_set &s = set_of(mode);
  if (img_rec_copy(s.rgb, rec18, sizeof s.rgb) != 0)
    return -1;
  return in_force(mode) ? img_dsp_rgb_to_rgb(s.rgb) : 0;
}

int img_apply_color_table(uint8_t mode, const void *rec1540)
{
  colour_set &s = set_of(mode);
  if (img_rec_copy(s.gamma, rec1540, sizeof s.gamma) != 0)
    return -1;
  // The DSP takes the three tone curves; the four bytes behind them stay
  // with the record.
  return in_force(mode) ? img_dsp_gamma_curve(s.gamma) : 0;
}

int img_apply_rgb_to_yuv(uint8_t mode, const void *rec24)
{
  colour_set &s = set_of(mode);
  if (img_rec_copy(s.yuv, rec24, sizeof s.yuv) != 0)
    return -1;
  return in_force(mode) ? img_dsp_rgb_to_yuv(s.yuv) : 0;
}

int img_get_color_matrix(uint8_t mode, void *out18)
{
  return img_rec_copy(out18, set_of(mode).rgb, IMG_RGB_TO_RGB_SIZE);
}
int img_get_gamma_table(uint8_t mode, void *out1540)
{
  return img_rec_copy(out1540, set_of(mode).gamma, IMG_GAMMA_SIZE);
}
int img_get_rgb_to_yuv_matrix(uint8_t mode, void *out24)
{
  return img_rec_copy(out24, set_of(mode).yuv, IMG_RGB_TO_YUV_SIZE);
}

}  // extern "C"
