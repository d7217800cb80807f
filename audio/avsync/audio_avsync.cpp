// The encode-side descriptor routines of the audio encode task and the
// external codec task over the DSP interface's bit-stream objects.
#include "audio/aenc.h"
#include "audio/audio_bs.h"
#include "audio/audio_msg.h"
#include "audio/extaud.h"
#include "comsvc/print/printk.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"

namespace {

bits_info_t *held_ext;

bits_info_t *desc_at(uint32_t addr) { return reinterpret_cast<bits_info_t *>(static_cast<uintptr_t>(addr)); }

}  // namespace

int aenc_get_out_desc(void)
{
  uint32_t d = iavobj_get_desc_wp(aenc_ctx.bs_obj);
  if (d == 0xffffffffu || d == 0) {
    printk("AENC PCM FULL, Get Desriptor from IAV Failed.....");
    return -1;
  }
  bits_info_t *b = desc_at(d);
  b->addr = iavobj_get_desc_bits(aenc_ctx.bs_obj);
  aenc_ctx.desc = reinterpret_cast<uint32_t *>(b);
  aenc_ctx.out_ptr = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(b->addr));
  return 0;
}

void aenc_commit_out_desc(uint32_t stamp, uint32_t size)
{
  auto *b = reinterpret_cast<bits_info_t *>(aenc_ctx.desc);
  if (!b)
    return;
  b->info0 = stamp;
  b->size_type = (b->size_type & 0xff) | size << 8;
  if (iavobj_update_desc_wp(aenc_ctx.bs_obj) != 0)
    audio_sys.err_aenc |= AENC_ERR_COMMIT;
  aenc_ctx.desc = nullptr;
}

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
