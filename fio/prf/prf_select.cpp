// Path-mode selectors: the UTF-16 request for a task in path mode 1, the
// 8-bit request otherwise.
#include "fio/ff/ff.h"
#include "fio/prf/prf_server.h"

namespace {
// Picks between the 8-bit and the UTF-16 form of a request for callers that hold paths as untyped
// pointers. Each selector asks wide() anew and then casts its path arguments with c8() or c16();
// the text itself is never converted, so it must already be in the encoding of the current mode.
// The mode is read in the calling task, before the request passes to the server task. Results and
// the remaining arguments go through unchanged.
bool wide() { return ff_get_code_mode() == FF_CODE_UTF16; }
const char *c8(const void *p) { return static_cast<const char *>(p); }
const uint16_t *c16(const void *p) { return static_cast<const uint16_t *>(p); }
}  // namespace

extern "C" {

// The mode string follows the path mode too: in UTF-16 mode m must point to 16-bit characters, so
// a plain "r" literal would be misread.
void *prf_sel_fopen(const void *p, const void *m)
{
  return wide() ? prf_req_w_fopen(c16(p), c16(m)) : prf_req_fopen(c8(p), c8(m));
}
int prf_sel_remove(const void *p) { return wide() ? prf_req_w_remove(c16(p)) : prf_req_remove(c8(p)); }
// One mode decides for both names, so an 8-bit name cannot be combined with a UTF-16 one.
int prf_sel_rename(const void *o, const void *n)
{
  return wide() ? prf_req_w_rename(c16(o), c16(n)) : prf_req_rename(c8(o), c8(n));
}
int prf_sel_move(const void *o, const void *n)
{
  return wide() ? prf_req_w_move(c16(o), c16(n)) : prf_req_move(c8(o), c8(n));
}
int prf_sel_mkdir(const void *p) { return wide() ? prf_req_w_mkdir(c16(p)) : prf_req_mkdir(c8(p)); }
int prf_sel_rmdir(const void *p) { return wide() ? prf_req_w_rmdir(c16(p)) : prf_req_rmdir(c8(p)); }
int prf_sel_chdir(const void *p) { return wide() ? prf_req_w_chdir(c16(p)) : prf_req_chdir(c8(p)); }
int prf_sel_fstat(const void *p, pf_stat_t *st)
{
  return wide() ? prf_req_w_fstat(c16(p), st) : prf_req_fstat(c8(p), st);
}
int prf_sel_chmod(const void *p, uint32_t a)
{
  return wide() ? prf_req_w_chmod(c16(p), a) : prf_req_chmod(c8(p), a);
}
int prf_sel_chdmod(const void *p, uint32_t a)
{
  return wide() ? prf_req_w_chdmod(c16(p), a) : prf_req_chdmod(c8(p), a);
}
int prf_sel_fsfirst(const void *pat, uint32_t mask, pf_dta_t *dta)
{
  return wide() ? prf_req_w_fsfirst(c16(pat), mask, dta) : prf_req_fsfirst(c8(pat), mask, dta);
}
// There is no path to cast, yet the two forms have separate request codes. The mode is looked up
// again on each step, so it should stay as it was at prf_sel_fsfirst for the whole search.
int prf_sel_fsnext(pf_dta_t *dta) { return wide() ? prf_req_w_fsnext(dta) : prf_req_fsnext(dta); }
// The mode selects the request code only, as the entry is named by dta. Both forms send just the
// low 8 bits of attr.
int prf_sel_chmod_entry(pf_dta_t *dta, uint32_t mask, uint32_t attr)
{
  return wide() ? prf_req_w_chmod_entry(dta, mask, attr) : prf_req_chmod_entry(dta, mask, attr);
}
int prf_sel_combine(const void *a, const void *b)
{
  return wide() ? prf_req_w_combine(c16(a), c16(b)) : prf_req_combine(c8(a), c8(b));
}
// Both paths are cast alike, while off is handed on as it is, with no scaling between the 8-bit
// and the UTF-16 form.
int prf_sel_divide(const void *p, const void *np, uint32_t off)
{
  return wide() ? prf_req_w_divide(c16(p), c16(np), off) : prf_req_divide(c8(p), c8(np), off);
}
int prf_sel_cinsert(const void *p, uint32_t pos, uint32_t n)
{
  return wide() ? prf_req_w_cinsert(c16(p), pos, n) : prf_req_cinsert(c8(p), pos, n);
}
int prf_sel_cdelete(const void *p, uint32_t pos, uint32_t n)
{
  return wide() ? prf_req_w_cdelete(c16(p), pos, n) : prf_req_cdelete(c8(p), pos, n);
}
// Directory and pattern must share one encoding; n is an address for the library and does not
// depend on the mode.
int prf_sel_cleandir(const void *dir, const void *pat, uint32_t mode, uint32_t *n)
{
  return wide() ? prf_req_w_cleandir(c16(dir), c16(pat), mode, n)
                : prf_req_cleandir(c8(dir), c8(pat), mode, n);
}
int prf_sel_deletedir(const void *p)
{
  return wide() ? prf_req_w_deletedir(c16(p)) : prf_req_deletedir(c8(p));
}
int prf_sel_set_dir_files_attr(const void *dir, const void *pat, uint32_t mask, uint32_t attr, uint32_t *n)
{
  return wide() ? prf_req_w_set_dir_files_attr(c16(dir), c16(pat), mask, attr, n)
                : prf_req_set_dir_files_attr(c8(dir), c8(pat), mask, attr, n);
}

}  // extern "C"
