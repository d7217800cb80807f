// The sound mux: a sound mux context of the sound recorder's pool, armed by
// the recorder, opens its file at the audio encoder's first frames and
// writes every frame notification through the sound format until the end
// of the stream, when the file and everything of the context are given back.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/mw.h"
#include "mw/mw_dmf.h"
#include "mw/mw_util.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_module.h"
#include "mw/rec/rec_sound.h"
#include "platform/kernel/itron.h"

namespace {

const uint16_t MODE_W[] = {'w', 0};
constexpr uint8_t ST_IDLE = 0, ST_ARMED = 1, ST_RECORDING = 2;

// Audio set-up type codes.
constexpr uint8_t CODE_PCM = 0x00, CODE_AAC_HALF = 0x21, CODE_AAC_MONO_HALF = 0x22, CODE_IMA = 0x60,
                  CODE_NONE = 0xf0;

mmgr_sound_ctx_t *sounds(rec_mux_desc_t *pool) { return reinterpret_cast<mmgr_sound_ctx_t *>(pool->sound); }

mmgr_sound_ctx_t *sound_of(mmgr_entry_t *e)
{
  if (e == nullptr || e->ctx == nullptr || e->ctx->kind != MMGR_KIND_SOUND)
    return nullptr;
  return static_cast<mmgr_sound_ctx_t *>(e->ctx->kind_ctx);
}

int32_t owner_of(const mmgr_sound_ctx_t *m) { return m->rec ? m->rec->head.owner : 0; }
int32_t index_of(const mmgr_sound_ctx_t *m) { return m->rec ? m->rec->head.index : 0; }

// The context and its generic one given back to the pool.
void release_context(mmgr_ctx_t *c, mmgr_sound_ctx_t *m)
{
  if (c->kind != MMGR_KIND_SOUND) {
    printk("ctx_type error at rel_movie_context");
    return;
  }
  rec_mux_desc_t *pool = m->rec ? m->rec->pool : nullptr;
  if (pool && c->kind_index < pool->sound_count)
    pool->sound_in_use &= uint8_t(~(1u << c->kind_index));
  (void)mw_mmgr_unmark(c->entry);
  memset(m, 0, sizeof *m);
  memset(c, 0, sizeof *c);
}

// Everything of the context given back; the audio object goes only with
// the end of the stream (the encoder writes into it until then, and the
// recorder's stop deletes it otherwise).
void drop_everything(mmgr_ctx_t *c, mmgr_sound_ctx_t *m, bool object_too)
{
  if (m->fmt.stream) {
    (void)mw_stream_ctx_release(m->fmt.stream);
    m->fmt.stream = nullptr;
  }
  if (c->handle) {
    (void)fmt_release_format_context(c->handle);
    c->handle = nullptr;
  }
  if (object_too && m->rec && m->fmt.feed.audio_bits) {
    (void)iavobj_delete(m->fmt.feed.audio_bits);
    m->rec->obj = 0;
  }
  if (c->spare) {  // the mux gate, held since the context was armed
    (void)recorder_set_flags(MMGR_GATE_PRI);
    c->spare = 0;
  }
  (void)rec_sound_set_flag(index_of(m), SND_EV_FILE_CLOSED);
  c->state = ST_IDLE;
  release_context(c, m);
}

// The memory or USB sink's name: "VEXB0001." and the extension.
void sink_name(mmgr_sound_ctx_t *m)
{
  uint16_t *n = m->fmt.head.file_name;
  (void)mw_str_to_wcs(n, "VEXB0001.");
  uint32_t k = 9;
  for (int i = 0; i < 4 && m->ext[i]; i++)
    n[k++] = m->ext[i];
  n[k] = 0;
}

// Names the file, opens the sink and the format: 0, or the error word with
// everything given back (a file that was named is made and deleted once,
// so that no stray entry stays in the media-file database).
uint32_t open_file(mmgr_ctx_t *c, mmgr_sound_ctx_t *m)
{
  (void)rec_sound_set_flag(index_of(m), SND_EV_FILE_STARTED);
  c->state = ST_RECORDING;
  bool is_file = mw_stream_cmd(MW_STREAM_WAIT_FREE, m->sink_id, 0) == 1;
  uint16_t *name = m->fmt.head.file_name;
  if (is_file) {
    if (rec_get_free_space() == 0)
      printk("MMGR: No storage present");
    char text[FMT_CACHE_NAME_CHARS + 1];
    if (dmf_create_file(1, int32_t(uintptr_t(m->ext)), name, 64, 0) < 0 || name[0] == 0) {
      printk("MMGR: the sound file was not named");
      drop_everything(c, m, false);
      return MMGR_RES_NAME;
    }
    (void)mw_wcs_to_str(text, name);
    printk("%s created", text);
    if (m->rec)
      m->rec->head.pad0 = 1;
  } else {
    sink_name(m);
  }
  const mw_stream_ops_t *o = m->fmt.stream_ops;
  if (o->open(m->fmt.stream, name, MODE_W) < 0) {
    printk("MMGR: the sound file did not open");
    if (is_file) {
      if (o->open(m->fmt.stream, name, MODE_W) >= 0)
        (void)o->close(m->fmt.stream);
      (void)VXP_dmf_del_file(1, int32_t(uintptr_t(name)));
    }
    if (m->rec)
      m->rec->head.pad0 = 0;
    drop_everything(c, m, false);
    return MMGR_RES_STREAM;
  }
  if (c->fmt_ops->open(c->handle) < 0) {
    printk("MMGR: the sound format did not open");
    (void)o->close(m->fmt.stream);
    if (is_file)
      (void)VXP_dmf_del_file(1, int32_t(uintptr_t(name)));
    if (m->rec)
      m->rec->head.pad0 = 0;
    drop_everything(c, m, false);
    return MMGR_RES_FORMAT;
  }
  return 0;
}

uint32_t close_file(mmgr_ctx_t *c, mmgr_sound_ctx_t *m)
{
  if (m->rec)
    m->rec->head.pad0 = 0;
  (void)c->fmt_ops->close(c->handle);
  (void)m->fmt.stream_ops->close(m->fmt.stream);
  if (m->fmt.stream_ops->func)
    (void)m->fmt.stream_ops->func(MW_STREAM_WAIT_CLOSED, uint32_t(uintptr_t(m->fmt.head.file_name)));
  char text[FMT_CACHE_NAME_CHARS + 1];
  (void)mw_wcs_to_str(text, m->fmt.head.file_name);
  printk("%s closed", text);
  // The end marker the muxer left goes with the object.
  drop_everything(c, m, true);
  return 0;
}

// The leading frames a muxer marked as taken and left in the object (the
// WAV muxer removes its own; those it removed are not marked).
void drop_taken(uint32_t obj)
{
  while (iavobj_get_avail_desc(obj) > 0) {
    bits_info_t *d = iavobj_peek_next_frame(obj, 1);
    if (d == nullptr || d->info1 != FMT_FRAME_TAKEN || (d->size_type >> 8) == IAVOBJ_EOS_SIZE)
      break;
    d->info1 = 0;
    (void)iavobj_remove_next_frame(obj);
  }
}

uint32_t frames(mmgr_ctx_t *c, mmgr_sound_ctx_t *m, uint32_t n)
{
  int rc = c->fmt_ops->process(c->handle, FMT_OP_FORWARD, n, 0);
  drop_taken(m->fmt.feed.audio_bits);
  if (rc == FMT_WAVMUX_FULL) {
    (void)mw_rec_cmd(SND_MSG_FILE_FULL, 0, owner_of(m));
    return 0;
  }
  if (rc == FMT_WAVMUX_EOS)
    return close_file(c, m);
  if (m->fmt.feed.error) {
    m->fmt.feed.error = 0;
    (void)mw_rec_cmd(SND_MSG_WRITE_ERROR, 0, owner_of(m));
  }
  return 0;
}

}  // namespace

