// Bit-stream writer: ADTS header, single channel and channel pair elements,
// fill elements, END and byte alignment, and the ADTS CRC.
#include <cstdio>
#include <cstring>

#include "audio/aac_common/aac_huff_tables.h"
#include "aacenc_core.h"

// Packs one coded frame into the caller's buffer, most significant bit first.
// aacenc_write_raw_block drives the work: optional ADTS header, elements with their channel
// streams, fill elements, END and padding. Every part goes through aacenc_write_bits, and the
// running bits_written is compared with the counts planned earlier, so a disagreement fails the
// frame. The same counter marks the CRC regions, which aacenc_crc_compute reads back from the
// finished bytes. The buffer opened here may start in the middle of a byte, its end points at the
// last usable byte, and bits_written starts at 0 regardless of start_bit.
aacenc_bitbuf_t *aacenc_bitbuf_create(aacenc_bitbuf_t *b, uint8_t *buf, int32_t bytes, int32_t start_bit)
{
  b->start = buf + start_bit / 8;
  b->end = buf + bytes - 1;
  b->write_ptr = b->start;
  b->write_bit = 7 - (start_bit % 8);
  b->bits_written = 0;
  b->size_bits = bytes * 8 - start_bit;
  b->overflow = 0;
  return b;
}

// Writes the low n bits of value, highest first; n may be 0 and must not exceed 32. Bits are
// cleared as well as set, so the buffer need not be zeroed beforehand, and neighbouring bits in a
// shared byte are kept. The return value is n even after an overflow, so callers must look at
// b->overflow.
int32_t aacenc_write_bits(aacenc_bitbuf_t *b, uint32_t value, int n)
{
  for (int i = n - 1; i >= 0; i--) {
    if (b->write_ptr > b->end) {
      // Past the caller's buffer: nothing more is stored, the frame fails.
      b->overflow = 1;
      // Still counted, so the comparisons with the planned sizes stay meaningful after an
      // overflow.
      b->bits_written++;
      continue;
    }
    uint8_t m = static_cast<uint8_t>(1u << b->write_bit);
    if ((value >> i) & 1)
      *b->write_ptr |= m;
    else
      *b->write_ptr &= static_cast<uint8_t>(~m);
    if (--b->write_bit < 0) {
      b->write_bit = 7;
      b->write_ptr++;
    }
    b->bits_written++;
  }
  return n;
}

namespace {

inline int iabs(int v) { return v < 0 ? -v : v; }

}  // namespace

// Codes count values in groups of the codebook's dimension, so count must be a multiple of it.
// Codebook 0 and those from 12 up carry no spectral values and write nothing. For an unsigned book
// the order is fixed: codeword, sign bits, then escape sequences.
int aacenc_write_spectrum(const int16_t *v, int count, int cb, aacenc_bitbuf_t *b)
{
  if (cb <= 0 || cb >= 12)
    return 0;
  const aac_huff_book_t *bk = &aac_huff_books[cb];
  for (int i = 0; i < count; i += bk->dim) {
    int idx = 0;
    if (bk->is_signed) {
      // The group is read as a number in base 2 x lav + 1 with each value shifted to start at 0.
      // With lav 1, the values 1, 0, -1, 0 give digits 2, 1, 0, 1 and index 64.
      for (int k = 0; k < bk->dim; k++)
        idx = idx * (2 * bk->lav + 1) + (v[i + k] + bk->lav);
      aacenc_write_bits(b, bk->code[idx], bk->len[idx]);
      continue;
    }
    uint32_t signs = 0;
    int nsign = 0;
    for (int k = 0; k < bk->dim; k++) {
      int a = iabs(v[i + k]);
      if (a) {
        // Zeros get no sign bit; the first nonzero value ends up in the highest one.
        signs = (signs << 1) | (v[i + k] < 0 ? 1 : 0);
        nsign++;
      }
      // In the book with lav 16, digit 16 means 16 or more and the exact size follows as an
      // escape. The values 20 and -3 give 16 x 17 + 3 = 275.
      idx = idx * (bk->lav + 1) + (a > 16 && bk->lav == 16 ? 16 : a);
    }
    aacenc_write_bits(b, bk->code[idx], bk->len[idx]);
    aacenc_write_bits(b, signs, nsign);
    if (bk->lav == 16) {
      for (int k = 0; k < bk->dim; k++) {
        int a = iabs(v[i + k]);
        if (a < 16)
          continue;
        // The escape sends the position of the top bit in unary and then the bits below it. For
        // 100 the top bit is 6, so n = 2: 110 is written, then 100 - 64 = 36 in 6 bits. For 16 it
        // is a single 0 and four zero bits.
        int n = 31 - __builtin_clz(static_cast<unsigned>(a)) - 4;
        aacenc_write_bits(b, (1u << (n + 1)) - 2, n + 1);  // n ones, one zero
        aacenc_write_bits(b, static_cast<uint32_t>(a - (1 << (n + 4))), n + 4);
      }
    }
  }
  return 0;
}

