// AVCHD clip information files: the entry-point map collected while a
// clip is muxed, the writer, the parser and the time search.
#include "mw/fmt/ts/fmt_avchd_cpi.h"

#include <stdio.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/fio/fio.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/ts/fmt_ts_layout.h"
#include "mw/mw_util.h"

namespace {

// Builds, reads and rewrites the binary clip information of a clip, big-endian throughout. While a
// clip is muxed, entries gather in a buffer through avchd_ep_init and avchd_ep_append, and full
// tables move to the index; avchd_cpi_write then joins them to the fixed head and the extension
// data. The readers load the whole file into a pool block, have find_map check the map's bounds
// and let each_entry rebuild full packet numbers and times from the split entries. The context's
// second stream carries this traffic, so a function that uses it must find it closed and closes it
// again. avchd_cpi_write_copy works on streams of its own instead and edits a finished file by
// name.
const uint16_t MODE_R[] = {'r', 0};
const uint16_t MODE_W[] = {'w', 0};
// slurp refuses anything shorter, so avchd_cpi_write_part checks the size it is about to produce
// against the same limit.
constexpr int64_t CPI_MIN_BYTES = 400;  // the shortest file the readers take
const uint16_t MODE_RP[] = {'r', '+', 0};

// Assembled byte by byte, so the result depends neither on the host's byte order nor on the
// alignment of p; the file's fields often start at odd offsets.
uint32_t rd32(const uint8_t *p)
{
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t rd16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }
void wr32(uint8_t *p, uint32_t v)
{
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Spills a full table of the buffer to the index.
int ep_spill(avchd_ep_map_t *ep, uint32_t *off, const uint8_t *src, uint32_t n)
{
  // A map set up without an index can hold one buffer of entries per table; the append that needs
  // more room fails here.
  if (ep->index_ops == nullptr || ep->index == nullptr) {
    printk("ERR: avchd EP map full (%u fine entries)", unsigned(ep->kcfno));
    return -1;
  }
  // The offset moves on after a successful write alone, so it marks the end of what the index
  // holds of this table.
  if (fmt_idxfile_write(*off, n, src, ep->index, ep->index_ops) < 0) {
    printk("ERR: avchd EP map spill at %u failed", unsigned(*off));
    return -1;
  }
  *off += n;
  // One flag serves both tables: once either has spilled, avchd_cpi_write moves the remainder of
  // both to the index and put_table reads both from there.
  ep->spilled = 1;
  (void)ep->index_ops->flush(ep->index);
  return 0;
}

// Writes n bytes through the second stream: false on a short write.
bool put(ctx_format_t *ctx, const void *buf, uint32_t n)
{
  return ctx->stream2_ops->write(ctx->stream2, int32_t(n), buf) == int32_t(n);
}

// A table of n bytes from the buffer, or read back from the index (offset
// off) in chunks when it spilled.
bool put_table(ctx_format_t *ctx, const avchd_ep_map_t *ep, const uint8_t *buf, uint32_t off, uint32_t n)
{
  if (!ep->spilled)
    return put(ctx, buf, n);
  // 36864 is 72 times 512, so rounding a part up to whole 512-byte units can't exceed the block. A
  // last part of 1000 bytes is read as 1024.
  const uint32_t chunk = 36864;
  void *tmp = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &tmp, nullptr, chunk) != 0)
    return false;
  bool ok = true;
  for (uint32_t done = 0; ok && done < n; done += chunk) {
    uint32_t part = n - done < chunk ? n - done : chunk;
    uint32_t whole = (part + 511) & ~511u;
    // The read may return less than the rounded size, as the index can end inside the last unit,
    // but it must cover the part. Just the part's own bytes go to the clip information.
    ok = ep->index_ops->read(ep->index, off + done, whole, tmp) >= int32_t(part) && put(ctx, tmp, part);
  }
  mw_mpl_rel(MW_POOL_HEAP, tmp);
  return ok;
}

// Appends big-endian fields at p and moves it on. There is no bounds check: the caller's array
// must hold everything written, and p minus the array's start gives the length so far.
struct cursor {
  uint8_t *p;
  void u8(uint32_t v) { *p++ = uint8_t(v); }
  void u16(uint32_t v)
  {
    u8(v >> 8);
    u8(v);
  }
  void u32(uint32_t v)
  {
    u16(v >> 16);
    u16(v);
  }
  void bytes(const void *s, uint32_t n)
  {
    memcpy(p, s, n);
    p += n;
  }
  void zeros(uint32_t n)
  {
    memset(p, 0, n);
    p += n;
  }
};

// Counts other than one and two share code 6, which avchd_cpi_parse turns back into six channels.
uint32_t audio_layout(uint32_t channels) { return channels == 1 ? 1 : channels == 2 ? 3 : 6; }
// A rate other than 48000 and 96000 gets code 5, which avchd_cpi_parse reads back as 192000.
uint32_t audio_rate_code(uint32_t rate) { return rate == 48000 ? 1 : rate == 96000 ? 4 : 5; }

