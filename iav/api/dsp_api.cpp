// The DSP operation API: chip queries and the encode side.
#include "iav/api/dsp_api.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/boot/dsp_boot.h"
#include "iav/cmd/dsp_cmd.h"
#include "iav/cmd/dsp_cmd_queue.h"
#include "iav/iav_log.h"
#include "iav/iav_state.h"
#include "iav/img/img_vdsp.h"
#include "iav/obj/iavobj.h"
#include "platform/kernel/itron.h"

// Guards and sequences the encode-side commands of the DSP. An operation typically checks the DSP
// mode, and where it matters the encode state, answers -1 if they do not fit, and otherwise binds
// or flushes the bit-stream object and sends its command. These two records carry what one call
// leaves for a later one: set-up stores the object that start flushes, and start raises the
// interval flag that start_interval_capture requires and stop_h264_encode clears. The expected
// order is therefore set-up, start, stop. Some calls sleep or wait for the DSP, so they need a
// task context.
dsp_api_video_t dsp_api_video;
dsp_api_still_t dsp_api_still;

namespace {

bool enc_mode(uint32_t m) { return m == 0 || m == 5; }
bool mode_enc() { return enc_mode(iav_get_dsp_mode()); }
// Set-up calls use this wider gate: with the default configuration on they pass in any mode, while
// calls that act on a running encoder use mode_enc() alone.
bool mode_enc_or_default() { return mode_enc() || dsp_default_cfg_on(); }
bool mode0_or_default() { return iav_get_dsp_mode() == 0 || dsp_default_cfg_on(); }

// Polls every 17 ms until done() or the API's wait has passed.
template <typename F>
bool poll(F done, const char *what)
{
  // The condition is tested before the first sleep, so one that already holds costs no delay. With
  // 17 ms steps and a 5000 ms limit it gives up after 295 sleeps, when t reaches 5015. The time
  // counted is the sleep requested, not a clock reading.
  for (uint32_t t = 0; !done(); t += DSP_API_POLL_MS) {
    if (t >= DSP_API_WAIT_MS) {
      printk("ERR: DSP did not %s in %d ms", what, DSP_API_WAIT_MS);
      return false;
    }
    (void)dly_tsk(DSP_API_POLL_MS);
  }
  return true;
}

bool obj_sizes_ok(uint32_t obj, uint32_t max_bits, bool check_desc)
{
  int32_t bits = iavobj_get_bits_len(obj), desc = iavobj_get_desc_len(obj);
  // The sign test comes first, so the cast to unsigned only sees positive lengths. The length must
  // be a multiple of 8192: the H.264 limit 0x1ffe000 is 4095 such blocks, so 4096 blocks are
  // refused.
  if (bits <= 0 || bits % 8192 || uint32_t(bits) > max_bits)
    return false;
  return !check_desc || (desc > 0 && desc % 1024 == 0);
}

bool stream_recs_ok(const uint8_t *chan, const uint8_t *stream, int n, size_t stride)
{
  // Both pointers address a field of the first record, and the stride, the record size, steps to
  // the same field of the next one. The callers zero the channel beforehand, so in practice the
  // stream id, 0 or 1, decides.
  for (int i = 0; i < n; i++)
    if (chan[i * stride] != 0 || stream[i * stride] > 1)
      return false;
  return true;
}

}  // namespace

void dsp_api_forget(void)
{
  // Clearing the records turns the object ids to 0 and the kept record pointers to null, which
  // later calls read as nothing bound. Set-up has to run again after this.
  dsp_api_video = {};
  dsp_api_still = {};
}

int iav_get_chip_rev(uint8_t rec[2])
{
  rec[0] = 1;
  rec[1] = 1;
  return 0;
}

int send_chip_select(void)
{
  uint8_t rev[2];
  (void)iav_get_chip_rev(rev);
  return dsp_cmd_chip_select(rev[0]);
}

