// The decode feed task and its 16 ms cyclic handler.
#include "iav/dec/cavld_task.h"

#include <string.h>

#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "iav/iav_pts_log.h"

namespace {

uint32_t running;  // one word for every feed-task context

// Adds one wake-up to the semaphore. The result is ignored: once the count is at its maximum of
// 1000, about 16 seconds of unserved ticks, further ones are dropped.
void tick(VP_INT exinf) { (void)isig_sem(ID(reinterpret_cast<cavld_task_ctx_t *>(exinf)->sem)); }

// Releases whatever of the context exists and clears it.
void release(cavld_task_ctx_t *ctx, ID pool)
{
  // The task goes first, because it uses the semaphore and runs on the stack released below.
  // del_tsk needs it dormant. Ids are positive, so a zero field means nothing was made.
  if (ctx->task > 0)
    (void)del_tsk(ctx->task);
  if (ctx->sem > 0)
    (void)del_sem(ctx->sem);
  if (ctx->cyc > 0)
    (void)del_cyc(ctx->cyc);
  if (ctx->queue > 0)
    (void)del_mqueue(ctx->queue);
  if (ctx->mutex > 0) {
    // The PTS log must let go of the mutex before it is deleted.
    iav_pts_log_drop_mutex(ctx->mutex);
    (void)del_mtx(ctx->mutex);
  }
  if (ctx->stack)
    (void)rel_mpl(pool, ctx->stack);
  // Zeroed fields make a second release do nothing.
  memset(ctx, 0, sizeof *ctx);
}

int failed(cavld_task_ctx_t *ctx, ID pool, const char *what, int er)
{
  printk("ERR: cavld_task_init: cannot create the %s (%d)", what, er);
  release(ctx, pool);
  return -1;
}

}  // namespace

int cavld_task_init(cavld_task_ctx_t *ctx, ID pool)
{
  // Clearing first lets a failure at any later step call release, which frees just the fields
  // filled so far.
  memset(ctx, 0, sizeof *ctx);
  ctx->stack_size = CAVLD_TASK_STACK;
  ctx->pool = uint16_t(pool);
  VP stk = nullptr;
  ER er = pget_mpl(pool, CAVLD_TASK_STACK, &stk);
  if (er != E_OK || !stk)
    return failed(ctx, pool, "stack", er);
  ctx->stack = stk;
  T_CMTX m = {TA_TFIFO, 0};
  ER_ID id = acre_mtx(&m);
  if (id <= 0)
    return failed(ctx, pool, "mutex", id);
  ctx->mutex = int16_t(id);
  int q = cre_mqueue(CAVLD_TASK_QUEUE);
  if (q <= 0)
    return failed(ctx, pool, "queue", q);
  ctx->queue = int16_t(q);
  // The handler is created before the semaphore it signals. Without TA_STA it does not tick until
  // cavld_task_start, when ctx->sem is set.
  T_CCYC c = {TA_HLNG, reinterpret_cast<VP_INT>(ctx), reinterpret_cast<FP>(tick), CAVLD_TASK_PERIOD_MS, 0};
  id = acre_cyc(&c);
  if (id <= 0)
    return failed(ctx, pool, "cyclic handler", id);
  ctx->cyc = int16_t(id);
  T_CSEM s = {TA_TFIFO, 0, CAVLD_TASK_SEM_MAX};
  id = acre_sem(&s);
  if (id <= 0)
    return failed(ctx, pool, "semaphore", id);
  ctx->sem = int16_t(id);
  T_CTSK t = {TA_HLNG,
              reinterpret_cast<VP_INT>(ctx),
              reinterpret_cast<FP>(cavld_task_body),
              CAVLD_TASK_PRI,
              CAVLD_TASK_STACK,
              ctx->stack};
  id = acre_tsk(&t);
  if (id <= 0)
    return failed(ctx, pool, "task", id);
  ctx->task = int16_t(id);
  iav_pts_log_set_mutex(ctx->mutex);
  ctx->start = cavld_task_start;
  ctx->stop = cavld_task_stop;
  return 0;
}

int cavld_task_start(cavld_task_ctx_t *ctx)
{
  // The flag is shared, so a second context is refused too while one runs.
  if (running)
    return 1;
  (void)act_tsk(ctx->task);
  (void)sta_cyc(ctx->cyc);
  running = 1;
  return 0;
}

int cavld_task_stop(cavld_task_ctx_t *ctx)
{
  if (!running)
    return 1;
  (void)stp_cyc(ctx->cyc);
  // With the handler stopped no new ticks arrive, but those already counted are still worked off
  // before the task waits on its semaphore. The state is polled every 100 ms, and a failed ref_tsk
  // also ends the wait.
  for (;;) {
    T_RTSK r{};
    if (ref_tsk(ctx->task, &r) != E_OK || r.tskstat == TTS_DMT ||
        ((r.tskstat & TTS_WAI) && (r.tskwait & TTW_SEM)))
      break;
    (void)dly_tsk(100);
  }
  (void)ter_tsk(ctx->task);
  running = 0;
  return 0;
}

int cavld_task_delete(cavld_task_ctx_t *ctx, ID pool)
{
  release(ctx, pool);
  return 0;
}

void cavld_task_body(VP_INT exinf)
{
  cavld_task_ctx_t *ctx = reinterpret_cast<cavld_task_ctx_t *>(exinf);
  for (;;) {
    // Ticks that arrive during a long feed step stay counted, so the task catches up afterwards. A
    // failed wait, such as on a deleted semaphore, ends the task.
    if (wai_sem(ctx->sem) != E_OK)
      return;
    plyr_dsp_h264_feed();
  }
}
