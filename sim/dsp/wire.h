// The DSP stand-in's own view of the records it shares with the ARM side:
// the init block, the command area, the status messages, the VOUT block,
// the frame descriptors and the command records it acts on. Little-endian
// as on the chip; every layout is checked by size and by its key offsets.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Init block (12 words at DRAM 0xc00f0000, physical pointers) ----------------------
struct dsp_wire_init_t {
  uint32_t default_binary_data_ptr;
  uint32_t cmd_data_ptr;
  uint32_t cmd_data_size;
  uint32_t result_queue_ptr;
  uint32_t result_queue_size;
  uint32_t vin_shadow_registers_ptr;
  uint32_t vout_set_ptr;
  uint32_t operation_mode;  // 0 encode, 1 decode
  uint32_t default_config_ptr;
  uint32_t default_config_size;
  uint32_t dsp_buf_ptr;
  uint32_t dsp_buf_size;
};
static_assert(sizeof(dsp_wire_init_t) == 48);

// ---- Command area: sequence, count, then 128-byte slots ---------------------------------
constexpr uint32_t DSP_WIRE_CMD_AREA_SIZE = 0x1000;
constexpr uint32_t DSP_WIRE_CMD_SLOT = 128;
constexpr uint32_t DSP_WIRE_CMD_SLOTS = 31;
struct dsp_wire_cmd_area_t {
  uint32_t seq;    // incremented by the ARM at every copy attempt
  uint32_t count;  // commands in the slots
};
static_assert(sizeof(dsp_wire_cmd_area_t) == 8);

// ---- Result queue: 16 entries of 128 bytes ----------------------------------------------
constexpr uint32_t DSP_WIRE_MSG_SIZE = 128;
constexpr uint32_t DSP_WIRE_MSG_COUNT = 16;

struct dsp_wire_enc_msg_t {
  uint32_t mode;          // header: the DSP's operation mode
  uint32_t msg_number;    // header: messages since boot
  uint32_t frame_number;  // header: frame counter
  uint32_t num_cmds;
  uint32_t aaa_data_fifo;  // 0xdeadbeef: no new block
  uint32_t aaa_data_size;
  uint32_t rsvd_18;
  uint32_t raw_pic_width;
  uint32_t raw_pic_height;
  uint32_t raw_pic_pitch;
  uint32_t rsvd_28[4];
  uint32_t raw_pic_addr;
  uint32_t thumbnail_pic_y_addr;
  uint32_t thumbnail_pic_uv_addr;
  uint32_t thumbnail_pic_y_pitch;
  uint32_t encode_y_pic_addr;
  uint32_t encode_uv_pic_addr;
  uint32_t encode_yuv_pitch;
  uint32_t preview_y_pic_addr;
  uint32_t preview_uv_pic_addr;
  uint32_t preview_yuv_pitch;
  uint32_t total_pic_encoded_h264_mode;
  uint32_t total_pic_encoded_jpeg_mode;
  uint32_t total_thumbnail_encoded_jpeg_mode;
  uint32_t encode_op_mode;  // low byte
  uint8_t state;
  uint8_t capture_state;
  uint8_t pad_72[2];
  uint32_t pts_value;
  uint32_t error_code;
  uint32_t fade_in_out_gain;
};
static_assert(sizeof(dsp_wire_enc_msg_t) == DSP_WIRE_MSG_SIZE);
static_assert(offsetof(dsp_wire_enc_msg_t, raw_pic_addr) == 0x38);
static_assert(offsetof(dsp_wire_enc_msg_t, total_pic_encoded_h264_mode) == 0x60);
static_assert(offsetof(dsp_wire_enc_msg_t, state) == 0x70);
static_assert(offsetof(dsp_wire_enc_msg_t, fade_in_out_gain) == 0x7c);

