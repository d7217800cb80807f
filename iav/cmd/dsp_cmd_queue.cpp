// The DSP command path: ring, copy into the command area, parking buffer,
// batch and default command list.
#include "iav/cmd/dsp_cmd_queue.h"

#include <string.h>

#include "base/byteorder.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/mem/mem.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/print/printk.h"
#include "iav/iav_log.h"
#include "iav/iav_state.h"
#include "platform/kernel/itron.h"

namespace {

// These stay null until dsp_cmd_queue_init has run, and dsp_cmd_queue_forget makes them null
// again. Code that can run earlier must test them first.
sp_ring_t *ring;
dsp_cmd_ctl_t *ctl;
dsp_cmd_batch_t *batch;
dsp_tmp_cmd_buf_t *tmp;
// Not allocated by dsp_cmd_queue_init: it is set by dsp_set_default_cmd_buf, so the default list
// works independently of the ring.
dsp_default_cmd_list_t *deflist;

// How long a batch owner waits for the next frame before giving up.
constexpr int BATCH_FRAME_WAIT_MS = 1000;

// Returns a zeroed record aligned to 32 bytes, or null. The zeroing matters: dsp_cmd_queue_init
// reads ctl->initialised to decide whether the set-up is still to be done.
template <typename T>
T *alloc_record()
{
  void *p = nullptr, *raw = nullptr;
  if (get_align_buf(&p, &raw, sizeof(T), 32, 1) != 0)
    return nullptr;
  memset(p, 0, sizeof(T));
  return static_cast<T *>(p);
}

// Returns 0 on failure in place of the negative kernel error. TA_WMUL lets several tasks wait on
// the flag at once, as several senders may be blocked together.
ID create_flag()
{
  T_CFLG c = {TA_WMUL, 0};
  ER_ID id = acre_flg(&c);
  return id > 0 ? id : 0;
}

uint32_t cmd_code(const uint8_t *cmd) { return get_le32(cmd); }

bool cmd_print_on() { return iav_get_vdsp_log() || iav_get_cmd_dbg_log(); }

// Writes one zero-padded 128-byte slot into a ring of `size` bytes behind
// `wp` (the last byte written) and returns the new wp.
uint32_t ring_put(uint8_t *data, uint32_t size, uint32_t wp, const uint8_t *cmd, uint32_t len)
{
  // wp names the last byte written, so writing starts one further on, or at 0 after the end. With
  // a size of 1280, wp 1215 starts at 1216: 64 bytes fit before the end, 64 go to the front, and
  // the new wp is 63.
  uint32_t start = wp + 1 == size || wp + 1 > size ? 0 : wp + 1;
  uint8_t slot[DSP_CMD_SIZE] = {};
  // Shorter commands keep the zero padding, so no bytes of an older command remain in the slot.
  // Longer ones are cut at DSP_CMD_SIZE.
  memcpy(slot, cmd, len > DSP_CMD_SIZE ? DSP_CMD_SIZE : len);
  uint32_t first = size - start < DSP_CMD_SIZE ? size - start : DSP_CMD_SIZE;
  memcpy(data + start, slot, first);
  memcpy(data, slot + first, DSP_CMD_SIZE - first);
  uint32_t nwp = wp + DSP_CMD_SIZE;
  return nwp >= size ? nwp - size : nwp;
}

// Copies n bytes out of a ring from behind `rp`; returns the new rp.
uint32_t ring_get(const uint8_t *data, uint32_t size, uint32_t rp, uint8_t *dst, uint32_t n)
{
  uint32_t start = rp + 1 >= size ? 0 : rp + 1;
  // Splits the read where the data wraps. The caller must ensure that n bytes are really waiting,
  // as nothing here compares rp with wp.
  uint32_t first = size - start < n ? size - start : n;
  memcpy(dst, data + start, first);
  memcpy(dst + first, data, n - first);
  uint32_t nrp = rp + n;
  return nrp >= size ? nrp - size : nrp;
}

// The codes of n bytes of commands from behind rp, on one log line.
void log_codes(const char *head, const uint8_t *data, uint32_t size, uint32_t rp, uint32_t n)
{
  int print = iav_get_cmd_dbg_log();
  (void)iav_msg_log(0, print, "%s", head);
  for (uint32_t off = 0; off < n; off += DSP_CMD_SIZE) {
    uint32_t at = (rp + 1 + off) % size;
    uint8_t w[4];
    // Reads the code byte by byte with its own wrap, so it comes out right even if the four bytes
    // lie across the end of the ring.
    for (int i = 0; i < 4; i++)
      w[i] = data[(at + i) % size];
    (void)iav_msg_log(0, print, " 0x%x", unsigned(get_le32(w)));
  }
  (void)iav_msg_log(1, print, "%s", "");
}

}  // namespace

