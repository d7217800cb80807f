// The cluster plan both movie editors run. Each source is cut at every
// range's ends, from the back, down to its media data's start, so each
// range becomes a file of its own; each output's ranges are joined behind
// its head file, what no output keeps is removed and the outputs get their
// names. Every media byte keeps its offset within its cluster. The formats
// give what differs: where a source's media data lie, the files joined
// between ranges and the writes into an output once it is joined.
//
// An edit type E has nsrc, src[] (pointers with a name), nout, out[] (with
// name, nranges, range[] of src/from/to, file_size) and cs.
#pragma once

#include <stdint.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/edtmgr/edtmgr_journal.h"
#include "mw/mw_util.h"

constexpr uint32_t EDTCUT_MAX = 5;        // boundaries of one source's kept ranges, at most
constexpr uint32_t EDTCUT_NAME_LEN = 64;  // wide characters of a path, the terminator included

// One source's cuts and the files they give.
typedef struct edtcut_src {
  uint32_t n;
  uint32_t at[EDTCUT_MAX + 1];  // rising; the media data's start first
  uint16_t name[EDTCUT_MAX + 1][EDTCUT_NAME_LEN];
} edtcut_src_t;

// Where a source's media data lie: ranges stay within [media, end); a
// range ending at size needs no cut there.
typedef struct edtcut_bounds {
  uint32_t media, end, size;
} edtcut_bounds_t;

inline bool edtcut_exists(const uint16_t *path)
{
  ff_stat_t st{};
  return ff_fstat(path, &st) == 0;
}

inline uint32_t edtcut_round_up(uint32_t v, uint32_t cs) { return (v + cs - 1) / cs * cs; }

inline void edtcut_add(edtcut_src_t &c, uint32_t v)
{
  for (uint32_t i = 0; i < c.n; i++)
    if (c.at[i] == v)
      return;
  if (c.n <= EDTCUT_MAX)
    c.at[c.n++] = v;
}

// The cuts of every source, sorted, and their files named by `name(si, i,
// out)`. 0, or -1 (printed under `who`) for a range outside a source's
// media data or more than `max` cuts of one source.
template <class E, class Bounds, class Name>
int edtcut_collect(const E *e, edtcut_src_t *cut, uint32_t max, const char *who, Bounds bounds, Name name)
{
  for (uint32_t si = 0; si < e->nsrc; si++) {
    edtcut_src_t &c = cut[si];
    memset(&c, 0, sizeof c);
    edtcut_bounds_t b = bounds(si);
    edtcut_add(c, b.media);
    for (uint32_t oi = 0; oi < e->nout; oi++)
      for (uint32_t pi = 0; pi < e->out[oi].nranges; pi++) {
        const auto &p = e->out[oi].range[pi];
        if (p.src != si)
          continue;
        if (p.from >= p.to || p.from < b.media || p.to > b.end) {
          printk("%s: a range outside the media data", who);
          return -1;
        }
        edtcut_add(c, p.from);
        if (p.to < b.size)
          edtcut_add(c, p.to);
      }
    if (c.n > max) {
      printk("%s: too many cuts", who);
      return -1;
    }
    for (uint32_t i = 0; i < c.n; i++)
      for (uint32_t k = i + 1; k < c.n; k++)
        if (c.at[k] < c.at[i]) {
          uint32_t t = c.at[i];
          c.at[i] = c.at[k], c.at[k] = t;
        }
    for (uint32_t i = 0; i < c.n; i++)
      if (name(si, i, c.name[i]) != 0)
        return -1;
  }
  return 0;
}

// An output may not replace a file other than its own sources: -1 (printed)
// when its name exists and is none of them.
template <class E>
int edtcut_output_free(const E *e, uint32_t oi, const char *who)
{
  bool own = false;
  for (uint32_t si = 0; si < e->nsrc; si++)
    own = own || mw_wcsicmp(e->out[oi].name, e->src[si]->name) == 0;
  if (!own && edtcut_exists(e->out[oi].name)) {
    char n[EDTCUT_NAME_LEN * 3];
    printk("%s: the output %s exists", who, mw_wcs_to_str(n, e->out[oi].name));
    return -1;
  }
  return 0;
}

