// Frame classes, extensions, time conversions, PTS keeping, AAC
// configuration bytes and the unaligned index write.
#include "mw/fmt/fmt_mux.h"

#include <stdio.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/mw_util.h"
#include "peripheral/rtc.h"

namespace {

// Gives muxers their common groundwork: sorting files by extension and frames by descriptor,
// turning frame counts and 30-bit stamps into 90 kHz time, building AAC configuration bytes, and
// handling the index file and copy buffer. What lasts between calls sits in ctx_format_t. The PTS
// update reads frames_written without advancing it and moves the base that the next call unwraps
// against, so it has to run once per frame, in order, with the count still excluding that frame.
struct ext_entry {
  const char *ext;
  int type;
  int cls;
};

// Entries must be upper case, since fmt_ext_equal folds only the file name's side. Class 0 is also
// the answer for an unknown extension, so THM and TDT can be told from one only by type.
const ext_entry EXTS[] = {
    {"MP4", 3, 1},     {"MOV", 2, 1},    {"M2TS", 0x1002, 1}, {"MTS", 0x1002, 1},
    {"TS", 0x1000, 1}, {"JPG", 5, 2},    {"PLS", 0x11, 4},    {"MPL", 0x11, 4},
    {"AC3", 0x13, 3},  {"AAC", 0x12, 3}, {"PCM", 0x14, 3},    {"MP3", 0x15, 3},
    {"WAV", 0x16, 3},  {"THM", 0x10, 0}, {"TDT", 0x18, 0},    {"AVI", 0x19, 1},
};


const ext_entry *ext_of(const uint16_t *name, bool quiet)
{
  if (name == nullptr || name[0] == 0)
    return nullptr;
  const uint16_t *ext = fmt_get_extension(name);
  if (ext == nullptr)
    return nullptr;
  for (const ext_entry &e : EXTS)
    if (fmt_ext_equal(ext, e.ext))
      return &e;
  // Silences this message only; fmt_get_extension still prints when the name has no dot.
  if (!quiet)
    printk("FMT_UNKNOWN");
  return nullptr;
}

}  // namespace

int fmt_check_frame_end(const bits_info_t *d)
{
  uint32_t type = d->size_type & 7u;
  if (type == 5 || type == 6)
    return 2;
  // All ones also has bit 31 set, so it must be tested before the bit test below or it would count
  // as class 1.
  if (d->info0 == 0xffffffffu)
    return 0;
  if (d->info0 == 0x7fffffffu || (d->info0 & 0x80000000u))
    return 1;
  return 0;
}

bool fmt_ext_equal(const uint16_t *w, const char *a)
{
  for (; *w && *a; ++w, ++a) {
    uint16_t c = *w >= 'a' && *w <= 'z' ? uint16_t(*w - 32) : *w;
    if (c != uint8_t(*a))
      return false;
  }
  return *w == 0 && *a == 0;
}

const uint16_t *fmt_get_extension(const uint16_t *name)
{
  uint32_t len = name ? mw_wcslen(name) : 0;
  if (len == 0) {
    printk("fmt_get_extension(): url length is zero");
    return nullptr;
  }
  // Index 0 is not examined, so a name whose only dot comes first has no extension. A trailing dot
  // yields an empty extension, which matches no table entry.
  for (uint32_t i = len - 1; i > 0; --i)
    if (name[i] == '.')
      return name + i + 1;
  printk("fmt_get_extension(): Cannot found entension");
  return nullptr;
}

int fmt_get_media_type_by_ext(const uint16_t *name)
{
  const ext_entry *e = ext_of(name, false);
  return e ? e->type : 0;
}

int fmt_get_media_class_by_ext(const uint16_t *name)
{
  const ext_entry *e = ext_of(name, true);
  return e ? e->cls : 0;
}

uint64_t fmt_video_frames_to_ticks(const ctx_format_t *ctx, uint32_t n)
{
  if (ctx->time_scale == 0)
    return 0;
  // The added 1 turns a zero-based frame number into its end time: with time_scale 30000 and
  // frame_tick 1001, frame 0 ends at 3003.
  return uint64_t((double(n) + 1.0) * 90000.0 * ctx->frame_tick / ctx->time_scale);
}

int64_t fmt_audio_frames_to_ticks(const ctx_format_t *ctx, uint32_t n)
{
  uint32_t r = ctx->audio_rate;
  if (r == 0)
    return 0;
  // The frame duration is kept as the exact fraction; PCM frames carry
  // 960 / 4 = 240 samples, so 90000 x 240 / R ticks each.
  uint64_t num;
  // Each numerator is 90000 times the samples per frame: 1536, 2041, 240 and, by default, 1024.
  switch (ctx->audio_type) {
  case 0x2000: num = 138240000ull; break;
  case 0x11: num = 183690000ull; break;
  case 1: num = 90000ull * 240; break;
  default: num = 92160000ull; break;
  }
  // Multiplying before dividing keeps the fraction from being lost per frame: ten default frames
  // at 44100 give 20897, not 10 x 2089.
  return int64_t(int32_t(uint32_t(uint64_t(n) * num / r)));
}

