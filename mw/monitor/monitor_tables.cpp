// The monitors' operation tables. Their tasks and measurements come with the
// monitors; until then each has its initialiser only.
#include "mw/monitor/monitors.h"

namespace {

// One guard byte per monitor. Each initialiser needs an index of its own, since a shared byte
// would make the second monitor's first call fail.
uint8_t inited[7];

// Returns 0 on the first call and -1 on later ones, as do the initialisers below.
int yuv_init() { return mw_init_once(&inited[0], "YUV signal monitor"); }
int avsync_init() { return mw_init_once(&inited[1], "AV sync monitor"); }
int storage_init() { return mw_init_once(&inited[2], "storage monitor"); }
int pcbr_init() { return mw_init_once(&inited[3], "PCBR monitor"); }
int vout_init() { return mw_init_once(&inited[4], "VOUT monitor"); }
int vout2_init() { return mw_init_once(&inited[5], "VOUT2 monitor"); }
int vdsp_init() { return mw_init_once(&inited[6], "VDSP monitor"); }

}  // namespace

// Only the initialiser is filled in these tables, so a caller has to test the other entries for
// null before using them.
const mw_monitor_ops_t mon_yuv_ops = {yuv_init, nullptr, nullptr, nullptr, nullptr, nullptr};
const mw_monitor_ops_t mon_avsync_ops = {avsync_init, nullptr, nullptr, nullptr, nullptr, nullptr};
const mw_monitor_ops_t mon_storage_ops = {storage_init, nullptr, nullptr, nullptr, nullptr, nullptr};
const mw_monitor_ops_t mon_pcbr_ops = {pcbr_init, nullptr, nullptr, nullptr, nullptr, nullptr};
const mw_monitor_ops_t mon_vout_ops = {vout_init, nullptr, nullptr, nullptr, nullptr, nullptr};
const mw_monitor_ops_t mon_vout2_ops = {vout2_init, nullptr, nullptr, nullptr, nullptr, nullptr};
const mw_monitor_ops_t mon_vdsp_ops = {vdsp_init, nullptr, nullptr, nullptr, nullptr, nullptr};
