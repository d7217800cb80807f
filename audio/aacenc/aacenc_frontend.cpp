// Front end of the encoder: request check, memory query, open, frame entry.
#include <cstdio>
#include <cstring>

#include "aacenc_core.h"

// Turns a caller's request into an encoder inside the caller's memory and then feeds it frames. A
// request is checked, sized by aacenc_get_mem_size and opened by aacenc_open; aacenc_reconfigure
// later changes bit rate and tuning while profile, channels and sample rate stay. With SBR,
// aacenc_encode runs the SBR encoder on the full-rate input, down-samples in place and gives the
// core the half-rate signal with the SBR payload; LC input goes straight to the core. The methods
// share enc->config, enc->pcm and input_offset, the delay kept at the front of pcm between frames.
int aacenc_check_request(int32_t sample_rate, int32_t channels, int32_t bit_rate, int32_t profile)
{
  if (profile != AACENC_PROFILE_LC && profile != AACENC_PROFILE_SBR && profile != AACENC_PROFILE_SBR_PS)
    return AACENC_ERR_PROFILE;
  if (channels != 1 && channels != 2)
    return AACENC_ERR_CHANNELS;
  static const int32_t lc_rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  bool ok = false;
  // The SBR profiles run the core at half the input rate and accept only 32000, 44100 and 48000.
  for (int32_t r : lc_rates)
    if (r == sample_rate && (profile == AACENC_PROFILE_LC || r >= 32000))
      ok = true;
  if (!ok)
    return AACENC_ERR_RATE;
  if (profile == AACENC_PROFILE_SBR_PS && channels != 2)
    return AACENC_ERR_PROFILE;
  int32_t lo, hi;
  // The bounds are inclusive and grow with the channel count: LC stereo at 44100 Hz takes 32000 to
  // 320000 bit/s.
  if (profile == AACENC_PROFILE_LC) {
    if (sample_rate <= 12000) {
      lo = 8000 * channels;
      hi = 40000 * channels;
    } else if (sample_rate <= 24000) {
      lo = 16000 * channels;
      hi = 80000 * channels;
    } else {
      lo = 16000 * channels;
      hi = 160000 * channels;
    }
  } else if (profile == AACENC_PROFILE_SBR) {
    lo = 14000 * channels;
    hi = 64000 * channels;
  } else {
    // Only one down-mixed channel is coded here, so the bounds are not multiplied by the two input
    // channels.
    lo = 16000;
    hi = 64000;
  }
  if (bit_rate < lo || bit_rate > hi)
    return AACENC_ERR_BITRATE;
  return AACENC_OK;
}

namespace {

uint32_t instance_bytes(int32_t profile)
{
  uint32_t sbr = profile == AACENC_PROFILE_LC ? 0 : static_cast<uint32_t>(aacenc_sbr_record_bytes());
  return static_cast<uint32_t>(sizeof(aacenc_t) + aacenc_core_bytes()) + sbr;
}

}  // namespace

int aacenc_get_mem_size(int32_t sample_rate, int32_t channels, int32_t bit_rate, int32_t profile,
                        uint32_t words_out[3])
{
  int rc = aacenc_check_request(sample_rate, channels, bit_rate, profile);
  if (rc)
    return rc;
  if (!words_out)
    return AACENC_ERR_HANDLE;
  // The results are counts of 32-bit words, in the order scratch A, scratch B, instance.
  words_out[0] = AACENC_SCRATCH_A_BYTES / 4;
  // The SBR energy and QMF rows and the core's per-frame areas share
  // scratch B.
  uint32_t sbr_b = profile == AACENC_PROFILE_LC
                       ? 0
                       : static_cast<uint32_t>(channels) * static_cast<uint32_t>(aacenc_sbr_scratch_bytes());
  // The larger need decides, as both uses share the block; for LC this is 15688 / 4 = 3922 words.
  words_out[1] = (sbr_b > 15688 ? sbr_b : 15688) / 4;
  words_out[2] = (instance_bytes(profile) + 3) / 4;
  return AACENC_OK;
}

