// The mass-storage class's Bulk-Only transport: the storage task that
// receives a command block wrapper, runs the command and sends the status
// wrapper; the bulk-in task that moves data-in buffers while the storage
// task reads the next sectors; the management task that answers Get Max LUN
// and stops the storage task; the class requests and the class start and
// terminate; the interface an outside command handler uses.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "base/byteorder.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "platform/kernel/itron.h"
#include "usb/class/udf_class.h"
#include "usb/msc/msc_priv.h"
#include "usb/stack/udc_drv.h"
#include "usb/stack/usb_stack.h"
#include "usb/usb_class.h"

namespace {

constexpr uint32_t CBW_SIG = 0x43425355u;  // "USBC"
constexpr uint32_t CSW_SIG = 0x53425355u;  // "USBS"
constexpr int EP_CTRL = 1, EP_OUT = 2, EP_IN = 3;

// Management flag.
constexpr FLGPTN MNG_MAX_LUN = 0x20, MNG_STOP = 0x40, MNG_STOPPED = 0x80;
// Bulk-in flag.
constexpr FLGPTN BI_SEND = 0x01, BI_STOP = 0x02, BI_READY = 0x10, BI_STOPPED = 0x20;
// Storage flag; the reset bit ends the wait for reset recovery.
constexpr FLGPTN ST_STOP = 0x02, ST_RESET = 0x04, ST_STOPPED = 0x20;

constexpr uint32_t CBW_BUF = 512;  // one full-size packet: a longer CBW is seen whole

struct msc_tasks {
  ID mng, strg, bulkin;
  ID media_sem;
  ID mng_flg, bulkin_flg, strg_flg;
} tasks;

uint8_t max_lun = 0xff;
uint32_t start_delay = 100;
uint8_t *cbw_buf;     // CBW_BUF bytes (DRAM)
uint8_t *maxlun_buf;  // the Get Max LUN answer (DRAM)
uint8_t *zlp_buf;
uint32_t moved;       // data-in bytes sent by the current command
uint8_t await_reset;  // an invalid CBW: both bulk endpoints stay stalled
const uint8_t *cur_cdb;

const udf_class_info_t *class_record();

void set_sense_invalid_cbw() { msc_set_sense(5, 0, 0x24, 0); }

void stall_bulk()
{
  USBSetStall(EP_IN, 1);
  USBSetStall(EP_OUT, 1);
}

// ---- Tasks -------------------------------------------------------------------

void bulkin_tsk(intptr_t)
{
  msc_xp.bulkin_err = 0;
  set_flg(tasks.bulkin_flg, BI_READY);
  for (;;) {
    msc_xp.bulkin_phase = 1;
    FLGPTN got = 0;
    wai_flg(tasks.bulkin_flg, BI_SEND | BI_STOP, TWF_ORW, &got);
    if (got & BI_STOP) {
      msc_xp.bulkin_phase = 0;
      set_flg(tasks.bulkin_flg, BI_STOPPED);
      slp_tsk();
      continue;
    }
    msc_xp.bulkin_phase = 2;
    uint8_t st = 0;
    uint32_t cnt = 0;
    usb_xfer_req_t r{};
    r.endpoint = EP_IN;
    r.buffer = const_cast<void *>(msc_xp.pend_buf);
    r.length = msc_xp.pend_len;
    r.status_out = &st;
    r.count_out = &cnt;
    r.flags = msc_xp.pend_len == 0 ? USB_XFER_F_ZLP : 0;
    int res = USBSendWait(&r);
    if (res != 0 || st != USB_XS_DONE || cnt != msc_xp.pend_len) {
      printk("[msc] bulkin send: %d %d/%d", res == 0 && st == USB_XS_DONE ? 0 : -1, int(cnt),
             int(msc_xp.pend_len));
      msc_xp.bulkin_err = -1;
    }
    set_flg(tasks.bulkin_flg, BI_READY);
  }
}

void strg_stop_point()
{
  FLGPTN got = 0;
  if (pol_flg(tasks.strg_flg, ST_STOP, TWF_ORW, &got) == E_OK) {
    set_flg(tasks.strg_flg, ST_STOPPED);
    for (;;)
      slp_tsk();
  }
}

bool cbw_valid(int count)
{
  const uint8_t *c = cbw_buf;
  return count == int(MSC_CBW_LEN) && get_le32(c) == CBW_SIG && !(c[13] & 0xf0u) && !(c[14] & 0xe0u) &&
         (c[13] < msc_lun_count || (msc_lun_count == 0 && c[13] == 0));
}

void status_phase(uint32_t result)
{
  uint32_t len = msc_cbw_len();
  bool in = msc_cbw_in();
  if (result == MSC_RES_XPORT || result == MSC_RES_STATUS_SENT)
    return;
  uint8_t status = result == MSC_RES_PASSED ? 0 : result == MSC_RES_PHASE ? 2 : 1;
  if (status != 0) {
    if (len != 0)
      USBSetStall(in ? EP_IN : EP_OUT, 1);
  } else if (msc_xp.residue != 0) {
    // Less data than the host asked for: a short or zero-length packet ends
    // a data-in phase that moved something; the endpoint stalls otherwise.
    if (!in) {
      USBSetStall(EP_OUT, 1);
    } else if (moved == 0) {
      USBSetStall(EP_IN, 1);
    } else if (moved % (udc_get_speed() == 0 ? 64u : 512u) == 0) {
      if (msc_bulkin_send(zlp_buf, 0) != 0)
        return;
    }
  }
  uint8_t *w = msc_xp.csw;
  put_le32(w, CSW_SIG);             // dCSWSignature
  memcpy(w + 4, cbw_buf + 4, 4);    // dCSWTag
  put_le32(w + 8, msc_xp.residue);  // dCSWDataResidue
  w[12] = status;                   // bCSWStatus
  msc_bulkin_send(w, MSC_CSW_LEN);
}

void strg_tsk(intptr_t)
{
  if (!msc_media) {
    printk("[msc] fail to initialize FSLIB");
    // No CBW is ever served, but a stop request is still answered: the
    // management task waits for it before the class can terminate.
    FLGPTN got = 0;
    wai_flg(tasks.strg_flg, ST_STOP, TWF_ORW, &got);
    set_flg(tasks.strg_flg, ST_STOPPED);
    for (;;)
      slp_tsk();
  }
  msc_scsi_init();
  msc_xp.refresh_pending = 1;
  memset(msc_xp.markers, 0, sizeof msc_xp.markers);
  msc_xp.media_changed = 0;
  msc_xp.cbws = msc_xp.commands = msc_xp.phase = msc_xp.last_op = msc_xp.last_result = 0;
  msc_xp.hook = nullptr;
  msc_xp.patch_counter = 1;
  dly_tsk(start_delay);
  start_delay = 100;
  for (;;) {
    memset(msc_xp.csw, 0, 16);
    put_le32(msc_xp.csw, CSW_SIG);
    strg_stop_point();
    if (await_reset) {
      FLGPTN got = 0;
      wai_flg(tasks.strg_flg, ST_RESET | ST_STOP, TWF_ORW, &got);
      if (got & ST_STOP)
        continue;
      clr_flg(tasks.strg_flg, ~ST_RESET);
      await_reset = 0;
    }
    msc_xp.phase = 1;
    uint8_t st = 0;
    uint32_t cnt = 0;
    usb_xfer_req_t r{};
    r.endpoint = EP_OUT;
    r.buffer = cbw_buf;
    r.length = CBW_BUF;
    r.status_out = &st;
    r.count_out = &cnt;
    if (USBRecvWait(&r) != 0) {
      dly_tsk(10);  // no cable: look again later
      continue;
    }
    if (st != USB_XS_DONE && st != USB_XS_SHORT)
      continue;
    msc_xp.cbws++;
    if (!cbw_valid(int(cnt))) {
      // Bulk-Only: both bulk endpoints stay stalled until reset recovery.
      set_sense_invalid_cbw();
      clr_flg(tasks.strg_flg, ~ST_RESET);
      await_reset = 1;
      stall_bulk();
      continue;
    }
    memcpy(msc_xp.cbw, cbw_buf, MSC_CBW_LEN);
    if (msc_xp.refresh_pending) {
      msc_lun_refresh_all();
      msc_xp.refresh_pending = 0;
    }
    msc_xp.lun = msc_xp.cbw[13];
    msc_xp.commands++;
    msc_xp.phase = 2;
    msc_xp.residue = 0;
    moved = 0;
    cur_cdb = msc_xp.cbw + 15;
    msc_lun_mark(msc_xp.lun, cur_cdb[0]);
    msc_media->lock();
    uint32_t result = 0;
    int handled = -1;
    if (msc_xp.hook)
      handled = msc_xp.hook(cur_cdb, &result);
    if (handled == -1)
      result = msc_scsi_run(cur_cdb);
    msc_media->unlock();
    msc_lun_unmark(msc_xp.lun);
    msc_xp.last_op = cur_cdb[0];
    msc_xp.last_result = result;
    msc_xp.phase = 3;
    status_phase(result);
  }
}

void mng_tsk(intptr_t)
{
  for (;;) {
    FLGPTN got = 0;
    wai_flg(tasks.mng_flg, MNG_MAX_LUN | MNG_STOP, TWF_ORW, &got);
    clr_flg(tasks.mng_flg, ~got);
    if (got & MNG_STOP) {
      set_flg(tasks.strg_flg, ST_STOP);
      // A receive or send the storage task starts after an abort is
      // aborted again on the next round.
      FLGPTN s = 0;
      do {
        USBAbort(EP_IN);
        USBAbort(EP_OUT);
      } while (twai_flg(tasks.strg_flg, ST_STOPPED, TWF_ORW, &s, 50) != E_OK);
      wai_sem(tasks.media_sem);
      ter_tsk(tasks.strg);
      clr_flg(tasks.mng_flg, 0);
      sig_sem(tasks.media_sem);
      set_flg(tasks.mng_flg, MNG_STOPPED);
      for (;;)
        slp_tsk();
    }
    if (got & MNG_MAX_LUN) {
      *maxlun_buf = max_lun;
      usb_xfer_req_t r{};
      r.endpoint = EP_CTRL;
      r.buffer = maxlun_buf;
      r.length = 1;
      USBSendWait(&r);
    }
  }
}

// ---- Class requests and bus events ---------------------------------------------------

void class_request(uintptr_t arg)
{
  const uint8_t *s = reinterpret_cast<const uint8_t *>(arg);
  uint16_t w0 = uint16_t(s[0] | s[1] << 8), value = uint16_t(s[2] | s[3] << 8);
  uint16_t index = uint16_t(s[4] | s[5] << 8), length = uint16_t(s[6] | s[7] << 8);
  if (w0 == 0xff21 && value == 0 && index == 0 && length == 0) {  // Bulk-Only Mass Storage Reset
    static usb_xfer_req_t ack;
    ack = usb_xfer_req_t{};
    ack.endpoint = EP_CTRL;
    ack.buffer = zlp_buf;
    ack.flags = USB_XFER_F_ZLP;
    USBSend(&ack);
    set_flg(tasks.strg_flg, ST_RESET);
    return;
  }
  if (w0 == 0xfea1 && value == 0 && index == 0 && length == 1) {  // Get Max LUN
    set_flg(tasks.mng_flg, MNG_MAX_LUN);
    return;
  }
  // In the stack task: stalled at once, as the stack stalls a standard
  // request, so that the host's next SETUP finds it cleared.
  udc_ep_ctrl(0, UDC_OP_STALL);
  udc_ep_ctrl(1, UDC_OP_STALL);
}

void bus_event(uintptr_t)
{
  USBSetStall(EP_IN, 0);
  USBSetStall(EP_OUT, 0);
  if (tasks.strg_flg > 0)
    set_flg(tasks.strg_flg, ST_RESET);
  if (!msc_xp.refresh_pending) {
    start_delay = 3000;
    udc_hmi_emit(UDC_HMI_MSC_RESET);
  }
}

// While reset recovery is awaited, a CLEAR_FEATURE(ENDPOINT_HALT) alone
// leaves both bulk endpoints stalled.
void clear_feature(uintptr_t)
{
  if (await_reset) {
    FLGPTN got = 0;
    if (pol_flg(tasks.strg_flg, ST_RESET, TWF_ORW, &got) != E_OK)
      stall_bulk();
  }
}

ER_ID make_task(void (*entry)(intptr_t), int pri, const char *name)
{
  T_CTSK ct = {TA_HLNG, 0, reinterpret_cast<FP>(entry), PRI(pri), 2048, nullptr};
  ER_ID id = acre_tsk(&ct);
  if (id > 0)
    task_set_name(id, name);
  return id;
}

// One block for every buffer the controller's DMA reaches, each on a
// 32-byte boundary: the two data buffers, the replies, the CBW, the CSW,
// the Get Max LUN answer and the zero-length packet.
void *raw_block;
constexpr uint32_t OFF_REPLY = 2 * MSC_CHUNK, OFF_CBW = OFF_REPLY + MSC_REPLY_LEN,
                   OFF_CSW = OFF_CBW + CBW_BUF, OFF_MAXLUN = OFF_CSW + 32, OFF_ZLP = OFF_MAXLUN + 32,
                   BLOCK = OFF_ZLP + 32;

void free_buffers()
{
  if (raw_block)
    rel_mpl(HEAP_MPL_ID, raw_block);
  raw_block = nullptr;
  msc_xp.buf[0] = msc_xp.buf[1] = msc_xp.reply = msc_xp.csw = cbw_buf = maxlun_buf = zlp_buf = nullptr;
}

int alloc_buffers()
{
  VP blk = nullptr;
  if (pget_mpl(HEAP_MPL_ID, BLOCK + 31, &blk) != E_OK || !blk)
    return -1;
  raw_block = blk;
  uint8_t *p = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(blk) + 31) & ~uintptr_t(31));
  msc_xp.buf[0] = p;
  msc_xp.buf[1] = p + MSC_CHUNK;
  msc_xp.reply = p + OFF_REPLY;
  cbw_buf = p + OFF_CBW;
  msc_xp.csw = p + OFF_CSW;
  maxlun_buf = p + OFF_MAXLUN;
  zlp_buf = p + OFF_ZLP;
  return 0;
}