int aacenc_write_scf_delta(int32_t delta, aacenc_bitbuf_t *b)
{
  // The code tables cover -60 to 60, stored from index 0. Outside that range nothing is written
  // and the caller has to fail the frame.
  if (delta < -60 || delta > 60)
    return 1;
  aacenc_write_bits(b, aac_huff_code_sf[delta + 60], aac_huff_len_sf[delta + 60]);
  return 0;
}

// Spends bits on as many fill elements as fit. A null payload sends zero bytes. Fewer than 7 bits
// cannot hold an element's identifier and count, so such a remainder is left unwritten.
void aacenc_write_fill_elements(const uint8_t *payload, int32_t bits, aacenc_bitbuf_t *b)
{
  while (bits >= 7) {
    // A count of 15 announces an extra size byte. With 50 bits the count is 5 and 47 bits are
    // used.
    int32_t count = bits - 7 >= 120 ? 15 : (bits - 7) / 8;
    aacenc_write_bits(b, 6, 3);
    aacenc_write_bits(b, static_cast<uint32_t>(count), 4);
    bits -= 7;
    int32_t bytes = count;
    if (count == 15) {
      // The size byte itself takes one byte of the room and the element then carries esc + 14
      // bytes. For 200 bits, 193 remain after the start, so esc = 24 - 15 = 9 and 23 bytes follow,
      // 199 bits in total. At 255 the element is full and the loop opens another.
      int32_t esc = bits / 8 - 15 < 255 ? bits / 8 - 15 : 255;
      aacenc_write_bits(b, static_cast<uint32_t>(esc), 8);
      bits -= 8;
      bytes = esc + 14;
    }
    for (int32_t i = 0; i < bytes; i++) {
      aacenc_write_bits(b, payload ? *payload++ : 0, 8);
      bits -= 8;
    }
  }
}

void aacenc_crc_regions_reset(aacenc_crc_region_t *r)
{
  for (int i = 0; i < 10; i++) {
    // Type 7 marks a free slot and also ends the list for aacenc_crc_compute.
    r[i].type = 7;
    r[i].start_bit = r[i].end_bit = 0;
  }
}

// Takes the first free slot, so regions are stored, and later fed to the CRC, in the order they
// were opened. Until it is closed a region has zero length. When all ten are in use the result is
// -1, which aacenc_crc_region_end ignores.
int aacenc_crc_region_begin(aacenc_crc_region_t *r, const aacenc_bitbuf_t *b, int type)
{
  for (int i = 0; i < 10; i++) {
    if (r[i].type == 7) {
      r[i].type = static_cast<int8_t>(type);
      r[i].start_bit = r[i].end_bit = b->bits_written;
      return i;
    }
  }
  return -1;
}

