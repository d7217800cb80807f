// The boot loader's MAC driver, ARP, IPv4, ICMP echo and UDP.
#include "boot/net/net.h"

#include <string.h>

#include "base/byteorder.h"
#include "boot/fwfmt/ptb.h"
#include "boot/hal/boot_map.h"
#include "boot/hal/hal.h"
#include "boot/ld/ld.h"
#include "chip/eth.h"

namespace {

// Runs a small polled network stack with one interface, one open UDP port and room for one waiting
// datagram, all kept in nif. Received frames go from the descriptor ring through net_rx and
// net_input to the ARP, ICMP or UDP handler, which answers at once or leaves a result in nif. The
// calls that wait, such as net_ping and udp_recv, send first if needed and then keep draining the
// ring until that result appears or their time is up. net_init has to succeed first, and tftp_open
// has to come before udp_send, as it sets the port and finds the server's MAC address.
constexpr uint32_t SYS_ETH_PRESENT = 1u << 15;  // S bit 15
constexpr uint16_t ETHERTYPE_IP = 0x0800, ETHERTYPE_ARP = 0x0806;
constexpr uint32_t ETH_HDR = 14, IP_HDR = 20, UDP_HDR = 8;
constexpr int ARP_SLOTS = 3;
enum { ARP_PING = 0, ARP_SERVER = 1, ARP_OTHER = 2 };
constexpr uint16_t PING_ID = 512;
// 32 letters and the terminating zero, which is not sent.
constexpr uint8_t PING_PATTERN[33] = "abcdefghijklmnopqrstuvwabcdefghi";

// Descriptor rings and buffers in the network area.
constexpr uint32_t TX_DESC = BOOT_NET_BUF_ADDR, RX_DESC = TX_DESC + 8 * ETH_TX_DESCS;
// Both descriptor rings share the 256 bytes below TX_BUF. At 8 bytes each, there can be at most 32
// descriptors in total before they run into the buffers.
constexpr uint32_t TX_BUF = BOOT_NET_BUF_ADDR + 256, RX_BUF = TX_BUF + ETH_TX_DESCS * ETH_BUF_SIZE;
static_assert(RX_BUF + ETH_RX_DESCS * ETH_BUF_SIZE <= BOOT_NET_BUF_ADDR + BOOT_NET_BUF_SIZE,
              "the network buffers fit their area");

// The mac field is meaningful only once resolved is set; until then, ip names the address being
// asked for.
struct arp_entry {
  uint8_t ip[4];
  bool resolved;
  uint8_t mac[6];
};

struct net_if {
  bool up;
  uint8_t mac[6], ip[4], mask[4], gw[4];
  arp_entry arp[ARP_SLOTS];
  uint16_t ip_id;
  uint16_t local_port, server_port;
  bool port_open;
  uint16_t port_counter;
  // Holds a single datagram. While full is set, udp_input drops further ones, so the data cannot
  // change before udp_recv has copied them.
  struct {
    uint8_t data[1500];
    uint32_t len;
    uint16_t src_port;
    bool full;
  } pending;
  struct {
    uint8_t target[4];
    uint16_t seq;
    bool received;
  } ping;
  uint32_t tx_next, rx_next;
} nif;

const uint8_t BROADCAST[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

uint32_t reg(uint32_t off) { return hal()->readl(ETH_BASE + off); }
void set_reg(uint32_t off, uint32_t v) { hal()->writel(ETH_BASE + off, v); }

// Returns the folded sum without inverting it, so sums can be chained, provided every part but the
// last has an even length. An odd last byte counts as the high half of a word.
uint16_t csum_add(uint32_t sum, const uint8_t *p, uint32_t n)
{
  for (uint32_t i = 0; i + 1 < n; i += 2)
    sum += get_be16(p + i);
  if (n & 1)
    sum += uint32_t(p[n - 1]) << 8;
  // One fold may carry again: 0x2fffe becomes 0x10000, and only the second pass gives 1.
  while (sum >> 16)
    sum = (sum & 0xffff) + (sum >> 16);
  return uint16_t(sum);
}
// Over data that already include a correct checksum the result is 0, which is how the input
// handlers verify it.
uint16_t csum(const uint8_t *p, uint32_t n) { return uint16_t(~csum_add(0, p, n)); }

// The UDP checksum over the pseudo-header and the datagram.
uint16_t udp_csum(const uint8_t src[4], const uint8_t dst[4], const uint8_t *udp, uint32_t len)
{
  uint8_t ph[12];
  memcpy(ph, src, 4);
  memcpy(ph + 4, dst, 4);
  ph[8] = 0;
  ph[9] = 17;
  put_be16(ph + 10, uint16_t(len));
  uint16_t s = csum_add(csum_add(0, ph, sizeof(ph)), udp, len);
  return uint16_t(~s);
}

// The next transmit buffer, or null while the MAC still owns it.
uint8_t *tx_buffer(void)
{
  uint8_t *d = boot_mem(TX_DESC + 8 * nif.tx_next, 8);
  for (int tries = 0; get_le32(d) & ETH_DESC_OWN; tries++) {
    // Gives up after 100 polls, so a stuck transmitter cannot hang the loader; callers have to
    // handle the null.
    if (tries == 100)
      return nullptr;
    set_reg(ETH_TX_POLL, 1);
  }
  return boot_mem(TX_BUF + ETH_BUF_SIZE * nif.tx_next, ETH_BUF_SIZE);
}

// Sends the buffer last returned by tx_buffer, so the two go in pairs. Ownership is set only after
// the frame is complete, because from then on the buffer belongs to the MAC.
void tx_send(uint32_t len)
{
  uint8_t *d = boot_mem(TX_DESC + 8 * nif.tx_next, 8);
  put_le32(d, ETH_DESC_OWN | (len & ETH_DESC_LEN_MASK));
  nif.tx_next = (nif.tx_next + 1) % ETH_TX_DESCS;
  set_reg(ETH_TX_POLL, 1);
}

uint8_t *eth_start(uint8_t *f, const uint8_t dst[6], uint16_t type)
{
  memcpy(f, dst, 6);
  memcpy(f + 6, nif.mac, 6);
  put_be16(f + 12, type);
  return f + ETH_HDR;
}

void arp_send(uint16_t op, const uint8_t dst_mac[6], const uint8_t target_mac[6], const uint8_t target_ip[4])
{
  uint8_t *f = tx_buffer();
  if (!f)
    return;
  uint8_t *a = eth_start(f, dst_mac, ETHERTYPE_ARP);
  put_be16(a, 1);
  put_be16(a + 2, ETHERTYPE_IP);
  a[4] = 6;
  a[5] = 4;
  put_be16(a + 6, op);
  memcpy(a + 8, nif.mac, 6);
  memcpy(a + 14, nif.ip, 4);
  memcpy(a + 18, target_mac, 6);
  memcpy(a + 24, target_ip, 4);
  tx_send(ETH_HDR + 28);
}

// An IPv4 header before payload_len bytes of protocol proto.
uint8_t *ip_start(uint8_t *f, const uint8_t dst_mac[6], const uint8_t dst_ip[4], uint8_t proto, uint8_t ttl,
                  uint32_t payload_len)
{
  uint8_t *ip = eth_start(f, dst_mac, ETHERTYPE_IP);
  ip[0] = 0x45;
  ip[1] = 0;
  put_be16(ip + 2, uint16_t(IP_HDR + payload_len));
  put_be16(ip + 4, nif.ip_id++);
  put_be16(ip + 6, 0);
  ip[8] = ttl;
  ip[9] = proto;
  // The checksum field has to be zero while the header is summed. The sum covers the header alone,
  // so callers can fill in the payload afterwards.
  put_be16(ip + 10, 0);
  memcpy(ip + 12, nif.ip, 4);
  memcpy(ip + 16, dst_ip, 4);
  put_be16(ip + 10, csum(ip, IP_HDR));
  return ip + IP_HDR;
}

// Answers requests for our own address and completes matching open entries from replies. An entry
// that is already resolved is not changed by later replies.
void arp_input(const uint8_t *a, uint32_t len)
{
  if (len < 28 || get_be16(a) != 1 || get_be16(a + 2) != ETHERTYPE_IP || a[4] != 6 || a[5] != 4)
    return;
  uint16_t op = get_be16(a + 6);
  const uint8_t *sha = a + 8, *spa = a + 14, *tpa = a + 24;
  if (op == 1 && !memcmp(tpa, nif.ip, 4)) {
    arp_send(2, sha, sha, spa);
  } else if (op == 2) {
    for (auto &e : nif.arp)
      if (!e.resolved && !memcmp(e.ip, spa, 4)) {
        memcpy(e.mac, sha, 6);
        e.resolved = true;
      }
  }
}

void icmp_input(const uint8_t *eth, const uint8_t *ip, const uint8_t *icmp, uint32_t len)
{
  if (len < 8 || csum(icmp, len) != 0)
    return;
  if (icmp[0] == 8 && icmp[1] == 0) {  // echo request: the same data back
    uint8_t *f = tx_buffer();
    if (!f || len > ETH_BUF_SIZE - ETH_HDR - IP_HDR)
      return;
    // The reply goes to the sender's MAC and IP addresses as found in the request, so no ARP
    // lookup is needed.
    uint8_t *r = ip_start(f, eth + 6, ip + 12, 1, 64, len);
    memcpy(r, icmp, len);
    r[0] = 0;
    // The type changed from 8 to 0, so the copied checksum no longer fits and is built anew from a
    // zeroed field.
    put_be16(r + 2, 0);
    put_be16(r + 2, csum(r, len));
    tx_send(ETH_HDR + IP_HDR + len);
  } else if (icmp[0] == 0 && icmp[1] == 0 && ETH_HDR + IP_HDR + len == 74 && get_be16(icmp + 4) == PING_ID &&
             get_be16(icmp + 6) == nif.ping.seq && !memcmp(icmp + 8, PING_PATTERN, 32)) {
    nif.ping.received = true;
  }
}

void udp_input(const uint8_t *ip, const uint8_t *udp, uint32_t len)
{
  // The length field may be smaller than the space in the IP packet, but not larger; it then
  // replaces len, and any bytes beyond it are ignored.
  if (len < UDP_HDR || get_be16(udp + 4) < UDP_HDR || get_be16(udp + 4) > len)
    return;
  len = get_be16(udp + 4);
  // A checksum field of 0 means that the sender did not compute one, so there is nothing to
  // verify.
  if (get_be16(udp + 6) != 0 && udp_csum(ip + 12, ip + 16, udp, len) != 0)
    return;
  // Only the server's address is accepted. Its source port is recorded rather than checked, since
  // a TFTP server answers from a port of its own choice.
  if (!nif.port_open || get_be16(udp + 2) != nif.local_port || memcmp(ip + 12, nif.arp[ARP_SERVER].ip, 4) ||
      nif.pending.full)
    return;
  nif.pending.len = len - UDP_HDR;
  memcpy(nif.pending.data, udp + UDP_HDR, nif.pending.len);
  nif.pending.src_port = get_be16(udp);
  nif.pending.full = true;
}

void ip_input(const uint8_t *eth, const uint8_t *ip, uint32_t len)
{
  if (len < IP_HDR || (ip[0] >> 4) != 4 || (ip[0] & 0xf) < 5)
    return;
  // The header length is counted in 4-byte words: 0x45 gives 5 * 4 = 20. Passing on total - hl
  // bytes skips any options and drops the padding that short Ethernet frames carry.
  uint32_t hl = (ip[0] & 0xfu) * 4, total = get_be16(ip + 2);
  static const uint8_t ALL[4] = {255, 255, 255, 255};
  // A fragment is dropped; the don't-fragment flag that hosts set is no
  // fragment.
  if (hl > len || total < hl || total > len || csum(ip, hl) != 0 || (get_be16(ip + 6) & 0xbfff) != 0 ||
      (memcmp(ip + 16, nif.ip, 4) && memcmp(ip + 16, ALL, 4)))
    return;
  if (ip[9] == 1)
    icmp_input(eth, ip, ip + hl, total - hl);
  else if (ip[9] == 17)
    udp_input(ip, ip + hl, total - hl);
}

// One look at the receive ring in a wait, then 100 us before the next.
void wait_step(void)
{
  net_rx();
  boot_delay(21600);
}

// ARP resolution of slot's address within timeout_ms (timer 1).
int arp_resolve(int slot, const uint8_t ip[4], uint32_t timeout_ms)
{
  arp_entry &e = nif.arp[slot];
  // A repeated request for the same address is served from the slot without any traffic.
  if (e.resolved && !memcmp(e.ip, ip, 4))
    return 0;
  // The address and the cleared flag have to be in place before the request goes out, as arp_input
  // matches replies against them.
  memcpy(e.ip, ip, 4);
  e.resolved = false;
  static const uint8_t ZERO[6] = {};
  arp_send(1, BROADCAST, ZERO, ip);
  timer_reset(1);
  uint32_t next = 10;  // ask again every second
  while (!e.resolved) {
    uint32_t t = timer_get(1);
    // Timer 1 counts steps of 100 ms, so a timeout of 300 ends the wait at t = 3.
    if (t * 100 >= timeout_ms)
      return -1;
    if (t >= next) {
      arp_send(1, BROADCAST, ZERO, ip);
      next += 10;
    }
    wait_step();
  }
  return 0;
}

void rx_irq(void) { net_rx(); }


}  // namespace

extern "C" {

// Frames are ignored while the interface is down, and so are types other than ARP and IPv4.
void net_input(const uint8_t *f, uint32_t len)
{
  if (!nif.up || len < ETH_HDR)
    return;
  uint16_t type = get_be16(f + 12);
  if (type == ETHERTYPE_ARP)
    arp_input(f + ETH_HDR, len - ETH_HDR);
  else if (type == ETHERTYPE_IP)
    ip_input(f, f + ETH_HDR, len - ETH_HDR);
}

void net_rx(void)
{
  if (!nif.up)
    return;
  set_reg(ETH_STATUS, ETH_STATUS_RX | ETH_STATUS_RX_FULL);
  // At most one lap of the ring per call, so steady traffic cannot keep a caller here past its
  // timeout.
  for (int n = 0; n < ETH_RX_DESCS; n++) {
    uint8_t *d = boot_mem(RX_DESC + 8 * nif.rx_next, 8);
    uint32_t ctl = get_le32(d);
    if (ctl & ETH_DESC_OWN)
      return;
    uint32_t len = ctl & ETH_DESC_LEN_MASK;
    // The descriptor's length includes four trailing bytes that are not passed on, so a frame has
    // to be longer than that.
    if (len > 4 && len <= ETH_BUF_SIZE)
      net_input(boot_mem(get_le32(d + 4), len), len - 4);
    // Handed back only after net_input is done with the data, since the MAC may overwrite the
    // buffer from this point on.
    put_le32(d, ETH_DESC_OWN);
    nif.rx_next = (nif.rx_next + 1) % ETH_RX_DESCS;
  }
}

int net_init(void)
{
  if (!(hal()->sysconfig() & SYS_ETH_PRESENT))
    return NET_NO_ETH;
  static ptb_t t;
  if (ptb_read(&t) < 0)
    return -1;
  // Also clears the ARP slots and ring positions, which must restart at 0 along with the rings set
  // up below.
  memset(&nif, 0, sizeof(nif));
  memcpy(nif.mac, t.dev.eth_mac, 6);
  memcpy(nif.ip, t.dev.lan_ip, 4);
  memcpy(nif.mask, t.dev.lan_mask, 4);
  memcpy(nif.gw, t.dev.lan_gw, 4);
  nif.port_counter = 1024;
  // The reset comes before the descriptors are rewritten, and receive and transmit are turned on
  // only after the rings and the MAC address are set.
  set_reg(ETH_CTRL, ETH_CTRL_RESET);
  for (uint32_t i = 0; i < ETH_TX_DESCS; i++) {
    uint8_t *d = boot_mem(TX_DESC + 8 * i, 8);
    put_le32(d, 0);
    put_le32(d + 4, TX_BUF + ETH_BUF_SIZE * i);
  }
  for (uint32_t i = 0; i < ETH_RX_DESCS; i++) {
    uint8_t *d = boot_mem(RX_DESC + 8 * i, 8);
    put_le32(d, ETH_DESC_OWN);
    put_le32(d + 4, RX_BUF + ETH_BUF_SIZE * i);
  }
  set_reg(ETH_TX_RING, TX_DESC);
  set_reg(ETH_RX_RING, RX_DESC);
  set_reg(ETH_MAC_LO, get_le32(nif.mac));
  set_reg(ETH_MAC_HI, get_le16(nif.mac + 4));
  set_reg(ETH_INT_EN, ETH_STATUS_RX);
  set_reg(ETH_CTRL, ETH_CTRL_RX_ON | ETH_CTRL_TX_ON);
  hal_irq_set(ETH_IRQ, rx_irq);
  // Set last, so net_rx does nothing if the interrupt comes before the setup is complete.
  nif.up = true;
  ld_net_shutdown = net_shutdown_hook;
  return 0;
}

int net_wait_link(uint32_t timeout_ms)
{
  if (!nif.up)
    return NET_NO_ETH;
  timer_reset(1);
  for (;;) {
    set_reg(ETH_MDIO, ETH_MDIO_GO | ETH_PHY_ADDR << 21 | ETH_PHY_BMSR << 16);
    if (reg(ETH_MDIO) & ETH_PHY_BMSR_ANEG_DONE)
      return 0;
    if (timer_get(1) * 100 >= timeout_ms)
      return -1;
    uint32_t t = timer_get(1);
    // Waits for the timer to move on, so the PHY is queried about once per 100 ms step.
    while (timer_get(1) == t)  // the next 100 ms step
      boot_delay(21600);
  }
}

// Returns -1 if the address does not resolve and -2 if the request cannot be sent or no reply
// comes. Both phases get the full timeout, so a call can take about twice timeout_ms.
int net_ping(const uint8_t ip[4], uint32_t timeout_ms)
{
  if (!nif.up)
    return NET_NO_ETH;
  if (arp_resolve(ARP_PING, ip, timeout_ms) != 0)
    return -1;
  uint8_t *f = tx_buffer();
  if (!f)
    return -2;
  uint8_t *icmp = ip_start(f, nif.arp[ARP_PING].mac, ip, 1, 255, 40);
  // The new sequence number keeps a late reply to an earlier ping from being taken for this one.
  nif.ping.seq++;
  nif.ping.received = false;
  memcpy(nif.ping.target, ip, 4);
  icmp[0] = 8;
  icmp[1] = 0;
  put_be16(icmp + 2, 0);
  put_be16(icmp + 4, PING_ID);
  put_be16(icmp + 6, nif.ping.seq);
  memcpy(icmp + 8, PING_PATTERN, 32);
  put_be16(icmp + 2, csum(icmp, 40));
  // 14 bytes of Ethernet header, 20 of IP, 8 of ICMP and 32 of pattern; icmp_input expects the
  // same total in the reply.
  tx_send(74);
  // Restarted because arp_resolve uses the same timer.
  timer_reset(1);
  while (!nif.ping.received) {
    if (timer_get(1) * 100 >= timeout_ms)
      return -2;
    wait_step();
  }
  return 0;
}

int tftp_open(const uint8_t server_ip[4], uint16_t port)
{
  if (!nif.up)
    return NET_NO_ETH;
  if (port) {
    nif.local_port = port;
  } else {
    nif.local_port = nif.port_counter;
    // Automatic ports move on with each open, so late datagrams for the previous connection miss
    // the new port. After 0xffff the count returns to 1024.
    nif.port_counter = uint16_t(nif.port_counter == 0xffff ? 1024 : nif.port_counter + 1);
  }
  nif.server_port = 69;
  nif.pending.full = false;
  nif.port_open = true;
  if (arp_resolve(ARP_SERVER, server_ip, 5000) != 0) {
    nif.port_open = false;
    return -1;
  }
  return 0;
}

int udp_send(uint16_t dest_port, const uint8_t *data, uint32_t len)
{
  if (!nif.up)
    return NET_NO_ETH;
  if (!nif.port_open || len > ETH_BUF_SIZE - ETH_HDR - IP_HDR - UDP_HDR - 4)
    return -1;
  uint8_t *f = tx_buffer();
  if (!f)
    return -1;
  uint8_t *u = ip_start(f, nif.arp[ARP_SERVER].mac, nif.arp[ARP_SERVER].ip, 17, 64, UDP_HDR + len);
  put_be16(u, nif.local_port);
  put_be16(u + 2, dest_port);
  put_be16(u + 4, uint16_t(UDP_HDR + len));
  put_be16(u + 6, 0);
  memcpy(u + UDP_HDR, data, len);
  uint16_t c = udp_csum(nif.ip, nif.arp[ARP_SERVER].ip, u, UDP_HDR + len);
  // A computed 0 is sent as 0xffff, because 0 in this field would tell the receiver that there is
  // no checksum.
  put_be16(u + 6, c ? c : 0xffff);
  tx_send(ETH_HDR + IP_HDR + UDP_HDR + len);
  return int(len);
}

int udp_recv(uint16_t *src_port, uint8_t *buf, uint32_t len, uint32_t timeout_ms)
{
  if (!nif.up)
    return NET_NO_ETH;
  uint64_t end = hal()->time_us() + uint64_t(timeout_ms) * 1000;
  while (!nif.pending.full) {
    if (hal()->time_us() >= end)
      return -1;
    wait_step();
  }
  // A datagram longer than the buffer is cut to len and its rest is lost; the return value does
  // not show this.
  uint32_t n = nif.pending.len < len ? nif.pending.len : len;
  memcpy(buf, nif.pending.data, n);
  *src_port = nif.pending.src_port;
  // Cleared only after the copy, as this lets udp_input store the next datagram.
  nif.pending.full = false;
  return int(n);
}

// Only stops the intake of datagrams; the interface and the server's ARP entry stay, so a later
// tftp_open to the same address needs no new ARP exchange.
void tftp_close(void) { nif.port_open = false; }

// Resets the MAC and marks the interface down, after which the network calls return NET_NO_ETH
// until net_init runs again. A second call does nothing.
void net_shutdown_hook(void)
{
  if (!nif.up)
    return;
  set_reg(ETH_CTRL, ETH_CTRL_RESET);
  nif.up = false;
}

}  // extern "C"
