// The thumbnail pipe's demultiplexer: the synchronisation, the position of
// the next movie read and the read of a JPEG's EXIF thumbnail or main
// picture through the registered format, each answered with the
// demux-done event.
#include "mw/plyr/plyr_thumb_demux.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_plist.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/fmt/fmt_cache.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/still/fmt_still.h"
#include "mw/mw_dmf.h"
#include "mw/mw_util.h"
#include "mw/plyr/plyr.h"
#include "mw/plyr/plyr_evt.h"
#include "mw/plyr/plyr_fmt.h"
#include "mw/plyr/plyr_thumb.h"
#include "platform/kernel/itron.h"

namespace {

// The pipe clears this event, posts its request and then waits, so a request that ended without
// setting it would leave the pipe waiting.
void done() { (void)plyr_set_evt(PLYR_EVT_DEMUX_DONE); }

// Null means that none of the n tables takes the name. That is printed here, but the caller flags
// its own record.
const fmt_ops_t *find_format(const uint16_t *name, const fmt_ops_t *const *tables, int n = PLYR_THUMB_FORMATS,
                             const char *who = "plyr_thumb_demux_handler")
{
  const fmt_ops_t *t = nullptr;
  if (!plyr_find_format_ops(name, n, tables, &t))
    printk("%s: Can not get registered format", who);
  return t;
}

}  // namespace

void plyr_demux_read_still(const fmt_ops_t *const *tables, int n, const uint16_t *name, uint32_t mode,
                           const char *who)
{
  // The pipe looks up the same record before posting and reads its error flag and picture size
  // afterwards, so the result travels through the record.
  auto r = static_cast<fmt_photo_rec_t *>(mw_fmt_cache_lookup(MW_FMT_CACHE_PHOTO, name));
  if (r == nullptr) {
    printk("%s(): no record of the picture", who);
    return;
  }
  const fmt_ops_t *t = find_format(name, tables, n, who);
  if (t == nullptr) {
    // Nothing has been swapped into the record yet, so this path can return without the restore at
    // the end.
    r->error = 1;
    return;
  }
  // The record reads its file through a stream of its own for the read.
  const mw_stream_ops_t *kept_ops = r->stream_ops, *ops = nullptr;
  ctx_stream_t *kept = r->stream;
  fmt_handle_t *h = nullptr;
  if (mw_stream_cmd_get_ops(mw_impl_ids.stream_file, &ops) != 0 || ops == nullptr ||
      (r->stream = mw_stream_ctx_get()) == nullptr || (h = fmt_alloc_format_context()) == nullptr) {
    printk("%s(): exifdemux_func->open() fail.", who);
    r->error = 1;
  } else {
    r->stream_ops = ops;
    h->kind = FMT_KIND_PICTURE;
    // The cast only carries the pointer through the handle's context field; the kind set above
    // marks it as a still's record.
    h->context = reinterpret_cast<ctx_format *>(r);
    if (t->open == nullptr || t->open(h) < 0) {
      printk("%s(): exifdemux_func->open() fail.", who);
      r->error = 1;
    } else {
      // A table without a process function counts as a failure, since no picture would be written.
      // The mode alone selects the picture, so the position is passed as 0, 0.
      bool fed = t->process && t->process(h, mode, 0, 0) >= 0;
      if (!fed)
        printk("%s(): exifdemux_func->process() fail.", who);
      // The format is closed even after a failed process, because its open succeeded. A table
      // without a close function counts as closed.
      bool closed = t->close == nullptr || t->close(h) >= 0;
      if (!closed)
        printk("%s(): exifdemux_func->close() fail.", who);
      if (!fed || !closed)
        r->error = 1;
    }
  }
  if (h)
    (void)fmt_release_format_context(h);
  if (r->stream)
    (void)mw_stream_ctx_release(r->stream);
  if (ops)
    (void)mw_stream_cmd_release_ops(mw_impl_ids.stream_file, &ops);
  r->stream_ops = kept_ops;
  r->stream = kept;
}

