// Fuzz target: the preference load over a stored item of any size and
// content (first two bytes the stored size, the rest its bytes): the load
// reads no more than the record holds, and the record afterwards is either
// the stored one (right size, version and no reset mark) or the defaults.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "app/app_prefs.h"
#include "app/app_sys.h"

sys_status_t sys_status;

static const uint8_t *stored;
static size_t stored_size;
static uint8_t saved[APP_PREFS_SIZE];
static bool have_saved;

extern "C" {
int nvd_obj_get_size(int, int) { return int(stored_size); }
int nvd_obj_load(int, int, void *buf, uint32_t size)
{
  if (have_saved) {
    memcpy(buf, saved, size < APP_PREFS_SIZE ? size : APP_PREFS_SIZE);
    return 0;
  }
  // What the store holds, as much as was asked for: a load larger than the
  // record would write past it.
  memcpy(buf, stored, size < stored_size ? size : stored_size);
  return 0;
}
int nvd_obj_save(int, int, const void *data, uint32_t size)
{
  memcpy(saved, data, size < APP_PREFS_SIZE ? size : APP_PREFS_SIZE);
  have_saved = true;
  return 0;
}
int printk(const char *, ...) { return 0; }
int boot_option_has(const char *, const char *) { return 0; }
int usb_vbus_detected(void) { return 0; }
int board_jack_detect(int) { return 1; }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2)
    return 0;
  size_t claimed = size_t(data[0]) | size_t(data[1]) << 8;
  stored = data + 2;
  stored_size = claimed < size - 2 ? claimed : size - 2;
  have_saved = false;
  app_prefs_defaults.b[PREF_VERSION] = APP_PREFS_VERSION;
  app_prefs_defaults.b[PREF_VERSION + 1] = 0;
  memset(&app_prefs, 0xa5, sizeof app_prefs);
  (void)app_prefs_load();
  bool taken = stored_size == APP_PREFS_SIZE && stored[0] == APP_PREFS_VERSION && stored[1] == 0 &&
               !(stored[0x74] | stored[0x75] | stored[0x76] | stored[0x77]);
  if (taken ? memcmp(&app_prefs, stored, APP_PREFS_SIZE) != 0
            : memcmp(&app_prefs, &app_prefs_defaults, APP_PREFS_SIZE) != 0)
    abort();
  return 0;
}
