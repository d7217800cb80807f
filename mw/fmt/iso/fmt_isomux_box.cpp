// The boxes of the ISO base-media files as the muxer writes them; all
// fields big-endian.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/fmt/fmt_io.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/iso/fmt_isomux.h"
#include "mw/fmt/iso/fmt_isomux_writer.h"

namespace {

// The unity transform of the movie and track headers. The first two columns are 16.16 fixed point,
// so 1.0 is 0x00010000, while the last column is 2.30, where 1.0 is 0x40000000.
constexpr uint32_t MATRIX[9] = {0x00010000u, 0, 0, 0, 0x00010000u, 0, 0, 0, 0x40000000u};

void put_matrix(iso_writer &w)
{
  for (uint32_t v : MATRIX)
    w.be32(v);
}

// How the entries of a table go out: as stored, as chunk offsets (native
// words with the inserted bytes added), as composition offsets (the count
// word without its dependency byte), or as the dependency bytes alone.
enum class entries { raw, offsets, ctts, deps };

// n is a byte length, not an entry count, and a trailing part shorter than one entry is dropped in
// the modes that convert. Raw entries must already be big-endian in memory, whereas offsets are
// native words and are converted here.
void put_entries(iso_writer &w, ctx_fmt_isomux_t *in, const uint8_t *p, uint32_t n, entries how)
{
  switch (how) {
  case entries::raw: w.bytes(p, n); break;
  case entries::offsets:
    for (uint32_t i = 0; i + 4 <= n; i += 4) {
      uint32_t v;
      // Copied out rather than read through a cast pointer, so p needs no word alignment.
      memcpy(&v, p + i, 4);
      w.be32(v + in->inserted);
    }
    break;
  case entries::ctts:
    for (uint32_t i = 0; i + 8 <= n; i += 8) {
      // The stored word is big-endian, so the mask clears its first byte in memory, the same byte
      // that the deps mode sends.
      w.be32(get_be32(p + i) & ISOMUX_CTTS_COUNT_MASK);
      w.be32(get_be32(p + i + 4));
    }
    break;
  case entries::deps: {
    uint8_t chunk[256];
    uint32_t k = 0;
    for (uint32_t i = 0; i + 8 <= n; i += 8) {
      chunk[k++] = p[i];
      // The second condition is true at the last whole entry, so a part-filled chunk still goes
      // out. With n = 24 the entries start at 0, 8 and 16; at 16, 16 + 16 > 24 holds and the three
      // collected bytes are written.
      if (k == sizeof chunk || i + 16 > n) {
        w.bytes(chunk, k);
        k = 0;
      }
    }
    break;
  }
  }
}

// Moves count entries of entry bytes each from the in-memory page or, once
// pages went to the index file, from its region, through the copy buffer.
int put_table(iso_writer &w, ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t count, uint32_t entry,
              const uint8_t *page, uint32_t region, entries how, const char *read_err,
              bool *read_failed = nullptr)
{
  // The entry size is 4 for sizes, offsets and sync numbers and 8 for composition entries. An
  // empty table writes nothing, and an earlier failure in the writer is handed back untouched.
  uint32_t total = count * entry;
  if (total == 0 || w.rc < 0)
    return w.rc;
  auto *buf = static_cast<uint8_t *>(c->copy_buf);
  uint32_t cap = c->copy_size & ~7u;
  // The page holds the whole table only while nothing was flushed. The smallest buffer accepted is
  // 1024 bytes, because 512 of them are set aside for the lead of a sector-aligned read.
  if (!in->flushed || buf == nullptr || cap < 1024) {
    put_entries(w, in, page, total, how);
    return w.rc;
  }
  // Index reads start on a sector: each piece is read from the sector that
  // holds its first byte and the lead skipped.
  uint32_t piece = (cap - 512) / entry * entry;
  for (uint32_t done = 0; done < total && w.rc >= 0;) {
    uint32_t n = total - done < piece ? total - done : piece;
    // With an 8-byte entry and a buffer of 1032 bytes a piece is 520. From a sector-aligned region
    // the second piece then starts 8 bytes into a sector, so lead is 8 and the read begins 8 bytes
    // early.
    uint32_t at = region + done, lead = at & 511u;
    int32_t r = c->index_ops->read(c->index_handle, at - lead, lead + n, buf);
    if (r < 0) {
      printk("%s", read_err);
      // Lets the caller tell this failure from a failed write, since both come back as a negative
      // w.rc.
      if (read_failed)
        *read_failed = true;
      c->error = 1;
      w.rc = r;
      return r;
    }
    // Offsets and counts are mended in place, so that they go in one write.
    uint8_t *at_buf = buf + lead;
    if (how == entries::offsets) {
      for (uint32_t i = 0; i + 4 <= n; i += 4) {
        uint32_t v;
        memcpy(&v, at_buf + i, 4);
        put_be32(at_buf + i, v + in->inserted);
      }
    } else if (how == entries::ctts) {
      for (uint32_t i = 0; i + 8 <= n; i += 8)
        at_buf[i] = 0;
    }
    // Offsets and composition entries are already in file form here, so they go out raw; passing
    // their own mode would add the inserted bytes a second time. Dependency bytes shrink eight to
    // one and still need their own mode.
    put_entries(w, in, at_buf, n, how == entries::deps ? how : entries::raw);
    done += n;
  }
  return w.rc;
}

uint8_t *page_of(ctx_format_t *c, uint32_t off) { return static_cast<uint8_t *>(c->index_buf) + off; }

}  // namespace

