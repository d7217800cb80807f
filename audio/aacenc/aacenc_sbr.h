// SBR encoder of the high-efficiency profile: configuration and set-up,
// band tables, 64-band QMF analysis and energies, time grid, envelope and
// noise-floor estimation, delta coding, the SBR extension payload with its
// optional CRC-10 and one frame of delay; and the 2:1 down-sampler that
// feeds the AAC core at half the input rate.
#pragma once

#include <cstdint>

struct aacenc_bitbuf_t;

// 2:1 decimating low-pass filter (49 taps, Q14 in effect).
struct aacenc_downsampler_t {
  const int16_t *coef;
  int32_t taps;
  int16_t delay[64];
  int32_t rate_in;
  int32_t rate_out;
  int32_t latency;
};

int aacenc_downsampler_init(aacenc_downsampler_t *d, int32_t rate_in, int32_t rate_out);
int aacenc_downsample(aacenc_downsampler_t *d, const int16_t *in, int32_t count, int32_t in_stride,
                      int16_t *out, int32_t *out_count, int32_t out_stride);

struct aacenc_sbr_config_t {
  int32_t bit_rate;
  int16_t channels;
  int32_t core_rate;
  int16_t reserved_word;
  int32_t ref_bit_rate;
  int32_t header_period_ms;
  int16_t sbr_flag_b;
  int16_t crc;
  int16_t xover_track;
  int16_t sbr_flag_a;
  int16_t env_compensation;
  int32_t transient_threshold;
  int32_t noise_floor_offset;
  int16_t alt_tuning;
  int16_t frame_length;
  int16_t header_word;
  int16_t amp_res;
  int32_t max_level;
  int32_t transient_freq;
  int16_t transient_mode;
  int16_t spread;
  int16_t static_framing;
  int16_t static_env_log2;
  int8_t stereo_mode;
  int16_t delta_time;
  int16_t invf_mode;
  int16_t mh_mode;
  int16_t patch_source;
  int32_t reserved_word_2;
  int32_t start_freq;
  int32_t stop_freq;
  int16_t mono_switch;
  int16_t ps_enable;
  int16_t ps_low_rate;
  int16_t xover_track_2;
  int32_t freq_scale;
  int32_t alter_scale;
  int16_t noise_bands;
  int16_t limiter_bands;
  int32_t limiter_gains;
  int16_t interpol_freq;
  int16_t smoothing_mode;
  int32_t coder_edge_first;
  int32_t coder_edge_step;
};

struct aacenc_sbr_header_t {
  int32_t amp_res;
  int32_t start_freq;
  int32_t stop_freq;
  int32_t xover_band;
  int32_t noise_bands;
  int32_t header_extra_1;
  int32_t header_extra_2;
  int32_t limiter_bands;
  int32_t limiter_gains;
  int32_t interpol_freq;
  int32_t smoothing_mode;
  int32_t alter_scale;
  int32_t freq_scale;
  int8_t rate_mode;
  int32_t prev_coupling;
};

struct aacenc_sbr_hdr_rep_t {
  int32_t send_header;
  int32_t crc;
  int32_t period;
  int32_t counter;
};

enum {
  AACENC_SBR_MAX_ENV = 5,
  AACENC_SBR_MAX_BANDS = 49,
  AACENC_SBR_MAX_NOISE = 5,
  AACENC_SBR_PAYLOAD_BYTES = 256,
  // Frames between the writing of a payload and the core frame that
  // carries it. The payload describes the frame before the one just
  // analysed (whose energies are the time grid's look-ahead), so it meets
  // the core frame two frames after its own input: the core's input lags
  // by its look-ahead and the decoders apply an envelope with their filter
  // banks' delay.
  AACENC_SBR_DELAY = 1,
};

// Huffman code book of envelope or noise steps: code word and length per
// step + LAV. A book whose code words are not known here has none: every
// step then costs AACENC_SBR_TOO_MANY_BITS and is never chosen.
struct aacenc_sbr_book_t {
  const uint32_t *code;
  const uint8_t *len;
  int32_t lav;
};

enum { AACENC_SBR_TOO_MANY_BITS = 10000 };

// Log2 (Q16) of the mean slot-pair energy of this analysis that the
// decoders reproduce for the envelope value 0: the gain of this QMF bank
// against theirs, for 16-bit input.
enum { AACENC_SBR_ENERGY_REF = 3 << 15 };