// Header, ClipInfo, private block, SequenceInfo and ProgramInfo: 340 bytes.
void build_head(cursor &c, const ctx_format_t *ctx, const avchd_clip_info_t *clip, uint32_t ncoarse,
                uint32_t nfine)
{
  // Size of the two tables: 2 coarse and 100 fine entries give 416 bytes. ClipMark then starts at
  // 780: 340 bytes of head, 24 of CPI fields and the tables. ExtensionData follows its 4-byte
  // length word at 784.
  uint32_t tail = 8 * ncoarse + 4 * nfine;
  c.bytes("HDMV", 4);  // type indicator
  c.bytes("0100", 4);  // version
  c.u32(AVCHD_CPI_SEQINFO_START);
  c.u32(AVCHD_CPI_PROGINFO_START);
  c.u32(AVCHD_CPI_CPI_START);
  c.u32(364 + tail);  // ClipMark
  c.u32(368 + tail);  // ExtensionData
  c.zeros(12);
  // ClipInfo
  c.u32(176);
  c.u16(0);
  c.u8(1);   // clip_stream_type
  c.u8(1);   // application_type
  c.u32(0);  // ATC-delta flag
  // Stored in bytes per second, while ts_rate is in bits; avchd_cpi_parse multiplies by 8 again,
  // so a remainder below 8 is lost.
  c.u32(clip->ts_rate / 8);
  c.u32(clip->packets);
  c.zeros(128);
  c.u16(30);  // TS type info block
  c.u8(0x80);
  c.bytes("HDMV", 4);
  c.zeros(25);
  // Private block
  c.u8(ctx->gop_m);
  c.u8(ctx->gop_n);
  c.u8(ctx->hierarchy);
  c.u32(ctx->idr_interval);
  // Element 1 goes before element 0. avchd_cpi_parse reads them in the same order, so both places
  // must change together.
  c.u32(ctx->video_bitrate[1]);
  c.u32(ctx->video_bitrate[0]);
  c.u32(clip->ctr_after_avg);
  c.u32(ctx->video_frames);
  c.u32(ctx->audio_frames);
  c.u32(clip->ctr_first_pes);
  // Last of the private block's 32 bytes. Readers find the block by stepping back 32 from the
  // SequenceInfo, so a change of its size must reach avchd_cpi_parse and avchd_cpi_write_part too.
  c.u8(clip->ctx_byte);
  // SequenceInfo: one ATC and one STC sequence
  c.u32(22);
  c.u16(1);
  c.u32(0);  // SPN_ATC_start
  c.u8(1);   // STC sequences
  c.u8(0);   // offset_STC_id
  c.u16(TS_PID_PCR);
  c.u32(0);  // SPN_STC_start
  c.u32(clip->intime);
  c.u32(clip->outtime);
  // ProgramInfo: video and audio
  c.u32(58);
  c.u16(1);
  c.u32(0);  // SPN_program_sequence_start
  c.u16(TS_PID_PMT);
  c.u8(2);
  c.u8(0);
  c.u16(TS_PID_VIDEO);
  c.u8(21);
  c.u8(TS_STREAM_TYPE_H264);
  c.u8(avchd_video_format_code(ctx) << 4 | avchd_frame_rate_code(ctx));
  uint32_t aspect = ctx->aspect_x == 16 ? 3 : 2;
  // The caption value fills bits 7 to 1 of a 16-bit field together with the aspect code's nibble,
  // hence the mask to seven bits before the shift; the low bit stays 0.
  c.u8(aspect << 4 | (clip->closed_caption & 0x7fu) << 1);
  c.u16(0);
  c.zeros(16);
  c.u16(TS_PID_AUDIO);
  c.u8(21);
  c.u8(ctx->audio_type == TS_AUDIO_LPCM  ? TS_STREAM_TYPE_LPCM
       : ctx->audio_type == TS_AUDIO_AAC ? TS_STREAM_TYPE_AAC
                                         : TS_STREAM_TYPE_AC3);
  c.u8(audio_layout(ctx->audio_channels) << 4 | audio_rate_code(ctx->audio_rate));
  c.bytes("eng", 3);
  c.zeros(16);
}

void build_extension(cursor &c, const ctx_format_t *ctx, const avchd_clip_info_t *clip)
{
  // 90 counts what follows this word: 20 bytes of entry header and the 70-byte data block. The
  // block's start, 24, is counted from this word itself, so it is 4 more than the header's 20.
  c.u32(90);
  c.u32(24);  // data block start address
  c.u32(1);   // entries
  c.u16(0x1000);
  c.u16(0x0100);
  c.u32(24);
  c.u32(70);
  c.bytes("CLEX", 4);
  c.u32(0);
  // Distance from the CLEX tag to the second inner block: 4 for the tag, 12 for three words, 24
  // zeros and 8 for the maker block make 48. That block's length word and 18 bytes complete the
  // 70.
  c.u32(48);
  c.u32(0);
  c.zeros(24);
  c.u32(4);
  c.u16(clip->maker_id);
  c.u16(clip->maker_code);
  c.u32(18);
  static const uint8_t fixed[4] = {0, 1, 1, 0};
  c.bytes(fixed, 4);
  c.u16(TS_PID_VIDEO);
  c.u8(0x0b);
  c.u8(TS_STREAM_TYPE_H264);
  uint32_t w = ctx->width == 1920   ? 1
               : ctx->width == 1440 ? 2
               : ctx->width == 1280 ? 3
               : ctx->width == 720  ? 4
                                    : 0;
  // An unlisted width is written as 0 and printed; the file is still produced.
  if (w == 0)
    printk("out of define width. Pls tell me");
  c.u8(w);
  c.u8(0x4d);
  c.u8(0);
  c.u8(ctx->height < 720 ? 0x1e : 0x28);
  c.u32(0);
  c.u16(0);
}