struct dsp_wire_dec_msg_t {
  uint32_t mode;
  uint32_t msg_number;
  uint32_t frame_number;
  uint32_t num_cmds;
  uint32_t latest_clock_counter;
  uint32_t latest_pts;
  uint32_t jpeg_frame_count;
  uint32_t yuv422_y_addr;
  uint32_t yuv422_uv_addr;
  uint32_t bits_read_pos;  // physical
  uint32_t luma_size;
  uint32_t state;  // low byte
  uint32_t error_status;
  uint32_t total_error_count;
  uint32_t decoded_pic_number;
  uint32_t chroma_size;
  uint32_t jpeg_rescale_pitch;
  uint16_t jpeg_rescale_width;
  uint16_t jpeg_rescale_height;
  uint32_t jpeg_rescale_y_addr;
  uint32_t jpeg_rescale_uv_addr;
  uint32_t jpeg_y_addr;
  uint32_t jpeg_uv_addr;
  uint32_t jpeg_pitch;
  uint32_t jpeg_width;
  uint32_t jpeg_height;
  uint32_t jpeg_capture_count;
  uint32_t rsvd_68[6];
};
static_assert(sizeof(dsp_wire_dec_msg_t) == DSP_WIRE_MSG_SIZE);
static_assert(offsetof(dsp_wire_dec_msg_t, state) == 0x2c);
static_assert(offsetof(dsp_wire_dec_msg_t, jpeg_capture_count) == 0x64);

// ---- DSP VOUT block (48 bytes) ----------------------------------------------------------
struct dsp_wire_vout_t {
  uint8_t format;
  uint8_t frame_rate;
  uint8_t audio_sampling_clock_freq;
  uint8_t audio_output_clock_freq;
  uint16_t width;
  uint16_t height;
  uint32_t osd1_addr;
  uint32_t osd2_addr;
  uint16_t osd1_width, osd1_height, osd1_pitch;
  uint16_t osd2_width, osd2_height, osd2_pitch;
  uint32_t default_image_y_addr;
  uint32_t default_image_u_addr;
  uint16_t default_image_pitch;
  uint16_t default_image_height;
  uint8_t polarity;
  uint8_t flip_control;
  uint8_t reset;
  uint8_t osd_progressive;
  uint16_t extra;
  uint8_t pad[2];
};
static_assert(sizeof(dsp_wire_vout_t) == 48);
static_assert(offsetof(dsp_wire_vout_t, default_image_y_addr) == 28);
static_assert(offsetof(dsp_wire_vout_t, polarity) == 40);

// ---- Frame descriptor (16 bytes) --------------------------------------------------------
struct dsp_wire_desc_t {
  uint32_t frame_no;  // -1: end of stream
  uint32_t pts;
  uint32_t addr;  // physical
  uint32_t info;  // size << 8 | type
};
static_assert(sizeof(dsp_wire_desc_t) == 16);

constexpr uint32_t DSP_WIRE_EOS_FRAME = 0xffffffffu;
constexpr uint32_t DSP_WIRE_EOS_ADDR = 0xdeadbeefu;
constexpr uint32_t DSP_WIRE_EOS_INFO = 0xffffff00u;
enum dsp_wire_frame_type : uint8_t {
  DSP_FT_IDR = 1,
  DSP_FT_I = 2,
  DSP_FT_P = 3,
  DSP_FT_B = 4,
  DSP_FT_JPEG = 5,
  DSP_FT_THUMB = 6,
  DSP_FT_RAW = 7  // a raw picture of a raw capture
};
constexpr uint8_t DSP_FT_TOP_FIELD = 0x80;   // the first (top) field of a field pair
constexpr uint8_t DSP_SETUP_MODE_FIELD = 2;  // 0x1002 mode: field (interlaced) coding

struct dsp_wire_speed_t {  // 0x5007, 8 bytes
  uint32_t code;
  uint16_t speed;  // 256 = normal
  uint8_t scan_mode, direction;
};
static_assert(sizeof(dsp_wire_speed_t) == 8);

