// The image's filter records, kept as their messages give them and issued
// to the DSP.
#include "mw/img/img_filters.h"

#include "iav/img/img_dsp.h"
#include "mw/img/img_params.h"

namespace {

// Static storage, so every field reads as zero until its setter first runs. Only the setters below
// write it, and img_kernel_reset leaves it alone, so values last across a kernel reset.
struct filters {
  uint8_t luma_direction;  // kept before the sharpness record
  uint8_t sharpness[IMG_LUMA_SHARPNESS_SIZE];
  uint8_t cfa_noise[IMG_CFA_NOISE_SIZE];
  uint16_t dgain_sat;
  uint8_t chroma_median;
  uint8_t resampler[2];
  uint8_t leakage[IMG_CFA_LEAKAGE_SIZE];
} f;

// Folds the DSP calls' results into this interface's two codes: a positive result also counts as
// success, so 3 gives 0 and -5 gives -1.
int ok(int rc) { return rc >= 0 ? 0 : -1; }

}  // namespace

extern "C" {

int img_set_luma_sharpness(const void *rec11)
{
  // The copy must succeed first; when it fails, no DSP command goes out. The command takes the
  // stored bytes, not the caller's buffer.
  return img_rec_copy(f.sharpness, rec11, sizeof f.sharpness) == 0 ? ok(img_dsp_luma_sharpness(f.sharpness))
                                                                   : -1;
}

int img_set_cfa_noise_filter(const void *rec10)
{
  return img_rec_copy(f.cfa_noise, rec10, sizeof f.cfa_noise) == 0 ? ok(img_dsp_cfa_noise_filter(f.cfa_noise))
                                                                   : -1;
}

int img_set_digital_gain_sat_level(uint16_t level)
{
  // Stored before the command is issued, so a refused level is still read back, and
  // frame_raw_reprocess sends it again.
  f.dgain_sat = level;
  return ok(img_dsp_digital_gain_sat_level(level));
}

int img_set_chroma_median_filter(uint8_t on)
{
  f.chroma_median = on;
  return ok(img_dsp_chroma_median_filter(on));
}

int img_set_luma_direction_filter(uint8_t strength)
{
  f.luma_direction = strength;
  return ok(img_dsp_luma_direction_filter(strength));
}

int img_set_main_resampler_bandwidth(const void *rec2)
{
  if (img_rec_copy(f.resampler, rec2, sizeof f.resampler) != 0)
    return -1;
  // The two bytes go out as separate arguments, luma first.
  return ok(img_dsp_main_resampler(f.resampler[0], f.resampler[1]));
}

int img_set_cfa_leakage_filter(const void *rec9)
{
  return img_rec_copy(f.leakage, rec9, sizeof f.leakage) == 0 ? ok(img_dsp_cfa_leakage(f.leakage)) : -1;
}

// The getters return the last stored request, which the DSP may have refused.
int img_get_luma_sharpness(void *out11) { return img_rec_copy(out11, f.sharpness, sizeof f.sharpness); }
int img_get_cfa_noise_filter(void *out10) { return img_rec_copy(out10, f.cfa_noise, sizeof f.cfa_noise); }
int img_get_digital_gain_sat_level(uint16_t *out)
{
  return img_rec_copy(out, &f.dgain_sat, sizeof f.dgain_sat);
}
int img_get_chroma_median_filter(uint8_t *out) { return img_rec_copy(out, &f.chroma_median, 1); }
int img_get_luma_direction_filter(uint8_t *out) { return img_rec_copy(out, &f.luma_direction, 1); }
int img_get_main_resampler_bandwidth(void *out2)
{
  return img_rec_copy(out2, f.resampler, sizeof f.resampler);
}
// Unlike the sharpness and noise records, frame_raw_reprocess does not send this one again.
int img_get_cfa_leakage_filter(void *out9) { return img_rec_copy(out9, f.leakage, sizeof f.leakage); }

}  // extern "C"
