// Recorder manager: the registry of recorder kinds, the client table of
// their instances, the routing of transits, events and parameter commands,
// the manager's own settings and the recorder-wide record.
#include <string.h>

#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "iav/iav_state.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_mon.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/img_rec_hook.h"
#include "mw/mw_util.h"
#include "mw/rec/rec.h"
#include "mw/rec/rec_ctx.h"
#include "mw/rec/rec_internal.h"
#include "mw/rec/rec_mux.h"
#include "mw/rec/rec_still.h"
#include "platform/kernel/itron.h"

// One record shared by the whole recorder. mw_recorder_init fills it; until then clients is null
// and the helpers below treat that as having no clients. mutex_id guards the settings read and
// written by mw_rec_mgr_set and mw_rec_mgr_get, while lock_flag_id holds the lock bits used by
// recorder_wait_flags and its companions. The transit and event paths below do not take the mutex.
rec_mgr_data_t rec_mgr_data;

namespace {

// Null until MW_REC_REGISTER_MGR has accepted a manager, so mw_rec_cmd tests it before each use.
const mw_rec_mgr_ops_t *mgr() { return static_cast<const mw_rec_mgr_ops_t *>(mw_ctx.rec_mgr); }

rec_client_t *clients() { return rec_mgr_data.clients; }

// The client of an id, when the id is 1..15 and the slot is in use.
rec_client_t *client(int32_t id)
{
  // Slot 0 is never handed out, which leaves id 0 free to mean no particular client in the
  // commands below.
  if (clients() == nullptr || id < 1 || id >= REC_CLIENT_MAX || clients()[id].in_use != 1)
    return nullptr;
  return &clients()[id];
}

// The kind is called with its own instance number, not with the client id. A client without a func
// answers -1.
int client_func(const rec_client_t &c, mw_cmd_t cmd, int32_t arg)
{
  return c.ops && c.ops->func ? c.ops->func(cmd, c.instance, arg) : -1;
}

// Only the low byte is the state. The -1 of a client without a func therefore reads as 0xff, which
// counts as a state other than 0.
int client_state(const rec_client_t &c) { return client_func(c, MW_REC_GET_STATE, 0) & 0xff; }

// Sends cmd to every client in use, in slot order; ORs their answers.
int to_every_client(mw_cmd_t cmd, int32_t arg)
{
  // A single -1 turns the combined answer into -1, whatever the others return. The callers here
  // ignore the result.
  int ored = 0;
  for (int i = 1; i < REC_CLIENT_MAX && clients(); i++)
    if (clients()[i].in_use == 1)
      ored |= client_func(clients()[i], cmd, arg);
  return ored;
}

// ---- Display callbacks ------------------------------------------------------------------

void on_vout_change(uint32_t vout) { (void)to_every_client(MW_REC_VOUT_CHANGED, int32_t(vout)); }
// The callback's argument is dropped: clients are only told to lay out their preview again.
void on_preview_change(uint32_t) { (void)to_every_client(MW_REC_REAPPLY_PREVIEW, 0); }

// The table has static storage because rec_mgr_data.disp_cb keeps its address.
const display_listener_t DISPLAY_CB = {
    on_vout_change, 1, 1, on_preview_change, 1, 1, on_vout_change, 0, 0, on_preview_change, 0, 0, 0,
};

// Runs once during init and again for each MW_REC_SETUP_PREVIEW.
void install_display_cb()
{
  rec_mgr_data.disp_cb = &DISPLAY_CB;
  (void)mw_display_cmd(MW_DISP_ADD_LISTENER, mw_cmd_arg(&DISPLAY_CB), 0);
}

// ---- Manager slots --------------------------------------------------------------------

void *take(uint32_t size, const char *fail)
{
  void *p = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &p, nullptr, size) != 0 || p == nullptr) {
    printk("%s", fail);
    return nullptr;
  }
  // The zero fill matters for the client table, where in_use 0 marks a free slot.
  memset(p, 0, size);
  return p;
}

