// The WAV muxer: a RIFF WAVE file of 16-bit PCM or IMA-ADPCM from the audio
// encoder's bit-stream object, its sizes written at close.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/audio/fmt_audio.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_impl.h"
#include "mw/fmt/fmt_io.h"
#include "mw/fmt/fmt_mux.h"

namespace {

// Writes a WAV file around frames pulled from the encoder's bit-stream object. Open claims one of
// two instance slots and writes a header with zero sizes; process then appends frames at the
// sink's current position, and close seeks back to fill in three fields before it frees the slot.
// The slot's fact_offset links the two ends, since close derives the three fields' places and
// values from it and the final position. Init must have run before open, because open refuses
// while g.inited is 0. The slots are shared between handles, so claiming and clearing one happens
// under g.mutex.
struct wavmux_inst_t {
  uint8_t id;
  uint8_t in_use;
  uint16_t fact_offset;  // the data size lies 8 bytes behind it, the data 12
};
static_assert(sizeof(wavmux_inst_t) == 4, "a muxer instance is 4 bytes");

struct {
  uint8_t inited, max_instances;
  int16_t mutex;
  wavmux_inst_t *instances;
} g = {0, 2, 0, nullptr};

// File position of the fact chunk's sample count: 20 bytes up to the end of the fmt chunk's size
// field, the fmt body of 18 (PCM) or 20 (IMA-ADPCM), then 8 bytes of fact header, giving 46 or 48.
// A change to write_header() must keep these in step.
constexpr uint32_t FACT_PCM = 46, FACT_IMA = 48;

// The header of the context's sound, sizes 0 until close.
int write_header(fmt_sound_ctx_t *c)
{
  const mw_stream_ops_t *o = c->stream_ops;
  ctx_stream_t *s = c->stream;
  bool ima = c->audio_type == FMT_SOUND_IMA_ADPCM;
  // For PCM a block is one sample of every channel: 16 bits and 2 channels give 4 bytes, and at
  // 48000 Hz the average rate is then 192000 bytes per second.
  uint32_t block = ima ? FMT_IMA_BLOCK_PER_CHANNEL * c->channels : c->bits_per_sample * c->channels / 8;
  // The product is taken in 64 bits, since block times sample rate can pass 32 bits before the
  // division brings it down.
  uint32_t avg = ima ? uint32_t(uint64_t(block) * c->sample_rate / FMT_IMA_SAMPLES_PER_BLOCK)
                     : block * c->sample_rate;
  // The write helpers' results are summed, so one comparison at the end catches a short write
  // anywhere in the header.
  int32_t n = 0;
  n += fmt_wb32(o, s, 0x52494646);                    // "RIFF"
  n += fmt_wl32(o, s, 0);                             // file size - 8
  n += fmt_wb32(o, s, 0x57415645);                    // "WAVE"
  n += fmt_wb32(o, s, 0x666d7420);                    // "fmt "
  n += fmt_wl32(o, s, ima ? 20 : 18);                 // chunk size
  n += fmt_wl16(o, s, ima ? 0x11 : 1);                // format tag
  n += fmt_wl16(o, s, c->channels);                   // channels
  n += fmt_wl32(o, s, c->sample_rate);                // sample rate
  n += fmt_wl32(o, s, avg);                           // average bytes per second
  n += fmt_wl16(o, s, block);                         // block align
  n += fmt_wl16(o, s, ima ? 4 : c->bits_per_sample);  // bits per sample
  n += fmt_wl16(o, s, ima ? 2 : 0);                   // extra size
  if (ima)
    n += fmt_wl16(o, s, FMT_IMA_SAMPLES_PER_BLOCK);  // samples per block
  n += fmt_wb32(o, s, 0x66616374);                   // "fact"
  n += fmt_wl32(o, s, 4);                            // chunk size
  n += fmt_wl32(o, s, 0);                            // samples
  n += fmt_wb32(o, s, 0x64617461);                   // "data"
  n += fmt_wl32(o, s, 0);                            // data size
  // The header ends where the data begins, 12 bytes past the sample count: 58 bytes for PCM, 60
  // for IMA-ADPCM.
  uint32_t want = (ima ? FACT_IMA : FACT_PCM) + 12;
  return n == int32_t(want) ? 0 : -1;
}

// Dereferences h, so callers test the sound context first. A null result means that the handle is
// not open, as free_instance() clears the pointer.
wavmux_inst_t *inst_of(void *h)
{
  return static_cast<wavmux_inst_t *>(static_cast<fmt_handle_t *>(h)->instance);
}

// Zeroing the slot also clears in_use, which is what returns it to open's search; hence the lock.
// The pointer is cleared last because the memset still needs it.
void free_instance(fmt_handle_t *fh)
{
  mtx_guard lock(g.mutex);
  memset(fh->instance, 0, sizeof(wavmux_inst_t));
  fh->instance = nullptr;
}

}  // namespace

