// Player manager: the one player record, the registry of pipe types and
// players, and the dispatch of the 32-bit player command words: manager
// codes to the manager table, function codes to the player's pipe type in
// the caller's task, transits and flow commands to the FLOW CTRL task.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/plyr/plyr.h"
#include "mw/plyr/plyr_evt.h"
#include "platform/kernel/itron.h"

namespace {

// The state the manager's calls share. pipe[] fills from index 0 and type[id] indexes it, -1
// marking a free player. handle[id] is what the type's init returned; it is passed last to that
// type's calls and means something only while type[id] is not negative.
struct mw_player {
  uint8_t initialised;
  int16_t mutex;
  int16_t pool;
  const mw_plyr_pipe_type_ops_t *pipe[PLYR_PIPE_TYPES];
  int32_t handle[PLYR_PLAYERS];
  int32_t type[PLYR_PLAYERS];
} g_player;

alignas(8) uint8_t pool_area[PLYR_POOL_SIZE];

const mw_plyr_mgr_ops_t *mgr() { return static_cast<const mw_plyr_mgr_ops_t *>(mw_ctx.player); }

// Says nothing of whether the player was created; callers look at type[id] for that.
bool player_ok(int32_t id) { return id >= 0 && id < PLYR_PLAYERS && g_player.initialised; }

// Null stands for a bad id, no initialisation, a free player or an empty pipe slot alike;
// plyr_type_of tells the last one apart.
const mw_plyr_pipe_type_ops_t *type_of(int32_t id)
{
  if (!player_ok(id) || g_player.type[id] < 0 || g_player.type[id] >= PLYR_PIPE_TYPES)
    return nullptr;
  return g_player.pipe[g_player.type[id]];
}

// A type without func gives -1, which release() treats as not idle.
int state_of(int32_t id)
{
  const mw_plyr_pipe_type_ops_t *t = type_of(id);
  return t && t->func ? t->func(MW_PLYR_GET_PIPE_STATE, 0, g_player.handle[id]) : -1;
}

int player_init()
{
  if (g_player.initialised) {
    printk("mw_player_init: Already initialized");
    return -1;
  }
  // Has to come before the mutex and pool are created, since their ids are kept in this record. It
  // also empties pipe[], so pipe types are registered after this call.
  memset(&g_player, 0, sizeof g_player);
  T_CMTX cm = {TA_TFIFO, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    printk("mw_player_init: can't create mutex");
    return -1;
  }
  g_player.mutex = int16_t(m);
  if (plyr_evt_init() < 0) {
    printk("mw_player_init: can't create event flag");
    return -1;
  }
  T_CMPL cp = {TA_TFIFO, PLYR_POOL_SIZE, pool_area};
  ER_ID p = acre_mpl(&cp);
  if (p <= 0) {
    printk("mw_player_init: can't create msg memory pool");
    return -1;
  }
  g_player.pool = int16_t(p);
  (void)plyr_stmgr_init();
  (void)plyr_dmgr_init();
  g_player.initialised = 1;
  // The zeros left by memset would read as pipe type 0, so each player is marked free explicitly.
  for (int32_t &t : g_player.type)
    t = -1;
  return 0;
}

int register_pipe(int32_t table, int32_t out_word)
{
  auto t = mw_cmd_ptr<const mw_plyr_pipe_type_ops_t>(uint32_t(table));
  auto out = mw_cmd_ptr<int32_t>(uint32_t(out_word));
  if (t == nullptr)
    return -1;
  int i = 0;
  // The index found is the type number that create() takes: the third table registered gets 2.
  while (i < PLYR_PIPE_TYPES && g_player.pipe[i] != nullptr)
    i++;
  if (i < PLYR_PIPE_TYPES)
    g_player.pipe[i] = t;
  if (out)
    *out = i;
  return i;
}

int create(int32_t type, int32_t out_word)
{
  auto out = mw_cmd_ptr<int32_t>(uint32_t(out_word));
  if (type < 0 || type >= PLYR_PIPE_TYPES || g_player.pipe[type] == nullptr) {
    printk("mw_plyr_create(): pipe type not registered.");
    return -1;
  }
  int id = 0;
  while (id < PLYR_PLAYERS && g_player.type[id] != -1)
    id++;
  if (id == PLYR_PLAYERS)
    return -1;
  // Claimed before init runs, so that type_of(id) already answers for the id init is given; a
  // failed init puts it back to -1.
  g_player.type[id] = type;
  const mw_plyr_pipe_type_ops_t *t = g_player.pipe[type];
  // A missing init counts as failure, while a missing enable or disable counts as success. Handle
  // 0 is valid, as only negative values fail.
  int h = t->init ? t->init(id) : -1;
  if (h < 0) {
    printk("mw_plyr_create(): can not create pipe");
    g_player.type[id] = -1;
    return -1;
  }
  g_player.handle[id] = h;
  int rc = t->enable ? t->enable(h) : 0;
  if (rc < 0) {
    printk("mw_plyr_create(): cannot enable pipe");
    return rc;
  }
  if (out)
    *out = id;
  return id;
}

int release(int32_t id, int32_t)
{
  const mw_plyr_pipe_type_ops_t *t = type_of(id);
  if (t == nullptr) {
    printk("mw_plyr_release(): target has already been released before");
    return -1;
  }
  if (state_of(id) != 0) {
    printk("mw_plyr_release(): target does not IDLE, cannot release.");
    return -1;
  }
  int rc = t->disable ? t->disable(g_player.handle[id]) : 0;
  if (rc < 0)
    printk("mw_plyr_release(): cannot pipe->disable().");
  return rc;
}

// The request holds the player id in word 1 and the argument in word 2; word 0 is not read here.
// The mutex stays held while the pipe's function runs, so sets and gets of all players run one at
// a time.
int set_get(int32_t code, int32_t req_word, bool set)
{
  auto req = mw_cmd_ptr<const int32_t>(uint32_t(req_word));
  if (req == nullptr)
    return -1;
  int32_t id = req[1];
  (void)loc_mtx(g_player.mutex);
  // Failures keep this -1 and fall through instead of returning, so that the unlock is reached on
  // each path.
  int rc = -1;
  if (!player_ok(id) || g_player.type[id] < 0) {
    printk("mw_plyr_set(): type is -1");
  } else {
    const mw_plyr_pipe_type_ops_t *t = type_of(id);
    auto fn = t ? (set ? t->set : t->get) : nullptr;
    if (fn == nullptr)
      printk(set ? "mw_plyr_set(): target set function is NULL"
                 : "mw_plyr_set(): target get function is NULL");
    else
      rc = fn(uint32_t(code), req[2], g_player.handle[id]);
  }
  (void)unl_mtx(g_player.mutex);
  return rc;
}

int set(int32_t code, int32_t req) { return set_get(code, req, true); }
int get(int32_t code, int32_t req) { return set_get(code, req, false); }

int mpl(int32_t size, int32_t) { return mw_cmd_arg(mw_plyr_mpl_hdlr(uint32_t(size))); }

int transit(mw_cmd_t cmd, int32_t id, int32_t param)
{
  if (type_of(id) == nullptr) {
    printk("mw_plyr_transit(): G_player.mw_plyr_pipe target is NULL");
    return -1;
  }
  uint32_t low = cmd & 0xffffu;
  // The state the pipe should report afterwards: low half 0x101 gives 8, 0x103 gives 7, 0x100
  // gives 0.
  int expect = low == 0x101 ? 8 : (low >= 0x102 && low <= 0x104) ? 7 : 0;
  (void)plyr_stmgr_post(cmd, uint32_t(id), uint32_t(param));
  // Bit 31 asks to wait. Without it, 0 only means that the transit was handed over, not that the
  // pipe changed state.
  if (uint32_t(param) & 0x80000000u) {
    (void)plyr_wait_evt(PLYR_EVT_TRANSIT_DONE);
    if (mw_plyr_cmd(MW_PLYR_GET_PIPE_STATE, id, 0) != expect)
      return -1;
  }
  return 0;
}

int func(mw_cmd_t cmd, int32_t id, int32_t param)
{
  // Tested first, so a code with both bits is a transit. For example 0xc0000100 is a transit,
  // 0xc0000219 runs in the pipe's func, and 0xc000042e has neither bit and is posted as a flow
  // command.
  if (cmd & 0x100u)
    return transit(cmd, id, param);
  if (cmd & 0x200u) {
    if (!player_ok(id) || g_player.type[id] < 0) {
      printk("mw_plyr_set(): type is -1");
      return -1;
    }
    const mw_plyr_pipe_type_ops_t *t = type_of(id);
    if (t == nullptr || t->func == nullptr) {
      printk("mw_plyr_func(): target func is NULL");
      return -1;
    }
    // Called without g_player.mutex, unlike set and get, so a pipe guards its own state here.
    return t->func(cmd, param, g_player.handle[id]);
  }
  // The result is that of the post, even after waiting; how the command itself ended is not
  // returned.
  int rc = plyr_stmgr_post(cmd, uint32_t(id), uint32_t(param));
  if (cmd & MW_PLYR_FLOW_WAIT)
    (void)plyr_wait_evt(PLYR_EVT_FLOW_DONE);
  return rc;
}

int spare(int32_t) { return -1; }

}  // namespace

