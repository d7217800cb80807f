// AAC-LC decoder: one coded frame in, 1024 samples per channel out (at most
// two channels). Transports: raw raw_data_block, ADIF, ADTS and LOAS/LATM.
#pragma once
#include <cstdint>
#include "aacdec_bs.h"

enum {
  AAC_DEC_OK = 0,
  AAC_DEC_ADTS_SYNC_EOF = 0x1000,
  AAC_DEC_ADTS_HEADER = 0x1002,
  AAC_DEC_LOAS_HEADER = 0x1003,
  AAC_DEC_ADIF_HEADER = 0x1004,
  AAC_DEC_UNSUPPORTED_FORMAT = 0x1005,
  AAC_DEC_DECODE_FRAME_ERROR = 0x1006,
  AAC_DEC_CRC_ERROR = 0x1007,
  AAC_DEC_INVALID_CODE_BOOK = 0x1008,
  AAC_DEC_UNIMPLEMENTED_PREDICTION = 0x100a,
  AAC_DEC_UNIMPLEMENTED_CCE = 0x100b,
  AAC_DEC_UNIMPLEMENTED_GAIN_CONTROL_DATA = 0x100c,
  AAC_DEC_TNS_RANGE_ERROR = 0x1012,
};

enum { AACDEC_FMT_RAW = 0, AACDEC_FMT_ADIF = 1, AACDEC_FMT_ADTS = 2, AACDEC_FMT_LOAS = 3 };
enum {
  AACDEC_SYNC_SEARCH = 0,
  AACDEC_SYNC_FOUND = 1,
  AACDEC_SYNC_WAIT_CONFIG = 2,
  AACDEC_SYNC_CONFIG = 3,
  AACDEC_SYNC_DECODING = 4
};
enum { AACDEC_ONLY_LONG = 0, AACDEC_LONG_START = 1, AACDEC_EIGHT_SHORT = 2, AACDEC_LONG_STOP = 3 };

struct aacdec_ga_config_t {
  uint8_t frame_length_flag, depends_on_core, extension_flag, extension_flag3;
  uint16_t core_coder_delay;
  uint8_t num_sub_frame;
  uint8_t section_resilience, scalefactor_resilience, spectral_resilience;
  uint16_t layer_length;
};

struct aacdec_pce_t;

// With explicit SBR signalling (object type 5 or 29 first) object_type is
// the underlying core's type and sf_index / sample_rate the core's rate;
// ext_object_type keeps the type read first (0 without signalling) and
// ext_sf_index / ext_sample_rate the output rate of the SBR decoder.
struct aacdec_asc_t {
  int8_t object_type;
  int8_t sf_index;
  uint8_t channel_config;
  int8_t ext_object_type;
  int32_t sample_rate;
  int32_t frame_length;
  aacdec_ga_config_t ga;
  uint8_t sbr_present, ps_present;
  int8_t ext_sf_index;
  int32_t ext_sample_rate;
};

struct aacdec_pce_t {
  uint8_t channel_count;
  uint8_t reserved[3];
  uint8_t valid;
  uint8_t tag, object_type, sf_index, num_front, num_side, num_back, num_lfe, num_assoc, num_cc;
  uint8_t mono_mixdown_present, mono_mixdown_element, stereo_mixdown_present, stereo_mixdown_element,
      matrix_mixdown_present, matrix_mixdown_idx, pseudo_surround;
  uint8_t front_cpe[8], front_tag[8], side_cpe[8], side_tag[8], back_cpe[8], back_tag[8];
  uint8_t lfe_tag[8], assoc_tag[8], cc_ind_sw[8], cc_tag[8];
  uint8_t comment_bytes;
  uint8_t comment[64];
};

struct aacdec_adif_t {
  uint8_t id_present, copyright, original_copy, home, bitstream_type, num_pce;
  uint8_t pad[2];
  uint32_t bit_rate;
  aacdec_pce_t pce[16];
};

struct aacdec_sbr_payload_t {
  int32_t count;
  struct {
    int32_t element_id, extension_type, byte_count;
    uint8_t bytes[268];
  } p[2];
};

struct aacdec_dse_t {
  uint8_t tag, align;
  uint16_t count;
};

struct aacdec_crc_region_t {
  uint8_t active;
  int32_t bytes, limit, spare, used;
  aacdec_bs_t bs;
};

