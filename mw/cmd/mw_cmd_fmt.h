// Format manager (family 0xb3): the registry commands of mw_format_dispatch,
// the general commands it passes to mw_format_func, the commands every
// implementation's func answers, and the format parameter ids of the set
// and get commands.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

struct fmt_ops;
struct fmt_handle;

extern "C" {
int mw_format_dispatch(mw_cmd_t cmd, int32_t p1, int32_t p2);
int mw_format_func(mw_cmd_t cmd, int32_t p1, int32_t p2);
}

// ---- Registry ---------------------------------------------------------------------------
constexpr mw_cmd_t MW_FMT_REGISTER = 0xb3000001u;       // (table, &id): the id is the registration index
constexpr mw_cmd_t MW_FMT_GET_TABLE = 0xb3000002u;      // (id, &table)
constexpr mw_cmd_t MW_FMT_RELEASE_TABLE = 0xb3000003u;  // (&table, 0): clears the word
constexpr mw_cmd_t MW_FMT_SET_PARAM = 0xb3000004u;      // (id, {handle, parameter id, value})
constexpr mw_cmd_t MW_FMT_GET_PARAM = 0xb3000005u;      // (id, {handle, parameter id, &value})

// ---- General functions (mw_format_func) -------------------------------------------------
constexpr mw_cmd_t MW_FMT_GET_MEDIA_TYPE_BY_EXT = 0xb3000100u;  // (0, name)
constexpr mw_cmd_t MW_FMT_GET_MEDIA_INFO = 0xb3000101u;         // (table, {context, record, stream id})
constexpr mw_cmd_t MW_FMT_PARSE_MEDIA_FILE = 0xb3000102u;       // ({table, context, stream id, stream id}, 0)
constexpr mw_cmd_t MW_FMT_CREATE_CACHE = 0xb3000103u;
constexpr mw_cmd_t MW_FMT_CACHE_MOVIE = 0xb3000104u;             // (0, name): the movie's cached context
constexpr mw_cmd_t MW_FMT_CACHE_PHOTO = 0xb3000105u;             // (0, name): the photo record
constexpr mw_cmd_t MW_FMT_CACHE_AUDIO = 0xb3000106u;             // (0, name): the audio and list record
constexpr mw_cmd_t MW_FMT_DEMUX_ALIGN_BITS_FIFO = 0xb3000107u;   // (bit-stream object, n)
constexpr mw_cmd_t MW_FMT_VIDEO_FRAME_DURATION = 0xb3000108u;    // (0, context): 90 kHz ticks
constexpr mw_cmd_t MW_FMT_VIDEO_FRAMES_TO_TICKS = 0xb3000109u;   // (0, {context, n, &ticks})
constexpr mw_cmd_t MW_FMT_AUDIO_FRAMES_TO_TICKS = 0xb300010au;   // (0, {context, n, &ticks})
constexpr mw_cmd_t MW_FMT_DEMUX_SPEED = 0xb300010bu;             // (0, four words): the demux speed factor
constexpr mw_cmd_t MW_FMT_CHECK_FRAME_END = 0xb300010cu;         // (0, frame descriptor): the frame class
constexpr mw_cmd_t MW_FMT_REC_CALC = 0xb300010du;                // (0, {a, b, c, sample rate})
constexpr mw_cmd_t MW_FMT_NO_OP = 0xb300010eu;                   // answers -1
constexpr mw_cmd_t MW_FMT_ALLOC_FORMAT_CONTEXT = 0xb300010fu;    // the handle's address
constexpr mw_cmd_t MW_FMT_RELEASE_FORMAT_CONTEXT = 0xb3000110u;  // (handle, 0) or (0, handle)
constexpr mw_cmd_t MW_FMT_GET_FILE_INFO = 0xb3000114u;           // ({table, name, record, stream id}, 0)
constexpr mw_cmd_t MW_FMT_GET_MEDIA_CLASS_BY_EXT = 0xb3000115u;  // (0, name)
constexpr mw_cmd_t MW_FMT_FIND_DEMUXER = 0xb3000117u;            // (name, &table): 1 found, 0 none
constexpr mw_cmd_t MW_FMT_FIND_EDITOR = 0xb300011au;             // (name, &table): 1 found, 0 none