const mw_plyr_mgr_ops_t plyr_mgr_ops = {player_init, register_pipe, create, release, set,
                                        get,         mpl,           func,   spare};

// Polls for a block up to 100 times with a delay of 10 after each miss, so it may block for about
// a second and needs a task context. Blocks go back through plyr_mpl_rel.
void *mw_plyr_mpl_hdlr(uint32_t size)
{
  for (int i = 0; i < 100; i++) {
    VP blk = nullptr;
    if (g_player.pool > 0 && pget_mpl(g_player.pool, size, &blk) == E_OK)
      return blk;
    (void)dly_tsk(10);
  }
  // Callers use the block at once: none is 0, and each fails its step.
  printk("mw_plyr_mpl_hdlr: Cannot get mpl!!");
  return nullptr;
}

int plyr_mpl_rel(void *block) { return block && g_player.pool > 0 ? rel_mpl(g_player.pool, block) : -1; }

// The type number, -1 when there is no such player, or -2 when its type has no registered table.
int plyr_type_of(int32_t player)
{
  if (!player_ok(player) || g_player.type[player] < 0)
    return -1;
  return type_of(player) ? g_player.type[player] : -2;
}

// The player is looked up when the command is run, not when it was posted, so one without a type
// by then gives -1.
int plyr_flow_entry(int32_t player, uint32_t code, int32_t param)
{
  const mw_plyr_pipe_type_ops_t *t = type_of(player);
  return t && t->flow ? t->flow(code, param, g_player.handle[player]) : -1;
}

