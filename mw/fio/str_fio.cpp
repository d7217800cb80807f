// File stream ("fio"): five instances over the file API.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/fio/fio.h"
#include "mw/mw_stream_util.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

namespace {

// Passes stream calls straight to the ff_ file calls and adds two things around the transfers: a
// forced sync after enough written data and a watch for slow IO. The shared mod holds the
// defaults, the mutex and the instance array. fio_init must run first; fio_open then claims a free
// slot, copies the defaults into it and ties it to the handle through h->inst, and fio_close
// clears the slot for reuse. The mutex guards the claiming and freeing of slots; fio_read,
// fio_write and fio_seek do not take it.
struct fio_inst {
  uint8_t index, used, err, skip;
  ff_file_t *file;
  int64_t length;
  uint32_t big_writes, since_sync;
  uint32_t big_size, big_count, sync_bytes, min_timed, min_speed;
  uint32_t meas_bytes, meas_ms;
  uint32_t slow_threshold, slow_bytes;
  uint8_t sync_enable, speed_check, samples, reported;
};
// The sum holds with 4-byte pointers: 4 flag bytes, 4 for file, 8 for length, eleven 32-bit words
// and 4 more flag bytes make 64.
static_assert(sizeof(fio_inst) == 64, "a file stream instance is 64 bytes");

// Every member has its initialiser, so that the module is constant data that
// each power-on (a boot of the image) finds as built.
struct fio_module {
  uint8_t inited = 0;
  uint8_t count = 5;
  ID mutex = 0;
  fio_inst *inst = nullptr;
  uint32_t big_size = 128, big_count = 7680, sync_bytes = 67108864, min_timed = 65536;
  uint32_t min_speed = 2621440, base_rate = 250000, slow_rate = 1500000, slow_window = 1000;
  uint8_t speed_check = 1, per_check = 1, sync_enable = 1, skip = 3;
};
constinit fio_module mod{};

// Null stands for a null handle as well as for a handle without an open stream, so callers need
// one check. fio_close and a failed ff_fopen set h->inst to null, which makes later calls on that
// handle end here.
fio_inst *inst_of(ctx_stream_t *h)
{
  if (h == nullptr) {
    printk("VEXA file io context of stream has NULL");
    return nullptr;
  }
  if (h->inst == nullptr) {
    printk("VEXA file io private_context of stream has NULL");
    return nullptr;
  }
  return static_cast<fio_inst *>(h->inst);
}

// Resets the bookkeeping after a failed transfer, keeping file and slot.
void reset(fio_inst *s)
{
  // The whole slot is zeroed and its identity put back. used keeps fio_open from giving the slot
  // away, index still picks the record in param, and err carries the failure to
  // MW_STREAM_GET_ERROR, so callers must set their err bit before they call this.
  fio_inst keep = *s;
  memset(s, 0, sizeof *s);
  s->index = keep.index;
  s->used = keep.used;
  s->file = keep.file;
  s->length = keep.length;
  s->err = keep.err;
}

// The slow card is counted in bytes written while too slow.
void speed_check(fio_inst *s, uint32_t start, uint32_t n)
{
  uint32_t speed = 0;
  if (!mw_speed_sample(s, start, n, mod.skip, mod.per_check, &speed))
    return;
  // One sample at or above the minimum clears the count, so only an unbroken run of slow samples
  // adds up.
  if (speed >= s->min_speed) {
    s->slow_bytes = 0;
    return;
  }
  s->slow_bytes += n;
  // With a threshold of 1500000 and slow transfers of 524288 bytes the count goes 524288, 1048576,
  // 1572864, and the third one reports. reported then holds back further messages until the slot
  // is cleared.
  if (s->slow_bytes > s->slow_threshold && !s->reported) {
    mw_speed_report("VEXA fileIO: IO speed %d lower than %d (in byte/sec), writtensz %d",
                    "VEXA fileIO: sent interrupt message", speed, s->min_speed, s->slow_bytes);
    s->reported = 1;
  }
}

bool timed(const fio_inst *s, int32_t count, uint32_t *start, const char *what)
{
  return mw_speed_timed(s, count, start, "VEXA file stream %s get time s fail", what);
}

int fio_init()
{
  if (mw_stream_init_mutex(mod.inited, &mod.mutex, "VEXA fio stream was inited before",
                           "VEXA fio stream can't create mutex") != 0)
    return -1;
  mod.inst = static_cast<fio_inst *>(mw_stream_alloc(uint32_t(mod.count) * sizeof(fio_inst)));
  if (mod.inst == nullptr) {
    printk("STREAM_FIO: allocate context fail");
    return -1;
  }
  // Set last, so fio_open and fio_func refuse to work until both the mutex and the instance array
  // exist.
  mod.inited = 1;
  return 0;
}

// The settable parameters on the defaults (s null) or on an open stream.
int param(fio_inst *s, uint32_t id, uint32_t *v, bool set)
{
  // The switch points exactly one of w (32-bit) and b (8-bit) at the chosen field, and
  // mw_param_access at the end does the transfer. Cases that don't fit this pattern return on
  // their own.
  uint32_t *w = nullptr;
  uint8_t *b = nullptr;
  switch (id) {
  case MW_STREAM_SYNC_ENABLE: b = s ? &s->sync_enable : &mod.sync_enable; break;
  case MW_STREAM_SYNC_WRITE_SIZE: w = s ? &s->big_size : &mod.big_size; break;
  case MW_STREAM_SYNC_WRITE_COUNT: w = s ? &s->big_count : &mod.big_count; break;
  case MW_STREAM_SYNC_BYTES: w = s ? &s->sync_bytes : &mod.sync_bytes; break;
  case MW_STREAM_SPEED_CHECK: b = s ? &s->speed_check : &mod.speed_check; break;
  case MW_STREAM_SPEED_MIN_SIZE: w = s ? &s->min_timed : &mod.min_timed; break;
  case MW_STREAM_SPEED_MARGIN:
    // The value set is a margin on top of base_rate, while a get yields the stored sum. With
    // base_rate 250000, setting 50000 stores 300000 bytes per second.
    w = s ? &s->min_speed : &mod.min_speed;
    if (set) {
      *w = mod.base_rate + *v;
      return 0;
    }
    break;
  case MW_STREAM_SPEED_SKIP:
    if (!set)
      return -1;
    if (s)
      s->skip = uint8_t(*v);
    else
      mod.skip = uint8_t(*v);
    return 0;
  case MW_STREAM_BITRATE:
  case MW_STREAM_SLOW_BITRATE:
  case MW_STREAM_SLOW_WINDOW:
    // These three exist only as defaults and can only be set. Both bit rates arrive in bits per
    // second and are kept in bytes per second; the slow rate and the window reach a stream when
    // fio_open computes its threshold.
    if (s || !set)
      return -1;
    if (id == MW_STREAM_BITRATE)
      mod.base_rate = *v / 8;
    else if (id == MW_STREAM_SLOW_BITRATE)
      mod.slow_rate = *v / 8;
    else
      mod.slow_window = *v;
    return 0;
  case MW_STREAM_FILE: {
    // Of an open stream only: the cluster-link record of its file, {0, FAT, handle}.
    if (!s || set)
      return -1;
    // The caller gets the address of a static record, not a copy. There is one record per slot, so
    // the array must have at least mod.count entries, and each get on the same slot rewrites its
    // record.
    static mw_clink_req_t rec[5];
    rec[s->index] = {0, 1, s->file};
    *v = uint32_t(reinterpret_cast<uintptr_t>(&rec[s->index]));
    return 0;
  }
  default: return -1;
  }
  return mw_param_access(w, b, v, set);
}

int fio_set(ctx_stream_t *h, uint32_t id, uint32_t v)
{
  return mw_param_call(param, mod.mutex, h, id, &v, true, "VEXA file io stream no instance",
                       "VEXA FILE IO stream PARAM_SET ID unknown");
}

int fio_get(ctx_stream_t *h, uint32_t id, uint32_t *v)
{
  if (v == nullptr)
    return -1;
  return mw_param_call(param, mod.mutex, h, id, v, false, "VEXA file io stream no instance",
                       "VEXA FILE IO stream PARAM_GET ID unknown");
}

int fio_open(ctx_stream_t *h, const uint16_t *path, const uint16_t *mode)
{
  if (h == nullptr) {
    printk("VEXA file io context of stream has NULL");
    return -1;
  }
  if (!mod.inited)
    return -1;
  // Held to the end of the function, so two opens can't pick the same free slot.
  mtx_guard g(mod.mutex);
  fio_inst *s = nullptr;
  for (int i = 0; i < mod.count; i++)
    if (!mod.inst[i].used) {
      s = &mod.inst[i];
      memset(s, 0, sizeof *s);
      s->used = 1;
      s->index = uint8_t(i);
      break;
    }
  if (s == nullptr) {
    printk("VEXA fio stream has too many instances");
    return -1;
  }
  s->file = ff_fopen(path, mode);
  if (s->file == nullptr) {
    printk("VEXA fio stream can't open file");
    // Gives the slot back; otherwise each failed open would use up one of the five.
    s->used = 0;
    h->inst = nullptr;
    return -1;
  }
  // Taken once here and returned by fio_getlength, so data written later does not change the
  // reported length.
  s->length = mw_get_file_size(path);
  h->tag = CTX_STREAM_FILE;
  h->inst = s;
  // The stream works on its own copies from here on: a later change of a default affects the next
  // open, not this stream.
  s->big_size = mod.big_size;
  s->big_count = mod.big_count;
  s->sync_bytes = mod.sync_bytes;
  s->min_timed = mod.min_timed;
  s->min_speed = mod.min_speed;
  s->sync_enable = mod.sync_enable;
  s->speed_check = mod.speed_check;
  // The window in milliseconds is rounded to whole seconds, then multiplied by the slow rate in
  // bytes per second. The default 1000 gives 1 * 1500000 bytes; 1600 gives 2 seconds, and 400
  // gives 0, so that the first slow sample already reports.
  s->slow_threshold = ((mod.slow_window + 500) / 1000) * mod.slow_rate;
  s->skip = mod.skip;
  return 0;
}

int fio_close(ctx_stream_t *h)
{
  fio_inst *s = inst_of(h);
  if (s == nullptr)
    return -1;
  mtx_guard g(mod.mutex);
  int rc = ff_fclose(s->file);
  if (rc != 0)
    printk("file io close fail");
  // The slot is freed even when ff_fclose failed; the caller learns of the failure from rc alone.
  memset(s, 0, sizeof *s);
  h->inst = nullptr;
  return rc;
}

int32_t fio_read(ctx_stream_t *h, int32_t count, void *buf)
{
  fio_inst *s = inst_of(h);
  if (s == nullptr || count < 0)
    return -1;
  uint32_t start = 0;
  bool t = timed(s, count, &start, "str_fio_read");
  uint32_t n = ff_fread(buf, 1, uint32_t(count), s->file);
  // A short read is an error only when the file is not at its end. With 100 bytes left, a request
  // for 4096 returns 100.
  if (n < uint32_t(count) && ff_feof(s->file) != 1) {
    printk("VEXA file stream can't read enough data pf_errnum= %d", mw_stream_errnum());
    s->err |= MW_STREAM_ERR_READ;
    reset(s);
    return -1;
  }
  if (t && n >= s->min_timed)
    speed_check(s, start, n);
  return int32_t(n);
}

int32_t fio_write(ctx_stream_t *h, int32_t count, const void *buf)
{
  fio_inst *s = inst_of(h);
  if (s == nullptr || count < 0)
    return -1;
  uint32_t start = 0;
  bool t = timed(s, count, &start, "str_fio_read");
  uint32_t n = ff_fwrite(buf, 1, uint32_t(count), s->file);
  // Unlike fio_read, a short write returns the bytes that did go out, so the caller must compare
  // the result with count to notice the failure.
  if (n < uint32_t(count)) {
    s->err |= MW_STREAM_ERR_WRITE;
    reset(s);
    printk("VEXA file stream can't write enough data pf_errnum= %d", mw_stream_errnum());
    return int32_t(n);
  }
  if (t && n >= s->min_timed)
    speed_check(s, start, n);
  if (s->sync_enable) {
    s->since_sync += n;
    if (n > s->big_size)
      s->big_writes++;
    // Whichever limit comes first forces the sync, and both counts then restart. With the
    // defaults, writes of 32768 bytes reach 67108864 bytes after 2048 writes, while writes of 4096
    // bytes reach the 7680 count first, at 31457280 bytes. Writes of 128 bytes or less add to the
    // byte count only.
    if (s->since_sync >= s->sync_bytes || s->big_writes >= s->big_count) {
      (void)ff_fsync(s->file);
      s->since_sync = 0;
      s->big_writes = 0;
    }
  }
  return int32_t(n);
}

int64_t fio_seek(ctx_stream_t *h, int64_t offset, int whence)
{
  fio_inst *s = inst_of(h);
  if (s == nullptr)
    return -1;
  int rc = ff_fseek(s->file, int32_t(offset), whence);
  if (rc < 0) {
    s->err |= MW_STREAM_ERR_SEEK;
    reset(s);
    printk("VEXA file io seek fail");
    return rc;
  }
  // Success is 0, not the new position; fio_getpos gives that.
  return 0;
}

int fio_eos(ctx_stream_t *h)
{
  fio_inst *s = inst_of(h);
  return s ? ff_feof(s->file) : -1;
}

int64_t fio_getpos(ctx_stream_t *h)
{
  fio_inst *s = inst_of(h);
  return s ? ff_ftell(s->file) : -1;
}

int64_t fio_getlength(ctx_stream_t *h)
{
  fio_inst *s = inst_of(h);
  if (s == nullptr)
    return -1;
  if (s->file == nullptr) {
    printk("FIO getlength: no file");
    return 0;
  }
  return s->length;
}

int fio_func(uint32_t cmd, uint32_t arg)
{
  if (!mod.inited)
    return -1;
  switch (cmd) {
  // Transfers complete inside the call, so there is nothing to wait for.
  case MW_STREAM_WAIT_CLOSED: return 0;
  case MW_STREAM_GET_ERROR: {
    auto h = reinterpret_cast<ctx_stream_t *>(arg);
    fio_inst *s = inst_of(h);
    return s ? s->err : -1;
  }
  case MW_STREAM_WAIT_FREE: return 1;
  case MW_STREAM_SYNC_ALL: {
    // Keeps fio_open and fio_close from changing the slots during the walk.
    mtx_guard g(mod.mutex);
    for (int i = 0; i < mod.count; i++)
      if (mod.inst[i].used && mod.inst[i].file)
        (void)ff_fsync(mod.inst[i].file);
    return 0;
  }
  default: printk("VEXA FILE IO stream special function ID unknown"); return -1;
  }
}

}  // namespace

const mw_stream_ops_t str_fio_ops = {fio_init,  fio_set,  fio_get, fio_open,   fio_close,     fio_read,
                                     fio_write, fio_seek, fio_eos, fio_getpos, fio_getlength, fio_func};