// Reads the whole file into a pool block: its size, or 0 (printed).
uint32_t slurp(ctx_format_t *ctx, const uint16_t *name, uint8_t **out)
{
  *out = nullptr;
  if (ctx->stream2_ops == nullptr || ctx->stream2_ops->open(ctx->stream2, name, MODE_R) < 0) {
    printk("ERR: avchd clip information cannot be opened");
    return 0;
  }
  int64_t len = ctx->stream2_ops->getlength(ctx->stream2);
  uint32_t n = 0;
  // The upper limit of 16 MiB keeps a damaged length from asking the pool for a huge block, and it
  // makes the casts to 32 bits below exact.
  if (len >= CPI_MIN_BYTES && len < (1 << 24) &&
      mw_mpl_get(MW_POOL_HEAP, reinterpret_cast<void **>(out), nullptr, uint32_t(len)) == 0) {
    ctx->stream2_ops->seek(ctx->stream2, 0, 0);
    if (ctx->stream2_ops->read(ctx->stream2, int32_t(len), *out) == int32_t(len))
      n = uint32_t(len);
  }
  ctx->stream2_ops->close(ctx->stream2);
  // A bad length, a failed allocation and a short read all end here with the block released and
  // *out null. With a nonzero result the block belongs to the caller, who must release it to the
  // heap pool.
  if (n == 0) {
    printk("ERR: avchd clip information unreadable");
    if (*out)
      mw_mpl_rel(MW_POOL_HEAP, *out);
    *out = nullptr;
  }
  return n;
}

// The EP map of the file's first stream entry: the counts and the two
// tables, checked against the file's length. false when there is none.
struct ep_view {
  // nc and nf are the coarse and fine counts. The pointers lead into the block that slurp filled,
  // so the view must not be used after that block is released.
  uint32_t nc, nf;
  const uint8_t *coarse, *fine;
};
bool find_map(const uint8_t *f, uint32_t n, ep_view *v)
{
  if (n < 20)
    return false;
  // The word at 16 is the CPI's start. A CPI whose length word is 0 is an empty one and counts as
  // no map; the next check makes the stream entry's fixed fields readable.
  uint32_t cpi = rd32(f + 16);
  if (cpi > n || n - cpi < 4 || rd32(f + cpi) == 0)
    return false;
  if (n - cpi < 24)
    return false;
  const uint8_t *e = f + cpi + 8;  // the stream entry
  uint32_t w = rd32(e + 2);
  uint32_t w2 = rd16(e + 6);
  // The counts straddle a 32-bit and a 16-bit word: 16 bits of coarse count above the two top bits
  // of the 18-bit fine count. 70000 fine entries (0x11170) are stored as 1 in w and 0x1170 in w2.
  v->nc = (w >> 2) & 0xffffu;
  v->nf = (w & 3u) << 16 | w2;
  // The map's start is relative to the EP map, which begins 6 bytes into the CPI, behind its
  // length and type. The sum is made in 64 bits because a large value in the file would wrap in 32
  // and pass the check.
  uint64_t map64 = uint64_t(cpi) + 6 + rd32(e + 8);
  if (map64 > n || n - map64 < 4)
    return false;
  uint32_t map = uint32_t(map64);
  uint32_t fine_start = rd32(f + map);
  // The coarse entries (8 bytes each) follow the fine table's start word.
  if (uint64_t(map) + 4 + 8ull * v->nc > n || uint64_t(map) + fine_start + 4ull * v->nf > n)
    return false;
  v->coarse = f + map + 4;
  v->fine = f + map + fine_start;
  return true;
}

}  // namespace

// Starts an empty map over buf, whose coarse part comes first and whose fine part starts at
// AVCHD_EP_FINE_OFFSET. The buffer stays the caller's. ops and index may be null if the map fits
// the buffer. Otherwise fine_base must leave room in the index for the whole coarse table, which
// grows from 2048 towards it.
void avchd_ep_init(avchd_ep_map_t *ep, uint8_t *buf, const mw_index_ops_t *ops, ctx_index_t *index,
                   uint32_t fine_base)
{
  memset(ep, 0, sizeof *ep);
  ep->buf = buf;
  ep->index_ops = ops;
  ep->index = index;
  // A packet number cut to its coarse part has its low 17 bits clear, so it can't equal 1, and the
  // first append is sure to open a coarse entry.
  ep->last_coarse_pts = 1;
  ep->last_coarse_spn = 1;
  ep->coarse_off = 2048;  // behind the index header
  ep->fine_off = fine_base;
  ep->fine_base = fine_base;
}