// The fixed fields are rate 1.0 (16.16), volume 1.0 (8.8), the matrix and six zero words. The box
// has no variable part, so its size is 108. The next track id has to be above every id used in the
// movie.
int fmt_isomux_put_mvhd(iso_ops_t o, ctx_stream_t *s, uint32_t ts, uint32_t ct, uint32_t mt, uint32_t dur,
                        uint32_t next_id)
{
  iso_writer w{o, s};
  w.box(108, "mvhd");
  w.be32(0);
  w.be32(ct);
  w.be32(mt);
  w.be32(ts);
  w.be32(dur);
  w.be32(0x00010000u);
  w.be16(0x0100);
  w.be16(0);
  w.be32(0);
  w.be32(0);
  put_matrix(w);
  for (int i = 0; i < 6; i++)
    w.be32(0);
  w.be32(next_id);
  return w.done(nullptr, "fmt_isomux_put_mvhd(): write fail");
}

// Flags 7 mark the track as enabled and used in both movie and preview. The layer fills the upper
// half of its word, leaving alternate group 0 below, so 0xffff means layer -1, in front of layer
// 0. Width and height become 16.16 and must fit 16 bits.
int fmt_isomux_put_tkhd(iso_ops_t o, ctx_stream_t *s, uint32_t id, uint32_t ct, uint32_t mt, uint32_t dur,
                        uint32_t volume, uint32_t wd, uint32_t ht, uint32_t layer)
{
  iso_writer w{o, s};
  w.box(92, "tkhd");
  w.be32(7);
  w.be32(ct);
  w.be32(mt);
  w.be32(id);
  w.be32(0);
  w.be32(dur);
  w.be32(0);
  w.be32(0);
  w.be32(layer << 16);
  w.be16(volume);
  w.be16(0);
  put_matrix(w);
  w.be32(wd << 16);
  w.be32(ht << 16);
  return w.done(nullptr, "fmt_isomux_put_tkhd(): write stream fail.");
}

int fmt_isomux_put_tapt(iso_ops_t o, ctx_stream_t *s, ctx_format_t *c)
{
  iso_writer w{o, s};
  w.box(68, "tapt");
  const char *types[3] = {"clef", "prof", "enof"};
  for (int i = 0; i < 3; i++) {
    // The clean and production apertures take the display size, the encoded one the coded size.
    // The outer 68 bytes are its 8-byte header and three boxes of 20.
    uint32_t wd = i < 2 ? c->display_w : c->width, ht = i < 2 ? c->display_h : c->height;
    w.box(20, types[i]);
    w.be32(0);
    w.be16(wd);
    w.be16(0);
    w.be16(ht);
    w.be16(0);
  }
  return w.done(c, "fmt_isomux_put_tapt() detect write error");
}

// Writes one edit at rate 1.0 that starts the presentation at media_time instead of 0, which makes
// up for the composition offsets that frame reordering puts on the first picture.
int fmt_isomux_put_video_edts(iso_ops_t o, ctx_stream_t *s, ctx_format_t *c, uint32_t seg_dur, uint32_t)
{
  double vdelta = isomux_vdelta(c);
  uint32_t ts = c->movie_time_scale;
  uint32_t media_time;
  if (c->hierarchy == 0) {
    // A frame duration with a fraction is raised before scaling, so that the truncation below
    // rounds it up: 1501.5 ticks at a time scale of 90000 becomes 1502.5 and then 1502. A whole
    // 3003 stays 3003.
    double one = vdelta == double(uint64_t(vdelta)) ? vdelta : vdelta + 1.0;
    media_time = uint32_t(one * ts / 90000.0);
  } else {
    // With hierarchical coding the shift is half of gop_m in frames. For gop_m 4, a frame of 3003
    // ticks and a time scale of 90000 the edit starts at 6006.
    media_time = uint32_t(vdelta * ts * (c->gop_m >> 1) / 90000.0);
  }
  iso_writer w{o, s};
  w.box(36, "edts");
  w.box(28, "elst");
  w.be32(0);
  w.be32(1);
  w.be32(seg_dur);
  w.be32(media_time);
  w.be16(1);
  w.be16(0);
  return w.done(c, "fmt_isomux_put_video_edts(): Detect write error.");
}

