// The encode-side descriptor routines of the audio encode task and the
// external codec task over the DSP interface's bit-stream objects.
#include "audio/adec.h"
#include "audio/aenc.h"
#include "audio/audio_bs.h"
#include "audio/audio_msg.h"
#include "audio/audio_play.h"
#include "audio/extaud.h"
#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"

namespace {

// Moves audio frames through the bit-stream rings in both directions. On the encode side a
// producer claims the descriptor at the write pointer, fills the bits it points to, then commits
// it with a stamp and size, which moves the pointer; an end descriptor closes the stream. On the
// decode side, frames before the video start point are dropped first; after that the descriptor at
// the read pointer is copied out and stays in the ring until adec_release_desc. The claimed
// descriptor is kept in aenc_ctx.desc for the encode task and in held_ext for the external codec.
bits_info_t *held_ext;
bool aenc_full_told;  // the full ring was reported; cleared when a descriptor is free again

bits_info_t *desc_at(uint32_t addr) { return reinterpret_cast<bits_info_t *>(static_cast<uintptr_t>(addr)); }

}  // namespace

// Claims a descriptor but leaves the write pointer where it is; aenc_commit_out_desc moves it once
// the frame is written. On -1 aenc_ctx.desc and out_ptr keep their old values.
int aenc_get_out_desc(void)
{
  uint32_t d = iavobj_get_desc_wp(aenc_ctx.bs_obj);
  // Each frame has a place of one step in the bits ring: with every place
  // holding an unread frame the next one would overwrite the oldest, so the
  // ring is full even while descriptors are left.
  uint32_t step = audio_bs_desc_room();
  if (d != 0xffffffffu && d != 0 && step != 0) {
    // A 4096-byte ring with a step of 1024 has 4 places, so 4 unread descriptors make it full. A
    // ring shorter than one step gives 0 places and skips this test.
    auto places = int32_t(uint32_t(iavobj_get_bits_len(aenc_ctx.bs_obj)) / step);
    if (places > 0 && iavobj_get_avail_desc(aenc_ctx.bs_obj) >= places)
      d = 0xffffffffu;
  }
  if (d == 0xffffffffu || d == 0) {
    // The encode task retries every tick while the ring stays full: one
    // line per episode.
    if (!aenc_full_told)
      printk("AENC PCM FULL, Get Desriptor from IAV Failed.....");
    aenc_full_told = true;
    return -1;
  }
  aenc_full_told = false;
  bits_info_t *b = desc_at(d);
  b->addr = iavobj_get_desc_bits(aenc_ctx.bs_obj);
  aenc_ctx.desc = reinterpret_cast<uint32_t *>(b);
  aenc_ctx.out_ptr = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(b->addr));
  return 0;
}

void aenc_commit_out_desc(uint32_t stamp, uint32_t size)
{
  auto *b = reinterpret_cast<bits_info_t *>(aenc_ctx.desc);
  // With nothing claimed the commit does nothing, so a second commit in a row cannot move the
  // write pointer again.
  if (!b)
    return;
  b->info0 = stamp;
  // The size takes the upper 24 bits and the low byte is kept: size 0x200 over a low byte of 0x01
  // gives 0x00020001. The fields are filled before the pointer moves, because from then on the
  // reader may take the descriptor.
  b->size_type = (b->size_type & 0xff) | size << 8;
  if (iavobj_update_desc_wp(aenc_ctx.bs_obj) != 0)
    audio_sys.err_aenc |= AENC_ERR_COMMIT;
  aenc_ctx.desc = nullptr;
}

// Takes the descriptor at the write pointer without the places test of aenc_get_out_desc: the
// marker brings no frame data that could overwrite an unread place.
int aenc_put_end_desc(void)
{
  uint32_t d = iavobj_get_desc_wp(aenc_ctx.bs_obj);
  if (d == 0xffffffffu || d == 0) {
    printk("ERR: AENC: no descriptor for the end of the stream");
    return -1;
  }
  bits_info_t *b = desc_at(d);
  b->addr = iavobj_get_desc_bits(aenc_ctx.bs_obj);
  aenc_ctx.out_ptr = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(b->addr));
  b->info0 = 0xffffffffu;
  b->size_type |= 0xffffff00u;
  (void)iavobj_update_desc_wp(aenc_ctx.bs_obj);
  return 0;
}

int extaud_get_out_desc(void)
{
  uint32_t d = iavobj_get_desc_wp(extaud_ctx.bs_id);
  if (d == 0xffffffffu || d == 0)
    return -1;
  held_ext = desc_at(d);
  held_ext->addr = iavobj_get_desc_bits(extaud_ctx.bs_id);
  extaud_ctx.out_buf = held_ext->addr;
  return 0;
}

void extaud_commit_out_desc(uint32_t stamp, uint32_t size)
{
  if (!held_ext)
    return;
  held_ext->info0 = stamp;
  held_ext->size_type = (held_ext->size_type & 0xff) | size << 8;
  (void)iavobj_update_desc_wp(extaud_ctx.bs_id);
  held_ext = nullptr;
}

int extaud_put_end_desc(void)
{
  // A descriptor held for an unfinished burst becomes the end marker itself, so that burst is
  // dropped. This relies on have_desc, which callers must clear only after this call.
  bits_info_t *b = extaud_ctx.have_desc ? held_ext : nullptr;
  if (!b) {
    uint32_t d = iavobj_get_desc_wp(extaud_ctx.bs_id);
    if (d == 0xffffffffu || d == 0)
      return -1;
    b = desc_at(d);
    b->addr = iavobj_get_desc_bits(extaud_ctx.bs_id);
  }
  b->info0 = 0xffffffffu;
  b->size_type |= 0xffffff00u;
  (void)iavobj_update_desc_wp(extaud_ctx.bs_id);
  held_ext = nullptr;
  return 0;
}