uint32_t dsp_get_chip_id(void) { return 0; }
void dsp_boot_done_hook(void) {}

int set_video_preproc(const video_preproc_t *rec)
{
  if (!mode_enc_or_default())
    return -1;
  // Only the pointer is kept, not a copy, so the caller's record has to stay valid for as long as
  // last_preproc may be read.
  dsp_api_video.last_preproc = rec;
  int res = dsp_cmd_video_preproc(rec);
  // The input frame rate picks the second argument of the timeout, for example 36 for 24 or 25 and
  // 16 for 50. An unlisted rate is reported and leaves the timeout as it was, but the command has
  // already gone out and the steps below still run.
  switch (rec->vin_frame_rate) {
  case 0:
  case 120: iav_set_vin_timeout(0, 28); break;
  case 1: iav_set_vin_timeout(0, 12); break;
  case 24:
  case 25: iav_set_vin_timeout(0, 36); break;
  case 50: iav_set_vin_timeout(0, 16); break;
  default: printk("ERR: wrong vin_frame_rate in set_video_preproc()"); break;
  }
  iav_set_vin_state(3);
  img_set_vdsp_timing(rec);
  img_vdsp_frame_word = 0;
  return res;
}

int start_h264_encode_setup(const h264_enc_setup_t *recs, int n)
{
  // The count is checked before the copy because the local array holds two records.
  if (n != 1 && n != 2)
    return -1;
  // The caller's records are const and the channel is forced to 0, so the commands are built from
  // a local copy.
  h264_enc_setup_t copy[2];
  memcpy(copy, recs, sizeof(h264_enc_setup_t) * size_t(n));
  for (int i = 0; i < n; i++) {
    copy[i].chan_id = 0;
    if (copy[i].stream_id > 1)
      return -1;
  }
  // Size, binding and the remembered object all come from the first record. A refusal here leaves
  // the earlier binding untouched.
  if (!obj_sizes_ok(copy[0].bits_obj, 0x1ffe000, true) || !mode_enc_or_default())
    return -1;
  dsp_api_video.enc_obj = copy[0].bits_obj;
  (void)iav_set_stream_obj(IAV_SLOT_VENC, copy[0].bits_obj);
  int res = 0;
  // Results are ORed, so nonzero means that at least one command failed; with two failures the
  // value need not be either one's code.
  for (int i = 0; i < n; i++)
    res |= dsp_cmd_h264_encode_setup(&copy[i]);
  dsp_api_video.enc_mode = copy[0].mode;
  return res;
}

int start_h264_encode(const h264_enc_t *recs, int n)
{
  if (n != 1 && n != 2)
    return -1;
  h264_enc_t copy[2];
  memcpy(copy, recs, sizeof(h264_enc_t) * size_t(n));
  for (int i = 0; i < n; i++)
    copy[i].chan_id = 0;
  if (!stream_recs_ok(&copy[0].chan_id, &copy[0].stream_id, n, sizeof(h264_enc_t)))
    return -1;
  if (!mode_enc() || iav_get_enc_state() != ENC_IDLE_STATE)
    return -1;
  // The flush happens while the encoder is known to be idle, before the new encode command is
  // sent.
  if (dsp_api_video.enc_obj)
    (void)iavobj_flush(dsp_api_video.enc_obj);
  int res = 0;
  // One stream without interval capture needs a single command. Anything else goes out as one
  // batch: two streams give two encode commands, and one stream with interval 1 gives an encode
  // command followed by interval operation 1.
  if (n == 1 && copy[0].interval == 0) {
    res = dsp_cmd_h264_encode(&copy[0]);
  } else {
    if (dsp_cmd_batch_begin() != 0)
      return -1;
    res |= dsp_cmd_h264_encode(&copy[0]);
    if (n == 2)
      res |= dsp_cmd_h264_encode(&copy[1]);
    if (copy[0].interval == 1) {
      res |= dsp_cmd_interval_capture(1, 1);
      dsp_api_video.interval_active = 1;
    }
    (void)dsp_cmd_batch_end();
  }
  dsp_api_video.start_enc_time = iav_systime();
  printk("start_enc_time = %d", int(dsp_api_video.start_enc_time));
  (void)iav_clr_flag(IAV_FLG_ENC_END);
  // The DSP has taken up the new recording once its total frame count reads 0. Running out of time
  // is only printed and does not change the result.
  if (res == 0 && poll([] { return iav_get_total_h264_encoded() == 0; }, "reset its encoded frames"))
    printk("dsp encoded frame reset, time = %d", int(iav_systime()));
  if (res == 0 && dsp_api_video.interval_active &&
      poll([] { return iav_get_capture_state() != CAP_BUSY_STATE; }, "enter interval capture"))
    printk("dsp enter interval capture mode, time = %d", int(iav_systime()));
  return res;
}

