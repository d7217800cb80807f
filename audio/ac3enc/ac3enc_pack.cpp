// AC-3 encoder bit packer and readers, frame header, coefficient
// normalisation, mantissa quantisation and grouping, the audio block writer,
// the trailer and the two CRC words.
#include "audio/codec_common/codec_fixed.h"
#include "ac3enc_internal.h"
#include "base/crc.h"

// Read twice per frame: ac3enc_write_header copies it into the packer's swap field and
// ac3enc_finish_crc reads it again, so it must not change between the two or the CRC would run
// over bytes in the wrong order.
uint32_t ac3enc_byte_swap;

namespace {

constexpr uint16_t bswap16(uint16_t v) { return uint16_t(v << 8 | v >> 8); }

// Moves on to the next word even when nothing is stored, so ac3enc_pk_count still counts bits
// dropped at the end; only the overflow flag tells the two cases apart.
void store(ac3enc_pk_t *pk)
{
  if (pk->ptr < pk->end)
    *pk->ptr = pk->swap ? bswap16(pk->word) : pk->word;
  else
    pk->overflow = 1;
  pk->ptr++;
  pk->word = 0;
  pk->bits = 0;
}

// Appends the low n (0..16) bits of v.
void put(ac3enc_pk_t *pk, uint32_t v, int n)
{
  // Between calls bits stays in 0..15, because a word that becomes exactly full is stored at once;
  // room is therefore 1..16.
  if (n <= 0)
    return;
  v &= (1u << n) - 1;
  int room = 16 - pk->bits;
  if (n < room) {
    pk->word = uint16_t(pk->word | v << (room - n));
    pk->bits = int16_t(pk->bits + n);
    return;
  }
  // The item fills or crosses the word. With 12 bits pending and the 6-bit item 101101, the top
  // four bits 1011 complete the word and the remaining 01 starts the next one as 0x4000 with bits
  // = 2.
  n -= room;
  pk->word = uint16_t(pk->word | v >> n);
  store(pk);
  if (n > 0) {
    pk->word = uint16_t((v & ((1u << n) - 1)) << (16 - n));
    pk->bits = int16_t(n);
  }
}

// Reads n (0..16) bits, right-justified.
uint32_t get(const uint16_t *src, int32_t *bit, int n)
{
  uint32_t v = 0;
  // Bit 0 is the top bit of src[0]. There is no end check, so the caller must keep *bit + n within
  // the words of src.
  for (int i = 0; i < n; i++) {
    int32_t b = (*bit)++;
    v = v << 1 | ((src[b >> 4] >> (15 - (b & 15))) & 1);
  }
  return v;
}

// Undoes the storage swap, so both CRC directions see the words in stream order however they lie
// in memory.
uint16_t stream_word(const uint16_t *w, int swapped) { return swapped ? bswap16(*w) : *w; }

// Register after running the CRC backwards over words (last byte first),
// ending in 0: the value that, standing in front of the words, makes their
// forward CRC 0.
uint16_t crc16_reverse(const uint16_t *words, int count, int swapped)
{
  uint16_t s = 0;
  for (int i = count - 1; i >= 0; i--) {
    uint16_t v = stream_word(&words[i], swapped);
    // Low byte first, the mirror image of ac3enc_crc16, which feeds the high byte first.
    s = crc16_unbyte(s, uint8_t(v));
    s = crc16_unbyte(s, uint8_t(v >> 8));
  }
  return s;
}

// Quantiser levels by pointer for the symmetric quantisers, pointers 1 to 5; higher pointers take
// a plain rounded mantissa and do not use this table.
constexpr int group_levels[16] = {0, 3, 5, 7, 11, 15};
// Bits packed per code. For pointers 1, 2 and 4 this is the width of a whole group: 27
// combinations of three 3-level values fit 5 bits, 125 of three 5-level values fit 7, and 121 of
// two 11-level values fit 7.
constexpr int mant_width[16] = {0, 5, 7, 3, 7, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};

}  // namespace

