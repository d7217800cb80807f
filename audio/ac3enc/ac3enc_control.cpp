// AC-3 encoder control: the command entry, configuration from the request,
// the rate table, the order of the encoding stages and the information
// record returned with every reply.
#include <cstdio>
#include <cstring>

#include "ac3enc_internal.h"

// State shared by the encoder's stages, which take only a block, channel or slot and find the rest
// here. There is one instance, so two streams cannot be encoded side by side.
ac3enc_state_t ac3enc_st;

namespace {

ac3enc_info_t info;
int16_t info_status;
uint16_t module_state;

constexpr int RATES = 19;
constexpr uint16_t kbps[RATES] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                  192, 224, 256, 320, 384, 448, 512, 576, 640};

// Bandwidth code by fscod, data-rate index and acmod (0 dual mono, 1 mono,
// 2 stereo); -1 where the combination is not supported.
struct rate_row_t {
  int8_t mono[RATES];
  int8_t two[RATES];
};
// The 48 kHz row (fscod 0) at index 10, 192 kbit/s, gives 12 for mono and 8 for two channels. The
// -1 entries are what makes ac3enc_configure answer AC3ENC_BAD_RATE.
constexpr rate_row_t ac3enc_rate_table[3] = {
    {{-1, -1, -1, -1, 3, 5, 7, 10, 12, 12, 12, 12, 12, -1, -1, -1, -1, -1, -1},
     {-1, -1, -1, -1, -1, -1, -1, -1, 5, 6, 8, 10, 12, 12, 12, 12, -1, -1, -1}},
    {{-1, -1, -1, -1, 4, 6, 8, 11, 14, 14, 14, 14, 14, -1, -1, -1, -1, -1, -1},
     {-1, -1, -1, -1, -1, -1, -1, -1, 6, 7, 9, 11, 14, 14, 14, 14, -1, -1, -1}},
    {{-1, -1, -1, -1, 8, 11, 13, 15, 15, 15, 15, 15, 15, -1, -1, -1, -1, -1, -1},
     {-1, -1, -1, -1, -1, -1, -1, -1, 11, 12, 15, 15, 15, 15, 15, 15, -1, -1, -1}},
};

// Frame size in 16-bit words of the sync frame.
int frame_words_of(int fscod, int frmsizecod)
{
  // frmsizecod holds the rate index in its upper bits and the 44.1 kHz padding flag in bit 0. A
  // frame lasts 1536 samples, so 192 kbit/s takes 384 words at 48 kHz and 576 at 32 kHz. At 44.1
  // kHz the quotient 417.96 is cut to 417, and an odd code gives 418.
  int k = kbps[frmsizecod >> 1];
  if (fscod == 0)
    return 2 * k;
  if (fscod == 2)
    return 3 * k;
  return k * 1536000 / (44100 * 16) + (frmsizecod & 1);
}

// Byte offsets of the buffers in the working memory.
enum : uint32_t {
  WM_EXPS = 0,
  // Twelve block arrays of up to 253 two-byte exponents run past this offset, so extraction also
  // occupies the psd area. psd must stay unused until ac3enc_dfpe has compacted the sets into at
  // most six slots.
  WM_PSD = 3072,
  WM_MASKS = 6144,
  WM_SCRATCH = 8832,
  WM_WORK = 11520,
  WM_OVERLAP = 14208,
  WM_MANTS = 15232,
  // Six blocks of two channels with 256 four-byte coefficients take 12288 bytes, and 21376 + 12288
  // is exactly AC3ENC_WORKMEM_BYTES.
  WM_COEFS = 21376,
};

}  // namespace

void ac3enc_error(const char *msg, int fatal)
{
  printf("%s: ac3enc: %s\n", fatal ? "ERR" : "WARN", msg);
  // The first failure wins: a status that is already set is not replaced by AC3ENC_FATAL, and a
  // warning leaves the status alone.
  if (fatal && ac3enc_st.status == AC3ENC_OK)
    ac3enc_st.status = AC3ENC_FATAL;
}

int ac3enc_assign_workmem(void *block, uint32_t size)
{
  // The block is used as 32-bit words, hence the alignment test. A refused block leaves the
  // earlier pointers in place.
  if (!block || size < AC3ENC_WORKMEM_BYTES || (reinterpret_cast<uintptr_t>(block) & 3)) {
    printf("ERR: ac3enc: working memory of %u bytes refused\n", unsigned(size));
    return -1;
  }
  uint8_t *b = static_cast<uint8_t *>(block);
  ac3enc_state_t &s = ac3enc_st;
  s.exps = reinterpret_cast<int16_t *>(b + WM_EXPS);
  s.psd = reinterpret_cast<int16_t *>(b + WM_PSD);
  s.masks = reinterpret_cast<int16_t *>(b + WM_MASKS);
  s.scratch = reinterpret_cast<int32_t *>(b + WM_SCRATCH);
  s.work = reinterpret_cast<int32_t *>(b + WM_WORK);
  s.overlap = reinterpret_cast<int32_t *>(b + WM_OVERLAP);
  s.mants = reinterpret_cast<uint16_t *>(b + WM_MANTS);
  s.coefs = reinterpret_cast<int32_t *>(b + WM_COEFS);
  // The new block's overlap area has unknown contents, so the next frame must go through
  // ac3enc_init again.
  s.init_done = 0;
  ac3enc_sip_enter_workmem();
  return 0;
}

