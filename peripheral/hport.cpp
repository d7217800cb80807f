// Host port: the receive ring and its parser task, the rings of either
// direction, and the transmit side.
#include "peripheral/hport.h"

#include <string.h>

#include "chip/aud_port.h"
#include "chip/dma.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "peripheral/aud_dma.h"
#include "platform/kernel/itron.h"

namespace {

constexpr uint32_t RX_PORT = AUD_PORT_BASE + AUD_PORT_DATA;
constexpr uint32_t TX_PORT = AUD_PORT_BASE + AUD_PORT_TX_DATA;
constexpr uint32_t DESC_ALIGN = 32;
constexpr TMO RETRY_MS = 1;        // a parser without a buffer or room waits a tick
constexpr int STOP_WAIT_MS = 100;  // hport_rx_stop's wait for the ring

// A block from the non-cached pool and the pointer it goes back by.
struct area {
  // p is the aligned address that code and DMA use, raw the one rel_align_buf wants back. Both are
  // null while nothing is held, so give() may be called at any time, even twice.
  void *p = nullptr, *raw = nullptr;
  bool take(uint32_t bytes)
  {
    if (get_align_buf(&p, &raw, bytes, DESC_ALIGN, 0) != 0) {
      p = raw = nullptr;
      return false;
    }
    // Status words must start at 0: a leftover DMA_RPT_DONE would pass for a finished transfer
    // before the DMA had run.
    memset(p, 0, bytes);
    return true;
  }
  void give()
  {
    if (raw)
      (void)rel_align_buf(raw, 0);
    p = raw = nullptr;
  }
};

// ---- Receive ------------------------------------------------------------------------------
enum stage { SYNC1, SYNC2, HEADER_LO, HEADER_HI };

struct rx_parser {
  uint32_t *buf;  // current message buffer, nullptr: none
  uint32_t *wp;   // write pointer into it
  uint32_t *end;  // its end
  bool in_payload;
  stage st;
  // remaining counts the payload words still to come; skip is how many of them pass by before
  // storing begins.
  uint32_t header, remaining, skip;
  bool long_msg;
  bool stalled;  // the stall message was printed
};

struct rx_state {
  ID slot_flg, msg_flg, in_dtq, out_dtq, task;
  hport_rx_cfg_t cfg;
  area slots, desc, status, in_area, out_area;
  bool ready;    // memory taken and the ring built
  bool stopped;  // the ring stopped (hport_rx_stop)
  uint32_t index;
  uint32_t sent;
  rx_parser p;
  uint8_t stack[HPORT_RX_STACK];
};

constinit rx_state rx{};
ID tx_sem;

dma_req_t *rx_desc() { return static_cast<dma_req_t *>(rx.desc.p); }
uint32_t *rx_status() { return static_cast<uint32_t *>(rx.status.p); }
uint32_t *rx_slot(uint32_t i)
{
  return reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(rx.slots.p) + i * rx.cfg.slot_bytes);
}

void parser_reset() { rx.p = rx_parser{nullptr, nullptr, nullptr, false, SYNC1, 0, 0, 0, false, false}; }

// Runs as the DMA callback, hence the i form of set_flg. It only wakes rx_task, which finds the
// finished slots by their status words.
void rx_dma_done(uint32_t) { (void)iset_flg(rx.slot_flg, HPORT_RX_SLOT_DONE); }

// The queued message goes out; false when the output queue has no room.
bool deliver()
{
  // Sending hands the buffer to the consumer, so the parser must forget it before the next word.
  // On failure the buffer and the parser state stay as they were and the call can be repeated.
  if (psnd_dtq(rx.out_dtq, VP_INT(rx.p.buf)) != E_OK) {
    printk("Parsed Data can't be sent out");
    return false;
  }
  parser_reset();
  rx.sent++;
  (void)set_flg(rx.msg_flg, HPORT_MSG_READY);
  return true;
}

