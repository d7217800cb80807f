// The controller's interrupt side: one event per service run for the stack
// task's queue, the interrupt masks of each profile, the bus connection
// state, the enumeration-done work and the isochronous frame alignment.
#include <string.h>

#include "comsvc/lowlevel/lowlevel.h"
#include "comsvc/print/printk.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"
#include "usb/stack/udc_priv.h"

namespace {

// Serves one cause per interrupt: udc_isr looks at the unmasked device causes first, turns to the
// endpoints when there are none, and reports whether it queued an event for the stack task. The
// transfers themselves advance later, in that task. The shared state d carries the connection
// state and the token flags between the two sides. In mode 2 the start-of-frame service, the alarm
// and udc_iso_start_sync form a loop that measures and corrects the frame offset until it is zero.
udc_drv_t &d = udc_drv;

constexpr uint32_t ALL_DEV = 0x7fu;
constexpr uint32_t ALL_EP = 0x000f000fu;

// kept and expected hold the last frame and the microframe the next match must show. counter is
// the last matched microframe; 8, which no microframe reaches, means none yet. The two IDs are
// zero until the objects are created, and running marks a pending alarm.
struct iso_sync {
  uint16_t kept = 0xffff;
  uint8_t expected = 0;
  uint8_t counter = 8;
  ID alarm = 0;
  ID flag = 0;
  bool running = false;
};
iso_sync iso;

uint32_t reg(uint32_t off) { return USB_BASE + off; }

void post(int ev) { udc_post_event(ev); }

// Enumeration done: the endpoint configuration registers of the profile.
void program_after_enum() { udc_program_ep_cfg(); }

// Handles the first pending cause in the order of the chain and acknowledges that bit alone, so
// the others stay pending. Returns true when an event was posted.
bool device_interrupt()
{
  uint32_t pend = readl(reg(USB_DEV_INT)) & ~readl(reg(USB_DEV_INT_MASK)) & ALL_DEV;
  if (!pend)
    return false;
  if (pend & USB_DEVINT_SC) {
    writel(reg(USB_DEV_INT), USB_DEVINT_SC);
    udc_hmi_emit(UDC_HMI_SET_CONFIG);
    post(UDC_EV_SET_CONFIG);
  } else if (pend & USB_DEVINT_SI) {
    writel(reg(USB_DEV_INT), USB_DEVINT_SI);
    post(UDC_EV_SET_INTF);
  } else if (pend & USB_DEVINT_ES) {
    writel(reg(USB_DEV_INT), USB_DEVINT_ES);
    post(UDC_EV_IDLE);
  } else if (pend & USB_DEVINT_UR) {
    writel(reg(USB_DEV_INT), USB_DEVINT_UR);
    udc_hmi_emit(UDC_HMI_BUS_RESET);
    udc_conn_event(0);
    post(UDC_EV_BUS_RESET);
  } else if (pend & USB_DEVINT_US) {
    writel(reg(USB_DEV_INT), USB_DEVINT_US);
    udc_conn_event(2);
    post(UDC_EV_SUSPEND);
  } else if (pend & USB_DEVINT_SOF) {
    if (d.prof.mode != 2) {
      writel(reg(USB_DEV_INT), USB_DEVINT_SOF);
      udc_conn_event(3);
      post(UDC_EV_SOF);
    } else {
      uint32_t fn = udc_get_frame_number();
      // The low three bits are the microframe: 803 is frame 100, microframe 3.
      uint16_t frame = uint16_t(fn >> 3);
      uint8_t micro = uint8_t(fn & 7u);
      // A match is one frame and one microframe on from the last reading: after frame 100,
      // microframe 2, that is frame 101, microframe 3. It stores 3 in counter; a later match on
      // microframe 3 ends the search.
      if (frame == uint16_t(iso.kept + 1) && micro == iso.expected) {
        if (iso.counter == iso.expected) {
          printk("sync, carry = %d", iso.counter);
          setbitsl(reg(USB_DEV_INT_MASK), USB_DEVINT_SOF);
          writel(reg(USB_DEV_INT), USB_DEVINT_SOF);
          udc_conn_event(3);
          post(UDC_EV_SOF);
          return true;
        }
        iso.counter = iso.expected;
      }
      iso.kept = frame;
      iso.expected = uint8_t((micro + 1) & 7u);
      writel(reg(USB_DEV_INT), USB_DEVINT_SOF);
      return false;
    }
  } else if (pend & USB_DEVINT_ENUM) {
    writel(reg(USB_DEV_INT), USB_DEVINT_ENUM);
    udc_conn_event(1);
    program_after_enum();
    post(UDC_EV_ENUM_DONE);
  }
  return true;
}

// OUT on logical 2 with its ring armed: the first filled descriptor holds
// the reception; its count is taken as the controller wrote it.
void ring2_done()
{
  udc_ep_t &e = d.ep[2];
  d.prof.ring2_armed = 0;
  for (int i = 0; i < e.ring_n; i++) {
    // An unfilled descriptor is known by its last mark with every other bit outside the count
    // clear, so the ring must be armed that way.
    if ((e.ring[i].status & ~USB_DESC_COUNT_MASK) == USB_DESC_LAST) {  // not filled
      e.ring[i].status &= ~USB_DESC_LAST;
      continue;
    }
    e.ring[i].status |= USB_DESC_LAST;
    // out_interrupt judges the reception by last, so it has to point at the filled descriptor.
    e.cur = e.last = &e.ring[i];
    break;
  }
}

// Only the highest pending endpoint is served: with bits 3 and 1 set, hardware 3 is taken as
// logical 6 and 1 stays pending.
bool out_interrupt(uint32_t pend)
{
  int hw = (pend & USB_EPINT_OUT(3)) ? 3 : (pend & USB_EPINT_OUT(2)) ? 2 : (pend & USB_EPINT_OUT(1)) ? 1 : 0;
  int ep = hw * 2;
  writel(reg(USB_EP_INT), USB_EPINT_OUT(hw));
  uint32_t sts_reg = udc_sts_reg(ep);
  uint32_t sts = readl(sts_reg);
  if (ep == 2 && d.prof.ring2_on && d.prof.ring2_armed)
    ring2_done();
  if (ep == 2 && (sts & USB_EPSTS_BNA)) {
    // A packet the host sent after the chain was full: the reception that
    // filled it is still to be served.
    writel(sts_reg, USB_EPSTS_BNA);
    // The bit must be gone from the register by now, or usb_ep_error_check would take it for a
    // failure and out_engine would drop the finished reception.
    sts &= ~USB_EPSTS_BNA;
    if ((d.ep[ep].last->status & USB_DESC_BS_MASK) != USB_DESC_BS_DMA_DONE)
      return false;
  }
  if (ep == 0) {
    uint32_t kind = sts & USB_EPSTS_KIND_MASK;
    if (kind == USB_EPSTS_KIND_SETUP) {
      d.rx_mask &= ~1u;
      d.ep0_out_armed = 0;
      writel(sts_reg, sts);
      // The bytes are copied out before the record is refilled and handed back to the controller
      // for the next SETUP.
      memcpy(d.setup_copy, d.setup->setup, 8);
      d.setup->status = 0;
      d.setup->reserved = 0xffffffffu;
      memset(d.setup->setup, 0xff, 8);
      writel(reg(USB_OUT_SETUP), uint32_t(reinterpret_cast<uintptr_t>(d.setup)));
      post(UDC_EV_SETUP);
      return true;
    }
    d.rx_mask &= ~1u;
    writel(sts_reg, sts);
    // An empty packet while the default buffer was armed is the status stage of a control read. It
    // ends here, with no event for the task.
    if ((d.ep[0].last->status & USB_DESC_COUNT_MASK) == 0 && d.ep0_out_armed) {
      udc_kick_pending_in();
      d.rx_mask |= 1u;
      d.ep0_out_armed = 0;
      setbitsl(reg(USB_DEV_CTRL), USB_DEVCTL_RDE);
      return false;
    }
    post(UDC_EV_DMA(0));
    return true;
  }
  // A finished chain masks and NAKs the endpoint, which holds off further packets while the task
  // takes this one.
  if ((d.ep[ep].last->status & USB_DESC_BS_MASK) == USB_DESC_BS_DMA_DONE) {
    if (ep == 2)
      d.rx_mask &= ~(1u << 2);
    udc_mask_ep(ep);
    setbitsl(udc_ctrl_reg(ep), USB_EPCTL_SNAK);
  }
  writel(sts_reg, sts);
  post(UDC_EV_DMA(ep));
  return true;
}

bool in_interrupt(uint32_t pend)
{
  int hw = (pend & USB_EPINT_IN(3)) ? 3 : (pend & USB_EPINT_IN(2)) ? 2 : (pend & USB_EPINT_IN(1)) ? 1 : 0;
  int ep = hw * 2 + 1;
  writel(reg(USB_EP_INT), USB_EPINT_IN(hw));
  uint32_t sts_reg = udc_sts_reg(ep);
  uint32_t sts = readl(sts_reg);
  udc_ep_t &e = d.ep[ep];
  // In mode 1 a finished transfer on logical 3 or 5 sets tok_armed and the next IN token clears
  // it. If a transfer is waiting by then, that token posts the event on which in_engine tries
  // again; posted keeps a token and a completion in one run from queuing two.
  if (d.prof.mode == 1 && ep != 7) {
    bool posted = false;
    if (sts & USB_EPSTS_IN) {
      if (e.tok_armed) {
        e.tok_armed = 0;
        if (e.tok_waiting) {
          e.tok_waiting = 0;
          post(UDC_EV_DMA(ep));
          posted = true;
        }
      } else if (!e.tok_running) {
        setbitsl(udc_ctrl_reg(ep), USB_EPCTL_SNAK);
      }
      writel(sts_reg, USB_EPSTS_IN);
    }
    if (sts & USB_EPSTS_TDC) {
      e.tok_running = 0;
      writel(sts_reg, USB_EPSTS_TDC);
      if (ep == 3 || ep == 5)
        e.tok_armed = 1;
      if (!posted)
        post(UDC_EV_DMA(ep));
      posted = true;
    }
    if (sts & (USB_EPSTS_BNA | USB_EPSTS_HE))
      writel(sts_reg, sts & (USB_EPSTS_BNA | USB_EPSTS_HE));
    return posted;
  }
  if (sts & USB_EPSTS_TDC)
    udc_mask_ep(ep);
  // A token without a finished transfer is only acknowledged, as in_engine would have nothing to
  // advance.
  if ((sts & USB_EPSTS_IN) && !(sts & USB_EPSTS_TDC)) {
    writel(sts_reg, USB_EPSTS_IN);
    return false;
  }
  writel(sts_reg, USB_EPSTS_TDC);
  post(UDC_EV_DMA(ep));
  return true;
}

// Corrects the offset left in counter and measures again, or sets the flag when it is zero. For
// counter 3 the align bit is held for 7 * 3 * 4096 = 86016 delay loops, then the start-of-frame
// cause is unmasked and the search starts over.
void iso_alarm(VP_INT)
{
  if (iso.counter) {
    setbitsl(USB_ISO_ALIGN_WORD, USB_ISO_ALIGN_BIT);
    udc_delay_loops(7u * iso.counter * 4096u);
    clrbitsl(USB_ISO_ALIGN_WORD, USB_ISO_ALIGN_BIT);
    iso.counter = 8;
    clrbitsl(reg(USB_DEV_INT_MASK), USB_DEVINT_SOF);
  } else if (iso.flag > 0) {
    iset_flg(iso.flag, 0x01);
  }
  iso.running = false;
}

}  // namespace

