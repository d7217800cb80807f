// The MSMP4 file as written: the file-type box, the profile box and the
// media-data head at open; the movie box with its chunked sample tables
// and metadata boxes at close. All fields big-endian.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/fmt/fmt_io.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/iso/fmt_isomux_writer.h"
#include "mw/fmt/iso/fmt_msmp4mux.h"

namespace {

// The user type that follows "uuid" in the profile and metadata boxes.
constexpr uint8_t UUID_TAIL[12] = {0x21, 0xD2, 0x4F, 0xCE, 0xBB, 0x88, 0x69, 0x5C, 0xFA, 0xC9, 0xC7, 0x40};
// The ISO 639-2 code "und" packed as the media header wants it: three 5-bit letters, each less
// 0x60, so 21, 14 and 4 give 0x5400 + 0x1C0 + 4.
constexpr uint32_t LANG_UND = 0x55C4u;

// Writes the 24 bytes in front of the payload: box header 8, type 4, tail 12. The caller's size
// has to include them.
void uuid(iso_writer &w, uint32_t size, const char *type)
{
  w.box(size, "uuid");
  w.tag(type);
  w.bytes(UUID_TAIL, sizeof UUID_TAIL);
}

// Frame rate as the profile box gives it: 16.16 frames per second.
uint32_t profile_rate(const ctx_format_t *c)
{
  // Both figures are divided by 3 before the shift so that the scale still fits 32 bits. With
  // scale 180000 and tick 6006, 60000 << 16 fits, and dividing by 2002 gives 1964115, about 29.97
  // in 16.16; 180000 << 16 would overflow. A tick below 3 gives 0 instead of a division by zero.
  uint32_t t = c->frame_tick / 3;
  return t ? ((c->time_scale / 3) << 16) / t : 0;
}

// The four bytes of word are the first four of the avcC record: version 1, profile 0x4D, compat,
// level. The profile box takes word while the sample description takes compat and level, so a new
// case has to set them consistently.
struct video_profile {
  uint32_t word, max_rate;
  uint8_t compat, level;
};

video_profile profile_of(const ctx_format_t *c)
{
  // The height alone decides here, whatever the width; the next case needs both, and other sizes
  // fall through to the last one.
  if (c->height == 1080 || c->height == 720)
    return {0x014D0028u, 16000, 0x00, 0x28};
  if (c->width == 640 && c->height == 480)
    return {0x014D401Eu, 10000, 0x40, 0x1E};
  return {0x014D4015u, 4000, 0x40, 0x15};
}

// The size is the sum of the parts: 24 for the uuid head, 8 for the two words, 20 for FPRF, 44 for
// APRF with sound and 52 for VPRF, so 148 or 104. The header writer repeats these two totals to
// place the free box, so a field added here has to be counted there too.
int put_uuid_prof(const ctx_format_t *c, iso_writer &w)
{
  bool audio = msmp4_has_audio(c) != 0;
  uuid(w, audio ? 148 : 104, "PROF");
  w.be32(0);
  // The number of profile boxes that follow: FPRF and VPRF, plus APRF when there is sound.
  w.be32(audio ? 3 : 2);
  w.box(20, "FPRF");
  w.zeros(12);
  if (audio) {
    w.box(44, "APRF");
    w.be32(0);
    w.be32(2);
    w.tag("mp4a");
    w.be32(553);
    w.be32(0);
    w.be32(128);
    w.be32(128);
    w.be32(c->audio_rate);
    w.be32(c->audio_channels);
  }
  video_profile p = profile_of(c);
  uint32_t rate = profile_rate(c);
  w.box(52, "VPRF");
  w.be32(0);
  w.be32(1);
  w.tag("avc1");
  w.be32(p.word);
  w.be32(0x00020002u);
  w.be32(c->video_bitrate[1] >> 10);
  w.be32(p.max_rate);
  w.be32(rate);
  w.be32(rate);
  w.be32(c->width << 16 | (c->height & 0xffffu));
  w.be16(1);
  w.be16(1);
  return w.done(const_cast<ctx_format_t *>(c), "fmt_msmp4mux_put_uuid_PROF(): Detect write error.");
}

// 52 is the 24-byte uuid head and a 28-byte MTDT box. The 18 is the length of its one entry,
// counting the length field itself. Both track size functions carry this 52 as their last term.
int put_uuid_usmt(iso_writer &w, ctx_format_t *c)
{
  uuid(w, 52, "USMT");
  w.box(28, "MTDT");
  w.be16(1);
  w.be16(18);
  w.be32(10);
  w.be16(LANG_UND);
  w.be16(0);
  w.be32(1);
  w.be32(0);
  return w.done(c, "fmt_msmp4mux_put_uuid_USMT(): Detect write error.");
}

// 95 is 24 + 46 + 25, and the movie size adds the same 95 when the panorama flag is set. The inner
// lengths 36 and 15 count from their own length field to the end of the entry.
int put_uuid_panorama(iso_writer &w, ctx_format_t *c, uint32_t value)
{
  static const char TEXT[] = "360-panorama";
  uuid(w, 95, "USMT");
  w.box(46, "MTDF");
  w.be16(1);
  w.be16(36);
  w.be32(0x10010001u);
  w.be16(0x15C7);
  w.be16(1);
  // The bound takes in the terminating NUL, so 13 characters go out as 26 bytes, which the lengths
  // 36 and 46 above count on.
  for (size_t i = 0; i < sizeof TEXT; i++)
    w.be16(uint8_t(TEXT[i]));
  w.box(25, "MTDT");
  w.be16(1);
  w.be16(15);
  w.be32(0x10010001u);
  w.be16(0xD5C4);
  w.be16(0);
  w.be16(0x0100);
  w.byte(1);
  w.be16(value);
  return w.done(c, "fmt_msmp4mux_put_uuid_360adapter(): Detect write error.");
}

// The movie's figures the boxes are written from.
struct figures {
  uint32_t mt;   // media time scale
  uint32_t mul;  // 3 at tick 6006 (movie header in 90 kHz), else 1
  uint32_t vdur, adur, mdur;
  uint32_t frames, aframes, keys, chunks;
  uint32_t stsc_entries;
  uint32_t first, last;  // frames of the first and the last video chunk
};

// Whether a run of full chunks follows a shorter first chunk.
bool full_run(const figures &f, uint32_t n) { return f.first != n && (f.chunks > 2 || f.last == n); }

// Works out once what both the size functions and the box writers use, so that sizes and contents
// agree. The context's frame counts and the sync count must already be cut to what is kept.
figures figures_of(ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  figures f{};
  f.mt = c->movie_time_scale ? c->movie_time_scale : 60000;
  f.mul = c->frame_tick == 6006 ? 3 : 1;
  f.frames = c->video_frames;
  f.aframes = msmp4_has_audio(c) ? c->audio_frames : 0;
  f.keys = in->sync_samples;
  // Computed in double, since the product of scale, frames and tick soon passes 32 bits. At media
  // scale 30000, 300 frames of tick 6006 on a 180000 scale give 300300; times mul that is 900900,
  // or 10.01 s at 90 kHz.
  f.vdur = c->time_scale ? uint32_t(double(f.mt) * f.frames * c->frame_tick / c->time_scale) : 0;
  f.adur = f.aframes && c->audio_rate ? uint32_t(double(f.mt) * f.aframes * 1024 / c->audio_rate) : 0;
  f.mdur = f.vdur > f.adur ? f.vdur : f.adur;
  f.chunks = msmp4_video_chunks(c, f.frames);
  uint32_t n = c->gop_n ? c->gop_n : 1;
  if (f.chunks <= 1) {
    f.first = f.last = f.frames;
    f.stsc_entries = f.frames ? 1 : 0;
  } else {
    f.first = msmp4_first_chunk(c);
    // The chunks between the first and the last hold n frames each, so the last takes the
    // remainder. With n = 15, a first chunk of 13 and 40 frames in 3 chunks, the last has 40 - 13
    // - 15 = 12, and the table needs three entries.
    f.last = f.frames - f.first - (f.chunks - 2) * n;
    f.stsc_entries = 1 + (full_run(f, n) ? 1 : 0) + (f.last != n ? 1 : 0);
  }
  return f;
}

// An entry holds until the next one's first chunk, so a new one is needed just where the frame
// count changes. First 13, full 15 and last 12 in three chunks give (1,13), (2,15), (3,12). The
// conditions have to match those in figures_of, because the box size comes from its entry count.
int put_stsc_video(iso_writer &w, ctx_format_t *c, const figures &f)
{
  uint32_t n = c->gop_n ? c->gop_n : 1;
  w.box(16 + 12 * f.stsc_entries, "stsc");
  w.be32(0);
  w.be32(f.stsc_entries);
  auto entry = [&](uint32_t first_chunk, uint32_t per) {
    w.be32(first_chunk);
    w.be32(per);
    w.be32(1);
  };
  if (f.chunks <= 1) {
    if (f.frames)
      entry(1, f.frames);
  } else {
    entry(1, f.first);
    if (full_run(f, n))
      entry(2, n);
    if (f.last != n)
      entry(f.chunks, f.last);
  }
  return w.done(c, "fmt_msmp4mux_put_stsc_v(): Detect write error.");
}

// Sync samples from the chunk layout: 1, then every IDR period.
int put_stss(iso_writer &w, ctx_format_t *c, const figures &f)
{
  uint32_t n = c->gop_n ? c->gop_n : 1, m = c->gop_m ? c->gop_m : 1;
  uint32_t period = n * (c->idr_interval ? c->idr_interval : 1);
  w.box(16 + 4 * f.keys, "stss");
  w.be32(0);
  w.be32(f.keys);
  uint32_t k = 1;
  for (uint32_t i = 0; i < f.keys && w.rc >= 0; i++) {
    w.be32(k);
    // Without the M - 1 leading frames the first period is shorter, so the second sync sample
    // comes earlier. For a period of 15 and M = 3 the numbers run 1, 14, 29, 44.
    k = (i == 0 && c->no_lead) ? period - m + 2 : k + period;
  }
  return w.done(c, "fmt_msmp4mux_put_stss(): detect write fail.");
}

// A table of count words of region i: from its page, or from the index
// file once pages went there.
int put_words(iso_writer &w, ctx_fmt_isomux_t *in, ctx_format_t *c, int i, uint32_t count, bool offsets)
{
  // An empty table writes nothing behind its header, and after an earlier failure the index is not
  // touched.
  if (w.rc < 0 || count == 0)
    return w.rc;
  // Chunk offsets lie in the index in the machine's byte order, as the recovery reads them, unlike
  // the big-endian run and chunk table words, so they have their own writer. They were recorded
  // before clusters went in for the movie box; close and recovery set the instance's inserted
  // count before they get here.
  int r = offsets ? fmt_isomux_put_offsets(w.o, w.s, in, c, count, msmp4_page(in, c, i), *msmp4_region(in, i))
                  : fmt_isomux_put_sidx(w.o, w.s, in, c, count, msmp4_page(in, c, i), *msmp4_region(in, i));
  if (r < 0)
    w.rc = r;
  return w.rc;
}

// The second zero is the common sample size; zero means that a table of single sizes follows.
int put_stsz(iso_writer &w, ctx_fmt_isomux_t *in, ctx_format_t *c, int region, uint32_t n)
{
  w.box(20 + 4 * n, "stsz");
  w.be32(0);
  w.be32(0);
  w.be32(n);
  put_words(w, in, c, region, n, false);
  return w.done(c, "fmt_msmp4mux_put_stsz(): Detect write error.");
}

int put_stco(iso_writer &w, ctx_fmt_isomux_t *in, ctx_format_t *c, int region, uint32_t n)
{
  w.box(16 + 4 * n, "stco");
  w.be32(0);
  w.be32(n);
  put_words(w, in, c, region, n, true);
  return w.done(c, "fmt_msmp4mux_put_stco(): Detect write error.");
}

// The composition runs; the last run's count is the one the close worked
// out, so that the runs add up to the frames kept.
int put_ctts(iso_writer &w, ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  // msmp4_trim_runs must have run before this and before the movie size is taken: it sets both the
  // number of runs and the last count. Runs of 10 and 10 cut to 15 frames stay two runs, the last
  // with count 5.
  msmp4_state_t *st = msmp4_state(in);
  uint32_t n = st->now.ctts;
  w.box(16 + 8 * n, "ctts");
  w.be32(0);
  w.be32(n);
  if (n) {
    // The runs before the last go out unchanged, two words for each; the last one is put together
    // below from the worked-out count and its stored offset.
    put_words(w, in, c, MS_R_CTTS, 2 * (n - 1), false);
    uint8_t last[8] = {};
    if (w.rc >= 0) {
      uint32_t at = 8 * (n - 1);
      // Until a page has gone to the index file the whole table is in memory; afterwards the entry
      // is read back from the region.
      if (!in->flushed) {
        memcpy(last, msmp4_page(in, c, MS_R_CTTS) + at, 8);
      } else {
        // The region starts on 2 KB: an 8-byte entry never spans two sectors.
        uint8_t sector[512];
        // For run 70 the entry is 552 bytes into the region, so the sector at 512 is read and the
        // entry taken from byte 40 of it.
        uint32_t pos = *msmp4_region(in, MS_R_CTTS) + at;
        if (c->index_ops->read(c->index_handle, pos & ~511u, 512, sector) < 0) {
          printk("fmt_msmp4mux_put_ctts(): Detected index read error.");
          c->error = 1;
          w.rc = -1;
          return -1;
        }
        memcpy(last, sector + (pos & 511u), 8);
      }
    }
    w.be32(st->last_ctts_count);
    w.be32(get_be32(last + 4));
  }
  return w.done(c, "fmt_msmp4mux_put_ctts(): Detected write error.");
}

// 121 is 16 for the stsd head, 86 for the fixed part of avc1 and 19 for avcC without its parameter
// sets. The SPS and PPS lengths must already be free of their padding, which close and recovery
// subtract before they take the movie size.
int put_video_stsd(iso_writer &w, ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  uint32_t ps = in->sps_len + in->pps_len;
  video_profile p = profile_of(c);
  w.box(121 + ps, "stsd");
  w.be32(0);
  w.be32(1);
  w.box(105 + ps, "avc1");
  w.zeros(6);
  w.be16(1);
  w.be16(0);
  w.be16(0);
  w.zeros(12);
  w.be16(c->width);
  w.be16(c->height);
  w.be32(0x00480000u);
  w.be32(0x00480000u);
  w.be32(0);
  w.be16(1);
  // A Pascal string in a fixed 32-byte field: octal 012 is the length 10, and the rest of the
  // array is zero.
  static const char NAME[32] = "\012AVC Coding";
  w.bytes(NAME, 32);
  w.be16(0x18);
  w.be16(0xFFFF);
  w.box(19 + ps, "avcC");
  w.byte(1);
  w.byte(0x4D);
  w.byte(p.compat);
  w.byte(p.level);
  // The low two bits are the size of the NAL length field less one, so samples carry 4-byte
  // lengths; the low five bits of the next byte count one SPS.
  w.byte(0xFF);
  w.byte(0xE1);
  w.be16(in->sps_len);
  w.bytes(in->sps, in->sps_len);
  w.byte(1);
  w.be16(in->pps_len);
  w.bytes(in->pps, in->pps_len);
  return w.done(c, "fmt_msmp4mux_put_video_stsd(): Detect write error.");
}

// Has to equal what put_video_stbl writes, box for box: header 8, stsd, stts 24, ctts, stsc, stsz,
// stco and stss. A change to one of these writers must be made here too, or the enclosing sizes no
// longer fit.
uint32_t video_stbl_size(ctx_fmt_isomux_t *in, ctx_format_t *c, const figures &f)
{
  return 8 + 121 + in->sps_len + in->pps_len + 24 + 16 + 8 * msmp4_state(in)->now.ctts + 16 +
         12 * f.stsc_entries + 20 + 4 * f.frames + 16 + 4 * f.chunks + 16 + 4 * f.keys;
}

uint32_t audio_stbl_size(ctx_fmt_isomux_t *in, const figures &f)
{
  const msmp4_state_t *st = msmp4_state(in);
  // 175 is the fixed part: header 8, stsd 91, stts 24, and the heads of stsc 16, stsz 20 and stco
  // 16.
  return 175 + 4 * f.aframes + 4 * st->now.achunks + 12 * st->now.astsc;
}

int put_video_stbl(iso_writer &w, ctx_fmt_isomux_t *in, ctx_format_t *c, const figures &f)
{
  w.box(video_stbl_size(in, c, f), "stbl");
  put_video_stsd(w, in, c);
  // One stts run covers the video, as the frame duration is constant. Tick 6006 on a 180000 scale
  // gives 1001 at media scale 30000; the product is taken in 64 bits.
  uint32_t delta = c->time_scale ? uint32_t(uint64_t(c->frame_tick) * f.mt / c->time_scale) : 0;
  w.box(24, "stts");
  w.be32(0);
  w.be32(1);
  w.be32(f.frames);
  w.be32(delta);
  put_ctts(w, in, c);
  put_stsc_video(w, c, f);
  put_stsz(w, in, c, MS_R_VIDEO_SIZE, f.frames);
  put_stco(w, in, c, MS_R_VIDEO_OFF, f.chunks);
  put_stss(w, c, f);
  return w.done(c, "fmt_msmp4mux_put_video_stbl(): Detect write error.");
}

int put_audio_stbl(iso_writer &w, ctx_fmt_isomux_t *in, ctx_format_t *c, const figures &f)
{
  const msmp4_state_t *st = msmp4_state(in);
  w.box(audio_stbl_size(in, f), "stbl");
  w.box(91, "stsd");
  w.be32(0);
  w.be32(1);
  w.box(75, "mp4a");
  w.zeros(6);
  w.be16(1);
  w.be32(0);
  w.be32(0);
  w.be16(c->audio_channels);
  w.be16(16);
  w.be16(0);
  w.be16(0);
  // 16.16 fixed point, so the rate must be below 65536.
  w.be32(c->audio_rate << 16);
  w.box(39, "esds");
  w.be32(0);
  w.byte(3);
  // The descriptor lengths nest: 25 is 3 bytes of its own, 2 + 17 for the decoder configuration
  // and 3 for the last descriptor. The 17 is 13 bytes and the 4 of the codec-specific descriptor
  // inside it.
  w.byte(25);
  w.be16(0);
  w.byte(0);
  w.byte(4);
  w.byte(17);
  w.byte(0x40);
  w.byte(0x15);
  w.byte(0x00);
  w.be16(0x0600);
  w.be32(128000);
  w.be32(128000);
  w.byte(5);
  w.byte(2);
  // The recording's own rate and channels (0x1190 at 48 kHz stereo).
  w.be16(fmt_aac_audio_specific_config(c->audio_rate, c->audio_channels));
  w.byte(6);
  w.byte(1);
  w.byte(2);
  w.done(c, "fmt_msmp4mux_put_audio_stsd(): Detect write error.");
  w.box(24, "stts");
  w.be32(0);
  w.be32(1);
  w.be32(f.aframes);
  w.be32(1024);
  w.done(c, "fmt_msmp4mux_put_audio_stts(): Detect write error.");
  w.box(16 + 12 * st->now.astsc, "stsc");
  w.be32(0);
  w.be32(st->now.astsc);
  // Unlike the video's, these entries were collected during recording, three words each, and are
  // copied as they stand.
  put_words(w, in, c, MS_R_AUDIO_TAB, 3 * st->now.astsc, false);
  w.done(c, "fmt_msmp4mux_put_stsc(): Detect write error.");
  put_stsz(w, in, c, MS_R_AUDIO_SIZE, f.aframes);
  put_stco(w, in, c, MS_R_AUDIO_OFF, st->now.achunks);
  return w.done(c, "fmt_msmp4mux_put_audio_stbl(): Detect write error.");
}

// A track's edit list: one segment of the track's duration.
int put_elst(iso_writer &w, ctx_format_t *c, uint32_t seg, uint32_t media_time)
{
  // The segment length is in the movie's time scale but the media time in the track's own, which
  // is why callers scale only the first by mul.
  w.box(36, "edts");
  w.box(28, "elst");
  w.be32(0);
  w.be32(1);
  w.be32(seg);
  w.be32(media_time);
  w.be16(1);
  w.be16(0);
  return w.done(c, "fmt_msmp4mux_put_video_edts(): Detect write error.");
}

// The composition delay of the first frame in the media time scale, as the
// process step adds it to every offset.
uint32_t media_start(const ctx_format_t *c, uint32_t mt)
{
  // The frame duration in 90 kHz units. Without a hierarchy the delay is one frame rounded up:
  // 1501.5 becomes 1502, or 1001 at scale 60000. Otherwise it is half of M frames, cut to a whole
  // unit: M = 4 gives 3003, or 2002.
  double vdelta = isomux_vdelta(c);
  double one = c->hierarchy == 0
                   ? (vdelta == double(uint64_t(vdelta)) ? vdelta : double(uint64_t(vdelta) + 1))
                   : double(int64_t(double(c->gop_m >> 1) * vdelta));
  return uint32_t(one * mt / 90000.0);
}

uint32_t video_trak_size(ctx_fmt_isomux_t *in, ctx_format_t *c, const figures &f)
{
  // In file order: trak 8, tkhd 92, edts 36, mdia 8, mdhd 32, hdlr 52, minf 8, vmhd 20, dinf 36,
  // the sample table, and the USMT box 52.
  return 8 + 92 + 36 + 8 + 32 + 52 + 8 + 20 + 36 + video_stbl_size(in, c, f) + 52;
}

uint32_t audio_trak_size(ctx_fmt_isomux_t *in, const figures &f)
{
  return 8 + 92 + 36 + 8 + 32 + 52 + 8 + 16 + 36 + audio_stbl_size(in, f) + 52;
}

int put_video_trak(iso_writer &w, ctx_fmt_isomux_t *in, ctx_format_t *c, const figures &f)
{
  uint32_t stbl = video_stbl_size(in, c, f);
  w.box(video_trak_size(in, c, f), "trak");
  if (w.rc >= 0)
    w.rc = fmt_isomux_put_tkhd(w.o, w.s, 1, in->ctime, in->mtime, f.vdur * f.mul, 0, c->width, c->height, 0);
  put_elst(w, c, f.vdur * f.mul, media_start(c, f.mt));
  // The USMT box is left out of this sum because it follows mdia inside trak.
  w.box(8 + 32 + 52 + 8 + 20 + 36 + stbl, "mdia");
  if (w.rc >= 0)
    w.rc = fmt_msmp4mux_put_mdhd(w.o, w.s, in->ctime, in->mtime, f.mt, f.vdur);
  if (w.rc >= 0)
    w.rc = fmt_isomux_put_hdlr(w.o, w.s, 0x76696465u, 20, "Video Media Handler");
  w.box(8 + 20 + 36 + stbl, "minf");
  w.box(20, "vmhd");
  w.be32(1);
  w.be32(0);
  w.be32(0);
  if (w.rc >= 0)
    w.rc = fmt_isomux_put_dinf(w.o, w.s, 0x75726c20u);
  w.done(c, "fmt_msmp4mux_put_video_minf(): Detect write error.");
  put_video_stbl(w, in, c, f);
  put_uuid_usmt(w, c);
  return w.done(c, "fmt_msmp4mux_put_video_trak(): Detect write error.");
}

int put_audio_trak(iso_writer &w, ctx_fmt_isomux_t *in, ctx_format_t *c, const figures &f)
{
  uint32_t stbl = audio_stbl_size(in, f);
  w.box(audio_trak_size(in, f), "trak");
  if (w.rc >= 0)
    w.rc = fmt_isomux_put_tkhd(w.o, w.s, 2, in->ctime, in->mtime, f.adur * f.mul, 0x100, 0, 0, 0);
  put_elst(w, c, f.adur * f.mul, 0);
  w.box(8 + 32 + 52 + 8 + 16 + 36 + stbl, "mdia");
  // The media header counts in samples, so the duration is converted back from the movie's scale:
  // 100 frames at 48 kHz are 128000 at scale 60000 and 102400 here.
  auto dur = uint32_t(double(f.adur) * c->audio_rate / f.mt);
  if (w.rc >= 0)
    w.rc = fmt_msmp4mux_put_mdhd(w.o, w.s, in->ctime, in->mtime, c->audio_rate, dur);
  if (w.rc >= 0)
    w.rc = fmt_isomux_put_hdlr(w.o, w.s, 0x736f756eu, 20, "Sound Media Handler");
  w.box(8 + 16 + 36 + stbl, "minf");
  w.box(16, "smhd");
  w.be32(0);
  w.be32(0);
  if (w.rc >= 0)
    w.rc = fmt_isomux_put_dinf(w.o, w.s, 0x75726c20u);
  w.done(c, "fmt_msmp4mux_put_audio_minf(): Detect write error.");
  put_audio_stbl(w, in, c, f);
  put_uuid_usmt(w, c);
  return w.done(c, "fmt_msmp4mux_put_audio_trak(): Detect write error.");
}

}  // namespace

