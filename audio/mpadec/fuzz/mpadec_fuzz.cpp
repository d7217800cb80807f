// Fuzz target: decodes a mutated MPEG audio stream to its end. The first
// byte chooses the chunk size the input is fed in. Any crash, hang or
// sanitizer report is a fault.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "audio/mpadec/mpadec.h"

namespace {

mpadec_state_t st;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  uint32_t chunk = 1u + data[0] * 37u;
  data++;
  size--;
  mpadec_init(&st);
  std::vector<mpadec_chunk_t> chunks(size / chunk + 1);
  size_t next = 0;
  static uint8_t pcm[MPADEC_MAX_PCM_BYTES];
  for (;;) {
    int32_t bytes = 0;
    int32_t before = st.avail;
    int rc = mpadec_frame(&st, pcm, &bytes);
    if (rc == 0) {
      if (bytes <= 0 || bytes > MPADEC_MAX_PCM_BYTES)
        __builtin_trap();
      continue;
    }
    size_t off = next * chunk;
    if (off < size) {
      mpadec_chunk_t *c = &chunks[next++];
      c->data = data + off;
      c->size = uint32_t(size - off < chunk ? size - off : chunk);
      c->pos = 0;
      mpadec_push_input(&st, c);
      continue;
    }
    if (st.avail == before)
      break;
  }
  return 0;
}