// Leftovers of an edit that never got as far as its journal: the cuts'
// files and the heads.
template <class E>
void edtcut_remove_leftovers(const E *e, const edtcut_src_t *cut, const uint16_t (*head)[EDTCUT_NAME_LEN])
{
  for (uint32_t si = 0; si < e->nsrc; si++)
    for (uint32_t i = 0; i < cut[si].n; i++)
      if (edtcut_exists(cut[si].name[i]))
        (void)ff_remove(cut[si].name[i]);
  for (uint32_t oi = 0; oi < e->nout; oi++)
    if (edtcut_exists(head[oi]))
      (void)ff_remove(head[oi]);
}

// Builds and runs the plan. `mid(oi, pi, &name)` answers the clusters of a
// file joined in front of range pi of output oi (0: none); `fix(oi, head)`
// adds the writes into the joined output and answers nonzero when the plan
// is full. 0, or -1: before any change (the undo journal takes the heads
// away) or when a step failed (the journal finishes the edit at the next
// start).
template <class E, class Mid, class Fix>
int edtcut_plan_run(edtjrnl_plan_t *plan, const E *e, const edtcut_src_t *cut,
                    const uint16_t (*head)[EDTCUT_NAME_LEN], const char *who, Mid mid, Fix fix)
{
  edtjrnl_init(plan);
  int bad = 0;
  for (uint32_t si = 0; si < e->nsrc; si++)
    for (uint32_t i = cut[si].n; i-- > 0;)
      bad |= edtjrnl_add(plan, EDTJRNL_DIVIDE, e->src[si]->name, cut[si].name[i], cut[si].at[i]);
  bool kept[4][EDTCUT_MAX + 1] = {};
  static_assert(sizeof e->src / sizeof e->src[0] <= 4, "kept marks too few sources");
  for (uint32_t oi = 0; oi < e->nout; oi++) {
    const auto &o = e->out[oi];
    const uint16_t *first = nullptr;
    uint64_t len = 0;
    for (uint32_t pi = 0; pi < o.nranges; pi++) {
      const auto &p = o.range[pi];
      const edtcut_src_t &c = cut[p.src];
      uint32_t k = 0;
      while (k < c.n && c.at[k] != p.from)
        k++;
      kept[p.src][k] = true;
      uint64_t range_len = p.from % e->cs + (p.to - p.from);
      const uint16_t *mid_name = nullptr;
      uint32_t mid_clusters = pi > 0 ? mid(oi, pi, &mid_name) : 0;
      if (mid_clusters) {
        len = edtcut_round_up(uint32_t(len), e->cs) + mid_clusters * e->cs;
        bad |= edtjrnl_add(plan, EDTJRNL_COMBINE, first, mid_name, uint32_t(len));
      }
      if (pi == 0) {
        first = c.name[k];
        len = range_len;
      } else {
        len = edtcut_round_up(uint32_t(len), e->cs) + range_len;
        bad |= edtjrnl_add(plan, EDTJRNL_COMBINE, first, c.name[k], uint32_t(len));
      }
    }
    bad |= edtjrnl_add(plan, EDTJRNL_COMBINE, head[oi], first, o.file_size);
    bad |= fix(oi, head[oi]);
  }
  for (uint32_t si = 0; si < e->nsrc; si++) {
    for (uint32_t i = 0; i < cut[si].n; i++)
      if (!kept[si][i])
        bad |= edtjrnl_add(plan, EDTJRNL_REMOVE, cut[si].name[i], nullptr, 0);
    bad |= edtjrnl_add(plan, EDTJRNL_REMOVE, e->src[si]->name, nullptr, 0);
  }
  for (uint32_t oi = 0; oi < e->nout; oi++)
    bad |= edtjrnl_add(plan, EDTJRNL_RENAME, head[oi], e->out[oi].name, 0);
  if (bad) {
    (void)edtjrnl_resume(e->src[0]->name[0]);
    return -1;
  }
  if (edtjrnl_run(plan) != 0) {
    printk("%s: the edit stopped; it is finished at the next start", who);
    return -1;
  }
  return 0;
}
