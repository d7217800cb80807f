// Frame level: instance, transports (raw, ADIF, ADTS, LOAS/LATM), the
// raw_data_block element loop, ADTS CRC, concealment and output.
#include <cstring>
#include "aacdec.h"
#include "audio/aac_common/aac_swb.h"
#include "base/crc.h"

namespace {

// Decodes one AAC frame per call, from the transport framing to PCM. aacdec_open() ties the
// caller's reader and buffers to the single static instance below. aacdec_decode_frame() then
// handles the ADIF, ADTS or LOAS framing, runs element_loop() over the raw block, checks the ADTS
// CRC and puts each channel through the filter bank. With ADTS and LOAS the caller keeps the sync
// state between calls, and calls that only gain sync make no samples. The flag d->frame_ok links
// the stages: once it is cleared, elements are no longer decoded and the output stage conceals the
// frame.
aacdec_t dec;
aacdec_adif_t adif;
aacdec_crc_t crc;
aacdec_latm_t latm;
aacdec_stream_info_t info;
aacdec_dse_t dse;
int32_t spectrum_mem[2][1024];

}  // namespace

enum { ID_SCE = 0, ID_CPE = 1, ID_CCE = 2, ID_LFE = 3, ID_DSE = 4, ID_PCE = 5, ID_FIL = 6, ID_END = 7 };

// Fills the static instance in place and returns it, so opening a second stream ends the first.
// The reader, the SBR store and the PCM buffer are kept as pointers and have to stay alive as long
// as the instance is used.
aacdec_t *aacdec_open(int format, int look_ahead, aacdec_bs_t *bs, aacdec_sbr_payload_t *sbr_store,
                      int32_t *pcm)
{
  aacdec_t *d = &dec;
  // The noise generator runs on from stream to stream: it starts at 0 when
  // the program loads and is never reset.
  int16_t seed = d->noise_seed, inc = d->noise_inc;
  memset(d, 0, sizeof *d);
  d->noise_seed = seed;
  d->noise_inc = inc;
  d->format = static_cast<uint8_t>(format);
  d->look_ahead = look_ahead;
  d->bs = bs;
  d->sbr_store = sbr_store;
  d->pcm = pcm;
  d->adif = &adif;
  memset(&adif, 0, sizeof adif);
  d->dse = &dse;
  d->latm = &latm;
  memset(&latm, 0, sizeof latm);
  d->crc = &crc;
  memset(&crc, 0, sizeof crc);
  memcpy(crc.table, crc16_table.v, sizeof crc.table);
  d->info = &info;
  memset(&info, 0, sizeof info);
  info.frame_length = 1024;
  for (int c = 0; c < 2; c++) {
    // The spectra lie outside the structure cleared above, so their pointers are set again on each
    // open, while the old coefficients themselves are not cleared.
    d->channel[c].spectrum = spectrum_mem[c];
    d->channel[c].ms = &d->ms;
    aacdec_fb_open(&d->fb[c]);
  }
  return d;
}

int aacdec_set_sample_rate(aacdec_t *d, int32_t rate)
{
  if (!d)
    return -1;
  d->info->sample_rate = rate;
  int i = aac_sf_index(rate);
  if (i < 0)
    return -1;
  d->info->sf_index = static_cast<int8_t>(i);
  return 0;
}

namespace {

// SBR signalled by a configuration is played at twice the core's rate
// only: any other output rate (a reserved index among them) is refused.
int sbr_rate_ok(const aacdec_asc_t *asc)
{
  // The core index is used for a table lookup here, so callers check that it is 0..11 first. A
  // 24000 Hz core passes only with a 48000 Hz output rate.
  return !asc->sbr_present || asc->ext_sample_rate == 2 * aac_swb_for_index(asc->sf_index)->rate;
}

// Copies the signalling to the stream info, where aacdec_get_sbr_signal() finds it. The rate is
// set to 0 without SBR, so that none survives from an earlier configuration.
void take_sbr_signal(aacdec_t *d, const aacdec_asc_t *asc)
{
  d->info->sbr_signalled = asc->sbr_present;
  d->info->ps_signalled = asc->ps_present;
  d->info->sbr_sample_rate = asc->sbr_present ? asc->ext_sample_rate : 0;
}

}  // namespace

// Takes a configuration parsed by the caller. Each check comes before the first write, so a
// refused configuration leaves the stream info as it was.
int aacdec_set_config(aacdec_t *d, const aacdec_asc_t *asc)
{
  if (!d || asc->sf_index < 0 || asc->sf_index > 11 || asc->object_type != 2)
    return -1;
  // The filter bank makes 1024 samples: a 960-sample configuration is
  // refused rather than played at the wrong length.
  if (asc->frame_length != 1024 || !sbr_rate_ok(asc))
    return -1;
  d->info->sf_index = asc->sf_index;
  d->info->sample_rate = aac_swb_for_index(asc->sf_index)->rate;
  // The profile is numbered as in an ADTS header, one below the object type: type 2 is stored as
  // 1.
  d->info->profile = asc->object_type - 1;
  d->info->frame_length = 1024;
  take_sbr_signal(d, asc);
  return 0;
}

// Returns the ID bit of the last ADTS header accepted by the search or read in step; ADIF frames
// set it to 1 and LOAS frames to 0. Unlike the SBR query below, it needs a non-null instance.
int aacdec_get_flag3(const aacdec_t *d) { return d->mpeg_id; }

