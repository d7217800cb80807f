// Transport-stream packets as this system writes them: the packet-buffer
// writers, PAT, PMT (AVCHD and TS forms), SIT, PCR, null and end-of-stream
// packets, PES headers and the packetization of a PES payload. Every
// multi-byte field is big-endian.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TS_PACKET_SIZE 188u
#define TS_SOURCE_PACKET_SIZE 192u  // arrival header + transport packet
#define TS_PAYLOAD_SIZE 184u
#define TS_SYNC_BYTE 0x47u
#define TS_ALIGN_PACKETS 32u  // an AVCHD clip ends on 32 source packets (6144 bytes)

#define TS_PID_PAT 0x0000u
#define TS_PID_SIT 0x001fu
#define TS_PID_PMT 0x0100u
#define TS_PID_PCR 0x1001u
#define TS_PID_VIDEO 0x1011u
#define TS_PID_AUDIO 0x1100u
#define TS_PID_GPS_DEFAULT 0x1600u
#define TS_PID_NULL 0x1fffu
#define TS_GPS_TYPE_DEFAULT 0xa0u

#define TS_STREAM_TYPE_H264 0x1bu
#define TS_STREAM_TYPE_AC3 0x81u
#define TS_STREAM_TYPE_LPCM 0x80u
#define TS_STREAM_TYPE_AAC 0x0fu

// Audio types of the context.
#define TS_AUDIO_NONE 0u
#define TS_AUDIO_LPCM 1u
#define TS_AUDIO_AAC 0xffu
#define TS_AUDIO_AC3 0x2000u

#define TS_GPS_MAX 4u
#define TS_GPS_FORMAT 0x67707320u  // 'gps '

// The packet buffer: every packet is assembled at pos; the writers refuse
// (-1, nothing written) what does not fit in size.
typedef struct ts_buf {
  uint8_t *base;
  uint32_t size;
  uint32_t pos;
} ts_buf_t;

int ts_put8(ts_buf_t *b, uint32_t v);
int ts_put16(ts_buf_t *b, uint32_t v);
int ts_put32(ts_buf_t *b, uint32_t v);
int ts_put_bytes(ts_buf_t *b, const void *src, uint32_t n);
int ts_put_fill(ts_buf_t *b, uint8_t v, uint32_t n);

// The arrival header of a source packet: the low 30 bits of the clock.
int ts_write_arrival(ts_buf_t *b, uint64_t clock27);

// What the PMT describes.
typedef struct ts_pmt_desc {
  uint8_t ts_form;         // 1: the TS muxer's form (GOP values, frame count, GPS)
  uint8_t caption;         // the closed-caption descriptor
  uint8_t has_video;       // 0: no video entry
  uint8_t video_format;    // avchd_video_format_code
  uint8_t frame_rate;      // avchd_frame_rate_code
  uint8_t aspect_16_9;     // 1: 16:9, else 4:3
  uint8_t gop_m, gop_n;    // TS form: distance of reference pictures, GOP length
  uint8_t hierarchy, idr;  // TS form: GOP hierarchy, IDR interval
  uint16_t pad0;
  uint32_t frame_count;  // TS form: video frames of the file (0 while recording)
  uint32_t audio_type;   // TS_AUDIO_*
  uint32_t audio_rate;
  uint32_t audio_channels;
  uint32_t gps_count;  // TS form: GPS entries
  uint16_t gps_type;
  uint16_t gps_pid[TS_GPS_MAX];
  uint16_t pad1;
  uint32_t gps_interval[TS_GPS_MAX];  // send interval, 27 MHz ticks
} ts_pmt_desc_t;

// One table packet each (188 bytes), cc = the PID's continuity counter.
int ts_write_pat(ts_buf_t *b, uint32_t cc);
int ts_write_sit(ts_buf_t *b, uint32_t cc);
int ts_write_pmt(ts_buf_t *b, const ts_pmt_desc_t *d, uint32_t cc);
// The PMT's section_length for d.
uint32_t ts_pmt_section_length(const ts_pmt_desc_t *d);
// Offset of the frame count in the PMT packet (TS form), from the packet's
// first byte; with the PMT as the file's second packet the file offset is
// TS_PACKET_SIZE more. ts_pmt_recrc rewrites the section's CRC in a PMT
// packet after such a change.
uint32_t ts_pmt_frame_count_offset(const ts_pmt_desc_t *d);
void ts_pmt_recrc(uint8_t *packet);
// PCR packet at the 27 MHz clock (base = T / 300, extension = T % 300).
int ts_write_pcr(ts_buf_t *b, uint64_t clock27);
int ts_write_null(ts_buf_t *b);
// End of stream on the video PID with its current counter (not advanced).
int ts_write_end(ts_buf_t *b, uint32_t video_cc);

// The 5-byte time stamp with its prefix nibble (2 PTS alone, 3 PTS before a
// DTS, 1 that DTS); v in 90 kHz, 33 bits used.
void ts_put_timestamp(uint8_t *out, uint32_t prefix, uint64_t v);
uint64_t ts_get_timestamp(const uint8_t *in);

// PES headers into out (at least 24 bytes): the header size.
// Video: a DTS only when it differs from the PTS by more than 499 ticks.
uint32_t ts_pes_video_header(uint8_t *out, uint64_t pts, uint64_t dts);
// Audio of type TS_AUDIO_*: AC-3, LPCM, AAC (with its ADTS header for
// payload bytes at rate and channels); 0 for another type.
uint32_t ts_pes_audio_header(uint8_t *out, uint32_t audio_type, uint64_t pts, uint32_t payload, uint32_t rate,
                             uint32_t channels);
uint32_t ts_pes_gps_header(uint8_t *out, uint64_t pts, uint32_t payload);

// A ring the payload is copied from: [base, limit), wrapping to base.
typedef struct ts_ring {
  const uint8_t *base;
  const uint8_t *limit;
} ts_ring_t;

// One PES packet: header (hdr_len bytes, only in the packet that starts
// the PES) and n payload bytes from *src in ring, stuffed in front of the
// payload with an adaptation field up to 188 bytes. *src moves on by n.
// start: payload_unit_start_indicator; priority: transport_priority.
// hdr_len + n must not exceed 184: -1 then, else 0.
int ts_write_pes_packet(ts_buf_t *b, uint32_t pid, uint32_t cc, uint32_t start, uint32_t priority,
                        const uint8_t *hdr, uint32_t hdr_len, const uint8_t **src, const ts_ring_t *ring,
                        uint32_t n);

#ifdef __cplusplus
}
#endif
