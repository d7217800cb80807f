// MPEG audio decoder, frame level: input chunks, synchronisation, header
// checks, frame lengths, the main-data buffer and the per-frame step.
#include <cstring>

#include "mpadec_internal.h"

namespace {

// kbit/s by [MPEG-1 = 0, low sampling frequencies = 1][layer - 1][index].
constexpr int16_t bitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};

constexpr uint32_t rates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};

// 12000 / fs (Layer I) and 144000 / fs (Layers II and III), scaled by 2^26.
constexpr uint32_t len_factor(uint32_t num, uint32_t fs) { return uint32_t((uint64_t(num) << 26) / fs); }
constexpr uint32_t l1_factor[9] = {
    len_factor(12000, 44100), len_factor(12000, 48000), len_factor(12000, 32000),
    len_factor(12000, 22050), len_factor(12000, 24000), len_factor(12000, 16000),
    len_factor(12000, 11025), len_factor(12000, 12000), len_factor(12000, 8000)};
constexpr uint32_t l23_factor[9] = {
    len_factor(144000, 44100), len_factor(144000, 48000), len_factor(144000, 32000),
    len_factor(144000, 22050), len_factor(144000, 24000), len_factor(144000, 16000),
    len_factor(144000, 11025), len_factor(144000, 12000), len_factor(144000, 8000)};

// The factors are truncated, so a product that is exactly an integer lands
// one below it; a half-unit rounding keeps the integer part right.
uint32_t scaled(uint32_t kbps, uint32_t factor, int shift)
{
  return uint32_t(((uint64_t(kbps) * factor) + (uint64_t(1) << (shift - 8))) >> shift);
}

// The first n bytes of the unconsumed input into st->lookahead; returns how
// many there are.
int32_t gather(mpadec_state_t *st, int32_t n)
{
  int32_t got = 0;
  for (const mpadec_chunk_t *c = st->chunks; c && got < n; c = c->next) {
    int32_t take = int32_t(c->size - c->pos);
    if (take > n - got)
      take = n - got;
    memcpy(st->lookahead + got, c->data + c->pos, size_t(take));
    got += take;
  }
  return got;
}

int32_t side_info_size(const mpadec_header_t *h)
{
  int32_t n = h->lsf ? (h->channels == 1 ? 9 : 17) : (h->channels == 1 ? 17 : 32);
  return n + (h->protection ? 2 : 0);
}

// Same stream as the locked one: channel group, version and rate.
bool matches_lock(const mpadec_state_t *st, uint32_t w)
{
  bool mono = ((w >> 6) & 3) == 3;
  bool lsf = !((w >> 19) & 1);
  bool m25 = !((w >> 20) & 1);
  int sf = int((w >> 10) & 3) + (m25 ? 6 : lsf ? 3 : 0);
  return mono == bool(st->lock_mono) && lsf == bool(st->lock_lsf) && m25 == bool(st->lock_mpeg25) &&
         sf == st->lock_sf;
}

// Free format: distance to the next header of the same stream, measured in
// the buffered input; -1 when it is not buffered yet, 0 when none follows.
int32_t measure_free_format(mpadec_state_t *st)
{
  uint32_t w0 = st->header_word;
  constexpr int32_t LONGEST = 4 + MPADEC_MAIN_HALF - 512;
  int32_t have = gather(st, LONGEST + 4);
  for (int32_t off = 4 + 16; off <= LONGEST; off++) {
    if (off + 4 > have)
      return -1;
    uint32_t w = get_be32(st->lookahead + off);
    if (mpadec_header_ok(w, st->hdr.layer) && ((w ^ w0) & 0xFFFEFC00u) == 0)
      return off - 4 - st->hdr.padding * (st->hdr.layer == 1 ? 4 : 1);
  }
  return 0;
}

}  // namespace

void mpadec_push_input(mpadec_state_t *st, mpadec_chunk_t *chunk)
{
  chunk->next = nullptr;
  mpadec_chunk_t **p = &st->chunks;
  while (*p)
    p = &(*p)->next;
  *p = chunk;
  st->avail += int32_t(chunk->size - chunk->pos);
}

