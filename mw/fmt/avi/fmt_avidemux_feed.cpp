// The AVI demuxer's forward feeds: pictures into the decoder's video ring
// (a GOP header ahead of each key frame, the chunk bytes as stored) and
// sound frames into the audio ring with one descriptor each, taken in file
// order so that the source reads forward; the fast forward on key frames,
// the sound again from a time, the preview picture and the end of stream.
#include "comsvc/print/printk.h"
#include "iav/iav_pts_log.h"
#include "iav/obj/iavobj.h"
#include "mw/fmt/avi/fmt_avidemux_feed.h"
#include "mw/fmt/fmt_demux.h"
#include "mw/fmt/fmt_io.h"
#include "platform/kernel/itron.h"

namespace {

const char *const IDR_READ = "AVIDEMUX feed_idr(): Detect error in read frame";
const char *const I_READ = "AVIDEMUX feed_i(): Detect error in read frame";

// Sound counts as present only with a track type, at least one frame and an index window of
// nonzero length. Forward in mode 1 and the resume ask this before they touch the audio index.
bool has_audio(const avidemux_local_t *l, const ctx_format_t *c)
{
  return c->audio_type != 0 && c->audio_frames != 0 && l->audio_win != 0;
}

// One sound frame from the source position with its descriptor.
int feed_audio(avidemux_local_t *l, ctx_format_t *c, uint32_t size, bool end)
{
  // The result is negative on failure and otherwise a set of flags, so the error test has to come
  // before FMT_AFEED_LAST is looked at.
  int rc = fmt_demux_feed_audio(c, c->stream_ops, c->stream, size, end ? 1 : 0, "AVIDEMUX");
  if (rc < 0)
    return -1;
  // The flag is set when the feed reports the last frame or when the caller closes the sound with
  // end; fmt_avidemux_resume_a() clears it again.
  if ((rc & FMT_AFEED_LAST) || end)
    l->audio_ended = 1;
  return 0;
}

bool eos_at_key(const ctx_format_t *c, uint32_t speed) { return speed == c->gop_n && c->width == 1920; }

// The frame's GOP is short: its key-frame distance is no multiple of M and
// at most N frames long, or fewer than N frames are left in the file.
bool short_gop(const avidemux_local_t *l, const ctx_format_t *c)
{
  // Key entries are frame numbers counted from 1, hence video_frames + 1 as the end after the last
  // key. With M 3 and N 15, keys 1 and 12 lie 11 apart: 11 % 3 is 2 and 11 <= 15, so the GOP is
  // short. Keys 1 and 16 lie 15 apart, a multiple of 3, and pass the first test. With 100 frames
  // and vno 90, only 10 are left, fewer than 15, so the second test makes it short.
  uint32_t a = fmt_avidemux_key(l, c, l->cur_key);
  uint32_t b = l->cur_key + 1 < l->key_frames ? fmt_avidemux_key(l, c, l->cur_key + 1) : c->video_frames + 1;
  return ((b - a) % c->gop_m != 0 && b - a <= c->gop_n) || c->video_frames - c->vno < c->gop_n;
}

}  // namespace

// Seeks only when the wanted position differs from cur, so chunks that follow each other are read
// without a seek. Reading does not move cur: after each feed the caller must set it to the chunk's
// end, or the next comparison is made against a stale position. A failed seek leaves cur alone and
// marks the context invalid, which tells the caller's return of 0 from an ordinary "nothing fed".
bool avidemux_source::go(uint32_t at, const char *who)
{
  if (at == cur)
    return true;
  int64_t rc = c->stream_ops->seek(c->stream, at, 0);
  if (rc < 0) {
    printk("%s p_source->seek fail %d", who, int(rc));
    c->invalid = 1;
    return false;
  }
  cur = at;
  return true;
}

// Finds a frame that could not fit even an empty ring; waiting for space would never end, so the
// file is marked invalid. The sum is made in 64 bits so that a huge size cannot wrap to a small
// one. Call it before avidemux_ring_full(), whose 32-bit sum relies on the size being bounded.
bool avidemux_too_big(ctx_format_t *c, uint32_t size)
{
  uint32_t ring = uint32_t(c->video_ring_limit - c->video_ring_base);
  if (uint64_t(size) + AVIDEMUX_FRAME_ROOM <= ring)
    return false;
  printk("AVIDEMUX feed(): frame %d of %d bytes never fits the video ring of %d bytes, mark as invalid.",
         int(c->vno), int(size), int(ring));
  c->invalid = 1;
  return true;
}

