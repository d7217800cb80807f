// Motion thumbnails: jobs of up to nine pictures placed in up to five
// rounds, drawn one round after another with the motion interval between
// them. Every file decoded once is kept by the DSP as saved thumbnail k
// (its cache slot), so later rounds draw it from DSP memory without
// reading the file again. The cache remembers which file (name, size at
// caching, time) each saved thumbnail holds.
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/api/dsp_api.h"
#include "iav/obj/iavobj.h"
#include "mw/mw.h"
#include "mw/mw_sys.h"
#include "mw/plyr/plyr_thumb.h"
#include "platform/kernel/itron.h"

namespace {

constexpr int SCENES_PER_REQUEST = 4;
constexpr uint16_t SAVE_W = 320, SAVE_H = 240;

void lock(plyr_thumb_rec_t *r) { (void)loc_mtx(r->hdr.mutex); }
void unlock(plyr_thumb_rec_t *r) { (void)unl_mtx(r->hdr.mutex); }

bool same_name(const uint16_t *a, const uint16_t *b)
{
  for (int i = 0; i < PLYR_THUMB_NAME; i++) {
    if (a[i] != b[i])
      return false;
    if (a[i] == 0)
      return true;
  }
  return true;
}

uint32_t attr_of(const uint16_t *name) { return mw_get_file_size(name); }

uint32_t now_ms()
{
  SYSTIM t{};
  (void)get_tim(&t);
  return t.ltime;
}

// The cache slot holding the file at that time: saved only when asked;
// an item time of -1 takes any time, an equal time at once. -1 none.
int32_t find_slot(plyr_thumb_rec_t *r, const uint16_t *name, int32_t time, bool need_saved)
{
  uint32_t attr = attr_of(name);
  int32_t any = -1;
  for (int32_t k = 0; k < PLYR_THUMB_CACHE; k++) {
    const plyr_thumb_cache_t &c = r->cache[k];
    if (!c.name[0] || !same_name(c.name, name) || (attr != 0 && c.attr != attr) || (need_saved && !c.saved))
      continue;
    if (c.time == time)
      return k;
    if (time == -1 && any < 0)
      any = k;
  }
  return any;
}

// Sends the round's scenes in requests of four; end on the last one.
void send_scenes(const uint8_t (*scenes)[20], int count)
{
  for (int first = 0; first < count; first += SCENES_PER_REQUEST) {
    int n = count - first < SCENES_PER_REQUEST ? count - first : SCENES_PER_REQUEST;
    uint8_t q[128] = {};
    q[0] = uint8_t(count);
    q[1] = uint8_t(first);
    q[2] = uint8_t(n);
    q[3] = first + n >= count ? 1 : 0;
    memcpy(q + 4, scenes[first], size_t(n) * 20);
    q[124] = 0;  // fast mode off
    (void)start_multi_scene_decode(q);
  }
}

// One round of job j: the scenes placed step by step, sent, waited for.
void run_round(plyr_thumb_rec_t *r, const plyr_thumb_job_t &j, int round, const display_dev_rec_t &d,
               uint32_t &last_sent, bool &drawn)
{
  uint8_t scenes[PLYR_THUMB_ITEMS][20] = {};
  int32_t decoded[PLYR_THUMB_ITEMS];
  int count = 0, ndecoded = 0;
  uint32_t noted = plyr_thumb_pts_step();
  (void)iavobj_flush(r->obj);
  lock(r);
  uint32_t dw = d.act_w ? d.act_w : 320, dh = d.act_h ? d.act_h : 240;
  for (uint8_t step = 0; step <= 5; step++) {
    for (int i = 0; i < j.items && i < PLYR_THUMB_ITEMS; i++) {
      const plyr_thumb_place_t &p = j.place[i][round];
      if (p.step != step || !j.name[i][0])
        continue;
      int32_t k = p.slot ? int32_t(p.slot) - 1 : find_slot(r, j.name[i], j.time[i], true);
      if (k >= PLYR_THUMB_CACHE)
        k = -1;
      uint32_t type = PT_SRC_SAVED, addr = 0, size = 0, rotation = 0;
      if (k < 0 || p.redecode || !r->cache[k].saved) {
        k = find_slot(r, j.name[i], j.time[i], false);
        if (k < 0) {
          printk("plyr_thumb_motion(): invalid file");
          continue;
        }
        plyr_thumb_cache_t &c = r->cache[k];
        if (j.main_picture[i] == 1)
          c.main_picture = 1;
        r->dmx.word1 = c.word1;
        r->dmx.word2 = c.word2;
        plyr_thumb_src_t src{};
        if (plyr_thumb_read(r, c.name, c.main_picture, j.time[i], 1, &src) != 0 ||
            plyr_thumb_entropy_pass(r, &src) < 0)
          continue;  // left out of the round
        type = src.h264 ? PT_SRC_H264 : PT_SRC_JPEG;
        addr = src.addr;
        size = src.size;
        rotation = c.orientation >> 12 & 0xf;
        decoded[ndecoded++] = k;
      }
      const plyr_thumb_cache_t &c = r->cache[k];
      plyr_window_t &w = r->slot[0].win;
      w = plyr_window_t{};
      w.mode = d.cfg.type;
      w.out_aspect = 0xff;
      w.out_w = uint16_t(uint32_t(p.w) * dw / 10000);
      w.out_h = uint16_t(uint32_t(p.h) * dh / 10000);
      w.pic_aspect = 0xff;
      w.ratio_w = uint16_t(c.ratio ? c.ratio : 1000);
      w.ratio_h = 1000;
      uint32_t swap = w.mode == 0 && d.rot != 0 ? 1 : 0;
      (void)plyr_calc_window(&w, c.orientation & 0xf000u, swap, 0, nullptr);
      plyr_thumb_put_scene(scenes[count++], (int32_t(p.x) * int32_t(dw) / 10000 + w.res_x) & ~1,
                           int32_t(p.y) * int32_t(dh) / 10000 + w.res_y, w.res_w & ~1u, w.res_h & ~1u, addr,
                           size, type, rotation, uint32_t(k));
    }
  }
  if (drawn) {
    while (now_ms() - last_sent < r->interval_ms)
      (void)dly_tsk(10);
  }
  if (count > 0)
    send_scenes(scenes, count);
  last_sent = now_ms();
  drawn = true;
  if (count > 0)
    plyr_thumb_wait_pts(noted);
  plyr_thumb_glue_release(r);
  for (int i = 0; i < ndecoded; i++)
    r->cache[decoded[i]].saved = 1;
  unlock(r);
}

}  // namespace