const ac3enc_info_t *ac3enc_last_info() { return &info; }
int16_t ac3enc_last_status() { return info_status; }

uint16_t ac3enc_version_query()
{
  ac3enc_st.init_done = 0;
  return AC3ENC_VERSION;
}

// Clears what carries over from frame to frame: transform overlap, per-channel filter and detector
// history, range trackers and rematrixing hysteresis. It does this only after init_done was
// cleared, since clearing between consecutive frames would break their continuity.
void ac3enc_init()
{
  ac3enc_state_t &s = ac3enc_st;
  if (s.init_done)
    return;
  memset(s.overlap, 0, sizeof(int32_t) * 128 * AC3ENC_MAXCH);
  memset(s.ch, 0, sizeof(s.ch));
  for (ac3enc_drc_t &d : s.drc) {
    // Both levels start at the value of LEVEL_FLOOR in the range profile, the point where the gain
    // reaches zero, so a stream begins without any cut.
    d.trk_level = 0x1D42A5A1;
    d.smooth_level = 0x1D42A5A1;
    d.hold = 0;
    d.fast_mode = 0;
    d.gain = 0;
  }
  memset(s.remat_prev, 0, sizeof(s.remat_prev));
  s.init_done = 1;
}

void ac3enc_load_params()
{
  ac3enc_state_t &s = ac3enc_st;
  const ac3enc_request_t *r = s.req;
  for (int i = 0; i < 6; i++) {
    s.in[i] = r->in[i];
    s.stride[i] = r->stride[i];
  }
  s.out = r->out;
  s.config = s.req_config;
  s.acmod = int16_t(s.config & 7);
  s.fscod = int16_t((s.config >> 12) & 3);
  s.frmsizecod = int16_t((s.req_rate >> 8) & 0x3F);
  // The checks only record a status and let loading finish. If both fail, the later acmod test
  // decides what is reported.
  if (s.fscod == 3)
    s.status = AC3ENC_BAD_FSCOD;
  s.bsid = 4;
  s.dialnorm = 31;
  s.dialnorm2 = 31;
  s.compre = 1;
  s.compr2e = 1;
  s.trail_bits = 18;
  if (s.acmod > 2)
    s.status = AC3ENC_BAD_ACMOD;
}

// Derives the frame's layout and clears its per-frame results. For stereo at 48 kHz and 192
// kbit/s, the table gives bwcode 8, so chbwcod is 32, endmant is 3 * 32 + 73 = 169 and the frame
// has 384 words.
void ac3enc_configure()
{
  ac3enc_state_t &s = ac3enc_st;
  static constexpr int16_t nch_of[3] = {2, 1, 2};
  s.configured = 0;
  if (s.acmod > 2 || s.fscod == 3)
    return;
  s.nch = nch_of[s.acmod];
  int idx = s.frmsizecod >> 1;
  // Six bits of frmsizecod allow indices up to 31 while the table has 19, so the index is tested
  // before the lookup.
  int bw = idx < RATES
               ? (s.acmod == 1 ? ac3enc_rate_table[s.fscod].mono[idx] : ac3enc_rate_table[s.fscod].two[idx])
               : -1;
  if (bw < 0) {
    s.status = AC3ENC_BAD_RATE;
    return;
  }
  s.bwcode = int16_t(bw);
  s.frame_words = int16_t(frame_words_of(s.fscod, s.frmsizecod));
  // AC-3 puts its first checksum boundary at five eighths of the frame, with each part truncated
  // on its own: 384 words split into 192 + 48 = 240 and 144, and 417 into 208 + 52 = 260 and 157.
  s.first_words = int16_t(s.frame_words / 2 + s.frame_words / 8);
  s.last_words = int16_t(s.frame_words - s.first_words);
  s.frame_bits = 16 * s.frame_words;
  s.first_bits = 16 * s.first_words;
  s.last_bits = 16 * s.last_words;
  memset(s.pos_peak, 0, sizeof(s.pos_peak));
  s.lowest_gain[0] = s.lowest_gain[1] = 0;
  s.compr = s.compr2 = 0;
  // A smaller level is louder, so the running minimum starts at the quietest value.
  s.frame_level[0] = s.frame_level[1] = 0x7FFF;
  for (int b = 0; b < AC3ENC_BLOCKS; b++)
    for (int c = 0; c < AC3ENC_MAXCH; c++) {
      s.bc[b][c].chbwcod = int16_t(4 * bw);
      s.bc[b][c].endmant = int16_t(3 * 4 * bw + 73);
    }
  s.configured = 1;
}

