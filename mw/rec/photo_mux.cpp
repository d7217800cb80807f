// The photo mux ("PHOTOMMGR"): the photo recorder's image context, its
// format handle and stream prepared once when the capture is set up, each
// picture written into a file of its own after the card, free-space and
// buffer checks, and the estimates of the next picture kept in the photo
// instance.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/still/fmt_still.h"
#include "mw/mw_dmf.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_photo.h"
#include "mw/rec/rec_still_int.h"
#include "platform/kernel/itron.h"

using namespace stillmux;

namespace {

// The photo instance of a context; null for another recorder's context.
rec_photo_inst_t *photo_of(const mmgr_image_ctx_t *m)
{
  rec_photo_inst_t *p = m->rec ? rec_photo_get(m->rec->head.index) : nullptr;
  return p && p->rec == m->rec ? p : nullptr;
}
bool in_sequence(void) { return rec_mgr_data.still_burst != 0; }

// Room left in the bits buffer once the unsaved bytes are written.
uint32_t room_left(const mmgr_image_ctx_t *m)
{
  int32_t unsaved = iavobj_get_unsaved_size(m->bits_obj);
  uint32_t room = m->bits_end - m->bits_base;
  return unsaved > 0 && uint32_t(unsaved) < room ? room - uint32_t(unsaved) : unsaved > 0 ? 0 : room;
}

// The end of a capture after its last picture or its end of stream: the
// stream and the handle given back, the gate given, the context released.
// The JPEG object is the photo recorder's, kept from preview to idle.
void end_capture(mmgr_ctx_t *c)
{
  mmgr_image_ctx_t *m = img(c);
  bool silent = c->silent;
  if (m->fmt.stream)
    wait_free(m, "photommgr_jpeg_write");
  if (!silent)
    inst_flag(m, MMGR_INST_PIC_DONE);
  (void)recorder_set_flags(MMGR_GATE_PRI);
  c->state = 0;
  release(c);
}

// One picture into its own file: 0, or a result word (the capture flushed).
uint32_t write_one(mmgr_ctx_t *c, mmgr_image_ctx_t *m)
{
  const uint16_t *mode = MODE_W;
  if (name_picture(m, &mode) != 0) {
    printk("PHOTOMMGR: DMF create fail");
    photommgr_flush(c);
    return MMGR_RES_NAME;
  }
  if (m->fmt.stream_ops->open(m->fmt.stream, m->fmt.file_name, mode) < 0) {
    printk("PHOTOMMGR: stream open fail");
    remove_file(m);
    photommgr_flush(c);
    return MMGR_RES_STREAM;
  }
  still_fields(m, 0);
  int prc = -1;
  if (c->fmt_ops->open(c->handle) < 0) {
    printk("PHOTOMMGR: format open fail");
  } else {
    uint32_t pmode = m->mode == MMGR_CAP_JPEG_THUMB ? EXIFMUX_MODE_THUMB : EXIFMUX_MODE_MAIN;
    prc = c->fmt_ops->process(c->handle, pmode, 0, 0);
    rec_photo_inst_t *p = photo_of(m);
    if (p)
      p->room_left = room_left(m);
    bits_info_t *n = iavobj_peek_next_frame(m->bits_obj, 1);
    uint32_t next = is_empty(n) ? 0 : size_of(n);
    printk("PHOTOMMGR: peek_size = 0x%x  %d", unsigned(next), int(next));
    // An end of stream behind the picture goes with it.
    if (is_eos(n))
      (void)iavobj_remove_next_frame(m->bits_obj);
    if (c->fmt_ops->close(c->handle) < 0)
      printk("PHOTOMMGR: format close fail");
  }
  if (m->fmt.stream->inst && m->fmt.stream_ops->close(m->fmt.stream) < 0)
    printk("PHOTOMMGR: stream close fail");
  if (prc < 0) {
    remove_file(m);
    photommgr_flush(c);
    return MMGR_RES_FORMAT;
  }
  if (m->left)
    m->left--;
  return 0;
}

// The checks of modes 0 and 2 before a picture is written: 0, or the
// capture flushed and a result word.
uint32_t check_room(mmgr_ctx_t *c, mmgr_image_ctx_t *m)
{
  bool with_thumb = m->mode == MMGR_CAP_JPEG_THUMB;
  uint32_t total = picture_bytes(c, m, with_thumb);
  uint32_t free_kb = 0;
  if (m->is_file) {
    free_kb = rec_get_free_space();
    if (free_kb == 0) {
      printk("PHOTOMMGR: No card present");
      photommgr_flush(c);
      return MMGR_RES_STORAGE;
    }
    printk("total size %d", int(total));
    if (free_kb < total / 1024 + FREE_RESERVE_KB) {
      printk("PHOTOMMGR: encoded jpeg size > freespace!");
      bool silent = c->silent;
      rec_av_ctx_t *rec = m->rec;
      photommgr_flush(c);
      if (!silent)
        (void)stm_post_msg(MMGR_STM_NO_SPACE, 0, rec ? rec->head.owner : 0);
      return MMGR_RES_STORAGE;
    }
  }
  if (with_thumb && total > m->bits_end - m->bits_base) {
    printk(" PHOTOMMGR: Bitstream buffer %d < Picture size %d!", int(m->bits_end - m->bits_base), int(total));
    photommgr_flush(c);
    return MMGR_RES_PROCESS;
  }
  rec_photo_inst_t *p = photo_of(m);
  if (p) {
    p->next_size = total / 4 * 5;
    p->room_left = room_left(m);
  }
  return 0;
}

uint32_t picture_ready(uint32_t frames, mmgr_ctx_t *c)
{
  mmgr_image_ctx_t *m = img(c);
  uint32_t r = check_room(c, m);
  if (r != 0)
    return r;
  bool silent = c->silent;
  rec_av_ctx_t *rec = m->rec;
  bool single = m->left == 1 && !in_sequence() && !silent;
  if (m->mode != MMGR_CAP_JPEG && single)
    (void)stm_post_msg(MMGR_STM_STILL_DONE, 0, rec ? rec->head.owner : 0);
  r = photommgr_jpeg_write(frames, c);
  // The context may be released by now: only the copies are read.
  if (m->mode == MMGR_CAP_JPEG && r == 0 && !in_sequence() && !silent && c->kind != MMGR_KIND_IMAGE)
    (void)stm_post_msg(MMGR_STM_STILL_DONE, 0, rec ? rec->head.owner : 0);
  return r;
}

}  // namespace

