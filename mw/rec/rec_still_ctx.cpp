// The A/V recorder's image mux contexts: the pool's image array, the
// getter that takes one with a generic context and marks it in the mux
// manager's table, the releaser, and the three set-ups the recorder calls
// before it posts a capture's start code.
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/mw_dmf.h"
#include "mw/mw_util.h"
#include "mw/rec/rec_still.h"

namespace {

// An instance without a recorder needs no check here, since mmgr_image_setup turns a null recorder
// into a null context.
mmgr_image_ctx_t *setup(const mmgr_image_req_t *req)
{
  return mmgr_image_setup(rec_av_get(req->instance), req);
}

}  // namespace

// Takes the context first and then fills it from the request, so each set-up can override single
// fields afterwards. On success the context stays taken until rel_image_context gives it back.
mmgr_image_ctx_t *mmgr_image_setup(rec_av_ctx_t *rec, const mmgr_image_req_t *req)
{
  if (rec == nullptr || rec->mux == nullptr)
    return nullptr;
  mmgr_ctx_t *c = mw_mmgr_get_image_context(rec->mux, rec);
  if (c == nullptr)
    return nullptr;
  auto *m = static_cast<mmgr_image_ctx_t *>(c->kind_ctx);
  ctx_format_t &f = m->fmt;
  m->fmt_id = req->fmt_id;
  m->sink_id = req->sink_id;
  // The stream command answers 1 for a storage stream, the same test rec_check_photo_space makes.
  m->is_file = mw_stream_cmd(MW_STREAM_WAIT_FREE, req->sink_id, 0) == 1;
  for (int i = 0; i < 4; i++)
    m->ext[i] = req->ext[i];
  m->ext[4] = 0;
  m->update_cur = req->update_cur;
  m->separate = req->in_movie ? 0 : 1;
  // The mode byte is split in two: 0x81 gives mode 1, a raw capture, and sets silent on the
  // generic context.
  m->mode = req->mode & 0x7fu;
  c->silent = (req->mode & MMGR_CAP_SILENT) ? 1 : 0;
  // A request for zero pictures counts as one.
  m->left = req->count ? req->count : 1;
  m->count_diff = uint8_t(rec_mgr_data.still_burst);
  f.width = req->width;
  f.height = req->height;
  f.thumb_w = req->thumb_w;
  f.thumb_h = req->thumb_h;
  m->bits_obj = req->bits_obj;
  iavobj_bits_info_t bi{};
  // The pictures of a raw capture, and of an object in the DSP's raw slot,
  // lie in the DSP's memory, not in bits of the object.
  if (m->mode == MMGR_CAP_RAW || (req->bits_obj && req->bits_obj == iav_slot_obj(IAV_SLOT_RAW))) {
    m->bits_base = MMGR_RAW_BITS_BASE;
    m->bits_end = MMGR_RAW_BITS_END;
  } else if (req->bits_obj && iavobj_get_bits_info(req->bits_obj, &bi) == 0) {
    m->bits_base = bi.bits_base;
    // The object reports its last byte, while bits_end is one past it. With no object, or when the
    // query fails, both bounds stay 0 from the getter's memset.
    m->bits_end = bi.bits_limit + 1;
  }
  f.video_bits = req->bits_obj;
  f.video_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(m->bits_base));
  f.video_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(m->bits_end));
  // The cast makes the product unsigned 32-bit; 1920 x 1080 gives 4147200 bytes.
  m->raw_size = uint32_t(req->width) * req->height * 2;
  return m;
}

int mmgr_image_pool_init(mmgr_pool_t *pool)
{
  void *p = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &p, nullptr, MMGR_AV_IMAGE * sizeof(mmgr_image_ctx_t)) != 0) {
    printk("mw_mmgr_init: allocating context of image failed");
    return -1;
  }
  memset(p, 0, MMGR_AV_IMAGE * sizeof(mmgr_image_ctx_t));
  pool->image = static_cast<mmgr_image_ctx_t *>(p);
  pool->image_count = MMGR_AV_IMAGE;
  return 0;
}

// Clearing the pointer and count makes a repeated call do nothing and the getter refuse further
// requests.
void mmgr_image_pool_free(mmgr_pool_t *pool)
{
  if (pool->image)
    (void)mw_mpl_rel(MW_POOL_HEAP, pool->image);
  pool->image = nullptr;
  pool->image_count = 0;
}