// A full ring is no error: the callers leave their loop with vno unchanged, so the next call tries
// the same frame again. The extra amount holds room for what must follow the picture, as
// FMT_EOS_SIZE does in fmt_avidemux_forward_idr().
bool avidemux_ring_full(const ctx_format_t *c, uint32_t size, uint32_t more)
{
  return iavobj_query_bits_space(c->video_bits) < int32_t(size + AVIDEMUX_FRAME_ROOM + more);
}

// Puts an optional GOP header and the picture in the ring, then commits both with one update of
// the write pointer. Returns that update's result, or -1; a failed read also marks the context
// invalid. The caller has already placed the source at the chunk and checked the room.
int avidemux_feed_frame(const avidemux_local_t *l, ctx_format_t *c, uint32_t size, uint64_t pts, int header,
                        int flag, const char *who)
{
  (void)l;
  uintptr_t base = uintptr_t(c->video_ring_base), limit = uintptr_t(c->video_ring_limit);
  uintptr_t from = iavobj_get_bits_wp(c->video_bits), wp = from;
  uint32_t n = size;
  if (header) {
    if (fmt_demux_feed_gop_header(c, 0, flag, c->gop_m, c->gop_n, pts) < 0)
      return -1;
    // The picture goes right behind the header, and the advance wraps at the ring's limit. The
    // header's size joins n so that the final commit covers both.
    wp = fmt_ring_ptr_advance(FMT_GOP_HEADER_SIZE, wp, base, limit);
    n += FMT_GOP_HEADER_SIZE;
  }
  uintptr_t end = wp == FMT_RING_FAIL ? FMT_RING_FAIL
                                      : fmt_read_stream(c->stream_ops, c->stream, size, wp, base, limit);
  if (end == FMT_RING_FAIL) {
    printk("%s", who);
    c->invalid = 1;
    return -1;
  }
  // The log takes the address of the last byte, and end points one past it. When the data stops
  // exactly at the limit, end has wrapped to base, so the last byte is limit - 1: in a ring from
  // 0x1000 to 0x2000, end 0x1000 gives 0x1fff.
  if (c->entropy_mode == 0)
    iav_pts_log_add(uint32_t(from), uint32_t(end == base ? limit - 1 : end - 1), uint32_t(pts));
  return iavobj_update_bits_wp(c->video_bits, n);
}

// Mode 1 checks the time stamp against the key index before feeding, so cur_key must already stand
// on this very IDR. Mode 2 skips the check and derives the header flag from the speed alone.
int avidemux_feed_idr(const avidemux_local_t *l, ctx_format_t *c, uint32_t size, uint64_t pts, int mode,
                      uint32_t speed)
{
  const double d = c->video_frame_dur;
  if (mode == 1) {
    uint64_t key = fmt_avidemux_key(l, c, l->cur_key);
    // The window runs from the key frame's nominal time to M + 1 frames later, the upper end
    // excluded. With key 31, M 3 and a duration of 3003, rel must be at least 30 * 3003 = 90090
    // and below 34 * 3003 = 102102. A pts below the base is refused separately, because the
    // unsigned rel has wrapped by then.
    auto lower = uint64_t(double(key - 1) * d), upper = uint64_t(double(key + c->gop_m) * d);
    uint64_t rel = pts - c->video_base_ts;
    if (pts < c->video_base_ts || rel < lower || rel >= upper) {
      printk("AVIDEMUX feed_idr(): pts %llu - vdts_off %llu exceeds bounding check. lower %llu, upper: %llu",
             static_cast<unsigned long long>(pts), static_cast<unsigned long long>(c->video_base_ts),
             static_cast<unsigned long long>(lower), static_cast<unsigned long long>(upper));
      printk("AVIDEMUX feed_idr(): M %u, N %u, nxt_idr_frmnum_p %u", unsigned(c->gop_m), unsigned(c->gop_n),
             unsigned(key));
      c->invalid = 1;
      return -1;
    }
  }
  int flag = mode == 2 ? speed < c->gop_n : c->gop_state == 0 && short_gop(l, c);
  return avidemux_feed_frame(l, c, size, pts, 1, flag, IDR_READ);
}

