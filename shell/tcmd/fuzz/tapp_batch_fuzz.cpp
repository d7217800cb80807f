// Fuzz target: any text through the "t app" batch reader's line count and
// records, with room for exactly the lines it counted plus one.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "shell/tcmd/tcmd_app.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::vector<char> text(data, data + size);
  text.push_back(0);
  int n = tapp_batch_count(text.data());
  std::vector<tapp_rec_t> recs(size_t(n) + 1);
  int made = tapp_batch_parse(text.data(), recs.data(), n + 1);
  if (made < 0 || made > n + 1)
    __builtin_trap();
  return 0;
}
