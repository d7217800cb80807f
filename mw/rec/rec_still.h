// The A/V recorder's still pictures on the mux manager's side: the image
// mux contexts (JPEG with thumbnail, picture-in-video, MJPEG stills, the
// movie's THM file, raw capture, flush), their set-ups and the image
// messages of the movie handler.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mw/rec/rec_mux.h"

#ifdef __cplusplus
extern "C" {
#endif

// Start codes of an image context.
#define MMGR_IMAGE_ARM 0x40030021u      // a still picture
#define MMGR_IMAGE_PIV_ARM 0x40030022u  // a picture in video (takes the PIV gate)
#define MMGR_IMAGE_PIV_STOP 0x40030023u
#define MMGR_IMAGE_RAW_ARM 0x40030041u  // MJPEG stills or a raw capture (takes the mux gate)
// Notifications of the JPEG object.
#define MMGR_IMAGE_READY 0x50000001u
#define MMGR_MJPEG_READY 0x50000005u

// Capture modes (bits 0-6 of the request's mode byte; bit 7 silent).
#define MMGR_CAP_JPEG_THUMB 0u
#define MMGR_CAP_RAW 1u
#define MMGR_CAP_JPEG 2u
#define MMGR_CAP_FLUSH 3u
#define MMGR_CAP_SIGNAL_LOSS 4u
#define MMGR_CAP_SILENT 0x80u

// The output kind of the picture in video (an output slot of the recorder).
#define REC_OUT_PIV 9

#define MMGR_PIV_MARKER 2u            // picture-in-video and MJPEG stills
#define MMGR_RAW_SIZE_NONE 0xffffffu  // picture-in-video and MJPEG: no raw picture
#define MMGR_RAW_BITS_BASE 0xc0000000u
#define MMGR_RAW_BITS_END 0xcfffffffu
#define MMGR_SILENT_THUMB_BYTES 0xc800u  // a silent capture's thumbnail, counted
#define MMGR_IMAGE_DESC_MAX 60000u       // descriptors a picture-in-video search looks at

// Bits of the recorder instance's event flag.
#define MMGR_INST_PIC_STARTED 0x1000u
#define MMGR_INST_PIC_DONE 0x2000u
#define MMGR_INST_MJPEG_STARTED 0x10000u
#define MMGR_INST_MJPEG_DONE 0x20000u

// Messages to the state transition manager and application events.
#define MMGR_STM_STILL_DONE 0xba000082u
#define MMGR_STM_NO_SPACE 0xba000086u
#define MMGR_STM_MJPEG_DONE 0xba00008bu
#define MMGR_STILL_RAW_PARAM 0x80000u
#define MMGR_EVT_STILL_WRITTEN 0x40030003u
#define MMGR_EVT_STILL_WRITING 0x40030005u
// Recorder flag bit given when a raw capture is handed over.
#define MMGR_REC_RAW_DONE 0x4000000u

// The image context: the still format's context first (the format handle
// points at it), then the capture's own fields.
typedef struct mmgr_image_ctx {
  ctx_format_t fmt;
  rec_av_ctx_t *rec;
  mmgr_pool_t *pool;
  mmgr_ctx_t *owner;
  int32_t fmt_id;
  int32_t sink_id;
  uint16_t ext[5];
  uint16_t update_cur;  // pictures alternate between a new file and the current one
  uint16_t toggle;
  uint8_t mode;        // capture mode
  uint8_t count_diff;  // the capture sequence's counter from the recorder manager
  uint8_t is_file;     // the sink is a storage stream
  uint8_t pad[3];
  uint32_t bits_obj;
  uint32_t bits_base, bits_end;  // the object's ring, limit + 1
  uint32_t left;                 // pictures left to take
  uint32_t raw_size;             // width x height x 2, MMGR_RAW_SIZE_NONE for PIV and MJPEG
  uint32_t separate;             // 0: the picture belongs to the current movie file
  uint32_t piv_marker;
  uint32_t to_remove;  // frames the mux manager removes
} mmgr_image_ctx_t;

// What the recorder hands to the image set-ups.
typedef struct mmgr_image_req {
  uint32_t bits_obj;
  uint16_t width, height;
  uint16_t thumb_w, thumb_h;
  uint8_t instance;
  uint8_t in_movie;  // the picture belongs to the movie
  uint16_t fmt_id;
  uint8_t sink_id;
  uint8_t mode;        // bits 0-6 capture mode, bit 7 silent
  uint8_t update_cur;  // update-current-file flag
  uint8_t count;       // pictures
  uint16_t ext[5];
} mmgr_image_req_t;
static_assert(sizeof(mmgr_image_req_t) == 32, "the image request is 32 bytes");

// ---- Stills from memory ------------------------------------------------------

// The still-from-memory record (the recorder's raw capture record) in the
// order the DSP's still-from-memory command reads it.
typedef struct rec_still_mem {
  uint8_t type;    // 5
  uint8_t second;  // 1, 255 for the defaults
  uint8_t zero;
  uint8_t fourth;         // 8, 1 for the defaults
  uint32_t luma, chroma;  // 28-bit addresses of the stored picture
  uint16_t pitch, pad0;
  uint32_t chroma_pitch;
  uint16_t input_h, input_w;
  uint16_t main_w, main_h;
  uint16_t encode_w, encode_h, encode_x, encode_y;  // the encoded picture
  uint16_t preview_w, preview_h;
  uint16_t thumb_w, thumb_h;
  uint32_t center_x, center_y;  // 16.16
  uint32_t zoom_x, zoom_y;      // 16.16
  uint32_t jpeg_obj;
  uint32_t thumb_active_h;
  uint32_t aspect;  // aspect code of the stored picture
} rec_still_mem_t;
static_assert(sizeof(rec_still_mem_t) == 72, "the still-from-memory record is 72 bytes");
static_assert(offsetof(rec_still_mem_t, center_x) == 44, "the centre at byte 44");
static_assert(offsetof(rec_still_mem_t, jpeg_obj) == 60, "the JPEG object at byte 60");

// The picture of a capture from memory (320 x 240 with a 160 x 120 thumbnail).
#define REC_MEM_ENCODE_W 320u
#define REC_MEM_ENCODE_H 240u

// The still-from-memory record of a recorder.
rec_still_mem_t *rec_still_mem(rec_av_ctx_t *ctx);
// Codes the picture kept in the still-from-memory record into the record's
// JPEG object (its pictures go to the mux context armed before): 0, or -1
// when the DSP refused it.
int rec_capture_from_memory(rec_av_ctx_t *ctx);

// The steps that end a still or a still sequence. The lock bit of the end
// of a raw capture, and the review bit the application gives to cut the
// review delay short (MW_REC_GIVE_RAW_LOCK).
#define REC_LOCK_RAW_END 0x8000000u
#define REC_LOCK_REVIEW 0x2000000u
// With flag 1 the space watch ends: the enough-space byte cleared, then the
// end of the raw capture awaited (bounded): 0, or -1 (printed) when it did
// not come. Any other flag does nothing.
int rec_space_abort(uint32_t flag);
// The review delay of count ms: the review bit given and taken back; then,
// while the last space check found enough space, polled once a millisecond
// until the application gives it again, at most count / 2 times (rounded
// up). 0.
int rec_sync_step(uint32_t count);
// The end of a still sequence's encoding: the H.264 encoder stopped when
// the last space check found enough space, else the recorders told that
// their encoder stopped. 0.
int rec_send_cmd48(void);
// The review time (ms) not yet past since the last JPEG, 0 when it is.
uint32_t rec_review_left(const rec_av_ctx_t *ctx);
// The DSP's thumbnail picture into the raw-picture record (slot 3, at the
// still's thumbnail size). 0, or -1 without a record.
int rec_get_thumb_pic_info(rec_av_ctx_t *ctx);

// The record-thumbnail buffer (a 4:2:2 picture of the recorder's thumbnail
// size, lines a multiple of 32 bytes apart) taken from the heap: 0, or -1
// (printed) with the record thumbnail switched off. Given back with the
// thumbnail JPEG record reset.
int rec_take_thumb_buffer(rec_av_ctx_t *ctx);
void rec_release_thumb_buffer(rec_av_ctx_t *ctx);
// The recording's thumbnail: the preview picture kept in the buffer and
// coded from there into obj (its pictures to the mux context armed
// before, its run-out at runout bytes and its session's end to the state
// transition manager), the video layers held and the 3A statistics at rest
// meanwhile; the buffer given back. 0, or -1 (printed) when no picture was
// coded.
int rec_encode_thumbnail(rec_av_ctx_t *ctx, uint32_t obj, uint32_t runout);

// A raw-picture receiver: called with the raw-picture record.
typedef int (*rec_receiver_fn)(const rec_rawpic_t *pic);
#define REC_RECEIVER_ENCODED 1
#define REC_RECEIVER_RAW 2

// ---- The A/V recorder's still rows ------------------------------------------

// States of a still (the others are the movie recorder's).
#define REC_ST_STILL_HELD 3       // captured and held
#define REC_ST_STILL 4            // the DSP captures
#define REC_ST_STILL_CAPTURED 15  // every picture captured
#define REC_ST_STILL_JPEG 16      // JPEG encoding
#define REC_ST_STILL_MUX 17       // the photo mux writes
#define REC_ST_STILL_FINISHED 18  // reported, then left at once
// The capture's notifications to the state machine.
#define REC_MSG_RAW_CAPTURED 0x50000002u
#define REC_MSG_JPEG_ENCODED 0x50000003u
#define REC_MSG_STILL_DATA 0x50000004u
#define REC_MSG_STILL_DONE 0x50000011u
#define REC_EVT_STILL_NO_SPACE 0x40060003u
// Capture-mode bits: a burst; a raw capture (raw pictures, each in its file).
#define REC_CAPTURE_BURST 0x100u
#define REC_CAPTURE_RAW 0x10000u
// The output kind of a still picture.
#define REC_OUT_STILL 2
#define REC_STILL_SHUTTER 0xba00202cu

// From preview or the held state toward 4: the pipeline in still mode. 0 or -1.
int rec_still_capture_start(rec_av_ctx_t *av, int32_t inst, uint32_t flags);
// The still shutter: the JPEG object, the photo mux context, the capture.
int rec_still_shutter(rec_av_ctx_t *av, int32_t inst, const uint32_t *arg);
// The still from a raw picture in memory (the image pipeline's raw
// re-processing hands its window record): the picture coded by the DSP as
// the still into a JPEG object of its own, written through the still
// output; the session's end leads back to preview. 0, or -1 in idle, for
// a record without a picture, or when the room or the DSP is lacking.
int rec_still_from_preview(rec_av_ctx_t *av, int32_t inst, const void *window);
// The capture of the pictures with a thumbnail each: the JPEG object, the
// JPEG set-up, the mux context of the pictures through init_mux (with the
// output slot of kind out_kind) and the DSP's capture. 0 or -1 (the gate
// given back, nothing kept).
int rec_still_take(rec_av_ctx_t *av, int32_t inst, const uint32_t *arg, uint32_t pictures, int out_kind,
                   int (*init_mux)(const mmgr_image_req_t *));
// The shutter's capture of n pictures through init_mux, or, with a capture
// type (1..4) and one picture per shot, without coding for the rows below
// (the display refreshed, the countdowns set). 0 or -1 as rec_still_take.
int rec_still_take_typed(rec_av_ctx_t *av, int32_t inst, const uint32_t *arg, uint32_t n,
                         int (*init_mux)(const mmgr_image_req_t *));
// The capture-type rows, each 0 when it has nothing to do for the capture
// type, else 0 once its run from memory started, or -1 (printed): the raw
// step (15 toward 16: the raw picture to the raw receivers, coded or made
// into YUV from memory) and the JPEG step (16 toward 17: the encode picture
// copied into the raw picture buffer, to the receivers of the encoded
// pictures, its mux context armed through init_mux and coded from there).
int rec_still_raw_step(rec_av_ctx_t *av, int32_t inst, int (*init_mux)(const mmgr_image_req_t *));
int rec_still_jpeg_step(rec_av_ctx_t *av, int32_t inst, int (*init_mux)(const mmgr_image_req_t *));
// With OSD blending on, the blending table's still areas go to the DSP as
// a still begins: mode 4 over the still's main picture, mode 5 over its
// screen-nail.
void rec_still_blend_setup(rec_av_ctx_t *av);
// A still's raw picture and its encode picture (with the thumbnail), as
// the DSP reports them, into the raw-picture record and the still-from-
// memory record.
void rec_still_note_raw_pic(rec_av_ctx_t *av);
void rec_still_note_encode_pic(rec_av_ctx_t *av);
// The quick view of a still: its picture kept in the raw picture buffer
// before the return to preview (false when the quick view is off or
// nothing could be kept), then coded again from memory as a picture of its
// own through the mux set-up init_mux, into the recorder's JPEG object
// when it keeps one (0, or -1 printed).
bool rec_still_keep_quick_view(rec_av_ctx_t *av);
int rec_still_quick_view(rec_av_ctx_t *av, int32_t inst, int (*init_mux)(const mmgr_image_req_t *));
// The output kind of a raw capture's pictures.
#define REC_OUT_RAW 4
// The recorder library's raw-capture start: the object handed to the DSP
// for raw encoding (slot 10), its pictures notified one by one to the mux
// manager and its memory run-out to the state transition manager at
// threshold bytes, and the DSP's raw capture of pictures width x height
// pictures started, every divider-th input picture (0 counts as 1). 0, or
// -1 (printed) when the DSP refused it (the bindings are undone). With
// coding 1 the DSP codes each picture as a JPEG (an MJPEG still).
int rec_start_raw_capture(uint32_t obj, uint16_t width, uint16_t height, uint32_t pictures, uint32_t divider,
                          uint32_t threshold, uint8_t coding = 0);

// Deletes the still's JPEG object once the DSP's capture session is over.
void rec_still_drop_object(rec_av_ctx_t *av);
// A still notification: 0 handled, 1 not a still's code.
int rec_still_msg(rec_av_ctx_t *av, uint32_t code, uint32_t param, int32_t inst);
// The end of a raw capture (its last picture written, or the transit back
// to preview): the pipeline back to preview, state 1, reported unless
// silent.
void rec_raw_capture_end(rec_av_ctx_t *av, int32_t inst, bool silent);
// The raw capture during preview: the still capture of one picture whose
// raw picture (in the DSP's raw buffer) is handed back, silently. rec is
// {capture kind (bits 16-23 the transit's flags), out: raw picture, encode
// luma, encode chroma address}. Returns once the addresses are known: 0,
// or -1 (printed) outside preview or when no raw picture came.
int rec_raw_capture_in_preview(rec_av_ctx_t *av, uint32_t *rec);
// Its two halves, for a recorder with a capture mode of its own: the
// settings kept and changed for one raw picture (-1 outside preview), then,
// once the caller set its capture mode, the transit to the still state and
// the wait for the addresses.
int rec_raw_handback_prepare(rec_av_ctx_t *av, const rec_inst_head_t *head);
int rec_raw_handback_wait(const rec_inst_head_t *head, uint32_t *rec);
// In the still-capture start: with the raw flag set, the one picture of the
// raw capture during preview is taken (0 or -1); 1 when it is not one.
int rec_raw_handback_take(rec_av_ctx_t *av, int32_t inst);
// Leaves the raw capture once the recorder of head is back in preview: the
// still settings and the sensor set-up as before it, the JPEG object
// deleted when drop is set. 0.
int rec_raw_capture_leave(rec_av_ctx_t *av, const rec_inst_head_t *head, bool drop);
// A transition of the still rows: 0, or -1 when refused.
int rec_still_row(rec_av_ctx_t *av, int32_t inst, uint32_t target, uint32_t flags);

// The free space for a still on its output: 1 enough (or no storage
// stream), 0 not (printed); the need is kept in the recorder manager's data.
int rec_check_photo_space(rec_still_set_t *still, int32_t fmt_id, int32_t stream_id);

// The pool's image contexts: 0, or -1 with nothing kept.
int mmgr_image_pool_init(mmgr_pool_t *pool);
void mmgr_image_pool_free(mmgr_pool_t *pool);
mmgr_ctx_t *mw_mmgr_get_image_context(mmgr_pool_t *pool, rec_av_ctx_t *rec);
int rel_image_context(mmgr_pool_t *pool, mmgr_ctx_t *ctx);

// An image context of the records' pool taken and filled with the
// request's common fields; null when none is free.
mmgr_image_ctx_t *mmgr_image_setup(rec_av_ctx_t *rec, const mmgr_image_req_t *req);
// The set-ups: 0, or -1 (printed) when no context is free.
int mmgr_init_photo(const mmgr_image_req_t *req);
int mmgr_init_piv(const mmgr_image_req_t *req);
int mmgr_init_still_mjpeg(const mmgr_image_req_t *req);
// Discards the capture: every picture of the object up to its end.
void mmgr_image_flush(mmgr_ctx_t *ctx);
// Writes the notified JPEG pictures, each in its file: a result word.
uint32_t mmgr_jpeg_write(uint32_t frames, mmgr_ctx_t *ctx);
// The image messages of the movie handler.
int mmgr_image_handler(uint32_t code, uint32_t param, mmgr_ctx_t *ctx);
// The Motion-JPEG movie on an armed movie context: the notified pictures
// into the movie's muxer, one file per notification batch, until the end
// of the stream. A result word.
uint32_t mmgr_mjpeg_movie(uint32_t frames, mmgr_ctx_t *ctx);

#ifdef __cplusplus
}
#endif
