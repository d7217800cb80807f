// AC-3 encoder front end: rate codes, the 44.1 kHz frame-size padding and
// the per-frame request.
#include "audio/ac3enc/ac3enc_fe.h"

#include "audio/ac3enc/ac3enc.h"

ac3enc_fe_t ac3enc_fe;

namespace {

constexpr uint16_t kbps_table[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                     192, 224, 256, 320, 384, 448, 512, 576, 640};

struct fe_state {
  int rate_idx;
  int fscod;
  int64_t owed;  // 44.1 kHz: words owed, in units of 1/(44100 x 16) words
  uint16_t config;
  bool ready;
};
fe_state st;

}  // namespace

int ac3enc_fe_init(const ac3enc_fe_config_t *cfg)
{
  st = {};
  ac3enc_fe = {};
  if (!cfg || !cfg->workmem)
    return -1;
  st.fscod = cfg->sample_rate == 48000   ? 0
             : cfg->sample_rate == 44100 ? 1
             : cfg->sample_rate == 32000 ? 2
                                         : -1;
  st.rate_idx = -1;
  for (int i = 0; i < 19; i++)
    if (uint32_t(kbps_table[i]) * 1000 == cfg->bit_rate)
      st.rate_idx = i;
  if (st.fscod < 0 || st.rate_idx < 0 || cfg->acmod > 2)
    return -1;
  if (ac3enc_assign_workmem(cfg->workmem, AC3ENC_WORKMEM_BYTES) != 0)
    return -1;
  st.config = uint16_t(cfg->acmod | st.fscod << 12 | (cfg->drc ? 0xc00 : 0));
  ac3enc_byte_swap = cfg->byte_swap ? 1 : 0;
  (void)ac3enc_dispatch({0, 0, nullptr});
  st.ready = true;
  return 0;
}

int32_t ac3enc_fe_encode_frame()
{
  if (!st.ready || !ac3enc_fe.in || !ac3enc_fe.out)
    return -1;
  int32_t *words = const_cast<int32_t *>(ac3enc_fe.in);
  // Canonical positions: left 0, centre 1, right 2; mono is coded as centre.
  int32_t *in[6] = {words, words, words + 1, words, words, words};
  const uint16_t stride[6] = {2, 2, 2, 2, 2, 2};
  int code = 2 * st.rate_idx;
  if (st.fscod == 1) {
    // The odd frame-size code adds a word whenever the stream falls a word
    // behind its bit rate.
    int64_t kbps = kbps_table[st.rate_idx];
    st.owed += kbps * 1536000;
    st.owed -= kbps * 1536000 / (44100 * 16) * 44100 * 16;
    if (st.owed >= 44100 * 16) {
      code++;
      st.owed -= 44100 * 16;
    }
  }
  ac3enc_request_t req{};
  req.in = in;
  req.stride = stride;
  req.config = st.config;
  req.out = ac3enc_fe.out;
  req.rate = uint16_t(code << 8);
  ac3enc_reply_t r = ac3enc_dispatch({AC3ENC_CMD_ENCODE, 0, &req});
  if (r.status != AC3ENC_OK)
    return -1;
  ac3enc_fe.frames++;
  ac3enc_fe.samples += 1536;
  return int32_t(r.info->frame_words) * 16;
}