// Delta coder of envelope or noise values: the last values sent and
// whether they may serve as the reference of a time-direction step.
struct aacenc_sbr_coder_t {
  int32_t update;
  int32_t amp_res;  // resolution of the previous values (envelopes)
  int32_t prev[AACENC_SBR_MAX_BANDS];
  int32_t time_run;  // consecutive frames whose first envelope went in time direction
  // Books of the amplitude resolution in use (aacenc_sbr_set_huffman):
  // level and balance, time and frequency direction, and the bits of a
  // frequency-direction start value of each kind.
  const aacenc_sbr_book_t *t_level;
  const aacenc_sbr_book_t *f_level;
  const aacenc_sbr_book_t *t_bal;
  const aacenc_sbr_book_t *f_bal;
  int32_t start_level;
  int32_t start_bal;
};

// Time grid of one frame as a decoder derives it from the grid fields:
// envelope borders in SBR slots (0..19), the frequency resolution of each
// envelope, the envelope that starts at a transient and the noise borders.
struct aacenc_sbr_frame_info_t {
  int32_t env_count;
  int32_t borders[AACENC_SBR_MAX_ENV + 1];
  int32_t noise_count;
  int32_t noise_borders[3];
  uint8_t freq_res[8];  // 1 = high-resolution bands
  int32_t tran_env;     // envelope that starts at the transient, 0 = none
};

// Transient detector and frame splitter of one channel. The detector reads
// the slot-pair energies of the second half of the previous frame and the
// first half of this one (it lags half a frame behind the newest energies)
// and keeps the slot sums and values that its statistics need.
enum { AACENC_SBR_TRAN_KEEP = 8, AACENC_SBR_TRAN_VALUES = 3 };
struct aacenc_sbr_tran_det_t {
  int32_t sums[64];    // slot sums: the kept ones, then this frame's
  int32_t values[48];  // transient values: the kept ones, then this frame's
  int32_t min_thr_base;
  int32_t split_thr;
  int32_t rows;       // slot pairs per frame (16)
  int32_t bands;      // QMF bands (64)
  int32_t buf_len;    // capacity of the value buffer
  int32_t win;        // slot sums in the running statistics
  int32_t per_frame;  // values computed per frame
  int32_t trigger;
  int32_t exp_ref;
  int32_t run_max;
  int32_t look_back;  // slot sums kept before the frame's
  int32_t prev_low;   // the splitter's low-band energy of the last frame
  int32_t sums_exp;   // exponent of the kept slot sums
  int32_t prev_low_exp;
};

// Bit-stream fields of one frame's time grid.
enum { AACENC_SBR_FIXFIX = 0, AACENC_SBR_FIXVAR = 1, AACENC_SBR_VARFIX = 2, AACENC_SBR_VARVAR = 3 };
struct aacenc_sbr_grid_t {
  int32_t buf_start;  // 0
  int32_t slots;      // 16
  int32_t frame_class;
  int32_t fixfix_env;  // FIXFIX envelope count (1, 2 or 4)
  int32_t abs_border;  // FIXVAR: trailing border - slots; VARFIX: leading border
  int32_t n_rel;       // FIXVAR and VARFIX relative-border count
  int32_t pointer;
  int32_t rel[3];                        // FIXVAR: from the end backwards; VARFIX: from the start
  uint8_t freq_res[AACENC_SBR_MAX_ENV];  // per envelope in time order
  int32_t abs_lead;                      // VARVAR
  int32_t abs_trail;
  int32_t n_rel_lead;
  int32_t n_rel_trail;
  int32_t rel_lead[3];
  int32_t rel_trail[3];
  int32_t env_count;
};

// Time-grid generator of one channel: the frame class sequence and the
// borders that a transient places beyond the frame end, kept for the next
// frame.
enum { AACENC_SBR_GRID_VEC = 16 };
struct aacenc_sbr_grid_gen_t {
  int32_t middle;  // transient border = position + middle
  int32_t static_framing;
  int32_t static_env;
  int32_t fixfix_res;
  int32_t limit;     // special-case limit
  int32_t min_fill;  // longest segment left unfilled
  int32_t spread_allowed;
  int32_t prev_class;
  int32_t spread;
  int32_t bord[AACENC_SBR_GRID_VEC];  // working borders and resolutions
  int32_t res[AACENC_SBR_GRID_VEC];
  int32_t n_bord;
  int32_t follow_bord[AACENC_SBR_GRID_VEC];  // kept for the next frame
  int32_t follow_res[AACENC_SBR_GRID_VEC];
  int32_t n_follow;
  int32_t follow_tran;  // index of the transient border in the follow-up, -1 none
  int32_t follow_fill;
  aacenc_sbr_grid_t grid;
  aacenc_sbr_frame_info_t info;
};