// Creates the mutex and lock flag, starts the helper modules, takes the tables, hooks into display
// and image code, and then sets the defaults. A call after success returns -1, and
// MW_REC_REGISTER_MGR then leaves the manager already registered in place.
int mw_recorder_init()
{
  rec_mgr_data_t &d = rec_mgr_data;
  if (d.initialized) {
    printk("mw_recorder_init: Already initialized");
    return -1;
  }
  T_CMTX cm = {TA_TPRI, 0};
  ER_ID m = acre_mtx(&cm);
  // The acre_ calls return a positive id on success and a negative error code otherwise, hence the
  // test against 0.
  if (m <= 0) {
    printk("mw_recorder_init: can't create mutex");
    return -1;
  }
  d.mutex_id = int16_t(m);
  // All lock bits start set, because a set bit is a free lock. Starting from 0 would leave the
  // first recorder_wait_flags waiting for a bit nobody holds. TA_WMUL allows several tasks to wait
  // on the flag at once.
  T_CFLG cf = {TA_TFIFO | TA_WMUL, REC_LOCK_ALL};
  ER_ID f = acre_flg(&cf);
  if (f <= 0) {
    printk("mw_recorder_init: can't create event flags");
    return -1;
  }
  d.lock_flag_id = int16_t(f);
  (void)rec_stm_init();
  (void)mw_mmgr_init();
  (void)rec_preview_proc_init();
  d.clients = static_cast<rec_client_t *>(
      take(REC_CLIENT_MAX * sizeof(rec_client_t), "mw_recorder_init: allocate context fail"));
  if (d.clients == nullptr)
    return -1;
  d.rec3 = static_cast<uint8_t *>(take(3, "mw_recorder_init: allocate context fail"));
  if (d.rec3 == nullptr)
    return -1;
  d.rawpic_par = static_cast<uint8_t *>(take(12, "mw_recorder_init: allocate rawpic_par fail"));
  if (d.rawpic_par == nullptr)
    return -1;
  d.temp_vin_config = static_cast<uint8_t *>(take(20, "mw_recorder_init: allocate temp_vin_config fail"));
  if (d.temp_vin_config == nullptr)
    return -1;
  install_display_cb();
  // The image kernel ends a still's encoding through the recorder.
  (void)img_set_still_end_hook(rec_send_cmd48);
  // Its capture-ready milestone reaches the state task's queue.
  (void)img_set_stm_post_hook(stm_post_msg);
  d.rec3[0] = d.rec3[1] = 1;
  d.input_source = REC_SRC_SENSOR;
  d.tail[0] = d.tail[1] = 1;
  d.tail[2] = 0;
  // Set last, so the flag is up only when each table above has been taken.
  d.initialized = 1;
  printk("Recoder module init OK");
  return 0;
}

namespace {

// Each client's mux handler as the mux manager's table takes it.
mmgr_ops_t client_mux[REC_CLIENT_MAX];

// A null impl, or one without a mux handler, removes the entry for this id. The record passed on
// lives in client_mux, so its address stays valid after this call returns.
void bind_mux(int id, const mw_rec_ops_t *impl)
{
  client_mux[id] = {nullptr, impl ? impl->mux : nullptr};
  (void)mw_mmgr_set_ops(uint8_t(id), client_mux[id].handler ? &client_mux[id] : nullptr);
}

}  // namespace

// Hands back two different numbers: *out is the client id, 1 or higher, and the return value is
// the kind's own instance, which may be 0. Later manager calls take the client id; client_func
// translates it to the instance.
int mw_rec_ctx_get(const mw_rec_ops_t *impl, int32_t *out)
{
  if (clients() == nullptr || impl == nullptr)
    return -1;
  for (int i = 1; i < REC_CLIENT_MAX; i++) {
    rec_client_t &c = clients()[i];
    if (c.in_use)
      continue;
    // The slot is claimed and *out and ops are filled before create runs, so anything create does
    // with this id already finds the slot in use.
    c.in_use = 1;
    *out = i;
    c.ops = impl;
    int rc = impl->create ? impl->create(i) : -1;
    if (rc < 0) {
      // A failed create gives the slot back, so the id can be used by the next caller.
      c = {};
      *out = -1;
      return rc;
    }
    c.instance = uint16_t(rc);
    bind_mux(i, impl);
    return rc;
  }
  printk("Too many instances RECORDER_CONTEXT");
  return -1;
}