void ac3enc_pk_start(ac3enc_pk_t *pk, uint16_t *out, int words, int swap)
{
  pk->ptr = out;
  // A null out makes end null too, so store never writes through it.
  pk->end = out ? out + words : nullptr;
  pk->overflow = 0;
  pk->word = 0;
  pk->bits = 0;
  pk->swap = int16_t(swap != 0);
}

int32_t ac3enc_pk_count(const ac3enc_pk_t *pk, const uint16_t *out)
{
  // Includes the bits still pending in word, so a difference of two counts is exact at any bit
  // position.
  return int32_t(pk->ptr - out) * 16 + pk->bits;
}

void ac3enc_pk_flush(ac3enc_pk_t *pk)
{
  // Writes the partial word, zero-filled below, without advancing or clearing it: the count stays
  // the same, and later puts complete the word and store it over this copy.
  if (pk->bits > 0 && pk->ptr && pk->ptr < pk->end)
    *pk->ptr = pk->swap ? bswap16(pk->word) : pk->word;
}

void bitpac(ac3enc_pk_t *pk, const uint16_t *src, int count, int width)
{
  if (width > 16) {
    ac3enc_error("pk_subs:bitpac: cannot pack items longer than 16 bits", 1);
    return;
  }
  // Items are left-justified, so the top width bits of each word are sent; bitpac_rj sends the low
  // bits instead.
  for (int i = 0; i < count && width > 0; i++)
    put(pk, uint32_t(src[i]) >> (16 - width), width);
}

void bitpac_rj(ac3enc_pk_t *pk, const uint16_t *src, int count, int width)
{
  if (width > 16) {
    ac3enc_error("pk_subs:bitpac_rj: cannot pack items longer than 16 bits", 1);
    return;
  }
  for (int i = 0; i < count; i++)
    put(pk, src[i], width);
}

void bitpac_cnst(ac3enc_pk_t *pk, uint16_t value, int count, int width)
{
  if (width > 16) {
    ac3enc_error("pk_subs:bitpac_cnst: cannot pack items longer than 16 bits", 1);
    return;
  }
  for (int i = 0; i < count; i++)
    put(pk, value, width);
}

void bitpac_fract(ac3enc_pk_t *pk, const int32_t *src, int count, int width)
{
  if (width > 48) {
    ac3enc_error("pk_subs:bitpac_fract: cannot pack items longer than 48 bits", 1);
    return;
  }
  for (int i = 0; i < count; i++) {
    // The item is the upper word of a 48-bit fraction.
    uint64_t v = uint64_t(uint32_t(src[i])) << 16;
    // Sent in pieces of at most 16 bits, the limit of put, from the top down. For width 24 the
    // shifts are 32 and then 24, giving the upper 16 bits of src[i] and the next 8; bits past the
    // 32nd are zeros.
    for (int left = width; left > 0;) {
      int n = left > 16 ? 16 : left;
      put(pk, uint32_t(v >> (48 - (width - left) - n)), n);
      left -= n;
    }
  }
}

void bitunp_lj(const uint16_t *src, int32_t *bit, uint16_t *dst, int count, int width)
{
  if (width > 16) {
    ac3enc_error("pk_subs:bitunp_lj: cannot unpack items longer than 16 bits", 1);
    return;
  }
  for (int i = 0; i < count; i++)
    dst[i] = width > 0 ? uint16_t(get(src, bit, width) << (16 - width)) : 0;
}

void bitunp_rj(const uint16_t *src, int32_t *bit, uint16_t *dst, int count, int width)
{
  if (width > 16) {
    ac3enc_error("pk_subs:bitunp_rj: cannot unpack items longer than 16 bits", 1);
    return;
  }
  for (int i = 0; i < count; i++)
    dst[i] = uint16_t(get(src, bit, width));
}