int class_start()
{
  if (alloc_buffers() != 0)
    return USB_ERR_OS;
  // The management and storage flags keep their bits until taken; the
  // bulk-in flag is cleared by each release.
  T_CFLG keep = {TA_WMUL, 0}, clear = {TA_WMUL | TA_CLR, 0};
  T_CSEM cs = {TA_TPRI, 1, 1};
  ER_ID mf = acre_flg(&keep), bf = acre_flg(&clear), sf = acre_flg(&keep), ms = acre_sem(&cs);
  tasks.mng_flg = mf > 0 ? mf : 0;
  tasks.bulkin_flg = bf > 0 ? bf : 0;
  tasks.strg_flg = sf > 0 ? sf : 0;
  tasks.media_sem = ms > 0 ? ms : 0;
  if (mf <= 0 || bf <= 0 || sf <= 0 || ms <= 0)
    return USB_ERR_OS;
  ER_ID st = make_task(strg_tsk, 37, "usb_strg_tsk"), mt = make_task(mng_tsk, 36, "usb_strg_mng_tsk"),
        bt = make_task(bulkin_tsk, 38, "usb_strg_bulkin_tsk");
  tasks.strg = st > 0 ? st : 0;
  tasks.mng = mt > 0 ? mt : 0;
  tasks.bulkin = bt > 0 ? bt : 0;
  if (st <= 0 || mt <= 0 || bt <= 0)
    return USB_ERR_OS;
  max_lun = msc_lun_count ? uint8_t(msc_lun_count - 1) : 0;
  await_reset = 0;
  if (USBSetClassHandler(0, USB_SLOT_RESET_PRE, bus_event) != 0 ||
      USBSetClassHandler(0, USB_SLOT_CLASS, class_request) != 0 ||
      USBSetClassHandler(0, USB_SLOT_CLEAR_FEATURE, clear_feature) != 0)
    return -1;
  if (act_tsk(tasks.bulkin) != E_OK || act_tsk(tasks.strg) != E_OK || act_tsk(tasks.mng) != E_OK)
    return -1;
  return 0;
}

