// The CAVLC encoder library: parses the picture's NAL stream in the header
// ring (the first parameter sets after set-up, every slice header), copies
// it to the output up to the end of the slice header, codes the macroblock
// records with the core and ends the slice.
#include "iav/cavlc/cavlc_enc.h"

#include <string.h>


namespace {

// Reader over the header ring: bits most significant first, wrapping at
// the ring's end, emulation-prevention bytes skipped (they count in the
// position, which is what the copy takes).
struct hdr_reader {
  const uint8_t *base, *limit, *p;
  uint32_t pos;     // bits taken, from the start of the stream
  uint32_t budget;  // bits of the stream
  uint32_t cur;     // the byte holding the next bit
  uint32_t zeros;   // zero bytes just passed
  bool over;        // the budget is used up
};

uint8_t ring_byte(const hdr_reader *r, uint32_t off)
{
  uint32_t size = uint32_t(r->limit - r->base) + 1;
  uint32_t start = uint32_t(r->p - r->base);
  return r->base[(start + off) % size];
}

uint32_t hdr_bit(hdr_reader *r)
{
  if (r->pos >= r->budget) {
    r->over = true;
    return 0;
  }
  if ((r->pos & 7) == 0) {
    uint8_t b = ring_byte(r, r->pos >> 3);
    if (r->zeros >= 2 && b == 3) {
      r->pos += 8;
      r->zeros = 0;
      return hdr_bit(r);
    }
    r->zeros = b ? 0 : r->zeros + 1;
    r->cur = b;
  }
  uint32_t v = r->cur >> (7 - (r->pos & 7)) & 1;
  r->pos += 1;
  return v;
}
uint32_t hdr_bits(hdr_reader *r, uint32_t n)
{
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i)
    v = v << 1 | hdr_bit(r);
  return v;
}
uint32_t hdr_ue(hdr_reader *r)
{
  uint32_t k = 0;
  while (!hdr_bit(r) && !r->over && k < 32)
    ++k;
  if (k >= 32)
    return 0;
  return (k ? (1u << k) - 1 + hdr_bits(r, k) : 0);
}
int32_t hdr_se(hdr_reader *r)
{
  uint32_t c = hdr_ue(r);
  int32_t v = int32_t((c + 1) >> 1);
  return (c & 1) ? v : -v;
}

// Moves to the byte after the next start code (00 00 01, also as the end
// of 00 00 00 01); false when the budget runs out first.
bool next_start_code(hdr_reader *r)
{
  r->pos = (r->pos + 7) & ~7u;
  r->zeros = 0;
  while (r->pos + 24 <= r->budget) {
    uint32_t off = r->pos >> 3;
    if (ring_byte(r, off) == 0 && ring_byte(r, off + 1) == 0 && ring_byte(r, off + 2) == 1) {
      r->pos += 24;
      return true;
    }
    r->pos += 8;
  }
  r->over = true;
  return false;
}

void parse_sps(cavlc_enc_t *e, hdr_reader *r)
{
  e->profile_idc = hdr_bits(r, 8);
  hdr_bits(r, 8);  // constraint flags, reserved_zero bits
  hdr_bits(r, 8);  // level_idc
  hdr_ue(r);       // seq_parameter_set_id
  e->chroma_format_idc = 1;
  if (e->profile_idc == 100 || e->profile_idc == 110 || e->profile_idc == 122 || e->profile_idc == 144) {
    e->chroma_format_idc = hdr_ue(r);
    if (e->chroma_format_idc == 3)
      hdr_bit(r);      // separate_colour_plane_flag
    hdr_ue(r);         // bit_depth_luma_minus8
    hdr_ue(r);         // bit_depth_chroma_minus8
    hdr_bit(r);        // qpprime_y_zero_transform_bypass_flag
    if (hdr_bit(r)) {  // seq_scaling_matrix_present_flag
      for (int i = 0; i < 8; ++i)
        if (hdr_bit(r)) {  // seq_scaling_list_present_flag
          int size = i < 6 ? 16 : 64, last = 8, next = 8;
          for (int j = 0; j < size && next; ++j) {
            next = (last + hdr_se(r) + 256) % 256;
            last = next ? next : last;
          }
        }
    }
  }
  e->log2_max_frame_num = hdr_ue(r) + 4;
  e->poc_type = hdr_ue(r);
  if (e->poc_type == 0) {
    e->log2_max_poc_lsb = hdr_ue(r) + 4;
  } else if (e->poc_type == 1) {
    e->delta_pic_order_always_zero = hdr_bit(r);
    hdr_se(r);  // offset_for_non_ref_pic
    hdr_se(r);  // offset_for_top_to_bottom_field
    uint32_t n = hdr_ue(r);
    for (uint32_t i = 0; i < n && !r->over; ++i)
      hdr_se(r);  // offset_for_ref_frame
  }
  hdr_ue(r);   // max_num_ref_frames
  hdr_bit(r);  // gaps_in_frame_num_value_allowed_flag
  e->width_mbs = hdr_ue(r) + 1;
  e->height_map_units = hdr_ue(r) + 1;
  e->frame_mbs_only = hdr_bit(r);
  e->sps_seen = true;
}

