// General format functions: file types by extension, time conversions,
// frame classes, handle allocation, the media caches and parsing a file's
// media information.
#include "base/crc.h"
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_cache.h"
#include "mw/fmt/fmt_demux.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_info.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/fmt_sound.h"
#include "mw/mw_stream.h"

namespace {

template <typename T>
T *ptr(int32_t v)
{
  return reinterpret_cast<T *>(uintptr_t(uint32_t(v)));
}

// {context, n, pointer to a 64-bit result}
struct tick_req {
  const ctx_format_t *ctx;
  uint32_t n;
  uint64_t *out;
};

// The split helper of the recorder's file sizes.
int32_t split_helper(const uint32_t *w)
{
  uint32_t a = w[0], b = w[1], c = w[2], d = w[3];
  if (d <= 256)
    return 1;
  uint32_t q = d >> 8;
  if (a >= q)
    return int32_t(a % q ? a : q);
  if (3 * b / 5 > q)
    return int32_t(b);
  if (q < c || c == 0)
    return int32_t(c);
  return int32_t(c * (q / c + 1));
}

// The audio clock's span (c - b) in 90 kHz ticks, carried with the high
// word of the DTS converted to the clock (a x R / 90000 + b).
int32_t rec_calc(const uint32_t *w)
{
  uint32_t a = w[0], b = w[1], c = w[2], rate = w[3];
  printk("REC_CALC: %d %d %d %d", int(a), int(b), int(c), int(rate));
  uint64_t r = rate == 44100 ? 11289600u : 12288000u;
  uint64_t xb = uint64_t(a) * r / 90000 + b;
  uint32_t hi = uint32_t(xb >> 32) - (c < b ? 1u : 0u);
  uint64_t v = uint64_t(hi) << 32 | uint32_t(c - b);
  return int32_t(uint32_t((v / r) * 90000 + (v % r) * 90000 / r));
}

// The first implementation with the capability bit whose func claims the
// file name: 1 with its table stored, else 0.
int find_by_name(const uint16_t *name, const fmt_ops_t **out, int32_t bit)
{
  for (int i = 0; i < mw_ctx.format_count; i++) {
    const fmt_ops_t *t = mw_ctx.format[i];
    if (t == nullptr || t->func == nullptr)
      continue;
    int caps = t->func(MW_FMT_GET_CAPABILITY, 0);
    if (caps == -1 || !(caps & bit))
      continue;
    if (mw_fmt_check_file_name(t->func, name) == 0) {
      if (out)
        *out = t;
      return 1;
    }
  }
  return 0;
}

const fmt_ops_t *slot(int32_t id)
{
  return id >= 0 && id < mw_ctx.format_count ? mw_ctx.format[id] : nullptr;
}

// {format table, context, stream id, second stream id}: opens the format on
// the context's streams, runs the first parse and closes it again.
}  // namespace

