// Asynchronous file stream ("asyncIO"): the caller fills a ring of banks and
// the context's "Async File IO Manager" task writes full banks to the file
// (write-behind), or the task reads banks ahead for the caller (read-ahead).
// Caller and task meet only through the per-bank bits of the context's event
// flag: the wp bit of bank i (bit 2i+1) is set while the bank is free for the
// producer, its rp bit (bit 2i) while it is full for the consumer.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/aio/aio.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw_stream_util.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

namespace {

// Two flag bits per bank make 16 bits for eight banks, which is just what BANK_BITS covers. A
// larger limit would need a wider BANK_BITS that still stays clear of ACT_DONE and ACT_NONSTOP.
constexpr int BANKS_MAX = 8;
constexpr int CTX_MAX = 8;
constexpr FLGPTN ACT_DONE = 0x1000000u;
constexpr FLGPTN ACT_NONSTOP = 0x2000000u;
constexpr FLGPTN BANK_BITS = 0xffffu;
// The mode values are compared whole, not tested bit by bit. With MODE_CLOSING or MODE_STOPPED the
// task goes to read_step, which hands its bank back without touching the file.
constexpr uint32_t MODE_WRITE = 0x20000000u;
constexpr uint32_t MODE_READ = 0x10000000u;
constexpr uint32_t MODE_CLOSING = 0x40000000u;
constexpr uint32_t MODE_STOPPED = 0xdeafu;
// Bounds a caller's wait for a free bank. The task's own waits use TMO_FEVR, since an idle stream
// is no error for it.
constexpr TMO FREE_BANK_TMO = 5000;
// Heap bytes that take_buffer leaves alone: it subtracts them from the free size before deciding
// how much a buffer may take.
constexpr int32_t POOL_RESERVE = 524288;
constexpr SIZE TASK_STACK = 8192;
// Counts the terminating zero, so a context remembers at most 65 characters of a path.
constexpr int NAME_LEN = 66;

// One slice of the ring buffer. In write mode fill counts bytes waiting for the file. In read mode
// it counts bytes not yet handed out, and rd - data is the part the reader already has.
struct aio_bank {
  FLGPTN wp, rp;
  // Orders that travel with the bank, so that the task carries them out in sequence with the data:
  // a seek before the bank's bytes are written, a close after them.
  uint8_t close, seek;
  uint8_t *data, *rd;
  uint32_t fill;
  // In read mode the ff_feof result of a short read; 1 marks the final bank of the file and ends
  // aio_read there.
  int32_t last;
  int32_t whence, offset;
  // Kept per bank because the stream may be opened on a new file while banks of the previous one
  // still wait to be written.
  ff_file_t *file;
};

// A context outlives its streams: its task and event flag are created at the first open and reused
// by later ones, while the buffer comes and goes through the spare pool.
struct aio_ctx {
  ID task, flag;
  // In write mode used is a count: an open stacked on a file whose close is still queued raises
  // it, and the task lowers it as it finishes a close. The index wbank is the producer's and rbank
  // the consumer's, so caller and task swap them between write and read mode.
  uint8_t started, wbank, rbank, speed_check, index, used, pending, err;
  void *block;
  uint8_t *buf;
  uint32_t banks, bank_size, buf_size;
  aio_bank bank[BANKS_MAX];
  ff_file_t *file;
  uint16_t name[NAME_LEN];
  // pos is the caller's place in the stream, which runs ahead of or behind the file's own. length
  // is taken at open and does not follow writes; extent does, and serves as the base of a
  // write-mode seek from the end.
  int64_t pos, length, extent;
  uint32_t mode;
  uint32_t counted, accum, since_sync;
  uint32_t sync_bytes, count_thr, count_size, min_timed, min_speed;
  uint32_t meas_bytes, meas_ms;
  uint16_t slow_thr, slow_count;
  uint8_t samples, skip;
  uint8_t notified;  // a slow-card event or a write failure went out for this file
  uint8_t eof;       // read mode: the read-ahead reached the end of the file
  uint8_t writing;   // the task is inside a step that uses the buffer
};

// A parked buffer. A size of 0 marks the slot as empty, and the bank count stays with the buffer
// it was worked out for.
struct spare_entry {
  uint32_t size;
  void *block;
  uint8_t *buf;
  uint32_t banks;
};

// Defaults for new streams plus what the contexts share. setup_banks copies the tuning values at
// open, so a later change of a default leaves open streams as they are.
struct aio_module {
  uint8_t inited;
  uint8_t count = 2;
  ID mutex;
  aio_ctx *ctx;
  // Passes a context to its newly created task, which reads it in task_main; it must not change
  // until that task has set started.
  aio_ctx *last_opened;
  uint32_t sync_bytes = 67108864, count_thr = 7680, count_size = 128;
  uint8_t priority = 56;
  uint8_t allocated;
  uint8_t speed_check = 1;
  uint32_t min_timed = 65536, min_speed = 2621440, base_rate = 250000, slow_rate = 1500000;
  uint32_t slow_window = 1000;
  uint8_t per_check = 1, skip = 3;
  uint8_t supervise;
  uint32_t alignment = 1024;
  uint32_t bank_num = 4, buf_size = 524288;
  spare_entry *spare;
};
constinit aio_module mod{};

void set_bits(aio_ctx *c, FLGPTN bits)
{
  if (set_flg(c->flag, bits) != E_OK)
    printk("VEXA asyncIO: set_flg wp func failed, bank=%d", int(c->wbank));
}

// clr_flg takes the mask of bits to keep, hence the inversion.
void clear_bits(aio_ctx *c, FLGPTN bits) { (void)clr_flg(c->flag, ~bits); }

// Reads the flag without waiting or changing it.
FLGPTN pattern(aio_ctx *c)
{
  T_RFLG r{};
  (void)ref_flg(c->flag, &r);
  return r.flgptn;
}

// Waits for all of bits; clears them when clear is set.
ER wait_bits(aio_ctx *c, FLGPTN bits, TMO tmo, bool clear)
{
  FLGPTN p = 0;
  ER er = tmo == TMO_FEVR ? wai_flg(c->flag, bits, TWF_ANDW, &p) : twai_flg(c->flag, bits, TWF_ANDW, &p, tmo);
  // Clearing is a separate step so that just the awaited bits go; the other banks' bits and the
  // ACT bits share this flag and must survive.
  if (er == E_OK && clear)
    clear_bits(c, bits);
  return er;
}

// Puts the context's buffer into the spare pool (module mutex held or the
// caller is the only user).
void to_spare(aio_ctx *c)
{
  // A null block means the buffer has already been moved, so error paths that overlap may call
  // this more than once.
  if (c->block == nullptr)
    return;
  for (int i = 0; i < mod.count; i++)
    if (mod.spare[i].block == c->block) {
      printk("VEXA asyncIO: The memory had been put in the temporary pool before.");
      c->block = nullptr;
      c->buf = nullptr;
      return;
    }
  // There are as many slots as contexts. The context keeps its buf_size after the move, and
  // take_buffer uses it to look for an exact match at the next open.
  for (int i = 0; i < mod.count; i++)
    if (mod.spare[i].size == 0) {
      mod.spare[i] = {c->buf_size, c->block, c->buf, c->banks};
      c->block = nullptr;
      c->buf = nullptr;
      return;
    }
  printk("VEXA asyncIO: No more temporary pool support, Pls check it");
  (void)mw_sys_cmd_mpl_rel(MW_POOL_HEAP, c->block);
  c->block = nullptr;
  c->buf = nullptr;
}

// Closes every file a given-up stream still holds (the open one and an
// older one whose last banks were still waiting), so that a failed stream
// leaves no entry of the open-file table behind. Only once the task no
// longer works on them.
void drop_files(aio_ctx *c)
{
  for (uint32_t i = 0; i < BANKS_MAX; i++) {
    ff_file_t *f = c->bank[i].file;
    if (f == nullptr)
      continue;
    // A file may stand in several banks, but must be closed once. With the same file in banks 1
    // and 2, the pass for bank 1 clears both entries, so the pass for bank 2 finds nothing.
    for (uint32_t k = i; k < BANKS_MAX; k++)
      if (c->bank[k].file == f)
        c->bank[k].file = nullptr;
    // The current file is left for the close after the loop, which also covers the case where no
    // bank refers to it.
    if (f != c->file)
      (void)ff_fclose(f);
  }
  if (c->file)
    (void)ff_fclose(c->file);
  c->file = nullptr;
}

// A stream given up by the task: every bank free so that a waiting caller
// wakes, the context released, its files closed, the buffer kept for the
// next open.
void give_up(aio_ctx *c, uint8_t bit)
{
  // The files are closed before the caller can see the failure, so that a
  // caller who opens again right away finds the context done with them.
  clear_bits(c, ACT_NONSTOP);
  drop_files(c);
  // err and used change before the wp bits are set: a writer woken by them checks both right after
  // its wait and returns -1 instead of copying into a buffer that is about to leave.
  c->err |= bit;
  c->used = 0;
  for (uint32_t i = 0; i < c->banks; i++)
    set_bits(c, c->bank[i].wp);
  mtx_guard g(mod.mutex);
  to_spare(c);
}

// The slow card is counted in measurements found too slow.
void speed_check(aio_ctx *c, uint32_t start, uint32_t n)
{
  uint32_t speed = 0;
  if (!mw_speed_sample(c, start, n, mod.skip, mod.per_check, &speed))
    return;
  // One measurement that is fast enough starts the count again, so slow_thr concerns slow ones in
  // a row. With a threshold of 11, the twelfth sends the report, and notified holds back further
  // ones for this file.
  if (speed >= c->min_speed) {
    c->slow_count = 0;
  } else if (++c->slow_count > c->slow_thr && !c->notified) {
    mw_speed_report("VEXA asyncIO: IO speed %d lower than %d (in byte/sec), count %d",
                    "VEXA asyncIO: sent interrupt message", speed, c->min_speed, c->slow_count);
    c->notified = 1;
  }
}

// True when the stream's own check and the module-wide switch are both on and the clock could be
// read; start is valid in that case alone.
bool timing(aio_ctx *c, uint32_t *start) { return c->speed_check && mod.supervise && mw_time_ms(start) == 0; }

void write_failed(aio_ctx *c, const char *text)
{
  printk(text, mw_stream_errnum());
  // One notification per file: a failed write after a slow-card event of
  // the same file is not told again.
  bool tell = !c->notified;
  c->notified = 1;
  // The stream is given up before the notification goes out, so whoever receives it finds the
  // files closed and the buffer parked.
  give_up(c, MW_STREAM_ERR_WRITE);
  if (tell)
    (void)mw_rec_cmd(MW_REC_NOTIFY_WRITE_FAIL, 0, 0);
}

void advance_rbank(aio_ctx *c, aio_bank &b)
{
  // b still refers to the bank just finished, although rbank moves on here; with four banks, 3 is
  // followed by 0. The bank is offered to the writer after the index has moved.
  c->rbank = uint8_t((c->rbank + 1) % c->banks);
  set_bits(c, b.wp);
  c->pending--;
}

// One step of the write-behind: takes the bank at rbank, carries out its seek, writes its bytes,
// then closes or syncs the file. Failures end in give_up, after which the task waits in task_main
// for the next open.
void write_step(aio_ctx *c)
{
  aio_bank &b = c->bank[c->rbank];
  if (wait_bits(c, b.rp, TMO_FEVR, true) != E_OK)
    return;
  // Cleared after a bank has arrived, not before the wait. While the task idles above, ACT_DONE
  // stays set and stop_task returns at once instead of hanging.
  clear_bits(c, ACT_DONE);
  if (b.seek) {
    if (ff_fseek(b.file, b.offset, b.whence) < 0) {
      printk("VEXA asyncIO: ff_fseek failed. pf_errnum= %d", mw_stream_errnum());
      give_up(c, MW_STREAM_ERR_SEEK);
      return;
    }
    b.seek = 0;
    b.offset = b.whence = 0;
  }
  // The closing bank may still hold the last, partly filled stretch of data, which has to reach
  // the file before ff_fclose.
  if (b.close) {
    if (b.fill && ff_fwrite(b.data, 1, b.fill, b.file) != b.fill) {
      write_failed(c, "VEXA asyncIO: ff_fwrite failed. data pf_errnum= %d");
      return;
    }
    // The bank forgets the file before it is closed, so that drop_files cannot find the pointer
    // again and close it a second time.
    ff_file_t *f = b.file;
    b.fill = 0;
    b.close = 0;
    b.last = 0;
    b.file = nullptr;
    if (ff_fclose(f) != 0)
      printk("VEXA asyncIO: ff_fclose failed in writing task");
    mtx_guard g(mod.mutex);
    // The closed file's slot is free again once the task is done with it.
    if (c->file == f)
      c->file = nullptr;
    // More than one use means the stream was opened again before this close was reached. For
    // example, open A, close A, open B gives 2. Finishing A leaves 1, and the buffer and the
    // running task stay with B, whose banks follow in the ring.
    if (c->used > 1) {
      c->used--;
      c->notified = 0;
      advance_rbank(c, b);
    } else {
      // The last user is gone: the bank is freed, the name is emptied so that name_open stops
      // matching, the task is parked by clearing ACT_NONSTOP, and the buffer goes to the pool.
      advance_rbank(c, b);
      c->used = 0;
      c->name[0] = 0;
      clear_bits(c, ACT_NONSTOP);
      to_spare(c);
    }
    return;
  }
  // Neither data nor a close: the bank goes back to the writer and rbank stays, since the writer
  // has not moved past it.
  if (b.fill == 0) {
    b.file = nullptr;
    set_bits(c, b.wp);
    return;
  }
  uint32_t start = 0;
  bool t = timing(c, &start);
  uint32_t n = ff_fwrite(b.data, 1, b.fill, b.file);
  if (n != b.fill) {
    write_failed(c, "VEXA asyncIO: ff_fwrite failed. pf_errnum= %d");
    return;
  }
  // Short writes say little about the card's speed, so sizes up to min_timed are not measured.
  if (t && n > c->min_timed)
    speed_check(c, start, n);
  c->since_sync += n;
  // Two triggers for a sync: bytes written since the last one, or writes counted by aio_write.
  // With the defaults of 64 MiB and banks of 131072 bytes, the first fires after 512 full banks.
  // Either one restarts both.
  if (c->since_sync >= c->sync_bytes || c->counted >= c->count_thr) {
    if (ff_fsync(b.file) != 0) {
      printk("VEXA asyncIO: ff_fsync failed. pf_errnum= %d", mw_stream_errnum());
      give_up(c, MW_STREAM_ERR_SYNC);
      return;
    }
    c->since_sync = c->counted = c->accum = 0;
  }
  b.fill = 0;
  b.file = nullptr;  // written: the bank no longer holds data of that file
  advance_rbank(c, b);
}

// One step of the read-ahead: fills the bank at wbank and passes it to the reader. A short read
// parks the task, either at the end of the file or on an error.
void read_step(aio_ctx *c)
{
  aio_bank &b = c->bank[c->wbank];
  // Polls instead of waiting on the flag, so that the step ends and task_main looks at ACT_NONSTOP
  // again. A reader that leaves its banks full can therefore still stop the task.
  if (!(pattern(c) & b.wp)) {
    (void)dly_tsk(10);
    return;
  }
  clear_bits(c, b.wp | ACT_DONE);
  // aio_close changes the mode before it stops the task, so a step that has just claimed a bank
  // gives it back here unread.
  if (c->mode != MODE_READ) {
    set_bits(c, b.wp);
    return;
  }
  uint32_t start = 0;
  bool t = timing(c, &start);
  uint32_t n = ff_fread(b.data, 1, c->bank_size, c->file);
  if (t && n > c->min_timed)
    speed_check(c, start, n);
  b.fill = n;
  b.rd = b.data;
  // wbank moves before rp is set. A full bank says nothing about the end of the file; that shows
  // at the next read.
  if (n == c->bank_size) {
    c->wbank = uint8_t((c->wbank + 1) % c->banks);
    set_bits(c, b.rp);
    return;
  }
  // ff_feof tells the end of the file from a read error. A file of exactly two banks gives two
  // full ones, then a third with fill 0 and last 1, which aio_read recognises as the empty last
  // bank.
  b.last = ff_feof(c->file);
  clear_bits(c, ACT_NONSTOP);
  if (b.last == 1) {
    // Set before rp, so that a reader woken by this bank already knows that no further one
    // follows.
    c->eof = 1;
    c->wbank = uint8_t((c->wbank + 1) % c->banks);
    set_bits(c, b.rp);
  } else {
    printk("VEXA asyncIO: emergency stop in reading task");
    // The reader waits for rp without a timeout, so the bit is set on failure too; it wakes, sees
    // err and cleans up.
    c->err |= MW_STREAM_ERR_READ;
    c->mode = MODE_STOPPED;
    set_bits(c, b.rp);
  }
}

// The task behind one context, looping for as long as waits and flags work. It serves whichever
// mode the current open has chosen, since the mode is looked at before each step.
void task_main(VP_INT)
{
  aio_ctx *c = mod.last_opened;
  // Set at the start so that a stop_task before the first step finds the task at rest.
  if (set_flg(c->flag, ACT_DONE) != E_OK) {
    printk("VEXA asyncIO: set_flg AFILE_ACT_DONE failed in the beginning of the task");
    to_spare(c);
    return;
  }
  // From here on setup_banks may point last_opened at another context.
  c->started = 1;
  for (;;) {
    // ACT_NONSTOP is a level, not an event: it is not cleared here, and the steps go on until
    // someone takes it away.
    if (wait_bits(c, ACT_NONSTOP, TMO_FEVR, false) != E_OK)
      continue;
    if (c->mode == MODE_WRITE)
      write_step(c);
    else
      read_step(c);
    // Marks the gap between two steps, which is what stop_task waits for.
    if (set_flg(c->flag, ACT_DONE) != E_OK) {
      printk("VEXA asyncIO: set_flg  AFILE_ACT_DONE failed");
      c->err |= MW_STREAM_ERR_FLAG;
    }
  }
}

aio_ctx *ctx_of(ctx_stream_t *h, const char *op)
{
  if (h == nullptr) {
    printk("VEXA asyncIO %s: context is NULL", op);
    return nullptr;
  }
  if (h->inst == nullptr) {
    printk("VEXA async io private_context of stream has NULL");
    return nullptr;
  }
  return static_cast<aio_ctx *>(h->inst);
}

// Stops the task between two steps: it runs again when NONSTOP is set.
void stop_task(aio_ctx *c)
{
  // The order matters: with ACT_NONSTOP gone first, the task cannot go on from the awaited
  // ACT_DONE to further steps. A write task idling for a full bank also counts as stopped, because
  // its ACT_DONE is still set.
  clear_bits(c, ACT_NONSTOP);
  (void)wait_bits(c, ACT_DONE, TMO_FEVR, false);
}

int aio_init()
{
  if (mw_stream_init_mutex(mod.inited, &mod.mutex, "VEXA asyncIO init: initialized before",
                           "VEXA asyncIO init: creating mutex failed") != 0)
    return -1;
  // CTX_MAX also sizes the record array in ctx_info, which is indexed by context, so the count
  // must not exceed it.
  if (mod.count > CTX_MAX)
    mod.count = CTX_MAX;
  mod.ctx = static_cast<aio_ctx *>(mw_stream_alloc(uint32_t(mod.count) * sizeof(aio_ctx)));
  if (mod.ctx == nullptr) {
    printk("VEXA asyncIO init: allocating context failed");
    return -1;
  }
  mod.spare = static_cast<spare_entry *>(mw_stream_alloc(uint32_t(mod.count) * sizeof(spare_entry)));
  if (mod.spare == nullptr) {
    printk("VEXA asyncIO init: allocating temp pool failed");
    return -1;
  }
  for (int i = 0; i < mod.count; i++) {
    mod.ctx[i].banks = mod.bank_num;
    mod.ctx[i].buf_size = mod.buf_size;
  }
  // Set last: aio_open and aio_func refuse to work until the context and spare arrays exist.
  mod.inited = 1;
  return 0;
}

// What an open stream tells of itself (get only).
int ctx_info(aio_ctx *c, uint32_t id, uint32_t *v)
{
  switch (id) {
  case MW_STREAM_BUF_SIZE: *v = c->buf_size; return 0;
  case MW_STREAM_BUF_ADDR: *v = uint32_t(reinterpret_cast<uintptr_t>(c->buf)); return 0;
  case MW_STREAM_FILE: {
    // Static because the caller receives the record's address; it stays valid after the return,
    // until the same context is asked again and its record is rewritten.
    static mw_clink_req_t rec[CTX_MAX];
    rec[c->index] = {0, 1, c->file};
    *v = uint32_t(reinterpret_cast<uintptr_t>(&rec[c->index]));
    return 0;
  }
  case MW_STREAM_BANK_NUM: *v = c->banks; return 0;
  default: return -1;
  }
}

// The settable parameters on the defaults (c null) or on an open stream.
int param(aio_ctx *c, uint32_t id, uint32_t *v, bool set)
{
  // The switch points one of these at the chosen field, w for 32-bit and b for 8-bit values, and
  // the common access at the end does the get or set.
  uint32_t *w = nullptr;
  uint8_t *b = nullptr;
  switch (id) {
  case MW_STREAM_SYNC_WRITE_SIZE: w = c ? &c->count_size : &mod.count_size; break;
  case MW_STREAM_SYNC_WRITE_COUNT: w = c ? &c->count_thr : &mod.count_thr; break;
  case MW_STREAM_SYNC_BYTES: w = c ? &c->sync_bytes : &mod.sync_bytes; break;
  case MW_STREAM_SPEED_CHECK: b = c ? &c->speed_check : &mod.speed_check; break;
  case MW_STREAM_SPEED_MIN_SIZE: w = c ? &c->min_timed : &mod.min_timed; break;
  case MW_STREAM_SPEED_MARGIN:
    // A set stores base_rate plus the margin as one absolute speed: 250000 and a margin of 500000
    // give 750000 bytes per second. A bit rate set afterwards does not move it, so the bit rate
    // has to come first.
    w = c ? &c->min_speed : &mod.min_speed;
    if (set) {
      *w = mod.base_rate + *v;
      return 0;
    }
    break;
  case MW_STREAM_SPEED_SKIP: b = c ? &c->skip : &mod.skip; break;
  case MW_STREAM_BUF_SIZE:
  case MW_STREAM_BUF_ADDR:
  case MW_STREAM_FILE:
  case MW_STREAM_BANK_NUM: return c && !set ? ctx_info(c, id, v) : -1;
  default:
    // What remains is for the defaults alone, and of these only the instance count can be read
    // back.
    if (c || !set)
      return id == MW_STREAM_INSTANCE_NUM && !c ? (*v = mod.count, 0) : -1;
    switch (id) {
    case MW_STREAM_INSTANCE_NUM:
      // The arrays are sized by this count in aio_init, so it is fixed once they exist.
      if (mod.ctx) {
        printk("VEXA asyncIO set: MW_STREAM_INSTANCE_NUM is registered before");
        return -2;
      }
      mod.count = uint8_t(*v);
      return 0;
    // Given in bits per second and kept in bytes: 2000000 becomes 250000.
    case MW_STREAM_BITRATE: mod.base_rate = *v / 8; return 0;
    case MW_STREAM_SLOW_BITRATE: mod.slow_rate = *v / 8; return 0;
    case MW_STREAM_SLOW_WINDOW: mod.slow_window = *v; return 0;
    case MW_STREAM_ALIGNMENT:
      if (*v == 0 || *v % 32) {
        printk("VEXA asyncIO set: %u is not 32-byte aligned", unsigned(*v));
        return -2;
      }
      mod.alignment = *v;
      return 0;
    default: return -1;
    }
  }
  return mw_param_access(w, b, v, set);
}

int aio_set(ctx_stream_t *h, uint32_t id, uint32_t v)
{
  // param tells a refused value (-2) from an unknown id (-1); the stream interface reports both as
  // -1.
  int rc = mw_param_call(param, mod.mutex, h, id, &v, true, "VEXA asyncIO set: no instance",
                         "VEXA asyncIO set: unknown parameter");
  return rc < 0 ? -1 : 0;
}

int aio_get(ctx_stream_t *h, uint32_t id, uint32_t *v)
{
  if (v == nullptr)
    return -1;
  return mw_param_call(param, mod.mutex, h, id, v, false, "VEXA asyncIO get: no instance",
                       "VEXA asyncIO get: unknown parameter");
}

// Step 5 of open: a buffer for a new context, from the spare pool or the
// pool. 0 or -1.
int take_buffer(aio_ctx *c)
{
  int exact = -1, largest = -1;
  for (int i = 0; i < mod.count; i++) {
    if (mod.spare[i].size == 0)
      continue;
    if (mod.spare[i].size == c->buf_size && exact < 0)
      exact = i;
    if (largest < 0 || mod.spare[i].size > mod.spare[largest].size)
      largest = i;
  }
  // A spare of exactly the wanted size is taken without looking at the heap.
  int take = exact;
  if (take < 0) {
    int32_t room = mw_mpl_chk(MW_POOL_HEAP) - POOL_RESERVE;
    // Without an exact match a new block is allocated if there is no spare, or if fewer blocks
    // than contexts are out and the room exceeds twice the largest spare. For a spare of 524288
    // bytes that is room above 1048576. Otherwise the largest spare is used, even if smaller than
    // asked.
    bool alloc = largest < 0 || (c->buf_size != 0 && mod.allocated < mod.count &&
                                 room > 2 * int32_t(mod.spare[largest].size));
    if (!alloc)
      take = largest;
  }
  if (take >= 0) {
    spare_entry &e = mod.spare[take];
    // Size and bank count follow the buffer, so the stream may end up with other values than the
    // defaults it was given.
    c->block = e.block;
    c->buf = e.buf;
    c->buf_size = e.size;
    c->banks = e.banks;
    e = {};
    return 0;
  }
  uint32_t al = mod.alignment;
  if (c->buf_size % al) {
    printk("VEXA asyncIO open: buf_size is not %ubytes aligned", unsigned(al));
    return -1;
  }
  int32_t free_bytes = mw_mpl_chk(MW_POOL_HEAP);
  int32_t room = free_bytes - POOL_RESERVE;
  if (room < 0) {
    printk("VEXA ASYNC IO stream buffer not enought mem size =%d and reserve_system_size =%d "
           "size_check=%d",
           int(free_bytes), int(c->buf_size), int(room));
    return -1;
  }
  printk("VEXA ASYNC IO stream buffer mem size =%d and need_size =%d size_check=%d", int(free_bytes),
         int(c->buf_size), int(room));
  // Halves the request until buffer plus alignment slack fits. With 300000 bytes of room and an
  // alignment of 1024, 524288 is too much and 262144 + 1024 = 263168 fits. The 64-bit sum keeps
  // the comparison signed and free of overflow.
  while (int64_t(c->buf_size) + al > room) {
    c->buf_size /= 2;
    if (c->buf_size == 0 || c->buf_size % al) {
      printk("VEXA asyncIO open: buf_size is not %ubytes aligned", unsigned(al));
      return -1;
    }
  }
  void *blk = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &blk, nullptr, c->buf_size + al) != 0) {
    printk("VEXA asyncIO open: allocating buffer memory failed");
    return -1;
  }
  printk("VEXA ASYNC IO stream buffer mem allocate size = %d", int(c->buf_size));
  uintptr_t a = reinterpret_cast<uintptr_t>(blk);
  c->block = blk;
  // Moves the start up by 1 to al bytes: for al 1024, an address 32 past a boundary moves by 992,
  // one on a boundary by the full 1024. The al extra bytes requested cover both. block keeps the
  // original address, which the release needs.
  c->buf = reinterpret_cast<uint8_t *>(a + al - a % al);
  mod.allocated++;
  return 0;
}