// Sorts a size into the classes 1 to 7, which fit the fine entry's three bits. The bounds are
// exclusive: 0x1ffff bytes give 1, 0x20000 give 2, and 0x140000 or more give 7.
uint32_t avchd_ep_end_class(uint32_t bytes)
{
  static const uint32_t bound[6] = {0x20000, 0x40000, 0x60000, 0x90000, 0xe0000, 0x140000};
  for (uint32_t i = 0; i < 6; i++)
    if (bytes < bound[i])
      return i + 1;
  return 7;
}

// Splits a key picture's time and packet number between the two tables. The coarse entry holds PTS
// bits 32 to 19 and the full packet number, the fine entry PTS bits 19 to 9 and the low 17 packet
// bits. Entries must come in clip order, because the readers search and rebuild them in sequence.
// Returns -1 when a full table can't be spilled.
int avchd_ep_append(avchd_ep_map_t *ep, uint64_t pts, uint32_t spn, uint32_t end_class)
{
  uint32_t pts_c = uint32_t(pts >> 19) & 0x3fffu;
  uint32_t spn_c = spn & 0xfffe0000u;
  // A new coarse entry is due when either high part changes: every 524288 ticks of PTS, or every
  // 131072 packets. Without the packet test the low 17 bits in the fine entries would become
  // ambiguous.
  if (pts_c != ep->last_coarse_pts || spn_c != ep->last_coarse_spn) {
    if (ep->coarse_in_buf == AVCHD_EP_BUF_ENTRIES) {
      if (ep_spill(ep, &ep->coarse_off, ep->buf, AVCHD_EP_BUF_ENTRIES * 8) != 0)
        return -1;
      ep->coarse_in_buf = 0;
    }
    uint8_t *e = ep->buf + ep->coarse_in_buf * 8;
    // kcfno is still the count before this picture, so it is the index of the fine entry written
    // below, the first one that belongs to this coarse entry.
    wr32(e, (ep->kcfno & 0x3ffffu) << 14 | pts_c);  // ref_to_EP_fine_id, PTS_EP_coarse
    wr32(e + 4, spn);                               // SPN_EP_coarse
    ep->coarse_in_buf++;
    // pcfno and kcfno count the whole tables and end up in the file; the _in_buf counters restart
    // at each spill and give the position in the buffer.
    ep->pcfno++;
    ep->last_coarse_pts = pts_c;
    ep->last_coarse_spn = spn_c;
  }
  if (ep->fine_in_buf == AVCHD_EP_BUF_ENTRIES) {
    if (ep_spill(ep, &ep->fine_off, ep->buf + AVCHD_EP_FINE_OFFSET, AVCHD_EP_BUF_ENTRIES * 4) != 0)
      return -1;
    ep->fine_in_buf = 0;
  }
  // is_angle_change_point 0, I_end_position_offset, PTS_EP_fine, SPN_EP_fine
  uint32_t w = (end_class & 7u) << 28 | (uint32_t(pts >> 9) & 0x7ffu) << 17 | (spn & 0x1ffffu);
  wr32(ep->buf + AVCHD_EP_FINE_OFFSET + ep->fine_in_buf * 4, w);
  ep->fine_in_buf++;
  ep->kcfno++;
  // Keeps the packet numbers of the last two key pictures, the newest in element 0.
  ep->last_i_spn[1] = ep->last_i_spn[0];
  ep->last_i_spn[0] = spn;
  return 0;
}

// Writes the complete file for a finished map: head, CPI fields, coarse table, fine table, empty
// ClipMark, extension data. The starts in the head are computed from the map's counts, so this
// order and the sizes must match build_head. Returns -1 with ctx->error set to 2 on failure.
int avchd_cpi_write(ctx_format_t *ctx, const avchd_clip_info_t *clip, const avchd_ep_map_t *ep,
                    const uint16_t *name)
{
  if (ctx->stream2_ops == nullptr || ctx->stream2_ops->open(ctx->stream2, name, MODE_W) < 0) {
    printk("ERR: avchd clip information cannot be created");
    ctx->error = 2;
    return -1;
  }
  // The tables that spilled go to the index whole, so that they are read
  // back in one piece.
  avchd_ep_map_t m = *ep;
  bool ok = true;
  if (m.spilled) {
    // Adds what is still in the buffer behind the parts spilled before. Afterwards each table lies
    // in the index without a gap, from its base for its full count.
    ok = fmt_idxfile_write(m.coarse_off, m.coarse_in_buf * 8, m.buf, m.index, m.index_ops) >= 0 &&
         fmt_idxfile_write(m.fine_off, m.fine_in_buf * 4, m.buf + AVCHD_EP_FINE_OFFSET, m.index,
                           m.index_ops) >= 0;
  }
  uint8_t head[AVCHD_CPI_CPI_START + 24];
  cursor c{head};
  build_head(c, ctx, clip, m.pcfno, m.kcfno);
  // CPI: the EP map of the video stream
  c.u32(8 * m.pcfno + 4 * m.kcfno + 20);
  c.u16(1);  // CPI type EP map
  c.u16(1);  // one stream entry
  c.u16(TS_PID_VIDEO);
  // 10 reserved bits, EP stream type 1, coarse count (16), fine count (18)
  c.u32(1u << 18 | (m.pcfno & 0xffffu) << 2 | (m.kcfno >> 16 & 3u));
  c.u16(m.kcfno & 0xffffu);
  c.u32(14);               // map start, from the EP map
  c.u32(8 * m.pcfno + 4);  // fine-table start, from the map
  printk("startpts %d endpts  %d", int(clip->intime), int(clip->outtime));
  // After the first failure ok skips the remaining writes, but the function still runs on to the
  // close below.
  ok = ok && put(ctx, head, uint32_t(c.p - head));
  printk(" coarse number pcfno= %d", int(m.pcfno));
  // The same 2048 that avchd_ep_init gives coarse_off; the read back must start where the first
  // spill went.
  ok = ok && put_table(ctx, &m, m.buf, 2048, m.pcfno * 8);
  printk(" fine number kcfno= %d", int(m.kcfno));
  ok = ok && put_table(ctx, &m, m.buf + AVCHD_EP_FINE_OFFSET, m.fine_base, m.kcfno * 4);
  uint8_t tail[4 + AVCHD_CPI_EXTDATA_SIZE];
  cursor t{tail};
  t.u32(0);  // ClipMark
  build_extension(t, ctx, clip);
  ok = ok && put(ctx, tail, uint32_t(t.p - tail));
  if (ctx->stream2_ops->close(ctx->stream2) < 0)
    ok = false;
  if (!ok) {
    printk("ERR: avchd clip information write failed");
    ctx->error = 2;
    return -1;
  }
  return 0;
}