void mpadec_read_input(mpadec_state_t *st, int32_t n, uint8_t *dst)
{
  while (n > 0 && st->chunks) {
    mpadec_chunk_t *c = st->chunks;
    int32_t take = int32_t(c->size - c->pos);
    if (take > n)
      take = n;
    if (dst) {
      memcpy(dst, c->data + c->pos, size_t(take));
      dst += take;
    }
    c->pos += uint32_t(take);
    st->avail -= take;
    n -= take;
    if (c->pos >= c->size)
      st->chunks = c->next;
  }
}

int mpadec_header_ok(uint32_t w, int32_t layer)
{
  if ((w & 0xFFE00000u) != 0xFFE00000u)
    return 0;
  uint32_t version = (w >> 19) & 3;
  uint32_t lcode = (w >> 17) & 3;
  if (version == 1)  // reserved version code
    return 0;
  if (lcode == 0)
    return 0;
  if (layer && int32_t(4 - lcode) != layer)
    return 0;
  if (((w >> 12) & 15) == 15)
    return 0;
  if (((w >> 10) & 3) == 3)
    return 0;
  if ((w & 3) == 2)
    return 0;
  return 1;
}

uint32_t mpadec_sample_rate(const mpadec_header_t *h) { return rates[h->sf_index]; }

int mpadec_parse_header(mpadec_state_t *st, mpadec_header_t *h, uint32_t w)
{
  if (!mpadec_header_ok(w, 0))
    return 0;
  mpadec_header_t n{};
  n.mpeg25 = !((w >> 20) & 1);
  n.lsf = n.mpeg25 || !((w >> 19) & 1);
  n.layer = int32_t(4 - ((w >> 17) & 3));
  n.protection = !((w >> 16) & 1);
  n.bitrate_index = int32_t((w >> 12) & 15);
  n.sf_index = int32_t((w >> 10) & 3) + (n.mpeg25 ? 6 : n.lsf ? 3 : 0);
  n.padding = int32_t((w >> 9) & 1);
  n.private_bit = int32_t((w >> 8) & 1);
  n.mode = int32_t((w >> 6) & 3);
  n.mode_ext = int32_t((w >> 4) & 3);
  n.copyright = int32_t((w >> 3) & 1);
  n.original = int32_t((w >> 2) & 1);
  n.emphasis = int32_t(w & 3);
  n.channels = n.mode == 3 ? 1 : 2;
  if (st->locked && (n.layer != st->lock_layer || n.sf_index != st->lock_sf))
    return 0;
  uint32_t kbps = uint32_t(bitrates[n.lsf][n.layer - 1][n.bitrate_index]);
  if (n.bitrate_index == 0)
    n.frame_len = -1;  // free format: measured from the next header
  else if (n.layer == 1)
    n.frame_len = int32_t((scaled(kbps, l1_factor[n.sf_index], 26) + uint32_t(n.padding)) * 4 - 4);
  else if (n.layer == 3 && n.lsf)
    n.frame_len = int32_t(scaled(kbps, l23_factor[n.sf_index], 27) + uint32_t(n.padding) - 4);
  else
    n.frame_len = int32_t(scaled(kbps, l23_factor[n.sf_index], 26) + uint32_t(n.padding) - 4);
  if (!st->locked) {
    st->locked = 1;
    st->lock_layer = n.layer;
    st->lock_sf = n.sf_index;
    st->lock_mono = n.mode == 3;
    st->lock_lsf = n.lsf;
    st->lock_mpeg25 = n.mpeg25;
  }
  *h = n;
  return 1;
}

int32_t mpadec_sync(mpadec_state_t *st, int strict)
{
  int32_t have = gather(st, MPADEC_LOOKAHEAD);
  for (int32_t off = 0; off + 4 <= have; off++) {
    uint32_t w = get_be32(st->lookahead + off);
    if (!mpadec_header_ok(w, strict ? st->lock_layer : 0))
      continue;
    if (strict && !matches_lock(st, w))
      continue;
    mpadec_read_input(st, off, nullptr);
    return off;
  }
  // No header: drop what was searched, keeping three bytes in case a header
  // begins there and ends in the next chunk.
  if (have > 3)
    mpadec_read_input(st, have - 3, nullptr);
  return -1;
}

