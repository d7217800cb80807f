// Public media-file interface: the binding of record types to media-file
// implementations, the browsing and file calls of the application, the
// AVCHD storage and maker settings, the date-sort mode, and the DBOS
// registry's direct forms.
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_dbos.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/mw_dmf.h"
#include "mw/mw_dmf_route.h"

namespace {

using dmf_route::call;
using dmf_route::rec;
using dmf_route::word;

// At most four argument words; the fifth is always zero, and a call that needs five builds its
// record by hand.
rec words(int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0, int n = 0)
{
  return {{a, b, c, d, 0}, n};
}
rec param(int32_t v) { return {{v}, -1}; }
// Stands in for the AVCHD record in calls whose act row never sends one.
const rec NONE = {{0}, 0};

// Packed 0xffff0002 splits into vrtype 2 here and -1 from high, whose int16_t cast keeps the sign.
int32_t low(int32_t packed) { return packed & 0xffff; }
int32_t high(int32_t packed) { return int16_t(uint32_t(packed) >> 16); }

// Bindings of the entries 0/2, 1, 3 and unset, as the rows of the public
// table read them.
// clang-format off
#define BROWSE {'F', 'A', '0', 'M'}
// As BROWSE, except that a dummy binding also writes the dummy path into the name buffer.
#define NAMED {'F', 'A', 'D', 'M'}
// An AVCHD binding answers 0 without sending anything, just as the dummy does.
#define LIST_ONLY {'F', '0', '0', 'M'}
// AVCHD answers like the dummy: success, with the dummy path in the buffer.
#define LIST_NAMED {'F', 'D', 'D', 'M'}
// As LIST_NAMED, but run prints its DUMMY path line before the copy.
#define LIST_DIR {'F', 'd', 'd', 'M'}
// AVCHD and dummy bindings fail without a message; only an unset or out-of-range vrtype prints
// one.
#define LIST_DATE {'F', '-', '-', 'M'}
// clang-format on

#define VXP_CALL(name, cmd, acts) static const call C = {name, dmf_route::VXP, cmd, -1, acts, 0}

// first is the value shown in the refusal message. The packed calls pass their whole argument
// there, so the message shows both halves.
int vxp(const call &c, int32_t vrtype, int32_t first, const rec &list, const rec &avchd,
        uint16_t *name = nullptr)
{
  return dmf_route::run(c, vrtype, first, list, avchd, name);
}

// vrtype, name, a2: the file-list record of the named browsing calls.
int named(const call &c, int32_t vrtype, uint16_t *name, int32_t a2, const rec &avchd)
{
  return vxp(c, vrtype, vrtype, words(vrtype, word(name), a2, 0, 3), avchd, name);
}

// AVCHD storage and maker settings: only a vrtype bound to AVCHD acts.
bool avchd_bound(const char *name, int32_t vrtype, int *rc)
{
  // The range check comes before the map is read, and a bad vrtype is then treated as unset.
  int32_t e = vrtype >= 0 && vrtype < DMF_VRTYPES ? dmf_vrtype_map[vrtype] : DMF_ID_UNSET;
  if (e == DMF_ID_AVCHD)
    return true;
  // A valid binding of another kind is refused silently; the message is kept for unset and
  // out-of-range vrtypes.
  if (e != DMF_ID_DCF && e != DMF_ID_DCF2 && e != DMF_ID_DUMMY)
    printk("%s: invalid vrtype (0x%x)", name, unsigned(vrtype));
  *rc = -1;
  return false;
}

}  // namespace