// Fills clip and the stream attributes of ctx from a file. clip is cleared first; a missing EP map
// is no failure and leaves fine_entries 0. Failure gives -1 and sets ctx->error to 1.
int avchd_cpi_parse(ctx_format_t *ctx, avchd_clip_info_t *clip, const uint16_t *name)
{
  uint8_t *f = nullptr;
  uint32_t n = slurp(ctx, name, &f);
  if (n == 0) {
    ctx->error = 1;
    return -1;
  }
  int rc = -1;
  // The header's fields up to byte 60 first; the sequence and program
  // starts are the file's: compared in 64 bits, so no value wraps.
  uint32_t seq = n >= 60 ? rd32(f + 8) : 0, prog = n >= 60 ? rd32(f + 12) : 0;
  ep_view v{};
  memset(clip, 0, sizeof *clip);
  // 72 is the 40-byte header plus the private block's 32 bytes, so stepping back from seq stays
  // behind the header. 26 and 62 are the sizes of the SequenceInfo and ProgramInfo that build_head
  // writes, length words included.
  if (n < 60 || memcmp(f, "HDMV", 4) != 0 || seq < 72 || uint64_t(seq) + 26 > n || uint64_t(prog) + 62 > n ||
      f[40 + 6] != 1) {
    printk("ERR: avchd clip information is not a clip");
  } else {
    clip->atc_delta = f[40 + 11] & 1;
    clip->ts_rate = rd32(f + 52) * 8;
    clip->packets = rd32(f + 56);
    // Found from the SequenceInfo backwards, since a connection entry added by
    // avchd_cpi_write_copy lengthens the ClipInfo in front of it.
    const uint8_t *pb = f + seq - 32;  // private block
    ctx->gop_m = pb[0];
    ctx->gop_n = pb[1];
    ctx->hierarchy = pb[2];
    ctx->idr_interval = rd32(pb + 3);
    ctx->video_bitrate[1] = rd32(pb + 7);
    ctx->video_bitrate[0] = rd32(pb + 11);
    clip->ctr_after_avg = rd32(pb + 15);
    ctx->video_frames = rd32(pb + 19);
    ctx->audio_frames = rd32(pb + 23);
    clip->ctr_first_pes = rd32(pb + 27);
    clip->ctx_byte = pb[31];
    const uint8_t *s = f + seq;
    clip->clip_count = s[10];
    clip->spn_stc_start = rd32(s + 14);
    clip->stc_start = rd32(s + 18);
    clip->stc_end = rd32(s + 22);
    clip->intime = clip->stc_start;
    clip->outtime = clip->stc_end;
    const uint8_t *vi = f + prog + 17;  // the first stream's coding info
    uint32_t fmt = vi[1] >> 4, rate = vi[1] & 0xf;
    static const uint16_t W[8] = {0, 720, 720, 720, 1440, 1280, 1440, 720};
    static const uint16_t H[8] = {0, 480, 576, 480, 1080, 720, 1080, 576};
    static const uint8_t SCAN[8] = {0, 2, 2, 1, 2, 1, 2, 1};
    // Code 0 and codes above 7 leave the width, height and scan type in ctx as they were.
    if (fmt < 8 && fmt) {
      ctx->width = W[fmt];
      ctx->height = H[fmt];
      ctx->scan_type = SCAN[fmt];
    }
    ctx->time_scale = 180000;
    // A rate code without a tick falls back to 3003. With the scale of 180000, a tick of 6006
    // gives 3003 units of 90 kHz per picture, so 300 pictures last 10010 ms.
    ctx->frame_tick = avchd_frame_tick_of(rate) ? avchd_frame_tick_of(rate) : 3003;
    ctx->aspect_x = (vi[2] >> 4) == 3 ? 16 : 4;
    ctx->aspect_y = (vi[2] >> 4) == 3 ? 9 : 3;
    clip->closed_caption = (vi[2] >> 1) & 0x7f;
    if (f[prog + 12] >= 2) {
      // Skips the video's 21 bytes of coding info and the audio entry's PID and length byte. The
      // stream count was tested first, as a clip with one stream has no second entry here.
      const uint8_t *ai = vi + 21 + 3;
      ctx->audio_type = ai[0] == TS_STREAM_TYPE_AC3    ? TS_AUDIO_AC3
                        : ai[0] == TS_STREAM_TYPE_LPCM ? TS_AUDIO_LPCM
                        : ai[0] == TS_STREAM_TYPE_AAC  ? TS_AUDIO_AAC
                                                       : 0;
      uint32_t lay = ai[1] >> 4, rc4 = ai[1] & 0xf;
      ctx->audio_channels = lay == 1 ? 1 : lay == 3 ? 2 : 6;
      ctx->audio_rate = rc4 == 1 ? 48000 : rc4 == 4 ? 96000 : 192000;
    }
    if (find_map(f, n, &v))
      clip->fine_entries = v.nf;
    ctx->video_frame_dur = 90000.0 * ctx->frame_tick / ctx->time_scale;
    double ms = ctx->video_frames * ctx->video_frame_dur / 90;  // the file's frame count: any value
    // Clamped before the cast, because converting a double beyond the range of uint32_t is
    // undefined.
    ctx->duration_ms = ms < double(UINT32_MAX) ? uint32_t(ms) : UINT32_MAX;
    ctx->parsed = 1;
    rc = 0;
  }
  if (rc != 0)
    ctx->error = 1;
  mw_mpl_rel(MW_POOL_HEAP, f);
  return rc;
}

