// Records of the AAC-LC core encoder and the entries of its stages.
#pragma once

#include <cstdint>

#include "aacenc.h"

enum { AACENC_LONG = 0, AACENC_START = 1, AACENC_SHORT = 2, AACENC_STOP = 3 };
enum { AACENC_EL_SCE = 0, AACENC_EL_CPE = 1, AACENC_EL_LFE = 3, AACENC_EL_DSE = 4 };
enum { AACENC_MAX_BANDS = 60, AACENC_MAX_LONG_BANDS = 51, AACENC_MAX_SHORT_BANDS = 15 };
enum { AACENC_FRAME = 1024, AACENC_DELAY = 1600, AACENC_OUT_BYTES = 1536 };
enum { AACENC_MAX_GAIN_TRIALS = 256 };  // bound of the global-gain search

struct aacenc_block_switch_t {
  int32_t last_window_sequence;
  int32_t window_sequence;
  int32_t next_window_sequence;
  int32_t attack;
  int32_t last_attack;
  int32_t attack_index;
  int32_t last_attack_index;
  int32_t group_count;
  int32_t group_len[8];
  int32_t win_energy[2][8];
  int32_t win_energy_hp[2][8];
  int32_t max_win_energy;
  int32_t acc_win_energy;
};

struct aacenc_psy_config_t {
  int32_t band_count;
  int32_t active_bands;
  int32_t band_offset[AACENC_MAX_LONG_BANDS + 1];
  int32_t thr_quiet[AACENC_MAX_LONG_BANDS];
  int32_t min_remaining_thr;
  int32_t lowpass_line;
  int32_t clip_energy;
  int32_t ratio;
  int32_t mask_low[AACENC_MAX_LONG_BANDS];
  int32_t mask_high[AACENC_MAX_LONG_BANDS];
  int32_t mask_low_spread_en[AACENC_MAX_LONG_BANDS];
  int32_t mask_high_spread_en[AACENC_MAX_LONG_BANDS];
  int32_t bark[AACENC_MAX_LONG_BANDS];
};

struct aacenc_psy_data_t {
  aacenc_block_switch_t bs;
  int16_t *delay;                    // AACENC_DELAY samples of history
  int32_t prev_thr[AACENC_MAX_LONG_BANDS];
  int32_t prev_scale;
  int32_t thr[128];                  // long: bands; short: window x 15 + band
  int32_t energy[128];
  int32_t energy_ms[128];
  int32_t spread[128];
  int32_t energy_sum[9];
  int32_t energy_sum_ms[9];
  int32_t *spectrum;                 // 1024 values
  int32_t mdct_scale;
};

struct aacenc_psy_out_ch_t {
  int32_t band_count;
  int32_t bands_per_group;
  int32_t max_bands;
  int32_t window_sequence;
  int32_t window_shape;
  int32_t grouping_mask;
  int32_t group_count;
  int32_t group_len[8];
  int32_t band_offsets[AACENC_MAX_BANDS + 1];
  int32_t energy[AACENC_MAX_BANDS];
  int32_t spread[AACENC_MAX_BANDS];
  int32_t thr[AACENC_MAX_BANDS];
  int32_t *spectrum;
  int32_t mdct_scale;
  int32_t energy_sum;
  int32_t energy_sum_ms;
};

struct aacenc_psy_out_elem_t {
  int32_t common_window;
  int32_t ms_digest;
  int32_t ms_flags[AACENC_MAX_BANDS];
};

struct aacenc_section_info_t {
  int32_t codebook;
  int32_t first_band;
  int32_t band_count;
  int32_t bits;
};

struct aacenc_section_data_t {
  int32_t window_sequence;
  int32_t group_count;
  int32_t band_count;
  int32_t max_bands;
  int32_t bands_per_group;
  int32_t section_count;
  aacenc_section_info_t sections[AACENC_MAX_BANDS];
  int32_t side_bits;
  int32_t spectral_bits;
  int32_t scf_bits;
  int32_t first_coded_band;
};

struct aacenc_qc_out_ch_t {
  int16_t *quant;       // 1024
  uint16_t *max_value;  // per band
  int16_t *scf;         // offsets global_gain - band gain
  int32_t global_gain;
  int32_t mdct_scale;
  int32_t grouping_mask;
  aacenc_section_data_t section;
  int32_t window_shape;
};

