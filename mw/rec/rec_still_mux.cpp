// The image messages of the movie handler: a capture's start codes, the
// JPEG pictures written each into its own file through a still format
// (with the free-space and buffer checks first), the picture in video, the
// MJPEG stills, the raw capture handed to the recorder library and the
// flush that discards a capture. Every end gives back the stream, the
// handle, the gate the start code took and the context.
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/cmd/mw_cmd_edt.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/edtmgr/edtmgr.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/still/fmt_still.h"
#include "mw/mw_dmf.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_still.h"
#include "mw/rec/rec_still_int.h"
#include "platform/kernel/itron.h"

namespace stillmux {

const uint16_t MODE_W[] = {'w', 0};
const uint16_t MODE_A[] = {'a', 0};
const uint16_t MODE_RW[] = {'r', '+', 0};
// The companion kind of a movie's thumbnail or data file.
constexpr int32_t COR_KIND_COMPANION = 6;


uint32_t now_ms()
{
  uint32_t ms = 0;
  (void)mw_time_ms(&ms);
  return ms;
}


void inst_flag(const mmgr_image_ctx_t *m, uint32_t bits)
{
  if (m->rec && m->rec->head.flag_id > 0)
    (void)set_flg(m->rec->head.flag_id, bits);
}
void post_stm(const mmgr_image_ctx_t *m, uint32_t code, uint32_t param)
{
  (void)stm_post_msg(code, param, m->rec ? m->rec->head.owner : 0);
}
void app_event(uint32_t word) { (void)mw_call_event_cb(word); }

void free_handle(mmgr_ctx_t *c)
{
  if (c->handle) {
    (void)fmt_release_format_context(c->handle);
    c->handle = nullptr;
  }
}

void drop_stream(mmgr_image_ctx_t *m)
{
  if (m->fmt.stream) {
    (void)mw_stream_ctx_release(m->fmt.stream);
    m->fmt.stream = nullptr;
  }
}

void release(mmgr_ctx_t *c)
{
  mmgr_image_ctx_t *m = img(c);
  drop_stream(m);
  free_handle(c);
  c->state = 0;
  (void)rel_image_context(m->pool, c);
}

void delete_object(mmgr_image_ctx_t *m)
{
  if (m->bits_obj) {
    (void)iavobj_clear_frame_thres(m->bits_obj);
    (void)iavobj_clear_mem_runout(m->bits_obj);
    (void)iavobj_delete(m->bits_obj);
    m->bits_obj = 0;
  }
}

// The format table and a handle on the image context, then a stream
// context for the sink: 0, or -1 with nothing kept.
int take_format(mmgr_ctx_t *c, mmgr_image_ctx_t *m)
{
  if (mw_fmt_get_table(m->fmt_id, &c->fmt_ops) != 0 || c->fmt_ops == nullptr) {
    printk("MMGR: no format %d", int(m->fmt_id));
    return -1;
  }
  c->handle = fmt_alloc_format_context();
  if (c->handle == nullptr)
    return -1;
  c->handle->kind = MMGR_KIND_IMAGE;
  c->handle->context = &m->fmt;
  m->fmt.kind = MMGR_KIND_IMAGE;
  if (mw_stream_get_ops(m->sink_id, &m->fmt.stream_ops) != 0 || m->fmt.stream_ops == nullptr ||
      (m->fmt.stream = mw_stream_ctx_get()) == nullptr) {
    printk("MMGR: no stream %d", int(m->sink_id));
    free_handle(c);
    return -1;
  }
  return 0;
}

void wait_free(const mmgr_image_ctx_t *m, const char *what)
{
  if (m->fmt.stream_ops->func &&
      m->fmt.stream_ops->func(MW_STREAM_WAIT_CLOSED, uint32_t(uintptr_t(m->fmt.file_name))) < 0)
    printk(" %s: MW_STREAM_WAIT_FREE fail", what);
}

// The still format's own fields of the next picture.
void still_fields(mmgr_image_ctx_t *m, uint8_t frame_select)
{
  fmt_still_ctx_t *s = fmt_still_ctx(&m->fmt);
  s->frame_select = frame_select;
  s->info_supplied = 0;
  s->capture_index = 1;
  m->fmt.error = 0;
}

// Names the picture on a file sink, "VEXB0001." and the extension on the
// others; the mode to open it with. -1 when no name was made.
int name_picture(mmgr_image_ctx_t *m, const uint16_t **mode)
{
  *mode = MODE_W;
  if (!m->is_file) {
    (void)mw_str_to_wcs(m->fmt.file_name, "VEXB0001.");
    uint32_t n = 9;
    for (int i = 0; i < 4 && m->ext[i]; i++)
      m->fmt.file_name[n++] = m->ext[i];
    m->fmt.file_name[n] = 0;
    return 0;
  }
  int rc;
  bool thm = fmt_ext_equal(m->ext, "THM");
  if (thm || fmt_ext_equal(m->ext, "TDT")) {
    // The companion (kind 6) of the movie whose name the context holds.
    uint16_t movie[64];
    (void)mw_wcsncpy(movie, m->fmt.file_name, 63);
    movie[63] = 0;
    m->fmt.file_name[0] = 0;
    rc = VXP_dmf_get_cor_file(thm ? 0 : 2, COR_KIND_COMPANION, movie, int32_t(uintptr_t(m->fmt.file_name)),
                              64);
    if (!thm)
      *mode = MODE_A;
  } else if (m->update_cur && m->toggle) {
    rc = VXP_dmf_get_cur_file(0, m->fmt.file_name, 64);
    *mode = MODE_RW;
    m->toggle = 0;
  } else {
    m->fmt.file_name[0] = 0;
    rc = dmf_create_file(0, int32_t(uintptr_t(m->ext)), m->fmt.file_name, 64, 0);
    m->toggle = 1;
  }
  return rc < 0 || m->fmt.file_name[0] == 0 ? -1 : 0;
}

// A file the stream could not open or the format could not complete is
// removed, so that no empty or broken picture stays.
void remove_file(const mmgr_image_ctx_t *m)
{
  if (m->is_file && m->fmt.file_name[0])
    (void)VXP_dmf_del_file(0, int32_t(uintptr_t(m->fmt.file_name)));
}

}  // namespace stillmux

