// The TFTP client and the network boot.
#include <string.h>

#include "base/byteorder.h"
#include "boot/fwfmt/ptb.h"
#include "boot/hal/boot_map.h"
#include "boot/hal/hal.h"
#include "boot/ld/ld.h"
#include "boot/net/net.h"

namespace {

// Fetches files over TFTP in lock step, one 512-byte block and one acknowledgement at a time, and
// boots from them. net_boot checks the parameter block, waits for the link, opens the connection
// and runs fetch for the DSP, RAM disk and kernel entries in turn. fetch has tftp_get store a
// plain file at its final address and a compressed one in the staging area, from which it is
// inflated. Only a loaded kernel leads on to the jump, after the connection is closed and the MAC
// stopped.
constexpr uint16_t OP_RRQ = 1, OP_DATA = 3, OP_ACK = 4, OP_ERROR = 5;
constexpr uint32_t BLOCK = 512;
constexpr uint32_t WAIT_MS = 2000;
constexpr int ATTEMPTS = 3;
constexpr uint32_t MEM_SIZE = 128u << 20;

// Shared by the request and the replies, so the first reply overwrites the request. A full data
// packet takes 516 bytes; the spare room lets a longer one show up with len above that and be
// refused.
uint8_t pkt[4 + BLOCK + 64];

void send_ack(uint16_t port, uint16_t block)
{
  uint8_t a[4];
  put_be16(a, OP_ACK);
  put_be16(a + 2, block);
  (void)udp_send(port, a, 4);
}

// Tells the server that this side stops (the file passes its region).
void send_error(uint16_t port, const char *msg)
{
  uint8_t e[64];
  put_be16(e, OP_ERROR);
  put_be16(e + 2, 3);  // disk full or allocation exceeded
  uint32_t n = uint32_t(strlen(msg));
  // The terminator is sent too, so msg may have at most 59 characters: 4 + 59 + 1 fills e exactly.
  memcpy(e + 4, msg, n + 1);
  (void)udp_send(port, e, 4 + n + 1);
}

}  // namespace

extern "C" int tftp_get(const char *file, uint8_t *dst, uint32_t room)
{
  uint32_t n = uint32_t(strlen(file));
  if (n > 256)
    return -1;
  put_be16(pkt, OP_RRQ);
  memcpy(pkt + 2, file, n + 1);
  memcpy(pkt + 2 + n + 1, "octet", 6);
  // Only the request goes to port 69. The server answers from a port of its own choice, so
  // acknowledgements go to the port udp_recv reports.
  if (udp_send(69, pkt, 2 + n + 1 + 6) < 0)
    return -1;
  uint16_t expected = 1;
  uint32_t got = 0;
  int misses = 0;
  for (;;) {
    uint16_t port = 0;
    int len = udp_recv(&port, pkt, sizeof(pkt), WAIT_MS);
    if (len >= 4 && get_be16(pkt) == OP_ERROR) {
      // The server's text may lack a terminator. One is put behind the received bytes, or over the
      // last byte of a full buffer, before the text is printed.
      pkt[len < int(sizeof(pkt)) ? len : int(sizeof(pkt)) - 1] = 0;
      con_puts("\r\nTFTP error: ");
      con_puts(reinterpret_cast<const char *>(pkt + 4));
      return -1;
    }
    if (len < 4 || get_be16(pkt) != OP_DATA || get_be16(pkt + 2) != expected || uint32_t(len) - 4 > BLOCK) {
      // A retransmission of the previous block is acknowledged again (the
      // server waits for it) and not stored.
      if (len >= 4 && get_be16(pkt) == OP_DATA && get_be16(pkt + 2) == uint16_t(expected - 1))
        send_ack(port, uint16_t(expected - 1));
      // Time-outs, stray packets and repeated blocks all count, but an accepted block sets the
      // count back to 0. Total silence therefore ends the transfer after three waits of 2000 ms.
      if (++misses >= ATTEMPTS)
        return -1;
      continue;
    }
    misses = 0;
    uint32_t data = uint32_t(len) - 4;
    // got never exceeds room, so the subtraction cannot wrap. A final empty block still passes
    // when the room is exactly full.
    if (data > room - got) {
      send_error(port, "file too large");
      return -2;
    }
    memcpy(dst + got, pkt + 4, data);
    got += data;
    // A block shorter than 512 bytes ends the file once it is acknowledged. A file of 1024 bytes
    // thus takes three blocks: 512, 512 and 0.
    send_ack(port, expected);
    if (expected % 50 == 0)
      con_putc('.');
    // The counter wraps from 65535 to 0. The cast in uint16_t(expected - 1) then gives 65535
    // again, where plain int arithmetic would give -1 and match no block.
    expected++;
    if (data < BLOCK)
      return int(got);
  }
}