int class_terminate()
{
  USBSetClassHandler(0, USB_SLOT_RESET_PRE, nullptr);
  USBSetClassHandler(0, USB_SLOT_CLASS, nullptr);
  USBSetClassHandler(0, USB_SLOT_CLEAR_FEATURE, nullptr);
  int res = 0;
  auto check = [&res](ER e) {
    if (e != E_OK && res == 0)
      res = USB_ERR_OS;
  };
  if (tasks.mng > 0) {
    set_flg(tasks.mng_flg, MNG_STOP);
    FLGPTN got = 0;
    wai_flg(tasks.mng_flg, MNG_STOPPED, TWF_ORW, &got);
    check(ter_tsk(tasks.mng));
    clr_flg(tasks.mng_flg, ~0xffu);
    check(del_tsk(tasks.mng));
    tasks.mng = 0;
  }
  if (tasks.strg > 0) {
    ter_tsk(tasks.strg);
    check(del_tsk(tasks.strg));
    tasks.strg = 0;
  }
  if (tasks.mng_flg > 0)
    check(del_flg(tasks.mng_flg));
  if (tasks.media_sem > 0)
    check(del_sem(tasks.media_sem));
  tasks.mng_flg = tasks.media_sem = 0;
  if (tasks.bulkin > 0) {
    set_flg(tasks.bulkin_flg, BI_STOP);
    FLGPTN got = 0;
    wai_flg(tasks.bulkin_flg, BI_STOPPED, TWF_ORW, &got);
    ter_tsk(tasks.bulkin);
    check(del_tsk(tasks.bulkin));
    tasks.bulkin = 0;
  }
  if (tasks.bulkin_flg > 0)
    check(del_flg(tasks.bulkin_flg));
  if (tasks.strg_flg > 0)
    check(del_flg(tasks.strg_flg));
  tasks.bulkin_flg = tasks.strg_flg = 0;
  free_buffers();
  return res;
}

