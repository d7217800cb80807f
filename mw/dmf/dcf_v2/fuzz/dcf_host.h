// Host stand-ins of the services the DCF files call, for the DCF fuzz
// target and benchmark (programs of their own, built without the firmware):
// the FAT library over a medium in memory or one the program reads, the file API
// over the library, the kernel calls as no-ops (one task), the middleware's
// strings and pools over the host. Include it in one source of a program.
#pragma once

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <vector>

#include "base/sector.h"
#include "fio/ff/ff.h"
#include "fio/scardmgr/scardmgr.h"
#include "mw/aops/aops.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/dmf/dcf_v2/dcf.h"
#include "mw/dmf/dcf_v2/dcf_internal.h"
#include "mw/mw.h"
#include "mw/mw_dmf.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "peripheral/rtc.h"
#include "platform/fat/pdm.h"
#include "platform/fat/pf.h"
#include "platform/kernel/itron.h"

namespace {

// 147456 sectors of 512 bytes, so 72 MiB. rd and wr refuse a request that runs past this count,
// and info reports it to the library.
uint32_t DISK_SECTORS = 72 * 2048;
std::vector<uint8_t> disk;                          // the start of the medium (behind it zeros)
bool (*read_image)(uint32_t sector, uint8_t *buf);  // or a medium the program reads
// Whole sectors keyed by sector number, laid over the image: a write never changes disk. It
// outlives a run, so a program that starts on a new medium has to clear it first.
std::map<uint32_t, std::vector<uint8_t>> beyond;    // sectors written

// The written copy has to be looked up first, or the library would read back old data after its
// own write. A read_image that returns false falls through to disk. A sector that disk covers only
// in part reads as zeros throughout: with 1000 bytes in disk, sector 0 comes from it and sector 1
// (bytes 512 to 1023) is all zeros.
void read_sector(uint32_t sector, uint8_t *buf)
{
  uint64_t off = uint64_t(sector) * SECTOR_SIZE;
  auto it = beyond.find(sector);
  if (it != beyond.end())
    memcpy(buf, it->second.data(), SECTOR_SIZE);
  else if (read_image && read_image(sector, buf))
    return;
  else if (off + SECTOR_SIZE <= disk.size())
    memcpy(buf, disk.data() + off, SECTOR_SIZE);
  else
    memset(buf, 0, SECTOR_SIZE);
}

int rd(pdm_disk_t *, uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done)
{
  // The sum is made in 64 bits, so a sector number near the top of the 32-bit range cannot wrap
  // round and pass the check. On refusal neither buf nor done is touched.
  if (uint64_t(sector) + count > DISK_SECTORS)
    return -1;
  for (uint32_t i = 0; i < count; i++)
    read_sector(sector + i, buf + i * SECTOR_SIZE);
  *done = count;
  return 0;
}

int wr(pdm_disk_t *, const uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done)
{
  if (uint64_t(sector) + count > DISK_SECTORS)
    return -1;
  for (uint32_t i = 0; i < count; i++)
    beyond[sector + i].assign(buf + i * SECTOR_SIZE, buf + (i + 1) * SECTOR_SIZE);
  *done = count;
  return 0;
}

int info(pdm_disk_t *, pdm_disk_info_t *i)
{
  i->total_sectors = DISK_SECTORS;
  i->bytes_per_sector = 512;
  return 0;
}

const pdm_disk_ops_t ops = {nullptr, nullptr, nullptr, nullptr, nullptr, rd, wr, info};
int init_disk(pdm_init_disk_t *out)
{
  out->ops = &ops;
  return 0;
}

// Brings up the disk manager and the FAT library, then attaches partition 0 as a drive. The volume
// itself is not mounted here: the caller still has to call pfl_mount, after pfl_format if the
// medium is blank.
bool mount()
{
  pdm_init_diskmanager(0, nullptr);
  pfl_init_prfile2(0, nullptr);
  static pdm_disk_t *dk;
  static pdm_part_t *pt;
  if (pdm_open_disk(init_disk, &dk) != 0 || pdm_open_partition(dk, 0, &pt) != 0)
    return false;
  pdm_disk_notify_media_insert(dk);
  static pf_drv_tbl_t tbl;
  // The table is static and still holds the state of the previous call, so it is cleared before
  // each attach.
  tbl = {};
  tbl.p_part = pt;
  pf_drv_tbl_t *list[] = {&tbl, nullptr};
  pfl_attach(list);
  return true;
}

bool print_on() { return getenv("DCF_FUZZ_PRINT") != nullptr; }

uint16_t *wid(const void *p) { return const_cast<uint16_t *>(static_cast<const uint16_t *>(p)); }

// Copies the library's find result into the outer fields. The library's size goes into the low
// half, so the high half is 0.
void fill(FF_DTA *d)
{
  d->time = d->lib.time;
  d->date = d->lib.date;
  d->size_lo = d->lib.size;
  d->size_hi = 0;
  d->attr = d->lib.attr;
  memcpy(d->short_name, d->lib.short_name_w, sizeof d->lib.short_name_w);
  memcpy(d->long_name, d->lib.long_name_w, sizeof d->lib.long_name_w);
}

}  // namespace

