// General format functions: the media type and class of a file name by its
// extension, the lookup of a demuxer or editor for a file, the media
// caches, parsing a file's media information, and the format handles.
// Media information records, segment linking and the time conversions come
// with the format module; until then they are refused.
#include "comsvc/print/printk.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_cache.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/mw_stream.h"
#include "mw/mw_util.h"

namespace {

constexpr uint32_t CAP_DEMUXER = 2, CAP_EDITOR = 4;

struct ext_row {
  const char *ext;
  int32_t type;
  int32_t media_class;
};

// Media type and class of each extension.
constexpr ext_row EXTS[] = {
    {"MP4", 3, 1},    {"MOV", 2, 1},    {"M2TS", 0x1002, 1}, {"MTS", 0x1002, 1}, {"TS", 0x1000, 1},
    {"JPG", 5, 2},    {"PLS", 0x11, 4}, {"MPL", 0x11, 4},    {"AC3", 0x13, 3},   {"AAC", 0x12, 3},
    {"PCM", 0x14, 3}, {"MP3", 0x15, 3}, {"WAV", 0x16, 3},    {"THM", 0x10, 0},   {"TDT", 0x18, 0},
    {"AVI", 0x19, 1},
};

uint16_t upper(uint16_t c)
{
  return c >= 'a' && c <= 'z' ? uint16_t(c - 'a' + 'A') : c;
}

const ext_row *ext_of(const uint16_t *name, bool quiet)
{
  const uint16_t *ext = name ? fmt_get_extension(name) : nullptr;
  if (ext == nullptr)
    return nullptr;
  for (const ext_row &r : EXTS) {
    const char *e = r.ext;
    const uint16_t *x = ext;
    while (*e && *x && upper(*x) == uint16_t(*e)) {
      e++;
      x++;
    }
    if (*e == 0 && *x == 0)
      return &r;
  }
  if (!quiet)
    printk("FMT_UNKNOWN");
  return nullptr;
}

uint32_t capabilities(const fmt_ops_t *t)
{
  if (t == nullptr || t->func == nullptr)
    return 0;
  int caps = t->func(0xb3000116u, 0);
  return caps == -1 ? 0 : uint32_t(caps);
}

// The first implementation in id order with the capability that claims the
// name's extension.
int find_format(const uint16_t *name, const fmt_ops_t **out, uint32_t cap)
{
  if (name == nullptr || out == nullptr)
    return 0;
  for (int i = 0; i < mw_ctx.format_count; i++) {
    const fmt_ops_t *t = mw_ctx.format[i];
    if (!(capabilities(t) & cap))
      continue;
    if (t->func(0xb3000111u, uint32_t(reinterpret_cast<uintptr_t>(name))) == 0) {
      *out = t;
      return 1;
    }
  }
  return 0;
}

// {format table, context, stream id, second stream id}: opens the format on
// the context's streams, runs the first parse and closes it again.
int parse_media_file(const uint32_t *req)
{
  if (req == nullptr)
    return -1;
  auto t = reinterpret_cast<const fmt_ops_t *>(uintptr_t(req[0]));
  auto ctx = reinterpret_cast<ctx_format_t *>(uintptr_t(req[1]));
  if (t == nullptr || ctx == nullptr)
    return -1;
  if (ctx->kind != FMT_KIND_MOVIE && ctx->kind != FMT_KIND_SOUND && ctx->kind != FMT_KIND_PICTURE)
    return 0;
  const mw_stream_ops_t *s1 = nullptr, *s2 = nullptr;
  int32_t id1 = int32_t(req[2]), id2 = ctx->kind == FMT_KIND_MOVIE ? int32_t(req[3]) : int32_t(req[2]);
  if (mw_stream_cmd(0xb2020000u, id1, int32_t(reinterpret_cast<uintptr_t>(&s1))) != 0)
    return -1;
  if (mw_stream_cmd(0xb2020000u, id2, int32_t(reinterpret_cast<uintptr_t>(&s2))) != 0) {
    (void)mw_stream_cmd(0xb2030000u, id1, int32_t(reinterpret_cast<uintptr_t>(&s1)));
    return -1;
  }
  ctx->stream_ops = s1;
  ctx->stream2_ops = s2;
  int rc = -1;
  fmt_handle_t *h = fmt_alloc_format_context();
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
  (void)mw_stream_cmd(0xb2030000u, id2, int32_t(reinterpret_cast<uintptr_t>(&s2)));
  (void)mw_stream_cmd(0xb2030000u, id1, int32_t(reinterpret_cast<uintptr_t>(&s1)));
  return rc < 0 ? -1 : 0;
}

}  // namespace

const uint16_t *fmt_get_extension(const uint16_t *name)
{
  if (name == nullptr || name[0] == 0) {
    printk("fmt_get_extension(): url length is zero");
    return nullptr;
  }
  const uint16_t *dot = mw_wcsrchr(name + 1, '.');
  if (dot == nullptr) {
    printk("fmt_get_extension(): Cannot found entension");
    return nullptr;
  }
  return dot + 1;
}

int32_t fmt_get_media_type_by_ext(const uint16_t *name)
{
  const ext_row *r = ext_of(name, false);
  return r ? r->type : 0;
}

int32_t fmt_get_media_class_by_ext(const uint16_t *name)
{
  const ext_row *r = ext_of(name, true);
  return r ? r->media_class : 0;
}

int mw_format_func(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  auto wname = [](int32_t v) { return reinterpret_cast<const uint16_t *>(uintptr_t(uint32_t(v))); };
  switch (cmd) {
  case 0xb3000100u:
    return fmt_get_media_type_by_ext(wname(p2));
  case 0xb3000102u:
    return parse_media_file(reinterpret_cast<const uint32_t *>(uintptr_t(uint32_t(p1))));
  case 0xb3000103u:
    return fmt_create_cache();
  case 0xb3000104u:
  case 0xb3000105u:
  case 0xb3000106u:
    return int32_t(reinterpret_cast<uintptr_t>(fmt_cache_lookup(int(cmd - 0xb3000104u), wname(p2))));
  case 0xb300010eu:
    return -1;
  case 0xb300010fu:
    return int32_t(reinterpret_cast<intptr_t>(fmt_alloc_format_context()));
  case 0xb3000110u:
    return fmt_release_format_context(reinterpret_cast<fmt_handle_t *>(p2 ? p2 : p1));
  case 0xb3000115u:
    return fmt_get_media_class_by_ext(wname(p2));
  case 0xb3000116u:
    return p1 >= 0 && p1 < mw_ctx.format_count ? int32_t(capabilities(mw_ctx.format[p1])) : 0;
  case 0xb3000117u:
    return find_format(wname(p1), reinterpret_cast<const fmt_ops_t **>(uintptr_t(uint32_t(p2))), CAP_DEMUXER);
  case 0xb300011au:
    return find_format(wname(p1), reinterpret_cast<const fmt_ops_t **>(uintptr_t(uint32_t(p2))), CAP_EDITOR);
  default:
    break;
  }
  printk("mw_format_func(): Unknown cmd 0x%x", unsigned(cmd));
  return -1;
}
