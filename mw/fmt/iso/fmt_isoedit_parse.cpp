// The ISO editor's parse of a source movie: the top-level boxes, each
// track's handler, time scale and sample tables, checked against the file
// so that no later step reads or cuts outside it; the chunk and sample
// lookups and the target position of a mark.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/fmt/iso/fmt_isoedit.h"
#include "mw/mw_util.h"

namespace {

// A reader's buffer: the sample tables of a long movie are read through
// four of them side by side, each refill one request to the file system.
constexpr uint32_t BUF_SIZE = 16384;
constexpr uint32_t STSC_MAX = 65536;  // run entries a table may have
constexpr int MAX_DEPTH = 4;          // boxes below the movie box: trak, mdia, minf, stbl

alignas(8) uint8_t buffers[4][BUF_SIZE];
const uint16_t MODE_R[] = {'r', 0};

struct box {
  uint32_t pos, size, type;
};

// The box at pos inside [.., end): false when it does not fit.
bool read_box(isoedit_reader &r, uint32_t pos, uint32_t end, box *b)
{
  if (pos > end || end - pos < 8)
    return false;
  r.seek(pos);
  b->pos = pos;
  b->size = r.be32();
  b->type = r.be32();
  if (b->size == 0 && end == r.limit)
    b->size = end - pos;
  return !r.bad && b->size >= 8 && b->size <= end - pos;
}

bool is_container(uint32_t type)
{
  return type == iso_fourcc("moov") || type == iso_fourcc("trak") || type == iso_fourcc("mdia") ||
         type == iso_fourcc("minf") || type == iso_fourcc("stbl");
}

struct parser {
  isoedit_reader &r;
  isoedit_src_t *s;
  isoedit_track_t *t = nullptr;
  bool fail = false;

  void table(isoedit_table_t *tb, const box &b, uint32_t head, uint32_t entry)
  {
    tb->pos = b.pos;
    tb->size = b.size;
    if (entry == 0)
      return;
    r.seek(b.pos + 12);
    tb->count = r.be32();
    if (b.size < head || tb->count > (b.size - head) / entry)
      fail = true;
  }

