// Request functions: one per request code. Each fills a record on its own
// stack, hands it to the server and returns the library's result (-1 when
// the request could not be made).
#include "fio/prf/prf_server.h"

namespace {

// Turns file-system calls into prf_req_t records that the server task executes. A wrapper names
// its arguments in args, call() copies them into a record and blocks in prf_server_call, and the
// result comes back as an int, as a file pointer through as() or as an item count through count().
// The slot an argument takes is a contract with the server's switch, which reads it from the same
// slot and casts it back to its type. Pointers travel as 32-bit words and their targets are not
// copied, so the library works directly on the caller's strings and buffers.
uint32_t w(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// Operands of one request; whatever a wrapper does not name stays 0 or null. Designated
// initialisers must follow the order of declaration, so moving a field here breaks the wrappers'
// lists.
struct args {
  uint32_t drive = 0, val_a = 0, val_b = 0;
  const void *a = nullptr, *b = nullptr, *c = nullptr;
};

// Blocks until the server has run the request, so the record and anything the pointers refer to
// may live on the caller's stack. The tid field is not set here, because prf_server_call fills it
// in.
int32_t call(uint32_t code, const args &x)
{
  prf_req_t r;
  r.code = code;
  r.drive = x.drive;
  r.val_a = x.val_a;
  r.val_b = x.val_b;
  r.ptr_a = w(x.a);
  r.ptr_b = w(x.b);
  r.ptr_c = w(x.c);
  r.spare[0] = r.spare[1] = 0;
  r.result = -1;
  if (prf_server_call(&r) != 0)
    return -1;
  return r.result;
}

// Two values give a null pointer: -1, when the request was not made, and 0, a null from the
// library passed on by the server. Other values go through uint32_t first, so an address such as
// 0x80001000 is not sign-extended where pointers are wider than 32 bits.
template <typename T>
T *as(int32_t v)
{
  return v == -1 ? nullptr : reinterpret_cast<T *>(uintptr_t(uint32_t(v)));
}
// A request that could not be made gives -1, which becomes 0 items here instead of 4294967295.
// Counts up to 0x7fffffff come through unchanged.
uint32_t count(int32_t v) { return v < 0 ? 0 : uint32_t(v); }
// Keeps the low 8 bits, the part the server's letter() reads: 'C' stays 0x43, and -1 becomes 0xff.
uint32_t drv(int d) { return uint32_t(d) & 0xff; }

}  // namespace

extern "C" {

// Sends a record the caller has filled in; only the code is set here. After a served request the
// whole record has been copied back, so its other fields can be read as well as the result. A
// return of -1 can mean either an unserved request or a library result of -1.
int prf_req_raw(uint32_t code, prf_req_t *req)
{
  req->code = code;
  if (prf_server_call(req) != 0)
    return -1;
  return req->result;
}

pf_file_t *prf_req_fopen(const char *p, const char *m)
{
  return as<pf_file_t>(call(PRF_FOPEN, {.a = p, .b = m}));
}
pf_file_t *prf_req_w_fopen(const uint16_t *p, const uint16_t *m)
{
  return as<pf_file_t>(call(PRF_W_FOPEN, {.a = p, .b = m}));
}
int prf_req_fclose(pf_file_t *fp) { return call(PRF_FCLOSE, {.a = fp}); }
// The buffer takes the first pointer slot and the handle the second, as in fwrite, while the other
// handle requests put the handle first. The library fills buf directly, from the server task.
uint32_t prf_req_fread(void *buf, uint32_t size, uint32_t n, pf_file_t *fp)
{
  return count(call(PRF_FREAD, {.val_a = size, .val_b = n, .a = buf, .b = fp}));
}
uint32_t prf_req_fwrite(const void *buf, uint32_t size, uint32_t n, pf_file_t *fp)
{
  return count(call(PRF_FWRITE, {.val_a = size, .val_b = n, .a = buf, .b = fp}));
}
// A negative offset survives the trip through the unsigned slot: -4 travels as 0xfffffffc and the
// server casts it back to int32_t.
int prf_req_fseek(pf_file_t *fp, int32_t off, int origin)
{
  return call(PRF_FSEEK, {.val_a = uint32_t(off), .val_b = uint32_t(origin), .a = fp});
}
int prf_req_remove(const char *p) { return call(PRF_REMOVE, {.a = p}); }
int prf_req_w_remove(const uint16_t *p) { return call(PRF_W_REMOVE, {.a = p}); }
int prf_req_rename(const char *o, const char *n) { return call(PRF_RENAME, {.a = o, .b = n}); }
int prf_req_w_rename(const uint16_t *o, const uint16_t *n) { return call(PRF_W_RENAME, {.a = o, .b = n}); }
int prf_req_mkdir(const char *p) { return call(PRF_MKDIR, {.a = p}); }
int prf_req_w_mkdir(const uint16_t *p) { return call(PRF_W_MKDIR, {.a = p}); }
int prf_req_rmdir(const char *p) { return call(PRF_RMDIR, {.a = p}); }
int prf_req_w_rmdir(const uint16_t *p) { return call(PRF_W_RMDIR, {.a = p}); }
int prf_req_chdir(const char *p) { return call(PRF_CHDIR, {.a = p}); }
int prf_req_w_chdir(const uint16_t *p) { return call(PRF_W_CHDIR, {.a = p}); }
int prf_req_fstat(const char *p, pf_stat_t *st) { return call(PRF_FSTAT, {.a = p, .b = st}); }
int prf_req_w_fstat(const uint16_t *p, pf_stat_t *st) { return call(PRF_W_FSTAT, {.a = p, .b = st}); }
int prf_req_chmod(const char *p, uint32_t attr) { return call(PRF_CHMOD, {.val_a = attr, .a = p}); }
int prf_req_w_chmod(const uint16_t *p, uint32_t attr) { return call(PRF_W_CHMOD, {.val_a = attr, .a = p}); }
int prf_req_mount(int d) { return call(PRF_MOUNT, {.drive = drv(d)}); }
int prf_req_format(int d, const char *param) { return call(PRF_FORMAT, {.drive = drv(d), .a = param}); }
int prf_req_set_cache_mode(int d, uint32_t mode)
{
  return call(PRF_SET_CACHE_MODE, {.drive = drv(d), .val_a = mode});
}
int prf_req_feof(pf_file_t *fp) { return call(PRF_FEOF, {.a = fp}); }
// Needs no operands, so the record goes out with all of them 0. It is a request like the others:
// -1 is also what comes back when the server could not be called.
int pf_errnum(void) { return call(PRF_ERRNUM, {}); }
int pf_getdev(int d, pf_dev_inf_t *dev) { return call(PRF_GETDEV, {.drive = drv(d), .a = dev}); }
int prf_req_setvol(int d, const char *label) { return call(PRF_SETVOL, {.drive = drv(d), .a = label}); }
int prf_req_getvol(int d, pf_vol_t *vol) { return call(PRF_GETVOL, {.drive = drv(d), .a = vol}); }
int prf_req_chdmod(const char *p, uint32_t attr) { return call(PRF_CHDMOD, {.val_a = attr, .a = p}); }
int prf_req_w_chdmod(const uint16_t *p, uint32_t attr) { return call(PRF_W_CHDMOD, {.val_a = attr, .a = p}); }
// The address of the caller's list pointer is passed, not the list, so the server hands the
// library a pf_drv_tbl_t ** again.
int pf_attach(pf_drv_tbl_t **list) { return call(PRF_ATTACH, {.a = list}); }
int prf_req_fsfirst(const char *pat, uint32_t mask, pf_dta_t *dta)
{
  return call(PRF_FSFIRST, {.val_a = mask, .a = pat, .b = dta});
}
int prf_req_w_fsfirst(const uint16_t *pat, uint32_t mask, pf_dta_t *dta)
{
  return call(PRF_W_FSFIRST, {.val_a = mask, .a = pat, .b = dta});
}
int prf_req_fsnext(pf_dta_t *dta) { return call(PRF_FSNEXT, {.a = dta}); }
int prf_req_w_fsnext(pf_dta_t *dta) { return call(PRF_W_FSNEXT, {.a = dta}); }
int pf_setupfsi(int d, uint32_t mode) { return call(PRF_SETUPFSI, {.drive = drv(d), .val_a = mode}); }
int pf_fsetclstlink(pf_file_t *fp, uint32_t mode, void *buf)
{
  return call(PRF_FSETCLSTLINK, {.val_a = mode, .a = fp, .b = buf});
}
int prf_req_sync(int d, uint32_t mode) { return call(PRF_SYNC, {.drive = drv(d), .val_a = mode}); }
int prf_req_fsync(pf_file_t *fp) { return call(PRF_FSYNC, {.a = fp}); }
// The drive slot carries the attribute here, not a drive, and the server reads it from there. Only
// its low 8 bits are sent: an attr of 0x120 arrives as 0x20. The mask keeps its full 32 bits.
int prf_req_chmod_entry(pf_dta_t *dta, uint32_t mask, uint32_t attr)
{
  return call(PRF_CHMOD_ENTRY, {.drive = attr & 0xff, .val_a = mask, .a = dta});
}
// Uses the drive slot for the attribute in the same way as the 8-bit form, so the two must be
// changed together with both of the server's cases.
int prf_req_w_chmod_entry(pf_dta_t *dta, uint32_t mask, uint32_t attr)
{
  return call(PRF_W_CHMOD_ENTRY, {.drive = attr & 0xff, .val_a = mask, .a = dta});
}
int pf_unmount(int d, uint32_t mode) { return call(PRF_UNMOUNT, {.drive = drv(d), .val_a = mode}); }
int prf_req_combine(const char *a, const char *b) { return call(PRF_COMBINE, {.a = a, .b = b}); }
int prf_req_w_combine(const uint16_t *a, const uint16_t *b) { return call(PRF_W_COMBINE, {.a = a, .b = b}); }
int pf_detach(int d) { return call(PRF_DETACH, {.drive = drv(d)}); }
// The offset travels by value in val_a, after the two paths in the library's parameter order but
// in the first value slot.
int prf_req_divide(const char *p, const char *np, uint32_t off)
{
  return call(PRF_DIVIDE, {.val_a = off, .a = p, .b = np});
}
int prf_req_w_divide(const uint16_t *p, const uint16_t *np, uint32_t off)
{
  return call(PRF_W_DIVIDE, {.val_a = off, .a = p, .b = np});
}
int prf_req_move(const char *o, const char *n) { return call(PRF_MOVE, {.a = o, .b = n}); }
int prf_req_w_move(const uint16_t *o, const uint16_t *n) { return call(PRF_W_MOVE, {.a = o, .b = n}); }
// Position goes in val_a and count in val_b, the same for insertion and deletion; swapping them
// would still compile, since both are uint32_t.
int prf_req_cinsert(const char *p, uint32_t pos, uint32_t n)
{
  return call(PRF_CINSERT, {.val_a = pos, .val_b = n, .a = p});
}
int prf_req_w_cinsert(const uint16_t *p, uint32_t pos, uint32_t n)
{
  return call(PRF_W_CINSERT, {.val_a = pos, .val_b = n, .a = p});
}
int prf_req_cdelete(const char *p, uint32_t pos, uint32_t n)
{
  return call(PRF_CDELETE, {.val_a = pos, .val_b = n, .a = p});
}
int prf_req_w_cdelete(const uint16_t *p, uint32_t pos, uint32_t n)
{
  return call(PRF_W_CDELETE, {.val_a = pos, .val_b = n, .a = p});
}
int prf_req_set_volcfg(int d, const pf_volcfg_t *cfg)
{
  return call(PRF_SET_VOLCFG, {.drive = drv(d), .a = cfg});
}
int prf_req_get_volcfg(int d, pf_volcfg_t *cfg) { return call(PRF_GET_VOLCFG, {.drive = drv(d), .a = cfg}); }
// One of the few requests to use the third pointer slot: n goes there as an address that the
// server passes to the library as a uint32_t pointer.
int prf_req_cleandir(const char *dir, const char *pat, uint32_t mode, uint32_t *n)
{
  return call(PRF_CLEANDIR, {.val_a = mode, .a = dir, .b = pat, .c = n});
}
int prf_req_w_cleandir(const uint16_t *dir, const uint16_t *pat, uint32_t mode, uint32_t *n)
{
  return call(PRF_W_CLEANDIR, {.val_a = mode, .a = dir, .b = pat, .c = n});
}
int prf_req_deletedir(const char *p) { return call(PRF_DELETEDIR, {.a = p}); }
int prf_req_w_deletedir(const uint16_t *p) { return call(PRF_W_DELETEDIR, {.a = p}); }
// Unlike fseek, the position is passed by address, so *pos is read in the server task while the
// caller waits.
int prf_req_fsetpos(pf_file_t *fp, const uint32_t *pos) { return call(PRF_FSETPOS, {.a = fp, .b = pos}); }
// Fills both value slots and all three pointer slots. The attribute goes in val_b at full width
// here, not in the drive slot as for prf_req_chmod_entry.
int prf_req_set_dir_files_attr(const char *dir, const char *pat, uint32_t mask, uint32_t attr, uint32_t *n)
{
  return call(PRF_SET_DIR_FILES_ATTR, {.val_a = mask, .val_b = attr, .a = dir, .b = pat, .c = n});
}
int prf_req_w_set_dir_files_attr(const uint16_t *dir, const uint16_t *pat, uint32_t mask, uint32_t attr,
                                 uint32_t *n)
{
  return call(PRF_W_SET_DIR_FILES_ATTR, {.val_a = mask, .val_b = attr, .a = dir, .b = pat, .c = n});
}

}  // extern "C"
