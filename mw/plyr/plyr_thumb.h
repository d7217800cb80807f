// Thumbnail pipe: index pages of small pictures, one per file, each decoded
// by the DSP straight into its cell of the display's multi-scene layout.
// The record is shared by the flow side (states, open requests, redraws, in
// the FLOW CTRL task) and its demultiplexer (in the DeMux task).
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_disp.h"
#include "mw/fmt/fmt.h"
#include "mw/plyr/plyr.h"
#include "mw/plyr/plyr_thumb_demux.h"
#include "mw/plyr/plyr_window.h"

#define PLYR_THUMB_SLOTS 25
#define PLYR_THUMB_NAME 64

// Token of the decode status.
#define PLYR_TOKEN_THUMB 0x80u

// Decode status.
enum : uint32_t {
  PT_NONE = 0,
  PT_READY = 1,
  PT_OPENING = 2,
  PT_DONE = 3,
  PT_OPEN_FAILED = 4,
};

// Substitute state: what takes the place of the slots still to open.
enum : uint32_t {
  PT_SUB_NONE = 0,
  PT_SUB_FORCE_STOP = 1,
  PT_SUB_OPEN_FAIL = 2,
};

// Events to the application.
#define PT_EVT_PAGE_DONE 0x40040006u
#define PT_EVT_OPEN_FAIL 0x40040007u

// Flow commands (bits 16-23 ignored).
#define PT_CMD_OPEN 0xc000042du  // the open request block
#define PT_CMD_SET_TIME 0xc0000436u
#define PT_CMD_MOTION 0xc0000437u
#define PT_CMD_STOP 0xc0000435u
#define PT_CMD_VOUT_WAIT 0xc000040eu
#define PT_CMD_VOUT_DONE 0xc000040fu
#define PT_CMD_LAYER_DONE 0xc0000410u

// Function codes.
#define PT_FN_WAIT_VOUT 0xc0000200u
#define PT_FN_PIPE_STATE 0xc0000208u
#define PT_FN_STATUS 0xc0000209u
#define PT_FN_COLOUR 0xc0000215u
#define PT_FN_STOP_IMAGE 0xc0000216u
#define PT_FN_FORCE_STOP 0xc0000217u
#define PT_FN_FAIL_IMAGE 0xc0000218u
#define PT_FN_FORMAT 0xc0000219u
#define PT_FN_FIND_FORMAT 0xc000021bu
#define PT_FN_BUFFERS 0xc000021cu
#define PT_FN_LAYER_BEGIN 0xc000021du
#define PT_FN_VOUT_BEGIN 0xc000021eu

// Set and get codes.
#define PT_SET_FROM_MOVIE 0xc0008105u
#define PT_SET_FAST 0xc0008106u
#define PT_SET_INTERVAL 0xc0008107u

// Media types of the format registry that the page reads.
enum : int32_t {
  PT_MEDIA_MOV = 2,
  PT_MEDIA_MP4 = 3,
  PT_MEDIA_JPEG = 5,
  PT_MEDIA_THM = 16,
  PT_MEDIA_LIST = 17,
  PT_MEDIA_AVI = 25,
  PT_MEDIA_TS = 4096,
  PT_MEDIA_M2TS = 4098,
};

// Motion thumbnails.
#define PT_FN_CACHE 0xc0000227u  // add a file to the cache of saved thumbnails
#define PT_FN_JOB 0xc0000228u    // queue a motion job
#define PLYR_THUMB_ITEMS 9
#define PLYR_THUMB_ROUNDS 5
#define PLYR_THUMB_JOBS 5
#define PLYR_THUMB_CACHE 9

// Where an item stands in one round: units of 1/10,000 of the display's
// width and height.
typedef struct plyr_thumb_place {
  uint8_t slot;  // cache slot + 1; 0: found by name
  int32_t x, y, w, h;
  uint8_t redecode;  // decode the file again even when it is saved
  uint8_t step;      // 0-5: the sub-step of the round it is placed in
} plyr_thumb_place_t;

