// USB device controller model: registers, descriptor DMA and the host's
// transactions as entries.
#include "sim/usb/udc_model.h"

#include <stdio.h>
#include <string.h>

#include "chip/usb.h"
#include "platform/bus/bus.h"
#include "platform/bus/dram.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/intc_model.h"
#include "sim/models/keys_model.h"
#include "sim/usb/host/usbh.h"
#include "sim/usb/usb_bus.h"

namespace {

struct ep_regs {
  uint32_t ctrl, sts, bufsz, mps, desc;
  bool nak, stall, poll;
  uint32_t iso_at;  // isochronous IN: the chain's next descriptor (0: its head)
};

// Isochronous IN follows the descriptors' micro-frames (the default); a test
// that takes packets back to back as its own host turns it off.
bool iso_timed = true;

struct model {
  ep_regs in[4], out[4];
  uint32_t setup_ptr;
  uint32_t dev_cfg, dev_ctrl, dev_int, dev_int_mask, ep_int, ep_int_mask;
  uint32_t ep_cfg[7];
  uint32_t cfg, intf, alt;
  bool suspended, high_speed, held;
  int address;
  vtime_t frame_base;
  uint32_t iso_late;     // isochronous descriptors whose micro-frame had passed
  vcpu_event_t enum_ev;  // the end of a bus reset
  // Injected faults.
  uint32_t nak_in;        // IN tokens on endpoints 1-3 still to be NAKed
  vcpu_event_t fault_ev;  // a reset or detach to come
  bool fault_detach;
  uint32_t crc_ep;  // endpoint address whose transactions fail their CRC
  int crc_left;     // ... so many times
  uint32_t babble_ep;
  bool babble;  // the next IN transaction on babble_ep runs past its packet
};

model m;

void update_line()
{
  bool on = (m.dev_int & ~m.dev_int_mask & 0x7fu) || (m.ep_int & ~m.ep_int_mask);
  intc_set_line(USB_IRQ, on ? 1 : 0);
}

void raise_dev(uint32_t bit)
{
  m.dev_int |= bit;
  update_line();
}

void raise_ep(uint32_t bit)
{
  m.ep_int |= bit;
  update_line();
}

usb_dma_desc_t *desc_at(uint32_t a)
{
  if (!dram_contains(a, sizeof(usb_dma_desc_t))) {
    printf("usb model: DMA outside DRAM at 0x%08x\n", a);
    return nullptr;
  }
  return reinterpret_cast<usb_dma_desc_t *>(uintptr_t(a));
}

uint8_t *buf_at(uint32_t a, uint32_t n)
{
  if (n && !dram_contains(a, n)) {
    printf("usb model: DMA outside DRAM at 0x%08x\n", a);
    return nullptr;
  }
  return reinterpret_cast<uint8_t *>(uintptr_t(a));
}

uint32_t frame_now()
{
  vtime_t step = m.high_speed ? 125000 : 1000000;
  uint32_t n = uint32_t((vcpu_now() - m.frame_base) / step);
  return m.high_speed ? (n & 0x3fffu) : ((n << 3) & 0x3fffu);
}

uint32_t dev_sts()
{
  uint32_t s = (m.cfg & 0xfu) | ((m.intf & 0xfu) << 4) | ((m.alt & 0xfu) << 8);
  if (m.suspended)
    s |= USB_DEVSTS_SUSP;
  if (!m.high_speed)
    s |= 1u << 13;
  s |= USB_DEVSTS_RXFIFO_EMPTY;
  s |= frame_now() << USB_DEVSTS_FRAME_SHIFT;
  return s;
}

uint32_t ctrl_read(const ep_regs &e)
{
  uint32_t v = e.ctrl & USB_EPCTL_TYPE(3u);
  if (e.stall)
    v |= USB_EPCTL_STALL;
  if (e.nak)
    v |= USB_EPCTL_NAK;
  if (e.poll)
    v |= USB_EPCTL_POLL;
  return v;
}

void ctrl_write(ep_regs &e, uint32_t v)
{
  e.ctrl = v & USB_EPCTL_TYPE(3u);
  e.stall = v & USB_EPCTL_STALL;
  if (v & USB_EPCTL_SNAK)
    e.nak = true;
  if (v & USB_EPCTL_CNAK)
    e.nak = false;
  // Flush empties the FIFO; the armed descriptor chain stays armed.
  if (v & USB_EPCTL_POLL)
    e.poll = true;
}

uint32_t read32(void *, uint32_t off)
{
  if (off < 0x80) {
    const ep_regs &e = m.in[off / 0x20];
    switch (off % 0x20) {
    case 0x00: return ctrl_read(e);
    case 0x04: return e.sts;
    case 0x08: return e.bufsz;
    case 0x0c: return e.mps;
    case 0x14: return e.desc;
    default: return 0;
    }
  }
  if (off >= 0x200 && off < 0x280) {
    if (off == USB_OUT_SETUP)
      return m.setup_ptr;
    const ep_regs &e = m.out[(off - 0x200) / 0x20];
    switch (off % 0x20) {
    case 0x00: return ctrl_read(e);
    case 0x04: return e.sts;
    case 0x08: return frame_now();
    case 0x0c: return e.mps;
    case 0x14: return e.desc;
    default: return 0;
    }
  }
  switch (off) {
  case USB_DEV_CFG: return m.dev_cfg;
  case USB_DEV_CTRL: return m.dev_ctrl;
  case USB_DEV_STS: return dev_sts();
  case USB_DEV_INT: return m.dev_int;
  case USB_DEV_INT_MASK: return m.dev_int_mask;
  case USB_EP_INT: return m.ep_int;
  case USB_EP_INT_MASK: return m.ep_int_mask;
  case USB_RX_FIFO: return 0;
  default: break;
  }
  if (off >= USB_EP_CFG(0) && off <= USB_EP_CFG(6))
    return m.ep_cfg[(off - USB_EP_CFG(0)) / 4];
  return 0;
}

void write32(void *, uint32_t off, uint32_t v)
{
  if (off < 0x80) {
    ep_regs &e = m.in[off / 0x20];
    switch (off % 0x20) {
    case 0x00: ctrl_write(e, v); break;
    case 0x04: e.sts &= ~v; break;
    case 0x08: e.bufsz = v; break;
    case 0x0c: e.mps = v; break;
    case 0x14:
      e.desc = v;
      e.iso_at = 0;
      break;
    default: break;
    }
    return;
  }
  if (off >= 0x200 && off < 0x280) {
    if (off == USB_OUT_SETUP) {
      m.setup_ptr = v;
      return;
    }
    ep_regs &e = m.out[(off - 0x200) / 0x20];
    switch (off % 0x20) {
    case 0x00: ctrl_write(e, v); break;
    case 0x04: e.sts &= ~v; break;
    case 0x0c: e.mps = v; break;
    case 0x14: e.desc = v; break;
    default: break;
    }
    return;
  }
  switch (off) {
  case USB_DEV_CFG: m.dev_cfg = v; return;
  case USB_DEV_CTRL: {
    bool was = !(m.dev_ctrl & USB_DEVCTL_SD);
    m.dev_ctrl = v;
    if (was != !(v & USB_DEVCTL_SD))
      usb_bus_device_connect(was ? 0 : 1);
    if ((v & USB_DEVCTL_CSR_DONE) && m.held)
      m.held = false;
    return;
  }
  case USB_DEV_INT:
    m.dev_int &= ~v;
    update_line();
    return;
  case USB_DEV_INT_MASK:
    m.dev_int_mask = v;
    update_line();
    return;
  case USB_EP_INT:
    m.ep_int &= ~v;
    update_line();
    return;
  case USB_EP_INT_MASK:
    m.ep_int_mask = v;
    update_line();
    return;
  default: break;
  }
  if (off >= USB_EP_CFG(0) && off <= USB_EP_CFG(6)) {
    int k = int(off - USB_EP_CFG(0)) / 4;
    // Endpoint 0's register is shared: the IN write keeps the OUT size too.
    m.ep_cfg[k] = v;
  }
}

constexpr vtime_t RESET_NS = 10000000;  // a bus reset lasts 10 ms

void reset_ended(void *) { raise_dev(USB_DEVINT_ENUM); }

const bus_ops_t ops = {nullptr, nullptr, read32, nullptr, nullptr, write32};

bool served(int hw, bool in)
{
  if (hw == 0)
    return true;
  int k = hw * 2 - (in ? 0 : 1);
  return USB_EPCFG_MPS_OF(m.ep_cfg[k]) != 0;
}

uint32_t max_packet(const ep_regs &e) { return e.mps ? e.mps : 64; }

// An isochronous IN token: the (micro-)frame's one packet, the next
// descriptor of the armed chain (its count in bits 13-0); the transfer ends
// with the descriptor marked last.
// How far the descriptor's micro-frame (its 11-bit frame field, which the
// driver fills from the micro-frame count at high speed) lies ahead of the
// bus's: 0 now, above 0 to come, below 0 passed. Full speed: always now.
int iso_due(const usb_dma_desc_t *dp)
{
  if (!m.high_speed || !iso_timed)
    return 0;
  const uint32_t want = (dp->status >> USB_DESC_FRAME_SHIFT) & 0x7ffu, now = frame_now() & 0x7ffu;
  const int32_t d = int32_t((want - now) & 0x7ffu);
  return d >= 1024 ? d - 2048 : d;
}

// A descriptor done: the last one ends the transfer with its interrupt.
void iso_complete(int hw, ep_regs &e, usb_dma_desc_t *dp, uint32_t extra)
{
  const bool last = dp->status & USB_DESC_LAST;
  dp->status = USB_DESC_BS_DMA_DONE | extra | (dp->status & ~(USB_DESC_BS_MASK | USB_DESC_TS_MASK));
  if (last) {
    e.iso_at = 0;
    e.poll = false;
    e.sts |= USB_EPSTS_TDC | USB_EPSTS_IN;
    raise_ep(USB_EPINT_IN(hw));
  } else {
    e.iso_at = dp->next;
  }
}

int iso_in(int hw, ep_regs &e, uint8_t *out, uint32_t max)
{
  usb_dma_desc_t *dp = desc_at(e.iso_at ? e.iso_at : e.desc);
  if (!dp) {
    e.sts |= USB_EPSTS_HE;
    raise_ep(USB_EPINT_IN(hw));
    return UDC_MODEL_ERROR;
  }
  if ((dp->status & USB_DESC_BS_MASK) != USB_DESC_BS_HOST_READY) {
    e.sts |= USB_EPSTS_BNA;
    raise_ep(USB_EPINT_IN(hw));
    return UDC_MODEL_NAK;
  }
  // Descriptors whose micro-frame has passed complete with an error; one
  // whose micro-frame is still to come waits for it.
  while (iso_due(dp) < 0) {
    m.iso_late++;
    const bool last = dp->status & USB_DESC_LAST;
    iso_complete(hw, e, dp, USB_DESC_TS_MASK);
    if (last)
      return UDC_MODEL_NAK;
    dp = desc_at(e.iso_at);
    if (!dp || (dp->status & USB_DESC_BS_MASK) != USB_DESC_BS_HOST_READY)
      return UDC_MODEL_NAK;
  }
  if (iso_due(dp) > 0)
    return UDC_MODEL_NAK;
  const uint32_t n = dp->status & 0x3fffu;
  const uint8_t *b = buf_at(dp->buf, n);
  if (!b) {
    e.sts |= USB_EPSTS_HE;
    raise_ep(USB_EPINT_IN(hw));
    return UDC_MODEL_ERROR;
  }
  if (out && max)
    memcpy(out, b, n < max ? n : max);
  iso_complete(hw, e, dp, 0);
  return int(n);
}

}  // namespace