uint64_t fmt_mux_unwrap_pts(uint64_t base, uint32_t pts30)
{
  constexpr uint32_t MASK = 0x3fffffffu, HALF = 0x20000000u;
  uint32_t low = uint32_t(base) & MASK;
  pts30 &= MASK;
  // Takes the base's upper bits first, then corrects by one period. Base 0x3ffffff0 with stamp
  // 0x10 gives 0x40000010; base 0x40000010 with stamp 0x3ffffff0 goes back to 0x3ffffff0. The u >
  // MASK test keeps the subtraction from going below zero.
  uint64_t u = (base & ~uint64_t(MASK)) + pts30;
  if (pts30 < low && low - pts30 >= HALF)
    u += MASK + 1u;  // the counter wrapped
  else if (pts30 > low && pts30 - low > HALF && u > MASK)
    u -= MASK + 1u;  // a frame from before the base's wrap
  return u;
}

uint64_t fmt_mux_update_pts(ctx_format_t *ctx, uint32_t pts30)
{
  // Copied before the base moves further down, because the start offset is worked out from the old
  // one.
  uint64_t b = ctx->pts_unwrap_base;
  uint32_t m = ctx->gop_m ? ctx->gop_m : 1;
  uint64_t u = fmt_mux_unwrap_pts(b, pts30);
  ctx->last_video_pts = u;
  // Signed, because a frame may be earlier than the first PTS.
  int64_t r = int64_t(u - ctx->first_pts);
  if (ctx->halving)
    r /= 2;
  // A factor of 0 counts as not set and scales nothing, like 1.
  if (ctx->rate_factor != 1.0 && ctx->rate_factor != 0.0) {
    // Rounds the magnitude and then restores the sign, so both directions behave alike; an exact
    // half goes toward zero, as -5 x 0.5 gives -2.
    double a = double(r < 0 ? -r : r) * ctx->rate_factor;
    auto t = int64_t(a);
    if (a - double(t) > 0.5)
      t += 1;
    r = r < 0 ? -t : t;
  }
  double vdelta = ctx->video_frame_dur;
  bool field = ctx->scan_type > 1;
  if (ctx->frames_written == 0 && ctx->file_seq > 1) {
    if (ctx->start_offset_sel == 2) {
      double d = field ? 2 * vdelta : vdelta;
      if (m > 1)
        d *= 2;
      auto off = int64_t(double(int64_t(b - ctx->first_pts)) * ctx->rate_factor) + int64_t(d);
      if (field)
        off = int64_t(uint64_t(off) >> 1);
      ctx->start_offset = off;
    } else if (ctx->no_lead) {
      ctx->start_offset = 0;
    } else {
      // With m 3 and a frame duration of 3003 this is -6006.
      ctx->start_offset = -int64_t(double(m - 1) * vdelta);
    }
  }
  // The base moves once per group of m frames: for m 3 at frames 0, 3, 6 with no_lead, otherwise
  // at 2, 5, 8. Frames in between are unwrapped against the same base and must stay within half
  // the 30-bit range of it.
  if (ctx->no_lead) {
    if (ctx->frames_written % m == 0)
      ctx->pts_unwrap_base = u;
  } else if (ctx->frames_written % m == m - 1) {
    ctx->pts_unwrap_base = u;
  } else if (ctx->frames_written == 0 && ctx->file_seq == 1) {
    ctx->pts_unwrap_base = u - uint64_t(double(m + 1) * vdelta);
  }
  return uint64_t(r);
}

uint32_t fmt_aac_freq_index(uint32_t rate)
{
  static const uint32_t RATES[] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  for (uint32_t i = 0; i < sizeof RATES / sizeof RATES[0]; i++)
    if (RATES[i] == rate)
      return i + 3;
  // The table starts at index 3 because the standard's first three entries are 96000, 88200 and
  // 64000.
  return 0xff;
}

uint32_t fmt_aac_audio_specific_config(uint32_t rate, uint32_t channels)
{
  // 48000 Hz stereo gives 0x1000 | 0x180 | 0x10 = 0x1190.
  return (0x1000u | (fmt_aac_freq_index(rate) << 7) | (channels << 3)) & 0xffffu;
}

uint32_t fmt_adts_header_bytes(uint32_t rate)
{
  return (0xf940u | (fmt_aac_freq_index(rate) << 2)) & 0xffffu;
}

