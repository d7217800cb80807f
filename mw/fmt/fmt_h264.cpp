// H.264 NAL unit search and the parameter-set and slice-header syntax.
#include "mw/fmt/fmt_h264.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/iav_bs_reader.h"

namespace {

// Set by a parse of a whole buffer: its first NAL unit may have more than
// three leading zero bytes.
bool first_nal;

// These helpers take no reader argument: they go on from wherever the last read after bs_init
// stopped. Fields must therefore be read in the order of the syntax, even those not kept, and one
// parse must finish before another starts.
uint8_t flag() { return uint8_t(bs_read_bit()); }
uint8_t bits8(int n) { return uint8_t(bs_read_bits(n)); }
// Only the low eight bits of the value are kept.
uint8_t ue8() { return uint8_t(bs_read_ue()); }

// The SPS of these profiles carries chroma format, bit depth and scaling fields that the others
// lack. A profile sorted wrongly here would shift every field read after them.
bool high_profile(uint8_t p) { return p == 100 || p == 110 || p == 122 || p == 244 || p == 44; }

bool known_profile(uint8_t p) { return p == 66 || p == 77 || p == 88 || high_profile(p); }

// Fields whose present flag is 0 are not in the stream and keep the zeros that fmt_h264_parse_sps
// stored beforehand.
void parse_vui(fmt_h264_vui_t *v)
{
  v->aspect_ratio_info_present_flag = flag();
  if (v->aspect_ratio_info_present_flag) {
    v->aspect_ratio_idc = bits8(8);
    if (v->aspect_ratio_idc == 255) {  // Extended_SAR
      v->sar_width = uint16_t(bs_read_bits(16));
      v->sar_height = uint16_t(bs_read_bits(16));
    }
  }
  v->overscan_info_present_flag = flag();
  if (v->overscan_info_present_flag)
    v->overscan_appropriate_flag = flag();
  v->video_signal_type_present_flag = flag();
  if (v->video_signal_type_present_flag) {
    v->video_format = bits8(3);
    v->video_full_range_flag = flag();
    v->colour_description_present_flag = flag();
    if (v->colour_description_present_flag) {
      v->colour_primaries = bits8(8);
      v->transfer_characteristics = bits8(8);
      v->matrix_coefficients = bits8(8);
    }
  }
  v->chroma_loc_info_present_flag = flag();
  if (v->chroma_loc_info_present_flag) {
    v->chroma_sample_loc_type_top_field = ue8();
    v->chroma_sample_loc_type_bottom_field = ue8();
  }
  v->timing_info_present_flag = flag();
  if (v->timing_info_present_flag) {
    // A frame lasts two of these ticks, so with a fixed frame rate 1001 units and a time scale of
    // 60000 mean 60000 / 2002, about 29.97 frames per second.
    v->num_units_in_tick = bs_read_bits(32);
    v->time_scale = bs_read_bits(32);
    v->fixed_frame_rate_flag = flag();
  }
  v->nal_hrd_parameters_present_flag = flag();
  if (v->nal_hrd_parameters_present_flag)
    (void)fmt_h264_parse_hrd(&v->nal_hrd);
  v->vcl_hrd_parameters_present_flag = flag();
  if (v->vcl_hrd_parameters_present_flag)
    (void)fmt_h264_parse_hrd(&v->vcl_hrd);
  // The stream holds this flag only when at least one of the two HRD blocks is present; reading it
  // otherwise would take the bit of pic_struct_present_flag.
  if (v->nal_hrd_parameters_present_flag || v->vcl_hrd_parameters_present_flag)
    v->low_delay_hrd_flag = flag();
  v->pic_struct_present_flag = flag();
  v->bitstream_restriction_flag = flag();
  if (v->bitstream_restriction_flag) {
    v->motion_vectors_over_pic_boundaries_flag = flag();
    v->max_bytes_per_pic_denom = ue8();
    v->max_bits_per_mb_denom = ue8();
    v->log2_max_mv_length_horizontal = ue8();
    v->log2_max_mv_length_vertical = ue8();
    v->max_num_reorder_frames = ue8();
    v->max_dec_frame_buffering = ue8();
  }
}

}  // namespace

