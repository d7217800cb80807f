// Class-specific control requests of the video and audio class: the stack
// task hands the SETUP packet over, the control task receives the data
// stage and routes the request by entity to one of six unit tasks, each of
// which answers the host itself; exactly one request is in flight.
#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "platform/kernel/itron.h"
#include "usb/stack/usb_stack.h"
#include "usb/video/uavc_priv.h"

namespace {

// Two handshakes on two flags drive a request: uavc_class_req_cb sets DEV_REQ in dev_flag to wake
// the control task, and a unit task sets REQ_DONE in done_flag once its handler returns, which
// lets the control task take the next request. The request area and the message are shared by all
// units and are reused only after REQ_DONE.
constexpr FLGPTN DEV_REQ = 0x1, REQ_DONE = 0x2;
constexpr int EP_CTRL_OUT = 0, EP_CTRL_IN = 1;

struct ctrl_ids {
  ID task = E_NOID, dev_flag = E_NOID, done_flag = E_NOID;
} ctl;

// Points to the first 32-byte boundary inside the dram block, so it may differ from the block's
// address and must not be handed to rel_mpl.
uavc_req_t *req;       // the request area (DRAM, the stack's DMA reaches it)
uint8_t *dummy;        // the source of a status stage
void *dram;            // the block both live in
uint8_t setup_buf[8];  // from the stack task to the control task
// One static message is enough: a mailbox queues the message itself, not a copy, and the next send
// comes only after the unit has reported done.
uavc_req_msg_t msg;
uint32_t last_error;  // what the previous request left

// USB fields are little-endian: bytes 0x22, 0x01 give 0x0122 = 290.
uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

ID make_flag(const char *name)
{
  T_CFLG f = {TA_WSGL | TA_CLR, 0};
  ER_ID id = acre_flg(&f);
  if (id <= 0) {
    printk("[Error] %s Flag fails to create", name);
    return E_NOID;
  }
  return id;
}

void ctrl_task(intptr_t);

// Does nothing while the block exists, so uavc_init can be repeated without losing or clearing the
// area.
int alloc_area()
{
  if (dram)
    return 0;
  VP blk = nullptr;
  // 64 bytes for the zeroed dummy buffer and 31 of slack, the most that rounding up to 32 can
  // skip.
  uint32_t bytes = sizeof(uavc_req_t) + 64 + 31;
  if (pget_mpl(HEAP_MPL_ID, bytes, &blk) != E_OK || !blk) {
    printk("[Error] uavc request area fails to allocate");
    return -1;
  }
  dram = blk;
  // For example, a block at 0x1004 gives 0x1023 & ~31 = 0x1020.
  uintptr_t a = (reinterpret_cast<uintptr_t>(blk) + 31) & ~uintptr_t(31);
  req = reinterpret_cast<uavc_req_t *>(a);
  dummy = reinterpret_cast<uint8_t *>(a + sizeof(uavc_req_t));
  memset(req, 0, sizeof *req);
  memset(dummy, 0, 64);
  return 0;
}

// The index arrives as the task's start argument from uavc_unit_start and picks the record this
// task serves for its whole life.
void unit_task(intptr_t index)
{
  uavc_unit_t &u = uavc_units[index];
  printk("%s", u.start_text);
  for (;;) {
    T_MSG *m = nullptr;
    if (u.mbx == E_NOID || rcv_mbx(u.mbx, &m) != E_OK) {
      if (u.end_text)
        printk("%s", u.end_text);
      ext_tsk();
    }
    // The cast back works because the T_MSG header is the first member of uavc_req_msg_t.
    const uavc_req_msg_t *rm = reinterpret_cast<const uavc_req_msg_t *>(m);
    u.data = rm->data;
    // The message carries only the data pointer; the SETUP copy is found UAVC_DATA_MAX bytes
    // behind it, so the layout of uavc_req_t must not change alone.
    memcpy(u.setup, rm->data + UAVC_DATA_MAX, 8);
    u.handler(u);
    if (u.done != E_NOID)
      set_flg(u.done, REQ_DONE);
    else
      printk("[UVCOC] request_done_flag is E_NOID.");
  }
}

void ctrl_task(intptr_t)
{
  printk("Start to run uavc control task");
  for (;;) {
    FLGPTN got = 0;
    if (wai_flg(ctl.dev_flag, DEV_REQ, TWF_ANDW, &got) != E_OK)
      ext_tsk();
    // clr_flg ANDs the pattern with its argument, so 0 clears every bit. Clearing before
    // processing keeps a request signalled in the meantime pending for the next round.
    clr_flg(ctl.dev_flag, 0);
    uavc_process_request();
  }
}

}  // namespace

uint8_t *uavc_dram_reply(uint32_t bytes)
{
  VP blk = nullptr;
  if (pget_mpl(HEAP_MPL_ID, bytes, &blk) != E_OK || !blk)
    return nullptr;
  memset(blk, 0, bytes);
  return static_cast<uint8_t *>(blk);
}

