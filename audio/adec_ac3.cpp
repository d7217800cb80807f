// The decoder's AC-3 cells: one whole frame per decode call into the PCM
// frame as a stereo downmix (16-bit left and right per word), dynamic range
// compression off. A byte-swapped stream (16-bit words in little-endian
// order) has each byte pair swapped before the frame is parsed.
#include <string.h>

#include "audio/ac3dec/ac3dec.h"
#include "audio/adec.h"
#include "audio/adec_cells.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/print/printk.h"

namespace {

constexpr uint32_t MAX_FRAME = 3840;  // 640 kbit/s at 32 kHz
constexpr uint32_t SAMPLES = 1536;

uint8_t frame[MAX_FRAME];
int16_t pcm[SAMPLES * 6];
bool order_known;

bool sync_at(const uint8_t *p, bool swapped)
{
  return swapped ? p[0] == 0x77 && p[1] == 0x0b : p[0] == 0x0b && p[1] == 0x77;
}

}  // namespace

void adec_ac3_open(void)
{
  ac3dec_fe_config_t cfg{};
  cfg.outmode = 2;  // stereo
  cfg.pcm_scale = 0x7fffffff;
  ac3dec_fe_init(&cfg);
  order_known = false;
}

void adec_ac3_init(void) { order_known = false; }

void adec_ac3_decode(void)
{
  adec_ctx_t &c = adec_ctx;
  c.frame_done = 0;
  c.consumed = 0;
  c.codec_err = 0;
  if (!c.bs_ptr || c.bs_bytes < 20)
    return;
  const uint8_t *p = c.bs_ptr;
  uint32_t n = c.bs_bytes;
  if (!order_known) {
    // Stream mode found the order at its start; frame mode takes it from
    // the first sync word of either order.
    if (c.mode == 0) {
      for (uint32_t i = 0; i + 1 < n; i++)
        if (sync_at(p + i, false) || sync_at(p + i, true)) {
          c.ac3_swap = sync_at(p + i, true);
          break;
        }
    }
    order_known = true;
  }
  bool swapped = c.ac3_swap != 0;
  // The sync word in the stream's order: the bytes before it are consumed.
  uint32_t skip = 0;
  while (skip + 1 < n && !sync_at(p + skip, swapped))
    skip++;
  if (skip + 20 > n) {
    c.consumed = skip;
    return;
  }
  uint32_t avail = n - skip;
  if (avail > MAX_FRAME)
    avail = MAX_FRAME;
  avail &= ~1u;
  if (swapped) {
    for (uint32_t i = 0; i < avail; i += 2) {
      frame[i] = p[skip + i + 1];
      frame[i + 1] = p[skip + i];
    }
  } else {
    memcpy(frame, p + skip, avail);
  }
  ac3dec_fe_frame_t info{};
  int32_t len = ac3dec_fe_decode_frame(frame, avail, pcm, &info);
  if (len == 0) {
    c.consumed = skip;  // the rest of the frame is still to come
    return;
  }
  if (len < 0) {
    printk("AC3DEC err_msg = %d", -1);
    c.consumed = skip + 2;
    return;
  }
  if (info.errbits)
    printk("AC3DEC fatal error: 0x%x", unsigned(info.errbits));
  c.consumed = skip + uint32_t(len);
  uint32_t *out = c.pcm_out;
  uint32_t nout = info.nout ? info.nout : 1;
  uint32_t li = 0, ri = nout > 1 ? 1 : 0;
  for (uint32_t o = 0; o < nout && o < 6; o++) {
    if (info.positions[o] == AC3_POS_L)
      li = o;
    else if (info.positions[o] == AC3_POS_R)
      ri = o;
  }
  for (uint32_t i = 0; i < SAMPLES && i < c.frame_len; i++) {
    const int16_t *s = pcm + i * nout;
    out[i] = uint32_t(uint16_t(s[li])) | uint32_t(uint16_t(s[ri])) << 16;
  }
  clean_d_cache_region(out, c.frame_len * 4);
  if (info.rate)
    c.sample_rate = info.rate;
  c.frame_done = 1;
  c.produced = c.frame_len;
}