struct aacdec_crc_t {
  uint8_t enabled;
  uint16_t region_count;
  uint16_t crc;
  uint16_t table[256];
  aacdec_crc_region_t region[5];
};

struct aacdec_latm_t {
  uint8_t audio_mux_version, same_time_framing, num_sub_frames, num_program, num_layer;
  uint8_t frame_length_type, buffer_fullness, config_valid;
  int32_t payload_bits;
  aacdec_asc_t asc;
  uint8_t other_data_present, crc_check_present, crc_check_sum, use_same_mux;
  int32_t other_data_bits;
};

struct aacdec_stream_info_t {
  int8_t sf_index;
  int32_t sample_rate, profile, channel_config, channels, bit_rate, frame_length;
  // SBR (and parametric stereo) signalled by the configuration, and the
  // rate the SBR decoder then plays at.
  uint8_t sbr_signalled, ps_signalled;
  int32_t sbr_sample_rate;
};

struct aacdec_ics_info_t {
  uint8_t valid, reserved_bit, window_shape, window_sequence, max_sfb, grouping, num_swb, sf_index, profile,
      num_groups, group_len[8];
};

struct aacdec_tns_filt_t {
  int8_t start, top, dir, coef_bits, order;
  int8_t coef[31];
};
struct aacdec_tns_t {
  int8_t n_filt[8];
  aacdec_tns_filt_t f[8][3];
};
struct aacdec_pulse_t {
  uint8_t present, number, start_sfb, offset[4], amp[4];
};
struct aacdec_ms_t {
  uint8_t present;
  uint8_t used[64];
};

struct aacdec_channel_t {
  uint8_t tag, global_gain, common_window, tns_present;
  aacdec_ics_info_t ics;
  aacdec_tns_t tns;
  aacdec_pulse_t pulse;
  uint8_t cb[128];        // section codebook per group x 16 + band (long: first 64)
  int16_t sf[128];        // scale factor - 100, intensity position - 100 or noise energy
  int16_t bexp[128];      // band exponent per window x 16 + band (long: first 64)
  int16_t wexp[8];        // window exponent after block conversion
  int32_t *spectrum;      // 1024 spectral values
  uint8_t noise_map[16];  // noise bands: bit g x 16 + band (long: bands 0..63)
  uint8_t noise_first;
  int16_t noise_energy;
  aacdec_ms_t *ms;  // shared M/S record (first channel's)
};

struct aacdec_fb_state_t {
  const int32_t *win[4];  // long sine, long KBD, short sine, short KBD
  int8_t prev_shape, prev_seq;
  int32_t overlap[1024];
};

struct aacdec_mem_t {
  int32_t *pcm;          // 1024 (core) or 2048 (SBR) samples per channel
  int32_t *spectrum[2];  // 1024 values per channel
};

struct aacdec_t {
  uint8_t frame_ok, second_single, format;
  int8_t mpeg_id;
  int32_t sync_bits, look_ahead, align_mark;
  aacdec_bs_t *bs;
  int32_t *pcm;
  aacdec_sbr_payload_t *sbr_store;
  aacdec_adif_t *adif;
  aacdec_crc_t *crc;
  aacdec_latm_t *latm;
  aacdec_stream_info_t *info;
  aacdec_dse_t *dse;
  aacdec_channel_t channel[2];
  aacdec_fb_state_t fb[2];
  aacdec_ms_t ms;
  uint32_t frame_count;
  int32_t raw_blocks;
  int16_t noise_seed, noise_inc;
  uint8_t elem_error;
};

aacdec_t *aacdec_open(int format, int look_ahead, aacdec_bs_t *bs, aacdec_sbr_payload_t *sbr_store,
                      int32_t *pcm);
int aacdec_set_sample_rate(aacdec_t *d, int32_t rate);
int aacdec_set_config(aacdec_t *d, const aacdec_asc_t *asc);
int aacdec_decode_frame(aacdec_t *d, int32_t *blocks_left, int8_t *sync_state, int32_t *next_size,
                        int32_t *profile, int32_t *frame_length, int32_t *sample_rate, int32_t *channels,
                        int32_t *channel_mode, int frame_ok);
int aacdec_get_flag3(const aacdec_t *d);
// SBR signalled by the stream's configuration: 0 none, 1 SBR, 2 SBR with
// parametric stereo; *rate (when given) receives the output rate.
int aacdec_get_sbr_signal(const aacdec_t *d, int32_t *rate);
int aacdec_get_cfg_flag(const aacdec_t *d);