  // depth: the movie box's children are at 0; a track's sample tables at 3.
  void walk(uint32_t from, uint32_t end, int depth = 0)
  {
    if (depth > MAX_DEPTH) {
      fail = true;
      return;
    }
    for (uint32_t pos = from; pos < end && !fail;) {
      box b;
      if (!read_box(r, pos, end, &b)) {
        fail = true;
        return;
      }
      uint32_t ty = b.type;
      if (ty == iso_fourcc("trak")) {
        if (s->ntracks >= ISOEDIT_TRACKS) {
          fail = true;
          return;
        }
        t = &s->trk[s->ntracks++];
      }
      if (is_container(ty)) {
        if (ty != iso_fourcc("moov") && t == nullptr) {
          fail = true;
          return;
        }
        walk(b.pos + 8, b.pos + b.size, depth + 1);
      } else if (ty == iso_fourcc("mvhd") && b.size >= 32) {
        r.seek(b.pos + 8);
        uint32_t ver = r.be32() >> 24;
        r.seek(b.pos + (ver == 1 ? 28 : 20));
        s->movie_scale = r.be32();
      } else if (t == nullptr) {
        // boxes of the movie itself (user data) are copied as they are
      } else if (ty == iso_fourcc("mdhd") && b.size >= 32) {
        r.seek(b.pos + 8);
        uint32_t ver = r.be32() >> 24;
        r.seek(b.pos + (ver == 1 ? 28 : 20));
        t->timescale = r.be32();
      } else if (ty == iso_fourcc("hdlr") && b.size >= 20 && t->handler == 0) {
        // The media's handler (a QuickTime data handler follows in minf).
        r.seek(b.pos + 16);
        t->handler = r.be32();
      } else if (ty == iso_fourcc("stsd")) {
        table(&t->stsd, b, 0, 0);
      } else if (ty == iso_fourcc("stts")) {
        table(&t->stts, b, 16, 8);
      } else if (ty == iso_fourcc("ctts")) {
        table(&t->ctts, b, 16, 8);
      } else if (ty == iso_fourcc("stsc")) {
        table(&t->stsc, b, 16, 12);
      } else if (ty == iso_fourcc("stco")) {
        table(&t->stco, b, 16, 4);
      } else if (ty == iso_fourcc("stss")) {
        table(&t->stss, b, 16, 4);
      } else if (ty == iso_fourcc("sdtp")) {
        table(&t->sdtp, b, 0, 0);
        t->sdtp.count = b.size >= 12 ? b.size - 12 : 0;
      } else if (ty == iso_fourcc("stsz") && b.size >= 20) {
        t->stsz.pos = b.pos;
        t->stsz.size = b.size;
        r.seek(b.pos + 12);
        t->const_size = r.be32();
        t->samples = r.be32();
        t->stsz.count = t->const_size ? 0 : t->samples;
        if (t->const_size == 0 && t->samples > (b.size - 20) / 4)
          fail = true;
      } else if (ty == iso_fourcc("co64")) {
        fail = true;  // a file past 4 GB: not one of ours
      }
      pos = b.pos + b.size;
    }
  }
};

// The track's run tables against its sample count; chunk offsets rising
// inside the media data.
bool track_ok(const isoedit_src_t *s, uint32_t ti)
{
  const isoedit_track_t &t = s->trk[ti];
  if (t.stts.pos == 0 || t.stsc.pos == 0 || t.stsz.pos == 0 || t.stco.pos == 0 || t.timescale == 0 ||
      t.stsc.count == 0 || t.stsc.count > STSC_MAX || t.stco.count == 0)
    return false;
  isoedit_reader r;
  if (isoedit_reader_open(&r, s, 3) != 0)
    return false;
  bool ok = true;
  uint64_t n = 0;
  r.seek(t.stts.pos + 16);
  for (uint32_t i = 0; i < t.stts.count && ok; i++) {
    uint32_t count = r.be32();
    (void)r.be32();
    n += count;
  }
  ok = ok && n == t.samples;
  // Sample-to-chunk runs: first chunks rising from 1, all within the chunks.
  n = 0;
  uint32_t prev = 0, spc = 0;
  r.seek(t.stsc.pos + 16);
  for (uint32_t i = 0; i < t.stsc.count && ok; i++) {
    uint32_t first = r.be32(), per = r.be32();
    (void)r.be32();
    if ((i == 0 && first != 1) || (i > 0 && first <= prev) || first > t.stco.count || per == 0)
      ok = false;
    if (i > 0)
      n += uint64_t(first - prev) * spc;
    prev = first;
    spc = per;
  }
  n += uint64_t(t.stco.count - prev + 1) * spc;
  ok = ok && n == t.samples;
  uint32_t last = s->mdat_pos + 8;
  r.seek(t.stco.pos + 16);
  for (uint32_t i = 0; i < t.stco.count && ok; i++) {
    uint32_t off = r.be32();
    if (off < last || off >= s->size)
      ok = false;
    last = off;
  }
  if (t.stss.pos) {
    prev = 0;
    r.seek(t.stss.pos + 16);
    for (uint32_t i = 0; i < t.stss.count && ok; i++) {
      uint32_t k = r.be32();
      if (k <= prev || k > t.samples)
        ok = false;
      prev = k;
    }
  }
  if (t.ctts.pos) {
    n = 0;
    r.seek(t.ctts.pos + 16);
    for (uint32_t i = 0; i < t.ctts.count && ok; i++) {
      n += r.be32();
      (void)r.be32();
    }
    ok = ok && n == t.samples;
  }
  if (t.sdtp.pos && t.sdtp.count < t.samples)
    ok = false;
  ok = ok && !r.bad;
  isoedit_reader_close(&r);
  return ok;
}

// Every key frame of the video track is the first sample of its chunk, so
// that a cut at a key frame is a cut between chunks. An MP4, MOV or 3GP
// recording stores one frame a chunk; an MSMP4 one a GOP a chunk.
bool keys_start_chunks(const isoedit_src_t *s)
{
  const isoedit_track_t &v = s->trk[s->video];
  if (v.stss.pos == 0)
    return v.stco.count == v.samples;  // every frame a key frame
  isoedit_reader runs, keys;
  if (isoedit_reader_open(&runs, s, 1) != 0)
    return false;
  if (isoedit_reader_open(&keys, s, 3) != 0) {
    isoedit_reader_close(&runs);
    return false;
  }
  // Walks the chunk runs and the key frames (both rising) side by side.
  runs.seek(v.stsc.pos + 16);
  keys.seek(v.stss.pos + 16);
  uint32_t first = runs.be32(), spc = runs.be32();
  (void)runs.be32();
  uint64_t base = 0;  // first sample (0-based) of the run
  uint32_t e = 0, k = 0;
  bool ok = true;
  for (; k < v.stss.count && ok && !runs.bad && !keys.bad; k++) {
    uint64_t key = uint64_t(keys.be32()) - 1;
    for (;;) {
      uint32_t next = v.stco.count + 1, nspc = 0;
      if (e + 1 < v.stsc.count) {
        runs.seek(v.stsc.pos + 16 + 12 * (e + 1));
        next = runs.be32();
        nspc = runs.be32();
      }
      uint64_t end = base + uint64_t(next - first) * spc;
      if (key < end) {
        ok = (key - base) % spc == 0;
        break;
      }
      if (e + 1 >= v.stsc.count) {
        ok = false;
        break;
      }
      base = end;
      first = next;
      spc = nspc;
      e++;
    }
  }
  ok = ok && !runs.bad && !keys.bad;
  isoedit_reader_close(&keys);
  isoedit_reader_close(&runs);
  return ok;
}

uint32_t kind_of(const uint16_t *name)
{
  const uint16_t *e = fmt_get_extension(name);
  if (e == nullptr)
    return 0;
  static const uint16_t MP4[] = {'M', 'P', '4', 0}, MOV[] = {'M', 'O', 'V', 0}, GP[] = {'3', 'G', 'P', 0};
  if (mw_wcsicmp(e, MP4) == 0)
    return 3;
  if (mw_wcsicmp(e, MOV) == 0)
    return 2;
  if (mw_wcsicmp(e, GP) == 0)
    return 4;
  return 0;
}

}  // namespace