sp_ring_t *dsp_cmd_ring(void) { return ring; }
dsp_cmd_ctl_t *dsp_cmd_ctl(void) { return ctl; }
dsp_cmd_batch_t *dsp_cmd_batch(void) { return batch; }
dsp_tmp_cmd_buf_t *dsp_tmp_cmd_buf(void) { return tmp; }

// Drops the pointers without freeing what they point to. The next dsp_cmd_queue_init then builds
// new records, and until that happens dsp_send_cmd refuses commands.
void dsp_cmd_queue_forget(void)
{
  ring = nullptr;
  ctl = nullptr;
  batch = nullptr;
  tmp = nullptr;
  deflist = nullptr;
}

int dsp_cmd_queue_init(dsp_cmd_area_t *area)
{
  // Records and flags are created once; a later call skips to the reset below and empties both
  // buffers for the given area.
  if (!ctl || !ctl->initialised) {
    if (!ring)
      ring = alloc_record<sp_ring_t>();
    if (!ctl)
      ctl = alloc_record<dsp_cmd_ctl_t>();
    if (!batch)
      batch = alloc_record<dsp_cmd_batch_t>();
    if (!tmp)
      tmp = alloc_record<dsp_tmp_cmd_buf_t>();
    if (!ring || !ctl || !batch || !tmp) {
      printk("ERR: dsp_cmd_queue_init: no memory for the command records");
      return -1;
    }
    ctl->ring_flag = int16_t(create_flag());
    batch->batch_flag = int16_t(create_flag());
    if (ctl->ring_flag <= 0 || batch->batch_flag <= 0) {
      printk("ERR: dsp_cmd_queue_init: cannot create the command flags");
      return -1;
    }
    // Set last, so the senders' readiness test passes only when the records and both flags exist.
    ctl->initialised = 1;
  }
  // The interrupt works on the same positions and counts, so they are reset together with
  // interrupts held off.
  cpu_lock_guard lock;
  ring->wp = ring->rp = SP_RING_EMPTY;
  ring->size = SP_RING_SIZE;
  ring->pending = 0;
  ring->waiting = 0;
  ring->area = area;
  tmp->wp = tmp->rp = DSP_TMP_EMPTY;
  tmp->size = DSP_TMP_SIZE;
  tmp->count = 0;
  ctl->switching = 0;
  ctl->disabled = 0;
  batch->owner = DSP_BATCH_NO_OWNER;
  batch->owned = 0;
  batch->hold = 0;
  return 0;
}