int isomux_put_mdhd_lang(iso_ops_t o, ctx_stream_t *s, uint32_t ct, uint32_t mt, uint32_t ts, uint32_t dur,
                         uint16_t lang, const char *fail_text)
{
  iso_writer w{o, s};
  w.box(32, "mdhd");
  w.be32(0);
  w.be32(ct);
  w.be32(mt);
  w.be32(ts);
  w.be32(dur);
  w.be16(lang);
  w.be16(0);
  return w.done(nullptr, fail_text);
}

int fmt_isomux_put_mdhd(iso_ops_t o, ctx_stream_t *s, uint32_t ct, uint32_t mt, uint32_t ts, uint32_t dur)
{
  return isomux_put_mdhd_lang(o, s, ct, mt, ts, dur, 0, "fmt_isomux_put_mdhd(): detect write error");
}

// len counts all the name bytes, including a leading length byte where the name is a Pascal
// string. The callers in this file pass 14: a length byte of 13 ("\r") and 13 characters. No
// terminator is added.
int fmt_isomux_put_hdlr(iso_ops_t o, ctx_stream_t *s, uint32_t type, uint32_t len, const char *name)
{
  iso_writer w{o, s};
  w.be32(32 + len);
  w.tag("hdlr");
  w.be32(0);
  w.be32(0);
  w.be32(type);
  w.be32(0);
  w.be32(0);
  w.be32(0);
  w.bytes(name, len);
  return w.done(nullptr, "fmt_isomux_put_hdlr() detect write error.");
}

// One data reference whose flag 1 says that the media is in this same file, so the entry is 12
// bytes and carries no location.
int fmt_isomux_put_dinf(iso_ops_t o, ctx_stream_t *s, uint32_t ref_type)
{
  iso_writer w{o, s};
  w.box(36, "dinf");
  w.box(28, "dref");
  w.be32(0);
  w.be32(1);
  w.be32(12);
  w.be32(ref_type);
  w.be32(1);
  return w.done(nullptr, "fmt_isomux_put_dinf(): Detect write error");
}

namespace {

// kind selects the track in this and the following table writers: 0 video, 1 sound, 2 an extra
// track. Apart from the per-frame video case the table is a single run of n samples of delta
// ticks.
int fmt_isomux_put_stts(iso_writer &w, ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t n, uint32_t delta,
                        int kind)
{
  if (kind == 0 && in->is_2997) {
    w.box(16 + 8 * n, "stts");
    w.be32(0);
    w.be32(n);
    auto *buf = static_cast<uint8_t *>(c->copy_buf);
    uint32_t batch = c->copy_size / 8;
    for (uint32_t i = 0; i < n && w.rc >= 0;) {
      uint32_t k = 0;
      if (buf == nullptr || batch == 0) {
        w.be32(1);
        // The whole-number delta has lost its half tick, and alternating delta and delta + 1
        // restores it. For 1501.5 ticks per frame the entries are 1501, 1502, 1501 and so on, and
        // two frames take exactly 3003.
        w.be32(delta + (i % 2));
        i++;
        continue;
      }
      for (; k < batch && i < n; k++, i++) {
        // Entries are swapped to big-endian before they are batched in the copy buffer, because
        // the buffer is written as plain bytes. The parity comes from i, which runs on across
        // batches, so the alternation is not disturbed at a batch boundary.
        uint32_t e[2] = {fmt_bswap32(1), fmt_bswap32(delta + (i % 2))};
        memcpy(buf + 8 * k, e, 8);
      }
      w.bytes(buf, 8 * k);
    }
  } else {
    w.box(24, "stts");
    w.be32(0);
    w.be32(1);
    if (kind == 1 && isomux_audio_by_sample(c)) {
      // One tick per sample: 10 frames of 505 samples give a count of 5050 with a duration of 1.
      w.be32(n * delta);
      w.be32(1);
    } else {
      w.be32(n);
      w.be32(delta);
    }
  }
  if (w.rc < 0) {
    printk("fmt_isomux_put_stts(): Detect write fail.");
    c->error = 1;
  }
  return w.rc;
}

// A single entry covers every chunk from number 1 on. A chunk is one frame, which is why the
// offset tables have as many entries as there are frames; for sample-counted sound that one frame
// holds audio_spf samples.
int fmt_isomux_put_stsc(iso_writer &w, ctx_format_t *c, int kind)
{
  w.box(28, "stsc");
  w.be32(0);
  w.be32(1);
  w.be32(1);
  w.be32(kind == 1 && isomux_audio_by_sample(c) ? c->audio_spf : 1);
  w.be32(1);
  return w.done(c, "fmt_isomux_put_stsc(): Detect write fail.");
}

// The body of a size table: count big-endian entries from the page or the
// index region.
int put_sidx(iso_writer &w, ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t n, const uint8_t *page,
             uint32_t region)
{
  if (w.rc < 0)
    return w.rc;
  bool read_failed = false;
  int r = put_table(w, in, c, n, 4, page, region, entries::raw,
                    "fmt_isomux_put_sidx(): Detect index read error.", &read_failed);
  // A failed index read was told already; a failed write is told here.
  if (r < 0 && !read_failed)
    return w.done(c, "fmt_isomux_put_sidx(): Detect write fail.");
  return w.rc;
}

}  // namespace

