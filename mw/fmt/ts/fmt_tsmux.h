// The transport-stream multiplexing core shared by the AVCHD muxer (192-byte
// source packets, clip information) and the TS muxer (188-byte packets,
// GPS tracks): the format-wide record, the instance, the packetizers and
// the process loop over the buffer model and scheduler.
#pragma once

#include <stdint.h>

#include "iav/obj/iavobj.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/ts/fmt_avchd_cpi.h"
#include "mw/fmt/ts/fmt_ts_layout.h"
#include "mw/fmt/ts/fmt_ts_model.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TSMUX_MAX_INST 2
#define TSMUX_TEMP_BUF_SIZE 36096u  // 188 source packets or 192 transport packets

// What the AVCHD muxer keeps in its index for the recovery of a clip whose
// recording never closed: the format context at offset 0 and the clip's
// transport rate and clip values at 1536 (the EP tables spill from 2048 on).
#define AVCHDMUX_IDX_CTX 0u
#define AVCHDMUX_IDX_CTX_SLOT 1536u
#define AVCHDMUX_IDX_REC 1536u
#define AVCHDMUX_IDX_REC_SLOT 512u
#define AVCHDMUX_REC_MAGIC 0x41565243u  // "AVRC"
typedef struct avchdmux_recovery {
  uint32_t magic;
  uint32_t ts_rate;  // bit/s
  avchd_clip_info_t clip;
} avchdmux_recovery_t;
#define TSMUX_PARAM_WORDS 9
// The frame count of a process call that drains every pending frame (the
// end of the stream, or the pause of a recording).
#define TSMUX_COUNT_ALL 0xffffu

// Parameters of the format (set 0xB300800D).
#define TSMUX_SET_PARAMS 0xb300800du
#define TSMUX_GET_PARAM 0xb300800eu
#define TSMUX_SET_NULL_PACKETS 0xb300800fu
#define TSMUX_SET_GPS_TAGID 0xb3008026u
#define TSMUX_SET_GPS_PID 0xb3008027u

// Per elementary stream.
typedef struct tsmux_par {
  uint8_t in_use;
  uint8_t is_video;
  uint8_t slot;
  uint8_t pes_complete;  // 1: the next packet starts a new PES
  uint32_t obj;          // bit-stream object
  uint32_t pic_kind;     // type << 16 | field flag
  const uint8_t *payload;
  uint32_t remaining;
  uint32_t cc;
  uint32_t pes_size;
  uint32_t pes_spn;
  uint32_t pad0;
  uint64_t pes_pts;
  uint32_t packets;
  uint32_t frame_no;  // descriptor number of the current frame
  bits_info_t *desc;  // its descriptor, marked consumed when written
  uint32_t hdr_len;
  uint8_t hdr[24];
} tsmux_par_t;

// A table (PAT, PMT, SIT, PCR).
typedef struct tsmux_table {
  uint32_t interval;  // 27 MHz ticks
  uint32_t cc;
  uint64_t next;  // due time
  uint32_t packets;
  uint32_t pad0;
} tsmux_table_t;

// A GPS track of the TS muxer.
typedef struct tsmux_misc {
  uint8_t in_use;
  uint8_t track;  // index of the context's extra track
  uint16_t pes_complete;
  uint32_t interval;  // 27 MHz
  uint64_t next;      // due time of the next packet
  // Where the next frame is due when the track keeps up: one interval a
  // frame from the first. A next send time past it (frames that were not
  // there when due) is the track running behind: its backlog goes out at once.
  uint64_t sched;
  uint64_t pts;  // 90 kHz
  uint32_t cc;
  uint32_t packets;
  uint32_t obj;
  uint32_t frames;
  uint32_t frame_dur;  // 90 kHz
  uint32_t remaining;
  const uint8_t *payload;
  bits_info_t *desc;
} tsmux_misc_t;

