// The tuning-tool class's set-up, its task and the command, status and
// reply blocks: a command block is received, checked against the command
// table and answered with the status block; an accepted command's handler
// runs its data phases and the reply follows.
#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "platform/kernel/itron.h"
#include "usb/aaa/uaaa.h"
#include "usb/class/udf_class.h"
#include "usb/stack/usb_stack.h"
#include "usb/vendor/vendor_desc.h"

namespace {

// Runs a task that serves one command at a time over a bulk pair, from block to reply. Starting
// allocates the shared block area and then creates the task; terminating ends the task before it
// releases that memory. The handlers reach the host through the send and receive wrappers here,
// and borrow the data buffer and the lazily taken raw-image buffer. All state sits in one context,
// whose task ID tells whether the class is running.
constexpr int EP_OUT = 2, EP_IN = 3;
constexpr RELTIM PAUSE_MS = 10;  // between phases: the host posts its next IN
constexpr PRI TASK_PRI = 37;
constexpr SIZE TASK_STACK = 2048;

// The blocks, in DRAM where the controller's DMA reaches.
struct io_area {
  uaaa_cmd_t cmd;
  uaaa_status_t status;
  uaaa_reply_t reply;
  uint8_t data[UAAA_DATA_BUF_SIZE];
};

// raw_io and raw_block are the addresses the pool gave, needed to release them; io and raw_buf are
// the aligned addresses inside them. A task of 0 means not started.
struct class_ctx {
  ID task;
  io_area *io;
  void *raw_io;
  uint8_t *raw_buf;
  void *raw_block;
  const uaaa_svc_t *svc;
} ctx;

const udf_class_info_t record = {
    1, 0, 0, 0, 0, 0, uaaa_class_start, uaaa_class_terminate, 0, UDF_CLASS_F_DETACH_STOP};

int transfer(bool in, int ep, void *buf, uint32_t len, uint32_t *actual)
{
  uint8_t st = 0;
  uint32_t cnt = 0;
  usb_xfer_req_t r{};
  r.endpoint = uint8_t(ep);
  r.buffer = buf;
  r.length = len;
  r.status_out = &st;
  r.count_out = &cnt;
  r.flags = in && len == 0 ? USB_XFER_F_ZLP : 0;
  int rc = in ? USBSendWait(&r) : USBRecvWait(&r);
  if (rc != 0)
    return -1;
  // Not written when the call itself fails, so callers set their count beforehand.
  if (actual)
    *actual = cnt;
  // A receive that ends with a short packet is whole too: the count says
  // how much came.
  return st == USB_XS_DONE || (!in && st == USB_XS_SHORT) ? 0 : -1;
}

// A failed send is only logged; the round goes on.
void send_block(const void *b, uint32_t len)
{
  if (uaaa_send(EP_IN, b, len, nullptr) != 0)
    printk("usb_aaa_task: a block of %u bytes was not sent", unsigned(len));
  dly_tsk(PAUSE_MS);
}

}  // namespace

void uaaa_serve_command(void)
{
  io_area *io = ctx.io;
  uint32_t got = 0;
  // One full packet, so that a longer block is seen whole and dropped.
  if (uaaa_recv(EP_OUT, io->data, 512, &got) != 0 || got != sizeof io->cmd)
    return;
  memcpy(&io->cmd, io->data, sizeof io->cmd);
  // Matched by id alone, ahead of the signature check, and answered without a status block.
  if (io->cmd.id == UAAA_VERSION_QUERY) {
    (void)uaaa_cmd_version(&io->cmd, &io->reply);
    dly_tsk(PAUSE_MS);
    send_block(&io->reply, sizeof io->reply);
    return;
  }
  const uaaa_cmd_entry_t *e = nullptr;
  io->status.signature = UAAA_STATUS_SIG;
  // Sets e only with UAAA_ST_OK, so the handler call below depends on the early return for the
  // other codes.
  io->status.code = uaaa_validate(&io->cmd, &e);
  send_block(&io->status, sizeof io->status);
  if (io->status.code != UAAA_ST_OK) {
    printk("USB Ack failure, ignore command:0x%X", unsigned(io->cmd.id));
    return;
  }
  (void)e->handler(&io->cmd, &io->reply);
  // The handler's return value is dropped; the host learns the outcome from the reply block it
  // filled.
  dly_tsk(PAUSE_MS);
  send_block(&io->reply, sizeof io->reply);
}

namespace {

void usb_aaa_task(intptr_t)
{
  for (;;)
    uaaa_serve_command();
}

}  // namespace

void uaaa_set_services(const uaaa_svc_t *svc) { ctx.svc = svc; }
const uaaa_svc_t *uaaa_services(void) { return ctx.svc; }

int uaaa_send(int ep, const void *buf, uint32_t len, uint32_t *actual)
{
  return transfer(true, ep, const_cast<void *>(buf), len, actual);
}

int uaaa_recv(int ep, void *buf, uint32_t len, uint32_t *actual)
{
  return transfer(false, ep, buf, len, actual);
}

void uaaa_reply_ok(uaaa_reply_t *reply)
{
  reply->signature = UAAA_REPLY_SIG;
  reply->result = 0;
}