// ---- Every implementation's func; MW_FMT_GET_CAPABILITY and MW_FMT_RESERVE_ESTIMATE
// also reach mw_format_func with the format id as the first argument -----------------------
constexpr mw_cmd_t MW_FMT_CHECK_FILE_NAME = 0xb3000111u;    // (name): 0 when the extension is the format's
constexpr mw_cmd_t MW_FMT_NEED_TMP_FILE = 0xb3000112u;      // 0 when the format needs a temporary file
constexpr mw_cmd_t MW_FMT_NEED_COR_FILE = 0xb3000113u;      // 0 when it needs a corresponding file
constexpr mw_cmd_t MW_FMT_GET_CAPABILITY = 0xb3000116u;     // the capability bits below
constexpr mw_cmd_t MW_FMT_RESERVE_ESTIMATE = 0xb3000118u;   // (record): bytes of header and index
constexpr mw_cmd_t MW_FMT_WANT_AUDIO_OFFSET = 0xb3000119u;  // 0 when the format wants the audio start offset

// Capability bits of MW_FMT_GET_CAPABILITY.
constexpr int MW_FMT_CAP_MUXER = 1;
constexpr int MW_FMT_CAP_DEMUXER = 2;
constexpr int MW_FMT_CAP_EDITOR = 4;

// ---- Format parameters (MW_FMT_SET_PARAM, an implementation's set) ----------------------
constexpr uint32_t MW_FMT_SET_CUT_TO_GOP = 0xb3008000u;             // stop at an I frame
constexpr uint32_t MW_FMT_SET_YUV_DUMP = 0xb3008006u;               // EXIF: YUV dump flag
constexpr uint32_t MW_FMT_SET_RAW_DUMP = 0xb3008007u;               // EXIF: raw dump flag
constexpr uint32_t MW_FMT_SET_ISO_APERTURE_BOXES = 0xb3008008u;     // tapt, pasp and clap on or off
constexpr uint32_t MW_FMT_SET_ISO_UDTA_INFO_PARAM = 0xb3008009u;    // add a user-data item (record)
constexpr uint32_t MW_FMT_SET_ISO_UDTA_REMOVE = 0xb300800au;        // remove the item of a box type
constexpr uint32_t MW_FMT_SET_ISO_NOTE_BOX = 0xb300800bu;           // demuxer: type of the maker-note box
constexpr uint32_t MW_FMT_SET_TAIL_CUT = 0xb300800cu;               // milliseconds cut at close
constexpr uint32_t MW_FMT_SET_ISO_WIDE_1440 = 0xb3008010u;          // a width of 1440 reads as 1920
constexpr uint32_t MW_FMT_SET_ISO_THUMB_MODE = 0xb3008014u;         // demuxer: thumbnail read, 1 or 2
constexpr uint32_t MW_FMT_SET_ISO_MAKER_BOX = 0xb300801bu;          // version (bits 16-23), extra (0-7)
constexpr uint32_t MW_FMT_SET_ISO_UDTA_RESERVE = 0xb300801cu;       // bytes reserved for user data
constexpr uint32_t MW_FMT_SET_PANORAMA = 0xb300801du;               // flag (bits 16-23), value (0-7)
constexpr uint32_t MW_FMT_SET_THUMB_RESERVE = 0xb300801eu;          // bytes of the thumbnail box
constexpr uint32_t MW_FMT_SET_ISO_SAMPLE_PADDING = 0xb3008025u;     // padding flags
constexpr uint32_t MW_FMT_SET_ISO_TAG_DISABLE = 0xb3008029u;        // ({track, box index})
constexpr uint32_t MW_FMT_SET_ISO_EXTRA_TRACK_STYLE = 0xb300802au;  // 1 text tracks, else data
constexpr uint32_t MW_FMT_SET_ISO_MOVIE_TIME_SCALE = 0xb300802bu;
constexpr uint32_t MW_FMT_SET_ISO_TAG_ENABLE = 0xb300802du;  // ({track, box index})
// AVI muxer (format-wide only).
constexpr uint32_t MW_FMT_SET_AVI_HDR_AT_CLOSE = 0xb3008011u;  // 1 header inserted at close, 0 at open
constexpr uint32_t MW_FMT_SET_AVI_PRIV_DATA = 0xb3008012u;     // private data on or off
constexpr uint32_t MW_FMT_SET_AVI_AVIX_LIMIT = 0xb3008013u;    // MB of movie data before 'AVIX'
constexpr uint32_t MW_FMT_SET_AVI_INAM = 0xb3008015u;          // name text (14 characters at most)
constexpr uint32_t MW_FMT_SET_AVI_INAM_OFF = 0xb3008016u;
constexpr uint32_t MW_FMT_SET_AVI_ISFT = 0xb3008017u;  // software text (4 characters at most)
constexpr uint32_t MW_FMT_SET_AVI_ISFT_OFF = 0xb3008018u;
constexpr uint32_t MW_FMT_SET_AVI_ICMT_ENABLE = 0xb3008019u;  // comment text (248 characters at most)
constexpr uint32_t MW_FMT_SET_AVI_ICMT_DISABLE = 0xb300801au;