void parse_pps(cavlc_enc_t *e, hdr_reader *r)
{
  hdr_ue(r);   // pic_parameter_set_id
  hdr_ue(r);   // seq_parameter_set_id
  hdr_bit(r);  // entropy_coding_mode_flag
  e->pic_order_present = hdr_bit(r);
  e->num_slice_groups = hdr_ue(r) + 1;
  e->num_ref_l0_default = hdr_ue(r) + 1;
  e->num_ref_l1_default = hdr_ue(r) + 1;
  e->weighted_pred = hdr_bit(r);
  e->weighted_bipred = hdr_bits(r, 2);
  hdr_se(r);  // pic_init_qp_minus26
  hdr_se(r);  // pic_init_qs_minus26
  hdr_se(r);  // chroma_qp_index_offset
  e->deblocking_control = hdr_bit(r);
  hdr_bit(r);  // constrained_intra_pred_flag
  e->redundant_pic_cnt_present = hdr_bit(r);
  e->pps_seen = true;
}

void parse_pred_weight_table(cavlc_enc_t *e, hdr_reader *r, uint32_t slice_type)
{
  hdr_ue(r);  // luma_log2_weight_denom
  if (e->chroma_format_idc)
    hdr_ue(r);  // chroma_log2_weight_denom
  for (uint32_t list = 0; list < (slice_type == 1 ? 2u : 1u); ++list) {
    uint32_t n = list ? e->pic.num_ref_l1 : e->pic.num_ref_l0;
    for (uint32_t i = 0; i < n && !r->over; ++i) {
      if (hdr_bit(r)) {
        hdr_se(r);
        hdr_se(r);
      }
      if (e->chroma_format_idc && hdr_bit(r))
        for (int j = 0; j < 4; ++j)
          hdr_se(r);
    }
  }
}

