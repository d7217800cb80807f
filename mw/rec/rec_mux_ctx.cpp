// The A/V recorder's pool of mux contexts: generic contexts with their
// movie format contexts (each with its 36 KB work buffer), the getter that
// takes one and marks it in the mux manager's table, the releaser.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/mw_util.h"
#include "mw/rec/rec_mux.h"
#include "mw/rec/rec_still.h"

namespace {

// The movie array: format contexts with the flow's fields behind each.
mmgr_movie_ctx_t *movies(mmgr_pool_t *pool) { return reinterpret_cast<mmgr_movie_ctx_t *>(pool->movie); }

}  // namespace

// Hands out the first slot of pool->mux whose in_use is 0, or null when each of the mux_count
// slots is taken. The slot is reserved but not yet visible to the mux manager's task: that happens
// when mmgr_bind_kind marks it. Until then a caller that gives up frees it by clearing in_use, as
// mw_mmgr_get_movie_context does when no movie slot is left.
mmgr_ctx_t *mmgr_take_generic(mmgr_pool_t *pool)
{
  for (uint8_t i = 0; i < pool->mux_count; i++) {
    mmgr_ctx_t &c = pool->mux[i];
    if (c.in_use)
      continue;
    c.in_use = 1;
    c.index = i;
    c.kind_ctx = nullptr;
    return &c;
  }
  return nullptr;
}

// The kind fields are set before mw_mmgr_mark, because marking copies kind_index into the entry
// and lets the manager's task reach the context. On a full table the whole generic context is
// zeroed, which also frees it; the caller still has to give back its kind's own slot.
int mmgr_bind_kind(mmgr_ctx_t *c, void *kind_ctx, uint32_t kind, uint8_t kind_index, rec_av_ctx_t *rec)
{
  c->kind_ctx = kind_ctx;
  c->kind_index = kind_index;
  c->kind = kind;
  int id = mw_mmgr_mark(rec->head.owner, rec->head.index, c);
  if (id < 0) {
    printk("mw_mmgr_get_mmgrmgr_context: too many instances");
    memset(c, 0, sizeof *c);
    return -1;
  }
  c->entry = uint8_t(id);
  c->instance = rec->head.index;
  return 0;
}

int mw_mmgr_pool_init(mmgr_pool_t *pool)
{
  // Zeroed first so that mw_mmgr_pool_free can run on a half-built pool: null pointers and zero
  // counts make it skip what was not obtained.
  memset(pool, 0, sizeof *pool);
  void *g = nullptr, *m = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &g, nullptr, MMGR_AV_GENERIC * sizeof(mmgr_ctx_t)) != 0) {
    printk("mw_mmgr_init: allocating context of mmgr failed");
    return -1;
  }
  if (mw_mpl_get(MW_POOL_HEAP, &m, nullptr, MMGR_AV_MOVIE * sizeof(mmgr_movie_ctx_t)) != 0) {
    printk("mw_mmgr_init: allocating context of movie failed");
    (void)mw_mpl_rel(MW_POOL_HEAP, g);
    return -1;
  }
  memset(g, 0, MMGR_AV_GENERIC * sizeof(mmgr_ctx_t));
  memset(m, 0, MMGR_AV_MOVIE * sizeof(mmgr_movie_ctx_t));
  // Pointers and counts go in before the work buffers are requested, since the failure path frees
  // through them. If the second buffer fails, movies 0 gives its buffer back and movies 1, still
  // null, is skipped.
  pool->mux = static_cast<mmgr_ctx_t *>(g);
  pool->movie = static_cast<ctx_format_t *>(m);
  pool->mux_count = MMGR_AV_GENERIC;
  pool->movie_count = MMGR_AV_MOVIE;
  for (uint8_t i = 0; i < MMGR_AV_MOVIE; i++) {
    void *w = nullptr;
    if (mw_mpl_get(MW_POOL_HEAP, &w, nullptr, MMGR_WORK_BUF_SIZE) != 0) {
      printk("mw_mmgr_init: allocating context of movie failed");
      mw_mmgr_pool_free(pool);
      return -1;
    }
    movies(pool)[i].work = w;
  }
  if (mmgr_image_pool_init(pool) != 0) {
    mw_mmgr_pool_free(pool);
    return -1;
  }
  return 0;
}

// The work buffers go before the movie array, because their addresses are stored in it. The final
// memset leaves null pointers, so nothing is released twice through this pool.
void mw_mmgr_pool_free(mmgr_pool_t *pool)
{
  mmgr_image_pool_free(pool);
  for (uint8_t i = 0; pool->movie && i < pool->movie_count; i++)
    if (movies(pool)[i].work)
      (void)mw_mpl_rel(MW_POOL_HEAP, movies(pool)[i].work);
  if (pool->movie)
    (void)mw_mpl_rel(MW_POOL_HEAP, pool->movie);
  if (pool->mux)
    (void)mw_mpl_rel(MW_POOL_HEAP, pool->mux);
  memset(pool, 0, sizeof *pool);
}

mmgr_ctx_t *mw_mmgr_get_movie_context(mmgr_pool_t *pool, rec_av_ctx_t *rec)
{
  mmgr_ctx_t *c = mmgr_take_generic(pool);
  if (c == nullptr) {
    printk("mw_mmgr_get_context: too many instances");
    return nullptr;
  }
  int k = -1;
  for (uint8_t i = 0; i < pool->movie_count; i++) {
    if (!pool->movie_in_use[i]) {
      k = i;
      break;
    }
  }
  if (k < 0) {
    printk("mw_mmgr_get_movie_context: too many instances");
    c->in_use = 0;
    return nullptr;
  }
  mmgr_movie_ctx_t &m = movies(pool)[k];
  pool->movie_in_use[k] = 1;
  // The work buffer belongs to the slot for the life of the pool, so its pointer is carried across
  // the memset that wipes the previous recording's fields.
  void *work = m.work;
  memset(&m, 0, sizeof m);
  m.work = work;
  m.fmt.kind = MMGR_KIND_MOVIE;
  reinterpret_cast<uint32_t *>(&m.fmt)[1] = MMGR_CHECK_WORD;
  m.rec = rec;
  m.pool = pool;
  m.owner = c;
  if (mmgr_bind_kind(c, &m, MMGR_KIND_MOVIE, uint8_t(k), rec) != 0) {
    // Just the movie slot is returned here; mmgr_bind_kind has already cleared the generic one.
    pool->movie_in_use[k] = 0;
    return nullptr;
  }
  return c;
}

// Refuses null or a context of another kind. The memset comes last because kind_index and entry
// are needed to free the movie slot and the manager's entry. The work buffer stays with its slot
// for the next recording.
int rel_movie_context(mmgr_pool_t *pool, mmgr_ctx_t *ctx)
{
  if (ctx == nullptr || ctx->kind != MMGR_KIND_MOVIE) {
    printk("ctx_type error at rel_movie_context");
    return -1;
  }
  ctx->in_use = 0;
  if (ctx->kind_index < pool->movie_count)
    pool->movie_in_use[ctx->kind_index] = 0;
  (void)mw_mmgr_unmark(ctx->entry);
  memset(ctx, 0, sizeof *ctx);
  return 0;
}