// ---- Command records the stand-in acts on -----------------------------------------------
// Command codes (bits 0-15 of word 0); 0x1002, 0x3004 and 0x3007 carry
// chan_id in bits 24-29 and stream_id in bits 30-31.
enum dsp_wire_code : uint16_t {
  DSP_CMD_H264_ENC_SETUP = 0x1002,
  DSP_CMD_JPEG_ENC_SETUP = 0x1003,
  DSP_CMD_H264_DEC_SETUP = 0x1004,
  DSP_CMD_JPEG_DEC_SETUP = 0x1005,
  DSP_CMD_RESET_OPERATION = 0x1006,
  DSP_CMD_VOUT_RESTART = 0x1007,
  DSP_CMD_VIN_TIMER_MODE = 0x1008,
  DSP_CMD_CHIP_SELECT = 0x1009,
  DSP_CMD_RGB_GAIN = 0x2002,
  DSP_CMD_VIGNETTE = 0x2003,
  DSP_CMD_AAA_SETUP = 0x2004,
  DSP_CMD_RGB_TO_RGB = 0x2006,
  DSP_CMD_BAD_PIXEL = 0x200a,
  DSP_CMD_RGB_TO_YUV = 0x2007,
  DSP_CMD_GAMMA = 0x2008,
  DSP_CMD_VIDEO_PREPROC = 0x3001,
  DSP_CMD_H264_ENCODE = 0x3004,
  DSP_CMD_H264_STOP = 0x3007,
  DSP_CMD_STILL_CAPTURE = 0x4001,
  DSP_CMD_STILL_FROM_MEM = 0x4002,
  DSP_CMD_MJPEG_CAPTURE = 0x4006,
  DSP_CMD_VIDEO_FADE = 0x4007,
  DSP_CMD_MJPEG_WITH_H264 = 0x4008,
  DSP_CMD_JPEG_WITH_H264 = 0x400a,
  DSP_CMD_CAVLC_RESULTS = 0x4011,
  DSP_CMD_OSD_BLEND = 0x4013,
  DSP_CMD_INTERVAL_CAPTURE = 0x4014,
  DSP_CMD_RAW_CAPTURE = 0x4016,  // the stand-in's own: raw pictures into an object
  DSP_CMD_H264_DECODE = 0x5002,
  DSP_CMD_JPEG_DECODE = 0x5003,
  DSP_CMD_RESCALE = 0x5005,
  DSP_CMD_BITS_FIFO_UPDATE = 0x5006,
  DSP_CMD_PLAYBACK_SPEED = 0x5007,
  DSP_CMD_TRICKPLAY = 0x5008,
  DSP_CMD_DECODE_STOP = 0x5009,
  DSP_CMD_MULTI_SCENE = 0x5010,
  DSP_CMD_CAPTURE_VIDEO = 0x5011,
  DSP_CMD_JPEG_DECODE_FREEZE = 0x5012,
  DSP_CMD_CAPTURE_STILL = 0x5014,
  DSP_CMD_MULTI_SCENE_SETUP = 0x5015,
  DSP_CMD_NO_DELAY = 0xff08,
  DSP_CMD_FF0A = 0xff0a,
};

constexpr uint16_t dsp_wire_code_of(uint32_t word0) { return uint16_t(word0); }
constexpr uint8_t dsp_wire_stream_of(uint32_t word0) { return uint8_t(word0 >> 30); }

struct dsp_wire_h264_setup_t {  // 0x1002, 76 bytes
  uint32_t code;
  uint8_t mode, M, N, quality;
  uint32_t average_bitrate;
  uint32_t vbr_cntl;
  uint32_t rate_control;  // bits 0-7 vbr_setting
  uint32_t target_storage_space;
  uint32_t bits_fifo_base, bits_fifo_limit;
  uint32_t info_fifo_base, info_fifo_limit;
  uint8_t audio_in_freq, vin_frame_rate, vout_frame_rate, frame_sync;
  uint16_t initial_fade_in_gain, final_fade_out_gain;
  uint32_t idr_interval;
  uint32_t cpb_user_size;
  uint32_t pjpg_bits_fifo_base, pjpg_bits_fifo_limit;
  uint32_t vbr_cbp_rate;
  uint8_t qp_min_on_I, qp_max_on_I, qp_min_on_P, qp_max_on_P, qp_min_on_B, qp_max_on_B;
  uint8_t force_intlc_tb_iframe;
  uint8_t level;  // bits 0-5 custom_level_idc, bit 7 frame_rate_mode
};
static_assert(sizeof(dsp_wire_h264_setup_t) == 76);
static_assert(offsetof(dsp_wire_h264_setup_t, idr_interval) == 48);
static_assert(offsetof(dsp_wire_h264_setup_t, qp_min_on_I) == 68);

