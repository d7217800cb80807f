// The MOV, MP4 and 3GP muxers over the shared core: their file-type
// headers, movie-box sizes and movie boxes, func answers, space estimate
// and operation tables.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/fmt/fmt_io.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/fmt/iso/fmt_isomux.h"
#include "mw/fmt/iso/fmt_isomux_writer.h"
#include "mw/fmt/iso/fmt_msmp4mux.h"
#include "mw/mw_sys.h"

namespace {

// Unless `short_flag` is set, a free box pads the file so that the size field of 'mdat' takes the
// last four bytes of the first cluster and its type the first four of the second. With a cluster
// of 32768 bytes and a 32-byte header the free box is 32732 bytes long and ends at 32764.
int put_header(int kind, iso_ops_t o, ctx_stream_t *s, int short_flag, const char *err)
{
  iso_writer w{o, s};
  uint32_t hl = isomux_header_len(kind);
  if (kind == ISOMUX_MOV) {
    // The box size is 8 bytes of box head plus four bytes for each word that follows, and it has
    // to agree with isomux_header_len(), from which the free box is measured.
    w.box(24, "ftyp");
    w.tag("qt  ");
    w.be32(0);
    w.tag("qt  ");
    w.be32(0);
  } else if (kind == ISOMUX_3GP) {
    w.box(32, "ftyp");
    w.tag("3gp6");
    w.be32(0);
    w.tag("3gp6");
    w.tag("3gp5");
    w.tag("3gp4");
    w.tag("avc1");
  } else {
    w.box(32, "ftyp");
    w.tag("avc1");
    w.be32(0);
    w.tag("avc1");
    w.tag("isom");
    w.be32(0);
    w.be32(0);
  }
  if (!short_flag && w.rc >= 0) {
    uint32_t c = isomux_cluster_size();
    // Below this size the unsigned lengths of the free box could wrap around to huge values.
    if (c < hl + 16) {
      printk("%s", err);
      return -1;
    }
    w.box(c - hl - 4, "free");
    w.zeros(c - hl - 12);
    // A size of 0 means in ISO files that the box runs to the end of the file.
    w.be32(0);
    w.tag("mdat");
  }
  if (w.rc < 0)
    printk("%s", err);
  return w.rc;
}

// Besides returning the total it leaves the box sizes in the tag table and the sound's table sizes
// in the instance. put_moov() writes its box heads from both, so this has to run first, with the
// same frame and sample counts.
uint32_t moov_size(int kind, ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  bool mov = kind == ISOMUX_MOV;
  isomux_tag_t *t = isomux_tags_of(kind);
  // 8 bytes for the head of 'moov' and 108 for 'mvhd', then the reserved user data and thumbnail.
  uint32_t total = 8 + 108 + in->udta_reserve + c->thumb_reserve;
  total += in->maker_size + 8;  // the maker box, the video trak head
  uint32_t frames = c->video_frames, keys = in->sync_samples;
  // A loop of its own, because the next one adds children into their parents and a later reset
  // would wipe such a sum.
  for (int i = 0; i < ISOMUX_TAGS; i++)
    t[i].size = 0;
  for (int i = 0; i < ISOMUX_TAGS; i++) {
    if (!t[i].enabled)
      continue;
    uint32_t per = 0;
    switch (i) {
    case ISO_TAG_STSZ:
    // One offset a frame means that each video frame is a chunk of its own here.
    case ISO_TAG_STCO: per = 4 * frames; break;
    case ISO_TAG_CTTS: per = 8 * frames; break;
    case ISO_TAG_SDTP: per = frames; break;
    case ISO_TAG_STSS: per = 4 * keys; break;
    // One run of 8 bytes covers frames of equal duration; with `is_2997` there is room for a run
    // per frame.
    case ISO_TAG_STTS: per = in->is_2997 ? 8 * frames : 8; break;
    case ISO_TAG_AVCC: per = in->sps_len + in->pps_len; break;
    default: break;
    }
    uint32_t sz = t[i].base_size + per;
    t[i].size += sz;
    total += sz;
    // Every ancestor up to the end mark 0xff grows by the same bytes, while `total` takes them
    // once. For 300 frames the sample sizes add 1200 bytes plus their base to each box above them.
    for (uint8_t p = t[i].parent; p != 0xff; p = t[p].parent)
      t[p].size += sz;
  }
  // A size left at 0 is what has_audio() reads as no sound track, for instance with PCM in a file
  // that is not MOV.
  in->audio_stsd_size = in->audio_stsz_size = 0;
  if (c->audio_type == ISOMUX_AUDIO_IMA) {
    in->audio_stsd_size = 124;
    in->audio_stsz_size = 20;
  } else if (c->audio_type == ISOMUX_AUDIO_AAC) {
    in->audio_stsd_size = 102;
    // AAC frames differ in length, so each has its own size entry: 100 frames make 420 bytes. The
    // 20 bytes used for the other types have no room for such entries.
    in->audio_stsz_size = 20 + 4 * c->audio_frames;
  } else if (c->audio_type == ISOMUX_AUDIO_PCM && mov) {
    in->audio_stsd_size = 68;
    in->audio_stsz_size = 20;
  }
  // The sum must match the 'trak' size that put_moov() writes. MOV is 46 bytes longer through its
  // second handler box: 32 bytes plus a name of 14.
  if (in->audio_stsd_size)
    total += (mov ? 368 : 322) + 4 * c->audio_frames + in->audio_stsd_size + in->audio_stsz_size;
  // put_moov() clamps the count in the same way, or size and content would part.
  uint32_t ne = c->extra_count < FMT_EXTRA_TRACK_MAX ? c->extra_count : FMT_EXTRA_TRACK_MAX;
  for (uint32_t i = 0; i < ne; i++)
    total += 8 * c->extra[i].samples + (in->extra_style == 1 ? 483 : 358) + (mov ? 46 : 0);
  return total;
}

bool has_audio(const ctx_fmt_isomux_t *in) { return in->audio_stsd_size != 0; }

// The boxes go out front to back with their sizes ahead of their content, so nothing is corrected
// afterwards and `size` has to be the result of moov_size() for the same state. The first failing
// step ends the work.
int put_moov(int kind, ctx_fmt_isomux_t *in, ctx_format_t *c, iso_ops_t o, ctx_stream_t *s, uint32_t size)
{
  bool mov = kind == ISOMUX_MOV;
  const char *video_err = mov ? "fmt_movmux_put_video_trak(): Detect write error."
                              : "fmt_mp4mux_put_video_trak(): Detect write error.";
  const char *moov_err = mov ? "fmt_movmux_put_moov(): Detect write error."
                             : "fmt_mp4mux_put_moov(): Detect write error.";
  uint32_t ts = c->movie_time_scale;
  // Calculated in double since the product leaves 32 bits: 300 frames of 6006 ticks at 180000 a
  // second give 600600 on a scale of 60000.
  auto vdur = uint32_t(double(ts) * c->video_frames * c->frame_tick / c->time_scale);
  uint32_t adur = 0;
  bool audio = has_audio(in);
  if (audio && c->audio_rate)
    adur = uint32_t(double(ts) * c->audio_frames * c->audio_spf / c->audio_rate);
  // The movie lasts as long as the longer of picture and sound; the extra tracks don't count.
  uint32_t mdur = vdur > adur ? vdur : adur;
  uint32_t ne = c->extra_count < FMT_EXTRA_TRACK_MAX ? c->extra_count : FMT_EXTRA_TRACK_MAX;
  // One above the number of tracks: with picture, sound and one extra track the next ID is 4.
  uint32_t next = ne + (mov ? 2 + (audio ? 1 : 0) : 1 + 1 + (audio ? 1 : 0));
  const isomux_tag_t *t = isomux_tags_of(kind);
  uint32_t ref = mov ? 0x616c6973u : 0x75726c20u;  // 'alis', 'url '
  // Prints the text of the inner level, if there is one, before that of the movie box, and marks
  // the context in error. Every failing exit has to pass through here.
  auto done = [&](int rc, const char *level) {
    if (rc < 0) {
      if (level)
        printk("%s", level);
      printk("%s", moov_err);
      c->error = 1;
    }
    return rc;
  };
  iso_writer w{o, s};
  w.box(size, "moov");
  if (w.rc < 0)
    return done(w.rc, nullptr);
  int rc = fmt_isomux_put_mvhd(o, s, ts, in->ctime, in->mtime, mdur, next);
  if (rc >= 0)
    rc = fmt_isomux_put_udta(o, s, in, c);
  if (rc < 0)
    return done(rc, nullptr);
  // The first four table entries must be the direct children of 'trak'; their sizes already hold
  // everything below them.
  w.box(8 + t[0].size + t[1].size + t[2].size + t[3].size, "trak");
  rc = w.rc;
  if (rc >= 0 && t[ISO_TAG_TKHD].enabled)
    rc = fmt_isomux_put_tkhd(o, s, 1, in->ctime, in->mtime, vdur, 0, c->width, c->height, 0);
  if (rc >= 0 && t[ISO_TAG_EDTS].enabled)
    rc = fmt_isomux_put_video_edts(o, s, c, vdur, uint32_t(c->video_frame_dur));
  if (rc >= 0 && t[ISO_TAG_TAPT].enabled)
    rc = fmt_isomux_put_tapt(o, s, c);
  if (rc >= 0 && t[ISO_TAG_MDIA].enabled) {
    iso_writer m{o, s};
    m.box(t[ISO_TAG_MDIA].size, "mdia");
    rc = m.rc;
    if (rc >= 0 && t[ISO_TAG_MDHD].enabled)
      rc = fmt_isomux_put_mdhd(o, s, in->ctime, in->mtime, ts, vdur);
    if (rc >= 0 && t[ISO_TAG_HDLR].enabled)
      rc = fmt_isomux_put_hdlr(o, s, 0x76696465u, 14, "\rVexarinth AVC");
    if (rc >= 0)
      rc = fmt_isomux_put_video_minf(o, s, in, c, ref, c->video_frames, in->sync_samples);
  }
  if (rc < 0)
    return done(rc, video_err);
  if (audio) {
    // The same variable part as in moov_size(). Each fixed number below is the one above it less
    // the boxes written in between, as 322 - 222 = 100 for the track's head and its 'tkhd'.
    uint32_t var = 4 * c->audio_frames + in->audio_stsd_size + in->audio_stsz_size;
    const char *minf_err = mov ? "fmt_movmux_put_audio_minf(): Detect write error."
                               : "fmt_mp4mux_put_audio_minf(): Detect write error.";
    const char *trak_err = mov ? "fmt_movmux_put_audio_minf(): Detect write error."
                               : "fmt_mp4mux_put_audio_trak(): Detect write error.";
    iso_writer a{o, s};
    a.box((mov ? 368 : 322) + var, "trak");
    rc = a.rc;
    if (rc >= 0)
      rc = fmt_isomux_put_tkhd(o, s, 2, in->ctime, in->mtime, adur, 0x100, 0, 0, 0);
    if (rc >= 0) {
      a.box((mov ? 268 : 222) + var, "mdia");
      rc = a.rc;
    }
    // The sound's media header counts in samples at the sound's own rate, unlike the picture's,
    // which uses the movie time scale.
    if (rc >= 0)
      rc = fmt_isomux_put_mdhd(o, s, in->ctime, in->mtime, c->audio_rate, c->audio_frames * c->audio_spf);
    if (rc >= 0)
      rc = fmt_isomux_put_hdlr(o, s, 0x736f756eu, 14, "\rVexarinth AAC");
    if (rc < 0)
      return done(rc, trak_err);
    a.box((mov ? 182 : 136) + var, "minf");
    a.box(16, "smhd");
    a.be32(0);
    a.be32(0);
    rc = a.rc;
    // This data handler is the 46 bytes by which the MOV sizes exceed the others.
    if (rc >= 0 && mov)
      rc = fmt_isomux_put_hdlr(o, s, 0x616c6973u, 14, "\rVexarinth AAC");
    if (rc >= 0)
      rc = fmt_isomux_put_dinf(o, s, ref);
    if (rc >= 0)
      rc = fmt_isomux_put_audio_stbl(o, s, in, c, c->audio_frames);
    if (rc < 0) {
      printk("%s", minf_err);
      return done(rc, trak_err);
    }
  }
  // The duration below is multiplied in 64 bits: 10 samples of 90000 ticks on a scale of 60000
  // pass through 54000000000 before the division gives 600000.
  for (uint32_t i = 0; i < ne; i++) {
    // The track's own duration: its samples at their duration in 90 kHz.
    auto xdur = uint32_t(uint64_t(c->extra[i].samples) * c->extra[i].sample_duration * ts / 90000u);
    rc = fmt_movmux_put_misc_trak(o, s, in, c, in->ctime, in->mtime, xdur, c->extra[i].samples, mov ? 1 : 0,
                                  int(i));
    if (rc < 0)
      return done(rc, nullptr);
  }
  return 0;
}

// Shared answers of the three func entries; `arg` carries an address as a 32-bit word for the
// commands that need one.
int isomux_func(const char *tag, const char *ext, uint32_t cmd, uint32_t arg)
{
  switch (cmd) {
  case MW_FMT_CHECK_FILE_NAME: {
    const uint16_t *e = fmt_get_extension(reinterpret_cast<const uint16_t *>(uintptr_t(arg)));
    if (e == nullptr)
      return -1;
    // The three letters are widened to 16 bits to match the file name's characters; the comparison
    // ignores case.
    uint16_t want[4] = {uint16_t(ext[0]), uint16_t(ext[1]), uint16_t(ext[2]), 0};
    return mw_sys_cmd_wcsicmp(e, want) == 0 ? 0 : -1;
  }
  case MW_FMT_NEED_TMP_FILE: return 0;
  case MW_FMT_NEED_COR_FILE: return -1;
  case MW_FMT_GET_CAPABILITY: return 1;
  case MW_FMT_RESERVE_ESTIMATE:
    return int(fmt_isomux_space_estimate(reinterpret_cast<const uint32_t *>(uintptr_t(arg))));
  default: break;
  }
  printk("%s no such command 0x%x", tag, unsigned(cmd));
  return -1;
}

// The operation table passes no kind, so each of these small functions binds one to the shared
// core.
int mov_init() { return fmt_isomux_init(ISOMUX_MOV); }
int mp4_init() { return fmt_isomux_init(ISOMUX_MP4); }
int gp3_init() { return fmt_isomux_init(ISOMUX_3GP); }
int mov_open(void *h) { return fmt_isomux_open(static_cast<fmt_handle_t *>(h), ISOMUX_MOV); }
int mp4_open(void *h) { return fmt_isomux_open(static_cast<fmt_handle_t *>(h), ISOMUX_MP4); }
int gp3_open(void *h) { return fmt_isomux_open(static_cast<fmt_handle_t *>(h), ISOMUX_3GP); }
int mov_close(void *h) { return fmt_isomux_close(static_cast<fmt_handle_t *>(h), ISOMUX_MOV); }
int mp4_close(void *h) { return fmt_isomux_close(static_cast<fmt_handle_t *>(h), ISOMUX_MP4); }
int gp3_close(void *h) { return fmt_isomux_close(static_cast<fmt_handle_t *>(h), ISOMUX_3GP); }

}  // namespace