int mw_rec_ctx_release(int32_t id)
{
  if (clients() == nullptr || id < 1 || id >= REC_CLIENT_MAX || clients()[id].in_use == 0) {
    printk("ID=%d recorder context not used", int(id));
    return -1;
  }
  // Zeroing the slot clears in_use, so a second release of the same id is refused above.
  clients()[id] = {};
  bind_mux(id, nullptr);
  return 0;
}

// Holds the manager mutex for the life of the object, so each return path gives it back.
struct mgr_lock {
  mgr_lock() { (void)loc_mtx(ID(rec_mgr_data.mutex_id)); }
  ~mgr_lock() { (void)unl_mtx(ID(rec_mgr_data.mutex_id)); }
};

// Unknown codes are ignored and still answer 0, so the result does not tell whether a setting was
// stored.
int mw_rec_mgr_set(int32_t code, int32_t value)
{
  rec_mgr_data_t &d = rec_mgr_data;
  mgr_lock lock;
  switch (uint32_t(code)) {
  case 0xba008001u: d.byte_8001 = uint8_t(value); break;
  case MW_REC_MGR_THUMB: d.word_8004 = uint32_t(value); break;
  case 0xba008006u: d.word_8006 = uint32_t(value); break;
  case MW_REC_MGR_LIMIT16: (void)rec_set_limit16(value); break;
  // This code and the next are an off and on pair for one byte; value is not used.
  case 0xba00800bu: d.byte_800b = 0; break;
  case 0xba00800cu: d.byte_800b = 1; break;
  case MW_REC_MGR_REC3_BYTE: d.rec3[2] = uint8_t(value); break;
  case 0xba00800eu: d.input_source = uint8_t(value); break;
  case MW_REC_MGR_MUX_MODE_A:
  case MW_REC_MGR_MUX_MODE_B:
  case 0xba008011u:
  // The distance from MW_REC_MGR_MUX_MODE_A is the index into tail, so these codes must keep their
  // numeric sequence.
  case MW_REC_MGR_RESOURCE: d.tail[uint32_t(code) - MW_REC_MGR_MUX_MODE_A] = uint8_t(value); break;
  default: break;
  }
  return 0;
}

int mw_rec_mgr_get(int32_t code, int32_t *out)
{
  mgr_lock lock;
  uint32_t c = uint32_t(code);
  // Three codes map onto info[0] to info[2]; 0xba008009 reads info[1]. For other codes *out is
  // left untouched and the result is still 0.
  if (out && c >= 0xba008008u && c <= 0xba00800au)
    *out = int32_t(rec_mgr_data.info[c - 0xba008008u]);
  return 0;
}

// ---- Transits, events, parameters -----------------------------------------------------

struct transit_row {
  uint32_t low;
  uint32_t state;
};
// Maps the low byte of a transit command to the state number clients report. The two do not run in
// parallel: 0x03 leads to state 5 and 0x04 to state 2.
constexpr transit_row TRANSITS[] = {
    {0x01, 0}, {0x02, 1}, {0x03, 5}, {0x04, 2}, {0x05, 4}, {0x06, 6}, {0x07, 9}, {0x08, 14},
};

}  // namespace

uint32_t rec_transit_target(mw_cmd_t cmd)
{
  for (const transit_row &r : TRANSITS)
    if ((cmd & 0xffu) == r.low)
      return r.state;
  // An unlisted low byte gives state 0, the same target as 0x01.
  return 0;
}