int fmt_msmp4mux_put_mdhd(iso_ops_t o, ctx_stream_t *s, uint32_t ct, uint32_t mt, uint32_t ts, uint32_t dur)
{
  return isomux_put_mdhd_lang(o, s, ct, mt, ts, dur, LANG_UND,
                              "fmt_msmp4mux_put_mdhd(): Detect write error.");
}

int fmt_msmp4mux_put_header(const ctx_format_t *c, iso_ops_t o, ctx_stream_t *s)
{
  bool audio = msmp4_has_audio(c) != 0;
  uint32_t r = msmp4_reserve(isomux_cluster_size(), audio);
  uint32_t head = 28 + (audio ? 148 : 104);
  // Leaves the free box at least its header and four bytes; a smaller reserve would make the
  // unsigned sizes below wrap around.
  if (r < head + 16) {
    printk("fmt_msmp4mux_put_header(): Detect write error.");
    return -1;
  }
  iso_writer w{o, s};
  w.box(28, "ftyp");
  w.tag("MSNV");
  w.be32(0x01320057u);
  w.tag("MSNV");
  w.tag("mp42");
  w.tag("isom");
  if (w.rc >= 0)
    w.rc = put_uuid_prof(c, w);
  // The free box stops 4 bytes short of the reserve, so the mdat size word fills its last 4 bytes
  // and the tag begins right at the cluster boundary. Clusters inserted there part the two: the
  // movie box overwrites the old size word, and a new one is written just in front of the moved
  // tag.
  w.box(r - 4 - head, "free");
  w.zeros(r - 4 - head - 8);
  // Zero means that the box runs to the end of the file; the close or a recovery writes the real
  // size.
  w.be32(0);
  w.tag("mdat");
  return w.done(const_cast<ctx_format_t *>(c), "fmt_msmp4mux_put_header(): Detect write error.");
}

