// The four edits of the ISO editor on one file (or two for a merge): the
// target positions of the marks, the kept ranges of each output with the
// chunks of every track in them, and the run of the edit.
#include <string.h>

#include "audio/audio_codec.h"
#include "audio/audio_silent.h"
#include "comsvc/print/printk.h"
#include "mw/edtmgr/edtmgr_steps.h"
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

const uint16_t MODE_R[] = {'r', 0};

// Writes a frame times times behind the media data of a source: true, or
// false with a message.
bool append(const isoedit_src_t *s, const uint8_t *frame, uint32_t size, uint32_t times)
{
  static const uint16_t MODE_RP[] = {'r', '+', 0};
  isoedit_release_files();
  ff_file_t *f = ff_fopen(s->name, MODE_RP);
  bool ok = f && ff_fseek(f, int32_t(s->size), FF_SEEK_SET) == 0;
  for (uint32_t i = 0; i < times && ok; i++)
    ok = ff_fwrite(frame, 1, size, f) == size;
  if (f && ff_fclose(f) != 0)
    ok = false;
  if (!ok) {
    char nm[192];
    printk("ISO_EDIT merge_prepare_fout: file write %s fail", str(nm, s->name));
  }
  return ok;
}

// The sound of a track as the silent frames know it: AAC frames (one
// sample each) or IMA-ADPCM blocks (their samples stored one by one, one
// block a chunk). 0 for any other sound.
struct sound_kind {
  uint8_t type;       // AUDIO_TYPE_*
  uint32_t channels;  // of the sample entry
  uint32_t spf;       // samples of one frame
  uint32_t block;     // bytes of one IMA-ADPCM block
};

bool sound_of(const isoedit_src_t *s, const isoedit_track_t &a, sound_kind *k)
{
  if (a.handler != iso_fourcc("soun") || a.timescale == 0 || a.stsd.size < 16 + 64)
    return false;
  isoedit_reader r;
  if (isoedit_reader_open(&r, s, 1) != 0)
    return false;
  // The first sample entry: its type, then (sound entry version 1) the
  // samples and bytes of a frame.
  r.seek(a.stsd.pos + 16 + 4);
  uint32_t type = r.be32();
  r.seek(a.stsd.pos + 16 + 16);
  uint32_t version = r.be32() >> 16;
  r.seek(a.stsd.pos + 16 + 24);
  k->channels = r.be32() >> 16;
  r.seek(a.stsd.pos + 16 + 36);
  uint32_t spf = r.be32(), packet = r.be32(), frame = r.be32();
  isoedit_reader_close(&r);
  if (r.bad)
    return false;
  if (type == iso_fourcc("mp4a") && a.const_size == 0) {
    k->type = AUDIO_TYPE_AAC;
    k->spf = 1024;
    k->block = 0;
    return true;
  }
  if (type == 0x6d730011u && a.const_size == 1 && version == 1 && spf && packet == frame && frame) {
    k->type = AUDIO_TYPE_ADPCM;
    k->spf = spf;
    k->block = frame;
    return true;
  }
  return false;
}