uint32_t udc_model_iso_late(void) { return m.iso_late; }

void udc_model_iso_timing(int on) { iso_timed = on != 0; }

int udc_model_attach(void)
{
  iso_timed = true;
  udc_model_reset();
  return bus_attach(USB_BASE, USB_SIZE, &ops, nullptr, "usb");
}

// A reset or detach fault's time has come.
void fault_due(void *)
{
  bool high = m.high_speed;
  if (m.fault_detach) {
    usbh_port_gone();
    keys_model_usb(0);
  }
  udc_model_bus_reset(high ? 1 : 0);
  if (!m.fault_detach)
    usbh_port_reset(high ? 1 : 0);
}

void udc_model_reset(void)
{
  vcpu_event_cancel(&m.enum_ev);
  vcpu_event_cancel(&m.fault_ev);
  m = model{};
  vcpu_event_init(&m.enum_ev, reset_ended, nullptr);
  vcpu_event_init(&m.fault_ev, fault_due, nullptr);
  m.dev_int_mask = m.ep_int_mask = 0xffffffffu;
  m.dev_ctrl = USB_DEVCTL_SD;
  m.high_speed = true;
  for (auto &e : m.in)
    e.nak = true;
  for (auto &e : m.out)
    e.nak = true;
}

void udc_model_bus_reset(int high_speed)
{
  m.address = 0;
  m.cfg = m.intf = m.alt = 0;
  m.suspended = false;
  m.held = false;
  m.high_speed = high_speed && (m.dev_cfg & 3u) != USB_DEVCFG_FS;
  m.frame_base = vcpu_now();
  raise_dev(USB_DEVINT_UR);
  vcpu_event_at(&m.enum_ev, vcpu_now() + RESET_NS);
}

