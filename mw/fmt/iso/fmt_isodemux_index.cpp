// ISO demuxer index windows: the index memory, the forward and backward
// loads of the video window with the audio window around it, the key table
// and the interval of the current frame, the frame-type marks, the 90 kHz
// time stamps, the time search and the step back to a frame type.
//
// Movies with one chunk and one composition-offset entry per video sample
// (our own recordings) are read table by table. Movies with several samples
// per chunk or run-length composition offsets (other recorders, MSMP4) are
// read through the run-length path: the chunk runs and composition-offset
// runs are walked from the table start and spread over the window.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_demux.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/mw_util.h"

namespace {

// Number of video samples in one window. The size, offset and time-stamp areas and the scratch
// lists are all dimensioned from it, so the fixed 0x40000 in fmt_isodemux_init_mem() has to follow
// any change.
constexpr uint32_t WIN = ISODEMUX_WIN;
// Scratch: the samples-per-chunk list and the chunk offsets of a window
// (16384 words each), then one block of table entries.
constexpr uint32_t SPC_LIST = 0, CHUNK_OFF = 4 * WIN, BLOCK = 8 * WIN, BLOCK_SIZE = 4096;
constexpr uint32_t SCRATCH_SIZE = BLOCK + BLOCK_SIZE;
// A size entry keeps the byte count in its low 26 bits, because mark_types() later puts the frame
// type and level into the bits above.
constexpr uint32_t SIZE_MASK = 0x03ffffffu;
const uint16_t MODE_R[] = {'r', 0};

// Bundles the stream with the context whose invalid flag collects the errors, so the helpers only
// have to pass a false result upwards.
struct idx_io {
  ctx_format_t *c;
  const mw_stream_ops_t *o;
  ctx_stream_t *h;
  const char *who;  // prefix of the seek and read messages