typedef struct tsmux_ctx {
  uint16_t index;
  uint16_t in_use;
  uint8_t avchd;         // 1: AVCHD muxer, 0: TS muxer
  uint8_t null_packets;  // TS: write null packets when nothing is due
  uint8_t pad0[2];
  uint32_t null_count;  // null packets written
  uint32_t params[TSMUX_PARAM_WORDS];
  ts_model_t model;
  tsmux_par_t video, audio;
  tsmux_table_t pat, pmt, sit, pcr;
  tsmux_misc_t gps[TS_GPS_MAX];
  uint32_t gps_count;
  ts_pmt_desc_t pmt_desc;
  double vdelta;  // video frame duration, 90 kHz
  double adur;    // audio frame duration, 90 kHz
  double start_offset;
  uint64_t vdts0, adts0;  // DTS bases of the file
  uint32_t pts_offset;
  uint32_t pad3;
  uint64_t pts_base;  // added to every video PTS of the file
  uint32_t pktcnt;    // packets written
  uint32_t vframes, aframes;
  uint32_t aframe_index;
  uint32_t budget;
  uint32_t end_flag;
  uint32_t first_pes_done;
  uint64_t last_pes_pts;
  uint64_t max_pts;  // of the pictures written: the last one shown
  // A field pair half written: the first field's packet, PTS and type.
  uint32_t half_pair;
  uint32_t pair_spn;
  uint64_t pair_pts;
  uint32_t pair_type;
  uint32_t pad2;
  avchd_ep_map_t ep;
  uint8_t *ep_buf;
  uint8_t index_open;
  uint8_t pad1[3];
  avchd_clip_info_t clip;
  const mw_stream_ops_t *cpi_ops;  // the main stream's implementation at open
  uint16_t cpi_name[160];
} tsmux_ctx_t;

// Where the last file a variant closed left its time line: the packet
// clock and the next video and audio DTS (90 kHz). A continuing file of
// the recording goes on from them, so that its decoding times follow the
// clock as they did in the file before.
typedef struct tsmux_carry {
  uint64_t clock;
  uint64_t vdts, adts;
} tsmux_carry_t;

// The format-wide record shared by both muxers: only one of them is
// initialised, and one file at a time is muxed (the packet buffer is one).
typedef struct tsmux_desc {
  fmt_inst_desc_t d;
  uint8_t *stuffing;
  uint8_t *temp_buf;
  uint32_t temp_buf_pos;
  uint32_t params[TSMUX_PARAM_WORDS];
  uint16_t gps_pid;
  uint16_t gps_type;
  tsmux_carry_t carry_avchd, carry_ts;
} tsmux_desc_t;

extern tsmux_desc_t G_vexa_fmt_ts;

int fmt_avchdmux_init(void);
int fmt_tsmux_init(void);
int fmt_tsmux_set(void *h, uint32_t param, uint32_t value);
int fmt_tsmux_get(void *h, uint32_t param, uint32_t *value);
int fmt_avchdmux_open(void *h);
int fmt_tsmux_open(void *h);
int fmt_avchdmux_close(void *h);
int fmt_tsmux_close(void *h);
int fmt_avchdmux_process(void *h, uint32_t mode, uint32_t count, uint32_t a2);
int fmt_tsmux_process(void *h, uint32_t mode, uint32_t count, uint32_t a2);
int fmt_avchdmux_func(uint32_t cmd, uint32_t arg);
int fmt_tsmux_func(uint32_t cmd, uint32_t arg);
int fmt_rttsmux_func(uint32_t cmd, uint32_t arg);

// The clip information file name of an AVCHD clip: "\STREAM\" becomes
// "\CLIPINF\" and the extension "CPI". -1 when the name has no extension.
int avchd_cpi_name_of(const uint16_t *clip, uint16_t *out, uint32_t out_len);

// Core pieces the two variants share (fmt_tsmux_core.cpp).
tsmux_ctx_t *tsmux_take_instance(const char *too_many);
void tsmux_release(tsmux_ctx_t *in);
int tsmux_flush(ctx_format_t *c);
int tsmux_start(tsmux_ctx_t *in, ctx_format_t *c);
// Keeps where a closing file's time line ended, for a continuing file.
void tsmux_save_carry(const tsmux_ctx_t *in, tsmux_carry_t *carry);
int tsmux_loop(tsmux_ctx_t *in, ctx_format_t *c, uint32_t count);
int tsmux_write_table(tsmux_ctx_t *in, ctx_format_t *c, int slot);
// The open of both variants on an instance taken by the caller (given)
// or from the shared pool; tag names the muxer in the messages.
int tsmux_open_common(void *h, bool avchd, tsmux_ctx_t *given, const char *tag);
// The real-time muxer's loop: a packet in every slot, null when nothing is due.
int tsmux_rt_loop(tsmux_ctx_t *in, ctx_format_t *c, uint32_t count);

#ifdef __cplusplus
}
#endif
