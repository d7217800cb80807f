// The boot loader's polled USB device stack: the controller's interrupt
// registers are read in a loop (no interrupt is enabled), endpoint 0
// answers the standard requests from the descriptors below, and the bulk
// endpoints move the download sessions' packets through DMA descriptor
// chains in the loader's own memory.
#include "boot/usbdl/usbdl_udc.h"

#include <string.h>

#include "base/byteorder.h"
#include "boot/hal/boot_map.h"
#include "boot/hal/hal.h"
#include "chip/udc.h"
#include "chip/usb.h"
#include "chip/usb_ids.h"

namespace {

// Serves the bulk transport and USB enumeration from a single thread of polling, with the state
// shared in st. t_start programs the endpoints, connects, and turns poll until the host has chosen
// configuration 1. After that, t_recv and send_piece call poll themselves while they wait, so
// endpoint 0 requests and bus events are handled only inside a transport call. Received packets go
// from the DMA chain into the caller's buffer; sent data are staged in the USB area first. t_start
// must come before the other transfers, and t_stop disconnects.
constexpr uint16_t VENDOR_ID = USB_VENDOR_ID;
constexpr uint32_t EP0_MPS = 64;
constexpr int RX_DESCS = 16;                 // bulk-out chain: 16 packets
constexpr uint32_t TX_PIECE = 8192;          // bulk-in: staged in pieces of this size
constexpr uint64_t ENUM_WAIT_US = 10000000;  // a host enumerates within 10 s of the connect
constexpr uint32_t DESC_STRING = 3, DESC_DEVICE = 1, DESC_CONFIG = 2, DESC_QUALIFIER = 6, DESC_OTHER = 7;

// The stack's memory, in the loader's USB area.
constexpr uint32_t SETUP_REC = BOOT_USB_AREA;
constexpr uint32_t EP0_OUT_DESC = BOOT_USB_AREA + 0x10;
constexpr uint32_t EP0_IN_DESC = BOOT_USB_AREA + 0x20;
constexpr uint32_t BULK_IN_DESC = BOOT_USB_AREA + 0x30;
constexpr uint32_t BULK_OUT_DESC = BOOT_USB_AREA + 0x100;  // RX_DESCS descriptors
constexpr uint32_t EP0_OUT_BUF = BOOT_USB_AREA + 0x300;
constexpr uint32_t EP0_IN_BUF = BOOT_USB_AREA + 0x400;  // 256 bytes
constexpr uint32_t BULK_OUT_BUF = BOOT_USB_AREA + 0x800;
// The receive buffers take 16 * 512 = 0x2000 bytes, so this one starts at offset 0x2800 and ends
// at 0x4800; the area must be at least that large.
constexpr uint32_t BULK_IN_BUF = BULK_OUT_BUF + RX_DESCS * 512;
static_assert(BOOT_USB_AREA + 0x100 + RX_DESCS * sizeof(usb_dma_desc_t) <= EP0_OUT_BUF, "USB descriptors");
static_assert(BULK_IN_BUF + TX_PIECE <= BOOT_USB_AREA + BOOT_USB_AREA_SIZE, "USB area too small");

// Indexed by the string numbers in device_desc. Entry 0 is null because index 0 asks for the
// language list, which string_desc answers before it looks here.
const char *const STRINGS[4] = {nullptr, "VEXA", "Vexarinth USB generic class", "123456789ABC"};

// t_start clears all of this, so nothing carries over from an earlier connection. In particular
// gone, once set by poll, stays set until the next start.
struct stack {
  bool up;               // started
  bool configured;       // the host set configuration 1
  bool gone;             // bus power went
  uint32_t mps;          // bulk packet size of the enumerated speed
  uint32_t ctl;          // device control word
  int rx_used, rx_next;  // bulk-out descriptors filled, the next to hand out
  uint32_t packets;      // bulk packets moved (the spinner)
};
stack st;

void wr(uint32_t off, uint32_t v) { hal()->writel(USB_BASE + off, v); }
uint32_t rd(uint32_t off) { return hal()->readl(USB_BASE + off); }
usb_dma_desc_t *desc(uint32_t addr) { return reinterpret_cast<usb_dma_desc_t *>(boot_mem(addr, 16)); }

// Counts first and draws on each 100th packet: packet 100 shows entry 1, packet 400 entry 0 again.
// The backspace makes each sign replace the one before it.
void spin(void)
{
  static const char SPINNER[4] = {'\\', '|', '/', '-'};
  if (++st.packets % 100 == 0) {
    con_putc('\b');
    con_putc(SPINNER[(st.packets / 100) % 4]);
  }
}

void set_desc(uint32_t at, uint32_t status, uint32_t buf, uint32_t next)
{
  *desc(at) = {status, 0xffffffffu, buf, next};
}

void arm_ep0_out(void)
{
  // The descriptor links to itself and holds one 64-byte packet, so it has to be filled in again
  // after each use.
  set_desc(EP0_OUT_DESC, USB_DESC_BS_HOST_READY | USB_DESC_LAST | EP0_MPS, EP0_OUT_BUF, EP0_OUT_DESC);
  wr(USB_OUT_CTRL(0), USB_EPCTL_TYPE(USB_EPTYPE_CTRL) | USB_EPCTL_CNAK);
}

// Hands all 16 buffers back to the controller and forgets what was received. Call it only when the
// waiting packets have been copied out or may be lost, since the next reception overwrites the
// buffers.
void arm_bulk_out(void)
{
  for (int i = 0; i < RX_DESCS; i++) {
    // Descriptors are 16 bytes apart and the last one links to 0, which ends the chain. Buffers
    // stay 512 bytes apart even when packets are 64 bytes.
    uint32_t next = i + 1 < RX_DESCS ? BULK_OUT_DESC + 16u * uint32_t(i + 1) : 0;
    set_desc(BULK_OUT_DESC + 16u * uint32_t(i), USB_DESC_BS_HOST_READY, BULK_OUT_BUF + 512u * uint32_t(i),
             next);
  }
  st.rx_used = st.rx_next = 0;
  wr(USB_OUT_DESC(1), BULK_OUT_DESC);
  wr(USB_OUT_CTRL(1), USB_EPCTL_TYPE(USB_EPTYPE_BULK) | USB_EPCTL_CNAK);
}

// The bulk endpoints at the packet size of the speed.
void program_endpoints(void)
{
  auto cfg = [](uint32_t num, bool in, uint32_t type, uint32_t mps) {
    return USB_EPCFG_NUM(num) | (in ? USB_EPCFG_IN : 0) | USB_EPCFG_TYPE(type) | USB_EPCFG_CFG(1) |
           USB_EPCFG_MPS(mps);
  };
  wr(USB_EP_CFG(0), cfg(0, false, USB_EPTYPE_CTRL, EP0_MPS));
  wr(USB_EP_CFG(1), cfg(1, false, USB_EPTYPE_BULK, st.mps));
  // The register index is not the endpoint number: entries 1 and 2 are both endpoint 1, OUT and
  // IN.
  wr(USB_EP_CFG(2), cfg(1, true, USB_EPTYPE_BULK, st.mps));
  wr(USB_IN_MPS(0), EP0_MPS);
  wr(USB_OUT_MPS(0), EP0_MPS);
  wr(USB_IN_MPS(1), st.mps);
  wr(USB_OUT_MPS(1), st.mps);
  // A quarter of the packet size: 128 at 512 bytes, 16 at 64.
  wr(USB_IN_BUFSZ(1), st.mps / 4);
}

// Descriptors of the loader's identity: the length written into out.
uint32_t device_desc(uint8_t *o)
{
  // USB 2.0, with the class left to the interface, both ids low byte first, strings 1, 2 and 3
  // from STRINGS, and one configuration.
  const uint8_t d[18] = {18,
                         DESC_DEVICE,
                         0x00,
                         0x02,
                         0,
                         0,
                         0,
                         EP0_MPS,
                         uint8_t(VENDOR_ID),
                         uint8_t(VENDOR_ID >> 8),
                         uint8_t(USBDL_PRODUCT_ID),
                         uint8_t(USBDL_PRODUCT_ID >> 8),
                         0,
                         0,
                         1,
                         2,
                         3,
                         1};
  memcpy(o, d, sizeof d);
  return sizeof d;
}

// Also builds the other-speed descriptor, which differs only in its type byte and packet size. The
// total length 32 is 9 + 9 + 7 + 7 and must follow any change to the parts.
uint32_t config_desc(uint8_t *o, uint8_t type, uint32_t mps)
{
  // The second 1 is the configuration value that poll compares with before it sets configured.
  // 0xc0 means self-powered, and 0x64 is 100 units of 2 mA, or 200 mA. A packet size of 512 is
  // stored as 0x00, 0x02.
  const uint8_t d[32] = {9,
                         type,
                         32,
                         0,
                         1,
                         1,
                         0,
                         0xc0,
                         0x64,  // configuration
                         9,
                         4,
                         0,
                         0,
                         2,
                         0xff,
                         0xff,
                         0,
                         0,  // interface
                         7,
                         5,
                         0x01,
                         USB_EPTYPE_BULK,
                         uint8_t(mps),
                         uint8_t(mps >> 8),
                         0,  // bulk OUT
                         7,
                         5,
                         0x81,
                         USB_EPTYPE_BULK,
                         uint8_t(mps),
                         uint8_t(mps >> 8),
                         0};  // bulk IN
  memcpy(o, d, sizeof d);
  return sizeof d;
}

uint32_t qualifier_desc(uint8_t *o)
{
  const uint8_t d[10] = {10, DESC_QUALIFIER, 0x00, 0x02, 0, 0, 0, EP0_MPS, 1, 0};
  memcpy(o, d, sizeof d);
  return sizeof d;
}

// String i as UTF-16LE; 0 for an unknown index.
uint32_t string_desc(uint8_t *o, uint32_t i)
{
  if (i == 0) {
    // The list of languages, holding just 0x0409, US English.
    const uint8_t d[4] = {4, DESC_STRING, 0x09, 0x04};
    memcpy(o, d, sizeof d);
    return sizeof d;
  }
  if (i >= 4)
    return 0;
  uint32_t n = uint32_t(strlen(STRINGS[i]));
  // The length has to fit in one byte, so a string may have at most 126 characters. The
  // 12-character serial gives 26.
  o[0] = uint8_t(2 + 2 * n);
  o[1] = DESC_STRING;
  for (uint32_t k = 0; k < n; k++) {
    o[2 + 2 * k] = uint8_t(STRINGS[i][k]);
    o[3 + 2 * k] = 0;
  }
  return 2 + 2 * n;
}

// Both directions are stalled, so the request fails for the host whether it goes on with a data or
// a status stage.
void stall_ep0(void)
{
  wr(USB_IN_CTRL(0), USB_EPCTL_TYPE(USB_EPTYPE_CTRL) | USB_EPCTL_STALL);
  wr(USB_OUT_CTRL(0), USB_EPCTL_TYPE(USB_EPTYPE_CTRL) | USB_EPCTL_STALL);
}

// A SETUP on endpoint 0 (the controller answers SET_ADDRESS and
// SET_CONFIGURATION itself).
void setup(void)
{
  uint8_t s[8];
  // The eight request bytes lie in the second half of the 16-byte setup record.
  memcpy(s, boot_mem(SETUP_REC + 8, 8), 8);
  uint32_t value = get_le16(s + 2), want = get_le16(s + 6);
  uint8_t *o = boot_mem(EP0_IN_BUF, 256);
  uint32_t n = 0;
  if ((s[0] & 0x60) != 0) {  // class and vendor requests: none
    stall_ep0();
    return;
  }
  // Only a standard device-to-host GET_DESCRIPTOR passes. The value holds the type in its high
  // byte and the index in its low byte: 0x0302 asks for string 2.
  if (s[0] != 0x80 || s[1] != 6) {
    con_puts("unknown request= ");
    con_putdec(s[1]);
    con_puts("\r\n");
    stall_ep0();
    return;
  }
  bool high = st.mps == 512;
  switch (value >> 8) {
  case DESC_DEVICE: n = device_desc(o); break;
  case DESC_CONFIG: n = config_desc(o, DESC_CONFIG, high ? 512 : 64); break;
  case DESC_QUALIFIER: n = qualifier_desc(o); break;
  // Describes the speed not in use, so the packet sizes are swapped compared with the current
  // configuration.
  case DESC_OTHER: n = config_desc(o, DESC_OTHER, high ? 64 : 512); break;
  case DESC_STRING:
    n = string_desc(o, value & 0xff);
    if (!n) {
      con_puts("Unknown string index\r\n");
      stall_ep0();
      return;
    }
    break;
  default:
    con_puts("unknown request= ");
    con_putdec(s[1]);
    con_puts("\r\n");
    stall_ep0();
    return;
  }
  // The host may ask for less than there is, such as the first 9 bytes of the configuration to
  // learn its total length. The longest reply, string 2 with 56 bytes, still fits one 64-byte
  // packet.
  if (n > want)
    n = want;
  set_desc(EP0_IN_DESC, USB_DESC_BS_HOST_READY | USB_DESC_LAST | n, EP0_IN_BUF, EP0_IN_DESC);
  wr(USB_IN_DESC(0), EP0_IN_DESC);
  wr(USB_IN_CTRL(0), USB_EPCTL_TYPE(USB_EPTYPE_CTRL) | USB_EPCTL_POLL | USB_EPCTL_CNAK);
  arm_ep0_out();  // the status stage
}

// One look at the controller: bus events and endpoint 0.
void poll(void)
{
  // Checked first, since without bus power no further event matters. The waiting loops see gone
  // and give up.
  if (!(hal()->readl(UDC_VBUS_STATUS) & UDC_VBUS_PRESENT)) {
    st.gone = true;
    st.configured = false;
    return;
  }
  uint32_t dint = rd(USB_DEV_INT);
  if (dint) {
    // Writes back just the bits that were read, so an event arriving in between is kept for the
    // next pass. The handlers below run in bus order: reset, speed, configuration. If one pass
    // finds all three, the configuration is what stands.
    wr(USB_DEV_INT, dint);
    if (dint & USB_DEVINT_UR) {
      st.configured = false;
      arm_ep0_out();
    }
    if (dint & USB_DEVINT_ENUM) {
      // Speed code 0 is high speed; any other gets 64-byte packets. The endpoints were set up for
      // 512 in t_start and must be programmed again here.
      st.mps = USB_DEVSTS_SPD(rd(USB_DEV_STS)) == 0 ? 512 : 64;
      program_endpoints();
    }
    if (dint & (USB_DEVINT_SC | USB_DEVINT_SI)) {
      // Configuration 0 leaves the device unconfigured, and t_recv then keeps polling until the
      // host configures it again.
      st.configured = USB_DEVSTS_CFG(rd(USB_DEV_STS)) == 1;
      // The extra bit is added to the saved control word, so DMA and the connection stay as
      // t_start set them.
      wr(USB_DEV_CTRL, st.ctl | USB_DEVCTL_CSR_DONE);
      if (st.configured)
        arm_bulk_out();
    }
  }
  // Only endpoint 0 is taken and acknowledged here. The bulk bits must stay pending, because
  // t_recv looks for its own after calling poll.
  uint32_t eint = rd(USB_EP_INT) & (USB_EPINT_OUT(0) | USB_EPINT_IN(0));
  if (!eint)
    return;
  wr(USB_EP_INT, eint);
  if (eint & USB_EPINT_IN(0))
    wr(USB_IN_STS(0), rd(USB_IN_STS(0)));
  if (eint & USB_EPINT_OUT(0)) {
    uint32_t sts = rd(USB_OUT_STS(0));
    wr(USB_OUT_STS(0), sts);
    if ((sts & USB_EPSTS_KIND_MASK) == USB_EPSTS_KIND_SETUP)
      setup();
    else
      arm_ep0_out();  // a status stage came
  }
}

int t_start(void)
{
  st = stack{};
  // A provisional size for program_endpoints, until poll learns the real speed.
  st.mps = 512;
  if (!usbdl_udc_vbus())
    return -1;
  // Stays disconnected while registers and descriptors are set up, so the host cannot start before
  // endpoint 0 is able to answer.
  wr(USB_DEV_CTRL, USB_DEVCTL_SD);
  wr(USB_DEV_INT_MASK, 0xffffffffu);  // polled: no interrupt
  wr(USB_EP_INT_MASK, 0xffffffffu);
  wr(USB_DEV_INT, 0xffffffffu);
  wr(USB_EP_INT, 0xffffffffu);
  wr(USB_DEV_CFG, USB_DEVCFG_SELF_POWERED | USB_DEVCFG_FIXED);
  program_endpoints();
  memset(boot_mem(SETUP_REC, 16), 0xff, 16);
  wr(USB_OUT_SETUP, SETUP_REC);
  wr(USB_OUT_DESC(0), EP0_OUT_DESC);
  arm_ep0_out();
  // Both IN descriptors start out owned by the host side, with nothing to send, until setup or
  // send_piece fills them.
  set_desc(EP0_IN_DESC, USB_DESC_BS_HOST_BUSY | USB_DESC_LAST, EP0_IN_BUF, EP0_IN_DESC);
  wr(USB_IN_DESC(0), EP0_IN_DESC);
  set_desc(BULK_IN_DESC, USB_DESC_BS_HOST_BUSY | USB_DESC_LAST, BULK_IN_BUF, BULK_IN_DESC);
  wr(USB_IN_DESC(1), BULK_IN_DESC);
  // Bulk traffic is refused for now; poll arms the OUT chain once the host configures the device.
  wr(USB_IN_CTRL(1), USB_EPCTL_TYPE(USB_EPTYPE_BULK) | USB_EPCTL_SNAK);
  wr(USB_OUT_CTRL(1), USB_EPCTL_TYPE(USB_EPTYPE_BULK) | USB_EPCTL_SNAK);
  // Connect (soft disconnect off): the host resets the port and enumerates.
  st.ctl = USB_DEVCTL_BRLEN7 | USB_DEVCTL_DMA | USB_DEVCTL_BREN | USB_DEVCTL_TDE | USB_DEVCTL_RDE;
  wr(USB_DEV_CTRL, st.ctl);
  st.up = true;
  uint64_t t0 = hal()->time_us();
  while (!st.configured) {
    poll();
    // The time limit also ends the wait on a charger, which supplies bus power but never
    // enumerates.
    if (st.gone || hal()->time_us() - t0 > ENUM_WAIT_US) {
      con_puts(st.gone ? "USB cable removed\r\n" : "no USB host configured the device\r\n");
      wr(USB_DEV_CTRL, USB_DEVCTL_SD);
      st.up = false;
      return -1;
    }
  }
  return 0;
}

// The next bulk-out packet from the chain; the chain is armed again once
// every packet it took was handed out.
int t_recv(uint8_t *buf, uint32_t room)
{
  for (;;) {
    // Packets already received are handed out one per call, before the controller is looked at
    // again.
    if (st.rx_next < st.rx_used) {
      int i = st.rx_next++;
      const usb_dma_desc_t *d = desc(BULK_OUT_DESC + 16u * uint32_t(i));
      uint32_t n = d->status & USB_DESC_COUNT_MASK;
      // With three descriptors filled at 512 bytes and a count of 1100 in the last, the last
      // packet has 1100 - 2 * 512 = 76 bytes.
      if (i == st.rx_used - 1)  // the last descriptor holds the whole reception's count
        n -= uint32_t(i) * st.mps;
      if (n > st.mps || n > room) {
        con_puts("remaind size is not 0\r\n");
        n = n > room ? room : n;
      }
      // A zero-length packet is returned as 0, which differs from the -1 for a lost host; boot_mem
      // is still asked for one byte.
      memcpy(buf, boot_mem(d->buf, n ? n : 1), n);
      spin();
      return int(n);
    }
    // Reached only when every packet was handed out. Arming sets rx_used to 0, so this happens
    // once per reception and not on each turn of the loop.
    if (st.rx_used)
      arm_bulk_out();
    poll();
    if (st.gone)
      return -1;
    if (!st.configured || !(rd(USB_EP_INT) & USB_EPINT_OUT(1)))
      continue;
    wr(USB_EP_INT, USB_EPINT_OUT(1));
    wr(USB_OUT_STS(1), rd(USB_OUT_STS(1)));
    int used = 0;
    // Counts finished descriptors from the start of the chain and stops at the first one the
    // controller has not completed.
    while (used < RX_DESCS &&
           (desc(BULK_OUT_DESC + 16u * uint32_t(used))->status & USB_DESC_BS_MASK) == USB_DESC_BS_DMA_DONE)
      used++;
    st.rx_used = used;
    st.rx_next = 0;
  }
}

// One piece on the bulk-in endpoint: armed, then waited for until the
// host took it. 0, or -1 when the host went.
int send_piece(const uint8_t *p, uint32_t n)
{
  // Staged in the USB area, so the controller reads from there and not from the caller's buffer.
  memcpy(boot_mem(BULK_IN_BUF, n), p, n);
  set_desc(BULK_IN_DESC, USB_DESC_BS_HOST_READY | USB_DESC_LAST | n, BULK_IN_BUF, BULK_IN_DESC);
  wr(USB_IN_DESC(1), BULK_IN_DESC);
  wr(USB_IN_CTRL(1), USB_EPCTL_TYPE(USB_EPTYPE_BULK) | USB_EPCTL_POLL | USB_EPCTL_CNAK);
  for (;;) {
    poll();
    if (st.gone)
      return -1;
    uint32_t sts = rd(USB_IN_STS(1));
    if (sts & (USB_EPSTS_HE | USB_EPSTS_BNA)) {
      wr(USB_IN_STS(1), sts);
      con_puts("ep(in) int status=");
      con_puthex(sts);
      con_puts("\r\n");
      // Only a host error ends the transfer; for the other condition the status is printed and the
      // wait goes on.
      if (sts & USB_EPSTS_HE)
        return -1;
    }
    if (sts & USB_EPSTS_TDC) {
      // Cleared before returning, or the next piece would take this completion for its own.
      wr(USB_IN_STS(1), sts);
      wr(USB_EP_INT, USB_EPINT_IN(1));
      // Counts packets, rounding up: 8192 bytes are 16 packets of 512, and 513 bytes are 2.
      for (uint32_t k = 0; k < (n + st.mps - 1) / st.mps; k++)
        spin();
      return 0;
    }
  }
}

// Pieces go one after another through the one staging buffer: 20000 bytes become 8192, 8192 and
// 3616. A length of 0 sends nothing and succeeds.
int t_send(const uint8_t *buf, uint32_t len)
{
  for (uint32_t off = 0; off < len;) {
    uint32_t n = len - off < TX_PIECE ? len - off : TX_PIECE;
    if (send_piece(buf + off, n) != 0)
      return -1;
    off += n;
  }
  return 0;
}

void t_stop(void)
{
  // A start that failed has already cleared up, so stopping after it, or twice, does nothing.
  if (!st.up)
    return;
  wr(USB_DEV_CTRL, USB_DEVCTL_SD);
  wr(USB_IN_CTRL(1), USB_EPCTL_TYPE(USB_EPTYPE_BULK) | USB_EPCTL_SNAK);
  wr(USB_OUT_CTRL(1), USB_EPCTL_TYPE(USB_EPTYPE_BULK) | USB_EPCTL_SNAK);
  st.up = st.configured = false;
}

// Before the first start mps is still 0, and 512 is reported.
uint32_t t_mps(void) { return st.mps ? st.mps : 512; }

const usbdl_transport_t TRANSPORT = {t_start, t_recv, t_send, t_stop, t_mps};

}  // namespace

extern "C" {

const usbdl_transport_t *usbdl_udc_transport(void) { return &TRANSPORT; }
int usbdl_udc_vbus(void) { return (hal()->readl(UDC_VBUS_STATUS) & UDC_VBUS_PRESENT) ? 1 : 0; }

}  // extern "C"