  // n bytes at pos; a failed seek or short read marks the file invalid.
  bool read(uint32_t pos, void *buf, uint32_t n) const
  {
    int64_t r = o->seek(h, pos, 0);
    if (r < 0) {
      printk("%s p_idx->seek fail %d", who, int(r));
      c->invalid = 1;
      return false;
    }
    // A request for 0 bytes still seeks but reads nothing and succeeds, which lets an empty window
    // pass.
    int32_t got = n ? o->read(h, int32_t(n), buf) : 0;
    if (got != int32_t(n)) {
      printk("%s p_idx->read fail %d", who, int(got));
      c->invalid = 1;
      return false;
    }
    return true;
  }
};

// Nominal distance between two IDR frames. Callers divide by it, so neither factor may be 0.
uint32_t gop_frames(const ctx_format_t *c) { return uint32_t(c->gop_n) * c->idr_interval; }

bool has_audio(const ctx_format_t *c) { return c->audio_type != 0 && c->audio_frames != 0; }

// Audio entries beside a video window (0x40000000 when the durations give
// no sensible count: more than the index memory can hold).
uint32_t audio_window(const ctx_format_t *c)
{
  if (!has_audio(c) || c->audio_frame_dur <= 0)
    return 0;
  // Audio frames that play during a full video window plus 512 spare, rounded up to the next 1024.
  // With a video frame of 3003 ticks and an audio frame of 1920, this is 26137.6, which becomes 26
  // * 1024 = 26624.
  double n = 16384.0 * c->video_frame_dur / c->audio_frame_dur + 512.0;
  return n < 0x3fffffff ? (uint32_t(n) / 1024 + 1) * 1024 : 0x40000000u;
}

// Several samples in a chunk, or composition offsets as runs.
bool runlength_v(const isodemux_local_ctx_t *l, const ctx_format_t *c)
{
  // One chunk per frame means the offset table can be indexed by frame number directly; any other
  // count needs the walk in spread_chunks().
  return l->uuid_seen || l->v_stco_n != c->video_frames;
}

bool runlength_ctts(const isodemux_local_ctx_t *l, const ctx_format_t *c)
{
  return l->uuid_seen || (l->ctts_pos && l->ctts_n != c->video_frames);
}

// Positions are those of the box starts. The readers add 16 bytes to reach the stsc and stco
// entries and 20 to reach the stsz entries, which follow one more header word.
struct chunk_table {
  uint32_t stsc_pos, stsc_n, stco_pos, stco_n, stsz_pos;
};

// The file offsets of samples [first, first + *n) of a table whose chunks
// hold several samples: the chunk runs are walked to the chunk of `first`,
// the offsets of the chunks the window touches are read in one request and
// each sample's offset is its chunk's plus the sizes before it in the chunk.
// *n shrinks when the window needs more chunks than the scratch list holds.
bool spread_chunks(const idx_io &io, const chunk_table &t, uint32_t first, uint32_t *n, const uint8_t *sizes,
                   uint32_t each, uint8_t *out, uint8_t *scratch)
{
  // The scratch area holds three things at once: the samples per chunk, the chunk offsets and the
  // current table block. It must not overlap sizes or out.
  auto *spc_list = reinterpret_cast<uint32_t *>(scratch + SPC_LIST);
  uint8_t *chunk_off = scratch + CHUNK_OFF, *blk = scratch + BLOCK;
  const uint64_t want_end = uint64_t(first) + *n;
  uint64_t sample = 0;  // first sample of the chunk the walk stands at
  uint64_t s0 = 0;      // first sample of the window's first chunk
  // c0 is the one-based number of the window's first chunk, and 0 while it has not been found; nc
  // counts the chunks listed so far.
  uint32_t c0 = 0, nc = 0;
  bool done = false, broken = false;
  // Takes chunks [a, b) holding spc samples each. Until c0 is found, whole runs before the window
  // are skipped by arithmetic; after that each chunk is listed. Chunk numbers are one-based and
  // must not decrease, so a backward run, a run from chunk 0 or an empty chunk size breaks the
  // walk.
  auto run = [&](uint32_t a, uint32_t b, uint32_t spc) {
    if (b < a || spc == 0 || (a == 0 && b > a)) {
      broken = true;
      return;
    }
    if (c0 == 0) {
      uint64_t span = uint64_t(b - a) * spc;
      if (sample + span <= first) {
        sample += span;
        return;
      }
      // For example, with first = 25 and a run from chunk 1 with 10 samples per chunk, skip is 2,
      // so c0 becomes chunk 3 and s0 sample 20. The 5 samples between s0 and first are the lead
      // handled below.
      uint32_t skip = uint32_t((first - sample) / spc);
      a += skip;
      sample += uint64_t(skip) * spc;
      c0 = a;
      s0 = sample;
    }
    for (uint32_t ch = a; ch < b && nc < WIN && sample < want_end; ch++) {
      spc_list[nc++] = spc;
      sample += spc;
    }
    done = sample >= want_end || nc == WIN;
  };
  // An stsc entry names only the first chunk of its run, and the run ends where the next entry
  // starts. An entry is therefore held back and processed when its successor has been read.
  uint32_t prev_fc = 0, prev_spc = 0;
  bool have_prev = false;
  const uint32_t per_block = BLOCK_SIZE / 12;
  for (uint32_t e = 0; e < t.stsc_n && !done && !broken; e += per_block) {
    uint32_t cnt = t.stsc_n - e < per_block ? t.stsc_n - e : per_block;
    if (!io.read(t.stsc_pos + 16 + 12 * e, blk, 12 * cnt))
      return false;
    for (uint32_t i = 0; i < cnt && !done && !broken; i++) {
      uint32_t fc = get_be32(blk + 12 * i), spc = get_be32(blk + 12 * i + 4);
      // The end is limited to one past the last chunk, so an entry pointing beyond the offset
      // table cannot lengthen the run.
      if (have_prev)
        run(prev_fc, fc > t.stco_n + 1 ? t.stco_n + 1 : fc, prev_spc);
      prev_fc = fc;
      prev_spc = spc;
      have_prev = true;
    }
  }
  // The last entry has no successor, so its run extends to the end of the offset table.
  if (have_prev && !done && !broken)
    run(prev_fc, t.stco_n + 1, prev_spc);
  // A table that does not cover the window sets the invalid flag but still returns true, since
  // false stands for a failed read. Callers have to look at c->invalid as well as at the result.
  if (broken || c0 == 0 || nc == 0 || uint64_t(c0) + nc - 1 > t.stco_n || (!done && sample < want_end)) {
    io.c->invalid = 1;
    return true;
  }
  // The chunk list filled up before the window did, so the window ends with the last listed chunk.
  if (sample < want_end)
    *n = uint32_t(sample - first);
  // Chunk numbers are one-based, hence c0 - 1. One request is enough because the chunks of a
  // window are consecutive.
  if (!io.read(t.stco_pos + 16 + 4 * (c0 - 1), chunk_off, 4 * nc))
    return false;
  // Sizes of the first chunk's samples that lie before the window.
  uint64_t pos = get_be32(chunk_off);
  uint32_t lead = uint32_t(first - s0);
  if (each) {
    pos += uint64_t(lead) * each;
  } else {
    // The sizes before the window are not in memory, so they are read in blocks of 1024 entries.
    // The block area is free again because the walk over the chunk runs has ended.
    for (uint32_t done_lead = 0; done_lead < lead;) {
      uint32_t cnt = lead - done_lead < BLOCK_SIZE / 4 ? lead - done_lead : BLOCK_SIZE / 4;
      if (!io.read(uint32_t(t.stsz_pos + 20 + 4 * (s0 + done_lead)), blk, 4 * cnt))
        return false;
      for (uint32_t i = 0; i < cnt; i++)
        pos += get_be32(blk + 4 * i);
      done_lead += cnt;
    }
  }
  uint32_t idx = 0;
  for (uint32_t ch = 0; ch < nc && idx < *n; ch++) {
    if (ch > 0)
      pos = get_be32(chunk_off + 4 * ch);
    // The first chunk contributes only the samples from the window start onwards, as pos has
    // already been moved past its lead.
    uint32_t cnt = spc_list[ch] - (ch == 0 ? lead : 0);
    for (uint32_t j = 0; j < cnt && idx < *n; j++, idx++) {
      // An offset beyond 32 bits is stored as the largest value instead of wrapping round to a
      // small one that could look plausible.
      put_be32(out + 4 * idx, pos > UINT32_MAX ? UINT32_MAX : uint32_t(pos));
      pos += get_be32(sizes + 4 * idx) & (each ? UINT32_MAX : SIZE_MASK);
    }
  }
  return true;
}

// Composition offsets of samples [first, first + n) from the run-length
// table, written as {1, offset} entries of the time-stamp area.
bool spread_ctts(const idx_io &io, const isodemux_local_ctx_t *l, uint32_t first, uint32_t n, uint8_t *ts,
                 uint8_t *blk)
{
  uint64_t sample = 0;
  const uint64_t end = uint64_t(first) + n;
  // Runs are counted from sample 0 because the table has no index; a window late in the movie has
  // to walk over the runs before it. 128 entries take 1024 bytes of the block.
  for (uint32_t e = 0; e < l->ctts_n && sample < end; e += 128) {
    uint32_t cnt = l->ctts_n - e < 128 ? l->ctts_n - e : 128;
    if (!io.read(l->ctts_pos + 16 + 8 * e, blk, 8 * cnt))
      return false;
    for (uint32_t i = 0; i < cnt && sample < end; i++) {
      uint32_t run = get_be32(blk + 8 * i), off = get_be32(blk + 8 * i + 4);
      // Clips the run to the window. With first = 100, a run of 60 followed by one of 80 gives
      // nothing for the first (100 to 60) and window entries 0 to 39 for the second (100 to 140).
      uint64_t from = sample > first ? sample : first, to = sample + run < end ? sample + run : end;
      for (uint64_t s = from; s < to; s++) {
        // The same layout as a table with one entry per sample, so time_stamps() need not know
        // which path filled the area.
        put_be32(ts + 8 * (s - first), 1);
        put_be32(ts + 8 * (s - first) + 4, off);
      }
      sample += run;
    }
  }
  if (sample < end)
    io.c->invalid = 1;  // fewer offsets than samples
  return true;
}

// Sizes not 0 and within the file (and what a size entry holds); offsets
// within the file and increasing.
void check_entries(ctx_format_t *c, const uint8_t *sizes, const uint8_t *offs, uint32_t n, uint32_t mask)
{
  // The loop goes on after a bad entry and only sets the flag. It must run before mark_types(),
  // whose type and level bits would make the sizes fail the mask test.
  uint32_t fsize = c->file_length, prev = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t s = get_be32(sizes + 4 * i), o = get_be32(offs + 4 * i);
    if (s == 0 || s > fsize || (s & ~mask) != 0 || o > fsize || (i > 0 && o <= prev))
      c->invalid = 1;
    prev = o;
  }
}

