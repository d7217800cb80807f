// File API: path, directory and drive operations, copy, move and format.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff_internal.h"
#include "fio/romfs/romfs.h"

namespace ff {
namespace {

// Validates a path argument and finds its drive (*letter) and the drive's
// type: the type, or the result to return (-2 bad argument, -1 no drive).
int path_type(const void *p, int *letter)
{
  // The null test comes first because sat reads through the pointer. An empty path is refused with
  // the same code as a null one.
  if (!p || !sat(p, 0))
    return FF_ERR_PARAM;
  int t = type_of(p, letter);
  return t < 0 ? FF_ERR_NO_DRIVE : t;
}

// Validates a path argument and finds its drive's type: 1 (FAT) or the
// result to return (-2 bad argument, -1 no drive, -5 other types).
int fat_path(const void *p)
{
  int letter;
  int t = path_type(p, &letter);
  // The codes of path_type are already results for the caller, so they pass through unchanged.
  if (t < 0)
    return t;
  // The answer is a literal 1, and callers test for t != 1 to hand back any other value as their
  // own result.
  if (t == FF_FS_FAT)
    return 1;
  return t == FF_FS_ROMFS ? -1 : FF_ERR_FS_TYPE;  // the ROMFS writes nothing
}

// The ROMFS fills the names in 8 bits; a UTF-16 task gets them widened.
void widen_names(FF_DTA *d)
{
  // Each name field is 514 bytes, room for 256 UTF-16 characters and a terminator.
  uint8_t *names[] = {d->short_name, d->long_name};
  for (uint8_t *n : names) {
    uint8_t tmp[257];
    // The name doubles in length inside its own buffer, so it is first copied aside; widening in
    // place would overwrite characters not read yet. The bytes 41 42 00 become 41 00 42 00 00 00.
    // The extra byte of tmp ends a name that fills all 256.
    memcpy(tmp, n, 256);
    tmp[256] = 0;
    memset(n, 0, 514);
    for (int i = 0; i < 256 && tmp[i]; i++)
      put_le16(n + 2 * i, tmp[i]);
  }
}

// Picks the one of the library's two name forms that fits the calling task. The field is cleared
// first and the copy stops short of its end, at 256 characters or 513 bytes, so the result is
// terminated even when the name is cut.
void copy_name(uint8_t *dst, const char *n8, const uint16_t *n16)
{
  memset(dst, 0, 514);
  if (wide()) {
    int i = 0;
    for (; n16[i] && i < 256; i++)
      memcpy(dst + 2 * i, &n16[i], 2);
  } else {
    strncpy(reinterpret_cast<char *>(dst), n8, 513);
  }
}

// Fills the general fields from the library's record in d->lib, which has to be current. The
// record itself stays in place, because ff_findnext and ff_chmod hand it back to the library.
void normalise(FF_DTA *d)
{
  d->time = d->lib.time;
  d->date = d->lib.date;
  d->size_lo = d->lib.size;
  d->size_hi = 0;
  d->attr = d->lib.attr;
  copy_name(d->short_name, d->lib.short_name, d->lib.short_name_w);
  copy_name(d->long_name, d->lib.long_name, d->lib.long_name_w);
}

// The entry a search step of a drive of the given type found: the ROMFS's
// names widened for a UTF-16 task, the library's record copied out.
int found(FF_DTA *d, int type, int rc)
{
  // A failed or finished search leaves here before the record is converted.
  if (rc != 0)
    return rc;
  if (type != FF_FS_ROMFS)
    normalise(d);
  else if (wide())
    widen_names(d);
  return 0;
}

// The drive letter counterpart of fat_path, with the same results: 1 for a FAT drive, -1 for the
// ROMFS, otherwise an error code. The letter is checked first, so an unknown one gives the
// no-drive error and not the wrong-type error.
int drive_letter_arg(int letter)
{
  int i = drive_to_index(letter);
  if (i < 0)
    return FF_ERR_NO_DRIVE;
  int t = ff_get_drive_type(letter);
  if (t == FF_FS_FAT)
    return 1;
  return t == FF_FS_ROMFS ? -1 : FF_ERR_FS_TYPE;
}

// The drive of a volume query: FF_FS_ROMFS with the volume's information
// in *vi, FF_FS_FAT, or the result to return.
int volume_of(int letter, romfs_volinfo_t *vi)
{
  // The ROMFS has to be handled before drive_letter_arg, which would turn it into -1. *vi is meant
  // to be read only when FF_FS_ROMFS comes back.
  if (ff_get_drive_type(letter) == FF_FS_ROMFS)
    return romfs_get_volume_info(drive_to_index(letter), vi) == 0 ? FF_FS_ROMFS : -1;
  int t = drive_letter_arg(letter);
  return t == 1 ? FF_FS_FAT : t;
}

// The first n characters of src, terminated, into dst (n below its size).
void sprefix(void *dst, const void *src, int n)
{
  // Counts characters, not bytes, so the same loop serves both path forms. It writes n + 1
  // characters including the terminator.
  for (int i = 0; i < n; i++)
    sput(dst, i, sat(src, i));
  sput(dst, n, 0);
}

// Hands rc back unchanged, so that a failing step can record the error and set its result in one
// statement.
int lib_err_class(int rc)
{
  // Remembers the library's error number of a failed step for the shell.
  ff_set_last_error(FF_ERRCLASS_FAT, pf_errnum());
  return rc;
}

// Copies one file; -1 on any failure (the last error is set).
int copy_one(const void *src, const void *dst, uint8_t *buf, uint32_t bufsz)
{
  // The mode string has to be in the same form as the path, so a UTF-16 task passes a UTF-16 "r".
  ff_file_t *in = ff_fopen(src, wide() ? static_cast<const void *>(u"r") : "r");
  if (!in)
    return lib_err_class(-1);
  ff_file_t *out = ff_fopen(dst, wide() ? static_cast<const void *>(u"w") : "w");
  if (!out) {
    ff_fclose(in);
    return lib_err_class(-1);
  }
  int rc = 0;
  for (;;) {
    uint32_t n = ff_fread(buf, 1, bufsz, in);
    if (n == 0) {
      // Reading nothing is the normal end only at the end of the file. If the end flag is not set
      // and the position is still below the file size, the read failed and the copy is incomplete.
      if (!ff_feof(in) && in->pf && in->pf->fpos < in->pf->fsize)
        rc = lib_err_class(-1);  // a read that stopped short of the end
      break;
    }
    uint32_t w = ff_fwrite(buf, 1, n, out);
    if (w != n) {
      rc = lib_err_class(-1);  // a short write is a failed copy
      break;
    }
  }
  // The drive number is needed for the sync below and is taken while the file is still open.
  int drive = out->drive;
  // A failed close also fails the copy, but it does not replace the error recorded for an earlier
  // failure.
  if (ff_fclose(out) != 0 && rc == 0)
    rc = lib_err_class(-1);
  ff_fclose(in);
  // ff_set_cache_mode passes this mode to the server as 0, so the sync it stands for is requested
  // here, after both files are closed.
  if (st.cache_mode == FF_CACHE_FLUSH_ON_CLOSE)
    prf_req_sync(index_to_drive(drive), 1);
  return rc;
}

}  // namespace
}  // namespace ff

