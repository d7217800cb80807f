// The decoder's codec operation table: the cells of the PCM, G.711, AAC,
// MPEG audio, AC-3 and IMA ADPCM columns (the AAC, MPEG audio and AC-3
// cells in files of their own).
#include <string.h>

#include "audio/adec.h"
#include "audio/adec_cells.h"
#include "audio/audio_codec.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/print/printk.h"

// Decoder operations are dispatched through a table: adec_codec_call takes the row from the
// operation and the column from the stream type, and skips empty cells. The cells take no
// arguments; input, output and results all pass through adec_ctx. Both PCM cells convert as many
// whole samples as input and frame allow, then leave padding and bookkeeping to finish_pcm.
adec_ctx_t adec_ctx;

namespace {

// n must not exceed frame_len, or the padding length wraps; both callers clamp it. Short input
// still gives a full frame: 600 stereo samples of 1024 leave 424 zero words, consumed 2400 and
// produced 1024. With n at 0 the frame is all silence and frame_done stays 0.
void finish_pcm(uint32_t n, uint32_t in_bytes_per_sample)
{
  adec_ctx_t &c = adec_ctx;
  memset(c.pcm_out + n, 0, (c.frame_len - n) * 4);
  c.consumed = n * in_bytes_per_sample;
  c.frame_done = n != 0;
  if (!n)
    printk("pcmdec inter_buf empty");
  clean_d_cache_region(c.pcm_out, c.frame_len * 4);
  c.codec_err = 0;
  c.produced = c.frame_len;
}

void pcm_decode()
{
  adec_ctx_t &c = adec_ctx;
  bool mono = c.pcm_layout == 1;
  uint32_t avail = mono ? c.bs_bytes / 2 : c.bs_bytes / 4;
  uint32_t n = avail < c.frame_len ? avail : c.frame_len;
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t *p = c.bs_ptr + (mono ? 2 : 4) * i;
    uint32_t l = uint32_t(p[0]) | uint32_t(p[1]) << 8;
    // Left goes in the low half, right in the high half; a mono sample fills both, so bytes 34 12
    // become 0x12341234.
    c.pcm_out[i] = mono ? (l | l << 16) : (l | (uint32_t(p[2]) | uint32_t(p[3]) << 8) << 16);
  }
  finish_pcm(n, mono ? 2 : 4);
}

void pcm_be_decode()
{
  adec_ctx_t &c = adec_ctx;
  uint32_t avail = c.bs_bytes / 4;
  uint32_t n = avail < c.frame_len ? avail : c.frame_len;
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t *p = c.bs_ptr + 4 * i;
    // Bytes 12 34 56 78 become 0x56781234.
    c.pcm_out[i] = (uint32_t(p[1]) | uint32_t(p[0]) << 8) | (uint32_t(p[3]) | uint32_t(p[2]) << 8) << 16;
  }
  finish_pcm(n, 4);
}

uint8_t g711_law;
const uint8_t *g711_in;
uint32_t *g711_out;
void g711_open()
{
  g711_law = adec_ctx.type & 0xf;
  if (g711_law > 1) {
    printk("ADEC: Wrong G.711 Type setting !!");
    g711_law = 0;
  }
}
void g711_clear() { g711_in = nullptr, g711_out = nullptr; }
void g711_decode()
{
  g711_in = adec_ctx.bs_ptr;
  g711_out = adec_ctx.pcm_out;
}

uint32_t ima_frame_len;
void ima_open() { ima_frame_len = adec_ctx.frame_len; }
void ima_clear() {}
void ima_decode()
{
  adec_ctx_t &c = adec_ctx;
  uint32_t channels = c.pcm_layout == 1 ? 1 : 2;
  // A partial block is left untouched with nothing consumed.
  if (c.bs_bytes < ima_block_bytes(c.frame_len, channels)) {
    c.consumed = 0;
    c.frame_done = 0;
    return;
  }
  c.consumed = ima_decode_block(c.bs_ptr, c.frame_len, channels, c.pcm_out);
  c.frame_done = 1;
  c.produced = c.frame_len;
  c.codec_err = 0;
}

}  // namespace

// Row order must match the operation codes and column order audio_col; a null cell means nothing
// to do.
const adec_codec_op_t adec_codec_ops[ADEC_OPS][8] = {
    {nullptr, g711_open, adec_aac_open, adec_mpa_open, nullptr, adec_ac3_open, ima_open, nullptr},
    {nullptr, g711_clear, adec_aac_clear, adec_mpa_init, nullptr, adec_ac3_init, ima_clear, nullptr},
    {pcm_decode, g711_decode, adec_aac_decode, adec_mpa_decode, nullptr, adec_ac3_decode, ima_decode,
     pcm_be_decode},
    {nullptr, g711_clear, adec_aac_clear, nullptr, nullptr, nullptr, ima_clear, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

void adec_codec_call(int op)
{
  adec_codec_op_t f = adec_codec_ops[op][audio_col(adec_ctx.type)];
  if (f)
    f();
}
