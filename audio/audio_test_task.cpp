// The audio test task "ddce_apptest_task": each message on its queue
// becomes the application event 0x400a0000.
#include <string.h>

#include "audio/audio_msg.h"
#include "audio/audio_test_task.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "peripheral/hmi.h"

namespace {

// Runs a small task that turns each received message into one application event. A single heap
// block holds its stack, queue storage, identifiers and message, and the global pointer to it
// tells whether the task exists. Sending fills the block's message under the mutex and queues its
// address, not its contents.
struct test_block {
  alignas(8) uint8_t stack[AUDIO_TASK_STACK];
  int16_t task;
  int16_t queue;
  int16_t mutex;
  VP_INT queue_area[8];
  audio_msg_t msg;
};
test_block *blk;

void test_task(VP_INT)
{
  (void)audio_test_hook(0);
  for (;;) {
    audio_msg_t *m = nullptr;
    if (audio_test_receive(&m) == 0)
      (void)hmi_post_event(0x400a0000u);
    else
      printk("DDCE_APPT Receiving Command error !!!");
  }
}

}  // namespace

int audio_test_task_create(void)
{
  // Creating it twice is a success and starts no second task.
  if (blk)
    return 0;
  VP p = nullptr;
  if (pget_mpl(HEAP_MPL_ID, sizeof(test_block), &p) != E_OK) {
    printk("ddce app task memory error 1");
    return -1;
  }
  blk = static_cast<test_block *>(p);
  memset(blk, 0, sizeof *blk);
  // The count must match the eight elements of queue_area, where the kernel stores the entries.
  T_CDTQ q = {TA_TFIFO, 8, blk->queue_area};
  T_CMTX x = {TA_INHERIT, 0};
  ER_ID qid = acre_dtq(&q), mid = acre_mtx(&x);
  T_CTSK t = {TA_ACT, 0, reinterpret_cast<FP>(test_task), AUDIO_TASK_PRI, AUDIO_TASK_STACK, blk->stack};
  // Without a queue no task is created; tid then takes the queue's error code.
  ER_ID tid = qid > 0 ? acre_tsk(&t) : qid;
  if (qid <= 0 || mid <= 0 || tid <= 0) {
    printk("ERR: ddce_apptest_task cannot be created");
    return -1;
  }
  blk->queue = static_cast<int16_t>(qid);
  blk->mutex = static_cast<int16_t>(mid);
  blk->task = static_cast<int16_t>(tid);
  task_set_name(tid, "ddce_apptest_task");
  return 0;
}

int audio_test_task_delete(void)
{
  if (!blk)
    return -1;
  (void)ter_tsk(blk->task);
  (void)del_tsk(blk->task);
  (void)del_dtq(blk->queue);
  (void)del_mtx(blk->mutex);
  (void)rel_mpl(HEAP_MPL_ID, blk);
  blk = nullptr;
  return 0;
}

int audio_test_send(uint16_t code, uint32_t param1, uint32_t param2)
{
  if (!blk)
    return -1;
  audio_lock lock(blk->mutex);
  blk->msg = {code, 0, param1, param2};
  // Sending does not block: a full queue gives -1.
  return psnd_dtq(blk->queue, reinterpret_cast<VP_INT>(&blk->msg)) == E_OK ? 0 : -1;
}

int audio_test_receive(audio_msg_t **out)
{
  VP_INT w = 0;
  // Blocks until a message arrives.
  if (!blk || rcv_dtq(blk->queue, &w) != E_OK)
    return -1;
  *out = reinterpret_cast<audio_msg_t *>(w);
  return 0;
}

int audio_test_hook(int x) { return x; }

void audio_test_sync(void)
{
  if (!blk)
    return;
  // Takes the lock and releases it on return, so the caller waits until a send in progress has
  // finished.
  audio_lock lock(blk->mutex);
}