const udf_class_info_t msc_record = {
    1, 0, 0, 8, 6, 0x50, class_start, class_terminate, 0, UDF_CLASS_F_DETACH_STOP};
const udf_class_info_t *class_record() { return &msc_record; }

}  // namespace

msc_xport_t msc_xp;
uint16_t msc_profile = 0xffff;

uint32_t msc_cbw_len(void) { return get_le32(msc_xp.cbw + 8); }
int msc_cbw_in(void) { return (msc_xp.cbw[12] & 0x80u) ? 1 : 0; }

namespace {

// Waits until the bulk-in task is free to take a buffer; the error of the
// transfer before, if it failed (the task stays free).
int bulkin_ready()
{
  FLGPTN got = 0;
  wai_flg(tasks.bulkin_flg, BI_READY, TWF_ORW, &got);
  if (msc_xp.bulkin_err) {
    int e = msc_xp.bulkin_err;
    msc_xp.bulkin_err = 0;
    printk("[msc] bulkin send err: %d", e);
    set_flg(tasks.bulkin_flg, BI_READY);
    return e;
  }
  return 0;
}

// Waits until the bulk-in task has sent what it holds; its error, if any.
int bulkin_sent()
{
  FLGPTN got = 0;
  wai_flg(tasks.bulkin_flg, BI_READY, TWF_ORW, &got);
  set_flg(tasks.bulkin_flg, BI_READY);
  if (msc_xp.bulkin_err) {
    int e = msc_xp.bulkin_err;
    msc_xp.bulkin_err = 0;
    printk("[msc] bulkin sendwait err: %d (cmd: %02x)", e, cur_cdb ? cur_cdb[0] : 0);
    return e;
  }
  return 0;
}

// Receives up to len bytes on the bulk-out endpoint; 0 when the transfer
// completed, the byte count in *count.
int bulkout_recv(void *buf, uint32_t len, uint32_t *count)
{
  uint8_t st = 0;
  usb_xfer_req_t r{};
  r.endpoint = EP_OUT;
  r.buffer = buf;
  r.length = len;
  r.status_out = &st;
  r.count_out = count;
  return USBRecvWait(&r) == 0 && st == USB_XS_DONE ? 0 : -1;
}

}  // namespace