using namespace ff;

extern "C" {

int ff_fstat(const void *p, ff_stat_t *s)
{
  if (!s)
    return FF_ERR_PARAM;
  int letter;
  // A null or empty path skips this branch and is refused by fat_path below. The ROMFS fills *s by
  // itself and takes the path in 8 bits.
  if (p && sat(p, 0) && type_of(p, &letter) == FF_FS_ROMFS)
    return romfs_fs_stat(path8(p).c_str(), s);
  int t = fat_path(p);
  if (t != 1)
    return t;
  memset(s, 0, sizeof(*s));
  int rc = prf_sel_fstat(p, &s->lib);
  // The general fields are copied only on success; after a failure fs_type is still zero from the
  // clearing above.
  if (rc == 0) {
    s->fs_type = FF_FS_FAT;
    s->size_lo = s->lib.fstfz;
    memcpy(s->fstact, s->lib.fstact, sizeof(s->fstact));
    s->attr = s->lib.fstat;
  }
  return rc;
}

// This is the pattern of the simple path calls: fat_path either allows the call with 1 or supplies
// the result, and the server's result is returned as it is.
int ff_remove(const void *p)
{
  int t = fat_path(p);
  return t != 1 ? t : prf_sel_remove(p);
}

// The drive is judged by the old path alone; the new name only has to be non-empty.
int ff_rename(const void *o, const void *n)
{
  if (!n || !sat(n, 0))
    return FF_ERR_PARAM;
  int t = fat_path(o);
  return t != 1 ? t : prf_sel_rename(o, n);
}

int ff_move(const void *o, const void *n)
{
  if (!n || !sat(n, 0))
    return FF_ERR_PARAM;
  int t = fat_path(o);
  return t != 1 ? t : prf_sel_move(o, n);
}

int ff_set_file_mode(const void *p, uint32_t a)
{
  int t = fat_path(p);
  return t != 1 ? t : prf_sel_chmod(p, a);
}

int ff_set_dir_mode(const void *p, uint32_t a)
{
  int t = fat_path(p);
  return t != 1 ? t : prf_sel_chdmod(p, a);
}

// Works on an entry filled by ff_findfirst or ff_findnext, since it relies on fs_type and the
// library record kept there. A ROMFS entry gives FF_ERR_PARAM here, unlike the path calls, which
// return -1.
int ff_chmod(FF_DTA *d, uint32_t mask, uint32_t attr)
{
  if (!d)
    return FF_ERR_PARAM;
  if (d->fs_type != FF_FS_FAT)
    return d->fs_type == FF_FS_ROMFS ? FF_ERR_PARAM : FF_ERR_FS_TYPE;
  int rc = prf_sel_chmod_entry(&d->lib, mask, attr);
  // Brings the general fields in line with the library's record after the call.
  normalise(d);
  return rc;
}

int ff_cinsert(const void *p, uint32_t pos, uint32_t n)
{
  int t = fat_path(p);
  return t != 1 ? t : prf_sel_cinsert(p, pos, n);
}

int ff_cdelete(const void *p, uint32_t pos, uint32_t n)
{
  int t = fat_path(p);
  return t != 1 ? t : prf_sel_cdelete(p, pos, n);
}

int ff_divide(const void *p, const void *np, uint32_t off)
{
  if (!np || !sat(np, 0))
    return FF_ERR_PARAM;
  int t = fat_path(p);
  return t != 1 ? t : prf_sel_divide(p, np, off);
}

int ff_combine(const void *p, const void *p2)
{
  if (!p2 || !sat(p2, 0))
    return FF_ERR_PARAM;
  int t = fat_path(p);
  return t != 1 ? t : prf_sel_combine(p, p2);
}

int ff_findfirst(const void *pattern, uint32_t mask, FF_DTA *d)
{
  if (!d)
    return FF_ERR_PARAM;
  int letter;
  int t = path_type(pattern, &letter);
  if (t < 0)
    return t;
  // Clearing has to come before fs_type is set. ff_findnext gets no path and relies on that field
  // to choose the file system that goes on with the search.
  memset(d, 0, sizeof(*d));
  d->fs_type = uint32_t(t);
  if (t == FF_FS_ROMFS)
    return found(d, t, romfs_fs_findfirst(path8(pattern).c_str(), mask, d));
  if (t != FF_FS_FAT)
    return FF_ERR_FS_TYPE;
  return found(d, t, prf_sel_fsfirst(pattern, mask, &d->lib));
}

int ff_findnext(FF_DTA *d)
{
  if (!d)
    return FF_ERR_PARAM;
  if (d->fs_type == FF_FS_ROMFS)
    return found(d, FF_FS_ROMFS, romfs_fs_findnext(d));
  if (d->fs_type != FF_FS_FAT)
    return FF_ERR_FS_TYPE;
  return found(d, FF_FS_FAT, prf_sel_fsnext(&d->lib));
}

int ff_mkdir(const void *p)
{
  int t = fat_path(p);
  return t != 1 ? t : prf_sel_mkdir(p);
}

int ff_mkdir_reserved(const void *p, uint32_t entries, uint32_t name_len)
{
  int t = fat_path(p);
  if (t != 1)
    return t;
  int rc = prf_sel_mkdir(p);
  if (rc != 0)
    return rc;
  // The cluster size is needed to turn entries into clusters, and a value of zero would divide by
  // zero below.
  pf_dev_inf_t dev;
  if (pf_getdev(ff_get_drive_letter(p), &dev) != 0 || dev.spc == 0)
    return -1;
  // An entry takes 32 bytes, plus in a UTF-16 task the name at two bytes a character, rounded up
  // to 16. A name_len of 10 gives 20, rounded to 32, so 64 bytes an entry; 100 entries are 6400
  // bytes, 13 sectors, and with 8 sectors a cluster 2 clusters.
  uint32_t per = wide() ? 32 + ((2 * name_len + 15) & ~15u) : 32;
  uint32_t bytes = entries * per;
  uint32_t sectors = (bytes + 511) / 512;
  uint32_t clusters = (sectors + dev.spc - 1) / dev.spc;
  // With no entries to reserve, the plain directory made above is the whole result.
  if (clusters == 0)
    return 0;
  return prf_sel_cinsert(p, 0, clusters);
}

int ff_rmdir(const void *p)
{
  int t = fat_path(p);
  return t != 1 ? t : prf_sel_rmdir(p);
}

int ff_cleandir(const void *dir, const void *pattern, uint32_t mode, uint32_t *count)
{
  if (!pattern || !sat(pattern, 0))
    return FF_ERR_PARAM;
  int t = fat_path(dir);
  return t != 1 ? t : prf_sel_cleandir(dir, pattern, mode, count);
}

int ff_deletedir(const void *p)
{
  int t = fat_path(p);
  return t != 1 ? t : prf_sel_deletedir(p);
}

int ff_set_dir_files_mode(const void *p, const void *pattern, uint32_t mask, uint32_t attr, uint32_t *count)
{
  if (!pattern || !sat(pattern, 0))
    return FF_ERR_PARAM;
  int t = fat_path(p);
  return t != 1 ? t : prf_sel_set_dir_files_attr(p, pattern, mask, attr, count);
}

int ff_chdir(const void *p)
{
  int letter;
  int t = path_type(p, &letter);
  if (t < 0)
    return t;
  if (t == FF_FS_ROMFS)
    return romfs_fs_chdir(path8(p).c_str());
  if (t != FF_FS_FAT)
    return FF_ERR_FS_TYPE;
  uint8_t nd[512];
  // The limit is in characters: 512 for an 8-bit task, 256 for a UTF-16 one.
  int max = int(sizeof(nd)) / csize();
  int rc;
  if (has_drive(p)) {
    // The library changes first. If it refuses the path, the remembered drive and directory stay
    // as they were.
    rc = prf_sel_chdir(p);
    if (rc != 0)
      return rc;
    ff_set_cur_drive(drive_to_index(letter));
    if (!scopy(nd, max, p))
      return -1;
  } else {
    // A path without a drive is appended to the remembered directory, and the library gets the
    // full path.
    ff_get_cur_dir(nd);
    if (!sappend(nd, max, p))
      return -1;
    rc = prf_sel_chdir(nd);
    if (rc != 0)
      return rc;
  }
  if (!wide() && strcmp(static_cast<const char *>(p), "..") == 0) {
    // Drop "..", then the component before it, keeping its backslash.
    int n = slen(nd);
    // Traced with "A:\ONE\TWO\..": cut goes from 13 to 11, steps over the backslash to 10, then
    // stops at 7, leaving "A:\ONE\". With "A:\.." it runs down to 0, and the limit of 3 keeps the
    // root "A:\".
    int cut = n;
    while (cut > 0 && sat(nd, cut - 1) != '\\')
      cut--;
    if (cut > 0)
      cut--;
    while (cut > 0 && sat(nd, cut - 1) != '\\')
      cut--;
    if (cut >= 3)
      sput(nd, cut, 0);
    else
      sput(nd, 3, 0);
  }
  return ff_set_cur_dir(nd) == 0 ? 0 : -1;
}

int ff_getdev(int letter, ff_devinf_t *dev)
{
  if (!dev)
    return FF_ERR_PARAM;
  romfs_volinfo_t vi;
  int t = volume_of(letter, &vi);
  // volume_of mixes types and error codes in one value, so anything but the two known types is
  // returned as the result.
  if (t != FF_FS_ROMFS && t != FF_FS_FAT)
    return t;
  memset(dev, 0, sizeof(*dev));
  if (t == FF_FS_ROMFS) {
    dev->fs_type = FF_FS_ROMFS;
    // The ROMFS is presented as a volume with one unit per cluster and no free clusters.
    dev->cls = vi.total;
    dev->ecl = 0;
    dev->bps = vi.unit;
    dev->spc = 1;
    return 0;
  }
  int rc = pf_getdev(letter, &dev->lib);
  if (rc == 0) {
    dev->fs_type = FF_FS_FAT;
    dev->cls = dev->lib.cls;
    dev->ecl = dev->lib.ecl;
    dev->bps = dev->lib.bps;
    dev->spc = dev->lib.spc;
  }
  return rc;
}

int ff_getvol(int letter, ff_vol_t *vol)
{
  if (!vol)
    return FF_ERR_PARAM;
  romfs_volinfo_t vi;
  int t = volume_of(letter, &vi);
  if (t != FF_FS_ROMFS && t != FF_FS_FAT)
    return t;
  memset(vol, 0, sizeof(*vol));
  if (t == FF_FS_ROMFS) {
    vol->fs_type = FF_FS_ROMFS;
    // One byte less than the field is copied, so the cleared last byte terminates the label.
    memcpy(vol->label, vi.label, sizeof(vol->label) - 1);
    vol->has_label = 1;
    return 0;
  }
  int rc = prf_req_getvol(letter, &vol->lib);
  if (rc == 0) {
    vol->fs_type = FF_FS_FAT;
    memcpy(vol->label, vol->lib.label, sizeof(vol->label));
    vol->has_label = vol->lib.has_label;
    vol->attr = vol->lib.attr;
    vol->num_fats = vol->lib.num_fats;
  }
  return rc;
}

int ff_setvol(int letter, const void *label)
{
  if (!label || !sat(label, 0))
    return FF_ERR_PARAM;
  int t = drive_letter_arg(letter);
  if (t != 1)
    return t;
  char l8[12];
  int n = slen(label);
  // A label has at most 11 characters, which with the terminator fill l8 exactly. The loop below
  // runs to i == n to copy that terminator too.
  if (n > 11)
    return FF_ERR_PARAM;
  for (int i = 0; i <= n; i++)
    l8[i] = char(sat(label, i) > 0xff ? '_' : sat(label, i));
  return prf_req_setvol(letter, l8);
}

int ff_sync_drive(int letter, uint32_t mode)
{
  int t = drive_letter_arg(letter);
  return t != 1 ? t : prf_req_sync(letter, mode);
}

int ff_set_cache_mode(int letter, uint32_t mode)
{
  int t = drive_letter_arg(letter);
  if (t != 1)
    return t;
  // The remembered mode is one value for all drives, read by copy_one after each file. The server
  // is not told about flush on close and gets 0 for it.
  st.cache_mode = mode;
  return prf_req_set_cache_mode(letter, mode == FF_CACHE_FLUSH_ON_CLOSE ? 0 : mode);
}

int ff_format(int letter, const char *param)
{
  // The options are checked before anything touches the medium.
  if (!param || strlen(param) >= 128)
    return FF_ERR_PARAM;
  // strtok_r cuts the string it works on, so the options are searched in a copy; the length check
  // above makes it fit.
  char words[128];
  strcpy(words, param);
  bool udf = false;
  for (char *save = nullptr, *w = strtok_r(words, ",", &save); w; w = strtok_r(nullptr, ",", &save))
    if (!strcmp(w, "udf") || !strcmp(w, "UDF"))
      udf = true;
  if (udf) {
    printk("UDF is not suppport, do nothing");
    return 0;
  }
  int drive = drive_to_index(letter);
  if (drive < 0)
    return FF_ERR_NO_DRIVE;
  // Write test of sector 1; what it held is put back, so a format refused
  // further down leaves the medium as it was.
  void *a1, *r1, *a2, *r2, *a3, *r3;
  // The three buffers hold the test pattern, the sector read back and the original content. Each
  // failed allocation gives back the ones before it.
  if (get_align_buf(&a1, &r1, 512, 32, 1) != 0)
    return -1;
  if (get_align_buf(&a2, &r2, 512, 32, 1) != 0) {
    rel_align_buf(r1, 1);
    return -1;
  }
  if (get_align_buf(&a3, &r3, 512, 32, 1) != 0) {
    rel_align_buf(r1, 1);
    rel_align_buf(r2, 1);
    return -1;
  }
  int rc = -1;
  uint8_t *pat = static_cast<uint8_t *>(a1);
  uint32_t x = 0x12345678u ^ uint32_t(drive);
  for (int i = 0; i < 512; i++) {
    // The byte is taken from bits 16 to 23 because the low bits of such a generator repeat after a
    // few steps. The drive number in the seed gives each drive its own pattern.
    x = x * 1103515245u + 12345u;
    pat[i] = uint8_t(x >> 16);
  }
  // The original sector must be read before anything is written. If that fails, there is nothing
  // to put back and the medium is not touched.
  if (st.glue.read_sectors && st.glue.write_sectors && st.glue.read_sectors(drive, a3, 1, 1) == 0) {
    if (st.glue.write_sectors(drive, a1, 1, 1) == 0 && st.glue.read_sectors(drive, a2, 1, 1) == 0 &&
        memcmp(a1, a2, 512) == 0)
      rc = 0;
    // Sector 1 holds the test pattern until it is put back: a failed
    // write-back is a failed format, not a medium silently changed.
    if (st.glue.write_sectors(drive, a3, 1, 1) != 0) {
      printk("ERR: ff_format: cannot put sector 1 of drive %c back", letter);
      rc = -1;
    }
  }
  rel_align_buf(r1, 1);
  rel_align_buf(r2, 1);
  rel_align_buf(r3, 1);
  if (rc != 0)
    return -1;
  // Passes the caller's string, since the copy in words has been cut at its commas.
  return st.glue.format_drive ? st.glue.format_drive(letter, param) : -1;
}

// ---- Composite operations ------------------------------------------------------------------
int ff_copy(const void *src, const void *dst)
{
  // Copies one file, or every match of a wildcard, stopping at the first failure; files copied
  // before it remain.
  if (!src || !dst || !sat(src, 0) || !sat(dst, 0))
    return FF_ERR_PARAM;
  void *buf = nullptr, *sname = nullptr, *dname = nullptr;
  const uint32_t BUF = 128 * 1024;
  if (pget_mpl(HEAP_MPL_ID, BUF, &buf) != E_OK)
    return -1;
  if (pget_mpl(HEAP_MPL_ID, 512, &sname) != E_OK) {
    rel_mpl(HEAP_MPL_ID, buf);
    return -1;
  }
  if (pget_mpl(HEAP_MPL_ID, 512, &dname) != E_OK) {
    rel_mpl(HEAP_MPL_ID, buf);
    rel_mpl(HEAP_MPL_ID, sname);
    return -1;
  }
  void *dm = nullptr;
  // If this allocation fails, rc starts as -1, the loop is skipped and the common clean-up below
  // releases the rest.
  FF_DTA *d = pget_mpl(HEAP_MPL_ID, sizeof(FF_DTA), &dm) == E_OK ? static_cast<FF_DTA *>(dm) : nullptr;
  int rc = d ? ff_findfirst(src, 0x7f, d) : -1;
  int max = 512 / csize();
  bool wild = find_wildcard(src) >= 0;
  // The search returns bare names, so the source's folder has to be put in front again. For
  // "A:\MUSIC\*.MP3" this is 9, the length of "A:\MUSIC\".
  int src_dir = name_offset(src);
  int copied = 0;
  while (rc == 0) {
    // Directories and volume labels are passed over. A source naming just a directory therefore
    // ends with copied at 0 and fails.
    if (!(d->attr & (PF_ATTR_DIR | PF_ATTR_VOLUME))) {
      // Source: its directory and the name found (long name, else short name).
      const void *name = (wide() ? reinterpret_cast<const uint16_t *>(d->long_name)[0] : d->long_name[0])
                             ? static_cast<const void *>(d->long_name)
                             : static_cast<const void *>(d->short_name);
      if (src_dir >= max) {  // the source's folder alone fills the name buffer
        rc = -1;
        break;
      }
      sprefix(sname, src, src_dir);
      if (!sappend(sname, max, name)) {
        rc = -1;
        break;
      }
      // Destination.
      int dl = slen(dst);
      // "." and ".." name a folder, so the found name is added behind them; any other destination
      // of a single copy is taken as the full file name.
      bool dot = (dl == 1 && sat(dst, 0) == '.') || (dl == 2 && sat(dst, 0) == '.' && sat(dst, 1) == '.');
      bool ok;
      if (!wild && !dot) {
        ok = scopy(dname, max, dst);
      } else if (!wild) {
        ok = scopy(dname, max, dst) && sappend8(dname, max, "\\") && sappend(dname, max, name);
      } else {
        // For a wildcard copy, whatever follows the last backslash is dropped: "B:\BACK\*.*" gives
        // "B:\BACK\", and so a folder needs its closing backslash. A destination without any
        // backslash is taken as the folder and gets one.
        int cut = name_offset(dst);
        if (cut >= max) {
          ok = false;
        } else if (cut > 0) {
          sprefix(dname, dst, cut);
          ok = true;
        } else {
          ok = scopy(dname, max, dst) && sappend8(dname, max, "\\");
        }
        ok = ok && sappend(dname, max, name);
      }
      if (!ok || copy_one(sname, dname, static_cast<uint8_t *>(buf), BUF) != 0) {
        rc = -1;
        break;
      }
      copied++;
    }
    if (!wild)
      break;
    // Running out of matches is the normal end, so rc stays 0.
    if (ff_findnext(d) != 0)
      break;
  }
  if (rc == 0 && copied == 0)
    rc = -1;  // nothing that could be copied
  if (d)
    rel_mpl(HEAP_MPL_ID, d);
  rel_mpl(HEAP_MPL_ID, buf);
  rel_mpl(HEAP_MPL_ID, sname);
  rel_mpl(HEAP_MPL_ID, dname);
  if (rc != 0) {
    int cls, code;
    ff_get_last_error(&cls, &code);
    // An error class already recorded, such as the library's, is kept because it says more;
    // otherwise rc is recorded as an error of this layer.
    ff_set_last_error(cls ? cls : FF_ERRCLASS_FF, cls ? code : rc);
  }
  return rc;
}

int ff_remove_matching(const void *pattern)
{
  if (!pattern || !sat(pattern, 0))
    return FF_ERR_PARAM;
  // 519 characters and a terminator are 520, or 1040 bytes in UTF-16, exactly the path buffer. The
  // folder part therefore fits without a further check.
  if (slen(pattern) > 519)
    return FF_ERR_PARAM;
  void *dm = nullptr;
  if (pget_mpl(HEAP_MPL_ID, sizeof(FF_DTA), &dm) != E_OK)
    return -1;
  FF_DTA *d = static_cast<FF_DTA *>(dm);
  uint8_t path[1040];
  int max = int(sizeof(path)) / csize();
  int dir = name_offset(pattern);
  int rc = 0;
  // A removed entry does not disturb the search: it goes on behind it.
  for (int r = ff_findfirst(pattern, 0x7f, d); r == 0; r = ff_findnext(d)) {
    if (d->attr & (PF_ATTR_DIR | PF_ATTR_VOLUME))
      continue;
    sprefix(path, pattern, dir);
    const void *name = d->long_name;
    // One entry that cannot be removed does not stop the others; the failure is kept in rc for the
    // end.
    if (!sappend(path, max, name) || ff_remove(path) != 0)
      rc = -1;
  }
  rel_mpl(HEAP_MPL_ID, d);
  if (rc != 0)
    ff_set_last_error(FF_ERRCLASS_FF, -1);
  return rc;
}

int ff_mv(const void *src, const void *dst)
{
  int rc;
  if (!src || !dst || !sat(src, 0) || !sat(dst, 0)) {
    rc = -1;
  } else if (find_wildcard(dst) >= 0) {
    rc = -1;
  } else if (find_wildcard(src) >= 0 || name_offset(dst) > 0 || has_drive(dst) || sat(dst, 0) == '.') {
    // A wildcard source, or a destination with a folder, a drive or a leading dot, is moved by
    // copying. The sources are removed only after the whole copy succeeded, so a failed copy loses
    // nothing.
    rc = ff_copy(src, dst);
    if (rc == 0)
      rc = ff_remove_matching(src);
  } else {
    // What remains is a plain new name, such as "NEW.MP3", which needs no data copied.
    rc = ff_rename(src, dst);
  }
  // Callers see a single failure value; the different codes of the steps above are not passed on.
  if (rc != 0) {
    ff_set_last_error(FF_ERRCLASS_FF, -1);
    return -1;
  }
  return 0;
}

}  // extern "C"
