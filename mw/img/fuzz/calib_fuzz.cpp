// Fuzz target of the calibration script's parse: any bytes of a card's
// "D:\calib.txt" are read into a command; its parameter count never exceeds
// the table's and the code is a site or a system command.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "mw/img/calib_script.h"
#include "mw/img/fuzz/calib_stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  char *text = static_cast<char *>(malloc(size ? size : 1));
  for (size_t i = 0; i < size; i++)
    text[i] = char(data[i]);
  calib_script_t s{};
  if (calib_parse_script(text, size, &s) == 0) {
    bool site = s.code >= 1 && s.code < CALIB_SITES;
    bool sys = s.code == CALIB_SYS_STATUS || s.code == CALIB_SYS_RESET;
    if ((!site && !sys) || s.nparams > CALIB_PARAMS || calib_site_name(s.code) == nullptr)
      abort();
  }
  free(text);
  return 0;
}
