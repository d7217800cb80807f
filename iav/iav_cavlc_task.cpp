// The CAVLC and PJPEG encode task "cavlc_task": work orders from the encode
// status handler name how many pictures the DSP left; each H.264 picture is
// coded into the video object's ring, each JPEG picture moved there, the
// descriptors rewritten, the coded sizes reported (six per report) and the
// mux manager notified.
#include "iav/iav_cavlc_task.h"

#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "iav/cmd/dsp_cmd.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "iav/status/iav_status.h"

// Turns the pictures the DSP left into a published bit stream in the video object's ring. An order
// travels as a pool block from cavlc_send_msg to cavlc_task, which copies it, frees the block and
// passes the copy to cavlc_task_run; that calls cavlc_encode_picture in a loop, then sends the
// report and the notices. Rings and write position live in the shared cavlc_enc_ctrl() record,
// counters in cavlc_stats. cavlc_task_init clears both, pjpeg_mem_alloc adds the input rings, and
// cavlc_encode_setup must come after cavlc_encode_init, which wipes the output ring's addresses.
cavlc_stats_t cavlc_stats;
cavlc_task_rec_t cavlc_task_rec;

namespace {

constexpr uint32_t POOL_SIZE = 0xb00;
constexpr uint32_t QUEUE_LEN = 64;
constexpr uint32_t STACK_SIZE = 0x2000;
constexpr uint32_t REPORT_SLOTS = 6;

alignas(8) uint8_t task_stack[0x2010];
VP_INT queue_area[QUEUE_LEN];

uint32_t round32(uint32_t v) { return (v + 31) & ~31u; }

uint32_t now_ms()
{
  SYSTIM t = {0, 0};
  (void)get_tim(&t);
  return t.ltime;
}

// A ring of the rings: its first and last byte.
struct ring {
  uint8_t *base, *limit;
  uint32_t size() const { return uint32_t(limit - base) + 1; }
  // p must lie in the ring. The modulo wraps the offset: in a ring of 100 bytes, offset 90 stepped
  // by 20 gives offset 10.
  uint8_t *step(uint8_t *p, uint32_t n) const { return base + (uint32_t(p - base) + n) % size(); }
  bool holds(const uint8_t *p) const { return p >= base && p <= limit; }
};

// Invalidates len bytes from p in a ring, in two parts across its end.
void invalidate(const ring &r, uint8_t *p, uint32_t len)
{
  if (!r.holds(p) || !len)
    return;
  // Bytes from p to the ring's end, with the + 1 because limit is the last byte itself. At offset
  // 90 of 100 with len 30, 10 bytes are invalidated at p and the other 20 from base.
  uint32_t first = uint32_t(r.limit - p) + 1;
  if (len > r.size())
    len = r.size();
  inv_d_cache_region(p, len < first ? len : first);
  if (len > first)
    inv_d_cache_region(r.base, len - first);
}

ring out_ring(const cavlc_ctrl_t *c) { return {c->out_base, c->out_limit}; }
ring hdr_ring(const cavlc_ctrl_t *c) { return {c->hdr_base, c->hdr_limit}; }

// Bytes the coder may write at out_wp before reaching what the muxer has
// not taken from the object yet.
uint32_t out_room(uint32_t object, const cavlc_ctrl_t *c)
{
  ring r = out_ring(c);
  int32_t unsaved = iavobj_get_unsaved_size(object);
  // With nothing unsaved the whole ring is free. This must be settled before the subtraction
  // below, where equal pointers mean a full ring and give 0.
  if (unsaved <= 0)
    return r.size();
  uint8_t *rp = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_rp(object)));
  if (!r.holds(rp))
    return r.size();
  // Adding the size before the modulo handles a reader behind the writer: reader at offset 20,
  // writer at 80, ring of 100 gives 40 bytes, 20 up to the end and 20 from the base.
  return (uint32_t(rp - c->out_wp) + r.size()) % r.size();
}