int fmt_wavmux_init(void)
{
  void *block = nullptr;
  if (fmt_impl_start(g.inited != 0, "Wavmux", "FMT_WAV: allocate context fail",
                     g.max_instances * uint32_t(sizeof(wavmux_inst_t)), &g.mutex, &block) != 0)
    return -1;
  // The table is stored before inited is set, so that open, which tests inited, finds the slots in
  // place.
  g.instances = static_cast<wavmux_inst_t *>(block);
  g.inited = 1;
  return 0;
}

// No id is accepted: the result is -1 with or without a handle.
int fmt_wavmux_set(void *h, uint32_t, uint32_t)
{
  if (h) {
    mtx_guard lock(g.mutex);
  }
  return -1;
}

int fmt_wavmux_get(void *h, uint32_t, uint32_t *)
{
  if (h) {
    mtx_guard lock(g.mutex);
  }
  return -1;
}

// The sink must already be open and at position 0, because the header goes to the current position
// while close seeks to offsets counted from the file's start.
int fmt_wavmux_open(void *h)
{
  auto fh = static_cast<fmt_handle_t *>(h);
  fmt_sound_ctx_t *c = fmt_sound_ctx(h);
  if (!g.inited || c == nullptr || c->stream_ops == nullptr)
    return -1;
  // The type is settled before a slot is claimed, so an unsupported one returns without anything
  // to release.
  uint32_t fact;
  if (c->audio_type == FMT_SOUND_IMA_ADPCM) {
    fact = FACT_IMA;
  } else if (c->audio_type == FMT_SOUND_PCM) {
    fact = FACT_PCM;
  } else {
    printk("fmt_wavmux_open(): Unsupport audio type: %u", unsigned(c->audio_type));
    return -1;
  }
  {
    mtx_guard lock(g.mutex);
    wavmux_inst_t *in = nullptr;
    for (uint32_t i = 0; i < g.max_instances && !in; i++)
      if (!g.instances[i].in_use)
        in = &g.instances[i];
    if (in == nullptr) {
      printk("VEXA wavmux has too many instances");
      return -1;
    }
    in->id = uint8_t(in - g.instances);
    in->in_use = 1;
    in->fact_offset = uint16_t(fact);
    fh->instance = in;
  }
  c->feed.error = 0;
  // A failed header write does not fail the open: the slot stays bound, 0 is returned and the
  // failure shows in feed.error, so close is still due.
  if (write_header(c) != 0) {
    printk("fmt_wavmux_open(): header write fail.");
    c->feed.error = 1;
  }
  return 0;
}

// Moves queued frames to the file until the queue is empty, the end marker is met, the size limit
// is reached or the count is used up; the last case returns 0.
int fmt_wavmux_process(void *h, uint32_t mode, uint32_t count, uint32_t)
{
  fmt_sound_ctx_t *c = fmt_sound_ctx(h);
  if (c == nullptr || inst_of(h) == nullptr || mode != FMT_OP_FORWARD)
    return -1;
  const mw_stream_ops_t *o = c->stream_ops;
  // A count of 0 means as many frames as are queued, in practice until one of the returns in the
  // loop.
  uint32_t frames = count == 0 ? 0x7fffffffu : count;
  uint32_t obj = c->feed.audio_bits;
  for (uint32_t i = 0; i <= frames; i++) {
    // A limit of 0 is no limit; all ones marks one reached and reported.
    int64_t pos = o->getpos(c->stream);
    // The limit is in units of 1024 bytes and is tested before a frame is written: with a limit of
    // 100, FULL comes once the position is at least 102400, so the file can exceed it by part of a
    // frame. The frame at hand stays queued.
    if (c->size_limit != 0 && c->size_limit != 0xffffffffu && pos >= 0 &&
        uint64_t(pos) >> 10 >= c->size_limit) {
      c->size_limit = 0xffffffffu;
      return FMT_WAVMUX_FULL;
    }
    bits_info_t *d = iavobj_peek_next_frame(obj, 1);  // the oldest frame not removed
    // The size sits above the low 8 bits of size_type, so 0x00040001 would be a frame of 1024
    // bytes.
    uint32_t size = d ? d->size_type >> 8 : 0;
    if (d == nullptr || iavobj_get_avail_desc(obj) <= 0 || size == 0)
      return FMT_WAVMUX_NO_FRAME;
    if (size == IAVOBJ_EOS_SIZE)
      return FMT_WAVMUX_EOS;
    // A full file takes no more: the frames up to the end of the stream,
    // which the stop is waiting for, are removed unwritten.
    if (c->size_limit == 0xffffffffu) {
      (void)iavobj_remove_next_frame(obj);
      continue;
    }
    // The frame is removed after the write, not before, so its descriptor stays queued while its
    // address is in use. A failed write sets feed.error, and the frame is removed all the same.
    if (fmt_write_stream(o, c->stream, size, d->addr, uintptr_t(c->feed.ring_base),
                         uintptr_t(c->feed.ring_limit)) != 0) {
      printk("fmt_wavmux_process(): fmt_write_stream() fail.");
      c->feed.error = 1;
    }
    (void)iavobj_remove_next_frame(obj);
  }
  return 0;
}