int aacdec_parse_asc(aacdec_asc_t *asc, aacdec_bs_t *bs, void *extra);
int aacdec_parse_ga_config(aacdec_ga_config_t *ga, aacdec_bs_t *bs, int channel_config, int object_type,
                           void *extra);
int aacdec_pce(aacdec_t *d, aacdec_pce_t *pce);


// Channel stream layer.
int aacdec_sce(aacdec_bs_t *bs, aacdec_channel_t *ch, const aacdec_stream_info_t *info, int *tag);
int aacdec_cpe(aacdec_t *d, aacdec_channel_t *pair, int *tag);
// CRC regions of the element being parsed: open one protecting at most limit
// bits (0: all) from the reader's position (-1 when five are open), close
// the innermost open one.
int aacdec_crc_open(aacdec_t *d, int32_t limit);
void aacdec_crc_close(aacdec_t *d);
int aacdec_ics(aacdec_bs_t *bs, aacdec_channel_t *ch, int common_window);
// The stream body after ics_info for long windows and for eight short ones.
int aacdec_ics_long(aacdec_bs_t *bs, aacdec_channel_t *ch, int global_gain);
int aacdec_ics_short(aacdec_bs_t *bs, aacdec_channel_t *ch, int global_gain);
int aacdec_ics_info(aacdec_bs_t *bs, aacdec_ics_info_t *info);
// ics_info getters.
inline int aacdec_ics_num_windows(const aacdec_ics_info_t *i)
{
  return i->window_sequence == AACDEC_EIGHT_SHORT ? 8 : 1;
}
inline int aacdec_ics_window_is_long(const aacdec_ics_info_t *i)
{
  return i->window_sequence != AACDEC_EIGHT_SHORT;
}
inline int aacdec_ics_max_sfb(const aacdec_ics_info_t *i) { return i->max_sfb; }
inline int aacdec_ics_num_swb(const aacdec_ics_info_t *i) { return i->num_swb; }
inline int aacdec_tns_present(const aacdec_channel_t *ch) { return static_cast<int8_t>(ch->tns_present); }
// Redundant sign bits of a 32-bit value (0 for 0, 31 for -1).
inline int aacdec_norm(int32_t v)
{
  if (!v)
    return 0;
  uint32_t x = static_cast<uint32_t>(v ^ (v >> 31));
  return x ? __builtin_clz(x) - 1 : 31;
}
int aacdec_huff_decode(aacdec_bs_t *bs, const uint16_t *tree, const uint16_t *lut = nullptr);
int32_t aacdec_huff_escape(aacdec_bs_t *bs, int32_t value);
int aacdec_iq_exponent(int32_t q, int b);
int32_t aacdec_iq_value(int32_t q, int b, int c);
const int16_t *aacdec_swb_offsets(const aacdec_ics_info_t *ics);
int aacdec_tns_max_band(const aacdec_ics_info_t *ics);

// Spectral processing and filter bank.
void aacdec_reconstruct_single(aacdec_t *d, aacdec_channel_t *ch);
void aacdec_reconstruct_pair(aacdec_t *d, aacdec_channel_t *pair);
// Bit i of a 128-bit band map (index group x 16 + band, long windows 0..63).
inline int aacdec_map_get(const uint8_t *map, int i) { return (map[i >> 3] >> (i & 7)) & 1; }
inline void aacdec_map_set(uint8_t *map, int i)
{
  map[i >> 3] = static_cast<uint8_t>(map[i >> 3] | (1u << (i & 7)));
}
void aacdec_noise_bands(aacdec_t *d, aacdec_channel_t *ch, const aacdec_channel_t *left, const uint8_t *corr);
void aacdec_ms_stereo(aacdec_channel_t *pair);
void aacdec_is_stereo(aacdec_channel_t *pair, int ms_applies);
void aacdec_tns_filter(aacdec_channel_t *ch);
void aacdec_fb_open(aacdec_fb_state_t *fb);
void aacdec_filterbank_long(aacdec_fb_state_t *fb, aacdec_channel_t *ch, int32_t *out, int stride);
void aacdec_filterbank_short(aacdec_fb_state_t *fb, aacdec_channel_t *ch, int32_t *out, int stride);
void aacdec_imdct(int32_t *spectrum, int n, int32_t *out, int *shift);