// Raw blocks behind the two rings.
struct raw_rings {
  void *mb_raw, *hdr_raw;
};
// Kept because rel_mpl needs the address pget_mpl returned, not the aligned base the rings start
// at.
raw_rings raws;

void *alloc_ring(uint32_t size, uint8_t **base, uint8_t **limit, void **raw)
{
  VP blk = nullptr;
  // The 32 extra bytes leave room to move the start up to a 32-byte boundary, at most 31 bytes
  // further: a block at 0x1004 gives a base of 0x1020.
  if (pget_mpl(HEAP_MPL_ID, size + 32, &blk) != E_OK || !blk)
    return nullptr;
  uint8_t *b = reinterpret_cast<uint8_t *>((uintptr_t(blk) + 31) & ~uintptr_t(31));
  *base = b;
  *limit = b + size - 1;
  *raw = blk;
  inv_d_cache_region(b, size);
  return blk;
}

void send_report(cavlc_ctrl_t *c)
{
  // An order that filled no slot sends nothing; slot - 1 would wrap below.
  if (!c->slot)
    return;
  uint32_t last = c->slot - 1;
  (void)dsp_cmd_cavlc_results_report(last, c->slot_bits, c->slot_total_bits);
  c->slot = 0;
}

void notify_frames(iav_sync_t *v)
{
  cavlc_stats_t &s = cavlc_stats;
  if (!v)
    return;
  // The first notice goes out with whatever is pending, later ones wait until v->frames pictures
  // have gathered. With v->frames at 4 and one picture per order, the notices carry 1, 4, 4.
  if (s.pending_frames && !s.first_sent) {
    if (v->frame_mbx > 0 && v->frames != 0) {
      (void)psnd_mqueue(v->frame_mbx, IAV_MSG_FRAMES, s.pending_frames, 0);
      s.first_sent = 1;
      s.pending_frames = 0;
    }
  } else if (v->frame_mbx > 0 && v->frames != 0 && s.pending_frames >= v->frames) {
    // The count is cleared only after a successful send, so pictures of a failed notice are
    // carried into the next one.
    if (psnd_mqueue(v->frame_mbx, IAV_MSG_FRAMES, s.pending_frames, 0) == 0)
      s.pending_frames = 0;
    else
      printk("ERR: snd msg in cavlc encode busy mode");
  }
  if (s.pending_jpeg >= 1 && v->frame_mbx > 0) {
    if (psnd_mqueue(v->frame_mbx, IAV_MSG_JPEG_READY, s.pending_jpeg, 0) == 0)
      s.pending_jpeg = 0;
    else
      printk("ERR: snd msg in video encode mode");
  }
}

void cavlc_task(VP_INT)
{
  printk("CAVLC Boot.........");
  for (;;) {
    VP_INT addr = 0;
    cavlc_msg_t m;
    // On failure no block was received, so there is none to release. On success m holds a copy,
    // which is why the block can go back to the pool before the order runs.
    if (cavlc_receive_msg(cavlc_task_rec.queue_id, &m, &addr) < 0)
      continue;
    (void)rel_mpl(cavlc_task_rec.pool_id, reinterpret_cast<VP>(addr));
    cavlc_task_run(&m);
  }
}

}  // namespace