// Returns 0 without SBR, 1 with SBR and 2 when parametric stereo is signalled too. `rate` may be
// null; otherwise it is written in each case, with 0 when there is no SBR.
int aacdec_get_sbr_signal(const aacdec_t *d, int32_t *rate)
{
  if (!d || !d->info->sbr_signalled) {
    if (rate)
      *rate = 0;
    return 0;
  }
  if (rate)
    *rate = d->info->sbr_sample_rate;
  return d->info->ps_signalled ? 2 : 1;
}
// Returns the object type of the last LATM configuration that parsed, or 0 before there has been
// one.
int aacdec_get_cfg_flag(const aacdec_t *d) { return d->latm->asc.object_type; }

// --- CRC regions ----------------------------------------------------------
int aacdec_crc_open(aacdec_t *d, int32_t limit)
{
  aacdec_crc_t *c = d->crc;
  if (c->region_count >= 5)
    return -1;
  aacdec_crc_region_t &r = c->region[c->region_count++];
  r.active = 1;
  // A limit is the exact number of bits the region adds to the CRC: a longer region is cut and a
  // shorter one is filled up with zeros. Limit 0 takes the region at its real length.
  r.limit = limit;
  r.bytes = limit ? (limit + 7) / 8 : 16;
  // Until the region is closed this holds the starting bit count; aacdec_crc_close() turns it into
  // the length. Opened at 56 and closed at 300, the region is 244 bits long.
  r.used = d->bs->bits_used;
  // The saved reader lets aacdec_crc_check() read the same bits again after the frame is decoded,
  // so the bytes have to stay in the ring until then.
  aacdec_bs_copy(d->bs, &r.bs);
  return 0;
}

void aacdec_crc_close(aacdec_t *d)
{
  aacdec_crc_t *c = d->crc;
  // Searching from the newest region backwards pairs a close with the latest one still open, which
  // keeps nested regions correct.
  for (int i = c->region_count - 1; i >= 0; i--) {
    if (c->region[i].active) {
      c->region[i].active = 0;
      c->region[i].used = d->bs->bits_used - c->region[i].used;
      return;
    }
  }
}

