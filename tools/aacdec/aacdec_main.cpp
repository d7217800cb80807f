// aacdec IN OUT.wav [-f adts|adif|latm|raw] [-c ASC-hex] [-n] [-m]: decodes
// an AAC stream through the decoder's frame API into a 16-bit WAV file. A
// stream whose configuration signals SBR (object type 5 or 29), or whose
// first frame carries SBR data, is decoded at twice the core rate through
// the SBR decoder; -n plays the core alone. -m asks for mono
// output: the SBR decoder merges a stereo stream's two channels into one
// (and leaves parametric stereo out); frames without SBR are written as
// the mean of their channels.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "audio/aacdec/aacdec.h"
#include "audio/aacdec/aacdec_sbr_dec.h"
#include "base/byteorder.h"

static void put_wav_header(FILE *f, int rate, int ch, uint32_t samples)
{
  uint8_t h[44];
  uint32_t data = samples * ch * 2;
  memcpy(h, "RIFF", 4);
  put_le32(h + 4, 36 + data);
  memcpy(h + 8, "WAVEfmt ", 8);
  put_le32(h + 16, 16);
  put_le16(h + 20, 1);
  put_le16(h + 22, (uint16_t)ch);
  put_le32(h + 24, (uint32_t)rate);
  put_le32(h + 28, (uint32_t)(rate * ch * 2));
  put_le16(h + 32, (uint16_t)(ch * 2));
  put_le16(h + 34, 16);
  memcpy(h + 36, "data", 4);
  put_le32(h + 40, data);
  fwrite(h, 1, 44, f);
}

// What the decoder's error codes mean, for the messages.
static const char *error_text(int r)
{
  switch (r) {
  case AAC_DEC_ADIF_HEADER: return "no ADIF header";
  case AAC_DEC_UNSUPPORTED_FORMAT: return "unsupported format";
  case AAC_DEC_DECODE_FRAME_ERROR: return "frame not decodable";
  case AAC_DEC_CRC_ERROR: return "CRC mismatch";
  case AAC_DEC_INVALID_CODE_BOOK: return "invalid code book";
  case AAC_DEC_UNIMPLEMENTED_PREDICTION: return "prediction not supported";
  case AAC_DEC_UNIMPLEMENTED_CCE: return "coupling channel not supported";
  case AAC_DEC_UNIMPLEMENTED_GAIN_CONTROL_DATA: return "gain control not supported";
  case AAC_DEC_TNS_RANGE_ERROR: return "TNS out of range";
  default: return "decoder error";
  }
}

// Frames in a row that may fail before the input is given up as not AAC.
static const int kMaxFailuresInARow = 16;

// Decoder samples (2^15 per 16-bit step) to 16 bits, rounded and
// saturated, in 32-bit arithmetic: floor((v + 2^14) / 2^15) leaves the
// 16-bit range exactly from 2^30 - 2^14 up and below -2^30 - 2^14.
static int16_t to_pcm16(int32_t v)
{
  if (v >= (1 << 30) - (1 << 14))
    return INT16_MAX;
  if (v < -(1 << 30) - (1 << 14))
    return INT16_MIN;
  return (int16_t)((v + (1 << 14)) >> 15);
}

