// Bringing the stack up for a class and down again: the descriptor table,
// the controller set-up, the stack's tasks and OS objects, connection,
// stop and the complete release of the USB device.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "platform/bus/io.h"
#include "usb/class/udf_class.h"
#include "usb/stack/udc_drv.h"
#include "usb/stack/usb_os.h"
#include "usb/stack/usb_stack_priv.h"

// Takes the device from a descriptor list to a connected controller and back. USBInit clears the
// context, indexes the descriptors and sets up the controller and its interrupt; USBStart then
// starts the class side, creates the kernel objects and connects. USBStop undoes only what
// USBStart built, while usb_device_release also drops the descriptors and the interrupt, so
// USBInit is needed again after it. The ids in usb_ctx.ids tie these steps together: a value above
// zero marks an object that exists and has to be deleted.
usb_desc_table_t usb_desc;

namespace {

const uint8_t *const *desc_list;

alignas(8) uint8_t drv_stack[2048];
alignas(8) uint8_t alarm_stack[512];

// Only pointers are stored, so the descriptors must outlive the stack's use of them. The device
// descriptor has to precede the configurations, because its byte 17, the configuration count, is
// read when they are accepted.
int usb_desc_parse(const uint8_t *const *list)
{
  usb_desc = usb_desc_table_t{};
  int n = 1, strings = 0;
  for (; *list; list++) {
    const uint8_t *d = *list;
    switch (d[1]) {
    case 1:
      if (!usb_desc.d[0])
        usb_desc.d[0] = d;
      break;
    case 2: {
      const uint8_t *dev = usb_desc.d[0];
      // Only n = 1 has room: the first configuration goes to entry 1 and the second to entry 2,
      // after which n is 2 and further ones are ignored.
      if (!dev || 2 * n > 2)
        break;
      if (n <= dev[17] || d[5] == n) {
        if (!usb_desc.d[2 * n - 1]) {
          usb_desc.d[2 * n - 1] = d;
        } else {
          usb_desc.d[2 * n] = d;
          n++;
        }
      }
      break;
    }
    case 3:
      if (strings < 4)
        usb_desc.d[3 + strings++] = d;
      break;
    case 6:
      if (!usb_desc.d[7])
        usb_desc.d[7] = d;
      break;
    default: break;
    }
  }
  // All eight entries are mandatory; a list lacking, say, string 3 makes USBInit fail.
  for (const uint8_t *p : usb_desc.d)
    if (!p)
      return 1;
  return 0;
}

int usb_hw_setup()
{
  udc_init_endpoints();
  if (udc_hw_init() == 0xff)
    return 1;
  memset(usb_ctrl.halt, 0, sizeof usb_ctrl.halt);
  irq_config_type(USB_IRQ, USB_IRQ_TYPE);
  if (irq_request(USB_IRQ, IRQ_OPT_MASK | IRQ_OPT_SHARED, usb_intr_handler, nullptr) < 0)
    return 1;
  return 0;
}

int usb_stack_init(const uint8_t *const *list)
{
  if (!list)
    return USB_ERR_NULL;
  // This also wipes the handler table and the object ids, so handlers must be registered after
  // USBInit, and USBInit must not be called while the stack runs.
  usb_ctx = usb_stack_ctx_t{};
  if (usb_desc_parse(list))
    return 1;
  return usb_hw_setup();
}

int usb_os_delete()
{
  usb_os_ids_t &ids = usb_ctx.ids;
  int r = 0;
  // Keeps the first failure but lets the deletion go on, so one bad object does not keep the
  // others alive.
  auto step = [&r](int res) {
    if (r == 0 && res != 0)
      r = USB_ERR_OS;
  };
  // Tasks go first so that neither runs on with a deleted semaphore or flag. A task must be
  // dormant before it can be deleted, hence the terminate call, whose own result is ignored.
  if (ids.task > 0) {
    usb_os_ter_tsk(ids.task);
    step(usb_os_del_tsk(ids.task));
  }
  if (ids.alarm_task > 0) {
    usb_os_ter_tsk(ids.alarm_task);
    step(usb_os_del_tsk(ids.alarm_task));
  }
  for (int16_t &s : ids.slot_sem)
    if (s > 0) {
      usb_os_sig_sem(s);
      step(usb_os_del_sem(s));
    }
  if (ids.queue_sem > 0) {
    usb_os_sig_sem(ids.queue_sem);
    step(usb_os_del_sem(ids.queue_sem));
  }
  for (int16_t *f : {&ids.flag_task, &ids.flag_alarm, &ids.flag_xfer, &ids.flag_api})
    if (*f > 0)
      step(usb_os_del_flg(*f));
  if (ids.cyc > 0)
    step(usb_os_del_cyc(ids.cyc));
  // With the ids zeroed, a repeated delete finds nothing to do and returns 0.
  ids = usb_os_ids_t{};
  return r;
}

int usb_os_create()
{
  usb_os_ids_t &ids = usb_ctx.ids;
  // Count 1 with maximum 1 makes each semaphore a lock that starts out free.
  const usb_os_sem_t sem = {0, 1, 1};
  for (int16_t &s : ids.slot_sem) {
    int id = usb_os_acre_sem(&sem);
    if (id < 0)
      return USB_ERR_OS;
    s = int16_t(id);
  }
  int q = usb_os_acre_sem(&sem);
  if (q < 0)
    return USB_ERR_OS;
  ids.queue_sem = int16_t(q);
  // Attribute 2 allows several tasks to wait on one flag, which flag_xfer needs when transfers on
  // different endpoints are awaited at once.
  const usb_os_flg_t flg = {2, 0};
  int16_t *flags[4] = {&ids.flag_task, &ids.flag_alarm, &ids.flag_xfer, &ids.flag_api};
  for (int i = 0; i < 4; i++) {
    int id = usb_os_acre_flg(&flg);
    if (id < 0) {
      for (int k = 0; k < i; k++) {
        usb_os_del_flg(*flags[k]);
        *flags[k] = 0;
      }
      return USB_ERR_OS;
    }
    *flags[i] = int16_t(id);
  }
  // Created stopped, with a 1 ms period; usb_alarm_start sets it going when the first timer
  // becomes active.
  const usb_os_cyc_t cyc = {0, 0, usb_alarm_tick, 1, 0};
  int c = usb_os_acre_cyc(&cyc);
  if (c < 0)
    return USB_ERR_OS;
  ids.cyc = int16_t(c);
  // The tasks come last because attribute 2 starts them at once, and usb_alarm_task reads its flag
  // id on entry. A lower number means higher priority, so the alarm task at 34 runs ahead of this
  // one at 35.
  const usb_os_tsk_t drv = {2, 0, udc_drv_tsk, 35, sizeof drv_stack, drv_stack};
  int t = usb_os_acre_tsk(&drv);
  if (t < 0)
    return USB_ERR_OS;
  ids.task = int16_t(t);
  task_set_name(t, "udc_drv_tsk");
  const usb_os_tsk_t alm = {2, 0, usb_alarm_task, 34, sizeof alarm_stack, alarm_stack};
  int a = usb_os_acre_tsk(&alm);
  if (a < 0) {
    usb_os_ter_tsk(ids.task);
    usb_os_del_tsk(ids.task);
    ids.task = 0;
    return USB_ERR_OS;
  }
  ids.alarm_task = int16_t(a);
  task_set_name(a, "UTMMalarmtsk");
  return 0;
}

void usb_connect()
{
  // Drops a stale interrupt bit only; request bits survive because the argument is the mask of
  // bits to keep.
  usb_os_clr_flg(usb_ctx.ids.flag_task, ~USB_FLG_INTR);
  usb_ctrl.started = 1;
  // A stop masked every interrupt; a start after it must see the next bus
  // reset again.
  udc_set_intr_masks(1);
  udc_set_connect(1);
  irq_enable_handler(USB_IRQ, usb_intr_handler);
  setbitsl(USB_BASE + USB_DEV_CTRL, 0x1u);
}

int usb_stack_start()
{
  usb_ctx.ids = usb_os_ids_t{};
  if (usb_os_create() != 0)
    return USB_ERR_OS;
  // Has to follow usb_os_create, since each slot copies its semaphore id from there. Connecting
  // comes last, when slots, timers and queues are ready for events.
  usb_slots_init();
  usb_alarms_init();
  usb_evq_clear();
  udc_get_bus_state(0);
  usb_connect();
  return 0;
}

int usb_stack_stop()
{
  // The stack task would otherwise wait for an acknowledgement that only it can give.
  if (usb_in_caller_is_stack())
    return USB_ERR_STACK_TASK;
  if (usb_ctx.ids.task > 0) {
    usb_evq_post_req(USB_EV_STOP, 0, 0);
    uint32_t got = 0;
    usb_os_flg_wait_t w = {&got, usb_ctx.ids.flag_api, 0x20, 1, 0};
    usb_os_wai_flg(&w);
  }
  return usb_os_delete();
}

}  // namespace