void aacenc_crc_region_end(aacenc_crc_region_t *r, const aacenc_bitbuf_t *b, int index)
{
  if (index >= 0 && index < 10)
    r[index].end_bit = b->bits_written;
}

namespace {

// One step of a 16-bit CRC, most significant bit first: the polynomial is applied when the bit
// shifted out differs from the input bit.
uint16_t crc_bit(uint16_t crc, int bit, uint16_t poly)
{
  int top = (crc >> 15) & 1;
  crc = static_cast<uint16_t>(crc << 1);
  if (top != bit)
    crc ^= poly;
  return crc;
}

}  // namespace

// Needs the complete frame, with out pointing at the byte where bit 0 was written, since the
// regions store bit positions counted from there.
uint16_t aacenc_crc_compute(uint8_t *out, const aacenc_crc_region_t *regions, aacenc_crc_state_t *st)
{
  static const int8_t limit_bytes[8] = {24, 24, 24, 24, 16, 7, 0, 0};
  uint16_t crc = 0xffff;
  for (int i = 0; i < 10 && regions[i].type != 7; i++) {
    // Every region contributes a fixed number of bits set by its type: 192 for types 0 to 3, 128
    // for type 4 and 56 for type 5. Longer regions are cut off and shorter ones are padded with
    // zero bits.
    int32_t limit = limit_bytes[regions[i].type] * 8;
    int32_t len = regions[i].end_bit - regions[i].start_bit;
    for (int32_t k = 0; k < limit; k++) {
      int bit = 0;
      if (k < len) {
        int32_t pos = regions[i].start_bit + k;
        bit = (out[pos / 8] >> (7 - pos % 8)) & 1;
      }
      crc = crc_bit(crc, bit, st->poly);
    }
  }
  st->crc = crc;
  // Bytes 7 and 8 follow the 56-bit header; aacenc_write_raw_block reserved them as 16 zero bits.
  out[7] = static_cast<uint8_t>(crc >> 8);
  out[8] = static_cast<uint8_t>(crc);
  return crc;
}