void ac3enc_encode_frame()
{
  ac3enc_state_t &s = ac3enc_st;
  for (int b = 0; b < AC3ENC_BLOCKS; b++)
    for (int c = 0; c < s.nch; c++)
      ac3enc_analyse_block(b, c);
  ac3enc_drc_profile();
  ac3enc_baie();
  // Rematrixing rewrites the coefficients, so it has to come before the exponents are taken from
  // them.
  ac3enc_rematrix();
  ac3enc_extract_exps();
  ac3enc_select_chnewseg();
  ac3enc_assign_expstr();
  // ac3enc_error has already set the status on this path, so the reply reports no frame.
  if (ac3enc_dfpe() != 0)
    return;
  for (int b = 0; b < AC3ENC_BLOCKS; b++)
    ac3enc_normalise(b);
  ac3enc_masks();
  ac3enc_write_header();
  ac3enc_xbitcnt();
  if (s.status != AC3ENC_OK)
    return;
  ac3enc_gbita_e();
  ac3enc_pack_frame();
}

// Runs for failed calls too. Then frame_words is 0 and end falls back to the request's output
// buffer, or null without a request.
void ac3enc_fill_info()
{
  ac3enc_state_t &s = ac3enc_st;
  ac3enc_pk_flush(&s.pk);
  bool ok = s.status == AC3ENC_OK;
  info_status = s.status;
  info.count = 8;
  info.frame_words = ok ? uint16_t(s.frame_words) : 0;
  info.end = ok ? s.pk.ptr : (s.req ? s.req->out : nullptr);
  info.bwcode = uint16_t(s.bwcode);
  info.peaks = s.pos_peak;
  // The untouched start value 0x7FFF gives 255, and a full-scale sine at 0x0800 gives 16.
  info.level = uint16_t(((s.frame_level[0] >> 7) & 0xFF) |
                        (s.acmod == 0 ? ((s.frame_level[1] >> 7) & 0xFF) << 8 : 0));
  // Adding 0x80 turns the signed gain byte into an offset one: no cut reads 0x80 and the deepest
  // cut, word 0x8000, reads 0x00.
  info.lowest_gain = uint16_t(((0x80 + (s.lowest_gain[0] >> 8)) & 0xFF) |
                              (s.acmod == 0 ? ((0x80 + (s.lowest_gain[1] >> 8)) & 0xFF) << 8 : 0));
  info.compr = uint16_t((s.compr >> 8) | (s.acmod == 0 ? (s.compr2 & 0xFF00) : 0));
}

namespace {

// The coded channels' inputs and the output buffer must be there.
bool request_usable(const ac3enc_request_t *r)
{
  if (!r || !r->in || !r->stride || !r->out || !ac3enc_st.coefs)
    return false;
  int acmod = r->config & 7;
  if (acmod == 1)
    return r->in[1] != nullptr;
  // An unsupported acmod passes here so that ac3enc_load_params can answer AC3ENC_BAD_ACMOD rather
  // than a fatal error.
  return acmod > 2 || (r->in[0] != nullptr && r->in[2] != nullptr);
}

}  // namespace

ac3enc_reply_t ac3enc_encode(ac3enc_call_t call)
{
  ac3enc_state_t &s = ac3enc_st;
  s.status = call.arg;
  s.req = call.req;
  if (call.req && call.req->test_packet) {
    // A test packet leaves the info record as the last ordinary call filled it, and the reply
    // carries the caller's arg whatever status the command left.
    ac3enc_test_packet();
    s.status = call.arg;
    return {AC3ENC_VERSION, s.status, &info};
  }
  // ac3enc_fill_info flushes the packer even when nothing was encoded, so it is first set up
  // without a buffer.
  ac3enc_pk_start(&s.pk, nullptr, 0, 0);
  if (call.arg == 0) {
    if (!request_usable(call.req)) {
      ac3enc_error("no request, input, output or working memory", 1);
    } else {
      s.req_config = call.req->config;
      s.req_rate = call.req->rate;
      ac3enc_init();
      ac3enc_load_params();
      ac3enc_configure();
      if (s.status == AC3ENC_OK)
        ac3enc_encode_frame();
    }
  }
  ac3enc_fill_info();
  return {AC3ENC_VERSION, s.status, &info};
}

ac3enc_reply_t ac3enc_dispatch(ac3enc_call_t call)
{
  if (call.cmd == 0) {
    ac3enc_st.init_done = 0;
    return {AC3ENC_VERSION, 0, nullptr};
  }
  if (call.cmd == AC3ENC_CMD_ENCODE)
    return ac3enc_encode(call);
  return {0xFFFF, -1, nullptr};
}

void ac3enc_reset_state() { module_state = 0; }

void ac3enc_exec(ac3enc_exec_result_t *result, ac3enc_exec_cmd_t cmd)
{
  if (cmd.cls == 0) {
    // Class 0 does not touch the encoder's own state; a fresh start comes from the version query
    // or from newly assigned working memory.
    ac3enc_reset_state();
    *result = {int16_t(AC3ENC_VERSION), 0, nullptr, 0};
  } else if (cmd.cls == AC3ENC_CMD_ENCODE) {
    ac3enc_reply_t r = ac3enc_encode({AC3ENC_CMD_ENCODE, cmd.arg, cmd.req});
    *result = {r.status, 0, r.info, r.version};
  } else {
    *result = {-1, -1, nullptr, 0};
  }
}
