// The stack task udc_drv_tsk: takes events from its queues and runs one
// handler per code; answers the standard requests, moves the data stages
// through the driver and hands class and vendor requests and bus events to
// the handler slots.
#include <string.h>

#include "comsvc/irq/irq.h"
#include "comsvc/lowlevel/lowlevel.h"
#include "comsvc/print/printk.h"
#include "platform/bus/io.h"
#include "usb/stack/udc_drv.h"
#include "usb/stack/usb_os.h"
#include "usb/stack/usb_stack_priv.h"

// Runs the device side of USB as one task: udc_drv_tsk takes a code from the queues and handle
// dispatches it. SETUP packets go to usb_setup_handler, which splits them by type; standard
// requests are acted on here before their handler slot is called. Control replies and other
// transfers share the engines, where each DMA event moves the endpoint's busy slot one piece
// further until usb_slot_complete ends it. The current SETUP packet, the configuration and the
// halt states live in usb_ctx and usb_ctrl. usb_intr_handler wakes the task when the interrupt
// side has queued an event.
usb_stack_ctx_t usb_ctx;
usb_ctrl_state_t usb_ctrl;

namespace {

uint16_t &status_word() { return *udc_stack_status_word(); }

// SETUP fields are little-endian: 0x00, 0x01 in bytes 2 and 3 give 0x0100, which get_descriptor
// reads as type 1, index 0.
uint16_t w_value(const uint8_t *s) { return uint16_t(s[2] | (s[3] << 8)); }
uint16_t w_index(const uint8_t *s) { return uint16_t(s[4] | (s[5] << 8)); }
uint16_t w_length(const uint8_t *s) { return uint16_t(s[6] | (s[7] << 8)); }

void stall_ep0_out()
{
  // The packet a caller holds is normally usb_ctx.setup itself, so its fields must be read before
  // this call. A handler slot called afterwards sees zeros.
  memset(usb_ctx.setup, 0, sizeof usb_ctx.setup);
  udc_ep_ctrl(0, UDC_OP_STALL);
}

// The logical endpoint of an endpoint address, as the controller is
// programmed: 0x01 logical 2, 0x81 logical 3, ... 0x83 logical 7; -1 for a
// number beyond the controller's endpoints.
int logical_of(uint16_t windex)
{
  int num = windex & 0x0f;
  bool in = windex & 0x80;
  if (num > 3)
    return -1;
  return num == 0 ? (in ? 1 : 0) : num * 2 + (in ? 1 : 0);
}

// The most one udc_tx is given. Logical 3 takes the chunk size in descriptor mode and otherwise 32
// buffers, 16384 bytes if each holds 512; logical 7 takes 16 buffers and the rest one.
uint32_t in_limit(int ep)
{
  const udc_ep_t *e = udc_get_ep(ep);
  if (ep == 3) {
    uint32_t a = 0;
    udc_get_chunk_sizes(&a, nullptr);
    return udc_get_desc_mode() ? a : 32 * e->bufsz;
  }
  if (ep == 7)
    return 16 * e->bufsz;
  return e->bufsz;
}

// Also the mark for a short transfer: out_engine ends the slot when a piece brings less than this.
uint32_t out_limit(int ep)
{
  const udc_ep_t *e = udc_get_ep(ep);
  if (ep == 2) {
    uint32_t a = 0;
    udc_get_chunk_sizes(&a, nullptr);
    return udc_get_desc_mode() ? a : 32 * e->bufsz;
  }
  return e->bufsz;
}

// Control data goes out through logical 1's own buffer: descriptors and
// replies may lie where the controller's DMA does not reach.
int ctrl_tx(const uint8_t *data, uint32_t chunk)
{
  const udc_ep_t *e = udc_get_ep(1);
  uint8_t *b = reinterpret_cast<uint8_t *>(uintptr_t(e->dflt_buf));
  if (chunk > e->bufsz)
    chunk = e->bufsz;
  // A source that is the buffer itself needs no copy, and memmove allows one that overlaps it.
  if (chunk && b != data)
    memmove(b, data, chunk);
  return udc_tx(1, b, chunk);
}

// Control data IN: the first chunk at once, the rest through logical 1's slot.
void ctrl_send(const uint8_t *data, uint32_t len, bool zlp)
{
  // For 100 bytes, 64 go at once and the slot keeps pos at byte 64, remaining 36 and count 64;
  // in_engine sends the rest on the completion event. If udc_tx did not start, sent stays 0 and
  // the slot covers all 100.
  uint32_t chunk = len < 64 ? len : 64;
  uint32_t sent = 0;
  if (ctrl_tx(data, chunk) == 1)
    sent = chunk;
  usb_ep_slot_t copy{};
  copy.remaining = len - sent;
  copy.pos = const_cast<uint8_t *>(data) + sent;
  copy.flags = zlp ? USB_XFER_F_ZLP : 0;
  copy.count = sent;
  usb_slot_submit(1, &copy, nullptr);
}

// The host gets no more than wLength. The data has to outlive the call because the slot may still
// point to it, so a local variable will not do.
void reply(const void *p, uint32_t n, uint16_t wlen)
{
  ctrl_send(static_cast<const uint8_t *>(p), n < wlen ? n : wlen, false);
}

void set_configuration(uint8_t value)
{
  // The new setup ends what ran under the old one, for value 0 as well: halt records are cleared
  // and the slots aborted.
  usb_ctx.config = value;
  udc_set_stack_config(value);
  udc_config_endpoints();
  memset(usb_ctrl.halt, 0, sizeof usb_ctrl.halt);
  usb_slot_abort_all(USB_XS_ABORT);
}

void set_interface(int intf, uint8_t alt)
{
  usb_ctx.alt[intf] = alt;
  udc_config_endpoints();
  for (int i = 0; i < 4; i++)
    usb_ctrl.halt[i] = 0;
  usb_slot_abort_all(USB_XS_ABORT);
}

void get_descriptor(const uint8_t *s)
{
  int type = w_value(s) >> 8, index = w_value(s) & 0xff;
  const uint8_t *desc = nullptr;
  uint32_t len = 0;
  switch (type) {
  case 1:
    desc = USBGetDeviceDesc();
    len = desc ? 18 : 0;
    break;
  case 2:
  case 7: {
    int speed = udc_get_bus_state(1);
    uint16_t total = 0;
    // At any other bus state desc stays null and the request is stalled below.
    if (speed == 1 || speed == 2)
      desc = type == 2 ? USBGetConfigDesc(index, speed, &total) : USBGetOtherSpeedDesc(index, speed, &total);
    len = total;
    break;
  }
  case 3:
    if (index <= 3) {
      uint8_t l = 0;
      desc = USBGetStringDesc(index, &l);
      len = l;
    } else if (index == 0xee && usb_ctrl.ms_os) {
      desc = usb_ctrl.ms_string;
      len = desc[0];
    }
    break;
  case 6:
    desc = USBGetQualifierDesc();
    len = desc ? 10 : 0;
    break;
  default: break;
  }
  // wLength is tested before the packet is wiped. Both directions are stalled, so neither a data
  // nor a status stage is answered.
  if (!desc || w_length(s) == 0) {
    memset(usb_ctx.setup, 0, sizeof usb_ctx.setup);
    udc_ep_ctrl(0, UDC_OP_STALL);
    udc_ep_ctrl(1, UDC_OP_STALL);
    udc_rx_enable(0);
    return;
  }
  // The shorter length wins: an 18-byte descriptor asked for with wLength 8 sends 8. As wLength is
  // not zero here, n is 0 only for a descriptor of length 0.
  uint32_t n = len < w_length(s) ? len : w_length(s);
  bool zlp = false;
  if (n == 0) {
    static const char plus[] = "+++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++";
    printk("%s", plus);
    printk("+++++ [Warning] size for get_descriptor should not be 0. ++++++");
    printk("%s", plus);
    zlp = true;
  }
  ctrl_send(desc, n, zlp);
}

// The handler slot of a standard request, -1 for one not supported.
int standard_slot(uint8_t req)
{
  switch (req) {
  case 0: return USB_SLOT_GET_STATUS;
  case 1: return USB_SLOT_CLEAR_FEATURE;
  case 3: return USB_SLOT_SET_FEATURE;
  case 5: return USB_SLOT_SET_ADDRESS;
  case 6: return USB_SLOT_GET_DESC;
  case 8: return USB_SLOT_GET_CONFIG;
  case 9: return USB_SLOT_SET_CONFIG;
  case 10: return USB_SLOT_GET_INTF;
  case 11: return USB_SLOT_SET_INTF;
  default: return -1;
  }
}

// A standard request in the wrong direction, or a SET or CLEAR request with
// a data stage: malformed. Answered as it stands, it left its data stage
// armed for the next request to take. So is a request to a recipient it
// does not have: the address and the configuration are the device's, the
// alternate setting an interface's (the controller answers only the
// device's SET_CONFIGURATION and an interface's SET_INTERFACE itself; any
// other was acted on with no status stage).
bool malformed(const uint8_t *s)
{
  uint8_t req = s[1], to = s[0] & 0x1f;
  // These four return data and need the IN direction bit. The others need it clear and wLength 0,
  // so type 0x80 with request 9 is malformed.
  bool get = req == 0 || req == 6 || req == 8 || req == 10;
  if ((req == 5 || req == 8 || req == 9) && to != 0)
    return true;
  if ((req == 10 || req == 11) && to != 1)
    return true;
  return ((s[0] & 0x80) != 0) != get || (!get && w_length(s) != 0);
}

void standard_request(const uint8_t *s)
{
  uint8_t type = s[0], req = s[1];
  int slot = -1;
  if (standard_slot(req) >= 0 && malformed(s)) {
    stall_ep0_out();
    usb_call_slot(standard_slot(req), reinterpret_cast<uintptr_t>(usb_ctx.setup));
    return;
  }
  switch (req) {
  case 0: {  // GET_STATUS
    slot = USB_SLOT_GET_STATUS;
    if (type == 0x80) {
      usb_ctrl.status_reply = usb_ctrl.dev_status;
    } else if (type == 0x81 && w_index(s) < 3) {
      usb_ctrl.status_reply = 0;
    } else if (type == 0x82 && logical_of(w_index(s)) >= 0) {
      int ep = logical_of(w_index(s));
      // The halt state is read back from the controller, so the reply also shows a stall set by
      // another path.
      usb_ctrl.halt[ep] = uint16_t(udc_ep_is_stalled(ep));
      usb_ctrl.status_reply = usb_ctrl.halt[ep];
    } else {
      stall_ep0_out();
      break;
    }
    reply(&usb_ctrl.status_reply, 2, w_length(s));
    break;
  }
  case 1:  // CLEAR_FEATURE
    slot = USB_SLOT_CLEAR_FEATURE;
    if (type == 0x00 && w_value(s) == 1) {
      // Feature 1 of the device is remote wakeup, bit 1 of its GET_STATUS reply.
      usb_ctrl.dev_status &= uint16_t(~2u);
    } else if (type == 0x01 && w_index(s) < 3) {
    } else if (type == 0x02 && w_value(s) == 0 && logical_of(w_index(s)) >= 0) {
      int ep = logical_of(w_index(s));
      udc_ep_ctrl(ep, UDC_OP_CLEAR_STALL);
      usb_ctrl.halt[ep] = 0;
    } else {
      stall_ep0_out();
      break;
    }
    // The zero-length IN packet is the status stage; the stalled branch leaves the switch before
    // it.
    udc_ep_ctrl(1, UDC_OP_TX_ZLP);
    break;
  case 3:  // SET_FEATURE
    slot = USB_SLOT_SET_FEATURE;
    if (type == 0x00 && w_value(s) == 1) {
      usb_ctrl.dev_status |= 2u;
    } else if (type == 0x01 && w_index(s) < 3) {
    } else if (type == 0x02 && w_value(s) == 0 && logical_of(w_index(s)) >= 0) {
      memset(usb_ctx.setup, 0, sizeof usb_ctx.setup);
      udc_ep_ctrl(logical_of(w_index(s)), UDC_OP_STALL);
      break;
    } else {
      memset(usb_ctx.setup, 0, sizeof usb_ctx.setup);
      udc_ep_ctrl(1, UDC_OP_STALL);
      break;
    }
    udc_ep_ctrl(1, UDC_OP_TX_ZLP);
    break;
  case 5:  // SET_ADDRESS
    slot = USB_SLOT_SET_ADDRESS;
    usb_ctrl.address = w_value(s);
    break;
  case 6:  // GET_DESCRIPTOR
    slot = USB_SLOT_GET_DESC;
    get_descriptor(s);
    break;
  case 8:  // GET_CONFIGURATION
    slot = USB_SLOT_GET_CONFIG;
    if (w_length(s) == 1) {
      usb_ctrl.config_reply = usb_ctx.config;
      reply(&usb_ctrl.config_reply, 1, 1);
    } else {
      stall_ep0_out();
    }
    break;
  case 9:  // SET_CONFIGURATION
    slot = USB_SLOT_SET_CONFIG;
    // The whole field is tested before it is cut to a byte, or 256 would pass as configuration 0.
    if (w_value(s) <= 1)
      set_configuration(uint8_t(w_value(s)));
    else
      stall_ep0_out();
    break;
  case 10:  // GET_INTERFACE
    slot = USB_SLOT_GET_INTF;
    if (w_index(s) < 3) {
      usb_ctrl.intf_reply = usb_ctx.alt[w_index(s)];
      reply(&usb_ctrl.intf_reply, 1, w_length(s));
    } else {
      stall_ep0_out();
    }
    break;
  case 11:  // SET_INTERFACE
    slot = USB_SLOT_SET_INTF;
    if (w_index(s) < 3)
      set_interface(w_index(s), uint8_t(w_value(s)));
    else
      stall_ep0_out();
    break;
  default: stall_ep0_out(); return;
  }
  if (slot >= 0)
    usb_call_slot(slot, reinterpret_cast<uintptr_t>(usb_ctx.setup));
}

// ---- Engines -------------------------------------------------------------------

void in_engine(int ep, bool dma_done)
{
  if (dma_done && usb_ep_error_check(ep))
    return;
  usb_ep_slot_t *s = usb_slot_busy(ep);
  if (!s)
    return;
  if (ep == 7) {
    writel(USB_BASE + USB_IN_STS(3), USB_EPSTS_IN);
    // The host's tokens NAKed while nothing was armed raise the endpoint's
    // interrupt too: only a chain whose last packet went out lets the next
    // piece of the transfer take its place.
    const udc_ep_t *e = udc_get_ep(ep);
    if (dma_done && s->count && e->last && (e->last->status & USB_DESC_BS_MASK) != USB_DESC_BS_DMA_DONE)
      return;
  }
  if (s->remaining) {
    uint32_t lim = in_limit(ep);
    uint32_t chunk = s->remaining < lim ? s->remaining : lim;
    int started = ep == 1 ? ctrl_tx(s->pos, chunk) : udc_tx(ep, s->pos, chunk);
    // The slot advances only for a started transfer, so a refused piece is offered again on the
    // next event. Logical 7 advances regardless.
    if (started == 1 || ep == 7) {
      s->pos += chunk;
      s->remaining -= chunk;
      s->count += chunk;
    }
    return;
  }
  if (s->flags & USB_XFER_F_ZLP) {
    // The flag comes back if the empty packet has to wait for a token, and the next event then
    // sends it again. Otherwise that event finds nothing left and completes the slot.
    s->flags &= uint16_t(~USB_XFER_F_ZLP);
    udc_ep_ctrl(ep, UDC_OP_TX_ZLP);
    if (udc_get_ep(ep)->tok_waiting)
      s->flags |= USB_XFER_F_ZLP;
    return;
  }
  usb_slot_complete(ep);
  if (ep == 1) {
    // A control read's data stage is followed by the host's status packet,
    // which endpoint 0's default buffer takes. After a control write's
    // status stage the next OUT packet may be the next write's data stage:
    // it belongs to the buffer that request's class arms, so nothing is
    // armed here.
    if (usb_ctx.setup[0] & 0x80)
      udc_arm_ep0_out();
    usb_ctrl.kind = 0;
  }
}

// Counts what arrived into the OUT slot, then re-arms or completes it. With a limit of 16384 and
// 20000 bytes wanted, a full first piece leaves 3616 and re-arms; 3000 bytes next leave 616 and,
// being under the limit, end the slot as USB_XS_SHORT.
void out_engine(int ep, bool dma_done)
{
  uint32_t got = 0;
  if (dma_done) {
    if (ep == 0) {
      const udc_ep_t *e = udc_get_ep(0);
      if ((e->cur->status & 0xf0000000u) != USB_DESC_BS_DMA_DONE)
        return;
    }
    if (usb_ep_error_check(ep))
      return;
    got = _get_last_desc(ep);
  }
  usb_ep_slot_t *s = usb_slot_busy(ep);
  if (!s)
    return;
  if (dma_done) {
    // Any excess is cut, or remaining would wrap below zero and pos would pass the end of the
    // buffer.
    if (got > s->remaining)
      got = s->remaining;
    s->pos += got;
    s->count += got;
    s->remaining -= got;
  }
  if (s->remaining) {
    if (dma_done && got < out_limit(ep)) {
      s->status = USB_XS_SHORT;
      usb_slot_complete(ep);
      return;
    }
    udc_rx(ep, s->pos, s->remaining);
    return;
  }
  if (s->flags & USB_XFER_F_ZLP) {
    s->flags &= uint16_t(~USB_XFER_F_ZLP);
    udc_ep_ctrl(ep, UDC_OP_RX_ZLP);
    return;
  }
  usb_slot_complete(ep);
  if (ep == 2)
    udc_rx_enable(2);
}

// ---- Bus events ----------------------------------------------------------------

void lost_bus(uint16_t status)
{
  // Queued requests are acknowledged and dropped first, then the running slots end with the given
  // status.
  usb_evq_discard();
  usb_slot_abort_all(status);
  usb_ctrl.address = 0;
  usb_ctrl.dev_status = 0;
  memset(usb_ctrl.halt, 0, sizeof usb_ctrl.halt);
}

void bus_reset()
{
  // A reset without bus voltage is taken as a detach: slots end with USB_XS_DETACH and the reset
  // handler gets 0 in place of 4.
  if (udc_get_vbus()) {
    lost_bus(USB_XS_RESET);
    udc_bus_reset();
    usb_ctx.config = 0;
    status_word() = uint16_t((status_word() & ~USB_DS_SUSPENDED) | USB_DS_RESET);
    usb_call_slot(USB_SLOT_RESET_PRE, 0);
    usb_call_slot(USB_SLOT_RESET, 4);
  } else {
    lost_bus(USB_XS_DETACH);
    status_word() &= uint16_t(~USB_DS_ATTACHED);
    usb_call_slot(USB_SLOT_RESET, 0);
  }
}

// The value the controller accepted is read from its status register and put back into packet
// form, so the handler slot gets the same argument as for a request that came by SETUP.
// udc_set_config_done follows even when the value was refused.
void controller_config()
{
  uint32_t st = readl(USB_BASE + USB_DEV_STS);
  uint8_t *s = usb_ctx.setup;
  const uint8_t cfg[8] = {0x00, 9, uint8_t(USB_DEVSTS_CFG(st)), 0, 0, 0, 0, 0};
  memcpy(s, cfg, 8);
  if (s[2] > 1) {
    stall_ep0_out();
  } else {
    set_configuration(s[2]);
    usb_call_slot(USB_SLOT_SET_CONFIG, reinterpret_cast<uintptr_t>(s));
  }
  udc_set_config_done();
}

// Rebuilds the packet in the same way: alternate setting 2 of interface 1 becomes 01 0b 02 00 01
// 00 00 00. Interface numbers from 3 up are refused, as they would index past the alternate
// settings in use.
void controller_intf()
{
  uint32_t st = readl(USB_BASE + USB_DEV_STS);
  uint8_t *s = usb_ctx.setup;
  const uint8_t si[8] = {0x01, 11, uint8_t(USB_DEVSTS_ALT(st)), 0, uint8_t(USB_DEVSTS_INTF(st)), 0, 0, 0};
  memcpy(s, si, 8);
  if (s[4] >= 3) {
    stall_ep0_out();
  } else {
    set_interface(s[4], s[2]);
    usb_call_slot(USB_SLOT_SET_INTF, reinterpret_cast<uintptr_t>(s));
  }
  udc_set_intf_done();
}

void handle(int code)
{
  // These belong to the last request taken; interrupt codes bring no arguments of their own.
  int ep = usb_evq_arg1();
  int marker = usb_evq_arg2();
  switch (code) {
  case USB_EV_STOP:
    // Interrupts are masked before the disconnect, and the caller is acknowledged after both. The
    // task then sleeps for good and takes no further event.
    udc_set_intr_masks(0);
    udc_set_connect(0);
    usb_ctrl.started = 0;
    usb_ctrl.ms_os = 0;
    usb_api_ack(code, marker);
    for (;;)
      usb_os_slp_tsk();
  case USB_EV_SEND: in_engine(ep, false); break;
  case USB_EV_RECV: out_engine(ep, false); break;
  case USB_EV_ABORT:
  case USB_EV_FLUSH:
    udc_ep_ctrl(ep, UDC_OP_FLUSH);
    usb_api_ack(code, marker);
    break;
  case USB_EV_STALL_ON:
    udc_ep_ctrl(ep, UDC_OP_STALL);
    udc_ep_ctrl(ep, UDC_OP_FLUSH);
    usb_api_ack(code, marker);
    break;
  case USB_EV_STALL_OFF:
    udc_ep_ctrl(ep, UDC_OP_CLEAR_STALL);
    usb_api_ack(code, marker);
    break;
  case USB_EV_WAKEUP: usb_api_ack(code, marker); break;
  case USB_EV_DEV_STATUS:
    udc_read_dev_status(nullptr);
    udc_get_bus_state(0);
    usb_api_ack(code, marker);
    break;
  case USB_EV_GET_CONFIG: usb_api_ack(code, marker); break;
  case USB_EV_RESET_SLOT: usb_call_slot(USB_SLOT_RESET, 4); break;
  case USB_EV_DETACH:
    lost_bus(USB_XS_DETACH);
    status_word() &= uint16_t(~USB_DS_ATTACHED);
    usb_call_slot(USB_SLOT_RESET, 0);
    break;
  case UDC_EV_SET_CONFIG: controller_config(); break;
  case UDC_EV_SET_INTF: controller_intf(); break;
  case UDC_EV_IDLE: break;
  case UDC_EV_BUS_RESET: bus_reset(); break;
  case UDC_EV_SUSPEND:
    status_word() |= USB_DS_SUSPENDED;
    usb_call_slot(USB_SLOT_SUSPEND, 2);
    break;
  case UDC_EV_SOF:
    if (udc_get_profile()->mode == 2)
      udc_iso_start_sync();
    break;
  case UDC_EV_ENUM_DONE: udc_speed_done(); break;
  case UDC_EV_SETUP:
    if (readl(USB_BASE + USB_DEV_STS) & USB_DEVSTS_RXFIFO_EMPTY)
      udc_kick_pending_in();
    udc_get_setup(usb_ctx.setup);
    usb_setup_handler(usb_ctx.setup);
    break;
  case USB_EV_STATUS_STAGE:
    udc_arm_ep0_out();
    usb_ctrl.kind = 0;
    break;
  // Codes 21 to 28 stand for logical endpoints 0 to 7, odd codes OUT and even ones IN: 24 is
  // logical 3.
  case 21:
  case 23:
  case 25:
  case 27: out_engine(code - 21, true); break;
  case 22:
  case 24:
  case 26:
  case 28: in_engine(code - 21, true); break;
  default: break;
  }
}

}  // namespace

