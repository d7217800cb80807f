// The DSP operation API: what the recorder, the player, the display manager
// and the image pipeline call to drive the DSP. Each operation checks the
// DSP's mode and state, binds the request's bit-stream objects and sends the
// commands in order.
#pragma once

#include <stdint.h>

typedef struct dsp_api_video {
  uint8_t interval_active;
  uint8_t enc_mode;
  uint8_t play_state;  // 0 stopped, 1 playing, 2 paused
  uint8_t pad;
  const void *last_preproc;
  uint32_t enc_obj, dec_obj, dec_obj2, aenc_obj, adec_obj;
  uint32_t start_enc_time;
  const void *video_pic_params;
  const void *still_pic_params;
} dsp_api_video_t;

typedef struct dsp_api_still {
  uint32_t jpeg_enc_obj, jpeg_dec_obj, raw_enc_obj, output_select;
} dsp_api_still_t;

extern dsp_api_video_t dsp_api_video;
extern dsp_api_still_t dsp_api_still;

// H.264 encode set-up record (68 bytes).
typedef struct h264_enc_setup {
  uint8_t chan_id, stream_id, mode, M, N, quality, pad0[2];
  uint32_t average_bitrate;
  uint32_t vbr_cntl;
  uint32_t rate_control;  // vbr_setting, allow_I_adv, cpb_buf_idc, panic/cmp/fast rc
  uint32_t target_storage_space;
  uint16_t vin_frame_rate;
  uint16_t vout_frame_rate;
  uint8_t frame_sync, pad1;
  uint16_t initial_fade_in_gain;
  uint16_t final_fade_out_gain;
  uint8_t audio_in_freq, pad2;
  uint32_t idr_interval;
  uint32_t cpb_user_size;
  uint32_t cavlc_ctrl;  // address of the CAVLC control block, 0 for none
  uint32_t vbr_cbp_rate;
  uint8_t qp_min_on_I, qp_max_on_I, qp_min_on_P, qp_max_on_P, qp_min_on_B, qp_max_on_B;
  uint8_t force_intlc_tb_iframe;
  uint8_t custom_level_idc;
  uint32_t bits_obj;
  uint8_t frame_rate_mode, pad3[3];
} h264_enc_setup_t;
static_assert(sizeof(h264_enc_setup_t) == 68, "the encode set-up record is 68 bytes");

// H.264 encode record (68 bytes).
typedef struct h264_enc {
  uint8_t chan_id, stream_id, interval, spare;
  uint32_t start_encode_frame_no;
  uint32_t encode_duration;
  uint8_t is_flush, avc_compat, enable_slow_shutter, res_rate_min;
  int8_t alpha, beta;
  uint8_t en_loop_filter, max_upsampling_rate, slow_shutter_upsampling_rate, frame_cropping_flag;
  uint16_t frame_crop_left_offset, frame_crop_right_offset, frame_crop_top_offset, frame_crop_bottom_offset;
  uint8_t num_ref_frame, pass0, pass1, pad0;
  uint16_t height_mjpeg_h264_simultaneous;
  uint16_t width_mjpeg_h264_simultaneous;
  uint16_t vui_flags;
  uint8_t aspect_ratio_idc, pad1;
  uint16_t SAR_width, SAR_height;
  uint8_t video_format, colour_primaries, transfer_characteristics, matrix_coefficients;
  uint8_t chroma_sample_loc;
  uint8_t max_bytes_per_pic_denom, max_bits_per_mb_denom, log2_max_mv_length_horizontal;
  uint8_t log2_max_mv_length_vertical, pad2;
  uint16_t num_reorder_frames;
  uint16_t max_dec_frame_buffering;
  uint8_t piv_mode_sel, I_IDR_sp_rc_handle_mask, IDR_QP_adj_str, IDR_class_adj_limit;
  uint8_t I_QP_adj_str, I_class_adj_limit, firstGOPstartB, au_type;
} h264_enc_t;
static_assert(sizeof(h264_enc_t) == 68, "the encode record is 68 bytes");

typedef struct h264_enc_stop {
  uint8_t chan_id, stream_id, stop_method;
} h264_enc_stop_t;

