// Fuzz target: the XMODEM receiver over any byte stream on the console,
// into a region whose size the first two bytes choose: nothing is written
// outside it, and the count returned fits it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "boot/bld/xmodem.h"
#include "boot/hal/hal.h"

namespace {

const uint8_t *in;
size_t in_len, in_pos;
uint64_t now_us;

uint32_t f_sysconfig(void) { return 0; }
void f_putc(char) {}
int f_getc(void)
{
  if (in_pos < in_len) {
    now_us += 1;
    return in[in_pos++];
  }
  now_us += 100000;  // nothing more comes: the waits run out quickly
  return -1;
}
uint64_t f_time_us(void) { return now_us += 1; }
void f_delay(uint32_t) {}
uint8_t *f_mem(uint32_t, uint32_t) { return nullptr; }
int f_read_id(uint32_t, uint32_t *) { return -1; }
int f_read(uint32_t, uint32_t, uint32_t, uint8_t *, uint8_t *, int) { return -1; }
int f_prog(uint32_t, uint32_t, uint32_t, const uint8_t *, const uint8_t *, int) { return -1; }
int f_erase(uint32_t, uint32_t) { return -1; }
int f_inflate(const uint8_t *, uint32_t, uint8_t *, uint32_t, uint32_t *, const char **) { return -1; }
int f_jump(uint32_t, uint32_t, uint32_t, uint32_t) { return -1; }
void f_reboot(void) {}
uint32_t f_readl(uint32_t) { return 0; }
void f_writel(uint32_t, uint32_t) {}

const hal_ops_t OPS = {f_sysconfig, f_putc,  f_getc,    f_time_us, f_delay,  f_mem,   f_read_id, f_read,
                       f_prog,      f_erase, f_inflate, f_jump,    f_reboot, f_readl, f_writel};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2)
    return 0;
  hal_install(&OPS);
  uint32_t limit = uint32_t(data[0] | data[1] << 8) % 8192;
  in = data + 2;
  in_len = size - 2;
  in_pos = 0;
  uint8_t *dst = static_cast<uint8_t *>(malloc(limit ? limit : 1));
  int n = xmodem_receive(dst, limit);
  if (n > int(limit) || (n >= 0 && n % 128))
    abort();
  free(dst);
  return 0;
}