int fmt_isomux_put_sidx(iso_ops_t o, ctx_stream_t *s, ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t count,
                        const uint8_t *page, uint32_t region)
{
  iso_writer w{o, s};
  return put_sidx(w, in, c, count, page, region);
}

// A write failure is reported by the result alone here, while a failed index read also prints and
// sets the context's error.
int fmt_isomux_put_offsets(iso_ops_t o, ctx_stream_t *s, ctx_fmt_isomux_t *in, ctx_format_t *c,
                           uint32_t count, const uint8_t *page, uint32_t region)
{
  iso_writer w{o, s};
  put_table(w, in, c, count, 4, page, region, entries::offsets,
            "fmt_isomux_put_stco(): Detect index read error.");
  return w.rc;
}

namespace {

int fmt_isomux_put_stsz(iso_writer &w, ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t n, int kind,
                        int track = 0)
{
  if (kind == 1) {
    // The size was worked out before the boxes are written and must match the branch taken: 20
    // bytes for sample-counted sound, 20 + 4 * n when each frame has its own entry.
    w.be32(in->audio_stsz_size);
    w.tag("stsz");
    w.be32(0);
    if (isomux_audio_by_sample(c)) {
      w.be32(1);
      w.be32(n * c->audio_spf);
      return w.done(c, "fmt_isomux_put_stsz(): Detect write error.");
    }
  } else {
    w.box(20 + 4 * n, "stsz");
    w.be32(0);
  }
  // A common sample size of 0 tells the reader that a table with one size per sample follows.
  w.be32(0);
  w.be32(n);
  uint32_t pg = kind == 1 ? ISOMUX_PG_AUDIO_SIZE : ISOMUX_PG_VIDEO_SIZE;
  uint32_t rg = kind == 1 ? in->region[ISO_R_AUDIO_SIZE] : in->region[ISO_R_VIDEO_SIZE];
  if (kind == 2) {
    // Each extra track has a 4 KB page, sizes in the first half and offsets in the second. Track 1
    // has its sizes at 0x8000 and its offsets at 0x8800, ending with the index buffer at 0x9000.
    pg = ISOMUX_PG_EXTRA + uint32_t(track) * 0x1000;
    rg = in->extra_region[0][track];
  }
  put_sidx(w, in, c, n, page_of(c, pg), rg);
  return w.done(c, "fmt_isomux_put_stsz(): Detect write error.");
}

int fmt_isomux_put_stco(iso_writer &w, ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t n, int kind,
                        int track = 0)
{
  w.box(16 + 4 * n, "stco");
  w.be32(0);
  w.be32(n);
  uint32_t pg = kind == 1 ? ISOMUX_PG_AUDIO_OFF : ISOMUX_PG_VIDEO_OFF;
  uint32_t rg = kind == 1 ? in->region[ISO_R_AUDIO_OFF] : in->region[ISO_R_VIDEO_OFF];
  if (kind == 2) {
    pg = ISOMUX_PG_EXTRA + uint32_t(track) * 0x1000 + 0x800;
    rg = in->extra_region[1][track];
  }
  // The recorded positions do not count the inserted bytes, so each is shifted on the way out:
  // 0x1000 with 0x200 inserted is written as 0x1200. Offsets are 32 bits wide.
  put_table(w, in, c, n, 4, page_of(c, pg), rg, entries::offsets,
            "fmt_isomux_put_stco(): Detect index read error.");
  return w.done(c, "fmt_isomux_put_stco(): Detect write() fail.");
}

// Reads the same page and region as the dependency box does. The stored entries keep their
// dependency byte, so the two boxes can be written from them one after the other.
int fmt_isomux_put_ctts(iso_writer &w, ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t n)
{
  w.box(16 + 8 * n, "ctts");
  w.be32(0);
  w.be32(n);
  put_table(w, in, c, n, 8, page_of(c, ISOMUX_PG_CTTS), in->region[ISO_R_CTTS], entries::ctts,
            "fmt_isomux_put_ctts(): Detect index read error.");
  return w.done(c, "fmt_isomux_put_ctts(): Detect write fail.");
}

int fmt_isomux_put_stss(iso_writer &w, ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t n)
{
  w.box(16 + 4 * n, "stss");
  w.be32(0);
  w.be32(n);
  put_table(w, in, c, n, 4, page_of(c, ISOMUX_PG_SYNC), in->region[ISO_R_SYNC], entries::raw,
            "fmt_isomux_put_stss(): detect index read error.");
  return w.done(c, "fmt_isomux_put_stss(): detect write fail.");
}

// The dependency box: each sample's byte, kept beside its composition
// offset.
int put_sdtp(iso_writer &w, ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t n)
{
  w.box(n + 12, "sdtp");
  w.be32(0);
  put_table(w, in, c, n, 8, page_of(c, ISOMUX_PG_CTTS), in->region[ISO_R_CTTS], entries::deps,
            "fmt_isomux_put_sdtp(): Detect index read error.");
  return w.done(c, "fmt_isomux_put_sdtp(): Detect write error");
}

// The box sizes come from the table, so the movie-box size computation has to run first, with the
// same enabled flags. The 16 bytes taken off for the inner entry are the outer header, version
// word and entry count.
int put_video_stsd(iso_writer &w, ctx_fmt_isomux_t *in, ctx_format_t *c, const isomux_tag_t *t)
{
  w.box(t[ISO_TAG_STSD].size, "stsd");
  w.be32(0);
  w.be32(1);
  w.box(t[ISO_TAG_STSD].size - 16, "avc1");
  w.be32(0);
  w.be16(0);
  w.be16(1);
  for (int i = 0; i < 4; i++)
    w.be32(0);
  w.be16(c->width);
  w.be16(c->height);
  w.be32(0x00480000u);
  w.be32(0x00480000u);
  w.be32(0);
  w.be16(1);
  char name[32] = {};
  // The compressor name is a fixed 32-byte Pascal string: the length 21, the 21 characters, then
  // zeros.
  name[0] = 21;
  memcpy(name + 1, "Vexarinth AVC encoder", 21);
  w.bytes(name, 32);
  w.be16(0x0018);
  w.be16(0xffff);
  if (t[ISO_TAG_PASP].enabled) {
    w.box(16, "pasp");
    w.be32(c->pixel_aspect[0]);
    w.be32(c->pixel_aspect[1]);
  }
  if (t[ISO_TAG_CLAP].enabled) {
    w.box(40, "clap");
    // Four fractions: the full width and height over 1, and both centre offsets 0 over 1, so
    // nothing is cropped.
    uint32_t v[8] = {c->width, 1, c->height, 1, 0, 1, 0, 1};
    for (uint32_t x : v)
      w.be32(x);
  }
  if (t[ISO_TAG_AVCC].enabled) {
    w.box(t[ISO_TAG_AVCC].size, "avcC");
    w.byte(1);
    // Byte 0 of the parameter set is its NAL header; profile, compatibility and level follow in
    // bytes 1 to 3. The set must have been captured from a key frame before this runs.
    w.byte(in->sps[1]);
    w.byte(in->sps[2]);
    w.byte(in->sps[3]);
    // The low two bits, 3, announce 4-byte sample length prefixes, and the low five bits of the
    // next byte announce one sequence parameter set. The box comes to 19 bytes plus both sets,
    // which the table's size has to equal.
    w.byte(0xff);
    w.byte(0xe1);
    w.be16(in->sps_len);
    w.bytes(in->sps, in->sps_len);
    w.byte(1);
    w.be16(in->pps_len);
    w.bytes(in->pps, in->pps_len);
  }
  if (t[ISO_TAG_BTRT].enabled) {
    w.box(20, "btrt");
    w.be32(0);
    w.be32(0);
    w.be32(0);
  }
  return w.done(c, "fmt_isomux_put_video_stsd(): Detect write error");
}

// The sound sample entry's fields after its box header, as far as the
// sample rate (16.16): version 0 or 1, 16-bit samples, the compression id.
void put_sound_entry(iso_writer &w, uint16_t version, uint32_t channels, uint16_t compression, uint32_t rate)
{
  w.be32(0);
  w.be16(0);
  w.be16(1);  // data reference
  w.be16(version);
  w.be16(0);
  w.be32(0);
  w.be16(uint16_t(channels));
  w.be16(16);
  w.be16(compression);
  w.be16(0);
  // A rate has to fit 16 bits: 48000 becomes 0xbb800000.
  w.be32(rate << 16);
}

}  // namespace