int fmt_h264_next_nal(const uint8_t *buf, uint32_t len, fmt_h264_nal_t *nal)
{
  // The permission for extra leading zeros serves one call only and is cleared even when that call
  // fails.
  bool may_lead = first_nal;
  first_nal = false;
  uint32_t i = 0;
  while (i < len && buf[i] == 0)
    ++i;
  // i counts the zeros before the 01: two make a three-byte start code and three a four-byte one.
  // More are accepted only for the first unit of a buffer.
  if (i >= len || buf[i] != 1 || i < 2 || (i > 3 && !may_lead))
    return -1;
  uint32_t start = i + 1;
  if (start >= len)
    return -1;
  // The unit ends at the next 00 00 01 (a fourth zero before it belongs to
  // the next start code and is counted as trailing zero here).
  uint32_t next = len;
  for (uint32_t j = start; j + 2 < len; ++j) {
    if (buf[j] == 0 && buf[j + 1] == 0 && buf[j + 2] == 1) {
      // In 00 00 01 67 AA 00 00 00 01 68 the match is at offset 6, and the zero before it moves
      // next to 5. The following call then starts on a four-byte start code.
      next = (j > start && buf[j - 1] == 0) ? j - 1 : j;
      break;
    }
  }
  uint32_t end = next;
  // A NAL unit does not end in a zero byte, so zeros here are padding. Stripping them also means
  // that next leaves at most three zeros ahead of the following unit, which is what the check at
  // the top accepts.
  while (end > start && buf[end - 1] == 0)
    --end;
  nal->start_code_len = uint8_t(i == 2 ? 3 : 4);
  // The payload offset and length include the NAL header byte, which callers skip themselves.
  nal->payload_off = start;
  nal->payload_len = end - start;
  nal->forbidden_bit = uint8_t(buf[start] >> 7);
  nal->nal_ref_idc = uint8_t((buf[start] >> 5) & 3u);
  nal->nal_unit_type = uint8_t(buf[start] & 0x1fu);
  // len - 1 marks the last unit. It cannot be mistaken for a following start code, which begins at
  // len - 3 or earlier.
  return next == len ? int(len - 1) : int(next);
}

int fmt_h264_parse_slice_header(const uint8_t *payload, uint32_t len, uint8_t nal_type,
                                const fmt_h264_sps_t *sps, fmt_h264_slice_t *s)
{
  bs_init(payload, len);
  memset(s, 0, sizeof(*s));
  s->first_mb_in_slice = bs_read_ue();
  uint32_t type = bs_read_ue();
  s->slice_type = uint8_t(type > 4 ? type - 5 : type);
  s->pic_parameter_set_id = ue8();
  if (sps->separate_colour_plane_flag)
    (void)bs_read_bits(2);  // colour_plane_id
  // The width of frame_num comes from the SPS, so sps must hold the stream's parameter set before
  // a slice is parsed: a stored 4 means 8 bits.
  s->frame_num = bs_read_bits(sps->log2_max_frame_num_minus4 + 4);
  if (!sps->frame_mbs_only_flag) {
    s->field_pic_flag = flag();
    if (s->field_pic_flag)
      s->bottom_field_flag = flag();
  }
  // Only IDR slices, NAL type 5, carry this field; the others get 0xffff.
  s->idr_pic_id = nal_type == 5 ? uint16_t(bs_read_ue()) : 0xffffu;
  return bs_overrun() ? -1 : 0;
}