// ---- Masks ---------------------------------------------------------------------

void udc_set_intr_masks(int op)
{
  // A set mask bit blocks its cause. Masking comes before clearing, so a cause arriving in between
  // cannot interrupt.
  if (op == 0) {
    writel(reg(USB_DEV_INT_MASK), 0xffffffffu);
    writel(reg(USB_EP_INT_MASK), 0xffffffffu);
    writel(reg(USB_DEV_INT), ALL_DEV);
    writel(reg(USB_EP_INT), ALL_EP);
  } else if (op == 1) {
    uint32_t dev, ep;
    if (d.prof.mode == 2) {
      dev = USB_DEVINT_SC | USB_DEVINT_SI | USB_DEVINT_UR | USB_DEVINT_SOF | USB_DEVINT_ENUM;
      ep = ALL_EP;
    } else {
      dev = USB_DEVINT_SC | USB_DEVINT_SI | USB_DEVINT_ES | USB_DEVINT_UR | USB_DEVINT_US | USB_DEVINT_ENUM;
      // Outside mode 2, start of frame is wanted only in suspend, where it shows that the bus is
      // running again.
      if (d.conn_state == 2)
        dev |= USB_DEVINT_SOF;
      ep = 0x00070007u;
    }
    clrbitsl(reg(USB_DEV_INT_MASK), dev);
    clrbitsl(reg(USB_EP_INT_MASK), ep);
  } else if (op == 2) {
    writel(reg(USB_DEV_INT), ALL_DEV);
    writel(reg(USB_EP_INT), ALL_EP);
  }
}

