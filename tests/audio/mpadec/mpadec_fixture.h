// Decoding whole streams with the MPEG audio decoder for the tests.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/mpadec/mpadec.h"
#include "support/audio_ref.h"

struct mpa_decoded_t {
  int channels = 0;
  uint32_t rate = 0;
  int frames = 0;
  int errors = 0;
  std::vector<int16_t> pcm;  // the stream's channels, interleaved
};

// One instance, re-initialised for every stream.
inline mpadec_state_t *mpa_test_state()
{
  static mpadec_state_t st;
  return &st;
}

// One stream being decoded, a step at a time, on an instance of its own
// (st, or the shared test instance): a step decodes a frame or feeds the
// next chunk of chunk bytes, as the firmware's reader does.
struct mpa_stream_dec_t {
  mpa_stream_dec_t(const std::vector<uint8_t> &data, uint32_t chunk, mpadec_state_t *st)
      : data(data), chunk(chunk), st(st), chunks((data.size() + chunk - 1) / chunk)
  {
    mpadec_init(st);
  }

  // False once the input is used up and nothing more comes out.
  bool step()
  {
    int32_t bytes = 0;
    int32_t before = st->avail;
    int rc = mpadec_frame(st, pcm, &bytes);
    if (rc == 0) {
      if (!r.channels) {
        r.channels = st->hdr.channels;
        r.rate = mpadec_sample_rate(&st->hdr);
      }
      r.frames++;
      for (int32_t i = 0; i < bytes / 4; i++) {
        r.pcm.push_back(int16_t(get_le16(pcm + 4 * i)));
        if (r.channels == 2)
          r.pcm.push_back(int16_t(get_le16(pcm + 4 * i + 2)));
      }
      return true;
    }
    if (next < chunks.size()) {
      mpadec_chunk_t *c = &chunks[next];
      size_t off = next * chunk;
      c->data = data.data() + off;
      c->size = uint32_t(std::min<size_t>(chunk, data.size() - off));
      c->pos = 0;
      mpadec_push_input(st, c);
      next++;
      return true;
    }
    return st->avail != before;
  }

  mpa_decoded_t result()
  {
    r.errors = st->frame_errors;
    return r;
  }

  const std::vector<uint8_t> &data;
  uint32_t chunk;
  mpadec_state_t *st;
  std::vector<mpadec_chunk_t> chunks;
  size_t next = 0;
  mpa_decoded_t r;
  uint8_t pcm[MPADEC_MAX_PCM_BYTES];
};

// Decodes a whole stream on the shared test instance.
inline mpa_decoded_t mpa_decode(const std::vector<uint8_t> &data, uint32_t chunk = 4096)
{
  mpa_stream_dec_t d(data, chunk, mpa_test_state());
  for (int guard = 0; guard < 1000000 && d.step(); guard++) {
  }
  return d.result();
}

// Decodes a file with mpg123 and with ours; both PCM streams out.
inline bool mpa_decode_both(const std::string &file, wav_pcm_t *ref, mpa_decoded_t *ours)
{
  std::string wav = file + ".ref.wav";
  if (run_cmd("mpg123 -q --no-gapless -w " + wav + " " + file) != 0)
    return false;
  if (!read_wav(wav, ref))
    return false;
  *ours = mpa_decode(read_file(file));
  return true;
}