int cavlc_task_init(void)
{
  // A boot starts with the coder inactive and no rings.
  cavlc_stats = {};
  cavlc_task_rec = {};
  raws = {};
  memset(cavlc_enc_ctrl(), 0, sizeof(cavlc_ctrl_t));
  T_CDTQ q = {TA_TFIFO, QUEUE_LEN, queue_area};
  ER_ID qid = acre_dtq(&q);
  T_CMPL p = {TA_TFIFO, POOL_SIZE, nullptr};
  // A failed step sets the next id to an error, so later objects are not created and the cleanup
  // below deletes just those with a positive id.
  ER_ID pid = qid > 0 ? acre_mpl(&p) : E_NOMEM;
  T_CMTX x = {TA_TFIFO, 0};
  ER_ID mid = pid > 0 ? acre_mtx(&x) : E_NOMEM;
  if (qid <= 0 || pid <= 0 || mid <= 0) {
    printk("ERR: cavlc_task_init: cannot create its queue, pool or mutex (%d %d %d)", int(qid), int(pid),
           int(mid));
    if (pid > 0)
      (void)del_mpl(pid);
    if (qid > 0)
      (void)del_dtq(qid);
    return -1;
  }
  memset(task_stack, 0, sizeof task_stack);
  printk("Initialize cavlc task");
  T_CTSK t = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(cavlc_task), 47, STACK_SIZE, task_stack};
  // The ids must be stored before acre_tsk: TA_ACT makes the task ready at once, and its loop
  // reads queue_id and pool_id from this record.
  cavlc_task_rec.queue_id = int16_t(qid);
  cavlc_task_rec.pool_id = int16_t(pid);
  cavlc_task_rec.mutex_id = int16_t(mid);
  ER_ID tid = acre_tsk(&t);
  if (tid <= 0) {
    printk("ERR: cavlc_task_init: cannot create task cavlc_task (%d)", int(tid));
    (void)del_mtx(mid);
    (void)del_mpl(pid);
    (void)del_dtq(qid);
    cavlc_task_rec = {};
    return -1;
  }
  cavlc_task_rec.task_id = int16_t(tid);
  task_set_name(tid, "cavlc_task");
  return 0;
}

// The block belongs to the receiver once snd_dtq succeeds; until then it is released here.
// pget_mpl does not wait, so an exhausted pool fails the send at once.
int cavlc_send_msg(ID queue, ID pool, uint16_t mode, uint32_t count, uint32_t object)
{
  VP blk = nullptr;
  if (pool <= 0 || pget_mpl(pool, sizeof(cavlc_msg_t), &blk) != E_OK || !blk) {
    printk("Send CAVLC message Error");
    return -1;
  }
  cavlc_msg_t *m = static_cast<cavlc_msg_t *>(blk);
  *m = {mode, 0, count, object};
  if (snd_dtq(queue, reinterpret_cast<VP_INT>(blk)) != E_OK) {
    (void)rel_mpl(pool, blk);
    printk("Send CAVLC message Error");
    return -1;
  }
  return 0;
}

int cavlc_receive_msg(ID queue, cavlc_msg_t *out, VP_INT *buf)
{
  if (rcv_dtq(queue, buf) != E_OK || !*buf)
    return -1;
  memcpy(out, reinterpret_cast<const void *>(*buf), sizeof *out);
  return 0;
}

uint32_t cavlc_is_enabled(void) { return cavlc_stats.active; }

// Returns 0, 1 when the macroblock ring fails or 2 when the header ring fails. A ring that already
// exists is kept at its old size, whatever size is asked for now.
int pjpeg_mem_alloc(uint32_t pjpeg_size, uint32_t header_size)
{
  cavlc_ctrl_t *c = cavlc_enc_ctrl();
  cavlc_stats.active = 1;
  // Sizes are rounded down to whole 32-byte units: 100 becomes 96, and anything below 32 becomes 0
  // and is refused when its ring has to be allocated.
  pjpeg_size &= ~31u;
  header_size &= ~31u;
  if (!c->mb_base) {
    if (!pjpeg_size || !alloc_ring(pjpeg_size, &c->mb_base, &c->mb_limit, &raws.mb_raw)) {
      printk("===========alloc pjpeg memory error===========");
      cavlc_stats.active = 0;
      return 1;
    }
    c->mb_block = raws.mb_raw;
    printk("pjpeg mem base/limit/size 0x%x, 0x%x, %x", unsigned(uintptr_t(c->mb_base)),
           unsigned(uintptr_t(c->mb_limit)), unsigned(pjpeg_size));
  } else {
    printk("========== pjpeg memory had been allocated ==========");
  }
  if (!c->hdr_base) {
    if (!header_size || !alloc_ring(header_size, &c->hdr_base, &c->hdr_limit, &raws.hdr_raw)) {
      printk("======== alloc header memory error ==========");
      // Gives back the macroblock ring as well, even one kept from an earlier call, so a failure
      // leaves neither ring behind.
      pjpeg_mem_release();
      cavlc_stats.active = 0;
      return 2;
    }
    c->hdr_block = raws.hdr_raw;
    printk("header mem base/limit/size 0x%x, 0x%x, %x", unsigned(uintptr_t(c->hdr_base)),
           unsigned(uintptr_t(c->hdr_limit)), unsigned(header_size));
  } else {
    printk("========== header memory had been allocated ==========");
  }
  return 0;
}