int fmt_movmux_func(uint32_t cmd, uint32_t arg)
{
  return isomux_func("MOVMUX fmt_movmux_func()", "MOV", cmd, arg);
}
int fmt_mp4mux_func(uint32_t cmd, uint32_t arg)
{
  return isomux_func("MP4MUX fmt_mp4mux_func()", "MP4", cmd, arg);
}
int fmt_3gpmux_func(uint32_t cmd, uint32_t arg)
{
  return isomux_func("3GPMUX fmt_3gpmux_func()", "3GP", cmd, arg);
}

// These are the 'ftyp' sizes that put_header() writes; change both together.
uint32_t isomux_header_len(int kind) { return kind == ISOMUX_MOV ? 24 : 32; }

int fmt_movmux_put_header(iso_ops_t o, ctx_stream_t *s, int short_flag)
{
  return put_header(ISOMUX_MOV, o, s, short_flag, "fmt_movmux_put_header(): Detect write error.");
}
int fmt_mp4mux_put_header(iso_ops_t o, ctx_stream_t *s, int short_flag)
{
  return put_header(ISOMUX_MP4, o, s, short_flag, "fmt_mp4mux_put_header(): Detect write error.");
}
int fmt_3gpmux_put_header(iso_ops_t o, ctx_stream_t *s, int short_flag)
{
  return put_header(ISOMUX_3GP, o, s, short_flag, "fmt_3gpmux_put_header(): Detect write error");
}