// Tonality analysis of one channel: second-order prediction quotas of the
// QMF bands per block, inverse-filtering regions, missing-harmonics guides
// and the smoothed noise floor.
enum {
  AACENC_SBR_QUOTA_BLOCKS = 4,  // two of the previous frame, two new
  AACENC_SBR_MAX_PATCHES = 6,
  AACENC_SBR_NO_SOURCE = 255,  // band-map entry of a guard band
};

struct aacenc_sbr_patches_t {
  int32_t count;
  int32_t guard_start[AACENC_SBR_MAX_PATCHES];
  int32_t target_start[AACENC_SBR_MAX_PATCHES];
  int32_t source_start[AACENC_SBR_MAX_PATCHES];
  int32_t source_stop[AACENC_SBR_MAX_PATCHES];
};

struct aacenc_sbr_invf_params_t {
  int8_t source_thr[4];
  int8_t input_thr[4];
  int8_t energy_thr[4];
  int8_t modes[5][5];
  int8_t transient_modes[5][5];
  int8_t energy_corr[5];
};

struct aacenc_sbr_invf_det_t {
  const aacenc_sbr_invf_params_t *params;
  int32_t n_noise;
  uint8_t noise_table[AACENC_SBR_MAX_NOISE + 1];
  int32_t source_region[AACENC_SBR_MAX_NOISE];
  int32_t input_region[AACENC_SBR_MAX_NOISE];
  int32_t source_hist[AACENC_SBR_MAX_NOISE][3];  // oldest first, Q11
  int32_t input_hist[AACENC_SBR_MAX_NOISE][3];
};

struct aacenc_sbr_mh_t {
  int32_t n_high;
  uint8_t prev_vector[AACENC_SBR_MAX_BANDS];
  int8_t prev_comp[AACENC_SBR_MAX_BANDS];
  int32_t diff_guide[AACENC_SBR_MAX_BANDS];  // Q11
  int32_t tone_guide[AACENC_SBR_MAX_BANDS];  // Q11
  // Slots from the last transient to this frame's first border; new tones
  // may appear within 9 of them.
  int32_t since_transient;
};

struct aacenc_sbr_nf_t {
  int32_t max_level;  // Q31
  int32_t weight;     // Q31
  int32_t diff_thr;   // Q31
  int32_t invf_thr;
  int32_t hist[AACENC_SBR_MAX_NOISE][4];  // oldest first, Q31
};

struct aacenc_sbr_ton_t {
  int32_t invf_enable;
  int32_t bands;
  int32_t usb;
  int32_t quota[AACENC_SBR_QUOTA_BLOCKS][64];  // Q11
  int32_t block_energy[AACENC_SBR_QUOTA_BLOCKS];
  uint8_t band_map[64];
  aacenc_sbr_patches_t patches;
  int32_t transient_pending;  // set at set-up: the stream's start is an onset
  aacenc_sbr_invf_det_t invf;
  aacenc_sbr_mh_t mh;
  aacenc_sbr_nf_t nf;
  uint8_t prev_invf[AACENC_SBR_MAX_NOISE];
};

// Transient information of a frame: the transient's SBR slot and whether
// there is one.
struct aacenc_sbr_tran_info_t {
  int32_t pos;
  int32_t flag;
};