void pjpeg_mem_release(void)
{
  cavlc_ctrl_t *c = cavlc_enc_ctrl();
  if (c->mb_base) {
    (void)rel_mpl(HEAP_MPL_ID, raws.mb_raw);
    raws.mb_raw = nullptr;
    c->mb_base = c->mb_limit = nullptr;
    c->mb_block = nullptr;
    printk("========== pjpeg memory release done ===========");
  } else {
    printk("========== pjpeg memory had been released ==========");
  }
  if (c->hdr_base) {
    (void)rel_mpl(HEAP_MPL_ID, raws.hdr_raw);
    raws.hdr_raw = nullptr;
    c->hdr_base = c->hdr_limit = nullptr;
    c->hdr_block = nullptr;
    printk("========== header memory release done ===========");
  } else {
    printk("========== header memory had been released ===========");
  }
  cavlc_stats.active = 0;
  const cavlc_stats_t &s = cavlc_stats;
  // Both counts must be non-zero, as both are divisors below.
  if (s.i_count && s.p_count) {
    printk("CAVLC ENC I: TIME_AVE= %d ms, SIZE_AVE=%d byte, FRAME=%d", int(s.i_time_sum / s.i_count),
           int(s.i_size_sum / s.i_count), int(s.i_count));
    printk("CAVLC ENC P: TIME_AVE =%d ms, SIZE_AVE=%d byte ,FRAME=%d", int(s.p_time_sum / s.p_count),
           int(s.p_size_sum / s.p_count), int(s.p_count));
    uint32_t mhz = get_core_freq() / 1000000;
    uint32_t mips = ((s.i_time_sum / s.i_count + 29 * (s.p_time_sum / s.p_count)) * mhz + 500) / 1000;
    // The same 30 pictures in kilobits: I 60000 and P 20000 bytes make 640000 bytes, printed as
    // 5120.
    uint32_t kbps = (s.i_size_sum / s.i_count + 29 * (s.p_size_sum / s.p_count)) * 8 / 1000;
    printk("CAVLC ENC MIPS=%d, BITRATE=%d kbps,", int(mips), int(kbps));
  }
}

cavlc_ctrl_t *cavlc_encode_init(cavlc_ctrl_t **out)
{
  printk("========== cavlc encode init ===========");
  cavlc_ctrl_t *c = cavlc_enc_ctrl();
  // The rings stay: they were allocated before, the rest starts cleared.
  uint8_t *mb_base = c->mb_base, *mb_limit = c->mb_limit, *hdr_base = c->hdr_base, *hdr_limit = c->hdr_limit;
  void *mb_block = c->mb_block, *hdr_block = c->hdr_block;
  // This also clears out_base, so cavlc_encode_picture returns 0 until cavlc_encode_setup has run.
  memset(c, 0, sizeof *c);
  c->mb_base = mb_base;
  c->mb_limit = mb_limit;
  c->hdr_base = hdr_base;
  c->hdr_limit = hdr_limit;
  c->mb_block = mb_block;
  c->hdr_block = hdr_block;
  if (out)
    *out = c;
  return c;
}