int stop_h264_encode(const h264_enc_stop_t *recs, int n)
{
  if (n != 1 && n != 2)
    return -1;
  h264_enc_stop_t copy[2];
  memcpy(copy, recs, sizeof(h264_enc_stop_t) * size_t(n));
  for (int i = 0; i < n; i++)
    copy[i].chan_id = 0;
  if (!stream_recs_ok(&copy[0].chan_id, &copy[0].stream_id, n, sizeof(h264_enc_stop_t)))
    return -1;
  // A stop is valid only for an encoder that is running or paused; an idle one gets -1 and no
  // command.
  uint32_t st = iav_get_enc_state();
  if (!mode_enc() || (st != ENC_BUSY_STATE && st != ENC_PAUSE_STATE))
    return -1;
  int res = 0;
  // Interval capture is ended before the stream: wait until no capture is busy, send operation 3,
  // then wait until the capture state is no longer idle. A timeout in either wait is printed and
  // the stop goes on.
  if (dsp_api_video.interval_active) {
    (void)poll([] { return iav_get_capture_state() != CAP_BUSY_STATE; }, "finish the interval capture");
    res |= dsp_cmd_interval_capture(3, 0);
    dsp_api_video.interval_active = 0;
    (void)poll([] { return iav_get_capture_state() != CAP_IDLE_STATE; }, "leave interval capture");
  }
  if (n == 1) {
    res |= dsp_cmd_h264_encode_stop(&copy[0]);
  } else {
    if (dsp_cmd_batch_begin() != 0)
      return -1;
    // The second stream is stopped first, the reverse of the order in which start_h264_encode
    // sends them.
    res |= dsp_cmd_h264_encode_stop(&copy[1]);
    res |= dsp_cmd_h264_encode_stop(&copy[0]);
    (void)dsp_cmd_batch_end();
  }
  uint8_t method = copy[0].stop_method;
  // Methods 1 to 3 wait for the stream's end flag, which start_h264_encode cleared; any other
  // method returns as soon as the command is sent. The first record's method decides for both
  // streams.
  if (res == 0 && method >= 1 && method <= 3) {
    FLGPTN got = 0;
    if (twai_flg(iav_task_ctl.iav_flag_id, IAV_FLG_ENC_END, TWF_ANDW, &got, DSP_API_WAIT_MS) != E_OK) {
      printk("ERR: DSP did not end the stream in %d ms", DSP_API_WAIT_MS);
      return -1;
    }
  }
  return res;
}

int send_h264_encode_stop(void)
{
  if (!mode_enc())
    return -1;
  // A bare stop of stream 0 with method 0. Unlike stop_h264_encode it neither looks at the encode
  // state nor waits nor ends interval capture.
  h264_enc_stop_t s = {0, 0, 0};
  return dsp_cmd_h264_encode_stop(&s);
}

