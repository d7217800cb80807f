// Host program: encodes a 16-bit PCM WAV file into ADTS AAC.
//   aacenc -b BITS_PER_SECOND [-p lc|he|hev2] [-q 0..3] [-c] [-t] IN.wav OUT.aac
// -p he adds SBR (the core at half the input rate), -p hev2 parametric
// stereo on a mono core; -q the encoder's quality level (2 unless given);
// -c protects every frame with the ADTS CRC.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/aacenc/aacenc.h"
#include "base/byteorder.h"
#include "tools/common/out_file.h"
#include "tools/common/wav_read.h"

static int usage(void)
{
  fprintf(stderr, "usage: aacenc -b BITS_PER_SECOND [-p lc|he|hev2] [-q 0..3] [-c] [-t] IN.wav OUT.aac\n"
                  "  -q  the encoder's quality level, 0 (fastest) to 3; 2 when not given\n");
  return 2;
}

int main(int argc, char **argv)
{
  int32_t bit_rate = 0, profile = 0, transport = 1, tns = 0, quality = 2;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; i++) {
    if (!strcmp(argv[i], "-b") && i + 1 < argc) {
      unsigned long long v = 0;
      if (!parse_number(argv[++i], 1, 0x7fffffff, &v)) {
        fprintf(stderr, "aacenc: '%s' is no bit rate (bit/s)\n", argv[i]);
        return 1;
      }
      bit_rate = int32_t(v);
    } else if (!strcmp(argv[i], "-q") && i + 1 < argc) {
      unsigned long long v = 0;
      if (!parse_number(argv[++i], 0, 3, &v))
        return usage();
      quality = int32_t(v);
    } else if (!strcmp(argv[i], "-p") && i + 1 < argc) {
      const char *p = argv[++i];
      profile = !strcmp(p, "lc") ? 0 : !strcmp(p, "he") ? 1 : !strcmp(p, "hev2") ? 3 : -1;
      if (profile < 0)
        return usage();
    } else if (!strcmp(argv[i], "-c")) {
      transport = 3;
    } else if (!strcmp(argv[i], "-t")) {
      tns = 1;
    } else {
      return usage();
    }
  }
  if (argc - i != 2 || bit_rate <= 0)
    return usage();
  wav_t w;
  if (!read_wav(argv[i], &w)) {
    fprintf(stderr, "aacenc: %s is no 16-bit PCM WAV file\n", argv[i]);
    return 1;
  }
  std::vector<uint8_t> inst(AACENC_INSTANCE_BYTES), sa(AACENC_SCRATCH_A_BYTES), sb(AACENC_SCRATCH_B_BYTES);
  aacenc_mem_record_t mem = {sa.data(), sb.data(), inst.data()};
  if (w.warning)
    fprintf(stderr, "aacenc: %s: %s\n", argv[i], w.warning);
  int rc = aacenc_open(&mem, (int32_t)w.rate, w.channels, bit_rate, profile, 0, tns, quality, transport);
  if (rc) {
    static const char *why[] = {"",
                                "set-up failed",
                                "",
                                "unsupported sample rate",
                                "unsupported channel count",
                                "bit rate out of range",
                                "profile not supported"};
    fprintf(stderr, "aacenc: open failed (%d: %s)\n", rc, rc < 7 ? why[rc] : "");
    return 1;
  }
  out_file out("aacenc", argv[i + 1]);
  if (!out.open())
    return 1;
  size_t frames_in = w.samples.size() / w.channels;
  if (frames_in == 0) {
    fprintf(stderr, "aacenc: %s holds no samples: %s is empty\n", argv[i], argv[i + 1]);
    return out.close() ? 0 : 1;
  }
  // The SBR profiles take two core frames of input per frame.
  size_t per = profile ? 2048 : 1024;
  // Two frames of silence at the end flush the encoder's delay.
  size_t frames = (frames_in + per - 1) / per + 2;
  int16_t pcm[4096];
  uint8_t obuf[1536];
  int status = 0;
  for (size_t f = 0; f < frames; f++) {
    memset(pcm, 0, sizeof(pcm));
    for (size_t k = 0; k < per; k++) {
      size_t s = f * per + k;
      if (s >= frames_in)
        break;
      for (int c = 0; c < w.channels; c++)
        pcm[2 * k + c] = w.samples[s * w.channels + c];
    }
    aacenc_out_record_t o = {obuf, (int32_t)sizeof(obuf), 0, 0};
    if (aacenc_encode(&mem, pcm, &o, 0)) {
      fprintf(stderr, "aacenc: frame %zu could not be coded\n", f);
      status = 1;
      break;
    }
    if (!out.write(obuf, (size_t)(o.end_bit - o.start_bit) / 8)) {
      status = 1;
      break;
    }
  }
  return out.finish(status == 0);  // no partial stream left behind
}
