// The decoder's MPEG audio cells (Layers I to III): the bytes at bs_ptr are
// the decoder's input for one call; a decoded frame (interleaved 16-bit
// stereo, a mono stream on both sides) goes into the PCM frame behind the
// samples already produced.
#include <string.h>

#include "audio/adec.h"
#include "audio/adec_cells.h"
#include "audio/mpadec/mpadec.h"
#include "comsvc/mmu/cache.h"

namespace {

mpadec_state_t dec;
mpadec_chunk_t chunk;
uint32_t out[MPADEC_MAX_PCM_BYTES / 4];

}  // namespace

void adec_mpa_open(void) { (void)mpadec_init(&dec); }

void adec_mpa_init(void) { (void)mpadec_init(&dec); }

void adec_mpa_decode(void)
{
  adec_ctx_t &c = adec_ctx;
  c.frame_done = 0;
  c.consumed = 0;
  c.codec_err = 0;
  c.bs_tail = 0;
  if (!c.bs_ptr || !c.bs_bytes || !c.pcm_out)
    return;
  // The input of this call alone: what an earlier call left unconsumed
  // stands again at bs_ptr.
  dec.chunks = nullptr;
  dec.avail = 0;
  chunk = {c.bs_ptr, c.bs_bytes, 0, nullptr};
  mpadec_push_input(&dec, &chunk);
  int32_t bytes = 0;
  int rc = mpadec_frame(&dec, reinterpret_cast<uint8_t *>(out), &bytes);
  c.consumed = chunk.pos;
  dec.chunks = nullptr;
  dec.avail = 0;
  if (rc != 0 || bytes <= 0)
    return;
  uint32_t rate = mpadec_sample_rate(&dec.hdr);
  if (rate && rate != c.sample_rate) {
    c.sample_rate = rate;
    c.rate_set = 0;
  }
  uint32_t room = c.frame_len > c.produced ? c.frame_len - c.produced : 0;
  uint32_t n = uint32_t(bytes) / 4;
  if (n > room)
    n = room;
  memcpy(c.pcm_out + c.produced, out, n * 4);
  clean_d_cache_region(c.pcm_out + c.produced, n * 4);
  c.produced += n;
  c.partial = c.produced < c.frame_len;
  c.frame_done = 1;
}
