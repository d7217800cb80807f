// libFuzzer target: the first byte picks the transport (bit 0: ADTS or
// LATM), the rest is the stream, decoded frame by frame as a player would,
// SBR included. With bit 1 set the rest is a run of SBR payloads instead,
// each behind a length byte (1 to 64), fed straight to the SBR decoder over a tone (bit 2: channel pair, bit
// 3: payloads with CRC, bits 4-5: the core rate). Bit 6 asks for mono output (a stereo stream's channels
// merged) in both modes.
#include <cstdint>
#include <cstring>
#include <vector>
#include "audio/aacdec/aacdec.h"
#include "audio/aacdec/aacdec_sbr_dec.h"

static int sbr_payloads(const uint8_t *data, size_t size)
{
  static const int32_t rates[4] = {22050, 24000, 16000, 8000};
  int pair = (data[0] >> 2) & 1, crc = (data[0] >> 3) & 1;
  aacdec_sbr_t *s = aacdec_sbr_open(rates[(data[0] >> 4) & 3], 1024, 0, !pair);
  if (!s)
    return 0;
  static aacdec_sbr_payload_t st;
  static int32_t pcm[2 * 2048];
  size_t pos = 1;
  while (pos < size) {
    size_t n = (size_t)(data[pos++] % 64) + 1;  // each payload behind its length
    if (n > size - pos)
      n = size - pos;
    st.count = 1;
    st.p[0].element_id = pair;
    st.p[0].extension_type = crc ? 14 : 13;
    st.p[0].byte_count = (int32_t)n;
    if (n)
      memcpy(st.p[0].bytes, data + pos, n);
    for (int i = 0; i < 2048; i++)
      pcm[i] = (int32_t)(((i * 37) % 200 - 100) << 20);
    int32_t ch = pair ? 2 : 1;
    aacdec_sbr_decode(s, &st, pcm, &ch, 0, (data[0] >> 6) & 1, 1);
    pos += n;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2 || size > 65536)
    return 0;
  if (data[0] & 2)
    return sbr_payloads(data, size);
  int format = (data[0] & 1) ? AACDEC_FMT_LOAS : AACDEC_FMT_ADTS;
  std::vector<uint8_t> buf(data + 1, data + size);
  static aacdec_bs_t bs;
  static aacdec_sbr_payload_t sbr;
  static int32_t pcm[2 * 2048];
  aacdec_t *d = aacdec_open(format, 0, &bs, &sbr, pcm);
  int8_t sync = AACDEC_SYNC_SEARCH;
  aacdec_sbr_t *sd = nullptr;
  size_t pos = 0;
  for (int calls = 0; calls < 400 && pos < buf.size(); calls++) {
    int32_t bits = (int32_t)((buf.size() - pos) * 8);
    aacdec_bs_open_counted(&bs, buf.data() + pos, bits);
    int32_t blocks = 0, next = 0, profile, flen, sr, ch, mode;
    sbr.count = 0;
    int8_t before = sync;
    int r = aacdec_decode_frame(d, &blocks, &sync, &next, &profile, &flen, &sr, &ch, &mode, 1);
    int32_t used = bs.bits_used > 0 ? bs.bits_used : 0;
    if (before == AACDEC_SYNC_DECODING && (sbr.count > 0 || aacdec_get_sbr_signal(d, nullptr))) {
      if (!sd)
        sd = aacdec_sbr_open(sr, 1024, 0, ch == 1);
      if (sd)
        aacdec_sbr_decode(sd, &sbr, pcm, &ch, 0, (data[0] >> 6) & 1, r == 0);
    }
    if (r == AAC_DEC_ADTS_SYNC_EOF || r == AAC_DEC_ADTS_HEADER || r == AAC_DEC_LOAS_HEADER) {
      sync = AACDEC_SYNC_SEARCH;
      if (used < 8)
        used = 8;
    } else if (before < AACDEC_SYNC_DECODING) {
      // Synchronisation leaves the reader at the frame start: go on from there.
      if (used == 0 && sync == before)
        break;
    } else if (used < 8) {
      used = 8;
    }
    pos += (size_t)used / 8;
  }
  return 0;
}