struct aacenc_qc_out_elem_t {
  int32_t static_bits;
  int32_t dynamic_bits;
  int32_t pe;
  int32_t payload_bits;
  int32_t fill_bits;
};

struct aacenc_qc_out_t {
  aacenc_qc_out_ch_t ch[2];
  aacenc_qc_out_elem_t elem[2];
  int32_t frame_static_bits;
  int32_t frame_dynamic_bits;
  int32_t frame_payload_bits;
  int32_t frame_fill_bits;
  int32_t align_bits;
};

struct aacenc_element_t {
  int32_t type;
  int32_t instance_tag;
  int32_t channel_count;
  int32_t channel_index[2];
};

struct aacenc_element_info_t {
  int32_t channel_mode;  // 1 mono, 2 dual mono, 3 stereo pair
  int32_t channels;
  int32_t element_count;
  aacenc_element_t el[2];
};

struct aacenc_element_bits_t {
  int32_t bitrate;
  int32_t average_bits;
  int32_t max_bits;
  int32_t reservoir_level;
  int32_t reservoir_max;
  int16_t bit_share;
  int16_t pad;
};

struct aacenc_crc_region_t {
  int8_t type;
  int8_t pad[3];
  int32_t start_bit;
  int32_t end_bit;
};

struct aacenc_crc_state_t {
  uint16_t poly;
  uint16_t mask;
  uint16_t crc;
  uint16_t crc_start;
};

struct aacenc_qc_state_t {
  int32_t frame_average_bits;
  int32_t frame_max_bits;
  int32_t header_bits;
  int32_t channels;
  int32_t element_count;
  int32_t reservoir_total;
  int32_t scf_search_level;
  int32_t adts_enabled;
  int32_t crc_enabled;
  int32_t max_bit_factor;
  int32_t padding_rest;
  aacenc_element_bits_t element_bits[2];
  aacenc_crc_region_t crc_regions[10];
  aacenc_crc_state_t crc;
};

struct aacenc_adts_header_t {
  int32_t protection_absent;
  int32_t profile;
  int32_t sf_index;
  int32_t channel_configuration;
  int32_t frame_length;
  int32_t buffer_fullness;
};

struct aacenc_bitbuf_t {
  uint8_t *start;
  uint8_t *end;
  uint8_t *write_ptr;
  int32_t write_bit;    // 7 (most significant) .. 0
  int32_t bits_written;
  int32_t size_bits;
  int32_t overflow;     // a write went past the end of the buffer
};

struct aacenc_core_t {
  aacenc_config_t config;
  aacenc_element_info_t elements;
  aacenc_qc_state_t qc;
  aacenc_qc_out_t qc_out;
  aacenc_psy_out_ch_t psy_out[2];
  aacenc_psy_out_elem_t psy_out_elem[2];
  aacenc_psy_config_t psy_long;
  aacenc_psy_config_t psy_short;
  aacenc_psy_data_t psy[2];
  aacenc_adts_header_t adts;
  aacenc_bitbuf_t bitbuf;
  int32_t *work_spectrum;  // 1024 values of scratch
  int32_t bandwidth;
  int32_t last_status;     // result of the last frame
};

// Instance record at the start of the instance memory.
struct aacenc_t {
  int16_t pcm[4752];
  aacenc_core_t *core;
  void *sbr;
  aacenc_config_t config;
  aacenc_anc_config_t anc;
  int32_t input_offset;
  uint8_t *mem_cursor;
  uint8_t *scratch_a;
  uint8_t *scratch_b;
};

// Core set-up (instance cursor and scratch cursors advance).
int aacenc_core_open(aacenc_core_t **handle, const aacenc_config_t *cfg,
                     const aacenc_anc_config_t *anc, uint8_t **inst, uint8_t **scr_a,
                     uint8_t **scr_b);
int aacenc_core_reconfigure(aacenc_core_t *core, const aacenc_config_t *cfg);
int aacenc_select_bandwidth(int32_t *out, int32_t requested, int32_t bit_rate, int32_t sample_rate,
                            const aacenc_element_info_t *el, int32_t channel_mode);