// One word of the stream: true when it was consumed, false when the same
// word is to be examined again.
bool parse_word(uint32_t w)
{
  rx_parser &p = rx.p;
  // A buffer is taken only when a word arrives and none is held. Taking one also returns false, so
  // parse_slot offers the same word again, now with p.buf set; with true the word would be lost.
  if (!p.buf) {
    VP_INT b = 0;
    if (prcv_dtq(rx.in_dtq, &b) != E_OK) {
      if (!p.stalled)
        printk("No Enough Space for Parsing Data");
      // Limits the printout to one line per shortage, as parse_slot comes back here after each
      // delay. Getting a buffer arms it again.
      p.stalled = true;
      return false;
    }
    p.buf = p.wp = reinterpret_cast<uint32_t *>(b);
    p.end = p.buf + rx.cfg.msg_bytes / 4;
    p.stalled = false;
    return false;
  }
  if (!p.in_payload) {
    switch (p.st) {
    case SYNC1:
      if (w == rx.cfg.sync1)
        p.st = SYNC2;
      break;
    case SYNC2: p.st = w == rx.cfg.sync2 ? HEADER_LO : SYNC1; break;
    case HEADER_LO:
      p.header = w;
      p.st = HEADER_HI;
      break;
    case HEADER_HI:
      p.header |= w << 16;
      p.in_payload = true;
      p.long_msg = (p.header & HPORT_HDR_LONG) != 0;
      p.skip = p.long_msg ? HPORT_SHORT_WORDS : 0;
      // A long message has its count on top of the 16 short words, and those 16 are skipped. Low
      // word 0x0040 and high word 0x8000 give header 0x80000040: remaining = 16 + 64 / 2 = 48, of
      // which 16 are skipped and 32 stored. A short message stores all 16.
      p.remaining = HPORT_SHORT_WORDS + (p.long_msg ? (p.header & HPORT_HDR_COUNT_MASK) / 2 : 0);
      break;
    }
    return true;
  }
  if (p.skip) {
    p.skip--;
  } else if (p.wp < p.end) {
    *p.wp++ = w;  // words past the consumer's buffer are dropped
  }
  // Counts stored, skipped and dropped words alike, so a message larger than the buffer still ends
  // at the right word and the search for sync1 resumes behind it.
  p.remaining--;
  return true;
}

// A complete message is delivered at once, not only when the next word
// arrives; with no room the task waits a tick and tries again.
void deliver_complete()
{
  while (rx.ready && rx.p.in_payload && rx.p.remaining == 0 && !deliver())
    (void)dly_tsk(RETRY_MS);
}

void parse_slot(const uint32_t *words, uint32_t n)
{
  // The index moves on only when a word was consumed. rx.ready is tested on each round because
  // hport_free_rx may run during a delay and take the slots away.
  for (uint32_t i = 0; i < n && rx.ready;) {
    if (rx.p.in_payload && rx.p.remaining == 0) {
      deliver_complete();  // a message whose payload was empty
      continue;
    }
    if (parse_word(words[i])) {
      i++;
      deliver_complete();
    } else if (!rx.p.buf) {
      (void)dly_tsk(RETRY_MS);  // no free buffer: let the consumer run
    }
  }
}

void rx_restart()
{
  // Stop bits and old status words are cleared before the chain starts; a status left at done
  // would make rx_task parse a slot from the previous run. The index returns to 0 because the
  // chain starts at the first descriptor.
  for (uint32_t i = 0; i < rx.cfg.slot_count; i++) {
    rx_desc()[i].ctrl &= ~DMA_DESC_STOP;
    rx_status()[i] = 0;
  }
  rx.index = 0;
  rx.sent = 0;
  parser_reset();
  (void)dma_start_chain(rx_desc(), HPORT_RX_DMA_CH);
}