int fmt_isomux_put_video_minf(iso_ops_t o, ctx_stream_t *s, ctx_fmt_isomux_t *in, ctx_format_t *c,
                              uint32_t ref_type, uint32_t samples, uint32_t syncs)
{
  const isomux_tag_t *t = isomux_tags_of(in->kind);
  iso_writer w{o, s};
  if (t[ISO_TAG_MINF].enabled) {
    w.box(t[ISO_TAG_MINF].size, "minf");
    if (t[ISO_TAG_VMHD].enabled) {
      w.box(20, "vmhd");
      w.be32(1);
      w.be32(0);
      w.be32(0);
    }
    // Writers that take o and s work with a writer of their own, so their result must be stored in
    // w.rc to stop the boxes behind them. Those that take w leave it there themselves.
    if (w.rc >= 0 && t[ISO_TAG_DHLR].enabled)
      w.rc = fmt_isomux_put_hdlr(o, s, ref_type, 14, "\rVexarinth AVC");
    if (w.rc >= 0 && t[ISO_TAG_DINF].enabled)
      w.rc = fmt_isomux_put_dinf(o, s, ref_type);
    if (w.rc >= 0 && t[ISO_TAG_STBL].enabled) {
      // Frame duration in movie time units, multiplied in 64 bits to avoid overflow and then
      // truncated. 1001 ticks of a 60000 scale at 90000 give 1501. time_scale must not be 0.
      uint32_t delta = uint32_t(uint64_t(c->frame_tick) * c->movie_time_scale / c->time_scale);
      w.box(t[ISO_TAG_STBL].size, "stbl");
      if (t[ISO_TAG_STSD].enabled)
        put_video_stsd(w, in, c, t);
      if (w.rc >= 0 && t[ISO_TAG_STTS].enabled)
        fmt_isomux_put_stts(w, in, c, samples, delta, 0);
      if (w.rc >= 0 && t[ISO_TAG_CTTS].enabled)
        fmt_isomux_put_ctts(w, in, c, samples);
      if (w.rc >= 0 && t[ISO_TAG_STSC].enabled)
        fmt_isomux_put_stsc(w, c, 0);
      if (w.rc >= 0 && t[ISO_TAG_STSZ].enabled)
        fmt_isomux_put_stsz(w, in, c, samples, 0);
      if (w.rc >= 0 && t[ISO_TAG_STCO].enabled)
        fmt_isomux_put_stco(w, in, c, samples, 0);
      if (w.rc >= 0 && t[ISO_TAG_STSS].enabled)
        fmt_isomux_put_stss(w, in, c, syncs);
      if (w.rc >= 0 && t[ISO_TAG_SDTP].enabled)
        put_sdtp(w, in, c, samples);
      if (w.rc < 0)
        printk("fmt_isomux_put_video_stbl(): detect write error");
    }
  }
  return w.done(c, "fmt_isomux_put_video_minf(): Detect write error.");
}