struct aacenc_sbr_channel_t {
  int16_t qmf_state[640];  // newest sample first
  int64_t (*energy)[64];   // 16 slot-pair rows of this frame (scratch)
  aacenc_sbr_frame_info_t frame;
  int32_t amp_res;                                        // of this frame
  int32_t env[AACENC_SBR_MAX_ENV][AACENC_SBR_MAX_BANDS];  // quantised, then delta-coded
  int32_t env_dir[AACENC_SBR_MAX_ENV];
  int32_t noise[2][AACENC_SBR_MAX_NOISE];
  int32_t noise_dir[2];
  int32_t invf[AACENC_SBR_MAX_NOISE];
  int32_t add_harmonic;                    // any band carries a sinusoid
  uint8_t harmonic[AACENC_SBR_MAX_BANDS];  // per high-resolution band
  aacenc_sbr_coder_t env_coder;
  aacenc_sbr_coder_t noise_coder;
  // Two frames of slot-pair energies as int32 with one exponent per frame
  // (energy = value x 2^-exponent): rows 0..15 the previous frame, whose
  // grid is made now, rows 16..31 this frame, its look-ahead.
  int32_t *erow[32];
  int32_t eexp[2];
  int32_t ering[32][64];
  aacenc_sbr_tran_det_t tran;
  int32_t tran_info[2];  // position and flag, or split decision and 0
  aacenc_sbr_grid_gen_t grid_gen;
  // This frame's complex QMF samples, 32 slots of 64 bands each (scratch):
  // sample = value x 2^-qmf_exp relative to the input.
  int32_t (*qmf_re)[64];
  int32_t (*qmf_im)[64];
  int32_t qmf_exp;
  aacenc_sbr_ton_t ton;
  int32_t mh_mode;                               // 2: missing-harmonics detection on
  int8_t env_comp[AACENC_SBR_MAX_BANDS];         // envelope compensation steps
  int32_t noise_level[2][AACENC_SBR_MAX_NOISE];  // Q31, before quantisation
  // Mean QMF energy of every envelope band of this frame, before
  // quantisation: the coupled pair's level and balance come from these.
  uint64_t env_energy[AACENC_SBR_MAX_ENV][AACENC_SBR_MAX_BANDS];
  int32_t balance;  // this frame codes the balance of a coupled pair
};

// What the coding of one channel changes: its values (coded in place), the
// directions and the coders' history. The stereo trial keeps copies here.
struct aacenc_sbr_coded_t {
  int32_t env[AACENC_SBR_MAX_ENV][AACENC_SBR_MAX_BANDS];
  int32_t env_dir[AACENC_SBR_MAX_ENV];
  int32_t noise[2][AACENC_SBR_MAX_NOISE];
  int32_t noise_dir[2];
  aacenc_sbr_coder_t env_coder;
  aacenc_sbr_coder_t noise_coder;
  int32_t balance;
};

// A payload under construction or waiting for the next frame.
struct aacenc_sbr_payload_t {
  uint8_t bytes[AACENC_SBR_PAYLOAD_BYTES];
  int32_t bits;
};

// Parametric stereo of the single-channel element: level differences (IID)
// and coherence (ICC) of the two input channels per parameter band,
// estimated from their QMF samples over the half frames around each frame
// border, quantised on the coarse grids and delta coded.
enum { AACENC_PS_BANDS = 20 };

// Sums of one half frame per parameter band (of 20): left and right power
// and the real and imaginary parts of left x conj(right).
struct aacenc_ps_sums_t {
  int64_t l[AACENC_PS_BANDS];
  int64_t r[AACENC_PS_BANDS];
  int64_t re[AACENC_PS_BANDS];
  int64_t im[AACENC_PS_BANDS];
};

struct aacenc_ps_t {
  int32_t enabled;
  int32_t band_mode;  // 0: 10 parameter bands, 1: 20
  int32_t band_count;
  aacenc_ps_sums_t half[2];  // this frame's first and second half
  aacenc_ps_sums_t kept;     // the previous frame's second half
  // The last 12 samples of the three lowest QMF bands per channel, oldest
  // first: the hybrid filters' history.
  int64_t hist_re[2][3][12];
  int64_t hist_im[2][3][12];
  int8_t iid[AACENC_PS_BANDS];  // this frame's indices (-7..7)
  int8_t icc[AACENC_PS_BANDS];  // (0..7)
  int8_t prev_iid[AACENC_PS_BANDS];
  int8_t prev_icc[AACENC_PS_BANDS];
  int32_t prev_iid_zero;  // every index of the last frame sent was 0
  int32_t prev_icc_zero;
  int32_t frames;  // frames written
};

// The part of the parametric-stereo state that the next frame's delta
// coding refers to: put back when a payload is dropped, so that the
// decoder's reference and the encoder's stay the same.
struct aacenc_ps_history_t {
  int8_t iid[AACENC_PS_BANDS];
  int8_t icc[AACENC_PS_BANDS];
  int32_t iid_zero;
  int32_t icc_zero;
  int32_t frames;
};

void aacenc_ps_save_history(const aacenc_ps_t *ps, aacenc_ps_history_t *h);
void aacenc_ps_restore_history(aacenc_ps_t *ps, const aacenc_ps_history_t *h);

