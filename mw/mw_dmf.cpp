// Media-file manager: the registry, the instance table and the vrtype map,
// the find of the active drive's implementation, the commands routed to one
// implementation or broadcast to those in use, and the dmf_ front end.
#include "mw/mw_dmf.h"

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw_dmf_route.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"

// An unset entry leads run to the last column of a call's act table. create_instance writes the
// one entry it is asked for; VXP_config_dmf can write all four.
int32_t dmf_vrtype_map[DMF_VRTYPES] = {DMF_ID_UNSET, DMF_ID_UNSET, DMF_ID_UNSET, DMF_ID_UNSET};
uint16_t dmf_cur_drive[3] = {'X', ':', 0};

namespace {

const uint16_t DUMMY_PATH[] = {'A', ':', '\\', 'D', 'U', 'M', 'M', 'Y', 0};

// One row binds a drive letter and a vrtype to an implementation. find matches on the first two
// fields, and the same pair may appear more than once.
struct instance {
  uint16_t drive;
  int32_t vrtype;
  int32_t dmf_id;
};

instance instances[DMF_INSTANCE_MAX];
// Rows below this count are in use. It only grows: no row is removed or reused, so an index handed
// out by create_instance stays valid.
int instance_count;

// Null both for an id outside the registry and for one that nothing has registered, so callers
// need a single test before using the table.
const mw_dmf_ops_t *impl(int32_t id) { return id >= 0 && id < MW_DMF_MAX ? mw_ctx.dmf[id] : nullptr; }

// Takes two ids so that one call can ask for either DCF id; a caller interested in one id passes
// it twice.
bool map_has(int32_t a, int32_t b)
{
  for (int32_t e : dmf_vrtype_map)
    if (e == a || e == b)
      return true;
  return false;
}

int call_func(int32_t id, mw_cmd_t cmd, int32_t param)
{
  const mw_dmf_ops_t *t = impl(id);
  return t && t->func ? t->func(cmd, param) : -1;
}

// The id, the free room and the vrtype are checked before the map or the table changes, so a
// refused request leaves both as they were. Once they are written they stay, even when no
// implementation is registered under the id and the result is -1.
int create_instance(const dmf_instance_t *req, int32_t *index)
{
  if (req == nullptr)
    return -1;
  // Only ids 0 to 2 can own an instance. The dummy binding lives in the map alone and has no row
  // here.
  if (req->dmf_id < 0 || req->dmf_id >= DMF_ID_DUMMY) {
    printk("Invalid DMF implementation -- %d", int(req->dmf_id));
    return -1;
  }
  // Vrtype 3 on a DCF id takes four rows, one for each vrtype, so that a later find on this drive
  // succeeds for all of them. With 17 rows in use, 17 + 4 = 21 is refused while a single row still
  // fits.
  bool four = req->vrtype == 3 && req->dmf_id != DMF_ID_AVCHD;
  // A configuration that needs four positions while fewer are free is
  // refused like a full table: the table never grows past 20 and never
  // holds half a configuration.
  if (instance_count + (four ? 4 : 1) > DMF_INSTANCE_MAX) {
    printk("Too many MW dmf instance were created.");
    return -1;
  }
  if (req->vrtype < 0 || req->vrtype >= DMF_VRTYPES) {
    printk("Invalid DMF vrtype -- %d", int(req->vrtype));
    return -1;
  }
  dmf_vrtype_map[req->vrtype] = req->dmf_id;
  // Taken before the rows are added, so for a group of four it is the position of the first.
  if (index)
    *index = instance_count;
  if (four) {
    for (int32_t v = 0; v < DMF_VRTYPES; v++)
      instances[instance_count++] = {req->drive, v, req->dmf_id};
  } else {
    instances[instance_count++] = {req->drive, req->vrtype, req->dmf_id};
  }
  const mw_dmf_ops_t *t = impl(req->dmf_id);
  if (t == nullptr)
    return -1;
  // The result of create is dropped: the instance counts as made whatever the implementation
  // answers.
  if (t->create)
    (void)t->create(req);
  return 0;
}

// Answers the implementation id for a drive and vrtype, or -1 when no row matches.
int find(uint16_t *path, int32_t vrtype)
{
  if (path == nullptr)
    return -1;
  // Compares the address, not the text: another buffer holding the same characters is looked up by
  // its own letter.
  if (path == dmf_cur_drive) {
    // A negative slot is returned before the letter is written, so dmf_cur_drive keeps its
    // previous drive.
    int slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
    if (slot < 0)
      return slot;
    // Slot 0 gives 'A' and slot 2 gives 'C'.
    dmf_cur_drive[0] = uint16_t('A' + slot);
  }
  int32_t id = -1;
  // There is no early exit, so the row created last wins when a drive and vrtype were configured
  // twice.
  for (int i = 0; i < instance_count; i++)
    if (instances[i].drive == path[0] && instances[i].vrtype == vrtype)
      id = instances[i].dmf_id;
  return id;
}

// Shared body of the two instance operations. The index is the one create_instance handed out, and
// p2 is the address of two words that become the operation's arguments.
int instance_op(int32_t index, int32_t p2, bool op3)
{
  if (index < 0 || index >= DMF_INSTANCE_MAX)
    return -1;
  int32_t id = instances[index].dmf_id;
  if (index >= instance_count)
    return -1;
  if (id >= DMF_ID_DUMMY) {
    printk("MW didn't have such DMF implementation -- %d", int(id));
    return -1;
  }
  const mw_dmf_ops_t *t = impl(id);
  auto w = reinterpret_cast<const int32_t *>(uintptr_t(uint32_t(p2)));
  if (t == nullptr || w == nullptr)
    return -1;
  // Either operation may be absent from an implementation's table; the call then fails with -1.
  int (*op)(int32_t, int32_t) = op3 ? t->op3 : t->op4;
  return op ? op(w[0], w[1]) : -1;
}

// Root and internal-storage settings reach the DCF implementation when a
// vrtype is bound to either DCF id, then AVCHD when one is bound to it.
int broadcast(mw_cmd_t cmd, int32_t param)
{
  // When both implementations are reached, the AVCHD result replaces the DCF one; -1 remains when
  // neither is.
  int rc = -1;
  if (map_has(DMF_ID_DCF, DMF_ID_DCF2) && impl(DMF_ID_DCF))
    rc = call_func(DMF_ID_DCF, cmd, param);
  if (map_has(DMF_ID_AVCHD, DMF_ID_AVCHD) && impl(DMF_ID_AVCHD))
    rc = call_func(DMF_ID_AVCHD, cmd, param);
  return rc;
}

}  // namespace

