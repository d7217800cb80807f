// The board's speaker: the I2S transmit sink written into WAV files.
#include "sim/board/audio_out.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "sim/models/i2s_model.h"

namespace {

// Records transmitted I2S words into a WAV file while the model calls sink. One static state holds
// the open file, its rate and its frame count. Each file starts with a provisional header, which
// close_file overwrites once the rate and length are known, so a capture must end through it. A
// rate change ends one file and starts the next.
struct speaker {
  std::string base;  // path as given
  std::string name;  // file being written
  FILE *f = nullptr;
  uint32_t rate = 0;
  uint32_t frames = 0;
  int part = 1;
  bool exit_hook = false;
};
speaker spk;

void put_le(uint8_t *p, uint32_t v, int n)
{
  for (int i = 0; i < n; i++)
    p[i] = uint8_t(v >> (8 * i));
}

// The 44-byte header of a 16-bit stereo PCM WAV of frames at rate.
void write_header(FILE *f, uint32_t rate, uint32_t frames)
{
  uint8_t h[44];
  uint32_t data = frames * 4;
  memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
  put_le(h + 4, 36 + data, 4);
  memcpy(h + 8, "WAVEfmt ", 8);
  put_le(h + 16, 16, 4);        // fmt chunk size
  put_le(h + 20, 1, 2);         // PCM
  put_le(h + 22, 2, 2);         // channels
  put_le(h + 24, rate, 4);      // sample rate
  put_le(h + 28, rate * 4, 4);  // byte rate
  put_le(h + 32, 4, 2);         // block align
  put_le(h + 34, 16, 2);        // bits per sample
  memcpy(h + 36, "data", 4);
  put_le(h + 40, data, 4);
  fseek(f, 0, SEEK_SET);
  fwrite(h, 1, sizeof h, f);
  // Back to the end, so that samples written next follow the header instead of overwriting it.
  fseek(f, 0, SEEK_END);
}

void close_file()
{
  if (!spk.f)
    return;
  // The rate is still 0 if no frame arrived; 48000 then keeps the header valid.
  write_header(spk.f, spk.rate ? spk.rate : 48000, spk.frames);
  fclose(spk.f);
  spk.f = nullptr;
}

std::string numbered(int part)
{
  if (part == 1)
    return spk.base;
  std::string b = spk.base;
  size_t dot = b.rfind('.');
  size_t slash = b.rfind('/');
  std::string ext;
  // A dot counts as an extension only after the last slash: part 2 of out/cap.wav is
  // out/cap.2.wav, and of a.b/cap it is a.b/cap.2.wav.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    ext = b.substr(dot);
    b.resize(dot);
  }
  return b + "." + std::to_string(part) + (ext.empty() ? ".wav" : ext);
}

bool open_file(const std::string &name)
{
  spk.f = fopen(name.c_str(), "wb");
  if (!spk.f)
    return false;
  spk.name = name;
  spk.frames = 0;
  write_header(spk.f, 48000, 0);
  return true;
}

void sink(void *, uint32_t word, uint32_t rate)
{
  if (!spk.f)
    return;
  // The first frame sets the rate, so a change before any sound does not start a new file.
  if (spk.frames == 0) {
    spk.rate = rate;
  } else if (rate != spk.rate) {
    close_file();
    std::string next = numbered(++spk.part);
    if (!open_file(next)) {
      fprintf(stderr, "camsim: speaker: %s cannot be created\n", next.c_str());
      i2s_model_set_tx_sink(nullptr, nullptr);
      return;
    }
    spk.rate = rate;
    fprintf(stderr, "camsim: speaker: %u Hz from here on, in %s\n", unsigned(rate), next.c_str());
  }
  uint8_t b[4];
  put_le(b, word, 4);  // left sample, then right
  fwrite(b, 1, 4, spk.f);
  spk.frames++;
}

}  // namespace

int audio_out_speaker(const char *path, char *err, size_t errlen)
{
  // Completes an earlier capture before its state is overwritten.
  audio_out_off();
  spk.base = path;
  spk.part = 1;
  spk.rate = 0;
  if (!open_file(path)) {
    snprintf(err, errlen, "%s cannot be created", path);
    return -1;
  }
  i2s_model_set_tx_sink(sink, nullptr);
  if (!spk.exit_hook) {
    // Registered once per process, so that a normal exit still completes the header.
    atexit(audio_out_off);
    spk.exit_hook = true;
  }
  return 0;
}

void audio_out_off(void)
{
  // The sink is detached before the file closes. The frame count is kept and can still be read
  // afterwards.
  i2s_model_set_tx_sink(nullptr, nullptr);
  close_file();
  spk.name.clear();
}

const char *audio_out_file(void) { return spk.name.c_str(); }
uint32_t audio_out_frames(void) { return spk.frames; }
