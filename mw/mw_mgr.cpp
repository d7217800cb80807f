// The single-implementation managers: one registered table each, the
// register code, the manager slots and every other code forwarded to the
// table's func slot.
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_word.h"
#include "mw/mw.h"

namespace {

// Runs the managers from constant descriptors, each pointing at the context field that holds the
// registered table. The entry points reduce a command to an operation code and pass both to
// dispatch, which registers on code 1, refuses while no table is present and otherwise picks a
// slot by shape. Slots get only the two parameters, func also the whole command. EXT has two
// entries of its own that share registration and refusal but choose slots differently.
enum class shape { two, six, seven };

struct manager {
  const void **table;  // the context field
  shape kind;
  const char *missing;  // null: fail without a text
  const char *again;    // null: a second registration replaces the first
  bool store_first;     // the resource manager stores before calling init
  bool fail_is_minus1;  // only -1 refuses (EXT, resource); else any negative
  bool keep_first;      // a second registration is refused without a text
  bool quiet_slots;     // codes 2 and 3 refuse without a text
};

int refuse(const manager &m)
{
  if (m.missing)
    printk("%s", m.missing);
  return -1;
}

// Returns init's own answer, with a missing init counting as 0. A refused second registration
// returns before init is called.
int do_register(const manager &m, const void *table)
{
  if (table == nullptr)
    return -1;
  if (*m.table && m.again) {
    printk("%s", m.again);
    return -1;
  }
  if (*m.table && m.keep_first)
    return -1;
  // Every shape starts with init.
  int (*init)(void) = *static_cast<int (*const *)(void)>(table);
  // The table is in place while init runs, so commands sent from there already reach it, and it
  // stays registered even if init fails.
  if (m.store_first) {
    *m.table = table;
    return init ? init() : 0;
  }
  int rc = init ? init() : 0;
  // An init answer of -2 keeps the table out of most managers, but EXT stores it and still returns
  // -2. After a refusal the field keeps what it held before.
  if (m.fail_is_minus1 ? rc != -1 : rc >= 0)
    *m.table = table;
  return rc;
}

int call(int (*op)(int32_t, int32_t), int32_t p1, int32_t p2) { return op ? op(p1, p2) : -1; }

int call_func(int (*f)(mw_cmd_t, int32_t, int32_t), mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  return f ? f(cmd, p1, p2) : -1;
}

// The code selects the slot, while cmd travels on unreduced because func needs the full command.
int dispatch(const manager &m, mw_cmd_t cmd, int32_t p1, int32_t p2, uint32_t code)
{
  // Registration comes before the null check, since the field is still empty at the first one.
  if (code == 1)
    return do_register(m, mw_cmd_ptr<const void>(p1));
  if (*m.table == nullptr)
    return m.quiet_slots && (code == 2 || code == 3) ? -1 : refuse(m);
  switch (m.kind) {
  case shape::two: {
    auto t = static_cast<const mw_ops2_t *>(*m.table);
    return call_func(t->func, cmd, p1, p2);
  }
  case shape::six: {
    auto t = static_cast<const mw_ops6_t *>(*m.table);
    // Code 2 maps to op[0] and code 5 to op[3]; other codes fall through to func.
    if (code >= 2 && code <= 5)
      return call(t->op[code - 2], p1, p2);
    return call_func(t->func, cmd, p1, p2);
  }
  case shape::seven: {
    auto t = static_cast<const mw_ops7_t *>(*m.table);
    if (code >= 2 && code <= 5)
      return call(t->op[code - 2], p1, p2);
    if (code == 6)
      return call(t->op6, p1, p2);
    return call_func(t->func, cmd, p1, p2);
  }
  }
  return -1;
}

// Descriptor members left out at the end are false, so keep_first and quiet_slots are off here.
const manager GFX = {
    &mw_ctx.gfx, shape::seven, "No Graphics was registered.", "Graphics has been registered.", false, false};
const manager DISPLAY = {
    &mw_ctx.display, shape::seven, "No Display was registered.", "Display has been registered.",
    false,           false};
const manager YUVIMG = {&mw_ctx.yuvimg,
                        shape::seven,
                        "No YUV image manager was registered.",
                        "YUV image manager has been registered.",
                        false,
                        false};
const manager SENSOR = {&mw_ctx.sensor_img,
                        shape::seven,
                        "No Sensor image manager was registered.",
                        "Sensor image manager has been registered.",
                        false,
                        false};
// With no text for a second registration and keep_first off, a later table replaces the earlier
// one. The fail_is_minus1 flag has no effect here, because the store_first path returns before it
// is read.
const manager RESOURCE = {&mw_ctx.resource, shape::two, nullptr, nullptr, true, true};
const manager DPOF = {&mw_ctx.dpof, shape::six, "No DPOF was registered.", "DPOF has been registered.",
                      false,        false};
const manager DBOS = {&mw_ctx.dbos, shape::six, "No DBOS was registered.", "DBOS has been registered.",
                      false,        false};
// The first table stays: a second one gets -1 without a message.
const manager PLIST = {
    &mw_ctx.playlist, shape::six, "No Playlist was registered.", nullptr, false, false, true, true};
const manager EXT = {&mw_ctx.ext, shape::six, "No EXT was registered.", nullptr, false, true};

// Callers test mw_ctx.ext for null before they use the result.
const mw_ops6_t *ext() { return static_cast<const mw_ops6_t *>(mw_ctx.ext); }

uint32_t low16(mw_cmd_t cmd) { return cmd & 0xffffu; }

}  // namespace