// Returns 0 once the command is in the ring or parked, and -1 if it was refused. It may block,
// first on another task's batch and then on a full ring, so it needs task context. ring_id picks
// the flag bit and appears in the log; there is a single ring.
int dsp_send_cmd(int ring_id, const void *cmdp, uint32_t size, int reset)
{
  const uint8_t *cmd = static_cast<const uint8_t *>(cmdp);
  if (!ctl || !ctl->initialised) {
    printk("ERR: dsp command path is not ready, cmd 0x%x", unsigned(cmd_code(cmd)));
    return -1;
  }
  // Set by a reset command and cleared in dsp_copy_ring_to_cmd_area once no switch is pending.
  // Commands in between are refused, not queued.
  if (ctl->switching == 1) {
    printk("Reject dsp command 0x%x during switch mode", unsigned(cmd_code(cmd)));
    return -1;
  }
  ID self = 0;
  (void)get_tid(&self);
  // The owner of a batch, and a sender still blocked by one after its wait,
  // do not wait for the ring to drain: the interrupt copies nothing then.
  bool skip_wait = batch->owned && batch->owner == self;
  // Waits without a timeout until the batch ends. Ownership is read again afterwards because
  // another task may already have begun a new batch.
  if (batch->owned && !skip_wait) {
    FLGPTN got = 0;
    (void)wai_flg(batch->batch_flag, 0x1, TWF_ORW, &got);
    skip_wait = batch->owned != 0;
  }
  if (!skip_wait && !reset) {
    bool wait = false;
    {
      // Test and request share one lock. If the interrupt could drain the ring between them, it
      // would miss the request and the sender would sleep on with room available.
      cpu_lock_guard lock;
      if (ring->pending + 1 > DSP_CMD_MAX_PENDING) {
        ring->waiting = 1;
        wait = true;
      }
    }
    if (wait) {
      printk("----iav wait flg----");
      FLGPTN got = 0;
      FLGPTN bit = FLGPTN(1) << ring_id;
      (void)wai_flg(ctl->ring_flag, bit, TWF_ORW, &got);
      (void)clr_flg(ctl->ring_flag, ~bit);
      printk("----iav get flg----");
    }
  }
  if (ctl->disabled)
    return dsp_write_tmp_cmd(cmd, size);
  {
    cpu_lock_guard lock;
    // A reset throws away what is still queued and then stores its own command as the first one,
    // while switching shuts out those that follow.
    if (reset) {
      ring->wp = ring->rp = SP_RING_EMPTY;
      ring->size = SP_RING_SIZE;
      ring->pending = 0;
      ctl->switching = 1;
    }
    // Equal positions count as a wholly free ring, so the pending test below is needed to tell
    // full from empty. With size 1280, rp 127 and wp 383, 127 + 1280 - 383 leaves 1024 bytes free,
    // eight slots.
    uint32_t free_bytes = ring->rp > ring->wp ? ring->rp - ring->wp : ring->rp + ring->size - ring->wp;
    // A batch owner does not wait for the interrupt (it holds the copy), so
    // its commands are bounded here: one frame's area holds 31.
    if (free_bytes < DSP_CMD_SIZE || ring->pending >= DSP_CMD_MAX_PENDING) {
      printk("sp_ring[%d] buffer full", ring_id);
      return -1;
    }
    ring->pending += 1;
    ring->wp = ring_put(ring->data, ring->size, ring->wp, cmd, size);
    (void)iav_msg_log(1, iav_get_cmd_dbg_log(), "wr to ring 0x%x, %d", unsigned(cmd_code(cmd)),
                      int(iav_systime()));
  }
  if (cmd_print_on())
    printk("CMD: vdsp_isr_count = %d", int(iav_ctx.vdsp_count));
  return 0;
}

// Runs once per DSP frame in the interrupt and hands the oldest queued commands to the DSP. The
// area count is written anew on each copy, so the DSP does not see last frame's commands again.
void dsp_copy_ring_to_cmd_area(int ring_id)
{
  if (!ring || !ring->area)
    return;
  if (iav_ctx.switch_req == 0 && !(iav_ctx.switch_to_dec && iav_ctx.switch_to_enc))
    ctl->switching = 0;
  dsp_cmd_area_t *area = ring->area;
  // The area has one owner per period: after a direct write the DSP may not
  // have read it yet, so this period's copy waits for the next one.
  if (ctl->direct) {
    ctl->direct = 0;
    return;
  }
  area->seq += 1;
  // At most one area's worth per frame; what is left goes at the next one.
  uint32_t count = ring->pending > DSP_CMD_AREA_SLOTS ? DSP_CMD_AREA_SLOTS : ring->pending;
  // During a batch the ring fills while the DSP gets empty frames, so the batch's commands are
  // released together afterwards. The sequence number still advances, and the 8-byte header must
  // be cleaned for the DSP to see it.
  if (batch->hold || count == 0) {
    area->count = 0;
    clean_d_cache_region(area, 8);
    return;
  }
  uint32_t n = count * DSP_CMD_SIZE;
  // Kept for the log, since the read position moves on in the copy.
  uint32_t from = ring->rp;
  area->count = count;
  ring->rp = ring_get(ring->data, ring->size, ring->rp, &area->slot[0][0], n);
  ring->pending -= count;
  // Room has just been made, so a blocked sender can go on. The iset_flg form is the one for
  // interrupt context.
  if (ring->waiting == 1) {
    (void)iset_flg(ctl->ring_flag, FLGPTN(1) << ring_id);
    ring->waiting = 0;
  }
  // Comes after the count and the slots are written, so both reach memory. Three commands clean 3
  // * 128 + 8 = 392 bytes.
  clean_d_cache_region(area, n + 8);
  log_codes("copy from ring to command area", ring->data, ring->size, from, n);
}