namespace {

using namespace stillmux;

// The end of a capture after its last picture, its end of stream or a
// failure: the mux gate given, the context released. The JPEG object stays:
// the DSP reports the end of its capture session through it, which may come
// after the last picture was written; the recorder deletes it then.
void end_capture(mmgr_ctx_t *c, bool event)
{
  mmgr_image_ctx_t *m = img(c);
  bool silent = c->silent;
  (void)recorder_set_flags(MMGR_GATE_PRI);
  if (!silent)
    inst_flag(m, MMGR_INST_PIC_DONE);
  release(c);
  if (event)
    app_event(MMGR_EVT_STILL_WRITTEN);
}

void picture_started(mmgr_ctx_t *c)
{
  if (c->state != 1)
    return;
  if (!c->silent)
    inst_flag(img(c), MMGR_INST_PIC_STARTED);
  c->state = 2;
}

// One picture into its own file: 0, or a result word (the capture flushed).
uint32_t write_one(mmgr_ctx_t *c, mmgr_image_ctx_t *m)
{
  if (take_format(c, m) != 0) {
    mmgr_image_flush(c);
    return MMGR_RES_FORMAT;
  }
  const uint16_t *mode = MODE_W;
  if (name_picture(m, &mode) != 0) {
    printk(" mmgr_jpeg_write: DMF create fail");
    mmgr_image_flush(c);
    return MMGR_RES_NAME;
  }
  if (m->fmt.stream_ops->open(m->fmt.stream, m->fmt.file_name, mode) < 0) {
    printk(" mmgr_jpeg_write: stream open fail");
    remove_file(m);
    mmgr_image_flush(c);
    return MMGR_RES_PROCESS;
  }
  bool thm = fmt_ext_equal(m->ext, "THM") || fmt_ext_equal(m->ext, "TDT");
  still_fields(m, 0);
  int rc = c->fmt_ops->open(c->handle);
  int prc = -1;
  if (rc < 0) {
    printk(" mmgr_jpeg_write: format open fail");
  } else {
    prc = c->fmt_ops->process(c->handle, thm ? EXIFMUX_MODE_RAW6 : EXIFMUX_MODE_THUMB, 0, 0);
    if (prc < 0)
      printk(" mmgr_jpeg_write: format process fail");
    if (c->fmt_ops->close(c->handle) < 0)
      printk(" mmgr_jpeg_write: format close fail");
  }
  if (m->fmt.stream->inst && m->fmt.stream_ops->close(m->fmt.stream) < 0)
    printk(" mmgr_jpeg_write: stream close fail");
  wait_free(m, "mmgr_jpeg_write");
  if (rc < 0 || prc < 0) {
    remove_file(m);
    mmgr_image_flush(c);
    return MMGR_RES_FORMAT;
  }
  if (m->left)
    m->left--;
  drop_stream(m);
  free_handle(c);
  return 0;
}

}  // namespace

