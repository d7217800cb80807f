// The bit-stream class's descriptors, its protocol task and the file calls
// that wait on it.
#include "usb/vendor/bitstream.h"

#include <string.h>

#include "comsvc/lowlevel/lowlevel.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "platform/kernel/itron.h"
#include "usb/class/udf_class.h"
#include "usb/stack/usb_stack.h"
#include "usb/vendor/vendor_desc.h"

namespace {

// Serves file calls on the camcorder from files on the USB host. A usbfile_ call puts its
// arguments and a request number in ctx, then sleeps on the flag for its kind. bitstream_tsk
// loops: exchange receives a host command, answers it and turns the pending request into an
// action, and do_action moves the data and wakes the caller through complete. bitstream_class_init
// registers record, through which the stack gets the start and terminate functions; the file calls
// fail until start has created the task.
constexpr int EP_OUT = 2, EP_IN = 3;
constexpr int FLAGS = 7;  // one completion flag per request kind

// Completion flags by request kind (index request - 1).
enum { F_OPEN, F_WRITE, F_READ, F_CLOSE, F_SIZE, F_SEEK, F_READ_EX };

// Shared by the calling task and bitstream_tsk. There is one request slot and one set of
// arguments, so file calls have to follow one another.
struct bitstream_ctx {
  ID flag[FLAGS];
  ID task;
  uint32_t request;  // the file request the next poll announces
  uint32_t action;
  uint32_t running;
  uint8_t *buf;
  uint32_t len;
  int32_t fid;
  int32_t result;  // 0, or -1 when the data phase failed
  uint32_t size;
  uint8_t mode;
  uint8_t *io;  // DRAM: command, reply, name, size answer, acknowledgement
  void *raw;
} ctx;

int (*event_hook)(uint32_t);

// Offsets in the DMA block.
// The caller's data passes through the bounce buffer, in DRAM where the
// controller's DMA reaches, a chunk at a time.
constexpr uint32_t IO_CMD = 0, IO_REPLY = 512, IO_NAME = 544, IO_SIZE = 576, IO_ACK = 608, IO_FID = 640,
                   IO_BOUNCE = 1024, CHUNK = 16384, IO_LEN = IO_BOUNCE + CHUNK;

// True only when the call succeeded and the transfer ended as done or short. A short one is
// accepted because a 32-byte command arrives in a 512-byte receive; callers judge the size from
// cnt.
bool recv(void *b, uint32_t len, uint32_t *cnt)
{
  uint8_t st = 0;
  *cnt = 0;
  usb_xfer_req_t r{};
  r.endpoint = EP_OUT;
  r.buffer = b;
  r.length = len;
  r.status_out = &st;
  r.count_out = cnt;
  if (USBRecvWait(&r) != 0) {
    printk("USBRecvWait failed");
    return false;
  }
  if (st != USB_XS_DONE && st != USB_XS_SHORT) {
    printk("error in receiving");
    return false;
  }
  return true;
}

bool send(const void *b, uint32_t len, uint32_t *cnt)
{
  uint8_t st = 0;
  *cnt = 0;
  usb_xfer_req_t r{};
  r.endpoint = EP_IN;
  // The request structure has one buffer pointer for both directions, hence the cast; a send only
  // reads from it.
  r.buffer = const_cast<void *>(b);
  r.length = len;
  r.status_out = &st;
  r.count_out = cnt;
  // A zero length has to be asked for as a zero-length packet by flag.
  r.flags = len ? 0 : USB_XFER_F_ZLP;
  return USBSendWait(&r) == 0 && st == USB_XS_DONE && *cnt == len;
}

// A data phase: a receive of exactly len bytes into b.
bool recv_all(void *b, uint32_t len)
{
  uint32_t cnt = 0;
  return recv(b, len, &cnt) && cnt == len;
}

void complete(int flag, bool ok)
{
  // The result is stored before the flag is set, since the caller may wake at once and read it.
  ctx.result = ok ? 0 : -1;
  ctx.action = 0;
  set_flg(ctx.flag[flag], 1);
}

void do_action()
{
  uint32_t cnt = 0;
  switch (ctx.action) {
  case 1: {  // open
    // Opening takes four transfers: the name out, a 32-byte acknowledgement, the 4-byte file id,
    // and a second acknowledgement. One failure keeps ok false to the end, so usbfile_open returns
    // -1 whatever id was copied.
    bool ok = send(ctx.io + IO_NAME, BITSTREAM_NAME_MAX, &cnt);
    if (!ok)
      printk("fopen send filename failed");
    printk("[USB_TSK]send filename:%s %d", reinterpret_cast<const char *>(ctx.io + IO_NAME), int(cnt));
    if (!recv_all(ctx.io + IO_ACK, 32)) {
      printk("fopen filename ack failed");
      ok = false;
    }
    dly_tsk(3);
    if (!recv_all(ctx.io + IO_FID, 4)) {
      printk("fopen fileid failed");
      ok = false;
    }
    memcpy(&ctx.fid, ctx.io + IO_FID, 4);
    printk("[USB_TSK]fileid: %x %d", unsigned(ctx.fid), ok ? 4 : 0);
    dly_tsk(3);
    if (!recv_all(ctx.io + IO_ACK, 32)) {
      printk("fopen get file id ack failed");
      ok = false;
    }
    complete(F_OPEN, ok);
    break;
  }
  case 5: {  // size
    // The host sends 8 bytes, of which the first 4 are kept as the size.
    bool ok = recv_all(ctx.io + IO_SIZE, 8);
    if (!ok)
      printk("read file size failed");
    memcpy(&ctx.size, ctx.io + IO_SIZE, 4);
    printk("[USB_TSK]; %d", int(ctx.size));
    complete(F_SIZE, ok);
    break;
  }
  case 0x4002: {
    bool ok = true;
    // A length of 40000 goes out as 16384, 16384 and 7232 bytes. A length of 0 skips the loop and
    // completes with success.
    for (uint32_t done = 0; ok && done < ctx.len; done += CHUNK) {
      uint32_t n = ctx.len - done < CHUNK ? ctx.len - done : CHUNK;
      memcpy(ctx.io + IO_BOUNCE, ctx.buf + done, n);
      ok = send(ctx.io + IO_BOUNCE, n, &cnt);
    }
    if (!ok)
      printk("write failed");
    complete(F_WRITE, ok);
    break;
  }
  case 0x4003:
  case 0x4004: {
    bool ok = true;
    for (uint32_t done = 0; ok && done < ctx.len; done += CHUNK) {
      uint32_t n = ctx.len - done < CHUNK ? ctx.len - done : CHUNK;
      // Each chunk must arrive in full. A failed chunk is not copied, but the chunks before it are
      // already in the caller's buffer.
      ok = recv_all(ctx.io + IO_BOUNCE, n);
      if (ok)
        memcpy(ctx.buf + done, ctx.io + IO_BOUNCE, n);
    }
    if (!ok)
      printk("fread failed");
    // The action picks the flag here, before complete clears it.
    complete(ctx.action == 0x4003 ? F_READ : F_READ_EX, ok);
    break;
  }
  case 4:
    complete(F_CLOSE, true);
    dly_tsk(3);
    break;
  // Close and seek have no data phase; the reply alone told the host, so the caller is released at
  // once.
  case 6: complete(F_SEEK, true); break;
  default: break;
  }
}

// One command and its reply: false when nothing valid arrived.
bool exchange()
{
  uint32_t cnt = 0;
  uint8_t *cb = ctx.io + IO_CMD;
  // One full packet, so that a longer command is seen whole.
  if (!recv(cb, 512, &cnt) || cnt != 32)
    return false;
  bitstream_cmd_t c;
  memcpy(&c, cb, sizeof c);
  if (c.signature != BITSTREAM_CMD_SIG)
    return false;
  bitstream_reply_t r = {BITSTREAM_REPLY_SIG, 0, 0, 0};
  // Cleared for commands whose reply must not carry a file request; ctx.request then stays set for
  // a later command.
  bool announce = true;
  switch (c.code) {
  case BITSTREAM_POLL: break;
  case BITSTREAM_PARAMS:
    // Answered at once; a pending file request waits for the next poll.
    r.code = 0x1001;
    announce = false;
    if (event_hook)
      event_hook(0x40001);
    break;
  case BITSTREAM_REBOOT:
    printk("System rebooting");
    dly_tsk(1000);
    cpu_disable_irq_fiq();
    rct_soft_reset();
    // No reply is sent, and with false the task skips do_action.
    return false;
  case BITSTREAM_SET_KEY:
    printk("USB emulate set key");
    if (event_hook)
      event_hook(0x40002);
    break;
  case BITSTREAM_F000:
    r.code = 0xf001;
    announce = false;
    break;
  default: return false;
  }
  if (announce) {
    static const uint32_t actions[8] = {0, 1, 0x4002, 0x4003, 4, 5, 6, 0x4004};
    // A number above 7 would index past the table, so it is treated as no request.
    uint32_t req = ctx.request <= 7 ? ctx.request : 0;
    r.code = req;
    if (req == BITSTREAM_REQ_OPEN)
      r.arg1 = ctx.mode;
    else if (req)
      r.arg1 = uint32_t(ctx.fid);
    // Only transfers with a caller's buffer announce a length. Writing 100 bytes to file 3 gives
    // code 2, arg1 3, arg2 100 and action 0x4002.
    if (req == BITSTREAM_REQ_WRITE || req == BITSTREAM_REQ_READ || req == BITSTREAM_REQ_READ_EX)
      r.arg2 = ctx.len;
    if (req)
      ctx.action = actions[req];
    if (req == BITSTREAM_REQ_OPEN)
      printk("CMD = FOPEN");
    else if (req == BITSTREAM_REQ_CLOSE)
      printk("CMD = FCLOSE");
    else if (req == BITSTREAM_REQ_SIZE)
      printk("CMD = FSIZE");
    else if (req == BITSTREAM_REQ_SEEK)
      printk("CMD = FSEEK");
    // Taken: the next poll must not announce the same request again.
    ctx.request = 0;
  }
  // The reply is built on the stack and has to be copied into the DMA block before it is sent.
  memcpy(ctx.io + IO_REPLY, &r, sizeof r);
  // A failed send is only printed. True is still returned, so do_action runs and the waiting
  // caller is released.
  if (!send(ctx.io + IO_REPLY, sizeof r, &cnt))
    printk("bitstream action failed");
  dly_tsk(5);
  return true;
}

void bitstream_tsk(intptr_t)
{
  for (;;) {
    // Sleeping on each turn keeps the loop from taking the whole processor when receives fail at
    // once.
    dly_tsk(1);
    if (exchange())
      do_action();
  }
}

// Stores the request and waits until the task completed it: 0 or -1.
int call(uint32_t req, int flag)
{
  if (!ctx.running)
    return -1;
  // Storing the number makes the request visible to the task, so the callers fill in the other
  // fields first.
  ctx.request = req;
  FLGPTN got = 0;
  // There is no timeout: the caller sleeps until the host polls and the action completes. Deleting
  // the flag in terminate ends the wait with an error, which becomes -1.
  if (wai_flg(ctx.flag[flag], 1, TWF_ORW, &got) != E_OK)
    return -1;
  return ctx.result;
}

const udf_class_info_t record = {
    1, 0, 0, 0, 0, 0, bitstream_class_start, bitstream_class_terminate, 0, UDF_CLASS_F_DETACH_STOP};

}  // namespace