int plyr_demux_entry(int32_t player, uint32_t code, int32_t param)
{
  const mw_plyr_pipe_type_ops_t *t = type_of(player);
  return t && t->demux ? t->demux(code, param, g_player.handle[player]) : -1;
}

// Sets up the common header of a pipe instance. Both tables and their init entries must be
// present, as they are called unchecked; their results are ignored. If the mutex cannot be made,
// neither init runs.
int plyr_inst_hdr_init(plyr_inst_hdr_t *hdr, int32_t player, const plyr_pipe_ops_t *pipe,
                       const plyr_demux_ops_t *demux, void *rec)
{
  hdr->player_id = player;
  T_CMTX cm = {TA_TFIFO, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    printk("mw_player_init: can't create mutex");
    return -1;
  }
  hdr->mutex = int16_t(m);
  hdr->pipe = pipe;
  (void)pipe->init(rec);
  hdr->demux = demux;
  (void)demux->init(rec);
  // Set last, once the mutex and both tables are in place.
  hdr->initialised = 1;
  return 0;
}

int mw_plyr_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  const mw_plyr_mgr_ops_t *m = mgr();
  // Handled before the null check below, because the first registration happens while no manager
  // exists.
  if (cmd == MW_PLYR_REGISTER_MGR) {
    auto t = mw_cmd_ptr<const mw_plyr_mgr_ops_t>(uint32_t(p1));
    // The table is stored only after its init succeeded, so a refused registration keeps the
    // previous manager. With player_init this includes a second registration, which returns -1.
    if (t == nullptr || (t->init && t->init() == -1))
      return -1;
    mw_ctx.player = t;
    return 0;
  }
  if (m == nullptr) {
    printk(cmd == 0xc0000003u || cmd == 0xc0000004u     ? "No player registered"
           : (cmd >= 0xc0000001u && cmd <= 0xc0000007u) ? "No player was registered."
                                                        : "No player was registered");
    return -1;
  }
  auto call = [](int (*fn)(int32_t, int32_t), int32_t a, int32_t b) { return fn ? fn(a, b) : -1; };
  switch (cmd) {
  case 0xc0000001u: return call(m->create, p1, p2);
  case 0xc0000002u: return call(m->release, p1, p2);
  case 0xc0000003u: return call(m->get, p1, p2);
  case 0xc0000004u: return call(m->set, p1, p2);
  // Takes p2, not p1.
  case 0xc0000005u: return m->spare ? m->spare(p2) : -1;
  case 0xc0000006u: return call(m->register_pipe, p1, p2);
  case 0xc0000007u: return call(m->mpl, p1, p2);
  // Everything else, transits and flow commands included, goes to func with p1 as the player id
  // and p2 as the argument.
  default: return m->func ? m->func(cmd, p1, p2) : -1;
  }
}
