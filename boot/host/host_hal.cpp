// Boot hardware layer on the host.
#include "boot/host/host_hal.h"

#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "base/byteorder.h"
#include "base/crc.h"
#include "boot/hal/hal.h"
#include "boot/ld/ld.h"
#include "platform/bus/dram.h"
#include "sim/models/nand_ctrl.h"

namespace {

boot_host_cfg_t cfg;
uint64_t now_ns;

constexpr uint64_t DISPATCH_NS = 100;  // one register access

uint32_t h_sysconfig(void) { return cfg.strap; }
void h_putc(char c)
{
  if (cfg.out)
    cfg.out(c);
}
int h_getc(void)
{
  int c = cfg.in ? cfg.in() : -1;
  now_ns += (c < 0 && cfg.idle_ns) ? cfg.idle_ns : DISPATCH_NS;
  return c;
}
uint64_t h_time_us(void)
{
  now_ns += DISPATCH_NS;
  return now_ns / 1000;
}
void h_delay(uint32_t n) { now_ns += uint64_t(n) * 1000 / 216; }

uint8_t *h_mem(uint32_t addr, uint32_t len)
{
  if (!dram_contains(addr, len ? len : 1))
    return nullptr;
  return reinterpret_cast<uint8_t *>(uintptr_t(addr));
}

const nand_chip_geom_t *geom(void) { return cfg.chip ? nand_chip_geom(cfg.chip) : nullptr; }

int h_nand_read_id(uint32_t die, uint32_t *id)
{
  now_ns += NAND_MODEL_CMD_NS;
  const nand_chip_geom_t *g = geom();
  *id = (g && die < g->banks) ? get_be32(g->id) : 0;
  return 0;
}

uint32_t page_of(uint32_t die, uint32_t addr)
{
  const nand_chip_geom_t *g = geom();
  return die * g->blocks_per_bank * g->pages_per_block + addr / g->page;
}

int h_nand_read(uint32_t die, uint32_t addr, uint32_t pages, uint8_t *main, uint8_t *spare, int ecc)
{
  const nand_chip_geom_t *g = geom();
  if (!g)
    return -1;
  std::vector<uint8_t> m(g->page), s(g->spare);
  for (uint32_t i = 0; i < pages; i++) {
    uint32_t p = page_of(die, addr) + i;
    now_ns += NAND_MODEL_READ_NS;
    if (nand_chip_read(cfg.chip, p, m.data(), s.data()) != 0)
      return -1;
    if (main && p == cfg.fail_read_page)
      return -1;
    if (main)
      memcpy(main + i * g->page, m.data(), g->page);
    if (spare)
      memcpy(spare + i * g->spare, s.data(), g->spare);
  }
  return 0;
}

int h_nand_prog(uint32_t die, uint32_t addr, uint32_t pages, const uint8_t *main, const uint8_t *spare,
                int ecc)
{
  const nand_chip_geom_t *g = geom();
  if (!g)
    return -1;
  std::vector<uint8_t> s(g->spare);
  for (uint32_t i = 0; i < pages; i++) {
    uint32_t p = page_of(die, addr) + i;
    now_ns += NAND_MODEL_PROG_NS;
    const uint8_t *sp = spare ? spare + i * g->spare : nullptr;
    if (main && ecc) {  // the controller keeps the main area's ECC in the spare
      memset(s.data(), 0xff, g->spare);
      nand_model_put_ecc(g, main + i * g->page, s.data());
      sp = s.data();
    }
    if (nand_chip_program(cfg.chip, p, main ? main + i * g->page : nullptr, sp) != 0)
      return 1;
  }
  return 0;
}

int h_nand_erase(uint32_t die, uint32_t addr)
{
  const nand_chip_geom_t *g = geom();
  if (!g)
    return -1;
  now_ns += NAND_MODEL_ERASE_NS;
  return nand_chip_erase(cfg.chip, page_of(die, addr) / g->pages_per_block) != 0 ? 1 : 0;
}

int h_inflate(const uint8_t *src, uint32_t len, uint8_t *dst, uint32_t room, uint32_t *out, const char **msg)
{
  z_stream z = {};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
    return -1;
  z.next_in = const_cast<Bytef *>(src);
  z.avail_in = len;
  z.next_out = dst;
  z.avail_out = room;
  int rc = inflate(&z, Z_FINISH);
  *out = uint32_t(z.total_out);
  static char text[64];
  snprintf(text, sizeof(text), "%s", z.msg ? z.msg : "incomplete stream");
  *msg = text;
  inflateEnd(&z);
  if (rc == Z_STREAM_END)
    return 0;
  return (rc == Z_BUF_ERROR && z.avail_out == 0) ? -2 : -1;
}

int h_jump(uint32_t entry, uint32_t r0, uint32_t r1, uint32_t r2)
{
  return cfg.on_jump ? cfg.on_jump(entry, r0, r1, r2) : -1;
}

void h_reboot(void)
{
  if (cfg.on_reboot)
    cfg.on_reboot();
}

uint32_t h_readl(uint32_t) { return 0; }
void h_writel(uint32_t, uint32_t) {}

const hal_ops_t OPS = {h_sysconfig, h_putc,         h_getc,      h_time_us,   h_delay,
                       h_mem,       h_nand_read_id, h_nand_read, h_nand_prog, h_nand_erase,
                       h_inflate,   h_jump,         h_reboot,    h_readl,     h_writel};

}  // namespace

int boot_host_install(const boot_host_cfg_t *c)
{
  if (dram_init() != 0)
    return -1;
  cfg = *c;
  hal_install(&OPS);
  return 0;
}

boot_host_cfg_t *boot_host_cfg(void) { return &cfg; }

uint64_t boot_host_time_us(void) { return now_ns / 1000; }

int boot_host_write_handover(const char *path, uint32_t entry, uint32_t r0, uint32_t r1, uint32_t r2)
{
  const ld_region_t *regs = nullptr;
  int n = ld_regions(&regs);
  std::vector<uint8_t> body;
  uint32_t written = 0;
  auto put32 = [&](uint32_t v) {
    uint8_t b[4];
    put_le32(b, v);
    body.insert(body.end(), b, b + 4);
  };
  for (int i = 0; i < n; i++) {
    const uint8_t *m = h_mem(regs[i].addr, regs[i].len);
    if (!m)
      continue;
    put32(regs[i].addr);
    put32(regs[i].len);
    put32(crc32_update(0, m, regs[i].len));
    body.insert(body.end(), m, m + regs[i].len);
    written++;
  }
  uint8_t head[32];
  memcpy(head, "VXHO", 4);
  put_le32(head + 4, 1);
  put_le32(head + 8, entry);
  put_le32(head + 12, r0);
  put_le32(head + 16, r1);
  put_le32(head + 20, r2);
  put_le32(head + 24, written);
  put_le32(head + 28, crc32_update(0, body.data(), body.size()));
  std::string tmp = std::string(path) + ".tmp";
  FILE *f = fopen(tmp.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "vexboot: cannot write %s\n", tmp.c_str());
    return -1;
  }
  bool ok = fwrite(head, 1, sizeof(head), f) == sizeof(head) &&
            fwrite(body.data(), 1, body.size(), f) == body.size();
  ok = fclose(f) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path) != 0) {
    fprintf(stderr, "vexboot: cannot write %s\n", path);
    remove(tmp.c_str());
    return -1;
  }
  return 0;
}
