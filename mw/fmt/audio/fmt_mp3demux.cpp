// The MPEG audio demuxer: past an ID3v2 tag, the first frame headers give
// the version, the rate, the channels and the bit rate; the file is fed
// from the first frame on.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/fmt/audio/fmt_audio_int.h"

namespace {

auddemux_def_t g = {0, 2, nullptr, 0, "mp3demux", "MP3DEMUX", "MP3", fmt_mp3demux_parse};

constexpr uint32_t SEARCH_LIMIT = 5120, FIRST_LIMIT = 10240, FRAMES_EXAMINED = 20;
constexpr uint8_t ASF_GUID[16] = {0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11,
                                  0xa6, 0xd9, 0x00, 0xaa, 0x00, 0x62, 0xce, 0x6c};

// Version field: 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1 (1 reserved).
constexpr uint32_t V25 = 0, V2 = 2, V1 = 3;
// kbit/s by bit-rate index: MPEG 1 layers I, II, III; MPEG 2 and 2.5 layer
// I, layers II and III.
constexpr uint16_t KBPS[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};

uint32_t rate_of(uint32_t version, uint32_t index)
{
  static constexpr uint32_t R[3][3] = {{11025, 22050, 44100}, {12000, 24000, 48000}, {8000, 16000, 32000}};
  if (index > 2)
    return 48000;
  return R[index][version == V1 ? 2 : version == V2 ? 1 : 0];
}

// Layer field: 3 layer I, 2 layer II, 1 layer III.
uint32_t kbps_of(uint32_t version, uint32_t layer, uint32_t index)
{
  uint32_t row = version == V1 ? 3 - layer : layer == 3 ? 3 : 4;
  return layer >= 1 && layer <= 3 ? KBPS[row][index & 15] : 0;
}

// Bytes of a frame: Layer I slots are 4 bytes; MPEG 2 and 2.5 layer III
// frames carry half the samples.
uint32_t frame_bytes(uint32_t version, uint32_t layer, uint32_t kbps, uint32_t rate, uint32_t padding)
{
  if (layer == 3)
    return (12000 * kbps / rate + padding) * 4;
  uint32_t k = layer == 1 && version != V1 ? 72000 : 144000;
  return k * kbps / rate + padding;
}

int fail(fmt_sound_ctx_t *c)
{
  (void)auddemux_rewind(c, "mp3demux");
  return -1;
}

bool is_sync(const uint8_t *p) { return p[0] == 0xff && (p[1] & 0xe0) == 0xe0; }

}  // namespace

int fmt_mp3demux_parse(fmt_sound_ctx_t *c, sound_window_t *w)
{
  const mw_stream_ops_t *o = c->stream_ops;
  int64_t len = o->getlength ? o->getlength(c->stream) : -1;
  c->head.file_size = len < 0 ? 0 : len > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(len);
  c->feed.file_length = c->head.file_size;
  c->feed.chunk_size = FMT_SOUND_CHUNK;
  c->audio_type = FMT_ADEC_MPA;
  c->duration_ms = -1;
  c->vbr = 0;
  if (w->at(0, 16) && memcmp(w->p(0), ASF_GUID, 16) == 0) {
    printk("fmt_mp3demux_parse(): This is ASF header, reported invalid.");
    return fail(c);
  }
  uint32_t pos = 0, frames = 0, version0 = 0, kbps = 0, first = 0, tags = 0;
  uint64_t bytes = 0, samples = 0;  // of the frames examined
  while (frames < FRAMES_EXAMINED) {
    // The next header, byte by byte from pos, stepping over ID3v2 tags.
    uint32_t search = pos;
    for (;;) {
      if (!w->at(pos, 4)) {
        if (frames)
          goto done;
        printk("fmt_mp3demux_parse(): Cannot found sync word");
        return fail(c);
      }
      const uint8_t *p = w->p(pos);
      if (p[0] == 'I' && p[1] == 'D' && p[2] == '3') {
        if (!w->at(pos, 10)) {
          printk("fmt_mp3demux_parse(): Cannot found sync word");
          return fail(c);
        }
        const uint8_t *t = w->p(pos);
        uint32_t size = uint32_t(t[6] & 0x7f) << 21 | uint32_t(t[7] & 0x7f) << 14 |
                        uint32_t(t[8] & 0x7f) << 7 | (t[9] & 0x7f);
        pos += 10 + size;
        tags += 10 + size;
        search = pos;
        continue;
      }
      if (is_sync(p))
        break;
      pos++;
      if (pos - search > SEARCH_LIMIT) {
        printk("mp3demux: Cannot find syncword after searching 0x%x bytes, invalid", unsigned(pos - search));
        return fail(c);
      }
      if (frames == 0 && pos - tags > FIRST_LIMIT) {
        printk("mp3demux: Cannot found sync word after parsing 0x%x data", unsigned(pos - tags));
        return fail(c);
      }
    }
    uint32_t h = get_be32(w->p(pos));
    uint32_t version = h >> 19 & 3;  // MPEG audio version
    uint32_t layer = h >> 17 & 3;    // layer
    uint32_t index = h >> 12 & 15;   // bitrate_index
    uint32_t sf = h >> 10 & 3;       // sampling_frequency
    uint32_t padding = h >> 9 & 1;   // padding_bit
    uint32_t mode = h >> 6 & 3;      // mode
    if (frames == 0) {
      first = pos;
      version0 = version;
    } else if (version != version0) {
      printk("mp3demux(): MPEG_Audio_version_bak %d, MPEG_Audio_version %d. Invalid", int(version0),
             int(version));
      return fail(c);
    }
    uint32_t k = index == 0 || index == 15 ? (kbps ? kbps : 48) : kbps_of(version, layer, index);
    if (k == 0)
      k = kbps ? kbps : 48;
    if (frames && k != kbps)
      c->vbr = 1;
    kbps = k;
    c->sample_rate = rate_of(version, sf);
    c->channels = mode == 3 ? 1 : 2;
    frames++;
    uint32_t n = frame_bytes(version, layer, kbps, c->sample_rate, padding);
    bytes += n;
    samples += layer == 3 ? 384 : layer == 1 && version != V1 ? 576 : 1152;
    pos += n;
    if (pos >= c->head.file_size)
      break;
  }
done:
  (void)V25;
  // A varying bit rate is taken as the mean of the frames examined.
  if (c->vbr && samples)
    kbps = uint32_t((bytes * 8 * c->sample_rate / samples + 500) / 1000);
  c->feed.data_start = first;
  c->bit_rate = kbps;
  c->duration_ms = kbps ? int32_t(uint64_t(c->head.file_size - first) * 8 / kbps) : -1;
  if (!auddemux_rewind(c, "mp3demux"))
    return -1;
  return 0;
}

namespace {

int mp3_init() { return auddemux_init(&g); }
int mp3_set(void *h, uint32_t, uint32_t) { return auddemux_set(&g, h); }
int mp3_get(void *h, uint32_t, uint32_t *) { return auddemux_set(&g, h); }
int mp3_open(void *h) { return auddemux_open(&g, h); }
int mp3_close(void *h) { return auddemux_close(&g, h); }
int mp3_process(void *h, uint32_t what, uint32_t n, uint32_t) { return auddemux_process(&g, h, what, n); }
int mp3_func(uint32_t cmd, uint32_t arg) { return auddemux_func(&g, cmd, arg); }

}  // namespace

extern "C" const fmt_ops_t fmt_mp3demux_ops = {mp3_init,  mp3_set,     mp3_get, mp3_open,
                                               mp3_close, mp3_process, mp3_func};
