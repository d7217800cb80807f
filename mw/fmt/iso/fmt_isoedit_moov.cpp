// The movie box of an edit's output: the first source's movie box box by
// box, with each track's sample tables made of the kept chunks of every
// range (offsets moved to where the range lies in the output, key frames
// and run tables numbered on) and the durations of the kept samples in the
// movie, track, media and edit-list headers. Everything else (sample
// descriptions, user data with the thumbnail and maker boxes) is copied.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/fmt/iso/fmt_isoedit.h"

namespace {

constexpr uint32_t OUT_BUF = 16384;  // each flush is one request to the file system
alignas(8) uint8_t out_buf[OUT_BUF];

// Bytes of the box being made: counted, and written to the file when one
// is given.
struct sink {
  ff_file_t *f;
  uint32_t fill = 0;
  uint64_t total = 0;
  bool bad = false;

  void flush()
  {
    if (f && fill && ff_fwrite(out_buf, 1, fill, f) != fill)
      bad = true;
    fill = 0;
  }
  void byte(uint8_t v)
  {
    total++;
    if (!f)
      return;
    out_buf[fill++] = v;
    if (fill == OUT_BUF)
      flush();
  }
  void be32(uint32_t v)
  {
    if (f && fill + 4 < OUT_BUF) {
      put_be32(out_buf + fill, v);
      fill += 4;
      total += 4;
      return;
    }
    uint8_t b[4];
    put_be32(b, v);
    for (uint8_t x : b)
      byte(x);
  }
  // n bytes of the reader's table as they are.
  void copy(isoedit_reader &r, uint64_t n)
  {
    while (n && !r.bad && !bad) {
      uint32_t k = r.buffered();
      if (k == 0 || !f) {
        byte(r.byte());
        n--;
        continue;
      }
      uint64_t m = n < k ? n : k;
      m = m < OUT_BUF - fill ? m : OUT_BUF - fill;
      memcpy(out_buf + fill, r.here(), size_t(m));
      r.seek(r.at + uint32_t(m));
      fill += uint32_t(m);
      total += m;
      n -= m;
      if (fill == OUT_BUF)
        flush();
    }
  }
  void be64(uint64_t v)
  {
    be32(uint32_t(v >> 32));
    be32(uint32_t(v));
  }
};

enum table_kind { T_STTS, T_CTTS, T_STSC, T_STSZ, T_STCO, T_STSS, T_SDTP, T_KINDS };

// What the counting pass finds of each track of the output.
struct track_plan {
  uint32_t size[T_KINDS];  // bytes of each new table box (0: none)
  uint64_t duration;       // media time scale
  uint32_t tk_duration;    // movie time scale
};

struct moov_job {
  const isoedit_edit_t *e;
  const isoedit_output_t *o;
  const isoedit_src_t *s0;  // the source whose boxes the output copies
  track_plan plan[ISOEDIT_TRACKS];
  uint32_t mv_duration;
  bool bad;
};

// Run-length entries (count, value) merged where neighbours agree.
struct runs {
  sink *out;
  uint32_t n = 0, pc = 0, pv = 0;
  bool have = false;
  uint64_t sum = 0;  // sum of count x value

