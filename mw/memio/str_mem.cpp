// Memory stream ("MEM IO"): four instances, each over one pool block with
// a capacity, a length of valid data and a position.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/memio/memio.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

namespace {

// Serves byte streams out of fixed-size pool blocks through a table of operations. mem_init must
// run first: it creates the mutex and the instance table. mem_open then claims an unused slot,
// gets its block and hangs the instance on the stream's context, where the other calls find it
// until mem_close gives both back. Reading, writing and seeking keep pos <= length <= capacity,
// which their unsigned subtractions rely on. They run without the mutex, so calls on one stream
// must not overlap.
struct mem_inst {
  uint16_t index, used;
  uint8_t *buf;
  void *block;
  uint32_t capacity, length, pos;
};
// The size holds only with 4-byte pointers: 2 + 2 + 4 + 4 + 3 * 4 = 24.
static_assert(sizeof(mem_inst) == 24, "a memory stream instance is 24 bytes");

struct mem_module {
  uint8_t inited;
  uint8_t count = 4;
  ID mutex;
  mem_inst *inst;
  uint32_t capacity = 524288;
};
// The defaults for count and capacity are in place before mem_init, which leaves them alone, so a
// value set earlier survives it.
constinit mem_module mod{};

mem_inst *inst_of(ctx_stream_t *h, const char *op)
{
  if (h == nullptr) {
    printk("VEXA MEM IO stream context of stream has NULL in %s", op);
    return nullptr;
  }
  if (h->inst == nullptr) {
    printk("VEXA MEM IO stream peivate_context of stream has NULL in %s", op);
    return nullptr;
  }
  return static_cast<mem_inst *>(h->inst);
}

// Modes are strings of 16-bit characters. A 'w' at any place counts, and a null mode counts as not
// writing.
bool has_w(const uint16_t *mode)
{
  for (; mode && *mode; mode++)
    if (*mode == 'w')
      return true;
  return false;
}

int mem_init()
{
  if (mod.inited) {
    printk("VEXA MEM IO stream was inited before");
    return -1;
  }
  T_CMTX cm = {TA_TFIFO, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    printk("VEXA MEM IO stream can't create mutex");
    return -1;
  }
  mod.mutex = m;
  mw_mpl_req_t req = {nullptr, reinterpret_cast<void *>(-1), uint32_t(mod.count) * sizeof(mem_inst)};
  if (mw_sys_cmd_mpl_get(MW_POOL_HEAP, &req) != 0) {
    printk("VEXA MEM IO stream allocate context fail");
    return -1;
  }
  mod.inst = static_cast<mem_inst *>(req.aligned);
  // Zeroed slots read as unused and without a capacity of their own, which is what mem_open looks
  // for.
  memset(mod.inst, 0, req.size);
  mod.inited = 1;
  return 0;
}

int mem_set(ctx_stream_t *, uint32_t id, uint32_t v)
{
  mtx_guard g(mod.mutex);
  if (id == MW_STREAM_BUF_SIZE) {
    // Streams already open keep the capacity they were opened with.
    mod.capacity = v;
    return 0;
  }
  if (id == MW_STREAM_INSTANCE_NUM) {
    // The table is allocated for exactly count slots, so the count must not change once it exists.
    if (mod.inited) {
      printk("VEXA MEM IO stream set MW_STREAM_INSTANCE_NUM must before register");
      return -1;
    }
    mod.count = uint8_t(v);
    return 0;
  }
  printk("VEXA MEM IO stream PARAM_SET ID unknown");
  return -1;
}

int mem_get(ctx_stream_t *h, uint32_t id, uint32_t *v)
{
  if (v == nullptr)
    return -1;
  // With a context only the buffer's addresses can be asked for; without one, only the module's
  // settings.
  if (h) {
    if (h->inst == nullptr) {
      printk("VEXA MEM IO stream no instance");
      return -1;
    }
    auto s = static_cast<mem_inst *>(h->inst);
    if (id == MW_STREAM_BUF_ADDR || id == MW_STREAM_BUF_BLOCK) {
      *v = uint32_t(reinterpret_cast<uintptr_t>(id == MW_STREAM_BUF_ADDR ? s->buf : s->block));
      return 0;
    }
  } else if (id == MW_STREAM_BUF_SIZE || id == MW_STREAM_INSTANCE_NUM) {
    mtx_guard g(mod.mutex);
    *v = id == MW_STREAM_BUF_SIZE ? mod.capacity : mod.count;
    return 0;
  }
  printk("VEXA MEM IO stream PARAM_GET ID unknown");
  return -1;
}

int mem_open(ctx_stream_t *h, const uint16_t *, const uint16_t *mode)
{
  if (h == nullptr) {
    printk("VEXA MEM IO stream context of stream has NULL in open");
    return -1;
  }
  if (!mod.inited)
    return -1;
  mtx_guard g(mod.mutex);
  mem_inst *s = nullptr;
  for (int i = 0; i < mod.count; i++)
    if (!mod.inst[i].used) {
      s = &mod.inst[i];
      uint32_t cap = s->capacity;
      memset(s, 0, sizeof *s);
      s->capacity = cap;
      s->used = 1;
      s->index = uint16_t(i);
      break;
    }
  if (s == nullptr) {
    printk("VEXA MEM IO stream has too many instances");
    return -1;
  }
  // A slot without a capacity takes the module's current one.
  if (s->capacity == 0)
    s->capacity = mod.capacity;
  mw_mpl_req_t req = {nullptr, nullptr, s->capacity};
  if (mw_sys_cmd_mpl_get(MW_POOL_HEAP, &req) != 0) {
    printk("VEXA MEM IO stream allocate fail");
    // The context does not point to the slot yet, so no mem_close could free it; it has to be
    // given back here.
    s->used = 0;
    return -1;
  }
  s->buf = static_cast<uint8_t *>(req.aligned);
  // The raw pointer is kept beside the aligned one because mem_close releases the block by it.
  s->block = req.raw;
  s->pos = 0;
  // A writer starts empty and its length grows with the data. Otherwise the whole block counts as
  // valid data from the start, so it can be read to its full capacity.
  s->length = has_w(mode) ? 0 : s->capacity;
  h->tag = CTX_STREAM_MEM;
  h->inst = s;
  return 0;
}

int mem_close(ctx_stream_t *h)
{
  if (h == nullptr) {
    printk("VEXA MEM IO stream context of stream has NULL in close");
    return -1;
  }
  if (h->inst == nullptr) {
    printk("VEXA MEM IO stream peivate_context of stream has NULL in close");
    return -1;
  }
  mtx_guard g(mod.mutex);
  auto s = static_cast<mem_inst *>(h->inst);
  (void)mw_sys_cmd_mpl_rel(MW_POOL_HEAP, s->block);
  memset(s, 0, sizeof *s);
  h->inst = nullptr;
  return 0;
}

int32_t mem_read(ctx_stream_t *h, int32_t count, void *buf)
{
  mem_inst *s = inst_of(h, "read");
  if (s == nullptr || count < 0)
    return -1;
  // Reads stop at the valid data: with length 100 and pos 90, a request for 20 returns 10, and the
  // next one returns 0.
  uint32_t n = s->length - s->pos < uint32_t(count) ? s->length - s->pos : uint32_t(count);
  memcpy(buf, s->buf + s->pos, n);
  s->pos += n;
  return int32_t(n);
}

int32_t mem_write(ctx_stream_t *h, int32_t count, const void *buf)
{
  mem_inst *s = inst_of(h, "write");
  if (s == nullptr || count < 0)
    return -1;
  // Writes are cut at the capacity, not the length: with capacity 524288 and pos 524280, a request
  // for 20 stores 8 and returns 8.
  uint32_t n = s->capacity - s->pos < uint32_t(count) ? s->capacity - s->pos : uint32_t(count);
  memcpy(s->buf + s->pos, buf, n);
  s->pos += n;
  // Overwriting earlier data leaves the length as it is; only a write past the old end extends it.
  if (s->pos > s->length)
    s->length = s->pos;
  return int32_t(n);
}

int64_t mem_seek(ctx_stream_t *h, int64_t offset, int whence)
{
  mem_inst *s = inst_of(h, "seek");
  if (s == nullptr)
    return -1;
  // From the end the offset counts backwards: length 100 and offset 10 give 90. An unknown whence
  // gives -1, which the lower clamp turns into position 0.
  int64_t to = whence == 0   ? offset
               : whence == 1 ? int64_t(s->pos) + offset
               : whence == 2 ? int64_t(s->length) - offset
                             : -1;
  // Clamping to the length rather than the capacity keeps the position off bytes that were not
  // written.
  if (to > int64_t(s->length))
    to = s->length;
  if (to < 0)
    to = 0;
  s->pos = uint32_t(to);
  return to;
}

int mem_eos(ctx_stream_t *h)
{
  mem_inst *s = inst_of(h, "eos");
  // A stream just opened for writing is already at its end, since pos and length are both 0.
  return s ? (s->pos == s->length ? 1 : 0) : -1;
}

int64_t mem_getpos(ctx_stream_t *h)
{
  mem_inst *s = inst_of(h, h ? "getpos" : "geteos");
  return s ? int64_t(s->pos) : -1;
}

int64_t mem_getlength(ctx_stream_t *h)
{
  mem_inst *s = inst_of(h, "getlength");
  return s ? int64_t(s->length) : -1;
}

int mem_func(uint32_t cmd, uint32_t arg)
{
  if (!mod.inited)
    return -1;
  mtx_guard g(mod.mutex);
  switch (cmd) {
  case MW_STREAM_WAIT_CLOSED: return 0;
  case MW_STREAM_RELEASE_SPARE: return 0;  // the spare table is never filled
  case MW_STREAM_GET_LEVEL: {
    // The argument is the stream's context, as for the other streams.
    auto h = reinterpret_cast<ctx_stream_t *>(arg);
    auto s = h ? static_cast<mem_inst *>(h->inst) : nullptr;
    // The level is the room beyond the valid data, so seeking back does not change it, and a
    // stream opened without 'w' reports 0.
    return s ? int(s->capacity - s->length) : -1;
  }
  case MW_STREAM_WAIT_FREE: return 2;
  default: printk("No support command in special function"); return -1;
  }
}

}  // namespace

// The entries are matched by position, so their order must follow the members of mw_stream_ops_t.
const mw_stream_ops_t str_mem_ops = {mem_init,  mem_set,  mem_get, mem_open,   mem_close,     mem_read,
                                     mem_write, mem_seek, mem_eos, mem_getpos, mem_getlength, mem_func};