extern "C" {

// The id is passed in both directions: the caller's value is checked first, then init overwrites
// it with the implementation's own, which decides the registry position.
int mw_dmf_register(const mw_dmf_ops_t *ops, int32_t *id)
{
  if (ops == nullptr || id == nullptr || ops->init == nullptr)
    return -1;
  if (*id >= 3 && *id != DMF_ID_VAR_EMPTY) {
    printk("mw_dmf_register: Invalid DMF id: %d", int(*id));
    return -1;
  }
  int rc = ops->init(id);
  // A failed init leaves the registry unchanged.
  if (rc < 0)
    return rc;
  if (*id >= 0 && *id < MW_DMF_MAX)
    mw_ctx.dmf[*id] = ops;
  return rc;
}

int mw_dmf_op3(int32_t inst, int32_t p2) { return instance_op(inst, p2, true); }

int mw_dmf_op4(int32_t inst, int32_t p2) { return instance_op(inst, p2, false); }

int mw_dmf_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  // Addresses travel as 32-bit command words. Going through uint32_t stops a high address,
  // negative as int32_t, from being sign-extended where pointers are wider.
  auto ptr = [](int32_t v) { return reinterpret_cast<void *>(uintptr_t(uint32_t(v))); };
  switch (cmd) {
  case MW_DMF_REGISTER:
    return mw_dmf_register(static_cast<const mw_dmf_ops_t *>(ptr(p1)), static_cast<int32_t *>(ptr(p2)));
  case MW_DMF_CREATE_INSTANCE:
    return create_instance(static_cast<const dmf_instance_t *>(ptr(p1)), static_cast<int32_t *>(ptr(p2)));
  case MW_DMF_NO_OP: return 0;
  case MW_DMF_FIND: return find(static_cast<uint16_t *>(ptr(p1)), p2);
  case MW_DMF_INSTANCE_OP3: return mw_dmf_op3(p1, p2);
  case MW_DMF_INSTANCE_OP4: return mw_dmf_op4(p1, p2);
  // p1 is ignored here, since broadcast picks the receivers from the map.
  case MW_DMF_SET_ROOT:
  case MW_DMF_SET_INTERNAL_STORAGE: return broadcast(cmd, p2);
  // These go to the implementation under DMF_ID_DCF whatever p1 says, even when the map holds only
  // DMF_ID_DCF2.
  case MW_DMF_SET_CONFIG:
  case MW_DMF_GET_CONFIG:
  case MW_DMF_GET_STATE:
    if (map_has(DMF_ID_DCF, DMF_ID_DCF2) && impl(DMF_ID_DCF))
      return call_func(DMF_ID_DCF, cmd, p2);
    return -1;
  default:
    // Any other command must carry 0xbc in its top byte; it is passed on unchanged to the
    // implementation that p1 names.
    if ((cmd >> 24) != 0xbcu)
      return -1;
    return call_func(p1, cmd, p2);
  }
}

