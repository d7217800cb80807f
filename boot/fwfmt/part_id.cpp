// Names of the partition ids.
#include "boot/fwfmt/part_id.h"

extern "C" {

// Looks a partition id up in a table ordered by id; 13, negative and other unknown ids give null.
const char *flpart_name(int id)
{
  static const char *const names[] = {"bst", "ptb", "bld", "pba", "pri", "bak", "rmd",
                                      "rom", "dsp", "raw", "stg", "prf", "cal"};
  if (id >= 0 && id < int(sizeof(names) / sizeof(names[0])))
    return names[id];
  return id == FLPART_ALL ? "all" : nullptr;
}

}  // extern "C"