int avidemux_feed_i(const avidemux_local_t *l, ctx_format_t *c, uint32_t size, uint64_t pts, int mode,
                    uint32_t speed)
{
  if (c->gop_state == 0) {
    int flag = mode == 2 ? speed < c->gop_n : 0;
    if (short_gop(l, c))
      flag = 0;
    return avidemux_feed_frame(l, c, size, pts, 1, flag, I_READ);
  }
  bool head = mode == 1 && eos_at_key(c, speed);
  return avidemux_feed_frame(l, c, size, pts, head ? 1 : 0, 0, I_READ);
}

// Each turn of the loop feeds or passes one item: an extra track's sample, a sound frame or a
// picture, whichever lies nearest ahead in the file. Mode 1 plays with sound, mode 2 without.
// Returns the pictures fed, which may be fewer than count when a ring or queue is full, 0 with the
// context invalid after a failed seek, or -1.
int fmt_avidemux_forward(avidemux_local_t *l, ctx_format_t *c, uint32_t count, int mode, uint32_t speed)
{
  const uint32_t M = c->gop_m, total = c->video_frames;
  const mw_stream_ops_t *io = c->stream2_ops;
  ctx_stream_t *ih = c->stream2;
  if (mode != 1 && mode != 2) {
    printk("AVIDEMUX forward(): no such operation mode");
    return -1;
  }
  const bool audio = mode == 1 && has_audio(l, c);
  int64_t at = c->stream_ops->getpos(c->stream);
  // The position is asked anew on each call, since the resume and the preview seek this same
  // stream without an avidemux_source.
  avidemux_source src{c, at < 0 ? 0 : uint32_t(at)};
  if (c->vno == 0 && c->ano == 0 && c->frames_written == 0) {
    if (c->stream_ops->seek(c->stream, 0, 0) < 0) {
      printk("fmt_avidemux_forward() p_source->seek fail %d", 0);
      c->invalid = 1;
      return 0;
    }
    src.cur = 0;
    c->level_run = 0;
  }
  if (speed == 0)
    speed = 1;
  // With scan_type 2 a picture counts as two units. Both count and fed are scaled and the return
  // divides again: a count of 4 becomes 8, each picture adds 2, and the loop still ends after 4
  // pictures.
  const uint32_t per_frame = c->scan_type == 2 ? 2 : 1;
  count *= per_frame;
  uint32_t fed = 0;
  while (fed < count) {
    bool v_ok = c->video_dts != FMT_DTS_END && c->vno < total;
    bool a_ok = audio && c->audio_dts != FMT_DTS_END && c->ano < c->audio_frames;
    // The extra track whose sample lies nearest ahead, taken only when
    // strictly nearer than the picture and the sound.
    uint32_t misc = AVIDEMUX_EXTRA_MAX, mpos = 0;  // its distance ahead
    for (uint32_t i = 0; i < AVIDEMUX_EXTRA_MAX; i++) {
      uint32_t p = 0;
      if (!avidemux_misc_live(l, c, i))
        continue;
      if (avidemux_misc_pos(l, c, i, &p) < 0)
        return -1;
      // A sample behind the position (after a search) is due at once.
      p = p < src.cur ? 0 : p - src.cur;
      // On equal distances the track with the lower number stays chosen.
      if (misc == AVIDEMUX_EXTRA_MAX || p < mpos) {
        misc = i;
        mpos = p;
      }
    }
    if (!v_ok && !a_ok && misc == AVIDEMUX_EXTRA_MAX)
      break;
    // The window must hold ano before the index is read below, since ai is an offset from the
    // window's first frame.
    if (a_ok && !fmt_avidemux_in_audio_window(l, c->ano)) {
      printk("ASSERT! Miss a. off_a %d, ano %d", int(l->window_audio), int(c->ano));
      if (fmt_avidemux_load_a(l, c, io, ih) < 0 || !fmt_avidemux_in_audio_window(l, c->ano))
        return -1;
    }
    avidemux_index_t x = fmt_avidemux_index(l, c);
    uint32_t vi = c->vno - l->window_video, ai = c->ano - l->window_audio;
    uint32_t vpos = v_ok ? x.v_pos[vi] : 0, apos = a_ok ? x.a_pos[ai] : 0;
    if (misc < AVIDEMUX_EXTRA_MAX && (!v_ok || mpos < vpos - src.cur) && (!a_ok || mpos < apos - src.cur)) {
      static const avidemux_misc_msgs msg = {"fmt_avidemux_forward()",
                                             "AVIDEMUX forward(): (cpos %x + msize %x) > p_movie->fsize %x",
                                             "AVIDEMUX forward(): cannot feed misc"};
      int rc = avidemux_feed_misc(l, c, src, misc, c->extra[misc].page_entries, msg);
      if (rc < 0)
        return -1;
      if (rc == 0)
        break;  // its queue is full: the decoder takes the samples as it plays
      avidemux_misc_step(c, misc);
      continue;
    }
    if (!v_ok && !a_ok)
      break;
    // Distances are unsigned, so an item behind the position wraps to a huge value and yields to
    // one ahead. With cur 1000, sound at 900 is 4294967196 away and a picture at 1500 only 500, so
    // the picture goes first. A tie goes to the sound.
    bool take_audio = a_ok && (!v_ok || apos - src.cur <= vpos - src.cur);
    if (take_audio) {
      uint32_t size = x.a_size[ai];
      if (iavobj_get_avail_desc(c->audio_bits) < 0 || iavobj_get_desc_wp(c->audio_bits) == 0xffffffffu ||
          iavobj_query_bits_space(c->audio_bits) < int32_t(size))
        break;  // no descriptor or no room free: the decoder frees them as it plays
      if (uint64_t(apos) + size > c->file_length) {
        printk("AVIDEMUX forward(): cpos %d + asize %d > fsize %d. ano %d", int(apos), int(size),
               int(c->file_length), int(c->ano));
        return -1;
      }
      if (!src.go(apos, "fmt_avidemux_forward()"))
        return 0;
      if (feed_audio(l, c, size, false) < 0) {
        printk("AVIDEMUX forward(): cannot feed audio");
        return -1;
      }
      src.cur = apos + size;
      fmt_demux_audio_step(c);
      continue;
    }
    uint32_t size = fmt_avidemux_v_size(&x, vi), type = fmt_avidemux_v_type(&x, vi);
    uint32_t level = fmt_avidemux_v_level(&x, vi);
    uint64_t pts = fmt_avidemux_v_pts(&x, vi);
    if (avidemux_too_big(c, size))
      return -1;
    if (avidemux_ring_full(c, size, 0))
      break;  // the decoder frees the ring as it plays
    if (uint64_t(vpos) + size > c->file_length) {
      printk("AVIDEMUX forward(): cpos %d + vsize %d > fsize %d. vno %d", int(vpos), int(size),
             int(c->file_length), int(c->vno));
      return -1;
    }
    // Counts the frames in a row with a nonzero level: levels 0, 2, 2, 0 give 0, 1, 2, 0. It
    // stands after the ring test so that a frame tried again is not counted twice.
    c->level_run = level == 0 ? 0 : uint8_t(c->level_run + 1);
    bool feed = false;
    if (type == AVIDEMUX_IDR) {
      // Moves to the next key entry once the current one lies behind vno. With keys 1 and 31 and
      // vno 30, entry 0 means frame 0, which is behind, so cur_key becomes 1, this IDR's own
      // entry. The time check and short_gop() depend on this being done first.
      l->cur_key = fmt_avidemux_key(l, c, l->cur_key) - 1 < c->vno ? l->cur_key + 1 : l->cur_key;
      if (!src.go(vpos, "fmt_avidemux_forward()"))
        return 0;
      if (avidemux_feed_idr(l, c, size, pts, 1, speed) < 0) {
        printk("AVIDEMUX forward(): cannot feed idr");
        return -1;
      }
      feed = true;
      // State 0 means no key frame yet, 1 that only the first was fed, 2 that the run is
      // established.
      c->gop_state = c->gop_state == 0 ? 1 : 2;
      if (eos_at_key(c, speed))
        (void)fmt_demux_feed_eos(c);
    } else if (type == AVIDEMUX_I) {
      if (speed <= c->gop_n) {
        if (!src.go(vpos, "fmt_avidemux_forward()"))
          return 0;
        if (avidemux_feed_i(l, c, size, pts, 1, speed) < 0) {
          printk("AVIDEMUX forward(): cannot feed i");
          return -1;
        }
        feed = true;
        if (c->gop_state == 0)
          c->gop_state = 1;
        if (eos_at_key(c, speed))
          (void)fmt_demux_feed_eos(c);
      }
    } else if (type == AVIDEMUX_P || type == AVIDEMUX_B) {
      bool is_p = type == AVIDEMUX_P;
      if (is_p && c->gop_state == 1 && level == 0)
        c->gop_state = 2;
      // After a start in mid-file, B frames next to the first key frame may refer to pictures that
      // were not fed. They are dropped until a level 0 P or a second IDR sets state 2: of I B B P,
      // the two Bs are skipped and the P and what follows may pass. The file's first M frames are
      // exempt, having nothing before them.
      bool candidate = c->gop_state == 2 || c->vno < M;
      if (candidate && fmt_demux_speed_passes(c, level, speed)) {
        if (!src.go(vpos, "fmt_avidemux_forward()"))
          return 0;
        if (avidemux_feed_frame(l, c, size, pts, 0, 0, "AVIDEMUX feed_p_b(): Detect error in read frame") <
            0) {
          printk(is_p ? "AVIDEMUX forward(): cannot feed p" : "AVIDEMUX forward(): cannot feed b");
          return -1;
        }
        feed = true;
      }
    } else {
      printk("AVIDEMUX forward(): no such frame type %d", int(type));
    }
    // A skipped frame leaves cur where it was, so the next go() sees the gap and seeks across it.
    if (feed) {
      src.cur = vpos + size;
      fed += per_frame;
      c->frames_written++;
    }
    c->vno++;
    if (c->vno >= total) {
      if (c->play_mode == 0 || c->play_mode == 3)
        (void)fmt_demux_feed_eos(c);
      c->video_dts = FMT_DTS_END;
      printk("AVIDEMUX forward(): video end, vno %d", int(c->vno));
      // Mode 2 feeds no sound, so nothing else would end the sound's time here.
      if (mode == 2 && c->audio_dts != FMT_DTS_END) {
        c->audio_dts = FMT_DTS_END;
        printk("AVIDEMUX forward(): AVIDEMUX_FORWARD_V, audio end, ano %d", int(c->ano));
      }
    } else if (!fmt_avidemux_in_window(l, c, c->vno)) {
      // The IDR step can leave cur_key one past the last entry, so it is brought back before it is
      // used to match and load.
      l->cur_key = l->cur_key < l->key_frames ? l->cur_key : l->key_frames - 1;
      (void)fmt_avidemux_match_k_v(l, c, io, ih, 0);
      if (fmt_avidemux_fw_load_v(l, c, io, ih) < 0) {
        printk("AVIDEMUX forward(): Cannot fw load v");
        return -1;
      }
    }
  }
  return int(fed / per_frame);
}