// The sink is not closed here, and its position is left in the header rather than at the file's
// end. A second close finds no instance and returns -1.
int fmt_wavmux_close(void *h)
{
  auto fh = static_cast<fmt_handle_t *>(h);
  fmt_sound_ctx_t *c = fmt_sound_ctx(h);
  wavmux_inst_t *in = c ? inst_of(h) : nullptr;
  if (in == nullptr)
    return -1;
  const mw_stream_ops_t *o = c->stream_ops;
  ctx_stream_t *s = c->stream;
  uint32_t fact_at = in->fact_offset;
  int64_t at = o->getpos(s);
  uint32_t pos = at < 0 ? 0 : uint32_t(at);
  // PCM example: at position 1058 with fact_at 46 the data is 1000 bytes. A position inside the
  // header, or one that could not be read, gives 0.
  uint32_t data = pos > fact_at + 12 ? pos - fact_at - 12 : 0;
  uint32_t fact;
  if (c->audio_type == FMT_SOUND_IMA_ADPCM)
    fact = c->channels ? uint32_t(uint64_t(data) * FMT_IMA_SAMPLES_PER_BLOCK /
                                  (FMT_IMA_BLOCK_PER_CHANNEL * c->channels))
                       : 0;
  else {
    // Samples per channel: 1000 bytes of 16-bit stereo make 250. A block of 0 gives 0 instead of a
    // division by zero.
    uint32_t block = c->bits_per_sample * c->channels / 8;
    fact = block ? data / block : 0;
  }
  // Only the seeks decide the result; the three writes' results are dropped.
  int rc = 0;
  if (o->seek(s, 4, 0) < 0) {
    rc = -1;
  } else {
    (void)fmt_wl32(o, s, pos - 8);  // RIFF size
    if (o->seek(s, fact_at, 0) < 0) {
      rc = -1;
    } else {
      (void)fmt_wl32(o, s, fact);  // fact value
      if (o->seek(s, fact_at + 8, 0) < 0)
        rc = -1;
      else
        (void)fmt_wl32(o, s, data);  // data size
    }
  }
  if (rc != 0)
    printk("fmt_wavmux_close(): p_sink->seek() fail.");
  // Done after failed seeks too, otherwise the slot would stay taken and soon leave open with
  // none.
  free_instance(fh);
  return rc;
}

int fmt_wavmux_func(uint32_t cmd, uint32_t arg)
{
  switch (cmd) {
  case MW_FMT_CHECK_FILE_NAME: {
    // The argument carries the address of a name in 16-bit characters.
    const uint16_t *ext = fmt_get_extension(reinterpret_cast<const uint16_t *>(uintptr_t(arg)));
    return ext && fmt_ext_equal(ext, "WAV") ? 0 : -1;
  }
  case MW_FMT_GET_CAPABILITY: return MW_FMT_CAP_MUXER;
  case MW_FMT_RESERVE_ESTIMATE: return 1024;
  default: printk("WAVMUX fmt_wavmux_func() no such command 0x%x", unsigned(cmd)); return -1;
  }
}

extern "C" const fmt_ops_t fmt_wavmux_ops = {fmt_wavmux_init, fmt_wavmux_set,   fmt_wavmux_get,
                                             fmt_wavmux_open, fmt_wavmux_close, fmt_wavmux_process,
                                             fmt_wavmux_func};
