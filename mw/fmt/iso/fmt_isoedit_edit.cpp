// The four edits of the ISO editor on one file (or two for a merge): the
// target positions of the marks, the kept ranges of each output with the
// chunks of every track in them, and the run of the edit.
#include <string.h>

#include "audio/audio_codec.h"
#include "audio/audio_silent.h"
#include "comsvc/print/printk.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/fmt/iso/fmt_isoedit.h"
#include "mw/fmt/iso/fmt_isoedit_ops.h"
#include "mw/mw_util.h"

namespace {

isoedit_src_t sources[ISOEDIT_SOURCES];
isoedit_edit_t edit;

char *str(char *buf, const uint16_t *w) { return mw_wcs_to_str(buf, w); }

// A range of source si over bytes [from, to): every track's chunks stored
// in it.
int range(isoedit_range_t *p, uint32_t si, uint32_t from, uint32_t to)
{
  const isoedit_src_t *s = edit.src[si];
  memset(p, 0, sizeof *p);
  p->src = si;
  p->from = from;
  p->to = to;
  for (uint32_t t = 0; t < s->ntracks; t++) {
    if (isoedit_chunks_before(s, t, from, &p->c0[t]) != 0)
      return -1;
    p->c1[t] = s->trk[t].stco.count;
    if (to < s->size && isoedit_chunks_before(s, t, to, &p->c1[t]) != 0)
      return -1;
  }
  return 0;
}

void begin(uint32_t nsrc)
{
  memset(&edit, 0, sizeof edit);
  edit.nsrc = nsrc;
  for (uint32_t i = 0; i < nsrc; i++)
    edit.src[i] = &sources[i];
  edit.cs = isoedit_cluster_size();
}

isoedit_output_t *output(const uint16_t *name)
{
  isoedit_output_t *o = &edit.out[edit.nout++];
  mw_wcscpy(o->name, name);
  return o;
}

uint32_t media_start(const isoedit_src_t *s) { return s->mdat_pos + 8; }

// Sums of a run table's counts and of count x value.
bool run_sums(const isoedit_src_t *s, const isoedit_table_t &tb, uint64_t *sum, uint32_t *last)
{
  isoedit_reader r;
  if (isoedit_reader_open(&r, s, 1) != 0)
    return false;
  r.seek(tb.pos + 16);
  *sum = 0;
  for (uint32_t i = 0; i < tb.count && !r.bad; i++) {
    uint32_t n = r.be32(), v = r.be32();
    *sum += uint64_t(n) * v;
    *last = v;
  }
  isoedit_reader_close(&r);
  return !r.bad;
}

// Silent AAC frames behind the first file's sound up to its pictures'
// end, so that the second file's sound starts with its pictures: written
// behind the first file's media data and added to its range. Without a
// silent frame the merge goes on without them.
void silent_fill(isoedit_range_t *p)
{
  isoedit_src_t *s = &sources[0];
  const isoedit_track_t &v = s->trk[s->video];
  for (uint32_t t = 0; t < s->ntracks; t++) {
    const isoedit_track_t &a = s->trk[t];
    if (a.handler != iso_fourcc("soun") || a.const_size != 0 || a.timescale == 0)
      continue;
    uint64_t vs = 0, as = 0;
    uint32_t vlast = 0, alast = 0;
    if (!run_sums(s, v.stts, &vs, &vlast) || !run_sums(s, a.stts, &as, &alast) || alast == 0)
      return;
    uint64_t v90 = vs * 90000 / v.timescale, a90 = as * 90000 / a.timescale;
    uint64_t frame90 = 92160000 / a.timescale;
    uint32_t missing = v90 > a90 && frame90 ? uint32_t((v90 - a90) / frame90) : 0;
    if (missing == 0)
      return;
    // The channel count of the sample entry.
    isoedit_reader r;
    if (isoedit_reader_open(&r, s, 1) != 0)
      return;
    r.seek(a.stsd.pos + 16 + 24);
    uint32_t channels = r.be32() >> 16;
    isoedit_reader_close(&r);
    audio_silent_req_t req{};
    req.type = AUDIO_TYPE_AAC;
    req.chan_idx = uint8_t(channels == 1 ? 0 : channels == 2 ? 1 : channels == 6 ? 2 : 0xff);
    req.sample_rate = a.timescale;
    int n = req.chan_idx == 0xff ? -1 : audio_silent_bs_load(&req);
    if (n <= 0 || req.buf == nullptr) {
      printk("iso_merge(): get audio silent bs fail. Type 0x%x, freq %d, channel %d", 0xffu, int(a.timescale),
             int(channels));
      return;
    }
    // The stored frames carry no ADTS header.
    const uint8_t *frame = req.buf;
    uint32_t size = uint32_t(n);
    if (size > 7 && frame[0] == 0xff && (frame[1] & 0xf0) == 0xf0) {
      uint32_t head = (frame[1] & 1) ? 7 : 9;
      frame += head, size -= head;
    }
    static const uint16_t MODE_RP[] = {'r', '+', 0};
    ff_file_t *f = ff_fopen(s->name, MODE_RP);
    bool ok = f && ff_fseek(f, int32_t(s->size), FF_SEEK_SET) == 0;
    for (uint32_t i = 0; i < missing && ok; i++)
      ok = ff_fwrite(frame, 1, size, f) == size;
    if (f && ff_fclose(f) != 0)
      ok = false;
    if (!ok) {
      char nm[192];
      printk("ISO_EDIT merge_prepare_fout: file write %s fail", str(nm, s->name));
      return;
    }
    printk("iso_merge(): get audio silent bs success. Type 0x%x, freq %d, channel %d, size 0x%x", 0xffu,
           int(a.timescale), int(channels), unsigned(size));
    p->fill_track = t;
    p->fill_count = missing;
    p->fill_size = size;
    p->fill_at = s->size;
    p->fill_delta = alast;
    s->size += missing * size;
    p->to = s->size;
    return;
  }
}

}  // namespace