int mpadec_init(mpadec_state_t *st)
{
  memset(st, 0, sizeof(*st));
  st->stream_pos = -1;
  st->header_word = 0xFFFFFFFFu;
  st->next_len = -1;
  st->free_len = -1;
  st->main_size = -1;
  st->need_sync = 1;
  mpadec_set_reader(st, st->main_buf[0], st->main_buf[0]);
  mpadec_degroup_init();
  mpadec_l3_init_tables(32);
  return 1;
}

int mpadec_frame(mpadec_state_t *st, uint8_t *out, int32_t *out_bytes)
{
  *out_bytes = 0;
  // Header stage.
  int strict = st->locked && !st->need_sync;
  if (mpadec_sync(st, strict) < 0)
    return 1;
  if (st->need_sync && st->avail < 4 + 194)
    return 1;
  gather(st, 4);
  uint32_t w = get_be32(st->lookahead);
  mpadec_header_t h;
  if (!mpadec_parse_header(st, &h, w)) {
    mpadec_read_input(st, 1, nullptr);  // drop it; the next call searches again
    st->need_sync = 1;
    return 1;
  }
  st->header_word = w;
  st->hdr = h;
  if (h.frame_len < 0) {
    if (st->free_len < 0) {
      int32_t len = measure_free_format(st);
      if (len < 0)
        return 1;  // wait for the next header
      if (len == 0) {
        mpadec_read_input(st, 1, nullptr);
        st->need_sync = 1;
        return 1;
      }
      st->free_len = len;
    }
    st->hdr.frame_len = st->free_len + h.padding * (h.layer == 1 ? 4 : 1);
  }
  int32_t len = st->hdr.frame_len;
  if (st->avail < 4 + len)
    return 1;  // the whole frame is needed; come back with more input
  st->need_sync = 0;
  st->next_len = len;
  mpadec_read_input(st, 4, nullptr);

  // Flip the main-data halves; Layer III keeps the reservoir's tail.
  uint8_t *prev = st->main_buf[st->main_half];
  int32_t prev_held = st->main_held;
  st->main_half ^= 1;
  uint8_t *cur = st->main_buf[st->main_half];
  int32_t pos = 0;
  int rc = 0;
  if (st->hdr.layer == 3) {
    st->side_size = side_info_size(&st->hdr);
    if (st->side_size > len) {
      mpadec_read_input(st, len, nullptr);
      st->main_held = 0;
      return 1;
    }
    mpadec_read_input(st, st->side_size, st->side_buf);
    int32_t body = len - st->side_size;
    int32_t keep = prev_held < 511 ? prev_held : 511;
    int32_t room = MPADEC_MAIN_HALF - keep;
    int32_t take = body < room ? body : room;
    memcpy(cur, prev + prev_held - keep, size_t(keep));
    mpadec_read_input(st, take, cur + keep);
    mpadec_read_input(st, body - take, nullptr);
    st->main_held = keep + take;
    st->main_size = take;
    const uint8_t *si = st->side_buf + (st->hdr.protection ? 2 : 0);
    mpadec_set_reader(st, si, st->side_buf + st->side_size);
    mpadec_l3_sideinfo(st);
    rc = mpadec_layer3_decode(st, out, &pos);
  } else {
    int32_t take = len < MPADEC_MAIN_HALF ? len : MPADEC_MAIN_HALF;
    mpadec_read_input(st, take, cur);
    mpadec_read_input(st, len - take, nullptr);
    st->main_held = 0;
    st->main_size = take;
    int32_t crc = st->hdr.protection ? 2 : 0;
    mpadec_set_reader(st, cur + crc, cur + take);
    if (st->hdr.layer == 1)
      rc = mpadec_layer1_decode(st, out, &pos);
    else
      rc = mpadec_layer2_decode(st, out, &pos);
  }
  st->stream_pos = st->stream_pos < 0 ? 4 + len : st->stream_pos + 4 + len;
  *out_bytes = pos;
  if (rc != 0 || pos == 0)
    return 1;
  return 0;
}
