// Host program: encodes a 16-bit PCM WAV file (mono or stereo, 32, 44.1 or
// 48 kHz) into an AC-3 stream.
//   ac3enc [-d] [-r] -b KBITS IN.wav OUT.ac3
// -d codes a two-channel file as two independent channels (dual mono);
// -r turns the dynamic-range profile on for every coded channel.
// The stream ends with one more frame, so that the transform's delay of
// 256 samples does not cut off the end of the input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/ac3enc/ac3enc.h"
#include "base/byteorder.h"
#include "tools/common/out_file.h"
#include "tools/common/wav_read.h"

namespace {

int usage()
{
  fprintf(stderr, "usage: ac3enc [-d] [-r] -b KBITS IN.wav OUT.ac3\n");
  return 2;
}

constexpr int kbps_table[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                192, 224, 256, 320, 384, 448, 512, 576, 640};

const char *status_text(int st)
{
  switch (st) {
  case AC3ENC_RATE_LOW: return "the bit rate is too low for the side information";
  case AC3ENC_BAD_ACMOD: return "unsupported channel mode";
  case AC3ENC_BAD_RATE: return "bit rate not supported for this sample rate and channel mode";
  case AC3ENC_BAD_FSCOD: return "unsupported sample rate";
  default: return "internal error";
  }
}

}  // namespace

int main(int argc, char **argv)
{
  int kbps = 0, dual = 0, drc = 0;
  int a = 1;
  for (; a < argc && argv[a][0] == '-'; a++) {
    if (!strcmp(argv[a], "-b") && a + 1 < argc) {
      unsigned long long v = 0;
      if (!parse_number(argv[++a], 1, 640, &v)) {
        fprintf(stderr, "ac3enc: '%s' is no bit rate (kbit/s, up to 640)\n", argv[a]);
        return 1;
      }
      kbps = int(v);
    } else if (!strcmp(argv[a], "-d"))
      dual = 1;
    else if (!strcmp(argv[a], "-r"))
      drc = 1;
    else
      return usage();
  }
  if (argc - a != 2 || kbps <= 0)
    return usage();
  int rate_idx = -1;
  for (int i = 0; i < 19; i++)
    if (kbps_table[i] == kbps)
      rate_idx = i;
  if (rate_idx < 0) {
    fprintf(stderr, "ac3enc: %d kbit/s is no AC-3 bit rate\n", kbps);
    return 1;
  }
  wav_t w;
  if (!read_wav(argv[a], &w)) {
    fprintf(stderr, "ac3enc: %s is no 16-bit PCM WAV file\n", argv[a]);
    return 1;
  }
  int fscod = w.rate == 48000 ? 0 : w.rate == 44100 ? 1 : w.rate == 32000 ? 2 : -1;
  if (fscod < 0 || (w.channels != 1 && w.channels != 2) || (dual && w.channels != 2)) {
    fprintf(stderr, "ac3enc: %u Hz with %u channel(s) cannot be coded\n", unsigned(w.rate),
            unsigned(w.channels));
    return 1;
  }
  int acmod = w.channels == 1 ? 1 : dual ? 0 : 2;
  uint16_t config = uint16_t(acmod | fscod << 12 | (drc ? 0xC00 : 0));

  static uint8_t workmem[AC3ENC_WORKMEM_BYTES] __attribute__((aligned(8)));
  if (ac3enc_assign_workmem(workmem, sizeof(workmem)) != 0)
    return 1;
  ac3enc_dispatch({0, 0, nullptr});

  if (w.warning)
    fprintf(stderr, "ac3enc: %s: %s\n", argv[a], w.warning);
  out_file out("ac3enc", argv[a + 1]);
  if (!out.open())
    return 1;
  size_t n = w.samples.size() / w.channels;
  if (n == 0) {
    fprintf(stderr, "ac3enc: %s holds no samples: %s is empty\n", argv[a], argv[a + 1]);
    return out.close() ? 0 : 1;
  }
  size_t frames = (n + 256 + 1535) / 1536;
  static int32_t pcm[6][1536];
  int32_t *in[6];
  for (int i = 0; i < 6; i++)
    in[i] = pcm[i];
  uint16_t stride[6] = {1, 1, 1, 1, 1, 1};
  static uint16_t frame[1920];
  uint8_t bytes[2 * 1920];
  // 44.1 kHz: the odd frame-size code adds a word whenever the stream falls
  // a word behind its bit rate.
  int64_t owed = 0;
  int status = 0;
  for (size_t f = 0; f < frames; f++) {
    for (int i = 0; i < 1536; i++) {
      size_t s = f * 1536 + size_t(i);
      for (int c = 0; c < w.channels; c++) {
        int32_t v = s < n ? int32_t(w.samples[s * w.channels + c]) * 65536 : 0;
        pcm[w.channels == 1 ? 1 : c == 0 ? 0 : 2][i] = v;
      }
    }
    int code = 2 * rate_idx;
    if (fscod == 1) {
      // Words owed, in units of 1/(44100 x 16) words.
      owed += int64_t(kbps) * 1536000;
      int64_t base = int64_t(kbps) * 1536000 / (44100 * 16);
      owed -= base * 44100 * 16;
      if (owed >= 44100 * 16) {
        code++;
        owed -= 44100 * 16;
      }
    }
    ac3enc_request_t req{};
    req.in = in;
    req.stride = stride;
    req.config = config;
    req.out = frame;
    req.rate = uint16_t(code << 8);
    ac3enc_reply_t r = ac3enc_dispatch({AC3ENC_CMD_ENCODE, 0, &req});
    if (r.status != AC3ENC_OK) {
      fprintf(stderr, "ac3enc: frame %zu not coded (%d: %s)\n", f, r.status, status_text(r.status));
      status = 1;
      break;
    }
    for (int i = 0; i < r.info->frame_words; i++)
      put_be16(bytes + 2 * i, frame[i]);
    if (!out.write(bytes, 2 * size_t(r.info->frame_words))) {
      status = 1;
      break;
    }
  }
  return out.finish(status == 0);  // no partial stream left behind
}