// Points the coder at the object's ring, writing from its base, and restarts the notices and
// statistics. The object should be the one later orders name, since out_room sets its read pointer
// against this ring.
void cavlc_encode_setup(uint32_t object)
{
  printk("========== cavlc encode setup ===========");
  cavlc_ctrl_t *c = cavlc_enc_ctrl();
  c->out_base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(object)));
  c->out_limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(object)));
  c->out_wp = c->out_base;
  cavlc_stats_t &s = cavlc_stats;
  s.first_sent = s.pending_frames = s.pending_jpeg = 0;
  cavlc_enc_setup();
  s.i_time_sum = s.p_time_sum = s.i_count = s.p_count = s.i_size_sum = s.p_size_sum = 0;
  s.dropped = 0;
}

// Handles the picture at the object's descriptor write position. Returns 1 for an H.264 picture
// and 2 for a JPEG one, refused ones included, 0 when the coder is not ready or there is no
// descriptor, and -1 at the end descriptor.
int cavlc_encode_picture(uint32_t object)
{
  cavlc_stats_t &s = cavlc_stats;
  cavlc_ctrl_t *c = cavlc_enc_ctrl();
  if (!s.active || !c->out_base || !c->hdr_base || !c->mb_base)
    return 0;
  uint32_t dw = iavobj_get_desc_wp(object);
  if (dw == 0xffffffffu)
    return 0;
  bits_info_t *d = reinterpret_cast<bits_info_t *>(uintptr_t(dw));
  // The descriptor is filled in outside the CPU's cache, so stale lines must go before it is read.
  inv_d_cache_region(d, sizeof *d);
  // The low three bits hold the type, the upper 24 the byte count: 0x12c01 is type 1 with 300
  // bytes.
  uint32_t type = d->size_type & 7, size = d->size_type >> 8;
  // All ones in info0 marks the end descriptor. It is counted as pending too, but nothing is coded
  // and out_wp stays.
  if (d->info0 == 0xffffffffu) {
    if (type < 5)
      s.pending_frames += 1;
    else
      s.pending_jpeg += 1;
    return -1;
  }
  ring out = out_ring(c), hdr = hdr_ring(c);
  if (type >= 5) {
    // A JPEG picture taken during video: moved into the video ring.
    s.pending_jpeg += 1;
    if (!size) {
      d->addr = uint32_t(uintptr_t(c->out_wp));
      return 2;
    }
    uint8_t *src = reinterpret_cast<uint8_t *>(uintptr_t(d->addr | 0xc0000000u));
    // The rounded length is checked, copied and stepped over, so out_wp moves in 32-byte units: a
    // picture of 100 bytes takes 128.
    uint32_t len = round32(size);
    if (len > out_room(object, c)) {
      printk("ERR: cavlc: no room for a JPEG picture of %d bytes in the video ring", int(size));
      // A refused picture keeps its type with size 0. It was already counted in pending_jpeg, so
      // the notice still includes it.
      d->size_type = type;
      s.dropped += 1;
      return 2;
    }
    // A source in the header ring may wrap at that ring's end; any other source is read as one
    // straight block. The output can wrap in either case, hence the copy byte by byte.
    bool in_hdr = hdr.holds(src);
    if (in_hdr)
      invalidate(hdr, src, len);
    else
      inv_d_cache_region(src, len);
    uint8_t *dst = c->out_wp;
    for (uint32_t i = 0; i < len; ++i) {
      *dst = *src;
      dst = out.step(dst, 1);
      src = in_hdr ? hdr.step(src, 1) : src + 1;
    }
    d->addr = uint32_t(uintptr_t(c->out_wp));
    c->out_wp = dst;
    return 2;
  }
  // An H.264 picture.
  s.pending_frames += 1;
  if (c->slot >= REPORT_SLOTS)
    c->slot = REPORT_SLOTS - 1;  // the task sends a report before this
  c->in_addr = reinterpret_cast<uint8_t *>(uintptr_t(d->addr | 0xc0000000u));
  c->in_size = size;
  invalidate(hdr, c->in_addr, size);
  c->out_room = out_room(object, c);
  uint32_t t0 = now_ms();
  cavlc_enc_frame();
  // Unsigned subtraction stays right when the millisecond count wraps: from 0xfffffff0 to 0x10 is
  // 32 ms.
  uint32_t dt = now_ms() - t0;
  if (c->slice_type == 2) {
    s.i_count += 1;
    s.i_time_sum += dt;
    s.i_size_sum += c->out_bytes;
  } else if (c->slice_type == 0) {
    s.p_count += 1;
    s.p_time_sum += dt;
    s.p_size_sum += c->out_bytes;
  }
  if (c->encode_error & CAVLC_ERR_DROP) {
    // Not published: the descriptor keeps no bytes, out_wp stays.
    d->addr = uint32_t(uintptr_t(c->out_wp));
    d->size_type = type;
    s.dropped += 1;
    printk("========== CAVLC ENC ERROR Slice_type: %d, ErrorCode: %x ==========", int(c->slice_type),
           unsigned(c->encode_error));
    return 1;
  }
  d->addr = uint32_t(uintptr_t(c->out_wp));
  // For 300 bytes of type 1 this stores 0x12c01, the slot gets 2400 bits, and out_wp moves on by
  // 320, the size rounded up to 32.
  d->size_type = c->out_bytes << 8 | type;
  c->slot_total_bits[c->slot] = c->out_bytes * 8;
  c->out_wp = out.step(c->out_wp, round32(c->out_bytes));
  c->slot += 1;
  if (c->decode_error)
    printk("========== PJPEG DEC ERROR Slice_type: %d, ErrorCode: %x ==========", int(c->slice_type),
           unsigned(c->decode_error));
  if (c->encode_error)
    printk("========== CAVLC ENC ERROR Slice_type: %d, ErrorCode: %x ==========", int(c->slice_type),
           unsigned(c->encode_error));
  return 1;
}