// Silent sound frames behind the first file's sound up to its pictures'
// end, so that the second file's sound starts with its pictures: written
// behind the first file's media data and added to its range. Without a
// silent frame the merge goes on without them. With `planned` only the
// frames a track would get are counted there, and nothing is written.
void silent_fill(isoedit_range_t *p, uint32_t *planned = nullptr)
{
  isoedit_src_t *s = &sources[0];
  const isoedit_track_t &v = s->trk[s->video];
  for (uint32_t t = 0; t < s->ntracks; t++) {
    const isoedit_track_t &a = s->trk[t];
    sound_kind k{};
    if (!sound_of(s, a, &k))
      continue;
    uint64_t vs = 0, as = 0;
    uint32_t vlast = 0, alast = 0;
    if (!run_sums(s, v.stts, &vs, &vlast) || !run_sums(s, a.stts, &as, &alast) || alast == 0)
      return;
    // Whole frames, in 90 kHz ticks, integer division as the player counts.
    uint64_t v90 = vs * 90000 / v.timescale, a90 = as * 90000 / a.timescale;
    uint64_t frame90 = k.type == AUDIO_TYPE_ADPCM ? uint64_t(k.spf) * 90000 / a.timescale
                                                  : 92160000ull / a.timescale;
    uint32_t missing = v90 > a90 && frame90 ? uint32_t((v90 - a90) / frame90) : 0;
    if (missing == 0)
      return;
    if (planned) {
      planned[t] += missing;
      return;
    }
    audio_silent_req_t req{};
    req.type = k.type;
    req.chan_idx = uint8_t(k.channels == 1 ? 0 : k.channels == 2 ? 1 : k.channels == 6 ? 2 : 0xff);
    req.sample_rate = a.timescale;
    if (req.chan_idx == 0xff)
      printk("iso_merge(): audio cannot generate channel %d silent bs.", int(k.channels));
    int n = req.chan_idx == 0xff ? -1 : audio_silent_bs_load(&req);
    const uint8_t *frame = req.buf;
    uint32_t size = n > 0 ? uint32_t(n) : 0;
    // The stored AAC frames carry no ADTS header.
    if (k.type == AUDIO_TYPE_AAC && size > 7 && frame[0] == 0xff && (frame[1] & 0xf0) == 0xf0) {
      uint32_t head = (frame[1] & 1) ? 7 : 9;
      frame += head, size -= head;
    }
    // A block of another size would not decode as the track's blocks.
    if (size == 0 || frame == nullptr || (k.type == AUDIO_TYPE_ADPCM && size != k.block)) {
      printk("iso_merge(): get audio silent bs fail. Type 0x%x, freq %d, channel %d", unsigned(k.type),
             int(a.timescale), int(k.channels));
      return;
    }
    if (!append(s, frame, size, missing))
      return;
    printk("iso_merge(): get audio silent bs success. Type 0x%x, freq %d, channel %d, size 0x%x",
           unsigned(k.type), int(a.timescale), int(k.channels), unsigned(size));
    isoedit_fill_t &fl = p->fill[t];
    fl.count = missing;
    fl.size = size;
    fl.at = s->size;
    fl.delta = k.type == AUDIO_TYPE_ADPCM ? 1 : alast;
    fl.spc = k.type == AUDIO_TYPE_ADPCM ? k.spf : 1;
    s->size += missing * size;
    p->to = s->size;
    return;
  }
}

// Each extra track (text, data) of the first file that ends before its
// pictures repeats its last sample up to their end, so that the second
// file's samples start with its pictures. A track's time is its samples'
// whole durations, the last one included. With `planned` as for the sound.
void text_fill(isoedit_range_t *p, uint32_t *planned = nullptr)
{
  constexpr uint32_t MOST = 4096;  // bytes of a sample that is repeated
  static uint8_t sample[MOST];
  isoedit_src_t *s = &sources[0];
  const isoedit_track_t &v = s->trk[s->video];
  uint64_t vs = 0;
  uint32_t vlast = 0;
  if (!run_sums(s, v.stts, &vs, &vlast))
    return;
  uint64_t v90 = vs * 90000 / v.timescale;
  for (uint32_t t = 0; t < s->ntracks; t++) {
    const isoedit_track_t &x = s->trk[t];
    if (t == s->video || x.handler == iso_fourcc("soun") || x.timescale == 0 || x.samples == 0 ||
        x.stco.count == 0)
      continue;
    uint64_t ts = 0;
    uint32_t last = 0;
    if (!run_sums(s, x.stts, &ts, &last) || last == 0)
      continue;
    uint64_t t90 = ts * 90000 / x.timescale, d90 = uint64_t(last) * 90000 / x.timescale;
    uint32_t missing = v90 > t90 && d90 ? uint32_t((v90 - t90) / d90) : 0;
    if (missing == 0)
      continue;
    if (planned) {
      planned[t] += missing;
      continue;
    }
    // The last sample: alone in the last chunk.
    isoedit_reader r;
    if (isoedit_reader_open(&r, s, 1) != 0)
      return;
    r.seek(x.stsc.pos + 16 + 12 * (x.stsc.count - 1) + 4);
    uint32_t spc = x.stsc.count ? r.be32() : 0;
    r.seek(x.stsz.pos + 20 + 4 * (x.samples - 1));
    uint32_t size = x.const_size ? x.const_size : r.be32();
    r.seek(x.stco.pos + 16 + 4 * (x.stco.count - 1));
    uint32_t at = r.be32();
    isoedit_reader_close(&r);
    if (r.bad || spc != 1 || size == 0 || size > MOST || at > s->size || size > s->size - at)
      continue;
    ff_file_t *f = ff_fopen(s->name, MODE_R);
    bool ok = f && ff_fseek(f, int32_t(at), FF_SEEK_SET) == 0 && ff_fread(sample, 1, size, f) == size;
    if (f)
      (void)ff_fclose(f);
    if (!ok || !append(s, sample, size, missing))
      continue;
    isoedit_fill_t &fl = p->fill[t];
    fl.count = missing;
    fl.size = size;
    fl.at = s->size;
    fl.delta = last;
    fl.spc = 1;
    s->size += missing * size;
    p->to = s->size;
  }
}