namespace {

// Runs the CRC over the recorded regions in the order they were opened, from a start value of
// 0xFFFF, and compares it with the word from the header. It reads through copies of the reader, so
// the decoder's own position does not move.
int aacdec_crc_check(aacdec_t *d)
{
  aacdec_crc_t *c = d->crc;
  uint16_t reg = 0xFFFF;
  for (int i = 0; i < c->region_count; i++) {
    aacdec_crc_region_t &r = c->region[i];
    // With a limit of 192, a region of 300 bits gives 192, and one of 100 bits gives 100 plus 92
    // zero bits from the loop below.
    int32_t n = r.limit && r.limit < r.used ? r.limit : r.used;
    aacdec_bs_t bs = r.bs;
    int32_t k = n;
    while (k >= 8) {
      reg = crc16_byte(reg, static_cast<uint8_t>(aacdec_getbits(&bs, 8)));
      k -= 8;
    }
    if (k)
      reg = crc16_run_bits(reg, aacdec_getbits(&bs, k), k);
    for (int32_t z = r.limit - n; z > 0; z -= z >= 8 ? 8 : z)
      reg = crc16_run_bits(reg, 0, z >= 8 ? 8 : z);
  }
  c->region_count = 0;
  return reg == c->crc ? AAC_DEC_OK : AAC_DEC_CRC_ERROR;
}

// --- transports -------------------------------------------------------------
int aacdec_adts_search(aacdec_t *d, int8_t *state);

// Runs a transport's search and counts the bits it reads; the count
// restarts once in sync.
int aacdec_counted_search(aacdec_t *d, int8_t *state, int (*search)(aacdec_t *, int8_t *))
{
  int32_t start = d->bs->bits_used;
  int r = search(d, state);
  // The difference is a net count: bits that the search puts back are taken off again.
  d->sync_bits += d->bs->bits_used - start;
  return r;
}

int aacdec_adts_sync(aacdec_t *d, int8_t *state)
{
  return aacdec_counted_search(d, state, aacdec_adts_search);
}

// Slides a 12-bit window along the stream one bit at a time until it holds the syncword, then
// tests the rest of the 56-bit header. Success sets the state and puts the whole header back for
// aacdec_adts_header() to read. When too few bits remain, the status is OK but the state is
// unchanged, so the state, not the status, tells whether sync was found.
int aacdec_adts_search(aacdec_t *d, int8_t *state)
{
  aacdec_bs_t *bs = d->bs;
  for (;;) {
    if (bs->bits_left < 56) {
      return bs->bits_left < 0 ? AAC_DEC_ADTS_SYNC_EOF : AAC_DEC_OK;
    }
    uint32_t w = aacdec_getbits(bs, 12);
    while (w != 0xFFF) {
      // Fewer than the 44 header bits that follow the syncword remain. The last 11 bits of the
      // window go back because a syncword may begin in them.
      if (bs->bits_left < 44) {
        aacdec_skipbits(bs, -11);
        return AAC_DEC_OK;
      }
      w = ((w << 1) | aacdec_getbits(bs, 1)) & 0xFFF;
    }
    int id = static_cast<int>(aacdec_getbits(bs, 1));
    int layer = static_cast<int>(aacdec_getbits(bs, 2));
    if (layer != 0) {
      // 15 bits have been read, so going back 14 resumes one bit after the false start and misses
      // no syncword that overlaps it. The return by 55 of 56 bits below does the same.
      aacdec_skipbits(bs, -14);
      continue;
    }
    aacdec_getbits(bs, 1);                                  // protection_absent
    int profile = static_cast<int>(aacdec_getbits(bs, 2));  // profile
    int sfi = static_cast<int>(aacdec_getbits(bs, 4));      // sampling_frequency_index
    aacdec_getbits(bs, 1);                                  // private_bit
    int cc = static_cast<int>(aacdec_getbits(bs, 3));       // channel_configuration
    aacdec_getbits(bs, 4);                                  // original_copy, home, copyright bits
    int len = static_cast<int>(aacdec_getbits(bs, 13));     // frame_length
    aacdec_getbits(bs, 11);                                 // adts_buffer_fullness
    int blocks = static_cast<int>(aacdec_getbits(bs, 2));   // number_of_raw_data_blocks_in_frame
    // Only headers this decoder can play count as sync: profile 1, a single raw block, channel
    // configuration 0 to 2, a rate index with a table entry, and a length that at least covers the
    // 7 header bytes.
    if (profile != 1 || blocks != 0 || cc > 2 || sfi >= 12 || len < 7) {
      aacdec_skipbits(bs, -55);
      continue;
    }
    d->mpeg_id = static_cast<int8_t>(id);
    aacdec_skipbits(bs, -56);
    *state = AACDEC_SYNC_FOUND;
    return AAC_DEC_OK;
  }
}

int aacdec_adts_header(aacdec_t *d)
{
  aacdec_bs_t *bs = d->bs;
  if (bs->bits_left <= 0)
    return AAC_DEC_ADTS_HEADER;
  aacdec_crc_t *c = d->crc;
  // Whether a CRC is present is known only partway through the header, yet the header itself is
  // covered. The region is therefore opened in any case and dropped below if protection turns out
  // to be absent.
  c->enabled = 1;
  c->region_count = 0;
  aacdec_crc_open(d, 56);
  if (aacdec_getbits(bs, 12) != 0xFFF)
    return AAC_DEC_ADTS_HEADER;                               // syncword
  d->mpeg_id = static_cast<int8_t>(aacdec_getbits(bs, 1));    // ID
  aacdec_getbits(bs, 2);                                      // layer
  int prot_absent = static_cast<int>(aacdec_getbits(bs, 1));  // protection_absent
  int profile = static_cast<int>(aacdec_getbits(bs, 2));      // profile
  int sfi = static_cast<int>(aacdec_getbits(bs, 4));          // sampling_frequency_index
  aacdec_getbits(bs, 1);                                      // private_bit
  int cc = static_cast<int>(aacdec_getbits(bs, 3));           // channel_configuration
  aacdec_getbits(bs, 1);                                      // original_copy
  aacdec_getbits(bs, 1);                                      // home
  aacdec_getbits(bs, 1);                                      // copyright_identification_bit
  aacdec_getbits(bs, 1);                                      // copyright_identification_start
  aacdec_getbits(bs, 13);                                     // frame_length
  aacdec_getbits(bs, 11);                                     // adts_buffer_fullness
  int blocks = static_cast<int>(aacdec_getbits(bs, 2));       // number_of_raw_data_blocks
  // The region is closed before the CRC word is read, so that word stays out of its own sum.
  aacdec_crc_close(d);
  if (!prot_absent) {
    c->crc = static_cast<uint16_t>(aacdec_getbits(bs, 16));  // crc_check
  } else {
    // With this flag off, element_loop() opens no regions and the check after the frame is
    // skipped.
    c->enabled = 0;
    c->region_count = 0;
  }
  if (sfi >= 12)
    return AAC_DEC_ADTS_HEADER;
  // A frame of several raw data blocks carries block positions before its
  // CRC and more than one frame of samples: the search passes such
  // headers over, and one met once in step is refused the same way.
  if (blocks != 0)
    return AAC_DEC_ADTS_HEADER;
  d->info->sf_index = static_cast<int8_t>(sfi);
  d->info->profile = profile;
  d->info->channel_config = cc;
  d->raw_blocks = blocks + 1;
  return AAC_DEC_OK;
}

// Reads the configuration of a LATM stream. Just the first layer of the first program is kept;
// further layers are parsed to bring the reader to the fields behind them. A configuration outside
// what the decoder plays returns a status before config_valid is set.
int aacdec_stream_mux_config(aacdec_t *d)
{
  aacdec_bs_t *bs = d->bs;
  aacdec_latm_t *l = d->latm;
  l->audio_mux_version = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  if (l->audio_mux_version) {
    // Version 1 carries its values escape-coded: only the plain form is decoded.
    return AAC_DEC_UNSUPPORTED_FORMAT;
  }
  l->same_time_framing = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  l->num_sub_frames = static_cast<uint8_t>(aacdec_getbits(bs, 6) + 1);
  // One call makes one frame of samples: a mux element of several
  // subframes would lose all but the first, so it is refused.
  if (l->num_sub_frames != 1)
    return AAC_DEC_UNSUPPORTED_FORMAT;
  l->num_program = static_cast<uint8_t>(aacdec_getbits(bs, 4) + 1);
  for (int p = 0; p < l->num_program; p++) {
    int layers = static_cast<int>(aacdec_getbits(bs, 3)) + 1;
    for (int y = 0; y < layers; y++) {
      // The first layer has no reuse bit in the stream, since there is no earlier configuration it
      // could share.
      int same = (p == 0 && y == 0) ? 0 : static_cast<int>(aacdec_getbits(bs, 1));
      if (!same) {
        aacdec_asc_t asc;
        int r = aacdec_parse_asc(&asc, bs, d);
        if (r)
          return r;
        if (p == 0 && y == 0)
          l->asc = asc;
      }
      int flt = static_cast<int>(aacdec_getbits(bs, 3));
      if (p == 0 && y == 0)
        l->frame_length_type = static_cast<uint8_t>(flt);
      if (flt == 0)
        aacdec_getbits(bs, 8);
      else
        return AAC_DEC_UNSUPPORTED_FORMAT;
    }
  }
  l->other_data_present = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  l->other_data_bits = 0;
  if (l->other_data_present) {
    int esc;
    do {
      esc = static_cast<int>(aacdec_getbits(bs, 1));
      // The length comes in bytes, most significant first, each preceded by a bit that says
      // whether more follow: 1 and then 44 give 300. Stopping at 2^20 keeps the next shift within
      // 32 bits.
      l->other_data_bits = (l->other_data_bits << 8) + static_cast<int32_t>(aacdec_getbits(bs, 8));
    } while (esc && l->other_data_bits < (1 << 20));
  }
  l->crc_check_present = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  if (l->crc_check_present)
    l->crc_check_sum = static_cast<uint8_t>(aacdec_getbits(bs, 8));
  if (l->asc.object_type != 2 || l->asc.sf_index < 0 || l->asc.sf_index > 11 || l->asc.channel_config > 2 ||
      !sbr_rate_ok(&l->asc))
    return AAC_DEC_UNSUPPORTED_FORMAT;
  l->config_valid = 1;
  return AAC_DEC_OK;
}

// ADIF header: "ADIF", the copyright fields, bit-stream type, bit rate and
// the program configurations (the first one is used).
int aacdec_adif_header(aacdec_t *d)
{
  aacdec_bs_t *bs = d->bs;
  aacdec_adif_t *a = d->adif;
  static const char id[4] = {'A', 'D', 'I', 'F'};
  for (int i = 0; i < 4; i++)
    if (bs->bits_left < 8 || aacdec_getbits(bs, 8) != static_cast<uint32_t>(static_cast<uint8_t>(id[i])))
      return AAC_DEC_ADIF_HEADER;
  a->id_present = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  if (a->id_present) {
    aacdec_getbits(bs, 32);
    aacdec_getbits(bs, 32);
    aacdec_getbits(bs, 8);
  }
  a->copyright = a->id_present;
  a->original_copy = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  a->home = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  a->bitstream_type = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  // The 23-bit rate is joined from its upper 16 and lower 7 bits: 1000 and 0 give 128000.
  a->bit_rate = aacdec_getbits(bs, 16) << 7;
  a->bit_rate |= aacdec_getbits(bs, 7);
  a->num_pce = static_cast<uint8_t>(aacdec_getbits(bs, 4));
  int result = AAC_DEC_OK;
  // The field holds the number of configurations less one, so the loop includes the end value. All
  // of them have to be read to reach the first raw block, but only the first can make the stream
  // unsupported.
  for (int i = 0; i <= a->num_pce; i++) {
    if (a->bitstream_type == 0)
      aacdec_getbits(bs, 20);  // adif_buffer_fullness
    if (aacdec_pce(d, &a->pce[i]) && i == 0)
      result = AAC_DEC_UNSUPPORTED_FORMAT;
  }
  if (bs->bits_left < 0)
    return AAC_DEC_ADIF_HEADER;
  return result;
}

int aacdec_latm_search(aacdec_t *d, int8_t *state);

int aacdec_latm_sync(aacdec_t *d, int8_t *state)
{
  return aacdec_counted_search(d, state, aacdec_latm_search);
}

// Searches like aacdec_adts_search(), for the 11-bit LOAS syncword with its 13-bit length. As this
// header has little else to test, the syncword of the next frame is looked for as well when enough
// data is buffered. Without that data the first match is accepted alone.
int aacdec_latm_search(aacdec_t *d, int8_t *state)
{
  aacdec_bs_t *bs = d->bs;
  for (;;) {
    if (bs->bits_left < 24)
      return bs->bits_left < 0 ? AAC_DEC_ADTS_SYNC_EOF : AAC_DEC_OK;
    uint32_t w = aacdec_getbits(bs, 11);
    while (w != 0x2B7) {
      if (bs->bits_left < 13) {
        aacdec_skipbits(bs, -10);
        return AAC_DEC_OK;
      }
      w = ((w << 1) | aacdec_getbits(bs, 1)) & 0x7FF;
    }
    int len = static_cast<int>(aacdec_getbits(bs, 13));
    // For a length of 100 bytes this takes 811 bits: 800 are skipped, 11 are read, and all 811 are
    // put back before the verdict.
    if (bs->bits_left >= len * 8 + 11) {
      aacdec_skipbits(bs, len * 8);
      uint32_t w2 = aacdec_getbits(bs, 11);
      aacdec_skipbits(bs, -(len * 8 + 11));
      if (w2 != 0x2B7) {
        // Of the 24 header bits 23 go back, so the search resumes one bit after the false match.
        aacdec_skipbits(bs, -23);
        continue;
      }
    }
    aacdec_skipbits(bs, -24);
    *state = AACDEC_SYNC_FOUND;
    return AAC_DEC_OK;
  }
}

// Waits for a frame that carries its StreamMuxConfig: such a frame moves
// the state to 3 with the reader at its syncword; a frame that reuses an
// earlier configuration is passed over (the reader then stands at the next
// frame) and its size in bytes goes to *next_size.
int aacdec_latm_seek_config(aacdec_t *d, int8_t *state, int32_t *next_size)
{
  aacdec_bs_t *bs = d->bs;
  // The decision needs 25 bits: syncword, length and the bit that says whether an earlier
  // configuration is reused.
  if (bs->bits_left < 25)
    return AAC_DEC_OK;
  uint32_t sync = aacdec_getbits(bs, 11);
  int len = static_cast<int>(aacdec_getbits(bs, 13));
  int same = static_cast<int>(aacdec_getbits(bs, 1));
  if (sync != 0x2B7 || len == 0) {  // lost: search again from here
    aacdec_skipbits(bs, -25);
    *state = AACDEC_SYNC_SEARCH;
    return AAC_DEC_OK;
  }
  if (!same) {
    aacdec_skipbits(bs, -25);
    *state = AACDEC_SYNC_CONFIG;
    return AAC_DEC_OK;
  }
  // The reuse bit is already the first bit of the frame's body, hence one bit less than the full
  // length. Putting all 25 bits back lets the next call start over with more data.
  if (bs->bits_left < len * 8 - 1) {  // the frame is not all here yet
    aacdec_skipbits(bs, -25);
    return AAC_DEC_OK;
  }
  aacdec_skipbits(bs, len * 8 - 1);
  *next_size = len + 3;
  return AAC_DEC_OK;
}

// AudioMuxElement: the configuration when it is sent, then the payload
// length of the first layer of the first program.
int aacdec_latm_mux_element(aacdec_t *d, int32_t frame_end)
{
  aacdec_bs_t *bs = d->bs;
  aacdec_latm_t *l = d->latm;
  l->use_same_mux = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  if (!l->use_same_mux) {
    int r = aacdec_stream_mux_config(d);
    if (r) {
      // Moves to the end of the frame so that the next call meets a syncword. The distance is
      // negative if parsing ran past the end, and the reader then steps back.
      aacdec_skipbits(bs, bs->bits_left - frame_end);
      return r;
    }
  }
  // A frame may reuse a configuration that was never received, for instance after joining a stream
  // midway; its payload cannot be interpreted.
  if (!l->config_valid) {
    aacdec_skipbits(bs, bs->bits_left - frame_end);
    return AAC_DEC_LOAS_HEADER;
  }
  int32_t bits = 0;
  uint32_t b;
  do {
    b = aacdec_getbits(bs, 8);
    // A byte of 255 means that another length byte follows: 255, 255 and 40 give 550 bytes, or
    // 4400 bits.
    bits += static_cast<int32_t>(b) * 8;
  } while (b == 255 && bs->bits_left > 0);
  l->payload_bits = bits;
  return AAC_DEC_OK;
}

int aacdec_latm_frame(aacdec_t *d, int32_t *payload_end)
{
  aacdec_bs_t *bs = d->bs;
  if (bs->bits_left < 24 || aacdec_getbits(bs, 11) != 0x2B7)
    return AAC_DEC_LOAS_HEADER;
  int len = static_cast<int>(aacdec_getbits(bs, 13));
  // The end is expressed as the value bits_left will have there, so the distance to it is a plain
  // subtraction at any later point.
  int32_t frame_end = bs->bits_left - len * 8;
  int r = aacdec_latm_mux_element(d, frame_end);
  if (r)
    return r;
  *payload_end = frame_end;
  return AAC_DEC_OK;
}

}  // namespace