// Cuts the buffer into banks, creates flag and task on the context's first use, and brings the
// ring to its empty state. The caller holds the module mutex and undoes the open if this returns
// -1.
int setup_banks(aio_ctx *c)
{
  c->bank_size = c->buf_size / c->banks;
  // Fewer, larger banks until one is a multiple of the alignment: 6144 bytes in four banks give
  // 1536, in two 3072, which suits an alignment of 1024.
  while (c->banks > 1 && c->bank_size % mod.alignment) {
    c->banks /= 2;
    c->bank_size = c->buf_size / c->banks;
  }
  for (uint32_t i = 0; i < BANKS_MAX; i++) {
    aio_bank &b = c->bank[i];
    b = {};
    // Bank 0 gets rp 0x1 and wp 0x2, bank 3 gets rp 0x40 and wp 0x80.
    b.rp = 1u << (2 * i);
    b.wp = 1u << (2 * i + 1);
    b.data = c->buf + i * c->bank_size;
    b.rd = b.data;
  }
  c->pos = c->extent = 0;
  c->counted = c->accum = c->since_sync = 0;
  c->pending = 0;
  if (c->task == 0) {
    // A task created earlier may not have read last_opened yet; overwriting it now would put two
    // tasks on one context.
    while (mod.last_opened && !mod.last_opened->started)
      (void)dly_tsk(1);
    mod.last_opened = c;
    // TA_WMUL is needed because the caller and the task can wait on this flag at the same time.
    T_CFLG cf = {TA_TFIFO | TA_WMUL, 0};
    ER_ID f = acre_flg(&cf);
    if (f <= 0) {
      printk("VEXA asyncIO open: creating flag failed");
      return -1;
    }
    c->flag = ID(f);
    // TA_ACT starts the task at creation, so last_opened and the flag have to be in place before
    // this point.
    T_CTSK ct = {TA_HLNG | TA_ACT,  0,          reinterpret_cast<FP>(task_main),
                 PRI(mod.priority), TASK_STACK, nullptr};
    ER_ID t = acre_tsk(&ct);
    if (t <= 0) {
      printk("VEXA asyncIO open: creating task failed");
      return -1;
    }
    c->task = ID(t);
    task_set_name(t, "Async File IO Manager");
    (void)ff_set_task_code_mode(t, FF_CODE_UTF16);
  }
  // Empty ring: rp clear and wp set for the banks, whatever the previous stream left behind.
  clear_bits(c, BANK_BITS);
  for (uint32_t i = 0; i < BANKS_MAX; i++) {
    set_bits(c, c->bank[i].wp);
    c->bank[i].fill = 0;
  }
  // Producer and consumer have to begin at the same bank; which one it is does not matter.
  c->wbank = c->rbank;
  // Fresh copies of the defaults at open, so settings meant for one stream must be made after it
  // is opened.
  c->sync_bytes = mod.sync_bytes;
  c->count_thr = mod.count_thr;
  c->count_size = mod.count_size;
  c->min_timed = mod.min_timed;
  c->min_speed = mod.min_speed;
  c->speed_check = mod.speed_check;
  // Banks per second at the slow rate, times the window in whole seconds, both rounded. With the
  // defaults, (1500000 + 65536) / 131072 is 11 and (1000 + 500) / 1000 is 1, so slow_thr is 11.
  c->slow_thr = uint16_t(((mod.slow_rate + c->bank_size / 2) / c->bank_size) *
                         ((mod.slow_window + 500) / 1000));
  return 0;
}

