// The CAVLC decoder library's NAL unit parse: splits the picture into NAL
// units, removes emulation prevention, copies the parameter sets and the
// slice header to the output, parses the first parameter sets of a run and
// every slice header, and refuses what the DSP path does not take.
#include <string.h>

#include "iav/cavlc/cavld_internal.h"

namespace {

// Compares the distance first, so it is false when fewer than four bytes remain, even with p at
// end, and no byte past the picture is read. Only the four-byte form matches.
bool start_code_at(const uint8_t *p, const uint8_t *end)
{
  return end - p >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1;
}

// A NAL unit as a start-code word, then its bytes from the header byte on
// in words, the last filled with 0 bits.
void copy_nal(cavld_writer_t *w, const uint8_t *p, uint32_t len)
{
  // Each copy ends on a full word, so the start code of the next one begins a new word.
  cavld_put_word(w, 1);
  for (uint32_t i = 0; i < len; ++i)
    cavld_put(w, 8, p[i]);
  // Putting exactly the free bits stores the open word. A 10-byte unit leaves 16 bits held, gets
  // 16 zero bits and takes three words after the start code.
  if (cavld_held(w))
    cavld_put(w, w->free, 0);
}

// Removes the emulation-prevention bytes of len bytes in place: the new
// length. Past a byte other than zero, four bytes none of which is zero go
// as one word.
uint32_t unescape(uint8_t *p, uint32_t len)
{
  // o never passes i, as bytes are only dropped, so writing in place cannot overwrite input still
  // to be read. zeros counts the zero bytes directly before position i.
  uint32_t o = 0, i = 0, zeros = 0;
  for (;;) {
    // The word path needs zeros at 0: a 3 is dropped only after two zero bytes, so a group without
    // zeros then holds nothing to drop and leaves the count at 0.
    if (!zeros) {
      while (len - i >= 4) {
        uint32_t v;
        memcpy(&v, p + i, 4);
        if ((v - 0x01010101u) & ~v & 0x80808080u)
          break;  // a zero byte among them
        memcpy(p + o, &v, 4);
        i += 4;
        o += 4;
      }
    }
    if (i >= len)
      break;
    uint8_t b = p[i++];
    // The count restarts after a dropped byte, so a second 3 is kept: 00 00 03 03 becomes 00 00
    // 03.
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b ? 0 : zeros + 1;
    p[o++] = b;
  }
  return o;
}

// Reads the fields in bit-stream order. The memset clears valid and only the last line sets it, so
// each early return leaves the set unusable and the next sequence parameter set is parsed in its
// place.
void parse_sps(cavld_dec_t *d, cavld_reader_t *rd, uint32_t *err)
{
  cavld_sps_t *s = d->sps;
  memset(s, 0, sizeof *s);
  s->profile_idc = cavld_read_bits(8, "SPS: profile_idc", rd);
  if (s->profile_idc != 66) {
    *err |= CAVLD_ERR_PARAM_SET;
    return;
  }
  // These four flags and the four reserved bits make up one byte; both reads are needed to bring
  // the reader to level_idc.
  for (int i = 0; i < 4; ++i)
    s->constraint_set[i] = uint8_t(cavld_read_bit("SPS: constraint_set_flag", rd));
  cavld_read_bits(4, "SPS: reserved_zero_4bits", rd);
  s->level_idc = cavld_read_bits(8, "SPS: level_idc", rd);
  cavld_read_ue("SPS: seq_parameter_set_id", rd);
  // A Baseline set does not carry this field; 1 means 4:2:0. The bit depths stay 0 from the
  // memset, which means 8 bits.
  s->chroma_format_idc = 1;
  s->log2_max_frame_num_minus4 = cavld_read_ue("SPS: log2_max_frame_num_minus4", rd);
  s->pic_order_cnt_type = cavld_read_ue("SPS: pic_order_cnt_type", rd);
  // Type 2 has no fields of its own and goes straight on to num_ref_frames.
  if (s->pic_order_cnt_type == 0) {
    s->log2_max_pic_order_cnt_lsb_minus4 = cavld_read_ue("SPS: log2_max_pic_order_cnt_lsb_minus4", rd);
  } else if (s->pic_order_cnt_type == 1) {
    s->delta_pic_order_always_zero_flag = uint8_t(
        cavld_read_bit("SPS: delta_pic_order_always_zero_flag", rd));
    s->offset_for_non_ref_pic = cavld_read_se("SPS: offset_for_non_ref_pic", rd);
    s->offset_for_top_to_bottom_field = cavld_read_se("SPS: offset_for_top_to_bottom_field", rd);
    s->num_ref_frames_in_pic_order_cnt_cycle = cavld_read_ue("SPS: num_ref_frames_in_pic_order_cnt_cycle",
                                                             rd);
    // The count comes from the stream and bounds the loop below, so it must be checked before the
    // first write into offset_for_ref_frame.
    if (s->num_ref_frames_in_pic_order_cnt_cycle > 255) {
      *err |= CAVLD_ERR_PARAM_SET;  // more than the offset array holds
      return;
    }
    for (uint32_t i = 0; i < s->num_ref_frames_in_pic_order_cnt_cycle; ++i)
      s->offset_for_ref_frame[i] = cavld_read_se("SPS: offset_for_ref_frame", rd);
  } else if (s->pic_order_cnt_type > 2) {
    *err |= CAVLD_ERR_PARAM_SET;
    return;
  }
  s->num_ref_frames = cavld_read_ue("SPS: num_ref_frames", rd);
  s->gaps_in_frame_num_value_allowed_flag = uint8_t(
      cavld_read_bit("SPS: gaps_in_frame_num_value_allowed_flag", rd));
  s->pic_width_in_mbs_minus1 = cavld_read_ue("SPS: pic_width_in_mbs_minus1", rd);
  s->pic_height_in_map_units_minus1 = cavld_read_ue("SPS: pic_height_in_map_units_minus1", rd);
  s->frame_mbs_only_flag = uint8_t(cavld_read_bit("SPS: frame_mbs_only_flag", rd));
  // With this flag at 0 the syntax has one more flag here, which is not read, so going on would
  // shift each field after it.
  if (!s->frame_mbs_only_flag) {
    *err |= CAVLD_ERR_PARAM_SET;
    return;
  }
  s->direct_8x8_inference_flag = uint8_t(cavld_read_bit("SPS: direct_8x8_inference_flag", rd));
  s->frame_cropping_flag = uint8_t(cavld_read_bit("SPS: frame_cropping_flag", rd));
  if (s->frame_cropping_flag) {
    s->frame_crop_left_offset = cavld_read_ue("SPS: frame_crop_left_offset", rd);
    s->frame_crop_right_offset = cavld_read_ue("SPS: frame_crop_right_offset", rd);
    s->frame_crop_top_offset = cavld_read_ue("SPS: frame_crop_top_offset", rd);
    s->frame_crop_bottom_offset = cavld_read_ue("SPS: frame_crop_bottom_offset", rd);
  }
  s->vui_parameters_present_flag = uint8_t(cavld_read_bit("SPS: vui_parameters_present_flag", rd));
  // Overrun is tested once, after the last read and before the set can become valid. VUI data is
  // not parsed; it comes last, so no field is lost behind it.
  if (rd->overrun) {
    *err |= CAVLD_ERR_DAMAGED;
    return;
  }
  s->valid = 1;
}

// Works like parse_sps: cleared first, valid only at the end. Its flags later decide which
// optional fields parse_slice_header reads, so a wrong value here would misplace the start of the
// slice data.
void parse_pps(cavld_dec_t *d, cavld_reader_t *rd, uint32_t *err)
{
  cavld_pps_t *p = d->pps;
  memset(p, 0, sizeof *p);
  p->pic_parameter_set_id = cavld_read_ue("PPS: pic_parameter_set_id", rd);
  p->seq_parameter_set_id = cavld_read_ue("PPS: seq_parameter_set_id", rd);
  p->entropy_coding_mode_flag = uint8_t(cavld_read_bit("PPS: entropy_coding_mode_flag", rd));
  if (p->entropy_coding_mode_flag) {
    *err |= CAVLD_ERR_PARAM_SET;
    return;
  }
  p->pic_order_present_flag = uint8_t(cavld_read_bit("PPS: pic_order_present_flag", rd));
  p->num_slice_groups_minus1 = cavld_read_ue("PPS: num_slice_groups_minus1", rd);
  if (p->num_slice_groups_minus1) {
    // Slice groups: their syntax is not read, so the set cannot be parsed.
    *err |= CAVLD_ERR_PARAM_SET;
    return;
  }
  p->num_ref_idx_l0_active_minus1 = cavld_read_ue("PPS: num_ref_idx_l0_active_minus1", rd);
  p->num_ref_idx_l1_active_minus1 = cavld_read_ue("PPS: num_ref_idx_l1_active_minus1", rd);
  p->weighted_pred_flag = uint8_t(cavld_read_bit("PPS: weighted_pred_flag", rd));
  p->weighted_bipred_idc = cavld_read_bits(2, "PPS: weighted_bipred_idc", rd);
  // Weighted prediction would put a weight table into the slice header, which parse_slice_header
  // does not read.
  if (p->weighted_pred_flag || p->weighted_bipred_idc) {
    *err |= CAVLD_ERR_PARAM_SET;
    return;
  }
  p->pic_init_qp_minus26 = cavld_read_se("PPS: pic_init_qp_minus26", rd);
  p->pic_init_qs_minus26 = cavld_read_se("PPS: pic_init_qs_minus26", rd);
  p->chroma_qp_index_offset = cavld_read_se("PPS: chroma_qp_index_offset", rd);
  // Without the field for the second chroma component, both use the same offset.
  p->second_chroma_qp_index_offset = p->chroma_qp_index_offset;
  p->deblocking_filter_control_present_flag = uint8_t(
      cavld_read_bit("PPS: deblocking_filter_control_present_flag", rd));
  p->constrained_intra_pred_flag = uint8_t(cavld_read_bit("PPS: constrained_intra_pred_flag", rd));
  p->redundant_pic_cnt_present_flag = uint8_t(cavld_read_bit("PPS: redundant_pic_cnt_present_flag", rd));
  if (rd->overrun) {
    *err |= CAVLD_ERR_DAMAGED;
    return;
  }
  p->valid = 1;
}

// Reads every header field in order, also those whose value is dropped, because the reader must
// end exactly on the first bit of the slice data. Returns -1 with a bit set in err when the slice
// is refused.
int parse_slice_header(cavld_dec_t *d, cavld_reader_t *rd, uint32_t *err)
{
  cavld_slice_t *s = &d->slice;
  memset(s, 0, sizeof *s);
  s->idr = d->nal->type == 5;
  s->nal_ref_idc = d->nal->ref_idc;
  s->first_mb = cavld_read_ue("SH: first_mb_in_slice", rd);
  s->slice_type = cavld_read_ue("SH: slice_type", rd);
  // Types 5 to 9 repeat 0 to 4, so 7 becomes 2 (I). Values above 9 stay above 4 and are refused
  // below.
  if (s->slice_type > 4)
    s->slice_type -= 5;
  s->pps_id = cavld_read_ue("SH: pic_parameter_set_id", rd);
  if (!d->pps->valid || !d->sps->valid) {
    *err |= CAVLD_ERR_PARAM_SET;
    return -1;
  }
  if (d->active_sps != d->sps) {
    // The sizes derived from the set that becomes active.
    d->active_sps = d->sps;
    // For 720 x 480, 44 + 1 gives 45 columns and (29 + 1) * (2 - 1) gives 30 rows, so mb_count is
    // 1350, just within CAVLD_MAX_MBS.
    d->width_mbs = d->sps->pic_width_in_mbs_minus1 + 1;
    d->height_mbs = (d->sps->pic_height_in_map_units_minus1 + 1) * (2 - d->sps->frame_mbs_only_flag);
    d->mb_count = d->width_mbs * d->height_mbs;
    // The exponent is capped at 16 to keep the shift defined; a larger one is refused at fn_bits
    // below.
    d->max_frame_num = 1u << (d->sps->log2_max_frame_num_minus4 + 4 > 16
                                  ? 16
                                  : d->sps->log2_max_frame_num_minus4 + 4);
  }
  d->active_pps = d->pps;
  const cavld_sps_t *sps = d->active_sps;
  const cavld_pps_t *pps = d->active_pps;
  // Must come before the row_map loop, which writes mb_count entries. An mb_count of 0 is refused
  // too, since first_mb >= 0 holds, so a width of 0 never reaches the division.
  if (d->width_mbs > CAVLD_MAX_MBS || d->mb_count > CAVLD_MAX_MBS || s->first_mb >= d->mb_count) {
    *err |= CAVLD_ERR_UNSUPPORTED;  // beyond the 1350-macroblock maps
    return -1;
  }
  // Maps a macroblock address to its row: with 45 columns, address 100 gives row 2.
  for (uint32_t i = 0; i < d->mb_count; ++i)
    d->row_map[i] = uint8_t(i / d->width_mbs);
  if (s->slice_type != 0 && s->slice_type != 2) {
    *err |= CAVLD_ERR_UNSUPPORTED;  // only P and I slices have record forms here
    return -1;
  }
  uint32_t fn_bits = sps->log2_max_frame_num_minus4 + 4;
  if (fn_bits > 16) {
    *err |= CAVLD_ERR_PARAM_SET;
    return -1;
  }
  s->frame_num = cavld_read_bits(int(fn_bits), "SH: frame_num", rd);
  // No field_pic_flag is read before this, as parse_sps takes only sets with frame_mbs_only_flag.
  if (s->idr)
    s->idr_pic_id = cavld_read_ue("SH: idr_pic_id", rd);
  if (sps->pic_order_cnt_type == 0) {
    uint32_t n = sps->log2_max_pic_order_cnt_lsb_minus4 + 4;
    if (n > 16) {
      *err |= CAVLD_ERR_PARAM_SET;
      return -1;
    }
    s->pic_order_cnt_lsb = cavld_read_bits(int(n), "SH: pic_order_cnt_lsb", rd);
    if (pps->pic_order_present_flag)
      s->delta_pic_order_cnt_bottom = cavld_read_se("SH: delta_pic_order_cnt_bottom", rd);
  }
  if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
    s->delta_pic_order_cnt[0] = cavld_read_se("SH: delta_pic_order_cnt[0]", rd);
    if (pps->pic_order_present_flag)
      s->delta_pic_order_cnt[1] = cavld_read_se("SH: delta_pic_order_cnt[1]", rd);
  }
  if (pps->redundant_pic_cnt_present_flag)
    s->redundant_pic_cnt = cavld_read_ue("SH: redundant_pic_cnt", rd);
  s->num_ref_idx_l0_active = pps->num_ref_idx_l0_active_minus1 + 1;
  if (s->slice_type == 0) {
    if (cavld_read_bit("SH: num_ref_idx_override_flag", rd))
      s->num_ref_idx_l0_active = cavld_read_ue("SH: num_ref_idx_l0_active_minus1", rd) + 1;
    // Unlike the other refusals, this sets its bit and reads on, so the function can still return
    // 0 with CAVLD_ERR_REFS set.
    if (s->num_ref_idx_l0_active > 2)
      *err |= CAVLD_ERR_REFS;
    if (cavld_read_bit("SH: ref_pic_list_reordering_flag_l0", rd)) {
      // Commands run until idc 3, with at most 64 read. An idc above 3 is no valid code; setting
      // overrun ends the loop and turns into CAVLD_ERR_DAMAGED at the end.
      for (uint32_t idc = 0, n = 0; idc != 3 && !rd->overrun && n < 64; ++n) {
        idc = cavld_read_ue("SH: reordering_of_pic_nums_idc", rd);
        if (idc < 3)
          cavld_read_ue("SH: abs_diff_pic_num_minus1 / long_term_pic_num", rd);
        else if (idc > 3)
          rd->overrun = 1;
      }
    }
  }
  if (s->nal_ref_idc) {
    if (s->idr) {
      cavld_read_bit("SH: no_output_of_prior_pics_flag", rd);
      cavld_read_bit("SH: long_term_reference_flag", rd);
    } else if (cavld_read_bit("SH: adaptive_ref_pic_marking_mode_flag", rd)) {
      // Operation 0 ends the list. The order of the tests matters for operation 3, which has two
      // operands: the picture number difference, then the frame index. Operation 5 has none.
      for (uint32_t op = 1, n = 0; op != 0 && !rd->overrun && n < 64; ++n) {
        op = cavld_read_ue("SH: memory_management_control_operation", rd);
        if (op == 1 || op == 3)
          cavld_read_ue("SH: difference_of_pic_nums_minus1", rd);
        if (op == 2)
          cavld_read_ue("SH: long_term_pic_num", rd);
        if (op == 3 || op == 6)
          cavld_read_ue("SH: long_term_frame_idx", rd);
        if (op == 4)
          cavld_read_ue("SH: max_long_term_frame_idx_plus1", rd);
        if (op > 6)
          rd->overrun = 1;
      }
    }
  }
  s->slice_qp_delta = cavld_read_se("SH: slice_qp_delta", rd);
  if (pps->deblocking_filter_control_present_flag) {
    s->disable_deblocking_filter_idc = cavld_read_ue("SH: disable_deblocking_filter_idc", rd);
    // With 1 the filter is off and no offsets follow; they stay 0 from the memset.
    if (s->disable_deblocking_filter_idc != 1) {
      s->slice_alpha_c0_offset_div2 = cavld_read_se("SH: slice_alpha_c0_offset_div2", rd);
      s->slice_beta_offset_div2 = cavld_read_se("SH: slice_beta_offset_div2", rd);
    }
  }
  if (rd->overrun) {
    *err |= CAVLD_ERR_DAMAGED;
    return -1;
  }
  return 0;
}

}  // namespace