// ---- The services the DCF files call, over the FAT library and the host ---------------------

extern "C" {
int printk(const char *fmt, ...)
{
  if (print_on()) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
  }
  return 0;
}
void task_set_name(ID, const char *) {}
void kernel_call_site(const char *, int) {}
ER_ID(acre_mtx)(const T_CMTX *) { return 1; }
ER(del_mtx)(ID) { return E_OK; }
ER(loc_mtx)(ID) { return E_OK; }
ER(unl_mtx)(ID) { return E_OK; }
ER(get_tid)(ID *p) { return *p = 1, E_OK; }
ER(dly_tsk)(RELTIM) { return E_OK; }
// Hands out an ID but never runs the task's entry, which is why snd_mqueue has to run the requests
// itself.
ER_ID(acre_tsk)(const T_CTSK *) { return 2; }
int cre_mqueue(int) { return 1; }
uint32_t posted;  // the last request not run at once
bool run_requests = true;
// With run_requests set, the handler runs inside the sender's call and is finished when this
// returns. Otherwise only the newest code is kept, and a second send overwrites the first. The
// other two values are dropped in both cases.
int snd_mqueue(int, uint32_t code, uint32_t, uint32_t)
{
  if (run_requests)
    dcf_refresh_handle(code);  // the request runs at once
  else
    posted = code;
  return 0;
}
int rcv_mqueue(int, uint32_t *, uint32_t *, uint32_t *) { return -1; }