namespace {

// Both halves must match one of the two patterns. A time of 1000 ms arrives as high 0, low 90000
// and is a position; 0, 0 and all ones are not.
bool positioned(const plyr_thumb_demux_t *d)
{
  return !((d->time_hi == 0 && d->time_lo == 0) || (d->time_hi == 0xffffffffu && d->time_lo == 0xffffffffu));
}

// The time of a part's last picture on its own time line (the picture k
// shows at (k + 1) frames): the length it takes on the recording's.
uint64_t part_length(const ctx_format_t *c)
{
  // With 300 frames this asks for picture 299, which shows at 300 frames. The test keeps an empty
  // movie from asking for the picture before the first.
  return c->video_frames ? fmt_video_frames_to_ticks(c, c->video_frames - 1) : 0;
}

// The record of a part, parsed when not yet: null when it cannot be read.
ctx_format_t *part_record(const fmt_ops_t *const *tables, const uint16_t *name)
{
  auto p = static_cast<ctx_format_t *>(mw_fmt_cache_lookup(MW_FMT_CACHE_MOVIE, name));
  if (p && !p->parsed)
    if (const fmt_ops_t *t = find_format(name, tables))
      (void)mw_fmt_parse_media_file(t, p, mw_impl_ids.stream_file, mw_impl_ids.stream_file);
  // Tested after the parse, so a part with no matching format or with a failed parse also comes
  // out as null.
  return p && p->parsed && p->valid && !p->invalid ? p : nullptr;
}

// The parts of the movie (a play list: of each entry's movie) on the
// segment table, each parsed when not yet (more than the table holds are
// refused); the part that holds the position becomes current. c is the
// record of the first movie.
int segment_table(plyr_thumb_demux_t *d, const fmt_ops_t *const *tables, const uint16_t *name,
                  ctx_format_t *c)
{
  const uint16_t *list = mw_fmt_get_media_type_by_ext(name) == PT_MEDIA_LIST ? name : nullptr;
  int32_t entries = 1;
  uint16_t entry[FMT_CACHE_NAME_CHARS] = {};
  if (list && (mw_plist_open(list) < 0 || (entries = mw_plist_cmd(MW_PLIST_MARK_COUNT, 0, 0)) < 1)) {
    printk("plyr_thumb_demux_handler(): the play list cannot be read");
    if (entries >= 0)
      (void)mw_plist_close(list, 1);
    return -1;
  }
  // For a list, the returned pointer is the shared entry buffer, so it holds only until the next
  // call; each loop pass finishes with one name before fetching the next.
  auto entry_name = [&](int32_t e) -> const uint16_t * {
    if (!list)
      return name;
    return plyr_seg_list_entry(e, entry) ? entry : nullptr;
  };
  int32_t total = 0;
  // The parts are counted before any is parsed. Counting stops once the total passes the table's
  // size, and an entry without a name forces the total past it.
  for (int32_t e = 0; e < entries && total <= PLYR_THUMB_SEGMENTS; e++) {
    const uint16_t *at = entry_name(e);
    total = at ? total + plyr_seg_split_count(at) : PLYR_THUMB_SEGMENTS + 1;
  }
  int res = plyr_thumb_seg_begin(&d->segs, uint32_t(entries), uint32_t(total));
  // A second walk over the same entries fills the table in playing order; the first non-zero
  // result stops both loops.
  for (int32_t e = 0; res == 0 && e < entries; e++) {
    const uint16_t *at = entry_name(e);
    const int32_t parts = at ? plyr_seg_split_count(at) : 0;
    for (int32_t i = 0; res == 0 && i < parts; i++) {
      uint16_t part[FMT_CACHE_NAME_CHARS] = {};
      ctx_format_t *p = nullptr;
      // The caller has already looked up and parsed the very first part. With entries of two parts
      // and one part, the sources are c, the split file of index 1, then the second entry's own
      // name.
      if (e == 0 && i == 0)
        p = c;
      else if (i == 0)
        p = part_record(tables, at);
      else if (dmf_get_split_file(2, int32_t(uintptr_t(at)), part, FMT_CACHE_NAME_CHARS, i) >= 0)
        p = part_record(tables, part);
      if (p == nullptr) {
        printk("plyr_thumb_demux_handler(): part %d of entry %d cannot be read", int(i + 1), int(e + 1));
        res = -1;
      } else {
        // Part 0 starts a new item of the list; the later ones are marked as continuing the same
        // recording.
        res = plyr_thumb_seg_add(&d->segs, p, part_length(p), i == 0 ? PLYR_SEG_NEXT_ITEM : PLYR_SEG_SPLIT);
      }
    }
    // An entry without a name has zero parts, so the inner loop would pass over it silently; this
    // makes it a failure.
    if (at == nullptr)
      res = -1;
  }
  if (list)
    (void)mw_plist_close(list, 1);
  if (res < 0) {
    // A half-filled table is not left behind for a later request to select from.
    memset(&d->segs, 0, sizeof d->segs);
    return -1;
  }
  plyr_thumb_seg_finish(&d->segs);
  (void)plyr_thumb_select_segment(&d->segs, d->time_lo, d->time_hi);
  return 0;
}

void release_streams(ctx_format_t *c, const mw_stream_ops_t **o1, const mw_stream_ops_t **o2)
{
  if (c->stream)
    (void)mw_stream_ctx_release(c->stream);
  if (c->stream2)
    (void)mw_stream_ctx_release(c->stream2);
  // The record stays in the cache after the read, so it must not keep pointers to released
  // contexts.
  c->stream = c->stream2 = nullptr;
  if (*o1)
    (void)mw_stream_cmd_release_ops(mw_impl_ids.stream_file, o1);
  if (*o2)
    (void)mw_stream_cmd_release_ops(mw_impl_ids.stream_file, o2);
  c->stream_ops = c->stream2_ops = nullptr;
}

// One picture of a movie at the position (none: its own thumbnail) into
// the video object the pipe set on its record.
void read_movie(plyr_thumb_demux_t *d, const fmt_ops_t *const *tables, const uint16_t *named)
{
  // A play list (positioned requests only): its first entry's movie, the
  // list's entries on the segment table.
  const uint16_t *name = named;
  uint16_t entry[FMT_CACHE_NAME_CHARS] = {};
  if (named && mw_fmt_get_media_type_by_ext(named) == PT_MEDIA_LIST) {
    plyr_seg_list_first(named, entry, FMT_CACHE_NAME_CHARS);
    name = entry;
  }
  auto c = static_cast<ctx_format_t *>(mw_fmt_cache_lookup(MW_FMT_CACHE_MOVIE, name));
  // Without a record there is no flag to set, so the message is the only sign of the failure.
  if (c == nullptr) {
    printk("plyr_thumb_demux_handler(): no record of the movie");
    return;
  }
  const fmt_ops_t *t = find_format(name, tables);
  if (t == nullptr) {
    c->invalid = 1;
    return;
  }
  if (!c->parsed)
    (void)mw_fmt_parse_media_file(t, c, mw_impl_ids.stream_file, mw_impl_ids.stream_file);
  // The table is built from the name as given, so that a list contributes its entries, while c is
  // already the first entry's movie. An unpositioned read skips the table.
  if (!c->valid || (positioned(d) && segment_table(d, tables, named, c) < 0)) {
    c->invalid = 1;
    return;
  }
  ctx_format_t *first = c;
  // The position is tested again because the table may still be that of an earlier request. cur
  // counts from 1: a value of 3 reads index 2, and 1 stays with the first part.
  if (positioned(d) && d->segs.cur > 1) {
    // A later part: read from its file, its times shifted onto the
    // recording's time line, into the first part's object.
    const int32_t k = d->segs.cur - 1;
    c = static_cast<ctx_format_t *>(d->segs.rec[k]);
    c->video_base_ts = d->segs.start[k];
    c->audio_base_ts = d->segs.audio_start[k];
    // The pipe set its object and ring limits on the first movie's record only, so the part that
    // is really read needs a copy of them.
    c->video_bits = first->video_bits;
    c->video_ring_base = first->video_ring_base;
    c->video_ring_limit = first->video_ring_limit;
    c->invalid = 0;
  }
  const mw_stream_ops_t *o1 = nullptr, *o2 = nullptr;
  fmt_handle_t *h = nullptr;
  // Cleared before anything is acquired, so that after a partial failure release_streams finds
  // null for what was not obtained.
  c->stream = c->stream2 = nullptr;
  bool ready = mw_stream_cmd_get_ops(mw_impl_ids.stream_file, &o1) == 0 && o1 &&
               mw_stream_cmd_get_ops(mw_impl_ids.stream_file, &o2) == 0 && o2 &&
               (c->stream = mw_stream_ctx_get()) != nullptr &&
               (c->stream2 = mw_stream_ctx_get()) != nullptr && (h = fmt_alloc_format_context()) != nullptr;
  if (!ready) {
    printk("plyr_thumb_demux_handler(): fmt->open() fail.");
    c->invalid = 1;
  } else {
    c->stream_ops = o1;
    c->stream2_ops = o2;
    h->kind = FMT_KIND_MOVIE;
    h->context = c;
    if (t->open == nullptr || t->open(h) < 0) {
      printk("plyr_thumb_demux_handler(): fmt->open() fail.");
      c->invalid = 1;
    } else {
      // The format can return success and still flag the record, so both are checked. The position
      // is the one left by the last time request.
      bool fed = t->process && t->process(h, 3, d->time_lo, d->time_hi) >= 0 && !c->invalid;
      if (!fed)
        printk("plyr_thumb_demux_handler(): fmt->process() fail.");
      bool closed = t->close == nullptr || t->close(h) >= 0;
      if (!closed)
        printk("plyr_thumb_demux_handler(): fmt->close() fail.");
      if (!fed || !closed)
        c->invalid = 1;
    }
  }
  if (h)
    (void)fmt_release_format_context(h);
  release_streams(c, &o1, &o2);
  if (c != first) {
    // The pipe checks the record it looked up itself, which is the first one, so the later part's
    // result is copied back to it.
    first->invalid = c->invalid;
    // The later part's record also stays cached; with its shift left in place, a read of that file
    // as a movie of its own would get displaced times.
    c->video_base_ts = c->audio_base_ts = 0;
  }
}

}  // namespace