int mmgr_sound_pool_init(rec_mux_desc_t *pool)
{
  memset(pool, 0, sizeof *pool);
  void *g = nullptr, *s = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &g, nullptr, SND_GENERIC * sizeof(mmgr_ctx_t)) != 0) {
    printk("mw_mmgr_init: allocating context of mmgr failed");
    return -1;
  }
  if (mw_mpl_get(MW_POOL_HEAP, &s, nullptr, SND_CONTEXTS * sizeof(mmgr_sound_ctx_t)) != 0) {
    printk("mw_mmgr_init: allocating context of sound failed");
    (void)mw_mpl_rel(MW_POOL_HEAP, g);
    return -1;
  }
  memset(g, 0, SND_GENERIC * sizeof(mmgr_ctx_t));
  memset(s, 0, SND_CONTEXTS * sizeof(mmgr_sound_ctx_t));
  pool->mux = static_cast<mmgr_ctx_t *>(g);
  pool->sound = static_cast<mmgr_sound_ctx *>(s);
  pool->mux_count = SND_GENERIC;
  pool->sound_count = SND_CONTEXTS;
  return 0;
}

int mmgr_sound_init(const uint8_t *setup, int32_t fmt_id, int32_t sink_id, rec_sound_inst_t *inst,
                    uint32_t limit_kb)
{
  rec_mux_desc_t *pool = inst ? inst->pool : nullptr;
  if (pool == nullptr || setup == nullptr)
    return -1;
  mmgr_ctx_t *c = mmgr_take_generic(pool);
  int k = -1;
  for (uint8_t i = 0; c && i < pool->sound_count; i++)
    if (!(pool->sound_in_use & (1u << i))) {
      k = i;
      break;
    }
  if (c == nullptr || k < 0) {
    printk(c ? "mw_mmgr_get_mmgrmgr_context: too many instances" : "mw_mmgr_get_context: too many instances");
    if (c)
      c->in_use = 0;
    return -1;
  }
  mmgr_sound_ctx_t &m = sounds(pool)[k];
  memset(&m, 0, sizeof m);
  m.fmt.head.kind = MMGR_KIND_SOUND;
  m.fmt.feed.kind = MMGR_KIND_SOUND;
  m.fmt_id = fmt_id;
  m.sink_id = sink_id;
  m.rec = inst;
  m.owner = c;
  rec_copy_ext(m.ext, inst->ext);
  bool ok = mw_stream_get_ops(sink_id, &m.fmt.stream_ops) == 0 && m.fmt.stream_ops != nullptr &&
            (m.fmt.stream = mw_stream_ctx_get()) != nullptr;
  if (ok)
    ok = mw_fmt_get_table(fmt_id, &c->fmt_ops) == 0 && c->fmt_ops != nullptr;
  if (ok)
    ok = (c->handle = fmt_alloc_format_context()) != nullptr;
  if (!ok) {
    printk("mmgr_sound_init: no stream %d or format %d", int(sink_id), int(fmt_id));
    if (m.fmt.stream)
      (void)mw_stream_ctx_release(m.fmt.stream);
    memset(&m, 0, sizeof m);
    memset(c, 0, sizeof *c);
    return -1;
  }
  c->handle->kind = MMGR_KIND_SOUND;
  c->handle->context = reinterpret_cast<ctx_format *>(&m.fmt);
  uint32_t rate = get_le32(setup + 4);
  uint8_t channels = setup[28];
  switch (setup[1]) {
  case CODE_AAC_MONO_HALF:
    m.fmt.channels = 1;
    m.fmt.sample_rate = rate / 2;
    break;
  case CODE_PCM:
    m.fmt.audio_type = FMT_SOUND_PCM;
    m.fmt.bits_per_sample = 16;
    m.fmt.channels = channels;
    m.fmt.sample_rate = rate;
    break;
  case CODE_AAC_HALF:
    m.fmt.channels = channels;
    m.fmt.sample_rate = rate / 2;
    break;
  case CODE_IMA:
    m.fmt.audio_type = FMT_SOUND_IMA_ADPCM;
    m.fmt.channels = channels;
    m.fmt.sample_rate = rate;
    break;
  case CODE_NONE: break;
  default:
    m.fmt.channels = channels;
    m.fmt.sample_rate = rate;
    break;
  }
  uint32_t obj = get_le32(setup + 24);
  m.fmt.feed.audio_bits = obj;
  m.fmt.feed.ring_base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(obj)));
  m.fmt.feed.ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(obj)) + 1);
  m.frames_to_remove = 0;
  // The muxer counts its limit in KB.
  m.fmt.size_limit = limit_kb;
  pool->sound_in_use |= uint8_t(1u << k);
  c->kind_ctx = &m;
  c->kind_index = uint8_t(k);
  c->kind = MMGR_KIND_SOUND;
  int id = mw_mmgr_mark(inst->head.owner, inst->head.index, c);
  if (id < 0) {
    printk("mw_mmgr_get_mmgrmgr_context: too many instances");
    (void)fmt_release_format_context(c->handle);
    (void)mw_stream_ctx_release(m.fmt.stream);
    pool->sound_in_use &= uint8_t(~(1u << k));
    memset(&m, 0, sizeof m);
    memset(c, 0, sizeof *c);
    return -1;
  }
  c->entry = uint8_t(id);
  c->instance = inst->head.index;
  return 0;
}

int mmgr_sound_handler(uint32_t code, uint32_t param, mmgr_entry_t *entry)
{
  mmgr_sound_ctx_t *m = sound_of(entry);
  if (m == nullptr)
    return 0;
  mmgr_ctx_t *c = entry->ctx;
  if (code == SND_MUX_ARM && c->state == ST_IDLE) {
    c->pending = code;
    if (recorder_wait_flags(MMGR_GATE_PRI, MMGR_GATE_WAIT_MS) < 0) {
      // Another holder has the gate: this recording backs out.
      printk("MMGR: the sound mux gate is held; the sound file is not started");
      (void)rec_sound_set_flag(index_of(m), SND_EV_FILE_STARTED);
      drop_everything(c, m, false);
      return int(MMGR_RES_PROCESS);
    }
    c->spare = 1;
    c->state = ST_ARMED;
    return 0;
  }
  if (code != SND_MUX_FRAMES || c->state == ST_IDLE)
    return 0;
  if (c->state == ST_ARMED) {
    uint32_t r = open_file(c, m);
    if (r != 0)
      return int(r);
  }
  return int(frames(c, m, param));
}