// The block is zeroed, and size 0 still gets one byte, so null can only mean that memory ran out.
// The second pointer is left unset: mw_mpl_rel needs the one stored in aligned.
int mw_mpl_get(int, void **aligned, void **, uint32_t size)
{
  *aligned = calloc(1, size ? size : 1);
  return *aligned ? 0 : -1;
}
int mw_mpl_rel(int, void *p)
{
  free(p);
  return 0;
}
uint32_t mw_wcslen(const uint16_t *s)
{
  uint32_t n = 0;
  while (s[n])
    n++;
  return n;
}
uint16_t *mw_wcscpy(uint16_t *d, const uint16_t *s)
{
  uint16_t *r = d;
  while ((*d++ = *s++) != 0) {
  }
  return r;
}
// Writes the terminator after up to n units, so d needs room for n + 1: "ABCDE" with n = 3 fills
// four units. Nothing is padded.
uint16_t *mw_wcsncpy(uint16_t *d, const uint16_t *s, uint32_t n)
{
  uint32_t i = 0;
  for (; i < n && s[i]; i++)
    d[i] = s[i];
  d[i] = 0;
  return d;
}
uint16_t *mw_wcscat(uint16_t *d, const uint16_t *s)
{
  mw_wcscpy(d + mw_wcslen(d), s);
  return d;
}
// The loop ends before the terminator is compared, so a search for 0 gives null.
uint16_t *mw_wcschr(const uint16_t *s, uint16_t c)
{
  for (; *s; s++)
    if (*s == c)
      return wid(s);
  return nullptr;
}
uint16_t *mw_wcsrchr(const uint16_t *s, uint16_t c)
{
  const uint16_t *r = nullptr;
  for (; *s; s++)
    if (*s == c)
      r = s;
  return wid(r);
}
int mw_wcscmp(const uint16_t *a, const uint16_t *b)
{
  for (; *a && *a == *b; a++, b++) {
  }
  return *a == *b ? 0 : *a < *b ? -1 : 1;
}
// Takes 0x20 off every unit above 'Z': 'a' (0x61) becomes 'A' (0x41). A nonzero unit never folds
// to 0, so the comparisons below cannot run past the end of the shorter string.
static uint16_t fold(uint16_t c) { return c > 'Z' ? uint16_t(c - 0x20) : c; }
int mw_wcsicmp2(const uint16_t *a, const uint16_t *b)
{
  for (; *a && fold(*a) == fold(*b); a++, b++) {
  }
  return fold(*a) == fold(*b) ? 0 : fold(*a) < fold(*b) ? -1 : 1;
}
int mw_wcsnicmp(const uint16_t *a, const uint16_t *b, uint32_t n)
{
  for (uint32_t i = 0; i < n; i++) {
    if (fold(a[i]) != fold(b[i]))
      return fold(a[i]) < fold(b[i]) ? -1 : 1;
    if (a[i] == 0)
      return 0;
  }
  return 0;
}
// Appends the number padded with zeros to width and returns the new length; a negative number
// leaves dst as it was.
int mw_wcscat_num(uint16_t *dst, int32_t number, int width)
{
  char t[16];
  if (number < 0)
    return -1;
  int n = snprintf(t, sizeof t, "%0*d", width, int(number));
  // A number too long for width keeps its last digits: 1234 with width 3 gives "234", and 7 gives
  // "007". Width 0 keeps them all.
  const char *p = width > 0 && n > width ? t + n - width : t;
  uint32_t at = mw_wcslen(dst);
  while (*p)
    dst[at++] = uint16_t(*p++);
  dst[at] = 0;
  return int(at);
}
char *mw_wcs_to_str(char *dst, const uint16_t *src)
{
  char *r = dst;
  // Only the low byte of each unit is kept, and the test is on that byte, so a unit such as 0x0100
  // ends the string.
  while ((*dst++ = char(*src++)) != 0) {
  }
  return r;
}
int mw_call_event_cb(uint32_t) { return 0; }
int VXP_system_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  if (cmd == MW_SYS_GET_ACTIVE_SLOT)
    return 0;
  // The string addresses arrive as 32-bit values, so the program must run where its pointers fit
  // in them.
  if (cmd == MW_SYS_WCSICMP)
    return mw_wcsicmp2(reinterpret_cast<const uint16_t *>(uintptr_t(p1)),
                       reinterpret_cast<const uint16_t *>(uintptr_t(p2)));
  return -1;
}
int32_t mw_get_free_space(int) { return 100000; }
int mw_async_op_request(uint32_t, uint32_t, uint32_t) { return 0; }
int VXP_dmf_del_dir(int32_t, int32_t) { return 0; }
int scardmgr_get_status(int, scardmgr_status_t *st)
{
  memset(st, 0, sizeof *st);
  st->present = 1;
  st->part_type = 6;
  return 0;
}
// A fixed clock, so a run does not depend on the host's time.
int __rtc_get_time(rtc_time_t *t)
{
  memset(t, 0, sizeof *t);
  t->year = 2026, t->month = 5, t->day = 10;
  return 0;
}
int ff_set_code_mode(int) { return 0; }

