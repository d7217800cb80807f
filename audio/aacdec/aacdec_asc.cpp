// AudioSpecificConfig and GASpecificConfig.
#include <cstring>
#include "aacdec.h"

namespace {

// Reads the decoder configuration that precedes coded audio: object type, sampling rate, channel
// configuration and, for the general-audio types, the fields that follow. aacdec_parse_asc() comes
// first and hands the same bit reader on to aacdec_parse_ga_config(), so fields have to be
// consumed in order even when their values are not wanted. A refused configuration still leaves
// the fields read so far in the record. In the table, indices 13 and 14 give -1, and index 15
// stands for a rate sent in full.
const int32_t asc_rates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                               16000, 12000, 11025, 8000,  7350,  -1,    -1,    0};

}  // namespace

int aacdec_parse_ga_config(aacdec_ga_config_t *ga, aacdec_bs_t *bs, int channel_config, int object_type,
                           void *extra)
{
  memset(ga, 0, sizeof *ga);
  ga->frame_length_flag = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  ga->depends_on_core = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  if (ga->depends_on_core)
    ga->core_coder_delay = static_cast<uint16_t>(aacdec_getbits(bs, 14));
  ga->extension_flag = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  // Channel configuration 0 means the layout is sent in the stream as a program configuration.
  // aacdec_pce() reads from d->bs, so `extra` has to be the instance whose reader is `bs`, or the
  // two positions drift apart.
  if (channel_config == 0 && extra) {
    aacdec_t *d = static_cast<aacdec_t *>(extra);
    aacdec_pce(d, &d->adif->pce[0]);
  }
  if (ga->extension_flag) {
    if (object_type == 22) {
      ga->num_sub_frame = static_cast<uint8_t>(aacdec_getbits(bs, 5));
      ga->layer_length = static_cast<uint16_t>(aacdec_getbits(bs, 11));
    }
    if (object_type == 17 || object_type == 19 || object_type == 20 || object_type == 21 ||
        object_type == 23) {
      ga->section_resilience = static_cast<uint8_t>(aacdec_getbits(bs, 1));
      ga->scalefactor_resilience = static_cast<uint8_t>(aacdec_getbits(bs, 1));
      ga->spectral_resilience = static_cast<uint8_t>(aacdec_getbits(bs, 1));
    }
    ga->extension_flag3 = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  }
  return AAC_DEC_OK;
}

namespace {

// A sampling-frequency index and, for index 15, the 24-bit rate after it.
void read_rate(aacdec_bs_t *bs, int8_t *index, int32_t *rate)
{
  *index = static_cast<int8_t>(aacdec_getbits(bs, 4));
  *rate = *index == 15 ? static_cast<int32_t>(aacdec_getbits(bs, 24)) : asc_rates[*index];
}

}  // namespace

int aacdec_parse_asc(aacdec_asc_t *asc, aacdec_bs_t *bs, void *extra)
{
  asc->object_type = static_cast<int8_t>(aacdec_getbits(bs, 5));
  read_rate(bs, &asc->sf_index, &asc->sample_rate);
  asc->channel_config = static_cast<uint8_t>(aacdec_getbits(bs, 4));
  asc->ext_object_type = 0;
  asc->sbr_present = asc->ps_present = 0;
  asc->ext_sf_index = -1;
  asc->ext_sample_rate = 0;
  if (asc->object_type == 5 || asc->object_type == 29) {
    // Explicit SBR signalling: the rate read so far is the core's; the
    // output rate and the core's own object type follow, and the rest of
    // the configuration is the core type's.
    asc->ext_object_type = asc->object_type;
    asc->sbr_present = 1;
    asc->ps_present = asc->object_type == 29;
    // For example, index 6 before and index 3 here give a 24000 Hz core with 48000 Hz output.
    read_rate(bs, &asc->ext_sf_index, &asc->ext_sample_rate);
    asc->object_type = static_cast<int8_t>(aacdec_getbits(bs, 5));
    if (asc->object_type == 22)
      aacdec_getbits(bs, 4);  // extensionChannelConfiguration
  }
  int ot = asc->object_type;
  if (ot >= 1 && ot <= 7) {
    int r = aacdec_parse_ga_config(&asc->ga, bs, asc->channel_config, ot, extra);
    asc->frame_length = asc->ga.frame_length_flag ? 960 : 1024;
    return r;
  }
  if (ot == 8 || ot == 9 || (ot >= 12 && ot <= 16))
    return AAC_DEC_UNSUPPORTED_FORMAT;
  // These types are parsed only to fill the record, frame length included; the status still
  // refuses them.
  if (ot == 17 || (ot >= 19 && ot <= 23)) {
    aacdec_parse_ga_config(&asc->ga, bs, asc->channel_config, ot, extra);
    asc->frame_length = ot == 23 ? (asc->ga.frame_length_flag ? 480 : 512)
                                 : (asc->ga.frame_length_flag ? 960 : 1024);
    return AAC_DEC_UNSUPPORTED_FORMAT;
  }
  if (ot >= 24 && ot <= 27)
    return AAC_DEC_UNSUPPORTED_FORMAT;
  return AAC_DEC_OK;
}
