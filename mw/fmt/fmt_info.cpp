// Media information of files: a movie's header parsed once by its demuxer
// into its cache entry, further files of a split recording linked to the
// first, and the record the application reads filled from the entry.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_cache.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_info.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/fmt_sound.h"
#include "mw/mw_dmf.h"
#include "mw/mw_stream.h"
#include "mw/mw_sys.h"

namespace {

// Answers information requests by the record's type word: movies and sounds from a cache entry
// parsed on first use, stills through the format's own func. A movie's entry is looked up, parsed
// if needed, checked for validity and copied into the record; then the durations of further split
// files are added. fmt_get_media_info handles one file: it takes streams, then a handle, runs
// open, process and close, and gives both back. The process results are dropped, so validity
// reaches callers through the context's valid flag.
constexpr uint32_t NAME_CHARS = 128;

// Narrows a pointer to a 32-bit command argument; it survives only where addresses fit in 32 bits.
int32_t word(const void *p) { return int32_t(reinterpret_cast<uintptr_t>(p)); }

// The stream table of the id as the context's main and second stream, each
// with its own handle; false (nothing held) when one cannot be had.
bool take_streams(ctx_format_t *c, int32_t id)
{
  const mw_stream_ops_t *s = nullptr;
  if (mw_stream_cmd_get_ops(id, &s) != 0 || s == nullptr)
    return false;
  c->stream_ops = s;
  c->stream2_ops = s;
  c->stream = mw_stream_ctx_get();
  c->stream2 = mw_stream_ctx_get();
  if (c->stream && c->stream2)
    return true;
  // Undoes a half-successful take: whichever handle was obtained goes back, then the table.
  if (c->stream)
    (void)mw_stream_ctx_release(c->stream);
  if (c->stream2)
    (void)mw_stream_ctx_release(c->stream2);
  (void)mw_stream_cmd_release_ops(id, &s);
  c->stream = c->stream2 = nullptr;
  return false;
}

// Counterpart of a successful take_streams, called with the same id; clearing both handles keeps
// the context from pointing at released streams.
void give_streams(ctx_format_t *c, int32_t id)
{
  const mw_stream_ops_t *s = c->stream_ops;
  if (c->stream)
    (void)mw_stream_ctx_release(c->stream);
  if (c->stream2)
    (void)mw_stream_ctx_release(c->stream2);
  c->stream = c->stream2 = nullptr;
  (void)mw_stream_cmd_release_ops(id, &s);
}

// The drive letter of the name: 'A' + the active slot means the media-file
// layer knows the recording's split files.
bool on_active_drive(const uint16_t *name)
{
  int32_t slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  if (slot < 0 || name[0] == 0 || name[1] != ':')
    return false;
  // Lower case is folded first, so with slot 1 both b: and B: match.
  uint16_t d = name[0] >= 'a' && name[0] <= 'z' ? uint16_t(name[0] - 'a' + 'A') : name[0];
  return d == 'A' + slot;
}

}  // namespace

int fmt_get_video_info(const fmt_info_req_t *r)
{
  auto c = static_cast<ctx_format_t *>(fmt_cache_lookup(0, r->path));
  if (c == nullptr)
    return -1;
  // The result is dropped because the valid flag below decides.
  if (!c->parsed) {
    (void)fmt_parse_media_file(r->format, c, r->stream_id, r->stream_id);
  }
  if (!c->valid) {
    printk("Not a valid Video");
    return -1;
  }
  auto v = static_cast<fmt_video_info_t *>(r->info);
  // The type word at offset 0 selected this request and stays; the rest is cleared, so fields not
  // set below read zero.
  memset(reinterpret_cast<uint8_t *>(v) + 4, 0, sizeof *v - 4);
  // A zero tick gives rate 0 instead of a division by zero.
  v->frame_rate = c->frame_tick ? double(c->time_scale) / c->frame_tick : 0;
  v->peak_bitrate = c->video_bitrate[1];
  v->avg_bitrate = c->video_bitrate[0];
  v->width = c->width;
  v->height = c->height;
  v->duration_ms = c->duration_ms;
  v->scan_type = c->scan_type;
  // M 1, N 15 and an IDR interval of 30 pack to 0x010F001E.
  v->gop = uint32_t(c->gop_m & 0xff) << 24 | uint32_t(c->gop_n & 0xff) << 16 | (c->idr_interval & 0xffff);
  v->audio_type = c->audio_type;
  v->audio_rate = c->audio_rate;
  v->audio_channels = c->audio_channels;
  memcpy(v->date, c->date, sizeof v->date);
  memcpy(v->time, c->time, sizeof v->time);
  v->date_len = c->date_len;
  v->time_len = c->time_len;
  // With a time scale of 90000, ticks 3003 and 6006 mean 29.97 and 14.985 frames per second.
  v->ntsc_rate = c->height != 576 && (c->frame_tick == 3003 || c->frame_tick == 6006);
  // 4:3 compares 12 with 12 and gives 1; 16:9 compares 48 with 36 and gives 2.
  v->aspect = c->aspect_x * 3 == c->aspect_y * 4 ? 1 : 2;
  v->sps_byte = c->format_byte;
  v->entropy_mode = c->entropy_mode;
  v->extra_count = c->extra_count;
  for (uint32_t i = 0; i < c->extra_count && i < FMT_EXTRA_TRACK_MAX; i++)
    v->extra_type[i] = c->extra[i].entry_type;
  v->segments = 1;
  if (!on_active_drive(r->path) || dmf_vrtype_map[2] == DMF_ID_UNSET)
    return 0;
  int n = dmf_get_segment_num(2, word(r->path));
  // Index 0 is the file already counted. The first part that cannot be named, parsed or validated
  // ends the loop, and the call still succeeds with the totals so far.
  for (int i = 1; i < n; i++) {
    uint16_t part_name[NAME_CHARS] = {};
    if (dmf_get_split_file(2, word(r->path), part_name, NAME_CHARS, i) < 0)
      break;
    auto part = static_cast<ctx_format_t *>(fmt_cache_lookup(0, part_name));
    if (part == nullptr)
      break;
    // The information argument here is the first file's context, not a record; it reaches the
    // demuxer in its 0x10 step.
    if (!part->parsed && fmt_get_media_info(r->format, part, c, r->stream_id) < 0)
      break;
    if (!part->valid)
      break;
    v->duration_ms += part->duration_ms;
    v->segments++;
  }
  return 0;
}