int fmt_isomux_put_audio_stbl(iso_ops_t o, ctx_stream_t *s, ctx_fmt_isomux_t *in, ctx_format_t *c,
                              uint32_t frames)
{
  iso_writer w{o, s};
  // The 76 bytes are this header (8), the time table (24), the chunk map (28) and the offset
  // table's head (16). audio_stsd_size is added as it was set earlier, so it must equal the 124,
  // 68 or 102 bytes written below for the sound type.
  w.box(in->audio_stsd_size + in->audio_stsz_size + 76 + 4 * frames, "stbl");
  uint32_t ch = c->audio_channels, rate = c->audio_rate, spf = c->audio_spf;
  if (c->audio_type == ISOMUX_AUDIO_IMA) {
    // Bytes of one block: 4 header bytes per channel, which also hold the first sample, then 4
    // bits for each further sample. With 505 samples that is 256 bytes in mono and 512 in stereo.
    uint32_t b = ((spf - 1) * ch * 4) / 8 + 4 * ch;
    w.box(124, "stsd");
    w.be32(0);
    w.be32(1);
    w.be32(108);
    w.be32(0x6d730011u);
    put_sound_entry(w, 1, ch, 0xffff, rate);
    w.be32(spf);
    w.be32(b);
    w.be32(b);
    w.be32(2);
    w.box(56, "wave");
    w.box(12, "frma");
    w.be32(0x6d730011u);
    w.be32(28);
    w.be32(0x6d730011u);
    uint8_t wf[20];
    // A wave format block, little-endian unlike the boxes around it. The average byte rate is 256
    // * 8000 / 505 = 4055 for mono at 8 kHz, and 0 when there are no samples per frame, which
    // avoids a division by zero.
    put_le16(wf + 0, 0x11);
    put_le16(wf + 2, uint16_t(ch));
    put_le32(wf + 4, rate);
    put_le32(wf + 8, spf ? b * rate / spf : 0);
    put_le16(wf + 12, uint16_t(b));
    put_le16(wf + 14, 4);
    put_le16(wf + 16, 2);
    put_le16(wf + 18, uint16_t(spf));
    w.bytes(wf, 20);
    w.be32(8);
    w.be32(0);
  } else if (c->audio_type == ISOMUX_AUDIO_PCM) {
    // 16-bit samples as the audio input delivers them, little-endian,
    // channels interleaved: a version 1 sound entry without extensions.
    w.box(68, "stsd");
    w.be32(0);
    w.be32(1);
    w.box(52, "sowt");
    put_sound_entry(w, 1, ch, 0, rate);
    // Samples per packet, bytes per packet, bytes per frame and bytes per sample. The frame spans
    // all channels, so stereo gives 1, 2, 4 and 2.
    w.be32(1);
    w.be32(2);
    w.be32(2 * ch);
    w.be32(2);
  } else {
    uint32_t rate_bits = ch == 1 ? 64000 : 128000;
    w.box(102, "stsd");
    w.be32(0);
    w.be32(1);
    w.box(86, "mp4a");
    put_sound_entry(w, 0, ch, 0xfffe, rate);
    w.box(50, "esds");
    w.be32(0);
    w.byte(0x03);
    // Descriptor lengths take three bytes, the first two being empty continuation bytes. The
    // lengths nest: 0x22 covers 3 bytes of its own, the 26 of the decoder descriptor and the 5 of
    // the last one. A changed payload changes each enclosing length, and the box sizes too.
    w.be16(0x8080);
    w.byte(0x22);
    w.be16(0);
    w.byte(0);
    w.byte(0x04);
    w.be16(0x8080);
    w.byte(0x16);
    w.byte(0x40);
    w.byte(0x15);
    w.byte(0);
    w.be16(0x2000);
    w.be32(rate_bits);
    w.be32(rate_bits);
    w.byte(0x05);
    w.be16(0x8080);
    w.byte(0x05);
    // Two bytes of decoder configuration, padded with three zeros to the declared length of 5.
    w.be16(fmt_aac_audio_specific_config(rate, ch));
    w.be16(0);
    w.byte(0);
    w.byte(0x06);
    w.be16(0x8080);
    w.byte(0x01);
    w.byte(0x02);
  }
  if (w.rc < 0) {
    printk("fmt_isomux_put_audio_stsd(): Detect write error.");
    c->error = 1;
    return w.rc;
  }
  fmt_isomux_put_stts(w, in, c, frames, spf, 1);
  if (w.rc >= 0)
    fmt_isomux_put_stsc(w, c, 1);
  if (w.rc >= 0)
    fmt_isomux_put_stsz(w, in, c, frames, 1);
  if (w.rc >= 0)
    fmt_isomux_put_stco(w, in, c, frames, 1);
  return w.done(c, "fmt_isomux_put_audio_stbl(): Detect write error.");
}