typedef struct plyr_thumb_job {
  uint8_t items;
  uint16_t name[PLYR_THUMB_ITEMS][PLYR_THUMB_NAME];
  uint8_t rounds;
  plyr_thumb_place_t place[PLYR_THUMB_ITEMS][PLYR_THUMB_ROUNDS];
  uint8_t main_picture[PLYR_THUMB_ITEMS];
  int32_t time[PLYR_THUMB_ITEMS];  // ms, -1 the movie's default
} plyr_thumb_job_t;
#ifdef __cplusplus
static_assert(sizeof(plyr_thumb_job_t) == 2284, "a motion job is 2,284 bytes");
#endif

// The 0xc0000227 request.
typedef struct plyr_thumb_cache_req {
  uint32_t slot;  // low byte; 0xff: chosen
  uint32_t orientation;
  uint16_t name[PLYR_THUMB_NAME];
  uint32_t main_picture;
  int32_t time;
  uint32_t word1, word2;
  uint32_t kept[3];
  uint32_t ratio;  // width per 1000 of height
} plyr_thumb_cache_req_t;

typedef struct plyr_thumb_cache {
  uint16_t name[PLYR_THUMB_NAME];
  uint32_t orientation;
  int32_t time;
  uint32_t main_picture;
  uint32_t word1, word2;
  uint32_t kept[3];
  uint32_t ratio;
  uint32_t attr;  // the file's size when it was cached
  uint8_t saved, in_use;
} plyr_thumb_cache_t;

// Source types of a multi-scene decode's scene.
#define PT_SRC_JPEG 0u
#define PT_SRC_H264 1u
#define PT_SRC_SAVED 3u  // a thumbnail the DSP saved

// The buffer parameters of 0xc000021c.
typedef struct plyr_thumb_buffers {
  uint32_t maximum;
  uint8_t reserve_a, reserve_b, pad[2];
  uint32_t base;
} plyr_thumb_buffers_t;

// One cell of the page: its file, how it is turned and read, and the coded
// picture kept in the bit-stream buffer for a redraw.
typedef struct plyr_thumb_slot {
  uint16_t name[PLYR_THUMB_NAME];
  uint32_t orientation;  // 0-15
  int32_t time;          // ms, -1 the default picture
  uint32_t src_addr, src_size;
  uint8_t h264;
  uint8_t has_src;
  plyr_window_t win;
} plyr_thumb_slot_t;

// The request being handled.
typedef struct plyr_thumb_req {
  const uint16_t *name;
  uint32_t id, count, orientation;
  int32_t time;
  uint32_t main_picture;
  uint32_t word1, word2;
} plyr_thumb_req_t;

typedef struct plyr_thumb_rec {
  plyr_inst_hdr_t hdr;
  struct plyr_thumb_rec *self;
  uint8_t pipe_state;  // 0 idle, 8 multi; token 0x1
  uint32_t status;     // token 0x80
  int32_t vout_changes;
  uint32_t vout_deferred;
  plyr_thumb_buffers_t buf;
  uint32_t obj;  // the bit-stream object, 0 none
  uint32_t obj_size;
  int32_t expected, received;
  plyr_thumb_slot_t slot[PLYR_THUMB_SLOTS];
  plyr_thumb_req_t req;
  int32_t next_time;  // from 0xc0000436 for the next request
  uint16_t vout_on[2];
  uint32_t colour_default;
  int32_t colour[12];
  uint32_t from_movie, fast_mode;
  uint16_t stop_image[PLYR_THUMB_NAME];
  uint32_t substitute;
  uint16_t fail_image[PLYR_THUMB_NAME];
  uint32_t formats[PLYR_THUMB_FORMATS];
  const fmt_ops_t *tables[PLYR_THUMB_FORMATS];
  uint32_t stream_id;
  uint8_t motion;
  uint32_t interval_ms;
  plyr_thumb_job_t jobs[PLYR_THUMB_JOBS];
  uint8_t job_rd, job_wr;
  plyr_thumb_cache_t cache[PLYR_THUMB_CACHE];
  uint8_t round_robin;
  uint8_t glue_in_use;  // the codec glue holds its buffers for this page or round
  plyr_thumb_demux_t dmx;
} plyr_thumb_rec_t;

