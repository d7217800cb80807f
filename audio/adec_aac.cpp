// The decoder's AAC cells: the AAC-LC decoder over ADTS, LOAS and ADIF
// streams and raw frames (one a descriptor), one frame per decode call into the PCM frame (16-bit left and
// right per word; a mono stream feeds both).
#include <string.h>

#include "audio/aacdec/aacdec.h"
#include "audio/aacdec/aacdec_bs.h"
#include "audio/adec.h"
#include "audio/adec_cells.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/print/printk.h"

namespace {

aacdec_bs_t bs;
aacdec_sbr_payload_t sbr;
int32_t pcm[2 * 2048];
aacdec_t *dec;
int8_t sync_state;

// The decoder's sample (Q30 at full scale) to 16 bits, rounded: twice the
// value saturated to 32 bits, plus half a step, saturated, the top half;
// the same in 32-bit steps.
inline int16_t to_pcm16(int32_t v)
{
  if (v >= 0x3fffc000)
    return 32767;
  int32_t r = (v + 0x4000) >> 15;
  return r < -32768 ? int16_t(-32768) : int16_t(r);
}

// The frame's length from its transport header, 0 when none is there.
uint32_t header_len(const uint8_t *h, uint32_t avail, int format)
{
  if (avail < 7)
    return 0;
  if (format == AACDEC_FMT_ADTS && h[0] == 0xff && (h[1] & 0xf0) == 0xf0)
    return (uint32_t(h[3] & 3u) << 11) | (uint32_t(h[4]) << 3) | (h[5] >> 5);
  if (format == AACDEC_FMT_LOAS && h[0] == 0x56 && (h[1] & 0xe0) == 0xe0)
    return ((uint32_t(h[1] & 0x1fu) << 8) | h[2]) + 3;
  return 0;
}

// The sampling-frequency index of a rate, -1 for none.
int8_t sf_index_of(uint32_t rate)
{
  static constexpr uint32_t RATES[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                         24000, 22050, 16000, 12000, 11025, 8000};
  for (int8_t i = 0; i < 12; i++)
    if (RATES[i] == rate)
      return i;
  return -1;
}

int format_of(uint8_t f) { return f <= AACDEC_FMT_LOAS ? int(f) : int(AACDEC_FMT_ADTS); }

}  // namespace

void adec_aac_open(void)
{
  int f = format_of(adec_ctx.aac_format);
  dec = aacdec_open(f, 0, &bs, &sbr, pcm);
  sync_state = f == AACDEC_FMT_ADIF ? AACDEC_SYNC_DECODING : AACDEC_SYNC_SEARCH;
  // Raw frames (a movie's sound track) carry no header: the rate is the
  // configuration's.
  if (f == AACDEC_FMT_RAW && dec) {
    aacdec_asc_t asc{};
    asc.object_type = 2;  // LC
    asc.sf_index = sf_index_of(adec_ctx.sample_rate);
    asc.channel_config = adec_ctx.channels;
    asc.sample_rate = int32_t(adec_ctx.sample_rate);
    asc.frame_length = 1024;
    if (aacdec_set_config(dec, &asc) != 0)
      printk("adec_aac_open: raw AAC at %d Hz is not decoded", int(adec_ctx.sample_rate));
    sync_state = AACDEC_SYNC_DECODING;
  }
}

void adec_aac_clear(void)
{
  // Raw frames and ADIF blocks have no header to search for.
  int f = format_of(adec_ctx.aac_format);
  sync_state = f == AACDEC_FMT_RAW || f == AACDEC_FMT_ADIF ? AACDEC_SYNC_DECODING : AACDEC_SYNC_SEARCH;
}

void adec_aac_decode(void)
{
  adec_ctx_t &c = adec_ctx;
  c.frame_done = 0;
  c.consumed = 0;
  c.codec_err = 0;
  int f = format_of(c.aac_format);
  // A raw or ADIF block can be a few bytes (silence); a header needs seven.
  if (!dec || !c.bs_ptr || c.bs_bytes < (f == AACDEC_FMT_RAW || f == AACDEC_FMT_ADIF ? 1u : 7u))
    return;
  int32_t bits = int32_t(c.bs_bytes * 8);
  aacdec_bs_open(&bs, c.bs_ptr, bits + 64);
  bs.bits_left = bits;
  int32_t blocks = 0, next = 0, profile = 0, flen = 0, sr = 0, ch = 0, mode = 0;
  sbr.count = 0;
  int8_t before = sync_state;
  int r = aacdec_decode_frame(dec, &blocks, &sync_state, &next, &profile, &flen, &sr, &ch, &mode, 1);
  int32_t used = bs.bits_used;
  if (r == 0 && before < AACDEC_SYNC_DECODING && sync_state == AACDEC_SYNC_DECODING && used <= 0) {
    // The header found: the same bytes decode now.
    aacdec_bs_open(&bs, c.bs_ptr, bits + 64);
    bs.bits_left = bits;
    sbr.count = 0;
    before = sync_state;
    r = aacdec_decode_frame(dec, &blocks, &sync_state, &next, &profile, &flen, &sr, &ch, &mode, 1);
    used = bs.bits_used;
  }
  if (r == AAC_DEC_ADTS_SYNC_EOF || r == AAC_DEC_ADTS_HEADER || r == AAC_DEC_LOAS_HEADER ||
      before < AACDEC_SYNC_DECODING) {
    // Searching for the next header: the bytes passed are consumed.
    c.consumed = used > 0 ? uint32_t(used) / 8 : 0;
    if (r == AAC_DEC_ADTS_SYNC_EOF || r == AAC_DEC_ADTS_HEADER || r == AAC_DEC_LOAS_HEADER)
      sync_state = AACDEC_SYNC_SEARCH;
    return;
  }
  if (used <= 0) {
    // A raw frame that decodes to nothing is passed over, not read again.
    if (f == AACDEC_FMT_RAW) {
      c.consumed = c.bs_bytes;
      c.codec_err = r ? r : 1;
    }
    return;
  }
  uint32_t len = f == AACDEC_FMT_RAW ? c.bs_bytes : header_len(c.bs_ptr, c.bs_bytes, f);
  c.consumed = len && len <= c.bs_bytes ? len : (uint32_t(used) + 7) / 8;
  if (c.consumed > c.bs_bytes)
    c.consumed = c.bs_bytes;
  if (r)
    c.codec_err = r;
  // A core frame of 1024 samples fills half of the 2048-sample PCM frame:
  // two calls make one frame.
  uint32_t room = c.frame_len > c.produced ? c.frame_len - c.produced : 0;
  uint32_t n = room < 1024 ? room : 1024;
  uint32_t *out = c.pcm_out + c.produced;
  const int32_t *right = ch > 1 ? pcm + 1024 : pcm;
  for (uint32_t i = 0; i < n; i++)
    out[i] = uint32_t(uint16_t(to_pcm16(pcm[i]))) | uint32_t(uint16_t(to_pcm16(right[i]))) << 16;
  clean_d_cache_region(out, n * 4);
  if (sr > 0)
    c.sample_rate = uint32_t(sr);
  c.frame_done = 1;
  c.produced += n;
}