void bitunp_fract(const uint16_t *src, int32_t *bit, int32_t *dst, int count, int width)
{
  if (width > 48) {
    ac3enc_error("pk_subs:bitunp_fract: cannot unpack items longer than 48 bits", 1);
    return;
  }
  for (int i = 0; i < count; i++) {
    uint64_t v = 0;
    for (int left = width; left > 0;) {
      int n = left > 16 ? 16 : left;
      v = v << n | get(src, bit, n);
      left -= n;
    }
    // Left-justifies the item in 48 bits before the low 16 are dropped. A 24-bit item ends up
    // shifted left by 8 in dst, and an item wider than 32 bits loses its lowest bits.
    v <<= 48 - width;
    dst[i] = int32_t(uint32_t(v >> 16));
  }
}

uint16_t ac3enc_crc16(const uint16_t *words, int count, int swapped)
{
  uint16_t crc = 0;
  for (int i = 0; i < count; i++) {
    uint16_t v = stream_word(&words[i], swapped);
    crc = crc16_byte(crc, uint8_t(v >> 8));
    crc = crc16_byte(crc, uint8_t(v));
  }
  return crc;
}

void ac3enc_write_header()
{
  ac3enc_state_t &s = ac3enc_st;
  ac3enc_pk_t *pk = &s.pk;
  ac3enc_pk_start(pk, s.out, s.frame_words, int(ac3enc_byte_swap != 0));
  // syncinfo
  put(pk, 0x0B77, 16);                 // syncword
  // The syncword fills word 0 exactly, which puts this placeholder in word 1, where
  // ac3enc_finish_crc writes the result.
  put(pk, 0, 16);                      // crc1, filled in at the end
  put(pk, uint32_t(s.fscod), 2);       // fscod
  put(pk, uint32_t(s.frmsizecod), 6);  // frmsizecod
  // bsi
  put(pk, uint32_t(s.bsid), 5);   // bsid
  put(pk, 0, 3);                  // bsmod
  put(pk, uint32_t(s.acmod), 3);  // acmod
  if (s.acmod == 2)
    put(pk, 0, 2);                     // dsurmod
  put(pk, 0, 1);                       // lfeon
  put(pk, uint32_t(s.dialnorm), 5);    // dialnorm
  put(pk, uint32_t(s.compre), 1);      // compre
  put(pk, uint32_t(s.compr >> 8), 8);  // compr
  put(pk, 0, 1);                       // langcode
  put(pk, 0, 1);                       // audprodie
  if (s.acmod == 0) {
    put(pk, uint32_t(s.dialnorm2), 5);    // dialnorm2
    put(pk, uint32_t(s.compr2e), 1);      // compr2e
    put(pk, uint32_t(s.compr2 >> 8), 8);  // compr2
    put(pk, 0, 1);                        // langcod2e
    put(pk, 0, 1);                        // audprodi2e
  }
  put(pk, 0, 1);  // copyrightb
  put(pk, 1, 1);  // origbs
  put(pk, 0, 1);  // timecod1e
  put(pk, 0, 1);  // timecod2e
  put(pk, 0, 1);  // addbsie
  // 73 bits for mono, 75 for stereo with dsurmod, and 89 for dual mono with its second set of
  // fields.
  s.hdr_bits = int16_t(ac3enc_pk_count(pk, s.out));
}

// Shifts each coefficient up by its exponent, in place: with exponent 3, 0x08000000 becomes
// 0x40000000. It must run once per block, before ac3enc_grpmants quantises the same array, since a
// second run would shift again. The unsigned shift avoids signed overflow.
void ac3enc_normalise(int blk)
{
  ac3enc_state_t &s = ac3enc_st;
  for (int c = 0; c < s.nch; c++) {
    const ac3enc_blkch_t &bc = s.bc[blk][c];
    const int16_t *e = ac3enc_slot(bc.reuse_map);
    int32_t *x = s.coefs + (blk * AC3ENC_MAXCH + c) * 256;
    for (int k = 0; k < bc.endmant; k++)
      x[k] = int32_t(uint32_t(x[k]) << (e[k] & 31));
  }
}