bool mode_is(const uint16_t *mode, const char *m)
{
  for (; *m; m++, mode++)
    if (*mode != uint16_t(*m))
      return false;
  // Both strings must end together, so "r+" does not match a longer mode.
  return *mode == 0;
}

int aio_open(ctx_stream_t *h, const uint16_t *path, const uint16_t *mode)
{
  if (h == nullptr) {
    printk("VEXA asyncIO open: context of stream is NULL");
    return -1;
  }
  if (!mod.inited || path == nullptr || mode == nullptr)
    return -1;
  mtx_guard g(mod.mutex);
  auto c = static_cast<aio_ctx *>(h->inst);
  bool fresh = true;
  if (c && c->used) {
    // A write-mode close returns while its last banks are still queued, leaving used set and pos
    // at 0. That state lets the same stream take the next file; other streams in use are refused.
    if (c->pos != 0 || c->mode != MODE_WRITE) {
      printk("VEXA asyncIO open: Last file has not been closed yet.");
      return -1;
    }
    c->used++;
    // The banks may still hold the previous file's data, so buffer, ring and flag are left alone.
    // The flag also decides how a failed ff_fopen is undone.
    fresh = false;
  } else {
    c = nullptr;
    for (int i = 0; i < mod.count; i++)
      if (!mod.ctx[i].used) {
        c = &mod.ctx[i];
        c->used = 1;
        c->index = uint8_t(i);
        break;
      }
    if (c == nullptr) {
      printk("VEXA asyncIO open: too many instances");
      return -1;
    }
    // The bank number can be set freely through aio_func, so it is checked here before it is used
    // against the fixed bank array.
    if (c->banks > BANKS_MAX) {
      printk("VEXA asyncIO open: too many banks of each instance");
      c->used = 0;
      return -1;
    }
    if (c->block == nullptr && take_buffer(c) != 0) {
      c->used = 0;
      return -1;
    }
    if (setup_banks(c) != 0) {
      c->used = 0;
      to_spare(c);
      return -1;
    }
    h->tag = CTX_STREAM_AIO;
    h->inst = c;
  }
  c->err = 0;
  c->skip = mod.skip;
  c->slow_count = 0;
  c->notified = 0;
  c->eof = 0;
  // The name is cut to fit; name_open compares against it, and a read-mode seek asks for the file
  // size by it.
  uint32_t i = 0;
  for (; i + 1 < NAME_LEN && path[i]; i++)
    c->name[i] = path[i];
  c->name[i] = 0;
  // These three modes make a write stream; anything else is opened with "r" as a read stream.
  bool w = mode_is(mode, "w"), a = mode_is(mode, "a+"), rp = mode_is(mode, "r+");
  ff_file_t *f;
  if (w || a || rp) {
    c->mode = MODE_WRITE;
    f = ff_fopen(path, mode);
    if (f == nullptr)
      printk(rp ? "VEXA asyncIO open: ff_fopen failedl" : "VEXA asyncIO open: ff_fopen failed");
    // "w" empties the file, so its length is known to be 0. The other two start from the existing
    // size, and "a+" also puts pos at the end.
    c->length = w ? 0 : mw_get_file_size(path);
    c->extent = c->length;
    if (f && a)
      c->pos = c->length;
  } else {
    static const uint16_t R[] = {'r', 0};
    c->mode = MODE_READ;
    f = ff_fopen(path, R);
    if (f == nullptr)
      printk("VEXA asyncIO open: ff_fopen failed");
    c->pos = 0;
    c->length = mw_get_file_size(path);
  }
  if (f == nullptr) {
    // A fresh open gives back context and buffer. A stacked one just takes back its own use,
    // because the task is still writing the previous file.
    if (fresh) {
      c->used = 0;
      to_spare(c);
    } else {
      c->used--;
    }
    return -1;
  }
  c->file = f;
  // The task may run from here on, so mode, file and ring must be complete before this line.
  set_bits(c, ACT_NONSTOP);
  if (c->mode == MODE_READ) {
    // Returns once the first bank is in, so the first read finds data ready. rp stays set, since
    // aio_read clears it when the bank is used up; the task also sets it on a read error, which
    // ends this wait as well.
    aio_bank &b = c->bank[c->rbank];
    (void)wait_bits(c, b.rp, TMO_FEVR, false);
  }
  return 0;
}