int start_interval_capture(uint32_t frames)
{
  if (iav_get_dsp_mode() != 0) {
    printk("ERR: start_interval_capture API at wrong time");
    return -1;
  }
  // The flag is raised by start_h264_encode with interval 1 in its first record, so that call must
  // come first. The operation numbers run 1 at start, 2 here and 3 at stop.
  if (!dsp_api_video.interval_active) {
    printk("ERR: start_interval_capture API: dsp is not in interval capture mode");
    return -1;
  }
  if (iav_get_capture_state() != CAP_IDLE_STATE) {
    printk("ERR: start_interval_capture API: dsp is not in capture idle mode");
    return -1;
  }
  return dsp_cmd_interval_capture(2, frames);
}

int set_video_timer_mode(const video_timer_mode_t *rec)
{
  if (!mode_enc_or_default())
    return -1;
  uint32_t op = iav_get_enc_op_mode();
  // Being there already counts as success, and no command is sent.
  if (op == TIMER_MODE) {
    printk("DSP is already in timer mode");
    return 0;
  }
  if (op != VIDEO_MODE && op != RJPEG_MODE) {
    printk("ERR: set_video_timer_mode API should be in VIDEO_MODE or RJPEG_MODE");
    return -1;
  }
  int res = dsp_cmd_vin_timer_mode(rec);
  if (rec->timer_scaler >= 1 && rec->timer_scaler <= 4)
    printk("ERR: timer_scaler %d of set_video_encode_info not supported", rec->timer_scaler);
  iav_set_vin_flag(1);
  if (res == 1)
    iav_set_vin_flag(0);
  iav_set_vin_state(1);
  // With no_wait at 0 the call blocks until the DSP signals timer mode, and a wait that fails
  // turns the result into -1. Otherwise the command's own result is returned at once.
  if (res >= 0 && rec->no_wait == 0) {
    iav_ctx.timer_req = 1;
    printk("wait for entering timer mode");
    FLGPTN got = 0;
    if (twai_flg(dsp_ctl.event_flag, DSP_FLG_TIMER_MODE, TWF_ORW, &got, DSP_API_WAIT_MS) != E_OK) {
      printk("ERR: DSP did not enter timer mode in %d ms", DSP_API_WAIT_MS);
      return -1;
    }
    printk("entering timer mode successfully");
  }
  return res;
}

int set_video_fade_setup(const void *rec)
{
  return mode_enc_or_default() ? dsp_cmd_video_fade_setup(rec) : -1;
}
int set_video_fade(const void *cmd) { return mode_enc() ? dsp_cmd_video_fade(cmd) : -1; }
int set_sensor_repeat_frame(uint32_t n) { return mode_enc() ? dsp_cmd_sensor_repeat_frame(n) : -1; }
// This and the next two accept mode 0 but not mode 5, unless the default configuration is on.
int set_mctf_strength(const void *rec) { return mode0_or_default() ? dsp_cmd_mctf_strength(rec) : -1; }
int set_rate_control(uint32_t sel) { return mode0_or_default() ? dsp_cmd_rate_control(sel) : -1; }
int send_dsp_cmd_ff0a(uint32_t value) { return mode0_or_default() ? dsp_cmd_ff0a(value) : -1; }

int set_vout_in_encoding(uint32_t enable)
{
  uint32_t m = iav_get_dsp_mode();
  return m == 0 || m == 3 ? dsp_cmd_switch_vout_in_encoding(enable) : -1;
}

int set_hd_echo(uint32_t enable)
{
  if (!mode0_or_default())
    return -1;
  // The 33 ms sleep follows whatever the command returned.
  int res = dsp_cmd_hd_echo_setup(enable);
  (void)dly_tsk(33);
  return res;
}

int set_system_info(const void *rec) { return dsp_cmd_system_info_setup(rec); }
int set_osd_blend(const void *rec) { return dsp_cmd_osd_blend(rec); }

// ---- Still and JPEG encode ---------------------------------------------------