// The edit index of the merged movie, in the layout of an MP4 file's
// tables for both files' summed counts (with the frames the fills add):
// per sound track its sample sizes and chunk offsets, for the pictures
// their sizes, offsets, sync samples and composition offsets, per other
// track its sizes and offsets.
uint32_t merge_index_bytes(const uint32_t *planned)
{
  const isoedit_src_t &a = sources[0], &b = sources[1];
  uint32_t total = 0;
  for (uint32_t t = 0; t < a.ntracks; t++) {
    uint32_t n = a.trk[t].samples + b.trk[t].samples + planned[t];
    if (t == a.video) {
      auto keys = [](const isoedit_track_t &v) { return v.stss.pos ? v.stss.count : v.samples; };
      total += 2 * edtmgr_index_section(4 * n) + edtmgr_index_section(4 * (keys(a.trk[t]) + keys(b.trk[t]))) +
               edtmgr_index_section(8 * n);
    } else {
      total += 2 * edtmgr_index_section(4 * n);
    }
  }
  return total;
}

// Lets the source the readers held go when a file-level edit returns, so
// that its caller may write, move or remove it.
struct release_at_end {
  ~release_at_end() { isoedit_release_files(); }
};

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
  release_at_end rel;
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
    // An MSMP4 file stores its sound in chunks between the GOPs: the chunk
    // in front of the key frame's GOP stays whole in the left part.
    for (uint32_t t = 0; t < s->ntracks && s->kind != ISOEDIT_MSMP4; t++)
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
  release_at_end rel;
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
  release_at_end rel;
  char a[192], b[192];
  printk("iso_partial_delete: %d %d %s %s", int(mark_a), int(mark_b), str(a, src), str(b, out));
  uint32_t va = 0, xa = 0, xb = 0;
  int rc = two_marks("partial_del", mark_a, mark_b, src, &va, &xa, &xb);
  if (rc != 0)
    return rc;
  // Its two parts would need the MSMP4 chunk runs joined across the cut.
  if (sources[0].kind == ISOEDIT_MSMP4) {
    printk("ISO_EDIT partial_del(): an MSMP4 movie is not joined again");
    return -1;
  }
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
  release_at_end rel;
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
  release_at_end rel;
  char a[192], b[192], c[192];
  printk("iso_merge: %s %s %s", str(a, first), str(b, second), str(c, out));
  int rc = iso_merge_check(first, second);
  if (rc != 0)
    return rc;
  // The chunk runs of two MSMP4 files are not joined into one file (the
  // database may still join them as one object).
  if (sources[0].kind == ISOEDIT_MSMP4) {
    printk("ISO_EDIT merge(): an MSMP4 movie is not merged into one file");
    return -1;
  }
  edit.cs = isoedit_cluster_size();
  if (edit.cs == 0)
    return -1;
  isoedit_output_t *o = output(out);
  o->nranges = 2;
  if (range(&o->range[0], 0, media_start(&sources[0]), sources[0].size) != 0 ||
      range(&o->range[1], 1, media_start(&sources[1]), sources[1].size) != 0)
    return -1;
  // The index of the merged movie must hold both files' tables; when it
  // cannot, nothing is changed and the recording is joined otherwise.
  uint32_t planned[ISOEDIT_TRACKS] = {};
  silent_fill(&o->range[0], planned);
  text_fill(&o->range[0], planned);
  isoedit_release_files();
  rc = edtmgr_index_room("ISO_EDIT merge_close():", out, merge_index_bytes(planned));
  if (rc != 0)
    return rc;
  bool held = audio_silent_bs_alloc() == 0;
  if (held)
    silent_fill(&o->range[0]);
  text_fill(&o->range[0]);
  rc = isoedit_run(&edit);
  if (held)
    audio_silent_bs_free();
  return rc;
}
