// The playback-capture recorder's mux side: its image context, always
// silent, named after the played movie, with the format handle and stream
// prepared once; the picture written as the photo mux writes it, and the
// end of the capture reported to every active recorder.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_pbcap.h"
#include "mw/rec/rec_photo.h"
#include "mw/rec/rec_still_int.h"

using namespace stillmux;

int mmgr_init_capvpic(const mmgr_image_req_t *req, const uint16_t *movie)
{
  printk("mmgr_init_capvpic_start");
  rec_pbcap_inst_t *p = rec_pbcap_get(req->instance);
  mmgr_image_ctx_t *m = p ? mmgr_image_setup(p->rec, req) : nullptr;
  if (m == nullptr)
    return -1;
  mmgr_ctx_t *c = m->owner;
  c->silent = 1;
  m->piv_marker = 0;
  m->to_remove = 0;
  uint32_t n = 0;
  for (; movie && n < 63 && movie[n]; n++)
    m->fmt.file_name[n] = movie[n];
  m->fmt.file_name[n] = 0;
  if (take_format(c, m) != 0) {
    release(c);
    return -1;
  }
  printk("mmgr_init_capvpic_end");
  return 0;
}

void capvpic_flush(mmgr_ctx_t *c) { photommgr_flush(c); }

int capvpic_mux_handler(uint32_t code, uint32_t param, mmgr_entry *e)
{
  mmgr_ctx_t *c = e ? e->ctx : nullptr;
  if (c == nullptr || c->kind != MMGR_KIND_IMAGE || c->kind_ctx == nullptr)
    return 0;
  int r = recmux_photo_func(code, param, e);
  // Once the context is given back the capture is over, written or not:
  // every active recorder hears it (the capture is silent otherwise).
  if (code == MMGR_IMAGE_READY && c->kind != MMGR_KIND_IMAGE) {
    (void)recorder_set_flags(MMGR_GATE_PRI);
    (void)stm_post_msg(MMGR_STM_STILL_DONE, 0, 0);
  }
  return r;
}