// r is the position within a group of M frames and L the number of levels, at least 2 here. With
// more than two levels, r = 1 to 7 gives levels 1, 2, 3, 3, 2, 3, 3.
uint32_t level_of(uint32_t L, uint32_t r)
{
  if (L == 2)
    return r == 1 ? 1 : 2;
  return r == 1 ? 1 : (r == 2 || r == 5) ? 2 : 3;
}

// Frame types (bits 29-31) and levels (26-27) into the window's sizes.
void mark_types(const isodemux_local_ctx_t *l, const ctx_format_t *c, const iso_index &x, uint32_t n)
{
  const uint32_t M = c->gop_m, N = c->gop_n, total = c->video_frames;
  // The top three bits of the hierarchy value, less one, give the number of levels, with 1 as the
  // minimum: 0x60 gives 2 and 0x80 gives 3.
  const uint32_t L = c->hierarchy == 0 || (c->hierarchy >> 5) <= 1 ? 1 : (c->hierarchy >> 5) - 1;
  // The window starts on the key frame that opens interval l->k. A key frame counts as the last
  // frame of the interval before it, so marking starts one interval earlier, except at the start
  // of the movie.
  int32_t kk = c->vno == 0 ? int32_t(l->k) : int32_t(l->k) - 1;
  if (kk < 0)
    kk = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t f = l->off_v + i + 1, lo, hi;
    fmt_isodemux_key_interval(l, c, kk, &lo, &hi);
    if (!(lo < f && f <= hi) && f <= total)
      printk("ASSERT! v k miss match. v %d, k %d, cur %d, k %d", int(f), int(kk), int(c->vno), int(l->k));
    // In the last interval hi is one past the final frame and no key frame, so the index test
    // keeps it from being taken for one.
    bool sync = uint32_t(kk) < l->stss_n && f == hi;
    // An interval that is no multiple of M starts with a shortened group, and the position is
    // shifted by M - 1 to make up for it. With M = 3 and keys 1 and 14, the length is 13 and frame
    // 2 gets cp = 1 + 2 = 3, a P frame. With keys 1 and 16 there is no shift and frame 2 gets cp =
    // 1.
    uint32_t cnt = sync ? 0 : f - lo, s = (hi - lo) % M != 0 ? 1 : 0, cp = cnt + s * (M - 1);
    uint32_t type, level;
    if (cnt == 0) {
      type = ISODEMUX_TYPE_IDR;
      level = 0;
    } else if (cp < M) {
      type = L == 1 || L >= cp ? ISODEMUX_TYPE_P : ISODEMUX_TYPE_B;
      level = L == 1 ? 1 : level_of(L, cp % M);
    } else if (cp % N == 0) {
      type = ISODEMUX_TYPE_I;
      level = 0;
    } else if (cp % M == 0) {
      type = ISODEMUX_TYPE_P;
      level = 0;
    } else {
      type = ISODEMUX_TYPE_B;
      level = L == 1 ? 1 : level_of(L, cp % M);
    }
    uint8_t *e = x.v_size + 4 * i;
    put_be32(e, (get_be32(e) & SIZE_MASK) | type << 29 | level << 26);
    // The key frame closes its interval, so the next frame belongs to the following one.
    if (sync)
      kk++;
  }
}