void rx_task(VP_INT)
{
  for (;;) {
    FLGPTN got = 0;
    if (wai_flg(rx.slot_flg, HPORT_RX_SLOT_DONE, TWF_ORW, &got) != E_OK) {
      // Reached when the first wait fails, as it does when hport_rx_stop releases the task. The
      // task then stays in this second wait until HPORT_RX_STOP_REQ is set, which restarts the
      // ring if its memory is still held.
      if (wai_flg(rx.slot_flg, HPORT_RX_STOP_REQ, TWF_ORW, &got) == E_OK && rx.ready)
        rx_restart();
      continue;
    }
    // Every slot the ring has completed, in order: one flag may stand for
    // several.
    while (rx.ready && (rx_status()[rx.index] & DMA_RPT_DONE)) {
      // Cleared before parsing, not after: parsing can wait for buffers, and a completion reported
      // for this slot in the meantime would otherwise be wiped out.
      rx_status()[rx.index] = 0;
      parse_slot(rx_slot(rx.index), rx.cfg.slot_bytes / 4);
      // The mask replaces a modulo and needs a power of 2: with 8 slots, index 7 goes to 8 & 7 =
      // 0.
      rx.index = (rx.index + 1) & (rx.cfg.slot_count - 1);
    }
  }
}

void rx_build_ring()
{
  for (uint32_t i = 0; i < rx.cfg.slot_count; i++) {
    dma_req_t &d = rx_desc()[i];
    d.src = RX_PORT;
    d.dst = uint32_t(uintptr_t(rx_slot(i)));
    // The last descriptor links back to the first, so the DMA keeps cycling through the slots
    // until a stop bit ends it.
    d.link = uint32_t(uintptr_t(&rx_desc()[(i + 1) % rx.cfg.slot_count]));
    d.report = uint32_t(uintptr_t(&rx_status()[i]));
    d.count = rx.cfg.slot_bytes;
    d.ctrl = HPORT_RX_DESC_CTRL;
  }
}

bool rx_cfg_ok(const hport_rx_cfg_t *c)
{
  // A power of 2 has no bit in common with itself less one: 8 & 7 is 0, but 6 & 5 is 4 and is
  // refused. rx_task's index mask relies on this, and parse_slot on slots of whole words.
  return c && c->slot_count && !(c->slot_count & (c->slot_count - 1)) && c->slot_bytes &&
         !(c->slot_bytes % 4) && c->slot_bytes <= DMA_CTRL_COUNT_MASK && c->queue_len && c->msg_bytes >= 4;
}

// ---- Rings of either direction ------------------------------------------------------------
struct ring {
  area desc, status;
  uint32_t count;
  uint32_t index;
};
constinit ring rings[2]{};  // [0] transmit form, [1] receive form

// ---- Transmit -----------------------------------------------------------------------------
struct tx_state {
  uint32_t chunk, max_chunks;
  area desc, status, header;
  uint32_t ndesc;  // descriptors of the transfer in flight
  bool ready;
  bool port_on;
};
constinit tx_state tx{};

dma_req_t *tx_desc() { return static_cast<dma_req_t *>(tx.desc.p); }
uint32_t *tx_status() { return static_cast<uint32_t *>(tx.status.p); }
uint32_t *tx_header() { return static_cast<uint32_t *>(tx.header.p); }

// The transfer is over once its last descriptor reports: the semaphore is
// free for the next one.
void tx_dma_done(uint32_t)
{
  // While the chain is still running the last status word lacks the done bit, and the call is
  // ignored. With ndesc 0 no transfer is in flight, and ndesc - 1 would wrap to a huge index.
  if (tx.ndesc == 0 || !(tx_status()[tx.ndesc - 1] & DMA_RPT_DONE))
    return;
  for (uint32_t i = 0; i < tx.ndesc; i++)
    tx_status()[i] = 0;
  tx.ndesc = 0;
  (void)isig_sem(tx_sem);
}

void tx_fill(uint32_t i, uint32_t src, uint32_t len, bool last)
{
  dma_req_t &d = tx_desc()[i];
  d.src = src;
  d.dst = TX_PORT;
  d.link = uint32_t(uintptr_t(&tx_desc()[last ? 0 : i + 1]));
  d.report = uint32_t(uintptr_t(&tx_status()[i]));
  d.count = len;
  // Only the last descriptor carries the stop bit. Its link points to descriptor 0 but the chain
  // ends there.
  d.ctrl = HPORT_TX_DESC_CTRL | (last ? DMA_DESC_STOP : 0);
}

int tx_start(uint32_t ndesc)
{
  // Set before the chain starts, because tx_dma_done needs it to find the last status word and may
  // run at once.
  tx.ndesc = ndesc;
  int rc = dma_start_chain(tx_desc(), HPORT_TX_DMA_CH);
  hport_port_on();
  return rc;
}

