// Recorder commands (family 0xba), sent through mw_rec_cmd: the manager's
// registration and instances (0xba0000xx), the transits (0xba0001NN, flags
// in bits 16-23), the notifications the streams send, and the parameter
// commands the recorder manager forwards to an instance (0xba002xxx).
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

// Manager.
constexpr mw_cmd_t MW_REC_REGISTER_MGR = 0xba000001u;  // the recorder manager table
constexpr mw_cmd_t MW_REC_REGISTER = 0xba000002u;      // a recorder kind: table, address of its id
constexpr mw_cmd_t MW_REC_CREATE = 0xba000003u;        // an instance: kind id, address of the instance
constexpr mw_cmd_t MW_REC_RELEASE = 0xba000004u;       // client id
constexpr mw_cmd_t MW_REC_SET = 0xba000005u;           // parameter code, value
constexpr mw_cmd_t MW_REC_GET = 0xba000006u;           // parameter code, address of the value

// Notifications to the recorder manager.
constexpr mw_cmd_t MW_REC_NOTIFY_WRITE_FAIL = 0xba000087u;  // the asynchronous file stream cannot write
constexpr mw_cmd_t MW_REC_NOTIFY_DRIVE_FULL = 0xba000086u;  // the storage monitor: drive about to be full
constexpr mw_cmd_t MW_REC_NOTIFY_YUV_LOST = 0xba00008au;    // the YUV input signal was lost
// What the YUV image implementation answers to the recorder's state events
// 0, 1, 2, 4 and 5.
constexpr mw_cmd_t MW_REC_NOTIFY_YUV_EVENT0 = 0xba000041u;
constexpr mw_cmd_t MW_REC_NOTIFY_YUV_EVENT1 = 0xba000042u;
constexpr mw_cmd_t MW_REC_NOTIFY_YUV_EVENT2 = 0xba000043u;
constexpr mw_cmd_t MW_REC_NOTIFY_YUV_EVENT4 = 0xba000045u;
constexpr mw_cmd_t MW_REC_NOTIFY_YUV_EVENT5 = 0xba000046u;

// Transits to the target states; the flags below are added to the word.
constexpr mw_cmd_t MW_REC_TRANSIT_IDLE = 0xba000101u;        // 0
constexpr mw_cmd_t MW_REC_TRANSIT_PREVIEW = 0xba000102u;     // 1
constexpr mw_cmd_t MW_REC_TRANSIT_RECORD = 0xba000103u;      // 5: movie recording
constexpr mw_cmd_t MW_REC_TRANSIT_PRECAPTURE = 0xba000104u;  // 2: still pre-capture
constexpr mw_cmd_t MW_REC_TRANSIT_CAPTURE = 0xba000105u;     // 4: still capture
constexpr mw_cmd_t MW_REC_TRANSIT_STREAM = 0xba000106u;      // 6: PC-camera streaming
constexpr mw_cmd_t MW_REC_TRANSIT_STATE9 = 0xba000107u;      // 9
constexpr mw_cmd_t MW_REC_TRANSIT_PRERECORD = 0xba000108u;   // 14: pre-recording
constexpr mw_cmd_t MW_REC_TRANSIT_WAIT = 0x10000u;           // flag: the caller waits for the transit
constexpr mw_cmd_t MW_REC_TRANSIT_IDLE_WAIT = MW_REC_TRANSIT_IDLE | MW_REC_TRANSIT_WAIT;