int fmt_parse_media_file(const void *format, void *ctxp, int32_t stream_id, int32_t stream_id2)
{
  auto t = static_cast<const fmt_ops_t *>(format);
  auto ctx = static_cast<ctx_format_t *>(ctxp);
  if (t == nullptr || ctx == nullptr)
    return -1;
  if (ctx->kind != FMT_KIND_MOVIE && ctx->kind != FMT_KIND_SOUND && ctx->kind != FMT_KIND_PICTURE)
    return 0;
  const mw_stream_ops_t *s1 = nullptr, *s2 = nullptr;
  // Sound and picture records are laid out by their formats, whose stream
  // pair does not sit at the movie fields (those lie past a sound record's
  // end): nothing of the movie layout is written into them.
  bool movie = ctx->kind == FMT_KIND_MOVIE;
  int32_t id1 = stream_id, id2 = movie ? stream_id2 : stream_id;
  if (mw_stream_cmd_get_ops(id1, &s1) != 0)
    return -1;
  if (mw_stream_cmd_get_ops(id2, &s2) != 0) {
    (void)mw_stream_cmd_release_ops(id1, &s1);
    return -1;
  }
  // A movie's parse gets fresh stream handles (a cached context keeps none).
  if (movie) {
    ctx->stream_ops = s1;
    ctx->stream2_ops = s2;
    ctx->stream = mw_stream_ctx_get();
    ctx->stream2 = mw_stream_ctx_get();
  }
  // A still's record reads its file through the source behind its head; a
  // sound record's one stream follows its head. Each record gets its own
  // words back after the parse.
  fmt_media_src_t *still = ctx->kind == FMT_KIND_PICTURE ? reinterpret_cast<fmt_media_src_t *>(ctx) : nullptr;
  fmt_media_src_t kept{};
  if (still) {
    kept = *still;
    still->stream_ops = s1;
    still->stream = mw_stream_ctx_get();
  }
  auto snd = reinterpret_cast<fmt_sound_ctx_t *>(ctx);
  const mw_stream_ops_t *snd_ops = nullptr;
  ctx_stream_t *snd_stream = nullptr;
  if (ctx->kind == FMT_KIND_SOUND) {
    snd_ops = snd->stream_ops;
    snd_stream = snd->stream;
    snd->stream_ops = s1;
    snd->stream = mw_stream_ctx_get();
  }
  int rc = -1;
  bool no_stream = movie   ? ctx->stream == nullptr || ctx->stream2 == nullptr
                   : still ? still->stream == nullptr
                           : ctx->kind == FMT_KIND_SOUND && snd->stream == nullptr;
  fmt_handle_t *h = no_stream ? nullptr : fmt_alloc_format_context();
  if (h != nullptr) {
    h->kind = ctx->kind;
    h->context = ctx;
    if (t->open == nullptr || t->open(h) < 0) {
      printk("fmt_get_media_info() fmt->open fail");
      if (t->close)
        (void)t->close(h);
    } else {
      rc = t->process ? t->process(h, 1, 0, 0) : -1;
      if (t->close && t->close(h) < 0) {
        printk("fmt_get_media_info() fmt->close fail");
        rc = -1;
      }
    }
    (void)fmt_release_format_context(h);
  }
  if (movie) {
    if (ctx->stream2)
      (void)mw_stream_ctx_release(ctx->stream2);
    if (ctx->stream)
      (void)mw_stream_ctx_release(ctx->stream);
    ctx->stream = ctx->stream2 = nullptr;
  }
  // The records' own source fields as they were: the parse's run is over.
  if (still) {
    if (still->stream)
      (void)mw_stream_ctx_release(still->stream);
    still->stream = kept.stream;
    still->stream_ops = kept.stream_ops;
  }
  if (ctx->kind == FMT_KIND_SOUND) {
    if (snd->stream)
      (void)mw_stream_ctx_release(snd->stream);
    snd->stream = snd_stream;
    snd->stream_ops = snd_ops;
  }
  (void)mw_stream_cmd_release_ops(id2, &s2);
  (void)mw_stream_cmd_release_ops(id1, &s1);
  return rc < 0 ? -1 : 0;
}

namespace {

// Sends a set of the parameter to the format through a picture handle.
int edit_set_param(uint32_t param, uint32_t value, int32_t format_id)
{
  fmt_handle_t *h = fmt_alloc_format_context();
  if (h == nullptr)
    return -1;
  h->kind = FMT_KIND_PICTURE;
  h->context = nullptr;
  h->instance = nullptr;
  int rc = mw_fmt_set_param(format_id, h, param, value);
  (void)fmt_release_format_context(h);
  return rc;
}

}  // namespace

int fmt_edit_set_param_6(uint32_t value, int32_t format_id)
{
  return edit_set_param(MW_FMT_SET_YUV_DUMP, value, format_id);
}

int fmt_edit_set_param_7(uint32_t value, int32_t format_id)
{
  return edit_set_param(MW_FMT_SET_RAW_DUMP, value, format_id);
}

uint32_t fmt_crc32_mpeg2(const void *buf, uint32_t len)
{
  return crc32_mpeg2_run(CRC32_MPEG2_INIT, buf, len);
}

