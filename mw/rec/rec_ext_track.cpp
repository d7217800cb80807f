// The extension tracks of a movie recording (the GPS data beside the
// pictures): each enabled track gets an instance of the extension manager
// and a bit-stream object of its own at the record start; the instance is
// started with the encoder, paused and resumed with the recording and, at
// the stop, stopped before its object goes.
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_ext.h"
#include "mw/rec/rec_internal.h"
#include "mw/rec/rec_mux.h"

namespace {

constexpr uint32_t DESC_BYTES = sizeof(bits_info_t);

bool started(const rec_gps_track_t &t) { return t.task_id >= 0 && t.bits_obj != 0; }

}  // namespace

void rec_ext_tracks_create(rec_av_ctx_t *av)
{
  for (rec_gps_track_t &t : av->gps->track) {
    if (!t.enable)
      continue;
    int32_t id = mw_ext_send(MW_EXT_CREATE, 0, 0);
    if (id < 0) {
      printk("ext track task creat fail");
      t.task_id = -1;
      return;
    }
    t.task_id = int8_t(id);
    t.bits_obj = iavobj_create(t.bits_size, t.desc_count * DESC_BYTES);
    if (t.bits_obj == 0) {
      printk("ext track task creat iav_id fail");
      (void)mw_ext_send(MW_EXT_DELETE, 0, id);
      t.task_id = -1;
      return;
    }
    (void)mw_ext_send(MW_EXT_SET_PERIOD, int32_t(t.period_ms), id);
    (void)mw_ext_send(MW_EXT_SET_0E, int32_t(t.word2), id);
    (void)mw_ext_send(MW_EXT_SET_09, 0, id);
    (void)mw_ext_send(MW_EXT_SET_02, 0, id);
    (void)mw_ext_send(MW_EXT_SET_OBJ, int32_t(t.bits_obj), id);
  }
}

int rec_ext_tracks_items(const rec_av_ctx_t *av, mmgr_ext_track_t *items)
{
  int n = 0;
  for (int i = 0; i < REC_EXT_TRACKS; i++) {
    const rec_gps_track_t &t = av->gps->track[i];
    items[i] = {};
    if (!started(t))
      continue;
    items[i].present = 1;
    items[i].type = uint8_t(t.word2);
    items[i].duration_ms = t.period_ms;
    items[i].bits_obj = t.bits_obj;
    n++;
  }
  return n;
}

void rec_ext_tracks_start(const rec_av_ctx_t *av)
{
  for (const rec_gps_track_t &t : av->gps->track) {
    if (!started(t))
      continue;
    (void)mw_ext_send(MW_EXT_START, 0, t.task_id);
    (void)mw_ext_send(MW_EXT_RUN, 0, t.task_id);
  }
}

// Pause and resume address the first instance (task id 0) once for each
// enabled track.
void rec_ext_tracks_resume(const rec_av_ctx_t *av)
{
  for (const rec_gps_track_t &t : av->gps->track) {
    if (!t.enable)
      continue;
    (void)mw_ext_send(MW_EXT_START, 0, 0);
    (void)mw_ext_send(MW_EXT_RUN, 0, 0);
  }
}

void rec_ext_tracks_pause(const rec_av_ctx_t *av)
{
  for (const rec_gps_track_t &t : av->gps->track)
    if (t.enable)
      (void)mw_ext_send(MW_EXT_PAUSE, 0, 0);
}

// The instance stops (and flushes) before its object is deleted, so that it
// never writes into a ring that is gone, and is deleted so that the next
// recording finds the manager's instances free.
void rec_ext_tracks_stop(rec_av_ctx_t *av)
{
  for (rec_gps_track_t &t : av->gps->track) {
    if (!t.enable)
      continue;
    if (t.task_id >= 0) {
      (void)mw_ext_send(MW_EXT_STOP, 0, t.task_id);
      (void)mw_ext_send(MW_EXT_DELETE, 0, t.task_id);
      t.task_id = -1;
    }
    if (t.bits_obj) {
      (void)iavobj_delete(t.bits_obj);
      t.bits_obj = 0;
    }
  }
}
