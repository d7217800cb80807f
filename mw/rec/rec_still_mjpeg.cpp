// The Motion-JPEG movie on a movie context: the DSP's MJPEG pictures go
// into one file per notification batch through the movie's muxer, each
// batch's file closed and the next one named and opened, until the end of
// the stream ends the recording.
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/mw_dmf.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "mw/rec/movie_mux_int.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_still.h"

namespace {

constexpr uint32_t FRAME_CLASS_PICTURE = 2;  // the frame class of JPEG pictures
constexpr uint32_t RESERVE_KB = 1024;

void post_stm(const mmgr_movie_ctx_t *m, uint32_t code)
{
  (void)stm_post_msg(code, 0, m->rec ? m->rec->head.owner : 0);
}

void free_handle(mmgr_ctx_t *c)
{
  if (c->handle) {
    (void)fmt_release_format_context(c->handle);
    c->handle = nullptr;
  }
}

// Every descriptor of an object up to its end of stream removed, its
// notifications unbound, the object deleted.
void discard_object(uint32_t obj)
{
  if (obj == 0)
    return;
  for (uint32_t i = 0; i < MMGR_IMAGE_DESC_MAX; i++) {
    bits_info_t *d = iavobj_peek_next_frame(obj, 1);
    if (d == nullptr || (d->size_type >> 8) == 0)
      break;
    bool eos = (d->size_type >> 8) == IAVOBJ_EOS_SIZE;
    (void)iavobj_remove_next_frame(obj);
    if (eos)
      break;
  }
  (void)iavobj_clear_frame_thres(obj);
  (void)iavobj_clear_mem_runout(obj);
  (void)iavobj_delete(obj);
}

// The end of the recording, after its end of stream, a failure or a
// naming failure: the objects, the stream, the handle and the context
// given back; the recorder told.
uint32_t mmgr_mjpeg_close(mmgr_ctx_t *c, mmgr_movie_ctx_t *m, uint32_t result, bool drop_empty)
{
  mmgr_disarm_monitors(m);
  bool empty = false;
  if (drop_empty && !m->closed && m->fmt.stream_ops && m->fmt.stream_ops->getpos && m->fmt.stream)
    empty = m->fmt.stream_ops->getpos(m->fmt.stream) == 0;
  if (!m->closed)
    (void)mmgr_close_file(c, m, 1);
  if (empty && m->is_file && m->fmt.file_name[0])
    (void)VXP_dmf_del_file(2, int32_t(uintptr_t(m->fmt.file_name)));
  discard_object(m->fmt.video_bits);
  m->fmt.video_bits = 0;
  if (m->fmt.audio_bits) {
    discard_object(m->fmt.audio_bits);
    m->fmt.audio_bits = 0;
  }
  if (m->fmt.stream_ops && m->fmt.stream_ops->func)
    (void)m->fmt.stream_ops->func(MW_STREAM_WAIT_CLOSED, uint32_t(uintptr_t(m->fmt.file_name)));
  if (m->fmt.stream) {
    (void)mw_stream_ctx_release(m->fmt.stream);
    m->fmt.stream = nullptr;
  }
  free_handle(c);
  mmgr_inst_flag(m, MMGR_INST_MJPEG_DONE);
  (void)recorder_set_flags(MMGR_GATE_PRI);
  if (m->is_file)
    post_stm(m, MMGR_STM_MJPEG_DONE);
  if (m->rec)
    m->rec->recording = 0;
  c->state = 0;
  (void)rel_movie_context(m->pool, c);
  (void)mw_call_event_cb(MMGR_EVT_STILL_WRITTEN);
  return result;
}

// Storage for the next file: the first picture's size and the reserve. 0,
// or the result word of the refusal.
uint32_t check_space(mmgr_movie_ctx_t *m)
{
  if (!m->is_file)
    return 0;
  uint32_t free_kb = rec_get_free_space();
  if (free_kb == 0) {
    printk("MMGR: No storage present");
    return MMGR_RES_STREAM;
  }
  bits_info_t *d = iavobj_peek_next_frame(m->fmt.video_bits, 1);
  uint32_t size = d && (d->size_type >> 8) != IAVOBJ_EOS_SIZE ? d->size_type >> 8 : 0;
  if (free_kb < (size >> 10) + RESERVE_KB) {
    printk("encoded jpeg size > freespace!");
    return MMGR_RES_STREAM;
  }
  return 0;
}

// Names and opens the next file: 0, or the result word after the clean-up.
uint32_t next_file(mmgr_ctx_t *c, mmgr_movie_ctx_t *m)
{
  uint32_t r = check_space(m);
  if (r != 0)
    return mmgr_mjpeg_close(c, m, r, false);
  if (mmgr_name_file(m, false) < 0)
    return mmgr_mjpeg_close(c, m, MMGR_RES_NAME, false);
  if (mmgr_open_muxer(c, m) < 0) {
    m->closed = 1;
    return mmgr_mjpeg_close(c, m, MMGR_RES_FORMAT, false);
  }
  return 0;
}

// The first notification: the format, the handle, the sink, the first file.
uint32_t open_movie(mmgr_ctx_t *c, mmgr_movie_ctx_t *m)
{
  c->state = 2;
  m->closed = 1;
  mmgr_inst_flag(m, MMGR_INST_MJPEG_STARTED);
  if (mw_fmt_get_table(m->fmt_id, &c->fmt_ops) != 0 || c->fmt_ops == nullptr ||
      (c->handle = fmt_alloc_format_context()) == nullptr) {
    printk("MMGR: no format %d", int(m->fmt_id));
    return mmgr_mjpeg_close(c, m, MMGR_RES_FORMAT, false);
  }
  c->handle->kind = MMGR_KIND_MOVIE;
  c->handle->context = &m->fmt;
  if (mw_stream_get_ops(m->sink_id, &m->fmt.stream_ops) != 0 || m->fmt.stream_ops == nullptr ||
      (m->fmt.stream = mw_stream_ctx_get()) == nullptr) {
    printk("MMGR: no stream %d", int(m->sink_id));
    return mmgr_mjpeg_close(c, m, MMGR_RES_STREAM, false);
  }
  m->fmt.muxer_number = FRAME_CLASS_PICTURE;
  uint32_t r = next_file(c, m);
  if (r != 0)
    return r;
  if (m->rec)
    m->rec->recording = 1;
  mmgr_arm_monitors(c, m);
  bits_info_t *d = iavobj_peek_next_frame(m->fmt.video_bits, 1);
  if (d && (d->size_type >> 8) != IAVOBJ_EOS_SIZE)
    m->fmt.video_dts = d->info1;
  return 0;
}

// The end of the stream is the next picture: every one before it was
// taken. (A muxer that skips the end descriptor of a picture stream answers
// that it waits for frames.)
bool stream_ended(uint32_t obj)
{
  for (uint32_t i = 1; i <= MMGR_IMAGE_DESC_MAX; i++) {
    bits_info_t *d = iavobj_peek_next_frame(obj, i);
    if (d == nullptr || (d->size_type >> 8) == 0)
      return false;
    if ((d->size_type >> 8) == IAVOBJ_EOS_SIZE)
      return true;
    if (d->info1 != FMT_FRAME_TAKEN)
      return false;
  }
  return false;
}

}  // namespace