uint32_t isoedit_reader::be32_refill()
{
  uint8_t b[4];
  for (auto &x : b)
    x = byte();
  return get_be32(b);
}

uint8_t isoedit_reader::byte()
{
  if (at < base || at >= base + fill) {
    if (at >= limit || f == nullptr) {
      bad = true;
      at++;
      return 0;
    }
    base = at;
    uint32_t n = limit - at < cap ? limit - at : cap;
    if (ff_fseek(f, int32_t(at), FF_SEEK_SET) != 0 || ff_fread(buf, 1, n, f) != n) {
      bad = true;
      fill = 0;
      at++;
      return 0;
    }
    fill = n;
  }
  return buf[at++ - base];
}

namespace {

// The source the readers keep open between them: each open of a file makes
// the file library check its whole cluster chain, which for a long
// recording costs more than everything the editor reads. Every reader
// seeks before it reads, so readers of one file share the handle.
struct held_file {
  uint16_t name[ISOEDIT_NAME_LEN];
  ff_file_t *f;
  uint32_t users;
} held;

}  // namespace

void isoedit_release_files(void)
{
  if (held.f && held.users == 0) {
    (void)ff_fclose(held.f);
    held.f = nullptr;
  }
}

int isoedit_reader_open(isoedit_reader *r, const isoedit_src_t *s, int buffer)
{
  *r = isoedit_reader{};
  if (held.f && mw_wcscmp(held.name, s->name) == 0) {
    r->f = held.f;
    held.users++;
  } else {
    isoedit_release_files();
    r->f = ff_fopen(s->name, MODE_R);
    if (r->f && held.f == nullptr) {
      held.f = r->f;
      held.users = 1;
      mw_wcscpy(held.name, s->name);
    }
  }
  if (r->f == nullptr) {
    char n[ISOEDIT_NAME_LEN * 3];
    printk("ISO_EDIT: cannot open real file %s", mw_wcs_to_str(n, s->name));
    return -1;
  }
  r->limit = s->size;
  r->buf = buffers[buffer & 3];
  r->cap = BUF_SIZE;
  return 0;
}

void isoedit_reader_close(isoedit_reader *r)
{
  if (r->f && r->f == held.f)
    held.users--;
  else if (r->f)
    (void)ff_fclose(r->f);
  r->f = nullptr;
}