// Selectors 0 to 6 are single device causes and those from 0x10 logical endpoints, so 0x13 is
// logical 3. op 0 masks, 1 unmasks and 2 acknowledges; an unknown selector changes nothing.
int udc_intr_ctrl(int selector, int op)
{
  if (selector == UDC_INTR_MASKS) {
    udc_set_intr_masks(op);
    return 0;
  }
  uint32_t dev = 0, ep = 0;
  if (selector == UDC_INTR_ALL) {
    dev = op == 1 ? (USB_DEVINT_SC | USB_DEVINT_SI | USB_DEVINT_UR | USB_DEVINT_ENUM) : ALL_DEV;
    ep = op == 1 ? 0x00030003u : ALL_EP;
  } else if (selector >= 0 && selector < 7) {
    dev = 1u << selector;
  } else if (selector >= 0x10 && selector < 0x10 + UDC_NUM_EP) {
    ep = udc_ep_int_bit(selector - 0x10);
  } else {
    return UDC_EP_NONE;
  }
  if (op == 0) {
    setbitsl(reg(USB_DEV_INT_MASK), dev);
    setbitsl(reg(USB_EP_INT_MASK), ep);
  } else if (op == 1) {
    clrbitsl(reg(USB_DEV_INT_MASK), dev);
    clrbitsl(reg(USB_EP_INT_MASK), ep);
  } else if (op == 2) {
    if (dev)
      writel(reg(USB_DEV_INT), dev);
    if (ep)
      writel(reg(USB_EP_INT), ep);
  }
  return 0;
}