// Close and recovery take this size to work out the room before they insert clusters, and
// fmt_msmp4mux_put_moov computes it again for the box header. The counts, run total and parameter
// set lengths must not change in between.
uint32_t fmt_msmp4mux_moov_size(ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  figures f = figures_of(in, c);
  uint32_t size = 8 + 108 + video_trak_size(in, c, f);
  if (msmp4_has_audio(c))
    size += audio_trak_size(in, f);
  if (msmp4_state(in)->pano_flag)
    size += 95;
  return size;
}

int fmt_msmp4mux_put_moov(ctx_fmt_isomux_t *in, ctx_format_t *c, iso_ops_t o, ctx_stream_t *s)
{
  figures f = figures_of(in, c);
  msmp4_state_t *st = msmp4_state(in);
  iso_writer w{o, s};
  w.box(fmt_msmp4mux_moov_size(in, c), "moov");
  // For tick 6006 the movie header runs at 90 kHz while the media stays at its own scale, so the
  // movie and track durations are multiplied by 3 to match.
  uint32_t ts = f.mul == 3 ? 90000 : f.mt;
  if (w.rc >= 0)
    w.rc = fmt_isomux_put_mvhd(o, s, ts, in->ctime, in->mtime, f.mdur * f.mul, 3);
  put_video_trak(w, in, c, f);
  if (msmp4_has_audio(c))
    put_audio_trak(w, in, c, f);
  if (st->pano_flag)
    put_uuid_panorama(w, c, st->pano_value);
  return w.done(c, "fmt_msmp4mux_put_moov(): Detect write error.");
}