namespace stillmux {

// Bytes the next picture needs on the card (with its thumbnail in mode 0).
uint32_t picture_bytes(const mmgr_ctx_t *c, const mmgr_image_ctx_t *m, bool with_thumb)
{
  bits_info_t *a = iavobj_peek_next_frame(m->bits_obj, 1);
  uint32_t size = is_empty(a) || is_eos(a) ? 0 : size_of(a);
  if (with_thumb) {
    bits_info_t *b = iavobj_peek_next_frame(m->bits_obj, 2);
    if (c->silent)
      size += MMGR_SILENT_THUMB_BYTES;
    else if (!is_empty(b) && !is_eos(b))
      size += size_of(b);
  }
  return size;
}

}  // namespace stillmux

namespace {

// The JPEG capture modes 0 and 2 of a picture notification.
uint32_t jpeg_ready(uint32_t frames, mmgr_ctx_t *c)
{
  mmgr_image_ctx_t *m = img(c);
  bool with_thumb = m->mode == MMGR_CAP_JPEG_THUMB;
  uint32_t need = picture_bytes(c, m, with_thumb);
  if (m->is_file) {
    uint32_t free_kb = rec_get_free_space();
    if (free_kb == 0) {
      printk("No card present");
      mmgr_image_flush(c);
      return MMGR_RES_STORAGE;
    }
    if (free_kb < need / 1024 + FREE_RESERVE_KB) {
      printk("encoded jpeg size > freespace!");
      if (!c->silent)
        post_stm(m, MMGR_STM_NO_SPACE, 0);
      mmgr_image_flush(c);
      return MMGR_RES_STORAGE;
    }
  }
  if (need > m->bits_end - m->bits_base) {
    printk(" MMGR: Bitstream buffer < Picture size!");
    mmgr_image_flush(c);
    return MMGR_RES_PROCESS;
  }
  bool single = m->left == 1 && m->count_diff == 0 && !c->silent;
  if (single)
    post_stm(m, MMGR_STM_STILL_DONE, 0);
  rec_av_ctx_t *rec = m->rec;
  bool silent = c->silent;
  uint32_t r = mmgr_jpeg_write(frames, c);
  // The context may be released by now: only the copies are read.
  if (r == 0 && !single && !silent && rec_mgr_data.still_burst == 0 && c->kind != MMGR_KIND_IMAGE)
    (void)stm_post_msg(MMGR_STM_STILL_DONE, 0, rec ? rec->head.owner : 0);
  return r;
}

}  // namespace

