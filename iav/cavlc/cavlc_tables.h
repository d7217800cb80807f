// Code tables of the CAVLC coders: H.264 coeff_token, total_zeros,
// run_before and coded_block_pattern codes, and the two JPEG AC Huffman
// codes the DSP's macroblock records use for coefficients.
#pragma once

#include <stdint.h>

// A code as (length << 16 | code).
constexpr uint32_t cavlc_code(uint32_t len, uint32_t code) { return len << 16 | code; }
constexpr uint32_t cavlc_code_len(uint32_t c) { return c >> 16; }
constexpr uint32_t cavlc_code_bits(uint32_t c) { return c & 0xffffu; }

// The coeff_token table of a block from its left and top neighbours'
// counts (-1 for a neighbour outside the picture): nC is their rounded
// mean, or the one there is, or 0.
constexpr uint8_t cavlc_nc_table_of(int left, int top)
{
  int nc = left >= 0 && top >= 0 ? (left + top + 1) >> 1 : left >= 0 ? left : top >= 0 ? top : 0;
  return uint8_t(nc < 2 ? 0 : nc < 4 ? 1 : nc < 8 ? 2 : 3);
}

// The suffixLength after a level of magnitude mag read with sl: at least
// 1, one more past the level's threshold (3 << (sl - 1)), at most 6.
constexpr uint32_t cavlc_next_suffix_length(uint32_t sl, uint32_t mag)
{
  if (!sl)
    sl = 1;
  if (mag > (3u << (sl - 1)) && sl < 6)
    sl += 1;
  return sl;
}

// A prefix-code decoder: codes are told apart by their count of leading
// bits equal to `lead` and the bits after the first other bit. An entry is
// (length << 8 | value), 0 when no code matches.
// Codes this short are decoded by one look-up.
constexpr uint32_t CAVLC_VLC_FAST_BITS = 8;

struct cavlc_vlc_t {
  uint8_t lead;           // 0: count leading zeros, 1: leading ones
  uint8_t suffix[17];     // bits looked at after the first non-lead bit
  uint16_t offset[17];    // first entry of each leading count
  const uint16_t *entry;  // the entries
  uint8_t full_len;       // length of the code made only of lead bits (0: none)
  uint16_t full_entry;    // its entry
  const uint16_t *fast;   // entries of the codes of at most CAVLC_VLC_FAST_BITS bits, by those bits
};
// Decodes the code at the top of `bits` (16 bits, left-aligned in a
// 32-bit word): its entry, or 0 when none matches.
inline uint32_t cavlc_vlc_decode(const cavlc_vlc_t *t, uint32_t bits)
{
  if (uint32_t e = t->fast[bits >> (32 - CAVLC_VLC_FAST_BITS)])
    return e;  // a short code: most of them
  uint32_t x = (t->lead ? ~bits : bits) & 0xffff0000u;
  int lz = x ? __builtin_clz(x) : 16;
  if (t->full_len && lz >= t->full_len)
    return t->full_entry;
  if (lz >= 16)
    return 0;
  int s = t->suffix[lz];
  uint32_t idx = s ? (bits << (lz + 1)) >> (32 - s) : 0;
  return t->entry[t->offset[lz] + idx];
}

// JPEG AC codes: symbol (run << 4 | size); 0x00 ends a block, 0xf0 is the
// escape (a 4-bit run and a 16-bit value follow).
enum { CAVLC_JPEG_LUMA = 0, CAVLC_JPEG_CHROMA = 1 };
constexpr uint32_t CAVLC_JPEG_EOB = 0x00, CAVLC_JPEG_ESC = 0xf0;

// The size category of a value (bits of its magnitude) and its value bits.
inline uint32_t cavlc_jpeg_size(int32_t v)
{
  uint32_t m = uint32_t(v < 0 ? -v : v);
  return m ? 32 - uint32_t(__builtin_clz(m)) : 0;
}
inline uint32_t cavlc_jpeg_bits(int32_t v, uint32_t size)
{
  return v > 0 ? uint32_t(v) : uint32_t(v - 1) & ((1u << size) - 1);
}
constexpr int32_t cavlc_jpeg_value(uint32_t bits, uint32_t size)
{
  return bits >> (size - 1) ? int32_t(bits) : int32_t(bits) - int32_t(1u << size) + 1;
}

constexpr uint32_t CAVLC_JPEG_FAST_BITS = 10;

// The decoder holds a level v as (v + 16) * 16: for -16..16 the row of
// jpeg_value_run, whose entry of a run is the row plus the run; any other
// level is outside the rows and comes back as cavlc_level_of.
constexpr int32_t cavlc_level_index(int32_t v) { return (v + 16) * 16; }
constexpr int32_t cavlc_level_of(int32_t index) { return (index >> 4) - 16; }
constexpr uint32_t CAVLC_LEVEL_ROWS = 33 * 16;