int mw_gfx_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2) { return dispatch(GFX, cmd, p1, p2, low16(cmd)); }

int mw_display_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  return dispatch(DISPLAY, cmd, p1, p2, low16(cmd));
}

// The YUV image manager answers 0xb60000xx, the sensor image manager
// 0xb60008xx and 0xb60009xx: the operation is the low byte.
int mw_yuvimg_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2) { return dispatch(YUVIMG, cmd, p1, p2, cmd & 0xffu); }

int mw_sensor_img_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  // The value 0x100 matches neither registration nor a slot, so it leads to func. Thus 0x0803
  // becomes code 3 and runs op[1], while 0x0901 goes to func instead of registering a table.
  uint32_t code = (cmd & 0xff00u) == 0x0800u ? (cmd & 0xffu) : 0x100u;
  return dispatch(SENSOR, cmd, p1, p2, code);
}

int mw_resource_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  // Only the register code is a manager code; the rest goes to func.
  uint32_t code = low16(cmd) == 1 ? 1 : 0x100u;
  return dispatch(RESOURCE, cmd, p1, p2, code);
}

int mw_resource_register(const mw_ops2_t *ops) { return do_register(RESOURCE, ops); }

int mw_dpof_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2) { return dispatch(DPOF, cmd, p1, p2, low16(cmd)); }

int mw_dbos_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2) { return dispatch(DBOS, cmd, p1, p2, low16(cmd)); }

int mw_plist_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2) { return dispatch(PLIST, cmd, p1, p2, low16(cmd)); }

// Does not look at the code at all: even a command ending in 1 is passed to func, so registration
// has to come through mw_ext_cmd2 or mw_ext_register.
int mw_ext_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  if (mw_ctx.ext == nullptr)
    return refuse(EXT);
  return call_func(ext()->func, cmd, p1, p2);
}

int mw_ext_cmd2(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  uint32_t code = low16(cmd);
  if (code == 1)
    return do_register(EXT, mw_cmd_ptr<const void>(p1));
  if (mw_ctx.ext == nullptr)
    return refuse(EXT);
  // These two slots are called with zeros in place of p1 and p2. Codes 4 and 5 go to func here,
  // unlike in the six shape of dispatch.
  if (code == 2 || code == 3)
    return call(ext()->op[code - 2], 0, 0);
  return call_func(ext()->func, cmd, p1, p2);
}

int mw_ext_register(const mw_ops6_t *ops) { return do_register(EXT, ops); }
