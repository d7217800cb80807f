// The print order's job list: blocks of 64 jobs from the HEAP pool, the jobs
// of a block in its slots 0 to count-1, a new job in slot count of the last
// block, a new block only when the last one is full.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/dmf/dpof/dpof_internal.h"
#include "mw/mw_util.h"

namespace {

// Keeps the print order in memory as a chain of blocks under dpof_ctx->jobs. Adding and dropping
// both look the picture up with dpof_find_job, and each change of a job moves total_qty by the
// same amount, so the sum needs no walk. Blocks are zeroed when they come from the heap pool, and
// the caller holds the mutex throughout.
dpof_job_block_t *new_block()
{
  void *b = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &b, nullptr, sizeof(dpof_job_block_t)) != 0 || b == nullptr) {
    printk("Fail to get mpl, size %x", unsigned(sizeof(dpof_job_block_t)));
    return nullptr;
  }
  memset(b, 0, sizeof(dpof_job_block_t));
  return static_cast<dpof_job_block_t *>(b);
}

}  // namespace

dpof_job_t *dpof_find_job(uint32_t index, dpof_job_block_t **block, uint32_t *slot)
{
  if (index == 0)
    return nullptr;
  for (dpof_job_block_t *b = dpof_ctx->jobs; b != nullptr; b = b->next)
    for (uint32_t i = 0; i < b->count && i < DPOF_JOBS_PER_BLOCK; i++)
      if (b->job[i].index == index) {
        if (block)
          *block = b;
        if (slot)
          *slot = i;
        return &b->job[i];
      }
  return nullptr;
}

int dpof_put_job(uint32_t type_word, uint32_t qty, uint32_t index)
{
  if (dpof_ctx->jobs == nullptr && (dpof_ctx->jobs = new_block()) == nullptr)
    return -1;
  if (dpof_job_t *j = dpof_find_job(index, nullptr, nullptr)) {
    // With a total of 5, a job going from 2 to 4 gives 5 - 2 + 4 = 7.
    dpof_ctx->total_qty = dpof_ctx->total_qty - j->qty + qty;
    j->qty = qty;
    return 0;
  }
  dpof_job_block_t *last = dpof_ctx->jobs;
  while (last->next != nullptr)
    last = last->next;
  if (last->count >= DPOF_JOBS_PER_BLOCK) {
    // The block is linked after its allocation succeeded, so a failure leaves the list as it was.
    dpof_job_block_t *b = new_block();
    if (b == nullptr)
      return -1;
    last->next = b;
    last = b;
  }
  last->job[last->count++] = {type_word, qty, index};
  dpof_ctx->total_qty += qty;
  return 0;
}

void dpof_drop_job(uint32_t index)
{
  dpof_job_block_t *b = nullptr;
  uint32_t slot = 0;
  dpof_job_t *j = dpof_find_job(index, &b, &slot);
  if (j == nullptr)
    return;
  dpof_ctx->total_qty -= j->qty;
  b->count--;
  if (b->count > 0) {
    // count is already the new one: with 5 jobs and slot 1 dropped it is 4, and the 3 jobs of
    // slots 2 to 4 move to 1 to 3. Pointers got earlier from dpof_find_job into this block no
    // longer fit their jobs.
    memmove(&b->job[slot], &b->job[slot + 1], (b->count - slot) * sizeof(dpof_job_t));
    b->job[b->count] = {};
    return;
  }
  dpof_job_block_t *prev = nullptr;
  for (dpof_job_block_t *p = dpof_ctx->jobs; p != b; p = p->next)
    prev = p;
  if (prev == nullptr && b->next == nullptr) {
    b->job[0] = {};  // the only block stays
    return;
  }
  if (prev == nullptr)
    dpof_ctx->jobs = b->next;
  else
    prev->next = b->next;
  (void)mw_mpl_rel(MW_POOL_HEAP, b);
}

void dpof_free_jobs(void)
{
  for (dpof_job_block_t *b = dpof_ctx->jobs; b != nullptr;) {
    // Read before the release, after which b must not be touched.
    dpof_job_block_t *next = b->next;
    (void)mw_mpl_rel(MW_POOL_HEAP, b);
    b = next;
  }
  dpof_ctx->jobs = nullptr;
  dpof_ctx->total_qty = 0;
}