int isomux_put_header(int kind, iso_ops_t o, ctx_stream_t *s, int short_flag)
{
  switch (kind) {
  case ISOMUX_MOV: return fmt_movmux_put_header(o, s, short_flag);
  case ISOMUX_3GP: return fmt_3gpmux_put_header(o, s, short_flag);
  default: return fmt_mp4mux_put_header(o, s, short_flag);
  }
}

uint32_t fmt_movmux_moov_size(ctx_fmt_isomux_t *in, ctx_format_t *c) { return moov_size(ISOMUX_MOV, in, c); }
uint32_t fmt_mp4mux_moov_size(ctx_fmt_isomux_t *in, ctx_format_t *c) { return moov_size(ISOMUX_MP4, in, c); }
uint32_t isomux_moov_size(int kind, ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  return kind == ISOMUX_MSMP4 ? fmt_msmp4mux_moov_size(in, c) : moov_size(kind, in, c);
}

int fmt_movmux_put_moov(ctx_fmt_isomux_t *in, ctx_format_t *c, iso_ops_t o, ctx_stream_t *s, uint32_t size)
{
  return put_moov(ISOMUX_MOV, in, c, o, s, size);
}
int fmt_mp4mux_put_moov(ctx_fmt_isomux_t *in, ctx_format_t *c, iso_ops_t o, ctx_stream_t *s, uint32_t size)
{
  return put_moov(ISOMUX_MP4, in, c, o, s, size);
}
// Any kind but MOV gets the MP4 form, with 'url ' references and the fmt_mp4mux texts, even 3GP.
int isomux_put_moov(int kind, ctx_fmt_isomux_t *in, ctx_format_t *c, iso_ops_t o, ctx_stream_t *s,
                    uint32_t size)
{
  return put_moov(kind == ISOMUX_MOV ? ISOMUX_MOV : ISOMUX_MP4, in, c, o, s, size);
}

