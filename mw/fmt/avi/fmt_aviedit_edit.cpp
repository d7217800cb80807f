// The four edits of the AVI editor: the key frames at the marks, the kept
// byte ranges of each output (every cut at a chunk header) and the run.
// Unlike the ISO editor's divide no sound frame is dropped: each chunk goes
// to the part it is stored in.
#include <string.h>

#include "audio/audio_codec.h"
#include "audio/audio_silent.h"
#include "comsvc/print/printk.h"
#include "mw/edtmgr/edtmgr_steps.h"
#include "mw/fmt/avi/fmt_aviedit.h"
#include "mw/fmt/avi/fmt_aviedit_ops.h"
#include "mw/fmt/iso/fmt_isoedit_ops.h"
#include "mw/mw_util.h"

namespace {

aviedit_src_t sources[AVIEDIT_SOURCES];
aviedit_edit_t edit;

char *str(char *buf, const uint16_t *w) { return mw_wcs_to_str(buf, w); }

int begin(uint32_t nsrc)
{
  memset(&edit, 0, sizeof edit);
  edit.nsrc = nsrc;
  for (uint32_t i = 0; i < nsrc; i++)
    edit.src[i] = &sources[i];
  edit.cs = isoedit_cluster_size();
  edit.riff_limit_mb = aviedit_riff_limit_mb;
  return edit.cs ? 0 : -1;
}

aviedit_output_t *output(const uint16_t *name)
{
  aviedit_output_t *o = &edit.out[edit.nout++];
  mw_wcscpy(o->name, name);
  return o;
}

// Parses the source and finds the key frames at both marks.
int two_marks(const char *who, uint64_t mark_a, uint64_t mark_b, const uint16_t *src, uint32_t *va,
              uint32_t *xa, uint32_t *xb)
{
  if (begin(1) != 0 || aviedit_parse(src, &sources[0]) != 0)
    return -1;
  uint32_t vb = 0;
  if (aviedit_target(&sources[0], mark_a, va, xa) != 0 || aviedit_target(&sources[0], mark_b, &vb, xb) != 0) {
    printk("%s(): avi_edit_get_target_pos() failed", who);
    return -1;
  }
  if (*va == vb) {
    printk("%s(): vno_a = vno_b = %d", who, int(*va));
    return -3;
  }
  return 0;
}

uint8_t silent_frame[AUDIO_SILENT_BYTES];

// Silent sound frames behind the first file's sound up to its pictures'
// end, so that the second file's sound starts with its pictures: -1 for a
// sound type without silent frames, else 0 (without a silent frame the
// merge goes on without them).
int silent_fill(aviedit_output_t *o)
{
  const aviedit_src_t &s = sources[0];
  if (s.a.pos == 0)
    return 0;
  uint8_t type = 0;
  uint64_t per = 0;  // 90 kHz ticks of a frame times the sample rate
  if (s.audio_type == 0x11)
    type = AUDIO_TYPE_ADPCM, per = 183690000;
  else if (s.audio_type == 0x2000)
    type = AUDIO_TYPE_AC3, per = 138240000;
  else if (s.audio_type == 0xff)
    type = AUDIO_TYPE_AAC, per = 92160000;
  if (type == 0 || s.audio_rate == 0 || s.time_scale == 0) {
    printk("avi_merge(): unknown audio type");
    return -1;
  }
  uint64_t frame90 = per / s.audio_rate;
  uint64_t v90 = uint64_t(s.v.count) * s.frame_tick * 90000 / s.time_scale, a90 = s.a.count * frame90;
  uint32_t missing = v90 > a90 && frame90 ? uint32_t((v90 - a90) / frame90) : 0;
  if (missing == 0)
    return 0;
  uint32_t ch = s.audio_channels;
  audio_silent_req_t req{};
  req.type = type;
  req.chan_idx = uint8_t(ch == 1 ? 0 : ch == 2 ? 1 : ch == 6 ? 2 : 0xff);
  req.sample_rate = s.audio_rate;
  if (req.chan_idx == 0xff) {
    printk("avi_merge(): audio cannot generate channel %d silent bs.", int(ch));
    return 0;
  }
  int n = audio_silent_bs_load(&req);
  if (n <= 0 || req.buf == nullptr || uint32_t(n) > sizeof silent_frame) {
    printk("avi_merge(): get audio silent bs fail. Type 0x%x, freq %d, channel %d", unsigned(type),
           int(s.audio_rate), int(ch));
    return 0;
  }
  const uint8_t *frame = req.buf;
  uint32_t size = uint32_t(n);
  // The stored AAC frames carry no ADTS header.
  if (type == AUDIO_TYPE_AAC && size > 7 && frame[0] == 0xff && (frame[1] & 0xf0) == 0xf0) {
    uint32_t head = (frame[1] & 1) ? 7 : 9;
    frame += head, size -= head;
  }
  memcpy(silent_frame, frame, size);
  printk("avi_merge(): get audio silent bs success. Type 0x%x, freq %d, channel %d, addr 0x%x, size 0x%x",
         unsigned(type), int(s.audio_rate), int(ch), unsigned(uintptr_t(silent_frame)), unsigned(size));
  o->silent = silent_frame;
  o->silent_size = size;
  o->silent_count = missing;
  o->mid[1].kind = AVIEDIT_MID_SILENT;
  return 0;
}

}  // namespace

int aviedit_open_source(const uint16_t *name, aviedit_src_t **out)
{
  if (begin(1) != 0 || aviedit_parse(name, &sources[0]) != 0)
    return -1;
  *out = &sources[0];
  return 0;
}

