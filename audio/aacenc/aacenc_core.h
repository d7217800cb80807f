// Records of the AAC-LC core encoder and the entries of its stages.
#pragma once

#include <cstdint>

#include "aacenc.h"
#include "aacenc_sbr.h"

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
  int32_t min_snr[AACENC_MAX_LONG_BANDS];  // Q31
};

// Temporal noise shaping: configuration of one block type, the filter of
// one window and the side information the writer sends.
enum { AACENC_TNS_MAX_ORDER = 12 };

struct aacenc_tns_config_t {
  int32_t active;
  int32_t max_band;
  int32_t max_order;
  int32_t start_freq;
  int32_t coef_res;
  int32_t threshold;  // prediction-gain threshold in hundredths
  int32_t lpc_start_freq;
  int32_t lpc_stop_freq;
  int32_t lag_param;  // Q31
  int32_t acf_window[AACENC_TNS_MAX_ORDER + 1];
  int32_t start_band;
  int32_t start_line;
  int32_t stop_band;
  int32_t stop_line;
  int32_t lpc_start_band;
  int32_t lpc_start_line;
  int32_t lpc_stop_band;
  int32_t lpc_stop_line;
  int32_t band_380hz;
  int32_t band_2600hz;
};

struct aacenc_tns_filter_t {
  int32_t active;
  int32_t parcor[AACENC_TNS_MAX_ORDER];
  int32_t gain;  // prediction gain in hundredths
};

struct aacenc_tns_data_t {
  aacenc_tns_filter_t win[8];
};

struct aacenc_tns_info_t {
  int32_t tns_active[8];
  int32_t coef_res[8];
  int32_t length[8];
  int32_t order[8];
  int32_t coef[40];  // window w: 5 w .. 5 w + 4; a long window from 0
};
static_assert(sizeof(aacenc_tns_info_t) == 72 * 4, "72 words");

struct aacenc_psy_data_t {
  aacenc_block_switch_t bs;
  int16_t *delay;  // AACENC_DELAY samples of history
  int32_t prev_thr[AACENC_MAX_LONG_BANDS];
  int32_t prev_scale;
  int32_t thr[128];  // long: bands; short: window x 15 + band
  int32_t energy[128];
  int32_t energy_ms[128];
  int32_t spread[128];
  int32_t energy_sum[9];
  int32_t energy_sum_ms[9];
  int32_t *spectrum;  // 1024 values
  int32_t mdct_scale;
  aacenc_tns_data_t tns;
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
  int32_t min_snr[AACENC_MAX_BANDS];  // Q31
  aacenc_tns_info_t tns;
};

struct aacenc_psy_out_elem_t {
  int32_t common_window;
  int32_t ms_digest;
  int32_t ms_flags[AACENC_MAX_BANDS];
  int32_t pe_weight;  // hundredths
};

// Stereo pre-processing of a channel pair at low bit rates: the difference
// of the channels is attenuated by `attenuation` (hundredths of a dB).
struct aacenc_stereo_prepro_t {
  int32_t pe_rate_factor;
  int32_t up_speed;
  int32_t down_speed;
  int32_t energy_l;
  int32_t energy_r;
  int32_t energy_m;
  int32_t energy_s;
  int32_t smoothed_pe;
  int32_t avg_s_to_m;
  int32_t last_l_to_r;
  int32_t last_energy_lr;
  int32_t impact_factor;
  int32_t attenuation;
  int32_t att_factor;
  int32_t active;
  int32_t fixed_attenuation;
  int32_t max_attenuation;
  int32_t width_limit;
  int32_t lr_min;
  int32_t lr_max;
  int32_t sm_min;
  int32_t sm_max;
  int32_t pe_min;
  int32_t pe_max;
  int32_t pe_impact_max;
};
static_assert(sizeof(aacenc_stereo_prepro_t) == 25 * 4, "25 words");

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