bool make_sem()
{
  // Both hport_rx_init and hport_tx_init come here, in either order; the second call finds the
  // semaphore made. After a failure tx_sem is 0, so a later call tries again.
  if (tx_sem > 0)
    return true;
  // One count, free at the start: whoever takes it owns the header and the descriptors until
  // tx_dma_done gives it back.
  T_CSEM cs = {TA_TFIFO, 1, 1};
  ER_ID id = acre_sem(&cs);
  tx_sem = id > 0 ? id : 0;
  return id > 0;
}

}  // namespace

extern "C" {

// ---- Receive ------------------------------------------------------------------------------
int hport_rx_init(void)
{
  printk("Initialize Host Port Rx Module");
  if (rx.task > 0)
    return 0;
  if (!make_sem())
    return -1;
  T_CFLG cf = {TA_CLR, 0};
  ER_ID f1 = acre_flg(&cf);
  ER_ID f2 = acre_flg(&cf);
  if (f1 <= 0 || f2 <= 0) {
    printk("hport_rx_init: acre_flg failed (%d, %d)", f1, f2);
    return -1;
  }
  // The flags and the parser state are set before the task is created, since TA_ACT makes it ready
  // at once and it begins by waiting on slot_flg.
  rx.slot_flg = f1;
  rx.msg_flg = f2;
  parser_reset();
  T_CTSK ct = {TA_HLNG | TA_ACT, 0,       reinterpret_cast<FP>(rx_task), HPORT_RX_TASK_PRI,
               sizeof rx.stack,  rx.stack};
  ER_ID t = acre_tsk(&ct);
  if (t <= 0) {
    printk("hport_rx_init: acre_tsk failed (%d)", t);
    return -1;
  }
  rx.task = t;
  task_set_name(t, "hport_rx_task");
  (void)clr_flg(rx.slot_flg, 0);
  (void)clr_flg(rx.msg_flg, 0);
  return 0;
}

int hport_alloc_rx(const hport_rx_cfg_t *cfg)
{
  if (!rx_cfg_ok(cfg) || rx.ready)
    return -1;
  rx.cfg = *cfg;
  const struct {
    area *a;
    uint32_t bytes;
    const char *err;
  } areas[] = {
      {&rx.slots, cfg->slot_count * cfg->slot_bytes, "alloc rx_req_bufs for DMA transfer error"},
      {&rx.desc, cfg->slot_count * uint32_t(sizeof(dma_req_t)), "alloc rx_req_bufs for DMA descriptor error"},
      {&rx.status, cfg->slot_count * 4, "alloc rx_rpts_bufs for DMA statur report error"},
      {&rx.in_area, TSZ_DTQ(cfg->queue_len), "alloc Rx input data queue error"},
      {&rx.out_area, TSZ_DTQ(cfg->queue_len), "alloc Rx output data queue error"},
  };
  for (const auto &a : areas) {
    // One failure gives back all five areas; give() does nothing for those not yet taken.
    if (!a.a->take(a.bytes)) {
      printk("%s", a.err);
      for (const auto &b : areas)
        b.a->give();
      return -1;
    }
  }
  return 0;
}

int hport_rx_mem_init(const hport_rx_cfg_t *cfg)
{
  if (rx.task <= 0 || hport_alloc_rx(cfg) != 0) {
    printk("Host Port RX Memory initialization Error");
    return -1;
  }
  T_CDTQ in = {TA_TFIFO, cfg->queue_len, rx.in_area.p};
  T_CDTQ out = {TA_TFIFO, cfg->queue_len, rx.out_area.p};
  ER_ID qi = acre_dtq(&in);
  ER_ID qo = acre_dtq(&out);
  if (qi <= 0 || qo <= 0) {
    if (qi > 0)
      (void)del_dtq(qi);
    if (qo > 0)
      (void)del_dtq(qo);
    // Cleared so that hport_free_rx does not delete the queues a second time. rx.ready is still
    // false here, so it goes on to release the areas.
    rx.in_dtq = rx.out_dtq = 0;
    (void)hport_free_rx();
    printk("Host Port RX Memory initialization Error");
    return -1;
  }
  rx.in_dtq = qi;
  rx.out_dtq = qo;
  rx_build_ring();
  rx.index = 0;
  rx.sent = 0;
  parser_reset();
  // Set only once the queues and the ring exist, as the task and the buffer calls take it as leave
  // to use them. The callback goes in before the chain starts, so that the first completed slot is
  // reported.
  rx.ready = true;
  (void)dma_add_callback(HPORT_RX_DMA_CH, rx_dma_done, 0);
  (void)dma_enable_callback(HPORT_RX_DMA_CH, rx_dma_done);
  return dma_start_chain(rx_desc(), HPORT_RX_DMA_CH);
}

int hport_free_rx(void)
{
  if (rx.ready && !rx.stopped) {
    printk("hport_free_rx: the receive ring still runs");
    return -1;
  }
  // Goes down first: the parser's loops test it after each delay and leave before they touch the
  // queues or slots again.
  rx.ready = false;
  (void)dma_remove_callback(HPORT_RX_DMA_CH, rx_dma_done);
  if (rx.in_dtq > 0)
    (void)del_dtq(rx.in_dtq);
  if (rx.out_dtq > 0)
    (void)del_dtq(rx.out_dtq);
  rx.in_dtq = rx.out_dtq = 0;
  area *areas[] = {&rx.slots, &rx.desc, &rx.status, &rx.in_area, &rx.out_area};
  for (area *a : areas)
    a->give();
  rx.stopped = false;
  return 0;
}

int hport_rx_stop(void)
{
  if (!rx.ready)
    return -1;
  // All descriptors get the stop bit, because the DMA may be at any slot; for the same reason the
  // loop below looks for the stop report in every status word.
  for (uint32_t i = 0; i < rx.cfg.slot_count; i++)
    rx_desc()[i].ctrl |= DMA_DESC_STOP;
  bool stopped = false;
  for (int ms = 0; ms <= STOP_WAIT_MS && !stopped; ms++) {
    for (uint32_t i = 0; i < rx.cfg.slot_count; i++)
      if (rx_status()[i] & DMA_RPT_STOP)
        stopped = true;
    if (!stopped)
      (void)dly_tsk(1);
  }
  if (!stopped) {
    printk("Wait Host Port DMA RX Descriptor Stop TimeOut !!!");
    return -1;
  }
  // hport_free_rx refuses to work until this is set. rel_wai then ends the task's wait with an
  // error, which takes it out of the slot loop.
  rx.stopped = true;
  (void)rel_wai(rx.task);
  return 0;
}

int hport_give_buffer(void *buffer)
{
  if (!rx.ready || !buffer)
    return -1;
  // The buffer belongs to the parser until a message call returns it. Its size can't be checked
  // here: it must hold the msg_bytes of the configuration, as the parser writes up to that limit.
  return psnd_dtq(rx.in_dtq, VP_INT(buffer)) == E_OK ? 0 : -1;
}

int hport_poll_message(void **buffer)
{
  VP_INT b = 0;
  if (!rx.ready || !buffer || prcv_dtq(rx.out_dtq, &b) != E_OK)
    return -1;
  *buffer = reinterpret_cast<void *>(b);
  return 0;
}

int hport_wait_message(void **buffer)
{
  if (!rx.ready || !buffer)
    return -1;
  FLGPTN got = 0;
  // Polling comes first because the flag is a single bit: several messages may be queued behind
  // one setting of it, and a wait would sleep although some remain.
  if (hport_poll_message(buffer) == 0)
    return 0;
  if (wai_flg(rx.msg_flg, HPORT_MSG_READY, TWF_ORW, &got) != E_OK)
    return -1;
  return hport_poll_message(buffer);
}

uint32_t hport_rx_messages(void) { return rx.sent; }

// ---- Rings of either direction ------------------------------------------------------------
int hport_build_ring(int direction, uint32_t base, uint32_t slot_size, uint32_t count)
{
  if (direction != 0 && direction != 1)
    return -1;
  ring &r = rings[direction];
  // The previous ring's memory goes back first, so this direction's ring must not be running. A
  // count of 0 therefore drops the old ring and returns -1.
  r.desc.give();
  r.status.give();
  r.count = 0;
  if (count == 0 || !r.desc.take(count * uint32_t(sizeof(dma_req_t))) || !r.status.take(count * 4)) {
    printk("get_align_buf failed");
    r.desc.give();
    r.status.give();
    return -1;
  }
  auto *d = static_cast<dma_req_t *>(r.desc.p);
  auto *st = static_cast<uint32_t *>(r.status.p);
  for (uint32_t i = 0; i < count; i++) {
    // With base 0x1000, slot_size 0x200 and 4 slots, slot 3 lies at 0x1600 and its descriptor
    // links back to slot 0.
    uint32_t slot = base + i * slot_size;
    d[i].src = direction ? RX_PORT : slot;
    d[i].dst = direction ? slot : TX_PORT;
    d[i].link = uint32_t(uintptr_t(&d[(i + 1) % count]));
    d[i].report = uint32_t(uintptr_t(&st[i]));
    d[i].count = slot_size;
    d[i].ctrl = direction ? HPORT_RING_RX_CTRL : HPORT_RING_TX_CTRL;
  }
  r.count = count;
  r.index = 0;
  return 0;
}

int hport_start_ring(int direction)
{
  if ((direction != 0 && direction != 1) || rings[direction].count == 0)
    return -1;
  return dma_start_chain(static_cast<dma_req_t *>(rings[direction].desc.p),
                         direction ? HPORT_RX_DMA_CH : HPORT_TX_DMA_CH);
}

void hport_set_stop(int run, uint32_t count)
{
  ring &r = rings[0];
  auto *d = static_cast<dma_req_t *>(r.desc.p);
  // Bounded by the ring's own count, which is 0 before a ring is built, so the null descriptor
  // pointer is then not used.
  for (uint32_t i = 0; i < count && i < r.count; i++) {
    if (run)
      d[i].ctrl &= ~DMA_DESC_STOP;
    else
      d[i].ctrl |= DMA_DESC_STOP;
  }
}

int hport_check_status(void)
{
  if (!rx.ready)
    return -1;
  uint32_t i = rx.index;
  // For a 512-byte slot the expected word is 0x08400000 | 0x200 = 0x08400200. The index moves on
  // after a mismatch too, and it is the same one rx_task steps.
  uint32_t want = rx_desc()[i].count | HPORT_STATUS_DONE;
  uint32_t got = rx_status()[i];
  int rc = 0;
  if (got == want) {
    rx_status()[i] = 0;
  } else {
    printk("status = 0x%X reg = 0x%X", unsigned(got), unsigned(want));
    rc = -1;
  }
  rx.index = (i + 1) % rx.cfg.slot_count;
  return rc;
}

// ---- Transmit -----------------------------------------------------------------------------
int hport_tx_init(void)
{
  printk("Initialize Host Port Tx Module");
  return make_sem() ? 0 : -1;
}

int hport_tx_setup(uint32_t chunk_size, uint32_t max_chunks, uint32_t header_word0)
{
  if (chunk_size == 0 || chunk_size > DMA_CTRL_COUNT_MASK || max_chunks == 0)
    return -1;
  tx.chunk = chunk_size;
  tx.max_chunks = max_chunks;
  if (hport_tx_mem_init() != 0)
    return -1;
  // Must follow hport_tx_mem_init, which takes a fresh, zeroed header.
  tx_header()[0] = header_word0;
  return 0;
}

int hport_tx_mem_init(void)
{
  // Releasing first lets the setup be repeated with other sizes without losing the old memory or
  // adding the callback twice.
  hport_tx_mem_free();
  uint32_t n = tx.max_chunks + 1;  // the header's descriptor, then the chunks
  if (!tx.desc.take(n * uint32_t(sizeof(dma_req_t)))) {
    printk("alloc tx_req_bufs for DMA transfer error");
    return -1;
  }
  if (!tx.status.take(n * 4)) {
    printk("alloc tx_rpts_bufs for DMA transfer error");
    hport_tx_mem_free();
    return -1;
  }
  if (!tx.header.take(HPORT_HDR_BYTES)) {
    printk("alloc header_descriptor for DMA transfer error");
    hport_tx_mem_free();
    return -1;
  }
  (void)dma_add_callback(HPORT_TX_DMA_CH, tx_dma_done, 0);
  (void)dma_enable_callback(HPORT_TX_DMA_CH, tx_dma_done);
  tx.ready = true;
  return 0;
}

void hport_tx_mem_free(void)
{
  if (tx.ready)
    (void)dma_remove_callback(HPORT_TX_DMA_CH, tx_dma_done);
  tx.ready = false;
  tx.desc.give();
  tx.status.give();
  tx.header.give();
}

void hport_dma_enable(void) { extaud_dma_enable(); }

int hport_tx_header(const uint32_t words[HPORT_HDR_CALLER_WORDS])
{
  if (!tx.ready || tx_sem <= 0 || !words)
    return -1;
  if (wai_sem(tx_sem) != E_OK)
    return -1;
  // Touched only with the semaphore held: the DMA reads the header straight from this memory, and
  // a write during a transfer would change what is sent.
  uint32_t *h = tx_header();
  h[1] &= ~HPORT_HDR_DATA;
  memcpy(&h[2], words, HPORT_HDR_CALLER_WORDS * 4);
  tx_fill(0, uint32_t(uintptr_t(h)), HPORT_HDR_BYTES, true);
  return tx_start(1);
}

int hport_tx_data(const void *buffer, uint32_t size)
{
  if (!tx.ready || tx_sem <= 0 || (!buffer && size))
    return -1;
  // Rounded up: 1000 bytes in chunks of 256 give n = 4, three full chunks and a last one of 232 at
  // offset 768. Size 0 gives n = 0, and the header's descriptor becomes the last.
  uint32_t n = size / tx.chunk + (size % tx.chunk ? 1 : 0);
  if (n > tx.max_chunks) {
    printk("hport_tx_data: %u bytes need %u chunks of %u (at most %u)", unsigned(size), unsigned(n),
           unsigned(tx.chunk), unsigned(tx.max_chunks));
    return -1;
  }
  if (wai_sem(tx_sem) != E_OK)
    return -1;
  uint32_t *h = tx_header();
  // Words 2-9 are not written here and keep what the last hport_tx_header put there.
  h[1] = size | HPORT_HDR_DATA;
  tx_fill(0, uint32_t(uintptr_t(h)), HPORT_HDR_BYTES, n == 0);
  // The descriptors point into the caller's buffer, nothing is copied: it must stay valid and
  // unchanged until the transfer is over, which hport_tx_wait can establish.
  uint32_t src = uint32_t(uintptr_t(buffer));
  for (uint32_t i = 1; i <= n; i++) {
    uint32_t len = i < n || size % tx.chunk == 0 ? tx.chunk : size % tx.chunk;
    tx_fill(i, src + (i - 1) * tx.chunk, len, i == n);
  }
  return tx_start(n + 1);
}

int hport_tx_wait(void)
{
  // Taking the semaphore waits for the transfer in flight; it is given back at once because this
  // call starts no DMA of its own.
  if (tx_sem <= 0 || wai_sem(tx_sem) != E_OK)
    return -1;
  (void)sig_sem(tx_sem);
  (void)extaud_get_reg28();
  extaud_port_bit0_on();
  return 0;
}

int hport_tx_send(void)
{
  if (tx_sem <= 0 || wai_sem(tx_sem) != E_OK)
    return -1;
  (void)sig_sem(tx_sem);
  // Busy is only reported; the port is started all the same and the result is 0.
  if (extaud_get_reg28() & HPORT_TX_BUSY)
    printk("Host Port Tx is busy....");
  extaud_port_bit0_on();
  return 0;
}

void hport_port_on(void)
{
  if (tx.port_on)
    return;
  extaud_port_bit2_on();
  tx.port_on = true;
}

void hport_port_off(void)
{
  if (!tx.port_on)
    return;
  extaud_port_bit2_off();
  tx.port_on = false;
}

}  // extern "C"