int fmt_h264_parse_nal_headers(const uint8_t *buf, uint32_t len, uint32_t *aud_off, fmt_h264_sps_t *sps,
                               fmt_h264_pps_t *pps, fmt_h264_slice_t *slice)
{
  // Must be set ahead of the first fmt_h264_next_nal call, which uses it up.
  first_nal = true;
  uint32_t off = 0;
  int units = 0;
  while (off + 3 < len) {
    fmt_h264_nal_t nal;
    int next = fmt_h264_next_nal(buf + off, len - off, &nal);
    if (next < 0)
      break;
    // The parsers expect the bytes after the NAL header byte, hence the 1 added here and taken off
    // the length.
    const uint8_t *pl = buf + off + nal.payload_off + 1;
    uint32_t pl_len = nal.payload_len - 1;
    switch (nal.nal_unit_type) {
    case 1:
    case 5:
      // A slice is read with whatever sps holds now, either from an SPS earlier in this buffer or
      // from what the caller filled in.
      if (sps == nullptr || slice == nullptr) {
        printk("SPS or SLICE_INFO empty");
        return -1;
      }
      (void)fmt_h264_parse_slice_header(pl, pl_len, nal.nal_unit_type, sps, slice);
      break;
    case 7:
      if (sps == nullptr) {
        printk("SPS empty");
        return -1;
      }
      // A bad SPS ends the whole parse because slices depend on it, while the results of slice and
      // PPS parses are ignored.
      if (fmt_h264_parse_sps(pl, pl_len, sps) < 0)
        return -1;
      break;
    case 8:
      if (sps == nullptr || pps == nullptr) {
        printk("SPS or PPS empty");
        return -1;
      }
      (void)fmt_h264_parse_pps(pl, pl_len, pps, sps->chroma_format_idc);
      break;
    case 9:
      // This is the offset in buf of the delimiter's start code. Without a delimiter the caller's
      // value stays as it was, and with several the last one counts.
      if (aud_off)
        *aud_off = off + nal.payload_off - nal.start_code_len;
      break;
    default: break;
    }
    // Units of types not handled above count too, so 0 means that at least one unit was found, not
    // that a parameter set was read.
    ++units;
    if (uint32_t(next) >= len - off - 1)
      break;
    off += uint32_t(next);
  }
  return units > 0 ? 0 : -1;
}

int fmt_h264_parse_sps(const uint8_t *payload, uint32_t len, fmt_h264_sps_t *sps)
{
  bs_init(payload, len);
  memset(sps, 0, sizeof(*sps));
  sps->profile_idc = bits8(8);
  if (!known_profile(sps->profile_idc)) {
    printk("Unsupported Profile");
    return -1;
  }
  sps->constraint_set0_flag = flag();
  sps->constraint_set1_flag = flag();
  sps->constraint_set2_flag = flag();
  sps->constraint_set3_flag = flag();
  (void)bs_read_bits(4);  // constraint_set4/5 flags and reserved_zero_2bits
  sps->level_idc = bits8(8);
  sps->seq_parameter_set_id = ue8();
  // Profiles without the field are 4:2:0, which is 1. The zero left by memset would mean
  // monochrome and give wrong crop units in the size functions.
  sps->chroma_format_idc = 1;
  if (high_profile(sps->profile_idc)) {
    sps->chroma_format_idc = ue8();
    if (sps->chroma_format_idc == 3)
      sps->separate_colour_plane_flag = flag();
    sps->bit_depth_luma_minus8 = ue8();
    sps->bit_depth_chroma_minus8 = ue8();
    sps->qpprime_y_zero_transform_bypass_flag = flag();
    sps->seq_scaling_matrix_present_flag = flag();
    if (sps->seq_scaling_matrix_present_flag) {
      // There are six 4x4 lists, then two 8x8 lists, or six of them in 4:4:4. Their values are not
      // kept, but they must be read through to reach the fields behind them.
      int lists = sps->chroma_format_idc == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        sps->seq_scaling_list_present_flag[i] = flag();
        if (sps->seq_scaling_list_present_flag[i])
          (void)fmt_h264_parse_scaling_list(i < 6 ? 16 : 64, &sps->use_default_scaling_matrix_flag[i]);
      }
    }
  }
  sps->log2_max_frame_num_minus4 = ue8();
  sps->pic_order_cnt_type = ue8();
  if (sps->pic_order_cnt_type == 0) {
    sps->log2_max_pic_order_cnt_lsb_minus4 = ue8();
  } else if (sps->pic_order_cnt_type == 1) {
    sps->delta_pic_order_always_zero_flag = flag();
    sps->offset_for_non_ref_pic = bs_read_se();
    sps->offset_for_top_to_bottom_field = bs_read_se();
    sps->num_ref_frames_in_pic_order_cnt_cycle = ue8();
    for (int i = 0; i < sps->num_ref_frames_in_pic_order_cnt_cycle; ++i)
      sps->offset_for_ref_frame[i] = int8_t(bs_read_se());
  }
  sps->max_num_ref_frames = bs_read_ue();
  sps->gaps_in_frame_num_value_allowed_flag = flag();
  sps->pic_width_in_mbs_minus1 = bs_read_ue();
  sps->pic_height_in_map_units_minus1 = bs_read_ue();
  sps->frame_mbs_only_flag = flag();
  if (!sps->frame_mbs_only_flag)
    sps->mb_adaptive_frame_field_flag = flag();
  sps->direct_8x8_inference_flag = flag();
  sps->frame_cropping_flag = flag();
  if (sps->frame_cropping_flag) {
    sps->frame_crop_left_offset = uint16_t(bs_read_ue());
    sps->frame_crop_right_offset = uint16_t(bs_read_ue());
    sps->frame_crop_top_offset = uint16_t(bs_read_ue());
    sps->frame_crop_bottom_offset = uint16_t(bs_read_ue());
  }
  sps->vui_parameters_present_flag = flag();
  if (sps->vui_parameters_present_flag)
    parse_vui(&sps->vui);
  // Single reads are not checked: running past the payload's end is noticed once, here, so the
  // fields hold usable values only when 0 is returned.
  return bs_overrun() ? -1 : 0;
}