// Adds one QMF slot (0..31) of both channels to the half frame's sums.
void aacenc_ps_accumulate(aacenc_ps_t *ps, int32_t slot, const int64_t *l_re, const int64_t *l_im,
                          const int64_t *r_re, const int64_t *r_im);
// After the frame's 32 slots: the frame's IID and ICC indices.
void aacenc_ps_analyse(aacenc_ps_t *ps);

struct aacenc_sbr_t {
  int32_t channels;
  aacenc_ps_t ps;
  int32_t n_low;
  int32_t n_high;
  int32_t n_master;
  int32_t n_noise;
  int32_t sbr_rate;
  int32_t start_freq_hz;
  uint8_t low[AACENC_SBR_MAX_BANDS];
  uint8_t high[AACENC_SBR_MAX_BANDS];
  uint8_t master[AACENC_SBR_MAX_BANDS];
  uint8_t noise_table[AACENC_SBR_MAX_NOISE + 1];
  int8_t stereo_mode;
  aacenc_sbr_header_t header;
  aacenc_sbr_hdr_rep_t hdr_rep;
  int32_t coder_edge_first;
  int32_t coder_edge_step;
  int32_t delta_time;
  int32_t frame_count;
  aacenc_sbr_channel_t ch[2];
  aacenc_sbr_payload_t current;
  aacenc_sbr_payload_t delayed[AACENC_SBR_DELAY];  // [0] the older
  int32_t delayed_count;
  int32_t payload_bytes;  // length of the last frame's payload
  int32_t coupling;       // this frame's pair is coded as level and balance
  // Stereo trial (mode 3): the independent values and history before
  // coding, and the independently coded result.
  aacenc_sbr_coded_t trial_raw[2];
  aacenc_sbr_coded_t trial_indep[2];
  // Largest element in bytes, AACENC_SBR_PAYLOAD_BYTES after set-up; a
  // longer payload is dropped for its frame.
  int32_t payload_limit;
  int32_t env_compensation;
  int32_t patch_source;
};

// Set-up.
int aacenc_sbr_supported(int32_t bit_rate, int32_t quality, int32_t channels, int32_t in_rate,
                         int32_t *core_rate);
int aacenc_sbr_config_defaults(aacenc_sbr_config_t *c, int32_t a, int32_t b);
int aacenc_sbr_configure(aacenc_sbr_config_t *c, int32_t bit_rate, int32_t channels, int32_t core_rate,
                         int32_t alt_tuning, int32_t ps);
// 0, 1 (bad configuration) or 2 (no memory); the crossover in Hz goes to
// *xover. The record is carved from *inst; its energy and QMF rows from
// *scr_b.
int aacenc_sbr_open(aacenc_sbr_t **handle, const aacenc_sbr_config_t *c, int32_t *xover, uint8_t **inst,
                    uint8_t *inst_end, uint8_t *scr_b, int32_t scr_b_bytes);
int32_t aacenc_sbr_record_bytes(void);
// Scratch-B bytes per SBR channel: energy rows and the frame's QMF rows.
int32_t aacenc_sbr_scratch_bytes(void);

// Band tables.
int32_t aacenc_sbr_start_band(int32_t fs, int32_t start_index);
int32_t aacenc_sbr_stop_band(int32_t fs, int32_t stop_index);
int aacenc_sbr_find_start_stop(int32_t fs, int32_t qmf_bands, int32_t start_index, int32_t stop_index,
                               int32_t rate_mode, int32_t *k0, int32_t *k2);
int aacenc_sbr_master_table(uint8_t *table, int32_t *count, int32_t k0, int32_t k2, int32_t freq_scale,
                            int32_t alter_scale);
int aacenc_sbr_update_freq_tables(aacenc_sbr_t *s, aacenc_sbr_header_t *h, int32_t qmf_bands);
int32_t aacenc_log2_q16(uint64_t x);

// Parametric-stereo data (extension identifier and data) into b; returns
// the bits written.
int32_t aacenc_ps_write(aacenc_ps_t *ps, aacenc_bitbuf_t *b, int32_t header_forced);

