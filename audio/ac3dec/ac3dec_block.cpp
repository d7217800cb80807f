// AC-3 decoder control: the CRC command, the block command with its status
// and concealment, and the command entries.
#include <cstring>

#include "ac3dec_internal.h"
#include "base/crc.h"

namespace {

// Full-range output channels by output mode, without the LFE: mode 7 with outlfe set gives nout =
// 5 + 1 = 6.
constexpr uint16_t nfull_out[8] = {2, 1, 2, 3, 3, 4, 4, 5};

uint16_t module_state;

void load_params(ac3dec_state_t *s, const ac3dec_block_request_t *rq)
{
  // Command 0 only clears first_call_done, so the reset itself happens here, on the next block.
  // Previous modes of -1 match no real mode and force the delay to be cleared below.
  if (!s->first_call_done) {
    s->err_count = 0;
    s->prev_outmode = s->prev_outlfe = -1;
    s->first_call_done = 1;
    // The dither generator only multiplies its state, so a start of 0 would give zeros for good.
    s->dither = 1;
  }
  s->req = rq;
  uint16_t cfg = rq->config;
  s->outmode = cfg & 7;
  s->outlfe = (cfg >> 3) & 1;
  s->dualmode = (cfg >> 8) & 3;
  s->stereomode = (cfg >> 10) & 3;
  s->compmode = (cfg >> 12) & 3;
  s->nout = uint16_t(nfull_out[s->outmode] + s->outlfe);
  // The saved overlap belongs to the old output layout. The modes compared are the requested ones,
  // before ac3dec_frame_start may turn 2 into 0.
  if (s->outmode != s->prev_outmode || s->outlfe != s->prev_outlfe) {
    memset(s->delay, 0, sizeof(s->delay));
    s->prev_outmode = int16_t(s->outmode);
    s->prev_outlfe = int16_t(s->outlfe);
  }
  memset(s->written, 0, sizeof(s->written));
}

}  // namespace

// The running CRC comes in through arg and goes back as the status, so a run of words can be split
// over several calls. A count of 0 or less returns it unchanged.
ac3dec_reply_t ac3dec_crc16(ac3dec_call_t call)
{
  const ac3dec_crc_request_t *rq = static_cast<const ac3dec_crc_request_t *>(call.record);
  uint16_t crc = uint16_t(call.arg);
  if (rq->count > 0)
    crc = crc16_run_words(crc, rq->words, size_t(rq->count));
  return {AC3DEC_VERSION, int16_t(crc), nullptr};
}

ac3dec_reply_t ac3dec_decode_block(ac3dec_call_t call)
{
  ac3dec_state_t *s = &ac3dec_st;
  const ac3dec_block_request_t *rq = static_cast<const ac3dec_block_request_t *>(call.record);
  s->arg = call.arg;
  load_params(s, rq);
  // Status of the block: a status set in a block holds for the frame.
  if (rq->blknum == 0)
    s->status = AC3DEC_OK;
  if (s->status == AC3DEC_OK) {
    if (call.arg > 0)
      s->status = AC3DEC_REPEATED;
    else if (call.arg < 0)
      s->status = AC3DEC_MUTED;
    if (call.arg <= 0)
      s->err_count = 0;
  }
  // This counts blocks, not frames: with a limit of 2, two blocks repeat and the third is muted. A
  // limit of 0 repeats without end.
  if (s->status == AC3DEC_REPEATED && rq->conceal_limit != 0) {
    if (s->err_count < rq->conceal_limit)
      s->err_count++;
    else
      s->status = AC3DEC_MUTED;
  }
  s->bad = 0;
  if (s->status == AC3DEC_OK)
    ac3dec_frame_start();
  // Tested again because ac3dec_frame_start may have rejected the frame.
  if (s->status == AC3DEC_OK)
    ac3dec_parse_audblk();
  int32_t five8 = 5 * s->frame_words / 8;
  if (rq->blknum == 5 && ac3dec_reader_words(&s->rd) < five8)
    ac3dec_warnbits |= 1u << 0;
  if (s->status == AC3DEC_OK && !s->bad) {
    ac3dec_build_downmix();
    ac3dec_decode_channels();
    ac3dec_zero_unwritten();
    if (rq->blknum == 1) {
      int32_t w = ac3dec_reader_words(&s->rd);
      // Blocks 0 and 1 may end exactly on the 5/8 point, which is word 480 of a 768-word frame,
      // but not a bit later.
      if (five8 < w || (five8 == w && ac3dec_reader_bitpos(&s->rd) != 0))
        ac3dec_warnbits |= 1u << 1;
    }
  }
  // A damaged frame that passed its CRC (values outside the tables, a read
  // past its end): the rest of the frame is muted.
  if (s->status == AC3DEC_OK && s->bad)
    s->status = AC3DEC_MUTED;
  if (s->status == AC3DEC_REPEATED) {
    ac3dec_warnbits |= 1u << 2;  // the accumulation buffers repeat the last block
  } else if (s->status != AC3DEC_OK) {
    ac3dec_warnbits |= 1u << 3;
    memset(s->accum, 0, sizeof(s->accum));
  }
  // This runs for muted and repeated blocks too, so the overlap history keeps moving. The copy
  // comes last because it replaces the delay of the previous block.
  for (int o = 0; o < s->nout; o++) {
    ac3dec_window_overlap(o);
    memcpy(s->delay[o], s->accum[o] + 128, sizeof(s->delay[o]));
  }
  return {AC3DEC_VERSION, int16_t(s->status), nullptr};
}

ac3dec_reply_t ac3dec_dispatch(ac3dec_call_t call)
{
  switch (call.cmd) {
  case 0: ac3dec_st.first_call_done = 0; return {AC3DEC_VERSION, 0, nullptr};
  case 1: return ac3dec_parse_header(call);
  case 2: return ac3dec_crc16(call);
  case 3: return ac3dec_decode_block(call);
  default: return {0xFFFF, -1, nullptr};
  }
}

void ac3dec_exec(ac3dec_exec_result_t *result, ac3dec_exec_cmd_t cmd)
{
  if (cmd.cls == 0) {
    module_state = 0;
    *result = {AC3DEC_VERSION, 0, nullptr};
    return;
  }
  // Classes 1 to 3 are passed on as the command of the same number; a status of -1 becomes 0xFFFF.
  if (cmd.cls >= 1 && cmd.cls <= 3) {
    ac3dec_reply_t r = ac3dec_dispatch({cmd.cls, cmd.sub, cmd.param});
    *result = {r.version, uint16_t(r.status), r.record};
    return;
  }
  *result = {0xFFFF, 0xFFFF, nullptr};
}