int dsp_write_tmp_cmd(const void *cmdp, uint32_t size)
{
  const uint8_t *cmd = static_cast<const uint8_t *>(cmdp);
  {
    cpu_lock_guard lock;
    // Parked and queued commands are limited by their sum as well, so parking cannot build up a
    // backlog beyond what the ring may hold.
    if (tmp->count >= DSP_CMD_MAX_PENDING || tmp->count + ring->pending >= DSP_CMD_MAX_PENDING) {
      printk("ERR: temp command buffer full, cmd 0x%x is skipped", unsigned(cmd_code(cmd)));
      return -1;
    }
    tmp->count += 1;
    tmp->wp = ring_put(tmp->data, tmp->size, tmp->wp, cmd, size);
    (void)iav_msg_log(1, iav_get_cmd_dbg_log(), "wr to tmp 0x%x, %d", unsigned(cmd_code(cmd)),
                      int(iav_systime()));
  }
  if (cmd_print_on())
    printk("CMD: vdsp_isr_count = %d", int(iav_ctx.vdsp_count));
  return 0;
}

// Appends parked commands behind those already in the area. It has to follow
// dsp_copy_ring_to_cmd_area within a frame, because that copy fills from slot 0 and resets the
// count.
void dsp_move_tmp_to_cmd_area(void)
{
  if (!tmp || !ring || !ring->area || batch->hold || tmp->count == 0)
    return;
  dsp_cmd_area_t *area = ring->area;
  uint32_t room = area->count < DSP_CMD_AREA_SLOTS ? DSP_CMD_AREA_SLOTS - area->count : 0;
  // Moves what fits and leaves the rest: with two free slots and five parked commands, two go now
  // and three stay in order.
  uint32_t count = tmp->count < room ? tmp->count : room;
  if (count == 0)
    return;
  uint32_t n = count * DSP_CMD_SIZE;
  uint32_t from = tmp->rp;
  uint8_t *dst = &area->slot[area->count][0];
  tmp->rp = ring_get(tmp->data, tmp->size, tmp->rp, dst, n);
  area->count += count;
  clean_d_cache_region(&area->count, 4);
  clean_d_cache_region(dst, n);
  log_codes("copy from tmp to ring", tmp->data, tmp->size, from, n);
  tmp->count -= count;
}

// Writes into the area at once, bypassing the ring. Returns 0 for a direct write, 1 if the command
// was queued or parked instead, and -1 on failure.
int dsp_send_cmd_direct(const void *cmdp, uint32_t size)
{
  const uint8_t *cmd = static_cast<const uint8_t *>(cmdp);
  if (!ctl || !ctl->initialised || !ring->area) {
    printk("ERR: dsp command path is not ready, cmd 0x%x", unsigned(cmd_code(cmd)));
    return -1;
  }
  dsp_cmd_area_t *area = ring->area;
  if (area->count >= DSP_CMD_AREA_SLOTS) {
    (void)iav_msg_log(1, iav_get_cmd_dbg_log(), "buf full, 0x%x wr to tmp", unsigned(cmd_code(cmd)));
    // With the area full this takes the normal path, so even a direct send can block here.
    return dsp_send_cmd(0, cmd, size, 0) == 0 ? 1 : -1;
  }
  if (ctl->disabled)
    return dsp_write_tmp_cmd(cmd, size) == 0 ? 1 : -1;
  {
    cpu_lock_guard lock;
    uint8_t *slot = &area->slot[area->count][0];
    memset(slot, 0, DSP_CMD_SIZE);
    memcpy(slot, cmd, size > DSP_CMD_SIZE ? DSP_CMD_SIZE : size);
    area->count += 1;
    // Makes the next ring copy skip its turn; otherwise it would overwrite this slot before the
    // DSP had read it.
    ctl->direct = 1;
    clean_d_cache_region(&area->count, 4);
    clean_d_cache_region(slot, DSP_CMD_SIZE);
  }
  (void)iav_msg_log(1, iav_get_cmd_dbg_log(), "wr cmd directly 0x%x, %d", unsigned(cmd_code(cmd)),
                    int(iav_systime()));
  if (cmd_print_on())
    printk("CMD: vdsp_isr_count = %d", int(iav_ctx.vdsp_count));
  return 0;
}