uint32_t mmgr_mjpeg_movie(uint32_t frames, mmgr_ctx_t *c)
{
  auto *m = static_cast<mmgr_movie_ctx_t *>(c->kind_ctx);
  if (c->state == 1) {
    uint32_t r = open_movie(c, m);
    if (r != 0)
      return r;
  } else if (c->state == 4) {
    c->state = 2;
    bits_info_t *d = iavobj_peek_next_frame(m->fmt.video_bits, 1);
    if (d && (d->size_type >> 8) != IAVOBJ_EOS_SIZE)
      m->fmt.video_dts = d->info1;
  } else if (c->state != 2) {
    return 0;
  }
  (void)mw_call_event_cb(MMGR_EVT_STILL_WRITING);
  int rc = c->fmt_ops->process(c->handle, FMT_OP_FORWARD, frames, 0);
  if (rc != -1 && stream_ended(m->fmt.video_bits))
    rc = -6;
  if (rc == -6 || rc == -1)
    return mmgr_mjpeg_close(c, m, rc == -6 ? 0 : MMGR_RES_PROCESS, true);
  // The batch's file is complete: the next batch goes into a new one.
  if (!m->is_file)
    return 0;
  if (mmgr_close_file(c, m, 1) < 0)
    printk("MMGR: closing the MJPEG file failed");
  if (m->fmt.stream_ops->func)
    (void)m->fmt.stream_ops->func(MW_STREAM_WAIT_CLOSED, uint32_t(uintptr_t(m->fmt.file_name)));
  return next_file(c, m);
}