void bitstream_set_event_hook(int (*post)(uint32_t event)) { event_hook = post; }

int bitstream_class_init(void)
{
  if (USBInit(usb_vendor_desc_list()) != 0 || USBSetClassCallbacks(&record) != 0 || USBStart() != 0)
    return -1;
  return 0;
}

int bitstream_class_start(void)
{
  VP raw = nullptr;
  if (pget_mpl(HEAP_MPL_ID, IO_LEN + 31, &raw) != E_OK || !raw)
    return USB_ERR_OS;
  ctx.raw = raw;
  // The 31 spare bytes allow rounding up to a 32-byte boundary, for example 0x1004 to 0x1020. The
  // unrounded address stays in ctx.raw because rel_mpl needs it.
  ctx.io = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(raw) + 31) & ~uintptr_t(31));
  memset(ctx.io, 0, IO_LEN);
  for (ID &f : ctx.flag) {
    // TA_CLR clears the flag when the wait ends, so the next call of that kind does not return on
    // an old completion.
    T_CFLG cf = {TA_WSGL | TA_CLR, 0};
    ER_ID id = acre_flg(&cf);
    f = id > 0 ? id : 0;
  }
  // TA_ACT makes the task ready as soon as it is created, so the DMA block and the flags have to
  // exist by now.
  T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(bitstream_tsk), 7, 1024, nullptr};
  ER_ID t = acre_tsk(&ct);
  if (t <= 0) {
    bitstream_class_terminate();
    for (ID &f : ctx.flag)
      if (f > 0)
        del_flg(f);
    rel_mpl(HEAP_MPL_ID, ctx.raw);
    ctx.raw = nullptr;
    return USB_ERR_OS;
  }
  ctx.task = t;
  task_set_name(t, "usb_bitstream_tsk");
  ctx.request = ctx.action = 0;
  printk("usb_bitstream_task is started");
  ctx.running = 1;
  return 0;
}