namespace {

// A vendor request for a registered Microsoft OS descriptor: sent, true.
bool ms_os_request(const uint8_t *s)
{
  if (!usb_ctrl.ms_os)
    return false;
  const uint8_t *d = nullptr;
  uint16_t len = 0;
  // wIndex picks the descriptor, and bytes 6 and 7 of the registered one must hold the same index;
  // otherwise nothing is sent and the caller decides.
  if (w_index(s) == 4 && usb_ctrl.ms_compat && (usb_ctrl.ms_compat[6] | usb_ctrl.ms_compat[7] << 8) == 4) {
    d = usb_ctrl.ms_compat;
    len = usb_ctrl.ms_compat_len;
  } else if (w_index(s) == 5 && usb_ctrl.ms_ext && (usb_ctrl.ms_ext[6] | usb_ctrl.ms_ext[7] << 8) == 5) {
    d = usb_ctrl.ms_ext;
    len = usb_ctrl.ms_ext_len;
  }
  if (!d)
    return false;
  reply(d, len, w_length(s));
  return true;
}

}  // namespace

int usb_set_ms_os_desc(const uint8_t *os_string, uint16_t os_len, const uint8_t *compat, uint16_t compat_len,
                       const uint8_t *ext, uint16_t ext_len)
{
  if (os_len != 18 || !os_string) {
    printk("[ERROR]MicroSoft OS Descriptor Length must be : 0x%x", 0x12);
    return -1;
  }
  // The pointers are kept without copying, so the descriptors must stay valid while registered.
  // ms_os is set last and opens string 0xee and the vendor requests.
  usb_ctrl.ms_string = os_string;
  usb_ctrl.ms_string_len = os_len;
  usb_ctrl.ms_compat = compat;
  usb_ctrl.ms_compat_len = compat ? compat_len : 0;
  usb_ctrl.ms_ext = ext;
  usb_ctrl.ms_ext_len = ext ? ext_len : 0;
  usb_ctrl.ms_os = 1;
  return 0;
}

