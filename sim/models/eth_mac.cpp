// Ethernet MAC and PHY model: descriptor rings in DRAM, MDIO with the PHY's
// status register, a pcap capture of the wire.
#include "sim/models/eth_mac.h"

#include <stdio.h>
#include <string.h>

#include "base/byteorder.h"
#include "chip/eth.h"
#include "platform/bus/dram.h"

namespace {

// Moves Ethernet frames between descriptor rings in DRAM and a back end, and records them in a
// capture file. A write to the transmit poll register sends what the driver has queued;
// eth_mac_model_poll, which every register read also runs, fetches received frames. The own bit
// passes each descriptor between driver and model, and tx_next and rx_next remember where each
// ring goes on. Callers supply the time, from which the PHY derives its link state. The back end
// and the capture file lie outside the register state, so a reset keeps them.
struct {
  uint32_t ctrl, status, int_en, tx_ring, rx_ring, mac_lo, mac_hi, mdio;
  uint32_t tx_next, rx_next;
  uint64_t link_at_ns;
  uint16_t phy_ctrl;
} m;

eth_backend_t backend;
bool have_backend;
FILE *pcap;

uint8_t *dram(uint32_t addr, uint32_t len)
{
  // A zero length is checked as one byte, so the address itself must still lie in DRAM.
  if (!dram_contains(addr, len ? len : 1))
    return nullptr;
  return reinterpret_cast<uint8_t *>(uintptr_t(addr));
}

void capture(const uint8_t *f, uint32_t len, uint64_t now_ns)
{
  if (!pcap)
    return;
  uint8_t h[16];
  put_le32(h, uint32_t(now_ns / 1000000000));
  // The time is split into seconds and microseconds: 1500000000 ns is stored as 1 and 500000.
  put_le32(h + 4, uint32_t(now_ns / 1000 % 1000000));
  put_le32(h + 8, len);
  put_le32(h + 12, len);
  (void)fwrite(h, 1, sizeof(h), pcap);
  (void)fwrite(f, 1, len, pcap);
  // Flushed per frame so that the file can be read while the simulation runs.
  fflush(pcap);
}

void transmit(uint64_t now_ns)
{
  if (!(m.ctrl & ETH_CTRL_TX_ON))
    return;
  for (int n = 0; n < ETH_TX_DESCS; n++) {
    uint8_t *d = dram(m.tx_ring + 8 * m.tx_next, 8);
    if (!d)
      return;
    uint32_t ctl = get_le32(d);
    // The first descriptor the driver still holds ends the pass, and the next poll resumes at it.
    if (!(ctl & ETH_DESC_OWN))
      return;
    uint32_t len = ctl & ETH_DESC_LEN_MASK;
    const uint8_t *buf = dram(get_le32(d + 4), len);
    // A frame shorter than the Ethernet minimum goes padded with zeros.
    uint8_t f[ETH_DESC_LEN_MASK + 1 + 60] = {};
    // A frame without a full 14-byte header or with its buffer outside DRAM is not sent, but its
    // descriptor is still returned below, so the ring does not stall.
    if (buf && len >= 14) {
      memcpy(f, buf, len);
      uint32_t wire = len < 60 ? 60 : len;
      capture(f, wire, now_ns);
      if (have_backend)
        (void)backend.send(backend.ctx, f, wire);
    }
    put_le32(d, ctl & ~ETH_DESC_OWN);
    m.status |= ETH_STATUS_TX;
    m.tx_next = (m.tx_next + 1) % ETH_TX_DESCS;
  }
}

uint16_t phy_read(uint32_t reg, uint64_t now_ns)
{
  switch (reg) {
  case 0: return m.phy_ctrl;
  case ETH_PHY_BMSR: {
    uint16_t v = 0x7809;  // 10/100 half and full duplex, auto-negotiation able, extended
    // The link needs no event: it is up in any read made at or after the deadline.
    if (now_ns >= m.link_at_ns)
      v |= 0x4 | ETH_PHY_BMSR_ANEG_DONE;  // link up
    return v;
  }
  case 2: return 0x0022;  // identifier
  case 3: return 0x1619;
  default: return 0;
  }
}

}  // namespace