ff_file_t *ff_fopen(const void *path, const void *mode)
{
  pf_file_t *p = pfl_w_fopen(static_cast<const uint16_t *>(path), static_cast<const uint16_t *>(mode));
  if (p == nullptr)
    return nullptr;
  auto *f = static_cast<ff_file_t *>(calloc(1, sizeof(ff_file_t)));
  f->pf = p;
  f->fs_type = FF_FS_FAT;
  return f;
}
int ff_fclose(ff_file_t *f)
{
  if (f == nullptr)
    return 0;
  // The wrapper is freed whatever the library returns, so f must not be used again even after an
  // error.
  int rc = pfl_fclose(f->pf);
  free(f);
  return rc;
}
uint32_t ff_fread(void *b, uint32_t s, uint32_t n, ff_file_t *f) { return f ? pfl_fread(b, s, n, f->pf) : 0; }
uint32_t ff_fwrite(const void *b, uint32_t s, uint32_t n, ff_file_t *f)
{
  return f ? pfl_fwrite(b, s, n, f->pf) : 0;
}
int ff_fseek(ff_file_t *f, int32_t o, int w) { return f ? pfl_fseek(f->pf, o, w) : -1; }
// The fields are copied even when the library call fails, so they count only if 0 is returned.
int ff_fstat(const void *p, ff_stat_t *st)
{
  memset(st, 0, sizeof *st);
  int rc = pfl_w_fstat(static_cast<const uint16_t *>(p), &st->lib);
  st->size_lo = st->lib.fstfz;
  st->attr = st->lib.fstat;
  memcpy(st->fstact, st->lib.fstact, sizeof st->fstact);
  return rc == 0 ? 0 : -1;
}
int ff_remove(const void *p) { return pfl_w_remove(static_cast<const uint16_t *>(p)); }
int ff_rename(const void *a, const void *b)
{
  return pfl_w_rename(static_cast<const uint16_t *>(a), static_cast<const uint16_t *>(b));
}
int ff_move(const void *a, const void *b)
{
  return pfl_w_move(static_cast<const uint16_t *>(a), static_cast<const uint16_t *>(b));
}
int ff_set_file_mode(const void *p, uint32_t a) { return pfl_w_chmod(static_cast<const uint16_t *>(p), a); }
int ff_set_dir_mode(const void *p, uint32_t a) { return pfl_w_chdmod(static_cast<const uint16_t *>(p), a); }
int ff_findfirst(const void *pat, uint32_t mask, FF_DTA *d)
{
  int rc = pfl_w_fsfirst(static_cast<const uint16_t *>(pat), mask, &d->lib);
  if (rc == 0)
    fill(d);
  return rc == 0 ? 0 : -1;
}
// The search goes on from the state in d->lib, so it needs the same FF_DTA that ff_findfirst
// filled. At the end of the list the outer fields still hold the last entry.
int ff_findnext(FF_DTA *d)
{
  int rc = pfl_w_fsnext(&d->lib);
  if (rc == 0)
    fill(d);
  return rc == 0 ? 0 : -1;
}
int ff_mkdir(const void *p) { return pfl_w_mkdir(static_cast<const uint16_t *>(p)); }
int ff_mkdir_reserved(const void *p, uint32_t, uint32_t) { return ff_mkdir(p); }
int ff_rmdir(const void *p) { return pfl_w_rmdir(static_cast<const uint16_t *>(p)); }
int ff_cleandir(const void *d, const void *p, uint32_t m, uint32_t *n)
{
  return pfl_w_cleandir(static_cast<const uint16_t *>(d), static_cast<const uint16_t *>(p), m, n);
}
int ff_getdev(int letter, ff_devinf_t *dev)
{
  int rc = pfl_getdev(letter, &dev->lib);
  dev->bps = dev->lib.bps;
  dev->spc = dev->lib.spc;
  return rc;
}
int ff_format(int letter, const char *param) { return pfl_format(letter, param); }
int ff_copy(const void *, const void *) { return -1; }
int ff_chmod(FF_DTA *, uint32_t, uint32_t) { return -1; }
}