namespace {

void write_ics_info(const aacenc_qc_out_ch_t *q, const aacenc_psy_out_ch_t *p, aacenc_bitbuf_t *b)
{
  aacenc_write_bits(b, 0, 1);
  aacenc_write_bits(b, static_cast<uint32_t>(q->section.window_sequence), 2);
  aacenc_write_bits(b, static_cast<uint32_t>(q->window_shape), 1);
  // Long blocks send a 6-bit band limit and a cleared prediction flag; short blocks need only 4
  // bits for the limit but add 7 bits of window grouping.
  if (q->section.window_sequence != AACENC_SHORT) {
    aacenc_write_bits(b, static_cast<uint32_t>(q->section.max_bands), 6);
    aacenc_write_bits(b, 0, 1);
  } else {
    aacenc_write_bits(b, static_cast<uint32_t>(q->section.max_bands), 4);
    aacenc_write_bits(b, static_cast<uint32_t>(q->grouping_mask), 7);
  }
  (void)p;
}

// TNS data: one filter per window at most, running upwards; coefficients
// take one bit fewer when all of them fit.
void write_tns(const aacenc_tns_info_t *t, int window_sequence, aacenc_bitbuf_t *b)
{
  bool is_short = window_sequence == AACENC_SHORT;
  int windows = is_short ? 8 : 1;
  for (int w = 0; w < windows; w++) {
    aacenc_write_bits(b, static_cast<uint32_t>(t->tns_active[w]), is_short ? 1 : 2);  // n_filt
    if (!t->tns_active[w])
      continue;
    // An inactive window stops after its filter count, and an order of 0 stops before direction
    // and coefficients. Field widths also differ between short and long blocks.
    int res = t->coef_res[w];
    aacenc_write_bits(b, res == 4 ? 1 : 0, 1);
    aacenc_write_bits(b, static_cast<uint32_t>(t->length[w]), is_short ? 4 : 6);
    aacenc_write_bits(b, static_cast<uint32_t>(t->order[w]), is_short ? 3 : 5);
    if (!t->order[w])
      continue;
    aacenc_write_bits(b, 0, 1);  // direction: upwards
    int compress = aacenc_tns_compress(t, w);
    aacenc_write_bits(b, static_cast<uint32_t>(compress), 1);
    int width = res - compress;
    // Short blocks store the coefficients of the eight windows five apart.
    const int32_t *coef = t->coef + (is_short ? 5 * w : 0);
    for (int j = 0; j < t->order[w]; j++)
      aacenc_write_bits(b, static_cast<uint32_t>(coef[j]) & ((1u << width) - 1), width);
  }
}

// One individual channel stream; returns -1 when a planned count differs.
int write_ics(int common_window, const aacenc_qc_out_ch_t *q, const aacenc_psy_out_ch_t *p,
              aacenc_bitbuf_t *b)
{
  const aacenc_section_data_t *sd = &q->section;
  int rc = 0;
  // The first coded band's scale factor is folded into the global gain, so the differences below
  // can start from it. A channel with no coded band uses 0 for both.
  int32_t first_scf = sd->first_coded_band >= 0 ? q->scf[sd->first_coded_band] : 0;
  // Four gain steps make a factor of two, so the block exponent enters times 4. A global gain of
  // 20 with a first scale factor of 0 and mdct_scale 2 gives 20 + 68 + 100 = 188.
  int32_t gg = q->global_gain - first_scf + 4 * (q->mdct_scale + 15) + 100;
  if (sd->first_coded_band < 0)
    gg = 0;
  // The field has 8 bits. An unusable gain is replaced by 0 so that writing can continue, and rc
  // reports the failure.
  if (gg < 0 || gg > 255) {
    printf("[aacenc] global gain %d out of range\n", static_cast<int>(gg));
    rc = -1;
    gg = 0;
  }
  aacenc_write_bits(b, static_cast<uint32_t>(gg), 8);
  // With a common window the pair has already sent this information once, ahead of both channels.
  if (!common_window)
    write_ics_info(q, p, b);
  int32_t start = b->bits_written;
  bool is_short = sd->window_sequence == AACENC_SHORT;
  int esc = is_short ? 7 : 31, width = is_short ? 3 : 5;
  for (int s = 0; s < sd->section_count; s++) {
    aacenc_write_bits(b, static_cast<uint32_t>(sd->sections[s].codebook), 4);
    int n = sd->sections[s].band_count;
    // Section lengths use the largest field value as a continuation mark. A long-block section of
    // 40 bands is sent as 31 and 9, and one of exactly 31 as 31 and 0.
    while (n >= esc) {
      aacenc_write_bits(b, static_cast<uint32_t>(esc), width);
      n -= esc;
    }
    aacenc_write_bits(b, static_cast<uint32_t>(n), width);
  }
  if (b->bits_written - start != sd->side_bits) {
    printf("[aacenc] section data: %d bits written, %d planned\n", static_cast<int>(b->bits_written - start),
           static_cast<int>(sd->side_bits));
    rc = -1;
  }
  start = b->bits_written;
  // Starting from first_scf makes the first coded band's difference zero.
  int32_t running = first_scf;
  for (int s = 0; s < sd->section_count; s++) {
    const aacenc_section_info_t *si = &sd->sections[s];
    if (si->codebook == 0)
      continue;
    for (int band = si->first_band; band < si->first_band + si->band_count; band++) {
      int32_t d = 0;
      // A band without nonzero values inside a coded section still needs a codeword; it sends 0
      // and leaves running alone, so the next real difference is taken from the last band that had
      // values. Scale factors 10 then 7 give a difference of 3.
      if (q->max_value[band]) {
        d = running - q->scf[band];
        running = q->scf[band];
      }
      if (aacenc_write_scf_delta(d, b)) {
        printf("[aacenc] scale-factor difference %d out of range\n", static_cast<int>(d));
        rc = -1;
      }
    }
  }
  if (b->bits_written - start != sd->scf_bits) {
    printf("[aacenc] scale factors: %d bits written, %d planned\n", static_cast<int>(b->bits_written - start),
           static_cast<int>(sd->scf_bits));
    rc = -1;
  }
  aacenc_write_bits(b, 0, 1);  // pulse_data_present
  // The planned size also decides the presence flag: zero bits means no TNS data follows.
  int32_t tns_bits = aacenc_tns_side_bits(&p->tns, sd->window_sequence);
  aacenc_write_bits(b, tns_bits ? 1 : 0, 1);  // tns_data_present
  if (tns_bits) {
    start = b->bits_written;
    write_tns(&p->tns, sd->window_sequence, b);
    if (b->bits_written - start != tns_bits) {
      printf("[aacenc] TNS data: %d bits written, %d planned\n", static_cast<int>(b->bits_written - start),
             static_cast<int>(tns_bits));
      rc = -1;
    }
  }
  aacenc_write_bits(b, 0, 1);  // gain_control_data_present
  start = b->bits_written;
  for (int s = 0; s < sd->section_count; s++) {
    const aacenc_section_info_t *si = &sd->sections[s];
    for (int band = si->first_band; band < si->first_band + si->band_count; band++) {
      int lo = p->band_offsets[band], hi = p->band_offsets[band + 1];
      // Sections with codebook 0 pass through here too, but add no bits.
      aacenc_write_spectrum(q->quant + lo, hi - lo, si->codebook, b);
    }
  }
  if (b->bits_written - start != sd->spectral_bits) {
    printf("[aacenc] spectral data: %d bits written, %d planned\n", static_cast<int>(b->bits_written - start),
           static_cast<int>(sd->spectral_bits));
    rc = -1;
  }
  return rc;
}

void write_adts_header(aacenc_core_t *core, aacenc_bitbuf_t *b)
{
  const aacenc_qc_out_t *o = &core->qc_out;
  const aacenc_qc_state_t *qc = &core->qc;
  // The header comes before the data, so the length has to be summed from the planned sizes. The
  // 72 bits are the header plus a 16-bit CRC; data stream bits are added separately.
  int32_t frame_bits = o->frame_static_bits + o->frame_dynamic_bits + o->frame_payload_bits +
                       o->frame_fill_bits + o->align_bits + (qc->crc_enabled ? 72 : 56) + core->anc.dse_bits;
  // The room left in the reservoir in units of 32 bits per channel: 6400 bits with two channels
  // give 100.
  int32_t fullness = (qc->frame_average_bits + qc->reservoir_total - frame_bits) / qc->channels / 32;
  if (fullness < 0)
    fullness = 0;
  // Stops one short of 0x7ff, the value that signals a variable bit rate.
  if (fullness > 0x7fe)
    fullness = 0x7fe;
  int region = -1;
  // Region type 5 covers exactly the 56 header bits and is closed before the CRC field is written.
  if (qc->crc_enabled)
    region = aacenc_crc_region_begin(core->qc.crc_regions, b, 5);
  aacenc_write_bits(b, 0xfff, 12);
  aacenc_write_bits(b, 1, 1);  // MPEG-2 identifier
  aacenc_write_bits(b, 0, 2);
  aacenc_write_bits(b, static_cast<uint32_t>(core->adts.protection_absent), 1);
  aacenc_write_bits(b, static_cast<uint32_t>(core->adts.profile), 2);
  aacenc_write_bits(b, static_cast<uint32_t>(core->adts.sf_index), 4);
  aacenc_write_bits(b, 0, 1);
  aacenc_write_bits(b, static_cast<uint32_t>(core->adts.channel_configuration), 3);
  aacenc_write_bits(b, 0, 4);
  aacenc_write_bits(b, static_cast<uint32_t>(frame_bits / 8), 13);
  aacenc_write_bits(b, static_cast<uint32_t>(fullness), 11);
  aacenc_write_bits(b, 0, 2);
  if (qc->crc_enabled)
    aacenc_crc_region_end(core->qc.crc_regions, b, region);
}

}  // namespace

