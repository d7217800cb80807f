// Core frame: psychoacoustic model and coding of every element, the frame's
// bit budget, fill and alignment planning, the writer and the bit reservoir.
#include <cstdio>
#include <cstring>

#include "aacenc_core.h"
#include "aacenc_fixed.h"

// Codes one frame in aacenc_core_encode_frame: the input is analysed, the bit budget is split over
// the audio elements, each is coded, and the totals are padded to a whole byte before the block is
// written. The steps hand over through qc and qc_out: the budget sets average_bits,
// aacenc_finalize_bits raises fill_bits, and aacenc_update_bit_reservoir charges the bits used
// against the average. The order therefore matters, and the reservoir update runs only once the
// write has succeeded. DSE entries are skipped in the element loops, their bits being taken off
// the budget up front.
void aacenc_frame_bit_budget(aacenc_qc_state_t *qc, const aacenc_element_info_t *el, int32_t bit_rate,
                             int32_t sample_rate, int32_t dse_bits, int32_t reserved_bits)
{
  int64_t num = static_cast<int64_t>(bit_rate) * 128;
  int32_t q = static_cast<int32_t>(num / sample_rate), r = static_cast<int32_t>(num % sample_rate);
  int32_t padding = 0;
  // The remainder is carried from frame to frame, and a frame gets one padding byte when
  // padding_rest runs out, which holds the long-term rate. At 128000 bit/s and 44100 Hz, q is 371
  // and r is 22900, so frames average 2968 or 2976 bits.
  qc->padding_rest -= r;
  if (qc->padding_rest <= 0) {
    qc->padding_rest += sample_rate;
    padding = 1;
  }
  qc->frame_average_bits = (q + padding) * 8;
  int32_t d = qc->frame_average_bits - dse_bits - reserved_bits - qc->header_bits;
  int16_t d16 = static_cast<int16_t>(d > 32767 ? 32767 : d < -32768 ? -32768 : d);
  int32_t sum = 0, lowest = -1;
  for (int e = el->element_count - 1; e >= 0; e--) {
    if (el->el[e].type == AACENC_EL_DSE)
      continue;
    // The share acts as a fraction of 32768: a bit_share of 16384 with a d16 of 2000 gives
    // 65536000 >> 16 = 1000.
    int32_t p = aacenc_sat32(2 * static_cast<int64_t>(qc->element_bits[e].bit_share) * d16) >> 16;
    qc->element_bits[e].average_bits = p;
    sum += p;
    lowest = e;
  }
  // Truncation and the 16-bit clamp can leave a difference; the lowest-indexed audio element takes
  // it, so the averages add up to d.
  if (lowest >= 0)
    qc->element_bits[lowest].average_bits += d - sum;
}

int aacenc_finalize_bits(const aacenc_element_info_t *el, aacenc_qc_state_t *qc, aacenc_qc_out_t *o)
{
  int32_t st = qc->header_bits, dyn = 0, pay = 0, fill = 0, fsum = 0;
  int n = 0, nf = 0;
  for (int e = 0; e < el->element_count; e++) {
    if (el->el[e].type == AACENC_EL_DSE)
      continue;
    st += o->elem[e].static_bits;
    dyn += o->elem[e].dynamic_bits;
    pay += o->elem[e].payload_bits;
    fill += o->elem[e].fill_bits;
    n++;
    if (o->elem[e].fill_bits > 0) {
      nf++;
      fsum += o->elem[e].fill_bits;
    }
  }
  int32_t x = fill;
  if (x > 0) {
    // Using x - 1 keeps r within 1..2167. The last chunk is rounded up to 7 plus a multiple of 8,
    // so a fill of 20 becomes 23; 2167 is itself 7 + 270 * 8, so rounding cannot pass the chunk's
    // end.
    int32_t q = (x - 1) / 2167, r = x - 2167 * q;
    if (r > 0) {
      int32_t rr = r < 7 ? 7 : r;
      rr = 7 + ((rr - 7 + 7) / 8) * 8;
      fill = rr + 2167 * q;
    }
  }
  // Adding 8 before the second modulo keeps the result in 0..7 even for a total of 0. A total of
  // 17 gives 7, one of 16 gives 0.
  int32_t align = 7 - ((dyn + st + fill + pay - 1) % 8 + 8) % 8;
  // Rounding and alignment together may add exactly one byte, as with 20 raised to 23 plus 5
  // alignment bits. That byte is given back: fill drops to 15, align stays 5, and c becomes 0.
  if (align + fill - fsum == 8 && fill > 8) {
    fill -= 8;
    align = 7 - ((dyn + st + fill + pay - 1) % 8 + 8) % 8;
  }
  // The shortfall includes the alignment, so the reservoir is charged for those bits too.
  int32_t c = align + fill - fsum;
  if (c > 0 && n > 0) {
    // Extra fill and alignment are shared by the elements.
    int first = -1, last = -1;
    for (int e = 0; e < el->element_count; e++) {
      if (el->el[e].type == AACENC_EL_DSE)
        continue;
      if (first < 0)
        first = e;
      if (nf == 0 || o->elem[e].fill_bits > 0)
        last = e;
    }
    if (nf > 0) {
      for (int e = 0; e < el->element_count; e++)
        if (el->el[e].type != AACENC_EL_DSE && o->elem[e].fill_bits > 0)
          o->elem[e].fill_bits += c / nf;
      o->elem[last].fill_bits += c % nf;
    } else {
      // With no fill in the frame, c is alignment alone: 7 bits over two elements become 4 and 3.
      for (int e = 0; e < el->element_count; e++)
        if (el->el[e].type != AACENC_EL_DSE)
          o->elem[e].fill_bits += c / n;
      o->elem[first].fill_bits += c % n;
    }
  }
  o->frame_static_bits = st;
  o->frame_dynamic_bits = dyn;
  o->frame_payload_bits = pay;
  o->frame_fill_bits = fill;
  o->align_bits = align;
  return st + dyn + pay + fill + align > qc->frame_max_bits ? -1 : 0;
}

