// Build-and-send of every DSP command: the destination, the result and the
// "DSP_LOG:" lines of every field.
#include <stdio.h>

#include "comsvc/mem/mem.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/print/printk.h"
#include "iav/boot/dsp_boot.h"
#include "iav/cmd/dsp_cmd_build.h"
#include "iav/cmd/dsp_cmd_queue.h"
#include "iav/obj/iavobj.h"

dsp_cmd_state_t dsp_cmd_state;
dsp_param_bufs_t dsp_param_bufs;

uint32_t dsp_addr_of(const void *p) { return dsp_addr(uint32_t(uintptr_t(p))); }

void dsp_cmd_state_reset(void)
{
  dsp_cmd_state = {};
  dsp_param_bufs = {};
}

int dsp_param_bufs_init(void)
{
  if (dsp_param_bufs.quant_matrix)
    return 0;
  // The buffers are laid out as one list so that a single loop can allocate them: entry 0 is the
  // quantiser matrix, 1-3 the tone curves, 4-7 vignette_a and 8-11 vignette_b. The sizes add up to
  // 18048 bytes.
  uint8_t **slots[12] = {&dsp_param_bufs.quant_matrix};
  uint32_t sizes[12] = {0x80};
  for (int i = 0; i < 3; i++) {
    slots[1 + i] = &dsp_param_bufs.tone_curve[i];
    sizes[1 + i] = 0x200;
  }
  for (int i = 0; i < 4; i++) {
    slots[4 + i] = &dsp_param_bufs.vignette_a[i];
    slots[8 + i] = &dsp_param_bufs.vignette_b[i];
    sizes[4 + i] = sizes[8 + i] = 0x800;
  }
  for (int i = 0; i < 12; i++) {
    void *p = nullptr, *raw = nullptr;
    if (get_align_buf(&p, &raw, sizes[i], 32, 1) != 0) {
      printk("ERR: dsp_param_bufs_init: no memory for parameter buffer %d", i);
      return -1;
    }
    *slots[i] = static_cast<uint8_t *>(p);
  }
  return 0;
}

namespace dspcmd {

// LOG_NONE falls to the default and is never logged.
bool log_on(log_switch s)
{
  switch (s) {
  case LOG_CMD: return dsp_cmd_state.cmd_log_on == 1;
  case LOG_IDSP: return dsp_cmd_state.idsp_log_on == 1;
  default: return false;
  }
}

void log_fields(const desc &d, const rec &r)
{
  printk("DSP_LOG: cmd_code = 0x%X", unsigned(get_le32(r.b)));
  for (uint8_t i = 0; i < d.nfields; i++) {
    const field &f = d.fields[i];
    for (uint8_t k = 0; k < f.count; k++) {
      // Array elements follow each other without gaps: a 16-bit field at offset 66 has its element
      // 3 at 66 + 3 * 2 = 72.
      uint32_t off = f.off + k * f.width;
      uint32_t v = f.width == W8 ? r.b[off] : f.width == W16 ? get_le16(r.b + off) : get_le32(r.b + off);
      char name[64];
      if (f.count > 1)
        snprintf(name, sizeof name, "%s[%d]", f.name, k);
      else
        snprintf(name, sizeof name, "%s", f.name);
      // 8-bit and 16-bit values were widened without sign, so 0xffff in a 16-bit field prints as
      // 65535; only a 32-bit field can print as negative.
      if (f.fmt == DEC)
        printk("DSP_LOG: %s = %d", name, int(v));
      else
        printk("DSP_LOG: %s = 0x%X", name, unsigned(v));
    }
  }
}

int issue(const desc &d, rec &r)
{
  // A code the builder has already put in the record is kept.
  if (get_le16(r.b) == 0)
    r.u16(0, d.code);
  // Only DEFAULT_OR_RING commands can join the default list; the other routes go out even while
  // the default configuration is on.
  bool listed = d.where == DEFAULT_OR_RING && dsp_default_cfg_on();
  int res;
  if (listed)
    res = dsp_add_default_cmd(r.b, d.size);
  else if (d.where == DIRECT)
    res = dsp_send_cmd_direct(r.b, d.size);
  else
    res = dsp_send_cmd(0, r.b, d.size, d.where == RESET);
  dsp_cmd_state.last_result = res;
  if (log_on(d.log)) {
    // A failed direct send logs nothing at all. A failure on the other routes still prints the
    // header, but not the fields.
    if (d.header && (res >= 0 || d.where != DIRECT))
      printk(d.header, listed ? "[default_cmd]:" : "#");
    if (res >= 0)
      log_fields(d, r);
  }
  return res;
}

uint32_t obj_bits_base(uint32_t id) { return dsp_addr(iavobj_get_bits_base(id)); }
uint32_t obj_bits_limit(uint32_t id) { return dsp_addr(iavobj_get_bits_limit(id)); }
uint32_t obj_desc_base(uint32_t id) { return dsp_addr(iavobj_get_desc_base(id)); }
uint32_t obj_desc_limit(uint32_t id) { return dsp_addr(iavobj_get_desc_limit(id)); }

uint32_t to_param_buf(uint8_t *buf, const void *src, uint32_t n)
{
  // Without a buffer nothing is copied and the address handed on is 0.
  if (!buf)
    return 0;
  memcpy(buf, src, n);
  // The clean must follow the copy: it writes the cached bytes back to DRAM, where the DSP reads
  // them.
  clean_d_cache_region(buf, n);
  return dsp_addr_of(buf);
}

}  // namespace dspcmd
