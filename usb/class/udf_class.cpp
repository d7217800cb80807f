// The class layer's entries used by the stack's start and stop; the class
// manager task and the fan-out of the stack's events to the running class
// come with the class layer proper.
#include "usb/class/udf_class.h"

namespace {
const void *registered;
int ready;
}  // namespace

void udf_class_set_ready(void) { ready = 1; }
int udf_class_register_callbacks(void) { return 0; }
int udf_class_mng_start(void) { return 0; }
int udf_class_mng_stop(void) { return 0; }
int udf_class_register_info(const void *info)
{
  registered = info;
  return 0;
}
void udf_class_reset(void)
{
  registered = nullptr;
  ready = 0;
}