void uaaa_reply_error(uaaa_reply_t *reply)
{
  reply->signature = UAAA_REPLY_SIG;
  reply->result = -1;
  reply->word2 = 16;
}

// Here result carries the command's id, not a success code: id 0x204 comes back as 0x204.
int uaaa_cmd_echo(const uaaa_cmd_t *cmd, uaaa_reply_t *reply)
{
  reply->signature = UAAA_REPLY_SIG;
  reply->result = int32_t(cmd->id);
  reply->word2 = cmd->arg;
  reply->word3 = cmd->word3;
  return 0;
}

uint32_t uaaa_validate(const uaaa_cmd_t *cmd, const uaaa_cmd_entry_t **entry)
{
  *entry = nullptr;
  if (cmd->signature != UAAA_CMD_SIG)
    return UAAA_ST_SIGNATURE;
  // For example, id 0x00020101 is group 1, index 1 with two parameters, the version command.
  const uint32_t group = (cmd->id >> 8) & 0xfu, index = cmd->id & 0xffu, count = cmd->id >> 16;
  if (group > 3)
    return UAAA_ST_GROUP;
  const uaaa_cmd_group_t &g = uaaa_cmd_groups[group];
  if (index > g.last)
    return UAAA_ST_INDEX;
  // The index is used directly as the subscript, which needs each table in index order and last to
  // be its final entry.
  const uaaa_cmd_entry_t &e = g.table[index];
  if (count > 4 || count != e.count)
    return UAAA_ST_COUNT;
  uint32_t code = UAAA_ST_OK;
  // Goes on after a mismatch so that each wrong size is logged; the count check above keeps i
  // inside both four-entry arrays.
  for (uint32_t i = 0; i < count; i++)
    if (e.size[i] != UAAA_ANY && uint32_t(e.size[i]) != cmd->size[i]) {
      printk("[STS_DATA_WRONG_SIZE]id:0x%x ARM:%d HOST:%d", unsigned(cmd->id), int(e.size[i]),
             int(cmd->size[i]));
      code = UAAA_ST_SIZE;
    }
  if (code == UAAA_ST_OK)
    *entry = &e;
  return code;
}

uint8_t *uaaa_data_buf(void) { return ctx.io ? ctx.io->data : nullptr; }

uint8_t *uaaa_raw_buf(void)
{
  if (!ctx.raw_buf && ctx.io) {
    VP blk = nullptr;
    if (pget_mpl(HEAP_MPL_ID, UAAA_RAW_BUF_SIZE + 31, &blk) != E_OK || !blk) {
      printk("usb_aaa_task: no room for the raw-image work buffer");
      return nullptr;
    }
    ctx.raw_block = blk;
    // Rounds up to 32 bytes, which the 31 spare bytes make room for: 0x1004 becomes 0x1020.
    ctx.raw_buf = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(blk) + 31) & ~uintptr_t(31));
  }
  return ctx.raw_buf;
}

int uaaa_class_init(void)
{
  // The calls run left to right and stop at the first failure, so the class record is registered
  // before the stack starts.
  if (USBInit(usb_vendor_desc_list()) != 0 || USBSetClassCallbacks(&record) != 0 || USBStart() != 0)
    return -1;
  return 0;
}

int uaaa_class_start(void)
{
  // A repeated start keeps the running task and its buffers.
  if (ctx.task)
    return 0;
  VP raw = nullptr;
  if (pget_mpl(HEAP_MPL_ID, sizeof(io_area) + 31, &raw) != E_OK || !raw)
    return USB_ERR_OS;
  ctx.raw_io = raw;
  ctx.io = reinterpret_cast<io_area *>((reinterpret_cast<uintptr_t>(raw) + 31) & ~uintptr_t(31));
  memset(ctx.io, 0, sizeof *ctx.io);
  // TA_ACT makes the task ready on creation, so ctx.io has to be set and cleared before this
  // point.
  T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(usb_aaa_task), TASK_PRI, TASK_STACK, nullptr};
  ER_ID t = acre_tsk(&ct);
  if (t <= 0) {
    // Undoes the allocation, so a later start begins afresh.
    rel_mpl(HEAP_MPL_ID, ctx.raw_io);
    ctx.raw_io = nullptr;
    ctx.io = nullptr;
    return USB_ERR_OS;
  }
  ctx.task = t;
  task_set_name(t, "usb_aaa_task");
  return 0;
}

int uaaa_class_terminate(void)
{
  if (!ctx.task)
    return 0;
  dly_tsk(100);
  // Both endpoints are aborted and the task ended before the buffers go back to the pool, since
  // transfers and handlers use that memory.
  USBAbort(EP_IN);
  USBAbort(EP_OUT);
  int rc = 0;
  (void)ter_tsk(ctx.task);
  // A failed deletion is reported, but the clean-up still runs to its end.
  if (del_tsk(ctx.task) != E_OK)
    rc = USB_ERR_OS;
  ctx.task = 0;
  // Present only if a command asked for the raw-image buffer.
  if (ctx.raw_block)
    rel_mpl(HEAP_MPL_ID, ctx.raw_block);
  ctx.raw_block = nullptr;
  ctx.raw_buf = nullptr;
  rel_mpl(HEAP_MPL_ID, ctx.raw_io);
  ctx.raw_io = nullptr;
  ctx.io = nullptr;
  return rc;
}
