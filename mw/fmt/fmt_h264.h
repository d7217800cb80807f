// H.264 NAL unit and parameter-set parsing for the demuxers: NAL units found
// in a byte buffer, the sequence and picture parameter sets and the first
// fields of the slice header, read with the DSP interface's bit reader.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fmt_h264_nal {
  uint8_t start_code_len;  // 3 or 4
  uint8_t forbidden_bit;
  uint8_t nal_ref_idc;
  uint8_t nal_unit_type;
  uint32_t payload_off;  // offset of the NAL header byte in the buffer
  uint32_t payload_len;  // header byte included, trailing zeros not
} fmt_h264_nal_t;

#define FMT_H264_MAX_CPB 32

typedef struct fmt_h264_hrd {
  uint8_t cpb_cnt_minus1;
  uint8_t bit_rate_scale;
  uint8_t cpb_size_scale;
  uint8_t initial_cpb_removal_delay_length_minus1;
  uint8_t cpb_removal_delay_length_minus1;
  uint8_t dpb_output_delay_length_minus1;
  uint8_t time_offset_length;
  uint8_t cbr_flag[FMT_H264_MAX_CPB];
  uint32_t bit_rate_value_minus1[FMT_H264_MAX_CPB];
  uint32_t cpb_size_value_minus1[FMT_H264_MAX_CPB];
} fmt_h264_hrd_t;

typedef struct fmt_h264_vui {
  uint8_t aspect_ratio_info_present_flag;
  uint8_t aspect_ratio_idc;
  uint16_t sar_width, sar_height;
  uint8_t overscan_info_present_flag, overscan_appropriate_flag;
  uint8_t video_signal_type_present_flag, video_format, video_full_range_flag;
  uint8_t colour_description_present_flag;
  uint8_t colour_primaries, transfer_characteristics, matrix_coefficients;
  uint8_t chroma_loc_info_present_flag;
  uint8_t chroma_sample_loc_type_top_field, chroma_sample_loc_type_bottom_field;
  uint8_t timing_info_present_flag;
  uint32_t num_units_in_tick, time_scale;
  uint8_t fixed_frame_rate_flag;
  uint8_t nal_hrd_parameters_present_flag, vcl_hrd_parameters_present_flag;
  uint8_t low_delay_hrd_flag, pic_struct_present_flag;
  uint8_t bitstream_restriction_flag, motion_vectors_over_pic_boundaries_flag;
  uint8_t max_bytes_per_pic_denom, max_bits_per_mb_denom;
  uint8_t log2_max_mv_length_horizontal, log2_max_mv_length_vertical;
  uint8_t max_num_reorder_frames, max_dec_frame_buffering;
  fmt_h264_hrd_t nal_hrd, vcl_hrd;
} fmt_h264_vui_t;

typedef struct fmt_h264_sps {
  uint8_t profile_idc;
  uint8_t constraint_set0_flag, constraint_set1_flag, constraint_set2_flag, constraint_set3_flag;
  uint8_t level_idc;
  uint8_t seq_parameter_set_id;
  uint8_t chroma_format_idc;
  uint8_t separate_colour_plane_flag;
  uint8_t bit_depth_luma_minus8, bit_depth_chroma_minus8;
  uint8_t qpprime_y_zero_transform_bypass_flag;
  uint8_t seq_scaling_matrix_present_flag;
  uint8_t seq_scaling_list_present_flag[12];
  uint8_t use_default_scaling_matrix_flag[12];
  uint8_t log2_max_frame_num_minus4;
  uint8_t pic_order_cnt_type;
  uint8_t log2_max_pic_order_cnt_lsb_minus4;
  uint8_t delta_pic_order_always_zero_flag;
  int32_t offset_for_non_ref_pic;
  int32_t offset_for_top_to_bottom_field;
  uint8_t num_ref_frames_in_pic_order_cnt_cycle;
  int8_t offset_for_ref_frame[255];
  uint32_t max_num_ref_frames;
  uint8_t gaps_in_frame_num_value_allowed_flag;
  uint32_t pic_width_in_mbs_minus1;
  uint32_t pic_height_in_map_units_minus1;
  uint8_t frame_mbs_only_flag;
  uint8_t mb_adaptive_frame_field_flag;
  uint8_t direct_8x8_inference_flag;
  uint8_t frame_cropping_flag;
  uint16_t frame_crop_left_offset, frame_crop_right_offset;
  uint16_t frame_crop_top_offset, frame_crop_bottom_offset;
  uint8_t vui_parameters_present_flag;
  fmt_h264_vui_t vui;
} fmt_h264_sps_t;