int fmt_get_media_info(const void *format, void *ctxp, void *info, int32_t stream_id)
{
  auto t = static_cast<const fmt_ops_t *>(format);
  auto c = static_cast<ctx_format_t *>(ctxp);
  if (c == nullptr || !take_streams(c, stream_id))
    return -1;
  // The streams are already held, so each early return from here on has to give them back.
  if (t == nullptr) {
    give_streams(c, stream_id);
    return -1;
  }
  fmt_handle_t *h = fmt_alloc_format_context();
  if (h == nullptr) {
    give_streams(c, stream_id);
    return -1;
  }
  h->kind = FMT_KIND_MOVIE;
  h->context = c;
  int rc = 0;
  if (t->open == nullptr || t->open(h) < 0) {
    printk("fmt_get_media_info() fmt->open fail");
    rc = -1;
  } else {
    // A file the demuxer finds not valid keeps its flags; the caller reads them.
    (void)t->process(h, 1, 0, 0);
    (void)t->process(h, 0x10, uint32_t(word(info)), 0);
    if (t->close && t->close(h) < 0) {
      printk("fmt_get_media_info() fmt->close fail");
      rc = -1;
    }
  }
  // Runs after close, and after a failed open too, so neither path keeps streams or the pool
  // handle.
  give_streams(c, stream_id);
  if (fmt_release_format_context(h) < 0)
    printk("format context release fail");
  return rc;
}

int fmt_get_audio_info(const fmt_info_req_t *r)
{
  auto c = static_cast<fmt_sound_ctx_t *>(fmt_cache_lookup(2, r->path));
  if (c == nullptr)
    return -1;
  if (!c->head.parsed)
    (void)fmt_parse_media_file(r->format, c, r->stream_id, r->stream_id);
  if (!c->head.valid) {
    printk("Not a valid audio file");
    return -1;
  }
  // Other types fail before the record is written.
  switch (c->audio_type) {
  case FMT_ADEC_PCM:
  case FMT_ADEC_AAC:
  case FMT_ADEC_MPA:
  case FMT_ADEC_AC3:
  case FMT_ADEC_IMA: break;
  default:
    printk("get_audio_file_info(): Detect the type %d is not supported by audio decoder", int(c->audio_type));
    return -1;
  }
  auto a = static_cast<fmt_audio_info_t *>(r->info);
  a->audio_type = c->audio_type;
  a->sample_rate = c->sample_rate;
  a->channels = c->channels;
  a->bit_rate = c->bit_rate;
  a->duration_ms = c->duration_ms;
  return 0;
}

int fmt_get_file_info(const fmt_info_req_t *r)
{
  if (r == nullptr || r->path == nullptr || r->info == nullptr)
    return -1;
  switch (*static_cast<const int32_t *>(r->info)) {
  case FMT_INFO_VIDEO: return fmt_get_video_info(r);
  case FMT_INFO_PHOTO: {
    // A still format answers its own information.
    auto t = static_cast<const fmt_ops_t *>(r->format);
    if (t == nullptr || t->func == nullptr || t->func(MW_FMT_GET_FILE_INFO, uint32_t(uintptr_t(r))) != 0) {
      printk("Not a valid JPEG");
      return -1;
    }
    return 0;
  }
  case FMT_INFO_AUDIO: return fmt_get_audio_info(r);
  default:
    printk("fmt_get_file_info(): information of type %d is not supported",
           int(*static_cast<const int32_t *>(r->info)));
    return -1;
  }
}