// Video preprocessing record (the command's fields from byte 0).
typedef struct video_preproc {
  uint8_t input_format, sensor_id, keep_states, pad0;
  uint16_t vin_frame_rate;
  uint16_t vidcap_w, vidcap_h, main_w, main_h, encode_w, encode_h, value0, value1, preview_w, preview_h;
  uint8_t pad1[2];
  uint32_t input_center_x, input_center_y, zoom_factor_x, zoom_factor_y;
  uint32_t aaa_data_fifo_start, sensor_readout_mode;
  uint8_t noise_filter_strength, image_stabilize_strength, bit_resolution, bayer_pattern;
  uint8_t preview_format, preview_frame_rate;
  int8_t vin_decimation_frame_rate;
  uint8_t pad2;
} video_preproc_t;
static_assert(sizeof(video_preproc_t) == 60, "the preprocessing record is 60 bytes");

typedef struct video_timer_mode {
  uint8_t timer_scaler;
  uint8_t no_wait;
} video_timer_mode_t;

// Waits of the operations that the DSP ends: a working DSP at the slowest
// frame rate answers well within them.
#define DSP_API_POLL_MS 17
#define DSP_API_WAIT_MS 5000

// Chip and boot.
int iav_get_chip_rev(uint8_t rec[2]);
int send_chip_select(void);
uint32_t dsp_get_chip_id(void);
void dsp_boot_done_hook(void);

// Encode side.
int set_video_preproc(const video_preproc_t *rec);
int start_h264_encode_setup(const h264_enc_setup_t *recs, int n);
int start_h264_encode(const h264_enc_t *recs, int n);
int stop_h264_encode(const h264_enc_stop_t *recs, int n);
int send_h264_encode_stop(void);
int start_interval_capture(uint32_t frames);
int set_video_timer_mode(const video_timer_mode_t *rec);
int set_video_fade_setup(const void *rec);
int set_video_fade(const void *cmd);
int set_sensor_repeat_frame(uint32_t n);
int set_mctf_strength(const void *rec);
int set_rate_control(uint32_t sel);
int send_dsp_cmd_ff0a(uint32_t value);
int set_vout_in_encoding(uint32_t enable);
int set_hd_echo(uint32_t enable);
int set_system_info(const void *rec);
int set_osd_blend(const void *rec);

// Still and JPEG encode. The JPEG encode record holds its object id at
// byte 132, the still capture record at byte 48.
int start_jpeg_encode_setup(const void *rec, int flag);
int send_jpeg_encode_setup(const void *rec);
int set_stream_obj_in_encode(const uint32_t *obj);
int start_still_capture(const void *rec, int flag);
int start_still_proc_from_mem(const void *rec);
int start_mjpeg_capture(const void *rec);
int set_mjpeg_with_h264(const void *rec);
int set_jpeg_with_h264(const void *rec);
// The raw capture into the object bound by set_stream_obj_in_encode: the
// record {0, width, height (16-bit), frames (0: until stopped), frame
// divider (16-bit), coding (1: each picture coded as a JPEG, an MJPEG
// still)}, its first word filled with the object. Mode 0 or 5, encode
// state 0 or 2, an object bound; -1 otherwise.
typedef struct dsp_raw_capture_rec {
  uint32_t obj;
  uint16_t width, height;
  uint32_t frames;
  uint16_t frame_divider;
  uint8_t coding, pad;
} dsp_raw_capture_rec_t;
int start_raw_capture(dsp_raw_capture_rec_t *rec);

// Decode side.
int start_h264_decode_setup(const void *rec);
int start_h264_decode(const void *rec);
int stop_h264_decode(uint32_t flag);
int set_playback_speed(const void *rec);
int set_video_trick_play(uint32_t op);
int set_rescale_postproc(const void *rec);
int set_video_pic_obj(const void *rec);
int capture_video_picture(void);
int set_still_pic_obj(const void *rec);
int capture_still_picture(void);
int start_jpeg_decode_setup(const void *rec);
int start_jpeg_decode(const void *rec);
int set_jpeg_decode_freeze(uint32_t v);
int set_multi_scene_setup(const void *rec);
int start_multi_scene_decode(const void *rec);

void dsp_api_forget(void);
