// The "Recorder Mux Manager" task: every message of its queue goes to the
// mux handler of every context in use, then the frames that the contexts
// consumed leave their shared bit-stream objects.
#include <string.h>

#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/mw.h"
#include "mw/mw_util.h"
#include "mw/rec/rec_mux.h"
#include "mw/rec/rec_lib.h"
#include "platform/kernel/itron.h"

// Runs one task that takes {code, parameter} messages from a queue and offers each to the handler
// bound for the client of every entry in use. Handlers mark or count the frames they have finished
// with, and a release pass after each message removes those frames from the bit-stream objects
// that several contexts may share. The entry table, filled by marking and emptied by unmarking, is
// the state that ties both steps together. The manager must be initialised before anything is
// marked or posted, and a client's operations must be bound before its contexts can react to
// messages.
mmgr_mgr_t mmgr_mgr;
int16_t mmgr_queue_id;

namespace {

constexpr int QUEUE_LEN = 128;
constexpr PRI TASK_PRI = 71;
constexpr uint32_t STACK_SIZE = 16 * 1024;
constexpr uint32_t NO_AUDIO = 0xffffffu;

alignas(8) uint8_t stack[STACK_SIZE];
const mmgr_ops_t *client_ops[MMGR_CLIENTS];

// A client out of range, or one without a handler, yields 0, which equals MMGR_RES_NONE, so the
// entry is passed over without an error.
uint32_t handle_one(mmgr_entry_t &e, uint32_t code, uint32_t param)
{
  const mmgr_ops_t *ops = e.client < MMGR_CLIENTS ? client_ops[e.client] : nullptr;
  return ops && ops->handler ? uint32_t(ops->handler(code, param, &e)) : 0;
}

// Drops the leading frames of an object that a muxer skipped or took.
bool drop_marked(uint32_t obj)
{
  bool any = false;
  while (iavobj_get_avail_desc(obj) > 0) {
    bits_info_t *d = iavobj_peek_next_frame(obj, 1);
    // Stops at the first unmarked frame, since frames can leave only from the front. With marks
    // yes, yes, no, yes, two frames go and the fourth waits until the third is marked too.
    if (d == nullptr || d->info1 != MMGR_FRAME_SKIPPED)
      break;
    // The mark is cleared before removal so that a descriptor used again does not look skipped.
    d->info1 = 0;
    (void)iavobj_remove_next_frame(obj);
    any = true;
  }
  return any;
}

// Video and extension frames leave by their mark, audio frames by count. The count is the smallest
// audio_consumed among the movie contexts with audio: with 5 taken by one file and 3 by another, 3
// frames leave and the counters become 2 and 0. Contexts holding NO_AUDIO stay out of the minimum,
// and a minimum of 0 removes nothing.
void release_pass()
{
  bool video_done = false;
  uint32_t audio_obj = 0, least = NO_AUDIO;
  bool any_audio = false;
  for (uint32_t i = 0; i < mmgr_mgr.count; i++) {
    mmgr_entry_t &e = mmgr_mgr.entries[i];
    if (!e.in_use || e.ctx == nullptr || e.ctx->kind != MMGR_KIND_MOVIE || e.ctx->kind_ctx == nullptr)
      continue;
    auto *m = static_cast<mmgr_movie_ctx_t *>(e.ctx->kind_ctx);
    // The primary and the secondary stream share one video object.
    if (!video_done && m->fmt.video_bits)
      video_done = drop_marked(m->fmt.video_bits);
    if (m->fmt.audio_bits && m->audio_consumed != NO_AUDIO) {
      any_audio = true;
      audio_obj = m->fmt.audio_bits;
      if (m->audio_consumed < least)
        least = m->audio_consumed;
    }
    for (int t = 0; t < m->fmt.extra_count && t < FMT_EXTRA_TRACK_MAX; t++)
      if (m->fmt.extra[t].bits)
        (void)drop_marked(m->fmt.extra[t].bits);
  }
  if (!any_audio || least == NO_AUDIO || least == 0)
    return;
  // Audio frames leave the object only when every file has taken them.
  for (uint32_t n = 0; n < least && iavobj_get_avail_desc(audio_obj) > 0; n++) {
    bits_info_t *d = iavobj_peek_next_frame(audio_obj, 1);
    if (d != nullptr)
      d->info1 = 0;
    (void)iavobj_remove_next_frame(audio_obj);
  }
  for (uint32_t i = 0; i < mmgr_mgr.count; i++) {
    mmgr_entry_t &e = mmgr_mgr.entries[i];
    if (!e.in_use || e.ctx == nullptr || e.ctx->kind != MMGR_KIND_MOVIE || e.ctx->kind_ctx == nullptr)
      continue;
    auto *m = static_cast<mmgr_movie_ctx_t *>(e.ctx->kind_ctx);
    // The counters keep meaning "taken but still in the object", so they drop by the number
    // released; one below that number is held at 0 instead of wrapping.
    if (m->audio_consumed != NO_AUDIO)
      m->audio_consumed = m->audio_consumed >= least ? m->audio_consumed - least : 0;
  }
}

void dispatch(uint32_t code, uint32_t param)
{
  bool reported = false;
  for (uint32_t i = 0; i < mmgr_mgr.count; i++) {
    mmgr_entry_t &e = mmgr_mgr.entries[i];
    if (!e.in_use)
      continue;
    // Read before the handler runs, because a handler may release its context and free the entry.
    uint8_t client = e.client;
    uint32_t r = handle_one(e, code, param);
    if (r & MMGR_RES_ERROR) {
      printk("!!! MMGR TASK: Error %x detected on context %x", unsigned(r), unsigned(i));
      // One message to the state transition manager per dispatched message, naming the first
      // client that failed; later failures are just printed.
      if (!reported)
        (void)stm_post_msg(MMGR_STM_MMGR_ERROR, 0, client);
      reported = true;
    }
    // The entry is checked again after the handler, which may have unmarked it. A split on stream
    // 0 then clears split_follow in the movie contexts of stream 1.
    if (r == MMGR_RES_SPLIT && e.in_use && e.ctx && e.ctx->kind == MMGR_KIND_MOVIE && e.ctx->kind_ctx &&
        static_cast<mmgr_movie_ctx_t *>(e.ctx->kind_ctx)->stream_id == 0) {
      for (uint32_t j = 0; j < mmgr_mgr.count; j++) {
        mmgr_entry_t &s = mmgr_mgr.entries[j];
        if (s.in_use && s.ctx && s.ctx->kind == MMGR_KIND_MOVIE && s.ctx->kind_ctx &&
            static_cast<mmgr_movie_ctx_t *>(s.ctx->kind_ctx)->stream_id == 1)
          static_cast<mmgr_movie_ctx_t *>(s.ctx->kind_ctx)->split_follow = 0;
      }
    }
  }
  // Runs after the whole loop, so that no frame leaves before every context has had its turn with
  // the message.
  release_pass();
}

void mmgr_task(VP_INT)
{
  (void)recorder_set_flags(MMGR_GATE_PRI | MMGR_GATE_SEC | MMGR_GATE_PIV);
  printk("Recorder Mux Manager ready, mbxid = %d", int(mmgr_mgr.queue));
  mmgr_mgr.ready = 1;
  for (;;) {
    uint32_t code = 0, param = 0, target = 0;
    if (rcv_mqueue(mmgr_mgr.queue, &code, &param, &target) != 0) {
      (void)dly_tsk(10);
      // The 10 ms delay before retrying keeps a failing queue from turning this loop into a busy
      // spin.
      continue;
    }
    dispatch(code, param);
  }
}

// Tells whether another movie context in use has this object as its video or audio source; m
// itself is left out of the search.
bool shared(const mmgr_movie_ctx_t *m, uint32_t obj)
{
  for (uint32_t i = 0; i < mmgr_mgr.count; i++) {
    const mmgr_entry_t &e = mmgr_mgr.entries[i];
    if (!e.in_use || e.ctx == nullptr || e.ctx->kind != MMGR_KIND_MOVIE || e.ctx->kind_ctx == m ||
        !e.ctx->kind_ctx)
      continue;
    auto *o = static_cast<const mmgr_movie_ctx_t *>(e.ctx->kind_ctx);
    if (o->fmt.video_bits == obj || o->fmt.audio_bits == obj)
      return true;
  }
  return false;
}

}  // namespace