int aio_close(ctx_stream_t *h)
{
  if (h == nullptr) {
    printk("VEXA asyncIO close: context of stream is NULL");
    return -1;
  }
  if (h->inst == nullptr) {
    printk("VEXA async io private_context of stream has NULL");
    return -1;
  }
  auto c = static_cast<aio_ctx *>(h->inst);
  mtx_guard g(mod.mutex);
  if (!c->used) {
    printk("VEXA asyncIO close: used is 0, check open ");
    return -1;
  }
  // A write-mode close just queues the order with the current bank and returns; the task writes
  // the rest and closes the file. MW_STREAM_WAIT_CLOSED waits for that.
  if (c->mode == MODE_WRITE) {
    aio_bank &b = c->bank[c->wbank];
    if (wait_bits(c, b.wp, FREE_BANK_TMO, true) != E_OK) {
      printk("VEXA asyncIO: waiting_wp failed.");
      c->err |= MW_STREAM_ERR_FLAG;
      c->used = 0;
      stop_task(c);
      drop_files(c);
      to_spare(c);
      return -1;
    }
    b.close = 1;
    b.last = 1;
    b.file = c->file;
    // Together with the write mode, a position of 0 tells aio_open that this file has been closed
    // by its caller.
    c->pos = 0;
    c->extent = 0;
    c->wbank = uint8_t((c->wbank + 1) % c->banks);
    c->pending++;
    set_bits(c, b.rp);
    return 0;
  }
  const char *text = c->mode == MODE_STOPPED ? "VEXA asyncIO close: set_flg wflag of bank %d failed"
                                             : "VEXA asyncIO close: set_flg wflag of bank #%d failed";
  // The mode changes before the stop, so a step that is just starting returns its bank instead of
  // reading.
  c->mode = MODE_CLOSING;
  stop_task(c);
  if (ff_fclose(c->file) != 0)
    printk("VEXA asyncIO close: ff_fclose failed");
  c->file = nullptr;
  int rc = 0;
  // The ring goes back to all banks free; unread data is dropped.
  for (uint32_t i = 0; i < BANKS_MAX; i++) {
    clear_bits(c, c->bank[i].rp);
    c->bank[i].fill = 0;
    c->bank[i].rd = c->bank[i].data;
    if (set_flg(c->flag, c->bank[i].wp) != E_OK) {
      printk(text, int(i));
      rc = -1;
    }
  }
  c->rbank = c->wbank;
  c->name[0] = 0;
  to_spare(c);
  // Cleared after the buffer has been parked, so the context is not offered to another open while
  // it still owns one.
  c->used = 0;
  return rc;
}