struct dsp_wire_jpeg_setup_t {  // 0x1003, 32 bytes
  uint32_t code;
  uint8_t chroma_format;
  uint8_t pad[3];
  uint32_t bits_fifo_base, bits_fifo_limit, info_fifo_base, info_fifo_limit;
  uint32_t quant_matrix_addr;
  uint8_t frame_rate;
  uint8_t pad2[3];
};
static_assert(sizeof(dsp_wire_jpeg_setup_t) == 32);

struct dsp_wire_timer_mode_t {  // 0x1008, 8 bytes
  uint32_t code;
  uint8_t timer_scaler;
  uint8_t pad[3];
};
static_assert(sizeof(dsp_wire_timer_mode_t) == 8);

struct dsp_wire_rgb_gain_t {  // 0x2002, 20 bytes
  uint32_t code;
  uint32_t r_gain, g_even_gain, g_odd_gain, b_gain;
};
static_assert(sizeof(dsp_wire_rgb_gain_t) == 20);

struct dsp_wire_vignette_t {  // 0x2003, 28 bytes
  uint32_t code;
  uint8_t enable, tile_size, tiles_h, tiles_v;  // tile size 3: 128 pixels, else 64
  uint32_t table[4];                            // R, G even, G odd, B (physical; one gain a grid point)
  uint8_t lookup_shift, pad[3];                 // 1: unity 128, 0: unity 64
};
static_assert(sizeof(dsp_wire_vignette_t) == 28);

struct dsp_wire_bad_pixel_t {  // 0x200a, 76 bytes
  uint32_t code;
  uint8_t enable, pad[3];
  uint32_t mask_addr;  // physical
  uint32_t buf_size, pitch, v_offset, h_offset, width, height;
  uint8_t hot_thresh[32];
  uint32_t table_addr;
  uint16_t shift0_4;
  uint8_t shift5, mode;
};
static_assert(sizeof(dsp_wire_bad_pixel_t) == 76);

struct dsp_wire_aaa_setup_t {  // 0x2004, 64 bytes
  uint32_t code;
  uint8_t ae_awb_enb, histogram_enb, af_enb, pad;
  uint32_t data_fifo_base, data_fifo_limit;
  uint16_t ae_awb_tile_num_col, ae_awb_tile_num_row, ae_awb_tile_col_start, ae_awb_tile_row_start;
  uint16_t ae_awb_tile_width, ae_awb_tile_height;
  uint32_t ae_awb_pix_min_value, ae_awb_pix_max_value;
  uint16_t ae_awb_tile_rgb_shift, ae_awb_tile_y_shift, ae_awb_tile_min_max_shift;
  uint16_t af_tile_num_col, af_tile_num_row, af_tile_col_start, af_tile_row_start;
  uint16_t af_tile_width, af_tile_height, af_tile_active_width, af_tile_active_height;
  uint16_t af_tile_focus_value_shift, af_tile_y_shift, af_tile_strength;
};
static_assert(sizeof(dsp_wire_aaa_setup_t) == 64);
static_assert(offsetof(dsp_wire_aaa_setup_t, af_tile_num_col) == 42);

struct dsp_wire_rgb_to_yuv_t {  // 0x2007, 28 bytes
  uint32_t code;
  int16_t matrix[9];
  int16_t y_offset, u_offset, v_offset;
};
static_assert(sizeof(dsp_wire_rgb_to_yuv_t) == 28);

struct dsp_wire_preproc_t {  // 0x3001, 64 bytes
  uint32_t code;
  uint8_t input_format, sensor_id, keep_states, vin_frame_rate;
  uint16_t vidcap_w, vidcap_h, main_w, main_h, encode_w, encode_h;
  uint16_t unlogged[2];
  uint16_t preview_w, preview_h;
  uint32_t input_center_x, input_center_y, zoom_factor_x, zoom_factor_y;
  uint32_t aaa_data_fifo_start;
  uint32_t sensor_readout_mode;
  uint8_t noise_filter_strength, image_stabilize_strength, bit_resolution, bayer_pattern;
  uint8_t preview_format, preview_frame_rate;
  int8_t vin_decimation_frame_rate;
  uint8_t vin_frame_rate_ext;
  uint8_t vdsp_int_factor;
  uint8_t pad[3];
};
static_assert(sizeof(dsp_wire_preproc_t) == 64);
static_assert(offsetof(dsp_wire_preproc_t, preview_w) == 24);
static_assert(offsetof(dsp_wire_preproc_t, vdsp_int_factor) == 60);