int msc_bulkin_send(const void *buf, uint32_t len)
{
  int e = bulkin_ready();
  if (e)
    return e;
  msc_xp.pend_buf = buf;
  msc_xp.pend_len = len;
  set_flg(tasks.bulkin_flg, BI_SEND);
  e = bulkin_sent();
  if (e)
    return e;
  if (buf != msc_xp.csw)
    moved += len;
  return 0;
}

int msc_bulkin_post(const void *buf, uint32_t len)
{
  int e = bulkin_ready();
  if (e)
    return e;
  msc_xp.pend_buf = buf;
  msc_xp.pend_len = len;
  moved += len;
  set_flg(tasks.bulkin_flg, BI_SEND);
  return 0;
}

int msc_bulkin_flush(void) { return bulkin_sent(); }

int msc_recv(void *buf, uint32_t len)
{
  uint32_t cnt = 0;
  return bulkout_recv(buf, len, &cnt) == 0 ? int(cnt) : -1;
}

void msc_set_sense(uint8_t key, uint32_t info, uint8_t asc, uint8_t ascq)
{
  uint8_t *s = msc_xp.sense;
  memset(s, 0, MSC_SENSE_LEN);
  s[0] = 0x70;            // response code: current, fixed format
  s[2] = key;             // sense key
  put_be32(s + 3, info);  // information
  s[7] = 10;              // additional sense length
  s[12] = asc;            // additional sense code
  s[13] = ascq;           // its qualifier
}

