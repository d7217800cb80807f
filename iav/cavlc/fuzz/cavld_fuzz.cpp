// Fuzz target of the CAVLC decoder library: each input is one picture
// (parameter sets and a slice) for a fresh decode run. The output buffer is
// a heap block of exactly its size, so a write past it is a sanitizer
// report; the output end must stay inside it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "iav/cavlc/cavld.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (!size || size > CAVLD_LINEAR_SIZE)
    return 0;
  static std::vector<uint8_t> work(CAVLD_WORK_SIZE);
  std::vector<uint32_t> out(CAVLD_OUT_SIZE / 4);
  std::vector<uint8_t> pic(data, data + size);
  cavld_ctx_t *c = cavld_ctx();
  memset(c, 0, sizeof *c);
  memset(work.data(), 0, work.size());
  c->work_mem = work.data();
  c->out_buf = out.data();
  cavld_init();
  cavld_get_version();
  c->pic_start = c->read_pos = pic.data();
  c->pic_last = pic.data() + pic.size() - 1;
  int res = cavld_decode_slice();
  if (c->out_pos < c->out_buf || c->out_pos > c->out_buf + CAVLD_OUT_SIZE / 4)
    abort();
  if (res < 0 && c->out_pos != c->out_buf)
    abort();
  cavld_close();
  return 0;
}