namespace {

aacenc_t *instance_of(const aacenc_mem_record_t *mem)
{
  if (!mem || !mem->instance || !mem->scratch_a || !mem->scratch_b)
    return nullptr;
  return static_cast<aacenc_t *>(mem->instance);
}

int configure(aacenc_t *enc, int32_t sample_rate, int32_t channels, int32_t bit_rate, int32_t profile,
              int32_t alt_tuning, int32_t tns, int32_t quality)
{
  int rc = aacenc_check_request(sample_rate, channels, bit_rate, profile);
  if (rc)
    return rc;
  // The tuning arguments are checked for LC as well, although alt_tuning is used only by the SBR
  // setup.
  if (alt_tuning != 0 && alt_tuning != 1)
    return AACENC_ERR_PROFILE;
  if (quality < 0 || quality > 3)
    return AACENC_ERR_PROFILE;
  // With parametric stereo the core and the SBR encoder code one channel.
  int32_t core_channels = profile == AACENC_PROFILE_SBR_PS ? 1 : channels;
  int32_t core_rate = sample_rate;
  if (profile != AACENC_PROFILE_LC &&
      !aacenc_sbr_supported(bit_rate, quality, core_channels, sample_rate, &core_rate))
    return AACENC_ERR_PROFILE;
  aacenc_config_t *c = &enc->config;
  // These two flags come from the transport argument of aacenc_open and are not passed in here, so
  // they are carried across the memset. A refusal above this point leaves config untouched.
  int32_t adts = c->adts_enable, crc = c->crc_enable;
  memset(c, 0, sizeof(*c));
  // This is the input rate; for the SBR profiles the callers halve it before the core sees it.
  c->sample_rate = sample_rate;
  c->bit_rate = bit_rate;
  c->channels_in = channels;
  c->channels_out = core_channels;
  c->bandwidth = 15300;
  c->tns_enable = tns ? 1 : 0;
  c->adts_enable = adts;
  c->crc_enable = crc;
  c->scf_search_level = quality;
  enc->anc.enable = 0;
  enc->anc.mode = 0;
  enc->anc.rate = -1;
  enc->input_offset = 0;
  if (profile != AACENC_PROFILE_LC) {
    aacenc_sbr_config_t *sc = &enc->sbr_config;
    aacenc_sbr_config_defaults(sc, 2, 1024);
    if (!aacenc_sbr_configure(sc, bit_rate, core_channels, core_rate, alt_tuning,
                              profile == AACENC_PROFILE_SBR_PS))
      return AACENC_ERR_PROFILE;
  }
  return AACENC_OK;
}

// SBR profiles: the SBR encoder before the core, the core at half the
// input rate up to the SBR crossover, and the down-samplers between them.
int open_sbr(aacenc_t *enc)
{
  aacenc_config_t *c = &enc->config;
  uint8_t *end = reinterpret_cast<uint8_t *>(enc) + AACENC_INSTANCE_BYTES;
  // The bandwidth and the memory cursor go in by address so that this call can change them; the
  // core is opened from both afterwards.
  int rc = aacenc_sbr_open(&enc->sbr, &enc->sbr_config, &c->bandwidth, &enc->mem_cursor, end, enc->scratch_b,
                           AACENC_SCRATCH_B_BYTES);
  if (rc)
    return rc == 2 ? AACENC_ERR_HANDLE : AACENC_ERR_PROFILE;
  // The delay counts sample pairs in enc->pcm; the down-sampler's latency is added once it has
  // been initialised.
  enc->input_offset = 296;
  // Halving comes first, so 2 * c->sample_rate below is the input rate again: 44100 in, 22050 out.
  c->sample_rate /= 2;
  for (int ch = 0; ch < 2; ch++)
    aacenc_downsampler_init(&enc->downsampler[ch], 2 * c->sample_rate, c->sample_rate);
  enc->input_offset += enc->downsampler[0].latency;
  return AACENC_OK;
}

}  // namespace