int fmt_h264_parse_pps(const uint8_t *payload, uint32_t len, fmt_h264_pps_t *pps, uint8_t chroma_format_idc)
{
  (void)chroma_format_idc;  // needed only by the transform and scaling parts
  bs_init(payload, len);
  memset(pps, 0, sizeof(*pps));
  pps->pic_parameter_set_id = ue8();
  pps->seq_parameter_set_id = ue8();
  pps->entropy_coding_mode_flag = flag();
  pps->bottom_field_pic_order_in_frame_present_flag = flag();
  pps->num_slice_groups_minus1 = ue8();
  if (pps->num_slice_groups_minus1 > 0) {
    // This check comes before any group is stored, as the count read from the stream drives the
    // loops over the arrays below.
    if (pps->num_slice_groups_minus1 >= FMT_H264_MAX_SLICE_GROUPS) {
      printk("fmt_h264_parse_pps: %d slice groups", int(pps->num_slice_groups_minus1) + 1);
      return -1;
    }
    pps->slice_group_map_type = ue8();
    int groups = pps->num_slice_groups_minus1 + 1;
    if (pps->slice_group_map_type == 0) {
      for (int i = 0; i < groups; ++i)
        pps->run_length_minus1[i] = bs_read_ue();
    } else if (pps->slice_group_map_type == 2) {
      // The last group is the background and has no rectangle, so three groups store two.
      for (int i = 0; i + 1 < groups; ++i) {
        pps->top_left[i] = bs_read_ue();
        pps->bottom_right[i] = bs_read_ue();
      }
    } else if (pps->slice_group_map_type >= 3 && pps->slice_group_map_type <= 5) {
      pps->slice_group_change_direction_flag = flag();
      pps->slice_group_change_rate_minus1 = bs_read_ue();
    } else if (pps->slice_group_map_type == 6) {
      pps->pic_size_in_map_units_minus1 = bs_read_ue();
      int bits = 0;
      // Finds the smallest number of bits that can tell the groups apart: 3 groups take 2 bits and
      // 5 take 3.
      while ((1u << bits) < uint32_t(groups))
        ++bits;
      // The size comes from the stream, so the count is also capped at 2^20 to keep a damaged
      // value from holding the loop for billions of reads.
      for (uint32_t i = 0; i <= pps->pic_size_in_map_units_minus1 && i < (1u << 20); ++i)
        (void)bs_read_bits(bits);  // slice_group_id, not kept
    }
  }
  pps->num_ref_idx_l0_default_active_minus1 = ue8();
  pps->num_ref_idx_l1_default_active_minus1 = ue8();
  pps->weighted_pred_flag = flag();
  pps->weighted_bipred_idc = bits8(2);
  pps->pic_init_qp_minus26 = int8_t(bs_read_se());
  pps->pic_init_qs_minus26 = int8_t(bs_read_se());
  pps->chroma_qp_index_offset = int8_t(bs_read_se());
  pps->deblocking_filter_control_present_flag = flag();
  pps->constrained_intra_pred_flag = flag();
  pps->redundant_pic_cnt_present_flag = flag();
  return bs_overrun() ? -1 : 0;
}