// The 64-bit presentation time stamps (90 kHz) over the composition offsets.
void time_stamps(const isodemux_local_ctx_t *l, const ctx_format_t *c, const iso_index &x, uint32_t n)
{
  const double tick = c->video_frame_dur;
  const bool alt = tick == 1501.5;
  const double scale = c->track_time_scale ? c->track_time_scale : 1;
  // Starts one tick before the window's first frame, as the loop adds a tick before using it.
  // Frame index 0 without composition offset thus gets base + 1 tick.
  double d = double(c->video_base_ts) + l->off_v * tick;
  for (uint32_t i = 0; i < n; i++) {
    // A tick of 1501.5 is spread as 1501 and 1502 in turn, so that two frames advance exactly
    // 3003.
    d += alt ? (i % 2 == 0 ? 1501.0 : 1502.0) : tick;
    // The offset is read before the 64-bit stamp overwrites its entry. The function can therefore
    // run only once per load; a second pass would take stamp halves for offsets.
    int32_t co = int32_t(get_be32(x.ts + 8 * i + 4));
    // The offset is signed and converted from the track's time scale to 90 kHz: with a scale of
    // 30000, a difference of 2002 becomes 6006. A negative sum is stored as 0.
    double v = d + double(int64_t((int64_t(co) - l->cts_base) * 1.0 * 90000.0 / scale));
    put_be64(x.ts + 8 * i, v <= 0 ? 0 : uint64_t(v));
  }
}

// Audio window [off_a, off_a + a_n): sizes and offsets, checked.
bool load_audio(isodemux_local_ctx_t *l, ctx_format_t *c, const idx_io &io, const iso_index &x)
{
  // Needs off_a below audio_frames, or the subtraction wraps; both callers limit it first.
  uint32_t n = c->audio_frames - l->off_a < l->a_win ? c->audio_frames - l->off_a : l->a_win;
  uint32_t each = 0;
  if (c->audio_type == 0x11) {
    each = l->ima_block;
    for (uint32_t i = 0; i < n; i++)
      put_be32(x.a_size + 4 * i, each);
  } else {
    uint8_t w[4];
    if (!io.read(l->a_stsz_pos + 12, w, 4))
      return false;
    // A non-zero value is the common size of all samples and no size table follows, so the entries
    // are filled in from it.
    each = get_be32(w);
    if (each) {
      for (uint32_t i = 0; i < n; i++)
        put_be32(x.a_size + 4 * i, each);
    } else if (!io.read(l->a_stsz_pos + 20 + 4 * l->off_a, x.a_size, 4 * n)) {
      printk("fmt_isodemux_load_index(): loading audio size failed");
      return false;
    }
  }
  if (l->a_stco_n == c->audio_frames) {
    if (!io.read(l->a_stco_pos + 16 + 4 * l->off_a, x.a_off, 4 * n)) {
      printk("fmt_isodemux_load_index(): loading audio offset failed");
      return false;
    }
  } else {
    chunk_table t{l->a_stsc_pos, l->a_stsc_n, l->a_stco_pos, l->a_stco_n, l->a_stsz_pos};
    if (!spread_chunks(io, t, l->off_a, &n, x.a_size, each, x.a_off, x.scratch))
      return false;
  }
  // Set only after spread_chunks(), which may have shortened n.
  l->a_n = n;
  check_entries(c, x.a_size, x.a_off, n, UINT32_MAX);
  return true;
}

void read_keys_checked(isodemux_local_ctx_t *l, ctx_format_t *c, const iso_index &x)
{
  // Starting from 0 also rejects a key frame number of 0. The interval search relies on strictly
  // rising one-based numbers within the movie.
  uint32_t prev = 0;
  for (uint32_t i = 0; i < l->stss_n; i++) {
    uint32_t v = get_be32(x.key + 4 * i);
    if (v <= prev || v > c->video_frames)
      c->invalid = 1;
    prev = v;
  }
}

}  // namespace

iso_index fmt_isodemux_index(const isodemux_local_ctx_t *l, const ctx_format_t *c)
{
  // The layout is recomputed from index_mem, a_win and key_words on each call and not stored.
  // Those three must be set before the first call and stay unchanged while the memory is in use.
  // The order and sizes must match the sum in fmt_isodemux_init_mem().
  iso_index x;
  x.a_size = static_cast<uint8_t *>(c->index_mem);
  x.a_off = x.a_size + 4 * l->a_win;
  x.v_size = x.a_off + 4 * l->a_win;
  x.v_off = x.v_size + 4 * WIN;
  x.key = x.v_off + 4 * WIN;
  x.ts = x.key + 4 * l->key_words;
  x.scratch = x.ts + 8 * WIN;
  return x;
}