void aacenc_update_bit_reservoir(const aacenc_element_info_t *el, aacenc_qc_state_t *qc,
                                 const aacenc_qc_out_t *o)
{
  qc->reservoir_total = 0;
  for (int e = 0; e < el->element_count; e++) {
    if (el->el[e].type == AACENC_EL_DSE)
      continue;
    aacenc_element_bits_t *eb = &qc->element_bits[e];
    const aacenc_qc_out_elem_t *oe = &o->elem[e];
    // An element below its average saves the difference and one above draws on it: 2800 bits used
    // of 3000 add 200.
    if (eb->average_bits > 0) {
      eb->reservoir_level += eb->average_bits -
                             (oe->static_bits + oe->dynamic_bits + oe->payload_bits + oe->fill_bits);
      qc->reservoir_total += eb->reservoir_level;
    } else {
      eb->reservoir_level = eb->max_bits;
      qc->reservoir_total = qc->frame_max_bits;
    }
  }
}

int aacenc_core_encode_frame(aacenc_core_t *core, int16_t *pcm, const uint8_t *fill, int32_t *fill_bytes,
                             uint8_t *out, int32_t out_start_bit, int32_t *out_bytes, int32_t reserved_bits)
{
  *out_bytes = 0;
  const aacenc_element_info_t *ei = &core->elements;
  aacenc_qc_state_t *qc = &core->qc;
  aacenc_anc_state_t *anc = &core->anc;
  int32_t total = fill && fill_bytes && *fill_bytes > 0 ? *fill_bytes : 0;
  // With ancillary data on, the caller's bytes are ancillary data and go
  // out in the data stream element; otherwise they are the extension
  // payload of the fill elements. Every byte is handed to exactly one
  // element: the share of each audio element, and the rest to the first.
  anc->dse_bits = anc->dse_payload_bits = 0;
  if (anc->enabled) {
    anc->byte_count = fill_bytes;
    anc->bytes = fill;
    int64_t want = static_cast<int64_t>(total) * 8;
    anc->dse_payload_bits = want < anc->dse_max_bits ? static_cast<int32_t>(want) : anc->dse_max_bits;
    // The 16 bits hold the element's identifier, tag, alignment flag and 8-bit count; from 255
    // bytes (2040 bits) on, the count takes a second byte.
    if (anc->dse_payload_bits)
      anc->dse_bits = anc->dse_payload_bits + (anc->dse_payload_bits >= 2040 ? 24 : 16);
    total = 0;
  }
  qc->frame_dse_bits = anc->dse_bits;
  int32_t audio_elements = 0;
  for (int e = 0; e < ei->element_count; e++)
    if (ei->el[e].type != AACENC_EL_DSE)
      audio_elements++;
  // Eleven bytes over two elements give a share of 5 and a rest of 1, so the first codes 6 and the
  // second 5.
  int32_t share = audio_elements ? total / audio_elements : 0;
  int32_t rest = audio_elements ? total - share * audio_elements : 0;
  qc->crc.crc = qc->crc.crc_start;
  aacenc_bitbuf_create(&core->bitbuf, out, AACENC_OUT_BYTES, out_start_bit);
  for (int e = 0; e < ei->element_count; e++) {
    const aacenc_element_t *el = &ei->el[e];
    if (el->type == AACENC_EL_DSE)
      continue;
    aacenc_stereo_prepro_apply(&core->prepro[e], 2, el, pcm, AACENC_FRAME);
    aacenc_psy_element(core, el, pcm, &core->psy_out_elem[e]);
  }
  // An ADTS header takes 7 bytes, or 9 with its CRC.
  int32_t header = qc->adts_enabled ? (qc->crc_enabled ? 72 : 56) : 0;
  aacenc_frame_bit_budget(qc, ei, core->config.bit_rate, core->config.sample_rate, anc->dse_bits,
                          reserved_bits + header);
  bool first = true;
  for (int e = 0; e < ei->element_count; e++) {
    const aacenc_element_t *el = &ei->el[e];
    if (el->type == AACENC_EL_DSE)
      continue;
    int32_t bytes = share + (first ? rest : 0);
    first = false;
    int rc = aacenc_qc_element(core, e, el, bytes);
    if (rc) {
      printf("[aacenc] element %d not coded (%d)\n", static_cast<int>(e), static_cast<int>(rc));
      core->last_status = -1;
      return -1;
    }
    // The pre-processing for this frame has already run, so what is learned here can act on the
    // next frame at the earliest.
    if (el->channel_count == 2) {
      const aacenc_psy_out_ch_t *po[2] = {&core->psy_out[el->channel_index[0]],
                                          &core->psy_out[el->channel_index[1]]};
      aacenc_stereo_prepro_update(po, &core->qc_out.elem[e], &core->prepro[e],
                                  core->psy_out_elem[e].pe_weight);
    }
  }
  if (aacenc_finalize_bits(ei, qc, &core->qc_out)) {
    printf("[aacenc] frame exceeds %d bits\n", static_cast<int>(qc->frame_max_bits));
    core->last_status = -1;
    return -1;
  }
  if (aacenc_write_raw_block(core, fill) != 0) {
    core->last_status = -1;
    return -1;
  }
  aacenc_update_bit_reservoir(ei, qc, &core->qc_out);
  *out_bytes = core->bitbuf.bits_written / 8;
  if (qc->crc_enabled)
    aacenc_crc_compute(out, qc->crc_regions, &qc->crc);
  core->last_status = 0;
  return 0;
}
