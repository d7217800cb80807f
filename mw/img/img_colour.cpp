// The colour records of the video and still sets, kept as their messages
// give them, and the matrix the DSP gets from a set's RGB-to-YUV record
// under the colour adjustment and the picture effect.
#include "mw/img/img_colour.h"

#include <string.h>

#include "base/byteorder.h"
#include "iav/img/img_dsp.h"
#include "mw/img/img_params.h"
#include "mw/img/img_mgr.h"

namespace {

struct colour_set {
  uint8_t rgb[IMG_RGB_TO_RGB_SIZE];
  uint8_t gamma[IMG_GAMMA_SIZE];
  uint8_t yuv[IMG_RGB_TO_YUV_SIZE];
  uint8_t has_gamma;  // a gamma was given: the DSP gets none before
};
colour_set sets[2];  // video, still
img_color_adj_t adj;

constexpr img_color_adj_t ADJ_NEUTRAL = {0, 64, 64, 0};
// BT.601 in 1/1024 (studio range), offsets 16, 128, 128.
constexpr int16_t YUV_DEFAULT[IMG_YUV_VALUES] = {218, 732, 74, -120, -403, 523, 523, -475, -48, 16, 128, 128};

// cos and sin of the hue steps -15..15 (2 degrees each) in 1/2048.
constexpr int16_t HUE_COS[IMG_HUE_STEPS] = {1774, 1808, 1841, 1871, 1899, 1924, 1948, 1969, 1987, 2003, 2017,
                                            2028, 2037, 2043, 2047, 2048, 2047, 2043, 2037, 2028, 2017, 2003,
                                            1987, 1969, 1948, 1924, 1899, 1871, 1841, 1808, 1774};
constexpr int16_t HUE_SIN[IMG_HUE_STEPS] = {-1024, -961, -898, -833, -767, -700, -633, -565, -495, -426, -356,
                                            -285,  -214, -143, -71,  0,    71,   143,  214,  285,  356,  426,
                                            495,   565,  633,  700,  767,  833,  898,  961,  1024};

constexpr int GAMMA_ENTRIES = 3 * 256;  // 16-bit entries of the R, G and B tables
constexpr int SEPIA_SHIFT = 25;         // the U offset down, the V offset up
constexpr int NEGATIVE_LIFT = 145;      // per 1024 of the Y row's sum

colour_set &set_of(uint8_t mode) { return sets[mode == IMG_MODE_STILL ? 1 : 0]; }
bool in_force(uint8_t mode) { return (mode == IMG_MODE_STILL) == (img_config.mode == IMG_MODE_STILL); }

int16_t clamp16(int v, int lo, int hi) { return int16_t(v < lo ? lo : v > hi ? hi : v); }

void values_of(const uint8_t *rec, int16_t *v)
{
  for (int i = 0; i < IMG_YUV_VALUES; i++)
    v[i] = int16_t(get_le16(rec + 2 * i));
}
void record_of(const int16_t *v, uint8_t *rec)
{
  for (int i = 0; i < IMG_YUV_VALUES; i++)
    put_le16(rec + 2 * i, uint16_t(v[i]));
}

// The set's working matrix to the DSP (range checked) when the set is in
// force.
int issue_yuv(uint8_t mode, int posterise_uv)
{
  if (!in_force(mode))
    return 0;
  int16_t base[IMG_YUV_VALUES], work[IMG_YUV_VALUES];
  values_of(set_of(mode).yuv, base);
  img_color_work(base, &adj, img_config.effect, posterise_uv, work);
  uint8_t rec[IMG_RGB_TO_YUV_SIZE];
  record_of(work, rec);
  return img_dsp_rgb_to_yuv(rec);
}

// The set's gamma to the DSP when the set is in force, posterised under
// effect 1 (every group of four entries takes the first one's value).
int issue_gamma(uint8_t mode)
{
  const colour_set &s = set_of(mode);
  if (!in_force(mode) || !s.has_gamma)
    return 0;
  if (img_config.effect != IMG_EFFECT_POSTERISE)
    return img_dsp_gamma_curve(s.gamma);
  static uint8_t poster[IMG_GAMMA_SIZE];
  memcpy(poster, s.gamma, sizeof poster);
  for (int i = 0; i < GAMMA_ENTRIES; i++) {
    int first = 2 * (i & ~3);
    poster[2 * i] = s.gamma[first];
    poster[2 * i + 1] = s.gamma[first + 1];
  }
  return img_dsp_gamma_curve(poster);
}

int apply_adj(const img_color_adj_t &a)
{
  adj = img_color_adj_clamp(&a);
  return img_apply_color_all(img_config.mode);
}

// The record with one value replaced, applied.
template <typename T>
int replace(T img_color_adj_t::*field, T value)
{
  img_color_adj_t a = adj;
  a.*field = value;
  return apply_adj(a);
}

}  // namespace