// Here and in the accessors below, i counts from the window start, so callers subtract off_v from
// a frame index first.
uint32_t fmt_isodemux_v_size(const iso_index &x, uint32_t i)
{
  return get_be32(x.v_size + 4 * i) & SIZE_MASK;
}
uint32_t fmt_isodemux_v_type(const iso_index &x, uint32_t i) { return get_be32(x.v_size + 4 * i) >> 29; }
uint32_t fmt_isodemux_v_level(const iso_index &x, uint32_t i) { return get_be32(x.v_size + 4 * i) >> 26 & 7; }
uint32_t fmt_isodemux_v_off(const iso_index &x, uint32_t i) { return get_be32(x.v_off + 4 * i); }
uint64_t fmt_isodemux_v_ts(const iso_index &x, uint32_t i) { return get_be64(x.ts + 8 * i); }

// Interval k covers the one-based frames lo < f <= hi, so a key frame is the end of its interval.
// With keys 1, 16 and 31 in 40 frames, k = 0 to 3 gives (0,1], (1,16], (16,31] and (31,41], and a
// larger k gives the empty (41,41]. Without keys, k = 0 spans the whole movie.
void fmt_isodemux_key_interval(const isodemux_local_ctx_t *l, const ctx_format_t *c, int32_t k, uint32_t *lo,
                               uint32_t *hi)
{
  const uint8_t *key = fmt_isodemux_index(l, c).key;
  uint32_t n = l->stss_n, total = c->video_frames;
  if (k <= 0) {
    *lo = 0;
    *hi = n ? get_be32(key) : total + 1;
  } else if (uint32_t(k) < n) {
    *lo = get_be32(key + 4 * (k - 1));
    *hi = get_be32(key + 4 * k);
  } else if (uint32_t(k) == n) {
    *lo = get_be32(key + 4 * (k - 1));
    *hi = total + 1;
  } else {
    *lo = *hi = total + 1;
  }
}

int fmt_isodemux_init_mem(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *o, ctx_stream_t *h,
                          int direction)
{
  // A key table longer than the video track is no index of it; a key table
  // or audio window larger than the memory can hold is refused before its
  // size wraps.
  uint32_t a_win = audio_window(c);
  uint64_t keys = (uint64_t(l->stss_n) / 1024 + 1) * 1024;
  // Two audio words per entry, then 0x40000 bytes for video sizes, offsets and time stamps (4 + 4
  // + 8 bytes for 16384 samples), the keys and the scratch. The sum is 64-bit so that the limit is
  // tested before narrowing.
  uint64_t size = uint64_t(a_win) * 8 + 0x40000 + keys * 4 + SCRATCH_SIZE;
  if (l->stss_n > c->video_frames || size > 0x10000000u) {
    printk("ISODEMUX init_mem(): %u key entries for %u frames, %u audio entries: invalid",
           unsigned(l->stss_n), unsigned(c->video_frames), unsigned(a_win));
    c->invalid = 1;
    return -1;
  }
  // Must be set before the load below, because the area pointers are derived from both.
  l->key_words = uint32_t(keys);
  l->a_win = a_win;
  void *aligned = nullptr, *raw = nullptr;
  if (mw_mpl_get(MW_POOL_DSP, &aligned, &raw, uint32_t(size)) != 0 || aligned == nullptr) {
    printk("ISODEMUX init_mem(): cannot get mpl");
    return -1;
  }
  c->index_mem = aligned;
  c->index_raw = raw;
  if (o == nullptr || h == nullptr || o->open(h, c->file_name, MODE_R) < 0) {
    printk("ISODEMUX init_mem(): cannot open p_idx");
    fmt_isodemux_release_mem(c);
    return -1;
  }
  l->v_n = l->a_n = 0;
  // Direction 2 places the window mostly before the current frame, other values mostly after it.
  // When the load fails, the memory stays attached to the context, unlike after a failed open.
  int rc = direction == 2 ? fmt_isodemux_bw_load_v(l, c, o, h, 1) : fmt_isodemux_fw_load_v(l, c, o, h, 1);
  if (rc < 0) {
    printk("ISODEMUX init_mem(): cannot load v");
    return -1;
  }
  return 0;
}

void fmt_isodemux_release_mem(ctx_format_t *c) { fmt_demux_release_index(c, "isodemux release mpl"); }