// An empty or out-of-range slot is ignored. Callers that have to stall in that case test the
// handler first.
void usb_call_slot(int slot, uintptr_t arg)
{
  if (slot >= 0 && slot < USB_HANDLER_SLOTS && usb_ctx.handler[slot])
    usb_ctx.handler[slot](arg);
}

// Bits 5 and 6 of the first byte give the type: 0x80 is standard, 0x21 class, 0xc0 vendor. Returns
// 1 for the reserved type and for standard request numbers without a slot.
int usb_setup_handler(const uint8_t *s)
{
  switch ((s[0] >> 5) & 3) {
  case 0:
    usb_ctrl.kind = 1;
    if (s[1] == 2 || s[1] == 4 || s[1] == 7 || s[1] > 11) {
      stall_ep0_out();
      return 1;
    }
    standard_request(s);
    return 0;
  case 1:
    usb_ctrl.kind = 2;
    if (usb_ctx.handler[USB_SLOT_CLASS])
      usb_call_slot(USB_SLOT_CLASS, reinterpret_cast<uintptr_t>(s));
    else
      stall_ep0_out();
    return 0;
  case 2: {
    usb_ctrl.kind = 3;
    // The vendor handler gets the packet even when a descriptor was already sent for it.
    bool ms = ms_os_request(s);
    if (usb_ctx.handler[USB_SLOT_VENDOR])
      usb_call_slot(USB_SLOT_VENDOR, reinterpret_cast<uintptr_t>(s));
    else if (!ms && usb_ctrl.ms_os)
      stall_ep0_out();
    return 0;
  }
  default: stall_ep0_out(); return 1;
  }
}

