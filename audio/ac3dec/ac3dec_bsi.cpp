// AC-3 syncinfo and bit-stream information, the header command and the
// frame start of block 0.
#include <cstddef>
#include <cstring>

#include "ac3dec_internal.h"

// The header and block commands share this one state. A header command between two blocks of a
// frame would replace the reader position and stream fields that the next block continues from.
ac3dec_state_t ac3dec_st;
uint32_t ac3dec_errbits;
uint32_t ac3dec_warnbits;

// Frame size in 16-bit words by sampling-frequency code and frmsizecod.
constexpr uint16_t kbps_tab[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                   192, 224, 256, 320, 384, 448, 512, 576, 640};
// The struct is there because a function cannot return a plain array.
struct frame_words_t {
  uint16_t w[3][38];
};
constexpr frame_words_t make_frame_words()
{
  frame_words_t t{};
  for (int i = 0; i < 38; i++) {
    uint32_t kbps = kbps_tab[i / 2];
    t.w[0][i] = uint16_t(kbps * 2);
    // A frame holds 1536 samples, and 44.1 kHz gives no whole number of words, so the odd code of
    // each pair is one word longer: 32 kbps gives 69 for code 0 and 70 for code 1. The largest
    // product, 640 * 1000 * 1536, still fits 32 bits.
    t.w[1][i] = uint16_t(kbps * 1000 * 1536 / 44100 / 16 + (i & 1));
    t.w[2][i] = uint16_t(kbps * 3);
  }
  return t;
}
constexpr frame_words_t frame_words = make_frame_words();
// Indexed by fscod, then frmsizecod. The stream can code fscod 3 and frmsizecod 38 to 63, which
// have no entry, so both must be checked first.
const uint16_t ac3dec_frame_words[3][38] = {
#define ROW(f)                                                                                               \
  {                                                                                                          \
    frame_words.w[f][0], frame_words.w[f][1], frame_words.w[f][2], frame_words.w[f][3], frame_words.w[f][4], \
        frame_words.w[f][5], frame_words.w[f][6], frame_words.w[f][7], frame_words.w[f][8],                  \
        frame_words.w[f][9], frame_words.w[f][10], frame_words.w[f][11], frame_words.w[f][12],               \
        frame_words.w[f][13], frame_words.w[f][14], frame_words.w[f][15], frame_words.w[f][16],              \
        frame_words.w[f][17], frame_words.w[f][18], frame_words.w[f][19], frame_words.w[f][20],              \
        frame_words.w[f][21], frame_words.w[f][22], frame_words.w[f][23], frame_words.w[f][24],              \
        frame_words.w[f][25], frame_words.w[f][26], frame_words.w[f][27], frame_words.w[f][28],              \
        frame_words.w[f][29], frame_words.w[f][30], frame_words.w[f][31], frame_words.w[f][32],              \
        frame_words.w[f][33], frame_words.w[f][34], frame_words.w[f][35], frame_words.w[f][36],              \
        frame_words.w[f][37]                                                                                 \
  }
    ROW(0), ROW(1), ROW(2)
#undef ROW
};