// Sets l->k to the interval holding the current frame. The result is 0 even when the key table
// cannot be read; that failure shows only in c->invalid. With load_key 0 the keys already in
// memory are used.
int fmt_isodemux_match_k_v(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *o,
                           ctx_stream_t *h, int load_key)
{
  iso_index x = fmt_isodemux_index(l, c);
  if (load_key) {
    idx_io io{c, o, h, "fmt_isodemux_match_k_v()"};
    if (!io.read(l->stss_pos + 16, x.key, 4 * l->stss_n))
      return 0;
    read_keys_checked(l, c, x);
  }
  // A first guess from the nominal IDR distance, corrected by the two loops for irregular keys.
  // With a distance of 15 and keys 1, 16 and 31, vno = 15 guesses k = 2; since lo = 16 is not
  // below f = 16, the search steps back to k = 1.
  int32_t k = int32_t(c->vno) / int32_t(gop_frames(c)) + 1, n = int32_t(l->stss_n);
  uint32_t f = c->vno + 1, lo, hi;
  if (k > n + 1)
    k = n + 1;
  fmt_isodemux_key_interval(l, c, k, &lo, &hi);
  while (hi < f && k <= n) {
    k++;
    fmt_isodemux_key_interval(l, c, k, &lo, &hi);
  }
  while (lo >= f && k > 0) {
    k--;
    fmt_isodemux_key_interval(l, c, k, &lo, &hi);
  }
  l->k = uint32_t(k);
  return 0;
}

int fmt_isodemux_fw_load_v(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *o,
                           ctx_stream_t *h, int load_key)
{
  iso_index x = fmt_isodemux_index(l, c);
  idx_io io{c, o, h, "fmt_isodemux_fw_load_v()"};
  (void)fmt_isodemux_match_k_v(l, c, o, h, load_key);
  uint32_t lo, hi, total = c->video_frames;
  fmt_isodemux_key_interval(l, c, int32_t(l->k), &lo, &hi);
  // The window starts on the key frame before the current one, so types can be counted from a
  // known point. For lo = 16, off_v is 15, as off_v is zero-based and key numbers are one-based.
  l->off_v = lo > 0 ? lo - 1 : 0;
  if (l->off_v > total)
    l->off_v = total;
  uint32_t n = total - l->off_v < WIN ? total - l->off_v : WIN;
  // The window counts as empty until its entries have been read and checked.
  l->v_n = 0;
  bool ok = !c->invalid;
  uint8_t w[4];
  uint32_t each = 0;
  // Each step runs only while ok holds, so the first failed read skips the rest. A non-zero common
  // size replaces the size table.
  if (ok && (ok = io.read(l->v_stsz_pos + 12, w, 4)) && (each = get_be32(w)) != 0) {
    for (uint32_t i = 0; i < n; i++)
      put_be32(x.v_size + 4 * i, each);
  } else if (ok && !(ok = io.read(l->v_stsz_pos + 20 + 4 * l->off_v, x.v_size, 4 * n))) {
    printk("fmt_isodemux_load_index(): loading video size failed");
  }
  if (ok && runlength_v(l, c)) {
    chunk_table t{l->v_stsc_pos, l->v_stsc_n, l->v_stco_pos, l->v_stco_n, l->v_stsz_pos};
    ok = spread_chunks(io, t, l->off_v, &n, x.v_size, each, x.v_off, x.scratch);
  } else if (ok && !(ok = io.read(l->v_stco_pos + 16 + 4 * l->off_v, x.v_off, 4 * n))) {
    printk("fmt_isodemux_load_index(): loading video offset failed");
  }
  if (ok && l->ctts_pos == 0) {
    memset(x.ts, 0, 8 * n);  // no composition offsets: presentation in decode order
  } else if (ok && runlength_ctts(l, c)) {
    ok = spread_ctts(io, l, l->off_v, n, x.ts, x.scratch + BLOCK);
  } else if (ok && !(ok = io.read(l->ctts_pos + 16 + 8 * l->off_v, x.ts, 8 * n))) {
    printk("fmt_isodemux_load_index(): loading ctts failed");
  }
  if (ok && !c->invalid) {
    // The order matters: the check needs plain sizes, and the marks and stamps then overwrite the
    // size and composition-offset entries in place.
    check_entries(c, x.v_size, x.v_off, n, SIZE_MASK);
    l->v_n = n;
    mark_types(l, c, x, n);
    time_stamps(l, c, x, n);
    if (has_audio(c) && l->a_win) {
      // The audio window starts 256 frames before the sound that belongs to the first picture.
      // With stamps 960000 ticks past the base and audio frames of 1920, this is 500 - 256 = 244.
      double v = n ? (double(fmt_isodemux_v_ts(x, 0)) - double(c->video_base_ts)) / c->audio_frame_dur - 256.0
                   : 0.0;
      l->off_a = n && fmt_isodemux_v_ts(x, 0) > c->video_base_ts && v > 0 ? uint32_t(v) : 0;
      if (l->off_a >= c->audio_frames)
        l->off_a = c->audio_frames - 1;
      (void)load_audio(l, c, io, x);
    }
  }
  // Failed reads and bad entries, those of the audio window included, all end in this flag, so it
  // alone decides the result.
  if (c->invalid) {
    printk("ISODEMUX fw_load_v(): Detected file invalid while loading index, set dmux eos");
    return -1;
  }
  return 0;
}