uint32_t uavc_last_req_error(void) { return last_error; }

// The copy must come before the flag, because the control task may read setup_buf as soon as it is
// woken. Without a flag nothing is signalled.
void uavc_class_req_cb(uintptr_t setup)
{
  memset(setup_buf, 0, sizeof setup_buf);
  memcpy(setup_buf, reinterpret_cast<const void *>(setup), 8);
  if (ctl.dev_flag != E_NOID)
    set_flg(ctl.dev_flag, DEV_REQ);
}

// The code is stored before the stall, so it is in place when the host sees the refusal; the next
// request processed moves it to last_error.
void uavc_refuse(uint32_t code)
{
  uavc_set_req_error(code);
  USBSetStall(EP_CTRL_IN, 1);
}

void uavc_process_request(void)
{
  const uint8_t t = setup_buf[0];
  // Bit 0 is an interface recipient, bit 5 the class type, bit 7 device-to-host. With none of them
  // set, as in 0x00 or 0x40, the request gets an empty packet; 0x21, 0x22 and 0xA1 go on.
  if (!(t & 0x01) && !(t & 0x20) && !(t & 0x80)) {
    uavc_send_ctrl(nullptr, 0, nullptr);
    return;
  }
  memcpy(req->setup, setup_buf, 8);
  // Must be read before the next line clears the code, or the host could never ask why its
  // previous request failed.
  last_error = uavc_get_req_error();
  uavc_set_req_error(UAVC_ERR_NONE);
  const uint16_t w_length = le16(setup_buf + 6);
  // Every host-to-device class request with data, to an interface or to an
  // endpoint, has its data stage read here; one longer than the area is
  // refused before any of it is received.
  if (!(t & 0x80) && w_length) {
    if (w_length > UAVC_DATA_MAX) {
      printk("[UAVC] data stage of %d bytes > %d, refused.", int(w_length), int(UAVC_DATA_MAX));
      uavc_refuse(UAVC_ERR_REQUEST);
      return;
    }
    uint8_t st = 0;
    uint32_t cnt = 0;
    usb_xfer_req_t r{};
    r.endpoint = EP_CTRL_OUT;
    r.buffer = req->data;
    r.length = w_length;
    r.status_out = &st;
    r.count_out = &cnt;
    // A data stage that fails or comes up short is closed with an empty packet, and no unit sees
    // the partial data.
    if (USBRecvWait(&r) != 0 || cnt != w_length) {
      uavc_send_ctrl(nullptr, 0, nullptr);
      return;
    }
  }
  uavc_unit_t *u = uavc_route(req->setup);
  // Nobody would set REQ_DONE for a unit without a task or mailbox, and the wait below has no
  // timeout.
  if (u->mbx == E_NOID || u->task == E_NOID) {
    uavc_refuse(UAVC_ERR_WRONG_STATE);
    return;
  }
  msg.data = req->data;
  snd_mbx(u->mbx, &msg.hdr);
  FLGPTN got = 0;
  wai_flg(ctl.done_flag, REQ_DONE, TWF_ANDW, &got);
  clr_flg(ctl.done_flag, 0);
}

// Blocks until the transfer ends and returns 0 whatever happens; the outcome is visible only
// through status_out. A null buf sends from dummy, so the request area must exist.
int uavc_send_ctrl(const void *buf, uint32_t len, uint8_t *status_out)
{
  uint8_t st = 0;
  usb_xfer_req_t r{};
  r.endpoint = EP_CTRL_IN;
  r.buffer = buf ? const_cast<void *>(buf) : dummy;
  r.length = len;
  r.status_out = status_out ? status_out : &st;
  r.flags = len == 0 ? USB_XFER_F_ZLP : 0;
  USBSendWait(&r);
  return 0;
}

int uavc_recv_ctrl(void *buf, uint32_t len, uint8_t *status_out)
{
  uint8_t st = 0;
  usb_xfer_req_t r{};
  r.endpoint = EP_CTRL_OUT;
  r.buffer = buf;
  r.length = len;
  r.status_out = status_out ? status_out : &st;
  USBRecvWait(&r);
  return 0;
}

// Sends the smaller of len and wLength: a 20-byte reply to wLength 8 is cut to 8 bytes, and to
// wLength 64 goes out as 20.
int uavc_reply(const uint8_t setup[8], const void *buf, uint32_t len, uint8_t *status_out)
{
  const uint32_t w_length = le16(setup + 6);
  if (w_length == 0) {
    printk("USB host expects no data in.");
    return uavc_send_ctrl(nullptr, 0, status_out);
  }
  if (w_length < len) {
    printk("[Warning] USB host expects data(%d) less than device(%d).", int(w_length), int(len));
    return uavc_send_ctrl(buf, w_length, status_out);
  }
  if (w_length > len)
    printk("[Warning] USB host expects data(%d) more than device(%d).", int(w_length), int(len));
  return uavc_send_ctrl(buf, len, status_out);
}

