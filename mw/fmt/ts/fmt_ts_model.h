// The decoder-side buffer model of the transport-stream muxers and the
// packet scheduler: per elementary stream a transport buffer, a main
// buffer (video) and an elementary buffer emptied at decoding times; from
// them the earliest 27 MHz clock time of each stream's next packet, and per
// packet slot the table, stream or GPS track that is due.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TS_NEVER UINT64_MAX
#define TS_QUEUE_LEN 128u
#define TS_TB_SIZE 512u     // transport buffer, bytes
#define TS_MB_LIMIT 40000u  // main buffer fill that is reported
#define TS_STATE_RUN 0      // stream states
#define TS_STATE_END (-1)
#define TS_STATE_NO_FRAME (-3)
#define TS_STATE_LIMIT (-4)
#define TS_PAYLOAD_BYTES 184u  // payload of one transport packet

// Decoding-time queue: one entry (removal time DTS x 300, size) per
// queued access unit.
typedef struct ts_dts_queue {
  uint64_t time[TS_QUEUE_LEN];
  uint32_t size[TS_QUEUE_LEN];
  uint16_t wr, rd;
} ts_dts_queue_t;

typedef struct ts_es_model {
  uint8_t present;
  uint8_t is_video;
  uint16_t reported;   // TS_REPORT_*: the excursions printed while they last
  int32_t state;       // TS_STATE_*
  uint64_t next_send;  // TS_NEVER: never
  ts_dts_queue_t q;
  int32_t eb_fill;  // payload bytes written less removed access units
  uint32_t eb_size;
  uint32_t tb_fill;  // bytes
  uint32_t tb_leak;  // bits per packet period
  uint32_t mb_fill;  // video only
  uint32_t mb_leak;
} ts_es_model_t;

// A buffer excursion of the model is printed when it begins, not at every
// packet slot while it lasts.
#define TS_REPORT_UNDER 0x1u
#define TS_REPORT_OVER 0x2u
#define TS_REPORT_LIMIT 0x4u  // the video transport or main buffer above its limit ("!!!")

typedef struct ts_model {
  uint64_t clock;     // 27 MHz packet clock T
  uint32_t period;    // packet period P, ticks
  uint32_t frac;      // its fraction, per mille
  int32_t acc;        // per-mille accumulator
  uint32_t max_lead;  // most a packet may lead its decoding time, ticks
  uint32_t pkt_size;  // S: 188 plain TS, 192 AVCHD
  uint32_t pad0;
  ts_es_model_t video, audio;
} ts_model_t;

// P and its fraction for transport rate R: floor(27 MHz x 1504 / R); the
// NTSC-rate HD case (tick 6006 at 1080/1088 lines, 3003 at 720) one tick
// more with a fraction of 504 per mille.
void ts_model_period(ts_model_t *m, uint32_t rate, uint32_t frame_tick, uint32_t height);
// Leak rates of both streams (bit/s: transport R, video Rv, audio Ra).
void ts_model_leaks(ts_model_t *m, uint32_t rate, uint32_t video_rate, uint32_t audio_rate, uint32_t height);
// Queues an access unit of a stream: -1 when its queue is full.
int ts_model_queue(ts_es_model_t *s, uint64_t removal, uint32_t size);
// The step after every packet slot: clock, removals, checks, drains.
void ts_model_step(ts_model_t *m);
// Recomputes s's next send time; dts27 = its current DTS x 300.
void ts_model_next_send(ts_model_t *m, ts_es_model_t *s, uint64_t dts27);

// The scheduler's view of the tables and GPS tracks.
#define TS_SLOT_NONE (-1)
#define TS_SLOT_VIDEO 0
#define TS_SLOT_AUDIO 1
#define TS_SLOT_PAT 2
#define TS_SLOT_PMT 3
#define TS_SLOT_PCR 4
#define TS_SLOT_SIT 5
#define TS_SLOT_GPS 6  // + record index
typedef struct ts_sched_in {
  uint64_t pcr, pat, pmt, sit;  // next due times, TS_NEVER: absent
  uint32_t gps_count;
  uint32_t pad0;
  uint64_t gps[4];
} ts_sched_in_t;
// The slot due now, or TS_SLOT_NONE.
int ts_schedule(const ts_model_t *m, const ts_sched_in_t *in);

#ifdef __cplusplus
}
#endif