#ifdef __cplusplus
extern "C" {
#endif

// The buffer size the DSP pool's free size leaves: free (capped at the
// maximum) less the reserves, 0x400 and the base, down to 0x2000; 0 when
// nothing is left.
uint32_t plyr_thumb_buffer_size(const plyr_thumb_buffers_t *b, uint32_t free_size);

// Takes the bit-stream buffer the DSP pool leaves: 0 (printed, no object
// made) when nothing is left after the reserves, else 1.
int plyr_thumb_make_buffer(plyr_thumb_rec_t *r);

// The page (in the FLOW CTRL task): one open request stored, and the whole
// page read and drawn once its last file was named.
int plyr_thumb_open(plyr_thumb_rec_t *r);
// A file's coded picture read into the buffer at its write pointer (a
// play list by its first entry; a movie as its picture at the time when
// always_frame is set): 0, 1 when the media type has no picture, -1 when
// it cannot be read.
typedef struct plyr_thumb_src {
  uint32_t addr, size;
  uint8_t h264;
  uint8_t cavlc;   // a CAVLC picture: converted by the codec glue before it is decoded
  uint8_t aspect;  // window aspect code: 0xff from w x h
  uint32_t w, h;
} plyr_thumb_src_t;
int plyr_thumb_read(plyr_thumb_rec_t *r, const uint16_t *name, uint32_t main_picture, int32_t time,
                    uint32_t always_frame, plyr_thumb_src_t *src);
// A CAVLC picture read by plyr_thumb_read converted in place by the codec
// glue and committed to the buffer (its size then the converted one): 0,
// or -1 (printed) when it cannot be converted.
int plyr_thumb_entropy_pass(plyr_thumb_rec_t *r, plyr_thumb_src_t *src);
// The codec glue's buffers given back after a page or a round.
void plyr_thumb_glue_release(plyr_thumb_rec_t *r);
// The output a page is drawn on; 0 (printed with who) when none is usable.
int plyr_thumb_display(plyr_thumb_rec_t *r, display_dev_rec_t *d, const char *who);
// Programs the JPEG decode set-up, a multi-scene set-up and the colour
// matrix, and flushes the buffer.
void plyr_thumb_page_setup(plyr_thumb_rec_t *r, uint8_t save, uint8_t total, uint16_t w, uint16_t h);
uint32_t plyr_thumb_pts_step(void);
// One 20-byte scene of a multi-scene request: rectangle, the coded picture
// (ARM address, size, source type), rotation and thumbnail id.
void plyr_thumb_put_scene(uint8_t *s, int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t addr,
                          uint32_t size, uint32_t type, uint32_t rotation, uint32_t id);
void plyr_thumb_wait_pts(uint32_t noted);

// Motion thumbnails: the cache and job functions, the start (0xc0000437),
// and a run of the queued jobs (replaying the last round of the last job
// when none waits); -1 when it had to postpone itself.
int plyr_thumb_add_cache(plyr_thumb_rec_t *r, const plyr_thumb_cache_req_t *q);
int plyr_thumb_queue_job(plyr_thumb_rec_t *r, const plyr_thumb_job_t *j);
void plyr_thumb_motion_start(plyr_thumb_rec_t *r);
int plyr_thumb_motion(plyr_thumb_rec_t *r);

// The page drawn again from the kept pictures after an output change.
int plyr_thumb_vout_changed(plyr_thumb_rec_t *r, uint32_t vout);
// Reads the enabled flags of both outputs and applies their sizes.
void plyr_thumb_read_vouts(plyr_thumb_rec_t *r);
void plyr_thumb_app_event(uint32_t e);
// A name into a 64-character field, cut to fit and terminated.
void plyr_thumb_name_copy(uint16_t *dst, const uint16_t *src);
uint32_t plyr_thumb_get_status(plyr_thumb_rec_t *r);
void plyr_thumb_set_status(plyr_thumb_rec_t *r, uint32_t s);

#ifdef __cplusplus
}
#endif
