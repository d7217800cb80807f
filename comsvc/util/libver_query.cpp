// Library build table queries, and the USB library's version entry.
#include "comsvc/util/libver_query.h"

#include <string.h>

namespace {

// Answers lookups in a fixed table of library builds by index or by exact name. The name queries
// share this linear search, which returns the first match or null, and each turns null into its
// own empty answer. The razoz_get_version query reads constants instead, so it works before the
// table is filled.
const libver_entry_t *find(const char *name)
{
  if (!name)
    return nullptr;
  for (const libver_entry_t &e : libver_table.entry) {
    // Unfilled entries have a null name, which strcmp must not get.
    if (e.name && strcmp(e.name, name) == 0)
      return &e;
  }
  return nullptr;
}

// Build of the USB library linked into this firmware.
constexpr char RAZOZ_STAMP[] = "Apr  6 2010 02:09:03";
constexpr uint32_t RAZOZ_DATE_NUM = 20100406;
constexpr uint32_t RAZOZ_TIME = 1270519743;

}  // namespace

libver_t libver_table;

int libver_count(void) { return LIBVER_COUNT; }

const char *libver_get_name(int index)
{
  if (index < 0 || index >= LIBVER_COUNT)
    return nullptr;
  return libver_table.entry[index].name;
}

const char *libver_get_date(const char *name)
{
  const libver_entry_t *e = find(name);
  return e ? e->date : nullptr;
}

uint32_t libver_get_date_num(const char *name)
{
  const libver_entry_t *e = find(name);
  // 0 also comes back for an entry whose number is still 0.
  return e ? e->date_num : 0;
}

uint32_t libver_get_time(const char *name)
{
  const libver_entry_t *e = find(name);
  return e ? e->time : 0;
}

void razoz_get_version(const char **date, uint32_t *date_num, uint32_t *time)
{
  if (date)
    *date = RAZOZ_STAMP;
  if (date_num)
    *date_num = RAZOZ_DATE_NUM;
  if (time)
    *time = RAZOZ_TIME;
}