// ---- Typed forms of the commands with pointer arguments ------------------------------------
inline int mw_fmt_register_ops(const fmt_ops *ops, int32_t *id)
{
  return mw_format_dispatch(MW_FMT_REGISTER, mw_cmd_arg(ops), mw_cmd_arg(id));
}

inline int mw_fmt_get_table(int32_t id, const fmt_ops **table)
{
  return mw_format_dispatch(MW_FMT_GET_TABLE, id, mw_cmd_arg(table));
}

inline int mw_fmt_release_table(const fmt_ops **table)
{
  return mw_format_dispatch(MW_FMT_RELEASE_TABLE, mw_cmd_arg(table), 0);
}

// Sets parameter param of the format of that id: format-wide for a null
// handle, else for the handle's instance.
inline int mw_fmt_set_param(int32_t id, const void *handle, uint32_t param, uint32_t value)
{
  const uint32_t req[3] = {uint32_t(mw_cmd_arg(handle)), param, value};
  return mw_format_dispatch(MW_FMT_SET_PARAM, id, mw_cmd_arg(req));
}

inline int32_t mw_fmt_get_media_type_by_ext(const uint16_t *name)
{
  return mw_format_dispatch(MW_FMT_GET_MEDIA_TYPE_BY_EXT, 0, mw_cmd_arg(name));
}

inline int32_t mw_fmt_get_media_class_by_ext(const uint16_t *name)
{
  return mw_format_dispatch(MW_FMT_GET_MEDIA_CLASS_BY_EXT, 0, mw_cmd_arg(name));
}

inline fmt_handle *mw_fmt_alloc_format_context()
{
  return mw_cmd_ptr<fmt_handle>(mw_format_dispatch(MW_FMT_ALLOC_FORMAT_CONTEXT, 0, 0));
}

inline int mw_fmt_release_format_context(const fmt_handle *handle)
{
  return mw_format_dispatch(MW_FMT_RELEASE_FORMAT_CONTEXT, mw_cmd_arg(handle), 0);
}

// Opens the format on context and fills record with its media information.
inline int mw_fmt_get_media_info(const fmt_ops *table, void *context, void *record, int32_t stream_id)
{
  const int32_t req[3] = {mw_cmd_arg(context), mw_cmd_arg(record), stream_id};
  return mw_format_dispatch(MW_FMT_GET_MEDIA_INFO, mw_cmd_arg(table), mw_cmd_arg(req));
}

inline int mw_fmt_parse_media_file(const fmt_ops *table, void *context, int32_t stream_id, int32_t stream_id2)
{
  const int32_t req[4] = {mw_cmd_arg(table), mw_cmd_arg(context), stream_id, stream_id2};
  return mw_format_dispatch(MW_FMT_PARSE_MEDIA_FILE, mw_cmd_arg(req), 0);
}

// which: MW_FMT_CACHE_MOVIE, MW_FMT_CACHE_PHOTO or MW_FMT_CACHE_AUDIO; the
// cached entry of the name, or null.
inline void *mw_fmt_cache_lookup(mw_cmd_t which, const uint16_t *name)
{
  return mw_cmd_ptr<void>(mw_format_dispatch(which, 0, mw_cmd_arg(name)));
}

// req: the file information request (table, name, record, stream id).
inline int mw_fmt_get_file_info(const void *req)
{
  return mw_format_dispatch(MW_FMT_GET_FILE_INFO, mw_cmd_arg(req), 0);
}

inline int mw_fmt_find_demuxer(const uint16_t *name, const fmt_ops **table)
{
  return mw_format_dispatch(MW_FMT_FIND_DEMUXER, mw_cmd_arg(name), mw_cmd_arg(table));
}

// An implementation's func asked whether the file name is its own.
inline int mw_fmt_check_file_name(int (*func)(uint32_t, uint32_t), const uint16_t *name)
{
  return func(MW_FMT_CHECK_FILE_NAME, uint32_t(uintptr_t(name)));
}

inline int mw_fmt_reserve_estimate(int (*func)(uint32_t, uint32_t), const void *record)
{
  return func(MW_FMT_RESERVE_ESTIMATE, uint32_t(uintptr_t(record)));
}
