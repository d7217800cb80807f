// Fuzz target of the E-EDID reader: up to four blocks whose checksums are
// repaired (so the parser is reached), served as the sink's E-DDC answers;
// the read and the parse must stay inside the state's buffers.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "peripheral/hdmi.h"
#include "peripheral/vout/vout_reg.h"

extern "C" int printk(const char *, ...) { return 0; }

namespace {

uint8_t blocks[4][EDID_BLOCK];
size_t nblocks;

}  // namespace

extern "C" int hdmi_op_edid_dump(uint32_t, uint32_t segment, uint32_t offset, uint8_t *buf)
{
  size_t b = 2 * segment + offset / EDID_BLOCK;
  if (b >= nblocks)
    return -1;
  memcpy(buf, blocks[b], EDID_BLOCK);
  uint8_t sum = 0;
  for (int i = 0; i < EDID_BLOCK; i++)
    sum = uint8_t(sum + buf[i]);
  return sum;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  memset(blocks, 0, sizeof blocks);
  nblocks = size / EDID_BLOCK + (size % EDID_BLOCK ? 1 : 0);
  if (nblocks > 4)
    nblocks = 4;
  memcpy(blocks, data, size < sizeof blocks ? size : sizeof blocks);
  for (size_t b = 0; b < nblocks; b++) {
    uint8_t sum = 0;
    for (int i = 0; i < EDID_BLOCK - 1; i++)
      sum = uint8_t(sum + blocks[b][i]);
    blocks[b][EDID_BLOCK - 1] = uint8_t(-sum);
  }
  static hdmi_state_t s;
  memset(&s, 0, sizeof s);
  if (hdmi_edid_read(&s) == 0)
    (void)hdmi_edid_parse(&s);
  // Every block as a CEA extension, whatever its tag.
  for (size_t b = 0; b < nblocks; b++)
    hdmi_edid_parse_cea(&s, blocks[b]);
  return 0;
}
