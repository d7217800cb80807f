// Minimal RIFF/WAVE writer for the codec test programs: 16-bit PCM, the
// header written first with zero sizes and patched when the file is closed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/byteorder.h"

struct wav_writer_t {
  FILE *f = nullptr;
  uint32_t data_bytes = 0;
};

inline bool wav_open(wav_writer_t *w, const char *path, uint32_t rate, uint16_t channels)
{
  w->f = fopen(path, "wb");
  w->data_bytes = 0;
  if (!w->f)
    return false;
  uint8_t h[44];
  put_be32(h + 0, 0x52494646);   // "RIFF"
  put_le32(h + 4, 36);           // size of the rest, patched at close
  put_be32(h + 8, 0x57415645);   // "WAVE"
  put_be32(h + 12, 0x666d7420);  // "fmt "
  put_le32(h + 16, 16);          // format chunk size
  put_le16(h + 20, 1);           // PCM
  put_le16(h + 22, channels);
  put_le32(h + 24, rate);
  put_le32(h + 28, rate * channels * 2);     // byte rate
  put_le16(h + 32, uint16_t(channels * 2));  // block align
  put_le16(h + 34, 16);                      // bits per sample
  put_be32(h + 36, 0x64617461);              // "data"
  put_le32(h + 40, 0);                       // data size, patched at close
  return fwrite(h, 1, sizeof(h), w->f) == sizeof(h);
}

inline bool wav_write(wav_writer_t *w, const uint8_t *pcm, uint32_t bytes)
{
  w->data_bytes += bytes;
  return fwrite(pcm, 1, bytes, w->f) == bytes;
}

inline bool wav_close(wav_writer_t *w)
{
  uint8_t b[4];
  bool ok = true;
  put_le32(b, 36 + w->data_bytes);
  ok &= fseek(w->f, 4, SEEK_SET) == 0 && fwrite(b, 1, 4, w->f) == 4;
  put_le32(b, w->data_bytes);
  ok &= fseek(w->f, 40, SEEK_SET) == 0 && fwrite(b, 1, 4, w->f) == 4;
  ok &= fclose(w->f) == 0;
  w->f = nullptr;
  return ok;
}
