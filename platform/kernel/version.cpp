// Version of the kernel package, as its version query reports it.
#include "platform/kernel/itron.h"

namespace {

constexpr char STAMP[] = "Mar  3 2010 14:05:12";
constexpr uint32_t DATE_NUM = 20100303;
constexpr uint32_t TIME = 1267625112;  // the stamp in seconds since 1970 (UTC)

}  // namespace

void kernel_get_version(const char **date, uint32_t *date_num, uint32_t *time)
{
  if (date)
    *date = STAMP;
  if (date_num)
    *date_num = DATE_NUM;
  if (time)
    *time = TIME;
}