// --- elements ---------------------------------------------------------------
int aacdec_pce(aacdec_t *d, aacdec_pce_t *p)
{
  // Reads a whole program configuration even when it will be refused, so that the reader ends up
  // behind it. The result is -1 for more than two channels, for a list longer than the record
  // holds, or when the data ran out.
  aacdec_bs_t *bs = d->bs;
  p->channel_count = 0;
  p->tag = static_cast<uint8_t>(aacdec_getbits(bs, 4));
  p->object_type = static_cast<uint8_t>(aacdec_getbits(bs, 2));
  p->sf_index = static_cast<uint8_t>(aacdec_getbits(bs, 4));
  p->num_front = static_cast<uint8_t>(aacdec_getbits(bs, 4));
  p->num_side = static_cast<uint8_t>(aacdec_getbits(bs, 4));
  p->num_back = static_cast<uint8_t>(aacdec_getbits(bs, 4));
  p->num_lfe = static_cast<uint8_t>(aacdec_getbits(bs, 2));
  p->num_assoc = static_cast<uint8_t>(aacdec_getbits(bs, 3));
  p->num_cc = static_cast<uint8_t>(aacdec_getbits(bs, 4));
  p->mono_mixdown_present = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  if (p->mono_mixdown_present)
    p->mono_mixdown_element = static_cast<uint8_t>(aacdec_getbits(bs, 4));
  p->stereo_mixdown_present = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  if (p->stereo_mixdown_present)
    p->stereo_mixdown_element = static_cast<uint8_t>(aacdec_getbits(bs, 4));
  p->matrix_mixdown_present = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  if (p->matrix_mixdown_present) {
    p->matrix_mixdown_idx = static_cast<uint8_t>(aacdec_getbits(bs, 2));
    p->pseudo_surround = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  }
  // Lists of up to 15 entries are read; the record keeps the first 8.
  int count = 0;
  // The front, side and back lists have the same layout, so one loop reads them in stream order. A
  // pair entry counts as two channels; a front list of one pair already reaches the limit.
  struct {
    int n;
    uint8_t *cpe;
    uint8_t *tag;
  } lists[3] = {{p->num_front, p->front_cpe, p->front_tag},
                {p->num_side, p->side_cpe, p->side_tag},
                {p->num_back, p->back_cpe, p->back_tag}};
  for (auto &l : lists) {
    for (int i = 0; i < l.n; i++) {
      int cpe = static_cast<int>(aacdec_getbits(bs, 1));
      int tag = static_cast<int>(aacdec_getbits(bs, 4));
      if (i < 8) {
        l.cpe[i] = static_cast<uint8_t>(cpe);
        l.tag[i] = static_cast<uint8_t>(tag);
      }
      count += cpe ? 2 : 1;
    }
  }
  for (int i = 0; i < p->num_lfe; i++) {
    int tag = static_cast<int>(aacdec_getbits(bs, 4));
    if (i < 8)
      p->lfe_tag[i] = static_cast<uint8_t>(tag);
    count++;
  }
  for (int i = 0; i < p->num_assoc; i++) {
    int tag = static_cast<int>(aacdec_getbits(bs, 4));
    if (i < 8)
      p->assoc_tag[i] = static_cast<uint8_t>(tag);
  }
  for (int i = 0; i < p->num_cc; i++) {
    int sw = static_cast<int>(aacdec_getbits(bs, 1));
    int tag = static_cast<int>(aacdec_getbits(bs, 4));
    if (i < 8) {
      p->cc_ind_sw[i] = static_cast<uint8_t>(sw);
      p->cc_tag[i] = static_cast<uint8_t>(tag);
    }
  }
  // Alignment is counted from align_mark, not from the start of the buffer, so the mark has to be
  // set before the block or header that contains this element.
  aacdec_byte_align(bs, &d->align_mark);
  p->comment_bytes = static_cast<uint8_t>(aacdec_getbits(bs, 8));
  for (int i = 0; i < p->comment_bytes; i++) {
    uint8_t c = static_cast<uint8_t>(aacdec_getbits(bs, 8));
    // The comment can have 255 bytes; all are consumed and the first 64 are kept.
    if (i < 64)
      p->comment[i] = c;
  }
  p->valid = 1;
  // More than two channels, or a list longer than the 8 entries kept.
  if (count > 2 || p->num_front > 8 || p->num_side > 8 || p->num_back > 8 || p->num_cc > 8) {
    p->channel_count = 255;
    return -1;
  }
  p->channel_count = static_cast<uint8_t>(count);
  return bs->bits_left < 0 ? -1 : 0;
}