// Quantises a block's coefficients into left-justified codes, the form bitpac expects. Values with
// pointers 1, 2 and 4 are collected in groups of 3, 3 and 2; the combined code goes into the first
// member's place and the others hold 0. The groups run on across channels, and ac3enc_mcall counts
// members in the same order to find the places that hold codes.
void ac3enc_grpmants(int blk)
{
  ac3enc_state_t &s = ac3enc_st;
  struct group_t {
    int fill;
    int lv[3];
    uint16_t *first;
  } grp[3] = {};  // bap 1, 2, 4
  auto code_of = [](int g, const int *lv) {
    // The first value is the most significant digit. Levels 2, 0, 1 give 18 + 0 + 1 = 19, stored
    // as 19 << 11 = 0x9800.
    if (g == 0)
      return uint16_t((9 * lv[0] + 3 * lv[1] + lv[2]) << 11);
    if (g == 1)
      return uint16_t((25 * lv[0] + 5 * lv[1] + lv[2]) << 9);
    return uint16_t((11 * lv[0] + lv[1]) << 9);
  };
  for (int c = 0; c < s.nch; c++) {
    const ac3enc_blkch_t &bc = s.bc[blk][c];
    const uint8_t *bap = s.bap[bc.reuse_map];
    const int32_t *x = s.coefs + (blk * AC3ENC_MAXCH + c) * 256;
    uint16_t *m = s.mants + (blk * AC3ENC_MAXCH + c) * 256;
    for (int k = 0; k < bc.endmant; k++) {
      int b = bap[k];
      if (b == 0) {
        m[k] = 0;
      } else if (b <= 5) {
        int L = group_levels[b];
        // Maps -1..1 onto 0..1 and then onto L equal steps. With L = 3, -1.0 gives level 0, zero
        // gives 1 and the largest positive value gives 2.
        int32_t v = codec_add_sat(x[k] >> 1, 0x40000000);
        int level = int((int64_t(v) * L) >> 31);
        level = level < 0 ? 0 : level > L - 1 ? L - 1 : level;
        if (b == 3) {
          m[k] = uint16_t(level << 13);
        } else if (b == 5) {
          m[k] = uint16_t(level << 12);
        } else {
          int g = b == 1 ? 0 : b == 2 ? 1 : 2;
          int size = g == 2 ? 2 : 3;
          group_t &gr = grp[g];
          m[k] = 0;
          if (gr.fill == 0)
            gr.first = &m[k];
          gr.lv[gr.fill++] = level;
          if (gr.fill == size) {
            *gr.first = code_of(g, gr.lv);
            gr.fill = 0;
          }
        }
      } else if (b <= 15) {
        int n = mant_width[b];
        // Adds half a step of the n-bit result to round. Saturation keeps values near +1.0 from
        // wrapping negative: for n = 5, 0x7FFFFFFF stays put and masks to 0x7800, the code 01111.
        int32_t v = codec_add_sat(x[k], int32_t(1u << (31 - n)));
        m[k] = uint16_t(uint16_t(uint32_t(v) >> 16) & (0xFFFFu << (16 - n)));
      } else {
        ac3enc_error("grpmants: illegal quantization pointer.", 1);
        return;
      }
    }
  }
  // Levels that stand for zero with 3, 5 and 11 steps. They fill up a group left incomplete at the
  // end of the block: a lone pointer-4 level 7 becomes 11 * 7 + 5 = 82.
  static constexpr int zero_level[3] = {1, 2, 5};
  for (int g = 0; g < 3; g++) {
    group_t &gr = grp[g];
    if (gr.fill == 0)
      continue;
    int size = g == 2 ? 2 : 3;
    for (int i = gr.fill; i < size; i++)
      gr.lv[i] = zero_level[g];
    *gr.first = code_of(g, gr.lv);
  }
}