// A caller-side failure after the task may still write from the buffer: the
// task is stopped between steps first, so the buffer is free of its writes
// before it goes to the spare pool.
int caller_gives_up(aio_ctx *c, const char *text, int rc)
{
  printk(text, rc);
  c->err |= MW_STREAM_ERR_FLAG;
  c->used = 0;
  stop_task(c);
  drop_files(c);
  mtx_guard g(mod.mutex);
  to_spare(c);
  return -1;
}

int32_t aio_write(ctx_stream_t *h, int32_t count, const void *buf)
{
  if (h == nullptr) {
    printk("VEXA asyncIO write: context is NULL");
    return -1;
  }
  aio_ctx *c = ctx_of(h, "write");
  if (c == nullptr)
    return -1;
  if (count <= 0)
    return 0;
  auto src = static_cast<const uint8_t *>(buf);
  uint32_t left = uint32_t(count);
  // Spreads the data over as many banks as it needs. With 131072-byte banks and 100000 already in
  // the current one, 50000 bytes split into 31072, which fills the bank and hands it over, and
  // 18928 at the start of the next.
  while (left) {
    if (c->err) {
      printk("VEXA asyncIO write: error detected");
      c->used = 0;
      return -1;
    }
    if (!c->used) {
      printk("VEXA asyncIO write: used is 0, check open");
      return -1;
    }
    aio_bank &b = c->bank[c->wbank];
    ER er = wait_bits(c, b.wp, FREE_BANK_TMO, true);
    if (er != E_OK)
      return caller_gives_up(c, "VEXA ASYNC IO stream detected error, rval %d", er);
    // give_up sets the wp bits to wake a waiting writer, so a successful wait can also mean that
    // the stream has failed.
    if (c->err || !c->used) {
      printk("VEXA ASYNC IO stream detected error, rval %d", er);
      c->used = 0;
      return -1;
    }
    uint32_t n = c->bank_size - b.fill < left ? c->bank_size - b.fill : left;
    memcpy(b.data + b.fill, src, n);
    b.fill += n;
    b.file = c->file;
    src += n;
    left -= n;
    // A full bank goes to the task. A partly filled one gets its wp back, and the next write, seek
    // or close picks it up where this one stopped.
    if (b.fill == c->bank_size) {
      c->wbank = uint8_t((c->wbank + 1) % c->banks);
      c->pending++;
      set_bits(c, b.rp);
    } else {
      set_bits(c, b.wp);
    }
  }
  c->pos += count;
  if (c->pos > c->extent)
    c->extent = c->pos;
  c->accum += uint32_t(count);
  // Gathers small writes until count_size is reached, then counts one and starts from zero. Writes
  // of 100 bytes against 128 count every second time. The count stops at the threshold and waits
  // for the task's sync to reset it.
  if (c->counted < c->count_thr && c->accum >= c->count_size) {
    c->counted++;
    c->accum = 0;
  }
  return count;
}

