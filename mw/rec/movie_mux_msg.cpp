// The movie handler: the messages of the mux manager's queue as they
// concern one movie mux context, by its state.
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/mw_index.h"
#include "mw/rec/movie_mux_int.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_still.h"

namespace {

int av_init() { return 0; }

}  // namespace

const mmgr_ops_t mmgr_av_ops = {av_init, mmgr_movie_handler};

// Dispatches on the context's state: 0 idle, 1 armed, 2 recording, 3 paused, 4 resuming. A message
// that does not fit the state is dropped with 0.
int mmgr_movie_handler(uint32_t code, uint32_t param, mmgr_entry_t *entry)
{
  mmgr_ctx_t *c = entry ? entry->ctx : nullptr;
  if (c && c->kind == MMGR_KIND_IMAGE && c->kind_ctx)
    return mmgr_image_handler(code, param, c);
  if (c == nullptr || c->kind != MMGR_KIND_MOVIE || c->kind_ctx == nullptr)
    return 0;
  auto *m = static_cast<mmgr_movie_ctx_t *>(c->kind_ctx);
  switch (code) {
  case MMGR_MOVIE_ARM:
    if (c->state != 0)
      return 0;
    // Cut while the state is still 0, before the muxer can take any of the buffered frames.
    if (m->rec && m->rec->pre_record_on && m->rec->pre_record_ms)
      mmgr_pre_length(m);
    // The gate is held from here until the file ends or its open fails. On a timeout the state
    // stays 0, so a later arm can try again.
    if (recorder_wait_flags(mmgr_mux_gate(m), MMGR_GATE_WAIT_MS) < 0) {
      printk("MMGR: the mux gate is held; the movie is not armed");
      return MMGR_RES_PROCESS;
    }
    c->pending = MMGR_MOVIE_ARM;
    // No file is opened yet: the next MMGR_VIDEO_READY does that through mmgr_movie_mux.
    c->state = 1;
    if (m->rec && m->rec->pre_record_on)
      mmgr_preview_copy(m);
    return 0;
  case MMGR_VIDEO_READY:
    if (c->state == 1 || c->state == 2 || c->state == 4)
      return mmgr_movie_mux(param, c);
    if (c->state == 0 && m->rec && m->rec->pre_record_on)
      mmgr_pre_trim(m, param);
    return 0;
  case MMGR_MOVIE_PAUSE: return c->state == 2 ? mmgr_pause(c, m) : 0;
  case MMGR_MOVIE_RESUME:
    // Only marks the resume; the next frame message runs mmgr_resume_step.
    if (c->state == 3)
      c->state = 4;
    return 0;
  case MMGR_MOVIE_STOP:
    // In states 1, 2 and 4 a stop does nothing here: the file ends when the muxer returns -6 or
    // -1.
    if (c->state == 3)
      return mmgr_movie_stop_paused(c, m);
    if (c->state == 0)
      mmgr_inst_flag(m, MMGR_INST_MOVIE_DONE);
    return 0;
  case MMGR_MOVIE_RELEASE:
    // A finished recording has released its own context; this serves one never armed, or one whose
    // open found no storage.
    if (c->state == 0) {
      if (m->fmt.index_handle) {
        (void)mw_index_release_context(m->fmt.index_handle);
        m->fmt.index_handle = nullptr;
      }
      (void)rel_movie_context(m->pool, c);
    }
    return 0;
  case MMGR_VIDEO_PAUSED:
    if (c->state == 1 || c->state == 2)
      mmgr_preview_copy(m);
    return 0;
  case MMGR_MJPEG_READY:
    printk("mmgr MJPEG data ready %d", int(param));
    if (c->state == 1 || c->state == 2 || c->state == 4)
      return int(mmgr_mjpeg_movie(param, c));
    return 0;
  case MMGR_MOVIE_EDITOR: printk("MMGR: EDITOR mode forbidden!"); return 0;
  case MMGR_SET_FORCE_STOP_ON_I:
    // Handle and table exist only once the open step has run; an earlier request is lost.
    if (c->handle && c->fmt_ops && c->fmt_ops->set) {
      int rc = c->fmt_ops->set(c->handle, MW_FMT_SET_CUT_TO_GOP, param);
      if (rc == -1)
        printk("mmgr_set_force_stop_on_i %d error: %d", int(param), rc);
    }
    return 0;
  default: return 0;
  }
}