// Checks that the client exists and the others are at rest, posts the request to the state task,
// and waits only if the command asks for it.
int mw_rec_pipe_transit(mw_cmd_t cmd, int32_t id)
{
  rec_client_t *c = client(id);
  if (c == nullptr) {
    printk("ID unknow pipe");
    return -1;
  }
  // One pipe at a time may be away from state 0, so a client in any other state blocks transits of
  // the rest.
  for (int i = 1; i < REC_CLIENT_MAX; i++)
    if (clients()[i].in_use == 1 && i != id && client_state(clients()[i]) != 0) {
      printk("other recorder pipe is action");
      return -1;
    }
  uint32_t target = rec_transit_target(cmd);
  // The message carries the target state in its low byte and bits 16 to 23 of the command
  // unchanged. Low byte 0x03 with 0x020000 set is posted as 0x020005.
  if (stm_post_msg(REC_STM_TRANSIT, target | (cmd & 0xff0000u), uint32_t(id)) < 0)
    return -1;
  // Without the wait bit, 0 means only that the request was queued, not that the state was
  // reached.
  if ((cmd & MW_REC_TRANSIT_WAIT) == 0)
    return 0;
  int rc = mw_rec_wait_client_flag(REC_EV_TRANSIT_DONE, id);
  // The done flag alone does not prove success, so the state is read back and compared with the
  // target.
  if (rc < 0 || uint32_t(client_state(*c)) != target)
    return -1;
  return 0;
}

int mw_rec_wait_client_flag(uint32_t bits, int32_t id)
{
  rec_client_t *c = client(id);
  if (c == nullptr || c->ops->wait_flag == nullptr)
    return -1;
  return c->ops->wait_flag(c->instance, bits);
}

int mw_rec_set_client_flag(uint32_t bits, int32_t id)
{
  rec_client_t *c = client(id);
  if (c == nullptr || c->ops->set_flag == nullptr)
    return -1;
  return c->ops->set_flag(c->instance, bits);
}

namespace {

// Indexed by the command's distance from MW_REC_NOTIFY_YUV_EVENT0. The bits are not a plain shift
// of the index: entry 3 is 0x20 and entry 4 is 0x8, so the order must be kept.
constexpr uint32_t EVENT_BITS[15] = {0x1,    0x2,    0x4,    0x20,   0x8,     0x10,    0x100,    0x200,
                                     0x1000, 0x2000, 0x4000, 0x8000, 0x10000, 0x20000, 0x1000000};

}  // namespace

int mw_rec_set_event_flag(mw_cmd_t cmd, int32_t id)
{
  if (cmd < MW_REC_NOTIFY_YUV_EVENT0 || cmd > 0xba00004fu)
    return -1;
  uint32_t bit = EVENT_BITS[cmd - MW_REC_NOTIFY_YUV_EVENT0];
  // An id of 0 raises the bit on each client in use, and failures of single clients are then
  // ignored.
  if (id != 0)
    return mw_rec_set_client_flag(bit, id);
  for (int i = 1; i < REC_CLIENT_MAX && clients(); i++)
    if (clients()[i].in_use == 1)
      (void)mw_rec_set_client_flag(bit, i);
  return 0;
}

bool rec_fps_monitor_stays_off(uint8_t mode) { return mode == 0 || mode == 0x0b || mode == 0x0c; }

void rec_av_frame_monitors(const rec_av_ctx_t *ctx, int on)
{
  if (on == 0) {
    (void)mw_monitor_cmd(MW_MON_STOP, int32_t(ctx->monitor[0]), 0);
    (void)mw_monitor_cmd(MW_MON_STOP, int32_t(ctx->monitor[1]), 0);
    return;
  }
  (void)mw_monitor_cmd(MW_MON_START, int32_t(ctx->monitor[1]), 0);
  // monitor[1] starts in each mode, but monitor[0] depends on the input mode. Stopping above
  // covers both, whatever was started.
  if (!rec_fps_monitor_stays_off(rec_mgr_data.vin_mode))
    (void)mw_monitor_cmd(MW_MON_START, int32_t(ctx->monitor[0]), 0);
}

