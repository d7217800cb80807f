// Inside the MPEG audio decoder: bit readers, layer decoders, synthesis and
// the tables they share.
#pragma once

#include <cstdint>

#include "audio/codec_common/codec_fixed.h"
#include "base/byteorder.h"
#include "mpadec.h"

// The bit reader of the instance (most significant bit first), bounded by
// the end of the data it was pointed at: bits past the end read as 0 and
// mark an overrun, so a damaged stream cannot make it read outside them.
inline uint32_t mpadec_getbits(mpadec_state_t *st, int n) { return bitreader_get(&st->br, n); }
inline uint32_t mpadec_getbits16(mpadec_state_t *st, int n) { return bitreader_get(&st->br, n); }
inline uint32_t mpadec_get1bit(mpadec_state_t *st) { return bitreader_get1(&st->br); }
// The next 8 bits into *w while 16 or more remain (the reader holds plain
// bytes); 0 near the end, where the caller reads bit by bit.
inline int mpadec_peek8(const mpadec_state_t *st, uint32_t *w)
{
  const bitreader_t *r = &st->br;
  if (r->pos > r->end || r->end - r->pos < 16)
    return 0;
  const uint8_t *p = static_cast<const uint8_t *>(r->data) + (r->pos >> 3);
  *w = ((uint32_t(p[0]) << 8 | p[1]) >> (8 - (r->pos & 7))) & 0xFF;
  return 1;
}
// Moves on by n bits that mpadec_peek8 saw.
inline void mpadec_skip_seen(mpadec_state_t *st, int n) { st->br.pos += uint32_t(n); }
inline void mpadec_set_reader(mpadec_state_t *st, const uint8_t *p, const uint8_t *end)
{
  bitreader_init(&st->br, p, uint32_t(end - p));
}
// The first byte of the data the reader was pointed at.
inline const uint8_t *mpadec_reader_data(const mpadec_state_t *st)
{
  return static_cast<const uint8_t *>(st->br.data);
}
// Bits read since p (byte pointer) at bit 0.
inline int32_t mpadec_bitpos(const mpadec_state_t *st, const uint8_t *p)
{
  return int32_t(mpadec_reader_data(st) - p) * 8 + int32_t(bitreader_pos(&st->br));
}
inline int mpadec_overrun(const mpadec_state_t *st) { return bitreader_overrun(&st->br); }
// After a granule was concealed: the next one is read afresh.
inline void mpadec_clear_overrun(mpadec_state_t *st) { st->br.overrun = 0; }

// Layer I and II.
int mpadec_layer1_decode(mpadec_state_t *st, uint8_t *out, int32_t *pos);
int mpadec_layer2_decode(mpadec_state_t *st, uint8_t *out, int32_t *pos);
void mpadec_degroup_init();

// Layer III.
int32_t mpadec_l3_sideinfo(mpadec_state_t *st);
void mpadec_l3_init_tables(int sblimit);
int mpadec_l3_reservoir(mpadec_state_t *st, int32_t main_data_begin);
int mpadec_layer3_decode(mpadec_state_t *st, uint8_t *out, int32_t *pos);

// Synthesis of one block of 32 Q29 subband samples into interleaved PCM.
int mpadec_synth_channel(mpadec_state_t *st, const int32_t *s, int ch, uint8_t *out, int32_t *pos);
int mpadec_synth_mono(mpadec_state_t *st, const int32_t *s, uint8_t *out, int32_t *pos);
void mpadec_dct32(int32_t *col17, int32_t *col16, const int32_t *s);

// Huffman code tables (code, length per pair; columns per row; linbits).
struct mpadec_huff_code_t {
  const uint16_t *code;
  const uint8_t *len;
  int32_t ysize;
  int32_t linbits;
};
constexpr int MPADEC_HUFF_TABLES = 34;  // 0..31 pairs, 32 and 33 quadruples
extern const mpadec_huff_code_t mpadec_huff_codes[MPADEC_HUFF_TABLES];


// Band boundaries per sampling-frequency index: 23 long, 14 short.
struct mpadec_bands_t {
  int16_t l[23];
  int16_t s[14];
};
extern const mpadec_bands_t mpadec_bands[9];
