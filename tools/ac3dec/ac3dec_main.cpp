// ac3dec [options] IN OUT.wav: decodes an AC-3 stream to a 16-bit WAV file
// with all channels of the stream (WAV channel order), dynamic range off.
// Options: -drc (dynamic range on, line mode), -loro or -ltrt (stereo
// downmix), -mono, -limit N (repetitions before muting).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/ac3dec/ac3dec.h"
#include "tools/common/read_file.h"
#include "tools/common/wav_write.h"

int main(int argc, char **argv)
{
  ac3dec_fe_config_t cfg{};
  cfg.pcm_scale = 0x7FFFFFFF;
  int downmix = -1;  // -1: the stream's own channels
  int a = 1;
  for (; a < argc && argv[a][0] == '-'; a++) {
    if (!strcmp(argv[a], "-drc")) {
      cfg.compmode = 2;
      cfg.cut_scale = cfg.boost_scale = 0x7FFFFFFF;
    } else if (!strcmp(argv[a], "-loro")) {
      downmix = 2, cfg.stereomode = 2;
    } else if (!strcmp(argv[a], "-ltrt")) {
      downmix = 2, cfg.stereomode = 1;
    } else if (!strcmp(argv[a], "-mono")) {
      downmix = 1;
    } else if (!strcmp(argv[a], "-limit") && a + 1 < argc) {
      cfg.conceal_limit = int16_t(atoi(argv[++a]));
    } else {
      break;
    }
  }
  if (argc - a != 2) {
    fprintf(stderr, "usage: ac3dec [-drc] [-loro|-ltrt|-mono] [-limit N] IN OUT.wav\n");
    return 2;
  }
  std::vector<uint8_t> data;
  if (!read_whole_file(argv[a], &data)) {
    fprintf(stderr, "ac3dec: cannot open %s\n", argv[a]);
    return 1;
  }

  wav_writer_t wav;
  bool open = false;
  struct stat before;
  bool existed = lstat(argv[a + 1], &before) == 0;
  static int16_t pcm[1536 * 6];
  static uint8_t bytes[1536 * 6 * 2];
  size_t pos = 0;
  unsigned frames = 0, damaged = 0;
  int nout = 0;
  while (pos + 2 <= data.size()) {
    if (data[pos] != 0x0B || data[pos + 1] != 0x77) {
      pos++;
      continue;
    }
    // The stream's own layout on the first frame.
    if (!open) {
      uint8_t acmod = data[pos + 6] >> 5;
      if (downmix >= 0) {
        cfg.outmode = uint16_t(downmix);
      } else {
        cfg.outmode = acmod;
        // lfeon sits after the optional mix-level fields.
        int bit = 51;
        if ((acmod & 1) && acmod != 1)
          bit += 2;
        if (acmod & 4)
          bit += 2;
        if (acmod == 2)
          bit += 2;
        cfg.outlfe = (data[pos + bit / 8] >> (7 - bit % 8)) & 1;
      }
      ac3dec_fe_init(&cfg);
    }
    ac3dec_fe_frame_t info{};
    int32_t len = ac3dec_fe_decode_frame(data.data() + pos, uint32_t(data.size() - pos), pcm, &info);
    if (len <= 0) {
      pos++;
      continue;
    }
    if (!open) {
      nout = info.nout;
      if (!wav_open(&wav, argv[a + 1], info.rate, uint16_t(nout))) {
        fprintf(stderr, "ac3dec: cannot create %s\n", argv[a + 1]);
        return 1;
      }
      open = true;
    }
    // WAV order: L R C LFE Ls Rs (as present).
    static const int wav_rank[6] = {0, 2, 1, 4, 5, 3};
    int order[6];
    for (int o = 0; o < nout; o++)
      order[o] = o;
    for (int i = 0; i < nout; i++)
      for (int j = i + 1; j < nout; j++)
        if (wav_rank[info.positions[order[j]]] < wav_rank[info.positions[order[i]]]) {
          int t = order[i];
          order[i] = order[j];
          order[j] = t;
        }
    bool in_order = true;
    for (int o = 0; o < nout; o++)
      in_order &= order[o] == o;
    if (in_order) {
      // Already in WAV order (mono, stereo): one flat pass.
      for (int i = 0; i < 1536 * nout; i++)
        put_le16(bytes + 2 * i, uint16_t(pcm[i]));
    } else {
      for (int i = 0; i < 1536; i++)
        for (int o = 0; o < nout; o++)
          put_le16(bytes + 2 * (i * nout + o), uint16_t(pcm[i * nout + order[o]]));
    }
    wav_write(&wav, bytes, uint32_t(1536 * nout * 2));
    frames++;
    for (int b = 0; b < 6; b++)
      if (info.status[b] != 0) {
        damaged++;
        break;
      }
    pos += size_t(len);
  }
  if (!open) {
    fprintf(stderr, "ac3dec: no frame decoded\n");
    return 1;
  }
  bool closed = wav_close(&wav);
  if (damaged == frames) {
    // Every frame was concealed: what looked like frames were false syncs.
    fprintf(stderr, "ac3dec: %s: no valid frame (%u concealed)\n", argv[a], damaged);
    struct stat st;
    if (!existed && lstat(argv[a + 1], &st) == 0 && S_ISREG(st.st_mode))
      unlink(argv[a + 1]);
    return 1;
  }
  if (!closed) {
    fprintf(stderr, "ac3dec: write error on %s\n", argv[a + 1]);
    return 1;
  }
  fprintf(stderr, "ac3dec: %u frames (%u concealed), %d channel(s)\n", frames, damaged, nout);
  return 0;
}