namespace {

// Tells whether the program configuration selects an element. Without one in this frame, every tag
// is accepted. The counts are clipped to 8 because the record keeps no more entries than that.
int aacdec_pce_has_tag(const aacdec_pce_t *p, int tag)
{
  if (!p->valid)
    return 1;
  int nf = p->num_front < 8 ? p->num_front : 8, ns = p->num_side < 8 ? p->num_side : 8;
  int nb = p->num_back < 8 ? p->num_back : 8;
  for (int i = 0; i < nf; i++)
    if (p->front_tag[i] == tag)
      return 1;
  for (int i = 0; i < ns; i++)
    if (p->side_tag[i] == tag)
      return 1;
  for (int i = 0; i < nb; i++)
    if (p->back_tag[i] == tag)
      return 1;
  for (int i = 0; i < p->num_lfe && i < 8; i++)
    if (p->lfe_tag[i] == tag)
      return 1;
  return 0;
}

// Steps over a data element: its header is recorded, the bytes are dropped.
void aacdec_dse(aacdec_t *d)
{
  aacdec_bs_t *bs = d->bs;
  d->dse->tag = static_cast<uint8_t>(aacdec_getbits(bs, 4));
  d->dse->align = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  int count = static_cast<int>(aacdec_getbits(bs, 8));
  // A full count byte is extended by a second one, up to 255 + 255 = 510. The loop below also ends
  // once the data has run out.
  if (count == 255)
    count += static_cast<int>(aacdec_getbits(bs, 8));
  d->dse->count = static_cast<uint16_t>(count);
  if (d->dse->align)
    aacdec_byte_align(bs, &d->align_mark);
  for (int i = 0; i < count && bs->bits_left >= 0; i++)
    aacdec_getbits(bs, 8);
}

// Reads a fill element. An SBR payload (type 13 or 14) is stored for later use if it directly
// follows the single or pair element it belongs to and the store has room; other content is
// skipped.
void aacdec_fil(aacdec_t *d, int prev_id)
{
  aacdec_bs_t *bs = d->bs;
  int count = static_cast<int>(aacdec_getbits(bs, 4));
  // The escape byte is added with one taken off: 15 and 10 give a count of 24 bytes.
  if (count == 15)
    count += static_cast<int>(aacdec_getbits(bs, 8)) - 1;
  if (count == 0)
    return;
  int type = static_cast<int>(aacdec_getbits(bs, 4));
  aacdec_sbr_payload_t *st = d->sbr_store;
  if (st && (prev_id == ID_SCE || prev_id == ID_CPE) && (type == 13 || type == 14) && count <= 268 &&
      st->count < 2) {
    auto &p = st->p[st->count++];
    p.element_id = prev_id;
    p.extension_type = type;
    p.byte_count = count;
    // The type took the upper half of the first byte, so only 4 bits are left for byte 0. The
    // count includes that byte, which is why both loops start at 1.
    p.bytes[0] = static_cast<uint8_t>(aacdec_getbits(bs, 4));
    for (int i = 1; i < count; i++)
      p.bytes[i] = static_cast<uint8_t>(aacdec_getbits(bs, 8));
    return;
  }
  aacdec_getbits(bs, 4);
  // A damaged count stops here once the reader has passed the end of the data.
  for (int i = 1; i < count && bs->bits_left >= 0; i++)
    aacdec_getbits(bs, 8);
}

// Decodes elements until the end mark or until something clears d->frame_ok, and gives the number
// of reconstructed channels in *nch. When the CRC is enabled, SCE, CPE, DSE and PCE elements are
// each enclosed in a region. The previous element's id is kept for aacdec_fil().
int element_loop(aacdec_t *d, int *nch)
{
  aacdec_bs_t *bs = d->bs;
  aacdec_crc_t *c = d->crc;
  int result = AAC_DEC_OK, prev = -1, count = 0;
  while (d->frame_ok) {
    int id = static_cast<int>(aacdec_getbits(bs, 3));
    // Bits read past the end mean nothing, so the id is tested for an overrun before it is used.
    if (bs->bits_left < 0) {
      d->frame_ok = 0;
      result = AAC_DEC_DECODE_FRAME_ERROR;
      break;
    }
    if (id == ID_END)
      break;
    int tag = 0, r;
    switch (id) {
    case ID_SCE:
    case ID_LFE: {
      if (count + 1 > 2) {
        result = AAC_DEC_UNSUPPORTED_FORMAT;
        d->frame_ok = 0;
        break;
      }
      // A second single element makes this two separate channels instead of a pair, which is
      // reported as channel mode 2.
      if (count == 1)
        d->second_single = 1;
      // Up to 192 bits of a single element enter the CRC. An LFE element opens no region here, and
      // a failed open fails the frame.
      if (c->enabled && id == ID_SCE && aacdec_crc_open(d, 192))
        d->frame_ok = 0;
      aacdec_channel_t *ch = &d->channel[count];
      r = d->frame_ok ? aacdec_sce(bs, ch, d->info, &tag) : AAC_DEC_DECODE_FRAME_ERROR;
      if (r) {
        d->frame_ok = 0;
        result = r;
      }
      if (c->enabled && id == ID_SCE)
        aacdec_crc_close(d);
      // An element that the program configuration does not list is parsed but not reconstructed.
      // The count stays put, so the next element takes over its channel slot.
      if (d->frame_ok && aacdec_pce_has_tag(&d->adif->pce[0], tag)) {
        aacdec_reconstruct_single(d, ch);
        count++;
      }
      break;
    }
    case ID_CPE: {
      // A pair needs both channel slots, so it is accepted only while none is taken.
      if (count + 2 > 2) {
        result = AAC_DEC_UNSUPPORTED_FORMAT;
        d->frame_ok = 0;
        break;
      }
      if (c->enabled && aacdec_crc_open(d, 192))
        d->frame_ok = 0;
      r = d->frame_ok ? aacdec_cpe(d, d->channel, &tag) : AAC_DEC_DECODE_FRAME_ERROR;
      if (r) {
        d->frame_ok = 0;
        result = r;
      }
      if (c->enabled)
        aacdec_crc_close(d);
      if (d->frame_ok && aacdec_pce_has_tag(&d->adif->pce[0], tag)) {
        aacdec_reconstruct_pair(d, d->channel);
        count += 2;
      }
      break;
    }
    case ID_CCE:
      result = AAC_DEC_UNIMPLEMENTED_CCE;
      d->frame_ok = 0;
      break;
    case ID_DSE:
      // Limit 0 puts the whole element into the CRC, whatever its length.
      if (c->enabled && aacdec_crc_open(d, 0))
        d->frame_ok = 0;
      aacdec_dse(d);
      if (c->enabled)
        aacdec_crc_close(d);
      break;
    case ID_PCE:
      if (c->enabled && aacdec_crc_open(d, 0))
        d->frame_ok = 0;
      // A configuration this decoder cannot follow fails the frame with a status.
      if (aacdec_pce(d, &d->adif->pce[0])) {
        d->frame_ok = 0;
        result = AAC_DEC_UNSUPPORTED_FORMAT;
      }
      if (c->enabled)
        aacdec_crc_close(d);
      break;
    case ID_FIL: aacdec_fil(d, prev); break;
    }
    // An element may run out of data without reporting it, so the reader is checked after each
    // one.
    if (bs->bits_left < 0 && d->frame_ok) {
      d->frame_ok = 0;
      result = AAC_DEC_DECODE_FRAME_ERROR;
    }
    prev = id;
  }
  *nch = count;
  return result;
}

}  // namespace