void ac3enc_xcall(int blk)
{
  ac3enc_state_t &s = ac3enc_st;
  ac3enc_pk_t *pk = &s.pk;
  const ac3enc_blk_t &bk = s.blk[blk];
  int32_t start = ac3enc_pk_count(pk, s.out);
  int n = s.nch;
  for (int c = 0; c < n; c++)
    put(pk, uint32_t(s.bc[blk][c].blksw), 1);  // blksw
  for (int c = 0; c < n; c++)
    put(pk, uint32_t(s.bc[blk][c].stationary), 1);  // dithflag
  put(pk, uint32_t(bk.dynrnge), 1);                 // dynrnge
  if (bk.dynrnge)
    put(pk, bk.dynrng >> 8, 8);  // dynrng
  if (s.acmod == 0) {
    put(pk, uint32_t(bk.dynrng2e), 1);  // dynrng2e
    if (bk.dynrng2e)
      put(pk, bk.dynrng2 >> 8, 8);  // dynrng2
  }
  // Block 0 has to state the coupling strategy, here coupling off; later blocks keep it.
  if (blk == 0) {
    put(pk, 1, 1);  // cplstre
    put(pk, 0, 1);  // cplinu
  } else {
    put(pk, 0, 1);  // cplstre
  }
  if (s.acmod == 2) {
    put(pk, uint32_t(bk.rematstr), 1);  // rematstr
    if (bk.rematstr)
      for (int r = 0; r < 4; r++)
        put(pk, uint32_t(bk.rematflg[r]), 1);  // rematflg
  }
  for (int c = 0; c < n; c++)
    put(pk, uint32_t(s.bc[blk][c].chexpstr), 2);  // chexpstr
  for (int c = 0; c < n; c++)
    if (s.bc[blk][c].chexpstr)
      put(pk, uint32_t(s.bc[blk][c].chbwcod), 6);  // chbwcod
  for (int c = 0; c < n; c++) {
    // A strategy of 0 reuses earlier exponents, so neither exponents nor gainrng are sent for that
    // channel.
    const ac3enc_blkch_t &bc = s.bc[blk][c];
    if (!bc.chexpstr)
      continue;
    put(pk, uint32_t(bc.absexp), 4);             // exps[ch][0]
    bitpac_rj(pk, bc.expwords, bc.nexpgrps, 7);  // exps[ch][grp]
    put(pk, uint32_t(bc.gainrng), 2);            // gainrng
  }
  put(pk, uint32_t(bk.baie), 1);  // baie
  // A decoder rebuilds the bit allocation from these codes, so they must match the parameters the
  // encoder's own allocation uses, or the mantissas would be read at wrong widths.
  if (bk.baie) {
    put(pk, 2, 2);  // sdcycod
    put(pk, 1, 2);  // fdcycod
    put(pk, 1, 2);  // sgaincod
    put(pk, 2, 2);  // dbpbcod
    put(pk, 7, 3);  // floorcod
  }
  put(pk, uint32_t(bk.snroffste), 1);  // snroffste
  if (bk.snroffste) {
    put(pk, uint32_t(bk.csnroffst), 6);  // csnroffst
    for (int c = 0; c < n; c++) {
      put(pk, uint32_t(s.bc[blk][c].fsnroffst), 4);  // fsnroffst
      put(pk, uint32_t(s.bc[blk][c].fgaincod), 3);   // fgaincod
    }
  }
  put(pk, 0, 1);                    // deltbaie
  put(pk, uint32_t(bk.skiple), 1);  // skiple
  if (bk.skiple) {
    put(pk, uint32_t(bk.skipl), 9);  // skipl
    // skipl counts bytes including the leading zero: 3 sends 0x00, 0xAA, 0xAA.
    if (bk.skipl > 0) {
      put(pk, 0x00, 8);  // skipfld
      bitpac_cnst(pk, 0xAA, bk.skipl - 1, 8);
    }
  }
  // The bit budget was fixed before packing, so a field added or resized above needs the same
  // change in the count of fixed_bits.
  if (ac3enc_pk_count(pk, s.out) - start != bk.fixed_bits + bk.skip_bits)
    ac3enc_error("xcall: usedbits not equal to fixedbits", 1);
}

