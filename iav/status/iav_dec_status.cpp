// Decode status handling: one DSP decode message into the decode copy, the
// decode bits object's read side and the player's notifications.
#include "audio/audio_sync.h"
#include "base/byteorder.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/mqueue/mqueue.h"
#include "iav/iav_state.h"
#include "iav/isr/iav_isr.h"
#include "iav/obj/iavobj.h"
#include "iav/status/iav_status.h"

namespace {

// A queue id of zero or less returns -1 without a send, so callers may pass the id of an unbound
// queue. A caller that keeps a picture count reduces it only when the result is 0.
int send(int32_t mbx, uint32_t code, uint32_t p1, uint32_t p2 = 0)
{
  if (mbx <= 0)
    return -1;
  return psnd_mqueue(mbx, code, p1, p2);
}

// Two descriptors of a decoded picture into the object of the JPEG slot.
void deliver_picture(uint32_t luma, uint32_t chroma)
{
  // Both sizes are stored before the object check, so they stay current even when no object is
  // bound.
  dsp_dec_msg_t &m = dsp_dec_msg;
  uint32_t pobj = iav_ctx.slot_obj[IAV_CTX_JENC];
  m.jpeg_bits_fifo = luma;
  m.jpeg_thumbnail_size = chroma;
  if (!pobj)
    return;
  // The size sits above the type byte: a luma size of 0x1000 gives 0x100005. The chroma data is
  // addressed 0xc7ff below the inclusive limit, so it occupies the last 0xc800 bytes of the bits
  // ring.
  bits_info_t y = {1, 0, iavobj_get_bits_base(pobj), luma << 8 | 5};
  bits_info_t c = {1, 0, iavobj_get_bits_limit(pobj) - 0xc7ff, chroma << 8 | 6};
  iavobj_dsp_update_desc(pobj, &y);
  iavobj_dsp_update_desc(pobj, &c);
  (void)send(iav_sync_rec(IAV_SYNC_JENC)->frame_mbx, IAV_MSG_JPEG_READY, 2);
}

}  // namespace