int bitstream_class_terminate(void)
{
  // Makes a second terminate, or one without a start, do nothing.
  if (!ctx.running)
    return 0;
  printk("bitstream task terminated");
  // The task goes first, since it uses the flags and the DMA block released below.
  ter_tsk(ctx.task);
  del_tsk(ctx.task);
  ctx.task = 0;
  // Callers that still wait are released by the deleted flags.
  for (ID &f : ctx.flag) {
    if (f > 0)
      del_flg(f);
    f = 0;
  }
  USBAbort(EP_IN);
  USBAbort(EP_OUT);
  if (ctx.raw)
    rel_mpl(HEAP_MPL_ID, ctx.raw);
  ctx.raw = nullptr;
  ctx.io = nullptr;
  ctx.running = 0;
  return 0;
}

int usbfile_open(const char *name, const char *mode)
{
  if (!name || !ctx.running)
    return -1;
  size_t n = strlen(name);
  // The terminator must fit as well, so 15 characters is the longest name.
  if (n >= BITSTREAM_NAME_MAX) {
    printk("ERR: usbfile_open: name of %d bytes does not fit in %d", int(n), BITSTREAM_NAME_MAX);
    return -1;
  }
  ctx.mode = mode ? uint8_t(mode[0]) : 0;
  // Clearing the field first supplies the terminator and leaves nothing of an earlier, longer name
  // in the 16 bytes sent.
  memset(ctx.io + IO_NAME, 0, 32);
  memcpy(ctx.io + IO_NAME, name, n);
  return call(BITSTREAM_REQ_OPEN, F_OPEN) == 0 ? ctx.fid : -1;
}