int fmt_avidemux_forward_idr(avidemux_local_t *l, ctx_format_t *c, uint32_t count, uint32_t speed)
{
  const uint32_t total = c->video_frames;
  const mw_stream_ops_t *io = c->stream2_ops;
  ctx_stream_t *ih = c->stream2;
  // The number of IDRs per picture shown: speed 60 with N 30 and an idr_interval of 1 gives 2. A
  // lower speed than N * idr_interval gives 0, which is refused because the gap is a divisor
  // below.
  uint32_t jump_gap = speed / (uint32_t(c->gop_n) * c->idr_interval);
  if (jump_gap == 0) {
    printk("fmt_avidemux_forward_idr(): jump_gap == 0!!");
    c->invalid = 1;
    return -1;
  }
  int64_t at = c->stream_ops->getpos(c->stream);
  avidemux_source src{c, at < 0 ? 0 : uint32_t(at)};
  uint32_t fed = 0;
  while (fed < count && c->video_dts != FMT_DTS_END && c->vno < total) {
    avidemux_index_t x = fmt_avidemux_index(l, c);
    uint32_t i = c->vno - l->window_video;
    if (fmt_avidemux_v_type(&x, i) == AVIDEMUX_IDR) {
      l->cur_key = fmt_avidemux_key(l, c, l->cur_key) - 1 < c->vno ? l->cur_key + 1 : l->cur_key;
      if (c->gop_state == 0) {
        uint32_t size = fmt_avidemux_v_size(&x, i), vpos = x.v_pos[i];
        if (avidemux_too_big(c, size))
          return -1;
        if (avidemux_ring_full(c, size, FMT_EOS_SIZE))
          break;
        if (uint64_t(vpos) + size > c->file_length) {
          printk("AVIDEMUX forward idr(): (cpos %x + vsize %x) > p_movie->fsize %x", unsigned(vpos),
                 unsigned(size), unsigned(c->file_length));
          return -1;
        }
        if (!src.go(vpos, "fmt_avidemux_forward_idr()"))
          return 0;
        if (avidemux_feed_idr(l, c, size, fmt_avidemux_v_pts(&x, i), 2, speed) < 0) {
          printk("AVIDEMUX forward(): cannot feed idr");
          return -1;
        }
        (void)fmt_demux_feed_eos(c);
        src.cur = vpos + size;
        fed++;
        static const avidemux_misc_msgs msg = {
            "fmt_avidemux_forward_idr()", "AVIDEMUX forward idr(): (cpos %x + msize %x) > p_movie->fsize %x",
            "AVIDEMUX forward idr(): cannot feed misc"};
        if (avidemux_feed_misc_at(l, c, src, c->vno, msg) < 0)
          return -1;
      }
      // Here gop_state counts IDRs modulo the gap, and only those met at 0 are fed: a gap of 2
      // takes the first, third and fifth. A full ring breaks off before this step, so the IDR is
      // still due on the next call.
      c->gop_state = uint8_t((c->gop_state + 1) % jump_gap);
    }
    c->vno++;
    if (c->vno >= total) {
      // This path feeds no sound, so both times end together.
      c->video_dts = c->audio_dts = FMT_DTS_END;
      printk("AVIDEMUX fw_chk_eos(): video end, vno %d", int(c->vno));
    } else if (!fmt_avidemux_in_window(l, c, c->vno)) {
      (void)fmt_avidemux_match_k_v(l, c, io, ih, 0);
      if (fmt_avidemux_fw_load_v(l, c, io, ih) < 0) {
        printk("AVIDEMUX fw_chk_eos(): cannot fw load v");
        return -1;
      }
    }
  }
  return int(fed);
}