void cavlc_task_run(const cavlc_msg_t *m)
{
  cavlc_ctrl_t *c = cavlc_enc_ctrl();
  iav_sync_t *v = iav_sync_rec(IAV_SYNC_VENC);
  if (m->mode == CAVLC_MODE_ENCODE) {
    c->slot = 0;
    for (uint32_t i = 0; i < m->count; ++i) {
      // Checked before coding, so a full report leaves before a seventh result needs a slot: eight
      // H.264 pictures give a report of six, then one of two from the call after the loop. JPEG
      // pictures take no slot.
      if (c->slot == REPORT_SLOTS)
        send_report(c);  // a report holds six results
      (void)cavlc_encode_picture(m->object);
      iavobj_check_overlap(m->object);
    }
    send_report(c);
    notify_frames(v);
  } else if (m->mode == CAVLC_MODE_END) {
    printk("===CAVLC_ENCODE_IDLE===");
    c->slot = 0;
    int r;
    // The end order carries no usable count: it drains descriptors until the end one (-1), until
    // none is left (0), or until the coder is switched off.
    for (;;) {
      if (c->slot == REPORT_SLOTS)
        send_report(c);
      r = cavlc_encode_picture(m->object);
      if (r == -1 || r == 0 || !cavlc_stats.active)
        break;
      iavobj_check_overlap(m->object);
    }
    send_report(c);
    if (r == -1)
      iavobj_check_overlap(m->object);  // past the end descriptor
    if (v && v->frame_mbx > 0)
      (void)psnd_mqueue(v->frame_mbx, IAV_MSG_FRAMES, IAV_MSG_EOS, 0);
    (void)iav_set_flag(IAV_FLG_ENC_END);
    // Lets the next stream's first pictures be notified at once instead of waiting for v->frames.
    cavlc_stats.first_sent = 0;
  } else {
    printk("ERR: unknown cavlc encode mode %d", int(m->mode));
  }
}