int fmt_isomux_put_udta(iso_ops_t o, ctx_stream_t *s, ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  iso_writer w{o, s};
  uint32_t reserve = in->udta_reserve, thumb = c->thumb_reserve;
  // The size is fixed by the reserves, not by the items in use, so the items and the free box must
  // fill the reserve exactly. With a reserve of 64 and 40 bytes of items, the 8-byte header leaves
  // a free box of 16.
  w.box(reserve + thumb + in->maker_size, "udta");
  uint32_t used = 0;
  for (const isomux_udta_item_t &it : isomux_desc.udta) {
    if (!it.in_use)
      continue;
    w.be32(it.size + 8);
    w.be32(it.type);
    if (it.data)
      w.bytes(it.data, it.size);
    else
      w.zeros(it.size);
    used += it.size + 8;
  }
  // The space is a box of its own with a zeroed body. A reserve that is not 0 must be at least 8,
  // or the length of the body wraps.
  if (thumb) {
    w.be32(thumb);
    w.be32(0xa974686du);
    w.zeros(thumb - 8);
  }
  // maker_size must agree with the branches below: 36 bytes for the common fields, 40 when only
  // maker_extra is set, and 128 when maker_ver is set.
  w.box(in->maker_size, "VEXA");
  w.be16(c->aspect_x);
  w.be16(c->aspect_y);
  w.byte(uint8_t(c->scan_type));
  w.byte(uint8_t(c->gop_m));
  w.byte(uint8_t(c->gop_n));
  w.byte(uint8_t(c->hierarchy));
  w.be32(c->idr_interval);
  w.be32(c->frame_tick);
  w.be32(c->time_scale);
  w.be32(c->video_bitrate[1]);
  w.be32(c->video_bitrate[0]);
  if (in->maker_ver != 0) {
    w.be32(c->format_byte);
    w.zeros(86);
    w.byte(in->maker_ver);
    w.byte(in->maker_extra);
  } else if (in->maker_extra != 0) {
    w.be32(c->format_byte);
  }
  // The reserve counts the user-data box's own header. Set refuses items
  // that would leave 1 to 7 bytes, so the rest is a whole free box or none.
  if (reserve >= used + 16) {
    w.box(reserve - used - 8, "free");
    w.zeros(reserve - used - 16);
  }
  return w.done(c, "fmt_isomux_put_udta(); detect write error.");
}