namespace {
// Gate of the capture starts: they may run beside a paused recording but not a running one.
bool enc_idle_or_paused()
{
  uint32_t s = iav_get_enc_state();
  return mode_enc() && (s == ENC_IDLE_STATE || s == ENC_PAUSE_STATE);
}
uint32_t word_at(const void *rec, uint32_t off)
{
  uint32_t v;
  // Copying the bytes allows a word at any offset, aligned or not.
  memcpy(&v, static_cast<const uint8_t *>(rec) + off, 4);
  return v;
}
}  // namespace

int start_jpeg_encode_setup(const void *rec, int flag)
{
  uint32_t obj = word_at(rec, 132);
  // The limit is the largest 32-bit value, so only the sign and the block multiples restrict the
  // size here.
  if (!obj_sizes_ok(obj, 0xffffffffu, true) || !mode_enc_or_default())
    return -1;
  dsp_api_still.jpeg_enc_obj = obj;
  (void)iav_set_stream_obj(IAV_SLOT_JENC, obj);
  return dsp_cmd_jpeg_encode_setup(rec, flag);
}

// Sends the command alone, with flag 1: no mode check, no size check and no new binding.
int send_jpeg_encode_setup(const void *rec) { return dsp_cmd_jpeg_encode_setup(rec, 1); }

int set_stream_obj_in_encode(const uint32_t *obj)
{
  if (!mode_enc())
    return -1;
  // start_raw_capture takes its object from here and refuses while it is 0.
  dsp_api_still.raw_enc_obj = *obj;
  (void)iav_set_stream_obj(IAV_SLOT_RAW, *obj);
  return 0;
}

int start_still_capture(const void *rec, int flag)
{
  if (!enc_idle_or_paused())
    return -1;
  uint32_t obj = word_at(rec, 48);
  // A record without an object, or a nonzero flag, skips the flush.
  if (obj && flag == 0)
    (void)iavobj_flush(obj);
  dsp_api_still.output_select = static_cast<const uint8_t *>(rec)[0];
  return dsp_cmd_still_capture(rec, flag);
}

int start_still_proc_from_mem(const void *rec)
{
  if (!enc_idle_or_paused())
    return -1;
  if (dsp_api_still.jpeg_enc_obj)
    (void)iavobj_flush(dsp_api_still.jpeg_enc_obj);
  dsp_api_still.output_select = static_cast<const uint8_t *>(rec)[0];
  return dsp_cmd_still_proc_from_mem(rec);
}

int start_mjpeg_capture(const void *rec)
{
  if (!enc_idle_or_paused())
    return -1;
  if (dsp_api_still.jpeg_enc_obj)
    (void)iavobj_flush(dsp_api_still.jpeg_enc_obj);
  int res = dsp_cmd_mjpeg_capture(rec);
  (void)iav_clr_flag(IAV_FLG_ENC_END);
  return res;
}

int start_raw_capture(dsp_raw_capture_rec_t *rec)
{
  if (rec == nullptr || !enc_idle_or_paused() || dsp_api_still.raw_enc_obj == 0)
    return -1;
  // The caller's record is written to, so it must be modifiable; whatever object it held is
  // replaced.
  rec->obj = dsp_api_still.raw_enc_obj;
  (void)iavobj_flush(rec->obj);
  int res = dsp_cmd_raw_capture(rec);
  (void)iav_clr_flag(IAV_FLG_ENC_END);
  return res;
}

int set_mjpeg_with_h264(const void *rec)
{
  return mode_enc() && iav_get_enc_state() == ENC_BUSY_STATE ? dsp_cmd_mjpeg_with_h264(rec) : -1;
}

int set_jpeg_with_h264(const void *rec)
{
  // Needs a running recording as set_mjpeg_with_h264 does, but accepts mode 0 only.
  return iav_get_dsp_mode() == 0 && iav_get_enc_state() == ENC_BUSY_STATE ? dsp_cmd_jpeg_with_h264(rec) : -1;
}