int avi_divide(uint64_t mark, const uint16_t *src, const uint16_t *left, const uint16_t *right)
{
  char a[192], b[192], c[192];
  printk("avi_divide(): %d %s %s %s", int(mark), str(a, src), left ? str(b, left) : "-",
         right ? str(c, right) : "-");
  if (begin(1) != 0 || aviedit_parse(src, &sources[0]) != 0)
    return -1;
  const aviedit_src_t *s = &sources[0];
  uint32_t idr = 0, x = 0;
  if (aviedit_target(s, mark, &idr, &x) != 0) {
    printk("avi_divide(): avi_edit_get_target_pos() failed");
    return -1;
  }
  if (idr == 0)
    return -3;
  // Both parts take their date and time from the clock.
  if (left) {
    aviedit_output_t *o = output(left);
    o->new_date = 1;
    o->nranges = 1;
    if (aviedit_range(&edit, &o->range[0], 0, s->media, x) != 0)
      return -1;
  }
  if (right) {
    aviedit_output_t *o = output(right);
    o->new_date = 1;
    o->nranges = 1;
    if (aviedit_range(&edit, &o->range[0], 0, x, s->end) != 0)
      return -1;
  }
  return aviedit_run(&edit);
}

int avi_crop(uint64_t mark_a, uint64_t mark_b, const uint16_t *src, const uint16_t *out)
{
  char a[192], b[192];
  printk("avi_crop(): %d %d %s %s", int(mark_a), int(mark_b), str(a, src), str(b, out));
  uint32_t va = 0, xa = 0, xb = 0;
  int rc = two_marks("avi_crop", mark_a, mark_b, src, &va, &xa, &xb);
  if (rc != 0)
    return rc;
  aviedit_output_t *o = output(out);
  o->nranges = 1;
  if (aviedit_range(&edit, &o->range[0], 0, xa, xb) != 0)
    return -1;
  return aviedit_run(&edit);
}

int avi_partial_delete(uint64_t mark_a, uint64_t mark_b, const uint16_t *src, const uint16_t *out)
{
  char a[192], b[192];
  printk("avi_partial_delete(): %d %d %s %s", int(mark_a), int(mark_b), str(a, src), str(b, out));
  uint32_t va = 0, xa = 0, xb = 0;
  int rc = two_marks("avi_partial_delete", mark_a, mark_b, src, &va, &xa, &xb);
  if (rc != 0)
    return rc;
  if (va == 0) {
    printk("avi_partial_delete(): nothing is kept before mark A");
    return -3;
  }
  const aviedit_src_t *s = &sources[0];
  aviedit_output_t *o = output(out);
  o->nranges = 2;
  if (aviedit_range(&edit, &o->range[0], 0, s->media, xa) != 0 ||
      aviedit_range(&edit, &o->range[1], 0, xb, s->end) != 0)
    return -1;
  return aviedit_run(&edit);
}

int avi_merge_check(const uint16_t *first, const uint16_t *second)
{
  if (begin(2) != 0 || aviedit_parse(first, &sources[0]) != 0 || aviedit_parse(second, &sources[1]) != 0)
    return -1;
  const aviedit_src_t &a = sources[0], &b = sources[1];
  if (a.width != b.width || a.height != b.height || a.frame_tick != b.frame_tick ||
      a.time_scale != b.time_scale || a.scan != b.scan || a.hdr_len != b.hdr_len) {
    printk("edtmgr_avi_merge_two_files(): Video context of 2 candidates are not the same!!");
    return -1;
  }
  if ((a.a.pos != 0) != (b.a.pos != 0) || a.audio_type != b.audio_type || a.audio_rate != b.audio_rate ||
      a.audio_channels != b.audio_channels || a.audio_spf != b.audio_spf) {
    printk("edtmgr_avi_merge_two_files(): Audio context of 2 candidates are not the same!!");
    return -1;
  }
  return 0;
}

int avi_merge(const uint16_t *first, const uint16_t *second, const uint16_t *out)
{
  char a[192], b[192], c[192];
  printk("avi_merge(): %s %s %s", str(a, first), str(b, second), str(c, out));
  int rc = avi_merge_check(first, second);
  if (rc != 0)
    return rc;
  aviedit_output_t *o = output(out);
  o->nranges = 2;
  if (aviedit_range(&edit, &o->range[0], 0, sources[0].media, sources[0].end) != 0 ||
      aviedit_range(&edit, &o->range[1], 1, sources[1].media, sources[1].end) != 0)
    return -1;
  bool held = audio_silent_bs_alloc() == 0;
  rc = held ? silent_fill(o) : 0;
  // The index of the merged movie must hold both files' entries (the
  // silent frames' among them), key-frame numbers and composition offsets;
  // when it cannot, nothing is changed and the recording is joined otherwise.
  if (rc == 0) {
    const aviedit_src_t &x = sources[0], &y = sources[1];
    uint32_t frames = x.v.count + y.v.count;
    uint32_t need = edtmgr_index_section(8 * frames) + edtmgr_index_section(4 * (x.keys + y.keys)) +
                    edtmgr_index_section(4 * frames);
    if (x.a.pos)
      need += edtmgr_index_section(8 * (x.a.count + y.a.count + o->silent_count));
    rc = edtmgr_index_room("avi_merge():", out, need);
  }
  if (rc == 0)
    rc = aviedit_run(&edit);
  if (held)
    audio_silent_bs_free();
  return rc;
}
