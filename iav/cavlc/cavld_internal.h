// The CAVLC decoder library's state in its work memory, shared by the NAL
// unit and parameter-set parse and the macroblock transcoding.
#pragma once

#include <stdint.h>

#include "iav/cavlc/cavld.h"

struct cavld_nal_t {
  uint32_t prefix_len;  // always 4
  uint32_t len;         // bytes from the NAL header on, emulation prevention removed
  uint32_t type, ref_idc;
  uint8_t *header;  // the NAL header byte
};

struct cavld_sps_t {
  uint8_t valid;
  uint32_t profile_idc;
  uint8_t constraint_set[4];
  uint32_t level_idc;
  uint32_t chroma_format_idc, bit_depth_luma_minus8, bit_depth_chroma_minus8;
  uint32_t log2_max_frame_num_minus4;
  uint32_t pic_order_cnt_type;
  uint32_t log2_max_pic_order_cnt_lsb_minus4;
  uint8_t delta_pic_order_always_zero_flag;
  int32_t offset_for_non_ref_pic, offset_for_top_to_bottom_field;
  uint32_t num_ref_frames_in_pic_order_cnt_cycle;
  int32_t offset_for_ref_frame[256];
  uint32_t num_ref_frames;
  uint8_t gaps_in_frame_num_value_allowed_flag;
  uint32_t pic_width_in_mbs_minus1, pic_height_in_map_units_minus1;
  uint8_t frame_mbs_only_flag, direct_8x8_inference_flag, frame_cropping_flag;
  uint32_t frame_crop_left_offset, frame_crop_right_offset, frame_crop_top_offset, frame_crop_bottom_offset;
  uint8_t vui_parameters_present_flag;
};

struct cavld_pps_t {
  uint8_t valid;
  uint32_t pic_parameter_set_id, seq_parameter_set_id;
  uint8_t entropy_coding_mode_flag, pic_order_present_flag;
  uint32_t num_slice_groups_minus1;
  uint32_t num_ref_idx_l0_active_minus1, num_ref_idx_l1_active_minus1;
  uint8_t weighted_pred_flag;
  uint32_t weighted_bipred_idc;
  int32_t pic_init_qp_minus26, pic_init_qs_minus26, chroma_qp_index_offset, second_chroma_qp_index_offset;
  uint8_t deblocking_filter_control_present_flag, constrained_intra_pred_flag, redundant_pic_cnt_present_flag;
};

struct cavld_slice_t {
  uint8_t idr;
  uint32_t nal_ref_idc, first_mb, slice_type, pps_id, frame_num;
  uint8_t field_pic_flag, bottom_field_flag;
  uint32_t idr_pic_id, pic_order_cnt_lsb;
  int32_t delta_pic_order_cnt_bottom, delta_pic_order_cnt[2];
  uint32_t redundant_pic_cnt;
  uint32_t num_ref_idx_l0_active;
  int32_t slice_qp_delta;
  uint32_t disable_deblocking_filter_idc;
  int32_t slice_alpha_c0_offset_div2, slice_beta_offset_div2;
};

// The current macroblock.
struct cavld_mb_t {
  uint32_t kind;  // CAVLD_MB_*
  uint8_t part[4];
  int32_t qp_delta;
  uint32_t chroma_pred, i16_mode, cbp;
  int32_t mvd_x[4], mvd_y[4];
  uint32_t ref[4];
  uint16_t pred[4];  // Intra_4x4 fields, four per 8x8 block
  uint8_t left_unavail, top_unavail;
};
enum {
  CAVLD_MB_P_SKIP = 0,
  CAVLD_MB_P_16X16 = 1,
  CAVLD_MB_P_16X8 = 2,
  CAVLD_MB_P_8X16 = 3,
  CAVLD_MB_P_8X8 = 8,
  CAVLD_MB_I4X4 = 9,
  CAVLD_MB_I16X16 = 10,
};

struct cavld_dec_t {
  cavld_reader_t *rd_sps, *rd_pps, *rd_slice;
  cavld_sps_t *sps;
  cavld_pps_t *pps;
  cavld_nal_t *nal;
  cavld_mb_t *mb;
  cavld_slice_t slice;
  const cavld_sps_t *active_sps;
  const cavld_pps_t *active_pps;
  uint8_t run;  // a decode run is open
  uint8_t eos;  // the picture ends with an end-of-sequence NAL unit
  uint32_t width_mbs, height_mbs, mb_count;
  uint32_t max_frame_num;
  uint32_t pic_err;   // error bits the current picture set
  uint8_t *row_map;   // CAVLD_ROW_MAP bytes
  int8_t *nz_luma;    // 16 per macroblock
  int8_t *nz_chroma;  // 8 per macroblock
};
constexpr uint32_t CAVLD_ROW_MAP = 1600;

// The library's state (its decoder record lives in the work memory).
cavld_dec_t *cavld_dec(void);

// Output writer into out_buf: 32-bit words of big-endian values.
struct cavld_writer_t {
  uint32_t acc;   // bits not yet stored, left-aligned
  uint32_t free;  // bits free below them (1..32 between puts)
  uint32_t *wp, *end;
  uint8_t full;
};
// Bits held, not yet stored (0..31 between puts).
inline uint32_t cavld_held(const cavld_writer_t *w) { return 32 - w->free; }
// Puts the low n bits of v (n = 0..32); each whole word goes out at once.
__attribute__((always_inline)) inline void cavld_put(cavld_writer_t *w, uint32_t n, uint32_t v)
{
  if (!n)
    return;
  v &= 0xffffffffu >> (32 - n);
  if (n < w->free) {
    w->free -= n;
    w->acc |= v << w->free;
    return;
  }
  uint32_t rest = n - w->free;
  uint32_t word = w->acc | v >> rest;
  if (w->wp < w->end)
    *w->wp++ = word;
  else
    w->full = 1;
  w->free = 32 - rest;
  w->acc = rest ? v << w->free : 0;
}
inline void cavld_put_word(cavld_writer_t *w, uint32_t v) { cavld_put(w, 32, v); }
// Ends a record: the bits held go to the top of a word, the rest filled with 1 bits.
inline void cavld_end_record(cavld_writer_t *w)
{
  if (cavld_held(w))
    cavld_put(w, w->free, 0xffffffffu);
}

// Parses the picture's NAL units up to the slice data, copying the
// parameter sets and the slice header into the output: 0 with the slice
// reader at slice_data(), or -1.
int cavld_parse_picture(cavld_ctx_t *c, cavld_dec_t *d, cavld_writer_t *w);
