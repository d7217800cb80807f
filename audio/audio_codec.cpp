// The encoder's codec operation table and the cells behind it, and the
// audio type's frame tables.
#include "audio/audio_codec.h"

#include <string.h>

#include "audio/aacenc/aacenc.h"
#include "audio/aacenc/aacenc_transport.h"
#include "audio/ac3enc/ac3enc.h"
#include "audio/ac3enc/ac3enc_fe.h"
#include "audio/aenc.h"
#include "audio/audio_msg.h"
#include "audio/audio_params.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/print/printk.h"

// Maps the recording's type to a column of codec functions, which take their input, output and
// settings from aenc_ctx. An open cell prepares the codec; an encode cell then reads one frame at
// in_ptr, writes it at out_ptr, sets out_bytes and moves in_ptr on. The AAC and AC-3 cells code
// only while aenc_codec_status is 0 and otherwise give an empty frame. The tables give samples,
// bytes and duration per frame for the same columns.
int aenc_codec_status;

namespace {

struct frame_row {
  uint16_t dec_samples, dec_bytes, enc_samples, enc_bytes;
};
// Rows follow audio_col. Row 6 has 2041 samples because one goes in the ADPCM header and the other
// 2040 form 255 groups of eight, which fill 2048 bytes in stereo.
constexpr frame_row frame_table[8] = {
    {1024, 4096, 1024, 4096}, {1536, 3072, 1536, 3072}, {2048, 2048, 1024, 1536}, {1152, 2048, 1152, 2048},
    {2048, 1024, 2048, 2048}, {1536, 2560, 1536, 1536}, {2041, 2048, 2041, 2048}, {240, 960, 240, 960},
};

// Each entry is enc_samples * 90000 / rate, rounded: 1024 samples last 1920 ticks at 48000 Hz and
// 2090 (from 2089.8) at 44100 Hz. A change to enc_samples needs a matching change here.
constexpr uint16_t frame_ticks[3][8] = {
    {1920, 3840, 1920, 2160, 3840, 2880, 3827, 450},
    {2090, 4180, 2090, 2351, 4180, 3135, 4165, 490},
    {2880, 5760, 2880, 3240, 5760, 4320, 5740, 675},
};

// ---- PCM ---------------------------------------------------------------
void pcm_encode()
{
  aenc_ctx_t &c = aenc_ctx;
  const uint32_t *in = reinterpret_cast<const uint32_t *>(c.in_ptr);
  // Stereo words already have the output layout and are copied whole; mono keeps only the low half
  // of each.
  if (c.channels == 2) {
    memcpy(c.out_ptr, in, c.frame_len * 4);
  } else {
    for (uint32_t i = 0; i < c.frame_len; i++) {
      c.out_ptr[2 * i] = static_cast<uint8_t>(in[i]);
      c.out_ptr[2 * i + 1] = static_cast<uint8_t>(in[i] >> 8);
    }
  }
  c.out_bytes = c.frame_len * c.channels * 2;
  // The input has one 32-bit word per sample time even in mono, so the step does not depend on
  // channels.
  c.in_ptr += c.frame_len * 4;
}

void pcm_be_encode()
{
  aenc_ctx_t &c = aenc_ctx;
  const uint32_t *in = reinterpret_cast<const uint32_t *>(c.in_ptr);
  for (uint32_t i = 0; i < c.frame_len; i++) {
    // Swaps the bytes within each half: word 0x11223344 is stored as 33 44 11 22. Mono still takes
    // four bytes, with the second pair zero.
    uint8_t *o = c.out_ptr + 4 * i;
    o[0] = static_cast<uint8_t>(in[i] >> 8);
    o[1] = static_cast<uint8_t>(in[i]);
    o[2] = c.channels == 2 ? static_cast<uint8_t>(in[i] >> 24) : 0;
    o[3] = c.channels == 2 ? static_cast<uint8_t>(in[i] >> 16) : 0;
  }
  c.out_bytes = c.frame_len * 4;
  c.in_ptr += c.frame_len * 4;
}

// ---- G.711: set-up only ------------------------------------------------
uint8_t g711_law;
void g711_open()
{
  g711_law = aenc_ctx.variant;
  if (g711_law > 1) {
    printk("AENC: Wrong G.711 Type setting !!");
    g711_law = 0;
  }
}
void g711_clear() {}

// ---- IMA ADPCM ---------------------------------------------------------
ima_state_t ima;
void ima_open()
{
  ima = {};
  // Overrides the frame length in the context, since the block coder needs one sample plus a
  // multiple of eight.
  aenc_ctx.frame_len = frame_table[6].enc_samples;
}
void ima_clear() { ima = {}; }
void ima_encode()
{
  aenc_ctx_t &c = aenc_ctx;
  // The step index in ima carries over from frame to frame, so the state must not be cleared
  // during a recording.
  c.out_bytes = ima_encode_block(&ima, reinterpret_cast<const uint32_t *>(c.in_ptr), c.frame_len, c.channels,
                                 c.out_ptr);
  c.in_ptr += c.frame_len * 4;
}

// ---- AAC ---------------------------------------------------------------
aacenc_mem_record_t aac_mem;
aacenc_tp_t aac_tp;        // ADIF or LOAS around the raw frames; raw otherwise
uint8_t aac_raw[2 * 768];  // one raw frame before its wrapping
void aac_open()
{
  aenc_ctx_t &c = aenc_ctx;
  aenc_aac_preset_t p = aenc_aac_preset_for(c.type, c.sample_rate, c.channels);
  aenc_aac_rec.sample_rate = c.sample_rate;
  aenc_aac_rec.channels = c.channels;
  // The mask keeps the index inside the four letters.
  aenc_aac_rec.mode = aenc_aac_mode_letters[c.aac_mode & 3];
  aenc_aac_rec.object = p.object;
  aenc_aac_rec.bit_rate = p.bit_rate;
  aenc_aac_rec.field = p.field;
  aac_mem = {audio_aac_scratch_a(), audio_aac_scratch_b(), audio_aac_instance()};
  // aenc_codec_call has just set the status to 0, so it is made a failure here until the last step
  // succeeds. An early return then leaves aac_encode giving empty frames.
  aenc_codec_status = -1;
  if (!aac_mem.scratch_a || !aac_mem.scratch_b || !aac_mem.instance) {
    printk("AENC: AAC encoder has no work memory");
    return;
  }
  // The mode letter chooses the transport: "r" raw frames (what the
  // muxers store), "t" ADTS from the encoder itself, "a" ADIF and "l" LATM
  // inside LOAS around the encoder's raw frames.
  char mode = aenc_aac_rec.mode;
  int rc = aacenc_open(&aac_mem, static_cast<int32_t>(c.sample_rate), c.channels,
                       static_cast<int32_t>(p.bit_rate), p.object, 0, 0, 0, mode == 't' ? 1 : 0);
  if (rc != AACENC_OK) {
    printk("AENC: AAC encoder set-up failed (%d)", rc);
    return;
  }
  // The core codes at half the rate with SBR and one channel with PS.
  aacenc_tp_config_t tc = {2,
                           static_cast<int32_t>(p.object ? c.sample_rate / 2 : c.sample_rate),
                           p.object == 3 ? 1 : static_cast<int32_t>(c.channels),
                           static_cast<int32_t>(p.bit_rate),
                           1024,
                           500};
  // Modes \"r\" and \"t\" keep this raw format, so aac_encode adds no wrapping to them.
  aacenc_tp_init_raw(&aac_tp);
  if (mode == 'a')
    rc = aacenc_tp_init_adif(&aac_tp, &tc);
  else if (mode == 'l')
    rc = aacenc_tp_init_latm(&aac_tp, &tc, 1);
  if (rc != 0) {
    printk("AENC: AAC transport set-up failed (%d)", rc);
    return;
  }
  aenc_codec_status = 0;
}

void aac_encode()
{
  aenc_ctx_t &c = aenc_ctx;
  c.out_bytes = 0;
  if (aenc_codec_status == 0) {
    bool wrap = aac_tp.format != AACENC_TP_RAW;
    // A wrapped frame is first coded into aac_raw, because its header and payload are then written
    // together to out_ptr. Otherwise the encoder writes to out_ptr directly.
    aacenc_out_record_t o = {wrap ? aac_raw : c.out_ptr,
                             static_cast<int32_t>(wrap ? sizeof aac_raw : frame_table[2].enc_bytes), 0, 0};
    if (aacenc_encode(&aac_mem, reinterpret_cast<const int16_t *>(c.in_ptr), &o, 0) == 0)
      c.out_bytes = static_cast<uint32_t>(o.end_bit - o.start_bit + 7) / 8;
    // out_bytes is still the raw frame's size here; it is replaced by the wrapped size, rounded up
    // to whole bytes, so 2047 bits count as 256 bytes.
    if (wrap && c.out_bytes) {
      // A frame the transport cannot carry is not stored.
      aacenc_hdr_writer_t w;
      aacenc_hdr_writer_open(&w, c.out_ptr, static_cast<int32_t>(frame_table[2].enc_bytes), 0);
      if (aacenc_tp_begin_frame(&aac_tp, &w) == 0 &&
          aacenc_tp_end_frame(&aac_tp, aac_raw, static_cast<int32_t>(c.out_bytes * 8), &w) == 0)
        c.out_bytes = static_cast<uint32_t>(aacenc_hdr_bits(&w) + 7) / 8;
      else
        c.out_bytes = 0;
    }
    // Writes the frame from the data cache to memory, for readers that do not go through the
    // cache.
    clean_d_cache_region(c.out_ptr, c.out_bytes);
  }
  // The input moves on even when coding failed, so the next call takes new samples instead of
  // repeating these.
  c.in_ptr += c.frame_len * 4;
}

// ---- AC-3 --------------------------------------------------------------
void ac3_open()
{
  aenc_ctx_t &c = aenc_ctx;
  ac3enc_fe_config_t cfg = {};
  cfg.sample_rate = c.sample_rate;
  cfg.bit_rate = aenc_ac3_rec.bit_rate;
  // Mono gives 1 whatever the dual setting says; with two channels, dual gives 0 for two
  // independent programmes and otherwise 2 for stereo.
  cfg.acmod = static_cast<uint8_t>(c.channels == 1 ? 1 : aenc_ac3_rec.dual ? 0 : 2);
  cfg.drc = static_cast<uint8_t>(aenc_ac3_rec.drc != 0);
  cfg.byte_swap = 1;
  cfg.workmem = audio_ac3_work();
  aenc_codec_status = ac3enc_fe_init(&cfg);
  if (aenc_codec_status != 0)
    printk("AENC: AC-3 encoder set-up failed (%u Hz, %u bit/s)", unsigned(c.sample_rate),
           unsigned(aenc_ac3_rec.bit_rate));
}

void ac3_init() {}

void ac3_encode()
{
  aenc_ctx_t &c = aenc_ctx;
  c.out_bytes = 0;
  // After a failed set-up the frame stays empty, but the input below still advances.
  if (aenc_codec_status == 0) {
    ac3enc_fe.in = reinterpret_cast<const int32_t *>(c.in_ptr);
    ac3enc_fe.out = reinterpret_cast<uint16_t *>(c.out_ptr);
    int32_t bits = ac3enc_fe_encode_frame();
    if (bits > 0)
      c.out_bytes = static_cast<uint32_t>(bits + 7) / 8;
    else
      printk("AENC: AC-3 frame not coded");
    clean_d_cache_region(c.out_ptr, c.out_bytes);
  }
  // This input has two 32-bit values per sample time, so it steps 8 bytes where the other cells
  // step 4.
  c.in_ptr += c.frame_len * 8;
}

}  // namespace