namespace stillmux {

// The raw capture: the picture addresses handed to the recorder library.
uint32_t raw_ready(mmgr_ctx_t *c)
{
  mmgr_image_ctx_t *m = img(c);
  if (c->state == 1) {
    inst_flag(m, MMGR_INST_PIC_STARTED);
    c->state = 2;
  }
  iav_yuv_pic_info_t enc{};
  iav_get_encode_pic_info(&enc);
  // The DSP withdraws the encode picture once it is coded: the one the DSP
  // interface kept from the still capture.
  if (enc.y_addr == 0 || enc.y_addr == 0xdeadbeefu) {
    iav_pic_addr_t kept{};
    iav_get_still_encode_pic(&kept);
    enc.y_addr = kept.y_addr;
    enc.uv_addr = kept.uv_addr;
  }
  uint32_t raw = iav_get_raw_pic_addr();
  printk("MMGR_RAWADDR=%x MMGR_Y_ADDR=%x MMGR_UV_ADDR=%x", unsigned(raw), unsigned(enc.y_addr),
         unsigned(enc.uv_addr));
  (void)rec_set_file_info(raw, enc.y_addr, enc.uv_addr);
  (void)recorder_set_flags(MMGR_GATE_PRI);
  post_stm(m, MMGR_STM_STILL_DONE, MMGR_STILL_RAW_PARAM);
  (void)recorder_set_flags(MMGR_REC_RAW_DONE);
  inst_flag(m, MMGR_INST_PIC_STARTED | MMGR_INST_PIC_DONE);
  release(c);
  return 0;
}

}  // namespace stillmux

