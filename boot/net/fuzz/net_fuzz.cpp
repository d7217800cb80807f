// Fuzz target: the network input (Ethernet, ARP, IPv4, ICMP, UDP) and the
// TFTP client over any frames. The input is a series of frames, each
// behind its 16-bit length; the MAC stand-in hands one to the receive
// ring at every time read. The loader pings, opens the connection and
// fetches a file into a region of a size the first two bytes choose:
// nothing is written outside the region or the network buffers.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "base/byteorder.h"
#include "boot/fwfmt/ptb.h"
#include "boot/hal/boot_map.h"
#include "boot/hal/hal.h"
#include "boot/ld/ld.h"
#include "boot/net/net.h"
#include "chip/eth.h"

namespace {

// The loader's first 64 KB (the network buffers among them).
uint8_t *low;
constexpr uint32_t LOW_SIZE = 0x10000;

const uint8_t *in;
size_t in_len, in_pos;
uint64_t now_us;
uint32_t rx_ring, tx_ring, rx_next;

uint8_t *f_mem(uint32_t addr, uint32_t len)
{
  if (addr < BOOT_DRAM_BASE || addr - BOOT_DRAM_BASE > LOW_SIZE || len > LOW_SIZE - (addr - BOOT_DRAM_BASE))
    return nullptr;
  return low + (addr - BOOT_DRAM_BASE);
}

// The next frame of the input into the next free receive descriptor.
void deliver(void)
{
  if (in_pos + 2 > in_len || !rx_ring)
    return;
  uint8_t *d = f_mem(rx_ring + 8 * rx_next, 8);
  if (!d || !(get_le32(d) & ETH_DESC_OWN))
    return;
  uint32_t len = get_le16(in + in_pos);
  in_pos += 2;
  len = len % (ETH_BUF_SIZE - 4);
  if (len > in_len - in_pos)
    len = uint32_t(in_len - in_pos);
  uint8_t *buf = f_mem(get_le32(d + 4), ETH_BUF_SIZE);
  if (!buf)
    return;
  memcpy(buf, in + in_pos, len);
  in_pos += len;
  put_le32(d, len + 4);
  rx_next = (rx_next + 1) % ETH_RX_DESCS;
}

uint32_t f_sysconfig(void) { return 1u << 15; }
void f_putc(char) {}
int f_getc(void) { return -1; }
uint64_t f_time_us(void)
{
  deliver();
  now_us += in_pos < in_len ? 10 : 100000;
  return now_us;
}
void f_delay(uint32_t) {}
int f_read_id(uint32_t, uint32_t *) { return -1; }
int f_read(uint32_t, uint32_t, uint32_t, uint8_t *, uint8_t *, int) { return -1; }
int f_prog(uint32_t, uint32_t, uint32_t, const uint8_t *, const uint8_t *, int) { return -1; }
int f_erase(uint32_t, uint32_t) { return -1; }
int f_inflate(const uint8_t *, uint32_t, uint8_t *, uint32_t, uint32_t *, const char **) { return -1; }
int f_jump(uint32_t, uint32_t, uint32_t, uint32_t) { return -1; }
void f_reboot(void) {}
uint32_t f_readl(uint32_t addr) { return addr == ETH_BASE + ETH_MDIO ? ETH_PHY_BMSR_ANEG_DONE : 0; }
void f_writel(uint32_t addr, uint32_t v)
{
  if (addr == ETH_BASE + ETH_RX_RING) {
    rx_ring = v;
    rx_next = 0;
  } else if (addr == ETH_BASE + ETH_TX_RING) {
    tx_ring = v;
  } else if (addr == ETH_BASE + ETH_TX_POLL) {  // every frame goes at once
    for (int i = 0; i < ETH_TX_DESCS; i++) {
      uint8_t *d = f_mem(tx_ring + 8 * uint32_t(i), 8);
      if (d)
        put_le32(d, get_le32(d) & ~ETH_DESC_OWN);
    }
  }
}

const hal_ops_t OPS = {f_sysconfig, f_putc,  f_getc,    f_time_us, f_delay,  f_mem,   f_read_id, f_read,
                       f_prog,      f_erase, f_inflate, f_jump,    f_reboot, f_readl, f_writel};

}  // namespace

// What the network code takes from the loader.
extern "C" {
void (*ld_net_shutdown)(void);
int ptb_read(ptb_t *t)
{
  memset(t, 0, sizeof(*t));
  static const uint8_t mac[6] = {2, 0x51, 0, 0, 0, 1}, ip[4] = {10, 0, 2, 15}, mask[4] = {255, 255, 255, 0},
                       server[4] = {10, 0, 2, 2};
  memcpy(t->dev.eth_mac, mac, 6);
  memcpy(t->dev.lan_ip, ip, 4);
  memcpy(t->dev.lan_mask, mask, 4);
  memcpy(t->dev.tftpd, server, 4);
  return 0;
}
int build_atags(const char *, uint32_t, uint32_t, uint32_t) { return 0; }
int jump_to_image(uint32_t) { return -1; }
void ld_region_add(uint32_t, uint32_t) {}
void ld_regions_clear(void) {}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2)
    return 0;
  low = static_cast<uint8_t *>(calloc(1, LOW_SIZE));
  hal_install(&OPS);
  rx_ring = tx_ring = rx_next = 0;
  uint32_t room = uint32_t(data[0] | data[1] << 8) % 8192;
  in = data + 2;
  in_len = size - 2;
  in_pos = 0;
  static const uint8_t server[4] = {10, 0, 2, 2};
  if (net_init() == 0) {
    (void)net_ping(server, 300);
    if (tftp_open(server, 0) == 0) {
      uint8_t *dst = static_cast<uint8_t *>(malloc(room ? room : 1));
      int n = tftp_get("f", dst, room);
      if (n > int(room))
        abort();
      free(dst);
      tftp_close();
    }
    net_shutdown_hook();
  }
  free(low);
  return 0;
}