extern "C" {

void eth_mac_model_reset(uint64_t now_ns)
{
  memset(&m, 0, sizeof(m));
  m.phy_ctrl = 0x1000;  // auto-negotiation on
  m.link_at_ns = now_ns + ETH_PHY_LINK_NS;
}

void eth_mac_model_set_backend(const eth_backend_t *b)
{
  // A null pointer disconnects the back end. The struct is copied, but its ctx is used on every
  // later call and must stay valid.
  have_backend = b != nullptr;
  if (b)
    backend = *b;
}

int eth_mac_model_pcap(const char *path)
{
  eth_mac_model_pcap_close();
  pcap = fopen(path, "wb");
  if (!pcap)
    return -1;
  uint8_t h[24];
  put_le32(h, 0xa1b2c3d4u);
  put_le16(h + 4, 2);
  put_le16(h + 6, 4);
  put_le32(h + 8, 0);
  put_le32(h + 12, 0);
  put_le32(h + 16, 65535);
  put_le32(h + 20, 1);  // Ethernet
  return fwrite(h, 1, sizeof(h), pcap) == sizeof(h) ? 0 : -1;
}

void eth_mac_model_pcap_close(void)
{
  if (pcap)
    fclose(pcap);
  pcap = nullptr;
}

uint32_t eth_mac_model_read(uint32_t off, uint64_t now_ns)
{
  // Receiving first lets a status read already show frames that were waiting.
  eth_mac_model_poll(now_ns);
  switch (off) {
  case ETH_CTRL: return m.ctrl;
  case ETH_STATUS: return m.status;
  case ETH_INT_EN: return m.int_en;
  case ETH_TX_RING: return m.tx_ring;
  case ETH_RX_RING: return m.rx_ring;
  case ETH_MAC_LO: return m.mac_lo;
  case ETH_MAC_HI: return m.mac_hi;
  case ETH_MDIO: return m.mdio;
  default: return 0;
  }
}

void eth_mac_model_write(uint32_t off, uint32_t v, uint64_t now_ns)
{
  switch (off) {
  case ETH_CTRL:
    if (v & ETH_CTRL_RESET) {
      eth_mac_model_reset(now_ns);
      return;
    }
    m.ctrl = v;
    break;
  // Writing a 1 clears that status bit; bits written as 0 stay pending.
  case ETH_STATUS: m.status &= ~v; break;
  case ETH_INT_EN: m.int_en = v; break;
  case ETH_TX_RING:
    m.tx_ring = v;
    // A new ring base restarts at its first descriptor, and so does writing the same base again.
    m.tx_next = 0;
    break;
  case ETH_RX_RING:
    m.rx_ring = v;
    m.rx_next = 0;
    break;
  case ETH_TX_POLL: transmit(now_ns); break;
  case ETH_MAC_LO: m.mac_lo = v; break;
  case ETH_MAC_HI: m.mac_hi = v & 0xffff; break;
  case ETH_MDIO: {
    uint32_t phy = (v >> 21) & 0x1f, reg = (v >> 16) & 0x1f;
    if (!(v & ETH_MDIO_GO))
      break;
    if (v & ETH_MDIO_WRITE) {
      if (phy == ETH_PHY_ADDR && reg == 0) {
        // The reset bit is not stored, so the driver reads it back as 0.
        m.phy_ctrl = uint16_t(v & 0x7fff);
        if (v & 0x8000)  // PHY reset: auto-negotiation starts again
          m.link_at_ns = now_ns + ETH_PHY_LINK_NS;
      }
      m.mdio = v & 0xffff;
    } else {
      // The operation finishes within this register write. An address with no PHY reads as all
      // ones.
      m.mdio = phy == ETH_PHY_ADDR ? phy_read(reg, now_ns) : 0xffff;
    }
    break;
  }
  default: break;
  }
}

void eth_mac_model_poll(uint64_t now_ns)
{
  if (!have_backend || !(m.ctrl & ETH_CTRL_RX_ON))
    return;
  for (int n = 0; n < ETH_RX_DESCS; n++) {
    // Frames wait in the back end while the driver owns every descriptor.
    uint8_t *d = dram(m.rx_ring + 8 * m.rx_next, 8);
    uint8_t *buf = d ? dram(get_le32(d + 4), ETH_BUF_SIZE) : nullptr;
    // Checked before recv, because a frame taken from the back end without a free descriptor would
    // be lost.
    if (!buf || !(get_le32(d) & ETH_DESC_OWN))
      return;
    // The room beyond a buffer's size lets an oversized frame arrive and be recognised as such.
    uint8_t f[ETH_BUF_SIZE + 64];
    int len = backend.recv(backend.ctx, f, sizeof(f));
    if (len <= 0)
      return;
    capture(f, uint32_t(len), now_ns);
    if (uint32_t(len) + 4 > ETH_BUF_SIZE) {  // larger than a buffer: lost
      m.status |= ETH_STATUS_RX_FULL;
      // rx_next stays put, so the next frame gets this same descriptor; the lost one still uses up
      // a turn of the loop.
      continue;
    }
    memcpy(buf, f, uint32_t(len));
    memset(buf + len, 0, 4);  // the frame check sequence's place
    // Written after the data, since this hands the descriptor to the driver. The length includes
    // the four check bytes: a 60-byte frame is reported as 64.
    put_le32(d, uint32_t(len + 4) & ETH_DESC_LEN_MASK);
    m.status |= ETH_STATUS_RX;
    m.rx_next = (m.rx_next + 1) % ETH_RX_DESCS;
  }
}

// A level, not a pulse: it stays high until the driver clears or masks each enabled status bit
// that is set.
int eth_mac_model_irq(void) { return (m.status & m.int_en) != 0; }

}  // extern "C"