struct dsp_wire_h264_encode_t {  // 0x3004, 88 bytes
  uint32_t code;
  uint32_t bits_fifo_next, info_fifo_next;
  uint32_t start_encode_frame_no, encode_duration;
  uint8_t is_flush, avc_compat, pad_22[2];
  uint8_t enable_slow_shutter, res_rate_min;
  int8_t alpha, beta;
  uint8_t en_loop_filter, max_upsampling_rate, slow_shutter_upsampling_rate, frame_cropping_flag;
  uint16_t crop_left, crop_right, crop_top, crop_bottom;
  uint8_t num_ref_frame, unlogged[2], pad_43;
  uint16_t height_simultaneous, width_simultaneous;
  uint16_t vui_flags;
  uint8_t aspect_ratio_idc, pad_51;
  uint16_t sar_width, sar_height;
  uint8_t video_format, colour_primaries, transfer_characteristics, matrix_coefficients;
  uint8_t chroma_sample_loc, pad_61[3];
  uint8_t max_bytes_per_pic_denom, max_bits_per_mb_denom, log2_max_mv_length_horizontal,
      log2_max_mv_length_vertical;
  uint16_t num_reorder_frames, max_dec_frame_buffering;
  uint8_t piv_mode_sel, pad_73[3];
  uint8_t i_idr_sp_rc_handle_mask, idr_qp_adj_str, idr_class_adj_limit, pad_79;
  uint8_t i_qp_adj_str, i_class_adj_limit, first_gop_start_b, au_type;
  uint8_t pad_84[4];
};
static_assert(sizeof(dsp_wire_h264_encode_t) == 88);
static_assert(offsetof(dsp_wire_h264_encode_t, crop_left) == 32);
static_assert(offsetof(dsp_wire_h264_encode_t, vui_flags) == 48);
static_assert(offsetof(dsp_wire_h264_encode_t, num_reorder_frames) == 68);
static_assert(offsetof(dsp_wire_h264_encode_t, i_qp_adj_str) == 80);

// VUI flag bits of 0x3004.
enum : uint16_t {
  DSP_VUI_ENABLE = 1u << 0,
  DSP_VUI_ASPECT = 1u << 1,
  DSP_VUI_OVERSCAN = 1u << 2,
  DSP_VUI_OVERSCAN_APPROPRIATE = 1u << 3,
  DSP_VUI_VIDEO_SIGNAL = 1u << 4,
  DSP_VUI_FULL_RANGE = 1u << 5,
  DSP_VUI_COLOUR = 1u << 6,
  DSP_VUI_CHROMA_LOC = 1u << 7,
  DSP_VUI_TIMING = 1u << 8,
  DSP_VUI_FIXED_RATE = 1u << 9,
  DSP_VUI_NAL_HRD = 1u << 10,
  DSP_VUI_VCL_HRD = 1u << 11,
  DSP_VUI_PIC_STRUCT = 1u << 13,
};

struct dsp_wire_h264_stop_t {  // 0x3007, 8 bytes
  uint32_t code;
  uint32_t stop_method;
};
static_assert(sizeof(dsp_wire_h264_stop_t) == 8);

struct dsp_wire_osd_blend_t {  // 0x4013, 84 bytes: one blending area
  uint32_t code;
  uint8_t chan_id, stream_id, enable, still_osd;
  uint32_t osd_addr_y, osd_addr_uv, alpha_addr_y, alpha_addr_uv;
  uint16_t osd_width, osd_pitch, osd_height, osd_start_x, osd_start_y;
  uint8_t rest[84 - 34];
};
static_assert(sizeof(dsp_wire_osd_blend_t) == 84);
static_assert(offsetof(dsp_wire_osd_blend_t, osd_width) == 24);
static_assert(offsetof(dsp_wire_osd_blend_t, osd_start_y) == 32);

struct dsp_wire_interval_t {  // 0x4014, 12 bytes
  uint32_t code;
  uint32_t action;
  uint32_t num_of_frame;
};
static_assert(sizeof(dsp_wire_interval_t) == 12);