// A run/size code and its value bits, looked up together by the next
// CAVLC_JPEG_SYM_BITS bits, as the CAVLC encoder wants them: (level code
// 2 x |value| - 2 + negative) << 16 | CAVLC_SYM_COEF | CAVLC_SYM_ONE when
// the magnitude is 1 | (zeros before it + 1) << 5 | total length. The end
// of a block is CAVLC_SYM_END | length; 0 where the code and its value bits
// are longer, or for the escape.
constexpr uint32_t CAVLC_JPEG_SYM_BITS = 11;
constexpr uint32_t CAVLC_SYM_ONE = 1u << 10, CAVLC_SYM_COEF = 1u << 11;
// The end of a block's entry: its "zeros before it + 1" field is 31, past
// any block's remaining positions, so one compare ends the block.
constexpr uint32_t CAVLC_SYM_END = 31u << 5;

// Every table, built when the program is compiled.
struct cavlc_tables_t {
  // coeff_token [table][TotalCoeff][TrailingOnes]: tables 0..3 for nC 0-1,
  // 2-3, 4-7 and 8 up; table 4 for chroma DC (nC -1, TotalCoeff up to 4).
  uint32_t coeff_token[5][17][4];
  // total_zeros [TotalCoeff - 1][total_zeros] for 4x4 blocks, and for chroma DC.
  uint32_t total_zeros[15][16];
  uint32_t total_zeros_dc[3][4];
  // run_before [min(zerosLeft, 7) - 1][run_before].
  uint32_t run_before[7][15];
  // The same by [zerosLeft][run_before], zerosLeft 1..15 (row 0 unused).
  uint32_t run_before_left[16][16];
  // coded_block_pattern of a me(v) codeNum (intra 4x4 and inter columns),
  // and the inverse: a pattern's codeNum.
  uint8_t cbp_intra[48], cbp_inter[48];
  uint8_t cbp_code_intra[48], cbp_code_inter[48];
  // JPEG codes of the symbols, by table.
  uint32_t jpeg[2][256];
  // Decoders: coeff_token (value TotalCoeff << 2 | TrailingOnes) by table,
  // total_zeros by TotalCoeff - 1 and for chroma DC, run_before by
  // min(zerosLeft, 7) - 1, and the JPEG symbols.
  cavlc_vlc_t coeff_token_vlc[5], total_zeros_vlc[15], total_zeros_dc_vlc[3], run_before_vlc[7];
  cavlc_vlc_t jpeg_vlc[2];
  // The JPEG symbols by the next CAVLC_JPEG_FAST_BITS bits: (length << 8) |
  // symbol for codes that short, 0 for the longer ones (decoded by jpeg_vlc).
  uint16_t jpeg_fast[2][1u << 10];
  // Level codes below 32 by suffixLength: (length << 24) | bits, 0 where
  // the code needs the escape form.
  uint32_t level_code[7][32];
  // The same codes with the suffixLength that follows them, by
  // (suffixLength << 5 | code): (next << 24) | (length << 19) | bits.
  uint32_t level_next[7 * 32];
  // The run/size code of (run, value) with its value bits, for values
  // -16..16, by [table][cavlc_level_index(value) + run]: (length << 24) |
  // bits; 0 for value 0.
  uint32_t jpeg_value_run[2][33 * 16];
  // See CAVLC_JPEG_SYM_BITS.
  uint32_t jpeg_sym[2][1u << CAVLC_JPEG_SYM_BITS];
  // Level codes of at most 8 bits (prefix, its 1, suffix) by suffixLength
  // << 8 | the next 8 bits: (cavlc_level_index(level) << 16) | (next
  // suffixLength << 8) | length, the index signed; 0 for the longer codes.
  uint32_t level_dec[7 * 256];
  // The levels of TrailingOnes t1 (1..3) by t1 << 3 | the next 3 bits (the
  // signs in the top t1 of them), as cavlc_level_index; past t1: 0.
  int32_t trailing_ones[32][3];
  // total_zeros codes by [TotalCoeff - 1][the next 9 bits] for 4x4 blocks
  // and [TotalCoeff - 1][the next 3 bits] for chroma DC: (length << 4) |
  // total_zeros; 0 for bits that are no code.
  uint8_t total_zeros_dec[15][512];
  uint8_t total_zeros_dc_dec[3][8];
  // run_before codes of at most 8 bits by [zerosLeft][the next 8 bits],
  // zerosLeft 1..15 (row 0 unused): (length << 4) | run_before; 0 for the
  // longer codes, runs longer than zerosLeft and bits that are no code.
  uint8_t run_before_dec[16][256];
  // cavlc_nc_table_of by [left + 1][top + 1].
  uint8_t nc_table[18][18];
  // Position (row << 2 | column) of each luma 4x4 block in its macroblock.
  uint8_t blk_pos[16];
};
extern const cavlc_tables_t cavlc_tab;
