// The AVI editor's parse of a source: the demuxer's parse decides whether
// the file is ours and gives the streams; the editor then notes where the
// header, the standard indexes, the private data, the media chunks and the
// 'AVIX' extension lie, and reads the entries through a block cache.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/fmt/avi/fmt_avidemux.h"
#include "mw/fmt/avi/fmt_aviedit.h"
#include "mw/fmt/avi/fmt_avimux.h"
#include "mw/mw.h"
#include "mw/mw_util.h"

namespace {

const uint16_t MODE_R[] = {'r', 0};

avidemux_local_t local;
ctx_format_t ctx;

char *str(char *buf, const uint16_t *w) { return mw_wcs_to_str(buf, w); }

// The demuxer's parse on a stream of its own.
int demux_parse(const uint16_t *name)
{
  const mw_stream_ops_t *so = nullptr;
  (void)mw_stream_get_ops(mw_impl_ids.stream_file, &so);
  ctx_stream_t *s = so ? mw_stream_ctx_get() : nullptr;
  if (s == nullptr)
    return -1;
  memset(&local, 0, sizeof local);
  memset(&ctx, 0, sizeof ctx);
  mw_wcscpy(ctx.file_name, name);
  int rc = -1;
  if (so->open(s, name, MODE_R) >= 0) {
    rc = fmt_avidemux_parse(&local, &ctx, so, s);
    (void)so->close(s);
  }
  (void)mw_stream_ctx_release(s);
  return rc;
}

bool bad(const char *why, const uint16_t *name)
{
  char n[192];
  printk("AVI_EDIT: %s: %s", str(n, name), why);
  return false;
}

int refuse(const char *why, const uint16_t *name)
{
  (void)bad(why, name);
  return -1;
}

// A standard index chunk: its entry count and base, inside the file.
bool read_ix(aviedit_reader &r, const aviedit_src_t *s, uint32_t pos, uint32_t want, aviedit_ix_t *ix)
{
  uint32_t id = r.le32(pos), size = r.le32(pos + 4), n = r.le32(pos + 12), hi = r.le32(pos + 24);
  if (r.bad || (id & 0x0000ffffu) != avi_fcc("ix\0\0") || n != want || size != 24 + 8 * uint64_t(n) ||
      uint64_t(pos) + 32 + 8 * uint64_t(n) > s->size || hi != 0)
    return false;
  ix->pos = pos;
  ix->count = n;
  ix->base = r.le32(pos + 20);
  return true;
}

}  // namespace

int aviedit_reader::open(const aviedit_src_t *s)
{
  f = ff_fopen(s->name, MODE_R);
  limit = s->size;
  base = fill = 0;
  bad = f == nullptr;
  return bad ? -1 : 0;
}

void aviedit_reader::close()
{
  if (f)
    (void)ff_fclose(f);
  f = nullptr;
}

bool aviedit_reader::read(uint32_t at, void *dst, uint32_t n)
{
  auto *d = static_cast<uint8_t *>(dst);
  while (n && !bad) {
    // Nothing is read behind the file's end (a position from the file may
    // point there).
    if (at >= limit) {
      bad = true;
      break;
    }
    if (at < base || at >= base + fill) {
      base = at & ~(uint32_t(sizeof buf) - 1);
      uint32_t k = limit > base ? limit - base : 0;
      k = k < sizeof buf ? k : uint32_t(sizeof buf);
      if (k == 0 || ff_fseek(f, int32_t(base), FF_SEEK_SET) != 0 || ff_fread(buf, 1, k, f) != k) {
        bad = true;
        break;
      }
      fill = k;
    }
    uint32_t k = base + fill - at < n ? base + fill - at : n;
    memcpy(d, buf + (at - base), k);
    d += k, at += k, n -= k;
  }
  if (bad)
    memset(d, 0, n);
  return !bad;
}

uint32_t aviedit_reader::le32(uint32_t at)
{
  uint8_t b[4];
  return read(at, b, 4) ? get_le32(b) : 0;
}

uint32_t aviedit_reader::be32(uint32_t at)
{
  uint8_t b[4];
  return read(at, b, 4) ? get_be32(b) : 0;
}

bool aviedit_entry(aviedit_reader *r, const aviedit_src_t *s, int audio, uint32_t i, uint32_t *pos,
                   uint32_t *size)
{
  const aviedit_ix_t &x = audio ? s->a : s->v;
  uint8_t e[8];
  if (i >= x.count || !r->read(x.pos + 32 + 8 * i, e, 8))
    return false;
  *pos = x.base + get_le32(e);
  *size = get_le32(e + 4);
  return true;
}