// ---- Descriptors ---------------------------------------------------------------

const uint8_t *USBGetDeviceDesc(void) { return usb_desc.d[0]; }

namespace {
const uint8_t *config_of(int index, int speed, uint16_t *out_len, bool other)
{
  if (index != 0)
    return nullptr;
  const uint8_t *d = nullptr;
  // Speed 2 selects entry 1 and speed 1 entry 2; the other-speed request swaps them. The type byte
  // is written into the registered descriptor itself, so that must be writable, and a later call
  // for the same entry can change the type seen through an earlier pointer.
  if (speed == 2)
    d = usb_desc.d[other ? 2 : 1];
  else if (speed == 1)
    d = usb_desc.d[other ? 1 : 2];
  if (!d)
    return nullptr;
  // The type byte follows the request (configuration or other speed).
  const_cast<uint8_t *>(d)[1] = other ? 7 : 2;
  // The total length is little-endian: bytes 0x20 and 0x01 give 0x0120, or 288.
  if (out_len)
    *out_len = uint16_t(d[2] | (d[3] << 8));
  return d;
}
}  // namespace

const uint8_t *USBGetConfigDesc(int index, int speed, uint16_t *out_len)
{
  return config_of(index, speed, out_len, false);
}
const uint8_t *USBGetOtherSpeedDesc(int index, int speed, uint16_t *out_len)
{
  return config_of(index, speed, out_len, true);
}
const uint8_t *USBGetStringDesc(int index, uint8_t *out_len)
{
  if (index < 0 || index > 3)
    return nullptr;
  const uint8_t *d = usb_desc.d[3 + index];
  if (d && out_len)
    *out_len = d[0];
  return d;
}
const uint8_t *USBGetQualifierDesc(void) { return usb_desc.d[7]; }