int plyr_thumb_dmgr_init(plyr_thumb_demux_t *d)
{
  memset(d, 0, sizeof *d);
  T_CMTX cm = {TA_TFIFO, 0};
  ER_ID m = acre_mtx(&cm);
  // An ITRON create call with automatic ID returns a positive ID or a negative error code. On
  // failure the token is not given and initialised stays 0.
  if (m <= 0) {
    printk("dmgr_init: can't create mutex");
    return -1;
  }
  d->mutex = int16_t(m);
  printk("DeMux manager ready");
  d->initialised = 1;
  (void)plyr_set_evt(PLYR_TOKEN_DEMUX);
  return 0;
}

// The token is held for the whole request. The pipe takes the same token to raise its request
// count, so the count does not change while a request runs.
int plyr_thumb_demux_handler(plyr_thumb_demux_t *d, const fmt_ops_t *const *tables, uint32_t code,
                             int32_t param)
{
  (void)plyr_wait_evt(PLYR_TOKEN_DEMUX);
  switch (code) {
  case PT_DMX_SYNC:
    // Catches up in one step: with 7 requests counted and 5 acknowledged, acked becomes 7.
    d->acked = d->requests;
    done();
    break;
  case PT_DMX_TIME: {
    auto b = mw_cmd_ptr<uint32_t>(uint32_t(param));
    // The position stays in the instance for the movie request that follows, so the time has to be
    // posted first. Without a block the previous position remains.
    if (b) {
      d->time_hi = b[0];
      d->time_lo = b[1];
      (void)plyr_mpl_rel(b);
    }
    done();
    break;
  }
  case PT_DMX_STILL: {
    auto b = mw_cmd_ptr<uint32_t>(uint32_t(param));
    if (b) {
      // Both words are copied out before the block goes back to the pool. The name points to the
      // file name in the still's record, not into the block, so it outlives the release.
      const uint16_t *name = mw_cmd_ptr<const uint16_t>(b[0]);
      uint32_t main_picture = b[1];
      (void)plyr_mpl_rel(b);
      plyr_demux_read_still(tables, PLYR_THUMB_FORMATS, name,
                            main_picture ? EXIFDEMUX_FEED_FULL : EXIFDEMUX_FEED_THUMB,
                            "plyr_thumb_demux_handler");
    }
    // Set outside the test, so a request without a block is answered too.
    done();
    break;
  }
  case PT_DMX_MOVIE:
    // Here the parameter is the name itself and not a pool block, so there is nothing to release.
    read_movie(d, tables, mw_cmd_ptr<const uint16_t>(uint32_t(param)));
    done();
    break;
  // An unknown code sets no event, but the token is still given back below.
  default: break;
  }
  (void)plyr_set_evt(PLYR_TOKEN_DEMUX);
  return 0;
}