int aacenc_open(aacenc_mem_record_t *mem, int32_t sample_rate, int32_t channels, int32_t bit_rate,
                int32_t profile, int32_t alt_tuning, int32_t tns, int32_t quality, int32_t transport)
{
  aacenc_t *enc = instance_of(mem);
  if (!enc)
    return AACENC_ERR_HANDLE;
  memset(enc, 0, sizeof(*enc));
  // The SBR encoder and the core take their memory from directly behind the aacenc_t.
  enc->mem_cursor = reinterpret_cast<uint8_t *>(enc + 1);
  enc->scratch_a = static_cast<uint8_t *>(mem->scratch_a);
  enc->scratch_b = static_cast<uint8_t *>(mem->scratch_b);
  // Bit 0 selects ADTS and bit 1 adds the CRC, which counts only together with bit 0: 3 turns on
  // both, 2 neither. Both must be set after the memset and before configure, which preserves them.
  enc->config.adts_enable = (transport & 1) ? 1 : 0;
  enc->config.crc_enable = (transport & 3) == 3 ? 1 : 0;
  int rc = configure(enc, sample_rate, channels, bit_rate, profile, alt_tuning, tns, quality);
  // After this return core is still null from the memset, so aacenc_encode and aacenc_reconfigure
  // refuse the instance.
  if (rc)
    return rc;
  // SBR opens before the core because it advances the shared cursor and leaves the halved rate in
  // config.
  if (profile != AACENC_PROFILE_LC && (rc = open_sbr(enc)) != 0)
    return rc;
  if (aacenc_core_open(&enc->core, &enc->config, &enc->anc, &enc->mem_cursor, &enc->scratch_a,
                       &enc->scratch_b) != 0)
    return AACENC_ERR_HANDLE;
  memset(enc->pcm, 0, sizeof(enc->pcm));
  return AACENC_OK;
}

int aacenc_reconfigure(aacenc_mem_record_t *mem, int32_t sample_rate, int32_t channels, int32_t bit_rate,
                       int32_t profile, int32_t alt_tuning, int32_t tns, int32_t quality)
{
  aacenc_t *enc = instance_of(mem);
  if (!enc || !enc->core)
    return AACENC_ERR_HANDLE;
  // The profile stays as opened.
  int32_t opened = !enc->sbr                                            ? AACENC_PROFILE_LC
                   : enc->config.channels_out < enc->config.channels_in ? AACENC_PROFILE_SBR_PS
                                                                        : AACENC_PROFILE_SBR;
  // A mismatch is refused in any case; the request check only supplies a more specific error code
  // when it has one.
  if (profile != opened) {
    int rc = aacenc_check_request(sample_rate, channels, bit_rate, profile);
    return rc ? rc : AACENC_ERR_PROFILE;
  }
  if (enc->sbr) {
    // The SBR encoder keeps its band tables and state; the core follows the
    // new rate at half the input rate up to the same crossover.
    if (channels != enc->config.channels_in || sample_rate != 2 * enc->config.sample_rate) {
      int rc = aacenc_check_request(sample_rate, channels, bit_rate, profile);
      return rc ? rc : AACENC_ERR_PROFILE;
    }
    // configure writes sbr_config in place, so a copy is held to put back if the new settings are
    // refused.
    aacenc_sbr_config_t keep = enc->sbr_config;
    int rc = configure(enc, sample_rate, channels, bit_rate, profile, alt_tuning, tns, quality);
    if (rc) {
      enc->sbr_config = keep;
      enc->config.sample_rate = sample_rate / 2;
      enc->config.bandwidth = enc->sbr->start_freq_hz;
      return rc;
    }
    // configure has just stored the full input rate and its default bandwidth. Both must be
    // replaced before the core reads them, and the rate test above relies on config holding half
    // the input rate.
    enc->config.sample_rate = sample_rate / 2;
    enc->config.bandwidth = enc->sbr->start_freq_hz;
    // configure cleared the delay, so the value set at opening is rebuilt.
    enc->input_offset = 296 + enc->downsampler[0].latency;
    for (int c = 0; c < 2; c++)
      enc->sbr->ch[c].tran.split_thr = aacenc_sbr_split_threshold(&enc->sbr_config, enc->sbr->sbr_rate);
    return aacenc_core_reconfigure(enc->core, &enc->config) ? AACENC_ERR_HANDLE : AACENC_OK;
  }
  if (channels != enc->config.channels_in || sample_rate != enc->config.sample_rate) {
    // The element list and the band tables stay: only the rate may change.
    int rc = aacenc_check_request(sample_rate, channels, bit_rate, profile);
    return rc ? rc : AACENC_ERR_PROFILE;
  }
  // For LC, the checks in configure all precede its first write, so a refused request leaves the
  // running config as it was.
  int rc = configure(enc, sample_rate, channels, bit_rate, profile, alt_tuning, tns, quality);
  if (rc)
    return rc;
  return aacenc_core_reconfigure(enc->core, &enc->config) ? AACENC_ERR_HANDLE : AACENC_OK;
}