namespace {

// Every fine entry of the map in order, its full SPN rebuilt from its
// coarse entry and its PTS (bits 32-9) from both: fn(index, spn, pts)
// answers false to stop.
template <typename F>
void each_entry(const ep_view &v, F fn)
{
  for (uint32_t ci = 0; ci < v.nc; ci++) {
    const uint8_t *ce = v.coarse + ci * 8;
    uint32_t first = rd32(ce) >> 14;
    // A coarse entry owns the fine entries up to the next one's reference, and the last owns the
    // rest. The references come from the file, so the loop is bounded by nf as well; a reference
    // that runs backwards yields no entries.
    uint32_t last = ci + 1 < v.nc ? rd32(ce + 8) >> 14 : v.nf;
    uint64_t pts_hi = uint64_t(rd32(ce) & 0x3fffu) << 19;
    uint32_t spn_c = rd32(ce + 4);
    uint32_t prev = spn_c;
    uint32_t hi = spn_c & 0xfffe0000u;
    for (uint32_t fi = first; fi < last && fi < v.nf; fi++) {
      uint32_t w = rd32(v.fine + fi * 4);
      uint64_t pts = pts_hi | uint64_t((w >> 17) & 0x7ffu) << 9;
      uint32_t s = hi | (w & 0x1ffffu);
      // A file may cross a 131072-packet boundary without a new coarse entry. With a coarse packet
      // number of 131000, a fine part of 100 would give 100, which is less than the one before, so
      // hi moves up and the result is 131172.
      if (s < prev) {
        printk("pts cross two range so pktcnt need adjust one more");
        hi += 0x20000u;
        s = hi | (w & 0x1ffffu);
      }
      prev = s;
      if (!fn(fi, s, pts))
        return;
    }
  }
}

}  // namespace

// Finds the key picture at or before target and returns its fine index, with its packet number in
// *spn. target must use the unit of the map's PTS. A target before the first entry gives index 0
// and the first packet number; -1 means no readable map and leaves *spn untouched.
int32_t avchd_cpi_seek_pktcnt(ctx_format_t *ctx, const uint16_t *name, uint64_t target, uint32_t *spn)
{
  uint8_t *f = nullptr;
  uint32_t n = slurp(ctx, name, &f);
  if (n == 0)
    return -1;
  ep_view v{};
  int32_t found = -1;
  if (!find_map(f, n, &v) || v.nf == 0 || v.nc == 0) {
    printk("ERR: avchd clip information holds no EP map");
  } else {
    // The last entry not later than the target wins.
    found = 0;
    uint32_t best_spn = rd32(v.coarse + 4);
    each_entry(v, [&](uint32_t fi, uint32_t s, uint64_t pts) {
      // Stopping at the first later entry relies on ascending times. Stored times are rounded down
      // to multiples of 512, so a picture at 900000 is already taken for a target of 899584.
      if (pts > target)
        return false;
      best_spn = s;
      found = int32_t(fi);
      return true;
    });
    *spn = best_spn;
  }
  mw_mpl_rel(MW_POOL_HEAP, f);
  return found;
}