// Only the letter is taken from the caller; the colon and terminator are rebuilt locally.
int dmf_set_root_all(const uint16_t *drive)
{
  if (drive == nullptr)
    return -1;
  uint16_t path[3] = {drive[0], ':', 0};
  int32_t list_id = 0, avchd_id = 0;
  // When several vrtypes share a kind, the find for the highest one supplies its id.
  for (int32_t v = 0; v < DMF_VRTYPES; v++) {
    int32_t e = dmf_vrtype_map[v];
    if (e == DMF_ID_DCF || e == DMF_ID_DCF2)
      list_id = mw_dmf_find(path, v);
    else if (e == DMF_ID_AVCHD)
      avchd_id = mw_dmf_find(path, v);
  }
  // A kind found under id 0 is left to the root selection of the storage,
  // which sends the set-root command itself.
  int rc = -1;
  // 0 is also the starting value, so a kind that no vrtype is bound to sends nothing either.
  if (list_id != 0)
    rc = mw_dmf_set_root(list_id, path);
  if (avchd_id != 0)
    rc = mw_dmf_set_root(avchd_id, path);
  return rc;
}

// Vrtype 3 on a DCF id needs 5 drives x 4 rows = 20, exactly the size of the table. A failed
// create does not stop the loop.
int dmf_create_drive_instances(int32_t stype, int32_t vrtype, uint32_t cfg)
{
  static const char DRIVES[] = {'A', 'C', 'D', 'L', 'I'};
  int rc = -1;
  for (char d : DRIVES) {
    dmf_instance_t req = {uint16_t(d), 0, vrtype, stype, cfg};
    int32_t index = -1;
    rc = mw_dmf_create_instance(&req, &index);
  }
  // The root comes after the creates because dmf_set_root_all finds its receivers through the new
  // rows.
  int slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  if (slot != -1) {
    uint16_t root[3] = {uint16_t('A' + slot), ':', 0};
    (void)dmf_set_root_all(root);
  }
  return rc;
}

}  // extern "C"

// ---- Shared steps of the front-end and public calls ------------------------------------

namespace dmf_route {

// The returned number is the column of every act table, so the row macros here and in the public
// interface depend on this order.
int binding_of(int32_t e)
{
  switch (e) {
  case DMF_ID_DCF:
  case DMF_ID_DCF2: return 0;
  case DMF_ID_AVCHD: return 1;
  case DMF_ID_DUMMY: return 2;
  default: return 3;
  }
}

// Two lookups work side by side: find_vrtype selects the implementation that receives a record,
// while the map entry selects the action. The messages and the dummy and zero answers need only
// the second.
int run(const call &c, int32_t find_vrtype, int32_t value, const rec &list, const rec &avchd, uint16_t *name)
{
  int32_t id = mw_dmf_find(dmf_cur_drive, find_vrtype);
  // Without an active slot every call fails here, those bound to the dummy included.
  if (VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0) == -1)
    return -1;
  // A call with a fixed entry may act on one binding and send to the instance of another vrtype:
  // dmf_get_split_file with vrtype 0 reads map entry 2 but finds the instance of vrtype 0.
  int32_t idx = c.entry >= 0 ? c.entry : find_vrtype;
  // An index outside the map counts as unset, so bad vrtypes need no check in the callers.
  int32_t e = idx >= 0 && idx < DMF_VRTYPES ? dmf_vrtype_map[idx] : DMF_ID_UNSET;
  switch (c.act[binding_of(e)]) {
  case SEND_LIST:
  case SEND_AVCHD: {
    bool is_list = c.act[binding_of(e)] == SEND_LIST;
    rec r = is_list ? list : avchd;  // on this stack for the call's duration
    // A separate AVCHD command replaces the common one only when the AVCHD record is sent.
    uint32_t cmd = !is_list && c.avchd_cmd ? c.avchd_cmd : c.cmd;
    // Only the sign of n matters here: the word count is not passed on, so the receiver must know
    // each command's record length.
    return r.n < 0 ? mw_dmf_cmd(cmd, id, r.w[0]) : mw_dmf_impl_cmd(cmd, id, r.w);
  }
  case DUMMY_DIR: printk("VXP_dmf_get_first_dir: return DUMMY path"); [[fallthrough]];
  case DUMMY:
    // The buffer must hold 9 UTF-16 units, eight characters and the terminator; a null name skips
    // the copy.
    if (name)
      (void)mw_wcscpy(name, DUMMY_PATH);
    return 0;
  case ZERO: return 0;
  case MESSAGE:
    if (c.name == nullptr)
      return -1;
    if (c.style == FRONT)
      printk("%s: invalid vrtype(%d)", c.name, int(value));
    else if (c.style == VXP)
      printk("%s: invalid vrtype (0x%x)", c.name, unsigned(value));
    else
      printk("%s", c.name);
    return -1;
  default: return -1;
  }
}

}  // namespace dmf_route

