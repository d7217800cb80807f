// E-DDC block reads of the HDMI transmitter driver. A read that fails is
// reported as such, so that a buffer left as it was never passes for a
// block with a good sum.
#include <stdio.h>
#include <string.h>

#include "comsvc/idc/idc.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "peripheral/hdmi.h"
#include "platform/kernel/itron.h"

namespace {

constexpr int DDC_CHANNEL = 1;
constexpr uint32_t BLOCK = 128;

}  // namespace

int hdmi_ddc_read(uint32_t segment, uint32_t offset, uint8_t *buf, uint32_t length)
{
  if (!buf || !length || length > 256)
    return -1;
  VP blk = nullptr;
  if (pget_mpl(HEAP_MPL_ID, 2 * length, &blk) != E_OK || !blk) {
    printk("no memory for the EDID temp Array");
    return -1;
  }
  uint16_t *tmp = static_cast<uint16_t *>(blk);
  int rc = idc_read_ddc(DDC_CHANNEL, uint8_t(segment), uint8_t(offset), tmp, int(length));
  if (rc == 0)
    for (uint32_t i = 0; i < length; i++)
      buf[i] = uint8_t(tmp[i]);
  if (rel_mpl(HEAP_MPL_ID, blk) != E_OK)
    printk("rel_mpl() failed for EDID temp Array");
  return rc == 0 ? 0 : -1;
}

int hdmi_edid_read_block(struct hdmi_dev *, uint32_t segment, uint32_t offset, uint8_t *buf)
{
  if (hdmi_ddc_read(segment, offset, buf, BLOCK) < 0) {
    printk("E-EDID read failed at segment 0x%x offset 0x%x", unsigned(segment), unsigned(offset));
    return -1;
  }
  uint32_t sum = 0;
  for (uint32_t row = 0; row < BLOCK; row += 16) {
    char line[16 * 3 + 1];
    for (uint32_t i = 0; i < 16; i++) {
      snprintf(line + 3 * i, 4, "%02x ", buf[row + i]);
      sum += buf[row + i];
    }
    line[16 * 3 - 1] = 0;
    printk("%s", line);
  }
  return int(sum & 0xff);
}