// Two things are taken in order, a generic context and then an image slot, and the bind joins
// them.
mmgr_ctx_t *mw_mmgr_get_image_context(mmgr_pool_t *pool, rec_av_ctx_t *rec)
{
  if (pool->image == nullptr) {
    printk("mw_mmgr_get_image_context: no image contexts");
    return nullptr;
  }
  mmgr_ctx_t *c = mmgr_take_generic(pool);
  if (c == nullptr) {
    printk("mw_mmgr_get_context: too many instances");
    return nullptr;
  }
  int k = -1;
  // The search stops at the first free slot: with 0 and 1 in use, k becomes 2.
  for (uint8_t i = 0; i < pool->image_count && k < 0; i++)
    if (!pool->image_in_use[i])
      k = i;
  if (k < 0) {
    printk("mw_mmgr_get_image_context: too many instances");
    // Nothing is bound yet, so clearing in_use is enough to give the generic context back.
    c->in_use = 0;
    return nullptr;
  }
  mmgr_image_ctx_t &m = pool->image[k];
  // Slots are reused, so values of an earlier capture must go before the kind and check word are
  // written.
  memset(&m, 0, sizeof m);
  pool->image_in_use[k] = 1;
  m.fmt.kind = MMGR_KIND_IMAGE;
  reinterpret_cast<uint32_t *>(&m.fmt)[1] = MMGR_CHECK_WORD;
  m.rec = rec;
  m.pool = pool;
  m.owner = c;
  if (mmgr_bind_kind(c, &m, MMGR_KIND_IMAGE, uint8_t(k), rec) != 0) {
    pool->image_in_use[k] = 0;
    return nullptr;
  }
  return c;
}

int rel_image_context(mmgr_pool_t *pool, mmgr_ctx_t *ctx)
{
  if (ctx == nullptr || ctx->kind != MMGR_KIND_IMAGE) {
    printk("ctx_type error at rel_image_context");
    return -1;
  }
  if (ctx->kind_index < pool->image_count)
    pool->image_in_use[ctx->kind_index] = 0;
  (void)mw_mmgr_unmark(ctx->entry);
  // This comes last because kind_index and entry are read above; it also clears in_use.
  memset(ctx, 0, sizeof *ctx);
  return 0;
}

int mmgr_init_photo(const mmgr_image_req_t *req)
{
  mmgr_image_ctx_t *m = setup(req);
  if (m == nullptr) {
    printk("mmgr_init_photo: unable to get context");
    return -1;
  }
  m->piv_marker = 0;
  // The movie's own picture (its THM file) is named after the movie.
  if (req->in_movie && m->rec->record_thumb)
    (void)VXP_dmf_get_cur_file(2, m->fmt.file_name, 64);
  if (m->mode == MMGR_CAP_RAW)
    m->raw_size = uint32_t(req->width) * req->height * 2;
  return 0;
}

// A picture in video is a single one with a 160 x 120 thumbnail, whatever count and thumbnail size
// the request carries, so these fields are set after the common set-up.
int mmgr_init_piv(const mmgr_image_req_t *req)
{
  mmgr_image_ctx_t *m = setup(req);
  if (m == nullptr) {
    printk(" mmgr_init_piv get context fail");
    return -1;
  }
  m->piv_marker = MMGR_PIV_MARKER;
  m->left = 1;
  m->fmt.thumb_w = 160;
  m->fmt.thumb_h = 120;
  m->raw_size = MMGR_RAW_SIZE_NONE;
  return 0;
}

int mmgr_init_still_mjpeg(const mmgr_image_req_t *req)
{
  mmgr_image_ctx_t *m = setup(req);
  if (m == nullptr) {
    printk(" mmgr_init_still_mjpeg get context fail");
    return -1;
  }
  m->piv_marker = MMGR_PIV_MARKER;
  m->fmt.thumb_w = 160;
  m->fmt.thumb_h = 120;
  m->raw_size = MMGR_RAW_SIZE_NONE;
  // The number of pictures comes from the recorder's still settings instead of the request;
  // missing settings or a zero there give one picture.
  uint32_t n = m->rec->still ? m->rec->still->pictures : 0;
  m->left = n ? n : 1;
  return 0;
}
