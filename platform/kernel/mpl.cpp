// Variable-size memory pools: first fit over the pool's own area. Every
// block starts with an 8-byte header {size including the header, tag}; the
// tag is derived from the header's address and says whether the block is
// in use, which lets a release check its pointer. Free blocks are linked in
// address order through their first payload word and merge with free
// neighbours when released. Waiting tasks are served in queue order: the
// first waiter that does not fit stops the serving.
#include <stdlib.h>

#include "platform/kernel/kernel_internal.h"

namespace kern {

struct MplHdr {
  UW size;
  UW tag;
  MplHdr *next;  // free blocks only (first payload word)
};

namespace {

constexpr UW HDR = 8;
constexpr UW ALIGN = 8;
constexpr UW MIN_BLOCK = 16;
constexpr UW TAG_USED = 0x6d706c55u;
constexpr UW TAG_FREE = 0x6d706c46u;

Mpl mpls[TMAX_MPLID];

UW tag_of(const MplHdr *h, UW kind) { return (UW)(uintptr_t)h ^ kind; }

UW round_up(UW n) { return (n + ALIGN - 1) & ~(ALIGN - 1); }

// First fit; the block is cut from the front of the free block found.
VP mpl_alloc(Mpl *p, UINT size)
{
  if (size == 0 || size > (UW)(p->limit - p->base))
    return nullptr;
  UW need = round_up(size) + HDR;
  for (MplHdr **link = &p->free; *link; link = &(*link)->next) {
    MplHdr *b = *link;
    if (b->size < need)
      continue;
    if (b->size - need >= MIN_BLOCK) {
      MplHdr *rest = reinterpret_cast<MplHdr *>(reinterpret_cast<uint8_t *>(b) + need);
      rest->size = b->size - need;
      rest->tag = tag_of(rest, TAG_FREE);
      rest->next = b->next;
      *link = rest;
      b->size = need;
    } else {
      *link = b->next;
    }
    b->tag = tag_of(b, TAG_USED);
    return reinterpret_cast<uint8_t *>(b) + HDR;
  }
  return nullptr;
}

// The header of a block in use of the pool, or null.
MplHdr *used_block(Mpl *p, VP blk)
{
  uint8_t *u = static_cast<uint8_t *>(blk);
  if (u < p->base + HDR || u >= p->limit || (uintptr_t)(u - p->base) % ALIGN != 0)
    return nullptr;
  MplHdr *h = reinterpret_cast<MplHdr *>(u - HDR);
  if (h->tag != tag_of(h, TAG_USED) || h->size < MIN_BLOCK || h->size > (UW)(p->limit - u) + HDR)
    return nullptr;
  return h;
}

void mpl_free(Mpl *p, MplHdr *h)
{
  MplHdr *prev = nullptr;
  MplHdr *next = p->free;
  while (next && next < h) {
    prev = next;
    next = next->next;
  }
  h->tag = tag_of(h, TAG_FREE);
  if (next && reinterpret_cast<uint8_t *>(h) + h->size == reinterpret_cast<uint8_t *>(next)) {
    h->size += next->size;
    next = next->next;
  }
  h->next = next;
  if (prev && reinterpret_cast<uint8_t *>(prev) + prev->size == reinterpret_cast<uint8_t *>(h)) {
    prev->size += h->size;
    prev->next = h->next;
  } else if (prev) {
    prev->next = h;
  } else {
    p->free = h;
  }
}

ER mpl_create(ID id, const T_CMPL *pk)
{
  Mpl *p = obj_slot(mpls, id);
  if (!p)
    return E_ID;
  if (!pk)
    return E_PAR;
  if (pk->mplatr & ~TA_TPRI)
    return E_RSATR;
  if (pk->mplsz == 0 || pk->mplsz > 0x7fffffffu)
    return E_PAR;
  if (p->exists)
    return E_OBJ;
  void *own = nullptr;
  uint8_t *area = static_cast<uint8_t *>(pk->mpl);
  if (!area) {
    own = malloc(pk->mplsz);
    if (!own)
      return E_NOMEM;
    area = static_cast<uint8_t *>(own);
  }
  uintptr_t b = ((uintptr_t)area + ALIGN - 1) & ~(uintptr_t)(ALIGN - 1);
  uintptr_t l = ((uintptr_t)area + pk->mplsz) & ~(uintptr_t)(ALIGN - 1);
  if (l < b + MIN_BLOCK) {
    free(own);
    return E_PAR;
  }
  p->exists = true;
  p->atr = pk->mplatr;
  p->area = pk->mpl ? pk->mpl : own;
  p->areasz = pk->mplsz;
  p->base = reinterpret_cast<uint8_t *>(b);
  p->limit = reinterpret_cast<uint8_t *>(l);
  p->own = own;
  p->free = reinterpret_cast<MplHdr *>(p->base);
  p->free->size = (UW)(l - b);
  p->free->tag = tag_of(p->free, TAG_FREE);
  p->free->next = nullptr;
  waitq_init(&p->wq, p->atr & TA_TPRI);
  return E_OK;
}

}  // namespace

void mpl_serve(Mpl *p)
{
  while (Tcb *t = waitq_first(&p->wq)) {
    VP b = mpl_alloc(p, t->w.mpl.size);
    if (!b)
      break;
    t->w.mpl.blk = b;
    wait_release(t, E_OK);
  }
}

void mpl_reset()
{
  for (Mpl &p : mpls) {
    free(p.own);
    p.own = nullptr;
    p.exists = false;
  }
}

}  // namespace kern

