// The PC-camera recorder: its instance, its state machine (idle, movie
// recording and webcam streaming) and the PC-camera mux, which hands the
// encoder's MJPEG pictures through the format of its output (the USB
// muxer) to the PC-camera stream in the mux manager task.
#pragma once

#include <stdint.h>

#include "mw/rec/rec_ctx.h"
#include "mw/rec/rec_mux.h"

// States of the PC-camera recorder.
#define PCCAM_ST_IDLE 0u
#define PCCAM_ST_MRECORD 5u
#define PCCAM_ST_STREAMING 6u

// Audio modes of the instance.
#define PCCAM_AUDIO_WITH 0u
#define PCCAM_AUDIO_NONE 1u   // video only
#define PCCAM_AUDIO_ALONE 2u  // sound without pictures

// Bits of the instance's event flag (beside the recorder's common ones).
#define PCCAM_EV_FILE_STARTED 0x10000u
#define PCCAM_EV_FILE_CLOSED 0x20000u

// Messages of the PC-camera recorder.
#define PCCAM_MSG_YUV_LOST 0xba00008au
#define PCCAM_MSG_SENSOR_LOST 0x50000041u
#define PCCAM_MUX_ARM 0x40030011u
#define PCCAM_MUX_ARM_RAW 0x40030041u
#define PCCAM_MUX_H264 0x50000000u
#define PCCAM_MUX_MJPEG 0x50000005u
#define PCCAM_MUX_AUDIO 0x50000006u

#define PCCAM_GENERIC 2
#define PCCAM_MOVIES 2

// The PC-camera recorder's instance record.
typedef struct rec_pccam_inst {
  rec_inst_head_t head;
  uint8_t audio_mode;  // PCCAM_AUDIO_*
  uint8_t encoding;    // the MJPEG capture runs
  uint8_t rate_record, monitors_armed;
  int32_t format;
  uint16_t ext[5];
  uint16_t pad1;
  int32_t stream;
  uint32_t frame_rate;  // frames per second the host asked for (30 after init)
  uint16_t trick_num, trick_den;
  uint32_t monitor[6];
  uint16_t width, height;   // the pictures' size (0: the pipeline's)
  uint32_t mode_word;       // 1, 2 or 3 once streaming started
  uint32_t jpeg_obj;        // the MJPEG pictures' bit-stream object
  uint32_t saved_jpeg_obj;  // the A/V recorder's JPEG object word, given back at the end
  rec_audio_set_t audio;
  rec_mux_desc_t *pool;    // two generic and two movie contexts
  uint32_t audio_obj;      // the sound's bit-stream object while it streams (0: none)
  uint8_t audio_on;        // the audio encoder runs
  uint32_t mjpeg_quality;  // 1..100 the pictures are coded at (0: the JPEG record's own tables)
} rec_pccam_inst_t;

// What the MJPEG mux context is made from.
typedef struct pccam_mjpeg_req {
  uint32_t jpeg_obj;
  uint16_t width, height;
  uint32_t fps_code;  // frames per second
  uint32_t requested_fps;
  int32_t fmt_id, sink_id;
  uint32_t mode;       // PCCAM_AUDIO_*
  uint32_t audio_obj;  // the sound's object (0: pictures only)
} pccam_mjpeg_req_t;

#ifdef __cplusplus
extern "C" {
#endif

rec_pccam_inst_t *rec_pccam_get(int32_t instance);
int rec_pccam_set_flag(int32_t instance, uint32_t bits);

int pccam_msg_handler(uint32_t code, uint32_t param, int32_t instance);
// The transition of an idle instance: 0, or -1 with everything given back.
int mw_pccam_rec_state(rec_pccam_inst_t *p, uint32_t target, uint32_t flags);
// 1 when the sink is no file or the card has room for the stream, else 0.
int pccam_check_free_space(rec_pccam_inst_t *p, uint32_t fps, uint32_t width, uint32_t height);

int mmgr_pccam_pool_init(rec_mux_desc_t *pool);
// A movie mux context of the instance's pool for the H.264 recording of the
// movie set-up record: 0, or -1 printed.
int mmgr_pccam_init(const mmgr_movie_setup_t *setup, rec_pccam_inst_t *inst);
// A movie mux context of the instance's pool for the MJPEG pictures: 0, or -1 printed.
int mmgr_pccam_init_mjpeg(const pccam_mjpeg_req_t *req, rec_pccam_inst_t *inst);
int mmgr_pccam_handler(uint32_t code, uint32_t param, mmgr_entry_t *entry);

#ifdef __cplusplus
}
#endif