// Folds one DSP result entry into dsp_dec_msg, then acts on the decoder state it reports. The
// cache is invalidated first so that the CPU reads what the DSP wrote, and the previous state and
// counters are saved before the copy replaces them, since deliveries and picture counts come from
// the differences.
void iav_dec_status_handler(void)
{
  const uint8_t *e = reinterpret_cast<const uint8_t *>(uintptr_t(dsp_result_queue.read_pos));
  inv_d_cache_region(const_cast<uint8_t *>(e), DSP_RESULT_ENTRY_SIZE);
  dsp_dec_msg_t &m = dsp_dec_msg;
  iav_sync_t *d = iav_sync_rec(IAV_SYNC_VDEC);
  iav_ctx.dec_status_count += 1;
  uint8_t prev_state = m.state;
  uint32_t prev_jpeg_frames = m.jpeg_frame_count;
  uint32_t prev_captures = m.jpeg_capture_count;
  uint32_t prev_decoded = m.decoded_pic_number;
  uint32_t msg_decoded = get_le32(e + DEC_RES_DECODED);
  {
    cpu_lock_guard lock;
    m.state = uint8_t(get_le32(e + DEC_RES_STATE));
    m.num_cmds = get_le32(e + DEC_RES_NUM_CMDS);
    m.error_status = get_le32(e + DEC_RES_ERROR);
    m.total_error_count = get_le32(e + DEC_RES_ERR_COUNT);
    m.latest_clock_counter = get_le32(e + DEC_RES_CLOCK);
    m.latest_pts = get_le32(e + DEC_RES_PTS);
    m.jpeg_frame_count = get_le32(e + DEC_RES_JPEG_FRAMES);
    m.yuv422_y_addr = get_le32(e + DEC_RES_Y);
    m.yuv422_uv_addr = get_le32(e + DEC_RES_UV);
    m.jpeg_rescale_pitch = get_le32(e + DEC_RES_RS_PITCH);
    m.jpeg_rescale_width = get_le16(e + DEC_RES_RS_W);
    m.jpeg_rescale_height = get_le16(e + DEC_RES_RS_H);
    m.jpeg_rescale_y_addr = get_le32(e + DEC_RES_RS_Y);
    m.jpeg_rescale_uv_addr = get_le32(e + DEC_RES_RS_UV);
    m.jpeg_y_addr = get_le32(e + DEC_RES_JPEG_Y);
    m.jpeg_uv_addr = get_le32(e + DEC_RES_JPEG_UV);
    m.jpeg_pitch = get_le32(e + DEC_RES_JPEG_PITCH);
    m.jpeg_width = get_le32(e + DEC_RES_JPEG_W);
    m.jpeg_height = get_le32(e + DEC_RES_JPEG_H);
    m.jpeg_capture_count = get_le32(e + DEC_RES_CAPTURES);
  }
  if (m.error_status != 0 && d->frame_mbx > 0) {
    // Limits error messages: the first is sent at once, later ones when the total has moved by 10,
    // so after a report at 3 the next comes at 13. The subtraction is unsigned, so a total that
    // fell below the last report also passes.
    if (m.total_error_count - iav_ctx.last_err_count >= 10 || iav_ctx.last_err_count == 0) {
      (void)send(d->frame_mbx, IAV_MSG_DEC_ERROR, m.error_status, m.total_error_count);
      iav_ctx.last_err_count = m.total_error_count;
    }
  }
  if (m.error_status == 0 && m.total_error_count == 0)
    iav_ctx.last_err_count = 0;
  // Fires once, on the first picture whose pts lies in the inclusive window that starts at
  // av_start_pts.
  if (iav_ctx.av_trigger == 1 && iav_state.av_start_pts <= m.latest_pts &&
      m.latest_pts <= iav_state.av_start_pts + iav_ctx.av_window) {
    aout_sync_start_on_vout(m.latest_pts);
    iav_ctx.av_trigger = 0;
  }
  uint32_t luma = get_le32(e + DEC_RES_LUMA_SIZE), chroma = get_le32(e + DEC_RES_CHROMA_SIZE);
  switch (m.state) {
  case DEC_IDLE_STATE:
    m.decoded_pic_number = msg_decoded;
    if (prev_state == DEC_H264DEC_STATE)
      m.decode_count = m.decoded_pic_number = m.jpeg_frame_count = 0;
    m.pre_state = 0;
    break;
  case DEC_JPEGSTILL_STATE:
    m.decoded_pic_number = msg_decoded;
    m.pre_state = 5;
    if (m.jpeg_capture_count == prev_captures + 1)
      deliver_picture(luma, chroma);
    break;
  case DEC_H264DEC_STATE: {
    // Zeroing both values makes the test below fail, so the message that switches from stills to
    // H.264 cannot deliver a picture.
    if (prev_state == DEC_JPEGSTILL_STATE) {
      m.jpeg_frame_count = 0;
      prev_jpeg_frames = 0;
    }
    m.pre_state = 1;
    if (m.jpeg_frame_count == prev_jpeg_frames + 1)
      deliver_picture(luma, chroma);
    uint32_t obj = iav_state.dec_bits_select ? iav_slot_obj(IAV_SLOT_VDEC) : iav_slot_obj(IAV_SLOT_VDEC2);
    // Setting the top two bits makes the reported position comparable with the object's base and
    // limit.
    uint32_t pos = get_le32(e + DEC_RES_BITS_RP) | 0xc0000000u;
    if (obj) {
      uint32_t base = iavobj_get_bits_base(obj), limit = iavobj_get_bits_limit(obj);
      uint32_t old = m.h264_bits_fifo;
      // On a wrap, the tail of the ring and the new head are added. With base 0x1000, limit
      // 0x1fff, old 0x1f00 and pos 0x1080 that is 0x100 + 0x80 = 0x180 bytes.
      uint32_t consumed = pos >= old ? pos - old : (limit - old + 1) + (pos - base);
      // One past the limit is accepted as the end of the ring. A rejected position leaves
      // h264_bits_fifo alone, so the next message measures from the last accepted one.
      if (consumed && pos >= base && pos <= limit + 1) {
        (void)iavobj_dsp_update_bits_rp(obj, consumed);
        m.h264_bits_fifo = pos;
      }
    }
    // A total below the previous one counts in full: 100 to 104 adds 4, 100 to 3 adds 3.
    m.decode_count += msg_decoded >= prev_decoded ? msg_decoded - prev_decoded : msg_decoded;
    m.decoded_pic_number = msg_decoded;
    // The count drops only after a successful send, so a full queue loses nothing and a surplus
    // carries over: 7 decoded with a threshold of 5 leaves 2.
    if (d->frame_mbx > 0 && d->frames != 0 && m.decode_count >= d->frames &&
        send(d->frame_mbx, IAV_MSG_FRAMES, d->frames) == 0)
      m.decode_count -= d->frames;
    if (iav_ctx.win1_on && iav_ctx.win1_lo <= m.latest_pts && m.latest_pts <= iav_ctx.win1_hi) {
      (void)send(d->frame_mbx, IAV_MSG_WINDOW1, 0);
      iav_ctx.win1_on = 0;
    }
    if (iav_ctx.win2_on && iav_ctx.win2_lo <= m.latest_pts && m.latest_pts <= iav_ctx.win2_hi) {
      (void)send(d->frame_mbx, IAV_MSG_WINDOW2, 0);
      iav_ctx.win2_on = 0;
    }
    uint32_t vdec = iav_slot_obj(IAV_SLOT_VDEC);
    if (vdec && d->runout_param != 0 && d->runout_mbx > 0) {
      uint32_t measured = 0;
      if (d->runout_type == TYPE_BITS_BUF_SIZE)
        measured = uint32_t(iavobj_get_undecoded_size(vdec));
      else if (d->runout_type == TYPE_DESC_BUF_NUM)
        measured = uint32_t(iavobj_get_avail_desc(vdec));
      // A low-water test without a latch: the message repeats with each H.264 status message while
      // the measure stays at or below the threshold.
      if (d->runout_param >= measured)
        (void)send(d->runout_mbx, IAV_MSG_DEC_BITS_LOW, measured);
    }
    break;
  }
  default: break;
  }
  // Must follow the switch, which still reads the bit-stream position through e.
  iav_advance_read_pos();
}

// Makes the descriptor low-water check for audio decode. It posts with isnd_mqueue instead of
// send, so it tests the queue id itself; a threshold of 0 turns the notice off.
void iav_desc_avail_cb(void)
{
  uint32_t aobj = iav_slot_obj(IAV_SLOT_ADEC);
  iav_sync_t *a = iav_sync_rec(IAV_SYNC_ADEC);
  if (!aobj || a->runout_type != TYPE_DESC_BUF_NUM)
    return;
  uint32_t measured = uint32_t(iavobj_get_avail_desc(aobj));
  if (a->runout_param >= measured && a->runout_mbx > 0 && a->runout_param != 0)
    (void)isnd_mqueue(a->runout_mbx, IAV_MSG_ADEC_DESC_LOW, measured, 0);
}