namespace {

// These go to all clients even when the caller names one, and the clients' answers are not
// returned.
constexpr uint32_t TO_EVERY[] = {
    MW_REC_SET_ENCODER_CONFIG,  MW_REC_VIN_CHANGED,       MW_REC_SET_PREVIEW_MODE2, MW_REC_SET_SOUND,
    MW_REC_VIDEO_SET_GOP,       MW_REC_SET_NO_PIPE_FLUSH, MW_REC_SET_SLOW_SHUTTER,  MW_REC_SET_PREVIEW_MODES,
    MW_REC_START_MJPEG_CAPTURE, MW_REC_SET_AUDIO_BYTE,    MW_REC_RESERVED_203E,     MW_REC_REAPPLY_PREVIEW};
// Accepted with 0 and passed to nobody. A caller sending MW_REC_GET_FPS_MONITOR gets 0 and not a
// monitor; the manager asks clients for it directly through client_func.
constexpr uint32_t NO_EFFECT[] = {MW_REC_SET_STILL_FLAG_LOCAL, MW_REC_RESERVED_2044, MW_REC_RESERVED_2062,
                                  MW_REC_VOUT_CHANGED, MW_REC_GET_FPS_MONITOR};

bool in(const uint32_t *list, size_t n, uint32_t cmd)
{
  for (size_t i = 0; i < n; i++)
    if (list[i] == cmd)
      return true;
  return false;
}

bool dsp_encodes() { return iav_get_dsp_mode() == ENCODE_MODE; }

// One status byte of the current input's image information.
int input_status(mw_cmd_t yuv, uint32_t offset)
{
  // Zeroed first, so a query that writes nothing yields status 0. The yuv command is used only
  // when the input source is REC_SRC_YUV.
  uint8_t info[64] = {};
  if (rec_mgr_data.input_source == REC_SRC_YUV)
    (void)mw_yuvimg_cmd(yuv, mw_cmd_arg(info), 0);
  else
    (void)mw_sensor_img_cmd(MW_IMG_SENSOR_GET_VIN_SIZE, mw_cmd_arg(info), 0);
  return info[offset];
}

// Stops the client's frame monitor around the change and restarts it only if the DSP was encoding
// beforehand and the new mode allows it.
int vin_mode_change(rec_client_t &c, int32_t arg)
{
  int32_t mon = client_func(c, MW_REC_GET_FPS_MONITOR, 0);
  (void)mw_monitor_cmd(MW_MON_STOP, mon, 0);
  // Sampled before rec_set_vin_mode, so the restart decision rests on the state before the change.
  bool encode = dsp_encodes();
  (void)rec_set_vin_mode(uint16_t(arg));
  uint8_t mode = uint8_t(arg);
  // Clients hear of the mode only when it differs from the stored one and is not 0. It is stored
  // first, so a client reading vin_mode while handling the message sees the new value. Only the
  // low byte is kept: 0x0103 is stored as 3.
  if (mode != rec_mgr_data.vin_mode) {
    rec_mgr_data.vin_mode = mode;
    if (mode != 0)
      (void)to_every_client(MW_REC_VIN_CHANGED, arg);
  }
  if (!rec_fps_monitor_stays_off(rec_mgr_data.vin_mode) && encode)
    (void)mw_monitor_cmd(MW_MON_START, mon, 0);
  return 0;
}

// The argument is a byte record used both ways: a[0] and a[1] carry the mode, low byte first, so 5
// and 1 give 0x0105, and a[2] receives an input status.
int input_switch(rec_client_t &c, int32_t arg)
{
  auto a = mw_cmd_ptr<uint8_t>(arg);
  if (a == nullptr)
    return -1;
  int32_t mon = client_func(c, MW_REC_GET_FPS_MONITOR, 0);
  (void)mw_monitor_cmd(MW_MON_STOP, mon, 0);
  bool encode = dsp_encodes();
  (void)rec_set_vin_mode(uint16_t(a[0] | a[1] << 8));
  // Filled in after the mode is set and before the broadcast, so clients find the status in the
  // record they receive.
  a[2] = uint8_t(input_status(MW_IMG_YUV_DESCRIBE, 5));
  rec_mgr_data.vin_mode = a[0];
  int states = 0;
  if (a[0] != 0) {
    (void)to_every_client(MW_REC_SWITCH_INPUT, arg);
    // States are collected after the switch. If all clients are at state 0 the monitor stays
    // stopped.
    for (int i = 1; i < REC_CLIENT_MAX; i++)
      if (clients()[i].in_use == 1)
        states |= client_state(clients()[i]);
  }
  if (!rec_fps_monitor_stays_off(a[0]) && encode && states != 0)
    (void)mw_monitor_cmd(MW_MON_START, mon, 0);
  return 0;
}

int enable_preview_proc(int32_t arg)
{
  auto a = mw_cmd_ptr<const uint32_t>(arg);
  if (a == nullptr)
    return -1;
  if (a[0] >= 4) {
    printk("MW_REC_ENABLE_PREVIEW_PROC_FUNC: Unknown postproc ID %x", unsigned(a[0]));
    return -1;
  }
  // An unknown mode is logged but answered with 0, unlike an unknown ID, which is an error.
  if (a[1] >= 2) {
    printk("MW_REC_ENABLE_PREVIEW_PROC_FUNC: Unknown mode %x", unsigned(a[1]));
    return 0;
  }
  return vexa_preview_proc_enable(int(a[0]), int(a[1]));
}

}  // namespace