// ---- Start and stop ------------------------------------------------------------

int USBInit(const uint8_t *const *list)
{
  desc_list = list;
  if (usb_stack_init(list) != 0)
    return -1;
  udf_class_set_ready();
  if (udc_get_vbus())
    setbitsl(USB_BASE + USB_DEV_CTRL, 0x1u);
  return 0;
}

int USBSetClassCallbacks(const void *rec)
{
  if (!rec)
    return -1;
  const auto *info = static_cast<const udf_class_info_t *>(rec);
  if (!info->start || !info->terminate)
    return -1;
  return udf_class_register_info(info);
}

int USBStart(void)
{
  if (udf_class_register_callbacks() != 0 || udf_class_mng_start() != 0)
    return -1;
  return usb_stack_start() == 0 ? 0 : -1;
}

int USBStop(void)
{
  udf_class_mng_stop();
  return usb_stack_stop() == 0 ? 0 : -1;
}

void usb_device_release(void)
{
  // Argument 0 reports a detach to the class while the stack is still running, before USBStop
  // takes the tasks away.
  usb_call_slot(USB_SLOT_RESET, 0);
  udc_conn_reset();
  usb_os_dly_tsk(300);
  USBStop();
  usb_desc = usb_desc_table_t{};
  udf_class_reset();
  irq_free(USB_IRQ, usb_intr_handler);
  clrbitsl(USB_BASE + USB_DEV_CTRL, USB_DEVCTL_RDE);
  _empty_dma_fifo();
}

const char *usb_stack_version(void)
{
  // The text is 7 + 11 + 1 + 8 = 27 characters plus the terminator, so it fits the 32-byte buffer.
  // Callers share that buffer.
  snprintf(usb_ctrl.version, sizeof usb_ctrl.version, "RaZOZ: %s %s", __DATE__, __TIME__);
  return usb_ctrl.version;
}

int usb_stack_task_id(void) { return usb_ctx.ids.task; }