// ---- Front end ---------------------------------------------------------------------

namespace {

using dmf_route::call;
using dmf_route::rec;
using dmf_route::word;

// Called without arguments, it fills the place of a record that the call's act row never sends.
rec words(int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0, int32_t e = 0, int n = 0)
{
  return {{a, b, c, d, e}, n};
}
// The count of -1 makes run pass the value itself instead of the address of a record.
rec param(int32_t v) { return {{v}, -1}; }

// Bindings of 0/2, 1, 3 and unset for the front end's kinds of row.
// clang-format off
#define ROW_COMMON {'F', 'A', '0', 'M'}
// Differs from ROW_COMMON only for the dummy binding, which also fills the caller's name buffer.
#define ROW_NAMED {'F', 'A', 'D', 'M'}
// An AVCHD binding is refused with the message, so the AVCHD record of these calls is never sent.
#define ROW_DATE {'F', 'M', '0', 'M'}
// DCF bindings fail silently, while dummy and unset ones print the message.
#define ROW_AVCHD {'-', 'A', 'M', 'M'}
// clang-format on

// The last name of a recording's own file per root, empty when none.
constexpr uint32_t CREATED_CHARS = 64;
// Static storage starts zeroed, so each root reads as having no name until a create succeeds.
uint16_t created_name[DMF_VRTYPES][CREATED_CHARS];

int front(const call &c, int32_t vrtype, const rec &list, const rec &avchd, uint16_t *name = nullptr)
{
  return dmf_route::run(c, vrtype, vrtype, list, avchd, name);
}

}  // namespace

