// Thumbnail pipe: the record, its two states (idle 0, multi 8), the flow
// commands of the FLOW CTRL task, the function and set/get codes, and the
// pipe type's four instance slots. The page itself is plyr_thumb_page.cpp.
#include "mw/plyr/plyr_thumb.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/api/dsp_api.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/cmd/mw_cmd_res.h"
#include "mw/fmt/still/fmt_still.h"
#include "mw/mw.h"
#include "mw/mw_util.h"
#include "mw/plyr/plyr_evt.h"
#include "mw/plyr/plyr_fmt.h"
#include "mw/plyr/plyr_slots.h"
#include "platform/kernel/itron.h"

namespace {

constexpr uint32_t DESCRIPTORS = 1024;
// Bytes kept out of the bit-stream buffer. plyr_thumb_buffer_size and buffers() both add up these
// reserves, so a change to one sum must be made in the other.
constexpr uint32_t RESERVE_A = 0xc0000, RESERVE_B = 0x80000, RESERVE_FIXED = 0x400;
constexpr uint32_t DEFAULT_BASE = 0x80000;
constexpr uint32_t DEFAULT_INTERVAL_MS = 200;

// A token is an event flag used as a lock: a path that takes one must give it back before it
// returns, or the next taker stays blocked.
void take(uint32_t token) { (void)plyr_wait_evt(token); }
void give(uint32_t token) { (void)plyr_set_evt(token); }

// Where locks nest here, the display token is taken before this mutex, and the status token
// innermost. New code must keep that order.
void lock(plyr_thumb_rec_t *r) { (void)loc_mtx(r->hdr.mutex); }
void unlock(plyr_thumb_rec_t *r) { (void)unl_mtx(r->hdr.mutex); }

// Nine coefficients with 0x400 on the diagonal of a 3 x 3 block, then the three words 0, 0x80,
// 0x80.
void default_colour(plyr_thumb_rec_t *r)
{
  static const int32_t ID[12] = {0x400, 0, 0, 0, 0x400, 0, 0, 0, 0x400, 0, 0x80, 0x80};
  memcpy(r->colour, ID, sizeof ID);
}

// Clears the decoder's stream slot first, so that it does not go on naming a deleted object. Both
// callers stop the decode before they come here. With no object it does nothing but store 0 again.
void delete_object(plyr_thumb_rec_t *r)
{
  if (r->obj) {
    (void)iav_set_stream_obj(IAV_SLOT_JDEC, 0);
    (void)iavobj_delete(r->obj);
  }
  r->obj = 0;
}

// Loads the tables of the formats registered with PT_FN_FORMAT. It runs on entry to multi, so a
// format registered later gets its table at the next entry. Entries that already hold a table are
// skipped.
void fetch_tables(plyr_thumb_rec_t *r)
{
  for (int i = 0; i < PLYR_THUMB_FORMATS; i++)
    if (r->formats[i] != 0 && r->tables[i] == nullptr)
      (void)mw_fmt_get_table(int32_t(r->formats[i]), &r->tables[i]);
}

void release_tables(plyr_thumb_rec_t *r)
{
  for (const fmt_ops_t *&t : r->tables)
    if (t)
      (void)mw_fmt_release_table(&t);
}

// Moves between idle and multi under the display token, so that PT_FN_PIPE_STATE and
// PT_FN_LAYER_BEGIN wait until a running transit is complete. Codes other than
// MW_PLYR_TRANSIT_MULTI mean idle. Answers -1 when the pipe is already in the wanted state.
int transit(plyr_thumb_rec_t *r, uint32_t code, uint32_t flags)
{
  uint8_t want = code == MW_PLYR_TRANSIT_MULTI ? 8 : 0;
  int rc = 0;
  take(PLYR_TOKEN_DISPLAY);
  uint8_t cur = r->pipe_state;
  if (cur == 0 && want == 8) {
    if (mw_resource_cmd(MW_RES_REQUEST_SET, int32_t(MW_RES_THUMB_PLAYER), -1) == -1)
      printk("PLYR_STMGR: Resource not available!");
    (void)mw_resource_cmd(MW_RES_DSP_MODE, DECODE_MODE, 0);
    for (uint32_t n = 0; n < 2; n++)
      if (mw_display_cmd(MW_DISP_GET_VOUT_STATE, int32_t(n), 1) > 0)
        (void)mw_display_cmd(MW_DISP_APPLY_SIZE, int32_t(n), 0);
    (void)plyr_wait_dsp_idle_once();
    fetch_tables(r);
    r->pipe_state = 8;
    plyr_thumb_set_status(r, PT_READY);
  } else if (cur == 8 && want == 0) {
    (void)plyr_stop_decode_wait_idle();
    // The decode is stopped by now, so the DSP no longer reads from the object when it is deleted.
    uint32_t s = plyr_thumb_get_status(r);
    if (s != PT_NONE && s != PT_READY)
      delete_object(r);
    (void)dly_tsk(10);
    release_tables(r);
    // An empty name marks a cache entry as free; its other fields keep their old values.
    // Thumbnails cached in one multi session are therefore not found by name in the next.
    lock(r);
    for (plyr_thumb_cache_t &c : r->cache)
      c.name[0] = 0;
    unlock(r);
    r->motion = 0;
    (void)plyr_reset_dsp_idle_once();
    (void)mw_resource_cmd(MW_RES_RELEASE_SET, int32_t(MW_RES_THUMB_PLAYER), 0);
    r->pipe_state = 0;
    r->expected = r->received = 0;
    plyr_thumb_set_status(r, PT_NONE);
  } else if (cur != 0 && cur != 8) {
    printk("plyr_thumb_state_transit2(): Detect invalid current state %d", int(cur));
    rc = -1;
  } else {
    rc = -1;  // already there
  }
  // Bit 0x80000 suppresses the event. Without it the state is reported even when the transit
  // failed or changed nothing. The callback runs with the display token held, so it must not call
  // what takes that token, such as PT_FN_PIPE_STATE.
  if (!(flags & 0x80000u))
    plyr_thumb_app_event(r->pipe_state);
  give(PLYR_TOKEN_DISPLAY);
  return rc;
}

// 0xc000042d: the six words of the block, which goes back to the pool with
// the name block once the request is handled.
void open_request(plyr_thumb_rec_t *r, uint32_t *b)
{
  if (b == nullptr)
    return;
  // The words are copied out because the block goes back to the pool before the request is
  // handled. The name block is held longer, since plyr_thumb_open reads it through r->req.name.
  uint32_t w0 = b[0];
  const uint16_t *name = mw_cmd_ptr<const uint16_t>(b[1]);
  uint32_t main_picture = b[2], word1 = b[3], word2 = b[4], stream = b[5];
  (void)plyr_mpl_rel(b);
  // The first word packs three fields: count in bits 0-11, orientation in 12-15, id from 16 up.
  // 0x00072019 gives count 25, orientation 2, id 7.
  uint32_t count = w0 & 0xfff;
  uint32_t s = plyr_thumb_get_status(r);
  // Dropped and refused requests still run on to the end of the function, where the name block is
  // released.
  if (s == PT_NONE) {
    // idle: dropped
  } else if (count == 0 || count > PLYR_THUMB_SLOTS) {
    // A page has 25 cells; the count field could name up to 4095.
    printk("plyr_thumb_open(): %u files do not fit a page of %d", unsigned(count), PLYR_THUMB_SLOTS);
  } else {
    // Holds back the redraw in vout_done while the page is being opened. PT_CMD_VOUT_WAIT and
    // PT_CMD_LAYER_DONE clear it.
    r->vout_deferred = 1;
    bool ready = true;
    // The buffer is made for a request that finds the pipe ready. Requests in a later status add
    // to the object that is already there.
    if (s == PT_READY)
      ready = plyr_thumb_make_buffer(r) != 0;
    // An output change is under way, so the flags read when the buffer was made may no longer
    // hold.
    if (ready && r->vout_changes != 0)
      plyr_thumb_read_vouts(r);
    if (ready && r->obj) {
      r->req.count = count;
      r->req.orientation = w0 >> 12 & 0xf;
      r->req.id = w0 >> 16;
      r->req.name = name;
      r->req.main_picture = main_picture;
      r->req.word1 = word1;
      r->req.word2 = word2;
      r->req.time = r->next_time;
      // A stream word of 0 selects the file stream.
      r->stream_id = stream ? stream : uint32_t(mw_impl_ids.stream_file);
      r->motion = 0;
      (void)plyr_thumb_open(r);
    }
  }
  // Cleared before the name block is released, so that the record keeps no pointer into the pool.
  r->req = plyr_thumb_req_t{};
  if (name)
    (void)plyr_mpl_rel(const_cast<uint16_t *>(name));
}

// Ends one output change begun by PT_FN_LAYER_BEGIN or PT_FN_VOUT_BEGIN and redraws the page after
// the last. With two begun, the first call takes the count from 2 to 1 and draws nothing; the
// second reaches 0 and redraws. The count does not go below 0.
void vout_done(plyr_thumb_rec_t *r, uint32_t vout)
{
  if (r->vout_changes > 0)
    r->vout_changes--;
  uint32_t s = plyr_thumb_get_status(r);
  if (r->vout_changes == 0 && !r->vout_deferred && (s == PT_OPENING || s == PT_DONE || s == PT_OPEN_FAILED))
    (void)plyr_thumb_vout_changed(r, vout);
}

int thumb_flow(uint32_t code, int32_t param, void *rec)
{
  auto r = static_cast<plyr_thumb_rec_t *>(rec);
  // Bits 16-23 do not select the command: 0xc005042d is handled as 0xc000042d.
  code &= ~0x00ff0000u;
  if (code == MW_PLYR_TRANSIT_IDLE || code == MW_PLYR_TRANSIT_MULTI || (code & 0xffffff00u) == 0xc0000100u)
    return transit(r, code, uint32_t(param));
  switch (code) {
  case PT_CMD_OPEN: open_request(r, mw_cmd_ptr<uint32_t>(uint32_t(param))); return 0;
  case PT_CMD_MOTION: plyr_thumb_motion_start(r); return 0;
  case PT_CMD_SET_TIME:
    // A time sent while the pipe is idle is dropped.
    if (plyr_thumb_get_status(r) != PT_NONE)
      r->next_time = param;
    return 0;
  case PT_CMD_STOP: {
    uint32_t s = plyr_thumb_get_status(r);
    // The page's object goes but the pipe stays in multi. Status falls back to PT_READY, which
    // makes the next open request create a new buffer.
    if (s != PT_NONE && s != PT_READY) {
      (void)plyr_stop_decode_wait_idle();
      delete_object(r);
    }
    (void)dly_tsk(10);
    if (s != PT_NONE)
      plyr_thumb_set_status(r, PT_READY);
    return 0;
  }
  case PT_CMD_VOUT_WAIT:
    (void)dly_tsk(200);
    // The delay holds up the whole FLOW CTRL task, as it runs one command at a time. The redraw is
    // then posted to the same queue instead of being called from here.
    r->vout_deferred = 0;
    (void)plyr_stmgr_post(PT_CMD_VOUT_DONE, uint32_t(r->hdr.player_id), 0);
    return 0;
  case PT_CMD_VOUT_DONE: vout_done(r, uint32_t(param)); return 0;
  case PT_CMD_LAYER_DONE:
    r->vout_deferred = 0;
    vout_done(r, uint32_t(param));
    return 0;
  default: return 0;
  }
}

// Sets a substitute picture's name when its still record is valid.
void set_image(plyr_thumb_rec_t *r, uint16_t *field, const uint16_t *name, const char *invalid)
{
  lock(r);
  // The name is stored first because the lookup and the parser work on the field itself. On return
  // the field holds a name with a valid record or is empty; a null or empty name thus removes the
  // picture.
  plyr_thumb_name_copy(field, name);
  auto p = field[0] ? static_cast<fmt_photo_rec_t *>(mw_fmt_cache_lookup(MW_FMT_CACHE_PHOTO, field))
                    : nullptr;
  // A record not parsed yet goes to the first loaded format that accepts the file name. Later
  // formats are not tried if that parse fails; the valid flag below decides.
  if (p && !p->head.parsed) {
    for (int i = 0; i < PLYR_THUMB_FORMATS; i++) {
      const fmt_ops_t *t = r->tables[i];
      if (t && t->func && mw_fmt_check_file_name(t->func, field) == 0) {
        (void)mw_fmt_parse_media_file(t, p, int32_t(r->stream_id), int32_t(r->stream_id));
        break;
      }
    }
  }
  if (field[0] && (p == nullptr || !p->head.valid)) {
    printk("%s", invalid);
    field[0] = 0;
  }
  unlock(r);
}

int buffers(plyr_thumb_rec_t *r, const plyr_thumb_buffers_t *b)
{
  if (b == nullptr)
    return -1;
  // The same sum that plyr_thumb_buffer_size holds back. With reserve_a alone and a base of
  // 0x80000 it is 0x140400, and the maximum must be larger. A refused block leaves the old
  // parameters in place.
  uint32_t min = b->base + RESERVE_FIXED + (b->reserve_a ? RESERVE_A : 0) + (b->reserve_b ? RESERVE_B : 0);
  if (b->maximum <= min) {
    printk("PLYR_THUMB_FUNC: iav max sz %d is smaller than min sz %d Bytes", int(b->maximum), int(min));
    return -1;
  }
  r->buf = *b;
  return 0;
}

// Many codes answer 0 whatever came of them: a rejected picture, a force stop outside PT_OPENING
// and an unknown code all return 0, with at most a printed line.
int thumb_func(uint32_t code, int32_t arg, void *rec)
{
  auto r = static_cast<plyr_thumb_rec_t *>(rec);
  switch (code) {
  case PT_FN_WAIT_VOUT:
    // Polls for up to 3000 delays of one tick and returns 0 even on a timeout. The count falls in
    // vout_done, in the FLOW CTRL task, so a call from that task would wait out the full limit.
    for (int i = 0; i < 3000 && r->vout_changes != 0; i++)
      (void)dly_tsk(1);
    if (r->vout_changes != 0)
      printk("plyr_thumb_pbmgr_wait_vout_reset(): Cannot wait vout reset.");
    return 0;
  case PT_FN_PIPE_STATE: {
    take(PLYR_TOKEN_DISPLAY);
    int s = r->pipe_state;
    give(PLYR_TOKEN_DISPLAY);
    return s;
  }
  case PT_FN_STATUS: return int(plyr_thumb_get_status(r));
  case PT_FN_COLOUR: {
    auto w = mw_cmd_ptr<const int32_t>(uint32_t(arg));
    if (w == nullptr)
      return -1;
    // A non-zero first word selects the default matrix and the rest is ignored; with 0 the next
    // twelve words are the matrix.
    r->colour_default = uint32_t(w[0]);
    if (w[0])
      default_colour(r);
    else
      memcpy(r->colour, w + 1, sizeof r->colour);
    return 0;
  }
  case PT_FN_STOP_IMAGE:
    set_image(r, r->stop_image, mw_cmd_ptr<const uint16_t>(uint32_t(arg)),
              "plyr_thumb_state_func: force stop image is not valid");
    return 0;
  case PT_FN_FORCE_STOP:
    // The mutex covers the check and the write of the substitute state. The flag is accepted while
    // files are still being opened, since it concerns the slots yet to open.
    lock(r);
    if (plyr_thumb_get_status(r) == PT_OPENING)
      r->substitute = PT_SUB_FORCE_STOP;
    else
      printk("MW_PLYR_TRIGGER_FORCE_STOP: thumbnail is not in OPENING state");
    unlock(r);
    return 0;
  case PT_FN_FAIL_IMAGE:
    set_image(r, r->fail_image, mw_cmd_ptr<const uint16_t>(uint32_t(arg)),
              "plyr_thumb_open:open fail image is not valid");
    return 0;
  case PT_FN_FORMAT:
    // Takes the first free entry. When the list is full the format is not stored, and the answer
    // is still 0.
    for (uint32_t &f : r->formats)
      if (f == 0) {
        f = uint32_t(arg);
        break;
      }
    return 0;
  case PT_FN_FIND_FORMAT: return plyr_find_format_func(arg, PLYR_THUMB_FORMATS, r->formats);
  case PT_FN_BUFFERS: return buffers(r, mw_cmd_ptr<const plyr_thumb_buffers_t>(uint32_t(arg)));
  case PT_FN_CACHE: return plyr_thumb_add_cache(r, mw_cmd_ptr<const plyr_thumb_cache_req_t>(uint32_t(arg)));
  case PT_FN_JOB: return plyr_thumb_queue_job(r, mw_cmd_ptr<const plyr_thumb_job_t>(uint32_t(arg)));
  case PT_FN_LAYER_BEGIN:
    take(PLYR_TOKEN_DISPLAY);
    // Counted before the decode is stopped, and matched later by a done command that reaches
    // vout_done. Unlike PT_FN_VOUT_BEGIN, this code takes the display token itself, so its caller
    // must not hold it.
    r->vout_changes++;
    if (plyr_thumb_get_status(r) == PT_DONE)
      (void)stop_h264_decode(0);
    give(PLYR_TOKEN_DISPLAY);
    return 0;
  case PT_FN_VOUT_BEGIN:
    r->vout_changes++;  // the display listener holds token 0x1
    (void)stop_h264_decode(0);
    return 0;
  default: return 0;
  }
}

int thumb_init(void *rec)
{
  auto r = static_cast<plyr_thumb_rec_t *>(rec);
  r->pipe_state = 0;
  // Written directly, not through plyr_thumb_set_status, because the status token is first given
  // at the end of this function.
  r->status = PT_NONE;
  r->vout_changes = 0;
  // No cap of its own on the buffer, reserve_a held back, reserve_b not.
  r->buf = {0xffffffffu, 1, 0, {0, 0}, DEFAULT_BASE};
  r->obj = 0;
  r->colour_default = 1;
  default_colour(r);
  r->from_movie = 0;
  r->fast_mode = 1;
  r->next_time = -1;
  r->interval_ms = DEFAULT_INTERVAL_MS;
  printk("Player thumb pipeline controller ready");
  printk("Playback thumb manager ready");
  // Given last, so that a task waiting for either token sees a fully set up record.
  give(PLYR_TOKEN_THUMB | PLYR_TOKEN_DISPLAY);
  return 0;
}

// The interval can be set here, but thumb_get has no case for it and answers -1.
int thumb_set(uint32_t code, int32_t value, void *rec)
{
  auto r = static_cast<plyr_thumb_rec_t *>(rec);
  switch (code) {
  case PT_SET_FROM_MOVIE: r->from_movie = uint32_t(value); return 0;
  case PT_SET_FAST: r->fast_mode = uint32_t(value); return 0;
  case PT_SET_INTERVAL: r->interval_ms = uint32_t(value); return 0;
  default: return -1;
  }
}

int thumb_get(uint32_t code, int32_t out, void *rec)
{
  auto r = static_cast<plyr_thumb_rec_t *>(rec);
  // The value argument carries the address the result is written to; an unknown code leaves that
  // word untouched.
  auto p = mw_cmd_ptr<uint32_t>(uint32_t(out));
  if (p == nullptr)
    return -1;
  switch (code) {
  case PT_SET_FROM_MOVIE: *p = r->from_movie; return 0;
  case PT_SET_FAST: *p = r->fast_mode; return 0;
  default: return -1;
  }
}

int dmx_init(void *rec) { return plyr_thumb_dmgr_init(&static_cast<plyr_thumb_rec_t *>(rec)->dmx); }
int dmx_m1(void *) { return -1; }
// Returns with the mutex held, so a call must be paired with dmx_unlock. The -1 is the fixed
// answer of both and does not mean that the lock failed.
int dmx_lock(void *rec)
{
  (void)loc_mtx(static_cast<plyr_thumb_rec_t *>(rec)->dmx.mutex);
  return -1;
}
int dmx_unlock(void *rec)
{
  (void)unl_mtx(static_cast<plyr_thumb_rec_t *>(rec)->dmx.mutex);
  return -1;
}
int dmx_handler(uint32_t code, int32_t param, void *rec)
{
  auto r = static_cast<plyr_thumb_rec_t *>(rec);
  return plyr_thumb_demux_handler(&r->dmx, r->tables, code, param);
}
int dmx_func(uint32_t, int32_t, void *) { return 0; }

const plyr_pipe_ops_t thumb_pipe_ops = {thumb_init, thumb_set, thumb_get, thumb_flow, thumb_func};
// The entries are positional: the fourth locks and the fifth unlocks, so their order must follow
// plyr_demux_ops_t.
const plyr_demux_ops_t thumb_demux_ops = {dmx_init,   dmx_m1,      dmx_m1,   dmx_lock,
                                          dmx_unlock, dmx_handler, dmx_func, dmx_m1};

plyr_thumb_rec_t records[PLYR_PLAYERS];
plyr_thumb_rec_t *slots[PLYR_PLAYERS];

int type_init(int32_t player)
{
  return plyr_slot_take(records, slots, "mw_plyr_thumb_init", player, &thumb_pipe_ops, &thumb_demux_ops);
}

// The callers below test for a null record and answer -1 in that case.
plyr_thumb_rec_t *inst(int32_t i) { return plyr_slot_inst(slots, i); }

int type_zero(int32_t) { return 0; }
int type_spare(int32_t) { return -1; }

int type_set(uint32_t code, int32_t value, int32_t i)
{
  plyr_thumb_rec_t *r = inst(i);
  return r ? r->hdr.pipe->set(code, value, r) : -1;
}

int type_get(uint32_t code, int32_t value, int32_t i)
{
  plyr_thumb_rec_t *r = inst(i);
  return r ? r->hdr.pipe->get(code, value, r) : -1;
}

int type_func(uint32_t cmd, int32_t arg, int32_t i)
{
  plyr_thumb_rec_t *r = inst(i);
  if (r == nullptr)
    return -1;
  // The public player's start after a flow command that asked the FLOW
  // CTRL task to wait for the pipe: the pipe is done once it ran.
  if (cmd == MW_PLYR_START) {
    // Releases stmgr_task, which blocks on this event after a command carrying
    // MW_PLYR_FLOW_WAIT_PIPE. Without it no further flow command would run.
    give(PLYR_EVT_PIPE_DONE);
    return 0;
  }
  return r->hdr.pipe->func(cmd, arg, r);
}

}  // namespace