namespace {

// The movie's own thumbnail (the record-thumbnail byte 2): each picture
// rewritten into the thumbnail box the muxer reserved in the movie, through
// the editor found for the movie's name. The editor takes the movie as the
// only entry of the edit list of its instance (one of the fixed instances
// start-up made, left alone when the application holds a list in it) and
// the picture from the thumbnail object's ring.
int32_t editor_instance_of(const fmt_ops_t *ops)
{
  const mw_impl_ids_t &ids = mw_impl_ids;
  const int32_t inst[5] = {ids.editor_iso, ids.edit_fmt[1], ids.editor_ts, ids.editor_exif, ids.editor_avi};
  for (int i = 0; i < 5; i++)
    if (ops && ids.edit_ops[i] == ops)
      return inst[i];
  return -1;
}

int thumb_into_movie(mmgr_ctx_t *c, mmgr_image_ctx_t *m)
{
  int32_t inst = editor_instance_of(c->fmt_ops);
  edtmgr_inst_t *e = inst >= 0 ? edtmgr_instance(inst) : nullptr;
  if (e == nullptr || e->count != 0) {
    printk("MMGR: the movie's editor is not free");
    return -1;
  }
  const edtmgr_add_t add = {m->fmt.file_name, {uint32_t(mw_impl_ids.stream_file), 0}};
  const edtmgr_thumb_src_t src = {m->fmt.thumb_w, m->fmt.thumb_h, m->bits_obj,
                                  reinterpret_cast<uint8_t *>(uintptr_t(m->bits_base)),
                                  reinterpret_cast<uint8_t *>(uintptr_t(m->bits_end))};
  int rc = mw_edit_cmd(MW_EDITOR_ADD_FILE, inst, mw_cmd_arg(&add));
  if (rc == 0)
    rc = c->fmt_ops->process(c->handle, EDTMGR_OP_THUMBNAIL, uint32_t(inst), uint32_t(mw_cmd_arg(&src)));
  (void)mw_edit_cmd(MW_EDITOR_CLEAN_LIST, inst, 0);
  return rc;
}

uint32_t thumb_ready(mmgr_ctx_t *c)
{
  mmgr_image_ctx_t *m = img(c);
  picture_started(c);
  for (;;) {
    bits_info_t *a = iavobj_peek_next_frame(m->bits_obj, 1);
    if (is_empty(a) || is_eos(a)) {
      end_capture(c, false);
      return 0;
    }
    if (mw_format_dispatch(MW_FMT_FIND_EDITOR, int32_t(uintptr_t(m->fmt.file_name)),
                           int32_t(uintptr_t(&c->fmt_ops))) != 1 ||
        c->fmt_ops == nullptr || (c->handle = fmt_alloc_format_context()) == nullptr) {
      printk("MMGR: no format for the movie's thumbnail");
      end_capture(c, false);
      return MMGR_RES_FORMAT;
    }
    c->handle->kind = MMGR_KIND_IMAGE;
    c->handle->context = &m->fmt;
    int rc = -1;
    if (c->fmt_ops->open(c->handle) >= 0) {
      rc = thumb_into_movie(c, m);
      (void)c->fmt_ops->close(c->handle);
    }
    if (rc != 0)
      printk("MMGR: the thumbnail was not written into the movie");
    free_handle(c);
    if (m->left)
      m->left--;
    if (m->left == 0) {
      end_capture(c, true);
      return 0;
    }
  }
}

// The picture in video: the first unmarked JPEG among the video object's
// descriptors, written into its own file beside the movie.
uint32_t piv_fail(mmgr_ctx_t *c, bits_info_t *d, const char *what, uint32_t result)
{
  mmgr_image_ctx_t *m = img(c);
  printk(" mmgr_piv_data_ready2: %s", what);
  if (d)
    d->info1 = MMGR_FRAME_SKIPPED;
  if (m->rec)
    m->rec->busy = m->rec->write_pending = 0;
  (void)recorder_set_flags(MMGR_GATE_PIV);
  release(c);
  return result;
}

uint32_t piv_ready(uint32_t frames, mmgr_ctx_t *c)
{
  mmgr_image_ctx_t *m = img(c);
  printk("[ [ [IMAGE PIV DATA READY %d] ] ] %x", int(frames), unsigned(uintptr_t(c)));
  for (;;) {
    bits_info_t *d = nullptr;
    for (uint32_t n = 1; n <= MMGR_IMAGE_DESC_MAX; n++) {
      bits_info_t *e = iavobj_peek_next_frame(m->bits_obj, n);
      if (is_empty(e))
        return 0;
      if (is_eos(e)) {
        e->info1 = MMGR_FRAME_SKIPPED;
        if (m->rec)
          m->rec->busy = 0;
        (void)recorder_set_flags(MMGR_GATE_PIV);
        release(c);
        return 0;
      }
      if (fmt_check_frame_end(e) == 2 && e->info1 != FMT_FRAME_TAKEN) {
        d = e;
        break;
      }
    }
    if (d == nullptr)
      return 0;
    if (take_format(c, m) != 0)
      return piv_fail(c, d, "format open fail", MMGR_RES_FORMAT);
    m->fmt.file_name[0] = 0;
    if (dmf_create_file(0, int32_t(uintptr_t(m->ext)), m->fmt.file_name, 64, 0) < 0 ||
        m->fmt.file_name[0] == 0)
      return piv_fail(c, d, "DMF create fail", MMGR_RES_NAME);
    if (m->fmt.stream_ops->open(m->fmt.stream, m->fmt.file_name, MODE_W) < 0) {
      remove_file(m);
      return piv_fail(c, d, "stream open fail", MMGR_RES_PROCESS);
    }
    still_fields(m, 2);
    int orc = c->fmt_ops->open(c->handle);
    int prc = orc < 0 ? -1 : c->fmt_ops->process(c->handle, EXIFMUX_MODE_MAIN, MMGR_IMAGE_DESC_MAX, 0);
    int crc = orc < 0 ? 0 : c->fmt_ops->close(c->handle);
    int src = m->fmt.stream->inst ? m->fmt.stream_ops->close(m->fmt.stream) : 0;
    wait_free(m, "mmgr_piv_data_ready2");
    const char *fail = orc < 0   ? "format open fail"
                       : prc < 0 ? "format process fail"
                       : crc < 0 ? "format close fail"
                       : src < 0 ? "stream close fail"
                                 : nullptr;
    if (fail) {
      remove_file(m);
      return piv_fail(c, d, fail, MMGR_RES_FORMAT);
    }
    drop_stream(m);
    free_handle(c);
    if (m->rec)
      m->rec->write_pending = 0;
    if (m->left)
      m->left--;
    if (m->left == 0) {
      // The pictures asked for are written: the context is not kept for the
      // rest of the movie.
      if (m->rec)
        m->rec->busy = 0;
      (void)recorder_set_flags(MMGR_GATE_PIV);
      release(c);
      return 0;
    }
  }
}

// MJPEG stills: each notified picture in its own file.
uint32_t mjpeg_ready(uint32_t frames, mmgr_ctx_t *c)
{
  mmgr_image_ctx_t *m = img(c);
  if (c->state == 1) {
    inst_flag(m, MMGR_INST_MJPEG_STARTED);
    c->state = 2;
  }
  uint32_t n = frames == MMGR_FRAMES_ALL ? m->left : frames;
  // The stream ended before every picture came (the DSP stopped early, or
  // the recorder drains a capture it could not start): what came is
  // written and the capture ends, so that the recorder is told.
  bool ended = false;
  for (uint32_t i = 0; i < n && m->left; i++) {
    printk("mmgr_c_image_data_ready %d %d %d", int(i), int(frames), int(m->left));
    bits_info_t *a = iavobj_peek_next_frame(m->bits_obj, 1);
    if (is_empty(a) || is_eos(a)) {
      ended = is_eos(a) || frames == MMGR_FRAMES_ALL;
      break;
    }
    if (take_format(c, m) != 0) {
      mmgr_image_flush(c);
      return MMGR_RES_FORMAT;
    }
    m->fmt.file_name[0] = 0;
    if (dmf_create_file(0, int32_t(uintptr_t(m->ext)), m->fmt.file_name, 64, 0) < 0 ||
        m->fmt.file_name[0] == 0) {
      printk(" mmgr_c_image_data_ready: DMF create fail");
      mmgr_image_flush(c);
      return MMGR_RES_NAME;
    }
    if (m->fmt.stream_ops->open(m->fmt.stream, m->fmt.file_name, MODE_W) < 0) {
      printk(" mmgr_c_image_data_ready: stream open fail");
      remove_file(m);
      mmgr_image_flush(c);
      return MMGR_RES_PROCESS;
    }
    still_fields(m, 0);
    int prc = -1;
    if (c->fmt_ops->open(c->handle) < 0) {
      printk(" mmgr_c_image_data_ready: format open fail");
    } else {
      app_event(MMGR_EVT_STILL_WRITING);
      prc = c->fmt_ops->process(c->handle, EXIFMUX_MODE_MAIN, 1, 0);
      if (c->fmt_ops->close(c->handle) < 0)
        printk(" mmgr_c_image_data_ready: format close fail");
    }
    if (m->fmt.stream->inst && m->fmt.stream_ops->close(m->fmt.stream) < 0)
      printk(" mmgr_c_image_data_ready: stream close fail");
    wait_free(m, "mmgr_c_image_data_ready");
    drop_stream(m);
    free_handle(c);
    if (prc < 0) {
      // Nothing complete was written: the file goes, the picture is not counted.
      remove_file(m);
      if (prc != -2) {
        mmgr_image_flush(c);
        return MMGR_RES_FORMAT;
      }
      continue;
    }
    m->left--;
    m->to_remove++;
    // A format that leaves the picture in the object (the dummy muxer's
    // raw pictures): it goes now, so that the next picture is the next one.
    if (iavobj_peek_next_frame(m->bits_obj, 1) == a && !is_empty(a) && !is_eos(a))
      (void)iavobj_remove_next_frame(m->bits_obj);
  }
  if (m->left == 0 || ended) {
    if (ended)
      printk("mmgr_c_image_data_ready: the stream ended with %d pictures left", int(m->left));
    bool silent = c->silent;
    delete_object(m);
    (void)recorder_set_flags(MMGR_GATE_PRI);
    if (!silent)
      inst_flag(m, MMGR_INST_MJPEG_DONE);
    post_stm(m, MMGR_STM_MJPEG_DONE, 0);
    release(c);
    app_event(MMGR_EVT_STILL_WRITTEN);
  }
  return 0;
}

}  // namespace