// Copies up to max entries from index first on and returns how many. *total gets the map's full
// count, so a caller can go through a long map in portions: first 100 and max 50 give entries 100
// to 149. spn and pts need room for max entries; end_class may be null.
int32_t avchd_cpi_read_entries(ctx_format_t *ctx, const uint16_t *name, uint32_t first, uint32_t max,
                               uint32_t *spn, uint64_t *pts, uint32_t *total, uint8_t *end_class)
{
  uint8_t *f = nullptr;
  uint32_t n = slurp(ctx, name, &f);
  if (n == 0)
    return -1;
  ep_view v{};
  int32_t got = -1;
  if (!find_map(f, n, &v) || v.nc == 0) {
    printk("ERR: avchd clip information holds no EP map");
  } else {
    got = 0;
    *total = v.nf;
    each_entry(v, [&](uint32_t fi, uint32_t s, uint64_t p) {
      if (fi < first)
        return true;
      if (uint32_t(got) >= max)
        return false;
      spn[got] = s;
      pts[got] = p;
      if (end_class)
        end_class[got] = uint8_t(rd32(v.fine + fi * 4) >> 28 & 7u);
      got++;
      return true;
    });
  }
  mw_mpl_rel(MW_POOL_HEAP, f);
  return got;
}

// Derives the clip information of a part from its source: the head is kept with a few fields
// changed, the map is replaced by ep, and the marks and extension data are copied as they are. The
// packet numbers in ep are written as given.
int avchd_cpi_write_part(ctx_format_t *ctx, const uint16_t *src, const uint16_t *dst,
                         const avchd_cpi_part_t *part, const avchd_ep_map_t *ep)
{
  // The tables are taken straight from ep->buf below, which holds them complete just as long as
  // nothing went to the index.
  if (ep->spilled) {
    printk("ERR: avchd part map too large");
    return -1;
  }
  uint8_t *f = nullptr;
  uint32_t n = slurp(ctx, src, &f);
  if (n == 0)
    return -1;
  ep_view v{};
  uint32_t seq = n >= 60 ? rd32(f + 8) : 0, prog = n >= 60 ? rd32(f + 12) : 0,
           cpi = n >= 60 ? rd32(f + 16) : 0;
  uint32_t mark = n >= 60 ? rd32(f + 20) : 0, ext = n >= 60 ? rd32(f + 24) : 0;
  // The fields the part changes lie in the head before the CPI, apart
  // from each other (the private block behind the ClipInfo's count).
  if (n < 60 || memcmp(f, "HDMV", 4) != 0 || seq < 60 + 32 || uint64_t(seq) + 26 > cpi ||
      uint64_t(prog) + 62 > cpi || !find_map(f, n, &v) || cpi > n || mark < cpi || mark > n || ext < mark ||
      ext > n || f[seq + 10] != 1) {
    printk("ERR: avchd clip information cannot be divided");
    mw_mpl_rel(MW_POOL_HEAP, f);
    return -1;
  }
  // The head up to the CPI with the part's values, then the new map, then
  // the source's clip marks and extension data.
  uint32_t tables = 8 * ep->pcfno + 4 * ep->kcfno;
  // 4 bytes of length word and 20 of fixed fields separate the CPI's start from the tables. The
  // extension data keeps its distance from the marks, since both are copied as one piece.
  uint32_t new_mark = cpi + 4 + 20 + tables;
  if (int64_t(new_mark) + (n - mark) < CPI_MIN_BYTES) {
    printk("ERR: avchd part clip information too short");
    mw_mpl_rel(MW_POOL_HEAP, f);
    return -1;
  }
  wr32(f + 20, new_mark);
  wr32(f + 24, new_mark + (ext - mark));
  wr32(f + 56, part->packets);
  // The offsets 19 and 23 here, and 18 and 22 from the SequenceInfo, mirror the fields
  // avchd_cpi_parse reads. One time pair is changed, which is why the check above demands a single
  // STC sequence.
  uint8_t *pb = f + seq - 32;
  wr32(pb + 19, part->video_frames);
  wr32(pb + 23, part->audio_frames);
  wr32(f + seq + 18, part->intime);
  wr32(f + seq + 22, part->outtime);
  uint8_t cpi_head[24];
  cursor c{cpi_head};
  c.u32(tables + 20);
  c.u16(1);
  c.u16(1);
  c.u16(TS_PID_VIDEO);
  c.u32(1u << 18 | (ep->pcfno & 0xffffu) << 2 | (ep->kcfno >> 16 & 3u));
  c.u16(ep->kcfno & 0xffffu);
  c.u32(14);
  c.u32(8 * ep->pcfno + 4);
  // slurp has closed the source and its contents are in memory, so the second stream is free for
  // the destination.
  bool ok = ctx->stream2_ops != nullptr && ctx->stream2_ops->open(ctx->stream2, dst, MODE_W) >= 0;
  if (ok) {
    ok = put(ctx, f, cpi) && put(ctx, cpi_head, sizeof cpi_head) && put(ctx, ep->buf, ep->pcfno * 8) &&
         put(ctx, ep->buf + AVCHD_EP_FINE_OFFSET, ep->kcfno * 4) && put(ctx, f + mark, n - mark);
    if (ctx->stream2_ops->close(ctx->stream2) < 0)
      ok = false;
  }
  mw_mpl_rel(MW_POOL_HEAP, f);
  if (!ok) {
    printk("ERR: avchd part clip information write failed");
    return -1;
  }
  return 0;
}