struct dsp_wire_still_capture_t {  // 0x4001, 80 bytes
  uint32_t code;
  uint8_t output_select, input_format, vsync_skip, resume;
  uint32_t number_frames_to_capture;
  uint16_t vidcap_w, vidcap_h, main_w, main_h, encode_w, encode_h, encode_x, encode_y;
  uint16_t preview_w, preview_h, thumbnail_w, thumbnail_h;
  uint32_t input_center_x, input_center_y, zoom_factor_x, zoom_factor_y;
  uint32_t jpeg_bits_fifo_start, jpeg_info_fifo_start;  // physical
  uint32_t sensor_readout_mode;
  uint8_t sensor_id, field_format, sensor_resolution, sensor_pattern;
  uint8_t first_line_field[8];
  uint16_t thumbnail_active_h;
  uint8_t pad[2];
};
static_assert(sizeof(dsp_wire_still_capture_t) == 80);
static_assert(offsetof(dsp_wire_still_capture_t, jpeg_bits_fifo_start) == 52);
static_assert(offsetof(dsp_wire_still_capture_t, thumbnail_active_h) == 76);

struct dsp_wire_still_from_mem_t {  // 0x4002, 72 bytes
  uint32_t code;
  uint8_t output_select, input_format, bayer_pattern, resolution;
  uint32_t input_address, input_chroma_address;  // physical
  uint16_t input_pitch, input_chroma_pitch;
  uint16_t input_h, input_w;
  uint16_t main_w, main_h, encode_w, encode_h, encode_x, encode_y;
  uint16_t preview_w, preview_h, thumbnail_w, thumbnail_h;
  uint32_t input_center_x, input_center_y, zoom_factor_x, zoom_factor_y;
  uint32_t jpeg_bits_fifo_start, jpeg_info_fifo_start;  // physical
  uint16_t thumbnail_active_h;
  uint8_t pad[2];
};
static_assert(sizeof(dsp_wire_still_from_mem_t) == 72);
static_assert(offsetof(dsp_wire_still_from_mem_t, input_center_x) == 44);
static_assert(offsetof(dsp_wire_still_from_mem_t, jpeg_bits_fifo_start) == 60);

struct dsp_wire_mjpeg_capture_t {  // 0x4006, 24 bytes
  uint32_t code;
  uint32_t bits_fifo_next, info_fifo_next;
  uint32_t start_encode_frame_no, encode_duration;
  uint8_t framerate_control_M, framerate_control_N;
  uint8_t pad[2];
};
static_assert(sizeof(dsp_wire_mjpeg_capture_t) == 24);

// The raw capture (the stand-in's own command): each VIN picture's raw
// Bayer picture (16-bit samples, rows of width x 2 bytes) into the DSP's
// raw buffer, its descriptor into the given ring; frames 0: until 0x3007.
struct dsp_wire_raw_capture_t {  // 0x4016, 24 bytes
  uint32_t code;
  uint32_t info_fifo_base, info_fifo_limit;  // physical, limit inclusive
  uint16_t width, height;
  uint32_t frames;
  uint16_t frame_divider;  // every n-th VIN picture (0 counts as 1)
  uint8_t coding;          // 1: each picture coded as a JPEG (an MJPEG still), else raw
  uint8_t pad;
};
static_assert(sizeof(dsp_wire_raw_capture_t) == 24);

struct dsp_wire_h264_dec_setup_t {  // 0x1004, 52 bytes
  uint32_t code;
  uint32_t bits_fifo_base, bits_fifo_limit;  // physical, limit inclusive
  uint32_t fade_in[5], fade_out[5];
};
static_assert(sizeof(dsp_wire_h264_dec_setup_t) == 52);
static_assert(offsetof(dsp_wire_h264_dec_setup_t, fade_out) == 32);

struct dsp_wire_jpeg_dec_setup_t {  // 0x1005, 28 bytes
  uint32_t code;
  uint32_t bits_fifo_base, bits_fifo_limit;  // physical, limit inclusive
  uint32_t cross_fade_alpha_start, cross_fade_alpha_step, cross_fade_total_frames;
  uint8_t background_y, background_cb, background_cr, pad;
};
static_assert(sizeof(dsp_wire_jpeg_dec_setup_t) == 28);