void msc_media_take(void)
{
  if (tasks.media_sem > 0)
    wai_sem(tasks.media_sem);
}

void msc_media_give(void)
{
  if (tasks.media_sem > 0)
    sig_sem(tasks.media_sem);
}

// ---- The outside handler's interface ---------------------------------------------------

void usb_msc_set_option(usb_msc_hook_t hook) { msc_xp.hook = hook; }
int usb_msc_bulkin_send(const void *buf, uint32_t len) { return msc_bulkin_send(buf, len); }

int usb_msc_bulk_xfer(void *buf, uint32_t len, uint32_t *count_out)
{
  uint32_t cnt = 0;
  int res = bulkout_recv(buf, len, &cnt);
  if (count_out)
    *count_out = cnt;
  return res;
}

int usb_msc_send_status(int status)
{
  memcpy(msc_xp.csw + 4, msc_xp.cbw + 4, 4);
  msc_xp.csw[12] = uint8_t(status);
  return msc_bulkin_send(msc_xp.csw, MSC_CSW_LEN);
}

int usb_msc_cbw_dir_in(void) { return msc_cbw_in(); }
uint32_t usb_msc_cbw_data_len(void) { return msc_cbw_len(); }
void usb_msc_set_sense(int, int key, int asc, int ascq)
{
  msc_set_sense(uint8_t(key), 0, uint8_t(asc), uint8_t(ascq));
}
void usb_msc_get_code(uint8_t *out)
{
  if (out)
    *out = msc_xp.lun;
}

int usb_msc_set_mode(int m)
{
  msc_profile = m == 0 ? 9 : m == 1 ? 10 : 0xffff;
  return m == 0 || m == 1 ? msc_profile : -1;
}

const char *usb_msc_version(void)
{
  static char text[64];
  snprintf(text, sizeof text, "Mass Storage: %s %s", __DATE__, __TIME__);
  return text;
}

// ---- Start and stop with the mass-storage descriptors -----------------------------------

namespace {

uint8_t dev_desc[18] = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x00,
                        0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0x02, 0x03, 0x01};
uint8_t cfg_hs[32] = {0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xc0, 0x02, 0x09, 0x04,
                      0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00, 0x07, 0x05, 0x01, 0x02,
                      0x00, 0x02, 0x00, 0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00};
uint8_t cfg_fs[32] = {0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xc0, 0x02, 0x09, 0x04,
                      0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00, 0x07, 0x05, 0x01, 0x02,
                      0x40, 0x00, 0x00, 0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00};
uint8_t qualifier[10] = {0x0a, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00};
uint8_t *apply_set[8] = {dev_desc, cfg_hs, cfg_fs, qualifier, nullptr, nullptr, nullptr, nullptr};
const uint8_t *init_list[9];

}  // namespace

int msc_usb_start(void)
{
  if (usb_desc_apply_info(1, apply_set) != 0)
    return -1;
  // The stack's list: device, configurations, strings 0-3, qualifier.
  const uint8_t *const l[9] = {dev_desc,     cfg_hs,       cfg_fs,    apply_set[4], apply_set[5],
                               apply_set[6], apply_set[7], qualifier, nullptr};
  memcpy(init_list, l, sizeof l);
  if (USBInit(init_list) != 0)
    return -1;
  if (USBSetClassCallbacks(class_record()) != 0)
    return -1;
  msc_xp.refresh_pending = 1;
  return USBStart() == 0 ? 0 : -1;
}

int msc_usb_stop(void) { return USBStop(); }
