// The WAV demuxer: the RIFF chunks up to "data", PCM or IMA-ADPCM only, then
// the data chunk fed to the decoder in 4 KB chunks.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/fmt/audio/fmt_audio_int.h"

namespace {

auddemux_def_t g = {0, 2, nullptr, 0, "wavdemux", "WAVDEMUX", "WAV", fmt_wavdemux_parse};

constexpr uint32_t TAG_PCM = 1, TAG_IMA = 0x11;

bool read_exact(fmt_sound_ctx_t *c, void *buf, uint32_t n)
{
  return c->stream_ops->read(c->stream, int32_t(n), buf) == int32_t(n);
}

struct wav_fmt {
  uint32_t tag, channels, rate, avg_bytes, block_align, bits, extra, spb;
  bool seen;
};

// The "fmt " chunk of size bytes at the source position: false when short.
bool read_fmt(fmt_sound_ctx_t *c, uint32_t size, wav_fmt *f)
{
  uint8_t b[20] = {};
  if (size < 16 || !read_exact(c, b, size > 16 ? (size >= 20 ? 20 : 18) : 16))
    return false;
  f->tag = get_le16(b + 0);                                // format tag
  f->channels = get_le16(b + 2);                           // channels
  f->rate = get_le32(b + 4);                               // sample rate
  f->avg_bytes = get_le32(b + 8);                          // average bytes per second
  f->block_align = get_le16(b + 12);                       // block align
  f->bits = get_le16(b + 14);                              // bits per sample
  f->extra = size > 16 ? get_le16(b + 16) : 0;             // extra size
  f->spb = size >= 20 && f->extra ? get_le16(b + 18) : 0;  // samples per block
  f->seen = true;
  uint32_t used = size > 16 ? (size >= 20 ? 20 : 18) : 16;
  uint32_t rest = size - used + (size & 1);
  return rest == 0 || c->stream_ops->seek(c->stream, rest, 1) >= 0;
}

int refuse(fmt_sound_ctx_t *c, const char *why)
{
  printk("fmt_wavdemux_parse(): %s", why);
  c->head.valid = 0;
  (void)auddemux_rewind(c, "wavdemux");
  return -1;
}

}  // namespace

int fmt_wavdemux_parse(fmt_sound_ctx_t *c, sound_window_t *)
{
  const mw_stream_ops_t *o = c->stream_ops;
  int64_t len = o->getlength ? o->getlength(c->stream) : -1;
  c->head.file_size = len < 0 ? 0 : len > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(len);
  c->feed.file_length = c->head.file_size;
  uint8_t riff[12];
  if (o->seek(c->stream, 0, 0) < 0 || !read_exact(c, riff, 12) || memcmp(riff, "RIFF", 4) != 0 ||
      memcmp(riff + 8, "WAVE", 4) != 0)
    return refuse(c, "not a RIFF WAVE file");
  wav_fmt f{};
  bool data = false;
  for (;;) {
    uint8_t ck[8];
    if (!read_exact(c, ck, 8))
      break;
    uint32_t size = get_le32(ck + 4);
    if (memcmp(ck, "data", 4) == 0) {
      int64_t at = o->getpos(c->stream);
      c->feed.data_start = at < 0 ? 0 : uint32_t(at);
      c->data_size = size;
      data = true;
      break;
    }
    if (memcmp(ck, "fmt ", 4) == 0) {
      if (!read_fmt(c, size, &f))
        return refuse(c, "short fmt chunk");
      continue;
    }
    // Any other chunk (LIST, fact, ...) is skipped, with RIFF's pad byte. A
    // chunk that runs past the file ends the walk: a size of all ones would
    // skip 4 GB, which a 32-bit position turns into no step at all.
    int64_t at = o->getpos ? o->getpos(c->stream) : -1;
    uint64_t skip = uint64_t(size) + (size & 1);
    if (at < 0 || uint64_t(at) + skip > c->head.file_size)
      return refuse(c, "a chunk runs past the file's end");
    if (o->seek(c->stream, int64_t(skip), 1) < 0) {
      printk("fmt_wavdemux_parse(): p_source->seek() fail.");
      c->feed.error = 1;
      return refuse(c, "chunk skip failed");
    }
  }
  if (!data || !f.seen)
    return refuse(c, "no fmt or data chunk");
  // The data ends at its chunk's end; a header that was never closed (size
  // 0) or that runs past the file leaves the data to the file's end.
  uint32_t end = c->feed.data_start + c->data_size;
  if (c->data_size == 0 || end < c->feed.data_start || end > c->head.file_size)
    end = c->head.file_size;
  c->feed.file_length = end;
  c->data_size = end - c->feed.data_start;
  c->channels = f.channels;
  c->sample_rate = f.rate;
  c->bits_per_sample = uint8_t(f.bits);
  c->block_align = f.block_align;
  c->bit_rate = f.avg_bytes * 8;
  c->feed.chunk_size = FMT_SOUND_CHUNK;
  // Every field that a duration divides by must be set.
  if (f.channels == 0 || f.rate == 0 || f.block_align == 0 || f.avg_bytes == 0)
    return refuse(c, "channels, rate, block align or byte rate is 0");
  if (f.tag == TAG_IMA) {
    bool ok = f.spb > 1 && f.bits == 4 && f.extra == 2 &&
              f.block_align == f.channels * (f.spb - 1) * 4 / 8 + 4 * f.channels;
    if (!ok)
      return refuse(c, "IMA-ADPCM block layout does not match");
    c->audio_type = FMT_ADEC_IMA;
    c->samples_per_block = f.spb;
    double ms = double(c->data_size) * f.spb / f.block_align * 1000.0 / f.rate;
    c->duration_ms = int32_t(ms);
  } else if (f.tag == TAG_PCM) {
    c->audio_type = FMT_ADEC_PCM;
    c->samples_per_block = 0;
    // The data's duration: the header and chunks after the data are no sound.
    c->duration_ms = int32_t(uint64_t(c->data_size) * 1000 / f.avg_bytes);
  } else {
    return refuse(c, "format tag is neither PCM nor IMA-ADPCM");
  }
  return auddemux_rewind(c, "wavdemux") ? 0 : -1;
}

namespace {

int wav_init() { return auddemux_init(&g); }
int wav_set(void *h, uint32_t, uint32_t) { return auddemux_set(&g, h); }
int wav_get(void *h, uint32_t, uint32_t *) { return auddemux_set(&g, h); }
int wav_open(void *h) { return auddemux_open(&g, h); }
int wav_close(void *h) { return auddemux_close(&g, h); }
int wav_process(void *h, uint32_t what, uint32_t n, uint32_t) { return auddemux_process(&g, h, what, n); }
int wav_func(uint32_t cmd, uint32_t arg) { return auddemux_func(&g, cmd, arg); }

}  // namespace

extern "C" const fmt_ops_t fmt_wavdemux_ops = {wav_init,  wav_set,     wav_get, wav_open,
                                               wav_close, wav_process, wav_func};