void udc_model_suspend(int on)
{
  m.suspended = on != 0;
  if (on)
    raise_dev(USB_DEVINT_US);
  else
    raise_dev(USB_DEVINT_SOF);
}

int udc_model_setup(const uint8_t s[8])
{
  uint8_t type = s[0], req = s[1];
  uint16_t value = uint16_t(s[2] | (s[3] << 8));
  if (type == 0x00 && req == 5) {  // SET_ADDRESS
    m.address = value & 0x7f;
    return 0;
  }
  if (type == 0x00 && req == 9) {  // SET_CONFIGURATION
    m.cfg = value & 0xfu;
    m.held = true;
    raise_dev(USB_DEVINT_SC);
    return 0;
  }
  if (type == 0x01 && req == 11) {  // SET_INTERFACE
    m.intf = uint32_t(s[4]) & 0xfu;
    m.alt = value & 0xfu;
    m.held = true;
    raise_dev(USB_DEVINT_SI);
    return 0;
  }
  auto *rec = reinterpret_cast<usb_setup_rec_t *>(buf_at(m.setup_ptr, sizeof(usb_setup_rec_t)));
  if (!rec || !m.setup_ptr) {
    m.out[0].sts |= USB_EPSTS_HE;
    return UDC_MODEL_ERROR;
  }
  memcpy(rec->setup, s, 8);
  rec->status = USB_DESC_BS_DMA_DONE | 8u;
  // A SETUP clears a stall of endpoint 0 and sets NAK on its OUT side: a
  // data stage waits until the driver has armed its buffer and cleared NAK.
  m.in[0].stall = m.out[0].stall = false;
  m.out[0].nak = true;
  m.out[0].sts = (m.out[0].sts & ~USB_EPSTS_KIND_MASK) | USB_EPSTS_KIND_SETUP;
  raise_ep(USB_EPINT_OUT(0));
  return 0;
}