#define FMT_H264_MAX_SLICE_GROUPS 8

typedef struct fmt_h264_pps {
  uint8_t pic_parameter_set_id;
  uint8_t seq_parameter_set_id;
  uint8_t entropy_coding_mode_flag;
  uint8_t bottom_field_pic_order_in_frame_present_flag;
  uint8_t num_slice_groups_minus1;
  uint8_t slice_group_map_type;
  uint32_t run_length_minus1[FMT_H264_MAX_SLICE_GROUPS];
  uint32_t top_left[FMT_H264_MAX_SLICE_GROUPS];
  uint32_t bottom_right[FMT_H264_MAX_SLICE_GROUPS];
  uint8_t slice_group_change_direction_flag;
  uint32_t slice_group_change_rate_minus1;
  uint32_t pic_size_in_map_units_minus1;
  uint8_t num_ref_idx_l0_default_active_minus1, num_ref_idx_l1_default_active_minus1;
  uint8_t weighted_pred_flag, weighted_bipred_idc;
  int8_t pic_init_qp_minus26, pic_init_qs_minus26, chroma_qp_index_offset;
  uint8_t deblocking_filter_control_present_flag;
  uint8_t constrained_intra_pred_flag;
  uint8_t redundant_pic_cnt_present_flag;
} fmt_h264_pps_t;

typedef struct fmt_h264_slice {
  uint32_t first_mb_in_slice;
  uint8_t slice_type;  // modulo 5: 0 P, 1 B, 2 I, 3 SP, 4 SI
  uint8_t pic_parameter_set_id;
  uint8_t field_pic_flag, bottom_field_flag;
  uint32_t frame_num;
  uint16_t idr_pic_id;  // 0xffff when the slice is not of an IDR picture
} fmt_h264_slice_t;

// Finds the NAL unit at the start of buf and fills nal; returns the offset
// of the next start code (len - 1 when the unit runs to the end), or -1.
int fmt_h264_next_nal(const uint8_t *buf, uint32_t len, fmt_h264_nal_t *nal);
// Walks the NAL units of buf and parses slices, SPS and PPS into the given
// records; the offset of an access-unit delimiter goes to *aud_off.
int fmt_h264_parse_nal_headers(const uint8_t *buf, uint32_t len, uint32_t *aud_off, fmt_h264_sps_t *sps,
                               fmt_h264_pps_t *pps, fmt_h264_slice_t *slice);
// payload: the NAL unit after its header byte.
int fmt_h264_parse_sps(const uint8_t *payload, uint32_t len, fmt_h264_sps_t *sps);
int fmt_h264_parse_pps(const uint8_t *payload, uint32_t len, fmt_h264_pps_t *pps, uint8_t chroma_format_idc);
// The first fields of a slice header (nal_type 5: an IDR slice), read with
// the SPS the slice refers to.
int fmt_h264_parse_slice_header(const uint8_t *payload, uint32_t len, uint8_t nal_type,
                                const fmt_h264_sps_t *sps, fmt_h264_slice_t *slice);
// Reads one scaling list from the current reader position.
int fmt_h264_parse_scaling_list(int size, uint8_t *use_default);
int fmt_h264_parse_hrd(fmt_h264_hrd_t *hrd);

// Picture size in pixels after cropping, from a parsed SPS.
uint32_t fmt_h264_sps_width(const fmt_h264_sps_t *sps);
uint32_t fmt_h264_sps_height(const fmt_h264_sps_t *sps);

#ifdef __cplusplus
}
#endif
