// The sound context: what the sound formats (the WAV muxer, the WAV, AAC,
// AC-3 and MP3 demuxers) and the format cache's sound records share.
#pragma once

#include <stdint.h>

#include "mw/fmt/fmt_cache.h"
#include "mw/fmt/fmt_demux.h"
#include "mw/mw_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

// Audio types of the muxer side (the recorder's sound context).
#define FMT_SOUND_PCM 1u
#define FMT_SOUND_IMA_ADPCM 17u
// Audio type codes of the audio pipeline (the demuxers' results).
#define FMT_ADEC_PCM 0x00u
#define FMT_ADEC_AAC 0x20u
#define FMT_ADEC_MPA 0x30u
#define FMT_ADEC_AC3 0x50u
#define FMT_ADEC_IMA 0x60u
#define FMT_SOUND_CHUNK 4096u  // the decoder's read size for every sound type

#define FMT_IMA_SAMPLES_PER_BLOCK 2041u
#define FMT_IMA_BLOCK_PER_CHANNEL 1024u

// process(): what the demuxers do.
#define FMT_AUDDEMUX_PARSE 1u
#define FMT_AUDDEMUX_FORWARD 5u
#define FMT_AUDDEMUX_END 15u
#define FMT_AUDDEMUX_BACK 0xc000080du

// Muxer results of process beyond 0 and -1.
#define FMT_WAVMUX_NO_FRAME (-2)
#define FMT_WAVMUX_FULL (-3)
#define FMT_WAVMUX_EOS (-6)

// The sound context (a format handle of kind FMT_KIND_SOUND): the record
// head of the format cache, the stream pair, the audio ring with the
// demuxers' feed state, and the facts of the sound.
typedef struct fmt_sound_ctx {
  fmt_media_rec_t head;               // kind FMT_KIND_SOUND, name, size, parsed, valid
  const mw_stream_ops_t *stream_ops;  // muxer: the sink; demuxer: the source
  ctx_stream_t *stream;
  fmt_auddemux_ctx_t feed;  // the audio ring (the encoder's or the decoder's) and the feed
  uint32_t audio_type;      // muxer: FMT_SOUND_*; demuxer: FMT_ADEC_*
  uint32_t channels;
  uint32_t sample_rate;
  uint8_t bits_per_sample;
  uint8_t aac_kind;  // 1 ADIF, 2 ADTS
  uint8_t vbr;       // the bit rate varies
  uint8_t pad0;
  uint32_t size_limit;   // KB, 0 = none; all ones once reached
  uint32_t bit_rate;     // WAV and AC-3 bits per second, MP3 kbit/s, ADIF as stored
  int32_t duration_ms;   // -1 unknown
  uint32_t block_align;  // WAV
  uint32_t samples_per_block;
  uint32_t data_size;     // WAV: the data chunk's size
  uint32_t chunk_index;   // demuxer: chunks fed from the data start
  int32_t end_marker[2];  // demuxer: both -1 once the end of the data went
} fmt_sound_ctx_t;
static_assert(sizeof(fmt_sound_ctx_t) <= FMT_CACHE_AUDIO_SIZE, "the sound context fits a cache entry");

// A sound file's facts (MW_FMT_GET_FILE_INFO with type FMT_INFO_AUDIO).
typedef struct fmt_audio_info {
  int32_t type;         // FMT_INFO_AUDIO
  uint32_t audio_type;  // FMT_ADEC_*
  uint32_t sample_rate;
  uint32_t channels;
  uint32_t bit_rate;
  int32_t duration_ms;  // -1 unknown
} fmt_audio_info_t;

// A sound file's facts from its cache record, parsed by the request's
// format when needed: 0, or -1 (printed) for a file not valid or of a type
// the decoder cannot play.
struct fmt_info_req;
int fmt_get_audio_info(const struct fmt_info_req *req);

#ifdef __cplusplus
}
#endif
