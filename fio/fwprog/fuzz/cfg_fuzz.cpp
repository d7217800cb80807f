// Fuzz target: the boot configuration parser over any text. Every key it
// sets comes from the text; nothing is read past the text's end.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fio/ff/ff.h"
#include "fio/fwprog/fwprog.h"
#include "fio/scardmgr/smedia.h"

extern "C" {
int printk(const char *, ...) { return 0; }
ff_file_t *ff_fopen(const void *, const void *) { return nullptr; }
uint32_t ff_fwrite(const void *, uint32_t, uint32_t, ff_file_t *) { return 0; }
int ff_fclose(ff_file_t *) { return 0; }
sm_entry_t *sm_get_part(int) { return nullptr; }

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // The command reads the file with one byte more: a terminated text.
  char *text = static_cast<char *>(malloc(size + 1));
  memcpy(text, data, size);
  text[size] = 0;
  sdboot_param_t p;
  memset(&p, 0, sizeof p);
  if (mkboot_parse_cfg(text, &p) != 0 || p.magic != SDBOOT_MAGIC)
    abort();
  free(text);
  return 0;
}
}
