// XMODEM receiver over the console: CRC and 1K blocks, falling back to the
// checksum variant.
#include "boot/bld/xmodem.h"

#include <string.h>

#include "base/crc.h"
#include "boot/hal/hal.h"

namespace {

// Receives a file block by block, with the receiver driving the sender by single reply bytes. Each
// block is gathered in a static buffer and copied to dst only after its number, check value and
// size have passed, so a broken block never reaches dst. Before the first accepted block, repeated
// errors switch from CRC to checksum; after it they cancel the transfer.
constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;
constexpr int BYTE_WAIT_S = 10;

uint8_t block[1024];

int get_byte(void)
{
  uint8_t c;
  return con_read_timeout(&c, 1, BYTE_WAIT_S) == 1 ? c : -1;
}

// CRC with polynomial 0x1021, start value 0 and the top bit first; the single byte 0x01 gives
// 0x1021.
uint16_t crc16(const uint8_t *p, int n)
{
  uint16_t c = 0;
  for (int i = 0; i < n; i++) {
    c ^= uint16_t(p[i] << 8);
    for (int k = 0; k < 8; k++)
      c = (c & 0x8000) ? uint16_t(c << 1 ^ 0x1021) : uint16_t(c << 1);
  }
  return c;
}

}  // namespace

extern "C" int xmodem_receive(uint8_t *dst, uint32_t limit)
{
  con_flush_input();
  con_putc('C');
  bool crc_mode = true;
  uint8_t expected = 1;
  int errors = 0;
  char reply = 'C';
  uint32_t count = 0;
  for (;;) {
    int h = get_byte();
    if (h == EOT) {
      con_putc(char(ACK));
      return int(count);
    }
    bool ok = false;
    if (h == SOH || h == STX) {
      int size = h == STX ? 1024 : 128;
      int num = get_byte(), inv = get_byte();
      int got = num >= 0 && inv >= 0 ? con_read_timeout(block, size, BYTE_WAIT_S) : 0;
      // In checksum mode c2 is a plain 0, so the test below passes without a second byte.
      int c1 = got == size ? get_byte() : -1, c2 = (got == size && crc_mode) ? get_byte() : 0;
      if (got == size && c1 >= 0 && c2 >= 0 && num + inv == 255) {
        // The sender repeats a block when it missed the ACK. Requiring count keeps a block 0 at
        // the very start from passing as a repetition.
        if (uint8_t(num) == uint8_t(expected - 1) && count) {
          con_putc(char(ACK));  // a repetition: acknowledged and dropped
          continue;
        }
        bool sum_ok;
        if (crc_mode) {
          sum_ok = crc16(block, size) == uint16_t(c1 << 8 | c2);
        } else {
          uint8_t s = 0;
          for (int i = 0; i < size; i++)
            s = uint8_t(s + block[i]);
          sum_ok = s == uint8_t(c1);
        }
        // count never exceeds limit, so the subtraction cannot wrap. With limit 1000, seven
        // 128-byte blocks fit and the eighth is refused, as 104 bytes remain.
        if (uint8_t(num) == expected && sum_ok && limit - count >= uint32_t(size) && count <= limit) {
          memcpy(dst + count, block, size);
          count += uint32_t(size);
          expected++;
          errors = 0;
          reply = char(NAK);
          con_putc(char(ACK));
          ok = true;
        }
      }
    }
    if (ok)
      continue;
    // Drops the rest of a broken block, which could otherwise be read as a new header.
    con_flush_input();
    errors++;
    if (errors >= 4) {
      // reply is still 'C' only while no block was accepted. The fourth error then sends NAK to
      // ask for checksums and allows a fresh run of errors.
      if (reply == 'C') {
        crc_mode = false;
        errors = 0;
        reply = char(NAK);
      } else {
        for (int i = 0; i < 5; i++)
          con_putc(char(CAN));
        for (int i = 0; i < 5; i++)
          con_putc(8);
        return -1;
      }
    }
    con_putc(reply);
  }
}
