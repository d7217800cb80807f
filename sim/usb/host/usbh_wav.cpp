// The host side's WAV files: the 44-byte header of 16-bit PCM.
#include "sim/usb/host/usbh_wav.h"

#include <string.h>

#include "base/byteorder.h"

namespace {

void header(FILE *f, uint32_t rate, uint16_t ch, uint32_t bytes)
{
  uint8_t h[44];
  memcpy(h, "RIFF", 4);
  put_le32(h + 4, 36 + bytes);
  memcpy(h + 8, "WAVEfmt ", 8);
  put_le32(h + 16, 16);                // fmt chunk size
  put_le16(h + 20, 1);                 // PCM
  put_le16(h + 22, ch);                // channels
  put_le32(h + 24, rate);              // sample rate
  put_le32(h + 28, rate * ch * 2);     // byte rate
  put_le16(h + 32, uint16_t(ch * 2));  // block align
  put_le16(h + 34, 16);                // bits per sample
  memcpy(h + 36, "data", 4);
  put_le32(h + 40, bytes);
  fseek(f, 0, SEEK_SET);
  fwrite(h, 1, sizeof h, f);
  fseek(f, 0, SEEK_END);
}

}  // namespace

FILE *usbh_wav_open(const char *path, uint32_t rate, uint16_t channels)
{
  FILE *f = fopen(path, "wb");
  if (f)
    header(f, rate, channels, 0);
  return f;
}

void usbh_wav_close(FILE *f, uint32_t rate, uint16_t channels, uint32_t bytes)
{
  if (!f)
    return;
  header(f, rate, channels, bytes);
  fclose(f);
}