// ---- Service -------------------------------------------------------------------

int udc_isr(void)
{
  // Descriptors and the setup record are shared with the controller's DMA, hence a flush before
  // they are read and another after they were changed.
  dcache_flush_all();
  bool posted = false;
  if (readl(reg(USB_DEV_INT)) & ~readl(reg(USB_DEV_INT_MASK)) & ALL_DEV) {
    posted = device_interrupt();
  } else {
    uint32_t pend = readl(reg(USB_EP_INT)) & ~readl(reg(USB_EP_INT_MASK));
    if (pend & 0x000f0000u)
      posted = out_interrupt(pend);
    else if (pend & 0xfu)
      posted = in_interrupt(pend);
  }
  dcache_flush_all();
  return posted ? 1 : 0;
}

// Runs in the stack task on UDC_EV_ENUM_DONE. The sizes are set before the register writes that
// use them; an unknown speed leaves everything as it was, active included.
void udc_speed_done(void)
{
  int s = udc_get_speed();
  if (s == 1) {
    d.ctrl_size = 512;
    d.ep[2].mps = d.ep[3].mps = 512;
    d.ep[5].mps = 64;
  } else if (s == 0) {
    d.ctrl_size = 64;
    d.ep[2].mps = d.ep[3].mps = 64;
    d.ep[5].mps = 64;
  } else {
    return;
  }
  writel(reg(USB_OUT_MPS(1)), d.ep[2].mps);
  writel(reg(USB_IN_MPS(1)), d.ep[3].mps);
  writel(reg(USB_IN_MPS(2)), d.ep[5].mps);
  udc_program_ep_cfg();
  if (d.stack_status & UDC_STACK_ATTACHED)
    udc_hmi_emit(s == 1 ? UDC_HMI_HIGH_SPEED : UDC_HMI_FULL_SPEED);
  d.active = 1;
}

// ---- Connection state ----------------------------------------------------------

void udc_conn_event(int event)
{
  // Suspend counts only from the enumerated state. It unmasks start of frame so that the next one
  // reports the resume, and event 3 masks it again.
  switch (event) {
  case 0: d.conn_state = 0; break;
  case 1:
    if (d.conn_state == 0)
      d.conn_state = 1;
    break;
  case 2:
    if (d.conn_state == 1) {
      d.conn_state = 2;
      clrbitsl(reg(USB_DEV_INT_MASK), USB_DEVINT_SOF);
      udc_hmi_emit(UDC_HMI_SUSPEND);
    }
    break;
  case 3:
    d.conn_state = 0;
    setbitsl(reg(USB_DEV_INT_MASK), USB_DEVINT_SOF);
    udc_hmi_emit(UDC_HMI_RESUME);
    break;
  default: break;
  }
}

void udc_conn_reset(void) { udc_conn_event(0); }
int udc_conn_state(void) { return d.conn_state; }

// ---- Isochronous alignment -----------------------------------------------------

void udc_iso_start_sync(void)
{
  // An ID of zero or less means no alarm yet, so a failed creation is tried again on the next
  // call.
  if (iso.alarm <= 0) {
    T_CALM ca = {TA_HLNG, 0, reinterpret_cast<FP>(iso_alarm)};
    iso.alarm = acre_alm(&ca);
    T_CFLG cf = {TA_WMUL, 0};
    iso.flag = acre_flg(&cf);
  }
  if (iso.alarm > 0 && !iso.running) {
    iso.running = true;
    sta_alm(iso.alarm, 300);
  }
}

void udc_iso_wait_sync(void)
{
  while (iso.flag <= 0)
    dly_tsk(10);
  FLGPTN got = 0;
  wai_flg(iso.flag, 0x01, TWF_ORW, &got);
  // Setting the bits again leaves them up for another waiter.
  set_flg(iso.flag, got);
}