int plyr_thumb_add_cache(plyr_thumb_rec_t *r, const plyr_thumb_cache_req_t *q)
{
  if (q == nullptr)
    return -1;
  lock(r);
  uint32_t slot = q->slot & 0xff;
  int32_t k = -1;
  if (slot == 0xff) {
    uint32_t attr = attr_of(q->name);
    for (int32_t i = 0; i < PLYR_THUMB_CACHE; i++)
      if (r->cache[i].name[0] && same_name(r->cache[i].name, q->name) && r->cache[i].attr == attr &&
          r->cache[i].time == q->time) {
        unlock(r);
        return 0;  // cached already
      }
    // From the round-robin slot, the first of slots 0-7 that no job names;
    // all named: the last one looked at. The next search starts behind the
    // slot taken, so that the next file does not overwrite this one.
    for (int i = 0; i < 8; i++) {
      k = (r->round_robin + i) % 8;
      if (!r->cache[k].in_use)
        break;
    }
    r->round_robin = uint8_t((k + 1) % 8);
  } else if (slot < PLYR_THUMB_CACHE) {
    k = int32_t(slot);
  } else {
    unlock(r);
    printk("plyr_thumb_func: cache slot %u does not exist", unsigned(slot));
    return -1;
  }
  plyr_thumb_cache_t &c = r->cache[k];
  plyr_thumb_name_copy(c.name, q->name);
  c.attr = attr_of(q->name);
  c.orientation = q->orientation;
  c.time = q->time;
  c.main_picture = q->main_picture;
  c.word1 = q->word1;
  c.word2 = q->word2;
  memcpy(c.kept, q->kept, sizeof c.kept);
  c.ratio = q->ratio;
  c.saved = 0;
  unlock(r);
  return 0;
}