int mmgr_init_pure_photo(const mmgr_image_req_t *req)
{
  rec_photo_inst_t *p = rec_photo_get(req->instance);
  mmgr_image_ctx_t *m = p ? mmgr_image_setup(p->rec, req) : nullptr;
  if (m == nullptr) {
    printk("mmgr_init_pure_photo: unable to get context");
    return -1;
  }
  m->piv_marker = 0;
  mmgr_ctx_t *c = m->owner;
  if (take_format(c, m) != 0) {
    printk("mmgr_init_pure_photo: unable to get context");
    release(c);
    return -1;
  }
  return 0;
}

uint32_t photommgr_jpeg_write(uint32_t frames, mmgr_ctx_t *c)
{
  mmgr_image_ctx_t *m = img(c);
  if (c->state == 1) {
    if (!c->silent)
      inst_flag(m, MMGR_INST_PIC_STARTED);
    c->state = 2;
  }
  rec_photo_inst_t *p = photo_of(m);
  for (;;) {
    bits_info_t *a = iavobj_peek_next_frame(m->bits_obj, 1);
    if ((is_empty(a) && frames == MMGR_FRAMES_ALL) || is_eos(a)) {
      end_capture(c);
      break;
    }
    // The picture and, in mode 0, its thumbnail.
    if (is_empty(a) || (m->mode == MMGR_CAP_JPEG_THUMB && is_empty(iavobj_peek_next_frame(m->bits_obj, 2))))
      return 0;
    uint32_t r = write_one(c, m);
    if (r != 0)
      return r;
    if (m->left == 0) {
      end_capture(c);
      app_event(MMGR_EVT_STILL_WRITTEN);
      break;
    }
  }
  if (p && !in_sequence())
    p->next_size = p->room_left = 0;
  return 0;
}

void photommgr_flush(mmgr_ctx_t *c)
{
  mmgr_image_ctx_t *m = img(c);
  uint32_t t0 = now_ms();
  if (c->state == 1 && !c->silent)
    inst_flag(m, MMGR_INST_PIC_STARTED);
  uint32_t limit = (m->left ? m->left : 1) * FLUSH_MS_PER_PICTURE;
  while (m->bits_obj && now_ms() - t0 <= limit) {
    bits_info_t *d = iavobj_peek_next_frame(m->bits_obj, 1);
    if (is_eos(d)) {
      printk("PHOTOMMGR: get EOS frame");
      (void)iavobj_remove_next_frame(m->bits_obj);
      break;
    }
    if (is_empty(d)) {
      (void)mw_wait_vdsp_events(1, 100);
      continue;
    }
    printk("PHOTOMMGR: size=%x %x %x", unsigned(size_of(d)), unsigned(d->info0),
           unsigned(d->size_type & 0xffu));
    (void)iavobj_remove_next_frame(m->bits_obj);
  }
  bool silent = c->silent;
  rec_av_ctx_t *rec = m->rec;
  if (m->fmt.stream)
    wait_free(m, "photommgr_flush");
  (void)recorder_set_flags(MMGR_GATE_PRI);
  c->state = 0;
  if (!silent) {
    (void)stm_post_msg(MMGR_STM_STILL_DONE, 0, rec ? rec->head.owner : 0);
    inst_flag(m, MMGR_INST_PIC_DONE);
  }
  release(c);
  app_event(MMGR_EVT_STILL_WRITTEN);
}

int recmux_photo_func(uint32_t code, uint32_t param, mmgr_entry *e)
{
  mmgr_ctx_t *c = e ? e->ctx : nullptr;
  if (c == nullptr || c->kind != MMGR_KIND_IMAGE || c->kind_ctx == nullptr)
    return 0;
  mmgr_image_ctx_t *m = img(c);
  if (code == MMGR_IMAGE_ARM) {
    if (c->state == 0) {
      c->pending = code;
      c->state = 1;
    }
    return 0;
  }
  if (code != MMGR_IMAGE_READY) {
    printk("No such command recmux_photo_func");
    return 0;
  }
  if (c->state == 0)
    return 0;
  if (param == MMGR_FRAMES_ALL) {
    if (!c->silent) {
      post_stm(m, MMGR_STM_STILL_DONE, 0);
      inst_flag(m, MMGR_INST_PIC_DONE);
    }
    // The end of the DSP's capture: whatever it left is written, then the
    // context goes, so that a capture that ended early does not hold it.
    return m->mode == MMGR_CAP_RAW || m->mode == MMGR_CAP_SIGNAL_LOSS ? 0
                                                                      : int(photommgr_jpeg_write(param, c));
  }
  switch (m->mode) {
  case MMGR_CAP_RAW: return int(raw_ready(c));
  case MMGR_CAP_SIGNAL_LOSS:
    printk("MMGR_IMAGE_SIGNAL_FCTL");
    (void)recorder_set_flags(MMGR_GATE_PRI);
    c->state = 0;
    release(c);
    return 0;
  default: return int(picture_ready(param, c));
  }
}