uint32_t plyr_thumb_buffer_size(const plyr_thumb_buffers_t *b, uint32_t free_size)
{
  uint64_t size = free_size < b->maximum ? free_size : b->maximum;
  // Summed in 64 bits so that a large base cannot wrap and make the reserves look small.
  uint64_t keep = uint64_t(b->base) + RESERVE_FIXED + (b->reserve_a ? RESERVE_A : 0) +
                  (b->reserve_b ? RESERVE_B : 0);
  if (size <= keep)
    return 0;
  // Rounded down to 0x2000. With the default parameters and 0x800000 bytes free, 0x800000 -
  // 0x140400 = 0x6bfc00, which becomes 0x6be000. A rest below 0x2000 also gives 0.
  return uint32_t(size - keep) & ~0x1fffu;
}

// Takes the bit-stream buffer the DSP pool leaves: false (printed, no
// object made) when nothing is left after the reserves.
int plyr_thumb_make_buffer(plyr_thumb_rec_t *r)
{
  (void)plyr_stop_decode_wait_idle();
  // Measured after the decode has stopped; the whole rest of the pool, less the reserves, goes
  // into one object.
  uint32_t free_size = uint32_t(mw_mpl_chk(MW_POOL_DSP));
  uint32_t size = plyr_thumb_buffer_size(&r->buf, free_size);
  if (size == 0) {
    printk("plyr_thumb_open(): iav buffer %u Bytes leaves nothing for the pictures", unsigned(free_size));
    return 0;
  }
  r->obj = iavobj_create(size, DESCRIPTORS);
  if (r->obj == 0) {
    printk("plyr_thumb_open(): Cannot create the bit-stream object of %u Bytes", unsigned(size));
    return 0;
  }
  r->obj_size = size;
  plyr_thumb_read_vouts(r);
  // A new buffer starts a new page, so the picture counts start again from 0.
  r->expected = r->received = 0;
  return 1;
}