  void add(uint32_t count, uint32_t value)
  {
    if (count == 0)
      return;
    sum += uint64_t(count) * value;
    if (have && value == pv) {
      pc += count;
      return;
    }
    flush();
    pc = count, pv = value, have = true;
  }
  void flush()
  {
    if (!have)
      return;
    n++;
    if (out) {
      out->be32(pc);
      out->be32(pv);
    }
    have = false;
  }
};

// Samples [s0, s1) and chunks of a range for one track.
struct span {
  const isoedit_src_t *s;
  const isoedit_track_t *t;
  uint32_t c0, c1, s0, s1;
  int64_t delta;
  uint32_t fill, fill_size, fill_at, fill_delta;  // frames appended behind the chunks
  uint32_t fill_spc;                              // samples of each appended frame
};

bool span_of(const moov_job &j, const isoedit_range_t &p, uint32_t ti, span *sp)
{
  sp->s = j.e->src[p.src];
  sp->t = &sp->s->trk[ti];
  sp->c0 = p.c0[ti];
  sp->c1 = p.c1[ti];
  sp->delta = p.delta;
  const isoedit_fill_t &f = p.fill[ti];
  sp->fill = f.count;
  sp->fill_size = f.size;
  sp->fill_at = f.at;
  sp->fill_delta = f.delta;
  sp->fill_spc = f.spc ? f.spc : 1;
  return isoedit_first_sample(sp->s, ti, sp->c0, &sp->s0) == 0 &&
         isoedit_first_sample(sp->s, ti, sp->c1, &sp->s1) == 0 && sp->s0 <= sp->s1;
}

// Entries of the run table at pos that cover samples [s0, s1).
void slice_runs(isoedit_reader &r, uint32_t pos, uint32_t count, uint32_t s0, uint32_t s1, runs &out)
{
  r.seek(pos + 16);
  uint32_t base = 0;
  for (uint32_t i = 0; i < count && base < s1 && !r.bad; i++) {
    uint32_t n = r.be32(), v = r.be32();
    uint32_t a = base > s0 ? base : s0, b = base + n < s1 ? base + n : s1;
    if (a < b)
      out.add(b - a, v);
    base += n;
  }
}

// One table of track ti from all ranges: counted (out null) or written.
// Returns the box size, 0 for a table the output does not have.
uint32_t put_table(moov_job &j, uint32_t ti, table_kind k, sink *out)
{
  const isoedit_track_t &t0 = j.s0->trk[ti];
  const isoedit_table_t *present[T_KINDS] = {&t0.stts, &t0.ctts, &t0.stsc, &t0.stsz,
                                             &t0.stco, &t0.stss, &t0.sdtp};
  if (present[k]->pos == 0)
    return 0;
  span sp[ISOEDIT_RANGES];
  uint64_t samples = 0, chunks = 0, keys = 0;
  for (uint32_t i = 0; i < j.o->nranges; i++) {
    if (!span_of(j, j.o->range[i], ti, &sp[i])) {
      j.bad = true;
      return 0;
    }
    samples += sp[i].s1 - sp[i].s0 + uint64_t(sp[i].fill) * sp[i].fill_spc;
    chunks += sp[i].c1 - sp[i].c0 + sp[i].fill;
  }
  uint32_t size = 0;
  isoedit_reader r;
  bool opened = false;
  auto open = [&](const isoedit_src_t *s) {
    if (opened)
      isoedit_reader_close(&r);
    opened = isoedit_reader_open(&r, s, 2) == 0;
    if (!opened)
      j.bad = true;
    return opened;
  };
  switch (k) {
  case T_STTS:
  case T_CTTS: {
    // The entry count comes first: count, then write.
    runs cnt{nullptr};
    for (int pass = 0; pass < (out ? 2 : 1); pass++) {
      runs w{pass ? out : nullptr};
      runs &rr = pass ? w : cnt;
      if (pass) {
        out->be32(16 + 8 * cnt.n);
        out->be32(k == T_STTS ? iso_fourcc("stts") : iso_fourcc("ctts"));
        out->be32(0);
        out->be32(cnt.n);
      }
      for (uint32_t i = 0; i < j.o->nranges && !j.bad; i++) {
        const isoedit_table_t &tb = k == T_STTS ? sp[i].t->stts : sp[i].t->ctts;
        if (tb.pos == 0) {
          j.bad = true;
          break;
        }
        if (open(sp[i].s))
          slice_runs(r, tb.pos, tb.count, sp[i].s0, sp[i].s1, rr);
        if (k == T_STTS)
          rr.add(sp[i].fill * sp[i].fill_spc, sp[i].fill_delta);
      }
      rr.flush();
    }
    if (k == T_STTS)
      j.plan[ti].duration = cnt.sum;
    size = 16 + 8 * cnt.n;
    break;
  }
  case T_STSC: {
    // Runs of chunks with the same samples per chunk and description.
    uint32_t n = 0;
    for (int pass = 0; pass < (out ? 2 : 1); pass++) {
      if (pass) {
        out->be32(16 + 12 * n);
        out->be32(iso_fourcc("stsc"));
        out->be32(0);
        out->be32(n);
      }
      uint32_t cnt = 0, base = 0, pspc = 0, psdi = 0;
      bool have = false;
      for (uint32_t i = 0; i < j.o->nranges && !j.bad; i++) {
        if (!open(sp[i].s))
          break;
        const isoedit_track_t &t = *sp[i].t;
        r.seek(t.stsc.pos + 16);
        uint32_t first = r.be32(), spc = r.be32(), sdi = r.be32();
        for (uint32_t e = 0; e < t.stsc.count && !r.bad; e++) {
          uint32_t next = t.stco.count + 1, nspc = 0, nsdi = 0;
          if (e + 1 < t.stsc.count) {
            next = r.be32();
            nspc = r.be32();
            nsdi = r.be32();
          }
          uint32_t a = first - 1 > sp[i].c0 ? first - 1 : sp[i].c0;
          uint32_t b = next - 1 < sp[i].c1 ? next - 1 : sp[i].c1;
          if (a < b && !(have && spc == pspc && sdi == psdi)) {
            cnt++;
            if (pass) {
              out->be32(base + (a - sp[i].c0) + 1);
              out->be32(spc);
              out->be32(sdi);
            }
            have = true, pspc = spc, psdi = sdi;
          }
          first = next, spc = nspc, sdi = nsdi;
        }
        base += sp[i].c1 - sp[i].c0;
        if (sp[i].fill && !(have && pspc == sp[i].fill_spc && psdi == 1)) {
          cnt++;
          if (pass) {
            out->be32(base + 1);
            out->be32(sp[i].fill_spc);
            out->be32(1);
          }
          have = true, pspc = sp[i].fill_spc, psdi = 1;
        }
        base += sp[i].fill;
      }
      n = cnt;
    }
    size = 16 + 12 * n;
    break;
  }
  case T_STSZ: {
    uint32_t cs = t0.const_size;
    for (uint32_t i = 0; i < j.o->nranges; i++)
      if (sp[i].t->const_size != cs)
        j.bad = true;
    size = uint32_t(20 + (cs ? 0 : 4 * samples));
    if (out) {
      out->be32(size);
      out->be32(iso_fourcc("stsz"));
      out->be32(0);
      out->be32(cs);
      out->be32(uint32_t(samples));
      for (uint32_t i = 0; i < j.o->nranges && cs == 0 && !j.bad; i++) {
        if (!open(sp[i].s))
          break;
        r.seek(sp[i].t->stsz.pos + 20 + 4 * sp[i].s0);
        out->copy(r, 4ull * (sp[i].s1 - sp[i].s0));
        for (uint32_t x = 0; x < sp[i].fill; x++)
          out->be32(sp[i].fill_size);
      }
    }
    break;
  }
  case T_STCO:
    size = uint32_t(16 + 4 * chunks);
    if (out) {
      out->be32(size);
      out->be32(iso_fourcc("stco"));
      out->be32(0);
      out->be32(uint32_t(chunks));
      for (uint32_t i = 0; i < j.o->nranges && !j.bad; i++) {
        if (!open(sp[i].s))
          break;
        r.seek(sp[i].t->stco.pos + 16 + 4 * sp[i].c0);
        for (uint32_t x = sp[i].c0; x < sp[i].c1; x++)
          out->be32(uint32_t(int64_t(r.be32()) + sp[i].delta));
        for (uint32_t x = 0; x < sp[i].fill; x++)
          out->be32(uint32_t(int64_t(sp[i].fill_at) + int64_t(x) * sp[i].fill_size + sp[i].delta));
      }
    }
    break;
  case T_STSS: {
    for (int pass = 0; pass < (out ? 2 : 1); pass++) {
      if (pass) {
        out->be32(uint32_t(16 + 4 * keys));
        out->be32(iso_fourcc("stss"));
        out->be32(0);
        out->be32(uint32_t(keys));
      }
      uint64_t cnt = 0, base = 0;
      for (uint32_t i = 0; i < j.o->nranges && !j.bad; i++) {
        const isoedit_table_t &tb = sp[i].t->stss;
        if (tb.pos == 0 || !open(sp[i].s)) {
          j.bad = true;
          break;
        }
        r.seek(tb.pos + 16);
        for (uint32_t x = 0; x < tb.count && !r.bad; x++) {
          uint32_t key = r.be32();
          if (key > sp[i].s1)
            break;
          if (key > sp[i].s0) {
            cnt++;
            if (pass)
              out->be32(uint32_t(key - sp[i].s0 + base));
          }
        }
        base += sp[i].s1 - sp[i].s0;
      }
      keys = cnt;
    }
    size = uint32_t(16 + 4 * keys);
    break;
  }
  case T_SDTP:
    size = uint32_t(12 + samples);
    if (out) {
      out->be32(size);
      out->be32(iso_fourcc("sdtp"));
      out->be32(0);
      for (uint32_t i = 0; i < j.o->nranges && !j.bad; i++) {
        if (sp[i].t->sdtp.pos == 0 || !open(sp[i].s)) {
          j.bad = true;
          break;
        }
        r.seek(sp[i].t->sdtp.pos + 12 + sp[i].s0);
        out->copy(r, sp[i].s1 - sp[i].s0);
      }
    }
    break;
  default: break;
  }
  if (opened) {
    if (r.bad)
      j.bad = true;
    isoedit_reader_close(&r);
  }
  return size;
}

table_kind table_of(uint32_t type)
{
  switch (type) {
  case iso_fourcc("stts"): return T_STTS;
  case iso_fourcc("ctts"): return T_CTTS;
  case iso_fourcc("stsc"): return T_STSC;
  case iso_fourcc("stsz"): return T_STSZ;
  case iso_fourcc("stco"): return T_STCO;
  case iso_fourcc("stss"): return T_STSS;
  case iso_fourcc("sdtp"): return T_SDTP;
  default: return T_KINDS;
  }
}

bool container(uint32_t type)
{
  return type == iso_fourcc("moov") || type == iso_fourcc("trak") || type == iso_fourcc("mdia") ||
         type == iso_fourcc("minf") || type == iso_fourcc("stbl") || type == iso_fourcc("edts");
}

// Walks the boxes in [from, end) of the first source: the new size of the
// span (out null) or the boxes written. track counts the 'trak' boxes.
uint64_t walk(moov_job &j, isoedit_reader &r, uint32_t from, uint32_t end, int32_t *track, sink *out,
              int depth = 0)
{
  uint64_t total = 0;
  // moov, trak, mdia, minf, stbl (or edts) and the boxes in them.
  if (depth > 5) {
    j.bad = true;
    return 0;
  }
  for (uint32_t pos = from; pos + 8 <= end && !j.bad;) {
    r.seek(pos);
    uint32_t size = r.be32(), type = r.be32();
    if (r.bad || size < 8 || size > end - pos) {
      j.bad = true;
      break;
    }
    if (type == iso_fourcc("trak"))
      (*track)++;
    int32_t ti = *track;
    table_kind k = table_of(type);
    if (container(type)) {
      int32_t save = *track;
      uint64_t inner = walk(j, r, pos + 8, pos + size, track, nullptr, depth + 1);
      *track = save;
      total += 8 + inner;
      if (out) {
        out->be32(uint32_t(8 + inner));
        out->be32(type);
        (void)walk(j, r, pos + 8, pos + size, track, out, depth + 1);
        *track = save;
      }
    } else if (k != T_KINDS && ti >= 0 && ti < int32_t(j.s0->ntracks)) {
      uint32_t n = j.plan[ti].size[k];
      total += n;
      if (out && n)
        (void)put_table(j, uint32_t(ti), k, out);
    } else {
      total += size;
      if (out) {
        // Copied, with the durations of the header boxes put right.
        uint64_t dur = 0;
        bool patch = true;
        if (type == iso_fourcc("mvhd"))
          dur = j.mv_duration;
        else if (type == iso_fourcc("tkhd") && ti >= 0)
          dur = j.plan[ti].tk_duration;
        else if (type == iso_fourcc("mdhd") && ti >= 0)
          dur = j.plan[ti].duration;
        else
          patch = false;
        r.seek(pos);
        uint32_t ver = 0, at = 0xffffffffu, len = 0;
        for (uint32_t i = 0; i < size && !r.bad; i++) {
          uint8_t b = r.byte();
          if (i == 8 && patch) {
            ver = b;
            at = type == iso_fourcc("tkhd") ? (ver == 1 ? 36 : 28) : (ver == 1 ? 32 : 24);
            len = ver == 1 ? 8 : 4;
          }
          if (i == 8 && type == iso_fourcc("elst"))
            ver = b;
          if (i >= at && i < at + len)
            b = uint8_t(dur >> (8 * (at + len - 1 - i)));
          out->byte(b);
          if (type == iso_fourcc("elst") && i == 15)
            break;
        }
        if (type == iso_fourcc("elst") && size >= 16) {
          // The edits before the last keep their length; the last one ends
          // with the track.
          r.seek(pos + 12);
          uint32_t esz0 = ver == 1 ? 20 : 12;
          uint32_t entries = r.be32();
          if (entries > (size - 16) / esz0)
            entries = (size - 16) / esz0;
          uint64_t before = 0;
          dur = ti >= 0 ? j.plan[ti].tk_duration : 0;
          uint32_t esz = ver == 1 ? 20 : 12;
          r.seek(pos + 16);
          for (uint32_t i = 0; i < entries; i++) {
            uint64_t d = ver == 1 ? (uint64_t(r.be32()) << 32 | r.be32()) : r.be32();
            uint64_t mt = ver == 1 ? (uint64_t(r.be32()) << 32 | r.be32()) : r.be32();
            uint32_t rate = r.be32();
            if (i + 1 == entries)
              d = dur > before ? dur - before : dur;
            before += d;
            if (ver == 1) {
              out->be64(d);
              out->be64(mt);
            } else {
              out->be32(uint32_t(d));
              out->be32(uint32_t(mt));
            }
            out->be32(rate);
          }
          for (uint32_t i = 16 + entries * esz; i < size; i++)
            out->byte(0);
        }
      }
    }
    pos += size;
  }
  return total;
}

}  // namespace