int fmt_h264_parse_scaling_list(int size, uint8_t *use_default)
{
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    // Once next is 0 the stream holds no more deltas for this list and the rest repeats the last
    // scale, so reading on would eat into the following fields.
    if (next != 0) {
      // delta_scale is -128..127 in a valid stream; any value read keeps
      // the sum in 64 bits and the scale in 0..255.
      int64_t delta = bs_read_se();
      // The double modulo brings negative sums into range: last 8 with delta -10 gives -2, which
      // becomes 254.
      next = int(((last + delta) % 256 + 256) % 256);
      // A zero scale at the very first position, delta -8, is the stream's way to ask for the
      // default matrix.
      if (j == 0 && next == 0 && use_default)
        *use_default = 1;
    }
    last = next == 0 ? last : next;
  }
  return 0;
}

int fmt_h264_parse_hrd(fmt_h264_hrd_t *hrd)
{
  uint32_t cnt = bs_read_ue();
  // The count is checked at full width before it is narrowed, so 256 is not taken for 0. It is
  // stored minus one, hence the loop below runs up to and including cnt.
  if (cnt >= FMT_H264_MAX_CPB) {
    printk("fmt_h264_parse_hrd: cpb_cnt_minus1 %u", unsigned(cnt));
    return -1;
  }
  hrd->cpb_cnt_minus1 = uint8_t(cnt);
  hrd->bit_rate_scale = bits8(4);
  hrd->cpb_size_scale = bits8(4);
  for (uint32_t i = 0; i <= cnt; ++i) {
    hrd->bit_rate_value_minus1[i] = bs_read_ue();
    hrd->cpb_size_value_minus1[i] = bs_read_ue();
    hrd->cbr_flag[i] = flag();
  }
  hrd->initial_cpb_removal_delay_length_minus1 = bits8(5);
  hrd->cpb_removal_delay_length_minus1 = bits8(5);
  hrd->dpb_output_delay_length_minus1 = bits8(5);
  hrd->time_offset_length = bits8(5);
  return 0;
}

uint32_t fmt_h264_sps_width(const fmt_h264_sps_t *sps)
{
  uint32_t w = (sps->pic_width_in_mbs_minus1 + 1u) * 16u;
  uint32_t unit = sps->chroma_format_idc == 0 || sps->chroma_format_idc == 3 ? 1u : 2u;
  // Crop offsets count chroma samples, two luma columns each in 4:2:0 and 4:2:2. With 86
  // macroblocks the width is 1376, and a right offset of 5 takes off 10 to leave 1366.
  uint32_t crop = unit * (sps->frame_crop_left_offset + sps->frame_crop_right_offset);
  return crop < w ? w - crop : 0;
}

uint32_t fmt_h264_sps_height(const fmt_h264_sps_t *sps)
{
  // When field coding is allowed a map unit covers two macroblock rows, so height and crop unit
  // both double. 68 units with a bottom crop of 4 in 4:2:0 frames give 1088 - 8 = 1080; 34 units
  // with a crop of 2 give the same when the flag is 0.
  uint32_t frame_mult = 2u - sps->frame_mbs_only_flag;
  uint32_t h = (sps->pic_height_in_map_units_minus1 + 1u) * 16u * frame_mult;
  uint32_t unit = (sps->chroma_format_idc == 1 ? 2u : 1u) * frame_mult;
  if (sps->chroma_format_idc == 0)
    unit = frame_mult;
  uint32_t crop = unit * (sps->frame_crop_top_offset + sps->frame_crop_bottom_offset);
  // A crop as large as the picture or larger gives 0 instead of wrapping around, so callers can
  // take 0 as no valid size.
  return crop < h ? h - crop : 0;
}
