// E-DDC sink model: two device models on I2C channel 1 sharing one EDID.
#include "sim/models/eddc_model.h"

#include <stdio.h>
#include <string.h>

#include "sim/models/idc_model.h"

namespace {

// Serves an EDID through two I2C devices that work on one shared sink: one takes the segment, the
// other the word offset and the reads. A STOP on either device clears the segment, so a host
// reaching the upper blocks must join segment write, offset write and read with repeated starts.
// The offset outlives the STOP.
constexpr uint8_t SEGMENT_ADDR = 0x30, EDID_ADDR = 0x50;  // 0x60 and 0xa0 as 8-bit addresses
constexpr size_t BLOCK = 128;

struct {
  uint8_t data[EDDC_MODEL_BLOCKS * BLOCK];
  size_t len;
  uint8_t segment;
  uint8_t offset;
  bool offset_next;  // the next byte written is the word offset
  bool plugged;
} sink;

int seg_write(void *, uint8_t b)
{
  sink.segment = b;
  return 1;
}

int edid_start(void *, int read)
{
  if (!read)
    sink.offset_next = true;
  return 1;
}

int edid_write(void *, uint8_t b)
{
  // Only the first byte of a write transfer counts; later ones are acknowledged and dropped.
  if (sink.offset_next)
    sink.offset = b, sink.offset_next = false;
  return 1;
}

uint8_t edid_read(void *, int)
{
  // Segment 1 with offset 0x80 gives 256 + 128 = 384, the start of the fourth block. Positions
  // past the data read 0xff.
  size_t at = size_t(sink.segment) * 2 * BLOCK + sink.offset;
  sink.offset = uint8_t(sink.offset + 1);  // wraps inside the segment
  return at < sink.len ? sink.data[at] : 0xff;
}

void any_stop(void *) { sink.segment = 0; }

const idc_dev_ops_t seg_ops = {nullptr, seg_write, nullptr, any_stop};
const idc_dev_ops_t edid_ops = {edid_start, edid_write, edid_read, any_stop};

}  // namespace

int eddc_model_plug(const uint8_t *edid, size_t len)
{
  // Takes an earlier sink's devices off the bus before the same addresses are added again.
  eddc_model_unplug();
  memset(sink.data, 0xff, sizeof sink.data);
  sink.len = len < sizeof sink.data ? len : sizeof sink.data;
  if (edid)
    memcpy(sink.data, edid, sink.len);
  sink.segment = 0, sink.offset = 0;
  if (idc_model_add_device(EDDC_MODEL_CHANNEL, SEGMENT_ADDR, &seg_ops, nullptr, "E-DDC segment") != 0 ||
      idc_model_add_device(EDDC_MODEL_CHANNEL, EDID_ADDR, &edid_ops, nullptr, "E-DDC EDID") != 0) {
    // The first device may already be on the bus when the second fails, so both are removed.
    eddc_model_unplug();
    return -1;
  }
  sink.plugged = true;
  return 0;
}

int eddc_model_plug_file(const char *path)
{
  FILE *f = path ? fopen(path, "rb") : nullptr;
  if (!f)
    return -1;
  uint8_t buf[sizeof sink.data];
  size_t n = fread(buf, 1, sizeof buf, f);
  fclose(f);
  return eddc_model_plug(buf, n);
}

void eddc_model_unplug(void)
{
  (void)idc_model_remove_device(EDDC_MODEL_CHANNEL, SEGMENT_ADDR);
  (void)idc_model_remove_device(EDDC_MODEL_CHANNEL, EDID_ADDR);
  sink.plugged = false;
}

int eddc_model_plugged(void) { return sink.plugged ? 1 : 0; }
int eddc_model_blocks(void) { return sink.plugged ? int(sink.len / BLOCK) : 0; }
