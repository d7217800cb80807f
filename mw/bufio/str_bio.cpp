// Buffered file stream ("BUFFER IO"): small writes gather in a buffer per
// open file and reach the file in buffer-sized pieces; reads go straight to
// the file. Closed files' buffers wait in a cache for the next open.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/bufio/bufio.h"
#include "mw/mw_stream_util.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

namespace {

// One open stream. An instance with used at 0 is free, and open and close clear the whole record,
// so no counter carries over to the next file. The settings are copies made at open, which bio_set
// can then change for this stream alone.
struct bio_inst {
  uint8_t index, used, sync_enable, speed_check;
  ff_file_t *file;
  int64_t length;
  // The block as the pool handed it out, needed to release it; buf is the aligned address inside
  // it that the data uses.
  void *block;
  uint8_t *buf;
  uint32_t capacity;
  uint32_t count;    // bytes waiting in the buffer
  uint32_t flushed;  // of those, bytes a short flush already wrote
  // Flushes counted by bio_write and bytes accepted since the last sync; both return to 0
  // together.
  uint32_t big_writes, since_sync;
  uint32_t big_size, big_count, sync_bytes, min_timed, min_speed;
  uint32_t meas_bytes, meas_ms;
  uint8_t samples, skip, reported, pad0;
  uint16_t slow_thr, slow_count;
  uint32_t pad1[2];
};
// The size holds only with 4-byte pointers.
static_assert(sizeof(bio_inst) == 88, "a buffered stream instance is 88 bytes");

// A spare buffer left by a closed stream. Capacity 0 marks an empty entry, and a buffer belongs
// either to an entry here or to an open stream.
struct cache_entry {
  uint32_t capacity;
  uint8_t *buf;
  void *block;
};
static_assert(sizeof(cache_entry) == 12, "a buffer cache entry is three words");

// State shared by all streams, and the defaults a stream copies when it opens. Changing a default
// leaves the streams already open as they are.
struct bio_module {
  uint8_t inited;
  uint8_t count = 2;
  ID mutex;
  bio_inst *inst;
  cache_entry *cache;
  uint32_t big_size = 128, big_count = 7680, sync_bytes = 67108864;
  uint8_t sync_enable = 1, speed_check = 1, per_check = 1, skip = 3;
  uint32_t min_timed = 65536, min_speed = 2621440, base_rate = 250000, slow_rate = 1500000;
  uint32_t slow_window = 2000;
  uint32_t capacity = 524288;
};
// Constant initialization puts the defaults in place before any code runs, so they can be changed
// ahead of bio_init.
constinit bio_module mod{};

bio_inst *inst_of(ctx_stream_t *h, const char *op)
{
  if (h == nullptr) {
    printk("VEXA BUFFER IO stream context is NULL in %s", op);
    return nullptr;
  }
  // bio_close clears this pointer, so a call on a closed stream ends here.
  if (h->inst == nullptr) {
    printk("VEXA buffile io private_context of stream has NULL");
    return nullptr;
  }
  return static_cast<bio_inst *>(h->inst);
}

// Writes what the buffer holds. A short write keeps the bytes it wrote
// counted, so that the next flush writes only the rest: no byte reaches
// the file twice. 0 or -1.
int flush(bio_inst *s)
{
  uint32_t left = s->count - s->flushed;
  if (left == 0)
    return 0;
  // With an item size of 1 the result is a byte count. If 100 bytes wait and 40 get written,
  // flushed becomes 40 and count stays 100; the next flush starts at buf + 40 with the remaining
  // 60.
  uint32_t n = ff_fwrite(s->buf + s->flushed, 1, left, s->file);
  if (n != left) {
    s->flushed += n;
    return -1;
  }
  s->count = s->flushed = 0;
  return 0;
}

// The slow card is counted in measurements found too slow.
void speed_check(bio_inst *s, uint32_t start, uint32_t n)
{
  // Only slow measurements in a row count, since one fast enough sets slow_count back to 0. The
  // report goes out once per open stream.
  uint32_t speed = 0;
  if (!mw_speed_sample(s, start, n, mod.skip, mod.per_check, &speed))
    return;
  if (speed >= s->min_speed) {
    s->slow_count = 0;
  } else if (++s->slow_count > s->slow_thr && !s->reported) {
    mw_speed_report("VEXA bufIO: IO speed %d lower than %d (in byte/sec), count %d",
                    "VEXA bufIO: sent interrupt message", speed, s->min_speed, s->slow_count);
    s->reported = 1;
  }
}

bool timed(const bio_inst *s, int32_t count, uint32_t *start, const char *what)
{
  return mw_speed_timed(s, count, start, "VEXA BUFFER IO stream %s get time s fail", what);
}

// Both arrays get mod.count entries, so the count must be final by now. The inited flag is set
// last, which keeps bio_open and bio_func out until the arrays exist.
int bio_init()
{
  if (mw_stream_init_mutex(mod.inited, &mod.mutex, "VEXA BUFFER IO stream was inited before",
                           "VEXA BUFFER IO stream can't create mutex") != 0)
    return -1;
  mod.inst = static_cast<bio_inst *>(mw_stream_alloc(uint32_t(mod.count) * sizeof(bio_inst)));
  mod.cache = static_cast<cache_entry *>(mw_stream_alloc(uint32_t(mod.count) * sizeof(cache_entry)));
  if (mod.inst == nullptr || mod.cache == nullptr) {
    printk("VEXA BUFFER IO stream allocate context fail");
    return -1;
  }
  mod.inited = 1;
  return 0;
}

// The settable values: of the open stream s, or the defaults.
uint32_t *word(bio_inst *s, uint32_t id)
{
  switch (id) {
  case MW_STREAM_SYNC_WRITE_SIZE: return s ? &s->big_size : &mod.big_size;
  case MW_STREAM_SYNC_WRITE_COUNT: return s ? &s->big_count : &mod.big_count;
  case MW_STREAM_SYNC_BYTES: return s ? &s->sync_bytes : &mod.sync_bytes;
  case MW_STREAM_SPEED_MIN_SIZE: return s ? &s->min_timed : &mod.min_timed;
  case MW_STREAM_SPEED_MARGIN: return s ? &s->min_speed : &mod.min_speed;
  // An open stream keeps the buffer size it started with, so only the default can be set, and it
  // counts from the next open.
  case MW_STREAM_BUF_SIZE: return s ? nullptr : &mod.capacity;
  default: return nullptr;
  }
}

uint8_t *byte(bio_inst *s, uint32_t id)
{
  switch (id) {
  case MW_STREAM_SYNC_ENABLE: return s ? &s->sync_enable : &mod.sync_enable;
  case MW_STREAM_SPEED_CHECK: return s ? &s->speed_check : &mod.speed_check;
  default: return nullptr;
  }
}

int bio_set(ctx_stream_t *h, uint32_t id, uint32_t v)
{
  bio_inst *s = nullptr;
  if (h) {
    s = static_cast<bio_inst *>(h->inst);
    if (s == nullptr) {
      printk("VEXA BUFFER IO stream no instance");
      return -1;
    }
  }
  if (!s && id == MW_STREAM_INSTANCE_NUM) {
    // The arrays are already sized by the old count; a larger one would send the loops over them
    // past their end.
    if (mod.inited) {
      printk("VEXA BUFFER IO stream set MW_STREAM_INSTANCE_NUM must before register");
      return -1;
    }
    mod.count = uint8_t(v);
    return 0;
  }
  mtx_guard g(mod.mutex);
  if (mw_param_access(word(s, id), byte(s, id), &v, true) == 0)
    return 0;
  printk("VEXA BUFFER IO stream PARAM_SET ID unknown");
  return -1;
}

int bio_get(ctx_stream_t *h, uint32_t id, uint32_t *v)
{
  if (v == nullptr)
    return -1;
  bio_inst *s = h ? static_cast<bio_inst *>(h->inst) : nullptr;
  if (h && !s) {
    printk("VEXA BUFFER IO stream no instance");
    return -1;
  }
  if (!s && id == MW_STREAM_INSTANCE_NUM) {
    *v = mod.count;
    return 0;
  }
  if (mw_param_access(word(s, id), byte(s, id), v, false) == 0)
    return 0;
  printk("VEXA BUFFER IO stream PARAM_GET ID unknown");
  return -1;
}

int bio_open(ctx_stream_t *h, const uint16_t *path, const uint16_t *mode)
{
  if (h == nullptr) {
    printk("VEXA BUFFER IO stream context of stream has NULL in open");
    return -1;
  }
  if (!mod.inited)
    return -1;
  // Held to the end, so two opens cannot pick the same free instance or the same cached buffer.
  mtx_guard g(mod.mutex);
  bio_inst *s = nullptr;
  for (int i = 0; i < mod.count && !s; i++)
    if (!mod.inst[i].used)
      s = &mod.inst[i];
  if (s == nullptr) {
    printk("VEXA BUFFER IO stream has too many instances");
    return -1;
  }
  uint32_t cap = mod.capacity;
  if (cap == 0) {
    printk("VEXA BUFFER IO stream capacity is 0, pls set value");
    return -1;
  }
  ff_file_t *f = ff_fopen(path, mode);
  if (f == nullptr) {
    printk("VEXA BUFFER IO stream can't open file");
    return -1;
  }
  *s = {};
  s->index = uint8_t(s - mod.inst);
  s->used = 1;
  s->file = f;
  // Only a spare buffer of exactly this capacity is taken. Its entry is cleared at once, so that
  // no other stream can get the same memory.
  for (int i = 0; i < mod.count; i++)
    if (mod.cache[i].capacity == cap) {
      s->buf = mod.cache[i].buf;
      s->block = mod.cache[i].block;
      mod.cache[i] = {};
      break;
    }
  if (s->buf == nullptr) {
    void *raw = nullptr, *aligned = nullptr;
    if (mw_mpl_get(MW_POOL_HEAP, &aligned, &raw, cap) != 0) {
      printk("VEXA BUFFER IO stream mem allocate fail");
      (void)ff_fclose(f);
      *s = {};
      return -1;
    }
    s->buf = static_cast<uint8_t *>(aligned);
    s->block = raw;
  }
  s->capacity = cap;
  s->sync_enable = mod.sync_enable;
  s->speed_check = mod.speed_check;
  s->big_size = mod.big_size;
  s->big_count = mod.big_count;
  s->sync_bytes = mod.sync_bytes;
  s->min_timed = mod.min_timed;
  s->min_speed = mod.min_speed;
  s->skip = mod.skip;
  // Both divisions round to the nearest whole number. With the defaults, (1500000 + 262144) /
  // 524288 gives 3 and (2000 + 500) / 1000 gives 2, so the threshold is 6 and the seventh slow
  // measurement in a row is reported.
  s->slow_thr = uint16_t(((mod.slow_rate + cap / 2) / cap) * ((mod.slow_window + 500) / 1000));
  s->length = mw_get_file_size(path);
  h->tag = CTX_STREAM_BIO;
  h->inst = s;
  return 0;
}

int bio_close(ctx_stream_t *h)
{
  bio_inst *s = inst_of(h, "close");
  if (s == nullptr)
    return -1;
  mtx_guard g(mod.mutex);
  // On a failed flush the file stays open and the instance in use, so the caller can close again
  // and only the unwritten rest is tried.
  if (flush(s) != 0) {
    printk("VEXA BUFFER IO stream write size not match in close");
    return -1;
  }
  int rc = ff_fclose(s->file);
  if (rc != 0) {
    printk("VEXA BUFFER IO stream file close fail");
    return rc;
  }
  // Here -1 means no empty entry found yet, and -2 that the buffer is already listed, in which
  // case it is neither stored twice nor released.
  int slot = -1;
  for (int i = 0; i < mod.count; i++) {
    if (mod.cache[i].buf == s->buf) {
      printk("VEXA BUFFER IO stream: the buffer is in the cache already");
      slot = -2;
      break;
    }
    if (slot == -1 && mod.cache[i].capacity == 0)
      slot = i;
  }
  // The cache can be full after the default size changes: with two entries both holding
  // 524288-byte buffers, a stream opened at 262144 allocates its own, and that one goes back to
  // the pool here.
  if (slot >= 0)
    mod.cache[slot] = {s->capacity, s->buf, s->block};
  else if (slot == -1) {
    printk("VEXA BUFFER IO stream: no room in the buffer cache");
    (void)mw_mpl_rel(MW_POOL_HEAP, s->block);
  }
  *s = {};
  h->inst = nullptr;
  return 0;
}

int32_t bio_read(ctx_stream_t *h, int32_t count, void *buf)
{
  bio_inst *s = inst_of(h, "read");
  if (s == nullptr || count < 0)
    return -1;
  uint32_t start = 0;
  bool t = timed(s, count, &start, "str_buffile_io_read");
  uint32_t n = ff_fread(buf, 1, uint32_t(count), s->file);
  // A short read is accepted only at the end of the file, where the caller gets the smaller count.
  if (n != uint32_t(count) && ff_feof(s->file) != 1) {
    printk("VEXA file stream can't read enough data pf_errnum= %d", mw_stream_errnum());
    return -1;
  }
  if (t)
    speed_check(s, start, n);
  return int32_t(n);
}

int32_t bio_write(ctx_stream_t *h, int32_t count, const void *buf)
{
  bio_inst *s = inst_of(h, "write");
  if (s == nullptr || count < 0)
    return -1;
  uint32_t start = 0;
  bool t = timed(s, count, &start, "str_bio_write");
  uint32_t n = uint32_t(count);
  // With 400000 bytes waiting and 200000 coming, the sum passes 524288, so the old bytes are
  // flushed first and the new ones then start an empty buffer.
  if (n + s->count > s->capacity) {
    if (s->count - s->flushed && s->capacity > s->big_size && s->sync_enable)
      s->big_writes++;
    if (flush(s) != 0) {
      printk("VEXA BUFFER IO stream str_bio_write write size not match");
      return -1;
    }
  }
  // Data larger than the whole buffer goes directly to the file. The flush above has already run
  // in this case, so the bytes keep their order.
  if (n > s->capacity) {
    if (ff_fwrite(buf, 1, n, s->file) != n) {
      printk("VEXA BUFFER IO stream str_bio_write write size not match");
      return -1;
    }
  } else {
    memcpy(s->buf + s->count, buf, n);
    s->count += n;
  }
  if (t)
    speed_check(s, start, n);
  if (s->sync_enable) {
    s->since_sync += n;
    // Whichever limit comes first triggers the sync. With the defaults, 67108864 bytes are 128
    // full buffers, well before 7680 flushes; the flush limit matters when flushes are small.
    if (s->since_sync >= s->sync_bytes || s->big_writes >= s->big_count) {
      (void)ff_fsync(s->file);
      s->since_sync = s->big_writes = 0;
    }
  }
  return count;
}

int64_t bio_seek(ctx_stream_t *h, int64_t offset, int whence)
{
  bio_inst *s = inst_of(h, "seek");
  if (s == nullptr)
    return -1;
  // The waiting bytes belong at the old position, so they must be written before the file position
  // moves.
  if (flush(s) != 0) {
    printk("VEXA BUFFER IO stream str_bio_seek write size not match");
    return -1;
  }
  int rc = ff_fseek(s->file, int32_t(offset), whence);
  if (rc < 0)
    printk("VEXA BUFFER IO stream str_bio_seek fail");
  return rc;
}

int bio_eos(ctx_stream_t *h)
{
  bio_inst *s = inst_of(h, "geteos");
  if (s == nullptr)
    return -1;
  int rc = ff_feof(s->file);
  if (rc < 0)
    printk("VEXA BUFFER IO stream get eos fail");
  return rc;
}

// The stream's position counts the bytes still in the buffer.
int64_t bio_getpos(ctx_stream_t *h)
{
  bio_inst *s = inst_of(h, "getpos");
  if (s == nullptr)
    return -1;
  int64_t p = ff_ftell(s->file);
  if (p == -1) {
    printk("VEXA BUFFER IO stream getpos fail");
    return -1;
  }
  // After a short flush of 40 out of 100 bytes the file position already includes the 40, so only
  // the other 60 are added.
  return p + (s->count - s->flushed);
}

int64_t bio_getlength(ctx_stream_t *h)
{
  bio_inst *s = inst_of(h, "getlength");
  if (s == nullptr)
    return -1;
  if (s->file == nullptr) {
    printk("VEXA BUFFER IO stream getlength: no file");
    return -1;
  }
  return s->length;
}

int bio_func(uint32_t cmd, uint32_t arg)
{
  if (!mod.inited)
    return -1;
  mtx_guard g(mod.mutex);
  switch (cmd) {
  // Nothing to wait for: bio_close finishes its work before it returns.
  case MW_STREAM_WAIT_CLOSED: return 0;
  case MW_STREAM_RELEASE_SPARE:
    for (int i = 0; i < mod.count; i++) {
      cache_entry &e = mod.cache[i];
      if (e.capacity == 0)
        continue;
      printk("VEXA BUFFER IO stream release mem");
      // Buffers of open streams are not in the cache, so only spare ones are released. After a
      // failure the entry stays listed and a later call tries it again.
      if (mw_mpl_rel(MW_POOL_HEAP, e.block) != 0) {
        printk("VEXA BUFFER IO stream release mem fail ");
        return -1;
      }
      e = {};
    }
    return 0;
  case MW_STREAM_GET_LEVEL: {
    auto h = reinterpret_cast<ctx_stream_t *>(arg);
    auto s = h ? static_cast<bio_inst *>(h->inst) : nullptr;
    // Room left before a write forces a flush: 100000 bytes in a 524288-byte buffer leave 424288.
    return s ? int(s->capacity - s->count) : -1;
  }
  case MW_STREAM_WAIT_FREE: return 1;
  default: printk("VEXA BUFFER IO stream special function ID unknown"); return -1;
  }
}

}  // namespace

// The entries are matched by position, so their order must follow the members of mw_stream_ops_t.
const mw_stream_ops_t str_bio_ops = {bio_init,  bio_set,  bio_get, bio_open,   bio_close,     bio_read,
                                     bio_write, bio_seek, bio_eos, bio_getpos, bio_getlength, bio_func};
