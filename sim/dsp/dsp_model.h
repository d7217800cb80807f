// The DSP stand-in: plays the closed microcode behind the DSP interface on
// the virtual timeline. It serves the DSP's control registers, reads the
// init block, the command area and the VOUT block in DRAM, writes the status
// messages, the bit-stream rings and their descriptors, and raises the DSP's
// interrupt lines (VOUT 1, VIN 2, VDSP 3). Its pictures are real: encoded
// with libx264, composed for the video output, viewable as PNG or Y4M.
//
// Host settings (camsim options, the board monitor) are made between boots
// or from hardware context; everything else runs in event callbacks under
// the one CPU lock.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Attaches the stand-in (control registers, VIN block) in its power-on
// state: 0 or -1. Host settings stay as set.
int dsp_model_attach(void);
void dsp_model_reset(void);
// The board stopped (power off or reset): the output forgets the display
// settings it last read, so that a dump opened before the next power-on
// has the power-on size, rate and scan, not those of the last run.
void dsp_model_power_off(void);

// ---- Host settings ----------------------------------------------------------------------
// The picture source: a .y4m file (4:2:0 or 4:4:4 8-bit), looping; NULL or
// "" back to the built-in pattern. 0, or -1 with the reason printed.
int dsp_model_set_sensor(const char *path);
// The file at the video decoder's input (same formats): while the decoder
// drives the video input port its frames are the picture source, looping at
// the file's own rate, scaled to the pictures' size; NULL or "" closes it.
// 0, or -1 with the reason printed (the file in place stays).
int dsp_model_set_avin(const char *path);
// Writes every VOUT picture to a .y4m file (NULL stops): 0 or -1.
int dsp_model_set_vout_dump(const char *path);
// A host tap of every VOUT picture (planar 4:2:0, w x h), called in hardware
// context after each composition; it must copy what it keeps and return at
// once. NULL removes it.
typedef void (*dsp_vout_tap_fn)(const uint8_t *y, const uint8_t *u, const uint8_t *v, int w, int h);
void dsp_model_set_vout_tap(dsp_vout_tap_fn fn);
// Never reports idle when the microcode's version words are missing.
void dsp_model_set_strict(int on);
// libx264 preset name ("superfast" by default): 0, or -1 when unknown.
int dsp_model_set_x264_preset(const char *name);
// Replay: the encoder hands out the access units of a pre-encoded Annex B
// file (closed groups, one delimiter an access unit, starting on an IDR)
// one a frame, looping, instead of encoding; NULL encodes again. 0, or -1
// when the file cannot be read or split.
int dsp_model_set_replay(const char *path);
void dsp_model_set_threads(int n);

// What `dsp snap` writes: the VOUT screen, the preview, the encode picture
// or the last decoded picture.
typedef enum { DSP_SNAP_VOUT, DSP_SNAP_PREVIEW, DSP_SNAP_ENCODE, DSP_SNAP_DECODED } dsp_snap_t;
// Writes the picture as a PNG file (hardware context or between boots):
// 0, or -1 with the reason in err (at most errlen bytes).
int dsp_model_snap(const char *path, dsp_snap_t what, char *err, int errlen);

// `dsp fault KIND [ARG]` of the board monitor: 0, or -1 for an unknown
// kind or a bad argument (the reason in err).
int dsp_model_fault(const char *kind, const char *arg, char *err, int errlen);

// The closed-loop scene of the 3A (`dsp scene` of the board monitor): a
// brightness offset in EV and the illuminant's R, G, B gains (Q10; the
// default tint is 819, 1024, 1331). Once set, a .y4m source is a scene
// too: its colours are seen under the illuminant through the sensor's
// exposure and gain and the white-balance gains. off returns to the clip
// as it is and the default scene.
void dsp_model_scene_ev(int ev_q8);  // EV x 256
void dsp_model_scene_light(uint32_t r_q10, uint32_t g_q10, uint32_t b_q10);
// Mains lighting of the scene (50 or 60 Hz, 0 none): the light flickers
// at twice the mains frequency and each sensor row integrates it over its
// exposure, so banding shows unless the exposure is a multiple of the
// light's period.
void dsp_model_scene_mains(int hz);
void dsp_model_scene_off(void);
// The subject's distance as the focus position that is sharp (`dsp scene
// focus POS`; -1 none): with a motor lens the picture blurs by one pixel of
// radius per 8 focus positions away from it. `scene off` clears it.
void dsp_model_scene_focus(int pos);
int dsp_model_scene_focus_get(void);
// Lens shading on the scene's radiance (`dsp shading on|off`, --dsp-shading):
// a radial falloff 1 - 0.5 rho^2, rho the distance from the picture's
// centre over half its diagonal.
void dsp_model_set_shading(int on);
// Sensor defects in the raw picture: "x y value" lines of a file (raw
// pixels of the capture, 16-bit values; NULL or "" none: 0, or -1 with the
// line printed), or count defects placed by seed over 2592 x 1944, hot
// (0x3fff) and dead (0) in turn (`sensor defects COUNT SEED`).
int dsp_model_set_sensor_defects(const char *path);
int dsp_model_sensor_defects(uint32_t count, uint32_t seed);
// Defect i: 0, or -1 beyond the last.
int dsp_model_sensor_defect_get(uint32_t i, uint32_t *x, uint32_t *y, uint32_t *value);

// One status line (mode, state, frames) into out.
void dsp_model_status(char *out, int len);

#ifdef __cplusplus
}
#endif
