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
// Parameter codes of MW_REC_SET.
constexpr mw_cmd_t MW_REC_PARAM_VIDEO = 0xba008006u;  // the image pipeline's video parameter byte

// Notifications to the recorder manager.
constexpr mw_cmd_t MW_REC_NOTIFY_WRITE_FAIL = 0xba000087u;  // the asynchronous file stream cannot write
constexpr mw_cmd_t MW_REC_NOTIFY_DRIVE_FULL = 0xba000086u;  // the storage monitor: drive about to be full
constexpr mw_cmd_t MW_REC_NOTIFY_YUV_LOST = 0xba00008au;    // the YUV input signal was lost
constexpr mw_cmd_t MW_REC_NOTIFY_BITS_LOW = 0xba000083u;    // the still bits buffer runs low
constexpr mw_cmd_t MW_REC_NOTIFY_TO_REVIEW = 0xba00008du;   // a captured picture goes to review
// What the YUV image implementation answers to the recorder's state events
// 0, 1, 2, 4 and 5.
constexpr mw_cmd_t MW_REC_NOTIFY_YUV_EVENT0 = 0xba000041u;
constexpr mw_cmd_t MW_REC_NOTIFY_YUV_EVENT1 = 0xba000042u;
constexpr mw_cmd_t MW_REC_NOTIFY_YUV_EVENT2 = 0xba000043u;
constexpr mw_cmd_t MW_REC_NOTIFY_YUV_EVENT4 = 0xba000045u;
constexpr mw_cmd_t MW_REC_NOTIFY_YUV_EVENT5 = 0xba000046u;
// Pipeline events that set bits 0x4000 and 0x8000 of the target's event
// flag: the sound recorder's start and stop when the space check failed.
// The pipeline event that sets bit 0x200 (encoder stopped) on its clients:
// a still sequence's end when the last space check found too little room.
constexpr mw_cmd_t MW_REC_NOTIFY_ENC_STOPPED = 0xba000048u;
constexpr mw_cmd_t MW_REC_PIPE_EVENT_BIT14 = 0xba00004bu;
constexpr mw_cmd_t MW_REC_PIPE_EVENT_BIT15 = 0xba00004cu;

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
constexpr mw_cmd_t MW_REC_SET_SCREENNAIL_SIZE = 0xba002027u;    // {width, height}
constexpr mw_cmd_t MW_REC_SET_THUMB_SIZE2 = 0xba002028u;        // two 16-bit values of the thumbnail size
constexpr mw_cmd_t MW_REC_SET_PICTURES = 0xba002010u;           // still pictures per capture
constexpr mw_cmd_t MW_REC_RAW_CAPTURE = 0xba00201cu;            // {kind, out: raw, luma, chroma address}
constexpr mw_cmd_t MW_REC_RAW_CAPTURE_END = 0xba00201du;        // leaves the raw capture
constexpr mw_cmd_t MW_REC_GET_DSP_FREE = 0xba002060u;           // free DSP buffer memory the recorder may use
constexpr mw_cmd_t MW_REC_SET_BS_SIZE = 0xba002061u;            // VXP_rec_bs_size_t
constexpr mw_cmd_t MW_REC_GET_UNCACHED_FREE = 0xba002063u;      // free uncached memory
constexpr mw_cmd_t MW_REC_GET_INDEX = 0xba002082u;              // the index id and type MW_REC_SET_INDEX gave
constexpr mw_cmd_t MW_REC_IS_ACTIVE = 0xba00203fu;              // 0 when the state is not idle and not busy
constexpr mw_cmd_t MW_REC_GET_FIRST_GOP_B = 0xba002005u;        // the firstGOPstartB byte
constexpr mw_cmd_t MW_REC_SET_PIV_ENABLE = 0xba002007u;         // the PIV-enable byte
constexpr mw_cmd_t MW_REC_VIN_CHANGED = 0xba00200bu;            // re-read the video input
constexpr mw_cmd_t MW_REC_SET_TIME_LIMIT = 0xba00201fu;         // file size limit in MB, at most 3750
constexpr mw_cmd_t MW_REC_SET_VIN_MODE = 0xba00203bu;           // 16-bit video input mode
constexpr mw_cmd_t MW_REC_SET_PREVIEW_BYTE = 0xba002047u;       // through the recorder's set slot
constexpr mw_cmd_t MW_REC_GET_INPUT_STATUS = 0xba00204cu;       // a status byte of the input
constexpr mw_cmd_t MW_REC_REAPPLY_PREVIEW = 0xba00205bu;        // re-apply the preview settings
constexpr mw_cmd_t MW_REC_REGISTER_PREVIEW_PROC = 0xba00206cu;  // a preview post-processor
constexpr mw_cmd_t MW_REC_ENABLE_PREVIEW_PROC = 0xba00206du;    // {post-processor id, mode}
constexpr mw_cmd_t MW_REC_VOUT_CHANGED = 0xba00206eu;
constexpr mw_cmd_t MW_REC_STILL_FROM_PREVIEW = 0xba002032u;   // the window record of a raw picture to code
constexpr mw_cmd_t MW_REC_START_MJPEG_CAPTURE = 0xba002038u;  // the motion-JPEG capture's encoder and mux
constexpr mw_cmd_t MW_REC_SET_AUDIO_BYTE = 0xba002039u;       // a byte of the audio settings (lock 0x2)
constexpr mw_cmd_t MW_REC_SET_SOUND_LIMIT = 0xba002083u;      // the sound recorder's limit word, at most 3750
constexpr mw_cmd_t MW_REC_SET_STILL_FLAG_LOCAL = 0xba00203du;  // the still flag's twin, not passed on
// Words the manager sends to every client (203e) or answers 0 without an
// effect (2044, 2062): no recorder gives them a meaning.
constexpr mw_cmd_t MW_REC_RESERVED_203E = 0xba00203eu;
constexpr mw_cmd_t MW_REC_RESERVED_2044 = 0xba002044u;
constexpr mw_cmd_t MW_REC_RESERVED_2062 = 0xba002062u;    // the display changed an output
constexpr mw_cmd_t MW_REC_GET_FPS_MONITOR = 0xba002076u;  // the frame-rate monitor id
constexpr mw_cmd_t MW_REC_SWITCH_INPUT = 0xba002077u;     // {mode, second byte, out byte}
constexpr mw_cmd_t MW_REC_SET_EXT_PERIOD = 0xba002088u;   // {track, enable, period ms, word}

