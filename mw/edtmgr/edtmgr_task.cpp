// The "vexa Movie Editor" task: one posted operation at a time goes to the
// instance's format editor between its lock and unlock entries; the result
// becomes an event word, and a caller that waits is released.
#include <string.h>

#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_edt.h"
#include "mw/edtmgr/edtmgr.h"
#include "mw/edtmgr/edtmgr_internal.h"
#include "mw/fmt/fmt.h"
#include "mw/mw_sys.h"
#include "platform/kernel/itron.h"

namespace {

// A single task takes three-word messages from a queue, turns the command into an editor operation
// and runs it through the format of the addressed instance. The result goes out through the event
// callback, while the event flag tells a waiting caller that the request is over. Queue, flag and
// task ids live in edtmgr_ctrl, which edtmgr_task_init must fill before a message is posted or an
// event awaited.
constexpr int QUEUE_LEN = 64;
constexpr PRI TASK_PRI = 80;
constexpr uint32_t STACK_SIZE = 16 * 1024;

alignas(8) uint8_t stack[STACK_SIZE];

// The format editor's operation for a posted command; 0 for one that is
// not implemented, with its text.
uint32_t operation_of(mw_cmd_t cmd, const char **text)
{
  *text = nullptr;
  switch (cmd) {
  case MW_EDITOR_DIVIDE: return EDTMGR_OP_DIVIDE;
  case MW_EDITOR_CROP: return EDTMGR_OP_CROP;
  case MW_EDITOR_MERGE: return EDTMGR_OP_MERGE;
  case MW_EDITOR_RECOVER: return EDTMGR_OP_RECOVER;
  case MW_EDITOR_DISCARD: return EDTMGR_OP_DISCARD;
  case MW_EDITOR_PARTIAL_DELETE: return EDTMGR_OP_PARTIAL_DELETE;
  case MW_EDITOR_SET_ORIENTATION: return EDTMGR_OP_ORIENTATION;
  case MW_EDITOR_DIVIDE_TO_TWO_NEW_FILES:
    *text = "vexa_editor_task: MW_EDITOR_DIVIDE_TO_TWO_NEW_FILES has not been implemented";
    return 0;
  case MW_EDITOR_CROP_TO_NEW_FILE:
    *text = "vexa_editor_task: MW_EDITOR_CROP_TO_NEW_FILE has not been implemented";
    return 0;
  case MW_EDITOR_MERGE_TO_NEW_FILE:
    *text = "vexa_editor_task: MW_EDITOR_MERGE_TO_NEW_FILE has not been implemented";
    return 0;
  case MW_EDITOR_PARTIAL_DELETE_TO_NEW_FILE:
    *text = "vexa_editor_task: MW_EDITOR_PARTIAL_DELETE_TO_NEW_FILE has not been implemented";
    return 0;
  // The text stays null here, which makes run print the command's number instead.
  default: return 0;
  }
}

// Besides the plain failure -1, edits answer -2 for missing free space and -3 for a mark outside
// the usable range, and listeners get a separate event for each.
uint32_t event_of(int rc)
{
  switch (rc) {
  case -1: return MW_EDITOR_EVT_FAIL;
  case -2: return MW_EDITOR_EVT_FAIL_2;
  case -3: return MW_EDITOR_EVT_FAIL_3;
  case -5: return MW_EDITOR_EVT_FAIL_5;
  case -6: return MW_EDITOR_EVT_FAIL_6;
  default: return MW_EDITOR_EVT_DONE;
  }
}

void run(mw_cmd_t posted, uint32_t inst, uint32_t arg)
{
  const char *text = nullptr;
  // Bits 16 to 23 are masked out before the lookup: 0x12345678 is looked up as 0x12005678.
  uint32_t op = operation_of(posted & ~0x00ff0000u, &text);
  // A refused command ends here without an event callback and with the edit list kept; editor_task
  // still releases a waiting caller.
  if (op == 0) {
    if (text)
      printk("%s", text);
    else
      printk("vexa_editor_task: unknown command %X", unsigned(posted));
    return;
  }
  edtmgr_inst_t *e = edtmgr_instance(int32_t(inst));
  const fmt_ops_t *f = e ? e->fmt_ops : nullptr;
  // Stays -1 when the instance, its format or the process function is absent, so the failure event
  // is sent.
  int rc = -1;
  if (f && f->open)
    (void)f->open(nullptr);
  if (f && f->process)
    rc = f->process(nullptr, op, inst, arg);
  // Runs whatever process answered, so the lock taken by open is not left held.
  if (f && f->close)
    (void)f->close(nullptr);
  (void)mw_call_event_cb(event_of(rc));
  // A request uses up the edit list. It is emptied before editor_task sets the done flag, so a
  // released caller can fill it again at once.
  if (e)
    e->count = 0;
}

void editor_task(VP_INT)
{
  printk("vexa_editor_task is ready");
  edtmgr_ctrl.running = 1;
  while (edtmgr_ctrl.running) {
    uint32_t cmd = 0, inst = 0, arg = 0;
    if (rcv_mqueue(edtmgr_ctrl.queue, &cmd, &inst, &arg) < 0)
      continue;
    run(cmd, inst, arg);
    // Tested on the word as posted, since run masks only its own copy.
    if (cmd & EDTMGR_WAIT)
      (void)edtmgr_set_evt(EDTMGR_EVT_DONE);
  }
}

}  // namespace

int edtmgr_task_init(void)
{
  // A second call finds the queue and leaves the running task's state and stack alone.
  if (edtmgr_ctrl.queue > 0)
    return 0;
  memset(&edtmgr_ctrl, 0, sizeof edtmgr_ctrl);
  memset(stack, 0, sizeof stack);
  edtmgr_ctrl.instances = EDTMGR_INSTANCES;
  edtmgr_ctrl.mark_slots = EDTMGR_MARK_SLOTS;
  edtmgr_ctrl.list_len = EDTMGR_LIST_LEN;
  int q = cre_mqueue(QUEUE_LEN);
  if (q <= 0) {
    printk("VEXA editor init: can't create queue");
    return -1;
  }
  edtmgr_ctrl.queue = int16_t(q);
  T_CFLG cf = {TA_WMUL, 0};
  ER_ID flg = acre_flg(&cf);
  if (flg <= 0) {
    printk("VEXA editor init: can't create event flag");
    return -1;
  }
  edtmgr_ctrl.flag = int16_t(flg);
  // TA_ACT starts the task on creation, so the queue and flag ids must already be stored.
  T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(editor_task), TASK_PRI, STACK_SIZE, stack};
  ER_ID t = acre_tsk(&ct);
  if (t <= 0) {
    printk("VEXA editor init: can't create task");
    return -1;
  }
  edtmgr_ctrl.task = int16_t(t);
  task_set_name(t, "vexa Movie Editor");
  return 0;
}

int edtmgr_wait_evt(uint32_t bits)
{
  // TWF_ANDW waits until all the bits are set. clr_flg keeps the bits given to it, so the inverted
  // mask clears just those awaited.
  FLGPTN got = 0;
  (void)wai_flg(edtmgr_ctrl.flag, bits, TWF_ANDW, &got);
  (void)clr_flg(edtmgr_ctrl.flag, ~bits);
  return 0;
}

// An event set before this call is forgotten, and the wait is for the next one.
int edtmgr_clr_wait_evt(uint32_t bits)
{
  (void)clr_flg(edtmgr_ctrl.flag, ~bits);
  return edtmgr_wait_evt(bits);
}

int edtmgr_set_evt(uint32_t bits)
{
  (void)set_flg(edtmgr_ctrl.flag, bits);
  return 0;
}