int udc_model_status_held(void) { return m.held ? 1 : 0; }
int udc_model_address(void) { return m.address; }
uint32_t udc_model_ep_cfg(int k) { return k >= 0 && k < 7 ? m.ep_cfg[k] : 0; }

int udc_model_out(int hw, const uint8_t *data, uint32_t len)
{
  if (hw < 0 || hw > 3 || !served(hw, false))
    return UDC_MODEL_ERROR;
  ep_regs &e = m.out[hw];
  if (e.stall || (hw == 0 && m.in[0].stall))  // the control pipe stalls as one
    return UDC_MODEL_STALL;
  if (m.crc_left && m.crc_ep == uint32_t(hw)) {  // the device never saw the data
    m.crc_left--;
    return UDC_MODEL_CRC;
  }
  if (e.nak || !(m.dev_ctrl & USB_DEVCTL_RDE))
    return UDC_MODEL_NAK;
  uint32_t mps = max_packet(e);
  uint32_t taken = 0;
  uint32_t a = e.desc;
  bool any = false;
  usb_dma_desc_t *used = nullptr;
  do {
    usb_dma_desc_t *dp = desc_at(a);
    if (!dp) {
      e.sts |= USB_EPSTS_HE;
      raise_ep(USB_EPINT_OUT(hw));
      return UDC_MODEL_ERROR;
    }
    if ((dp->status & USB_DESC_BS_MASK) != USB_DESC_BS_HOST_READY) {
      if (!any) {
        e.sts |= USB_EPSTS_BNA;
        raise_ep(USB_EPINT_OUT(hw));
        return UDC_MODEL_NAK;
      }
      break;
    }
    bool last = dp->status & USB_DESC_LAST;
    // The last descriptor takes the rest of the transfer up to the room its
    // count names, never more than the driver armed.
    const uint32_t room = last ? (dp->status & USB_DESC_COUNT_MASK) : mps;
    uint32_t n = len - taken < room ? len - taken : room;
    if (n == 0 && len > taken) {  // no room for the packet: NAKed, or ends what was taken
      if (!any)
        return UDC_MODEL_NAK;
      break;
    }
    uint8_t *b = buf_at(dp->buf, n);
    if (!b) {
      e.sts |= USB_EPSTS_HE;
      raise_ep(USB_EPINT_OUT(hw));
      return UDC_MODEL_ERROR;
    }
    if (n)
      memcpy(b, data + taken, n);
    taken += n;
    any = true;
    dp->status = USB_DESC_BS_DMA_DONE | (dp->status & USB_DESC_LAST) | (n & USB_DESC_COUNT_MASK);
    used = dp;
    if (last || n < mps || taken == len)
      break;
    a = dp->next;
  } while (a);
  // The count of the whole reception is in the last descriptor used.
  used->status = (used->status & ~USB_DESC_COUNT_MASK) | (taken & USB_DESC_COUNT_MASK);
  e.sts = (e.sts & ~USB_EPSTS_KIND_MASK) | USB_EPSTS_KIND_DATA;
  raise_ep(USB_EPINT_OUT(hw));
  return int(taken);
}

