// AAC encoder (AAC-LC, HE-AAC with SBR, HE-AAC v2 with parametric stereo):
// the front end's request check, memory query, open, re-configuration and
// per-frame entry. The library computes in fixed point
// and keeps every record in the three memory areas the caller hands in.
#pragma once

#include <cstdint>

// Result codes of the check, the memory query, the open and the frame.
enum {
  AACENC_OK = 0,
  AACENC_ERR_HANDLE = 1,    // missing memory or handle, or a core set-up error
  AACENC_ERR_FRAME = 2,     // the frame could not be coded; nothing was delivered
  AACENC_ERR_RATE = 3,      // unsupported sample rate
  AACENC_ERR_CHANNELS = 4,  // channel count not 1 or 2
  AACENC_ERR_BITRATE = 5,   // bit rate out of range
  AACENC_ERR_PROFILE = 6,   // profile, flag or quality value not supported
};

enum { AACENC_PROFILE_LC = 0, AACENC_PROFILE_SBR = 1, AACENC_PROFILE_SBR_PS = 3 };

// Memory areas handed in by the front end.
struct aacenc_mem_record_t {
  void *scratch_a;
  void *scratch_b;
  void *instance;
};

// Output of one frame: the bytes go to buf from start_bit on; the encoder
// sets end_bit = start_bit + 8 x the bytes of the frame.
struct aacenc_out_record_t {
  uint8_t *buf;
  int32_t size;
  int32_t start_bit;
  int32_t end_bit;
};

// The fifteen configuration words.
struct aacenc_config_t {
  int32_t sample_rate;
  int32_t bit_rate;
  int32_t channels_in;
  int32_t channels_out;
  int32_t bandwidth;
  int32_t dual_mono;
  int32_t tns_enable;
  int32_t adts_enable;
  int32_t crc_enable;
  int32_t reserved9;
  int32_t reserved10;
  int32_t adif_word11;
  int32_t adif_word12;
  int32_t stereo_prepro_off;
  int32_t scf_search_level;
};
static_assert(sizeof(aacenc_config_t) == 60, "fifteen words");

struct aacenc_anc_config_t {
  int32_t enable;
  int32_t mode;
  int32_t rate;
};

struct aacenc_core_t;

// Area sizes of an instance in 32-bit words (scratch A, scratch B, instance).
enum {
  AACENC_SCRATCH_A_BYTES = 4096,
  AACENC_SCRATCH_B_BYTES = 49152,
  AACENC_INSTANCE_BYTES = 84312,
};

// Checks a request: 0, or 3, 4, 5, 6 as the result codes say.
int aacenc_check_request(int32_t sample_rate, int32_t channels, int32_t bit_rate, int32_t profile);

// Sizes of the three areas (scratch A, scratch B, instance) in 32-bit words.
int aacenc_get_mem_size(int32_t sample_rate, int32_t channels, int32_t bit_rate, int32_t profile,
                        uint32_t words_out[3]);

// Opens an instance in the caller's areas. The areas are those of
// aacenc_get_mem_size or the fixed sizes above. Options: adts (1 writes an
// ADTS header in every frame) and crc (protects it) come through `transport`:
// bit 0 ADTS, bit 1 CRC.
int aacenc_open(aacenc_mem_record_t *mem, int32_t sample_rate, int32_t channels, int32_t bit_rate,
                int32_t profile, int32_t alt_tuning, int32_t tns, int32_t quality, int32_t transport);
int aacenc_reconfigure(aacenc_mem_record_t *mem, int32_t sample_rate, int32_t channels, int32_t bit_rate,
                       int32_t profile, int32_t alt_tuning, int32_t tns, int32_t quality);

// Encodes one frame of 1024 interleaved sample pairs (2048 in the SBR
// profiles; left, right; with one channel the left slots carry it).
// Returns 0, 1 for a missing argument or 2 when the frame could not be
// coded (end_bit = start_bit then).
int aacenc_encode(aacenc_mem_record_t *mem, const int16_t *pcm, aacenc_out_record_t *out,
                  int32_t reserved_bits);

// Read-only queries on the core: bit-reservoir total and channel count.
int32_t aacenc_reservoir_total(const aacenc_mem_record_t *mem);
int32_t aacenc_channel_count(const aacenc_mem_record_t *mem);

// Front-end queries of the codec cell: always 0; the core's statistics.
int aacenc_is_ok();
struct aacenc_stats_t {
  int32_t reservoir_total;  // bits in the bit reservoir
  int32_t channels;
};
aacenc_stats_t aacenc_stats(const aacenc_mem_record_t *mem);

// The stream configuration record of the transport writers (168 bytes):
// type word, channel byte, the rate twice, frame length and flags.
struct aacenc_stream_config_t {
  int32_t type;
  uint8_t channels;
  uint8_t pad[3];
  int32_t sample_rate;
  int32_t core_rate;
  int32_t frame_len;
  int32_t flags;
  uint8_t rest[144];
};
static_assert(sizeof(aacenc_stream_config_t) == 168, "the configuration is 168 bytes");
// Clears the configuration and sets its defaults: type 2, the channel byte,
// the rate twice, frame length 1024, flags 0.
void aacenc_default_config(aacenc_stream_config_t *cfg, int32_t rate, uint8_t channels);
