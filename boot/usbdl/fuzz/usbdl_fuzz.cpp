// Fuzz target: USB download sessions over any bulk-out packets. Input byte
// 0 picks the packet size (even 512, odd 64); then each packet is a length
// byte and that many bytes (at most the packet size). Memory writes land
// only in DRAM outside the loader's first megabyte (checked against a copy
// of it), responses are always 16 bytes with their signature, and a
// session may start its image only after a matching CRC-32.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "base/byteorder.h"
#include "boot/hal/boot_map.h"
#include "boot/hal/hal.h"
#include "boot/usbdl/usbdl.h"

namespace {

uint8_t *dram;  // 128 MB, touched only where used
uint8_t loader_copy[BOOT_LOADER_END - BOOT_DRAM_BASE];

uint32_t f_sysconfig(void) { return 1u << 10 | 1; }  // NOR: no boot device for the table
void f_putc(char) {}
int f_getc(void) { return -1; }
uint64_t now_us;
uint64_t f_time_us(void) { return now_us += 10; }
void f_delay(uint32_t) {}
uint8_t *f_mem(uint32_t addr, uint32_t len)
{
  if (addr < BOOT_DRAM_BASE || addr >= BOOT_DRAM_END || (len ? len : 1) > BOOT_DRAM_END - addr)
    return nullptr;
  return dram + (addr - BOOT_DRAM_BASE);
}

hal_ops_t ops;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  if (!dram) {
    dram = static_cast<uint8_t *>(calloc(1, BOOT_DRAM_END - BOOT_DRAM_BASE));
    if (!dram)
      abort();
    for (uint32_t i = 0; i < sizeof(loader_copy); i += 4096)
      dram[i] = uint8_t(i >> 12);  // a recognisable loader area
    memcpy(loader_copy, dram, sizeof(loader_copy));
    ops.sysconfig = f_sysconfig, ops.putc = f_putc, ops.getc = f_getc, ops.time_us = f_time_us;
    ops.delay = f_delay, ops.mem = f_mem;
  }
  hal_install(&ops);
  usbdl_session_t s;
  uint32_t mps = (data[0] & 1) ? 64 : 512;
  usbdl_session_init(&s, BOOT_PRI_ADDR, mps);
  uint8_t rsp[USBDL_RSP_SIZE];
  for (size_t off = 1; off < size;) {
    uint32_t len = data[off++];
    if (len > mps)
      len = mps;
    if (len > size - off)
      len = uint32_t(size - off);
    int rsp_len = -1;
    (void)usbdl_out(&s, data + off, len, rsp, &rsp_len);
    off += len;
    if (rsp_len != 0 && (rsp_len != USBDL_RSP_SIZE || get_le32(rsp) != USBDL_RSP_SIG))
      abort();
    if (usbdl_may_execute(&s) && (!s.crc_ok || s.overrun))
      abort();
    if (s.ended)
      usbdl_session_init(&s, s.dl_addr, mps);
  }
  if (memcmp(loader_copy, dram, sizeof(loader_copy)) != 0)
    abort();
  return 0;
}