int fmt_isodemux_bw_load_v(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *o,
                           ctx_stream_t *h, int load_key)
{
  // Goes back by the whole IDR distances that fit the window, less three, to leave room for the
  // start moving back to a key frame. For g = 15 this is 15 * (1092 - 3) = 16335 frames.
  uint32_t g = gop_frames(c), back = WIN / g > 3 ? g * (WIN / g - 3) : 0, vno = c->vno;
  // The forward load positions itself by c->vno, so the frame is moved for the call and restored
  // before the result is tested. Afterwards l->k still belongs to the moved frame and has to be
  // matched again.
  c->vno = vno > back ? vno - back : 0;
  int rc = fmt_isodemux_fw_load_v(l, c, o, h, load_key);
  c->vno = vno;
  if (rc < 0) {
    printk("ISODEMUX bw_load_v(): cannot fw load v");
    return -1;
  }
  (void)fmt_isodemux_match_k_v(l, c, o, h, 0);
  if (vno < l->off_v || vno >= l->off_v + l->v_n)
    printk("ASSERT! Miss v. off_v %d, vno %d", int(l->off_v), int(vno));
  return 0;
}

int fmt_isodemux_load_a(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *o, ctx_stream_t *h)
{
  if (!has_audio(c) || l->a_win == 0) {
    printk("ISODEMUX load_a(): No audio data.");
    return 0;
  }
  iso_index x = fmt_isodemux_index(l, c);
  idx_io io{c, o, h, "fmt_isodemux_load_a()"};
  // Keeps up to 256 entries before the current audio frame: ano = 1000 starts the window at 744.
  l->off_a = c->ano > 256 ? c->ano - 256 : 0;
  if (l->off_a >= c->audio_frames)
    l->off_a = c->audio_frames - 1;
  l->a_n = 0;
  // The flag is already set at this point; the loop only finds the first bad entry to print it.
  if (load_audio(l, c, io, x) && c->invalid) {
    uint32_t fsize = c->file_length;
    for (uint32_t i = 0; i < l->a_n; i++) {
      uint32_t s = get_be32(x.a_size + 4 * i);
      if (s == 0 || s > fsize) {
        printk("ISODEMUX detect audio size error when load a. a_size(%d) %x > file size %x",
               int(l->off_a + i), unsigned(s), unsigned(fsize));
        break;
      }
      uint32_t a = get_be32(x.a_off + 4 * i), p = i ? get_be32(x.a_off + 4 * (i - 1)) : 0;
      if (i == 0 && a > fsize) {
        printk("ISODEMUX detect audio offset error when load a. a_off(%d) %x > file size %x", int(l->off_a),
               unsigned(a), unsigned(fsize));
        break;
      }
      if (i > 0 && (a > fsize || a <= p)) {
        printk(
            "ISODEMUX detect audio offset error when load index. a_off(%d) %x > a_off(%d) %x or > file size "
            "%x ",
            int(l->off_a + i), unsigned(a), int(l->off_a + i - 1), unsigned(p), unsigned(fsize));
        break;
      }
    }
  }
  if (c->invalid) {
    printk("ISODEMUX load_a(): Detected file invalid while loading index, set dmux eos");
    return -1;
  }
  return 0;
}