int isoedit_parse(const uint16_t *name, isoedit_src_t *s)
{
  char n[ISOEDIT_NAME_LEN * 3];
  memset(s, 0, sizeof *s);
  if (mw_wcslen(name) >= ISOEDIT_NAME_LEN) {
    printk("ISO_EDIT parse: the name is too long");
    return -1;
  }
  mw_wcscpy(s->name, name);
  (void)mw_wcs_to_str(n, name);
  ff_stat_t st{};
  if (ff_fstat(name, &st) != 0 || st.size_hi != 0) {
    printk("ISO_EDIT parse: cannot open real file %s", n);
    return -1;
  }
  s->size = st.size_lo;
  s->kind = kind_of(name);
  isoedit_reader r;
  if (isoedit_reader_open(&r, s, 0) != 0)
    return -1;
  parser p{r, s};
  for (uint32_t pos = 0; pos < s->size && !p.fail;) {
    box b;
    if (!read_box(r, pos, s->size, &b)) {
      p.fail = true;
      break;
    }
    if (b.type == iso_fourcc("ftyp") && s->ftyp_size == 0) {
      s->ftyp_pos = b.pos;
      s->ftyp_size = b.size;
    } else if (b.type == iso_fourcc("moov") && s->moov_size == 0 && s->mdat_pos == 0) {
      s->moov_pos = b.pos;
      s->moov_size = b.size;
    } else if (b.type == iso_fourcc("mdat") && s->mdat_pos == 0) {
      s->mdat_pos = b.pos;
    } else if (b.type == iso_fourcc("uuid")) {
      s->kind = ISOEDIT_MSMP4;
    }
    pos = b.pos + b.size;
  }
  if (!p.fail && s->moov_size)
    p.walk(s->moov_pos + 8, s->moov_pos + s->moov_size);
  isoedit_reader_close(&r);
  if (p.fail || r.bad || s->moov_size == 0 || s->mdat_pos == 0 || s->ftyp_size == 0 || s->movie_scale == 0) {
    printk("ISO_EDIT parse: %s is not a movie the editor can cut", n);
    return -1;
  }
  if (s->kind == 0) {
    printk("ISO_EDIT parse: %s: only MP4, MOV, 3GP and MSMP4 movies are edited", n);
    return -1;
  }
  // An MSMP4 output keeps the source's boxes in front of its movie box
  // (the file type and the profile): they must come first.
  if (s->kind == ISOEDIT_MSMP4 && (s->ftyp_pos != 0 || s->moov_pos < s->ftyp_size)) {
    printk("ISO_EDIT parse: %s: the profile boxes do not lead the movie box", n);
    return -1;
  }
  s->video = ISOEDIT_TRACKS;
  for (uint32_t i = 0; i < s->ntracks; i++) {
    if (s->trk[i].handler == iso_fourcc("vide") && s->video == ISOEDIT_TRACKS)
      s->video = i;
    if (!track_ok(s, i)) {
      printk("ISO_EDIT parse: %s: the tables of track %u do not fit the file", n, unsigned(i));
      return -1;
    }
  }
  if (s->video == ISOEDIT_TRACKS || !keys_start_chunks(s)) {
    printk("ISO_EDIT parse: %s has no video track whose key frames begin its chunks", n);
    return -1;
  }
  return 0;
}

int isoedit_chunk_of(const isoedit_src_t *s, uint32_t ti, uint32_t sample, uint32_t *chunk)
{
  const isoedit_track_t &t = s->trk[ti];
  isoedit_reader r;
  if (isoedit_reader_open(&r, s, 1) != 0)
    return -1;
  r.seek(t.stsc.pos + 16);
  uint32_t first = r.be32(), spc = r.be32();
  (void)r.be32();
  uint32_t base = 0;  // first sample of the run
  int rc = -1;
  for (uint32_t i = 0; i < t.stsc.count && !r.bad; i++) {
    uint32_t next = t.stco.count + 1, nspc = 0;
    if (i + 1 < t.stsc.count) {
      next = r.be32();
      nspc = r.be32();
      (void)r.be32();
    }
    uint64_t in_run = uint64_t(next - first) * spc;
    if (sample < base + in_run) {
      *chunk = first - 1 + (sample - base) / spc;
      rc = 0;
      break;
    }
    base += uint32_t(in_run);
    first = next;
    spc = nspc;
  }
  isoedit_reader_close(&r);
  return r.bad ? -1 : rc;
}

