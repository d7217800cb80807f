// The custom muxer: raw frames to a stream that packs them itself, each
// announced by a frame-information record through the stream's set slot.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CUSTOMMUX_KIND_AUDIO 0u
#define CUSTOMMUX_KIND_VIDEO 1u
#define CUSTOMMUX_KIND_PICTURE 2u
#define CUSTOMMUX_KIND_SECOND 3u

// Passed by address with MW_STREAM_IO_DESC before each write.
typedef struct custommux_frame_info {
  uint32_t kind;          // CUSTOMMUX_KIND_*
  uint32_t frame_number;  // word 0 of the descriptor
  uint32_t time_stamp;    // 90 kHz PTS of video, the audio DTS, 0 for sound handles
  uint32_t size_type;     // word 3 of the descriptor
  uint32_t bits;          // the frame's first byte
  uint32_t ring_base;     // the ring that holds it: [base, limit)
  uint32_t ring_limit;
} custommux_frame_info_t;
static_assert(sizeof(custommux_frame_info_t) == 28, "the frame information is 28 bytes");

#ifdef __cplusplus
}
#endif