int aacenc_psy_configure(aacenc_core_t *core, int32_t sample_rate, int32_t bit_rate,
                         int32_t channels, int32_t bandwidth);
int32_t aacenc_core_bytes(void);

// Core frame: 0, or -1 when the frame could not be coded (nothing delivered).
int aacenc_core_encode_frame(aacenc_core_t *core, const int16_t *pcm, const uint8_t *fill,
                             int32_t *fill_bytes, uint8_t *out, int32_t out_start_bit,
                             int32_t *out_bytes, int32_t reserved_bits);
void aacenc_frame_bit_budget(aacenc_qc_state_t *qc, const aacenc_element_info_t *el,
                             int32_t bit_rate, int32_t sample_rate, int32_t dse_bits,
                             int32_t reserved_bits);
int aacenc_finalize_bits(const aacenc_element_info_t *el, aacenc_qc_state_t *qc,
                         aacenc_qc_out_t *out);
void aacenc_update_bit_reservoir(const aacenc_element_info_t *el, aacenc_qc_state_t *qc,
                                 const aacenc_qc_out_t *out);

// Block switching.
int aacenc_block_switching(aacenc_block_switch_t *bs, const int16_t *in, int stride);
int aacenc_sync_block_switching(aacenc_block_switch_t *a, aacenc_block_switch_t *b, int channels);

// Transform.
int aacenc_input_headroom(const int16_t *x, int count, int stride);
void aacenc_fft(int32_t *data, int points);
int aacenc_transform(int16_t *delay, const int16_t *in, int stride, int32_t *spec,
                     int32_t *mdct_scale, int window_sequence, int32_t *scratch);

// Psychoacoustic model of one element.
int aacenc_psy_element(aacenc_core_t *core, const aacenc_element_t *el, const int16_t *in,
                       aacenc_psy_out_elem_t *eout);

// Quantisation and coding of one element: 0, -1 for a refused budget, -2
// when a channel cannot be fitted into its bits.
int aacenc_qc_element(aacenc_core_t *core, int elem_index, const aacenc_element_t *el,
                      int32_t fill_bytes);
int aacenc_quantise_band(int32_t gain, int lines, const int32_t *spec, int16_t *q);
int32_t aacenc_static_bits(const aacenc_psy_out_ch_t *const *po, const aacenc_psy_out_elem_t *eo,
                           int channels);

// Noiseless coding.
int32_t aacenc_count_channel_bits(const int16_t *q, const uint16_t *max_value, const int16_t *scf,
                                  int window_sequence, int band_count, int max_bands,
                                  int bands_per_group, const int32_t *band_offsets,
                                  aacenc_section_data_t *sd);
void aacenc_band_bit_count(const int16_t *v, int lines, int max_value, int32_t bits[12]);
int32_t aacenc_scf_delta_bits(int32_t diff);
int32_t aacenc_side_bits(int window_sequence, int count);

// Bit-stream writer.
aacenc_bitbuf_t *aacenc_bitbuf_create(aacenc_bitbuf_t *b, uint8_t *buf, int32_t bytes,
                                      int32_t start_bit);
int32_t aacenc_write_bits(aacenc_bitbuf_t *b, uint32_t value, int n);
int aacenc_write_raw_block(aacenc_core_t *core, const uint8_t *fill);
int aacenc_write_spectrum(const int16_t *v, int count, int codebook, aacenc_bitbuf_t *b);
int aacenc_write_scf_delta(int32_t delta, aacenc_bitbuf_t *b);
void aacenc_write_fill_elements(const uint8_t *payload, int32_t bits, aacenc_bitbuf_t *b);
uint16_t aacenc_crc_compute(uint8_t *out, const aacenc_crc_region_t *regions,
                            aacenc_crc_state_t *crc);
int aacenc_crc_region_begin(aacenc_crc_region_t *r, const aacenc_bitbuf_t *b, int type);
void aacenc_crc_region_end(aacenc_crc_region_t *r, const aacenc_bitbuf_t *b, int index);
void aacenc_crc_regions_reset(aacenc_crc_region_t *r);
