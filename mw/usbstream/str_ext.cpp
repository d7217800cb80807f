// The external stream: a hook for an outside consumer of encoded frames.
// No consumer is present in this system; each write records the frame's
// description in the shared frame record, where one would find it.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/mw_stream_util.h"
#include "mw/usbstream/usbstream.h"

namespace {

// Implements a stream that transfers no data: a write copies the frame's description into one
// shared record, which str_ext_frame exposes. ex_init must run first to create the mutex and the
// instance pool; ex_open then takes a free instance, ex_set loads its seven descriptor words, and
// ex_write combines them with the buffer and count. The instances publish into the same record, so
// a later write replaces an earlier one.
constexpr uint16_t INSTANCES = 4;
constexpr uint32_t MAGIC = uint32_t('V') << 24 | uint32_t('E') << 16 | uint32_t('X') << 8 | uint32_t('A');

struct ext_inst {
  uint16_t index, used;
  uint32_t param[7];
};
static_assert(sizeof(ext_inst) == 32, "an external instance is 32 bytes");

struct ext_module {
  uint8_t inited = 0;
  uint16_t count = INSTANCES;
  ID mutex = 0;
  ext_inst *inst = nullptr;
};
constinit ext_module mod;
constinit str_ext_frame_t frame_rec{};

int ex_init()
{
  if (mw_stream_init_mutex(mod.inited, &mod.mutex, "STREAM_EXTERNAL: Already initialized",
                           "STREAM_EXTERNAL: can't create mutex") != 0)
    return -1;
  mod.inst = static_cast<ext_inst *>(mw_stream_alloc(mod.count * sizeof(ext_inst)));
  if (!mod.inst) {
    printk("STREAM_EXTERNAL: allocate context fail");
    return -1;
  }
  mod.inited = 1;
  return 0;
}

int ex_set(ctx_stream_t *h, uint32_t param, uint32_t value)
{
  if (!h || !h->inst)
    return -1;
  if (param != MW_STREAM_IO_DESC || !value) {
    printk("STREAM_EXTERNAL: PARAM_SET ID unknown");
    return -1;
  }
  mtx_guard g(mod.mutex);
  // value carries the address of a seven-word block. All 28 bytes replace the instance's words,
  // including the 4 that ex_open put in param[0].
  memcpy(static_cast<ext_inst *>(h->inst)->param, reinterpret_cast<const void *>(uintptr_t(value)),
         sizeof(ext_inst::param));
  return 0;
}

int ex_get(ctx_stream_t *, uint32_t, uint32_t *)
{
  printk("STREAM_EXTERNAL: PARAM_GET ID unknown");
  return -1;
}

int ex_open(ctx_stream_t *h, const uint16_t *, const uint16_t *)
{
  if (!h) {
    printk("VEXA custom io context of stream has NULL");
    return -1;
  }
  if (!mod.inst)
    return -1;
  mtx_guard g(mod.mutex);
  ext_inst *s = nullptr;
  // The search and the claim below run under one mutex hold, so two opens can't take the same
  // slot. The scan stops at the first one with used == 0.
  for (uint16_t i = 0; i < mod.count && !s; i++)
    if (!mod.inst[i].used)
      s = &mod.inst[i];
  if (!s) {
    printk("STREAM_EXTERNAL: too many instances");
    return -1;
  }
  memset(s, 0, sizeof *s);
  s->index = uint16_t(s - mod.inst);
  s->used = 1;
  s->param[0] = 4;
  h->inst = s;
  frame_rec.magic = MAGIC;
  return 0;
}

int ex_close(ctx_stream_t *h)
{
  if (!h || !h->inst) {
    printk("VEXA custom io private_context of stream has NULL");
    return -1;
  }
  mtx_guard g(mod.mutex);
  // Clearing used gives the slot back to ex_open; the pool itself stays allocated.
  memset(h->inst, 0, sizeof(ext_inst));
  h->inst = nullptr;
  return 0;
}

int32_t ex_write(ctx_stream_t *h, int32_t count, const void *buf)
{
  if (!h || !h->inst) {
    printk("VEXA custom io private_context of stream has NULL");
    return -1;
  }
  const ext_inst *s = static_cast<const ext_inst *>(h->inst);
  frame_rec.kind = s->param[0];
  frame_rec.word1 = s->param[1];
  frame_rec.pts = s->param[2];
  // The descriptor's low byte stays in place and count fills the upper 24 bits: param[3] = 0x101
  // and count = 1000 give 0x3E801. param[4] is not published, as the buffer address comes from the
  // argument.
  frame_rec.flags = (s->param[3] & 0xffu) | (uint32_t(count) << 8);
  frame_rec.buffer = uint32_t(reinterpret_cast<uintptr_t>(buf));
  frame_rec.base = s->param[5];
  frame_rec.limit = s->param[6];
  return count;
}

int ex_eos(ctx_stream_t *)
{
  printk("str_custom_eos");
  return 0;
}

int32_t ex_read(ctx_stream_t *, int32_t, void *) { return 0; }
int64_t ex_seek(ctx_stream_t *, int64_t, int) { return 0; }
int64_t ex_pos(ctx_stream_t *) { return 0; }
int ex_func(uint32_t, uint32_t) { return 0; }

}  // namespace

const str_ext_frame_t *str_ext_frame(void) { return &frame_rec; }

const mw_stream_ops_t str_ext_ops = {ex_init,  ex_set,  ex_get, ex_open, ex_close, ex_read,
                                     ex_write, ex_seek, ex_eos, ex_pos,  ex_pos,   ex_func};