void parse_slice_header(cavlc_enc_t *e, hdr_reader *r, uint32_t nal_type, uint32_t nal_ref_idc)
{
  cavlc_pic_t &p = e->pic;
  hdr_ue(r);  // first_mb_in_slice
  uint32_t type = hdr_ue(r);
  type = type > 4 ? type - 5 : type;
  p.slice_type = type;
  hdr_ue(r);                           // pic_parameter_set_id
  hdr_bits(r, e->log2_max_frame_num);  // frame_num
  bool field = false;
  if (!e->frame_mbs_only) {
    field = hdr_bit(r);  // field_pic_flag
    if (field)
      hdr_bit(r);  // bottom_field_flag
  }
  e->field_pic = field;
  if (nal_type == 5)
    hdr_ue(r);  // idr_pic_id
  if (e->poc_type == 0) {
    hdr_bits(r, e->log2_max_poc_lsb);  // pic_order_cnt_lsb
    if (e->pic_order_present && !field)
      hdr_se(r);  // delta_pic_order_cnt_bottom
  }
  if (e->poc_type == 1 && !e->delta_pic_order_always_zero) {
    hdr_se(r);  // delta_pic_order_cnt[0]
    if (e->pic_order_present && !field)
      hdr_se(r);  // delta_pic_order_cnt[1]
  }
  if (e->redundant_pic_cnt_present)
    hdr_ue(r);  // redundant_pic_cnt
  bool p_like = type == 0 || type == 3, b = type == 1;
  if (b)
    hdr_bit(r);  // direct_spatial_mv_pred_flag
  p.num_ref_l0 = e->num_ref_l0_default;
  p.num_ref_l1 = e->num_ref_l1_default;
  if (p_like || b) {
    if (hdr_bit(r)) {  // num_ref_idx_override_flag
      p.num_ref_l0 = hdr_ue(r) + 1;
      if (b)
        p.num_ref_l1 = hdr_ue(r) + 1;
    }
  }
  // ref_pic_list_reordering()
  for (uint32_t list = 0; list < (b ? 2u : p_like ? 1u : 0u); ++list) {
    if (hdr_bit(r)) {  // ref_pic_list_reordering_flag
      for (uint32_t idc = 0; idc != 3 && !r->over;) {
        idc = hdr_ue(r);  // reordering_of_pic_nums_idc
        if (idc < 3)
          hdr_ue(r);  // abs_diff_pic_num_minus1 or long_term_pic_num
      }
    }
  }
  if ((e->weighted_pred && p_like) || (e->weighted_bipred == 1 && b))
    parse_pred_weight_table(e, r, type);
  if (nal_ref_idc) {  // dec_ref_pic_marking()
    if (nal_type == 5) {
      hdr_bit(r);             // no_output_of_prior_pics_flag
      hdr_bit(r);             // long_term_reference_flag
    } else if (hdr_bit(r)) {  // adaptive_ref_pic_marking_mode_flag
      for (uint32_t op = 1; op != 0 && !r->over;) {
        op = hdr_ue(r);  // memory_management_control_operation
        if (op == 1 || op == 3)
          hdr_ue(r);  // difference_of_pic_nums_minus1
        if (op == 2)
          hdr_ue(r);  // long_term_pic_num
        if (op == 3 || op == 6)
          hdr_ue(r);  // long_term_frame_idx
        if (op == 4)
          hdr_ue(r);  // max_long_term_frame_idx_plus1
      }
    }
  }
  hdr_se(r);  // slice_qp_delta
  if (type == 3 || type == 4) {
    if (type == 3)
      hdr_bit(r);  // sp_for_switch_flag
    hdr_se(r);     // slice_qs_delta
  }
  if (e->deblocking_control) {
    if (hdr_ue(r) != 1) {  // disable_deblocking_filter_idc
      hdr_se(r);           // slice_alpha_c0_offset_div2
      hdr_se(r);           // slice_beta_offset_div2
    }
  }
}

// Parses the NAL stream; the bits taken up to the slice data, 0 when the
// stream holds no slice.
uint32_t parse_stream(cavlc_enc_t *e, hdr_reader *r, uint32_t *nal_ref_idc_out)
{
  for (;;) {
    if (!next_start_code(r))
      return 0;
    r->zeros = 0;
    uint32_t h = hdr_bits(r, 8);
    if (r->over)
      return 0;
    uint32_t type = h & 31, ref_idc = h >> 5 & 3;
    if (type == 1 || type == 5) {
      *nal_ref_idc_out = ref_idc;
      parse_slice_header(e, r, type, ref_idc);
      return r->over ? 0 : r->pos;
    }
    if (type == 7 && !e->sps_seen)
      parse_sps(e, r);
    else if (type == 8 && !e->pps_seen)
      parse_pps(e, r);
    if (r->over)
      return 0;
  }
}

void put_str(char *dst, size_t size, const char *s)
{
  strncpy(dst, s, size - 1);
  dst[size - 1] = 0;
}

uint32_t ring_size(const uint8_t *base, const uint8_t *limit) { return uint32_t(limit - base) + 1; }

}  // namespace

void cavlc_enc_setup_on(cavlc_enc_t *e, cavlc_ctrl_t *c)
{
  put_str(c->revision, sizeof c->revision, "1399");
  put_str(c->source_path, sizeof c->source_path, "iav/cavlc/cavlc_enc.cpp");
  c->mb_rp = c->mb_base;
  e->sps_seen = false;
  e->pps_seen = false;
}

