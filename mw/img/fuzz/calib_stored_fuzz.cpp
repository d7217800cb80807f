// Fuzz target of the stored calibration data: any bytes as the site table
// and result records of section 0 and as the white-balance area, then the
// start-up check and application of every site and the result texts. No
// text may run past its buffer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mw/img/calib_mgr.h"
#include "mw/img/fuzz/calib_stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  size_t n = size;
  size_t take = n < sizeof calib_sites ? n : sizeof calib_sites;
  memcpy(calib_sites, data, take);
  data += take, n -= take;
  take = n < sizeof calib_results ? n : sizeof calib_results;
  memcpy(calib_results, data, take);
  data += take, n -= take;
  take = n < 24 ? n : 24;
  memcpy(calib_site_area(8), data, take);
  for (uint32_t site = 1; site <= 10; site++)
    (void)calib_init_site(site);
  for (uint32_t site = 0; site < CALIB_SITES; site++) {
    char *out = static_cast<char *>(malloc(160));
    calib_result_t r = calib_results[site];
    calib_format_result(uint8_t(site), site & 1 ? -1 : 0, &r, out, 160);
    if (strlen(out) >= 160)
      abort();
    calib_format_result(site & 1 ? CALIB_SYS_STATUS : CALIB_SYS_RESET, 0, &r, out, 160);
    free(out);
  }
  return 0;
}
