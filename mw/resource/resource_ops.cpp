// The resource implementation's two-slot table. The resource sets come with
// the resource manager; until then only the initialiser exists.
#include "mw/resource/resource.h"

namespace {

uint8_t inited;

int resource_init()
{
  return mw_init_once(&inited, "resource");
}

}  // namespace

const mw_ops2_t resource_ops = {resource_init, nullptr};