void cavlc_enc_frame_on(cavlc_enc_t *e, cavlc_ctrl_t *c)
{
  uint32_t slot = c->slot < 6 ? c->slot : 5;
  for (int i = 0; i < 4; ++i)
    c->slot_bits[slot][i] = 0;
  c->decode_error = 0;
  c->encode_error = 0;
  c->out_bytes = 0;
  c->mb_bytes = 0;

  hdr_reader r{};
  r.base = c->hdr_base;
  r.limit = c->hdr_limit;
  r.p = c->in_addr;
  r.budget = c->in_size * 8;
  uint32_t ref_idc = 0;
  uint32_t parsed = parse_stream(e, &r, &ref_idc);
  c->slice_type = e->pic.slice_type;
  if (!parsed)
    c->encode_error |= CAVLC_ERR_NO_SLICE;

  cavlc_pic_t &p = e->pic;
  p.chroma_format_idc = e->chroma_format_idc;
  p.width_mbs = e->width_mbs;
  // A field picture has a macroblock row for each map unit, a frame two
  // unless every macroblock is a frame macroblock.
  p.mb_count = e->width_mbs * e->height_map_units * (e->frame_mbs_only || e->field_pic ? 1 : 2);
  if (p.width_mbs > CAVLC_MAX_MB_COLS) {
    c->encode_error |= CAVLC_ERR_TOO_WIDE;
    c->in_size = (parsed + 7) / 8;
    return;
  }

  uint32_t out_size = ring_size(c->out_base, c->out_limit);
  uint32_t room = c->out_room && c->out_room < out_size ? c->out_room : out_size;
  cavlc_writer_t w;
  cavlc_writer_start(&w, c->out_base, c->out_limit, c->out_wp, room);
  // The stream up to the slice data, as it is: whole bytes, then the bits
  // of the last one; the zero bytes it ends in count for the emulation
  // prevention of the bytes that follow.
  uint32_t whole = parsed / 8, zeros = 0;
  for (uint32_t i = 0; i < whole; ++i) {
    uint8_t b = ring_byte(&r, i);
    cavlc_writer_raw(&w, b);
    zeros = b ? 0 : zeros + 1;
  }
  w.zeros = zeros > 2 ? 2 : zeros;
  if (parsed & 7)
    cavlc_put(&w, parsed & 7, ring_byte(&r, whole) >> (8 - (parsed & 7)));

  // The macroblocks.
  cavlc_mbrd_t mr;
  cavlc_mbrd_start(&mr, c->mb_base, c->mb_limit, c->mb_rp);
  uint32_t mb_ring = ring_size(c->mb_base, c->mb_limit);
  memset(p.nz, -1, sizeof p.nz);
  p.skip_run = 0;
  p.x = p.y = 0;
  uint32_t rec = 0;  // byte offset of the record from the picture start
  for (p.mb_index = 0; p.mb_index < p.mb_count; ++p.mb_index) {
    uint32_t w0 = cavlc_mbrd_word(&mr);
    if (cavlc_core_skipped(w0) && p.mb_index + 1 < p.mb_count) {
      // A skipped macroblock before the last: its one-word record adds to
      // the run and clears its counts; it puts no bits.
      cavlc_core_skip(&p);
      rec += 4;
      if (rec > mb_ring) {
        c->encode_error |= CAVLC_ERR_MB_OVERRUN;
        break;
      }
      if (++p.x == p.width_mbs) {
        p.x = 0;
        p.y += 1;
      }
      continue;
    }
    uint32_t before = cavlc_writer_bits(&w);
    uint32_t cat = cavlc_core_mb(&p, &mr, &w, w0);
    c->slot_bits[slot][cat] += cavlc_writer_bits(&w) - before;
    // The next record starts at the next word.
    uint32_t end = (cavlc_mbrd_pos(&mr) + 31) / 32 * 4;
    cavlc_mbrd_skip(&mr, end * 8 - cavlc_mbrd_pos(&mr));
    rec = end;
    if (rec > mb_ring) {
      c->encode_error |= CAVLC_ERR_MB_OVERRUN;
      break;
    }
    if (++p.x == p.width_mbs) {
      p.x = 0;
      p.y += 1;
    }
  }
  c->mb_bytes = rec;
  uint32_t next = (uint32_t(c->mb_rp - c->mb_base) + (rec + 31) / 32 * 32) % mb_ring;
  c->mb_rp = c->mb_base + next;

  // rbsp_slice_trailing_bits
  cavlc_put(&w, 1, 1);
  uint32_t held = 32 - w.free;
  if (held & 7)
    cavlc_put(&w, 8 - (held & 7), 0);
  cavlc_writer_drain(&w);
  if (w.full)
    c->encode_error |= CAVLC_ERR_OUT_FULL;
  c->out_bytes = w.written;
  c->in_size = (parsed + 7) / 8;
}

namespace {

cavlc_enc_t lib_state;
cavlc_ctrl_t lib_ctrl;

}  // namespace

cavlc_ctrl_t *cavlc_enc_ctrl(void) { return &lib_ctrl; }
void cavlc_enc_setup(void) { cavlc_enc_setup_on(&lib_state, &lib_ctrl); }
void cavlc_enc_frame(void) { cavlc_enc_frame_on(&lib_state, &lib_ctrl); }