struct dsp_wire_jpeg_decode_t {  // 0x5003, 28 bytes
  uint32_t code;
  uint32_t bits_fifo_start, bits_fifo_end;  // physical, end exclusive
  uint8_t rotation, ycbcr_position, pad[2];
  uint32_t frame_duration, num_frame_decode;
  uint8_t already_decoded, pad2[3];
};
static_assert(sizeof(dsp_wire_jpeg_decode_t) == 28);

struct dsp_wire_capture_video_t {  // 0x5011, 40 bytes
  uint32_t code;
  uint32_t coded_pic_base, coded_pic_limit, quant_matrix_addr;
  uint16_t target_pic_width, target_pic_height;
  uint8_t pic_structure, pad[3];
  uint32_t thumbnail_pic_base, thumbnail_pic_limit;
  uint8_t strip_height, strip_y, strip_cb, strip_cr;
  uint16_t thumbnail_width, thumbnail_height;
};
static_assert(sizeof(dsp_wire_capture_video_t) == 40);

struct dsp_wire_capture_still_t {  // 0x5014, 36 bytes
  uint32_t code;
  uint32_t coded_pic_base, coded_pic_limit, thumbnail_pic_base, thumbnail_pic_limit;
  uint16_t thumbnail_width, thumbnail_height, strip_width, strip_height;
  uint8_t strip_y, strip_cb, strip_cr, pad;
  uint32_t quant_matrix_addr;
};
static_assert(sizeof(dsp_wire_capture_still_t) == 36);

struct dsp_wire_rescale_t {  // 0x5005, 36 bytes
  uint32_t code;
  uint16_t centre_x, centre_y;  // picture pixels
  uint16_t offset_x, offset_y;  // on the output
  uint16_t vis_w, vis_h;
  uint32_t zoom_x, zoom_y;  // 16.16 output pixels per picture pixel
  uint8_t one, pad[3];
  uint16_t pip[4];
};
static_assert(sizeof(dsp_wire_rescale_t) == 36);

struct dsp_wire_scene_t {  // one scene of 0x5010, 20 bytes
  int16_t offset_x, offset_y;
  uint16_t width, height;
  uint32_t source_base;  // physical
  uint32_t size_type;    // size in bits 0-23, source type 24-27, rotation 28-31
  uint32_t id_only;      // thumbnail id in bits 0-3, decode-only 4-7
};
static_assert(sizeof(dsp_wire_scene_t) == 20);

struct dsp_wire_multi_scene_t {  // 0x5010, 128 bytes
  uint32_t code;
  uint32_t counts;  // total, start scene, scenes (bytes 0-2), end bits 24-27, fast mode 28-31
  dsp_wire_scene_t scene[6];
};
static_assert(sizeof(dsp_wire_multi_scene_t) == 128);

struct dsp_wire_scene_setup_t {  // 0x5015, 12 bytes
  uint32_t code;
  uint8_t if_save_thumbnail, total_thumbnail;
  uint16_t saving_width, saving_height;
  uint8_t pad[2];
};
static_assert(sizeof(dsp_wire_scene_setup_t) == 12);

struct dsp_wire_h264_decode_t {  // 0x5002, 32 bytes
  uint32_t code;
  uint32_t bits_fifo_start, bits_fifo_end;
  uint32_t num_pics, num_frame_decode, first_frame_display;
  uint32_t fade_in_on, fade_out_on;
};
static_assert(sizeof(dsp_wire_h264_decode_t) == 32);

struct dsp_wire_bits_update_t {  // 0x5006, 16 bytes
  uint32_t code;
  uint32_t start, end;
  uint32_t third;
};
static_assert(sizeof(dsp_wire_bits_update_t) == 16);

struct dsp_wire_no_delay_t {  // 0xff08, 16 bytes
  uint32_t code;
  uint8_t enable, pad[3];
  uint32_t dram_address;  // the ARM address
  uint32_t pad2;
};
static_assert(sizeof(dsp_wire_no_delay_t) == 16);

struct dsp_wire_word_t {  // one-argument commands: 0x1009, 0x5008, 0x5009, 0x5012, 0xff0a
  uint32_t code;
  uint32_t arg;  // byte 4 for the 8-bit ones
};
static_assert(sizeof(dsp_wire_word_t) == 8);
