// The outputs of an AVI edit on the card. Each output's head is the
// source's header (its counts and super indexes put right), the header's
// JUNK chunk with the thumbnail slot and the private data of the kept
// frames, the 'movi' list's start, the standard indexes of the kept chunks
// and a JUNK chunk up to the first media byte; it is written as a file of
// whole clusters first. One journal plan then cuts the sources at the
// ranges' ends, joins each output's ranges behind its head, turns an
// 'AVIX' header it does not keep into a 24-byte JUNK blank (or sets the
// sizes of the one it keeps), removes what no output keeps and gives the
// outputs their names. Every media byte keeps its offset within its
// cluster, so only the index entries change.
#include <stdio.h>
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/edtmgr/edtmgr_cuts.h"
#include "mw/edtmgr/edtmgr_journal.h"
#include "mw/fmt/avi/fmt_aviedit.h"
#include "mw/fmt/avi/fmt_avimux.h"
#include "mw/fmt/iso/fmt_isoedit.h"
#include "mw/mw_util.h"
#include "peripheral/rtc.h"

namespace {

constexpr uint32_t MAX_CUTS = 5;
static_assert(MAX_CUTS <= EDTCUT_MAX && AVIEDIT_NAME_LEN == EDTCUT_NAME_LEN, "the plan's cut files");
constexpr uint32_t BLANK_SIZE = 24;  // 'JUNK', 16, 16 zero bytes: the size of an 'AVIX' header
const uint16_t MODE_W[] = {'w', 0};
const uint16_t LETTERS[AVIEDIT_SOURCES][MAX_CUTS] = {{'U', 'V', 'W', 'X', 'K'}, {'Q', 'R', 'S', 'T', 'L'}};
const uint16_t HEADS[AVIEDIT_OUTPUTS] = {'H', 'I'};
// The files joined in front of ranges 1 and 2.
const uint16_t MIDS[AVIEDIT_OUTPUTS][AVIEDIT_RANGES - 1] = {{'Y', 'J'}, {'Z', 'M'}};

edtjrnl_plan_t plan;
uint8_t hdr[AVIEDIT_HDR_MAX];

char *str(char *buf, const uint16_t *w) { return mw_wcs_to_str(buf, w); }

// Key frames of a source whose frame numbers (1-based) lie in [from, to].
uint32_t keys_upto(aviedit_reader &r, const aviedit_src_t *s, uint32_t frames)
{
  uint32_t lo = 0, hi = s->keys;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (r.be32(s->key_pos + 4 * mid) <= frames)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// A silent frame's chunk: header, frame, padding to 4 bytes.
uint32_t silent_chunk(const aviedit_output_t *o) { return 8 + ((o->silent_size + 3) & ~3u); }

uint32_t priv_bytes(const aviedit_output_t *o) { return AVIMUX_PRIV_HEAD + 4 * o->keys + 4 * o->frames; }
uint32_t ix_bytes(const aviedit_src_t *s, const aviedit_output_t *o)
{
  return 32 + 8 * o->frames + (s->a.pos ? 32 + 8 * o->audio : 0);
}
uint32_t junk_bytes(const aviedit_src_t *s, const aviedit_output_t *o)
{
  return 8 + s->thm_size + priv_bytes(o);
}

// Whether an output keeps its first source's 'AVIX' header: its first
// range starts with the source's pictures and chunks follow the header.
bool keeps_avix(const aviedit_edit_t *e, const aviedit_output_t *o)
{
  const aviedit_src_t *s0 = e->src[o->range[0].src];
  const aviedit_range_t &p = o->range[0];
  return s0->avix != AVIEDIT_NO_AVIX && p.from == s0->media && s0->avix >= p.from &&
         s0->avix + BLANK_SIZE < p.to;
}

// An output without an 'AVIX' header whose movie data passes the editor's
// limit gets a new one in front of the first key frame past it: the range
// that holds that key frame is cut there. 0, or -1.
int split_for_limit(aviedit_edit_t *e, aviedit_output_t *o)
{
  if (e->riff_limit_mb == 0xffffffffu || keeps_avix(e, o))
    return 0;
  uint64_t before = 0;  // movie bytes of the earlier ranges
  for (uint32_t i = 0; i < o->nranges; i++) {
    aviedit_range_t p = o->range[i];
    const aviedit_src_t *s = e->src[p.src];
    aviedit_reader r;
    if (r.open(s) != 0)
      return -1;
    uint32_t k0 = keys_upto(r, s, p.v0), k1 = keys_upto(r, s, p.v1), cut = 0;
    for (uint32_t k = k0; k < k1 && !r.bad && cut == 0; k++) {
      uint32_t pos = 0, size = 0, f = r.be32(s->key_pos + 4 * k) - 1;
      if (!aviedit_entry(&r, s, 0, f, &pos, &size) || (size & AVIMUX_NOT_KEY))
        continue;
      uint64_t off = before + (pos - 8 - p.from);
      if (off >> 20 >= e->riff_limit_mb && (pos - 8 > p.from || i > 0))
        cut = pos - 8;
    }
    bool bad = r.bad;
    r.close();
    if (bad)
      return -1;
    if (cut == 0) {
      before += p.to - p.from;
      continue;
    }
    if (cut == p.from) {
      // At a range's start: the header goes in front of it.
      if (o->mid[i].kind != AVIEDIT_MID_NONE)
        return 0;
      o->mid[i].kind = AVIEDIT_MID_AVIX;
      return 0;
    }
    if (o->nranges == AVIEDIT_RANGES)
      return 0;
    for (uint32_t k = o->nranges; k > i + 1; k--) {
      o->range[k] = o->range[k - 1];
      o->mid[k] = o->mid[k - 1];
    }
    o->nranges++;
    if (aviedit_range(e, &o->range[i], p.src, p.from, cut) != 0 ||
        aviedit_range(e, &o->range[i + 1], p.src, cut, p.to) != 0)
      return -1;
    o->mid[i + 1] = {AVIEDIT_MID_AVIX, 0, 0};
    return 0;
  }
  return 0;
}

// The size of the file joined in front of range i.
uint32_t mid_clusters(const aviedit_output_t *o, uint32_t i, uint32_t cs)
{
  if (o->mid[i].kind == AVIEDIT_MID_SILENT)
    return edtcut_round_up(o->silent_count * silent_chunk(o) + 8, cs) / cs;
  // JUNK, the 'AVIX' header, a JUNK header over the range's front.
  return edtcut_round_up(8 + BLANK_SIZE + 8, cs) / cs;
}

// The layout of an output: counts, head, deltas, size and its 'AVIX'
// header (kept or new).
int lay_out(aviedit_edit_t *e, aviedit_output_t *o)
{
  const aviedit_src_t *s0 = e->src[o->range[0].src];
  uint32_t cs = e->cs;
  o->frames = o->audio = o->keys = 0;
  for (uint32_t i = 0; i < o->nranges; i++) {
    const aviedit_range_t &p = o->range[i];
    aviedit_reader r;
    if (r.open(e->src[p.src]) != 0)
      return -1;
    o->keys += keys_upto(r, e->src[p.src], p.v1) - keys_upto(r, e->src[p.src], p.v0);
    bool bad = r.bad;
    r.close();
    if (bad)
      return -1;
    o->frames += p.v1 - p.v0;
    o->audio += p.a1 - p.a0;
  }
  o->audio += o->silent_count;
  if (o->frames == 0 || o->keys == 0) {
    printk("AVI_EDIT: an output without pictures");
    return -1;
  }
  o->movi = s0->hdr_len + junk_bytes(s0, o) + 8;
  o->ix = o->movi + 4;
  o->filler = o->ix + ix_bytes(s0, o);
  uint32_t r = o->range[0].from % cs;
  uint32_t n = edtcut_round_up(o->filler + 8, cs) / cs;
  o->head_clusters = n;
  o->data_start = n * cs + r;
  o->avix = AVIEDIT_NO_AVIX;
  o->avix_frames = o->frames;
  uint64_t len = 0;
  uint32_t frames = 0;
  for (uint32_t i = 0; i < o->nranges; i++) {
    aviedit_range_t &p = o->range[i];
    aviedit_mid_t &m = o->mid[i];
    if (i > 0 && m.kind != AVIEDIT_MID_NONE) {
      uint32_t start = edtcut_round_up(uint32_t(len), cs);
      m.at = n * cs + start;
      m.clusters = mid_clusters(o, i, cs);
      len = start + m.clusters * cs;
      if (m.kind == AVIEDIT_MID_AVIX) {
        o->avix = m.at + m.clusters * cs - BLANK_SIZE - 8;
        o->avix_frames = frames;
      }
    }
    uint64_t start = i == 0 ? 0 : edtcut_round_up(uint32_t(len), cs);
    uint64_t at = uint64_t(n) * cs + start + p.from % cs;
    p.delta = int64_t(at) - int64_t(p.from);
    len = start + p.from % cs + (p.to - p.from);
    frames += p.v1 - p.v0;
  }
  uint64_t size = uint64_t(n) * cs + len;
  if (size > 0xffffffffu) {
    printk("AVI_EDIT: the output would pass 4 GB");
    return -1;
  }
  o->file_size = uint32_t(size);
  if (keeps_avix(e, o)) {
    const aviedit_range_t &p = o->range[0];
    aviedit_reader rd;
    if (rd.open(s0) != 0)
      return -1;
    o->avix_frames = aviedit_entries_before(&rd, s0, 0, s0->avix) - p.v0;
    rd.close();
    o->avix = uint32_t(s0->avix + p.delta);
  }
  return 0;
}

// A buffered writer of a file the edit makes before its plan (a head or a
// joined file).
struct head_writer {
  ff_file_t *f;
  const uint16_t *name;
  uint8_t buf[2048];
  uint32_t fill = 0;
  bool ok = true;

  bool open(const uint16_t *path)
  {
    name = path;
    fill = 0;
    f = ff_fopen(path, MODE_W);
    ok = f != nullptr;
    if (!ok) {
      char n[192];
      printk("AVI_EDIT: file open %s fail", str(n, path));
    }
    return ok;
  }
  // Flushes, syncs and closes: 0, or -1 with the file removed.
  int finish()
  {
    flush();
    ok = ok && ff_fsync(f) == 0;
    if (ff_fclose(f) != 0 || !ok) {
      char n[192];
      printk("AVI_EDIT: cannot write %s", str(n, name));
      (void)ff_remove(name);
      return -1;
    }
    return 0;
  }

  void flush()
  {
    if (ok && fill && ff_fwrite(buf, 1, fill, f) != fill)
      ok = false;
    fill = 0;
  }
  void bytes(const void *p, uint32_t n)
  {
    auto *b = static_cast<const uint8_t *>(p);
    while (n && ok) {
      if (fill == sizeof buf)
        flush();
      uint32_t k = uint32_t(sizeof buf) - fill < n ? uint32_t(sizeof buf) - fill : n;
      memcpy(buf + fill, b, k);
      fill += k, b += k, n -= k;
    }
  }
  void le32(uint32_t v)
  {
    uint8_t b[4];
    put_le32(b, v);
    bytes(b, 4);
  }
  void be32(uint32_t v)
  {
    uint8_t b[4];
    put_be32(b, v);
    bytes(b, 4);
  }
  void tag(const char *t) { bytes(t, 4); }
  void zeros(uint32_t n)
  {
    static const uint8_t z[256] = {};
    while (n && ok) {
      uint32_t k = n < sizeof z ? n : uint32_t(sizeof z);
      bytes(z, k);
      n -= k;
    }
  }
};

// The source's header with the output's counts: RIFF and avih sizes and
// frames, each stream's length and super index, dmlh.
void patch_header(const aviedit_output_t *o, uint32_t len)
{
  uint32_t riff_end = o->avix != AVIEDIT_NO_AVIX ? o->avix : o->file_size;
  put_le32(hdr + 4, riff_end - 8);
  put_le32(hdr + 48, o->avix_frames);
  uint32_t stream = 0;
  for (uint32_t at = 24; at + 8 <= len;) {
    uint32_t id = get_le32(hdr + at), size = get_le32(hdr + at + 4);
    if (id == avi_fcc("LIST")) {
      at += 12;  // into the list
      continue;
    }
    uint32_t d = at + 8;
    if (size > len - d)
      break;
    bool video = stream == 0;
    uint32_t n = video ? o->frames : o->audio;
    if (id == avi_fcc("strh") && size >= 36)
      put_le32(hdr + d + 32, n);
    if (id == avi_fcc("indx") && size >= 40) {
      uint32_t ix = video ? o->ix : o->ix + 32 + 8 * o->frames;
      put_le32(hdr + d + 24, ix);
      put_le32(hdr + d + 28, 0);
      put_le32(hdr + d + 32, 32 + 8 * n);
      put_le32(hdr + d + 36, n);
      stream++;
    }
    if (id == avi_fcc("dmlh") && size >= 4)
      put_le32(hdr + d, o->frames);
    if (o->new_date && (id == avi_fcc("ICRD") || id == avi_fcc("ICRT")) && size >= 10) {
      rtc_time_t now{};
      (void)__rtc_get_time(&now);
      char text[16];
      if (id == avi_fcc("ICRD"))
        snprintf(text, sizeof text, "%.4d-%.2d-%.2d", int(now.year) % 10000, int(now.month + 1) % 100,
                 int(now.day) % 100);
      else
        snprintf(text, sizeof text, "%.2d:%.2d:%.2d", int(now.hour) % 100, int(now.min) % 100,
                 int(now.sec) % 100);
      memset(hdr + d, 0, size);
      memcpy(hdr + d, text, strlen(text));
    }
    at = d + size + (size & 1);
  }
}

// The head file of an output.
int write_head(aviedit_edit_t *e, aviedit_output_t *o, const uint16_t *name)
{
  const aviedit_src_t *s0 = e->src[o->range[0].src];
  char n[192];
  aviedit_reader r;
  if (r.open(s0) != 0 || !r.read(0, hdr, s0->hdr_len)) {
    r.close();
    printk("AVI_EDIT: cannot read the header of %s", str(n, s0->name));
    return -1;
  }
  r.close();
  patch_header(o, s0->hdr_len);
  static head_writer w{nullptr};
  if (!w.open(name))
    return -1;
  w.bytes(hdr, s0->hdr_len);
  // The header's JUNK: thumbnail slot, private data of the kept frames.
  w.tag("JUNK");
  w.le32(junk_bytes(s0, o) - 8);
  uint8_t block[64];
  w.ok = s0->thm_size == 0 || r.open(s0) == 0;
  for (uint32_t done = 0; done < s0->thm_size && w.ok;) {
    uint32_t k = s0->thm_size - done < sizeof block ? s0->thm_size - done : uint32_t(sizeof block);
    w.ok = r.read(s0->thm_pos + done, block, k);
    w.bytes(block, k);
    done += k;
  }
  r.close();
  // The private data's head is the first source's.
  w.ok = w.ok && r.open(s0) == 0 && r.read(s0->priv_pos, block, 36);
  r.close();
  w.bytes(block, 36);
  w.tag("kfrm");
  w.be32(o->keys);
  // Key-frame numbers of each range, renumbered from the output's first frame.
  uint32_t before = 0;
  for (uint32_t i = 0; i < o->nranges && w.ok; i++) {
    const aviedit_range_t &p = o->range[i];
    const aviedit_src_t *s = e->src[p.src];
    if (r.open(s) != 0) {
      w.ok = false;
      break;
    }
    uint32_t k0 = keys_upto(r, s, p.v0), k1 = keys_upto(r, s, p.v1);
    for (uint32_t k = k0; k < k1 && !r.bad; k++)
      w.be32(r.be32(s->key_pos + 4 * k) - p.v0 + before);
    w.ok = w.ok && !r.bad;
    r.close();
    before += p.v1 - p.v0;
  }
  w.tag("pts ");
  for (uint32_t i = 0; i < o->nranges && w.ok; i++) {
    const aviedit_range_t &p = o->range[i];
    const aviedit_src_t *s = e->src[p.src];
    if (r.open(s) != 0) {
      w.ok = false;
      break;
    }
    for (uint32_t v = p.v0; v < p.v1 && !r.bad; v++)
      w.be32(r.be32(s->cts_pos + 4 * v));
    w.ok = w.ok && !r.bad;
    r.close();
  }
  // The 'movi' list, from here to the first RIFF's end.
  uint32_t riff_end = o->avix != AVIEDIT_NO_AVIX ? o->avix : o->file_size;
  w.tag("LIST");
  w.le32(riff_end - o->movi);
  w.tag("movi");
  // The standard indexes: the source's chunk header, the kept entries.
  for (int audio = 0; audio < (s0->a.pos ? 2 : 1) && w.ok; audio++) {
    uint32_t count = audio ? o->audio : o->frames;
    const aviedit_ix_t &x = audio ? s0->a : s0->v;
    w.ok = r.open(s0) == 0 && r.read(x.pos, block, 32);
    r.close();
    put_le32(block + 4, 24 + 8 * count);
    put_le32(block + 12, count);
    put_le32(block + 20, o->movi);
    put_le32(block + 24, 0);
    put_le32(block + 28, 0);
    w.bytes(block, 32);
    for (uint32_t i = 0; i < o->nranges && w.ok; i++) {
      const aviedit_range_t &p = o->range[i];
      const aviedit_src_t *s = e->src[p.src];
      if (r.open(s) != 0) {
        w.ok = false;
        break;
      }
      uint32_t from = audio ? p.a0 : p.v0, to = audio ? p.a1 : p.v1;
      for (uint32_t k = from; k < to && w.ok; k++) {
        uint32_t pos = 0, size = 0;
        w.ok = aviedit_entry(&r, s, audio, k, &pos, &size);
        w.le32(uint32_t(int64_t(pos) + p.delta) - o->movi);
        w.le32(size);
      }
      r.close();
      bool fill = audio && i + 1 < o->nranges && o->mid[i + 1].kind == AVIEDIT_MID_SILENT;
      for (uint32_t k = 0; fill && k < o->silent_count; k++) {
        w.le32(o->mid[i + 1].at + k * silent_chunk(o) + 8 - o->movi);
        w.le32(o->silent_size);
      }
    }
  }
  // A JUNK chunk over the rest of the head and the bytes in front of the
  // first chunk in its cluster.
  w.tag("JUNK");
  w.le32(o->data_start - o->filler - 8);
  w.zeros(o->head_clusters * e->cs - o->filler - 8);
  return w.finish();
}

// The file joined in front of range i: the silent chunks, or a JUNK chunk
// and the new 'AVIX' header; then a JUNK chunk over the range's first bytes
// in its cluster.
int write_mid(aviedit_edit_t *e, aviedit_output_t *o, uint32_t i, const uint16_t *name)
{
  const aviedit_mid_t &m = o->mid[i];
  static head_writer w{nullptr};
  if (!w.open(name))
    return -1;
  uint32_t room = m.clusters * e->cs, used = 0;
  if (m.kind == AVIEDIT_MID_SILENT) {
    uint32_t pad = ((o->silent_size + 3) & ~3u) - o->silent_size;
    for (uint32_t k = 0; k < o->silent_count; k++) {
      w.tag("01wb");
      w.le32(o->silent_size + pad);
      w.bytes(o->silent, o->silent_size);
      w.zeros(pad);
    }
    used = o->silent_count * silent_chunk(o);
  } else {
    uint32_t junk = room - BLANK_SIZE - 8;
    w.tag("JUNK");
    w.le32(junk - 8);
    w.zeros(junk - 8);
    uint32_t p = m.at + junk;
    w.tag("RIFF");
    w.le32(o->file_size - (p + 8));
    w.tag("AVIX");
    w.tag("LIST");
    w.le32(o->file_size - (p + 20));
    w.tag("movi");
    used = room - 8;
  }
  w.tag("JUNK");
  w.le32(room - used - 8 + o->range[i].from % e->cs);
  w.zeros(room - used - 8);
  return w.finish();
}

// The writes into an output once its ranges are joined: a JUNK chunk over
// the bytes between two ranges (the rest of the first range's last cluster
// and the front of the next one's first cluster), the kept 'AVIX' header's
// sizes and a blank over every other.
int fix_steps(aviedit_edit_t *e, const aviedit_output_t *o, const uint16_t *head)
{
  int bad = 0;
  for (uint32_t i = 0; i < o->nranges; i++) {
    const aviedit_range_t &p = o->range[i];
    if (i > 0) {
      const aviedit_range_t &q = o->range[i - 1];
      uint32_t at = uint32_t(q.to + q.delta), next = uint32_t(p.from + p.delta);
      if (o->mid[i].kind != AVIEDIT_MID_NONE)
        next = o->mid[i].at;
      // Chunks are 4-byte aligned: a gap of 4 bytes cannot take a chunk
      // header (readers go by the index and do not see it).
      if (next - at >= 8) {
        uint8_t j[8];
        memcpy(j, "JUNK", 4);
        put_le32(j + 4, next - at - 8);
        bad |= edtjrnl_add_write(&plan, head, at, j, 8);
      }
    }
    uint32_t a = e->src[p.src]->avix;
    if (a == AVIEDIT_NO_AVIX || a < p.from || a >= p.to)
      continue;
    uint32_t at = uint32_t(a + p.delta);
    uint8_t b[8] = {};
    if (at == o->avix) {
      put_le32(b, o->file_size - (at + 8));
      bad |= edtjrnl_add_write(&plan, head, at + 4, b, 4);
      put_le32(b, o->file_size - (at + 20));
      bad |= edtjrnl_add_write(&plan, head, at + 16, b, 4);
      continue;
    }
    memcpy(b, "JUNK", 4);
    put_le32(b + 4, BLANK_SIZE - 8);
    bad |= edtjrnl_add_write(&plan, head, at, b, 8);
    memset(b, 0, sizeof b);
    bad |= edtjrnl_add_write(&plan, head, at + 8, b, 8);
    bad |= edtjrnl_add_write(&plan, head, at + 16, b, 8);
  }
  return bad;
}

}  // namespace

int aviedit_range(aviedit_edit_t *e, aviedit_range_t *p, uint32_t si, uint32_t from, uint32_t to)
{
  const aviedit_src_t *s = e->src[si];
  memset(p, 0, sizeof *p);
  p->src = si;
  p->from = from;
  p->to = to;
  aviedit_reader r;
  if (r.open(s) != 0)
    return -1;
  p->v0 = aviedit_entries_before(&r, s, 0, from);
  p->v1 = to >= s->end ? s->v.count : aviedit_entries_before(&r, s, 0, to);
  if (s->a.pos) {
    p->a0 = aviedit_entries_before(&r, s, 1, from);
    p->a1 = to >= s->end ? s->a.count : aviedit_entries_before(&r, s, 1, to);
  }
  bool bad = r.bad;
  r.close();
  return bad ? -1 : 0;
}

int aviedit_run(aviedit_edit_t *e)
{
  if (e->nsrc == 0 || edtjrnl_resume(e->src[0]->name[0]) != 0) {
    printk("AVI_EDIT: an earlier edit is not finished");
    return -1;
  }
  // A new 'AVIX' RIFF cuts a range: before the sources' cuts are known.
  for (uint32_t oi = 0; oi < e->nout; oi++)
    if (split_for_limit(e, &e->out[oi]) != 0)
      return -1;
  static edtcut_src_t cut[AVIEDIT_SOURCES];
  static uint16_t head[AVIEDIT_OUTPUTS][EDTCUT_NAME_LEN];
  static uint16_t mids[AVIEDIT_OUTPUTS][AVIEDIT_RANGES][EDTCUT_NAME_LEN];
  auto bounds = [e](uint32_t si) {
    return edtcut_bounds_t{e->src[si]->media, e->src[si]->end, e->src[si]->size};
  };
  auto name = [e](uint32_t si, uint32_t i, uint16_t *out) {
    return isoedit_temp_name(e->src[si]->name, LETTERS[si][i], out);
  };
  if (edtcut_collect(e, cut, MAX_CUTS, "AVI_EDIT", bounds, name) != 0)
    return -1;
  for (uint32_t oi = 0; oi < e->nout; oi++) {
    const uint16_t *base = e->src[e->out[oi].range[0].src]->name;
    if (isoedit_temp_name(base, HEADS[oi], head[oi]) != 0 || lay_out(e, &e->out[oi]) != 0)
      return -1;
    for (uint32_t i = 1; i < e->out[oi].nranges; i++)
      if (isoedit_temp_name(base, MIDS[oi][i - 1], mids[oi][i]) != 0)
        return -1;
    if (edtcut_output_free(e, oi, "AVI_EDIT") != 0)
      return -1;
  }
  // The heads and the files between ranges go again if the power is cut
  // before the plan is written.
  edtjrnl_init(&plan);
  int undo_bad = 0;
  for (uint32_t oi = 0; oi < e->nout; oi++) {
    undo_bad |= edtjrnl_add(&plan, EDTJRNL_REMOVE, head[oi], nullptr, 0);
    for (uint32_t i = 1; i < e->out[oi].nranges; i++)
      if (e->out[oi].mid[i].kind != AVIEDIT_MID_NONE)
        undo_bad |= edtjrnl_add(&plan, EDTJRNL_REMOVE, mids[oi][i], nullptr, 0);
  }
  if (undo_bad || edtjrnl_prepare(&plan) != 0)
    return -1;
  edtcut_remove_leftovers(e, cut, head);
  for (uint32_t oi = 0; oi < e->nout; oi++) {
    bool ok = write_head(e, &e->out[oi], head[oi]) == 0;
    for (uint32_t i = 1; ok && i < e->out[oi].nranges; i++) {
      if (e->out[oi].mid[i].kind == AVIEDIT_MID_NONE)
        continue;
      if (edtcut_exists(mids[oi][i]))
        (void)ff_remove(mids[oi][i]);
      ok = write_mid(e, &e->out[oi], i, mids[oi][i]) == 0;
    }
    if (!ok) {
      (void)edtjrnl_resume(e->src[0]->name[0]);
      return -1;
    }
  }
  if (edtjrnl_observer)
    edtjrnl_observer(EDTJRNL_BEFORE_PLAN);
  auto mid = [e](uint32_t oi, uint32_t pi, const uint16_t **n) -> uint32_t {
    const aviedit_mid_t &m = e->out[oi].mid[pi];
    if (m.kind == AVIEDIT_MID_NONE)
      return 0;
    *n = mids[oi][pi];
    return m.clusters;
  };
  auto fix = [e](uint32_t oi, const uint16_t *h) { return fix_steps(e, &e->out[oi], h); };
  return edtcut_plan_run(&plan, e, cut, head, "AVI_EDIT", mid, fix);
}