// With rec[0] = 16384000, r is 2000; rec[9] = 8000000 gives t = 4000, and 4500 with the extra
// eighth.
uint32_t fmt_isomux_space_estimate(const uint32_t *rec)
{
  if (rec == nullptr)
    return 0;
  uint32_t r = rec[0] / 8192;
  // Keeps the divisions by `r` and rec[1] below from a zero divisor; `r` is already 0 when rec[0]
  // is under 8192.
  if (rec[8] == 0 || r == 0 || rec[1] == 0)
    return 5 * r;
  uint32_t t = rec[9] / r;
  t += t / 8;
  // Rounds to the nearest whole number: 180000 over 6006 gives 30.
  uint32_t f = (rec[2] + rec[1] / 2) / rec[1];
  // Gives 20, or 28 when rec[3] is above 1.
  uint32_t e = 8 * (rec[3] > 1 ? 2 : 1) + 12;
  uint32_t i = e * t * f + t * ((rec[7] + 512) / 1024) * 8 + 0x3800;
  return 5 * r + i / 512;
}

// The tables share set, get and process; only init, open, close and func differ by kind.
const fmt_ops_t fmt_movmux_ops = {mov_init,  fmt_isomux_set,     fmt_isomux_get, mov_open,
                                  mov_close, fmt_isomux_process, fmt_movmux_func};
const fmt_ops_t fmt_mp4mux_ops = {mp4_init,  fmt_isomux_set,     fmt_isomux_get, mp4_open,
                                  mp4_close, fmt_isomux_process, fmt_mp4mux_func};
const fmt_ops_t fmt_3gpmux_ops = {gp3_init,  fmt_isomux_set,     fmt_isomux_get, gp3_open,
                                  gp3_close, fmt_isomux_process, fmt_3gpmux_func};