aenc_aac_preset_t aenc_aac_presets[3] = {
    {0, 128000, 1, 1024},
    {1, 64000, 1, 2048},
    {3, 40000, 2, 2048},
};
const char aenc_aac_mode_letters[4] = {'r', 't', 'a', 'l'};

aenc_aac_preset_t aenc_aac_preset_for(uint8_t type, uint32_t sample_rate, uint32_t channels)
{
  // The low nibble picks the preset, and values above 2 fall back to the first. The changes are
  // made to a copy: type 0x20 at 16000 Hz in mono goes from 128000 to 64000 and then to 32000
  // bit/s, with the table untouched.
  uint32_t v = type & 0xf;
  aenc_aac_preset_t p = aenc_aac_presets[v < 3 ? v : 0];
  if (v == 0 && sample_rate <= 20192) {
    p.bit_rate = 64000;
    p.field = 2;
  }
  if (channels == 1)
    p.bit_rate /= 2;
  return p;
}

// Row order must follow the AENC_OP values and column order the high nibble of the type, as both
// index the table directly.
const aenc_codec_op_t aenc_codec_ops[AENC_OPS][8] = {
    {nullptr, g711_open, aac_open, nullptr, nullptr, ac3_open, ima_open, nullptr},
    {nullptr, g711_clear, nullptr, nullptr, nullptr, ac3_init, ima_clear, nullptr},
    {pcm_encode, nullptr, aac_encode, nullptr, nullptr, ac3_encode, ima_encode, pcm_be_encode},
    {nullptr, g711_clear, nullptr, nullptr, nullptr, nullptr, ima_clear, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

void aenc_codec_call(int op)
{
  aenc_codec_op_t f = aenc_codec_ops[op][audio_col(aenc_ctx.type)];
  // Cleared before the call, so a column without an open cell, or one that never sets the status,
  // counts as opened.
  if (op == AENC_OP_OPEN)
    aenc_codec_status = 0;
  if (f)
    f();
}

uint32_t adec_frame_samples(uint8_t type) { return frame_table[audio_col(type)].dec_samples; }
uint32_t adec_frame_bytes(uint8_t type) { return frame_table[audio_col(type)].dec_bytes; }
uint32_t aenc_frame_samples(uint8_t type) { return frame_table[audio_col(type)].enc_samples; }
uint32_t aenc_frame_bytes(uint8_t type) { return frame_table[audio_col(type)].enc_bytes; }
uint32_t audio_frame_ticks_of(uint32_t family, uint8_t type)
{
  // An unknown rate family is treated as 48000 Hz.
  return frame_ticks[family < 3 ? family : 0][audio_col(type)];
}