extern "C" {

img_color_adj_t img_color_adj_clamp(const img_color_adj_t *a)
{
  img_color_adj_t c = *a;
  c.brightness = clamp16(a->brightness, -255, 255);
  c.contrast = uint16_t(a->contrast > 255 ? 255 : a->contrast);
  c.saturation = uint16_t(a->saturation > 255 ? 255 : a->saturation);
  c.hue = clamp16(a->hue, -(IMG_HUE_STEPS / 2), IMG_HUE_STEPS / 2);
  return c;
}

void img_color_work(const int16_t base[IMG_YUV_VALUES], const img_color_adj_t *in, uint8_t effect,
                    int posterise_uv, int16_t out[IMG_YUV_VALUES])
{
  const img_color_adj_t a = img_color_adj_clamp(in);
  int w[IMG_YUV_VALUES];
  int kc = HUE_COS[a.hue + IMG_HUE_STEPS / 2] * a.saturation / 2048;
  int ks = HUE_SIN[a.hue + IMG_HUE_STEPS / 2] * a.saturation / 2048;
  for (int i = 0; i < 3; i++) {
    int u = base[3 + i], v = base[6 + i];
    w[i] = (base[i] * a.contrast) >> 6;
    w[3 + i] = (u * kc + v * ks) >> 6;
    w[6 + i] = (v * kc - u * ks) >> 6;
  }
  w[9] = base[9] + a.brightness;
  w[10] = base[10];
  w[11] = base[11];
  auto uv_times = [&w](int num) {
    for (int i = 3; i < 9; i++)
      w[i] = w[i] * num / 64;
  };
  switch (effect) {
  case IMG_EFFECT_POSTERISE:
    if (posterise_uv)
      uv_times(80);
    break;
  case IMG_EFFECT_SEPIA:
    uv_times(0);
    w[10] -= SEPIA_SHIFT;
    w[11] += SEPIA_SHIFT;
    break;
  case IMG_EFFECT_NEGATIVE: {
    int sum = w[0] + w[1] + w[2];
    for (int i = 0; i < 9; i++)
      w[i] = -w[i];
    w[9] += sum * NEGATIVE_LIFT / 1024;
    break;
  }
  case IMG_EFFECT_MONO: uv_times(0); break;
  case IMG_EFFECT_VIVID: uv_times(96); break;
  default: break;
  }
  for (int i = 0; i < IMG_YUV_VALUES; i++)
    out[i] = clamp16(w[i], INT16_MIN, INT16_MAX);
}

void img_colour_init(void)
{
  memset(sets, 0, sizeof sets);
  for (colour_set &s : sets)
    record_of(YUV_DEFAULT, s.yuv);
  adj = ADJ_NEUTRAL;
}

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
  s.has_gamma = 1;
  // The DSP takes the three tone curves; the four bytes behind them stay
  // with the record.
  return issue_gamma(mode);
}

int img_apply_rgb_to_yuv(uint8_t mode, const void *rec24)
{
  colour_set &s = set_of(mode);
  if (img_rec_copy(s.yuv, rec24, sizeof s.yuv) != 0)
    return -1;
  int rc = issue_yuv(mode, 0);
  if (rc == 0 && img_config.effect == IMG_EFFECT_POSTERISE)
    rc = issue_gamma(mode);
  return rc;
}

int img_apply_color_matrix(uint8_t mode, const void *rec24)
{
  colour_set &s = set_of(mode);
  if (img_rec_copy(s.yuv, rec24, sizeof s.yuv) != 0)
    return -1;
  return issue_yuv(mode, 1);
}

int img_apply_color_all(uint8_t mode)
{
  int rc = issue_yuv(mode, 0);
  int rg = issue_gamma(mode);
  return rc != 0 ? rc : rg;
}

int img_apply_color_preset(const void *rec8)
{
  if (rec8 == nullptr)
    return -1;
  img_color_adj_t a;
  memcpy(&a, rec8, sizeof a);
  return apply_adj(a);
}

int img_apply_color_preset1(int16_t brightness) { return replace(&img_color_adj_t::brightness, brightness); }
int img_apply_color_preset2(uint16_t contrast) { return replace(&img_color_adj_t::contrast, contrast); }
int img_apply_color_preset3(uint16_t saturation) { return replace(&img_color_adj_t::saturation, saturation); }
int img_apply_color_preset4(int16_t hue) { return replace(&img_color_adj_t::hue, hue); }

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
int img_get_color_preset(void *out8) { return img_rec_copy(out8, &adj, sizeof adj); }

}  // extern "C"
