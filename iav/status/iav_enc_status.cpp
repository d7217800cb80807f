// The encode status handler: one DSP encode message into the encode copy,
// the bit-stream objects and the notifications.
#include <string.h>

#include "audio/audio_sync.h"
#include "base/byteorder.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "iav/boot/dsp_boot.h"
#include "iav/iav_cavlc_task.h"
#include "iav/iav_log.h"
#include "iav/iav_state.h"
#include "iav/isr/iav_isr.h"
#include "iav/obj/iavobj.h"
#include "iav/status/iav_status.h"

namespace {

// Marks an address field that holds no picture or buffer. Its top two bits are already set, so
// arm_addr leaves it unchanged and the marker can still be recognised after conversion.
constexpr uint32_t DEADBEEF = 0xdeadbeefu;
constexpr uint32_t PTS_GAP = 300000;

uint32_t arm_addr(uint32_t a) { return a | 0xc0000000u; }

int send(int32_t mbx, uint32_t code, uint32_t p1, uint32_t p2 = 0)
{
  if (mbx <= 0)
    return -1;
  return psnd_mqueue(mbx, code, p1, p2);
}

// Pictures a message reports beyond the previous total. A total below the
// previous one means the DSP restarted its count: everything is new.
uint32_t new_pictures(uint32_t total, uint32_t prev) { return total >= prev ? total - prev : total; }

// Takes n descriptors the DSP has filled, one iavobj_check_overlap call for each. The count comes
// from the DSP, so it is capped at the ring's descriptor total: 300 reported for a ring of 256
// takes 256. An id not in the table has a cap of 0 and takes none.
void advance(uint32_t obj, uint32_t n)
{
  if (!obj)
    return;
  uint32_t cap = 0;
  for (const iavobj_t &o : iavobj_tbl)
    if (o.id == obj)
      cap = o.total_desc_count;
  if (n > cap) {
    printk("ERR: DSP reported %d new frames, more than the %d descriptors of obj %d", int(n), int(cap),
           int(obj));
    n = cap;
  }
  for (uint32_t i = 0; i < n; i++)
    iavobj_check_overlap(obj);
}

// The descriptor slot the DSP writes next, or null.
bits_info_t *next_slot(uint32_t obj)
{
  for (const iavobj_t &o : iavobj_tbl) {
    if (o.id != obj || !o.desc_len)
      continue;
    // desc_wp addresses the last byte already written, so the next slot starts one above it. With
    // base 0x1000 and limit 0x10ff, a desc_wp of 0x100f gives 0x1010, and 0x10ff gives 0x1100,
    // which wraps to 0x1000.
    uint32_t d = o.desc_wp + 1;
    if (d >= o.desc_limit)
      d = o.desc_base;
    return reinterpret_cast<bits_info_t *>(uintptr_t(d));
  }
  return nullptr;
}

// Both marks must match, all ones in info0 and the 24-bit end size; the type byte is ignored. A
// null slot is not an end.
bool is_end_desc(const bits_info_t *d)
{
  return d && d->info0 == 0xffffffffu && (d->size_type >> 8) == IAVOBJ_EOS_SIZE;
}

// Closes the video stream in the object: takes the DSP's end descriptor when
// it wrote one, otherwise writes one, so that the consumer sees the end.
void close_stream(uint32_t obj)
{
  if (!obj)
    return;
  bits_info_t *d = next_slot(obj);
  if (!d)
    return;
  // The DSP may have written this slot in memory, so a stale cached copy must go before the test.
  // Callers first take the remaining pictures, because the slot examined is the one right after
  // the last taken descriptor.
  inv_d_cache_region(d, sizeof *d);
  if (!is_end_desc(d)) {
    // With no free descriptor the function returns before the write, so an entry the consumer has
    // not read yet is not overwritten.
    if (iavobj_get_desc_wp(obj) == 0xffffffffu) {
      printk("ERR: no descriptor left for the end of the stream of obj %d", int(obj));
      return;
    }
    *d = {0xffffffffu, 0, DEADBEEF, IAVOBJ_EOS_SIZE << 8};
  }
  // Takes the end descriptor like a picture's, whether the DSP or the code above wrote it.
  iavobj_check_overlap(obj);
}

// A high-water check with a latch in over_thresh_flg. With a threshold of 1000, a value of 1200
// sends one message, 1500 stays silent, 900 clears the latch and 1000 sends again. The latch is
// set only after a successful send, so a failed one is tried again at the next status message. A
// threshold of 0 sends nothing.
void runout_check(uint32_t obj, iav_sync_t *s, uint32_t code)
{
  if (!s)
    return;
  uint32_t value = 0;
  if (s->runout_type == TYPE_BITS_BUF_SIZE)
    value = uint32_t(iavobj_get_unsaved_size(obj));
  else if (s->runout_type == TYPE_DESC_BUF_NUM)
    value = uint32_t(iavobj_get_avail_desc(obj));
  dsp_enc_msg_t &m = dsp_enc_msg;
  if (s->runout_param <= value && m.over_thresh_flg == 0) {
    if (s->runout_mbx > 0 && s->runout_param != 0 && send(s->runout_mbx, code, value) == 0)
      m.over_thresh_flg = 1;
  } else if (s->runout_param > value) {
    m.over_thresh_flg = 0;
  }
}

// Callers close the stream in the object first, so the end descriptor is handled before the
// message with IAV_MSG_EOS in place of a picture count goes out. The resets prepare the next
// session, whose first picture is again announced without waiting for the threshold.
void end_video_session(uint32_t obj, iav_sync_t *v)
{
  dsp_enc_msg_t &m = dsp_enc_msg;
  m.h264_pic_counter = 0;
  iav_ctx.stream_started = 0;
  if (v)
    (void)send(v->frame_mbx, IAV_MSG_FRAMES, IAV_MSG_EOS);
  (void)iav_set_flag(IAV_FLG_ENC_END);
  iav_state.last_enc_pts = 0xffffffffu;
  iav_ctx.pts_gap_count = 0;
  (void)obj;
}

// Runs the video session from pre_state, which is 0 when idle, 1 when busy and 2 when paused. New
// pictures go to the CAVLC task when it is enabled, otherwise straight into the object; the change
// to idle ends the stream once.
void video_mode(const uint8_t *e, uint32_t vobj, uint32_t new_h264, uint32_t new_jpeg, uint32_t delta_pts)
{
  dsp_enc_msg_t &m = dsp_enc_msg;
  iav_sync_t *v = iav_sync_rec(IAV_SYNC_VENC);
  // Leaving timer mode rearms its check: with timer_req at 0, a later timer message that nobody
  // requested counts as an illegal signal.
  if (iav_ctx.timer_req == 2)
    iav_ctx.timer_req = 0;
  // Entering the pause, from busy or from idle, is announced once.
  if (m.state == ENC_PAUSE_STATE && m.pre_state != 2) {
    iav_state.last_enc_pts = m.pts_value;
    (void)send(v->frame_mbx, IAV_MSG_PAUSED, 0);
    // Holds back further notices for the rest of the pause. A busy message without an error sets
    // it back to 1, so the next pause is announced again.
    m.pre_state = 2;
  }
  if ((m.state == ENC_BUSY_STATE || m.state == ENC_PAUSE_STATE) && m.error_code == 0) {
    if (m.state == ENC_BUSY_STATE)
      m.pre_state = 1;
    // The difference is unsigned, so a pts that steps back counts as a gap too: 90000 after 93000
    // gives 0xfffff448.
    if (delta_pts > PTS_GAP)
      iav_ctx.pts_gap_count += 1;
    if (cavlc_is_enabled()) {
      // The CAVLC task codes the pictures and advances the object.
      if (new_h264 + new_jpeg >= 1)
        (void)cavlc_send_msg(cavlc_task_rec.queue_id, cavlc_task_rec.pool_id, CAVLC_MODE_ENCODE,
                             new_h264 + new_jpeg, vobj);
      runout_check(vobj, v, IAV_MSG_VENC_RUNOUT);
      return;
    }
    advance(vobj, new_h264 + new_jpeg);
    // The first notice of a session does not wait for v->frames. With a threshold of 30, the first
    // picture is reported at once and later notices wait for 30.
    if (m.h264_pic_counter >= 1 && iav_ctx.stream_started == 0) {
      if (v->frame_mbx > 0 && v->frames != 0) {
        (void)send(v->frame_mbx, IAV_MSG_FRAMES, m.h264_pic_counter);
        m.h264_pic_counter = 0;
        iav_ctx.stream_started = 1;
      }
    } else {
      // The counter is cleared only after a successful send, so pictures from a failed notice are
      // included in the next: 30 unsent become 31 with one more picture.
      if (m.h264_pic_counter >= v->frames && v->frame_mbx > 0 && v->frames != 0 &&
          send(v->frame_mbx, IAV_MSG_FRAMES, m.h264_pic_counter) == 0)
        m.h264_pic_counter = 0;
      if (m.jpeg_pic_counter >= 1 && v->frame_mbx > 0 &&
          send(v->frame_mbx, IAV_MSG_JPEG_READY, m.jpeg_pic_counter) == 0)
        m.jpeg_pic_counter = 0;
    }
    runout_check(vobj, v, IAV_MSG_VENC_RUNOUT);
  }
  if (m.state == ENC_IDLE_STATE) {
    // Idle messages repeat; once pre_state is 0 the stream has been ended and must not get a
    // second end descriptor.
    if (m.pre_state == 0) {
      iav_ctx.stream_started = 0;
      return;
    }
    m.over_thresh_flg = 0;
    m.pre_state = 0;
    if (cavlc_is_enabled()) {
      // The CAVLC task codes what is left, ends the stream and tells the muxer.
      (void)cavlc_send_msg(cavlc_task_rec.queue_id, cavlc_task_rec.pool_id, CAVLC_MODE_END, 1, vobj);
      m.h264_pic_counter = 0;
      iav_ctx.stream_started = 0;
      iav_state.last_enc_pts = 0xffffffffu;
      iav_ctx.pts_gap_count = 0;
      return;
    }
    // Only what the DSP reported is published: its last pictures, then the
    // end of the stream.
    advance(vobj, new_h264 + new_jpeg);
    close_stream(vobj);
    end_video_session(vobj, v);
  }
  (void)e;
}

// Handles still capture: takes picture and thumbnail descriptors, announces new raw and encode
// picture addresses, reports finished stills, and on idle closes the stream. The idle block comes
// last so that the final pictures are reported before the end.
void rjpeg_mode(uint32_t jobj, uint32_t new_jpeg, uint32_t new_thumb)
{
  dsp_enc_msg_t &m = dsp_enc_msg;
  iav_sync_t *j = iav_sync_rec(IAV_SYNC_JENC);
  if (m.state == ENC_BUSY_STATE) {
    m.pre_state = 1;
    advance(jobj, new_jpeg + new_thumb);
    uint32_t value = 0;
    if (j->runout_type == TYPE_BITS_BUF_SIZE)
      value = uint32_t(iavobj_get_unsaved_size(jobj));
    else if (j->runout_type == TYPE_DESC_BUF_NUM)
      value = uint32_t(iavobj_get_avail_desc(jobj));
    // The same latch as in runout_check, but here a run-out type must also be set before anything
    // is sent.
    if (j->runout_type && j->runout_param <= value && m.over_thresh_flg == 0 && j->runout_mbx > 0) {
      if (j->runout_param != 0) {
        if (send(j->runout_mbx, IAV_MSG_RJPEG_RUNOUT, value) == 0) {
          printk("send IMAGE_UNSAVED_OVER_THRESHOLD");
          m.over_thresh_flg = 1;
        } else {
          printk("ERR: snd IMAGE_UNSAVED_OVER_THRESHOLD");
        }
      }
    } else if (j->runout_param > value) {
      m.over_thresh_flg = 0;
    }
  } else if (m.state == ENC_IDLE_STATE && new_jpeg + new_thumb > 0) {
    // Pictures can arrive with the idle message itself. Setting pre_state makes the idle block
    // below close the stream even if no busy message came before.
    m.pre_state = 1;
    advance(jobj, new_jpeg + new_thumb);
    // These descriptors are taken; zero counts keep the idle block from advancing over them a
    // second time.
    new_jpeg = new_thumb = 0;
  }
  if (j->runout_mbx > 0) {
    // Each raw address is announced once. raw_addr_kept changes only after a successful send, so a
    // failure is retried, and a withdrawn address resets it so that the same buffer can be
    // announced again.
    if (m.raw_pic_addr != arm_addr(DEADBEEF) && m.raw_pic_addr != DEADBEEF &&
        m.raw_pic_addr != iav_state.raw_addr_kept) {
      if (send(j->runout_mbx, IAV_MSG_RAW_ADDR, 0) == 0) {
        printk("send raw_addr_ready_msg, time = %d, addr = %X", int(iav_systime()), unsigned(m.raw_pic_addr));
        iav_state.raw_addr_kept = m.raw_pic_addr;
      } else {
        printk("ERR: snd msg in jpeg encode mode");
      }
    } else if (m.raw_pic_addr == DEADBEEF || m.raw_pic_addr == arm_addr(DEADBEEF)) {
      iav_state.raw_addr_kept = DEADBEEF;
    }
    if (m.encode_y_pic_addr != arm_addr(DEADBEEF) && m.encode_y_pic_addr != DEADBEEF &&
        m.encode_y_pic_addr != iav_state.yuv_addr_kept) {
      if (send(j->runout_mbx, IAV_MSG_YUV_ADDR, 0) == 0) {
        printk("send yuv_enc_addr_ready_msg, time = %d", int(iav_systime()));
        iav_state.yuv_addr_kept = m.encode_y_pic_addr;
      } else {
        printk("ERR: snd msg in jpeg encode mode");
      }
    } else if (m.encode_y_pic_addr == DEADBEEF || m.encode_y_pic_addr == arm_addr(DEADBEEF)) {
      iav_state.yuv_addr_kept = DEADBEEF;
    }
  }
  // While busy the bound threshold applies, and 0 turns the notice off. In other states one still
  // is enough, so a remainder below the threshold is reported before the session ends.
  uint32_t thres = m.state == ENC_BUSY_STATE ? j->frames : 1;
  if (m.total_still_pic_counter >= thres && thres != 0 && (j->frame_mbx > 0 || j->runout_mbx > 0)) {
    if (send(j->frame_mbx, IAV_MSG_JPEG_READY, m.total_still_pic_counter) == 0) {
      printk("send IMAGE_DATA_READY at BUSY");
      printk("jpeg_pic_counter = %d", int(m.jpeg_pic_counter));
      printk("thumb_pic_counter = %d", int(m.thumb_pic_counter));
      // total_still_pic_counter needs no reset here, because the next status message rebuilds it
      // as the sum of these two.
      m.jpeg_pic_counter = m.thumb_pic_counter = 0;
    } else {
      printk("ERR: snd IMAGE_DATA_READY at BUSY");
    }
    if (send(j->runout_mbx, IAV_MSG_JPEG_DATA, m.total_still_pic_counter) == 0)
      printk("send JPEG_IMAGE_DATA_READY at BUSY");
    else
      printk("ERR: snd JPEG_IMAGE_DATA_READY at BUSY");
  }
  if (m.state == ENC_IDLE_STATE && m.pre_state) {
    // Lets the status handler recognise the next still session and restart its counters.
    iav_ctx.stream_started = 0;
    printk("ENC_IDLE_STATE");
    m.pre_state = 0;
    advance(jobj, new_jpeg + new_thumb);
    // Closing before the EOS message lets the consumer find the end descriptor when it is told of
    // the end.
    close_stream(jobj);
    m.jpeg_pic_counter = m.thumb_pic_counter = m.total_still_pic_counter = 0;
    if (send(j->frame_mbx, IAV_MSG_JPEG_READY, IAV_MSG_EOS) == 0)
      printk("send IMAGE_DATA_READY (EOS)");
    else
      printk("ERR: snd IMAGE_DATA_READY (EOS)");
    if (send(j->runout_mbx, IAV_MSG_RJPEG_DONE, 0) != 0)
      printk("ERR: snd RJPEG_SESSION_COMPLETE");
  }
}

// An MJPEG run, or a raw capture (the raw pictures into the object of slot
// 10, with no run-out watch): the pictures notified to the JPEG binding's
// queue, whose frame threshold the raw object shares.
void picture_run_mode(uint32_t obj, uint32_t new_pics, bool watch_runout)
{
  dsp_enc_msg_t &m = dsp_enc_msg;
  iav_sync_t *j = iav_sync_rec(IAV_SYNC_JENC);
  if (m.state == ENC_BUSY_STATE) {
    m.pre_state = 1;
    advance(obj, new_pics);
    // The short-circuit order matters: nothing is sent below the threshold, and the counter
    // survives a failed send.
    if (m.jpeg_pic_counter >= j->frames && j->frames != 0 && j->frame_mbx > 0 &&
        send(j->frame_mbx, IAV_MSG_MJPEG_FRAMES, m.jpeg_pic_counter) == 0)
      m.jpeg_pic_counter = 0;
    if (watch_runout)
      runout_check(obj, j, IAV_MSG_MJPEG_RUNOUT);
  } else if (m.state == ENC_IDLE_STATE && m.pre_state) {
    // Cleared so that repeated idle messages do not close the stream again.
    m.pre_state = 0;
    advance(obj, new_pics);
    close_stream(obj);
    m.jpeg_pic_counter = 0;
    (void)send(j->frame_mbx, IAV_MSG_MJPEG_FRAMES, IAV_MSG_EOS);
    (void)iav_set_flag(IAV_FLG_ENC_END);
  }
}

// timer_req tells the cases apart: 1 is a requested switch, which sets the event flag; 0 is one
// the DSP made by itself, which ends any running stream and reports an illegal signal; 2 marks the
// switch as handled, so later timer messages do neither.
void timer_mode(uint32_t vobj)
{
  dsp_enc_msg_t &m = dsp_enc_msg;
  if (iav_ctx.timer_req == 1 && m.error_code == 0 && dsp_ctl.event_flag > 0)
    (void)set_flg(dsp_ctl.event_flag, DSP_FLG_TIMER_MODE);
  if (iav_ctx.timer_req == 0) {
    printk("Illegal signal detected by DSP. Enter TIMER_MODE automatically.");
    if (iav_ctx.stream_started) {
      m.over_thresh_flg = 0;
      m.pre_state = 0;
      // Descriptors the DSP wrote and the handler has not taken yet.
      while (vobj) {
        // Each iavobj_check_overlap call moves desc_wp, so this looks at a new slot every time.
        // Size 0 means not written yet, and an end descriptor is left for close_stream to take.
        bits_info_t *d = next_slot(vobj);
        if (!d || (d->size_type >> 8) == 0 || is_end_desc(d) || iavobj_get_desc_wp(vobj) == 0xffffffffu)
          break;
        iavobj_check_overlap(vobj);
      }
      close_stream(vobj);
      end_video_session(vobj, iav_sync_rec(IAV_SYNC_VENC));
    }
    (void)send(iav_ctx.illegal_sig_mbx, IAV_MSG_ILLEGAL_SIGNAL, 0);
  }
  iav_ctx.timer_req = 2;
}

}  // namespace

