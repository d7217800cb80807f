// The sound recorder's encoder set-up and the sound and MCTF records'
// defaults and copies.
#include <string.h>

#include "audio/audio.h"
#include "audio/audio_codec.h"
#include "audio/audio_rec.h"
#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/mw.h"
#include "mw/mw_util.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_lib_lock.h"
#include "platform/kernel/itron.h"

namespace {

constexpr int DSP_POOL = 0xffff;  // the DSP buffer pool
constexpr uint32_t REC_LOCK_SOUND = 0x2;

}  // namespace

// The record's obj stays 0 unless an object was really created, so a caller can tell from it
// whether there is anything to release. The call must pass the barrier and then take the sound
// lock; failing either, or the memory budget, returns -1.
int rec_setup_sound_recorder(uint8_t pcm, rec_sound_req_t *q)
{
  q->obj = 0;
  if (rec_pass_barrier(REC_BARRIER_1, REC_LOCK_LONG_MS) != 0)
    return -1;
  rec_lock lk(REC_LOCK_SOUND, "rec_setup_sound_recorder");
  if (!lk.held())
    return -1;
  // A negative answer is an error code, not a size. It counts as 0 bytes free, since a cast to
  // unsigned would turn it into a huge pool and defeat the budget.
  int32_t pool_free = mw_mpl_chk(DSP_POOL);
  if (rec_sound_budget(q->type, q->frame_size, q->external, pool_free < 0 ? 0 : uint32_t(pool_free),
                       &q->rings) != 0)
    return -1;
  q->obj = iavobj_create(q->rings.bits, q->rings.desc);
  if (q->obj == 0) {
    printk("rec_setup_sound_recorder: no audio bit-stream object of %u + %u bytes\n", unsigned(q->rings.bits),
           unsigned(q->rings.desc));
    return -1;
  }
  // The notice count uses whole-number division, so 48000 gives 46 and a rate below 1024 would
  // give 0. With pcm set it is 1 at any rate. An external source skips the call.
  if (!q->external)
    ain_set_pcm_notify(q->mux_q, pcm ? 1 : q->sample_rate / 1024);
  return 0;
}

void rec_audio_setup_record(const rec_audio_set_t *a, uint32_t obj, uint8_t *rec)
{
  // Clearing first leaves zeros in the fields not written below. For a type other than AC3 that
  // includes byte 29 and the word at 32.
  memset(rec, 0, REC_AUDIO_SETUP_BYTES);
  rec[1] = a->type;
  put_le32(rec + 4, a->sample_rate);
  put_le32(rec + 24, obj);
  rec[28] = a->channels;
  if (a->type == AUDIO_TYPE_AC3) {
    // Mono or stereo (coding modes 1 and 2; 0 would be two mono channels).
    rec[29] = a->channels == 1 ? 1 : 2;
    put_le32(rec + 32, a->bitrate);
  }
}

int rec_sound_defaults(rec_audio_set_t *a)
{
  rec_lock lk(REC_LOCK_SOUND, "rec_sound_defaults");
  a->type = 0;
  a->sample_rate = 48000;
  a->channels = 2;
  a->bitrate = 192000;
  return 0;
}

int rec_set_mctf(rec_mctf_t *dst, const rec_mctf_t *src)
{
  // Every byte but the thirteenth, which the recorder keeps.
  const uint8_t *s = reinterpret_cast<const uint8_t *>(src);
  uint8_t *d = reinterpret_cast<uint8_t *>(dst);
  for (size_t i = 0; i < sizeof(rec_mctf_t); i++)
    if (i != 12)
      d[i] = s[i];
  // The strength is set from the merged record, so it sees the kept byte together with the new
  // ones.
  return set_mctf_strength(dst);
}

int rec_reset_word(rec_preview_t *p)
{
  rec_lock lk(REC_LOCK_WINDOW, "rec_reset_word");
  if (!lk.held())
    return -1;
  // Only the first four bytes of the preview record change; the window lock keeps other holders of
  // that lock out meanwhile.
  const uint8_t word[4] = {0xff, 0, 0, 0};
  memcpy(p, word, sizeof word);
  return 0;
}

int rec_cavlc_init(rec_h264_setup_t *setup)
{
  // The native H.264 path: no CAVLC control block until the CAVLC path is chosen.
  (void)setup;
  return 0;
}

