// libFuzzer target: the first byte picks the transport (even ADTS, odd
// LATM), the rest is the stream, decoded frame by frame as a player would.
#include <cstdint>
#include <cstring>
#include <vector>
#include "audio/aacdec/aacdec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65536) return 0;
  int format = (data[0] & 1) ? AACDEC_FMT_LOAS : AACDEC_FMT_ADTS;
  std::vector<uint8_t> buf(data + 1, data + size);
  static aacdec_bs_t bs;
  static aacdec_sbr_payload_t sbr;
  static int32_t pcm[2 * 2048];
  aacdec_t* d = aacdec_open(format, 0, &bs, &sbr, pcm);
  int8_t sync = AACDEC_SYNC_SEARCH;
  size_t pos = 0;
  for (int calls = 0; calls < 400 && pos < buf.size(); calls++) {
    int32_t bits = (int32_t)((buf.size() - pos) * 8);
    aacdec_bs_open_counted(&bs, buf.data() + pos, bits);
    int32_t blocks = 0, next = 0, profile, flen, sr, ch, mode;
    sbr.count = 0;
    int8_t before = sync;
    int r = aacdec_decode_frame(d, &blocks, &sync, &next, &profile, &flen, &sr, &ch, &mode, 1);
    int32_t used = bs.bits_used > 0 ? bs.bits_used : 0;
    if (r == AAC_DEC_ADTS_SYNC_EOF || r == AAC_DEC_ADTS_HEADER || r == AAC_DEC_LOAS_HEADER) {
      sync = AACDEC_SYNC_SEARCH;
      if (used < 8) used = 8;
    } else if (before < AACDEC_SYNC_DECODING) {
      // Synchronisation leaves the reader at the frame start: go on from there.
      if (used == 0 && sync == before) break;
    } else if (used < 8) {
      used = 8;
    }
    pos += (size_t)used / 8;
  }
  return 0;
}