int fmt_isodemux_time_search(isodemux_local_ctx_t *l, ctx_format_t *c, const mw_stream_ops_t *o,
                             ctx_stream_t *h, uint64_t target, int direction)
{
  const double tick = c->video_frame_dur, half = tick / 2;
  const uint32_t M = c->gop_m, total = c->video_frames;
  const int32_t n = int32_t(l->stss_n);
  if (total == 0 || tick <= 0)
    return -1;
  // The cast to a signed value turns a target before the base time into a negative distance
  // instead of a huge one.
  double d = double(int64_t(target - c->video_base_ts));
  double kd = d / tick / gop_frames(c) + 1.0;
  int32_t k = kd < 0 ? 0 : kd > n ? n : int32_t(kd);
  // Start time of interval (a, b] in ticks from the base. If its length is a multiple of M, it
  // lies M - 1 ticks later: with M = 3, a = 16 gives 18 ticks for b = 31 but 16 for b = 29.
  auto start = [&](uint32_t a, uint32_t b) {
    return (b - a) % M == 0 ? (double(a) - 1 + M) * tick : a * tick;
  };
  uint32_t lo = 0, hi = 0, hi2 = 0;
  // The step count is limited because k could otherwise swing between two neighbouring intervals.
  for (int32_t guard = 0; guard <= n + 2; guard++) {
    if (k > n) {
      k = n;
      break;
    }
    fmt_isodemux_key_interval(l, c, k, &lo, &hi);
    // Writes hi a second time with the same value, as an interval starts where the one before it
    // ends; the call is made for hi2.
    fmt_isodemux_key_interval(l, c, k + 1, &hi, &hi2);
    double u = start(lo, hi), H = start(hi, hi2);
    if (H + half < d)
      k++;
    else if (d <= u + half && k > 0)
      k--;
    else
      break;
  }
  fmt_isodemux_key_interval(l, c, k, &lo, &hi);
  fmt_isodemux_key_interval(l, c, k + 1, &hi, &hi2);
  uint32_t first = lo > 0 ? lo - 1 : 0;
  // Zero-based index of the last frame expected to matter: the next key frame itself, or M - 1
  // frames beyond it when that interval is a multiple of M. For hi = 31 and M = 3 this is 30 or
  // 32.
  uint32_t last = (hi2 - hi) % M == 0 ? hi + M - 2 : hi - 1;
  if (first >= total)
    first = total - 1;
  if (last >= total)
    last = total - 1;
  // The window is reloaded only if it does not cover the whole range; the key table stays in
  // memory, hence load_key 0.
  if (first < l->off_v || last >= l->off_v + l->v_n) {
    c->vno = first;
    if (direction == 2 ? fmt_isodemux_bw_load_v(l, c, o, h, 0) < 0
                       : fmt_isodemux_fw_load_v(l, c, o, h, 0) < 0) {
      printk(direction == 2 ? "ISODEMUX time_search(): cannot bw load v"
                            : "ISODEMUX time_search(): cannot fw load v");
      return -1;
    }
  }
  iso_index x = fmt_isodemux_index(l, c);
  uint32_t f = first;
  uint64_t p = 0;
  // A target before the movie's first picture starts the movie: the scan
  // below would find no time near it and run on to the last frame.
  bool before = false;
  if (first == 0 && l->off_v == 0 && l->v_n) {
    double earliest = 0;
    // Frames are stored in decode order, so the earliest picture need not be the first entry.
    for (uint32_t i = 0; i <= last && i < l->v_n; i++)
      if (i == 0 || double(fmt_isodemux_v_ts(x, i)) < earliest)
        earliest = double(fmt_isodemux_v_ts(x, i));
    before = double(target) <= earliest - half;
    p = fmt_isodemux_v_ts(x, 0);
  }
  for (; !before; f++) {
    if (f < l->off_v || f >= l->off_v + l->v_n) {
      printk("ISODEMUX time_search(): Time search not found. target_vpts %lld, off_v %d",
             static_cast<long long>(target), int(l->off_v));
      return -1;
    }
    p = fmt_isodemux_v_ts(x, f - l->off_v);
    double dp = double(p), dt = double(target);
    // Accepts the first frame less than half a tick from the target. The movie's last frame is
    // taken whatever its time, so a target past the end lands there.
    if ((p >= target && dp - dt < half) || (target >= p && dt - dp < half) || f == total - 1)
      break;
  }
  c->vno = f;
  c->video_dts = 0;
  (void)fmt_isodemux_match_k_v(l, c, o, h, 0);
  if (has_audio(c) && c->audio_frame_dur > 0) {
    // Audio follows the stamp of the frame found, not the target. 192000 ticks past the audio base
    // with frames of 1920 gives 101.
    c->ano = p <= c->audio_base_ts ? 0 : iso_u32(double(p - c->audio_base_ts) / c->audio_frame_dur + 1.0);
    c->audio_dts = uint64_t(c->ano * c->audio_frame_dur + double(c->audio_base_ts) + half);
    // The sound is fed again from here, though its end was fed before.
    isodemux_desc.audio_ended = 0;
  }
  return 0;
}

int fmt_isodemux_point_to_prev_frm_typ(isodemux_local_ctx_t *l, ctx_format_t *c, uint32_t type)
{
  const uint32_t M = c->gop_m, total = c->video_frames;
  iso_index x = fmt_isodemux_index(l, c);
  auto in_window = [&] { return c->vno >= l->off_v && c->vno < l->off_v + l->v_n; };
  if (in_window() && c->vno + M >= total && fmt_isodemux_v_type(x, c->vno - l->off_v) == ISODEMUX_TYPE_I)
    c->vno = c->vno >= M ? c->vno - M : 0;
  if (type != 1 && type != 2)
    return 0;
  for (uint32_t count = 0;; count++) {
    // No window is loaded here: the search stops at the window edge, leaves vno there and still
    // returns 0.
    if (!in_window()) {
      printk("ISODEMUX point_to_prev_frm_typ(): ASSERT! Miss v. off_v %d, vno %d", int(l->off_v),
             int(c->vno));
      break;
    }
    uint32_t t = fmt_isodemux_v_type(x, c->vno - l->off_v);
    bool want = t == ISODEMUX_TYPE_IDR || (type == 2 && t == ISODEMUX_TYPE_I);
    // The frame it starts on may match at once; after that, a match counts only when at least M
    // steps have been made.
    if (want && (count == 0 || count >= M))
      break;
    if (c->vno == 0)
      break;
    c->vno--;
    uint32_t lo, hi;
    fmt_isodemux_key_interval(l, c, int32_t(l->k), &lo, &hi);
    // In an interval with a shortened first group, the key frame can be fewer than M steps away.
    // Setting count to M - 1 makes it M after the loop increment, so that key frame is accepted.
    if ((hi - lo) % M != 0 && c->vno + 1 - lo < M && count + 1 < M)
      count = M - 1;
    // Stepping back onto a key frame enters the interval it closes, so l->k moves along with vno.
    if (c->vno >= l->off_v && fmt_isodemux_v_type(x, c->vno - l->off_v) == ISODEMUX_TYPE_IDR && l->k > 0)
      l->k--;
  }
  return 0;
}