uint32_t mmgr_jpeg_write(uint32_t frames, mmgr_ctx_t *c)
{
  mmgr_image_ctx_t *m = img(c);
  picture_started(c);
  (void)frames;
  for (;;) {
    bits_info_t *a = iavobj_peek_next_frame(m->bits_obj, 1);
    if ((is_empty(a) && frames == MMGR_FRAMES_ALL) || is_eos(a)) {
      end_capture(c, false);
      return 0;
    }
    // Wait for the picture and, in mode 0, its thumbnail.
    if (is_empty(a))
      return 0;
    if (m->mode == MMGR_CAP_JPEG_THUMB && is_empty(iavobj_peek_next_frame(m->bits_obj, 2)))
      return 0;
    uint32_t r = write_one(c, m);
    if (r != 0)
      return r;
    if (rec_mgr_data.still_burst != 0) {
      // A burst sets up a context for every picture.
      (void)recorder_set_flags(MMGR_GATE_PRI);
      release(c);
      app_event(MMGR_EVT_STILL_WRITTEN);
      return 0;
    }
    if (m->left == 0) {
      end_capture(c, true);
      return 0;
    }
  }
}

void mmgr_image_flush(mmgr_ctx_t *c)
{
  mmgr_image_ctx_t *m = img(c);
  free_handle(c);
  drop_stream(m);
  uint32_t t0 = now_ms();
  if (c->state == 1 && !c->silent)
    inst_flag(m, MMGR_INST_PIC_STARTED);
  uint32_t limit = (m->left ? m->left : 1) * FLUSH_MS_PER_PICTURE;
  while (m->bits_obj && now_ms() - t0 <= limit) {
    bits_info_t *d = iavobj_peek_next_frame(m->bits_obj, 1);
    if (is_eos(d))
      break;
    if (is_empty(d)) {
      (void)mw_wait_vdsp_events(1, 100);
      continue;
    }
    printk("size=%x %x %x", unsigned(size_of(d)), unsigned(d->info0), unsigned(d->size_type & 0xffu));
    (void)iavobj_remove_next_frame(m->bits_obj);
  }
  bool silent = c->silent;
  c->state = 0;
  if (!silent) {
    inst_flag(m, MMGR_INST_PIC_DONE);
    post_stm(m, MMGR_STM_STILL_DONE, 0);
  }
  release(c);
  (void)recorder_set_flags(MMGR_GATE_PRI);
  app_event(MMGR_EVT_STILL_WRITTEN);
}