namespace {

struct file_spec {
  const char *label;  // "downloading " label " ..."
  const char *name;   // in the inflater's messages
  const uint8_t *addr;
  const char *file;
  uint8_t comp;
};

// One file to its address (or staged and inflated): its length in memory,
// or a negative result (" failed!" printed).
int fetch(const file_spec &f, uint32_t addr, uint32_t *len_out)
{
  con_puts("downloading ");
  con_puts(f.label);
  con_puts(" ...");
  uint32_t at = f.comp ? BOOT_STAGING_ADDR : addr;
  uint32_t room = f.comp ? BOOT_STAGING_SIZE : BOOT_STAGING_ADDR - addr;
  // For an address at or past the staging area the subtractions for room would wrap, so this check
  // has to come before room is used.
  if (!boot_target_ok(addr, 1) || addr >= BOOT_STAGING_ADDR) {
    con_puts(" address out of range! failed!\r\n");
    return -1;
  }
  int n = tftp_get(f.file, boot_mem(at, room), room);
  if (n < 0) {
    con_puts(" failed!\r\n");
    return n;
  }
  con_puts(" got ");
  con_putdec(uint32_t(n));
  con_puts(" bytes\r\n");
  if (!f.comp) {
    ld_region_add(addr, uint32_t(n));
    *len_out = uint32_t(n);
    return 0;
  }
  con_puts("decompressing ");
  con_puts(f.name);
  con_puts(" to 0x");
  con_puthex(addr);
  con_puts(" ...");
  // The output must end below the staging area, because the compressed input is still being read
  // from there.
  uint32_t out = 0, space = BOOT_STAGING_ADDR - addr;
  const char *msg = "";
  int z = hal()->inflate(boot_mem(BOOT_STAGING_ADDR, uint32_t(n)), uint32_t(n), boot_mem(addr, space), space,
                         &out, &msg);
  if (z != 0) {
    con_puts("\r\n");
    con_puts(z == -2 ? "inflated image passes the end of its memory" : msg);
    con_puts(" failed!\r\n");
    return -1;
  }
  con_puts(" done\r\n");
  ld_region_add(addr, out);
  *len_out = out;
  return 0;
}

}  // namespace

extern "C" int net_boot(const char *cmdline)
{
  static ptb_t t;
  if (ptb_read(&t) < 0) {
    con_puts("PTB load error!\r\n");
    return -1;
  }
  const ptb_dev_t &d = t.dev;
  static const uint8_t ZERO[6] = {};
  // The first all-zero field in this order decides both the message and the return code, from -2
  // for eth_mac to -5 for tftpd.
  const char *bad = !memcmp(d.eth_mac, ZERO, 6)    ? "eth_mac"
                    : !memcmp(d.lan_ip, ZERO, 4)   ? "lan_ip"
                    : !memcmp(d.lan_mask, ZERO, 4) ? "lan_mask"
                    : !memcmp(d.tftpd, ZERO, 4)    ? "tftpd"
                                                   : nullptr;
  if (bad) {
    con_puts("netboot parameter '");
    con_puts(bad);
    con_puts("' is invalid!\r\n");
    return !strcmp(bad, "eth_mac") ? -2 : !strcmp(bad, "lan_ip") ? -3 : !strcmp(bad, "lan_mask") ? -4 : -5;
  }
  int rc = net_wait_link(2000);
  if (rc != 0) {
    if (rc == -1)
      con_puts("link down ...\r\n");
    return rc == -1 ? -6 : rc;
  }
  if (tftp_open(d.tftpd, 0) != 0) {
    con_puts("TFTP server does not answer ARP\r\n");
    return -1;
  }
  ld_regions_clear();
  const file_spec files[3] = {
      {"dsp", "dsp", d.dsp_addr, d.dsp_file, d.dsp_comp},
      {"ramdisk", "rmd", d.rmd_addr, d.rmd_file, d.rmd_comp},
      {"rtos", "rtos", d.pri_addr, d.pri_file, d.pri_comp},
  };
  uint32_t rmd_len = 0, rmd_addr = 0;
  bool pri_loaded = false;
  // Stays -1 when no entry gets as far as fetch.
  rc = -1;
  for (int i = 0; i < 3; i++) {
    char name[33];
    boot_strlcpy(name, files[i].file, sizeof(name));
    uint32_t addr = get_le32(files[i].addr), len = 0;
    // An entry without a file name or with an address outside this range is skipped. A failed DSP
    // or RAM disk download does not end the loop either, so the kernel is still tried.
    if (addr < 0xc0000000u || addr > 0xcfffffffu || !name[0])
      continue;
    file_spec f = files[i];
    f.file = name;
    rc = fetch(f, addr, &len);
    if (rc == 0 && i == 1) {
      rmd_addr = addr;
      rmd_len = len;
    }
    if (rc == 0 && i == 2)
      pri_loaded = true;
  }
  tftp_close();
  if (!pri_loaded)
    return rc;
  net_shutdown_hook();
  char line[sizeof(d.cmdline)];
  boot_strlcpy(line, cmdline && cmdline[0] ? cmdline : d.cmdline, sizeof(line));
  // The RAM disk address and length are both 0 unless its download succeeded.
  if (build_atags(line, MEM_SIZE, rmd_addr, rmd_len) < 0)
    return -1;
  return jump_to_image(get_le32(d.pri_addr));
}