// Feeds sound alone, from the frame found for time t up to and including frame e. A full ring or a
// lack of descriptors also returns 0, so 0 does not mean that e was reached.
int fmt_avidemux_resume_a(avidemux_local_t *l, ctx_format_t *c, uint64_t t)
{
  if (!has_audio(l, c))
    return 0;
  l->audio_ended = 0;
  uint32_t e = fmt_demux_resume_a_start(c, t, "AVIDEMUX");
  while (c->ano <= e && c->audio_dts != FMT_DTS_END) {
    if (!fmt_avidemux_in_audio_window(l, c->ano)) {
      printk("AVIDEMUX resume_a(): Miss a. off_a %d, ano %d, vno %d. Reload a&v", int(l->window_audio),
             int(c->ano), int(c->vno));
      if (fmt_avidemux_load_a(l, c, c->stream2_ops, c->stream2) < 0 ||
          !fmt_avidemux_in_audio_window(l, c->ano)) {
        printk("fmt_avidemux_resume_a(): cannot fw load v");
        return -1;
      }
    }
    avidemux_index_t x = fmt_avidemux_index(l, c);
    uint32_t i = c->ano - l->window_audio, size = x.a_size[i], at = x.a_pos[i];
    if (iavobj_get_desc_wp(c->audio_bits) == 0xffffffffu ||
        iavobj_query_bits_space(c->audio_bits) < int32_t(size))
      break;  // no descriptor or no room free: the demux task comes again
    if (uint64_t(at) + size > c->file_length) {
      printk("AVIDEMUX forward(): (cpos %x + asize %x) > p_movie->fsize %x", unsigned(at), unsigned(size),
             unsigned(c->file_length));
      return -1;
    }
    int64_t rc = c->stream_ops->seek(c->stream, at, 0);
    if (rc < 0) {
      printk("fmt_avidemux_resume_a() p_source->seek fail %d", int(rc));
      c->invalid = 1;
      return 0;
    }
    if (feed_audio(l, c, size, false) < 0) {
      printk("AVIDEMUX fmt_avidemux_resume_a(): cannot feed audio");
      return -1;
    }
    // The step comes only after a successful feed, so a frame that found no room stays the current
    // one.
    fmt_demux_audio_step(c);
  }
  return 0;
}

