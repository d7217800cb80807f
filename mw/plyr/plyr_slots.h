// The four instance slots of a pipe type whose records carry an instance
// head `hdr` and a `self` pointer: taking a free slot, finding an instance,
// and handing the FLOW CTRL and DeMux tasks' codes to its tables.
#pragma once

#include <stddef.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/plyr/plyr.h"

// Takes the first free slot for a new instance of `player`, its record
// cleared and its head set up; the slot's index, or -1 (printed with the
// type's init name) when all are taken or the head cannot be made.
template <typename R, size_t N>
int plyr_slot_take(R (&records)[N], R *(&slots)[N], const char *init_name, int32_t player,
                   const plyr_pipe_ops_t *pipe, const plyr_demux_ops_t *demux)
{
  size_t i = 0;
  while (i < N && slots[i] != nullptr)
    i++;
  if (i == N) {
    printk("%s(): max pipe num exercising", init_name);
    return -1;
  }
  R *r = &records[i];
  memset(r, 0, sizeof *r);
  r->self = r;
  if (plyr_inst_hdr_init(&r->hdr, player, pipe, demux, r) != 0)
    return -1;
  slots[i] = r;
  return int(i);
}

template <typename R, size_t N>
R *plyr_slot_inst(R *(&slots)[N], int32_t i)
{
  return i >= 0 && size_t(i) < N ? slots[i] : nullptr;
}

// The pipe-type table's flow and demux entries of instance i.
template <typename R, R *(*Inst)(int32_t)>
int plyr_slot_flow(uint32_t code, int32_t param, int32_t i)
{
  R *r = Inst(i);
  return r ? r->hdr.pipe->flow(code, param, r) : -1;
}

template <typename R, R *(*Inst)(int32_t)>
int plyr_slot_demux(uint32_t code, int32_t param, int32_t i)
{
  R *r = Inst(i);
  return r ? r->hdr.demux->handler(code, param, r) : -1;
}