// Parameter commands of the A/V recorder (its command function).
constexpr mw_cmd_t MW_REC_GET_PIV_ENABLE = 0xba002008u;          // the PIV-enable byte
constexpr mw_cmd_t MW_REC_PIV_CAPTURE = 0xba002009u;             // a picture taken while recording
constexpr mw_cmd_t MW_REC_SET_ENCODER_CONFIG = 0xba00200au;      // rec_enc_config_t of one stream
constexpr mw_cmd_t MW_REC_VIDEO_SET_BITRATE = 0xba00200cu;       // the 16-byte bit-rate request
constexpr mw_cmd_t MW_REC_SET_RATE_RECORD = 0xba00200du;         // a ready-made 16-byte rate record
constexpr mw_cmd_t MW_REC_SET_RC_BYTES = 0xba00200eu;            // three rate-control bytes
constexpr mw_cmd_t MW_REC_SET_FORMAT_WORD = 0xba00200fu;         // split mode of both streams (2, 3)
constexpr mw_cmd_t MW_REC_SET_REVIEW_TIME = 0xba002011u;         // the delay after a still capture
constexpr mw_cmd_t MW_REC_SET_JPEG_QUALITY = 0xba002012u;        // 0xff: automatic (the luma function)
constexpr mw_cmd_t MW_REC_SET_PREVIEW_MODE2 = 0xba002013u;       // the preview settings' second mode byte
constexpr mw_cmd_t MW_REC_SET_SOUND = 0xba002016u;               // rec_audio_set_t
constexpr mw_cmd_t MW_REC_SET_FADE_IN = 0xba002017u;             // {gain, duration ms}
constexpr mw_cmd_t MW_REC_SET_FADE_OUT = 0xba002018u;            // {gain, duration ms}
constexpr mw_cmd_t MW_REC_SET_FADE = 0xba002019u;                // the fade of the type in the low byte
constexpr mw_cmd_t MW_REC_RESUME = 0xba00201au;                  // resume the paused recording
constexpr mw_cmd_t MW_REC_PAUSE = 0xba00201bu;                   // pause the recording
constexpr mw_cmd_t MW_REC_VIDEO_SET_GOP = 0xba00201eu;           // {.., stream, M, N, IDR period}
constexpr mw_cmd_t MW_REC_INTERVAL_CAPTURE = 0xba002022u;        // count of pictures
constexpr mw_cmd_t MW_REC_SET_MCTF_STRENGTH = 0xba002023u;       // the 18-byte strength record
constexpr mw_cmd_t MW_REC_SET_BITRATE_REALTIME = 0xba002024u;    // {new rate, average rate}
constexpr mw_cmd_t MW_REC_SET_LIB_BYTE_25 = 0xba002025u;         // a byte of the recorder library
constexpr mw_cmd_t MW_REC_SET_CAVLC = 0xba002026u;               // CAVLC entropy coding on or off
constexpr mw_cmd_t MW_REC_SET_NO_PIPE_FLUSH = 0xba00202du;       // bit 7 of the preview format byte
constexpr mw_cmd_t MW_REC_SET_SLOW_SHUTTER = 0xba00202eu;        // {enable, rate}
constexpr mw_cmd_t MW_REC_CAPTURE_TO_SENSOR = 0xba00202fu;       // capture window = the sensor's output
constexpr mw_cmd_t MW_REC_SET_PREVIEW_MODES = 0xba002033u;       // two mode bytes of the preview
constexpr mw_cmd_t MW_REC_GET_VIDEO_MODE_INDEX = 0xba002034u;    // from the preview height and scan byte
constexpr mw_cmd_t MW_REC_SET_LUMA_FN = 0xba002042u;             // the automatic-quality function
constexpr mw_cmd_t MW_REC_SET_READOUT_WORD = 0xba002046u;        // the sensor read-out word of the preview
constexpr mw_cmd_t MW_REC_SET_FADE2 = 0xba002048u;               // as MW_REC_SET_FADE
constexpr mw_cmd_t MW_REC_SET_STILL_FLAG = 0xba00204au;          // the still settings flag
constexpr mw_cmd_t MW_REC_SET_LUMA_BYTE2 = 0xba00204bu;          // a second luma-function byte
constexpr mw_cmd_t MW_REC_GIVE_RAW_LOCK = 0xba00204fu;           // gives back lock bit 0x2000000
constexpr mw_cmd_t MW_REC_REGISTER_POSTPROC = 0xba002053u;       // a raw-picture receiver
constexpr mw_cmd_t MW_REC_ENABLE_POSTPROC_FUNC = 0xba002054u;    // {slot, kind}
constexpr mw_cmd_t MW_REC_REF_ALL_CAPTURED = 0xba002055u;        // 0 when every picture is captured
constexpr mw_cmd_t MW_REC_REF_JPEG_DONE = 0xba002056u;           // 0 when the JPEG is encoded
constexpr mw_cmd_t MW_REC_REF_STILL_NOTICE = 0xba002057u;        // 0 after the still notice
constexpr mw_cmd_t MW_REC_SET_BLEND_ON = 0xba002058u;            // OSD blending on or off
constexpr mw_cmd_t MW_REC_SET_BLEND_AREAS = 0xba002059u;         // the OSD blending areas
constexpr mw_cmd_t MW_REC_SET_LIB_BYTE_5D = 0xba00205du;         // a byte of the recorder library
constexpr mw_cmd_t MW_REC_GET_AUDIO_FPS = 0xba002065u;           // audio frames a second, estimated
constexpr mw_cmd_t MW_REC_GET_AUDIO_FRAME_SIZE = 0xba002066u;    // bytes of an encoded audio frame
constexpr mw_cmd_t MW_REC_GET_VIDEO_FPS = 0xba002067u;           // video frames a second, estimated
constexpr mw_cmd_t MW_REC_GET_FORMAT = 0xba002068u;              // the format id of an output kind
constexpr mw_cmd_t MW_REC_SET_THUMB_SIZES = 0xba002069u;         // both thumbnail sizes
constexpr mw_cmd_t MW_REC_GET_ASPECT_INDEX = 0xba00206au;        // 16:9 2, 4:3 1, 3:2 3, 1:1 4
constexpr mw_cmd_t MW_REC_GET_PREVIEW_SETTINGS = 0xba00206fu;    // copies the 60-byte preview record
constexpr mw_cmd_t MW_REC_SET_QUICK_VIEW = 0xba002078u;          // the quick-view record
constexpr mw_cmd_t MW_REC_SET_MCTF = 0xba002079u;                // MCTF on (1) or off
constexpr mw_cmd_t MW_REC_SET_MCTF_RECORD = 0xba00207au;         // the 18-byte MCTF record
constexpr mw_cmd_t MW_REC_GET_MCTF = 0xba00207bu;                // the MCTF state
constexpr mw_cmd_t MW_REC_SET_PRERECORD_MIN = 0xba002081u;       // the minimum pre-record time
constexpr mw_cmd_t MW_REC_GET_CAPTURE_TYPE = 0xba002084u;        // the capture type
constexpr mw_cmd_t MW_REC_SET_PREVIEW_FLAGS = 0xba002085u;       // two preview flags
constexpr mw_cmd_t MW_REC_SET_SPLIT_INTERVAL = 0xba002086u;      // seconds between automatic splits
constexpr mw_cmd_t MW_REC_REGISTER_EXT_TRACK = 0xba002087u;      // returns the track index
constexpr mw_cmd_t MW_REC_GET_EXT_STATE = 0xba002089u;           // a track's enable byte
constexpr mw_cmd_t MW_REC_GET_EXT_DATA_PERIOD = 0xba00208au;     // a track's period
constexpr mw_cmd_t MW_REC_UNREGISTER_EXT_TRACK = 0xba00208bu;    // a track, or 0xff for both
constexpr mw_cmd_t MW_REC_SET_HOLD_AFTER_CAPTURE = 0xba00208cu;  // the hold-after-capture byte
constexpr mw_cmd_t MW_REC_GET_HOLD_AFTER_CAPTURE = 0xba00208du;  // that byte
constexpr mw_cmd_t MW_REC_EXT_GET_DATA = 0xba00208eu;            // to the extension manager

