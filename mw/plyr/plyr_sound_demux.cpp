// Sound pipe, demultiplexer: runs in the DeMux task. Opens the sound file
// with the player's registered format, feeds its chunks into the audio
// bit-stream object on the flow side's requests and when the descriptor
// check finds the object running low, and turns the decoder's stream stop
// after the last chunk into the end of the sound.
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/status/iav_status.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/plyr/plyr_evt.h"
#include "mw/plyr/plyr_fmt.h"
#include "mw/plyr/plyr_sound.h"
#include "platform/kernel/itron.h"

namespace {

plyr_sound_rec *rec_of(void *p) { return static_cast<plyr_sound_rec *>(p); }

void ack() { (void)plyr_set_evt(PLYR_EVT_DEMUX_DONE); }

void close_file(plyr_sound_demux &d)
{
  if (d.handle) {
    if (d.fmt && d.fmt->close)
      (void)d.fmt->close(d.handle);
    (void)fmt_release_format_context(d.handle);
    d.handle = nullptr;
  }
  if (d.info) {
    d.info->stream_ops = nullptr;
    d.info->stream = nullptr;
  }
  if (d.stream)
    (void)mw_stream_ctx_release(d.stream);
  d.stream = nullptr;
  if (d.stream_ops)
    (void)mw_stream_cmd_release_ops(mw_impl_ids.stream_file, &d.stream_ops);
  d.stream_ops = nullptr;
  d.fmt = nullptr;
  d.info = nullptr;
}

// The file opened on its cached record, read through the file stream.
void open_file(plyr_sound_rec *r, uint32_t feed_count)
{
  plyr_sound_demux &d = r->dmx;
  close_file(d);
  d.failed = 1;
  if (!plyr_find_format_ops(r->path, PLYR_SOUND_FORMATS, r->tables, &d.fmt) || r->info == nullptr) {
    printk("plyr_sound_demux_handler: Can not get registered format");
    return;
  }
  d.feed_count = feed_count;
  d.info = r->info;
  if (mw_stream_cmd_get_ops(mw_impl_ids.stream_file, &d.stream_ops) != 0 || d.stream_ops == nullptr ||
      (d.stream = mw_stream_ctx_get()) == nullptr || (d.handle = fmt_alloc_format_context()) == nullptr) {
    printk("plyr_sound_demux_handler: cannot open the sound file");
    close_file(d);
    return;
  }
  d.info->stream_ops = d.stream_ops;
  d.info->stream = d.stream;
  d.handle->kind = FMT_KIND_SOUND;
  d.handle->context = reinterpret_cast<ctx_format *>(d.info);
  if (d.fmt->open == nullptr || d.fmt->open(d.handle) < 0) {
    printk("plyr_sound_demux_handler: cannot open the sound file");
    // The format gave its instance back; the handle goes with the rest.
    d.fmt = nullptr;
    close_file(d);
    return;
  }
  d.failed = 0;
}

// Feeds up to n chunks (the format stops at a full object and at the end).
void feed(plyr_sound_rec *r, uint32_t n)
{
  plyr_sound_demux &d = r->dmx;
  if (d.handle == nullptr || n == 0)
    return;
  if (d.fmt->process(d.handle, FMT_AUDDEMUX_FORWARD, n, 0) < 0)
    printk("plyr_sound_demux_handler: feed fail");
}

bool end_fed(const plyr_sound_demux &d)
{
  return d.info && d.info->end_marker[0] == -1 && d.info->end_marker[1] == -1;
}

int demux_init(void *p)
{
  plyr_sound_rec *r = rec_of(p);
  memset(&r->dmx, 0, sizeof r->dmx);
  T_CMTX cm = {TA_TFIFO, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    printk("plyr_sound_demux_init: can't create mutex");
    return -1;
  }
  r->dmx.mutex = int16_t(m);
  printk("DeMux manager ready");
  r->dmx.initialised = 1;
  (void)plyr_set_evt(PLYR_TOKEN_DEMUX);
  return 0;
}

int demux_handler(uint32_t code, int32_t param, void *p)
{
  plyr_sound_rec *r = rec_of(p);
  plyr_sound_demux &d = r->dmx;
  (void)plyr_wait_evt(PLYR_TOKEN_DEMUX);
  switch (code) {
  case PS_DMX_ARM:
    d.armed = d.generation;
    ack();
    break;
  case PS_DMX_OPEN:
    open_file(r, uint32_t(param));
    ack();
    break;
  case PS_DMX_STEP:
    // The resume goes on where the decoder's ring stands: the object is
    // topped up from where the feed stopped.
    feed(r, uint32_t(param));
    ack();
    break;
  case PS_DMX_FEED:
    feed(r, uint32_t(param));
    ack();
    break;
  case PS_DMX_CLOSE:
    close_file(d);
    ack();
    break;
  case PS_DMX_DESC_LOW: feed(r, d.feed_count); break;
  case PS_DMX_STREAM_STOP:
    // The decoder also stops its stream at a pause and a stop: only a stop
    // behind the last chunk is the end of the sound.
    if (d.handle && end_fed(d))
      (void)plyr_stmgr_post(PS_CMD_END, uint32_t(r->hdr.player_id), 0);
    break;
  default: break;
  }
  (void)plyr_set_evt(PLYR_TOKEN_DEMUX);
  return 0;
}

int ret_m1(void *) { return -1; }
int demux_func(uint32_t, int32_t, void *) { return -1; }
int lock_m1(void *p)
{
  plyr_sound_rec *r = rec_of(p);
  (void)loc_mtx(r->dmx.mutex);
  (void)unl_mtx(r->dmx.mutex);
  return -1;
}

}  // namespace

const plyr_demux_ops_t plyr_sound_demux_ops = {demux_init, ret_m1,        ret_m1,     lock_m1,
                                               lock_m1,    demux_handler, demux_func, ret_m1};

void plyr_sound_demux_suspend(plyr_sound_rec *r)
{
  (void)plyr_wait_evt(PLYR_TOKEN_DEMUX);
  r->dmx.generation++;
  (void)plyr_set_evt(PLYR_TOKEN_DEMUX);
  (void)dly_tsk(17);
}

void plyr_sound_demux_rearm(plyr_sound_rec *r) { (void)plyr_demux_sync(r->hdr.player_id); }

void plyr_sound_demux_request(plyr_sound_rec *r, uint32_t code, uint32_t w)
{
  plyr_evt_clear(PLYR_EVT_DEMUX_DONE);
  (void)plyr_dmgr_post(code, uint32_t(r->hdr.player_id), w);
  (void)plyr_wait_evt(PLYR_EVT_DEMUX_DONE);
}