// Does the release for one context outside the common pass. Video and audio objects that another
// context still uses are left alone, because that context may not have taken the frames yet.
void mmgr_drop_consumed(mmgr_movie_ctx_t *m)
{
  ctx_format_t &f = m->fmt;
  if (f.video_bits && !shared(m, f.video_bits))
    (void)drop_marked(f.video_bits);
  if (f.audio_bits && m->audio_consumed != NO_AUDIO && !shared(m, f.audio_bits)) {
    for (uint32_t n = 0; n < m->audio_consumed && iavobj_get_avail_desc(f.audio_bits) > 0; n++) {
      bits_info_t *d = iavobj_peek_next_frame(f.audio_bits, 1);
      if (d != nullptr)
        d->info1 = 0;
      (void)iavobj_remove_next_frame(f.audio_bits);
    }
    // Reset once the counted frames are gone, or release_pass would remove as many again.
    m->audio_consumed = 0;
    (void)drop_marked(f.audio_bits);
  }
  for (int t = 0; t < f.extra_count && t < FMT_EXTRA_TRACK_MAX; t++)
    if (f.extra[t].bits && !shared(m, f.extra[t].bits))
      (void)drop_marked(f.extra[t].bits);
}

int mw_mmgr_init(void)
{
  // A repeated call returns here, before the memset that would wipe the table of a running
  // manager.
  if (mmgr_mgr.queue > 0)
    return 0;
  memset(&mmgr_mgr, 0, sizeof mmgr_mgr);
  memset(stack, 0, sizeof stack);
  int q = cre_mqueue(QUEUE_LEN);
  mmgr_mgr.queue = int16_t(q);
  mmgr_queue_id = int16_t(q);
  void *block = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &block, nullptr, MMGR_ENTRIES * sizeof(mmgr_entry_t)) != 0) {
    printk("mw_mmgr_init: allocating context of mmgr failed");
    return -1;
  }
  memset(block, 0, MMGR_ENTRIES * sizeof(mmgr_entry_t));
  mmgr_mgr.entries = static_cast<mmgr_entry_t *>(block);
  mmgr_mgr.count = MMGR_ENTRIES;
  // TA_ACT starts the task at creation, so the queue, the entry table and its count must be in
  // place, and the stack cleared, before this point.
  T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(mmgr_task), TASK_PRI, STACK_SIZE, stack};
  ER_ID t = acre_tsk(&ct);
  mmgr_mgr.task = int16_t(t);
  if (t > 0)
    task_set_name(t, "Recorder Mux Manager");
  return 0;
}