void ac3enc_mcall(int blk)
{
  ac3enc_state_t &s = ac3enc_st;
  ac3enc_pk_t *pk = &s.pk;
  int32_t start = ac3enc_pk_count(pk, s.out);
  // These counters run across channels like the groups in ac3enc_grpmants. Of four values with
  // pointer 1, the first and the fourth are sent, each carrying a group code.
  int fill1 = 0, fill2 = 0, fill4 = 0;
  for (int c = 0; c < s.nch; c++) {
    const ac3enc_blkch_t &bc = s.bc[blk][c];
    const uint8_t *bap = s.bap[bc.reuse_map];
    const uint16_t *m = s.mants + (blk * AC3ENC_MAXCH + c) * 256;
    for (int k = 0; k < bc.endmant; k++) {
      int b = bap[k];
      bool send = true;
      if (b == 0)
        send = false;
      else if (b == 1)
        send = fill1++ % 3 == 0;
      else if (b == 2)
        send = fill2++ % 3 == 0;
      else if (b == 4)
        send = fill4++ % 2 == 0;
      else if (b > 15) {
        ac3enc_error("pacmants: illegal quantization pointer.", 1);
        return;
      }
      if (send)
        bitpac(pk, &m[k], 1, mant_width[b]);
    }
  }
  if (ac3enc_pk_count(pk, s.out) - start != s.blk[blk].mant_bits)
    ac3enc_error("mcall: usedbits not equal to mantbits", 1);
}

void ac3enc_auxdat_e()
{
  ac3enc_state_t &s = ac3enc_st;
  ac3enc_pk_t *pk = &s.pk;
  // Fills the unused bits with zeros in pieces put can take: 37 goes out as 16, 16 and 5. The two
  // flag bits then have to end exactly 16 bits before the frame's end, leaving the room for crc2.
  for (int left = s.pad_bits; left > 0; left -= 16)
    put(pk, 0, left > 16 ? 16 : left);
  put(pk, 0, 1);  // auxdatae
  put(pk, 0, 1);  // crcrsv
  if (ac3enc_pk_count(pk, s.out) != s.frame_bits - 16)
    ac3enc_error("auxdat_e: error while packing frame", 1);
}

void ac3enc_finish_crc()
{
  ac3enc_state_t &s = ac3enc_st;
  int swapped = int(ac3enc_byte_swap != 0);
  uint16_t *w = s.out;
  // The reverse run includes this word, so it must be zero first. A register value ahead of a zero
  // word acts like that value in the word itself, so storing the result here brings the CRC from
  // word 1 to the end of the first part to 0.
  w[1] = 0;
  uint16_t crc1 = crc16_reverse(w + 1, s.first_words - 1, swapped);
  w[1] = swapped ? bswap16(crc1) : crc1;
  w[s.frame_words - 1] = 0;
  // Starting from 0 at the second part equals carrying on from word 1, since crc1 leaves the
  // register at 0 there. The last word is left out because it receives the result.
  uint16_t crc2 = ac3enc_crc16(w + s.first_words, s.last_words - 1, swapped);
  w[s.frame_words - 1] = swapped ? bswap16(crc2) : crc2;
}

// Continues in s.pk where ac3enc_write_header stopped, so the header must be written first. Within
// a block, side information precedes the mantissas in the stream, and ac3enc_grpmants must fill
// s.mants before ac3enc_mcall reads it.
void ac3enc_pack_frame()
{
  ac3enc_state_t &s = ac3enc_st;
  for (int b = 0; b < AC3ENC_BLOCKS && s.status == AC3ENC_OK; b++) {
    for (int c = 0; c < s.nch; c++)
      ac3enc_fmtexps(b, c);
    ac3enc_xcall(b);
    ac3enc_grpmants(b);
    ac3enc_mcall(b);
  }
  if (s.status != AC3ENC_OK)
    return;
  ac3enc_auxdat_e();
  // The bit-count checks cannot notice dropped words, because the packer goes on counting past the
  // end; this flag is what reveals them.
  if (s.pk.overflow)
    ac3enc_error("pk_subs: packing beyond the end of the frame", 1);
  // Tested again because the trailer and overflow checks above may have reported an error.
  if (s.status == AC3ENC_OK)
    ac3enc_finish_crc();
}