int fmt_movmux_put_misc_trak(iso_ops_t o, ctx_stream_t *s, ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t ct,
                             uint32_t mt, uint32_t dur, uint32_t n, int with_dhlr, int track)
{
  const fmt_extra_track_t &x = c->extra[track];
  bool text = in->extra_style == 1;
  // The part of the size shared by all the enclosing boxes: an optional 46-byte handler, and 4
  // bytes each for the size and the offset of every sample. The constants added to d at each level
  // are the fixed boxes inside, so a change to an inner box must be carried outwards.
  uint32_t h = with_dhlr ? 46 : 0, d = h + 8 * n;
  // Behind the sound track when the movie has one.
  uint32_t id = uint32_t(track) + (in->audio_stsd_size ? 3 : 2);
  iso_writer w{o, s};
  w.box(d + (text ? 483 : 358), "trak");
  int rc = w.rc;
  if (rc >= 0)
    rc = fmt_isomux_put_tkhd(o, s, id, ct, mt, dur, 0, 0, 0, 0xffff);
  if (rc >= 0) {
    w.box(d + (text ? 383 : 258), "mdia");
    rc = w.rc;
  }
  // Extra tracks run on a 90 kHz clock whatever the movie's time scale is: 10 samples of 45000
  // ticks last 450000, or 5 seconds.
  if (rc >= 0)
    rc = fmt_isomux_put_mdhd(o, s, ct, mt, 90000, n * x.sample_duration);
  if (rc >= 0)
    rc = fmt_isomux_put_hdlr(o, s, text ? 0x74657874u : x.entry_type, 14, "\rVexarinth EXT");
  const char *minf_err = text ? "fmt_movmux_put_text_minf(): Detect write error."
                              : "fmt_movmux_put_misc_minf(): Detect write error.";
  if (rc >= 0) {
    w.box(d + (text ? 297 : 172), "minf");
    if (text) {
      w.box(76, "gmhd");
      w.box(24, "gmin");
      w.be32(0);
      w.be16(0x0040);
      w.be16(0x8000);
      w.be16(0x8000);
      w.be16(0x8000);
      w.be32(0);
      w.box(44, "text");
      static const uint8_t body[36] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    1, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0};
      w.bytes(body, sizeof body);
    }
    rc = w.rc;
    if (rc >= 0 && with_dhlr)
      rc = fmt_isomux_put_hdlr(o, s, 0x616c6973u, 14, "\rVexarinth EXT");
    if (rc >= 0)
      rc = fmt_isomux_put_dinf(o, s, 0x616c6973u);
    if (rc >= 0) {
      // A fresh writer on the same stream. It starts only after rc was found good, and its own
      // result is copied back to rc at the end.
      iso_writer b{o, s};
      if (text) {
        b.box(177 + 8 * n, "stbl");
        b.box(81, "stsd");
        b.be32(0);
        b.be32(1);
        b.box(65, "text");
        b.be32(0);
        b.be16(0);
        b.be16(1);
        b.be32(0x6000);
        b.be32(1);
        // Unused fields of the text description. With the 8-byte header, 16 bytes before them and
        // the 6 of the font name, these 35 bytes make up the entry's 65.
        b.zeros(6 + 16 + 4 + 1 + 8);
        b.bytes("Geneva", 6);
        if (b.rc < 0)
          printk("fmt_isomux_put_text_stsd(): Detect write error.");
      } else {
        b.box(128 + 8 * n, "stbl");
        b.box(32, "stsd");
        b.be32(0);
        b.be32(1);
        b.be32(16);
        b.be32(x.entry_type);
        b.be32(0);
        b.be16(0);
        b.be16(1);
        if (b.rc < 0)
          printk("fmt_isomux_put_misc_stsd(): Detect write error.");
      }
      if (b.rc >= 0)
        fmt_isomux_put_stts(b, in, c, n, x.sample_duration, 2);
      if (b.rc >= 0)
        fmt_isomux_put_stsc(b, c, 2);
      if (b.rc >= 0)
        fmt_isomux_put_stsz(b, in, c, n, 2, track);
      if (b.rc >= 0)
        fmt_isomux_put_stco(b, in, c, n, 2, track);
      if (b.rc < 0)
        printk("fmt_isomux_put_misc_stbl(): Detect write error.");
      rc = b.rc;
    }
    if (rc < 0)
      printk("%s", minf_err);
  }
  // The handler and header writers called above are not given the context, so their failures are
  // recorded in its error flag here.
  if (rc < 0) {
    printk("fmt_movmux_put_misc_trak(): Detect write error.");
    c->error = 1;
  }
  return rc;
}