// Writes one picture for the preview: UINT64_MAX hands over to the shared thumbnail feed, 0 takes
// the first picture's stored place, and another time searches the index. The failures of the
// latter two return -1.
int fmt_avidemux_thumb(avidemux_local_t *l, ctx_format_t *c, uint64_t t)
{
  if (t == UINT64_MAX)
    return fmt_demux_feed_thumb(c, c->stream_ops, c->stream);
  uint32_t size = l->first_size, pos = l->first_pos;
  if (t != 0) {
    if (c->index_mem == nullptr) {
      // With no index loaded yet, the frame number is estimated from the time to choose the window
      // to load: 90090 past the base at 3003 per frame gives 30. The signed cast turns a time
      // before the base negative, which becomes frame 0, and the end is held to the last frame.
      // The search afterwards sets the exact place.
      double v = c->video_frame_dur > 0 ? double(int64_t(t - c->video_base_ts)) / c->video_frame_dur : 0;
      c->vno = v <= 0 ? 0 : uint32_t(v);
      if (c->vno > c->video_frames - 1)
        c->vno = c->video_frames - 1;
      if (fmt_avidemux_init_mem(l, c, c->stream2_ops, c->stream2, 2) < 0)
        return -1;
    }
    if (fmt_avidemux_time_search(l, c, c->stream2_ops, c->stream2, t, 2) < 0)
      return -1;
    (void)fmt_avidemux_point_to_prev_target_frame_type(l, c, 2);
    if (!fmt_avidemux_in_window(l, c, c->vno))
      return -1;
    avidemux_index_t x = fmt_avidemux_index(l, c);
    size = fmt_avidemux_v_size(&x, c->vno - l->window_video);
    pos = x.v_pos[c->vno - l->window_video];
  }
  c->thumb_size = size;
  int64_t rc = c->stream_ops->seek(c->stream, pos, 0);
  if (rc < 0) {
    printk("fmt_avidemux_thumb() p_source->seek fail %d", int(rc));
    c->invalid = 1;
    return -1;
  }
  // The alignment may move the write pointer, so wp is read only after it.
  if (avidemux_too_big(c, size) || fmt_demux_align_bits_fifo(c->video_bits, 32) < 0)
    return -1;
  uintptr_t base = uintptr_t(c->video_ring_base), limit = uintptr_t(c->video_ring_limit);
  uintptr_t wp = iavobj_get_bits_wp(c->video_bits);
  if (fmt_read_stream(c->stream_ops, c->stream, size, wp, base, limit) == FMT_RING_FAIL) {
    printk("AVIDEMUX thumb(): cannot read frame, mark as invalid.");
    c->invalid = 1;
    return -1;
  }
  // A CABAC picture is committed for the decoder; a CAVLC one stays written
  // for the software path to take.
  if (c->entropy_mode != 0) {
    if (iavobj_update_bits_wp(c->video_bits, size) < 0)
      return -1;
    return fmt_demux_align_bits_fifo(c->video_bits, 32);
  }
  return 0;
}

// Ends the video first, then the sound if there is a track still running. The sound's end is a
// feed of size 0 with the end mark, which needs a descriptor, hence the wait. Setting audio_dts
// keeps a second call from closing the sound twice. The result is that of the video's end, or -1
// when the sound's end fails.
int fmt_avidemux_feed_eos(avidemux_local_t *l, ctx_format_t *c)
{
  int rc = fmt_demux_feed_eos(c);
  c->video_dts = FMT_DTS_END;
  if (c->audio_type == 0 || c->audio_bits == 0 || c->audio_dts == FMT_DTS_END)
    return rc;
  (void)fmt_demux_wait_audio_desc(c);
  if (feed_audio(l, c, 0, true) < 0) {
    printk("AVIDEMUX fmt_avidemux_process(): cannot feed audio eos");
    return -1;
  }
  c->audio_dts = FMT_DTS_END;
  return rc;
}