uint32_t aviedit_entries_before(aviedit_reader *r, const aviedit_src_t *s, int audio, uint32_t pos)
{
  const aviedit_ix_t &x = audio ? s->a : s->v;
  // The chunks lie in file order: a binary search over the entries.
  uint32_t lo = 0, hi = x.count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2, p = 0, sz = 0;
    if (!aviedit_entry(r, s, audio, mid, &p, &sz))
      return 0;
    if (p - 8 < pos)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

uint32_t aviedit_frame_ticks(const aviedit_src_t *s)
{
  return s->time_scale ? uint32_t(uint64_t(s->frame_tick) * 90000 / s->time_scale) : 0;
}

int aviedit_target(const aviedit_src_t *s, uint64_t mark, uint32_t *frame, uint32_t *chunk)
{
  if (s->frame_tick == 0 || s->keys == 0)
    return -1;
  uint64_t f = mark * s->time_scale / (uint64_t(90000) * s->frame_tick);
  aviedit_reader r;
  if (r.open(s) != 0)
    return -1;
  // The last key frame (1-based numbers, rising) at or before frame f.
  uint32_t lo = 0, hi = s->keys;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (r.be32(s->key_pos + 4 * mid) - 1 <= f)
      lo = mid + 1;
    else
      hi = mid;
  }
  uint32_t k = lo ? r.be32(s->key_pos + 4 * (lo - 1)) - 1 : 0;
  uint32_t pos = 0, size = 0;
  bool ok = aviedit_entry(&r, s, 0, k, &pos, &size) && !r.bad;
  r.close();
  if (!ok)
    return -1;
  *frame = k;
  *chunk = pos - 8;
  return 0;
}

int aviedit_parse(const uint16_t *name, aviedit_src_t *s)
{
  memset(s, 0, sizeof *s);
  if (mw_wcslen(name) >= AVIEDIT_NAME_LEN)
    return refuse("the name is too long", name);
  mw_wcscpy(s->name, name);
  if (demux_parse(name) != 0)
    return -1;
  if (ctx.extra_count != 0)
    return refuse("extra tracks cannot be edited", name);
  s->size = local.file_length;
  s->keys = local.key_frames;
  s->key_pos = local.key_list_pos;
  s->cts_pos = local.cts_pos;
  s->priv_pos = local.key_list_pos - 44;
  s->frame_tick = ctx.frame_tick;
  s->time_scale = ctx.time_scale;
  s->audio_type = ctx.audio_type;
  s->audio_rate = ctx.audio_rate;
  s->audio_channels = ctx.audio_channels;
  s->audio_spf = ctx.audio_spf;
  s->width = ctx.width;
  s->height = ctx.height;
  s->scan = ctx.scan_type;
  s->media = local.first_pos - 8;
  s->icmt_pos = local.icmt_pos;
  s->icmt_size = local.icmt_size;
  if (ctx.thumb_size >= 8) {
    s->thm_pos = ctx.thumb_pos;
    s->thm_size = ctx.thumb_size;
  }
  aviedit_reader r;
  if (r.open(s) != 0)
    return refuse("cannot open", name);
  bool ok = true;
  // 'RIFF' size 'AVI ' 'LIST' size 'hdrl' ... 'LIST' size 'INFO' ...
  uint32_t hdrl = r.le32(16), info = 20 + hdrl;
  if (r.le32(12) != avi_fcc("LIST") || r.le32(info) != avi_fcc("LIST") || r.le32(info + 8) != avi_fcc("INFO"))
    ok = bad("no INFO list behind the header", name);
  s->hdr_len = info + 8 + r.le32(info + 4);
  if (ok && (s->hdr_len > AVIEDIT_HDR_MAX || s->hdr_len > s->media))
    ok = bad("the header is too large", name);
  if (ok && r.le32(s->priv_pos) != avi_fcc("VEXA"))
    ok = bad("no private data", name);
  if (ok && (uint64_t(s->key_pos) + 4ull * s->keys > s->size ||
             uint64_t(s->cts_pos) + 4ull * ctx.video_frames > s->size ||
             s->cts_pos != s->key_pos + 4 * s->keys + 4))
    ok = bad("the private data lies outside the file", name);
  if (ok && !read_ix(r, s, local.video_ix, ctx.video_frames, &s->v))
    ok = bad("the video index is not whole", name);
  if (ok && ctx.audio_type && !read_ix(r, s, local.audio_ix, ctx.audio_frames, &s->a))
    ok = bad("the sound index is not whole", name);
  // The end of the media: the last chunk of each stream.
  uint32_t pos = 0, size = 0;
  if (ok && s->v.count && aviedit_entry(&r, s, 0, s->v.count - 1, &pos, &size))
    s->end = pos + (size & ~AVIMUX_NOT_KEY);
  if (ok && s->a.count && aviedit_entry(&r, s, 1, s->a.count - 1, &pos, &size) &&
      pos + ((size + 3) & ~3u) > s->end)
    s->end = pos + ((size + 3) & ~3u);
  if (ok && (s->v.count == 0 || s->end > s->size || s->end <= s->media))
    ok = bad("the media chunks lie outside the file", name);
  // The first RIFF's end: an 'AVIX' RIFF follows when the file goes on.
  s->avix = AVIEDIT_NO_AVIX;
  uint32_t riff_end = r.le32(4) + 8;
  if (ok && riff_end < s->end && r.le32(riff_end) == avi_fcc("RIFF") &&
      r.le32(riff_end + 8) == avi_fcc("AVIX"))
    s->avix = riff_end;
  ok = ok && !r.bad;
  r.close();
  return ok ? 0 : -1;
}
