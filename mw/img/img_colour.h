// The colour records of the video and still sets: the RGB-to-RGB matrix,
// the gamma tables and the RGB-to-YUV record, stored by the Image
// Manager's messages and issued to the DSP for the set in force; and the
// colour adjustment (brightness, contrast, saturation, hue) with the
// picture effect, which turn a set's RGB-to-YUV record into the matrix the
// DSP gets.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IMG_RGB_TO_RGB_SIZE 18  // nine 16-bit values
#define IMG_GAMMA_SIZE 1540     // R, G, B tables of 256 16-bit entries, four more bytes
#define IMG_RGB_TO_YUV_SIZE 24

// The colour adjustment record, 8 bytes.
typedef struct img_color_adj {
  int16_t brightness;   // -255..255, added to the Y offset
  uint16_t contrast;    // 0..255, 64 = 1.0 (scales the Y row)
  uint16_t saturation;  // 0..255, 64 = 1.0 (scales the U and V rows)
  int16_t hue;          // -15..15 steps of 2 degrees (turns the U and V rows)
} img_color_adj_t;
static_assert(sizeof(img_color_adj_t) == 8, "the colour adjustment record is 8 bytes");

#define IMG_HUE_STEPS 31  // hue -15..15

// The picture effect byte of the image configuration.
enum img_picture_effect_t : uint8_t {
  IMG_EFFECT_NONE = 0,
  IMG_EFFECT_POSTERISE = 1,  // gamma in steps of four entries (the colour matrix: U, V x 80 / 64)
  IMG_EFFECT_SEPIA = 2,
  IMG_EFFECT_NEGATIVE = 3,
  IMG_EFFECT_MONO = 4,
  IMG_EFFECT_VIVID = 5,
};

// The RGB-to-YUV record as values: nine matrix values (rows Y, U, V), then
// the Y, U and V offsets.
#define IMG_YUV_VALUES 12

// The working matrix of a base record under the adjustment and effect:
// the Y row times contrast / 64, the U and V rows turned by the hue and
// times the saturation (cos and sin of the hue, in 1/2048, times the
// saturation / 2048; the products shifted right by 6), the brightness
// added to the Y offset; then the effect (posterise_uv: effect 1 scales U
// and V by 80 / 64 instead of leaving them). The adjustment's values are
// taken clamped to their ranges.
void img_color_work(const int16_t base[IMG_YUV_VALUES], const img_color_adj_t *adj, uint8_t effect,
                    int posterise_uv, int16_t out[IMG_YUV_VALUES]);
// The adjustment with each value clamped to its range.
img_color_adj_t img_color_adj_clamp(const img_color_adj_t *adj);

// The default RGB-to-YUV record in both sets and the neutral adjustment
// (0, 64, 64, 0); no gamma stored.
void img_colour_init(void);

// Mode 4 selects the still set, any other mode the video set. The apply
// operations store the record and issue it when its set is the one in force
// (the still set while the image mode is the still mode): 0, -1 for no
// record or a refused command.
int img_apply_rgb_to_rgb(uint8_t mode, const void *rec18);
// Posterised under effect 1 (the stored tables stay as given). A set whose
// gamma was never given issues none.
int img_apply_color_table(uint8_t mode, const void *rec1540);
// Stores the record as the set's base and issues its working matrix (under
// effect 1 with the gamma posterised and issued again).
int img_apply_rgb_to_yuv(uint8_t mode, const void *rec24);
// The same with effect 1 scaling U and V by 80 / 64; no gamma.
int img_apply_color_matrix(uint8_t mode, const void *rec24);
// Recomputes and issues the RGB-to-YUV matrix and the gamma of the set.
int img_apply_color_all(uint8_t mode);
// Stores the adjustment (clamped) and recomputes the current mode's set.
int img_apply_color_preset(const void *rec8);
// Replace brightness, contrast, saturation or hue and apply the record.
int img_apply_color_preset1(int16_t brightness);
int img_apply_color_preset2(uint16_t contrast);
int img_apply_color_preset3(uint16_t saturation);
int img_apply_color_preset4(int16_t hue);
// Copy the set's stored record out: 0, -1 for no buffer.
int img_get_color_matrix(uint8_t mode, void *out18);
int img_get_gamma_table(uint8_t mode, void *out1540);
int img_get_rgb_to_yuv_matrix(uint8_t mode, void *out24);
// The adjustment record in force: 0, -1 for no buffer.
int img_get_color_preset(void *out8);

#ifdef __cplusplus
}
#endif