// Walks the picture unit by unit, moving read_pos and scan_bytes along, and stops at the first
// slice. Units are unescaped in place, so the input bytes change. Parameter sets must be valid,
// from this picture or an earlier one, by the time the slice is reached.
int cavld_parse_picture(cavld_ctx_t *c, cavld_dec_t *d, cavld_writer_t *w)
{
  uint8_t *p = c->read_pos, *end = c->pic_last + 1;
  // A reference, so the bits the parse functions set land in pic_err directly.
  uint32_t &err = d->pic_err;
  d->eos = 0;
  if (!start_code_at(p, end)) {
    err |= CAVLD_ERR_START_CODE;
    return -1;
  }
  while (start_code_at(p, end)) {
    uint8_t *nal = p + 4;
    if (nal >= end) {
      err |= CAVLD_ERR_DAMAGED;
      return -1;
    }
    uint32_t type = nal[0] & 31, ref_idc = nal[0] >> 5 & 3;
    uint8_t *nal_end;
    // A slice is taken to run to the end of the picture without a scan. Only an end-of-sequence
    // unit, 00 00 00 01 0a, is split off; the minimum of 6 bytes leaves the slice its header byte.
    if (type == 1 || type == 5) {
      nal_end = end;
      if (end - nal >= 6 && start_code_at(end - 5, end) && end[-1] == 0x0a) {
        nal_end = end - 5;
        d->eos = 1;
      }
    } else {
      nal_end = nal + 1;
      while (nal_end < end && !start_code_at(nal_end, end))
        ++nal_end;
    }
    // Keeps the boundary before the zeros are trimmed, so the walk goes on right at the next start
    // code. Trimming stops after the header byte, so len is at least 1 and len - 1 below cannot
    // wrap.
    uint8_t *next = nal_end;
    while (nal_end > nal + 1 && nal_end[-1] == 0)
      --nal_end;  // trailing zero bytes
    // Must follow the search for the unit's end: 00 00 03 00 01 becomes 00 00 00 01, which would
    // look like a start code.
    uint32_t len = unescape(nal, uint32_t(nal_end - nal));
    d->nal->prefix_len = 4;
    d->nal->len = len;
    d->nal->type = type;
    d->nal->ref_idc = ref_idc;
    d->nal->header = nal;
    c->scan_bytes += uint32_t(next - c->read_pos);
    c->read_pos = next;
    p = next;
    if (type == 7 || type == 8) {
      copy_nal(w, nal, len);
      bool parse = type == 7 ? !d->sps->valid : !d->pps->valid;
      // Each set is copied, but parsed only while no valid one is held, so later sets leave the
      // parsed fields as they are.
      if (parse) {
        cavld_reader_t *rd = type == 7 ? d->rd_sps : d->rd_pps;
        cavld_reader_init(rd, nal + 1, len - 1);
        if (type == 7)
          parse_sps(d, rd, &err);
        else
          parse_pps(d, rd, &err);
      }
      if (err & (CAVLD_ERR_PARAM_SET | CAVLD_ERR_DAMAGED | CAVLD_ERR_UNSUPPORTED))
        return -1;
    } else if (type == 26) {
      // Copied without a parse. Types not named in this chain are skipped and do not reach the
      // output.
      copy_nal(w, nal, len);
    } else if (type == 1 || type == 5) {
      cavld_reader_t *rd = d->rd_slice;
      cavld_reader_init(rd, nal + 1, len - 1);
      if (parse_slice_header(d, rd, &err) < 0)
        return -1;
      // The slice header: the NAL header byte and the bytes up to its last
      // bit, the bits after it 0.
      uint32_t bits = cavld_consumed(rd);
      // With 21 bits read, 3 bytes are copied and the last is masked with 0xff << 3, which keeps
      // its top 5 bits and clears the start of the slice data.
      uint32_t bytes = (bits + 7) / 8;
      cavld_put_word(w, 1);
      cavld_put(w, 8, nal[0]);
      for (uint32_t i = 0; i < bytes; ++i) {
        uint32_t b = nal[1 + i];
        if (i == bytes - 1 && (bits & 7))
          b &= 0xffu << (8 - (bits & 7));
        cavld_put(w, 8, b);
      }
      // Fills the word so that whatever is written next starts on a word boundary.
      if (cavld_held(w))
        cavld_put(w, w->free, 0);
      return 0;
    }
  }
  err |= CAVLD_ERR_DAMAGED;  // the picture holds no slice
  return -1;
}