// Returns 1 on a BNA or HE error, which makes the engines drop the event, and acknowledges the
// bits found. ep / 2 is the hardware number, so logical 5 reads IN status 2.
int usb_ep_error_check(int ep)
{
  uint32_t reg = USB_BASE + ((ep & 1) ? USB_IN_STS(ep / 2) : USB_OUT_STS(ep / 2));
  uint32_t st = readl(reg);
  int bad = 0;
  if (st & USB_EPSTS_BNA) {
    printk("[USB]:BNA error in EP %d", ep);
    writel(reg, USB_EPSTS_BNA);
    setbitsl(USB_BASE + USB_DEV_CTRL, USB_DEVCTL_RDE);
    bad = 1;
  }
  if (st & USB_EPSTS_HE) {
    printk("[USB]:HE error in EP %d", ep);
    writel(reg, USB_EPSTS_HE);
    bad = 1;
  }
  return bad;
}

void usb_intr_handler(void *)
{
  // The interrupt stays disabled during service, and the task is woken only when udc_isr queued an
  // event.
  irq_disable_handler(USB_IRQ, usb_intr_handler);
  if (udc_isr() && usb_ctx.ids.flag_task > 0)
    usb_os_iset_flg(usb_ctx.ids.flag_task, USB_FLG_INTR);
  irq_enable_handler(USB_IRQ, usb_intr_handler);
}

int usb_in_caller_is_stack(void) { return usb_ctx.ids.task > 0 && usb_os_get_tid() == usb_ctx.ids.task; }

void udc_drv_tsk(intptr_t)
{
  uint32_t got = 0;
  usb_os_flg_wait_t w = {&got, usb_ctx.ids.flag_task, 0x07, 1, 0};
  for (;;) {
    // The queues are drained before waiting, since one flag may stand for several events.
    int queue = usb_evq_peek();
    if (!queue) {
      if (usb_os_wai_flg(&w) != 0)
        continue;
      queue = (got & USB_FLG_REQ)     ? USB_Q_REQ
              : (got & USB_FLG_INTR)  ? USB_Q_INTR
              : (got & USB_FLG_THIRD) ? USB_Q_THIRD
                                      : 0;
      if (!queue)
        continue;
    }
    // A flag can outlast its event; the empty queue then gives USB_EV_NONE and the loop goes on.
    int code = usb_evq_take(queue);
    if (code != USB_EV_NONE)
      handle(code);
  }
}