// The encoder configuration word with the video-input set-up record of
// VXP_rec_cmd0a (kind 2 the sensor: the still and raw capture size of its
// readout).
constexpr mw_cmd_t MW_REC_SET_VIN_SETUP = MW_REC_SET_ENCODER_CONFIG;

// The first and last codes of the ranges the public recorder call passes on.
constexpr mw_cmd_t MW_REC_SET_FIRST_GOP_B = 0xba002004u;    // the firstGOPstartB byte
constexpr mw_cmd_t MW_REC_SET_EXT_TRACK = 0xba002021u;      // the extension-track setting
constexpr mw_cmd_t MW_REC_SET_IFRAME_CTRL = 0xba002029u;    // {enable, five I-picture bytes}
constexpr mw_cmd_t MW_REC_SET_THUMB_QUALITY = 0xba002037u;  // the thumbnail JPEG quality
// The same word to the PC-camera recorder: the quality (10..100) of its
// MJPEG pictures.
constexpr mw_cmd_t MW_REC_SET_MJPEG_QUALITY = MW_REC_SET_THUMB_QUALITY;
constexpr mw_cmd_t MW_REC_SET_FRAME_DIVIDER = 0xba002041u;  // {value, rate}
constexpr mw_cmd_t MW_REC_SET_LUMA_INPUT = 0xba002043u;     // the luma function's input
constexpr mw_cmd_t MW_REC_GET_WRITE_PENDING = 0xba002049u;  // the write-pending byte
constexpr mw_cmd_t MW_REC_SET_CAPTURE_TYPE = 0xba00205eu;   // 1..4
constexpr mw_cmd_t MW_REC_SET_TRICK_FACTOR = 0xba002064u;   // {numerator, denominator}
constexpr mw_cmd_t MW_REC_SET_SPECIAL_RATE = 0xba00206bu;   // the special frame-rate setting
constexpr mw_cmd_t MW_REC_CHECK_PRERECORD = 0xba00207du;    // 0 when the pre-record fits
constexpr mw_cmd_t MW_REC_GET_INDEX_TYPE = 0xba002080u;     // the type MW_REC_SET_INDEX gave
constexpr mw_cmd_t MW_REC_EXT_SET_DATA = 0xba00208fu;       // {word, word} to the extension manager
constexpr uint32_t MW_REC_MGR_LIMIT16 = 0xba008007u;        // the recorder library's setting, at most 16
constexpr uint32_t MW_REC_MGR_REC3_BYTE = 0xba00800du;      // byte 2 of the 3-byte record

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