// Frame.
void aacenc_sbr_qmf_analysis(aacenc_sbr_channel_t *ch, const int16_t *in, int32_t stride);
// One slot of the QMF analysis: 64 new samples into the channel's state,
// 64 complex band samples out.
void aacenc_sbr_qmf_slot(int16_t *state, const int16_t *in, int32_t stride, int64_t *re, int64_t *im);
int aacenc_sbr_encode_frame(aacenc_sbr_t *s, const int16_t *in, int32_t stride, int32_t *payload_bytes,
                            uint8_t *payload, int32_t force_header);
uint32_t aacenc_sbr_crc10(const uint8_t *bytes, int32_t first_bit, int32_t bits);

// Transient detection and frame splitting.
void aacenc_sbr_tran_setup(aacenc_sbr_tran_det_t *d, const aacenc_sbr_config_t *c, int32_t sbr_rate);
int32_t aacenc_sbr_split_threshold(const aacenc_sbr_config_t *c, int32_t sbr_rate);
void aacenc_sbr_transient_detect(int32_t *const *rows, int32_t exp_prev, int32_t exp_cur,
                                 aacenc_sbr_tran_det_t *d, int32_t kx, int32_t usb, int32_t *tran,
                                 int32_t time_step);
void aacenc_sbr_frame_split(int32_t *const *rows, int32_t exp_prev, int32_t exp_cur, aacenc_sbr_tran_det_t *d,
                            const uint8_t *high, int32_t n_high, int32_t time_step, int32_t rows_per_frame,
                            int32_t *tran, int32_t *band_energy);
// The transient information of a pair that shares one grid (position and
// flag, or split decision and 0, per channel): both take the earlier
// transient, a transient of either channel, or the larger split decision.
void aacenc_sbr_agree_transients(int32_t *left, int32_t *right);
// The 64-bit slot-pair energies of this frame into the second half of the
// channel's ring, with the frame's exponent; and the ring's rotation.
void aacenc_sbr_energy_rows(aacenc_sbr_channel_t *ch);
void aacenc_sbr_energy_rotate(aacenc_sbr_channel_t *ch);

// Time grid.
void aacenc_sbr_grid_setup(aacenc_sbr_grid_gen_t *g, const aacenc_sbr_config_t *c);
const aacenc_sbr_frame_info_t *aacenc_sbr_grid_generate(aacenc_sbr_grid_gen_t *g, const int32_t *tran,
                                                        const int32_t *pattern, int32_t *scratch);
int32_t aacenc_sbr_fill_before(int32_t *bord, int32_t *res, int32_t *n, int32_t start, int32_t min_fill);
int32_t aacenc_sbr_fill_after(int32_t *bord, int32_t *res, int32_t *n, int32_t start, int32_t dmax,
                              int32_t min_fill, int32_t *rest_out);
void aacenc_sbr_fill_special(aacenc_sbr_grid_gen_t *g, int32_t *bord, int32_t *res, int32_t *n, int32_t rest);
int32_t aacenc_sbr_fill_between(aacenc_sbr_grid_gen_t *g, int32_t *bord, int32_t *res, int32_t *n);
// Grid fields of frame class cls from borders b[0..L] (b[0] the frame's
// start, b[L] its end) and resolutions r[1..L] (of the envelope ending at
// each border); tb is the transient border or -1.
void aacenc_sbr_grid_signal(aacenc_sbr_grid_t *gr, int32_t cls, int32_t *b, int32_t *r, int32_t L,
                            int32_t tb);
int aacenc_sbr_grid_to_frame_info(const aacenc_sbr_grid_t *grid, aacenc_sbr_frame_info_t *f);
int32_t aacenc_sbr_write_grid(aacenc_bitbuf_t *b, const aacenc_sbr_grid_t *grid);
// Envelope value (0..127 at 1.5 dB, 0..63 at 3 dB) of a mean slot-pair
// band energy.
int32_t aacenc_sbr_quantise_energy(uint64_t mean, int32_t amp_res);
// Delta coding of one channel's envelopes and noise levels in time or
// frequency direction (balance books when the channel carries a coupled
// pair's balance); the header frame codes in frequency direction.
void aacenc_sbr_code_channel(aacenc_sbr_t *s, aacenc_sbr_channel_t *ch, int32_t header);
// Bits of the channel pair element as it would be written now.
int32_t aacenc_sbr_count_cpe_bits(aacenc_sbr_t *s);