// Per-band state of the scale-factor search of one channel (a work area of
// the core, rebuilt for every channel).
struct aacenc_scf_search_t {
  const aacenc_psy_out_ch_t *po;
  const int32_t *p34;
  int32_t *gain;
  int32_t gmin[AACENC_MAX_BANDS];
  int32_t dist[AACENC_MAX_BANDS];
  int32_t lowest[AACENC_MAX_BANDS];  // lowest gain tried for the band
  int32_t acc[AACENC_MAX_BANDS];     // accumulated bit change of accepted steps
  int32_t r[AACENC_MAX_BANDS];       // bit-estimate exponent
  int32_t lines[AACENC_MAX_BANDS];
  int32_t seen_prev[AACENC_MAX_BANDS], seen_next[AACENC_MAX_BANDS], seen_acc[AACENC_MAX_BANDS];
  bool seen[AACENC_MAX_BANDS];
  int order[AACENC_MAX_BANDS];  // bands in coding order (all groups)
  int count;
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

// Two audio elements at most, and a data stream element behind them when
// ancillary data is sent.
struct aacenc_element_info_t {
  int32_t channel_mode;  // 1 mono, 2 dual mono, 3 stereo pair
  int32_t channels;
  int32_t element_count;
  aacenc_element_t el[3];
};

// Ancillary data sent in a data stream element: set up at open, the rest
// per frame.
struct aacenc_anc_state_t {
  int32_t enabled;
  int32_t anc_mode;
  int32_t anc_rate;
  int32_t dse_max_bits;  // ancillary bits allowed per frame, a multiple of 8
  int32_t *byte_count;   // the caller's count of ancillary bytes
  int32_t dse_bits;      // this frame's element: header and payload
  int32_t dse_payload_bits;
  const uint8_t *bytes;  // the caller's ancillary bytes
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

// Threshold adaptation: per-element state carried between frames.
struct aacenc_adj_thr_elem_t {
  int32_t pe_min;
  int32_t pe_max;
  int32_t pe_offset;
  int32_t ah_flag;        // avoid-hole modification of the minimum SNR on
  int32_t ah_start_long;  // first band that may become a hole
  int32_t ah_start_short;
  int32_t msa_max_red;  // minimum-SNR adaptation (Q31)
  int32_t msa_start_ratio;
  int32_t msa_max_ratio;
  int32_t msa_red_ratio_fac;
  int32_t msa_red_offs;
  int32_t bits_for_pe_last;
  int32_t dyn_bits_last;
  int32_t pe_correction;  // percent, 85..115
};
static_assert(sizeof(aacenc_adj_thr_elem_t) == 14 * 4, "14 words");

// Reservoir parameters: save clip low/high, minimum/maximum save, spend clip
// low/high, minimum/maximum spend (percent).
struct aacenc_adj_thr_t {
  int32_t res_long[8];
  int32_t res_short[8];
  aacenc_adj_thr_elem_t elem[2];
};

// Perceptual-entropy scratch of one element.
struct aacenc_pe_ch_t {
  int32_t ld_energy[AACENC_MAX_BANDS];
  int32_t lines[AACENC_MAX_BANDS];  // relevant lines
  int32_t pe[AACENC_MAX_BANDS];
  int32_t const_part[AACENC_MAX_BANDS];
  int32_t active[AACENC_MAX_BANDS];
  int32_t pe_sum;
  int32_t const_sum;
  int32_t active_sum;
};

struct aacenc_pe_data_t {
  aacenc_pe_ch_t ch[2];
  int32_t pe;
  int32_t const_part;
  int32_t active;
  int32_t offset;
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
  int32_t frame_dse_bits;  // data stream element bits of this frame
  int32_t padding_rest;
  aacenc_element_bits_t element_bits[2];
  aacenc_adj_thr_t adj_thr;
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
  int32_t write_bit;  // 7 (most significant) .. 0
  int32_t bits_written;
  int32_t size_bits;
  int32_t overflow;  // a write went past the end of the buffer
};

struct aacenc_core_t {
  aacenc_config_t config;
  aacenc_anc_state_t anc;
  aacenc_element_info_t elements;
  aacenc_qc_state_t qc;
  aacenc_qc_out_t qc_out;
  aacenc_psy_out_ch_t psy_out[2];
  aacenc_psy_out_elem_t psy_out_elem[2];
  aacenc_psy_config_t psy_long;
  aacenc_psy_config_t psy_short;
  aacenc_tns_config_t tns_long;
  aacenc_tns_config_t tns_short;
  aacenc_psy_data_t psy[2];
  aacenc_adts_header_t adts;
  aacenc_bitbuf_t bitbuf;
  int32_t *work_spectrum;  // 1024 values of scratch
  aacenc_pe_data_t pe_data;
  aacenc_stereo_prepro_t prepro[2];  // per element
  aacenc_scf_search_t scf_search;
  int32_t bandwidth;
  int32_t last_status;  // result of the last frame
};

// Instance record at the start of the instance memory.
struct aacenc_t {
  int16_t pcm[4752];
  aacenc_core_t *core;
  aacenc_sbr_t *sbr;
  aacenc_config_t config;
  aacenc_anc_config_t anc;
  int32_t input_offset;
  uint8_t *mem_cursor;
  uint8_t *scratch_a;
  uint8_t *scratch_b;
  aacenc_downsampler_t downsampler[2];  // per core channel, SBR profiles
  aacenc_sbr_config_t sbr_config;
};

// Core set-up (instance cursor and scratch cursors advance).
int aacenc_core_open(aacenc_core_t **handle, const aacenc_config_t *cfg, const aacenc_anc_config_t *anc,
                     uint8_t **inst, uint8_t **scr_a, uint8_t **scr_b);
int aacenc_core_reconfigure(aacenc_core_t *core, const aacenc_config_t *cfg);
int aacenc_select_bandwidth(int32_t *out, int32_t requested, int32_t bit_rate, int32_t sample_rate,
                            const aacenc_element_info_t *el, int32_t channel_mode);
int aacenc_psy_configure(aacenc_core_t *core, int32_t sample_rate, int32_t bit_rate, int32_t channels,
                         int32_t tns_mask, int32_t bandwidth);
int32_t aacenc_core_bytes(void);
int32_t aacenc_freq_to_band(int32_t freq, int32_t sample_rate, int32_t band_count, const int32_t *offsets);
void aacenc_tns_configure(aacenc_tns_config_t *t, const aacenc_psy_config_t *pc, bool is_long,
                          int32_t sample_rate, int32_t p, int32_t channels, int32_t active);
// The bit-rate entry and lag window again; switches and band indices stay.
void aacenc_tns_reconfigure(aacenc_tns_config_t *t, bool is_long, int32_t sample_rate, int32_t p,
                            int32_t channels);

// Core frame: 0, or -1 when the frame could not be coded (nothing delivered).
int aacenc_core_encode_frame(aacenc_core_t *core, int16_t *pcm, const uint8_t *fill, int32_t *fill_bytes,
                             uint8_t *out, int32_t out_start_bit, int32_t *out_bytes, int32_t reserved_bits);
void aacenc_frame_bit_budget(aacenc_qc_state_t *qc, const aacenc_element_info_t *el, int32_t bit_rate,
                             int32_t sample_rate, int32_t dse_bits, int32_t reserved_bits);
int aacenc_finalize_bits(const aacenc_element_info_t *el, aacenc_qc_state_t *qc, aacenc_qc_out_t *out);
void aacenc_update_bit_reservoir(const aacenc_element_info_t *el, aacenc_qc_state_t *qc,
                                 const aacenc_qc_out_t *out);

// Block switching.
int aacenc_block_switching(aacenc_block_switch_t *bs, const int16_t *in, int stride);
int aacenc_sync_block_switching(aacenc_block_switch_t *a, aacenc_block_switch_t *b, int channels);

// Transform.
int aacenc_input_headroom(const int16_t *x, int count, int stride);
void aacenc_fft(int32_t *data, int points);
int aacenc_transform(int16_t *delay, const int16_t *in, int stride, int32_t *spectrum, int32_t *mdct_scale,
                     int window_sequence, int32_t *scratch);

// Psychoacoustic model of one element.
int aacenc_psy_element(aacenc_core_t *core, const aacenc_element_t *el, const int16_t *in,
                       aacenc_psy_out_elem_t *eout);

// Temporal noise shaping of one window (lines of the window, band values of
// the block type).
int aacenc_tns_detect(aacenc_tns_filter_t *f, const aacenc_tns_config_t *c, const int32_t *spectrum,
                      const int32_t *band_offset, const int32_t *energy, int32_t *scratch);
int32_t aacenc_tns_filter_calc(int32_t *weighted, const aacenc_tns_config_t *c, int lines, int order,
                               int32_t *parcor);
void aacenc_tns_sync(aacenc_tns_filter_t *second, const aacenc_tns_filter_t *first, int order);
void aacenc_tns_encode(aacenc_tns_info_t *info, aacenc_tns_filter_t *f, int32_t band_count,
                       const aacenc_tns_config_t *c, int32_t stop_line, int32_t *spectrum, int window);
void aacenc_tns_analysis_filter(int32_t *spectrum, int lines, const int32_t *parcor, int order);
void aacenc_tns_thresholds(int first, int last, int32_t active, int32_t *thr);
// 1 when every coefficient of the window fits one bit fewer than its resolution.
int aacenc_tns_compress(const aacenc_tns_info_t *info, int window);
// Side-information bits of a channel's TNS data (without the present flag).
int32_t aacenc_tns_side_bits(const aacenc_tns_info_t *info, int window_sequence);

// Stereo pre-processing: set-up, mixing before the analysis, update after
// the element was coded.
void aacenc_stereo_prepro_init(aacenc_stereo_prepro_t *s, int32_t bit_rate, int32_t sample_rate,
                               const aacenc_psy_config_t *long_cfg);
// New rate: the rate-dependent factors and the attenuation again, nothing
// cleared and the active flag as it was.
void aacenc_stereo_prepro_reconfigure(aacenc_stereo_prepro_t *s, int32_t bit_rate, int32_t sample_rate,
                                      const aacenc_psy_config_t *long_cfg);
int32_t aacenc_stereo_prepro_apply(aacenc_stereo_prepro_t *s, int stride, const aacenc_element_t *el,
                                   int16_t *samples, int count);
void aacenc_stereo_prepro_update(const aacenc_psy_out_ch_t *const *po, const aacenc_qc_out_elem_t *oe,
                                 aacenc_stereo_prepro_t *s, int32_t pe_weight);

// Perceptual entropy and threshold adaptation of one element.
void aacenc_adj_thr_init(aacenc_adj_thr_t *a, const aacenc_element_info_t *el,
                         const aacenc_element_bits_t *eb, int32_t bandwidth, int32_t sample_rate);
void aacenc_pe_prepare(aacenc_pe_data_t *pd, const aacenc_psy_out_ch_t *const *po,
                       const int32_t (*lines)[AACENC_MAX_BANDS], int channels, int32_t offset);
void aacenc_pe_calc(aacenc_pe_data_t *pd, const aacenc_psy_out_ch_t *const *po, int channels);
void aacenc_adjust_thresholds(aacenc_adj_thr_t *a, aacenc_adj_thr_elem_t *ae, aacenc_psy_out_ch_t *const *po,
                              const aacenc_psy_out_elem_t *eo, int32_t *shares,
                              const int32_t (*lines)[AACENC_MAX_BANDS], int channels,
                              aacenc_qc_out_elem_t *oe, int32_t average_bits, int32_t reservoir_level,
                              int32_t max_bits, int32_t max_bit_factor, int32_t side_bits,
                              aacenc_pe_data_t *pd);

// Quantisation and coding of one element: 0, -1 for a refused budget, -2
// when a channel cannot be fitted into its bits.
int aacenc_qc_element(aacenc_core_t *core, int elem_index, const aacenc_element_t *el, int32_t fill_bytes);
int aacenc_quantise_band(int32_t gain, int lines, const int32_t *spectrum, int16_t *q);
// Quantisation error energy of one band at a gain (spectrum and its
// |x|^(3/4) values); 0x7FFFFFFF for no lines.
int32_t aacenc_band_distortion(const int32_t *spectrum, const int32_t *p34, int lines, int32_t gain);
// Gains of a channel's bands from its thresholds, refined by the search
// level (1: distortion check, 2 and 3: assimilation of neighbouring bands);
// returns the number of bands with a scale factor.
int aacenc_estimate_scale_factors(aacenc_scf_search_t *search, const aacenc_psy_out_ch_t *po,
                                  const int32_t *p34, const int32_t *relevant, int level, int16_t *scf,
                                  int32_t *global_gain, int32_t *gains, int32_t lowest);
int32_t aacenc_static_bits(const aacenc_psy_out_ch_t *const *po, const aacenc_psy_out_elem_t *eo,
                           int channels);

// Noiseless coding.
int32_t aacenc_count_channel_bits(const int16_t *q, const uint16_t *max_value, const int16_t *scf,
                                  int window_sequence, int band_count, int max_bands, int bands_per_group,
                                  const int32_t *band_offsets, aacenc_section_data_t *sd);
void aacenc_band_bit_count(const int16_t *v, int lines, int max_value, int32_t bits[12]);
int32_t aacenc_scf_delta_bits(int32_t diff);
int32_t aacenc_side_bits(int window_sequence, int count);

// Bit-stream writer.
aacenc_bitbuf_t *aacenc_bitbuf_create(aacenc_bitbuf_t *b, uint8_t *buf, int32_t bytes, int32_t start_bit);
int32_t aacenc_write_bits(aacenc_bitbuf_t *b, uint32_t value, int n);
int aacenc_write_raw_block(aacenc_core_t *core, const uint8_t *fill);
int aacenc_write_spectrum(const int16_t *v, int count, int codebook, aacenc_bitbuf_t *b);
int aacenc_write_scf_delta(int32_t delta, aacenc_bitbuf_t *b);
void aacenc_write_fill_elements(const uint8_t *payload, int32_t bits, aacenc_bitbuf_t *b);
uint16_t aacenc_crc_compute(uint8_t *out, const aacenc_crc_region_t *regions, aacenc_crc_state_t *crc);
int aacenc_crc_region_begin(aacenc_crc_region_t *r, const aacenc_bitbuf_t *b, int type);
void aacenc_crc_region_end(aacenc_crc_region_t *r, const aacenc_bitbuf_t *b, int index);
void aacenc_crc_regions_reset(aacenc_crc_region_t *r);
