// AC-3 front end: one frame at a time through the header, CRC and block
// commands, and the conversion of each block to interleaved 16-bit PCM.
#include <cstring>

#include "ac3dec_internal.h"

namespace {

// Decodes one AC-3 frame from a byte buffer by sending header, CRC and block commands to
// ac3dec_dispatch, then interleaves the six blocks as 16-bit PCM. ac3dec_fe_init must run first,
// as it stores the configuration and the output pointers. Buffers and decoder state are static, so
// one stream is decoded at a time.
constexpr int FRAME_WORDS_MAX = 1920;

struct fe_t {
  ac3dec_fe_config_t cfg;
  uint16_t frame[FRAME_WORDS_MAX];
  int32_t pcm[6][256];
  int32_t *out[6];
};
fe_t fe;

constexpr uint32_t rates[3] = {48000, 44100, 32000};

}  // namespace

void ac3dec_fe_init(const ac3dec_fe_config_t *cfg)
{
  fe.cfg = *cfg;
  for (int i = 0; i < 6; i++)
    fe.out[i] = fe.pcm[i];
  ac3dec_errbits = 0;
  ac3dec_warnbits = 0;
  ac3dec_dispatch({0, 0, nullptr});  // the next block call starts afresh
}

// Returns the bytes consumed, 0 when more data is needed, or -1 when no valid header starts here.
// pcm needs room for 1536 samples per output channel.
int32_t ac3dec_fe_decode_frame(const uint8_t *data, uint32_t size, int16_t *pcm, ac3dec_fe_frame_t *info)
{
  if (size < 20)
    return 0;
  if (get_be16(data) != 0x0B77)
    return -1;
  ac3dec_errbits = 0;
  ac3dec_warnbits = 0;
  for (int i = 0; i < 10; i++)
    fe.frame[i] = get_be16(data + 2 * i);
  ac3dec_header_request_t hr{5, fe.frame, 0, 0, 0};
  ac3dec_reply_t r = ac3dec_dispatch({1, 0, &hr});
  if (r.status != 0)
    return -1;
  const ac3dec_frame_info_t *fi = static_cast<const ac3dec_frame_info_t *>(r.record);
  uint32_t words = fi->f[1];
  if (size < 2 * words)
    return 0;
  for (uint32_t i = 10; i < words; i++)
    fe.frame[i] = get_be16(data + 2 * i);
  // The first check skips the sync word and covers f[2] words; the second takes the rest of the
  // frame.
  ac3dec_crc_request_t c1{0, fe.frame + 1, {0, 0, 0}, int16_t(fi->f[2])};
  ac3dec_reply_t crc = ac3dec_dispatch({2, 0, &c1});
  ac3dec_crc_request_t c2{0, fe.frame + 1 + fi->f[2], {0, 0, 0}, int16_t(words - 1 - fi->f[2])};
  bool bad = crc.status != 0;
  crc = ac3dec_dispatch({2, crc.status, &c2});
  bad |= crc.status != 0;

  uint16_t outmode = fe.cfg.outmode;
  uint16_t config = uint16_t(fe.cfg.compmode << 12 | fe.cfg.stereomode << 10 | fe.cfg.dualmode << 8 |
                             fe.cfg.outlfe << 3 | outmode);
  ac3dec_block_request_t br{};
  br.tag = 0x11;
  br.frame = fe.frame;
  br.out = fe.out;
  br.config = config;
  br.cut_scale = fe.cfg.cut_scale;
  br.boost_scale = fe.cfg.boost_scale;
  br.pcm_scale = fe.cfg.pcm_scale;
  br.conceal_limit = fe.cfg.conceal_limit;
  int nout = 0;
  for (int blk = 0; blk < 6; blk++) {
    br.blknum = int16_t(blk);
    // A failed CRC does not stop decoding; the verdict goes along with each block.
    ac3dec_reply_t b = ac3dec_dispatch({3, int16_t(bad ? 1 : 0), &br});
    const ac3dec_state_t *s = &ac3dec_st;
    nout = s->nout;
    if (info)
      info->status[blk] = b.status;
    int nfr = ac3dec_front_count(s->outmode) + ac3dec_rear_count(s->outmode);
    for (int o = 0; o < nout; o++) {
      int pos = o < nfr ? ac3dec_position(s->outmode, o) : AC3_POS_LFE;
      if (info)
        info->positions[o] = uint16_t(pos);
      const int32_t *src = fe.pcm[pos];
      // Adding 0x8000 rounds to nearest, and saturation keeps a full-scale sample at 0x7FFF
      // instead of wrapping.
      for (int i = 0; i < 256; i++)
        pcm[(blk * 256 + i) * nout + o] = int16_t(codec_add_sat(src[i], 0x8000) >> 16);
    }
  }
  if (info) {
    info->nout = uint16_t(nout);
    info->rate = rates[ac3dec_st.fscod < 3 ? ac3dec_st.fscod : 0];
    info->frame_bytes = 2 * words;
    info->errbits = ac3dec_errbits;
    info->warnbits = ac3dec_warnbits;
  }
  return int32_t(2 * words);
}
