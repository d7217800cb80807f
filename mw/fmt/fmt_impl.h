// What every format implementation's start does: refuse a second start,
// make its mutex, take its zeroed instance block from the heap; and what
// the simple muxers share: a free instance, the movie file opened for
// writing, the file-name check.
#pragma once

#include <stdint.h>

#include "comsvc/print/printk.h"
#include "mw/fmt/fmt_context.h"

// 0 with *mutex and *block set; -1, printed as "VEXA <name> was inited
// before", "VEXA <name> can't create mutex" or alloc_msg, with nothing held.
int fmt_impl_start(bool started, const char *name, const char *alloc_msg, uint32_t bytes, int16_t *mutex,
                   void **block);

// The first instance not in use, marked in use with its index; nullptr,
// printed as "VEXA <name> has too many instances", when all are.
template <typename T>
T *fmt_impl_take(T *instances, uint32_t count, const char *name)
{
  for (uint32_t i = 0; i < count; i++) {
    if (!instances[i].in_use) {
      instances[i].index = uint16_t(i);
      instances[i].in_use = 1;
      return &instances[i];
    }
  }
  printk("VEXA %s has too many instances", name);
  return nullptr;
}

// Opens the context's file for writing through its stream; the name (ASCII,
// '?' for other characters) goes to name[0..64) for the caller's messages.
// -1, printed as "<who>(): p_strio_new->open(<name>) fail.", when it cannot.
int fmt_impl_open_for_write(ctx_format_t *c, const char *who, char (&name)[64]);

// Whether the last part of a path has an extension.
bool fmt_impl_name_has_ext(const uint16_t *name);