int usbfile_write(const void *buf, uint32_t len, int fid)
{
  // Only the pointer is stored. The buffer has to stay valid until the call returns, as the task
  // copies from it.
  ctx.buf = static_cast<uint8_t *>(const_cast<void *>(buf));
  ctx.len = len;
  ctx.fid = fid;
  return call(BITSTREAM_REQ_WRITE, F_WRITE);
}

int usbfile_read(void *buf, uint32_t len, int fid)
{
  ctx.buf = static_cast<uint8_t *>(buf);
  ctx.len = len;
  ctx.fid = fid;
  return call(BITSTREAM_REQ_READ, F_READ);
}

int usbfile_read_ex(void *buf, uint32_t len, int fid)
{
  ctx.buf = static_cast<uint8_t *>(buf);
  ctx.len = len;
  ctx.fid = fid;
  return call(BITSTREAM_REQ_READ_EX, F_READ_EX);
}

int32_t usbfile_size(int fid)
{
  ctx.fid = fid;
  return call(BITSTREAM_REQ_SIZE, F_SIZE) == 0 ? int32_t(ctx.size) : -1;
}

int usbfile_close(int fid)
{
  printk("usbfile_close");
  ctx.fid = fid;
  return call(BITSTREAM_REQ_CLOSE, F_CLOSE);
}

int usbfile_seek(int fid)
{
  printk("usbfile_seek");
  ctx.fid = fid;
  return call(BITSTREAM_REQ_SEEK, F_SEEK);
}

int usbfile_suspend(void)
{
  // While suspended the task answers no host command, so a file call made then waits until
  // usbfile_resume.
  if (sus_tsk(ctx.task) != E_OK) {
    printk("[USB_TSK]suspend fail");
    return USB_ERR_OS;
  }
  return 0;
}

int usbfile_resume(void) { return rsm_tsk(ctx.task) == E_OK ? 0 : USB_ERR_OS; }