// Makes one frame of samples or takes one step towards sync. Early returns leave the output
// parameters and the PCM buffer untouched. An ADTS header is read only while *blocks_left is 0;
// nothing here lowers that value again, so the caller has to. Passing frame_ok as 0 skips the
// elements and conceals the frame.
int aacdec_decode_frame(aacdec_t *d, int32_t *blocks_left, int8_t *sync_state, int32_t *next_size,
                        int32_t *profile, int32_t *frame_length, int32_t *sample_rate, int32_t *channels,
                        int32_t *channel_mode, int frame_ok)
{
  aacdec_bs_t *bs = d->bs;
  d->second_single = 0;
  d->frame_ok = static_cast<uint8_t>(frame_ok);
  // A program configuration filters elements only in the frame that brings it; left valid, it
  // would go on dropping tags in later frames.
  d->adif->pce[0].valid = 0;
  d->adif->pce[0].reserved[0] = 0;
  int32_t payload_end = 0;
  int r, refused = 0;
  if (d->format == AACDEC_FMT_RAW || d->format == AACDEC_FMT_ADIF)
    *blocks_left = 1;
  // A raw block starts on a byte of the caller's buffer: alignment counts from there.
  if (d->format == AACDEC_FMT_RAW)
    d->align_mark = bs->bits_left;
  if (d->format == AACDEC_FMT_ADIF) {
    d->mpeg_id = 1;
    // The ADIF header stands once at the start of the stream. The frame counter rises only at the
    // end of this function, so it is still 0 after a header that failed.
    if (d->frame_count == 0) {
      d->align_mark = bs->bits_left;
      r = aacdec_adif_header(d);
      if (r)
        return r;
      const aacdec_pce_t &p = d->adif->pce[0];
      if (p.sf_index > 11)
        return AAC_DEC_UNSUPPORTED_FORMAT;
      d->info->sf_index = static_cast<int8_t>(p.sf_index);
      d->info->sample_rate = aac_swb_for_index(p.sf_index)->rate;
      d->info->profile = p.object_type;
      d->info->bit_rate = static_cast<int32_t>(d->adif->bit_rate);
    } else {
      d->align_mark = bs->bits_left;
    }
  }
  if (d->format == AACDEC_FMT_ADTS) {
    if (*sync_state == AACDEC_SYNC_SEARCH) {
      r = aacdec_adts_sync(d, sync_state);
      if (r)
        return r;
    }
    // Gaining sync uses up a call of its own: the reader stays at the header, and decoding begins
    // with the next call.
    if (*sync_state == AACDEC_SYNC_FOUND) {
      *sync_state = AACDEC_SYNC_DECODING;
      d->sync_bits = 0;
      return AAC_DEC_OK;
    }
    if (*sync_state < AACDEC_SYNC_DECODING)
      return AAC_DEC_OK;
    if (*blocks_left == 0) {
      d->align_mark = bs->bits_left;
      r = aacdec_adts_header(d);
      if (r)
        return r;
      *blocks_left = 1;
    }
    d->info->sample_rate = aac_swb_for_index(d->info->sf_index)->rate;
  } else if (d->format == AACDEC_FMT_LOAS) {
    if (*sync_state == AACDEC_SYNC_SEARCH) {
      r = aacdec_latm_sync(d, sync_state);
      if (r)
        return r;
    }
    if (*sync_state == AACDEC_SYNC_WAIT_CONFIG) {
      r = aacdec_latm_seek_config(d, sync_state, next_size);
      if (r)
        return r;
    }
    // Adding one relies on the order of the state constants: found leads to waiting for a
    // configuration, and a frame that carries one leads to decoding. Renumbering them would break
    // this.
    if (*sync_state == AACDEC_SYNC_FOUND || *sync_state == AACDEC_SYNC_CONFIG) {
      *sync_state = static_cast<int8_t>(*sync_state + 1);
      d->sync_bits = 0;
      return AAC_DEC_OK;
    }
    if (*sync_state < AACDEC_SYNC_DECODING)
      return AAC_DEC_OK;
    d->align_mark = bs->bits_left;
    d->mpeg_id = 0;
    r = aacdec_latm_frame(d, &payload_end);
    if (r)
      return r;
    const aacdec_asc_t &a = d->latm->asc;
    d->info->profile = a.object_type - 1;
    // The filter bank always makes 1024 samples: that is the frame length
    // reported. A 960-sample configuration is refused with a status and the
    // frame concealed, rather than decoded at the wrong length.
    d->info->frame_length = 1024;
    d->info->sample_rate = a.sample_rate;
    d->info->sf_index = a.sf_index;
    take_sbr_signal(d, &a);
    if (a.frame_length != 1024) {
      // With the flag cleared, element_loop() returns OK at once, so the reason is kept in
      // `refused` and restored after it.
      d->frame_ok = 0;
      refused = AAC_DEC_UNSUPPORTED_FORMAT;
    }
  }
  if (d->format != AACDEC_FMT_LOAS)
    aacdec_byte_align(bs, &d->align_mark);
  for (int c = 0; c < 2; c++) {
    memset(d->channel[c].noise_map, 0, sizeof d->channel[c].noise_map);
  }
  int32_t payload_start = bs->bits_left;
  int nch = 0;
  int result = element_loop(d, &nch);
  if (refused)
    result = refused;
  if (d->format == AACDEC_FMT_LOAS) {
    // If the payload has 800 bits and the elements used 790, the remaining 10 are skipped. The
    // second skip passes whatever else the frame holds, so that the next syncword follows
    // directly.
    int32_t used = payload_start - bs->bits_left;
    int32_t skip = d->latm->payload_bits - used;
    if (skip > 0 && skip <= bs->bits_left)
      aacdec_skipbits(bs, skip);
    if (bs->bits_left > payload_end)
      aacdec_skipbits(bs, bs->bits_left - payload_end);
  }
  // Only an ADTS header with protection leaves this on. A mismatch replaces an earlier status and
  // conceals the whole frame.
  if (d->crc->enabled) {
    int cr = aacdec_crc_check(d);
    // A CRC that matches does not hide an element error found before it.
    if (cr) {
      result = cr;
      d->frame_ok = 0;
    }
  }
  // A failed frame keeps the channel count of the last good one, so the output layout does not
  // change in the middle of a stream. Before any good frame two channels are assumed.
  if (d->frame_ok) {
    d->info->channels = nch;
  } else if (d->info->channels == 0) {
    d->info->channels = 2;
  }
  for (int c = 0; c < d->info->channels && c < 2; c++) {
    aacdec_channel_t *ch = &d->channel[c];
    if (!d->frame_ok) {
      // Concealment feeds silence through the normal filter bank: the overlap of the last frame
      // still fades out, and the next good frame starts from a matching state. The exponents and
      // window fields are reset because a partly parsed element may have left them inconsistent.
      memset(ch->spectrum, 0, 1024 * sizeof(int32_t));
      ch->ics.window_shape = 0;
      for (int w = 0; w < 8; w++)
        ch->wexp[w] = 0;
      if (ch->ics.window_sequence > 3)
        ch->ics.window_sequence = 0;
    }
    // The channels are written one after the other, not interleaved: channel 1 starts at sample
    // 1024, so the buffer has to hold 2048 values for stereo.
    if (aacdec_ics_window_is_long(&ch->ics))
      aacdec_filterbank_long(&d->fb[c], ch, d->pcm + 1024 * c, 1);
    else
      aacdec_filterbank_short(&d->fb[c], ch, d->pcm + 1024 * c, 1);
  }
  // A LOAS frame has already been moved to its end above; the other formats drop the bits up to
  // the next byte.
  if (d->format != AACDEC_FMT_LOAS)
    aacdec_byte_align(bs, &d->align_mark);
  *profile = d->info->profile;
  *frame_length = d->info->frame_length;
  *sample_rate = d->info->sample_rate;
  *channels = d->info->channels;
  *channel_mode = d->info->channels == 1 ? 0 : d->second_single ? 2 : 1;
  // Concealed frames are counted too, while calls that returned early are not.
  d->frame_count++;
  return result;
}
