// mpadec IN OUT.wav: decodes an MPEG audio stream (Layers I to III) to a
// 16-bit WAV file with the stream's channels. The input is fed in small
// chunks, as the firmware's reader delivers it.
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/mpadec/mpadec.h"
#include "tools/common/read_file.h"
#include "tools/common/wav_write.h"

static mpadec_state_t dec;

int main(int argc, char **argv)
{
  if (argc != 3) {
    fprintf(stderr, "usage: mpadec IN OUT.wav\n");
    return 2;
  }
  std::vector<uint8_t> data;
  if (!read_whole_file(argv[1], &data)) {
    fprintf(stderr, "mpadec: cannot open %s\n", argv[1]);
    return 1;
  }

  mpadec_init(&dec);
  constexpr uint32_t CHUNK = 4096;
  std::vector<mpadec_chunk_t> chunks((data.size() + CHUNK - 1) / CHUNK);
  size_t next = 0;
  wav_writer_t wav;
  bool open = false;
  int channels = 0;
  uint8_t pcm[MPADEC_MAX_PCM_BYTES];
  uint8_t mono[MPADEC_MAX_PCM_BYTES / 2];
  uint32_t frames = 0;
  // The stream's channels: a mono stream keeps the left of each pair.
  auto write_frame = [&](int32_t bytes) {
    frames++;
    if (channels == 1) {
      for (int32_t i = 0; i < bytes / 4; i++)
        memcpy(mono + 2 * i, pcm + 4 * i, 2);
      wav_write(&wav, mono, uint32_t(bytes / 2));
    } else {
      wav_write(&wav, pcm, uint32_t(bytes));
    }
  };
  for (;;) {
    int32_t bytes = 0;
    int rc = mpadec_frame(&dec, pcm, &bytes);
    if (rc == 0) {
      if (!open) {
        channels = dec.hdr.channels;
        if (!wav_open(&wav, argv[2], mpadec_sample_rate(&dec.hdr), uint16_t(channels))) {
          fprintf(stderr, "mpadec: cannot create %s\n", argv[2]);
          return 1;
        }
        open = true;
      }
      write_frame(bytes);
      continue;
    }
    // More input needed: hand over the next chunk, or stop at the end.
    if (next < chunks.size()) {
      mpadec_chunk_t *c = &chunks[next];
      size_t off = next * CHUNK;
      c->data = data.data() + off;
      c->size = uint32_t(data.size() - off < CHUNK ? data.size() - off : CHUNK);
      c->pos = 0;
      mpadec_push_input(&dec, c);
      next++;
      continue;
    }
    if (dec.avail < 4)
      break;
    // Input is all there: let the decoder work through what remains.
    int32_t before = dec.avail;
    rc = mpadec_frame(&dec, pcm, &bytes);
    if (rc == 0) {
      if (open)
        write_frame(bytes);
    } else if (dec.avail == before) {
      break;
    }
  }
  if (!open) {
    fprintf(stderr, "mpadec: no frame decoded\n");
    return 1;
  }
  if (!wav_close(&wav)) {
    fprintf(stderr, "mpadec: write error on %s\n", argv[2]);
    return 1;
  }
  fprintf(stderr, "mpadec: %u frames, %d channel(s), %u Hz\n", frames, channels,
          mpadec_sample_rate(&dec.hdr));
  return 0;
}
