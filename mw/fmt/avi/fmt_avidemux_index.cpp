// The AVI demuxer's index windows: the window memory, the forward and
// backward loads of the video window from the 'ix00' entries with the sound
// window around it, the key-frame list, the picture types inferred from the
// GOP shape, the PTS table over the composition offsets, the time search and
// the step back to a picture type.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/fmt/avi/fmt_avidemux.h"
#include "mw/fmt/fmt_demux.h"
#include "mw/fmt/fmt_io.h"
#include "mw/mw_util.h"

namespace {

constexpr uint32_t WIN = AVIDEMUX_WIN;
constexpr uint32_t SIZE_MASK = 0x03ffffffu;
constexpr uint32_t IX_HEAD = 32;  // 'ix##', size, the index header
// The largest window memory asked of the pool (a 30 fps movie with 48 kHz
// sound takes about 0.5 MB).
constexpr uint64_t AVIDEMUX_MEM_MAX = 16u << 20;
const uint16_t MODE_R[] = {'r', 0};

bool has_audio(const ctx_format_t *c) { return c->audio_type != 0 && c->audio_frames != 0; }

uint64_t audio_window(const ctx_format_t *c)
{
  if (!has_audio(c) || c->audio_frame_dur <= 0)
    return 0;
  double n = double(WIN) * c->video_frame_dur / c->audio_frame_dur + 512.0;
  return n >= double(AVIDEMUX_MEM_MAX) ? AVIDEMUX_MEM_MAX : (uint64_t(n) / 1024 + 1) * 1024;
}

// Entries of extra track i's window: X = ((W x d / its duration) / 1024 + 1)
// x 1024 with d the video frame duration; 0 for a track without samples or
// index (never fed).
uint64_t misc_window(const avidemux_local_t *l, const ctx_format_t *c, uint32_t i)
{
  const fmt_extra_track_t &t = c->extra[i];
  if (i >= c->extra_count || t.samples == 0 || t.sample_duration == 0 || l->extra_ix[i] == 0)
    return 0;
  uint64_t n = uint64_t(WIN) * uint32_t(c->video_frame_dur) / t.sample_duration;
  return (n / 1024 + 1) * 1024;
}

// n bytes at pos of the second stream; a failure sets the error flag.
bool idx_read(ctx_format_t *c, const mw_stream_ops_t *io, ctx_stream_t *ih, uint32_t pos, uint32_t n,
              void *buf, const char *who)
{
  int32_t got = n ? fmt_idx_seek_read(io, ih, n, pos, buf) : 0;
  if (got != int32_t(n)) {
    printk("%s p_idx->read fail %d", who, int(got));
    c->invalid = 1;
    return false;
  }
  return true;
}

struct entry_check {
  const char *first_off, *later_off, *bad_size;
  bool track;  // the messages name the extra track first
};

const entry_check VIDEO_CHECK = {
    "AVIDEMUX detect video offset error when load index. v_off(%d) %x > file size %x",
    "AVIDEMUX detect video offset error when load index. v_off(%d) %x > v_off(%d) %x or > file size %x ",
    "AVIDEMUX detect video size error when load index. v_size(%d) %x > file size %x"};
const entry_check AUDIO_CHECK = {
    "AVIDEMUX detect audio offset error when load index. a_off(%d) %x > file size %x",
    "AVIDEMUX detect audio offset error when load index. a_off(%d) %x > a_off(%d) %x or > file size %x ",
    "AVIDEMUX detect audio size error when load index. a_size(%d) %x > file size %x"};
const entry_check MISC_CHECK = {
    "AVIDEMUX detect misc[%u] offset error when load index. m_off(%d) %x > file size %x",
    "AVIDEMUX detect misc[%u] offset error when load index. m_off(%d) %x > m_off(%d) %x or > file size %x ",
    "AVIDEMUX detect misc[%u] size error when load index. m_size(%d) %x > file size %x", true};

// count standard-index entries of a stream from entry `first` into sizes
// and absolute positions, read through `buf` (8 x WIN bytes) WIN entries at a time;
// the checks print and set the error flag, the entries are kept.
bool load_entries(avidemux_local_t *l, ctx_format_t *c, const mw_stream_ops_t *io, ctx_stream_t *ih,
                  uint32_t ix, uint32_t first, uint32_t count, uint32_t *sizes, uint32_t *pos, uint8_t *buf,
                  const entry_check &m, const char *fail, uint32_t track = 0, uint32_t per = WIN)
{
  // The extra tracks' messages carry the track first.
  auto say = [&](const char *f, auto... a) {
    if (m.track)
      printk(f, unsigned(track), a...);
    else
      printk(f, a...);
  };
  const uint32_t fsize = c->file_length;
  for (uint32_t done = 0; done < count;) {
    uint32_t n = count - done < per ? count - done : per;
    uint64_t at = uint64_t(ix) + IX_HEAD + 8ull * (first + done);
    if (ix == 0 || at + 8ull * n > fsize ||
        !idx_read(c, io, ih, uint32_t(at), 8 * n, buf, "fmt_avidemux_load_v()")) {
      printk("%s", fail);
      c->invalid = 1;
      return false;
    }
    for (uint32_t i = 0; i < n; i++) {
      uint32_t e = done + i, no = first + e;
      uint64_t p = uint64_t(l->movi_base) + get_le32(buf + 8 * i);
      uint32_t s = get_le32(buf + 8 * i + 4) & 0x7fffffffu;
      uint32_t p32 = p > UINT32_MAX ? UINT32_MAX : uint32_t(p);
      if (e == 0 && p > fsize) {
        say(m.first_off, int(no), unsigned(p32), unsigned(fsize));
        c->invalid = 1;
      } else if (e > 0 && (p > fsize || p32 <= pos[e - 1])) {
        say(m.later_off, int(no), unsigned(p32), int(no - 1), unsigned(pos[e - 1]), unsigned(fsize));
        c->invalid = 1;
      }
      if (s == 0 || s > fsize || uint64_t(p) + s > fsize) {
        say(m.bad_size, int(no), unsigned(s), unsigned(fsize));
        c->invalid = 1;
      }
      sizes[e] = s;
      pos[e] = p32;
    }
    done += n;
  }
  return true;
}

uint32_t level_of(uint32_t L, uint32_t r)
{
  if (L == 2)
    return r == 1 ? 1 : 2;
  return r == 1 ? 1 : (r == 2 || r == 5) ? 2 : 3;
}

// Picture type and reference level of a frame n frames after its key frame
// in a GOP of len frames. An I frame's place lies inside its GOP: with the
// pictures after the key frame in P, B, B order the last anchor of a GOP
// can take the place the next key frame holds.
void classify(const ctx_format_t *c, uint32_t n, uint32_t len, uint32_t phase, uint32_t *type,
              uint32_t *level)
{
  const uint32_t M = c->gop_m, N = c->gop_n;
  const uint32_t L = c->hierarchy ? (c->hierarchy >> 5) - 1 : 1;
  const uint32_t p = n + (phase ? M - 1 : 0), r = p % M;
  if (n == 0) {
    *type = AVIDEMUX_IDR;
    *level = 0;
  } else if (p < M) {
    *type = L <= 1 || p <= L ? AVIDEMUX_P : AVIDEMUX_B;
    *level = L <= 1 ? 1 : level_of(L, r);
  } else if (p % N == 0 && p < len) {
    *type = AVIDEMUX_I;
    *level = 0;
  } else if (r == 0) {
    *type = AVIDEMUX_P;
    *level = 0;
  } else {
    *type = AVIDEMUX_B;
    *level = L <= 1 ? 1 : level_of(L, r);
  }
}

// Index of the key frame whose GOP holds video entry v (0 before the first).
uint32_t key_of(const avidemux_local_t *l, const ctx_format_t *c, uint32_t v)
{
  uint32_t lo = 0, hi = l->key_frames;
  while (hi - lo > 1) {
    uint32_t mid = (lo + hi) / 2;
    if (fmt_avidemux_key(l, c, mid) - 1 <= v)
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

// Frame numbers (1-based) of key frame k and of the one after it (the
// frame count + 1 after the last).
void gop_bounds(const avidemux_local_t *l, const ctx_format_t *c, uint32_t k, uint32_t *a, uint32_t *b)
{
  *a = fmt_avidemux_key(l, c, k);
  *b = k + 1 < l->key_frames ? fmt_avidemux_key(l, c, k + 1) : c->video_frames + 1;
}

// Types, levels and PTS of the window's frames.
void mark_window(avidemux_local_t *l, ctx_format_t *c, const avidemux_index_t &x, uint32_t n)
{
  const uint32_t M = c->gop_m, first = l->window_video;
  uint32_t k = key_of(l, c, first), a = 0, b = 0;
  gop_bounds(l, c, k, &a, &b);
  const double d = c->video_frame_dur;
  const double scale = c->movie_time_scale ? 90000.0 / c->movie_time_scale : 1.0;
  bool reported = false;
  const uint8_t *cts = x.pts + 4 * WIN;
  bool lead = (b - a) % M == 0;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t f = first + i + 1;
    while (f >= b && k + 1 < l->key_frames) {
      k++;
      gop_bounds(l, c, k, &a, &b);
    }
    if ((f < a || f >= b) && !reported) {
      printk("AVIDEMUX fw_load_v(): Detected file invalid while loading index, set dmux eos");
      c->invalid = 1;
      reported = true;
    }
    // A GOP whose length is a multiple of M has its first pictures shown
    // before its key frame, unless the composition offsets say the picture
    // after the key frame shows after it (a closed GOP, P before B).
    if (f == a)
      lead = (b - a) % M == 0 && i + 1 < n &&
             d + double(int32_t(get_be32(cts + 4 * (i + 1)))) - double(int32_t(get_be32(cts + 4 * i))) < 0;
    uint32_t type = 0, level = 0;
    classify(c, f >= a ? f - a : 0, b - a, lead ? 0 : 1, &type, &level);
    x.v_size[i] = (x.v_size[i] & SIZE_MASK) | type << 29 | level << 26;
    // The composition offsets sit in the table's upper half; entry i is
    // read before the writes reach it.
    int32_t co = int32_t(get_be32(cts + 4 * i));
    int64_t v = int64_t(c->video_base_ts) + int64_t(double(first + i) * d) +
                int64_t(double(int64_t(co) - l->pts_correction) * scale);
    uint64_t pts = v < 0 ? 0 : uint64_t(v);
    put_be32(x.pts + 8 * i, uint32_t(pts >> 32));
    put_be32(x.pts + 8 * i + 4, uint32_t(pts));
  }
}

bool load_audio_from(avidemux_local_t *l, ctx_format_t *c, const mw_stream_ops_t *io, ctx_stream_t *ih,
                     const avidemux_index_t &x, uint32_t start)
{
  l->audio_n = 0;
  if (!has_audio(c) || l->audio_win == 0)
    return true;
  if (start >= c->audio_frames)
    start = c->audio_frames - 1;
  uint32_t n = c->audio_frames - start < l->audio_win ? c->audio_frames - start : l->audio_win;
  l->window_audio = start;
  if (!load_entries(l, c, io, ih, l->audio_ix, start, n, x.a_size, x.a_pos, x.pts, AUDIO_CHECK,
                    "fmt_avidemux_load_v(): loading audio size failed"))
    return false;
  l->audio_n = n;
  return true;
}

bool load_audio(avidemux_local_t *l, ctx_format_t *c, const mw_stream_ops_t *io, ctx_stream_t *ih,
                const avidemux_index_t &x, uint32_t from_video)
{
  double v = has_audio(c) ? double(from_video) * c->video_frame_dur / c->audio_frame_dur - 256.0 : 0;
  return load_audio_from(l, c, io, ih, x, v > 0 ? uint32_t(v) : 0);
}

// Extra track i's window from sample `start`, read through a buffer of its
// own (a reload during a feed must leave the video window's PTS table be).
uint8_t misc_buf[4096];

bool load_misc_from(avidemux_local_t *l, ctx_format_t *c, const mw_stream_ops_t *io, ctx_stream_t *ih,
                    const avidemux_index_t &x, uint32_t i, uint64_t start)
{
  const fmt_extra_track_t &t = c->extra[i];
  l->extra_n[i] = 0;
  if (l->extra_win[i] == 0)
    return true;
  if (start >= t.samples)
    start = t.samples - 1;
  uint32_t n = t.samples - uint32_t(start) < l->extra_win[i] ? t.samples - uint32_t(start) : l->extra_win[i];
  l->window_extra[i] = uint32_t(start);
  if (!load_entries(l, c, io, ih, l->extra_ix[i], uint32_t(start), n, x.m_size[i], x.m_pos[i], misc_buf,
                    MISC_CHECK, "fmt_avidemux_load_v(): loading misc size failed", i, sizeof(misc_buf) / 8))
    return false;
  l->extra_n[i] = n;
  return true;
}

// Each extra track's window from its sample at the time of video entry p.
bool load_misc(avidemux_local_t *l, ctx_format_t *c, const mw_stream_ops_t *io, ctx_stream_t *ih,
               const avidemux_index_t &x, uint32_t p)
{
  for (uint32_t i = 0; i < AVIDEMUX_EXTRA_MAX; i++)
    if (l->extra_win[i] &&
        !load_misc_from(l, c, io, ih, x, i,
                        uint64_t(p) * uint32_t(c->video_frame_dur) / c->extra[i].sample_duration))
      return false;
  return true;
}

}  // namespace

int fmt_avidemux_load_a(avidemux_local_t *l, ctx_format_t *c, const mw_stream_ops_t *io, ctx_stream_t *ih)
{
  avidemux_index_t x = fmt_avidemux_index(l, c);
  if (!load_audio_from(l, c, io, ih, x, c->ano > 256 ? c->ano - 256 : 0))
    return -1;
  return c->invalid ? -1 : 0;
}

int fmt_avidemux_in_audio_window(const avidemux_local_t *l, uint32_t a)
{
  return a >= l->window_audio && a - l->window_audio < l->audio_n;
}

int fmt_avidemux_load_misc(avidemux_local_t *l, ctx_format_t *c, uint32_t track, uint32_t m)
{
  if (track >= AVIDEMUX_EXTRA_MAX)
    return -1;
  avidemux_index_t x = fmt_avidemux_index(l, c);
  if (!load_misc_from(l, c, c->stream2_ops, c->stream2, x, track, m))
    return -1;
  return c->invalid ? -1 : 0;
}

int fmt_avidemux_in_misc_window(const avidemux_local_t *l, uint32_t track, uint32_t m)
{
  return track < AVIDEMUX_EXTRA_MAX && m >= l->window_extra[track] &&
         m - l->window_extra[track] < l->extra_n[track];
}

void fmt_avidemux_misc_align(ctx_format_t *c, uint64_t p)
{
  // The extra tracks start with the video (the player gives every track
  // the video's offset).
  for (uint32_t i = 0; i < c->extra_count && i < AVIDEMUX_EXTRA_MAX; i++) {
    fmt_extra_track_t &t = c->extra[i];
    if (t.sample_duration == 0 || t.samples == 0)
      continue;
    uint64_t m = p <= c->video_base_ts ? 0 : (p - c->video_base_ts) / t.sample_duration;
    if (m >= t.samples)
      m = t.samples - 1;
    t.page_entries = uint32_t(m);
    t.dts = c->video_base_ts + m * t.sample_duration;
  }
}

avidemux_index_t fmt_avidemux_index(const avidemux_local_t *l, const ctx_format_t *c)
{
  avidemux_index_t x;
  auto *base = static_cast<uint8_t *>(c->index_mem);
  x.a_size = reinterpret_cast<uint32_t *>(base);
  x.a_pos = x.a_size + l->audio_win;
  x.v_size = x.a_pos + l->audio_win;
  x.v_pos = x.v_size + WIN;
  x.key = reinterpret_cast<uint8_t *>(x.v_pos + WIN);
  x.pts = x.key + 4 * l->key_win;
  auto *m = reinterpret_cast<uint32_t *>(x.pts + 8 * WIN);
  for (uint32_t i = 0; i < AVIDEMUX_EXTRA_MAX; i++) {
    x.m_size[i] = m;
    x.m_pos[i] = m + l->extra_win[i];
    m += 2 * l->extra_win[i];
  }
  return x;
}

uint32_t fmt_avidemux_v_size(const avidemux_index_t *x, uint32_t i) { return x->v_size[i] & SIZE_MASK; }
uint32_t fmt_avidemux_v_type(const avidemux_index_t *x, uint32_t i) { return x->v_size[i] >> 29; }
uint32_t fmt_avidemux_v_level(const avidemux_index_t *x, uint32_t i) { return x->v_size[i] >> 26 & 7; }
uint64_t fmt_avidemux_v_pts(const avidemux_index_t *x, uint32_t i)
{
  return uint64_t(get_be32(x->pts + 8 * i)) << 32 | get_be32(x->pts + 8 * i + 4);
}

uint32_t fmt_avidemux_key(const avidemux_local_t *l, const ctx_format_t *c, uint32_t k)
{
  if (l->key_frames == 0)
    return 1;
  if (k >= l->key_frames)
    k = l->key_frames - 1;
  return get_be32(fmt_avidemux_index(l, c).key + 4 * k);
}

int fmt_avidemux_in_window(const avidemux_local_t *l, const ctx_format_t *, uint32_t v)
{
  return v >= l->window_video && v - l->window_video < l->video_n;
}

int fmt_avidemux_init_mem(avidemux_local_t *l, ctx_format_t *c, const mw_stream_ops_t *io, ctx_stream_t *ih,
                          int direction)
{
  // The sizes come from the file: taken in 64 bits, and a block no pool
  // could give is refused before the window counts wrap.
  uint64_t keys = (uint64_t(l->key_frames) / 1024 + 1) * 1024, audio = audio_window(c);
  uint64_t size = audio * 8 + 0x40000 + keys * 4;
  for (uint32_t i = 0; i < AVIDEMUX_EXTRA_MAX; i++) {
    uint64_t m = misc_window(l, c, i);
    size += m * 8;
    l->extra_win[i] = m > AVIDEMUX_MEM_MAX ? 0 : uint32_t(m);
  }
  void *aligned = nullptr, *raw = nullptr;
  l->key_win = uint32_t(keys);
  l->audio_win = uint32_t(audio);
  if (size > AVIDEMUX_MEM_MAX || mw_mpl_get(MW_POOL_DSP, &aligned, &raw, uint32_t(size)) != 0 ||
      aligned == nullptr) {
    printk("AVIDEMUX init_mem(): cannot get mpl");
    return -1;
  }
  c->index_mem = aligned;
  c->index_raw = raw;
  l->video_n = l->audio_n = 0;
  for (uint32_t &n : l->extra_n)
    n = 0;
  if (io == nullptr || ih == nullptr || io->open(ih, c->file_name, MODE_R) < 0) {
    printk("AVIDEMUX init_mem(): cannot open p_idx");
    fmt_avidemux_release_mem(c);
    return -1;
  }
  if (fmt_avidemux_match_k_v(l, c, io, ih, 1) < 0 ||
      (direction == 1 ? fmt_avidemux_fw_load_v(l, c, io, ih) : fmt_avidemux_bw_load_v(l, c, io, ih)) < 0) {
    printk("AVIDEMUX init_mem(): cannot load v");
    return -1;
  }
  return 0;
}

void fmt_avidemux_release_mem(ctx_format_t *c) { fmt_demux_release_index(c, "avidemux release mpl"); }

int fmt_avidemux_match_k_v(avidemux_local_t *l, ctx_format_t *c, const mw_stream_ops_t *io, ctx_stream_t *ih,
                           int load_key)
{
  if (load_key) {
    avidemux_index_t x = fmt_avidemux_index(l, c);
    int32_t got = fmt_idx_seek_read(io, ih, 4 * l->key_frames, l->key_list_pos, x.key);
    if (got != int32_t(4 * l->key_frames)) {
      printk("fmt_avidemux_match_k_v() p_idx->read fail %d", int(got));
      c->invalid = 1;
      return -1;
    }
    // The list must rise from frame 1 within the file: the feeds walk it.
    for (uint32_t i = 0, prev = 0; i < l->key_frames; i++) {
      uint32_t f = get_be32(x.key + 4 * i);
      if ((i == 0 && f != 1) || (i > 0 && f <= prev) || f > c->video_frames) {
        printk("AVIDEMUX match_k_v(): key frame %d at %d out of order, invalid", int(i), int(f));
        c->invalid = 1;
        return -1;
      }
      prev = f;
    }
  }
  l->cur_key = key_of(l, c, c->vno);
  return 0;
}

int fmt_avidemux_fw_load_v(avidemux_local_t *l, ctx_format_t *c, const mw_stream_ops_t *io, ctx_stream_t *ih)
{
  avidemux_index_t x = fmt_avidemux_index(l, c);
  const uint32_t total = c->video_frames;
  uint32_t p = fmt_avidemux_key(l, c, l->cur_key) - 1;
  if (p >= total)
    p = total ? total - 1 : 0;
  uint32_t n = total - p < WIN ? total - p : WIN;
  l->video_n = 0;
  l->window_video = p;
  if (!load_entries(l, c, io, ih, l->video_ix, p, n, x.v_size, x.v_pos, x.pts, VIDEO_CHECK,
                    "fmt_avidemux_load_v(): loading video size failed"))
    return -1;
  if (!load_audio(l, c, io, ih, x, p) || !load_misc(l, c, io, ih, x, p))
    return -1;
  uint64_t cts = uint64_t(l->cts_pos) + 4ull * p;
  if (cts + 4ull * n > c->file_length ||
      !idx_read(c, io, ih, uint32_t(cts), 4 * n, x.pts + 4 * WIN, "fmt_avidemux_load_v()")) {
    printk("fmt_avidemux_load_v(): loading cts failed");
    c->invalid = 1;
    return -1;
  }
  l->video_n = n;
  mark_window(l, c, x, n);
  return c->invalid ? -1 : 0;
}

int fmt_avidemux_bw_load_v(avidemux_local_t *l, ctx_format_t *c, const mw_stream_ops_t *io, ctx_stream_t *ih)
{
  // The window ends at the current key frame's GOP: it starts enough key
  // frames back for the walk to go on backward.
  const uint32_t keep = l->cur_key,
                 end = keep + 1 < l->key_frames ? fmt_avidemux_key(l, c, keep + 1) - 1 : c->video_frames;
  uint32_t k = keep;
  while (k > 0 && end - (fmt_avidemux_key(l, c, k - 1) - 1) <= WIN)
    k--;
  l->cur_key = k;
  int rc = fmt_avidemux_fw_load_v(l, c, io, ih);
  l->cur_key = keep;
  if (rc < 0) {
    printk("AVIDEMUX bw_load_v(): cannot fw load v");
    return -1;
  }
  if (!fmt_avidemux_in_window(l, c, c->vno))
    printk("ASSERT! Miss v. off_v %d, vno %d", int(l->window_video), int(c->vno));
  return 0;
}

int fmt_avidemux_time_search(avidemux_local_t *l, ctx_format_t *c, const mw_stream_ops_t *io,
                             ctx_stream_t *ih, uint64_t target, int direction)
{
  const double d = c->video_frame_dur, half = d / 2;
  const uint32_t M = c->gop_m, total = c->video_frames, keys = l->key_frames;
  if (total == 0 || d <= 0 || keys == 0)
    return -1;
  const double t = double(int64_t(target - c->video_base_ts));
  double kd = t / d / (double(c->gop_n) * c->idr_interval) + 1.0;
  uint32_t k = kd <= 0 ? 0 : kd >= keys ? keys - 1 : uint32_t(kd);
  auto shown_from = [&](uint32_t kk) {
    uint32_t a = 0, b = 0;
    gop_bounds(l, c, kk, &a, &b);
    return double(a - 1) * d + ((b - a) % M == 0 ? M * d : 0.0);
  };
  for (uint32_t guard = 0; guard <= keys; guard++) {
    if (k > 0 && t < shown_from(k) - half)
      k--;
    else if (k + 1 < keys && t >= shown_from(k + 1) - half)
      k++;
    else
      break;
  }
  uint32_t a = 0, b = 0;
  gop_bounds(l, c, k, &a, &b);
  uint32_t first = a - 1, last = (b - a) % M == 0 ? b + M - 2 : b - 1;
  if (last >= total)
    last = total - 1;
  if (!fmt_avidemux_in_window(l, c, first) || !fmt_avidemux_in_window(l, c, last)) {
    c->vno = first;
    l->cur_key = k;
    if (direction == 1 ? fmt_avidemux_fw_load_v(l, c, io, ih) < 0
                       : fmt_avidemux_bw_load_v(l, c, io, ih) < 0) {
      printk(direction == 1 ? "AVIDEMUX time_search(): cannot fw load v"
                            : "AVIDEMUX time_search(): cannot bw load v");
      return -1;
    }
  }
  avidemux_index_t x = fmt_avidemux_index(l, c);
  uint32_t f = first;
  uint64_t p = fmt_avidemux_in_window(l, c, f) ? fmt_avidemux_v_pts(&x, f - l->window_video) : 0;
  // A target before the first picture shown starts the movie: no frame of
  // the scan below would lie near it.
  bool before = false;
  if (k == 0) {
    double earliest = -1;
    for (uint32_t i = first; i <= last && fmt_avidemux_in_window(l, c, i); i++) {
      double v = double(fmt_avidemux_v_pts(&x, i - l->window_video));
      if (earliest < 0 || v < earliest)
        earliest = v;
    }
    before = double(target) <= earliest - half;
  }
  for (; !before; f++) {
    if (!fmt_avidemux_in_window(l, c, f)) {
      printk("AVIDEMUX time_search(): Time search not found. target_vpts %lld, off_v %d",
             static_cast<long long>(target), int(l->window_video));
      return -1;
    }
    p = fmt_avidemux_v_pts(&x, f - l->window_video);
    double dp = double(p), dt = double(target);
    if ((dp >= dt ? dp - dt : dt - dp) < half || f == total - 1)
      break;
  }
  c->vno = f;
  c->video_dts = 0;
  (void)fmt_avidemux_match_k_v(l, c, io, ih, 0);
  if (has_audio(c)) {
    c->ano = p <= c->audio_base_ts ? 0 : uint32_t(double(p - c->audio_base_ts) / c->audio_frame_dur + 1.0);
    if (c->ano >= c->audio_frames)
      c->ano = c->audio_frames - 1;
    c->audio_dts = uint64_t(c->ano * c->audio_frame_dur + double(c->audio_base_ts) + half);
  }
  fmt_avidemux_misc_align(c, p);
  return 0;
}

int fmt_avidemux_point_to_prev_target_frame_type(avidemux_local_t *l, ctx_format_t *c, uint32_t type)
{
  const uint32_t M = c->gop_m, total = c->video_frames;
  if (c->index_mem == nullptr)
    return 0;
  avidemux_index_t x = fmt_avidemux_index(l, c);
  auto type_at = [&](uint32_t v) { return fmt_avidemux_v_type(&x, v - l->window_video); };
  if (fmt_avidemux_in_window(l, c, c->vno) && c->vno + M >= total && type_at(c->vno) == AVIDEMUX_I)
    c->vno = c->vno >= M ? c->vno - M : 0;
  if (type != 1 && type != 2)
    return 0;
  for (uint32_t count = 0;; count++) {
    if (!fmt_avidemux_in_window(l, c, c->vno)) {
      printk("AVIDEMUX point_to_prev_frm_typ(): ASSERT! Miss v. off_v %d, vno %d", int(l->window_video),
             int(c->vno));
      break;
    }
    uint32_t t = type_at(c->vno);
    bool want = t == AVIDEMUX_IDR || (type == 2 && t == AVIDEMUX_I);
    if (want && (count == 0 || count >= M))
      break;
    if (c->vno == 0)
      break;
    c->vno--;
    uint32_t a = 0, b = 0;
    gop_bounds(l, c, l->cur_key, &a, &b);
    if ((b - a) % M != 0 && c->vno + 1 - a < M && count + 1 < M)
      count = M - 1;
    l->cur_key = key_of(l, c, c->vno);
  }
  return 0;
}