int32_t fmt_idxfile_write(uint32_t offset, uint32_t n, const void *buf, ctx_index_t *idx,
                          const mw_index_ops_t *ops)
{
  if (offset % 512 == 0)
    return ops->write(idx, offset, n, buf);
  void *sec = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &sec, nullptr, 512) != 0) {
    printk("Fail to get mpl, size %x", 512u);
    return -1;
  }
  uint32_t start = offset & ~511u, in = offset - start;
  // The sector is read first so that the bytes around the new data survive the rewrite.
  int32_t rc = ops->read(idx, start, 512, sec);
  if (rc < 0) {
    printk("fmt_idxfile_write(): Detect index read error");
    (void)mw_mpl_rel(MW_POOL_HEAP, sec);
    return rc;
  }
  // Offset 1000 with 100 bytes gives start 512 and in 488: 24 bytes go into this sector, the other
  // 76 are written at 1024.
  uint32_t first = n < 512 - in ? n : 512 - in;
  memcpy(static_cast<uint8_t *>(sec) + in, buf, first);
  rc = ops->write(idx, start, 512, sec);
  (void)mw_mpl_rel(MW_POOL_HEAP, sec);
  if (rc >= 0 && n > first)
    rc = ops->write(idx, start + 512, n - first, static_cast<const uint8_t *>(buf) + first);
  if (rc < 0)
    printk("fmt_idxfile_write(): Detect index write error");
  return rc;
}

int fmt_exif_datetime(char *buf)
{
  rtc_time_t t{};
  if (__rtc_get_time(&t) != 0)
    return -1;
  // The clock keeps its fields in range; the remainders only bound them.
  snprintf(buf, 20, "%.4u:%.2u:%.2u %.2u:%.2u:%.2u", unsigned(t.year) % 10000, unsigned(t.month + 1) % 100,
           unsigned(t.day) % 100, unsigned(t.hour) % 100, unsigned(t.min) % 100, unsigned(t.sec) % 100);
  return 0;
}

uint32_t fmt_mux_duration_estimate(const ctx_format_t *c, uint32_t free_kb, const char *who)
{
  // Bits per second to KB per second, a shift by 3 and by 10: 8000000 becomes 976. The floor of 1
  // below protects the divisions.
  uint32_t rate_kb = c->video_bitrate[0] >> 13;
  if (rate_kb == 0)
    rate_kb = 1;
  uint32_t limit_kb = c->size_limit & ~FMT_SIZE_LIMIT_HIT;
  uint32_t d;
  if (limit_kb == 0) {
    printk("%s(): p_movie->limit==0. Calculate the duration by freespace.", who);
    d = free_kb / rate_kb;
  } else {
    d = (limit_kb < free_kb ? limit_kb : free_kb) / rate_kb;
  }
  return d + d / 8;
}

bits_info_t *fmt_mux_next_desc(const ctx_format_t *c, uint32_t obj, uint32_t *n, int classed, uint32_t most,
                               const char *who, int *rc)
{
  // Skipping a frame advances *n, but returning one does not, so the caller must step past it. *rc
  // is written only when the result is null.
  for (uint32_t tries = 0; tries <= most; tries++, (*n)++) {
    bits_info_t *d = iavobj_peek_next_frame(obj, *n);
    if (d == nullptr) {
      printk("%s peek fail. request fno = %d", who, int(*n));
      *rc = -1;
      return nullptr;
    }
    // *n stays on the empty descriptor, so a later call looks at the same frame again.
    if ((d->size_type >> 8) == 0) {
      *rc = -2;
      return nullptr;
    }
    if (d->info1 == FMT_FRAME_TAKEN)
      continue;
    if (classed && uint32_t(fmt_check_frame_end(d)) != c->muxer_number)
      continue;
    return d;
  }
  *rc = -2;
  return nullptr;
}

int fmt_mux_take_copy_buf(ctx_format_t *c)
{
  if (c->copy_buf != nullptr)
    return 0;
  int32_t largest = mw_mpl_chk(MW_POOL_DSP);
  // Keeps 32 bytes of the block back and rounds down: 100000 gives 98304. A block under 2080 bytes
  // gives 0 and fails below.
  uint32_t size = largest > 32 ? (uint32_t(largest) - 32) & ~2047u : 0;
  if (size > 256 * 1024)
    size = 256 * 1024;
  void *aligned = nullptr, *raw = nullptr;
  if (size == 0 || mw_mpl_get(MW_POOL_DSP, &aligned, &raw, size) != 0) {
    printk("Fail to get mpl, size %x", unsigned(size));
    return -1;
  }
  // The raw pointer is the one the pool takes back; the aligned one is for use.
  c->copy_raw = raw;
  c->copy_buf = aligned;
  c->copy_size = size;
  return 0;
}

void fmt_mux_release_copy(ctx_format_t *c)
{
  if (c->copy_raw)
    (void)mw_mpl_rel(MW_POOL_DSP, c->copy_raw);
  // Clearing the pointers makes a second release do nothing and lets fmt_mux_take_copy_buf
  // allocate again.
  c->copy_raw = c->copy_buf = nullptr;
  c->copy_size = 0;
}

void fmt_mux_close_index(ctx_format_t *c)
{
  if (c->index_ops && c->index_handle && c->index_handle->inst)
    (void)c->index_ops->close(c->index_handle);
}