int mmgr_image_handler(uint32_t code, uint32_t param, mmgr_ctx_t *c)
{
  mmgr_image_ctx_t *m = img(c);
  switch (code) {
  case MMGR_IMAGE_ARM:
    if (c->state == 0) {
      c->pending = code;
      c->state = 1;
    }
    return 0;
  case MMGR_IMAGE_RAW_ARM:
    if (c->state == 0) {
      c->pending = code;
      if (recorder_wait_flags(MMGR_GATE_PRI, MMGR_GATE_WAIT_MS) < 0)
        printk("MMGR: the mux gate is held; the capture goes on");
      c->state = 1;
    }
    return 0;
  case MMGR_IMAGE_PIV_ARM:
    if (c->state == 0) {
      c->pending = code;
      if (recorder_wait_flags(MMGR_GATE_PIV, MMGR_GATE_WAIT_MS) < 0)
        printk("MMGR: the picture-in-video gate is held; the capture goes on");
      c->state = 1;
    }
    return 0;
  case MMGR_IMAGE_PIV_STOP:
    if (c->state != 0) {
      printk("mmgr stop piv capture");
      (void)recorder_set_flags(MMGR_GATE_PIV);
      if (m->rec)
        m->rec->busy = 0;
      release(c);
    }
    return 0;
  case MMGR_IMAGE_READY:
    if (c->state == 0)
      return 0;
    if (m->piv_marker == MMGR_PIV_MARKER)
      return int(piv_ready(param, c));
    switch (m->mode) {
    case MMGR_CAP_RAW: return int(raw_ready(c));
    case MMGR_CAP_SIGNAL_LOSS:
      printk("MMGR_IMAGE_SIGNAL_FCTL");
      (void)recorder_set_flags(MMGR_GATE_PRI);
      release(c);
      return 0;
    case MMGR_CAP_FLUSH:
      printk("MMGR_IMAGE_FLUSH_BUFFER");
      mmgr_image_flush(c);
      return 0;
    default:
      if (fmt_ext_equal(m->ext, "THM") && m->rec && m->rec->record_thumb == 2)
        return int(thumb_ready(c));
      return int(jpeg_ready(param, c));
    }
  case MMGR_MJPEG_READY:
    if (c->state == 0)
      return 0;
    printk("mmgr MJPEG data ready %d", int(param));
    return int(mjpeg_ready(param, c));
  default: return 0;
  }
}