using namespace kern;

ER cre_mpl(ID mplid, const T_CMPL *pk_cmpl)
{
  return svc_call(svc_enter(SVC_TASK), [&] { return mpl_create(mplid, pk_cmpl); });
}

ER_ID acre_mpl(const T_CMPL *pk_cmpl) { return obj_acre(mpls, mpl_create, pk_cmpl); }

ER del_mpl(ID mplid)
{
  return svc_obj(svc_enter(SVC_TASK), mpls, mplid, [&](Mpl *p) {
    p->exists = false;
    waitq_release_all(&p->wq, E_DLT);
    free(p->own);
    p->own = nullptr;
    return E_OK;
  });
}

ER tget_mpl(ID mplid, UINT blksz, VP *p_blk, TMO tmout)
{
  return svc_obj(svc_enter_wait(tmout), mpls, mplid, [&](Mpl *p) {
    // A size the whole pool could never hold would wait for ever.
    if (!p_blk || blksz == 0 || blksz > (UW)(p->limit - p->base) - HDR)
      return E_PAR;
    if (VP b = mpl_alloc(p, blksz)) {
      *p_blk = b;
      return E_OK;
    }
    if (tmout == TMO_POL)
      return E_TMOUT;
    Tcb *t = g_current;
    t->w.mpl.size = blksz;
    t->w.mpl.pool = p;
    ER e = wait_block(&p->wq, TTW_MPL, mplid, tmout);
    if (e == E_OK)
      *p_blk = t->w.mpl.blk;
    return e;
  });
}

ER get_mpl(ID mplid, UINT blksz, VP *p_blk) { return tget_mpl(mplid, blksz, p_blk, TMO_FEVR); }

ER pget_mpl(ID mplid, UINT blksz, VP *p_blk) { return tget_mpl(mplid, blksz, p_blk, TMO_POL); }

ER rel_mpl(ID mplid, VP blk)
{
  return svc_obj(svc_enter(SVC_TASK), mpls, mplid, [&](Mpl *p) {
    MplHdr *h = used_block(p, blk);
    if (!h)
      return E_PAR;
    mpl_free(p, h);
    mpl_serve(p);
    return E_OK;
  });
}

ER ref_mpl(ID mplid, T_RMPL *pk_rmpl)
{
  return svc_obj(svc_enter(SVC_ANY), mpls, mplid, [&](Mpl *p) {
    if (!pk_rmpl)
      return E_PAR;
    SIZE total = 0;
    UINT largest = 0;
    for (MplHdr *h = p->free; h; h = h->next) {
      total += h->size - HDR;
      if (h->size - HDR > largest)
        largest = h->size - HDR;
    }
    pk_rmpl->wtskid = waitq_first_id(&p->wq);
    pk_rmpl->fmplsz = total;
    pk_rmpl->fblksz = largest;
    return E_OK;
  });
}

ER kernel_mpl_holes(ID mplid, void (*fn)(void *arg, VP start, SIZE size), void *arg)
{
  Mpl *p;
  ER e = obj_get(mpls, mplid, &p);
  if (e != E_OK)
    return e;
  for (MplHdr *h = p->free; h; h = h->next)
    if (fn)
      fn(arg, h, h->size);
  return E_OK;
}

ER kernel_mpl_area(ID mplid, VP *start, SIZE *size)
{
  Mpl *p;
  ER e = obj_get(mpls, mplid, &p);
  if (e != E_OK)
    return e;
  if (start)
    *start = p->area;
  if (size)
    *size = p->areasz;
  return E_OK;
}