// Copies one DSP result entry into dsp_enc_msg, turns its running totals into counts of new
// pictures, and hands these to the function for the reported mode. Counters and addresses must be
// up to date before that call, since the mode functions read them from dsp_enc_msg.
void iav_enc_status_handler(uint32_t vobj, uint32_t jobj)
{
  const uint8_t *e = reinterpret_cast<const uint8_t *>(uintptr_t(dsp_result_queue.read_pos));
  inv_d_cache_region(const_cast<uint8_t *>(e), DSP_RESULT_ENTRY_SIZE);
  dsp_enc_msg_t &m = dsp_enc_msg;
  uint32_t pts = get_le32(e + ENC_RES_PTS);
  // Must be computed before the locked block replaces pts_value.
  uint32_t delta_pts = pts - m.pts_value;
  {
    cpu_lock_guard lock;
    m.pts_value = pts;
    m.fade_in_out_gain = get_le32(e + ENC_RES_FADE);
    m.encode_op_mode = uint8_t(get_le32(e + ENC_RES_OP_MODE));
    m.state = e[ENC_RES_STATE];
    m.capture_state = e[ENC_RES_CAP_STATE];
    m.num_cmds = get_le32(e + ENC_RES_NUM_CMDS);
    m.error_code = get_le32(e + ENC_RES_ERROR);
  }
  // Takes two messages: the first moves the trigger from 1 to 2, the next arms the audio input.
  // Testing 2 first keeps both steps from happening in one call.
  if (iav_ctx.av_trigger == 2) {
    audio_i2s_rx_arm();
    iav_ctx.av_trigger = 0;
  } else if (iav_ctx.av_trigger == 1) {
    iav_ctx.av_trigger = 2;
  }
  uint32_t total = get_le32(e + ENC_RES_TOTAL_H264);
  if (total == 0)
    m.total_pic_encoded_h264_mode = m.h264_pic_counter = 0;
  uint32_t new_h264 = new_pictures(total, m.total_pic_encoded_h264_mode);
  m.h264_pic_counter += new_h264;
  m.total_pic_encoded_h264_mode = total;

  // Detects the start of a still session. The stored totals are zeroed before the new ones are
  // read, so stills already in this message count as new: a total of 1 gives one picture. It needs
  // the old prev_op_mode, so it must stay above the assignment that follows.
  if (iav_ctx.stream_started == 0 && m.encode_op_mode == RJPEG_MODE &&
      (m.prev_op_mode == VIDEO_MODE || m.prev_op_mode == TIMER_MODE || m.state == ENC_BUSY_STATE)) {
    iav_ctx.stream_started = 1;
    m.total_still_pic_counter = m.total_pic_encoded_jpeg_mode = m.jpeg_pic_counter = 0;
    m.total_thumbnail_encoded_jpeg_mode = m.thumb_pic_counter = 0;
    iav_state.raw_addr_kept = iav_state.yuv_addr_kept = DEADBEEF;
  }
  m.prev_op_mode = m.encode_op_mode;
  uint32_t jtotal = get_le32(e + ENC_RES_TOTAL_JPEG);
  if (jtotal == 0)
    m.total_pic_encoded_jpeg_mode = m.jpeg_pic_counter = 0;
  uint32_t new_jpeg = new_pictures(jtotal, m.total_pic_encoded_jpeg_mode);
  m.jpeg_pic_counter += new_jpeg;
  m.total_pic_encoded_jpeg_mode = jtotal;
  uint32_t ttotal = get_le32(e + ENC_RES_TOTAL_THUMB);
  uint32_t new_thumb = new_pictures(ttotal, m.total_thumbnail_encoded_jpeg_mode);
  m.thumb_pic_counter += new_thumb;
  m.total_thumbnail_encoded_jpeg_mode = ttotal;
  m.total_still_pic_counter = m.jpeg_pic_counter + m.thumb_pic_counter;

  {
    cpu_lock_guard lock;
    m.raw_pic_addr = arm_addr(get_le32(e + ENC_RES_RAW_ADDR));
    // The raw picture stays readable after the DSP withdraws its address.
    bool raw = m.raw_pic_addr != DEADBEEF && m.raw_pic_addr != arm_addr(DEADBEEF) && m.raw_pic_addr != 0;
    m.raw_pic_pitch = get_le32(e + ENC_RES_RAW_PITCH);
    m.raw_pic_width = get_le32(e + ENC_RES_RAW_W);
    m.raw_pic_height = get_le32(e + ENC_RES_RAW_H);
    if (raw)
      iav_last_raw_pic = {m.raw_pic_addr, m.raw_pic_pitch, m.raw_pic_width, m.raw_pic_height};
    m.thumbnail_pic_y_addr = arm_addr(get_le32(e + ENC_RES_THUMB_Y));
    m.thumbnail_pic_uv_addr = arm_addr(get_le32(e + ENC_RES_THUMB_UV));
    m.thumbnail_pic_y_pitch = get_le32(e + ENC_RES_THUMB_PITCH);
    m.encode_y_pic_addr = arm_addr(get_le32(e + ENC_RES_ENC_Y));
    m.encode_uv_pic_addr = arm_addr(get_le32(e + ENC_RES_ENC_UV));
    // A still's encode picture stays readable after the DSP withdraws it.
    m.encode_yuv_pitch = get_le32(e + ENC_RES_ENC_PITCH);
    // Zero becomes 0xc0000000 in arm_addr, which is why the test is against arm_addr(0).
    if (m.encode_op_mode == RJPEG_MODE && m.encode_y_pic_addr != DEADBEEF &&
        m.encode_y_pic_addr != arm_addr(0)) {
      iav_last_still_enc_pic = {m.encode_y_pic_addr, m.encode_uv_pic_addr};
      iav_last_still_enc_pitch = m.encode_yuv_pitch;
    }
    m.preview_y_pic_addr = arm_addr(get_le32(e + ENC_RES_PREV_Y));
    m.preview_uv_pic_addr = arm_addr(get_le32(e + ENC_RES_PREV_UV));
    m.preview_yuv_pitch = get_le32(e + ENC_RES_PREV_PITCH);
  }
  uint32_t aaa = get_le32(e + ENC_RES_AAA_FIFO);
  if (aaa != DEADBEEF) {
    // The buffer published is the previous one, not the one just reported. Its cached lines are
    // dropped before latest_aaa_addr is set, so a reader of that address gets the DSP's data.
    if (m.aaa_data_fifo)
      inv_d_cache_region(reinterpret_cast<void *>(uintptr_t(m.aaa_data_fifo)), 0xa00);
    {
      cpu_lock_guard lock;
      iav_ctx.latest_aaa_addr = m.aaa_data_fifo;
    }
    m.aaa_data_fifo = arm_addr(aaa);
    m.aaa_data_size = get_le32(e + ENC_RES_AAA_SIZE);
  } else if (m.aaa_data_fifo) {
    // No new buffer was reported: the current one is only invalidated again and latest_aaa_addr
    // stays as it is.
    inv_d_cache_region(reinterpret_cast<void *>(uintptr_t(m.aaa_data_fifo)), 0xa00);
  }

  switch (m.encode_op_mode) {
  case VIDEO_MODE: video_mode(e, vobj, new_h264, new_jpeg, delta_pts); break;
  case RJPEG_MODE: rjpeg_mode(jobj, new_jpeg, new_thumb); break;
  case MJPEG_MODE: picture_run_mode(jobj, new_jpeg, true); break;
  case TIMER_MODE: timer_mode(vobj); break;
  case RAW_MODE: picture_run_mode(iav_slot_obj(IAV_SLOT_RAW), new_jpeg, false); break;
  default: break;
  }
  // Reached for unknown modes too, so such an entry cannot hold up the queue.
  iav_advance_read_pos();
}

