// Naming layer of the DCF implementation: a DCF index to its path and back,
// folder and file name checks, extension classes, companions, reduced
// copies and segments, object folders, the configuration check, the root of
// a path, locks and the events to the application.
#include <string.h>

#include "comsvc/mmu/memmap.h"
#include "comsvc/print/printk.h"
#include "mw/dmf/dcf_v2/dcf_internal.h"
#include "mw/mw.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "peripheral/rtc.h"
#include "platform/kernel/itron.h"

namespace {

// Shifted by one: the entry at n + 1 holds 10 to the n, and the leading 0 answers an exponent of
// -1, so a digit count of zero gives a lower bound of 0.
constexpr int32_t POW10[10] = {0, 1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Starts at the memory map's size and can be replaced at run time through dcf_set_dram_size;
// dcf_big_platform judges whatever value is current.
uint32_t dram_bytes = MEMMAP_DRAM_SIZE;

// Folds ASCII letters only; other characters pass unchanged.
uint16_t up(uint16_t c) { return c >= 'a' && c <= 'z' ? uint16_t(c - 0x20) : c; }
bool digit(uint16_t c) { return c >= '0' && c <= '9'; }
bool letter(uint16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Case-blind comparison of a wide string with an ASCII one. Both must end together, so "MP" does
// not equal "MP4".
int ieq(const uint16_t *a, const char *b)
{
  for (; *a && *b; a++, b++)
    if (up(*a) != up(uint16_t(*b)))
      return 0;
  return *a == 0 && *b == 0;
}

// The text after the last '.', or null.
const uint16_t *last_ext(const uint16_t *name)
{
  const uint16_t *dot = mw_wcsrchr(name, '.');
  return dot ? dot + 1 : nullptr;
}

// A '/' counts as separator only when the path holds no backslash at all. Without a separator the
// result is path itself, which callers compare against to detect a missing folder.
const uint16_t *base_name(const uint16_t *path)
{
  const uint16_t *s = mw_wcsrchr(path, '\\');
  if (s == nullptr)
    s = mw_wcsrchr(path, '/');
  return s ? s + 1 : path;
}

// Reads n characters as a decimal number, or gives -1 at the first non-digit. The terminator is a
// non-digit too, so a short string ends the scan. With n of 0 the result is 0.
int digits_value(const uint16_t *p, int n)
{
  int v = 0;
  for (int i = 0; i < n; i++) {
    if (!digit(p[i]))
      return -1;
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

int prefix_len(const dcf_root_t *r) { return int(mw_wcslen(r->file_prefix)); }

// Characters before the file number in a name of the root's form.
int stem_prefix_len(const dcf_root_t *r)
{
  // The widths returned here must match what dcfu_index_to_fn writes before the file number, and
  // the underscore option takes precedence over the prefix modes there as well.
  if (G_dcf && (G_dcf->options & DCF_OPT_DIR_UNDERSCORE))
    return r->dir_digits + 1;
  if (G_dcf && (G_dcf->options & DCF_OPT_PFIX_MODE)) {
    // Mode 1 is the folder number and '_', mode 2 is month, day and '_' (2+2+1 = 5), mode 3 adds
    // hour and minute (9), mode 4 puts a four-digit year before month and day (9).
    switch (G_dcf->file_pfix_mode) {
    case 1: return r->dir_digits + 1;
    case 2: return 5;
    case 3: return 9;
    case 4: return 9;
    default: break;
    }
  }
  return prefix_len(r);
}

// Position of the character that ends the number part: the last '_' of a
// reduced copy, else the last '.'; -1 when there is none.
int number_end(const uint16_t *name)
{
  // For "ABCD0001_SMALL.MP4" with the suffix SMALL the result is 8, the '_'; for "ABCD0001.MP4" it
  // is also 8, the '.'. Either way the number's digits end just before it.
  const uint16_t *end = nullptr;
  if (dcfu_is_small_name(name))
    end = mw_wcsrchr(name, '_');
  else
    end = mw_wcsrchr(name, '.');
  return end ? int(end - name) : -1;
}

// Appends in place with no bound; the caller's buffer must have room for the text and the
// terminator.
void cat_ascii(uint16_t *dst, const char *s)
{
  uint32_t n = mw_wcslen(dst);
  while (*s)
    dst[n++] = uint16_t(*s++);
  dst[n] = 0;
}

}  // namespace

// Shared context of the naming layer. Several functions here accept it being null and then fall
// back to defaults, such as the plain file prefix or the suffix SMALL.
dcf_ctx_t *G_dcf;

uint32_t dcf_dram_size(void) { return dram_bytes; }
void dcf_set_dram_size(uint32_t bytes) { dram_bytes = bytes; }
// 0x08000000 bytes are 128 MiB, and exactly that much already counts as big.
bool dcf_big_platform(void) { return dram_bytes >= 0x08000000u; }

// The cast through uint8_t keeps bytes above 0x7f from being sign-extended into 0xffxx characters.
// dst needs one element more than src has bytes.
void dcfu_wstr(uint16_t *dst, const char *src)
{
  while (*src)
    *dst++ = uint16_t(uint8_t(*src++));
  *dst = 0;
}

// The block comes zero-filled from the heap pool and goes back through dcfu_free. The optional
// text in what only prefixes the failure message.
void *dcfu_alloc(uint32_t size, const char *what)
{
  void *p = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &p, nullptr, size) != 0 || p == nullptr) {
    printk("%sFail to get mpl, size %x", what ? what : "", unsigned(size));
    return nullptr;
  }
  memset(p, 0, size);
  return p;
}

void dcfu_free(void *p)
{
  if (p)
    (void)mw_mpl_rel(MW_POOL_HEAP, p);
}

// Accepts -1 to 8: -1 gives 0, 3 gives 1000. Other exponents also give 0, so range checks built on
// this must keep digit counts within these limits.
int32_t dcfu_pow10(int n) { return n >= -1 && n <= 8 ? POW10[n + 1] : 0; }

// Returns 0 for every failure, since valid file numbers start at 1. With 3 folder and 4 file
// digits, "C:\DCIM\100MEDIA\ABCD0012.JPG" yields folder 100 and file 12, which dcfu_make_index
// packs together.
int32_t dcfu_fn_to_index(const uint16_t *name, int dir_digits, int file_digits)
{
  if (name == nullptr || dir_digits < 0 || file_digits < 0) {
    printk("dcfu_fn_to_index input parameter error");
    return 0;
  }
  if (name[0] == 0) {
    printk("length of filename invalid");
    return 0;
  }
  if (dir_digits > 5 || file_digits > 5 || file_digits == 0)
    return 0;
  int end = number_end(name);
  if (end < 0) {
    printk("dcfu_fn_to_index:: invalid filename");
    return 0;
  }
  if (end < file_digits)
    return 0;
  // Takes the digits directly before the end mark, whatever prefix stands in front. Both the -1
  // for a non-digit and a file number of 0 are refused by the test below.
  int file = digits_value(name + end - file_digits, file_digits);
  if (file < 1)
    return 0;
  // Looks for the last separator before the number's end; '/' is tried only when no backslash was
  // found, as in base_name.
  const uint16_t *last = nullptr;
  for (const uint16_t *p = name; *p && p < name + end; p++)
    if (*p == '\\')
      last = p;
  if (last == nullptr)
    for (const uint16_t *p = name; *p && p < name + end; p++)
      if (*p == '/')
        last = p;
  // A bare file name has no folder to read, so its index carries folder 0 even when dir_digits is
  // above zero.
  if (last == nullptr)
    return dcfu_make_index(0, file);
  // Walks back to the previous separator of the same kind, so the folder is the component just
  // before the file. Without one, the folder starts at the beginning of name.
  const uint16_t *dir_start = name;
  for (const uint16_t *p = last - 1; p >= name; p--)
    if (*p == *last) {
      dir_start = p + 1;
      break;
    }
  int dir = 0;
  if (dir_digits > 0) {
    if (last - dir_start < dir_digits)
      return 0;
    dir = digits_value(dir_start, dir_digits);
    if (dir < 0)
      return 0;
  }
  return dcfu_make_index(dir, file);
}

// Builds the folder path without a closing separator. A root with no folder digits keeps its files
// directly in root_path, so that path is returned as it is. On failure out is left empty.
int dcfu_dir_path(const dcf_root_t *r, int dir, uint16_t *out)
{
  mw_wcscpy(out, r->root_path);
  if (r->dir_digits == 0)
    return 0;
  mw_wcscat(out, r->separator);
  if (mw_wcscat_num(out, dir, r->dir_digits) < 0) {
    out[0] = 0;
    return -1;
  }
  // A name stored for this folder wins over the root's default, so a folder whose text after the
  // number differs from the configured one is still addressed correctly.
  const uint16_t *fn = dcfu_dir_name_of(dir);
  mw_wcscat(out, fn && fn[0] ? fn : r->dir_free_name);
  return 0;
}

// Assembles the path in a local buffer and copies it to out only once it is complete and fits. The
// extension is appended as passed, so it must bring its own dot. size counts characters including
// the terminator.
int dcfu_index_to_fn(const dcf_root_t *r, int32_t index, const uint16_t *ext, int size, uint16_t *out,
                     uint16_t *out_dir)
{
  if (out == nullptr) {
    printk("invalid filename buffer for output!!");
    return -1;
  }
  if (r == nullptr || size <= 0)
    return -1;
  uint16_t buf[DCF_PATH_CHARS + 64];
  int dir = dcfu_dir_of(index), file = dcfu_file_of(index);
  if (dcfu_dir_path(r, dir, buf) < 0) {
    out[0] = 0;
    return -1;
  }
  mw_wcscat(buf, r->separator);
  // Gets the folder with its closing separator, and is already written when a later step fails and
  // empties out.
  if (out_dir)
    mw_wcscpy(out_dir, buf);
  uint32_t opt = G_dcf ? G_dcf->options : 0;
  int mode = G_dcf ? G_dcf->file_pfix_mode : 0;
  int rc = 0;
  rtc_time_t t{};
  // The branches below choose the text before the file number; stem_prefix_len counts its
  // characters, so a change to either must be made in both.
  if (opt & DCF_OPT_DIR_UNDERSCORE) {
    rc |= mw_wcscat_num(buf, dir, r->dir_digits) < 0;
    cat_ascii(buf, "_");
  } else if (!(opt & DCF_OPT_PFIX_MODE) || mode < 1 || mode > 4) {
    mw_wcscat(buf, r->file_prefix);
  } else if (mode == 1) {
    rc |= mw_wcscat_num(buf, dir, r->dir_digits) < 0;
    cat_ascii(buf, "_");
  } else {
    (void)__rtc_get_time(&t);
    // Modes 2 to 4 take the prefix from the clock, so the same index gives different names at
    // different times. To find an existing file, search by number instead, as
    // dcfu_make_search_pattern prepares.
    if (mode == 4)
      rc |= mw_wcscat_num(buf, t.year, 4) < 0;
    // The clock's month is raised by one before printing: a stored 2 is March, and mode 3 on 5
    // March at 14:07 writes "03051407_".
    rc |= mw_wcscat_num(buf, t.month + 1, 2) < 0;
    rc |= mw_wcscat_num(buf, t.day, 2) < 0;
    if (mode == 3) {
      rc |= mw_wcscat_num(buf, t.hour, 2) < 0;
      rc |= mw_wcscat_num(buf, t.min, 2) < 0;
    }
    cat_ascii(buf, "_");
  }
  rc |= mw_wcscat_num(buf, file, r->file_digits) < 0;
  if (ext)
    mw_wcscat(buf, ext);
  // A length equal to size is refused as well, because the terminator needs the last place. rc has
  // collected a failure of any number appended above.
  if (rc || int(mw_wcslen(buf)) >= size) {
    out[0] = 0;
    return -1;
  }
  mw_wcscpy(out, buf);
  return 0;
}

// Returns 0 for an index this root can use, else -1. Three folder digits allow 100 to 999 and four
// file digits allow 1 to 9999; the index must also not exceed top_index or have bits outside
// 0x47ffffff.
int dcfu_check_index_root(const dcf_root_t *r, int32_t index)
{
  if (r == nullptr || index <= 0 || index > r->top_index || (index & ~0x47ffffff) != 0)
    return -1;
  int dir = dcfu_dir_of(index), file = dcfu_file_of(index);
  // Without folder digits the index must carry folder 0. Otherwise the folder number must fill all
  // its digits without a leading zero, which is what the lower bound ensures.
  if (r->dir_digits == 0) {
    if (dir != 0)
      return -1;
  } else if (dir < dcfu_pow10(r->dir_digits - 1) || dir > dcfu_pow10(r->dir_digits) - 1) {
    return -1;
  }
  if (file < 1 || file > dcfu_pow10(r->file_digits) - 1)
    return -1;
  return 0;
}

// Looks the root up on the active drive; a root type with no root there fails in
// dcfu_check_index_root through its null test.
int dcfu_check_index(int root_type, int32_t index)
{
  dcf_drive_t *d = dcf_active_drive();
  if (d == nullptr || root_type < 0 || root_type > 3)
    return -1;
  return dcfu_check_index_root(d->roots[root_type], index);
}

// Checks the form of a folder name: exact length, permitted characters and a number in range. The
// text after the number is compared only in length; dcfu_is_default_dir compares its content.
// number is written only on success.
int dcfu_check_dir_name(const dcf_root_t *r, const uint16_t *name, int *number)
{
  if (r == nullptr || name == nullptr || G_dcf == nullptr)
    return -1;
  int len = int(mw_wcslen(name));
  if (len != r->dir_digits + int(mw_wcslen(r->dir_free_name)) || r->dir_digits == 0)
    return -1;
  for (int i = 0; i < len; i++)
    if (!digit(name[i]) && !letter(name[i]) && name[i] != '_')
      return -1;
  int n = digits_value(name, r->dir_digits);
  // Only folders the numbering can reach are DCF folders: a number outside
  // min_dir_num..max_dir_num has no slot in the folder tables.
  if (n < G_dcf->min_dir_num || n > G_dcf->max_dir_num)
    return -1;
  if (number)
    *number = n;
  return 0;
}

// Answers 0 for yes and -1 for no, unlike the 1 and 0 of the dcfu_is_ functions around it.
int dcfu_is_default_dir(const dcf_root_t *r, const uint16_t *name)
{
  int n = 0;
  if (dcfu_check_dir_name(r, name, &n) != 0)
    return -1;
  return mw_wcscmp(name + r->dir_digits, r->dir_free_name) == 0 ? 0 : -1;
}

// Writes the suffix with its leading '_' and returns the length including it: 6 for "_SMALL".
int dcfu_small_suffix(uint16_t *out)
{
  out[0] = '_';
  out[1] = 0;
  if (G_dcf)
    mw_wcscat(out, G_dcf->small_suffix);
  else
    cat_ascii(out, "SMALL");
  return int(mw_wcslen(out));
}

// Compares from the last '_' with the suffix plus a dot, ignoring case. The dot makes the suffix
// end there: with SMALL, "ABCD0001_small.mp4" matches and "ABCD0001_SMALL2.MP4" does not.
int dcfu_is_small_name(const uint16_t *name)
{
  if (name == nullptr)
    return 0;
  uint16_t pat[16];
  int n = dcfu_small_suffix(pat);
  pat[n++] = '.';
  pat[n] = 0;
  const uint16_t *u = mw_wcsrchr(name, '_');
  return u && mw_wcsnicmp(u, pat, uint32_t(n)) == 0 ? 1 : 0;
}

int dcfu_is_thm(const uint16_t *name)
{
  const uint16_t *e = name ? last_ext(name) : nullptr;
  return e && ieq(e, "THM") ? 1 : 0;
}

int dcfu_is_ifo(const uint16_t *name)
{
  const uint16_t *e = name ? last_ext(name) : nullptr;
  return e && ieq(e, "IFO") ? 1 : 0;
}

// Expects the dot as part of the text, followed by one to six letters or digits: ".JPG" passes,
// "." and "JPG" do not.
int dcfu_is_ext_name(const uint16_t *ext)
{
  if (ext == nullptr || ext[0] != '.')
    return 0;
  int n = 0;
  for (const uint16_t *p = ext + 1; *p; p++, n++)
    if (!letter(*p) && !digit(*p))
      return 0;
  return n >= 1 && n <= 6 ? 1 : 0;
}

// Yields 0 for pictures, 1 for audio and 2 for video, the same numbers as the root types. The
// match starts at the first dot of the file name, so "A.B.MP4" is compared as "B.MP4" and gives
// -1.
int dcfu_ext_class(const uint16_t *name)
{
  static const struct {
    const char *ext;
    int cls;
  } table[] = {{"MP4", 2}, {"MOV", 2}, {"AVI", 2}, {"TS", 2},  {"M2TS", 2}, {"JPG", 0},
               {"AAC", 1}, {"AC3", 1}, {"WAV", 1}, {"thm", 2}, {"ifo", 2}};
  if (name == nullptr)
    return -1;
  const uint16_t *dot = mw_wcschr(base_name(name), '.');
  if (dot == nullptr)
    return -1;
  for (auto &e : table)
    if (ieq(dot + 1, e.ext))
      return e.cls;
  return -1;
}

// Takes the extension with its dot and uses its own numbering: 1 video, 2 picture, 3 audio, 0
// unknown. dcfu_type_to_root converts this to a root type, so the two numberings must not be
// mixed. A thm counts as video only when thm_flag is set.
int dcfu_file_type(const uint16_t *ext, int thm_flag)
{
  static const struct {
    const char *ext;
    int type;
  } table[] = {{".JPG", 2}, {".AAC", 3}, {".AC3", 3}, {".MP3", 3}, {".WAV", 3},
               {".PCM", 3}, {".MP4", 1}, {".AVI", 1}, {".TS", 1},  {".MOV", 1}};
  if (ext == nullptr)
    return 0;
  for (auto &e : table)
    if (ieq(ext, e.ext))
      return e.type;
  if (ieq(ext, ".thm"))
    return thm_flag ? 1 : 0;
  return 0;
}

int dcfu_type_to_root(int file_type)
{
  switch (file_type) {
  case 1: return 2;
  case 2: return 0;
  case 3: return 1;
  default: return -1;
  }
}

int dcfu_small_ext_code(const uint16_t *name)
{
  const uint16_t *e = name ? last_ext(name) : nullptr;
  if (e == nullptr)
    return 0;
  if (ieq(e, "MP4"))
    return 1;
  if (ieq(e, "MOV"))
    return 2;
  if (ieq(e, "MTS"))
    return 4;
  return 0;
}

// Reads the two characters before the file number as a segment number. With four file digits,
// "ABCD010001.MP4" ends its number at 10, so the segment is at 4 and gives 1. In "ABCD0001.MP4"
// the same place holds "CD", which gives -1.
int dcfu_segment_of(const dcf_root_t *r, const uint16_t *name)
{
  if (r == nullptr || name == nullptr)
    return -1;
  const uint16_t *b = base_name(name);
  int end = number_end(b);
  int at = end - r->file_digits - 2;
  if (end < 0 || at < 0)
    return -1;
  return digits_value(b + at, 2);
}

int dcfu_is_segment_name(const dcf_root_t *r, const uint16_t *name)
{
  return dcfu_segment_of(r, name) >= 0 ? 1 : 0;
}

// A main file has a known extension and is neither a companion, a segment nor a reduced copy. With
// a null root the segment test is left out.
int dcfu_is_main_file(const dcf_root_t *r, const uint16_t *name)
{
  if (name == nullptr || mw_wcschr(name, '.') == nullptr)
    return 0;
  int cls = dcfu_ext_class(name);
  if (cls < 0)
    return 0;
  if (cls == 2 && (dcfu_is_thm(name) || dcfu_is_ifo(name)))
    return 0;
  if (r && dcfu_is_segment_name(r, name))
    return 0;
  return dcfu_is_small_name(name) ? 0 : 1;
}

// Copies the extension without its dot; out must be large enough, as no length is checked.
int dcfu_get_ext(const uint16_t *name, uint16_t *out)
{
  const uint16_t *e = name ? last_ext(name) : nullptr;
  if (e == nullptr || out == nullptr)
    return -1;
  mw_wcscpy(out, e);
  return 0;
}

// ---- Folder name table -----------------------------------------------------------------------

const uint16_t *dcfu_dir_name_of(int dir)
{
  if (G_dcf == nullptr || G_dcf->dir_name_table == nullptr || dir < DCF_DIR_FIRST || dir > 999)
    return nullptr;
  // Each folder has 18 bytes: eight 16-bit characters and a terminator. The pointer leads into the
  // table itself, so a later dcfu_set_dir_name changes what it shows.
  return reinterpret_cast<const uint16_t *>(G_dcf->dir_name_table + dir * 18);
}

// A null name clears the entry, which makes dcfu_dir_path use the root's default again. Longer
// names are cut to eight characters.
void dcfu_set_dir_name(int dir, const uint16_t *name)
{
  if (G_dcf == nullptr || G_dcf->dir_name_table == nullptr || dir < DCF_DIR_FIRST || dir > 999)
    return;
  auto *e = reinterpret_cast<uint16_t *>(G_dcf->dir_name_table + dir * 18);
  if (name == nullptr) {
    e[0] = 0;
    return;
  }
  (void)mw_wcsncpy(e, name, 8);
  // Ends the entry even when the name filled all eight places.
  e[8] = 0;
}

void dcfu_mark_dir_present(int dir)
{
  if (G_dcf == nullptr || G_dcf->dir_name_table == nullptr || dir < DCF_DIR_FIRST || dir > 999)
    return;
  // The presence marks lie at the start of the same table, in the room below the first folder's
  // name. If the first folder is 100, the 900 marks for 100 to 999 take 1800 bytes, ending exactly
  // where name 100 begins at 100 * 18.
  reinterpret_cast<uint16_t *>(G_dcf->dir_name_table)[dir - DCF_DIR_FIRST] = uint16_t(dir);
}

int dcfu_dir_present(int dir)
{
  if (G_dcf == nullptr || G_dcf->dir_name_table == nullptr || dir < DCF_DIR_FIRST || dir > 999)
    return 0;
  // A mark holds the folder's own number, so a zeroed entry reads as absent.
  return reinterpret_cast<const uint16_t *>(G_dcf->dir_name_table)[dir - DCF_DIR_FIRST] == dir;
}

// ---- Files and folders on the medium ------------------------------------------------------

int dcfu_file_exists(const uint16_t *path)
{
  ff_stat_t st{};
  // Tests only that the path can be looked up, not its kind; dcfu_dir_exists tells a folder from a
  // file.
  return path && ff_fstat(path, &st) == 0 ? 1 : 0;
}

// Three results: 1 for a folder, 0 when nothing is found, -1 when a file has that name. Testing
// for non-zero is therefore not enough.
int dcfu_dir_exists(const uint16_t *path)
{
  ff_stat_t st{};
  if (path == nullptr || ff_fstat(path, &st) != 0)
    return 0;
  // 0x10 is the FAT directory attribute.
  return (st.attr & 0x10) ? 1 : -1;
}

int dcfu_is_read_only(const uint16_t *path)
{
  ff_stat_t st{};
  if (path == nullptr || ff_fstat(path, &st) != 0)
    return -1;
  // 0x01 is the FAT read-only attribute.
  return (st.attr & 0x01) ? 1 : 0;
}

// Creates the missing folders of a path from the top down. The result describes the last
// component: 0 when it was made, 1 when it already existed. A bare drive root gives 1 with nothing
// created.
int dcfu_mkdir_path(const uint16_t *path)
{
  if (path == nullptr)
    return -1;
  uint16_t part[DCF_PATH_CHARS];
  uint32_t n = mw_wcslen(path);
  if (n >= DCF_PATH_CHARS)
    return -1;
  int rc = 1;
  // Starting at 3 skips a root such as "C:\". Each separator and the end of the string close a
  // component, so "C:\DCIM\100MEDIA" is handled as "C:\DCIM" and then as the full path.
  for (uint32_t i = 3; i <= n; i++) {
    if (i < n && path[i] != '\\' && path[i] != '/')
      continue;
    if (i == 3)
      continue;
    memcpy(part, path, i * 2);
    part[i] = 0;
    int e = dcfu_dir_exists(part);
    if (e < 0) {
      printk("Input path exists as a file not a directory");
      return -1;
    }
    if (e == 1) {
      rc = 1;
      continue;
    }
    rc = ff_mkdir(part) < 0 ? -1 : 0;
    if (rc < 0)
      return -1;
  }
  return rc;
}

int dcfu_obj_dir_exists(const dcf_root_t *r, int32_t index)
{
  uint16_t path[DCF_PATH_CHARS + 16];
  if (r == nullptr || dcfu_dir_path(r, dcfu_dir_of(index), path) < 0)
    return -1;
  int e = dcfu_dir_exists(path);
  return e;
}

// Returns 1 when the folder is already there, 0 when it was created, -1 when a file has its name,
// -3 when creating folders is not enabled and -2 for null input or a failed creation.
int dcfu_create_obj_dir(dcf_drive_t *drv, dcf_root_t *r, int32_t index)
{
  if (r == nullptr || G_dcf == nullptr)
    return -2;
  int dir = dcfu_dir_of(index);
  uint16_t path[DCF_PATH_CHARS + 16], name[10];
  const uint16_t *stored = dcfu_dir_name_of(dir);
  // The text used for the folder is kept so that the same text goes into the name table after
  // creation.
  mw_wcscpy(name, stored && stored[0] ? stored : r->dir_free_name);
  mw_wcscpy(path, r->root_path);
  if (r->dir_digits > 0) {
    mw_wcscat(path, r->separator);
    (void)mw_wcscat_num(path, dir, r->dir_digits);
    mw_wcscat(path, name);
  }
  int e = dcfu_dir_exists(path);
  if (e == 1)
    return 1;
  if (e < 0)
    return -1;
  if (!(G_dcf->options & DCF_OPT_MKDIR))
    return -3;
  if (ff_mkdir_reserved(path, 9999, uint32_t(r->file_digits + 22)) < 0) {
    printk("dcfu_create_obj_dir:%d: Can not create dir", __LINE__);
    return -2;
  }
  // Bookkeeping follows only a successful creation, so a folder that already existed is not
  // counted twice. A root without folder digits has no entry in the folder tables.
  if (r->dir_digits > 0) {
    dcf_dir_group_t *g = drv ? dcf_group_of(drv, r) : nullptr;
    dcfu_dir_set(g, dir);
    dcfu_mark_dir_present(dir);
    dcfu_set_dir_name(dir, name);
    if (drv && g) {
      // Roots of one group share their folders, so the new folder raises the count of each of
      // them. Types of 4 and above are skipped because they would index past the drive's roots.
      for (uint8_t t : g->root_types)
        if (t < 4 && drv->roots[t])
          drv->roots[t]->dir_count++;
    }
  }
  return 0;
}

// ---- Configuration and roots of paths ---------------------------------------------------

int dcfu_check_config(const dcf_config_t *c)
{
  char txt[80];
  if (c == nullptr)
    return -1;
  if (mw_wcslen(c->root_path) > 64) {
    printk("The length of the root_path %s is too long", mw_wcs_to_str(txt, c->root_path));
    return -1;
  }
  uint32_t dl = mw_wcslen(c->dir_prefix), fl = mw_wcslen(c->file_prefix);
  // Naming mode 0 needs exactly five characters after the folder number and four before the file
  // number. Other modes only have upper limits; the 8 here matches what an entry of the folder
  // name table can hold.
  if ((c->naming_mode == 0 && dl != 5) || dl > 8) {
    printk("The length of the dir_prefix %s is not right", mw_wcs_to_str(txt, c->dir_prefix));
    return -1;
  }
  if ((c->naming_mode == 0 && fl != 4) || fl > 16) {
    printk("The length of the file_prefix %s is not right", mw_wcs_to_str(txt, c->file_prefix));
    return -1;
  }
  if (mw_wcslen(c->customer_dcim) > 8) {
    printk("The length of customer DCIM %s is too long", mw_wcs_to_str(txt, c->customer_dcim));
    return -1;
  }
  return 0;
}

// The pool gives each drive slot a run of DCF_ROOTS_PER_DRIVE consecutive entries; the root type
// is added to this base.
int dcfu_drive_slot_base(int slot) { return slot * DCF_ROOTS_PER_DRIVE; }

int dcfu_drive_slot_of_letter(uint16_t letter)
{
  if (G_dcf == nullptr)
    return -1;
  uint16_t l = up(letter);
  // Only the argument is raised to upper case, so the stored letters must already be upper case.
  // The zero test keeps an empty letter from matching a slot whose letter is 0.
  for (int i = 0; i < DCF_DRIVES; i++)
    if (G_dcf->drive_letter[i] == l && l != 0)
      return i;
  return -1;
}

namespace {

// Root type of a path by its extension's file type; -1 printed by the caller.
int type_of_path(const uint16_t *path, int *type)
{
  // Searching in the file name alone keeps a dot in a folder name from being taken for the
  // extension. A name without a dot gets type 0 and thus root type -1.
  const uint16_t *dot = mw_wcsrchr(base_name(path), '.');
  *type = dcfu_file_type(dot, 0);
  return dcfu_type_to_root(*type);
}

}  // namespace

// Finds the pool position of the root a file path belongs to by comparing the path's pieces.
// "C:\DCIM\100MEDIA\ABCD0001.JPG" splits into root "C:\DCIM", folder "100MEDIA" and the file name.
int dcfu_check_proot_by_fn(const dcf_ctx_t *ctx, const uint16_t *path, int roots)
{
  if (ctx == nullptr || path == nullptr)
    return -1;
  int type = 0, rt = type_of_path(path, &type);
  if (rt < 0) {
    printk("dcfu_check_proot_by_fn: invalid type (%d)", type);
    return -1;
  }
  const uint16_t *file = base_name(path);
  if (file == path)
    return -1;
  uint16_t dir_part[DCF_PATH_CHARS], folder[DCF_PATH_CHARS];
  uint32_t dl = uint32_t(file - path - 1);
  if (dl >= DCF_PATH_CHARS)
    return -1;
  memcpy(dir_part, path, dl * 2);
  dir_part[dl] = 0;
  const uint16_t *fs = base_name(dir_part);
  mw_wcscpy(folder, fs);
  uint32_t root_len = fs == dir_part ? 0 : uint32_t(fs - dir_part - 1);
  dir_part[root_len] = 0;
  const uint16_t *dot = mw_wcsrchr(file, '.');
  // dot cannot be null here: a path without an extension has already failed the type check.
  int stem = int(dot - file);
  for (int i = 0; i < roots && i < DCF_POOL; i++) {
    const dcf_root_t *r = &ctx->root_pool[i];
    if (!r->in_use || r->root_type != rt || mw_wcsicmp2(r->root_path, dir_part) != 0)
      continue;
    // The folder text excludes a root only when the folder has the root's usual length; a folder
    // of another length does not rule the root out.
    if (int(mw_wcslen(folder)) == r->dir_digits + int(mw_wcslen(r->dir_free_name)) &&
        mw_wcsicmp2(folder + r->dir_digits, r->dir_free_name) != 0)
      continue;
    // Likewise, the file prefix is compared only when the stem has the root's usual length. Any
    // other stem is accepted on type and path alone.
    if (stem != prefix_len(r) + r->file_digits)
      return i;
    if (mw_wcsnicmp(file, r->file_prefix, uint32_t(prefix_len(r))) == 0)
      return i;
  }
  return -1;
}

// Unlike dcfu_check_proot_by_fn, this uses only the drive letter and the extension: the position
// is computed, folder and file name are not compared, and in_use is not consulted. root is set to
// null first and stays so on failure.
int dcfu_check_dcfr_by_fn(const dcf_ctx_t *ctx, const uint16_t *path, dcf_root_t **root)
{
  if (root)
    *root = nullptr;
  if (ctx == nullptr || path == nullptr || path[0] == 0)
    return -1;
  int type = 0, rt = type_of_path(path, &type);
  if (rt < 0) {
    printk("dcfu_check_dcfr_by_fn: invalid type (%d)", type);
    return -1;
  }
  // The pool is laid out by drive slot, not by letter: the letter's slot
  // first, -1 for a letter no drive has.
  int slot = dcfu_drive_slot_of_letter(path[0]);
  if (slot < 0)
    return -1;
  int pos = dcfu_drive_slot_base(slot) + rt;
  if (root)
    *root = &ctx->root_pool[pos];
  return pos;
}

// Returns 0 when no number can be read. A path that ends in a separator works too:
// "C:\DCIM\100MEDIA\" gives 100 with three digits.
int dcfu_get_dir_num(const dcf_root_t *r, const uint16_t *path)
{
  if (r == nullptr || path == nullptr)
    return 0;
  uint32_t n = mw_wcslen(path);
  // The folder is the component before the last separator.
  int end = int(n);
  while (end > 0 && path[end - 1] != '\\' && path[end - 1] != '/')
    end--;
  if (end <= 0)
    return 0;
  int start = end - 1;
  while (start > 0 && path[start - 1] != '\\' && path[start - 1] != '/')
    start--;
  if (end - 1 - start < r->dir_digits)
    return 0;
  int v = digits_value(path + start, r->dir_digits);
  return v < 0 ? 0 : v;
}

// ---- Locks, sorting, events ------------------------------------------------------------------

int16_t dcfu_create_mutex(void)
{
  // TA_INHERIT raises the owner's priority while a more urgent task waits for the mutex. A failed
  // creation returns 0, an ID that dcfu_lock and dcfu_unlock ignore.
  T_CMTX c = {TA_INHERIT, 0};
  ER_ID id = acre_mtx(&c);
  return id > 0 ? int16_t(id) : 0;
}

void dcfu_delete_mutex(int16_t id)
{
  if (id > 0)
    (void)del_mtx(id);
}

namespace {

// Root locks each task holds, so that a wait for the refresh task can let
// them go while it waits and take them again after.
constexpr int HOLD_TASKS = 128, HOLD_PER_TASK = 4;
// An id of 0 marks a free entry. depth counts nested dcfu_lock calls of the task, while the kernel
// mutex itself is taken only once.
struct held_lock {
  int16_t id;
  uint16_t depth;
};
// Indexed by task ID. A task reads and writes only its own row, so the table needs no lock of its
// own.
held_lock held[HOLD_TASKS][HOLD_PER_TASK];

// Finds the calling task's entry for the lock. With take_free set, a free entry is offered when
// there is none yet; null means the task is outside the table, has no entry or has no room.
held_lock *held_of(int16_t id, bool take_free)
{
  ID tid = 0;
  if (get_tid(&tid) != E_OK || tid <= 0 || tid >= HOLD_TASKS)
    return nullptr;
  held_lock *free_one = nullptr;
  for (held_lock &h : held[tid]) {
    if (h.id == id)
      return &h;
    if (h.id == 0 && free_one == nullptr)
      free_one = &h;
  }
  return take_free ? free_one : nullptr;
}

}  // namespace

void dcfu_lock(int16_t id)
{
  if (id <= 0)
    return;
  held_lock *h = held_of(id, false);
  // An ITRON mutex cannot be locked again by its owner, so a nested call only raises the count.
  if (h && h->depth > 0) {
    h->depth++;
    return;
  }
  (void)loc_mtx(id);
  // Recorded only once the mutex is owned, so the table never lists a lock the task is still
  // waiting for.
  if ((h = held_of(id, true)) != nullptr)
    *h = {id, 1};
}

void dcfu_unlock(int16_t id)
{
  if (id <= 0)
    return;
  held_lock *h = held_of(id, false);
  // Inner calls only lower the count; the mutex is released by the call that matches the first
  // lock.
  if (h && h->depth > 1) {
    h->depth--;
    return;
  }
  // The entry is cleared while the mutex is still owned. A lock without an entry skips this and
  // goes straight to the kernel.
  if (h)
    *h = {0, 0};
  (void)unl_mtx(id);
}

// Waits while the refresh task works, polling every period ms for at most
// limit_ms, with the calling task's root locks released meanwhile. 0, or -1
// when the task is still busy at the end.
int dcfu_wait_idle(int period, int limit_ms)
{
  if (G_dcf == nullptr || !G_dcf->refreshing)
    return 0;
  ID tid = 0;
  held_lock saved[HOLD_PER_TASK] = {};
  // The refresh task is left out, so if it calls this itself it keeps its locks.
  bool track = get_tid(&tid) == E_OK && tid > 0 && tid < HOLD_TASKS && tid != G_dcf->refresh_task;
  if (track) {
    // The refresh task may need these locks to finish; waiting while holding them could block both
    // tasks. The nesting depth is saved with each ID.
    for (int i = 0; i < HOLD_PER_TASK; i++) {
      saved[i] = held[tid][i];
      if (saved[i].id > 0)
        (void)unl_mtx(saved[i].id);
      held[tid][i] = {0, 0};
    }
  }
  int waited = 0;
  while (G_dcf->refreshing && waited < limit_ms) {
    (void)dly_tsk(period);
    waited += period;
  }
  // The locks are taken again on a timeout too, so the caller's later dcfu_unlock calls still
  // balance. Other tasks could have changed the guarded data meanwhile, so values read before the
  // wait must be read again.
  if (track) {
    for (int i = 0; i < HOLD_PER_TASK; i++)
      if (saved[i].id > 0) {
        (void)loc_mtx(saved[i].id);
        held[tid][i] = saved[i];
      }
  }
  if (G_dcf->refreshing) {
    printk("dcf: the refresh task is still busy after %d ms", limit_ms);
    return -1;
  }
  return 0;
}

namespace {

// Moves the element at start down until no child is larger. base is the index of the heap's top,
// so the sorted range need not begin at 0: with base 1, the children of 1 are 2 and 3.
template <typename T>
void sift(T *a, int start, int end, int base)
{
  int root = start;
  while (2 * (root - base) + 1 + base <= end) {
    int child = 2 * (root - base) + 1 + base;
    if (child + 1 <= end && a[child] < a[child + 1])
      child++;
    if (!(a[root] < a[child]))
      return;
    T t = a[root];
    a[root] = a[child];
    a[child] = t;
    root = child;
  }
}

// Sorts a[first] to a[last] in ascending order, in place and without recursion. last is inclusive,
// so n elements from 0 need last = n - 1; equal or reversed bounds do nothing.
template <typename T>
void heap_sort(T *a, int first, int last)
{
  if (a == nullptr || last <= first)
    return;
  // Builds the heap from the last parent upwards. For 0 to 5 that is (5 - 0 - 1) / 2 = 2, whose
  // only child is 5.
  for (int s = first + (last - first - 1) / 2; s >= first; s--)
    sift(a, s, last, first);
  // The largest remaining element sits at first; it is swapped to the end, and the shortened heap
  // is repaired.
  for (int end = last; end > first; end--) {
    T t = a[first];
    a[first] = a[end];
    a[end] = t;
    sift(a, first, end - 1, first);
  }
}

}  // namespace

void dcfu_sort_u16(uint16_t *a, int first, int last) { heap_sort(a, first, last); }
void dcfu_sort_i32(int32_t *a, int first, int last) { heap_sort(a, first, last); }

// Root type 0xff sends msg unchanged as the event word. For types 0 to 2, message 1 picks a word
// by root type and message 4 one common word; anything else is refused before the callback.
int dcfu_snd_message(int root_type, uint32_t msg)
{
  static const uint32_t one[3] = {0x40060006u, 0x40060008u, 0x40060007u};
  uint32_t word = 0;
  if (root_type == 0xff) {
    word = msg;
  } else if (root_type >= 0 && root_type <= 2) {
    if (msg == 1) {
      word = one[root_type];
    } else if (msg == 4) {
      word = 0x40060009u;
    } else {
      printk("dcfu_snd_message-%d: invalid msg_type (0x%x)", root_type + 1, unsigned(msg));
      return -1;
    }
  } else {
    printk("dcfu_snd_message: invalid root_type(0x%x)", unsigned(root_type));
    return -1;
  }
  return mw_call_event_cb(word);
}

int dcfu_make_search_pattern(const dcf_root_t *r, int32_t index, uint16_t *pattern, uint16_t *dir_path)
{
  if (r == nullptr || pattern == nullptr)
    return -1;
  uint16_t dir[DCF_PATH_CHARS + 16];
  if (dcfu_dir_path(r, dcfu_dir_of(index), dir) < 0)
    return -1;
  mw_wcscat(dir, r->separator);
  if (dir_path)
    mw_wcscpy(dir_path, dir);
  mw_wcscpy(pattern, dir);
  int n = stem_prefix_len(r);
  uint32_t at = mw_wcslen(pattern);
  for (int i = 0; i < n; i++)
    pattern[at++] = '?';
  pattern[at] = 0;
  (void)mw_wcscat_num(pattern, dcfu_file_of(index), r->file_digits);
  cat_ascii(pattern, "*");
  return 0;
}

// Searches the medium for the main file of an index: first the folder, then the file in it, each
// by its configured name and then by wildcard. ext_class also selects the root. out is empty on
// every failure once it has been checked for null.
int dcfu_find_file_by_index(int32_t index, uint16_t *out, int ext_class)
{
  if (out == nullptr)
    return -1;
  out[0] = 0;
  dcf_drive_t *d = dcf_active_drive();
  if (d == nullptr || ext_class < 0 || ext_class > 3 || dcfu_check_index(ext_class, index) != 0)
    return -1;
  dcf_root_t *r = d->roots[ext_class];
  auto *dta = static_cast<FF_DTA *>(dcfu_alloc(sizeof(FF_DTA), nullptr));
  if (dta == nullptr) {
    printk("Cannot get FF_DTA buffer!!");
    return -1;
  }
  uint16_t pat[DCF_PATH_CHARS + 32], dir[DCF_PATH_CHARS + 16];
  int rc = -1;
  mw_wcscpy(dir, r->root_path);
  if (r->dir_digits > 0) {
    mw_wcscpy(pat, r->root_path);
    mw_wcscat(pat, r->separator);
    (void)mw_wcscat_num(pat, dcfu_dir_of(index), r->dir_digits);
    uint32_t base = mw_wcslen(pat);
    mw_wcscat(pat, r->dir_free_name);
    int found = ff_findfirst(pat, 0x12, dta);
    if (found < 0) {
      // The default folder name was not found, so the text after the number is replaced:
      // "C:\DCIM\100MEDIA" becomes "C:\DCIM\100*".
      pat[base] = '*';
      pat[base + 1] = 0;
      found = ff_findfirst(pat, 0x12, dta);
    }
    if (found >= 0) {
      mw_wcscat(dir, r->separator);
      // The name found on the medium is used from here on, as it may differ from the default; an
      // empty long name means only the short one is available.
      auto *ln = reinterpret_cast<const uint16_t *>(dta->long_name);
      mw_wcscat(dir, ln[0] ? ln : reinterpret_cast<const uint16_t *>(dta->short_name));
    } else {
      // An empty dir marks a missing folder and skips the file search below.
      dir[0] = 0;
    }
  }
  if (dir[0]) {
    mw_wcscat(dir, r->separator);
    mw_wcscpy(pat, dir);
    uint32_t base = mw_wcslen(pat);
    mw_wcscat(pat, r->file_prefix);
    (void)mw_wcscat_num(pat, dcfu_file_of(index), r->file_digits);
    cat_ascii(pat, ".*");
    int found = ff_findfirst(pat, 0x7f, dta);
    if (found < 0) {
      // Reached only when no file has the configured prefix; file 12 is then searched for as
      // "*0012.*" with any prefix.
      pat[base] = '*';
      pat[base + 1] = 0;
      (void)mw_wcscat_num(pat, dcfu_file_of(index), r->file_digits);
      cat_ascii(pat, ".*");
      found = ff_findfirst(pat, 0x7f, dta);
    }
    for (; found >= 0; found = ff_findnext(dta)) {
      auto *ln = reinterpret_cast<const uint16_t *>(dta->long_name);
      auto *sn = reinterpret_cast<const uint16_t *>(dta->short_name);
      // A prefix and number of eight characters together fit the 8.3 form, so the short name is
      // used for such roots.
      const uint16_t *name = (prefix_len(r) + r->file_digits == 8 || ln[0] == 0) ? sn : ln;
      // The pattern also matches companions, segments and files of other classes, so each hit is
      // checked until a main file of the wanted class fits into out.
      if (dcfu_ext_class(name) == ext_class && dcfu_is_main_file(r, name) &&
          mw_wcslen(dir) + mw_wcslen(name) < DCF_PATH_CHARS) {
        mw_wcscpy(out, dir);
        mw_wcscat(out, name);
        rc = 0;
        break;
      }
    }
  }
  dcfu_free(dta);
  if (rc < 0)
    out[0] = 0;
  return rc;
}

// ---- Path pieces --------------------------------------------------------------------------

namespace {

// Start and end (exclusive) of the folder part of a file path: the component
// before the last separator. -1 when the path has no separator.
int folder_span(const uint16_t *path, int *start, int *end)
{
  // For "C:\DCIM\100MEDIA\A.JPG" the result is start 8 and end 16, the index of the separator
  // after the folder.
  int n = int(mw_wcslen(path));
  int e = n;
  while (e > 0 && path[e - 1] != '\\' && path[e - 1] != '/')
    e--;
  if (e <= 0)
    return -1;
  int s = e - 1;
  while (s > 0 && path[s - 1] != '\\' && path[s - 1] != '/')
    s--;
  *start = s;
  *end = e - 1;
  return 0;
}

}  // namespace

// Overwrites the folder number inside path, zero-padded, so the length and the rest of the name
// stay the same: 101 turns "100MEDIA" into "101MEDIA". A number with more digits than dir_digits
// is refused and path is left untouched.
int dcfu_set_dir_num(const dcf_root_t *r, uint16_t *path, int number)
{
  int s = 0, e = 0;
  if (r == nullptr || path == nullptr || r->dir_digits == 0 || folder_span(path, &s, &e) < 0 ||
      e - s < r->dir_digits || number < 0 || number >= dcfu_pow10(r->dir_digits))
    return -1;
  for (int i = r->dir_digits - 1; i >= 0; i--, number /= 10)
    path[s + i] = uint16_t('0' + number % 10);
  return 0;
}

// Gives the stored text that follows the folder number. A folder within the table that has no
// stored name yields an empty string and still returns 0.
int dcfu_get_dir_name(const dcf_root_t *r, int32_t index, uint16_t *out)
{
  if (r == nullptr || out == nullptr)
    return -1;
  out[0] = 0;
  const uint16_t *n = dcfu_dir_name_of(dcfu_dir_of(index));
  if (n == nullptr)
    return -1;
  mw_wcscpy(out, n);
  return 0;
}

int dcfu_get_dir_free_name(const dcf_root_t *r, const uint16_t *path, uint16_t *out)
{
  int s = 0, e = 0;
  if (r == nullptr || path == nullptr || out == nullptr || folder_span(path, &s, &e) < 0)
    return -1;
  out[0] = 0;
  s += r->dir_digits;
  // A folder name shorter than the number part gives an empty text rather than a negative length.
  if (s > e)
    s = e;
  // Eight characters is also the limit of the folder name table; out therefore needs nine places.
  if (e - s > 8)
    return -2;
  memcpy(out, path + s, size_t(e - s) * 2);
  out[e - s] = 0;
  return 0;
}

// Splits at the last separator, which is dropped. The codes tell failures apart: -1 null input or
// no separator, -2 no dot in the name, -3 folder too long, -4 name over 21 characters. Nothing is
// written unless all checks pass.
int dcfu_split_path(const uint16_t *path, uint16_t *folder, uint16_t *base)
{
  if (path == nullptr || folder == nullptr || base == nullptr)
    return -1;
  const uint16_t *name = base_name(path);
  if (name == path)
    return -1;
  if (mw_wcschr(name, '.') == nullptr)
    return -2;
  uint32_t fl = uint32_t(name - path - 1);
  if (fl >= DCF_PATH_CHARS)
    return -3;
  if (mw_wcslen(name) > 21)
    return -4;
  memcpy(folder, path, fl * 2);
  folder[fl] = 0;
  mw_wcscpy(base, name);
  return 0;
}

int dcfu_get_read_only(const uint16_t *path) { return dcfu_is_read_only(path); }

// Returns the two segment digits as text, keeping a leading zero that dcfu_segment_of loses: "01"
// instead of 1.
int dcfu_get_segment_str(const dcf_root_t *r, const uint16_t *name, uint16_t *out)
{
  if (out == nullptr || dcfu_segment_of(r, name) < 0)
    return -1;
  const uint16_t *b = base_name(name);
  // The same position dcfu_segment_of uses; its success above guarantees that this is not
  // negative.
  int at = number_end(b) - r->file_digits - 2;
  out[0] = b[at];
  out[1] = b[at + 1];
  out[2] = 0;
  return 0;
}

int dcfu_find_root_by_config(const dcf_ctx_t *ctx, const dcf_config_t *c, int roots)
{
  if (ctx == nullptr || ctx->root_pool == nullptr || c == nullptr)
    return -1;
  // The root path as a root keeps it: the configured path with the customer
  // folder appended, or without its closing separator.
  uint32_t n = mw_wcslen(c->root_path);
  // An empty path must be refused here, as the closing character is removed at n - 1 below.
  if (n == 0 || n > 64)
    return -1;
  uint16_t path[DCF_PATH_CHARS];
  mw_wcscpy(path, c->root_path);
  // The customer folder is added directly after the configured path, whose closing separator then
  // divides the two. Without one that separator is dropped: "C:\DCIM\" becomes "C:\DCIM".
  if (c->customer_dcim[0]) {
    for (int i = 0; i < 8 && c->customer_dcim[i]; i++, n++)
      path[n] = c->customer_dcim[i];
    path[n] = 0;
  } else
    path[n - 1] = 0;
  for (int i = 0; i < roots && i < DCF_POOL; i++) {
    const dcf_root_t *r = &ctx->root_pool[i];
    // All naming settings must agree for a root to count as the same. The path is compared without
    // regard to case, the folder and file prefixes exactly.
    if (r->in_use && r->naming_mode == c->naming_mode && r->dir_digits == c->dir_digits &&
        r->file_digits == c->file_digits && mw_wcsicmp2(r->root_path, path) == 0 &&
        mw_wcscmp(r->dir_free_name, c->dir_prefix) == 0 && mw_wcscmp(r->file_prefix, c->file_prefix) == 0)
      return i;
  }
  return -1;
}