// Returns 0 for a good frame, -1 when a size check, the data stream length or the buffer fails,
// and 1 for an element type it cannot write. After a size mismatch it keeps writing, so one call
// can report several problems.
int aacenc_write_raw_block(aacenc_core_t *core, const uint8_t *fill)
{
  aacenc_bitbuf_t *b = &core->bitbuf;
  aacenc_qc_state_t *qc = &core->qc;
  const aacenc_qc_out_t *o = &core->qc_out;
  int rc = 0;
  int32_t dse_written = 0;
  if (qc->adts_enabled) {
    // Must precede the header, which opens the first region.
    if (qc->crc_enabled)
      aacenc_crc_regions_reset(qc->crc_regions);
    write_adts_header(core, b);
    // Holds the place of the CRC, which can be computed only once the frame is complete.
    if (qc->crc_enabled)
      aacenc_write_bits(b, 0, 16);
  }
  const aacenc_element_info_t *ei = &core->elements;
  for (int e = 0; e < ei->element_count; e++) {
    const aacenc_element_t *el = &ei->el[e];
    if (el->type == AACENC_EL_SCE || el->type == AACENC_EL_LFE) {
      int ch = el->channel_index[0];
      aacenc_write_bits(b, static_cast<uint32_t>(el->type), 3);
      // The region opens after the 3-bit element identifier, which therefore stays outside the
      // CRC.
      int r = qc->crc_enabled ? aacenc_crc_region_begin(qc->crc_regions, b, 0) : -1;
      aacenc_write_bits(b, static_cast<uint32_t>(el->instance_tag), 4);
      if (write_ics(0, &o->ch[ch], &core->psy_out[ch], b))
        rc = -1;
      if (r >= 0)
        aacenc_crc_region_end(qc->crc_regions, b, r);
    } else if (el->type == AACENC_EL_CPE) {
      int c0 = el->channel_index[0], c1 = el->channel_index[1];
      const aacenc_psy_out_elem_t *pe = &core->psy_out_elem[e];
      aacenc_write_bits(b, 1, 3);
      int r = qc->crc_enabled ? aacenc_crc_region_begin(qc->crc_regions, b, 1) : -1;
      aacenc_write_bits(b, static_cast<uint32_t>(el->instance_tag), 4);
      aacenc_write_bits(b, static_cast<uint32_t>(pe->common_window), 1);
      if (pe->common_window) {
        write_ics_info(&o->ch[c0], &core->psy_out[c0], b);
        aacenc_write_bits(b, static_cast<uint32_t>(pe->ms_digest), 2);
        // Flags for single bands are sent only for the value 1; other values are complete in the
        // two bits above.
        if (pe->ms_digest == 1) {
          const aacenc_section_data_t *sd = &o->ch[c0].section;
          // Groups lie bands_per_group apart in the flag array, but only the first max_bands of
          // each are sent.
          for (int g0 = 0; g0 < sd->band_count; g0 += sd->bands_per_group)
            for (int band = 0; band < sd->max_bands; band++)
              aacenc_write_bits(b, static_cast<uint32_t>(pe->ms_flags[g0 + band] & 1), 1);
        }
      }
      if (write_ics(pe->common_window, &o->ch[c0], &core->psy_out[c0], b))
        rc = -1;
      // The second channel gets its own region inside the pair's, so its leading bits can be
      // protected in addition to those at the start of the element.
      int r2 = qc->crc_enabled ? aacenc_crc_region_begin(qc->crc_regions, b, 4) : -1;
      if (write_ics(pe->common_window, &o->ch[c1], &core->psy_out[c1], b))
        rc = -1;
      if (r2 >= 0)
        aacenc_crc_region_end(qc->crc_regions, b, r2);
      if (r >= 0)
        aacenc_crc_region_end(qc->crc_regions, b, r);
    } else if (el->type == AACENC_EL_DSE) {
      aacenc_anc_state_t *anc = &core->anc;
      // Without ancillary data the element is left out entirely, identifier included.
      if (!anc->enabled || !anc->dse_payload_bits)
        continue;
      int32_t count = anc->dse_payload_bits / 8;
      // Two size bytes can express at most 255 + 255 = 510.
      if (count >= 511) {
        printf("[aacenc] data stream element of %d bytes is too long\n", static_cast<int>(count));
        return -1;
      }
      int32_t at = b->bits_written;
      aacenc_write_bits(b, AACENC_EL_DSE, 3);
      aacenc_write_bits(b, static_cast<uint32_t>(el->instance_tag), 4);
      aacenc_write_bits(b, 0, 1);  // data_byte_align_flag
      // A first byte of 255 requires a second one: 300 goes out as 255 and 45, and 255 as 255 and
      // 0.
      if (count >= 255) {
        aacenc_write_bits(b, 255, 8);
        aacenc_write_bits(b, static_cast<uint32_t>(count - 255), 8);
      } else {
        aacenc_write_bits(b, static_cast<uint32_t>(count), 8);
      }
      for (int32_t i = 0; i < count; i++)
        aacenc_write_bits(b, anc->bytes[i], 8);
      if (b->bits_written - at != anc->dse_bits) {
        printf("[aacenc] data stream element: %d bits written, %d planned\n",
               static_cast<int>(b->bits_written - at), static_cast<int>(anc->dse_bits));
        rc = -1;
      }
      // Kept apart because the planned total below does not include the data stream element.
      dse_written = b->bits_written - at;
    } else {
      printf("[aacenc] element type %d cannot be written\n", static_cast<int>(el->type));
      return 1;
    }
  }
  // Each element's share of the extension payload goes out in its own fill
  // elements, so that every byte is sent once and in order.
  for (int e = 0; e < ei->element_count && fill; e++) {
    int32_t bits = ei->el[e].type == AACENC_EL_DSE ? 0 : o->elem[e].payload_bits;
    if (bits <= 0)
      continue;
    aacenc_write_fill_elements(fill, bits, b);
    fill += bits >= 7 + 8 * 15 + 8 ? (bits - 15) / 8 : (bits - 7) / 8;
  }
  // Plain stuffing with zero bytes, after any extension payload.
  aacenc_write_fill_elements(nullptr, o->frame_fill_bits, b);
  // The END identifier.
  aacenc_write_bits(b, 7, 3);
  aacenc_write_bits(b, 0, (8 - b->bits_written % 8) % 8);
  // If the buffer was opened inside a byte, a whole number of written bytes still ends mid-byte;
  // this fills the rest of that byte with zeros.
  if (b->write_bit < 7)
    aacenc_write_bits(b, 0, b->write_bit + 1);
  int32_t planned = o->frame_static_bits + o->frame_dynamic_bits + o->frame_payload_bits +
                    o->frame_fill_bits + o->align_bits;
  if (qc->adts_enabled)
    planned += qc->crc_enabled ? 72 : 56;
  // Catches differences outside the separately checked parts, such as fill elements and padding.
  if (b->bits_written - dse_written != planned) {
    printf("[aacenc] frame: %d bits written, %d planned\n", static_cast<int>(b->bits_written),
           static_cast<int>(planned));
    rc = -1;
  }
  if (b->overflow) {
    printf("[aacenc] frame does not fit the output buffer\n");
    rc = -1;
  }
  // The bytes sent are taken off the caller's count only for a frame that
  // is delivered.
  if (rc == 0 && dse_written && core->anc.byte_count)
    *core->anc.byte_count -= core->anc.dse_payload_bits / 8;
  return rc;
}
