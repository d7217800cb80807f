// IMA ADPCM block coder in the WAV IMA ADPCM layout: per channel a header
// {first sample, step index, 0}, then the remaining samples as 4-bit codes,
// eight to a 32-bit word, words interleaved by channel.
#include "audio/adec.h"
#include "audio/audio_codec.h"

namespace {

// Codes 16-bit PCM into 4-bit differences and rebuilds it. Both directions keep a predictor and a
// step index per channel, and the encoder moves its predictor by the rounded difference the
// decoder will add, so the two stay equal. Each block header restates both values, so a block
// decodes without its predecessors. PCM words carry channel 0 in the low half and channel 1 in the
// high half.
constexpr int16_t step_table[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int8_t index_table[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

int16_t sample_of(uint32_t word, uint32_t ch) { return static_cast<int16_t>(ch ? word >> 16 : word); }

// Compares the difference with step, step/2 and step/4 in turn. With pred 0, index 0 (step 7) and
// sample 10, bits 4 and 2 are set, the sign bit stays clear, pred becomes 10 and index 6.
uint8_t code_sample(int32_t *pred, int32_t *index, int32_t sample)
{
  // The index must be 0 to 88 on entry; the clamp at the end keeps that for the next call.
  int32_t step = step_table[*index];
  int32_t diff = sample - *pred;
  uint8_t code = 0;
  if (diff < 0) {
    code = 8;
    diff = -diff;
  }
  // The decoder adds this same eighth of a step, so it must be in the sum even when no code bit is
  // set.
  int32_t vpdiff = step >> 3;
  if (diff >= step) {
    code |= 4;
    diff -= step;
    vpdiff += step;
  }
  step >>= 1;
  if (diff >= step) {
    code |= 2;
    diff -= step;
    vpdiff += step;
  }
  step >>= 1;
  if (diff >= step) {
    code |= 1;
    vpdiff += step;
  }
  *pred += (code & 8) ? -vpdiff : vpdiff;
  *pred = *pred > 32767 ? 32767 : *pred < -32768 ? -32768 : *pred;
  *index += index_table[code];
  *index = *index < 0 ? 0 : *index > 88 ? 88 : *index;
  return code;
}

}  // namespace

uint32_t ima_block_bytes(uint32_t frame_len, uint32_t channels)
{
  // frame_len must be at least 1, as 0 would wrap. 2041 samples in two channels give 2 * (4 +
  // 1020) = 2048 bytes.
  return channels * (4 + (frame_len - 1) / 2);
}

uint32_t ima_encode_block(ima_state_t *st, const uint32_t *in, uint32_t frame_len, uint32_t channels,
                          uint8_t *out)
{
  uint8_t *o = out;
  for (uint32_t ch = 0; ch < channels; ch++) {
    int16_t first = sample_of(in[0], ch);
    // The predictor restarts at the exact first sample, while the index carries over from the
    // previous block.
    st->pred[ch] = first;
    *o++ = static_cast<uint8_t>(first);
    *o++ = static_cast<uint8_t>(static_cast<uint16_t>(first) >> 8);
    *o++ = static_cast<uint8_t>(st->index[ch]);
    *o++ = 0;
  }
  // Eight samples per channel and word; for two channels the words alternate.
  for (uint32_t s = 1; s + 8 <= frame_len; s += 8) {
    for (uint32_t ch = 0; ch < channels; ch++) {
      for (uint32_t k = 0; k < 8; k += 2) {
        // The low nibble holds the earlier sample, so it must be coded first: each call changes
        // the state the next one uses.
        uint8_t lo = code_sample(&st->pred[ch], &st->index[ch], sample_of(in[s + k], ch));
        uint8_t hi = code_sample(&st->pred[ch], &st->index[ch], sample_of(in[s + k + 1], ch));
        *o++ = static_cast<uint8_t>(lo | hi << 4);
      }
    }
  }
  return static_cast<uint32_t>(o - out);
}

uint32_t ima_decode_block(const uint8_t *in, uint32_t frame_len, uint32_t channels, uint32_t *out)
{
  const uint8_t *p = in;
  int32_t pred[2] = {0, 0}, index[2] = {0, 0};
  for (uint32_t ch = 0; ch < channels; ch++) {
    pred[ch] = static_cast<int16_t>(p[0] | p[1] << 8);
    // A larger header index would read past step_table.
    index[ch] = p[2] > 88 ? 88 : p[2];
    p += 4;
  }
  // Mono fills both halves of the word; stereo replaces one half and keeps the other.
  auto put = [&](uint32_t s, uint32_t ch, int32_t v) {
    uint32_t h = static_cast<uint32_t>(v) & 0xffff;
    if (channels == 1)
      out[s] = h | h << 16;
    else
      out[s] = ch ? (out[s] & 0xffff) | h << 16 : (out[s] & 0xffff0000u) | h;
  };
  for (uint32_t ch = 0; ch < channels; ch++)
    put(0, ch, pred[ch]);
  for (uint32_t s = 1; s + 8 <= frame_len; s += 8) {
    for (uint32_t ch = 0; ch < channels; ch++) {
      for (uint32_t k = 0; k < 8; k++) {
        uint8_t code = static_cast<uint8_t>(k & 1 ? p[k / 2] >> 4 : p[k / 2] & 0xf);
        int32_t step = step_table[index[ch]];
        int32_t v = step >> 3;
        if (code & 4)
          v += step;
        if (code & 2)
          v += step >> 1;
        if (code & 1)
          v += step >> 2;
        pred[ch] += (code & 8) ? -v : v;
        pred[ch] = pred[ch] > 32767 ? 32767 : pred[ch] < -32768 ? -32768 : pred[ch];
        index[ch] += index_table[code];
        index[ch] = index[ch] < 0 ? 0 : index[ch] > 88 ? 88 : index[ch];
        put(s + k, ch, pred[ch]);
      }
      // Each channel's eight codes take four bytes, and the next channel's word follows directly.
      p += 4;
    }
  }
  return static_cast<uint32_t>(p - in);
}

int ima_rate_index(uint32_t rate)
{
  static constexpr uint32_t rates[] = {8000,  11025, 12000, 16000, 22050, 24000,
                                       32000, 44100, 48000, 96000, 192000};
  // Only exact rates match: 44100 gives 7, 44000 gives -1.
  for (int i = 0; i < 11; i++)
    if (rates[i] == rate)
      return i;
  return -1;
}