int32_t aio_read(ctx_stream_t *h, int32_t count, void *buf)
{
  if (h == nullptr) {
    printk("VEXA asyncIO read: context is NULL");
    return -1;
  }
  aio_ctx *c = ctx_of(h, "read");
  if (c == nullptr)
    return -1;
  if (c->err) {
    printk("VEXA asyncIO read: error detected");
    stop_task(c);
    drop_files(c);
    mtx_guard g(mod.mutex);
    to_spare(c);
    c->used = 0;
    return -1;
  }
  if (!c->used) {
    printk("VEXA asyncIO read: used is 0, check open ");
    return -1;
  }
  auto dst = static_cast<uint8_t *>(buf);
  // A negative count reads nothing.
  uint32_t left = count > 0 ? uint32_t(count) : 0, got = 0;
  while (left) {
    aio_bank &b = c->bank[c->rbank];
    bool waited = false;
    // A bank with bytes left is already the reader's from an earlier call or from open, so no wait
    // is needed; an empty one has to come from the task.
    if (b.fill == 0) {
      // Past the last bank of the file nothing more comes: no wait.
      if (c->eof && !(pattern(c) & b.rp))
        break;
      (void)wait_bits(c, b.rp, TMO_FEVR, true);
      waited = true;
      if (!c->used || c->err) {
        printk("VEXA ASYNC IO stream detector error");
        c->used = 0;
        stop_task(c);
        drop_files(c);
        mtx_guard g(mod.mutex);
        to_spare(c);
        return -1;
      }
      if (b.fill == 0) {  // the empty last bank of a file that ends on a bank boundary
        set_bits(c, b.wp);
        break;
      }
    }
    if (left < b.fill) {
      memcpy(dst + got, b.rd, left);
      b.rd += left;
      b.fill -= left;
      c->pos += left;
      got += left;
      left = 0;
      // The wait took rp away, but the bank still holds data; setting it again keeps the flag in
      // step with fill for the calls that follow.
      if (waited)
        set_bits(c, b.rp);
      break;
    }
    uint32_t n = b.fill;
    memcpy(dst + got, b.rd, n);
    got += n;
    left -= n;
    c->pos += n;
    b.fill = 0;
    b.rd = b.data;
    // Without a wait in this call rp is still set and must go before the bank is offered to the
    // task as free.
    if (!waited)
      clear_bits(c, b.rp);
    // Read before wp is set, because the task may refill the bank from that moment and change
    // last.
    bool last = b.last == 1;
    c->rbank = uint8_t((c->rbank + 1) % c->banks);
    set_bits(c, b.wp);
    // The count comes out short at the end of the file: asking for 100 bytes with 40 left returns
    // 40, and the next call returns 0.
    if (last)
      break;
  }
  return int32_t(got);
}