int aacenc_encode(aacenc_mem_record_t *mem, const int16_t *pcm, aacenc_out_record_t *out,
                  int32_t reserved_bits)
{
  aacenc_t *enc = instance_of(mem);
  if (!enc || !enc->core || !pcm || !out || !out->buf)
    return AACENC_ERR_HANDLE;
  // New input lands behind the pairs held over from the last frame. The buffer is interleaved, so
  // mono callers must also supply two slots per sample.
  int16_t *in = enc->pcm + 2 * enc->input_offset;
  int32_t frame = enc->sbr ? 2 * AACENC_FRAME : AACENC_FRAME;
  memcpy(in, pcm, 2 * static_cast<size_t>(frame) * sizeof(int16_t));
  int32_t fill_bytes = 0;
  uint8_t payload[AACENC_SBR_PAYLOAD_BYTES];
  // If SBR encoding fails, the frame is still coded, with no payload bytes.
  if (enc->sbr) {
    // Parametric stereo: the SBR encoder takes both channels for the
    // stereo parameters; the core codes the down-mix, left = (left +
    // right) / 2 in place.
    if (aacenc_sbr_encode_frame(enc->sbr, in, 2, &fill_bytes, payload, 0) != 0)
      fill_bytes = 0;
    if (enc->config.channels_in == 2 && enc->config.channels_out == 1)
      for (int32_t i = frame - 1; i >= 0; i--)
        in[2 * i] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) >> 1);
    // Input and output share the buffer with a stride of 2, so the half-rate samples end up at the
    // front of the new region.
    for (int c = enc->config.channels_out - 1; c >= 0; c--) {
      int32_t n;
      aacenc_downsample(&enc->downsampler[c], in + c, frame, 2, in + c, &n, 2);
    }
  }
  int32_t bytes = 0;
  // The core reads from the start of pcm rather than from in, so the coded signal lags the input
  // by input_offset pairs.
  int rc = aacenc_core_encode_frame(enc->core, enc->pcm, enc->sbr ? payload : nullptr, &fill_bytes, out->buf,
                                    out->start_bit, &bytes, reserved_bits);
  // The pairs not yet coded move to the front for the next frame. This happens before rc is
  // tested, so a failed frame does not upset the timing.
  if (enc->sbr)
    memmove(enc->pcm, enc->pcm + 2 * AACENC_FRAME,
            2 * static_cast<size_t>(enc->input_offset) * sizeof(int16_t));
  // A failed frame leaves bytes at 0, so end_bit then equals start_bit.
  out->end_bit = out->start_bit + 8 * bytes;
  if (rc) {
    printf("[aacenc] frame not coded (%d)\n", static_cast<int>(rc));
    return AACENC_ERR_FRAME;
  }
  return AACENC_OK;
}

int32_t aacenc_reservoir_total(const aacenc_mem_record_t *mem)
{
  const aacenc_t *enc = instance_of(mem);
  return enc && enc->core ? enc->core->qc.reservoir_total : 0;
}

int32_t aacenc_channel_count(const aacenc_mem_record_t *mem)
{
  const aacenc_t *enc = instance_of(mem);
  // The number comes from the core's element list, not from channels_in.
  return enc && enc->core ? enc->core->elements.channels : 0;
}