static int hexval(char c)
{
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

int main(int argc, char **argv)
{
  const char *fmt = "adts";
  const char *asc_hex = nullptr;
  int no_sbr = 0, mono_out = 0;
  const char *files[2] = {nullptr, nullptr};
  int nf = 0;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-f") && i + 1 < argc)
      fmt = argv[++i];
    else if (!strcmp(argv[i], "-c") && i + 1 < argc)
      asc_hex = argv[++i];
    else if (!strcmp(argv[i], "-n"))
      no_sbr = 1;
    else if (!strcmp(argv[i], "-m"))
      mono_out = 1;
    else if (nf < 2)
      files[nf++] = argv[i];
  }
  if (nf != 2) {
    fprintf(stderr, "usage: aacdec IN OUT.wav [-f adts|adif|latm|raw] [-c ASC-hex] [-n] [-m]\n");
    return 2;
  }
  int format = !strcmp(fmt, "latm")   ? AACDEC_FMT_LOAS
               : !strcmp(fmt, "raw")  ? AACDEC_FMT_RAW
               : !strcmp(fmt, "adts") ? AACDEC_FMT_ADTS
               : !strcmp(fmt, "adif") ? AACDEC_FMT_ADIF
                                      : -1;
  if (format < 0) {
    fprintf(stderr, "aacdec: unknown format %s\n", fmt);
    return 2;
  }
  FILE *in = fopen(files[0], "rb");
  if (!in) {
    perror(files[0]);
    return 1;
  }
  std::vector<uint8_t> data;
  uint8_t tmp[65536];
  size_t n;
  while ((n = fread(tmp, 1, sizeof tmp, in)) > 0)
    data.insert(data.end(), tmp, tmp + n);
  fclose(in);
  data.resize(data.size() + 8, 0);  // slack: the reader's cache looks one byte ahead
  size_t valid = data.size() - 8;

  static aacdec_bs_t bs;
  static aacdec_sbr_payload_t sbr;
  static int32_t pcm[2 * 2048];
  aacdec_sbr_t *sbr_dec = nullptr;
  int frames = 0;
  aacdec_t *d = aacdec_open(format, 0, &bs, &sbr, pcm);
  if (format == AACDEC_FMT_RAW) {
    if (!asc_hex) {
      fprintf(stderr, "aacdec: raw input needs -c ASC\n");
      return 2;
    }
    uint8_t asc_bytes[64];
    size_t len = strlen(asc_hex) / 2;
    if (len == 0 || len > sizeof asc_bytes) {
      fprintf(stderr, "aacdec: bad ASC\n");
      return 2;
    }
    for (size_t i = 0; i < len; i++) {
      int hi = hexval(asc_hex[2 * i]), lo = hexval(asc_hex[2 * i + 1]);
      if (hi < 0 || lo < 0) {
        fprintf(stderr, "aacdec: bad ASC\n");
        return 2;
      }
      asc_bytes[i] = (uint8_t)(hi << 4 | lo);
    }
    aacdec_bs_t abs;
    aacdec_bs_open_counted(&abs, asc_bytes, (int32_t)len * 8);
    aacdec_asc_t asc;
    if (aacdec_parse_asc(&asc, &abs, d) || aacdec_set_config(d, &asc)) {
      fprintf(stderr, "aacdec: unsupported configuration\n");
      return 1;
    }
  }
  // An ADTS stream of a configuration the decoder does not take is said so
  // at once: its headers would only be skipped until a false sync.
  if (format == AACDEC_FMT_ADTS && valid >= 7 && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0) {
    int profile = data[2] >> 6, chcfg = ((data[2] & 1) << 2) | (data[3] >> 6);
    if (chcfg > 2 || profile != 1) {
      if (chcfg > 2)
        fprintf(stderr, "aacdec: %s: channel configuration %d is not decoded (at most two channels)\n",
                files[0], chcfg);
      else
        fprintf(stderr, "aacdec: %s: profile %d is not decoded (only LC)\n", files[0], profile);
      return 1;
    }
  }
  FILE *out = fopen(files[1], "wb");
  if (!out) {
    perror(files[1]);
    return 1;
  }
  put_wav_header(out, 0, 1, 0);
  int8_t sync = format == AACDEC_FMT_RAW || format == AACDEC_FMT_ADIF ? AACDEC_SYNC_DECODING
                                                                      : AACDEC_SYNC_SEARCH;
  uint64_t pos_bits = 0;
  uint32_t samples = 0;
  int32_t rate = 0, chans = 0;
  int errors = 0, in_a_row = 0;
  while (pos_bits / 8 < valid) {
    size_t byte = (size_t)(pos_bits / 8);
    int32_t bits = (int32_t)((valid - byte) * 8);
    aacdec_bs_open(&bs, data.data() + byte, bits + 64);
    bs.bits_left = bits;
    if (pos_bits % 8)
      aacdec_skipbits(&bs, (int32_t)(pos_bits % 8));
    int32_t blocks = 0, next = 0, profile, flen, sr, ch, mode;
    sbr.count = 0;
    int8_t before = sync;
    int r = aacdec_decode_frame(d, &blocks, &sync, &next, &profile, &flen, &sr, &ch, &mode, 1);
    int32_t used = bs.bits_used;
    if (r == AAC_DEC_ADTS_SYNC_EOF || r == AAC_DEC_ADTS_HEADER || r == AAC_DEC_LOAS_HEADER) {
      if (used <= 0)
        break;
      pos_bits += (uint64_t)used;
      sync = AACDEC_SYNC_SEARCH;
      continue;
    }
    if (before < AACDEC_SYNC_DECODING) {
      if (used <= 0 && sync == before)
        break;  // not enough data to synchronise
      pos_bits += (uint64_t)(used > 0 ? used : 0);
      continue;
    }
    if (used <= 0)
      break;
    // A frame in error stops anywhere inside it: go on at the next frame
    // by the length its transport header gives.
    if (pos_bits % 8 == 0 && byte + 7 <= valid) {
      const uint8_t *h = data.data() + byte;
      uint32_t len = 0;
      if (format == AACDEC_FMT_ADTS && h[0] == 0xFF && (h[1] & 0xF0) == 0xF0)
        len = ((h[3] & 3u) << 11) | ((uint32_t)h[4] << 3) | (h[5] >> 5);
      else if (format == AACDEC_FMT_LOAS && h[0] == 0x56 && (h[1] & 0xE0) == 0xE0)
        len = (((h[1] & 0x1Fu) << 8) | h[2]) + 3;
      if (len)
        used = (int32_t)(len * 8);
    }
    pos_bits += (uint64_t)used;
    if (r) {
      errors++;
      if (++in_a_row == kMaxFailuresInARow) {
        fprintf(stderr,
                "aacdec: %s: %d frames in a row failed (last: error 0x%x, %s): given up at byte %zu\n",
                files[0], in_a_row, r, error_text(r), byte);
        break;
      }
      if (in_a_row == 1)
        fprintf(stderr, "aacdec: frame %d: error 0x%x (%s)\n", frames, r, error_text(r));
    } else {
      in_a_row = 0;
    }
    if (ch <= 0)
      continue;  // nothing came of the frame: no samples, no rate
    int n = 1024;
    // SBR runs from the first frame when the configuration signals it, or
    // when the first frame carries SBR data.
    int32_t signalled_rate = 0;
    int signal = aacdec_get_sbr_signal(d, &signalled_rate);
    if (frames++ == 0 && (sbr.count > 0 || signal) && !no_sbr) {
      sbr_dec = aacdec_sbr_open(sr, 1024, 0, ch == 1);
      if (!sbr_dec && signal)
        fprintf(stderr, "aacdec: SBR at %d Hz is not decoded: the core plays alone\n", (int)signalled_rate);
    }
    if (sbr_dec) {
      if (aacdec_sbr_decode(sbr_dec, &sbr, pcm, &ch, 0, mono_out, r == 0) != 0) {
        // No SBR output yet (no header so far): the core through the QMF
        // banks alone, so that the stream keeps one rate and delay.
        static int32_t core[2][1024];
        for (int c = 0; c < ch && c < 2; c++)
          memcpy(core[c], pcm + 1024 * c, sizeof core[c]);
        static const aacdec_sbr_pf_t env[AACDEC_SBR_MAX_ENV][64] = {};
        static const aacdec_sbr_pf_t noise[2][AACDEC_SBR_MAX_NOISE] = {};
        for (int c = 0; c < ch && c < 2; c++)
          aacdec_sbr_process(sbr_dec, c, core[c], pcm + 2048 * c, 0, nullptr, env, noise);
      }
      n = 2048;
      sr *= 2;
    }
    rate = sr;
    // The file keeps the channel count of its first frame: a parametric-
    // stereo stream gives mono frames until its SBR data can be used; those
    // are written to both channels (and stereo frames of a mono file as
    // their mean).
    if (ch > 2)
      ch = 2;
    if (!chans)
      chans = mono_out ? 1 : signal == 2 && sbr_dec ? 2 : ch;
    static uint8_t frame[2048 * 2 * 2];
    size_t k = 0;
    if (ch == 2 && chans == 2) {
      // The common case, interleaved without the per-sample channel loop.
      for (int i = 0; i < n; i++, k += 4) {
        put_le16(frame + k, (uint16_t)to_pcm16(pcm[i]));
        put_le16(frame + k + 2, (uint16_t)to_pcm16(pcm[n + i]));
      }
    }
    for (int i = 0; i < n && !(ch == 2 && chans == 2); i++) {
      if (ch == chans) {
        for (int c = 0; c < ch; c++, k += 2)
          put_le16(frame + k, (uint16_t)to_pcm16(pcm[n * c + i]));
      } else if (chans == 2) {
        int16_t v = to_pcm16(pcm[i]);
        put_le16(frame + k, (uint16_t)v);
        put_le16(frame + k + 2, (uint16_t)v);
        k += 4;
      } else {
        put_le16(frame + k, (uint16_t)to_pcm16((int32_t)(((int64_t)pcm[i] + pcm[n + i]) / 2)));
        k += 2;
      }
    }
    fwrite(frame, 1, k, out);
    samples += (uint32_t)n;
  }
  fseek(out, 0, SEEK_SET);
  put_wav_header(out, rate, chans ? chans : 1, samples);
  fclose(out);
  if (samples == 0) {
    fprintf(stderr, "aacdec: %s: no decodable frame\n", files[0]);
    return 1;
  }
  return errors ? 3 : 0;
}
