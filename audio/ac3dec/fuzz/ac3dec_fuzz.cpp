// Fuzz target: decodes a mutated AC-3 stream frame by frame. The first two
// bytes choose the output configuration and whether the front end's CRC
// check runs; without it damaged frames reach the block decoder. Any crash, hang or sanitizer report is a
// fault.
#include <stddef.h>
#include <stdint.h>

#include "audio/ac3dec/ac3dec.h"

namespace {

uint16_t frame[1920];
int32_t out_pcm[6][256];
int32_t *outs[6] = {out_pcm[0], out_pcm[1], out_pcm[2], out_pcm[3], out_pcm[4], out_pcm[5]};

// The decode task's sequence without the CRC: damaged frames reach the
// parser and the reconstruction.
void decode_unchecked(const uint8_t *data, size_t size, const ac3dec_fe_config_t &cfg, int verdict)
{
  size_t pos = 0;
  while (pos + 20 <= size) {
    if (data[pos] != 0x0B || data[pos + 1] != 0x77) {
      pos++;
      continue;
    }
    for (int i = 0; i < 10; i++)
      frame[i] = uint16_t(data[pos + 2 * i] << 8 | data[pos + 2 * i + 1]);
    ac3dec_header_request_t hr{5, frame, 0, 0, 0};
    ac3dec_reply_t r = ac3dec_dispatch({1, 0, &hr});
    const ac3dec_frame_info_t *fi = static_cast<const ac3dec_frame_info_t *>(r.record);
    size_t words = fi->f[1];
    if (r.status != 0 || pos + 2 * words > size) {
      pos++;
      continue;
    }
    for (size_t i = 10; i < words; i++)
      frame[i] = uint16_t(data[pos + 2 * i] << 8 | data[pos + 2 * i + 1]);
    ac3dec_block_request_t br{};
    br.tag = 0x11;
    br.frame = frame;
    br.out = outs;
    br.config = uint16_t(cfg.compmode << 12 | cfg.stereomode << 10 | cfg.dualmode << 8 | cfg.outlfe << 3 |
                         cfg.outmode);
    br.cut_scale = cfg.cut_scale;
    br.boost_scale = cfg.boost_scale;
    br.pcm_scale = cfg.pcm_scale;
    br.conceal_limit = cfg.conceal_limit;
    for (int b = 0; b < 6; b++) {
      br.blknum = int16_t(b);
      ac3dec_dispatch({3, int16_t(verdict), &br});
    }
    pos += 2 * words;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2)
    return 0;
  ac3dec_fe_config_t cfg{};
  cfg.outmode = data[0] & 7;
  cfg.outlfe = (data[0] >> 3) & 1;
  cfg.dualmode = (data[0] >> 4) & 3;
  cfg.stereomode = (data[0] >> 6) & 3;
  cfg.compmode = data[1] & 3;
  cfg.conceal_limit = int16_t((data[1] >> 2) & 7);
  cfg.cut_scale = cfg.boost_scale = (data[1] & 0x20) ? 0x7FFFFFFF : 0;
  cfg.pcm_scale = (data[1] & 0x40) ? 0x40000000 : 0x7FFFFFFF;
  bool checked = data[1] & 0x80;
  data += 2;
  size -= 2;
  ac3dec_fe_init(&cfg);
  if (!checked) {
    decode_unchecked(data, size, cfg, 0);
    return 0;
  }
  static int16_t pcm[1536 * 6];
  size_t pos = 0;
  while (pos + 2 <= size) {
    ac3dec_fe_frame_t info{};
    int32_t len = ac3dec_fe_decode_frame(data + pos, uint32_t(size - pos), pcm, &info);
    if (len <= 0) {
      pos++;
      continue;
    }
    if (info.nout > 6)
      __builtin_trap();
    pos += size_t(len);
  }
  return 0;
}