int isoedit_open_source(const uint16_t *name, isoedit_src_t **out)
{
  begin(1);
  if (isoedit_parse(name, &sources[0]) != 0)
    return -1;
  *out = &sources[0];
  return 0;
}

int iso_divide(uint64_t mark, const uint16_t *src, const uint16_t *left, const uint16_t *right)
{
  char a[192], b[192], c[192];
  printk("iso_divide: %d %s %s %s", int(mark), str(a, src), left ? str(b, left) : "-",
         right ? str(c, right) : "-");
  begin(1);
  if (edit.cs == 0 || isoedit_parse(src, &sources[0]) != 0)
    return -1;
  const isoedit_src_t *s = &sources[0];
  uint32_t idr = 0, x = 0;
  if (isoedit_target(s, mark, &idr, &x) != 0) {
    printk("ISO_EDIT divide(): get target pos fail");
    return -1;
  }
  if (idr == 0)
    return -3;
  if (left) {
    isoedit_output_t *o = output(left);
    o->nranges = 1;
    if (range(&o->range[0], 0, media_start(s), x) != 0)
      return -1;
    // The sound frame stored last before the key frame belongs to neither
    // part, so that the left part's sound does not run past its pictures.
    for (uint32_t t = 0; t < s->ntracks; t++)
      if (s->trk[t].handler == iso_fourcc("soun") && o->range[0].c1[t] > o->range[0].c0[t])
        o->range[0].c1[t]--;
  }
  if (right) {
    isoedit_output_t *o = output(right);
    o->nranges = 1;
    if (range(&o->range[0], 0, x, s->size) != 0)
      return -1;
  }
  return isoedit_run(&edit);
}

// Parses the source and finds the frames of both marks for a two-mark edit
// (`who` names it in the messages): 0, -1 on a parse or target failure, -3
// when both marks fall on one frame.
static int two_marks(const char *who, uint64_t mark_a, uint64_t mark_b, const uint16_t *src, uint32_t *va,
                     uint32_t *xa, uint32_t *xb)
{
  begin(1);
  if (edit.cs == 0 || isoedit_parse(src, &sources[0]) != 0)
    return -1;
  uint32_t vb = 0;
  if (isoedit_target(&sources[0], mark_a, va, xa) != 0 || isoedit_target(&sources[0], mark_b, &vb, xb) != 0) {
    printk("ISO_EDIT %s(): get target pos fail", who);
    return -1;
  }
  if (*va == vb) {
    printk("ISO_EDIT %s(): vno_a = vno_b = %d", who, int(*va));
    return -3;
  }
  return 0;
}