int rec_set_thumb_size(rec_still_set_t *still, uint32_t width, uint32_t height)
{
  // Clamping comes before the narrowing to 16 bits. A width of 65696 would otherwise wrap to 160
  // and pass the size rule; clamped to 65535 it is no multiple of 32 and is refused.
  uint16_t w = uint16_t(width > 0xffff ? 0xffff : width), h = uint16_t(height > 0xffff ? 0xffff : height);
  int res = rec_thumb_size_rule(&w, &h);
  // The sizes are stored even when the rule returns -1, because it has then replaced them with 160
  // by 120. The caller gets both a usable size and the refusal.
  still->thumb_w = w;
  still->thumb_h = h;
  return res;
}

// Works as rec_set_thumb_size does, with the same clamp, rule and fallback, but fills the
// screennail fields.
int rec_set_screennail_size(rec_still_set_t *still, uint32_t width, uint32_t height)
{
  uint16_t w = uint16_t(width > 0xffff ? 0xffff : width), h = uint16_t(height > 0xffff ? 0xffff : height);
  int res = rec_thumb_size_rule(&w, &h);
  still->screennail_w = w;
  still->screennail_h = h;
  return res;
}

int rec_set_jpeg_quality(rec_av_ctx_t *ctx, uint32_t quality)
{
  rec_lock lk(0x10, "rec_set_jpeg_quality");
  if (!lk.held() || ctx->jpeg == nullptr)
    return -1;
  mw_jpeg_make_qtable(ctx->jpeg + REC_JPEG_QTABLE_OFFSET, int(quality));
  return 0;
}

int rec_check_sound_space(int32_t fmt_id, int32_t stream_id)
{
  // Only a storage stream has a free space to check.
  if (mw_stream_cmd(MW_STREAM_WAIT_FREE, stream_id, 0) != 1)
    return 1;
  uint32_t free_kb = rec_get_free_space();
  uint32_t req[10] = {};
  // The free space travels in the tenth word of the request, whose address is passed as the
  // integer argument; the other words stay 0.
  req[9] = free_kb;
  int32_t need = mw_format_func(MW_FMT_RESERVE_ESTIMATE, fmt_id, int32_t(uintptr_t(req)));
  rec_mgr_data.need_kb = need < 0 ? 0 : uint32_t(need);
  // The comparison is strict: a need equal to the free space is not enough. A failed estimate
  // counts as a need of 0, which passes as long as at least 1 KB is free.
  rec_mgr_data.enough_space = rec_mgr_data.need_kb < free_kb;
  if (!rec_mgr_data.enough_space)
    printk("RECORDER: Storage freespace = %dKB, min required space = %dKB\n", int(free_kb),
           int(rec_mgr_data.need_kb));
  return rec_mgr_data.enough_space;
}

// Takes the answer of rec_check_sound_space as enough. Without space it sends the two notices and
// starts nothing; otherwise the frame and run-out notices are bound before the encoder starts, so
// that its first output already finds them in place.
int rec_start_sound_recorder(const rec_sound_req_t *q, int32_t stm_q, uint8_t enough)
{
  if (!enough) {
    (void)mw_rec_cmd(MW_REC_PIPE_EVENT_BIT14, 0, 0);
    (void)mw_rec_cmd(MW_REC_NOTIFY_DRIVE_FULL, 0, 0);
    return -1;
  }
  (void)iavobj_set_frame_thres(q->mux_q, q->obj, 1);
  (void)iavobj_set_mem_runout(stm_q, q->obj, TYPE_DESC_BUF_NUM, q->rings.runout);
  return audio_encode_start();
}

int rec_stop_sound_recorder(uint8_t enough)
{
  // Without space the start never ran the encoder, so there is nothing to stop and only the event
  // is sent.
  if (!enough) {
    (void)mw_rec_cmd(MW_REC_PIPE_EVENT_BIT15, 0, 0);
    return 0;
  }
  // Waits for the beep for at most 500 rounds of 10 ms, about 5 seconds, then stops the encoder in
  // either case.
  for (int i = 0; i < 500 && audio_beep_wait_done() != 0; i++)
    (void)dly_tsk(10);
  (void)audio_encode_stop();
  // Until the encoder has written its end marker (its own wait is bounded).
  if (audio_encode_chksta_rdy() != 0)
    printk("rec_stop_sound_recorder: audio_encode_chksta_rdy() failed!\n");
  return 0;
}