extern "C" {

// The map is written before any instance is made, and an invalid stype or vrtype is refused before
// either.
int VXP_config_dmf(int32_t stype, int32_t vrtype, uint32_t cfg)
{
  if (stype < DMF_ID_DCF || stype > DMF_ID_DUMMY) {
    printk("VXP_config_dmf: invalid stype (0x%x)", unsigned(stype));
    return -1;
  }
  if (vrtype < 0 || vrtype >= DMF_VRTYPES)
    return -1;
  // AVCHD may serve only vrtype 2, so it can never take over the whole map through vrtype 3.
  if (stype == DMF_ID_AVCHD && vrtype != 2)
    return -1;
  // Vrtype 3 binds all four record types at once. create_instance writes only the entry it is
  // given, so entries 0 to 2 depend on this loop.
  if (vrtype == 3) {
    for (int32_t &e : dmf_vrtype_map)
      e = stype;
  } else {
    dmf_vrtype_map[vrtype] = stype;
  }
  // The dummy is answered from the map alone, and create_instance would refuse its id. The result
  // is dropped, so the 0 below says that the binding was stored, not that the instances were made.
  if (stype != DMF_ID_DUMMY)
    (void)dmf_create_drive_instances(stype, vrtype, cfg);
  return 0;
}

// 0x00010002 means vrtype 2 with second value 1. The file list gets the 2 as its first word, AVCHD
// gets the 1.
int VXP_dmf_set_cur_file(int32_t packed, int32_t a1)
{
  VXP_CALL("VXP_dmf_set_cur_file", MW_DMF_SET_CUR_FILE, BROWSE);
  return vxp(C, low(packed), packed, words(low(packed), a1, 0, 0, 2), words(high(packed), a1, 0, 0, 2));
}

int VXP_dmf_get_cur_file(int32_t vrtype, uint16_t *name, int32_t a2)
{
  VXP_CALL("VXP_dmf_get_cur_file", MW_DMF_GET_CUR_FILE, NAMED);
  // The AVCHD record has no vrtype; that implementation sees only the name address and a2.
  return named(C, vrtype, name, a2, words(word(name), a2, 0, 0, 2));
}

int VXP_dmf_get_next_file(int32_t vrtype, uint16_t *name, int32_t a2)
{
  VXP_CALL("VXP_dmf_get_next_file", MW_DMF_GET_NEXT_FILE, NAMED);
  // The third AVCHD word is 0 here, whereas VXP_dmf_get_chapter_file sends the same command with 1
  // in that place.
  return named(C, vrtype, name, a2, words(word(name), a2, 0, 0, 3));
}

int VXP_dmf_get_prev_file(int32_t vrtype, uint16_t *name, int32_t a2)
{
  VXP_CALL("VXP_dmf_get_prev_file", MW_DMF_GET_PREV_FILE, NAMED);
  return named(C, vrtype, name, a2, words(word(name), a2, 0, 0, 3));
}

int VXP_dmf_get_first_file(int32_t vrtype, uint16_t *name, int32_t a2)
{
  VXP_CALL("VXP_dmf_get_first_file", MW_DMF_GET_FIRST_FILE, NAMED);
  return named(C, vrtype, name, a2, words(word(name), a2, 0, 0, 2));
}

int VXP_dmf_get_last_file(int32_t vrtype, uint16_t *name, int32_t a2)
{
  VXP_CALL("VXP_dmf_get_last_file", MW_DMF_GET_LAST_FILE, NAMED);
  // As for the next and previous file, the AVCHD record counts a third word of 0; the current and
  // first file count two.
  return named(C, vrtype, name, a2, words(word(name), a2, 0, 0, 3));
}

int VXP_dmf_is_first_file(int32_t vrtype, int32_t a1)
{
  VXP_CALL("VXP_dmf_is_first_file", MW_DMF_IS_FIRST_FILE, BROWSE);
  // The file list needs the vrtype beside a1, so it gets a record; AVCHD gets a1 itself as the
  // parameter.
  return vxp(C, vrtype, vrtype, words(vrtype, a1, 0, 0, 2), param(a1));
}

int VXP_dmf_is_last_file(int32_t vrtype, int32_t a1)
{
  VXP_CALL("VXP_dmf_is_last_file", MW_DMF_IS_LAST_FILE, BROWSE);
  return vxp(C, vrtype, vrtype, words(vrtype, a1, 0, 0, 2), param(a1));
}

int VXP_dmf_set_file_mode(int32_t vrtype, int32_t a1, int32_t a2)
{
  VXP_CALL("VXP_dmf_set_file_mode", MW_DMF_SET_FILE_MODE, LIST_ONLY);
  // With an AVCHD binding the mode is not sent anywhere and the call still returns 0.
  return vxp(C, vrtype, vrtype, words(vrtype, a1, a2, 0, 3), NONE);
}

int VXP_dmf_get_file_mode(int32_t vrtype, int32_t a1, int32_t a2)
{
  VXP_CALL("VXP_dmf_get_file_mode", MW_DMF_GET_FILE_MODE, LIST_ONLY);
  return vxp(C, vrtype, vrtype, words(vrtype, a1, a2, 0, 3), NONE);
}

int VXP_dmf_get_file_size(int32_t vrtype, int32_t a1, int32_t a2)
{
  // Written out because no shared row fits: AVCHD fails silently here, while the dummy answers 0.
  static const call C = {
      "VXP_dmf_get_file_size", dmf_route::VXP, MW_DMF_GET_FILE_SIZE, -1, {'F', '-', '0', 'M'}, 0};
  return vxp(C, vrtype, vrtype, words(vrtype, a1, a2, 0, 3), NONE);
}

int VXP_dmf_get_file_pos(int32_t packed, int32_t a1)
{
  VXP_CALL("VXP_dmf_get_file_pos", MW_DMF_GET_FILE_POS, BROWSE);
  // Here a1 comes first in the AVCHD record and the high half second, the reverse of
  // VXP_dmf_set_cur_file.
  return vxp(C, low(packed), packed, words(low(packed), a1, 0, 0, 2), words(a1, high(packed), 0, 0, 3));
}

int VXP_dmf_del_file(int32_t vrtype, int32_t a1)
{
  VXP_CALL("VXP_dmf_del_file", MW_DMF_DEL_FILE, BROWSE);
  return vxp(C, vrtype, vrtype, words(vrtype, a1, 0, 0, 2), param(a1));
}

int VXP_dmf_get_total_files(int32_t vrtype)
{
  // The null name and the '-' column go together: an unset vrtype gives -1 without a message.
  static const call C = {nullptr, dmf_route::VXP, MW_DMF_GET_TOTAL_FILES, -1, {'F', 'A', '0', '-'}, 0};
  return vxp(C, vrtype, vrtype, param(vrtype), param(0));
}

int VXP_dmf_get_total_fsize(int32_t vrtype, int32_t a1)
{
  // AVCHD is refused with the message here, unlike in VXP_dmf_get_total_fmode, where it fails
  // silently.
  static const call C = {
      "VXP_dmf_get_total_fsize", dmf_route::VXP, MW_DMF_GET_TOTAL_FSIZE, -1, {'F', 'M', '0', 'M'}, 0};
  return vxp(C, vrtype, vrtype, words(vrtype, a1, 0, 0, 2), NONE);
}

int VXP_dmf_get_total_fmode(int32_t vrtype, int32_t a1)
{
  static const call C = {
      "VXP_dmf_get_total_fmode", dmf_route::VXP, MW_DMF_GET_TOTAL_FMODE, -1, {'F', '-', '0', 'M'}, 0};
  return vxp(C, vrtype, vrtype, words(vrtype, a1, 0, 0, 2), NONE);
}

int VXP_dmf_del_all_files(int32_t vrtype, int32_t a1, int32_t a2)
{
  VXP_CALL("VXP_dmf_del_all_files", MW_DMF_DEL_ALL_FILES, BROWSE);
  // a1 and a2 reach only the file list; AVCHD is sent a bare 0.
  return vxp(C, vrtype, vrtype, words(vrtype, a1, a2, 0, 3), param(0));
}

int VXP_dmf_copy_file(int32_t vrtype, int32_t a1, int32_t a2)
{
  VXP_CALL("VXP_dmf_copy_file", MW_DMF_COPY_FILE, BROWSE);
  // The vrtype leads only the file-list record; for AVCHD it serves just to find the
  // implementation.
  return vxp(C, vrtype, vrtype, words(vrtype, a1, a2, 0, 3), words(a1, a2, 0, 0, 2));
}

int VXP_dmf_mov_file(int32_t vrtype, int32_t a1, int32_t a2)
{
  VXP_CALL("VXP_dmf_mov_file", MW_DMF_MOV_FILE, BROWSE);
  return vxp(C, vrtype, vrtype, words(vrtype, a1, a2, 0, 3), words(a1, a2, 0, 0, 2));
}

int VXP_dmf_get_cor_file(int32_t vrtype, int32_t a1, uint16_t *name, int32_t a3, int32_t a4)
{
  VXP_CALL("VXP_dmf_get_cor_file", MW_DMF_GET_COR_FILE, NAMED);
  // Both kinds share this record, with the name address last and no vrtype in it.
  rec r = words(a1, a3, a4, word(name), 4);
  return vxp(C, vrtype, vrtype, r, r, name);
}

// The file-list implementation answers 1 for a companion found and 0 for
// none; the call turns them into 0 and -1.
int VXP_dmf_check_cor_file(int32_t vrtype, int32_t a1, uint16_t *name, int32_t a3, int32_t a4)
{
  VXP_CALL("VXP_dmf_check_cor_file", MW_DMF_CHECK_COR_FILE, NAMED);
  // The binding is read again because the result of run does not tell which kind answered, and
  // only file-list results need converting.
  int32_t e = vrtype >= 0 && vrtype < DMF_VRTYPES ? dmf_vrtype_map[vrtype] : DMF_ID_UNSET;
  // The file list gets the sign-extended high half of a4, AVCHD the whole word: a4 of 0x00020000
  // is sent as 2 to the first and unchanged to the second.
  int rc = vxp(C, vrtype, vrtype, words(a1, a3, high(a4), word(name), 4), words(a1, a3, a4, word(name), 4),
               name);
  // Negative results skip the conversion, so a failure is not shifted to another code. AVCHD and
  // dummy answers also pass unchanged.
  if (dmf_route::binding_of(e) == 0 && rc >= 0)
    return rc - 1;
  return rc;
}

// Entry 2 decides; an AVCHD movie root answers with its next file.
int VXP_dmf_get_chapter_file(int32_t vrtype, int32_t a1, uint16_t *name, int32_t a3, int32_t a4)
{
  // The last field makes run send the next-file command to AVCHD in place of the split-file one.
  static const call C = {"VXP_dmf_get_chapter_file", dmf_route::VXP, MW_DMF_GET_SPLIT_FILE, 2, NAMED,
                         MW_DMF_GET_NEXT_FILE};
  // The receiving instance is still found by the caller's vrtype, not by entry 2. The file-list
  // record is written out because it needs all five words.
  return vxp(C, vrtype, vrtype, {{vrtype, a1, word(name), a3, a4}, 5}, words(word(name), a3, 1, 0, 3), name);
}

int VXP_dmf_set_cur_id(int32_t vrtype, int32_t a1)
{
  VXP_CALL("VXP_dmf_set_cur_id", MW_DMF_SET_CUR_ID, BROWSE);
  return vxp(C, vrtype, vrtype, words(vrtype, a1, 0, 0, 2), param(a1));
}

int VXP_dmf_get_cur_id(int32_t vrtype)
{
  VXP_CALL("VXP_dmf_get_cur_id", MW_DMF_GET_CUR_ID, BROWSE);
  // The file list takes the vrtype as the bare parameter; AVCHD, which gets no vrtype, takes 0.
  return vxp(C, vrtype, vrtype, param(vrtype), param(0));
}

int VXP_dmf_set_all_file_mode(int32_t vrtype, int32_t a1)
{
  VXP_CALL("VXP_dmf_set_all_file_mode", MW_DMF_SET_ALL_FILE_MODE, LIST_ONLY);
  // The AVCHD column of LIST_ONLY answers 0, so NONE never leaves this call.
  return vxp(C, vrtype, vrtype, words(vrtype, a1, 0, 0, 2), NONE);
}

// Defines one date-segment call. The message name is made from the function name by #fn, so
// renaming a function also changes its printed text.
#define DATE_SEG(fn, cmd)                                              \
  int fn(int32_t vrtype, int32_t a1, int32_t a2, int32_t a3)           \
  {                                                                    \
    VXP_CALL(#fn, cmd, LIST_DATE);                                     \
    return vxp(C, vrtype, vrtype, words(vrtype, a1, a2, a3, 4), NONE); \
  }
DATE_SEG(VXP_dmf_set_cur_date_seg, MW_DMF_SET_CUR_DATE_SEG)
DATE_SEG(VXP_dmf_get_cur_date_seg, MW_DMF_GET_CUR_DATE_SEG)
DATE_SEG(VXP_dmf_get_next_date_seg, MW_DMF_GET_NEXT_DATE_SEG)
DATE_SEG(VXP_dmf_get_prev_date_seg, MW_DMF_GET_PREV_DATE_SEG)
DATE_SEG(VXP_dmf_get_first_date_seg, MW_DMF_GET_FIRST_DATE_SEG)
DATE_SEG(VXP_dmf_get_last_date_seg, MW_DMF_GET_LAST_DATE_SEG)
DATE_SEG(VXP_dmf_get_date_seg_pos, MW_DMF_GET_DATE_SEG_POS)

int VXP_dmf_get_date_seg_amount(int32_t vrtype, int32_t a1)
{
  VXP_CALL("VXP_dmf_get_date_seg_amount", MW_DMF_GET_DATE_SEG_AMOUNT, LIST_DATE);
  // Two words go out here, against four in the calls made by DATE_SEG.
  return vxp(C, vrtype, vrtype, words(vrtype, a1, 0, 0, 2), NONE);
}

// The date-sorted variants print the text of the call they mirror.
int VXP_dmf_ds_set_cur_file(int32_t packed, int32_t a1)
{
  VXP_CALL("VXP_dmf_set_cur_file", MW_DMF_DS_SET_CUR_FILE, LIST_ONLY);
  // The high half is not sent, but it still appears in the message through the packed value.
  return vxp(C, low(packed), packed, words(low(packed), a1, 0, 0, 2), NONE);
}

// Defines one date-sorted named call. The mirror text is only what a refusal prints; cmd alone
// decides what is sent.
#define DS_NAMED(fn, mirror, cmd)                    \
  int fn(int32_t vrtype, uint16_t *name, int32_t a2) \
  {                                                  \
    VXP_CALL(mirror, cmd, LIST_NAMED);               \
    return named(C, vrtype, name, a2, NONE);         \
  }
DS_NAMED(VXP_dmf_ds_get_cur_file, "VXP_dmf_get_cur_file", MW_DMF_DS_GET_CUR_FILE)
DS_NAMED(VXP_dmf_ds_get_next_file, "VXP_dmf_get_next_file", MW_DMF_DS_GET_NEXT_FILE)
DS_NAMED(VXP_dmf_ds_get_prev_file, "VXP_dmf_get_prev_file", MW_DMF_DS_GET_PREV_FILE)
DS_NAMED(VXP_dmf_ds_get_first_file, "VXP_dmf_get_first_file", MW_DMF_DS_GET_FIRST_FILE)
DS_NAMED(VXP_dmf_ds_get_last_file, "VXP_dmf_get_last_file", MW_DMF_DS_GET_LAST_FILE)

int VXP_dmf_ds_is_first_file(int32_t vrtype, int32_t a1)
{
  VXP_CALL("VXP_dmf_is_first_file", MW_DMF_DS_IS_FIRST_FILE, LIST_ONLY);
  return vxp(C, vrtype, vrtype, words(vrtype, a1, 0, 0, 2), NONE);
}

int VXP_dmf_ds_is_last_file(int32_t vrtype, int32_t a1)
{
  VXP_CALL("VXP_dmf_is_last_file", MW_DMF_DS_IS_LAST_FILE, LIST_ONLY);
  return vxp(C, vrtype, vrtype, words(vrtype, a1, 0, 0, 2), NONE);
}

int VXP_dmf_ds_get_file_pos(int32_t packed, int32_t a1)
{
  VXP_CALL("VXP_dmf_get_file_pos", MW_DMF_DS_GET_FILE_POS, LIST_ONLY);
  // Takes the packed form like VXP_dmf_get_file_pos, but only the low half reaches the
  // implementation.
  return vxp(C, low(packed), packed, words(low(packed), a1, 0, 0, 2), NONE);
}

int VXP_dmf_del_dir(int32_t vrtype, int32_t a1)
{
  VXP_CALL("VXP_dmf_del_dir", MW_DMF_DEL_DIR, LIST_ONLY);
  return vxp(C, vrtype, vrtype, words(vrtype, a1, 0, 0, 2), NONE);
}

int VXP_dmf_ds_get_cur_id(int32_t vrtype)
{
  VXP_CALL("VXP_dmf_get_cur_id", MW_DMF_DS_GET_CUR_ID, LIST_ONLY);
  // Sent as a bare parameter, not as a one-word record.
  return vxp(C, vrtype, vrtype, param(vrtype), NONE);
}

int VXP_dmf_ds_del_dir(int32_t vrtype, int32_t a1, int32_t a2, int32_t a3)
{
  VXP_CALL("VXP_dmf_del_dir", MW_DMF_DS_DEL_DIR, LIST_ONLY);
  // Uses all four words, while VXP_dmf_del_dir sends only the vrtype and a1.
  return vxp(C, vrtype, vrtype, words(vrtype, a1, a2, a3, 4), NONE);
}

// Defines one directory call. Every one of them prints under the name VXP_dmf_get_first_dir, which
// is also the name fixed in the DUMMY path line of run.
#define DIR_NAMED(fn, cmd)                            \
  int fn(int32_t vrtype, uint16_t *name, int32_t a2)  \
  {                                                   \
    VXP_CALL("VXP_dmf_get_first_dir", cmd, LIST_DIR); \
    return named(C, vrtype, name, a2, NONE);          \
  }
DIR_NAMED(VXP_dmf_get_first_dir, MW_DMF_GET_FIRST_DIR)
DIR_NAMED(VXP_dmf_dir_cmd71, MW_DMF_GET_NEXT_DIR)
DIR_NAMED(VXP_dmf_dir_cmd72, MW_DMF_GET_PREV_DIR)
DIR_NAMED(VXP_dmf_dir_cmd73, MW_DMF_GET_LAST_DIR)
DIR_NAMED(VXP_dmf_dir_cmd74, MW_DMF_GET_CUR_DIR)

int VXP_dmf_dir_cmd75(int32_t vrtype, uint16_t *name)
{
  VXP_CALL("VXP_dmf_get_first_dir", MW_DMF_SET_CUR_DIR, LIST_DIR);
  // The name is the input for the file list, but with an AVCHD or dummy binding run overwrites it
  // with the dummy path. It must therefore be writable and have room for 9 units.
  return vxp(C, vrtype, vrtype, words(vrtype, word(name), 0, 0, 2), NONE, name);
}

int VXP_dmf_dir_cmd76(int32_t vrtype)
{
  // Like the total of files, this prints nothing for an unset vrtype and returns -1.
  static const call C = {nullptr, dmf_route::VXP, MW_DMF_GET_TOTAL_DIRS, -1, {'F', '0', '0', '-'}, 0};
  return vxp(C, vrtype, vrtype, param(vrtype), NONE);
}

int VXP_dmf_check_chapter(int32_t vrtype, int32_t a1)
{
  VXP_CALL("VXP_dmf_check_chapter", MW_DMF_CHECK_CHAPTER, BROWSE);
  return vxp(C, vrtype, vrtype, words(vrtype, a1, 0, 0, 2), param(a1));
}

int VXP_dmf_set_internal_storage(int32_t vrtype, int32_t value)
{
  int rc = -1;
  if (!avchd_bound("VXP_dmf_set_internal_storage", vrtype, &rc))
    return rc;
  // The id is not what routes this command: mw_dmf_cmd broadcasts it, so a bound and registered
  // DCF implementation receives the value too. The AVCHD result is the one returned when that
  // implementation is registered.
  return mw_dmf_cmd(MW_DMF_SET_INTERNAL_STORAGE, DMF_ID_AVCHD, value);
}

int VXP_dmf_set_maker_id(int32_t vrtype, int32_t id)
{
  int rc = -1;
  if (!avchd_bound("VXP_dmf_set_maker_id", vrtype, &rc))
    return rc;
  // Only the low 16 bits are passed on: 0x12345 is sent as 0x2345.
  return mw_dmf_cmd(MW_DMF_SET_MAKER_ID, DMF_ID_AVCHD, id & 0xffff);
}

int VXP_dmf_set_maker_code(int32_t vrtype, int32_t code)
{
  int rc = -1;
  if (!avchd_bound("VXP_dmf_set_maker_code", vrtype, &rc))
    return rc;
  return mw_dmf_cmd(MW_DMF_SET_MAKER_CODE, DMF_ID_AVCHD, code & 0xffff);
}

int VXP_dmf_get_maker_id(int32_t vrtype, uint16_t *id)
{
  int rc = -1;
  if (!avchd_bound("VXP_dmf_get_maker_id", vrtype, &rc))
    return rc;
  // The pointer is handed on as it is, with no null check here.
  return mw_dmf_get_maker_id(DMF_ID_AVCHD, id);
}

int VXP_dmf_get_maker_code(int32_t vrtype, uint16_t *code)
{
  int rc = -1;
  if (!avchd_bound("VXP_dmf_get_maker_code", vrtype, &rc))
    return rc;
  return mw_dmf_get_maker_code(DMF_ID_AVCHD, code);
}

// Looks for the vrtype 3 instance on the active drive first and falls back to the drive given by
// the caller.
int VXP_dmf_set_date_sort_mode(int32_t mode, int32_t drive)
{
  int32_t id = mw_dmf_find(dmf_cur_drive, 3);
  if (id < 0) {
    uint16_t local[3] = {'A', ':', 0};
    // A drive of 0 means 'A' for this second find.
    if (drive != 0)
      local[0] = uint16_t(drive);
    id = mw_dmf_find(local, 3);
    if (id < 0) {
      printk("Invalid ID");
      return -1;
    }
  }
  // Entry 3 alone decides, whatever the other vrtypes are bound to.
  switch (dmf_vrtype_map[3]) {
  case DMF_ID_DCF:
  case DMF_ID_DCF2: {
    // The record carries the caller's drive as given: a 0 stays 0 even when the find above used
    // 'A'.
    int32_t r[2] = {mode, drive};
    return mw_dmf_set_date_sort_mode(id, r);
  }
  // These bindings fail silently; only an unset entry prints the message below.
  case DMF_ID_AVCHD:
  case DMF_ID_DUMMY: return -1;
  default: printk("VXP_dmf_set_date_sort_mode: invalid ROOT"); return -1;
  }
}

// The DBOS registry's direct forms do what their commands do.
int mw_dbos_register(const mw_dbos_ops_t *ops) { return mw_dbos_register_ops(ops); }

// One-word operations fill the unused second parameter with 0.
int mw_dbos_op1(int32_t p1) { return mw_dbos_cmd(MW_DBOS_OP1, p1, 0); }

int mw_dbos_op2(int32_t p1) { return mw_dbos_cmd(MW_DBOS_OP2, p1, 0); }

int mw_dbos_op3(int32_t p1, int32_t p2) { return mw_dbos_cmd(MW_DBOS_OP3, p1, p2); }

int mw_dbos_op4(int32_t p1, int32_t p2) { return mw_dbos_cmd(MW_DBOS_OP4, p1, p2); }

int mw_dbos_func(mw_cmd_t cmd, int32_t p1, int32_t p2) { return mw_dbos_cmd(cmd, p1, p2); }

}  // extern "C"