int iso_crop(uint64_t mark_a, uint64_t mark_b, const uint16_t *src, const uint16_t *out)
{
  char a[192], b[192];
  printk("iso_crop: %d %d %s %s", int(mark_a), int(mark_b), str(a, src), str(b, out));
  uint32_t va = 0, xa = 0, xb = 0;
  int rc = two_marks("crop", mark_a, mark_b, src, &va, &xa, &xb);
  if (rc != 0)
    return rc;
  isoedit_output_t *o = output(out);
  o->nranges = 1;
  if (range(&o->range[0], 0, xa, xb) != 0)
    return -1;
  return isoedit_run(&edit);
}

int iso_partial_delete(uint64_t mark_a, uint64_t mark_b, const uint16_t *src, const uint16_t *out)
{
  char a[192], b[192];
  printk("iso_partial_delete: %d %d %s %s", int(mark_a), int(mark_b), str(a, src), str(b, out));
  uint32_t va = 0, xa = 0, xb = 0;
  int rc = two_marks("partial_del", mark_a, mark_b, src, &va, &xa, &xb);
  if (rc != 0)
    return rc;
  if (va == 0) {
    printk("ISO_EDIT partial_del(): nothing is kept before mark A");
    return -3;
  }
  const isoedit_src_t *s = &sources[0];
  isoedit_output_t *o = output(out);
  o->nranges = 2;
  if (range(&o->range[0], 0, media_start(s), xa) != 0 || range(&o->range[1], 0, xb, s->size) != 0)
    return -1;
  return isoedit_run(&edit);
}

int iso_merge_check(const uint16_t *first, const uint16_t *second)
{
  begin(2);
  if (isoedit_parse(first, &sources[0]) != 0 || isoedit_parse(second, &sources[1]) != 0)
    return -1;
  const isoedit_src_t &a = sources[0], &b = sources[1];
  // Samples of both files must go into one sample description: the same
  // coded pictures and the same sound.
  auto same_stsd = [&](uint32_t t) {
    const isoedit_table_t &x = a.trk[t].stsd, &y = b.trk[t].stsd;
    if (x.size != y.size || a.trk[t].timescale != b.trk[t].timescale)
      return false;
    isoedit_reader ra, rb;
    if (isoedit_reader_open(&ra, &a, 0) != 0)
      return false;
    if (isoedit_reader_open(&rb, &b, 1) != 0) {
      isoedit_reader_close(&ra);
      return false;
    }
    ra.seek(x.pos);
    rb.seek(y.pos);
    bool same = true;
    for (uint32_t i = 0; i < x.size && same; i++)
      same = ra.byte() == rb.byte();
    same = same && !ra.bad && !rb.bad;
    isoedit_reader_close(&ra);
    isoedit_reader_close(&rb);
    return same;
  };
  if (a.kind != b.kind || a.ntracks != b.ntracks || a.video != b.video || !same_stsd(a.video)) {
    printk("edtmgr_iso_merge_two_files(): Video context of 2 candidates are not the same!!");
    return -5;
  }
  for (uint32_t t = 0; t < a.ntracks; t++) {
    if (t == a.video)
      continue;
    if (a.trk[t].handler != b.trk[t].handler || a.trk[t].const_size != b.trk[t].const_size ||
        (a.trk[t].handler == iso_fourcc("soun") && !same_stsd(t))) {
      printk("edtmgr_iso_merge_two_files(): Audio context of 2 candidates are not the same!!");
      return -6;
    }
  }
  return 0;
}

int iso_merge(const uint16_t *first, const uint16_t *second, const uint16_t *out)
{
  char a[192], b[192], c[192];
  printk("iso_merge: %s %s %s", str(a, first), str(b, second), str(c, out));
  int rc = iso_merge_check(first, second);
  if (rc != 0)
    return rc;
  edit.cs = isoedit_cluster_size();
  if (edit.cs == 0)
    return -1;
  isoedit_output_t *o = output(out);
  o->nranges = 2;
  if (range(&o->range[0], 0, media_start(&sources[0]), sources[0].size) != 0 ||
      range(&o->range[1], 1, media_start(&sources[1]), sources[1].size) != 0)
    return -1;
  bool held = audio_silent_bs_alloc() == 0;
  if (held)
    silent_fill(&o->range[0]);
  rc = isoedit_run(&edit);
  if (held)
    audio_silent_bs_free();
  return rc;
}
