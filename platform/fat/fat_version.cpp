// Version of the FAT library, as its version query reports it.
#include "platform/fat/pf.h"

namespace {

constexpr char STAMP[] = "Feb 18 2010 09:41:27";
constexpr uint32_t DATE_NUM = 20100218;
constexpr uint32_t TIME = 1266486087;  // the stamp in seconds since 1970 (UTC)

}  // namespace

void pfl_get_version(const char **date, uint32_t *date_num, uint32_t *time)
{
  if (date)
    *date = STAMP;
  if (date_num)
    *date_num = DATE_NUM;
  if (time)
    *time = TIME;
}