int mw_format_func(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  switch (cmd) {
  case MW_FMT_GET_MEDIA_TYPE_BY_EXT: return fmt_get_media_type_by_ext(ptr<const uint16_t>(p2));
  case MW_FMT_GET_MEDIA_INFO: {
    auto r = ptr<const int32_t>(p2);
    return r ? fmt_get_media_info(ptr<const void>(p1), ptr<void>(r[0]), ptr<void>(r[1]), r[2]) : -1;
  }
  case MW_FMT_GET_FILE_INFO: return fmt_get_file_info(ptr<const fmt_info_req_t>(p1));
  case MW_FMT_PARSE_MEDIA_FILE: {
    auto r = ptr<const uint32_t>(p1);
    return r ? fmt_parse_media_file(ptr<const void>(int32_t(r[0])), ptr<void>(int32_t(r[1])), int32_t(r[2]),
                                    int32_t(r[3]))
             : -1;
  }
  case MW_FMT_CREATE_CACHE: return fmt_create_cache();
  case MW_FMT_CACHE_MOVIE:
  case MW_FMT_CACHE_PHOTO:
  case MW_FMT_CACHE_AUDIO:
    return int32_t(reinterpret_cast<uintptr_t>(
        fmt_cache_lookup(int(cmd - MW_FMT_CACHE_MOVIE), ptr<const uint16_t>(p2))));
  case MW_FMT_VIDEO_FRAME_DURATION: {
    auto ctx = ptr<const ctx_format_t>(p2);
    if (ctx == nullptr || ctx->time_scale == 0)
      return -1;
    return int32_t(90000.0 * ctx->frame_tick / ctx->time_scale);
  }
  case MW_FMT_VIDEO_FRAMES_TO_TICKS:
  case MW_FMT_AUDIO_FRAMES_TO_TICKS: {
    auto r = ptr<tick_req>(p2);
    if (r == nullptr || r->ctx == nullptr || r->out == nullptr)
      return -1;
    *r->out = cmd == MW_FMT_VIDEO_FRAMES_TO_TICKS ? fmt_video_frames_to_ticks(r->ctx, r->n)
                                                  : uint64_t(fmt_audio_frames_to_ticks(r->ctx, r->n));
    return 0;
  }
  case MW_FMT_DEMUX_ALIGN_BITS_FIFO: return fmt_demux_align_bits_fifo(uint32_t(p1), uint32_t(p2));
  case MW_FMT_DEMUX_SPEED: return p2 ? split_helper(ptr<const uint32_t>(p2)) : -1;
  case MW_FMT_REC_CALC: return p2 ? rec_calc(ptr<const uint32_t>(p2)) : -1;
  case MW_FMT_CHECK_FRAME_END: return p2 ? fmt_check_frame_end(ptr<const bits_info_t>(p2)) : -1;
  case MW_FMT_NO_OP: return -1;
  case MW_FMT_ALLOC_FORMAT_CONTEXT: return int32_t(reinterpret_cast<intptr_t>(fmt_alloc_format_context()));
  case MW_FMT_RELEASE_FORMAT_CONTEXT: return fmt_release_format_context(ptr<fmt_handle_t>(p2 ? p2 : p1));
  case MW_FMT_GET_MEDIA_CLASS_BY_EXT: return fmt_get_media_class_by_ext(ptr<const uint16_t>(p2));
  case MW_FMT_GET_CAPABILITY: {
    const fmt_ops_t *t = slot(p1);
    return t && t->func ? t->func(MW_FMT_GET_CAPABILITY, 0) : 0;
  }
  case MW_FMT_FIND_DEMUXER:
  case MW_FMT_FIND_EDITOR:
    return find_by_name(ptr<const uint16_t>(p1), ptr<const fmt_ops_t *>(p2),
                        cmd == MW_FMT_FIND_DEMUXER ? MW_FMT_CAP_DEMUXER : MW_FMT_CAP_EDITOR);
  case MW_FMT_RESERVE_ESTIMATE: {
    const fmt_ops_t *t = slot(p1);
    return t && t->func ? t->func(MW_FMT_RESERVE_ESTIMATE, uint32_t(p2)) : 0;
  }
  default: break;
  }
  printk("mw_format_func(): Unknown cmd 0x%x", unsigned(cmd));
  return -1;
}