int isoedit_first_sample(const isoedit_src_t *s, uint32_t ti, uint32_t chunk, uint32_t *sample)
{
  const isoedit_track_t &t = s->trk[ti];
  if (chunk >= t.stco.count) {
    *sample = t.samples;
    return 0;
  }
  isoedit_reader r;
  if (isoedit_reader_open(&r, s, 1) != 0)
    return -1;
  r.seek(t.stsc.pos + 16);
  uint32_t first = r.be32(), spc = r.be32();
  (void)r.be32();
  uint32_t base = 0;
  for (uint32_t i = 0; i < t.stsc.count && !r.bad; i++) {
    uint32_t next = t.stco.count + 1, nspc = 0;
    if (i + 1 < t.stsc.count) {
      next = r.be32();
      nspc = r.be32();
      (void)r.be32();
    }
    if (chunk + 1 < next) {
      *sample = base + (chunk + 1 - first) * spc;
      break;
    }
    base += (next - first) * spc;
    first = next;
    spc = nspc;
  }
  isoedit_reader_close(&r);
  return r.bad ? -1 : 0;
}

int isoedit_chunk_off(const isoedit_src_t *s, uint32_t ti, uint32_t i, uint32_t *off)
{
  const isoedit_track_t &t = s->trk[ti];
  if (i >= t.stco.count)
    return -1;
  isoedit_reader r;
  if (isoedit_reader_open(&r, s, 1) != 0)
    return -1;
  r.seek(t.stco.pos + 16 + 4 * i);
  *off = r.be32();
  isoedit_reader_close(&r);
  return r.bad ? -1 : 0;
}

int isoedit_chunks_before(const isoedit_src_t *s, uint32_t ti, uint32_t off, uint32_t *n)
{
  const isoedit_track_t &t = s->trk[ti];
  isoedit_reader r;
  if (isoedit_reader_open(&r, s, 1) != 0)
    return -1;
  // The offsets rise (the parse checked it): the first one at or behind off.
  uint32_t lo = 0, hi = t.stco.count;
  while (lo < hi && !r.bad) {
    uint32_t mid = lo + (hi - lo) / 2;
    r.seek(t.stco.pos + 16 + 4 * mid);
    if (r.be32() < off)
      lo = mid + 1;
    else
      hi = mid;
  }
  *n = lo;
  isoedit_reader_close(&r);
  return r.bad ? -1 : 0;
}

uint32_t isoedit_frame_ticks(const isoedit_src_t *s)
{
  const isoedit_track_t &v = s->trk[s->video];
  isoedit_reader r;
  if (isoedit_reader_open(&r, s, 1) != 0)
    return 0;
  r.seek(v.stts.pos + 20);
  uint32_t delta = r.be32();
  isoedit_reader_close(&r);
  if (r.bad)
    return 0;
  return uint32_t(double(delta) * 1.0 * 90000.0 / v.timescale);
}

int isoedit_last_key(const isoedit_src_t *s, uint32_t *frame)
{
  const isoedit_track_t &v = s->trk[s->video];
  if (v.stss.pos == 0 || v.stss.count == 0) {
    *frame = v.samples - 1;
    return 0;
  }
  isoedit_reader r;
  if (isoedit_reader_open(&r, s, 1) != 0)
    return -1;
  r.seek(v.stss.pos + 16 + 4 * (v.stss.count - 1));
  *frame = r.be32() - 1;
  isoedit_reader_close(&r);
  return r.bad ? -1 : 0;
}

int isoedit_target(const isoedit_src_t *s, uint64_t mark, uint32_t *frame, uint32_t *offset)
{
  const isoedit_track_t &v = s->trk[s->video];
  uint32_t tick = isoedit_frame_ticks(s);
  if (tick == 0)
    return -1;
  uint64_t f = mark / tick;
  if (f >= v.samples)
    f = v.samples - 1;
  uint32_t key = uint32_t(f);
  if (v.stss.pos && v.stss.count) {
    isoedit_reader r;
    if (isoedit_reader_open(&r, s, 1) != 0)
      return -1;
    // The last key frame (1-based numbers) at or before frame f.
    uint32_t lo = 0, hi = v.stss.count;
    while (lo < hi && !r.bad) {
      uint32_t mid = lo + (hi - lo) / 2;
      r.seek(v.stss.pos + 16 + 4 * mid);
      if (r.be32() <= f + 1)
        lo = mid + 1;
      else
        hi = mid;
    }
    key = 0;
    if (lo > 0) {
      r.seek(v.stss.pos + 16 + 4 * (lo - 1));
      key = r.be32() - 1;
    }
    isoedit_reader_close(&r);
    if (r.bad)
      return -1;
  }
  *frame = key;
  // The key frame begins its chunk (the parse checked it).
  uint32_t chunk = 0;
  if (isoedit_chunk_of(s, s->video, key, &chunk) != 0)
    return -1;
  return isoedit_chunk_off(s, s->video, chunk, offset);
}
