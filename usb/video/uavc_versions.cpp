// The firmware version words of the class state: dates, versions and
// CRC-32s of the boot loader, the main application and the DSP image from
// the partition table, and the DSP microcode's own date and version words.
// The table is read through the reader start-up installs (the programming
// library lies above this one).
#include <string.h>

#include "base/byteorder.h"
#include "boot/fwfmt/ptb.h"
#include "comsvc/print/printk.h"
#include "platform/bus/io.h"
#include "usb/video/uavc.h"

namespace {

constexpr uint32_t DSP_DATE = 0xc7e00024u, DSP_VERSION = 0xc7e00020u;

int (*ptb_reader)(void *buf);
uint8_t table[PTB_SIZE];

const ptb_part_t *entry(int slot) { return reinterpret_cast<const ptb_part_t *>(table) + slot; }

}  // namespace

void uavc_set_ptb_reader(int (*read)(void *buf)) { ptb_reader = read; }

int uavc_read_versions(void)
{
  uint32_t w[9] = {};
  int r = ptb_reader ? ptb_reader(table) : -1;
  if (r != 0) {
    // The table's words stay 0: nothing read is taken for a version.
    printk("Can't get partition information from flash device.");
  } else {
    w[0] = entry(PTB_SLOT_BLD)->ver_date;
    w[3] = entry(PTB_SLOT_BLD)->ver_num;
    w[4] = entry(PTB_SLOT_BLD)->crc32;
    w[1] = entry(PTB_SLOT_PRI)->ver_date;
    w[5] = entry(PTB_SLOT_PRI)->ver_num;
    w[6] = entry(PTB_SLOT_PRI)->crc32;
    w[8] = entry(PTB_SLOT_DSP)->crc32;
  }
  w[2] = readl(DSP_DATE);
  w[7] = readl(DSP_VERSION);
  uavc_set_fw_versions(w);
  return r == 0 ? 0 : -1;
}

void uavc_fw_version_reply(uint8_t out[36])
{
  static const uint8_t order[9] = {0, 1, 2, 3, 5, 7, 4, 6, 8};
  for (int i = 0; i < 9; i++)
    put_le32(out + 4 * i, uavc_get_fw_version(order[i]));
}