// Creates only what the record lacks, so a start that failed halfway can be repeated. The mailbox
// must precede the task, which runs at once (TA_ACT) and exits if it finds no mailbox.
int uavc_unit_start(int index, ID done)
{
  uavc_unit_t &u = uavc_units[index];
  u.done = done;
  if (!u.reply && !(u.reply = uavc_dram_reply(u.reply_size))) {
    printk("[Error] Fail to creat %s.", u.task_name);
    return -1;
  }
  if (u.mbx == E_NOID) {
    T_CMBX cm = {TA_TFIFO | TA_MFIFO, 5, nullptr};
    ER_ID id = acre_mbx(&cm);
    if (id <= 0) {
      printk("[Error] %s mailbox fails to create", u.obj_name);
      return -1;
    }
    u.mbx = id;
  }
  if (u.task == E_NOID) {
    T_CTSK ct = {TA_HLNG | TA_ACT, intptr_t(index), reinterpret_cast<FP>(unit_task), 10, 4096, nullptr};
    ER_ID id = acre_tsk(&ct);
    if (id <= 0) {
      printk("[Error] Fail to creat %s.", u.task_name);
      return -1;
    }
    u.task = id;
    task_set_name(id, u.task_name);
  }
  return 0;
}

// Keeps the reply buffer for a later start; uavc_dram_release frees it. ter_tsk comes first
// because del_tsk accepts only a dormant task.
void uavc_unit_stop(int index)
{
  uavc_unit_t &u = uavc_units[index];
  u.done = E_NOID;
  if (u.task != E_NOID) {
    ter_tsk(u.task);
    del_tsk(u.task);
    u.task = E_NOID;
  }
  if (u.mbx != E_NOID) {
    del_mbx(u.mbx);
    u.mbx = E_NOID;
  }
}

// Only a missing request area makes this fail. Other creation errors are just printed, and a unit
// that did not start has its requests refused in uavc_process_request.
int uavc_init(void)
{
  if (alloc_area() != 0)
    return -1;
  if (ctl.dev_flag == E_NOID)
    ctl.dev_flag = make_flag("Device Request");
  if (ctl.done_flag == E_NOID)
    ctl.done_flag = make_flag("Class Request");
  // Created after the flags, since the task ends itself when its wait on dev_flag fails.
  if (ctl.task == E_NOID) {
    T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(ctrl_task), 10, 4096, nullptr};
    ER_ID id = acre_tsk(&ct);
    if (id <= 0) {
      printk("[Error] Fail to creat %s.", "uavc_ctrl_tsk");
    } else {
      ctl.task = id;
      task_set_name(id, "uavc_ctrl_tsk");
    }
  }
  uavc_state_init();
  static const int order[] = {UAVC_UNIT_IT, UAVC_UNIT_PU, UAVC_UNIT_VXU,
                              UAVC_UNIT_OC, UAVC_UNIT_XU, UAVC_UNIT_FU};
  for (int i : order)
    uavc_unit_start(i, ctl.done_flag);
  uavc_post_event(UAVC_EV_CLASS_START);
  return 0;
}

// The control task goes first so that nothing more is dispatched, then the units, then the flags
// they use, and the memory last.
int uavc_delete_all(void)
{
  USBAbort(3);
  USBAbort(5);
  USBAbort(2);
  if (ctl.task != E_NOID) {
    ter_tsk(ctl.task);
    del_tsk(ctl.task);
    ctl.task = E_NOID;
  }
  static const int order[] = {UAVC_UNIT_VXU, UAVC_UNIT_XU, UAVC_UNIT_IT,
                              UAVC_UNIT_PU,  UAVC_UNIT_OC, UAVC_UNIT_FU};
  for (int i : order)
    uavc_unit_stop(i);
  if (ctl.dev_flag != E_NOID) {
    del_flg(ctl.dev_flag);
    ctl.dev_flag = E_NOID;
  }
  if (ctl.done_flag != E_NOID) {
    del_flg(ctl.done_flag);
    ctl.done_flag = E_NOID;
  }
  uavc_dram_release();
  return 0;
}

void uavc_dram_release(void)
{
  for (uavc_unit_t &u : uavc_units)
    if (u.reply) {
      rel_mpl(HEAP_MPL_ID, u.reply);
      u.reply = nullptr;
    }
  // Takes the address pget_mpl returned, not the aligned req. The null pointers below make
  // alloc_area allocate afresh.
  if (dram)
    rel_mpl(HEAP_MPL_ID, dram);
  dram = nullptr;
  req = nullptr;
  dummy = nullptr;
}

// Acts only when the startup flag is 1; otherwise it reports success with everything still
// running.
int uavc_task_terminate(void)
{
  if (uvc_get_startup_flag() != 1) {
    printk("[UAVC] uavc_task_terminate(): don't terminate all tasks in PCCAM mode.");
    return 0;
  }
  printk("uavc_task_terminate(): terminate all tasks.");
  for (int round = 0; round < 2; round++) {
    USBAbort(3);
    USBAbort(5);
    USBAbort(2);
  }
  return uavc_delete_all();
}
