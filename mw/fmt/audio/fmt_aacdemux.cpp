// The AAC demuxer: the ADTS or ADIF header at the file's start gives the
// rate, the channels and the duration; the file is then fed whole.
#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/fmt/audio/fmt_audio_int.h"

namespace {

auddemux_def_t g = {0, 2, nullptr, 0, "aacdemux", "AACDEMUX", "AAC", fmt_aacdemux_parse};

constexpr uint32_t FREQ[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                               24000, 22050, 16000, 12000, 11025, 8000};

uint32_t bits(uint32_t w, int hi, int lo) { return (w >> lo) & ((1u << (hi - lo + 1)) - 1); }

int refuse(fmt_sound_ctx_t *c, const char *why)
{
  printk("fmt_aacdemux_parse(): %s", why);
  (void)auddemux_rewind(c, "aacdemux");
  return -1;
}

// ADTS frames walked for the duration: about 11 s at 48 kHz.
constexpr uint32_t ADTS_WALK = 512, ADTS_HEADER = 7;

int parse_adts(fmt_sound_ctx_t *c, const uint32_t *w, sound_window_t *win)
{
  uint32_t sf_index = bits(w[0], 13, 10);                               // sampling_frequency_index
  c->channels = bits(w[0], 8, 6);                                       // channel_configuration
  uint32_t frame_length = bits(w[0], 1, 0) << 11 | bits(w[1], 31, 21);  // aac_frame_length
  uint32_t fullness = bits(w[1], 20, 10);                               // adts_buffer_fullness
  c->aac_kind = 2;
  if (sf_index < 12)
    c->sample_rate = FREQ[sf_index];
  else
    printk("Unknown sampling_frequency_index = %x", unsigned(sf_index));
  c->vbr = fullness == 0x7ff;
  // The duration divides by the bytes per second: a frame length shorter
  // than its header or a rate not known is a header no duration can come
  // from.
  if (frame_length < ADTS_HEADER || c->sample_rate == 0)
    return refuse(c, "ADTS frame length or sampling rate is 0");
  // The frames' mean length, not the first's alone (an encoder's first
  // frames are much shorter than the rest): exact when the walk reaches the
  // file's end.
  uint64_t sum = 0;
  uint32_t frames = 0, pos = 0;
  while (frames < ADTS_WALK && win->at(pos, ADTS_HEADER)) {
    const uint8_t *p = win->p(pos);
    uint32_t n = uint32_t(p[3] & 3) << 11 | uint32_t(p[4]) << 3 | p[5] >> 5;  // aac_frame_length
    if (p[0] != 0xff || (p[1] & 0xf6) != 0xf0 || n < ADTS_HEADER)
      break;
    sum += n;
    frames++;
    pos += n;
  }
  if (frames == 0) {
    sum = frame_length;
    frames = 1;
  }
  uint64_t bytes_per_s = sum * c->sample_rate / (uint64_t(frames) * 1024);
  if (bytes_per_s == 0)
    return refuse(c, "ADTS frame length or sampling rate is 0");
  c->bit_rate = uint32_t(bytes_per_s * 8);
  if (pos >= c->head.file_size)
    c->duration_ms = int32_t(uint64_t(frames) * 1024 * 1000 / c->sample_rate);
  else
    c->duration_ms = int32_t(uint64_t(c->head.file_size) * 1000 / bytes_per_s);
  return 0;
}

// The ADIF header and the first program_config_element.
int parse_adif(fmt_sound_ctx_t *c, const uint32_t *w)
{
  uint32_t type, rate, sf_index;
  if (w[1] >> 31) {  // copyright_id_present: 72 bits of copyright_id follow
    type = bits(w[3], 20, 20);
    rate = bits(w[3], 19, 0) << 3 | bits(w[4], 31, 29);
    sf_index = type == 0 ? bits(w[5], 30, 27) : bits(w[4], 18, 15);
  } else {
    type = bits(w[1], 28, 28);
    rate = bits(w[1], 27, 5);
    sf_index = type == 0 ? bits(w[2], 6, 3) : bits(w[2], 26, 23);
  }
  c->aac_kind = 1;
  c->bit_rate = rate;
  c->vbr = type != 0;
  if (sf_index < 12) {
    c->sample_rate = FREQ[sf_index];
  } else {
    printk("Unsupported sampling_frequency_index in AAC ADIF. mark sampling rate as 48000");
    c->sample_rate = 48000;
  }
  printk("ADIF sampling rate %d", int(c->sample_rate));
  c->duration_ms = type == 0 && rate != 0 ? int32_t(uint64_t(c->head.file_size) * 8000 / rate) : -1;
  return 0;
}

}  // namespace

int fmt_aacdemux_parse(fmt_sound_ctx_t *c, sound_window_t *win)
{
  const mw_stream_ops_t *o = c->stream_ops;
  int64_t len = o->getlength ? o->getlength(c->stream) : -1;
  c->head.file_size = len < 0 ? 0 : len > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(len);
  c->feed.file_length = c->head.file_size;
  c->feed.data_start = 0;
  c->feed.chunk_size = FMT_SOUND_CHUNK;
  c->audio_type = FMT_ADEC_AAC;
  c->duration_ms = -1;
  uint8_t b[24] = {};
  if (o->seek(c->stream, 0, 0) < 0 || o->read(c->stream, 24, b) < 8)
    return refuse(c, "file too short");
  uint32_t w[6];
  for (int i = 0; i < 6; i++)
    w[i] = get_be32(b + 4 * i);
  int rc;
  if ((w[0] >> 16 & 0xfff6) == 0xfff0)
    rc = parse_adts(c, w, win);
  else if (w[0] == 0x41444946)  // "ADIF"
    rc = parse_adif(c, w);
  else
    return refuse(c, "neither ADTS nor ADIF");
  if (rc != 0)
    return -1;
  return auddemux_rewind(c, "aacdemux") ? 0 : -1;
}

namespace {

int aac_init() { return auddemux_init(&g); }
int aac_set(void *h, uint32_t, uint32_t) { return auddemux_set(&g, h); }
int aac_get(void *h, uint32_t, uint32_t *) { return auddemux_set(&g, h); }
int aac_open(void *h) { return auddemux_open(&g, h); }
int aac_close(void *h) { return auddemux_close(&g, h); }
int aac_process(void *h, uint32_t what, uint32_t n, uint32_t) { return auddemux_process(&g, h, what, n); }
int aac_func(uint32_t cmd, uint32_t arg) { return auddemux_func(&g, cmd, arg); }

}  // namespace

extern "C" const fmt_ops_t fmt_aacdemux_ops = {aac_init,  aac_set,     aac_get, aac_open,
                                               aac_close, aac_process, aac_func};