// Coupled stereo. Selects the books of an amplitude resolution (0 1.5 dB,
// 1 3 dB) for an envelope and a noise coder and clears their history;
// returns 1 for another resolution.
int aacenc_sbr_set_huffman(aacenc_sbr_coder_t *env, aacenc_sbr_coder_t *noise, int32_t amp_res);
// Level and balance values of the pair's envelopes from both channels'
// band energies (their shared grid and the left channel's resolution);
// returns the largest distance of a balance from its table entry.
int32_t aacenc_sbr_couple_envelope(const aacenc_sbr_t *s, const aacenc_sbr_channel_t *l,
                                   const aacenc_sbr_channel_t *r,
                                   int32_t level[AACENC_SBR_MAX_ENV][AACENC_SBR_MAX_BANDS],
                                   int32_t balance[AACENC_SBR_MAX_ENV][AACENC_SBR_MAX_BANDS]);
// Level and balance of n noise-floor values (noise-to-signal ratios, Q31).
void aacenc_sbr_couple_noise(int32_t *level, int32_t *balance, const int32_t *left, const int32_t *right,
                             int32_t n);
// Envelope and noise coding of the frame's channels in the stereo mode's
// way (mode 3: independent and coupled tried, the fewer bits kept; equal
// counts keep independent). A coupled frame with a step that has no code
// word here (3 dB balance) is coded independently. Returns the coupling
// flag.
int32_t aacenc_sbr_code_stereo(aacenc_sbr_t *s, int32_t header);
// Patches of the copy-up and the band map (target band -> source band).
int aacenc_sbr_patches(aacenc_sbr_patches_t *p, uint8_t *band_map, int32_t patch_source, int32_t kx,
                       int32_t guard_width, const uint8_t *master, int32_t n_master, int32_t fs,
                       int32_t qmf_bands, int32_t offset_base);

// Tonality analysis.
int32_t aacenc_mul_div(int32_t a, int32_t b, int32_t c);
// Set-up of a channel's tonality state from the configuration.
int aacenc_sbr_ton_setup(aacenc_sbr_ton_t *t, const aacenc_sbr_t *s, const aacenc_sbr_config_t *c);
void aacenc_sbr_tonality_quotas(aacenc_sbr_ton_t *t, const int32_t (*re)[64], const int32_t (*im)[64],
                                int32_t usb, int32_t qmf_exp);
void aacenc_sbr_invf_detect(aacenc_sbr_ton_t *t, int32_t *invf, int32_t transient_next);
void aacenc_sbr_missing_harmonics(aacenc_sbr_ton_t *t, const aacenc_sbr_frame_info_t *f,
                                  int32_t *add_harmonic, uint8_t *vector, int8_t *comp,
                                  const aacenc_sbr_tran_info_t *tran, const uint8_t *high, int32_t n_high);
// One block's detections (1 per band) from its quotas, tonality
// differences (Q11) and flatness values (Q31) of input and copy.
void aacenc_sbr_mh_detect_block(aacenc_sbr_mh_t *mh, const int32_t *quota, const int32_t *diff,
                                const int32_t *flat_in, const int32_t *flat_copy, const uint8_t *high,
                                int32_t n_high, uint8_t *detected);
void aacenc_sbr_mh_transient_cleanup(aacenc_sbr_mh_t *mh, int32_t *quota, const uint8_t *high, int32_t n_high,
                                     uint8_t *detected);
void aacenc_sbr_noise_floor(aacenc_sbr_ton_t *t, const aacenc_sbr_frame_info_t *f,
                            int32_t (*levels)[AACENC_SBR_MAX_NOISE], int32_t add_harmonic,
                            const uint8_t *vector, const uint8_t *high, int32_t n_high);
void aacenc_sbr_tonality_correction(aacenc_sbr_ton_t *t, int32_t *invf, const aacenc_sbr_frame_info_t *f,
                                    int32_t (*levels)[AACENC_SBR_MAX_NOISE], int32_t *add_harmonic,
                                    uint8_t *vector, int8_t *comp, const aacenc_sbr_tran_info_t *tran,
                                    const uint8_t *high, int32_t n_high, int32_t mh_mode);
// Lowers high-resolution envelope values by the compensation steps (a per
// step: 2 at 1.5 dB, 1 at 3 dB); no value goes below 0.
void aacenc_sbr_env_compensate(int32_t *values, const int8_t *comp, int32_t n_high, int32_t a);
// Noise-floor level (Q31) to its 0..30 code.
int32_t aacenc_sbr_noise_value(int32_t level);

extern const int16_t aacenc_sbr_qmf_window[640];
extern const int16_t aacenc_sbr_cos512[512];