int isoedit_moov(const isoedit_edit_t *e, const isoedit_output_t *o, ff_file_t *f, uint32_t *size)
{
  static moov_job j;
  memset(&j, 0, sizeof j);
  j.e = e;
  j.o = o;
  j.s0 = e->src[o->range[0].src];
  // The counting pass: every table's size and every track's duration.
  for (uint32_t t = 0; t < j.s0->ntracks && !j.bad; t++) {
    for (int k = 0; k < T_KINDS; k++)
      j.plan[t].size[k] = put_table(j, t, table_kind(k), nullptr);
    const isoedit_track_t &tr = j.s0->trk[t];
    j.plan[t].tk_duration = uint32_t((j.plan[t].duration * j.s0->movie_scale + tr.timescale / 2) /
                                     tr.timescale);
    if (j.plan[t].tk_duration > j.mv_duration)
      j.mv_duration = j.plan[t].tk_duration;
  }
  isoedit_reader r;
  if (j.bad || isoedit_reader_open(&r, j.s0, 0) != 0)
    return -1;
  int32_t track = -1;
  uint64_t n = walk(j, r, j.s0->moov_pos, j.s0->moov_pos + j.s0->moov_size, &track, nullptr);
  int rc = j.bad || r.bad || n > 0x7fffffffu ? -1 : 0;
  if (rc == 0 && f) {
    sink out{f};
    track = -1;
    (void)walk(j, r, j.s0->moov_pos, j.s0->moov_pos + j.s0->moov_size, &track, &out);
    out.flush();
    if (out.bad || j.bad || out.total != n)
      rc = -1;
  }
  isoedit_reader_close(&r);
  if (rc != 0)
    printk("ISO_EDIT: cannot make the movie box of the output");
  *size = uint32_t(n);
  return rc;
}