namespace {

void restart_reading(aio_ctx *c)
{
  // After the end of the file there is nothing to read ahead, so the task stays parked until a
  // seek on the file clears eof.
  if (c->mode == MODE_READ && !c->eof)
    set_bits(c, ACT_NONSTOP);
}

// A read-mode seek that the banks already cover: forward within what they
// hold, or back within the part of the current bank already handed out.
// True when it was served without touching the file.
bool seek_in_banks(aio_ctx *c, int64_t to)
{
  // Runs with the task stopped, since it changes fill, rd and rbank directly.
  aio_bank &cur = c->bank[c->rbank];
  if (to < c->pos) {
    int64_t back = c->pos - to;
    // Only the bytes already taken from this bank are still there behind rd. At pos 5000 with 1000
    // of them handed out, 4200 can be served and 3900 cannot.
    if (back > cur.rd - cur.data)
      return false;
    cur.rd -= back;
    cur.fill += uint32_t(back);
    c->pos = to;
    clear_bits(c, cur.wp);
    set_bits(c, cur.rp);  // the bank holds data for the reader again
    return true;
  }
  uint64_t buffered = 0;
  for (uint32_t i = 0; i < c->banks; i++)
    buffered += c->bank[i].fill;
  // Landing exactly behind the last buffered byte is left to a seek on the file, as no bank holds
  // data for that place.
  if (uint64_t(to - c->pos) >= buffered)
    return false;
  uint64_t skip = uint64_t(to - c->pos);
  // Whole banks first, in the order the reader takes them.
  for (aio_bank *b = &c->bank[c->rbank]; b->fill && skip >= b->fill; b = &c->bank[c->rbank]) {
    // With 300, 1000 and 1000 bytes in the banks and 1500 to skip, two banks are dropped whole and
    // the third is left with 200 skipped and 800 to read.
    skip -= b->fill;
    c->pos += b->fill;
    b->fill = 0;
    b->last = 0;
    b->rd = b->data;
    clear_bits(c, b->rp);
    if (set_flg(c->flag, b->wp) != E_OK)
      printk("VEXA asyncIO seek: set_flg failed when seeking forward");
    c->rbank = uint8_t((c->rbank + 1) % c->banks);
  }
  aio_bank &b = c->bank[c->rbank];
  if (skip > b.fill) {
    printk("VEXA asyncIO seek: ckeck size cal");
    skip = b.fill;
  }
  b.rd += skip;
  b.fill -= uint32_t(skip);
  c->pos += int64_t(skip);
  return true;
}

}  // namespace

int64_t aio_seek(ctx_stream_t *h, int64_t offset, int whence)
{
  if (h == nullptr) {
    printk("VEXA asyncIO seek: context is NULL");
    return -1;
  }
  aio_ctx *c = ctx_of(h, "seek");
  if (c == nullptr)
    return -1;
  if (c->err) {
    printk("VEXA asyncIO seek: error detected");
    c->used = 0;
    // After a failed write the task has already closed the files and parked the buffer in give_up.
    // A read error leaves that to the caller's side, which does it here.
    if (c->mode != MODE_WRITE) {
      stop_task(c);
      drop_files(c);
      mtx_guard g(mod.mutex);
      to_spare(c);
    }
    return -1;
  }
  if (!c->used) {
    printk("VEXA asyncIO seek: used is 0, check open ");
    return -1;
  }
  if (whence < 0 || whence > 2)
    return -1;
  auto off = int32_t(offset);
  if (c->mode == MODE_WRITE) {
    // In write mode the seek is not done here but attached to a bank, so that it takes effect
    // after the data written before it and ahead of the data written after it.
    stop_task(c);
    aio_bank &b = c->bank[c->wbank];
    if (wait_bits(c, b.wp, FREE_BANK_TMO, true) != E_OK)
      return caller_gives_up(c, "VEXA asyncIO: waiting_wp failed.", 0);
    aio_bank *target = &b;
    // Data in the current bank belongs to the old place, so that bank is sent off first and the
    // order goes to the next one.
    if (b.fill) {
      c->pending++;
      c->wbank = uint8_t((c->wbank + 1) % c->banks);
      set_bits(c, b.rp);
      target = &c->bank[c->wbank];
      // The next bank is the caller's once the task has drained it.
      set_bits(c, ACT_NONSTOP);
      if (wait_bits(c, target->wp, FREE_BANK_TMO, true) != E_OK)
        return caller_gives_up(c, "VEXA asyncIO: waiting_wp failed.", 0);
    }
    target->seek = 1;
    target->whence = whence;
    target->offset = off;
    target->file = c->file;
    // The bank goes back as free, not as full: the seek reaches the task with the data or the
    // close that the caller puts into it later.
    set_bits(c, target->wp);
    // The kept position lands where the file's will: from the start, from
    // the current position or from the end of what the file holds.
    int64_t base = whence == 0 ? 0 : whence == 1 ? c->pos : c->extent;
    // With 1000 bytes in the file, -200 from the end gives 800. Writing 100 there moves pos to 900
    // while extent stays at 1000. The call itself returns 0, not the position.
    c->pos = base + off;
    if (set_flg(c->flag, ACT_NONSTOP) != E_OK) {
      printk("VEXA asyncIO seek: wai_flg AFILE_ACT_NONSTOP failed");
      return -1;
    }
    return 0;
  }
  stop_task(c);
  ff_stat_t st{};
  // The size matters for a seek from the end; if the file cannot be queried by name, the length
  // noted at open is used.
  int64_t size = ff_fstat(c->name, &st) == 0 ? int64_t(st.size_lo) : c->length;
  int64_t to = int64_t(off) + (whence == 0 ? 0 : whence == 1 ? c->pos : size);
  if (to == c->pos) {
    restart_reading(c);
    return 0;
  }
  if (seek_in_banks(c, to)) {
    restart_reading(c);
    return 0;
  }
  // Drop what the banks hold and read ahead from the new place.
  int rc = ff_fseek(c->file, int32_t(to), 0);
  if (rc < 0) {
    // The task stays stopped and the next read or seek sees err and cleans up.
    c->err |= MW_STREAM_ERR_SEEK;
    return rc;
  }
  c->pos = ff_ftell(c->file);
  for (uint32_t i = 0; i < BANKS_MAX; i++) {
    aio_bank &b = c->bank[i];
    b.fill = 0;
    b.last = 0;
    b.rd = b.data;
    clear_bits(c, b.rp);
    if (set_flg(c->flag, b.wp) != E_OK) {
      printk("VEXA asyncIO seek: set_flg wflag of bank #%d failed", int(i));
      return -1;
    }
  }
  // The task goes on filling at wbank, so the reader has to continue from there.
  c->rbank = c->wbank;
  // Without this, aio_read would take an empty bank for the end of the file instead of waiting for
  // the new data.
  c->eof = 0;
  if (c->mode == MODE_READ)
    set_bits(c, ACT_NONSTOP);
  return rc;
}