// Parameter commands of an instance.
constexpr mw_cmd_t MW_REC_SET_AUDIO_MODE = 0xba002001u;     // 0 sound and video, 1 video only, 2 sound first
constexpr mw_cmd_t MW_REC_SET_RECORD_MODE = 0xba002002u;    // capture and record mode word
constexpr mw_cmd_t MW_REC_GET_STATE = 0xba002003u;          // the state byte (low byte 0: idle)
constexpr mw_cmd_t MW_REC_SET_FILE_FORMAT = 0xba002015u;    // VXP_rec_out_format_t
constexpr mw_cmd_t MW_REC_SET_STREAM = 0xba002020u;         // VXP_rec_out_stream_t
constexpr mw_cmd_t MW_REC_SET_CAPTURE = 0xba00202bu;        // the 168-byte capture set-up
constexpr mw_cmd_t MW_REC_SETUP_PREVIEW = 0xba002030u;      // preview set-up of a newly selected recorder
constexpr mw_cmd_t MW_REC_SET_RECORD_THUMB = 0xba002040u;   // the record-thumbnail byte
constexpr mw_cmd_t MW_REC_SET_STILL_SUBMODE = 0xba002045u;  // photo-in-movie sub-mode
constexpr mw_cmd_t MW_REC_SET_CAPTURE_OPTION = 0xba00205fu;
constexpr mw_cmd_t MW_REC_SET_LCD_ROTATION = 0xba00204eu;  // the LCD's rotation flag
constexpr mw_cmd_t MW_REC_ATTACH_MONITOR = 0xba002070u;    // + 0..5: the six monitor ids
constexpr mw_cmd_t MW_REC_SET_INDEX = 0xba00207fu;         // {index id, type}
constexpr mw_cmd_t MW_REC_QUERY_STATE = 0xba00203cu;       // the recorder state in the low byte
constexpr mw_cmd_t MW_REC_GET_FPS_27_5 = 0xba00207eu;      // address of a word: non-zero for 27.5 fps
constexpr mw_cmd_t MW_REC_SET_H264_VUI = 0xba00207cu;    // the movie's H.264 signalling: 1 for MSMP4, else 0
constexpr mw_cmd_t MW_REC_SET_THUMB_SIZE = 0xba002006u;  // {width, height}
constexpr mw_cmd_t MW_REC_SET_SCREENNAIL_SIZE = 0xba002027u;  // {width, height}
constexpr mw_cmd_t MW_REC_SET_THUMB_SIZE2 = 0xba002028u;      // two 16-bit values of the thumbnail size
constexpr mw_cmd_t MW_REC_SET_PICTURES = 0xba002010u;         // still pictures per capture
constexpr mw_cmd_t MW_REC_RAW_CAPTURE = 0xba00201cu;          // {capture kind, out: address, pitch, size}
constexpr mw_cmd_t MW_REC_GET_DSP_FREE = 0xba002060u;         // free DSP buffer memory the recorder may use
constexpr mw_cmd_t MW_REC_SET_BS_SIZE = 0xba002061u;          // VXP_rec_bs_size_t
constexpr mw_cmd_t MW_REC_GET_UNCACHED_FREE = 0xba002063u;    // free uncached memory
constexpr mw_cmd_t MW_REC_GET_INDEX = 0xba002082u;            // the index id and type MW_REC_SET_INDEX gave
constexpr mw_cmd_t MW_REC_IS_ACTIVE = 0xba00203fu;            // 0 when the state is not idle and not busy

// Recorder manager settings (its set slot, or MW_REC_SET).
constexpr uint32_t MW_REC_MGR_MUX_MODE_A = 0xba00800fu;  // the muxers' output mode: 1, 3 for MSMP4
constexpr uint32_t MW_REC_MGR_MUX_MODE_B = 0xba008010u;  // likewise
constexpr uint32_t MW_REC_MGR_THUMB = 0xba008004u;       // a recorder-library word
constexpr uint32_t MW_REC_MGR_RESOURCE = 0xba008012u;    // VXP_resource_request

struct mw_rec_ops;
struct mw_rec_mgr_ops;
struct VXP_rec_out_format;
struct VXP_rec_out_stream;
struct VXP_pbcap_settings;

extern "C" int mw_rec_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

inline int mw_rec_cmd_register_mgr(const struct mw_rec_mgr_ops *ops)
{
  return mw_rec_cmd(MW_REC_REGISTER_MGR, mw_cmd_arg(ops), 0);
}
inline int mw_rec_cmd_register(const struct mw_rec_ops *ops, int32_t *id)
{
  return mw_rec_cmd(MW_REC_REGISTER, mw_cmd_arg(ops), mw_cmd_arg(id));
}
inline int mw_rec_cmd_create(int32_t kind, int32_t *inst)
{
  return mw_rec_cmd(MW_REC_CREATE, kind, mw_cmd_arg(inst));
}
inline int mw_rec_cmd_set_file_format(int32_t inst, const struct VXP_rec_out_format *f)
{
  return mw_rec_cmd(MW_REC_SET_FILE_FORMAT, inst, mw_cmd_arg(f));
}
inline int mw_rec_cmd_set_stream(int32_t inst, const struct VXP_rec_out_stream *s)
{
  return mw_rec_cmd(MW_REC_SET_STREAM, inst, mw_cmd_arg(s));
}
inline int mw_rec_cmd_set_capture(int32_t inst, const struct VXP_pbcap_settings *set)
{
  return mw_rec_cmd(MW_REC_SET_CAPTURE, inst, mw_cmd_arg(set));
}
// rec: {index id, type}.
inline int mw_rec_cmd_set_index(int32_t inst, const uint32_t rec[2])
{
  return mw_rec_cmd(MW_REC_SET_INDEX, inst, mw_cmd_arg(rec));
}
