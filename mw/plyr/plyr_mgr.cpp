// Player manager: its table, the pipe types, the players with their buffer
// records and demuxers. Playback comes with the engines; until then every
// other command goes to the manager table's func.
#include <string.h>

#include "mw/plyr/plyr.h"
#include "mw/cmd/mw_cmd_play.h"

namespace {

const plyr_pipe_ops_t *pipes[PLYR_PIPE_TYPES];
int32_t pipe_count;
plyr_inst_t players[PLYR_PLAYERS];
int32_t player_count;

const plyr_pipe_ops_t *mgr() { return static_cast<const plyr_pipe_ops_t *>(mw_ctx.player); }

plyr_inst_t *player(int32_t inst)
{
  auto p = mw_cmd_ptr<plyr_inst_t>(inst);
  for (int i = 0; i < player_count; i++)
    if (&players[i] == p)
      return p;
  return nullptr;
}

}  // namespace

int mw_plyr_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  switch (cmd) {
  case MW_PLYR_REGISTER_MGR: {
    auto t = mw_cmd_ptr<const plyr_pipe_ops_t>(p1);
    if (t == nullptr || (t->init && t->init() < 0))
      return -1;
    mw_ctx.player = t;
    return 0;
  }
  case MW_PLYR_REGISTER_PIPE: {
    auto t = mw_cmd_ptr<const plyr_pipe_ops_t>(p1);
    if (mgr() == nullptr || t == nullptr)
      return -1;
    return mw_registry_add(&pipe_count, reinterpret_cast<const void **>(pipes), PLYR_PIPE_TYPES, t, t->init,
                           mw_cmd_ptr<int32_t>(p2), "Too many pipe types were registered.");
  }
  case MW_PLYR_CREATE: {
    auto out = mw_cmd_ptr<int32_t>(p2);
    if (p1 < 0 || p1 >= pipe_count || out == nullptr || player_count >= PLYR_PLAYERS)
      return -1;
    plyr_inst_t &p = players[player_count++];
    p = {};
    p.pipe_type = p1;
    *out = mw_cmd_arg(&p);
    return *out;
  }
  case MW_PLYR_SET_BUFFERS: {
    plyr_inst_t *p = player(p1);
    if (p == nullptr || p2 == 0)
      return -1;
    memcpy(p->buf, mw_cmd_ptr<const void>(p2), sizeof p->buf);
    return 0;
  }
  case MW_PLYR_REGISTER_FORMAT: {
    plyr_inst_t *p = player(p1);
    if (p == nullptr || p->demux_count >= PLYR_DEMUXERS)
      return -1;
    p->demux[p->demux_count++] = p2;
    return 0;
  }
  default:
    if (mgr() == nullptr)
      return -1;
    return mgr()->func ? mgr()->func(cmd, p1, p2) : -1;
  }
}