// From here on senders park their commands in the temporary buffer. Enabling again does not flush
// it; dsp_move_tmp_to_cmd_area does that.
void dsp_cmd_disable(void)
{
  if (ctl)
    ctl->disabled = 1;
  (void)iav_msg_log(1, iav_get_cmd_dbg_log(), "CMD DISABLE %d", int(iav_systime()));
}

void dsp_cmd_enable(void)
{
  if (ctl)
    ctl->disabled = 0;
  (void)iav_msg_log(1, iav_get_cmd_dbg_log(), "CMD ENABLE %d", int(iav_systime()));
}

int dsp_cmd_batch_begin(void)
{
  if (!batch)
    return -1;
  // Taken before the claim, so that the loop below ends at the first frame counted after this
  // point.
  uint32_t seen = iav_ctx.vdsp_count;
  {
    cpu_lock_guard lock;
    if (batch->owned)
      return -1;
    // Claimed under the lock so that two tasks cannot both get through. A second begin by the
    // owner itself also fails, as batches do not nest.
    batch->owned = 1;
  }
  (void)clr_flg(batch->batch_flag, 0);
  ID self = 0;
  (void)get_tid(&self);
  batch->owner = int16_t(self);
  // Ring copying stays active during this wait, giving earlier commands a chance to leave before
  // hold stops it.
  for (int ms = 0; iav_ctx.vdsp_count == seen; ms++) {
    if (ms >= BATCH_FRAME_WAIT_MS) {
      printk("ERR: dsp_cmd_batch_begin: no DSP frame in %d ms", BATCH_FRAME_WAIT_MS);
      // Gives the batch back and wakes the senders that blocked on it, as they wait without a
      // timeout.
      batch->owned = 0;
      batch->owner = DSP_BATCH_NO_OWNER;
      (void)set_flg(batch->batch_flag, 0x1);
      return -1;
    }
    (void)dly_tsk(1);
  }
  batch->hold = 1;
  return 0;
}

int dsp_cmd_batch_end(void)
{
  if (!batch)
    return 0;
  ID self = 0;
  (void)get_tid(&self);
  // A call from a task that does not own the batch changes nothing and still returns 0.
  if (batch->owned && batch->owner == self) {
    // Ownership is cleared before the flag is set, so a woken sender finds the batch gone when it
    // looks again.
    batch->owned = 0;
    batch->owner = DSP_BATCH_NO_OWNER;
    batch->hold = 0;
    (void)set_flg(batch->batch_flag, 0x1);
  }
  return 0;
}

int dsp_set_default_cmd_buf(void *buf, uint32_t max)
{
  static dsp_default_cmd_list_t list;
  deflist = &list;
  uint8_t *b = static_cast<uint8_t *>(buf);
  // The count lives in the caller's buffer at byte 4, with the commands from byte 8. The first
  // word is left untouched, and the buffer must outlive the list.
  list.count = reinterpret_cast<uint32_t *>(b + 4);
  *list.count = 0;
  list.next = b + 8;
  list.max = max;
  return 0;
}

int dsp_add_default_cmd(const void *cmdp, uint32_t size)
{
  const uint8_t *cmd = static_cast<const uint8_t *>(cmdp);
  if (!deflist) {
    printk("ERR: default command list is not set, cmd 0x%x is skipped", unsigned(cmd_code(cmd)));
    return -1;
  }
  // One entry of max stays unused: with max 8 the list takes seven commands, which need 8 + 7 *
  // 128 = 904 bytes.
  if (*deflist->count >= deflist->max - 1) {
    printk("ERR: default command is over MAX command = %d, cmd 0x%x is skipped", int(deflist->max - 1),
           unsigned(cmd_code(cmd)));
    return -1;
  }
  memset(deflist->next, 0, DSP_CMD_SIZE);
  memcpy(deflist->next, cmd, size > DSP_CMD_SIZE ? DSP_CMD_SIZE : size);
  *deflist->count += 1;
  deflist->next += DSP_CMD_SIZE;
  return 0;
}

void dsp_check_cmd_area_empty(void)
{
  if (!ring || !ring->area || ring->area->count == 0)
    return;
  printk("DSP Command Buffer NOT Empty");
  // Limits the loop to the slots that exist, whatever count the shared area holds.
  uint32_t n = ring->area->count > DSP_CMD_AREA_SLOTS ? DSP_CMD_AREA_SLOTS : ring->area->count;
  for (uint32_t i = 0; i < n; i++)
    printk("cmd_code = 0x%x", unsigned(get_le32(ring->area->slot[i])));
}