// Puts the clip's number into the connection entry, in one of two ways chosen by where the
// SequenceInfo starts. At the writer's own position there is no entry yet, so the file is rebuilt
// 16 bytes longer; further calls find the shifted start and overwrite the five digits.
int avchd_cpi_write_copy(const uint16_t *name, uint32_t clip_number)
{
  if (clip_number < 1) {
    printk("Plist file number should be >=1");
    clip_number = 0;
  }
  char digits[8];
  // The remainder keeps the name at five digits: 12 becomes 00012 and 123456 becomes 23456. A
  // number below 1 is printed and written as 00000.
  snprintf(digits, sizeof digits, "%05u", unsigned(clip_number % 100000));
  ctx_stream_t *src = mw_stream_ctx_get();
  ctx_stream_t *dst = mw_stream_ctx_get();
  const mw_stream_ops_t *ops = &str_fio_ops;
  int rc = -1;
  uint8_t head[AVCHD_CPI_SEQINFO_START];
  if (src == nullptr || dst == nullptr || ops->open(src, name, MODE_R) < 0) {
    printk("ERR: avchd clip information copy: cannot open the source");
  } else {
    int64_t len = ops->getlength(src);
    bool ok = len >= int64_t(sizeof head) &&
              ops->read(src, int32_t(sizeof head), head) == int32_t(sizeof head);
    uint32_t seq = ok ? rd32(head + 8) : 0;
    if (ok && seq == AVCHD_CPI_SEQINFO_START) {
      // Ours: rewritten through a temporary file with the connection entry.
      uint16_t tmp[160];
      uint32_t nl = mw_wcslen(name);
      const uint16_t *dot = mw_wcsrchr(name, '.');
      // tmp holds 160 units with the terminator, and there must be a character before the dot to
      // replace.
      if (nl >= 160 || dot == nullptr || dot == name) {
        ok = false;
      } else {
        mw_wcscpy(tmp, name);
        // The last character before the dot changes, so 00012.CPI is rebuilt as 0001A.CPI beside
        // the original, with the same length.
        tmp[dot - name - 1] = 'A';
        ok = ops->open(dst, tmp, MODE_W) >= 0;
      }
      if (ok) {
        uint8_t out[AVCHD_CPI_SEQINFO_START + AVCHD_CPI_CONNECTION_SIZE];
        cursor c{out};
        c.bytes("HDMV", 4);
        c.bytes("0100", 4);
        c.u32(AVCHD_CPI_SEQINFO_START + 16);
        // The starts of ProgramInfo, CPI, ClipMark and ExtensionData each move by the 16 bytes
        // inserted in front of them.
        for (uint32_t i = 0; i < 4; i++)
          c.u32(rd32(head + 12 + 4 * i) + 16);
        c.zeros(12);
        // The former 176 bytes plus the entry: 2 and 4 for the count word and delta, 5 digits, 4
        // letters and 1 closing byte make 16.
        c.u32(192);  // ClipInfo with the connection entry
        c.u32(0x00000101);
        c.u32(1);                 // ATC-delta flag
        c.bytes(head + 52, 168);  // rate, packet count, reserved, TS type info
        c.u16(1);
        c.u32(0);  // ATC delta
        c.bytes(digits, 5);
        c.bytes("M2TS", 4);
        c.u8(0);
        c.bytes(head + 220, AVCHD_CPI_SEQINFO_START - 220);  // the private block
        ok = ops->write(dst, int32_t(c.p - out), out) == int32_t(c.p - out);
        uint8_t blk[256];
        // The head's read left the source exactly at the SequenceInfo, so the loop needs no seek;
        // nothing may move the source's position in between.
        for (int64_t at = AVCHD_CPI_SEQINFO_START; ok && at < len; at += int64_t(sizeof blk)) {
          int32_t part = len - at < int64_t(sizeof blk) ? int32_t(len - at) : int32_t(sizeof blk);
          ok = ops->read(src, part, blk) == part && ops->write(dst, part, blk) == part;
        }
        if (ops->close(dst) < 0)
          ok = false;
        // Both files are closed before the original is removed and the new one takes its name, and
        // that happens only if the whole copy succeeded.
        ops->close(src);
        // Cleared so that the cleanup at the end doesn't close or release it again.
        src = (mw_stream_ctx_release(src), nullptr);
        if (ok && ff_remove(name) == 0 && ff_rename(tmp, name) == 0)
          rc = 0;
        else
          (void)ff_remove(tmp);
      }
    } else if (ok && seq >= 10 + 5 && seq <= len) {
      // Another writer's: the connection entry's name digits in place.
      ops->close(src);
      // A copy of ours keeps the private block between the entry and the
      // SequenceInfo.
      uint32_t at = rd32(head + 40) == 192 ? 40 + 4 + 176 + 6 : seq - 10;
      if (ops->open(src, name, MODE_RP) >= 0) {
        if (ops->seek(src, at, 0) >= 0 && ops->write(src, 5, digits) == 5)
          rc = 0;
        // A failed close withdraws the success, as the digits may not have reached the file.
        if (ops->close(src) < 0)
          rc = -1;
      }
    }
    if (src)
      ops->close(src);
    if (rc != 0)
      printk("ERR: avchd clip information copy failed");
  }
  if (src)
    mw_stream_ctx_release(src);
  if (dst)
    mw_stream_ctx_release(dst);
  return rc;
}