int plyr_thumb_queue_job(plyr_thumb_rec_t *r, const plyr_thumb_job_t *j)
{
  if (j == nullptr)
    return -1;
  // A job holds nine items of five rounds: larger counts would be read
  // past its tables.
  if (j->items > PLYR_THUMB_ITEMS || j->rounds > PLYR_THUMB_ROUNDS) {
    printk("plyr_thumb_func: a motion job of %u items and %u rounds is refused (at most %d and %d)",
           unsigned(j->items), unsigned(j->rounds), PLYR_THUMB_ITEMS, PLYR_THUMB_ROUNDS);
    return -1;
  }
  lock(r);
  r->jobs[r->job_wr] = *j;
  for (plyr_thumb_cache_t &c : r->cache) {
    c.in_use = 0;
    for (int i = 0; c.name[0] && i < j->items; i++)
      if (same_name(c.name, j->name[i]) && c.time == j->time[i])
        c.in_use = 1;
  }
  r->job_wr = uint8_t((r->job_wr + 1) % PLYR_THUMB_JOBS);
  if (r->job_wr == r->job_rd)
    r->job_rd = uint8_t((r->job_rd + 1) % PLYR_THUMB_JOBS);  // the oldest waiting job is dropped
  unlock(r);
  (void)plyr_stmgr_post(PT_CMD_MOTION, uint32_t(r->hdr.player_id), 0);
  return 0;
}

void plyr_thumb_motion_start(plyr_thumb_rec_t *r)
{
  uint32_t s = plyr_thumb_get_status(r);
  if (s == PT_NONE)
    return;
  if (s == PT_READY || r->motion == 0) {
    if (s == PT_READY && r->obj == 0 && !plyr_thumb_make_buffer(r))
      return;
    r->expected = r->received = 0;
    plyr_thumb_page_setup(r, 1, PLYR_THUMB_CACHE, SAVE_W, SAVE_H);
    lock(r);
    for (plyr_thumb_cache_t &c : r->cache)
      c.saved = 0;
    unlock(r);
    (void)dly_tsk(17);
  }
  r->motion = 1;
  (void)plyr_thumb_motion(r);
}

int plyr_thumb_motion(plyr_thumb_rec_t *r)
{
  if (r->vout_changes != 0) {
    (void)dly_tsk(10);
    (void)plyr_stmgr_post(PT_CMD_MOTION, uint32_t(r->hdr.player_id), 0);
    return -1;
  }
  lock(r);
  bool replay = r->job_rd == r->job_wr;
  uint8_t rd = replay ? uint8_t((r->job_wr + PLYR_THUMB_JOBS - 1) % PLYR_THUMB_JOBS) : r->job_rd;
  unlock(r);
  display_dev_rec_t d{};
  if (!plyr_thumb_display(r, &d, "plyr_thumb_motion"))
    return 0;
  plyr_thumb_set_status(r, PT_OPENING);
  uint32_t last_sent = 0;
  bool drawn = false;
  for (;;) {
    lock(r);
    if (!replay && rd == r->job_wr) {
      unlock(r);
      break;
    }
    plyr_thumb_job_t j = r->jobs[rd];
    unlock(r);
    int rounds = j.rounds;
    for (int k = replay && rounds > 0 ? rounds - 1 : 0; k < rounds && k < PLYR_THUMB_ROUNDS; k++)
      run_round(r, j, k, d, last_sent, drawn);
    if (replay)
      break;
    lock(r);
    r->job_rd = uint8_t((r->job_rd + 1) % PLYR_THUMB_JOBS);
    rd = r->job_rd;
    unlock(r);
  }
  plyr_thumb_set_status(r, PT_DONE);
  plyr_thumb_app_event(PT_EVT_PAGE_DONE);
  return 0;
}