int aio_eos(ctx_stream_t *h)
{
  if (h == nullptr || h->inst == nullptr) {
    printk("VEXA asyncIO eos: context is NULL");
    return -1;
  }
  auto c = static_cast<aio_ctx *>(h->inst);
  if (!c->used) {
    printk("VEXA asyncIO eos: used is 0, check open ");
    return -1;
  }
  if (c->file == nullptr) {
    printk("VEXA asyncIO eos: no file");
    return -1;
  }
  if (c->mode == MODE_WRITE)
    return ff_feof(c->file);
  // The end of the stream is the end of what the caller has not consumed.
  if (!c->eof)
    return 0;
  // The read-ahead usually meets the end of the file well before the caller does, so bytes left in
  // the banks still count as not at the end.
  for (uint32_t i = 0; i < c->banks; i++)
    if (c->bank[i].fill)
      return 0;
  return 1;
}

int64_t aio_getpos(ctx_stream_t *h)
{
  if (h == nullptr || h->inst == nullptr) {
    printk("VEXA asyncIO getpos: context is NULL");
    return -1;
  }
  auto c = static_cast<aio_ctx *>(h->inst);
  if (c->file == nullptr && c->used) {
    printk("VEXA asyncIO getpos: no file");
    return -1;
  }
  // The position as the caller sees it, without the bytes read ahead or waiting to be written;
  // after a write-mode close it is 0.
  return c->pos;
}

int64_t aio_getlength(ctx_stream_t *h)
{
  if (h == nullptr || h->inst == nullptr) {
    printk("VEXA asyncIO getlength: context is NULL");
    return -1;
  }
  auto c = static_cast<aio_ctx *>(h->inst);
  if (!c->used) {
    printk("VEXA asyncIO getlength: used is 0, check open ");
    return -1;
  }
  if (c->file == nullptr) {
    printk("VEXA asyncIO getlength: no file");
    return -1;
  }
  // The length found at open; bytes written since then are not in it.
  return c->length;
}

bool name_open(const uint16_t *path)
{
  mtx_guard g(mod.mutex);
  for (int i = 0; i < mod.count; i++) {
    const aio_ctx &c = mod.ctx[i];
    if (!c.used)
      continue;
    // A null path asks whether a stream is in use at all.
    if (path == nullptr)
      return true;
    uint32_t k = 0;
    while (path[k] && path[k] == c.name[k])
      k++;
    // The loop stops at a difference or at the end of path; the two characters are equal here only
    // if both strings end.
    if (path[k] == c.name[k])
      return true;
  }
  return false;
}

int aio_func(uint32_t cmd, uint32_t arg)
{
  if (!mod.inited)
    return -1;
  switch (cmd) {
  case MW_STREAM_WAIT_CLOSED:
    // Polls with the mutex held just inside name_open. The task needs that mutex to finish a
    // close, so holding it across the delay would block the very thing awaited.
    while (name_open(reinterpret_cast<const uint16_t *>(arg)))
      (void)dly_tsk(1);
    return 0;
  case MW_STREAM_WAIT_FREE: return 1;
  // Applies to tasks created afterwards; a context that already has its task keeps the old
  // priority.
  case MW_STREAM_TASK_PRIORITY: mod.priority = uint8_t(arg); return 0;
  case MW_STREAM_SPEED_OFF: mod.supervise = 0; return 0;
  default: break;
  }
  mtx_guard g(mod.mutex);
  switch (cmd) {
  case MW_STREAM_RELEASE_SPARE:
    for (int i = 0; i < mod.count; i++) {
      spare_entry &e = mod.spare[i];
      if (e.size == 0)
        continue;
      printk("VEXA async io release mem");
      if (mw_sys_cmd_mpl_rel(MW_POOL_HEAP, e.block) != 0) {
        printk("release mem fail in str_aio_close");
        return -1;
      }
      e = {};
      // Lowers the number of blocks out, which lets take_buffer allocate again.
      mod.allocated--;
    }
    return 0;
  case MW_STREAM_GET_ERROR: {
    auto h = reinterpret_cast<ctx_stream_t *>(arg);
    return h && h->inst ? static_cast<aio_ctx *>(h->inst)->err : -1;
  }
  case MW_STREAM_GET_LEVEL: {
    auto h = reinterpret_cast<ctx_stream_t *>(arg);
    // Adds up the bytes held in the banks, for one stream or, with a null handle, for those in
    // use.
    uint32_t sum = 0;
    for (int i = 0; i < mod.count; i++) {
      aio_ctx &c = mod.ctx[i];
      if (!c.used || (h && h->inst != &c))
        continue;
      for (uint32_t k = 0; k < c.banks; k++)
        sum += c.bank[k].fill;
    }
    return int(sum);
  }
  case MW_STREAM_BANK_NUM_SET:
  case MW_STREAM_BUF_SIZE_SET:
    if (cmd == MW_STREAM_BANK_NUM_SET)
      mod.bank_num = arg;
    else
      mod.buf_size = arg;
    // A context that owns a buffer keeps its values, because they describe how that buffer is
    // divided.
    for (int i = 0; i < mod.count; i++)
      if (mod.ctx[i].block == nullptr) {
        mod.ctx[i].banks = mod.bank_num;
        mod.ctx[i].buf_size = mod.buf_size;
      }
    return 0;
  case MW_STREAM_SYNC_ALL:
    // Syncs what the task has handed to the file system; bytes still in the banks are not part of
    // it.
    for (int i = 0; i < mod.count; i++)
      if (mod.ctx[i].used && mod.ctx[i].file)
        (void)ff_fsync(mod.ctx[i].file);
    return 0;
  case MW_STREAM_SPEED_ON: {
    mod.supervise = 1;
    auto h = reinterpret_cast<ctx_stream_t *>(arg);
    // Slow measurements from before supervision was switched on should not count towards a new
    // report.
    if (h && h->inst)
      static_cast<aio_ctx *>(h->inst)->slow_count = 0;
    return 0;
  }
  default: printk("No support command in special function in async IO"); return -1;
  }
}

}  // namespace

// Filled by position, so the order has to match the members of mw_stream_ops_t.
const mw_stream_ops_t str_aio_ops = {aio_init,  aio_set,  aio_get, aio_open,   aio_close,     aio_read,
                                     aio_write, aio_seek, aio_eos, aio_getpos, aio_getlength, aio_func};