// The pointer itself is kept, so ops must stay valid while bound. A null ops unbinds the client
// and returns 0; otherwise the result is that of its init function, if it has one.
int mw_mmgr_set_ops(uint8_t client, const mmgr_ops_t *ops)
{
  if (client >= MMGR_CLIENTS)
    return -1;
  client_ops[client] = ops;
  return ops && ops->init ? ops->init() : 0;
}

int mw_mmgr_post(uint32_t code, uint32_t param)
{
  return mmgr_queue_id > 0 ? snd_mqueue(mmgr_queue_id, code, param, 0) : -1;
}

// Takes the first free entry and returns its index, 0 to 19, which is the id that mw_mmgr_unmark
// expects. ctx->kind_index must already be set, as it is copied here.
int mw_mmgr_mark(uint8_t client, uint8_t instance, mmgr_ctx_t *ctx)
{
  for (uint32_t i = 0; i < mmgr_mgr.count; i++) {
    mmgr_entry_t &e = mmgr_mgr.entries[i];
    if (e.in_use)
      continue;
    e.in_use = 1;
    e.client = client;
    e.instance = instance;
    e.kind_index = ctx ? ctx->kind_index : 0;
    e.ctx = ctx;
    return int(i);
  }
  printk("mw_mmgr_mark: too many instances");
  return -1;
}

int mw_mmgr_unmark(int32_t id)
{
  if (id < 0 || uint32_t(id) >= mmgr_mgr.count) {
    printk("mw_mmgr_unmark: the id is incorrect.");
    return -1;
  }
  mmgr_entry_t &e = mmgr_mgr.entries[id];
  e.in_use = 0;
  e.kind_index = 0;
  e.ctx = nullptr;
  return 0;
}