int udc_model_in(int hw, uint8_t *out, uint32_t max)
{
  if (hw < 0 || hw > 3 || !served(hw, true))
    return UDC_MODEL_ERROR;
  ep_regs &e = m.in[hw];
  if (e.stall || (hw == 0 && m.out[0].stall))
    return UDC_MODEL_STALL;
  if (m.crc_left && m.crc_ep == (0x80u | uint32_t(hw))) {  // the host drops it; the device sends again
    m.crc_left--;
    return UDC_MODEL_CRC;
  }
  if (hw > 0 && m.nak_in) {  // the token still arrives
    m.nak_in--;
    e.sts |= USB_EPSTS_IN;
    raise_ep(USB_EPINT_IN(hw));
    return UDC_MODEL_NAK;
  }
  if (e.nak || !e.poll) {
    e.sts |= USB_EPSTS_IN;
    raise_ep(USB_EPINT_IN(hw));
    return UDC_MODEL_NAK;
  }
  if ((e.ctrl & USB_EPCTL_TYPE(3u)) == USB_EPCTL_TYPE(USB_EPTYPE_ISO))
    return iso_in(hw, e, out, max);
  uint32_t got = 0;
  uint32_t a = e.desc;
  for (int steps = 0; a && steps < 64; steps++) {
    usb_dma_desc_t *dp = desc_at(a);
    if (!dp) {
      e.sts |= USB_EPSTS_HE;
      raise_ep(USB_EPINT_IN(hw));
      return UDC_MODEL_ERROR;
    }
    if ((dp->status & USB_DESC_BS_MASK) != USB_DESC_BS_HOST_READY) {
      e.sts |= USB_EPSTS_BNA;
      raise_ep(USB_EPINT_IN(hw));
      return UDC_MODEL_NAK;
    }
    uint32_t n = dp->status & USB_DESC_COUNT_MASK;
    const uint8_t *b = buf_at(dp->buf, n);
    if (!b) {
      e.sts |= USB_EPSTS_HE;
      raise_ep(USB_EPINT_IN(hw));
      return UDC_MODEL_ERROR;
    }
    uint32_t keep = got < max ? (max - got < n ? max - got : n) : 0;
    if (keep)
      memcpy(out + got, b, keep);
    got += n;
    bool last = dp->status & USB_DESC_LAST;
    dp->status = USB_DESC_BS_DMA_DONE | (dp->status & ~USB_DESC_BS_MASK);
    if (last)
      break;
    a = dp->next;
  }
  e.poll = false;
  e.sts |= USB_EPSTS_TDC | USB_EPSTS_IN;
  raise_ep(USB_EPINT_IN(hw));
  if (m.babble && m.babble_ep == (0x80u | uint32_t(hw))) {  // it ran past what the host took
    m.babble = false;
    return int(max) + 1;
  }
  return int(got);
}

int udc_model_config(void) { return int(m.cfg); }
int udc_model_high_speed(void) { return m.high_speed ? 1 : 0; }
int udc_model_suspended(void) { return m.suspended ? 1 : 0; }
int udc_model_connected(void) { return (m.dev_ctrl & USB_DEVCTL_SD) ? 0 : 1; }

int udc_model_fault(const char *kind, uint32_t arg)
{
  if (!strcmp(kind, "nak-in")) {
    m.nak_in = arg;
  } else if (!strcmp(kind, "stall-next") && (arg & 0x7fu) >= 1 && (arg & 0x7fu) <= 3) {
    ep_regs &e = (arg & 0x80u) ? m.in[arg & 3u] : m.out[arg & 3u];
    e.stall = true;
  } else if (!strcmp(kind, "crc-error") && (arg & 0x7fu) <= 3) {
    m.crc_ep = arg & 0x83u;
    m.crc_left = 3;
  } else if (!strcmp(kind, "babble") && (arg & 0x80u) && (arg & 0x7fu) <= 3) {
    m.babble_ep = arg & 0x83u;
    m.babble = true;
  } else if (!strcmp(kind, "reset-in") || !strcmp(kind, "detach-in")) {
    m.fault_detach = !strcmp(kind, "detach-in");
    vcpu_event_cancel(&m.fault_ev);
    vcpu_event_at(&m.fault_ev, vcpu_now() + vtime_t(arg) * VTIME_MS);
  } else {
    return -1;
  }
  return 0;
}
