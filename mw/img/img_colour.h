// The colour records of the video and still sets: the RGB-to-RGB matrix,
// the gamma tables and the RGB-to-YUV record, stored by the Image
// Manager's messages and issued to the DSP for the set in force.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IMG_RGB_TO_RGB_SIZE 18  // nine 16-bit values
#define IMG_GAMMA_SIZE 1540     // R, G, B tables of 256 16-bit entries, four more bytes
#define IMG_RGB_TO_YUV_SIZE 24

// Mode 4 selects the still set, any other mode the video set. The apply
// operations store the record and issue it when its set is the one in force
// (the still set while the image mode is the still mode): 0, -1 for no
// record or a refused command.
int img_apply_rgb_to_rgb(uint8_t mode, const void *rec18);
int img_apply_color_table(uint8_t mode, const void *rec1540);
int img_apply_rgb_to_yuv(uint8_t mode, const void *rec24);
// Copy the set's stored record out: 0, -1 for no buffer.
int img_get_color_matrix(uint8_t mode, void *out18);
int img_get_gamma_table(uint8_t mode, void *out1540);
int img_get_rgb_to_yuv_matrix(uint8_t mode, void *out24);

#ifdef __cplusplus
}
#endif
