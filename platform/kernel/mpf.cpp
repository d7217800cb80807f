// Fixed-size memory pools. The free blocks are kept on a stack of block
// indexes outside the pool area, so that a release can be checked (a
// pointer that is no block of the pool, or a block already free, is E_PAR).
#include <stdlib.h>
#include <string.h>

#include "platform/kernel/kernel_internal.h"

namespace kern {

namespace {

struct Mpf {
  bool exists;
  ATR atr;
  UINT blkcnt;
  UINT blksz;  // rounded up to 4
  uint8_t *area;
  void *own;      // area the kernel allocated
  UINT *freestk;  // free block indexes; the top is handed out next
  UINT nfree;
  uint8_t *used;  // one byte per block
  WaitQ wq;
};

Mpf mpfs[TMAX_MPFID];

void mpf_free_memory(Mpf *p)
{
  free(p->own);
  free(p->freestk);
  free(p->used);
  p->own = nullptr;
  p->freestk = nullptr;
  p->used = nullptr;
}

ER mpf_create(ID id, const T_CMPF *pk)
{
  Mpf *p = obj_slot(mpfs, id);
  if (!p)
    return E_ID;
  if (!pk)
    return E_PAR;
  if (pk->mpfatr & ~TA_TPRI)
    return E_RSATR;
  if (pk->blkcnt == 0 || pk->blksz == 0 || pk->blksz > 0x7ffffff0u)
    return E_PAR;
  UINT blksz = (pk->blksz + 3u) & ~3u;
  if ((uint64_t)blksz * pk->blkcnt > 0x7fffffffu)
    return E_PAR;
  if (p->exists)
    return E_OBJ;
  Mpf n = {};
  n.area = static_cast<uint8_t *>(pk->mpf);
  if (!n.area) {
    n.own = malloc((size_t)blksz * pk->blkcnt);
    n.area = static_cast<uint8_t *>(n.own);
  }
  n.freestk = static_cast<UINT *>(malloc(sizeof(UINT) * pk->blkcnt));
  n.used = static_cast<uint8_t *>(calloc(pk->blkcnt, 1));
  if (!n.area || !n.freestk || !n.used) {
    mpf_free_memory(&n);
    return E_NOMEM;
  }
  for (UINT i = 0; i < pk->blkcnt; i++)
    n.freestk[i] = pk->blkcnt - 1 - i;  // block 0 first
  n.exists = true;
  n.atr = pk->mpfatr;
  n.blkcnt = pk->blkcnt;
  n.blksz = blksz;
  n.nfree = pk->blkcnt;
  *p = n;
  waitq_init(&p->wq, p->atr & TA_TPRI);
  return E_OK;
}

VP mpf_take(Mpf *p)
{
  if (p->nfree == 0)
    return nullptr;
  UINT i = p->freestk[--p->nfree];
  p->used[i] = 1;
  return p->area + (size_t)i * p->blksz;
}

}  // namespace

void mpf_reset()
{
  for (Mpf &p : mpfs) {
    mpf_free_memory(&p);
    p.exists = false;
  }
}

}  // namespace kern

using namespace kern;

ER cre_mpf(ID mpfid, const T_CMPF *pk_cmpf)
{
  return svc_call(svc_enter(SVC_TASK), [&] { return mpf_create(mpfid, pk_cmpf); });
}

ER_ID acre_mpf(const T_CMPF *pk_cmpf) { return obj_acre(mpfs, mpf_create, pk_cmpf); }

ER del_mpf(ID mpfid)
{
  return svc_obj(svc_enter(SVC_TASK), mpfs, mpfid, [&](Mpf *p) {
    p->exists = false;
    waitq_release_all(&p->wq, E_DLT);
    mpf_free_memory(p);
    return E_OK;
  });
}

ER tget_mpf(ID mpfid, VP *p_blk, TMO tmout)
{
  return svc_obj(svc_enter_wait(tmout), mpfs, mpfid, [&](Mpf *p) {
    if (!p_blk)
      return E_PAR;
    if (VP b = mpf_take(p)) {
      *p_blk = b;
      return E_OK;
    }
    if (tmout == TMO_POL)
      return E_TMOUT;
    Tcb *t = g_current;
    ER e = wait_block(&p->wq, TTW_MPF, mpfid, tmout);
    if (e == E_OK)
      *p_blk = t->w.blk;
    return e;
  });
}

ER get_mpf(ID mpfid, VP *p_blk) { return tget_mpf(mpfid, p_blk, TMO_FEVR); }

ER pget_mpf(ID mpfid, VP *p_blk) { return tget_mpf(mpfid, p_blk, TMO_POL); }

ER rel_mpf(ID mpfid, VP blk)
{
  return svc_obj(svc_enter(SVC_TASK), mpfs, mpfid, [&](Mpf *p) {
    uint8_t *b = static_cast<uint8_t *>(blk);
    if (b < p->area || b >= p->area + (size_t)p->blksz * p->blkcnt)
      return E_PAR;
    size_t off = (size_t)(b - p->area);
    UINT i = (UINT)(off / p->blksz);
    if (off % p->blksz != 0 || !p->used[i])
      return E_PAR;
    if (Tcb *t = waitq_first(&p->wq)) {
      t->w.blk = blk;  // the block goes straight to the first waiter
      wait_release(t, E_OK);
    } else {
      p->used[i] = 0;
      p->freestk[p->nfree++] = i;
    }
    return E_OK;
  });
}

ER ref_mpf(ID mpfid, T_RMPF *pk_rmpf)
{
  return svc_obj(svc_enter(SVC_ANY), mpfs, mpfid, [&](Mpf *p) {
    if (!pk_rmpf)
      return E_PAR;
    pk_rmpf->wtskid = waitq_first_id(&p->wq);
    pk_rmpf->fblkcnt = p->nfree;
    return E_OK;
  });
}