// The destination must hold PLYR_THUMB_NAME units. A name of 70 characters keeps its first 63,
// with the terminator at index 63; a null source gives an empty name.
void plyr_thumb_name_copy(uint16_t *dst, const uint16_t *src)
{
  int i = 0;
  for (; src && i < PLYR_THUMB_NAME - 1 && src[i]; i++)
    dst[i] = src[i];
  dst[i] = 0;
}

// The answer is a snapshot: the status may change as soon as the token is given back.
uint32_t plyr_thumb_get_status(plyr_thumb_rec_t *r) { return plyr_token_read(PLYR_TOKEN_THUMB, r->status); }

void plyr_thumb_set_status(plyr_thumb_rec_t *r, uint32_t s)
{
  plyr_token_write(PLYR_TOKEN_THUMB, r->status, s);
}

void plyr_thumb_app_event(uint32_t e)
{
  if (mw_ctx.event_cb)
    (void)mw_ctx.event_cb(e);
}

void plyr_thumb_read_vouts(plyr_thumb_rec_t *r)
{
  for (uint32_t n = 0; n < 2; n++) {
    // Zero and negative answers both count as off, and an output that is off gets no size applied.
    r->vout_on[n] = mw_display_cmd(MW_DISP_GET_VOUT_STATE, int32_t(n), 1) > 0 ? 1 : 0;
    if (r->vout_on[n])
      (void)mw_display_cmd(MW_DISP_APPLY_SIZE, int32_t(n), 0);
  }
}

const mw_plyr_pipe_type_ops_t plyr_thumb_ops = {type_init,
                                                type_zero,
                                                type_zero,
                                                type_set,
                                                type_get,
                                                type_func,
                                                type_spare,
                                                plyr_slot_flow<plyr_thumb_rec_t, inst>,
                                                plyr_slot_demux<plyr_thumb_rec_t, inst>};