// Sorts a command in stages: broadcast list, ignored list, commands the manager answers itself,
// and finally those for one client. The order matters, because an earlier match ends the search.
int mw_rec_param_cmd(mw_cmd_t cmd, int32_t id, int32_t arg)
{
  rec_client_t *c = client(id);
  if (id != 0 && c == nullptr) {
    printk("Pipeline %d is not active", int(id));
    return -1;
  }
  if (cmd < MW_REC_SET_AUDIO_MODE || cmd > MW_REC_EXT_SET_DATA)
    return 0;
  if (in(TO_EVERY, sizeof TO_EVERY / sizeof TO_EVERY[0], cmd)) {
    (void)to_every_client(cmd, arg);
    return 0;
  }
  if (in(NO_EFFECT, sizeof NO_EFFECT / sizeof NO_EFFECT[0], cmd))
    return 0;
  switch (cmd) {
  case MW_REC_SETUP_PREVIEW: install_display_cb(); return 0;
  case MW_REC_QUERY_STATE: return rec_mgr_data.vin_mode;
  case MW_REC_GET_INPUT_STATUS: return input_status(MW_IMG_YUV_GET_MODE, 28);
  // Clients are not sent the rotation command itself; they get a request to lay out the preview
  // again.
  case MW_REC_SET_LCD_ROTATION: (void)to_every_client(MW_REC_REAPPLY_PREVIEW, 0); return 0;
  case MW_REC_REGISTER_PREVIEW_PROC: return vexa_preview_proc_register(mw_cmd_ptr<const rec_postproc_t>(arg));
  case MW_REC_ENABLE_PREVIEW_PROC: return enable_preview_proc(arg);
  default: break;
  }
  // The rest address one client.
  bool needs_client = cmd == MW_REC_GET_FIRST_GOP_B || cmd == MW_REC_SET_PREVIEW_BYTE ||
                      cmd == MW_REC_SET_VIN_MODE || cmd == MW_REC_SWITCH_INPUT;
  // Only id 0 gets here without a client. Commands that need one client's answer or instance fail,
  // and the others go to all clients.
  if (c == nullptr) {
    if (needs_client) {
      printk("Pipeline %d is not active", int(id));
      return -1;
    }
    (void)to_every_client(cmd, arg);
    return 0;
  }
  switch (cmd) {
  case MW_REC_GET_FIRST_GOP_B: return client_func(*c, cmd, 0);
  case MW_REC_SET_PREVIEW_BYTE:
    if (c->ops->set)
      (void)c->ops->set(0, cmd, arg);
    return 0;
  case MW_REC_SET_VIN_MODE: return vin_mode_change(*c, arg);
  case MW_REC_SWITCH_INPUT: return input_switch(*c, arg);
  default: return client_func(*c, cmd, arg);
  }
}