namespace {

constexpr uint16_t nfchans_tab[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// Clears the state by byte range, from syncword through frame_words. A field that must start each
// frame at 0 has to be declared between these two, and one that must outlive the frame outside
// them. The four mix levels then get 4, which stands when the stream sends none.
void reset_bsi(ac3dec_state_t *s)
{
  size_t from = offsetof(ac3dec_state_t, syncword);
  size_t to = offsetof(ac3dec_state_t, frame_words) + sizeof(s->frame_words);
  memset(reinterpret_cast<uint8_t *>(s) + from, 0, to - from);
  s->ltrtcmixlev = s->ltrtsurmixlev = s->lorocmixlev = s->lorosurmixlev = 4;
}

// The mask also makes negative modes work: 0x8000 as int16_t shifts to -2, and -2 & 3 is 2, which
// selects 8-bit units.
int wordsize_of(int16_t mode) { return ((mode >> 14) & 3) == 2 ? 8 : 16; }

// Header replies point here, so a reply's record is good only until the next header command.
ac3dec_frame_info_t frame_info;

}  // namespace

// Reads the fields in stream order through s->rd and leaves the reader at the first audio block.
// The caller must set the reader and call reset_bsi first, because optional fields that are absent
// are not written.
void ac3dec_parse_bsi()
{
  ac3dec_state_t *s = &ac3dec_st;
  ac3dec_getbits(&s->syncword, 16);
  ac3dec_getbits(&s->crc1, 16);
  ac3dec_getbits(&s->fscod, 2);
  ac3dec_getbits(&s->frmsizecod, 6);
  ac3dec_getbits(&s->bsid, 5);
  // Kept to 0..2 even for a bsid above 10, as it serves as a shift for the decay rates and as a
  // row index into the dither scales.
  s->halfrate = s->bsid <= 8 ? 0 : s->bsid == 9 ? 1 : 2;
  ac3dec_getbits(&s->bsmod, 3);
  ac3dec_getbits(&s->acmod, 3);
  // True for acmod 3, 5 and 7, the modes with a centre beside left and right.
  if ((s->acmod & 1) && s->acmod != 1)
    ac3dec_getbits(&s->cmixlev, 2);
  if (s->acmod & 4)
    ac3dec_getbits(&s->surmixlev, 2);
  if (s->acmod == 2)
    ac3dec_getbits(&s->dsurmod, 2);
  ac3dec_getbits(&s->lfeon, 1);
  s->karaoke = s->acmod >= 2 && s->bsmod == 7;
  // With acmod 0 the two channels are independent programmes, so this group of fields comes twice.
  for (int pass = 0; pass < (s->acmod == 0 ? 2 : 1); pass++) {
    uint16_t dn, ce, cv = 0, le, lc = 0, ae, ml = 0, rt = 0;
    ac3dec_getbits(&dn, 5);
    ac3dec_getbits(&ce, 1);
    // Stored left-justified: the 8 bits 0x40 become 0x4000.
    if (ce)
      ac3dec_getbits_lj(&cv, 8);
    ac3dec_getbits(&le, 1);
    if (le)
      ac3dec_getbits(&lc, 8);
    ac3dec_getbits(&ae, 1);
    if (ae) {
      ac3dec_getbits(&ml, 5);
      ac3dec_getbits(&rt, 2);
    }
    if (pass == 0) {
      // Here langcode is the presence flag and langcod the code itself.
      s->dialnorm = dn, s->compre = ce, s->compr = cv, s->langcode = le, s->langcod = lc;
      s->audprodie = ae, s->mixlevel = ml, s->roomtyp = rt;
    } else {
      s->dialnorm2 = dn, s->compr2e = ce, s->compr2 = cv, s->langcod2e = le, s->langcod2 = lc;
      s->audprodi2e = ae, s->mixlevel2 = ml, s->roomtyp2 = rt;
    }
  }
  ac3dec_getbits(&s->copyrightb, 1);
  ac3dec_getbits(&s->origbs, 1);
  // Both syntaxes have the same length, two flags each followed by 14 optional bits, so every
  // branch below must read or skip exactly 14 per flag.
  if (s->bsid == 6) {
    ac3dec_getbits(&s->xbsi1e, 1);
    if (s->xbsi1e) {
      if (s->acmod >= 3) {
        ac3dec_getbits(&s->dmixmod, 2);
        ac3dec_getbits(&s->ltrtcmixlev, 3);
        ac3dec_getbits(&s->ltrtsurmixlev, 3);
        ac3dec_getbits(&s->lorocmixlev, 3);
        ac3dec_getbits(&s->lorosurmixlev, 3);
        s->has_xbsi1 = 1;
        // Surround codes 0 to 2 are raised to 3, so later code sees 3 to 7 only.
        if (s->ltrtsurmixlev < 3)
          s->ltrtsurmixlev = 3;
        if (s->lorosurmixlev < 3)
          s->lorosurmixlev = 3;
      } else {
        ac3dec_skipbits(14);
      }
    }
    ac3dec_getbits(&s->xbsi2e, 1);
    if (s->xbsi2e) {
      if (s->acmod >= 6) {
        ac3dec_getbits(&s->dsurexmod, 2);
        s->has_dsurexmod = 1;
      } else {
        ac3dec_skipbits(2);
      }
      if (s->acmod == 2) {
        ac3dec_getbits(&s->dheadphonmod, 2);
        s->has_dheadphonmod = 1;
      } else {
        ac3dec_skipbits(2);
      }
      ac3dec_getbits(&s->adconvtyp, 1);
      ac3dec_getbits(&s->xbsi2, 8);
      ac3dec_getbits(&s->encinfo, 1);
    }
  } else {
    ac3dec_getbits(&s->timecod1e, 1);
    if (s->timecod1e)
      ac3dec_getbits(&s->timecod1, 14);
    ac3dec_getbits(&s->timecod2e, 1);
    if (s->timecod2e)
      ac3dec_getbits(&s->timecod2, 14);
  }
  ac3dec_getbits(&s->addbsie, 1);
  if (s->addbsie) {
    ac3dec_getbits(&s->addbsil, 6);
    ac3dec_warnbits |= 1u << 4;
    // addbsil is the byte count less one: 0 skips 8 bits and 63 skips 512.
    ac3dec_skipbits((s->addbsil + 1) * 8);
  }
  s->nfchans = nfchans_tab[s->acmod];
  s->nchans = uint16_t(s->nfchans + s->lfeon);
  // A size of 0 marks an invalid code; ac3dec_frame_start then mutes the frame.
  s->frame_words = (s->fscod < 3 && s->frmsizecod < 38) ? ac3dec_frame_words[s->fscod][s->frmsizecod] : 0;
}

// Parses with the same routine as block 0 and packs the fields into frame_info. The record is
// filled in even when the status reports an error.
ac3dec_reply_t ac3dec_parse_header(ac3dec_call_t call)
{
  ac3dec_state_t *s = &ac3dec_st;
  const ac3dec_header_request_t *rq = static_cast<const ac3dec_header_request_t *>(call.record);
  ac3dec_reader_set(&s->rd, rq->words, rq->bitpos, wordsize_of(rq->mode));
  // The header request covers the frame's first ten words.
  ac3dec_reader_bound(&s->rd, 10);
  reset_bsi(s);
  ac3dec_parse_bsi();
  ac3dec_frame_info_t *fi = &frame_info;
  *fi = ac3dec_frame_info_t{};
  fi->count = 10;
  // For example, fscod 0, frmsizecod 28, bsid 8 with LFE and acmod 7 pack to 0x1C0F.
  fi->f[0] = uint16_t(s->fscod << 14 | (s->frmsizecod & 63) << 8 | s->halfrate << 4 | s->lfeon << 3 |
                      s->acmod);
  fi->f[1] = s->frame_words;
  // Five eighths of the frame less one word, each term truncated by itself: 768 words give 96 +
  // 384 - 1 = 479.
  fi->f[2] = uint16_t(s->frame_words ? s->frame_words / 8 + s->frame_words / 2 - 1 : 0);
  fi->f[3] = uint16_t(s->bsid << 11 | s->bsmod << 8 | s->cmixlev << 6 | s->surmixlev << 4 | s->dsurmod << 2 |
                      s->copyrightb << 1 | s->origbs);
  fi->f[4] = uint16_t(s->dialnorm | s->dialnorm2 << 8);
  fi->f[5] = uint16_t(s->langcod | s->langcod2 << 8);
  fi->f[6] = uint16_t(s->audprodi2e << 15 | s->roomtyp2 << 13 | s->mixlevel2 << 8 | s->audprodie << 7 |
                      s->roomtyp << 5 | s->mixlevel);
  // Words 7 and 8 change meaning with bsid. Without xbsi1 fields the default levels still show, so
  // word 7 is then 0x0924, not 0.
  if (s->bsid == 6) {
    fi->f[7] = uint16_t(s->xbsi1e << 14 | s->dmixmod << 12 | s->ltrtcmixlev << 9 | s->ltrtsurmixlev << 6 |
                        s->lorocmixlev << 3 | s->lorosurmixlev);
    fi->f[8] = uint16_t(s->xbsi2e << 14 | s->dsurexmod << 12 | s->dheadphonmod << 10 | s->adconvtyp << 9 |
                        s->xbsi2 << 1 | s->encinfo);
  } else {
    fi->f[7] = uint16_t(s->timecod1e << 14 | s->timecod1);
    fi->f[8] = uint16_t(s->timecod2e << 14 | s->timecod2);
  }
  int16_t status = 0;
  // The first failure wins, and the sync word is tested first because the other fields mean
  // nothing without it.
  if (s->syncword != 0x0B77)
    status = 1;
  else if (s->bsid > 10)
    status = 4;
  else if (s->fscod == 3)
    status = 2;
  else if (s->frmsizecod >= 38)
    status = 3;
  return {AC3DEC_VERSION, status, fi};
}

// Called for each block that is still OK. Block 0 opens the frame; later blocks only repeat the
// stereo decision, since load_params reloads outmode every time.
void ac3dec_frame_start()
{
  ac3dec_state_t *s = &ac3dec_st;
  if (s->req->blknum == 0) {
    ac3dec_reader_set(&s->rd, s->req->frame, s->req->bitpos, wordsize_of(s->req->mode));
    reset_bsi(s);
    ac3dec_parse_bsi();
    // From here on the reader is bounded by the frame.
    if (s->frame_words)
      ac3dec_reader_bound(&s->rd, s->frame_words);
    // Blocks may reuse these values from earlier blocks of the same frame, so they must not carry
    // over from the last frame.
    s->dynrng = s->dynrng2 = 0;
    s->deltnseg[AC3_CPL] = 0;
    for (int ch = 0; ch < AC3_MAX_FBW; ch++)
      s->deltnseg[ch] = 0;
    for (int i = 0; i < 18; i++)
      s->skip_level[i] = 0;
    // With 7, coupling_part applies no level adjustment.
    s->skip_ch = 7;
    // A status set here lasts until the next block 0, so the remaining blocks of a rejected frame
    // are not parsed.
    if (s->bsid > 10)
      s->status = AC3DEC_BAD_BSID;
    else if (s->nfchans > 5 || s->nchans > 6)
      s->status = AC3DEC_BAD_CHANNELS;
    else if (s->syncword != 0x0B77 || s->fscod == 3 || !s->frame_words)
      s->status = AC3DEC_MUTED;  // not a frame: nothing to decode
  }
  // Stereo mode decision for a two-channel output.
  if (s->outmode == 2) {
    // Stereo modes 1 and 3 force output mode 0, mode 2 keeps 2, and mode 0 keeps 2 only if the
    // stream sent dmixmod 2. Both output modes have two channels, so nout stays right.
    if (s->stereomode == 1 || s->stereomode == 3)
      s->outmode = 0;
    else if (s->stereomode == 0 && !(s->has_xbsi1 && s->dmixmod == 2))
      s->outmode = 0;
  }
}