// Ends the video stream without a status message from the DSP: writes the end descriptor itself if
// one is free, resets the session state and sends EOS to the video queue.
void iav_check_enc_busy(void)
{
  printk("detect ENC_BUSY_STATE");
  uint32_t vobj = iav_ctx.slot_obj[IAV_CTX_VENC];
  if (vobj && iavobj_get_desc_wp(vobj) != 0xffffffffu) {
    bits_info_t *d = next_slot(vobj);
    if (d) {
      *d = {0xffffffffu, 0, DEADBEEF, IAVOBJ_EOS_SIZE << 8};
      iavobj_check_overlap(vobj);
    }
  }
  dsp_enc_msg.h264_pic_counter = 0;
  // With the stored total at 0, the next message's total counts in full as new pictures.
  dsp_enc_msg.total_pic_encoded_h264_mode = 0;
  iav_ctx.stream_started = 0;
  // An idle message that follows finds pre_state 0 and does not end the stream a second time.
  dsp_enc_msg.pre_state = 0;
  iav_state.last_enc_pts = 0xffffffffu;
  iav_sync_t *v = iav_sync_rec(IAV_SYNC_VENC);
  if (v->frame_mbx > 0)
    (void)send(v->frame_mbx, IAV_MSG_FRAMES, IAV_MSG_EOS);
}
