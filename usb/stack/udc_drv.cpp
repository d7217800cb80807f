// The device controller driver: logical endpoints over the four hardware
// endpoints per direction, DMA descriptor chains and rings, endpoint
// operations, connection and the class profile.
#include "usb/stack/udc_drv.h"

#include <string.h>

#include "chip/udc.h"
#include "comsvc/irq/irq.h"
#include "comsvc/lowlevel/lowlevel.h"
#include "comsvc/mem/mem.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"
#include "usb/stack/udc_priv.h"
#include "usb/stack/usb_stack_priv.h"
#include "usb/udc.h"

// Turns stack requests into descriptor chains and register writes for eight logical endpoints,
// where even numbers are OUT, odd numbers are IN and ep / 2 is the hardware endpoint. All state
// sits in this one record, which the interrupt side shares. The profile must be set before
// udc_hw_init, which lays out the endpoints and enables DMA; after that, udc_tx and udc_rx build a
// chain, flush the cache and then release the endpoint. An IN transfer started while the receive
// FIFO holds data is parked in pending_in, and udc_kick_pending_in releases it later.
udc_drv_t udc_drv = {.conn_state = -1};

namespace {

// The sizes add up to BUF_TOTAL, 54528; change both together, because take_areas cuts the buffers
// from the area by these values alone.
constexpr uint32_t DEFAULT_BUF[UDC_NUM_EP] = {64, 64, 4096, 49152, 512, 512, 64, 64};
constexpr int RING_N[UDC_NUM_EP] = {0, 0, 32, 32, 0, 0, 1, 16};
constexpr uint8_t ADDR[UDC_NUM_EP] = {0x00, 0x80, 0x01, 0x82, 0x03, 0x84, 0x05, 0x86};
constexpr uint32_t BUF_TOTAL = 54528;
constexpr int RING_TOTAL = 32 + 32 + 1 + 16;
// 54528 of buffers, 144 for the setup record and eight default descriptors, 1296 for 81 ring
// descriptors and 32 to spare for alignment: 56000 bytes.
constexpr uint32_t AREA_SIZE = BUF_TOTAL + 16 * (1 + UDC_NUM_EP) + 16 * RING_TOTAL + 32;
constexpr uint32_t POLLS = 65535;

udc_drv_t &d = udc_drv;

uint32_t addr_of(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// Fills the endpoint records once: register sets, default buffers and
// descriptors, ring areas, all from one DMA area of the cached heap.
bool take_areas()
{
  // A second call keeps the existing area, so callers may repeat this freely, and a failed
  // allocation is tried again on the next call.
  if (d.area)
    return true;
  VP blk = nullptr;
  if (pget_mpl(HEAP_MPL_ID, AREA_SIZE, &blk) != E_OK || !blk) {
    printk("[USB] no memory for the endpoint areas");
    return false;
  }
  // Rounds up to a 32-byte boundary, which uses up at most 31 of the 32 spare bytes. The clear
  // below therefore leaves those 32 out, so it can't run past the block.
  uint32_t a = (addr_of(blk) + 31u) & ~31u;
  d.area = reinterpret_cast<uint8_t *>(uintptr_t(a));
  memset(d.area, 0, AREA_SIZE - 32);
  d.setup = reinterpret_cast<usb_setup_rec_t *>(d.area);
  usb_dma_desc_t *desc = reinterpret_cast<usb_dma_desc_t *>(d.area + 16);
  usb_dma_desc_t *ring = desc + UDC_NUM_EP;
  // The buffers start 1440 bytes in, a multiple of 32, and their sizes are multiples of 64, so
  // each default buffer meets the 32-byte alignment that udc_rx checks.
  uint32_t buf = a + 16 * (1 + UDC_NUM_EP) + 16 * RING_TOTAL;
  for (int i = 0; i < UDC_NUM_EP; i++) {
    udc_ep_t &e = d.ep[i];
    e.addr = ADDR[i];
    e.lnum = uint8_t(i);
    e.bufsz = DEFAULT_BUF[i];
    e.dflt_buf = buf;
    buf += DEFAULT_BUF[i];
    e.dflt_desc = desc + i;
    e.ring_n = RING_N[i];
    e.ring = RING_N[i] ? ring : nullptr;
    ring += RING_N[i];
    // From here on cur and last are not null, which udc_tx relies on when it reads the status
    // through last.
    e.cur = e.last = e.ring ? e.ring : e.dflt_desc;
  }
  return true;
}

void rearm_setup()
{
  if (!d.setup)
    return;
  d.setup->status = 0;
  d.setup->reserved = 0xffffffffu;
  memset(d.setup->setup, 0xff, sizeof d.setup->setup);
}

// Links the descriptors in a circle: in a ring of 32, number 31 points back to number 0, and a
// ring of one points to itself.
void build_ring(udc_ep_t &e)
{
  for (int i = 0; i < e.ring_n; i++)
    e.ring[i] = {USB_DESC_LAST, 0xffffffffu, 0xffffffffu, addr_of(&e.ring[(i + 1) % e.ring_n])};
  e.cur = e.last = e.ring;
}

// Puts one endpoint back to its idle state from type, mps and bufsz in its record, so set_layout
// or udc_set_ep_size has to fill those first. Any chain in progress is dropped.
void init_ep_regs(int ep)
{
  udc_ep_t &e = d.ep[ep];
  bool in = ep & 1;
  int hw = ep / 2;
  // Every endpoint but logical 0 starts out answering NAK, until a transfer has been prepared for
  // it.
  writel(udc_ctrl_reg(ep), uint32_t(e.type) | (ep ? USB_EPCTL_SNAK : 0));
  if (in) {
    // The register counts 32-bit words, and endpoints 3 and 7 get double room: 49152 bytes on
    // endpoint 3 give 24576 words, while 64 bytes on endpoint 1 give 16.
    uint32_t words = (ep == 3 || ep == 7) ? 2 * e.bufsz / 4 : e.bufsz / 4;
    writel(USB_BASE + USB_IN_BUFSZ(hw), words);
    writel(USB_BASE + USB_IN_MPS(hw), e.mps);
  } else {
    writel(USB_BASE + USB_OUT_MPS(hw), e.mps);
  }
  if (ep == 0) {
    rearm_setup();
    writel(USB_BASE + USB_OUT_SETUP, addr_of(d.setup));
  }
  *e.dflt_desc = {USB_DESC_BS_HOST_BUSY | USB_DESC_LAST, 0xffffffffu, e.dflt_buf, addr_of(e.dflt_desc)};
  // The default descriptor is only the fallback: build_ring moves cur and last to the ring where
  // there is one, so the register write below has to come after it.
  e.cur = e.last = e.dflt_desc;
  if (e.ring)
    build_ring(e);
  writel(udc_desc_reg(ep), addr_of(e.cur));
}

// Chooses the endpoints for the profile: mode 2 has 6 and 7 besides endpoint 0, the other modes
// have 2 to 5. Bulk packets are 64 bytes at full speed and 512 otherwise, so the result depends on
// the bus speed at the time of the call.
void set_layout()
{
  bool iso = d.prof.mode == 2;
  uint16_t speed_size = udc_get_speed() == 0 ? 64 : 512;
  // Clears the marks of the former layout, so that udc_config_endpoints skips endpoints that the
  // new mode doesn't have.
  for (int i = 0; i < UDC_NUM_EP; i++)
    d.ep[i].used = 0;
  auto set = [](int ep, int type, uint16_t mps) {
    d.ep[ep].used = 1;
    d.ep[ep].type = uint8_t(type << 4);
    d.ep[ep].mps = mps;
  };
  set(0, USB_EPTYPE_CTRL, 64);
  set(1, USB_EPTYPE_CTRL, 64);
  if (iso) {
    set(6, USB_EPTYPE_ISO, 512);
    set(7, USB_EPTYPE_ISO, 512);
  } else {
    set(2, USB_EPTYPE_BULK, speed_size);
    set(3, USB_EPTYPE_BULK, speed_size);
    set(4, USB_EPTYPE_INTR, 64);
    set(5, USB_EPTYPE_INTR, 64);
  }
}

bool rx_fifo_empty() { return readl(USB_BASE + USB_DEV_STS) & USB_DEVSTS_RXFIFO_EMPTY; }

void set_tx_chain(int ep, uint32_t buf, uint32_t len);

}  // namespace

// ---- Helpers shared with the interrupt side ------------------------------------

uint32_t udc_ctrl_reg(int ep) { return USB_BASE + ((ep & 1) ? USB_IN_CTRL(ep / 2) : USB_OUT_CTRL(ep / 2)); }
// Bit 0 picks the direction and ep / 2 the hardware endpoint, so logical 5 is IN of hardware
// endpoint 2. The number isn't checked here; callers do that.
uint32_t udc_sts_reg(int ep) { return USB_BASE + ((ep & 1) ? USB_IN_STS(ep / 2) : USB_OUT_STS(ep / 2)); }
uint32_t udc_desc_reg(int ep) { return USB_BASE + ((ep & 1) ? USB_IN_DESC(ep / 2) : USB_OUT_DESC(ep / 2)); }
uint32_t udc_ep_int_bit(int ep) { return (ep & 1) ? USB_EPINT_IN(ep / 2) : USB_EPINT_OUT(ep / 2); }

// Makes n / 256 + 1 reads, so 1000 gives 4 and even 0 gives one.
void udc_delay_loops(uint32_t n)
{
  // Each register read takes a little virtual time, as a loop count does.
  for (uint32_t i = 0; i < n / 256 + 1; i++)
    (void)readl(USB_BASE + USB_DEV_STS);
}

// A set bit in this register blocks the endpoint's interrupt, so unmasking clears it.
void udc_unmask_ep(int ep) { clrbitsl(USB_BASE + USB_EP_INT_MASK, udc_ep_int_bit(ep)); }
void udc_mask_ep(int ep) { setbitsl(USB_BASE + USB_EP_INT_MASK, udc_ep_int_bit(ep)); }

void udc_hmi_emit(int slot)
{
  const auto *t = static_cast<const udc_hmi_table_t *>(d.hmi);
  if (t && slot >= 0 && slot < UDC_HMI_SLOTS && t->emit[slot])
    t->emit[slot]();
}

// ---- Callback record, VBUS, profile --------------------------------------------

void udc_set_callback_ctx(const void *table) { d.hmi = table; }
const void *udc_get_callback_ctx(void) { return d.hmi; }
int udc_get_vbus(void) { return (readl(UDC_VBUS_STATUS) & UDC_VBUS_PRESENT) ? 1 : 0; }
void udc_nop(void) {}

// Discards every earlier setting, so call it before the setters, not after them.
void udc_profile_reset(void)
{
  d.prof = udc_profile_t{};
  d.prof.ring2_on = d.prof.ring2_armed = d.prof.ring3_on = d.prof.ring3_armed = 1;
  d.prof.chunk[0] = d.prof.chunk[1] = 0xfff0;
  d.prof.iso_step = 1;
  d.prof.iso_offset = 3;
  d.prof.self_powered = USB_DEVCFG_SELF_POWERED;
  d.prof_set = 1;
}

namespace {
// Fills in the defaults on first use. Without this, a setter called early would have its value
// wiped by a later default fill.
udc_profile_t &prof()
{
  if (!d.prof_set)
    udc_profile_reset();
  return d.prof;
}
}  // namespace

void udc_set_profile_mode(int mode) { prof().mode = uint8_t(mode); }
void udc_set_desc_mode(int on) { prof().desc_mode = on ? 1 : 0; }
// Zero means keep the present size, so one of the two can be changed alone.
void udc_set_chunk_sizes(uint32_t a, uint32_t b)
{
  if (a)
    prof().chunk[0] = a;
  if (b)
    prof().chunk[1] = b;
}
void udc_get_chunk_sizes(uint32_t *a, uint32_t *b)
{
  if (a)
    *a = prof().chunk[0];
  if (b)
    *b = prof().chunk[1];
}
void udc_set_token_wait(int on) { prof().token_wait = on ? 1 : 0; }
void udc_set_ring2(int on) { prof().ring2_on = prof().ring2_armed = on ? 1 : 0; }
void udc_set_ring3(int on) { prof().ring3_on = prof().ring3_armed = on ? 1 : 0; }
void udc_set_self_powered(int on) { prof().self_powered = on ? USB_DEVCFG_SELF_POWERED : 0; }
void udc_set_chip_version(uint32_t family, uint32_t rev, uint32_t sub)
{
  prof().chip[0] = family;
  prof().chip[1] = rev;
  prof().chip[2] = sub;
}
void udc_set_iso_step(uint32_t step) { prof().iso_step = step; }
void udc_set_iso_offset(uint32_t offset) { prof().iso_offset = offset; }
int udc_get_desc_mode(void) { return prof().desc_mode; }
int udc_is_self_powered(void) { return prof().self_powered == USB_DEVCFG_SELF_POWERED; }
const udc_profile_t *udc_get_profile(void) { return &prof(); }
void udc_set_mode_flag(int full_speed) { d.force_fs = full_speed == 1 ? 1 : 0; }
int udc_get_mode_flag(void) { return d.force_fs; }

uint32_t udc_stack_status(void) { return d.stack_status; }
// Hands out the live word: a write through the pointer changes the attach flag that
// udc_get_bus_state compares against.
uint16_t *udc_stack_status_word(void) { return &d.stack_status; }
uint32_t udc_stack_config(void) { return d.stack_config; }
void udc_set_stack_config(uint32_t value) { d.stack_config = value; }
const udc_ep_t *udc_get_ep(int ep) { return ep >= 0 && ep < UDC_NUM_EP ? &d.ep[ep] : nullptr; }

// ---- Start-up and hardware -----------------------------------------------------

void udc_init_endpoints(void)
{
  rct_usb_phy_on();
  irq_config_type(USB_IRQ, USB_IRQ_TYPE);
  // Called for its side effect: later code reads d.prof directly and needs the defaults in place.
  prof();
  // A failure is tolerated here, since udc_config_endpoints asks for the area again.
  take_areas();
}

void udc_config_endpoints(void)
{
  if (!take_areas())
    return;
  set_layout();
  for (int ep = 0; ep < UDC_NUM_EP; ep++)
    if (d.ep[ep].used)
      init_ep_regs(ep);
  // Only the OUT interrupts are opened now; udc_tx unmasks an IN endpoint when it starts a
  // transfer there.
  if (d.prof.mode == 2) {
    udc_unmask_ep(6);
    udc_ep_ctrl(6, 1);
  } else {
    udc_unmask_ep(2);
    udc_unmask_ep(4);
    udc_ep_ctrl(2, 1);
    udc_ep_ctrl(4, 1);
  }
}

// Brings the controller to its working state at start-up and after each bus reset. It sleeps for a
// tick, so it needs task context.
int udc_hw_init(void)
{
  _empty_dma_fifo();
  udc_set_intr_masks(0);
  // Arms the rings again, so the next transfer on endpoints 2 and 3 fills the whole ring with one
  // buffer instead of splitting it.
  if (prof().ring2_on)
    d.prof.ring2_armed = 1;
  if (d.prof.ring3_on)
    d.prof.ring3_armed = 1;
  udc_config_endpoints();
  writel(USB_BASE + USB_DEV_CFG, uint32_t(d.force_fs) | d.prof.self_powered | USB_DEVCFG_FIXED);
  d.rx_mask = 1u << 0;
  uint32_t ctl = USB_DEVCTL_BRLEN7 | USB_DEVCTL_DMA | USB_DEVCTL_BREN | USB_DEVCTL_TDE | USB_DEVCTL_RDE;
  if (d.prof.desc_mode)
    ctl |= USB_DEVCTL_BF;
  // Written whole, after the descriptors are in place, because this enables DMA and reception.
  // USB_DEVCTL_SD isn't part of the value, so a soft disconnect ends here too.
  writel(USB_BASE + USB_DEV_CTRL, ctl);
  dly_tsk(1);
  udc_set_intr_masks(1);
  d.ctrl_size = 512;
  d.ep0_out_armed = 0;
  memset(d.setup_copy, 0xff, sizeof d.setup_copy);
  return 0;
}

int udc_program_ep_cfg(void)
{
  auto cfg = [](int k, uint32_t num, bool in, int type, uint32_t c, uint32_t i, uint32_t a, uint32_t mps) {
    writel(USB_BASE + USB_EP_CFG(k), USB_EPCFG_NUM(num) | (in ? USB_EPCFG_IN : 0) | USB_EPCFG_TYPE(type) |
                                         USB_EPCFG_CFG(c) | USB_EPCFG_INTF(i) | USB_EPCFG_ALT(a) |
                                         USB_EPCFG_MPS(mps));
  };
  cfg(0, 0, false, USB_EPTYPE_CTRL, 1, 0, 0, d.ep[0].mps);
  cfg(0, 0, true, USB_EPTYPE_CTRL, 1, 0, 0, d.ep[1].mps);
  // Isochronous endpoints take configuration, interface and alternate setting from the device
  // status, that is, from what the host selected. The other layouts use the fixed values 1, 0 and
  // 0.
  if (prof().mode == 2) {
    uint32_t s = readl(USB_BASE + USB_DEV_STS);
    cfg(5, 3, false, USB_EPTYPE_ISO, USB_DEVSTS_CFG(s), USB_DEVSTS_INTF(s), USB_DEVSTS_ALT(s), d.ep[6].mps);
    cfg(6, 3, true, USB_EPTYPE_ISO, USB_DEVSTS_CFG(s), USB_DEVSTS_INTF(s), USB_DEVSTS_ALT(s), d.ep[7].mps);
  } else {
    cfg(1, 1, false, USB_EPTYPE_BULK, 1, 0, 0, d.ep[2].mps);
    cfg(2, 1, true, USB_EPTYPE_BULK, 1, 0, 0, d.ep[3].mps);
    cfg(3, 2, false, USB_EPTYPE_INTR, 1, 0, 0, d.ep[4].mps);
    cfg(4, 2, true, USB_EPTYPE_INTR, 1, 0, 0, d.ep[5].mps);
  }
  // Comes last, once all the endpoint entries are written.
  setbitsl(USB_BASE + USB_DEV_CTRL, USB_DEVCTL_CSR_DONE);
  return 0;
}

namespace {
void config_done()
{
  for (int ep = 0; ep < UDC_NUM_EP; ep++)
    clrbitsl(udc_ctrl_reg(ep), USB_EPCTL_STALL);
  udc_program_ep_cfg();
}
}  // namespace

void udc_set_config_done(void) { config_done(); }
// Needs the same work as a new configuration, because the isochronous entries carry the alternate
// setting.
void udc_set_intf_done(void) { config_done(); }

void udc_bus_reset(void)
{
  for (int hw = 0; hw < 4; hw++)
    setbitsl(USB_BASE + USB_IN_CTRL(hw), USB_EPCTL_FLUSH);
  if (prof().mode == 2)
    udc_iso_start_sync();
  udc_hw_init();
  // Endpoint 7 is left out: it belongs to mode 2, while the token fields serve mode 1.
  for (int ep = 1; ep <= 5; ep += 2)
    d.ep[ep].tok_armed = d.ep[ep].tok_waiting = d.ep[ep].tok_running = 0;
  d.stack_config = 0;
}

void udc_set_connect(int on)
{
  if (on) {
    udc_connect();
    return;
  }
  if (d.active) {
    udc_set_intr_masks(0);
    udc_delay_loops(256);
  } else {
    rct_usb_phy_on();
  }
  // Replaces the whole register, so DMA and reception go off as well. udc_connect only clears the
  // disconnect bit; the other enables come back with udc_hw_init.
  writel(USB_BASE + USB_DEV_CTRL, USB_DEVCTL_SD);
  writel(USB_BASE + USB_DEV_CFG, 4);
  udc_delay_loops(65536);
  d.active = 0;
}

void udc_connect(void) { clrbitsl(USB_BASE + USB_DEV_CTRL, USB_DEVCTL_SD); }
// Does no more than disconnect; connecting again is up to the caller.
void udc_reset_phy(void) { udc_set_connect(0); }
int udc_is_disconnected(void) { return (readl(USB_BASE + USB_DEV_CTRL) & USB_DEVCTL_SD) ? 1 : 0; }

// ---- Bus and device state ------------------------------------------------------

int udc_get_speed(void)
{
  uint32_t s = USB_DEVSTS_SPD(readl(USB_BASE + USB_DEV_STS));
  // The hardware codes 0 for high and 1 for full speed are swapped into the driver's 1 and 0;
  // anything else becomes 2.
  return s == 0 ? 1 : s == 1 ? 0 : 2;
}

int udc_get_state(void) { return d.active; }

// With what at 1 it returns the speed as 2 for high, 1 for full and 0xff for other. Otherwise it
// returns VBUS and also updates the attach flag, so such a query has side effects.
int udc_get_bus_state(int what)
{
  if (what == 1) {
    int s = udc_get_speed();
    return s == 1 ? 2 : s == 0 ? 1 : 0xff;
  }
  int vbus = udc_get_vbus();
  bool was = d.stack_status & UDC_STACK_ATTACHED;
  // The old flag is compared before it is updated below, so attach and detach are each reported
  // once per change.
  if (bool(vbus) != was && usb_hmi_get_cyclic_id() == 0)
    udc_hmi_emit(vbus ? UDC_HMI_ATTACH : UDC_HMI_DETACH);
  if (vbus) {
    d.stack_status |= UDC_STACK_ATTACHED;
  } else {
    d.stack_status &= uint16_t(~UDC_STACK_ATTACHED);
    d.active = 0;
  }
  return vbus;
}

void udc_read_dev_status(uint16_t *out)
{
  uint32_t s = readl(USB_BASE + USB_DEV_STS);
  if (out)
    *out = uint16_t(s);
  if (s & USB_DEVSTS_SUSP)
    d.stack_status |= UDC_STACK_SUSPENDED;
  else
    d.stack_status &= uint16_t(~UDC_STACK_SUSPENDED);
  // The reset flag lasts only until the next status read.
  d.stack_status &= uint16_t(~UDC_STACK_RESET);
}

uint32_t udc_get_frame_number(void) { return readl(USB_BASE + USB_DEV_STS) >> USB_DEVSTS_FRAME_SHIFT; }

// ---- IN ------------------------------------------------------------------------

namespace {

// Builds the descriptors for an IN transfer and sets cur and last, but doesn't start it: the
// caller writes cur to the hardware and flushes the cache.
void set_tx_chain(int ep, uint32_t buf, uint32_t len)
{
  udc_ep_t &e = d.ep[ep];
  if (ep == 3) {
    if (d.prof.ring3_on && d.prof.ring3_armed) {
      // First transfer after arming: all descriptors name the same buffer and full length, each
      // marked last. Clearing ring3_armed makes later transfers take the split path below.
      for (int i = 0; i < e.ring_n; i++) {
        e.ring[i].status = (len & USB_DESC_COUNT_MASK) | USB_DESC_LAST;
        e.ring[i].buf = buf;
      }
      d.prof.ring3_armed = 0;
      e.cur = e.ring;
      e.last = &e.ring[e.ring_n - 1];
      return;
    }
    uint32_t unit = d.prof.desc_mode ? d.prof.chunk[0] : e.mps;
    if (!unit)
      unit = 512;
    uint32_t n = (len + unit - 1) / unit;
    // At least one descriptor, so a zero-length transfer still sends an empty packet, and at most
    // the ring. With 1100 bytes and a unit of 512, n is 3 and the counts are 512, 512 and 76.
    n = n < 1 ? 1 : n > uint32_t(e.ring_n) ? uint32_t(e.ring_n) : n;
    uint32_t rest = len, pos = buf;
    for (uint32_t i = 0; i < n; i++) {
      // The final descriptor takes all that is left, even above one unit: 20000 bytes in units of
      // 512 need 40, so 31 carry 512 and the last 4128.
      uint32_t c = rest < unit || i == n - 1 ? rest : unit;
      e.ring[i].status = c & USB_DESC_COUNT_MASK;
      e.ring[i].buf = pos;
      e.ring[i].next = addr_of(&e.ring[(i + 1) % e.ring_n]);
      rest -= c;
      pos += c;
    }
    e.ring[n - 1].status |= USB_DESC_LAST;
    e.cur = e.ring;
    e.last = &e.ring[n - 1];
    return;
  }
  if (ep == 7 && e.ring) {
    uint32_t unit = e.bufsz ? e.bufsz : 64;
    uint32_t n = (len + unit - 1) / unit;
    n = n < 1 ? 1 : n > uint32_t(e.ring_n) ? uint32_t(e.ring_n) : n;
    uint32_t now = udc_get_frame_number();
    uint32_t start = now + d.prof.iso_offset;
    // Continues the frame schedule unless it has fallen behind or lies over 20 frames ahead. At
    // frame 100 with offset 3, a next frame of 90 or 125 restarts at 103, while 105 is kept. The
    // signed differences hold across a 32-bit wrap.
    if (int32_t(start - d.iso_frame) > 0 || int32_t(d.iso_frame - now) > 20)
      d.iso_frame = start;
    uint32_t rest = len, pos = buf;
    for (uint32_t i = 0; i < n; i++) {
      // Each descriptor is one packet of at most bufsz bytes for its own frame, so a transfer can
      // hold ring_n times bufsz, 1024 bytes by default.
      uint32_t c = rest < unit ? rest : unit;
      e.ring[i].status = ((d.iso_frame & ~0xf800u & 0x7ffu) << USB_DESC_FRAME_SHIFT) |
                         (1u << USB_DESC_PKTS_SHIFT) | (c & 0x3fffu);
      e.ring[i].buf = pos;
      e.ring[i].next = addr_of(&e.ring[(i + 1) % e.ring_n]);
      d.iso_frame += d.prof.iso_step;
      rest -= c;
      pos += c;
    }
    e.ring[n - 1].status |= USB_DESC_LAST;
    e.cur = e.ring;
    e.last = &e.ring[n - 1];
    return;
  }
  *e.dflt_desc = {(len & USB_DESC_COUNT_MASK) | USB_DESC_LAST, 0xffffffffu, buf, addr_of(e.dflt_desc)};
  e.cur = e.last = e.dflt_desc;
}

// Mode 1 start. Returns 0 when it only opened the endpoint for the host's token and queued
// nothing, with tok_waiting set; returns 1 once the data is queued.
int tx_token_wait(int ep, uint32_t buf, uint32_t len)
{
  udc_ep_t &e = d.ep[ep];
  udc_unmask_ep(ep);
  uint32_t ctrl = udc_ctrl_reg(ep);
  if (e.tok_armed) {
    setbitsl(ctrl, USB_EPCTL_CNAK);
    if (!(readl(ctrl) & USB_EPCTL_NAK)) {
      e.tok_waiting = 1;
      return 0;
    }
    e.tok_armed = 0;
  }
  e.tok_running = 1;
  // NAK goes on before the chain is rewritten, so the controller doesn't answer from a half-built
  // one.
  setbitsl(ctrl, USB_EPCTL_SNAK);
  set_tx_chain(ep, buf, len);
  writel(udc_desc_reg(ep), addr_of(e.cur));
  dcache_flush_all();
  if (!rx_fifo_empty()) {
    d.pending_in |= 1u << ep;
    setbitsl(ctrl, USB_EPCTL_POLL);
  } else {
    setbitsl(ctrl, USB_EPCTL_CNAK | USB_EPCTL_POLL);
    // The controller may refuse to drop NAK; the endpoint is then left for udc_kick_pending_in.
    if (readl(ctrl) & USB_EPCTL_NAK)
      d.pending_in |= 1u << ep;
  }
  return 1;
}

}  // namespace

// Returns 1 when the transfer is queued, not when it is finished, so the buffer must stay
// unchanged until the DMA is done. An OUT number or a missing area gives 0.
int udc_tx(int ep, const void *buffer, uint32_t len)
{
  if (ep < 0 || ep >= UDC_NUM_EP || !(ep & 1) || !d.area)
    return 0;
  uint32_t buf = addr_of(buffer);
  if (buf & 7u)
    printk("[usb] data buffer 0x%08x should aligned to %d, ep_id=%d", unsigned(buf), 8, ep);
  udc_ep_t &e = d.ep[ep];
  // The interrupt handler shares the descriptors and pending_in, so it is kept out until the
  // transfer is set up; each return below has to enable it again.
  irq_disable_handler(USB_IRQ, usb_intr_handler);
  if (d.prof.mode == 1) {
    int r = tx_token_wait(ep, buf, len);
    irq_enable_handler(USB_IRQ, usb_intr_handler);
    return r;
  }
  uint32_t polls = 0;
  // Waits for the previous chain to leave the DMA before its descriptors are overwritten. The wait
  // is bounded, and after a timeout the new transfer goes ahead.
  while ((e.last->status & USB_DESC_BS_MASK) == USB_DESC_BS_DMA_BUSY && polls < POLLS) {
    (void)readl(USB_BASE + USB_DEV_STS);
    polls++;
  }
  if (polls == POLLS)
    printk("tx dma failed");
  set_tx_chain(ep, buf, len);
  writel(udc_desc_reg(ep), addr_of(e.cur));
  // Data and descriptors must reach memory before the poll bit makes the controller fetch them.
  dcache_flush_all();
  uint32_t ctrl = udc_ctrl_reg(ep);
  if (d.prof.token_wait) {
    setbitsl(ctrl, USB_EPCTL_CNAK);
    // Endpoints 3 and 5 hold the poll back until the host has sent an IN token, then clear that
    // status by writing it back. A timeout is only logged.
    if (ep == 3 || ep == 5) {
      uint32_t n = 0;
      while (!(readl(udc_sts_reg(ep)) & USB_EPSTS_IN) && n < 0xfffffu)
        n++;
      if (n == 0xfffffu)
        printk("Wait IN token timeout");
      for (int i = 0; i < 16 && (readl(udc_sts_reg(ep)) & USB_EPSTS_IN); i++)
        writel(udc_sts_reg(ep), USB_EPSTS_IN);
    }
    udc_unmask_ep(ep);
    setbitsl(ctrl, USB_EPCTL_POLL);
  } else {
    udc_unmask_ep(ep);
    if (rx_fifo_empty()) {
      setbitsl(ctrl, USB_EPCTL_CNAK | USB_EPCTL_POLL);
    } else {
      // Received data still waits in the FIFO, so NAK stays on and the endpoint is noted for
      // udc_kick_pending_in.
      d.pending_in |= 1u << ep;
      setbitsl(ctrl, USB_EPCTL_POLL);
    }
  }
  irq_enable_handler(USB_IRQ, usb_intr_handler);
  return 1;
}

void udc_kick_pending_in(void)
{
  for (int ep = 1; ep < UDC_NUM_EP; ep += 2) {
    if (!(d.pending_in & (1u << ep)))
      continue;
    setbitsl(udc_ctrl_reg(ep), USB_EPCTL_CNAK);
    // The bit is dropped only when NAK really went off; otherwise the next kick tries again.
    if (!(readl(udc_ctrl_reg(ep)) & USB_EPCTL_NAK))
      d.pending_in &= ~(1u << ep);
  }
}

// ---- OUT -----------------------------------------------------------------------

void udc_rx(int ep, void *buffer, uint32_t len)
{
  if (ep < 0 || ep >= UDC_NUM_EP || (ep & 1) || !d.area)
    return;
  uint32_t buf = addr_of(buffer);
  if (buf & 31u) {
    printk("[usb] data buffer 0x%08x should aligned to %d, ep_id=%d", unsigned(buf), 32, ep);
    if (((buf + 4) & 1023u) == 0)
      printk("[usb] ****ASSERT FAILED on data pointer****");
  }
  udc_ep_t &e = d.ep[ep];
  // Reception stops while the chain is replaced and resumes once the new one is in memory.
  clrbitsl(USB_BASE + USB_DEV_CTRL, USB_DEVCTL_RDE);
  if (readl(udc_sts_reg(ep)) & USB_EPSTS_BNA)
    writel(udc_sts_reg(ep), USB_EPSTS_BNA);
  bool chain = (ep == 2) || (ep == 6 && d.prof.mode == 2);
  // The last descriptor of a chain names in its count the bytes its buffer
  // takes: the controller receives no more into it.
  auto room = [](uint32_t n) { return n < USB_DESC_COUNT_MASK ? n : USB_DESC_COUNT_MASK; };
  if (ep == 2 && d.prof.ring2_on && d.prof.ring2_armed) {
    // Every descriptor is marked last and names the same buffer, so a transfer ends on the first
    // one and cur and last both point there.
    for (int i = 0; i < e.ring_n; i++) {
      e.ring[i].status = USB_DESC_LAST | room(len);
      e.ring[i].buf = buf;
      e.ring[i].next = addr_of(&e.ring[(i + 1) % e.ring_n]);
    }
    e.cur = e.last = e.ring;
  } else if (chain && e.ring) {
    uint32_t mps = e.mps ? e.mps : 64;
    uint32_t n = d.prof.desc_mode ? 1 : (len + mps - 1) / mps;
    uint32_t max = ep == 2 ? uint32_t(e.ring_n) : 1;
    // Endpoint 2 may use its whole ring, endpoint 6 one descriptor. For 1100 bytes at 512 per
    // packet, three descriptors start at offsets 0, 512 and 1024, and the last has room for 76.
    n = n < 1 ? 1 : n > max ? max : n;
    for (uint32_t i = 0; i < n; i++) {
      e.ring[i].status = USB_DESC_BS_HOST_READY;
      e.ring[i].reserved = 0xffffffffu;
      e.ring[i].buf = buf + i * mps;
      e.ring[i].next = addr_of(&e.ring[i + 1]);
    }
    e.ring[n - 1].status |= USB_DESC_LAST | room(len > (n - 1) * mps ? len - (n - 1) * mps : 0);
    // Ends the chain for _get_last_desc and replaces the link from the loop, which would point
    // past the ring when all descriptors are used.
    e.ring[n - 1].next = 0;
    e.cur = e.ring;
    e.last = &e.ring[n - 1];
  } else {
    *e.dflt_desc = {USB_DESC_LAST | room(len), 0xffffffffu, buf, addr_of(e.dflt_desc)};
    e.cur = e.last = e.dflt_desc;
  }
  writel(udc_desc_reg(ep), addr_of(e.cur));
  dcache_flush_all();
  udc_unmask_ep(ep);
  d.rx_mask |= 1u << ep;
  setbitsl(USB_BASE + USB_DEV_CTRL, USB_DEVCTL_RDE);
  if (!rx_fifo_empty()) {
    uint32_t polls = 0;
    while (polls < POLLS) {
      // The controller writes the status in memory, so the cached copy has to go before each look.
      flush_d_cache_region(e.last, 4);
      if ((e.last->status & USB_DESC_BS_MASK) == USB_DESC_BS_DMA_DONE || rx_fifo_empty())
        break;
      polls++;
    }
    if (polls == POLLS)
      printk("[usb] wait rx fifo empty timeout");
  }
  udc_delay_loops(1000);
  // The FIFO has had its chance to drain, so parked IN endpoints go first; this OUT endpoint is
  // opened last, with its chain complete.
  udc_kick_pending_in();
  setbitsl(udc_ctrl_reg(ep), USB_EPCTL_CNAK);
}

void udc_rx_enable(int ep)
{
  if (ep < 0 || ep >= UDC_NUM_EP)
    return;
  d.rx_mask |= 1u << ep;
  setbitsl(USB_BASE + USB_DEV_CTRL, USB_DEVCTL_RDE);
}

void udc_rx_mask_reset(void) { d.rx_mask = 1u << 0; }

// ---- Endpoint control ----------------------------------------------------------

void udc_flush_fifo(int ep, int in)
{
  if (in) {
    // Either number of a pair works, as bit 0 is forced to IN. The receive side can't be flushed
    // here, only reported as not empty.
    setbitsl(udc_ctrl_reg(ep | 1), USB_EPCTL_FLUSH);
  } else if (!rx_fifo_empty()) {
    printk("[USB] _flush_fifo: RX not empty");
  }
}

void _flush_fifo(int ep, int in, int wait)
{
  if (!in || !wait || ep < 0 || ep >= UDC_NUM_EP) {
    udc_flush_fifo(ep, in);
    return;
  }
  const udc_ep_t &e = d.ep[ep];
  if (!e.last) {
    printk("[Warning] _flush_fifo(): no last desc available.");
    udc_flush_fifo(ep, in);
    return;
  }
  // Repeats the flush until the last descriptor reads as done, at most 65535 times. The number is
  // used as it is, so pass the odd one.
  for (uint32_t i = 0; i < POLLS && (e.last->status & USB_DESC_BS_MASK) != USB_DESC_BS_DMA_DONE; i++)
    setbitsl(udc_ctrl_reg(ep), USB_EPCTL_FLUSH);
}

void _empty_dma_fifo(void)
{
  for (int hw = 0; hw < 4; hw++)
    setbitsl(USB_BASE + USB_IN_CTRL(hw), USB_EPCTL_FLUSH);
  if (rx_fifo_empty())
    return;
  // With DMA off, the words can be read out by hand, up to 10000 of them, and thrown away. DMA is
  // switched on again even if the FIFO didn't empty.
  clrbitsl(USB_BASE + USB_DEV_CTRL, USB_DEVCTL_DMA);
  int n = 0;
  while (!rx_fifo_empty() && n < 10000) {
    (void)readl(USB_BASE + USB_RX_FIFO);
    udc_delay_loops(1000);
    n++;
  }
  if (n == 10000)
    printk("[USB] _empty_dma_fifo: failed");
  setbitsl(USB_BASE + USB_DEV_CTRL, USB_DEVCTL_DMA);
}

// Returns UDC_EP_NONE for a bad number and 0 otherwise, also for an unknown operation.
int udc_ep_ctrl(int ep, int op)
{
  if (ep < 0 || ep >= UDC_NUM_EP)
    return UDC_EP_NONE;
  uint32_t ctrl = udc_ctrl_reg(ep);
  switch (op) {
  case UDC_OP_FLUSH: udc_flush_fifo(ep, ep & 1); break;
  case UDC_OP_STALL:
    if (ep & 1) {
      setbitsl(ctrl, USB_EPCTL_STALL | USB_EPCTL_FLUSH);
    } else {
      int n = 0;
      // Lets data already received leave the FIFO before the OUT endpoint stalls; the wait is
      // bounded.
      while (!rx_fifo_empty() && n < 10000)
        n++;
      if (n == 10000)
        printk("[USB] _stall_endpoint: failed");
      setbitsl(ctrl, USB_EPCTL_STALL);
    }
    // Sleeps one tick, so stalling is for tasks only, not for interrupt handlers.
    dly_tsk(1);
    break;
  case UDC_OP_CLEAR_STALL: clrbitsl(ctrl, USB_EPCTL_STALL); break;
  case UDC_OP_TX_ZLP:
    // The default buffer serves only as a valid, aligned address, since the length is zero.
    udc_tx(ep | 1, reinterpret_cast<void *>(uintptr_t(d.ep[ep | 1].dflt_buf)), 0);
    if ((ep | 1) == 1)
      udc_flush_fifo(1, 1);
    else if (ep == 0)
      udc_flush_fifo(0, 0);
    break;
  case UDC_OP_RX_ZLP: udc_rx(ep & ~1, reinterpret_cast<void *>(uintptr_t(d.ep[ep & ~1].dflt_buf)), 0); break;
  default: break;
  }
  return 0;
}

int udc_ep_is_stalled(int ep)
{
  return ep >= 0 && ep < UDC_NUM_EP && (readl(udc_ctrl_reg(ep)) & USB_EPCTL_STALL) ? 1 : 0;
}

// Returns the byte count of the last descriptor, not a pointer and not a sum over the chain; 0 for
// a bad number or before the areas exist.
uint32_t _get_last_desc(int ep)
{
  if (ep < 0 || ep >= UDC_NUM_EP || !d.ep[ep].cur)
    return 0;
  const usb_dma_desc_t *p = d.ep[ep].cur;
  if (d.prof.desc_mode) {
    if (!(p->status & USB_DESC_LAST))
      printk("[Warning] _get_last_desc() : desc->status = 0x%X.", unsigned(p->status));
    return p->status & USB_DESC_COUNT_MASK;
  }
  // The hop limit keeps a circular ring without a last mark from looping forever.
  for (int i = 0; i < 10000 && !(p->status & USB_DESC_LAST); i++) {
    if (!p->next)
      break;
    p = reinterpret_cast<const usb_dma_desc_t *>(uintptr_t(p->next));
  }
  return p->status & USB_DESC_COUNT_MASK;
}

void udc_get_ep_sizes(int ep, uint32_t *mps, uint32_t *bufsz)
{
  if (ep < 0 || ep >= UDC_NUM_EP)
    return;
  if (mps)
    *mps = d.ep[ep].mps;
  if (bufsz)
    *bufsz = d.ep[ep].bufsz;
}

// Sets packet and buffer size alike and resets the endpoint, so use it only while no transfer
// runs. The default buffer keeps the length it was allocated with.
void udc_set_ep_size(int ep, uint32_t size)
{
  if (ep < 0 || ep >= UDC_NUM_EP || !d.area)
    return;
  d.ep[ep].mps = uint16_t(size);
  d.ep[ep].bufsz = size;
  init_ep_regs(ep);
}

uint32_t udc_get_ep_mps(int ep) { return ep >= 0 && ep < UDC_NUM_EP ? d.ep[ep].mps : 0; }

// Reads the saved copy, not the DMA record; after udc_hw_init it holds 0xff bytes until a packet
// is stored.
void udc_get_setup(uint8_t out[8]) { memcpy(out, d.setup_copy, 8); }

void udc_arm_ep0_out(void)
{
  // Set before udc_rx, because the interrupt can come as soon as that call opens the endpoint.
  d.ep0_out_armed = 1;
  udc_rx(0, reinterpret_cast<void *>(uintptr_t(d.ep[0].dflt_buf)), 0);
}