extern "C" {

// The file-list record carries only the low 16 bits of a4, the file kind; the AVCHD record carries
// the whole word and another argument order.
int dmf_create_file(int32_t vrtype, int32_t a1, uint16_t *name, int32_t a3, int32_t a4)
{
  static const call C = {"dmf_create_file", dmf_route::FRONT, MW_DMF_CREATE_FILE, -1, ROW_NAMED, 0};
  int rc = front(C, vrtype, words(vrtype, a1, word(name), a3, a4 & 0xffff, 5),
                 words(word(name), a3, a1, a4, 0, 4), name);
  // A recording's own file (kinds 0 and 1; 2 and 3 are its companions) is
  // remembered, as an AVCHD clip joins its root's list only at its close.
  if (vrtype >= 0 && vrtype < DMF_VRTYPES && (a4 & 0xffff) <= 1 && name != nullptr) {
    // Cleared before the result is looked at, so a failed create leaves no name rather than the
    // previous one.
    created_name[vrtype][0] = 0;
    if (rc >= 0 && name[0] != 0)
      mw_wcsncpy(created_name[vrtype], name, CREATED_CHARS - 1);
  }
  return rc;
}

// size counts UTF-16 units with the terminator: a name of 10 characters needs 11. With valid
// arguments the buffer is emptied first, so it holds an empty string on failure.
int dmf_get_created_file(int32_t vrtype, uint16_t *name, int32_t size)
{
  if (name == nullptr || size <= 0 || vrtype < 0 || vrtype >= DMF_VRTYPES)
    return -1;
  name[0] = 0;
  if (created_name[vrtype][0] == 0 || int32_t(mw_wcslen(created_name[vrtype])) >= size)
    return -1;
  mw_wcscpy(name, created_name[vrtype]);
  return 0;
}

int dmf_merge_file(int32_t vrtype, int32_t a1, int32_t a2)
{
  static const call C = {"dmf_merge_file", dmf_route::FRONT, MW_DMF_MERGE_FILE, -1, ROW_COMMON, 0};
  return front(C, vrtype, words(vrtype, a1, a2, 0, 0, 3), words(vrtype, a1, a2, 0, 0, 3));
}

int dmf_add_obj(int32_t vrtype, int32_t obj)
{
  static const call C = {"dmf_add_obj", dmf_route::FRONT, MW_DMF_ADD_OBJ, -1, ROW_COMMON, 0};
  // AVCHD takes the object as the bare parameter, the file list as a record led by the vrtype.
  return front(C, vrtype, words(vrtype, obj, 0, 0, 0, 2), param(obj));
}

int dmf_del_obj(int32_t vrtype, int32_t a1, int32_t a2, int32_t a3)
{
  static const call C = {"dmf_del_obj", dmf_route::FRONT, MW_DMF_DEL_OBJ, -1, ROW_COMMON, 0};
  // The two kinds read different arguments: a2 reaches only AVCHD and a3 only the file list.
  return front(C, vrtype, words(vrtype, a1, a3, 0, 0, 3), words(a1, a2, 0, 0, 0, 2));
}

int dmf_del_all_object(int32_t vrtype, int32_t a1)
{
  static const call C = {"dmf_del_all_object", dmf_route::FRONT, MW_DMF_DEL_ALL_OBJECT, -1, ROW_COMMON, 0};
  return front(C, vrtype, words(vrtype, a1, 0, 0, 0, 2), param(a1));
}

// The temporary files live with the movies: entry 2 decides and the
// instance of vrtype 2 is found, whatever the media type.
int dmf_get_tmp_file(int32_t media_type, int32_t a1, uint16_t *name)
{
  static const call C = {
      "dmf_get_tmp_file: invalid media_type", dmf_route::PLAIN, MW_DMF_GET_TMP_FILE, 2, ROW_NAMED, 0};
  rec r = words(media_type, a1, word(name), 0, 0, 3);
  // media_type goes only into the record and the message; neither lookup uses it, so it is not
  // range-checked here.
  return dmf_route::run(C, 2, media_type, r, r, name);
}

int dmf_check_tmp_file(int32_t media_type, int32_t a1, uint16_t *name)
{
  static const call C = {
      "dmf_check_tmp_file: invalid media_type", dmf_route::PLAIN, MW_DMF_CHECK_TMP_FILE, 2, ROW_NAMED, 0};
  rec r = words(media_type, a1, word(name), 0, 0, 3);
  return dmf_route::run(C, 2, media_type, r, r, name);
}

int dmf_get_segment_num(int32_t vrtype, int32_t a1)
{
  static const call C = {"dmf_get_segment_num", dmf_route::FRONT, MW_DMF_GET_SEGMENT_NUM, -1, ROW_COMMON, 0};
  return front(C, vrtype, words(vrtype, a1, 0, 0, 0, 2), param(a1));
}

int dmf_get_split_file(int32_t vrtype, int32_t a1, uint16_t *name, int32_t a3, int32_t a4)
{
  static const call C = {"dmf_get_split_file", dmf_route::FRONT, MW_DMF_GET_SPLIT_FILE, 2, ROW_NAMED, 0};
  return front(C, vrtype, words(vrtype, a1, word(name), a3, a4, 5), words(a1, word(name), a3, a4, 0, 4),
               name);
}

int dmf_del_all_date_seg(int32_t vrtype)
{
  static const call C = {"dmf_del_all_date_seg", dmf_route::FRONT, MW_DMF_DEL_ALL_DATE_SEG, -1, ROW_DATE, 0};
  return front(C, vrtype, param(vrtype), param(vrtype));
}

int dmf_del_date_seg(int32_t vrtype, int32_t a1)
{
  static const call C = {"dmf_del_date_seg", dmf_route::FRONT, MW_DMF_DEL_DATE_SEG, -1, ROW_DATE, 0};
  return front(C, vrtype, words(vrtype, a1, 0, 0, 0, 2), words());
}

int dmf_divide_file(int32_t vrtype, int32_t a1, int32_t a2)
{
  static const call C = {"dmf_divide_file", dmf_route::FRONT, MW_DMF_DIVIDE_FILE, -1, ROW_AVCHD, 0};
  return front(C, vrtype, words(), words(a1, a2, 0, 0, 0, 3));
}

int dmf_modify_file(int32_t vrtype, int32_t a1, int32_t a2, int32_t a3)
{
  static const call C = {"dmf_modify_file", dmf_route::FRONT, MW_DMF_MODIFY_FILE, -1, ROW_AVCHD, 0};
  return front(C, vrtype, words(), words(a1, a2, a3, 0, 0, 4));
}

int dmf_get_thumb_blockinfo(int32_t vrtype, int32_t a1, int32_t a2, int32_t a3, int32_t a4)
{
  static const call C = {
      "dmf_get_thumb_blockinfo", dmf_route::FRONT, MW_DMF_GET_THUMB_BLOCKINFO, -1, ROW_AVCHD, 0};
  return front(C, vrtype, words(), words(a1, a2, a3, a4, 0, 4));
}

}  // extern "C"