uint32_t audio_bs_desc_room(void) { return iav_stream_tbl.audio_enc_step; }

uint32_t audio_enc_pts(void) { return iav_get_enc_pts_value(); }

// ---- Decode side -------------------------------------------------------

uint32_t adec_dec_cur_pts, adec_dec_last_pts;

namespace {

// A descriptor whose size field is all ones ends the stream without data.
void copy_desc(adec_desc_info_t *info, const bits_info_t *d)
{
  info->desc_word = d->info0;
  info->pts = d->info1;
  info->addr = d->addr;
  info->size = d->size_type >> 8;
  info->flags = d->size_type & 7u;
  if (info->size == IAVOBJ_EOS_SIZE) {
    info->size = 0;
    info->flags |= ADEC_DESC_LAST;
  }
  // The difference is unsigned, so a step backward shows up as a huge drift: 6000 after 9000 gives
  // 4294964296. A last PTS of 0 counts as no earlier frame and is not checked.
  if (info->pts - adec_dec_last_pts > adec_ctx.drift_limit && adec_dec_last_pts)
    printk(" APTS from IAV Drift[%u,%u]", unsigned(info->pts), unsigned(info->pts - adec_dec_last_pts));
  adec_dec_last_pts = info->pts;
}

const bits_info_t *desc_rp(uint32_t obj)
{
  uint32_t d = iavobj_get_desc_rp(obj);
  return d == 0xffffffffu || d == 0 ? nullptr : desc_at(d);
}

bool is_end(const bits_info_t *d) { return (d->size_type >> 8) == IAVOBJ_EOS_SIZE || (d->size_type & 1u); }

// Drops descriptors until one reaches the start point. With a start point of 3000 and PTS 1000,
// 2000 and 3500, two are released and the third is returned with a sync_offset of 500. An empty
// ring also uses up one of the 128 tries, and there is no delay between them.
int sync_start(uint32_t obj, adec_desc_info_t *info)
{
  for (int i = 0; i < 128; i++) {
    const bits_info_t *d = desc_rp(obj);
    if (!d)
      continue;
    copy_desc(info, d);
    adec_dec_cur_pts = info->pts;
    // The end of a stream that never reached the start point ends the
    // search too.
    if (int32_t(info->pts) < adec_ctx.start_point && !is_end(d)) {
      (void)iavobj_update_desc_rp(obj);
      continue;
    }
    audio_sys.sync_offset = int32_t(info->pts) - adec_ctx.start_point;
    adec_ctx.synced = 1;
    return 0;
  }
  adec_clear_info(info);
  printk("audio can't sync with video in 100 audio frames ");
  return -1;
}

// Success leaves the read pointer alone, so the caller must release the descriptor after use. A
// descriptor of size 0 without the last flag is released here instead, and the caller gets -1 with
// cleared info.
int get_normal(uint32_t obj, adec_desc_info_t *info, const char *tag)
{
  const bits_info_t *d = desc_rp(obj);
  if (!d) {
    adec_clear_info(info);
    if (adec_ctx.frames_queued == 0)
      printk("%sADEC PCM Empty, Get IAV Desc Error", tag);
    return -1;
  }
  copy_desc(info, d);
  if (info->size != 0 || (info->flags & ADEC_DESC_LAST)) {
    adec_dec_cur_pts = info->pts;
    return 0;
  }
  printk("Error Audio Bitstream Size !!!!");
  (void)dly_tsk(1);
  adec_clear_info(info);
  (void)iavobj_update_desc_rp(obj);
  return -1;
}

}  // namespace

void adec_clear_info(adec_desc_info_t *info)
{
  info->desc_word = info->pts = info->addr = info->size = 0xffffffffu;
  info->flags = 0;
}

int adec_release_desc(uint32_t obj) { return iavobj_update_desc_rp(obj); }

int adec_get_desc_sync(uint32_t obj, adec_desc_info_t *info)
{
  adec_ctx_t &c = adec_ctx;
  if (c.start_point == -1) {
    adec_clear_info(info);
    printk("[ADEC] First Valid Video PTS unknown");
    return -1;
  }
  if (!c.synced)
    return sync_start(obj, info);
  if (c.skip_req) {
    // One descriptor dropped, the next one taken.
    const bits_info_t *d = desc_rp(obj);
    if (d) {
      // The dropped descriptor is still copied so that adec_dec_last_pts follows it; otherwise the
      // next frame's drift would be measured across the gap.
      copy_desc(info, d);
      (void)iavobj_update_desc_rp(obj);
    }
    // The request is used up even if the ring had nothing to drop. A repeat request pending at the
    // same time waits for the next call.
    c.skip_req = 0;
    return get_normal(obj, info, "[SkipFrame]");
  }
  if (c.repeat_req) {
    int rc = get_normal(obj, info, "[Repeat]");
    c.repeat_req = 0;
    return rc;
  }
  return get_normal(obj, info, "[Normal]");
}

void adec_notify_codec_error(void)
{
  if (adec_ctx.notify_q > 0)
    (void)snd_mqueue(adec_ctx.notify_q, 0xc0000806u, 0, 0);
}

uint32_t adec_get_undecoded_size(uint32_t bs_id)
{
  int32_t n = iavobj_get_undecoded_size(bs_id);
  return n > 0 ? uint32_t(n) : 0;
}
