// The AC-3 demuxer: the first sync frame, in either byte order, gives the
// rate, the bit rate and the channels; the file is fed from that frame on.
#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/fmt/audio/fmt_audio_int.h"

namespace {

// Ties an AC-3 header parser to the shared demuxer skeleton. The small functions at the end hand
// this one descriptor, with its instances, mutex and windows, to the auddemux_ functions, and
// auddemux_process calls back fmt_ac3demux_parse through the parse pointer. The parse leaves its
// results in the sound context, where data_start and chunk_size steer the later feeding. ac3_init
// must run before ac3_open.
auddemux_def_t g = {0, 2, nullptr, 0, "ac3demux", "AC3DEMUX", "AC3", fmt_ac3demux_parse};

constexpr uint32_t SYNC_LIMIT = 10240;
// kbit/s of each pair of frame-size codes.
constexpr uint16_t KBPS[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                               192, 224, 256, 320, 384, 448, 512, 576, 640};
// Channels of each audio coding mode; 1+1 (acmod 0) carries two.
constexpr uint8_t CHANNELS[8] = {2, 1, 2, 3, 3, 4, 4, 5};

int fail(fmt_sound_ctx_t *c)
{
  (void)auddemux_rewind(c, "ac3demux");
  return -1;
}

}  // namespace

int fmt_ac3demux_parse(fmt_sound_ctx_t *c, sound_window_t *w)
{
  const mw_stream_ops_t *o = c->stream_ops;
  int64_t len = o->getlength ? o->getlength(c->stream) : -1;
  // Must be set before the first win.at, which takes it as the end of the file. An unknown length
  // becomes 0, so the search then fails at once.
  c->head.file_size = len < 0 ? 0 : len > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(len);
  c->feed.file_length = c->head.file_size;
  c->feed.chunk_size = FMT_SOUND_CHUNK;
  c->audio_type = FMT_ADEC_AC3;
  c->duration_ms = -1;
  sound_window_t &win = *w;
  uint32_t pos = 0;
  bool swapped = false;
  // Steps by 16-bit words, so a sync word is found at even offsets only.
  for (;; pos += 2) {
    if (pos >= SYNC_LIMIT) {
      printk("ac3demux: Cannot found sync word after parsing 0x%x data", unsigned(pos));
      return fail(c);
    }
    if (!win.at(pos, 2)) {
      printk("fmt_ac3demux_parse(): Cannot found sync word");
      return fail(c);
    }
    const uint8_t *p = win.p(pos);
    if (p[0] == 0x0b && p[1] == 0x77)
      break;
    if (p[0] == 0x77 && p[1] == 0x0b) {
      swapped = true;
      break;
    }
  }
  c->feed.data_start = pos;
  // syncword, crc1, fscod|frmsizecod|bsid|bsmod, acmod...: 16-bit words,
  // each byte-swapped in a swapped stream.
  if (!win.at(pos, 8)) {
    printk("fmt_ac3demux_parse(): Cannot found sync word");
    return fail(c);
  }
  const uint8_t *p = win.p(pos);
  uint32_t w2 = swapped ? get_le16(p + 4) : get_be16(p + 4);
  uint32_t w3 = swapped ? get_le16(p + 6) : get_be16(p + 6);
  // For w2 = 0x1c40, fscod is 0 (48000 Hz) and frmsizecod is 0x1c = 28, which picks KBPS[14], 384
  // kbit/s.
  uint32_t fscod = w2 >> 14;               // fscod
  uint32_t frmsizecod = (w2 >> 8) & 0x3f;  // frmsizecod
  uint32_t acmod = w3 >> 13;               // acmod
  switch (fscod) {
  case 0: c->sample_rate = 48000; break;
  case 1: c->sample_rate = 44100; break;
  case 2: c->sample_rate = 32000; break;
  default: printk("Detected fscod == %d", int(fscod)); c->sample_rate = 48000;
  }
  // Two codes share a rate, so 37 is the last one with an entry; 38 would index KBPS[19], past the
  // end.
  if (frmsizecod >= 38) {
    printk("fmt_ac3demux_parse(): frmsizecod 0x%x outside the table", unsigned(frmsizecod));
    return fail(c);
  }
  c->bit_rate = KBPS[frmsizecod >> 1] * 1000u;
  c->channels = CHANNELS[acmod];
  // Bytes times 8 over kbit/s gives milliseconds: 4800000 bytes at 384 kbit/s last 100000 ms. The
  // table's smallest rate is 32, so the divisor can't be 0.
  c->duration_ms = int32_t(uint64_t(c->head.file_size) * 8 / (c->bit_rate / 1000));
  return auddemux_rewind(c, "ac3demux") ? 0 : -1;
}

namespace {

int ac3_init() { return auddemux_init(&g); }
int ac3_set(void *h, uint32_t, uint32_t) { return auddemux_set(&g, h); }
// Shares auddemux_set because neither operation has a parameter to offer; both return -1.
int ac3_get(void *h, uint32_t, uint32_t *) { return auddemux_set(&g, h); }
int ac3_open(void *h) { return auddemux_open(&g, h); }
int ac3_close(void *h) { return auddemux_close(&g, h); }
int ac3_process(void *h, uint32_t what, uint32_t n, uint32_t) { return auddemux_process(&g, h, what, n); }
int ac3_func(uint32_t cmd, uint32_t arg) { return auddemux_func(&g, cmd, arg); }

}  // namespace

extern "C" const fmt_ops_t fmt_ac3demux_ops = {ac3_init,  ac3_set,     ac3_get, ac3_open,
                                               ac3_close, ac3_process, ac3_func};