// Each test asks whether all bits of a pattern are present, so the higher group bits must be
// tested first. 0xba0000c5 contains both 0x80 and 0x40 and goes to the state task, while
// 0xba000045 becomes an event flag.
int mw_rec_mgr_func(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  auto has = [cmd](uint32_t pattern) { return (cmd & pattern) == pattern; };
  if (has(0xba002000u))
    return mw_rec_param_cmd(cmd, p1, p2);
  if (has(0xba000100u))
    return mw_rec_pipe_transit(cmd, p1);
  if (has(0xba000080u))
    return stm_post_msg(cmd, uint32_t(p1), uint32_t(p2));
  if (has(0xba000040u))
    return mw_rec_set_event_flag(cmd, p1);
  return -1;
}

const mw_rec_mgr_ops_t rec_mgr_ops = {
    mw_recorder_init,
    {mw_rec_ctx_get, mw_rec_ctx_release, mw_rec_mgr_set, mw_rec_mgr_get},
    mw_rec_mgr_func,
};

int mw_rec_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  switch (cmd) {
  case MW_REC_REGISTER_MGR: {
    auto t = mw_cmd_ptr<const mw_rec_mgr_ops_t>(p1);
    if (t == nullptr)
      return -1;
    // The manager becomes current only after its init, and only -1 rejects it. A manager without
    // an init is accepted.
    int rc = t->init ? t->init() : 0;
    if (rc != -1)
      mw_ctx.rec_mgr = t;
    return rc;
  }
  case MW_REC_REGISTER: {
    auto t = mw_cmd_ptr<const mw_rec_ops_t>(p1);
    auto id = mw_cmd_ptr<int32_t>(p2);
    if (t == nullptr || id == nullptr)
      return -1;
    if (mw_ctx.rec_count >= MW_REC_KIND_MAX) {
      printk("Too many MW stream implementation were registered.");
      return -1;
    }
    // A kind whose init fails is not registered, yet the call returns 0. The caller has to look at
    // *id, which is -1 then.
    if (t->init && t->init() < 0) {
      *id = -1;
      return 0;
    }
    *id = mw_ctx.rec_count;
    // The id handed out is the index into rec_kind, which MW_REC_CREATE later takes as p1.
    mw_ctx.rec_kind[mw_ctx.rec_count++] = t;
    return 0;
  }
  case MW_REC_CREATE: {
    auto out = mw_cmd_ptr<int32_t>(p2);
    if (p1 < 0 || p1 >= mw_ctx.rec_count || out == nullptr) {
      printk("recorder id not yet register");
      return -1;
    }
    if (mgr() == nullptr || mgr()->op.create == nullptr)
      return -1;
    // The result is the kind's instance, or a negative value on failure; the client id goes to
    // *out.
    return mgr()->op.create(static_cast<const mw_rec_ops_t *>(mw_ctx.rec_kind[p1]), out);
  }
  case MW_REC_RELEASE:
    if (mgr() == nullptr || mgr()->op.release == nullptr)
      return -1;
    return mgr()->op.release(p1);
  default: break;
  }
  // The commands above cope without a manager or test for it themselves; from here on one is
  // required.
  if (mgr() == nullptr) {
    printk("No recorder registered");
    return -1;
  }
  if (cmd == MW_REC_SET)
    return mgr()->op.set ? mgr()->op.set(p1, p2) : -1;
  if (cmd == MW_REC_GET)
    return mgr()->op.get ? mgr()->op.get(p1, mw_cmd_ptr<int32_t>(p2)) : -1;
  return mgr()->func ? mgr()->func(cmd, p1, p2) : -1;
}
