// Command intake: once per frame step the DSP reads the command area. A new
// sequence word runs slots 0 to count - 1; an unchanged one runs only the
// slots appended behind the ones already run (timer-mode direct writes).
// The area is never written.
#include <cstring>

#include "sim/dsp/dsp_cavlc_fe.h"
#include "sim/dsp/dsp_internal.h"

namespace dspsim {

namespace {

constexpr size_t TRACE_MAX = 4096;

template <typename T>
T rec(const uint8_t *slot)
{
  T r;
  // Copying avoids alignment and aliasing trouble and leaves the handler a record that no longer
  // depends on the DRAM. T must be trivially copyable and no larger than a slot.
  memcpy(&r, slot, sizeof r);
  return r;
}

void interval_capture(const dsp_wire_interval_t &c)
{
  switch (c.action) {
  case 1:
    st.interval = true;
    st.interval_left = c.num_of_frame;
    break;
  case 2:
    // Adds to the frames left, so action 1 with 5 followed at once by action 2 with 3 leaves 8;
    // outside interval mode it is ignored.
    if (st.interval)
      st.interval_left += c.num_of_frame;
    break;
  case 3:
    st.interval = false;
    st.interval_left = 0;
    break;
  default: break;
  }
}

void timer_mode(const dsp_wire_timer_mode_t &c)
{
  // The H.264 run is told to stop before the mode changes. The timer itself is not started here:
  // frame_step notices the new mode after intake and schedules it.
  if (st.run.active)
    encode_stop(0);
  st.timer_mode = true;
  st.timer_scaler = c.timer_scaler;
  st.enc_op_mode = 6;
}

void preproc(const dsp_wire_preproc_t &c)
{
  // Remembered before the flag is set, because the first preproc of a mode and a later one start
  // VIN in different places.
  bool first = !st.preproc;
  st.pre = c;
  st.preproc = true;
  // The op mode from before a finished raw run is not restored over this.
  bool raw_done = st.enc_op_mode == RAW_OP_MODE && !st.raw.active;
  st.raw.restore_op = false;
  if (st.timer_mode) {
    // Must be cleared before start_vin below, which cancels the DSP's own step timer only outside
    // timer mode.
    st.timer_mode = false;
    st.enc_op_mode = 1;
  } else if (st.enc_op_mode == 0 || raw_done ||
             ((st.enc_op_mode == 3 || st.enc_op_mode == 5) && st.jpeg.kind == jpeg_run::NONE)) {
    st.enc_op_mode = 1;  // back to video from a finished JPEG run
  }
  // A repeated command restarts the pictures at its new rate. For the first one frame_step does
  // it, when it sees preproc turn on during intake.
  if (!first)
    start_vin();
}

void no_delay(const dsp_wire_no_delay_t &c)
{
  st.no_delay_area = c.dram_address;
  st.no_delay_mask = c.enable;
  // The motion record at +0x800 starts empty (no motion), its frame counter
  // at +0x804; the motion engine measures while the stabiliser's bit is on.
  motion_reset();
  // The whole record must lie in DRAM; otherwise the area is forgotten and vin_picture skips
  // motion and counter alike.
  if (uint8_t *p = dram_at(c.dram_address + MOTION_REC_OFFSET, MOTION_REC_SIZE))
    memset(p, 0, MOTION_REC_SIZE);
  else
    st.no_delay_area = 0;
}

// One blending area: kept by its start position, replaced by a later one
// there, dropped when disabled; a disabled one without a position clears
// them all.
void osd_blend(const dsp_wire_osd_blend_t &c)
{
  auto &v = st.blend;
  // The test is on osd_addr_y; a disabled record with a non-zero one goes on to the loop and drops
  // only the area at its own start position.
  if (!c.enable && c.osd_addr_y == 0) {
    v.clear();
    return;
  }
  for (size_t i = 0; i < v.size(); i++)
    if (v[i].osd_start_x == c.osd_start_x && v[i].osd_start_y == c.osd_start_y) {
      v.erase(v.begin() + long(i));
      break;
    }
  // The old area at this position is already gone, so a replacement fits even with 8 held, while a
  // new ninth position is ignored. A replaced area moves to the end of the list.
  if (c.enable && v.size() < 8)
    v.push_back(c);
}

void run_one(const uint8_t *slot)
{
  uint32_t word0 = rec<uint32_t>(slot);
  // The trace keeps the oldest words and stops growing at its limit; the counters below go on.
  if (st.trace.size() < TRACE_MAX)
    st.trace.push_back(word0);
  st.cmds_total++;
  st.cmds_this_frame++;
  switch (dsp_wire_code_of(word0)) {
  case DSP_CMD_H264_ENC_SETUP:
    if (dsp_wire_stream_of(word0) == 0) {
      st.setup = rec<dsp_wire_h264_setup_t>(slot);
      st.setup_valid = true;
    }
    break;
  // Only marks the switch: the remaining slots still run, and frame_step has mode_switch follow
  // this frame's publication.
  case DSP_CMD_RESET_OPERATION: st.switching = true; break;
  case DSP_CMD_VIN_TIMER_MODE: timer_mode(rec<dsp_wire_timer_mode_t>(slot)); break;
  case DSP_CMD_RGB_GAIN: st.gain = rec<dsp_wire_rgb_gain_t>(slot); break;
  case DSP_CMD_BAD_PIXEL: st.bpc = rec<dsp_wire_bad_pixel_t>(slot); break;
  case DSP_CMD_VIGNETTE: st.vig = rec<dsp_wire_vignette_t>(slot); break;
  case DSP_CMD_AAA_SETUP:
    st.aaa = rec<dsp_wire_aaa_setup_t>(slot);
    // New AAA settings start the statistics ring again at its first block.
    st.aaa_next = 0;
    break;
  case DSP_CMD_RGB_TO_YUV:
    st.rgb2yuv = rec<dsp_wire_rgb_to_yuv_t>(slot);
    st.rgb2yuv_valid = true;
    break;
  case DSP_CMD_VIDEO_PREPROC: preproc(rec<dsp_wire_preproc_t>(slot)); break;
  case DSP_CMD_H264_ENCODE:
    if (dsp_wire_stream_of(word0) == 0)
      encode_start(rec<dsp_wire_h264_encode_t>(slot));
    break;
  case DSP_CMD_H264_STOP:
    // The order matters: jpeg_stop and raw_stop return true when they had a run to stop, and only
    // if neither did does the stop reach the H.264 run.
    if (dsp_wire_stream_of(word0) == 0 && !jpeg_stop() && !raw_stop())
      encode_stop(rec<dsp_wire_h264_stop_t>(slot).stop_method);
    break;
  case DSP_CMD_JPEG_ENC_SETUP: jpeg_encode_setup(rec<dsp_wire_jpeg_setup_t>(slot)); break;
  case DSP_CMD_STILL_CAPTURE: still_capture(rec<dsp_wire_still_capture_t>(slot)); break;
  case DSP_CMD_STILL_FROM_MEM: still_from_mem(rec<dsp_wire_still_from_mem_t>(slot)); break;
  case DSP_CMD_MJPEG_CAPTURE: mjpeg_capture(rec<dsp_wire_mjpeg_capture_t>(slot)); break;
  case DSP_CMD_JPEG_WITH_H264: piv_request(rec<dsp_wire_word_t>(slot).arg); break;
  case DSP_CMD_RAW_CAPTURE: raw_capture(rec<dsp_wire_raw_capture_t>(slot)); break;
  case DSP_CMD_INTERVAL_CAPTURE: interval_capture(rec<dsp_wire_interval_t>(slot)); break;
  case DSP_CMD_NO_DELAY: no_delay(rec<dsp_wire_no_delay_t>(slot)); break;
  case DSP_CMD_OSD_BLEND: osd_blend(rec<dsp_wire_osd_blend_t>(slot)); break;
  case DSP_CMD_FF0A:
    st.rate_scale = rec<dsp_wire_word_t>(slot).arg;
    // The scale is kept in any case, but reaches x264 now only if an encoder is open.
    if (st.run.enc)
      h264_scale_rate(st.run.enc, st.rate_scale);
    break;
  case DSP_CMD_H264_DEC_SETUP: decode_setup(rec<dsp_wire_h264_dec_setup_t>(slot)); break;
  case DSP_CMD_H264_DECODE: decode_start(rec<dsp_wire_h264_decode_t>(slot)); break;
  case DSP_CMD_BITS_FIFO_UPDATE: decode_bits_update(rec<dsp_wire_bits_update_t>(slot)); break;
  case DSP_CMD_PLAYBACK_SPEED:
    decode_speed(rec<dsp_wire_speed_t>(slot).speed, rec<dsp_wire_speed_t>(slot).direction);
    break;
  case DSP_CMD_TRICKPLAY: decode_trickplay(rec<dsp_wire_word_t>(slot).arg & 0xff); break;
  case DSP_CMD_DECODE_STOP: decode_stop(rec<dsp_wire_word_t>(slot).arg & 0xff); break;
  case DSP_CMD_JPEG_DEC_SETUP: jpeg_decode_setup(rec<dsp_wire_jpeg_dec_setup_t>(slot)); break;
  case DSP_CMD_JPEG_DECODE: jpeg_decode(rec<dsp_wire_jpeg_decode_t>(slot)); break;
  case DSP_CMD_RESCALE: jpeg_rescale(rec<dsp_wire_rescale_t>(slot)); break;
  case DSP_CMD_JPEG_DECODE_FREEZE: jpeg_freeze(rec<dsp_wire_word_t>(slot).arg & 0xff); break;
  case DSP_CMD_MULTI_SCENE_SETUP: scene_setup(rec<dsp_wire_scene_setup_t>(slot)); break;
  case DSP_CMD_MULTI_SCENE: multi_scene(rec<dsp_wire_multi_scene_t>(slot)); break;
  case DSP_CMD_CAPTURE_VIDEO: capture_video(rec<dsp_wire_capture_video_t>(slot)); break;
  case DSP_CMD_CAPTURE_STILL: capture_still(rec<dsp_wire_capture_still_t>(slot)); break;
  case DSP_CMD_CAVLC_RESULTS: cavlc_fe_results(cavlc_run, slot); break;
  default: break;  // accepted; no effect on the stand-in's pictures
  }
}

}  // namespace

void run_commands(uint32_t area, uint32_t from, uint32_t to)
{
  for (uint32_t i = from; i < to; i++) {
    // The slots start behind an 8-byte header, so slot 2 lies at area + 8 + 2 x DSP_WIRE_CMD_SLOT.
    // The first slot outside DRAM ends the walk.
    const uint8_t *slot = dram_at(area + 8 + i * DSP_WIRE_CMD_SLOT, DSP_WIRE_CMD_SLOT);
    if (!slot)
      return;
    run_one(slot);
  }
}

void intake()
{
  // Reset before the address check, so a step without a readable area counts no commands.
  st.cmds_this_frame = 0;
  const uint8_t *a = dram_at(st.init.cmd_data_ptr, DSP_WIRE_CMD_AREA_SIZE);
  if (!a)
    return;
  dsp_wire_cmd_area_t hdr = rec<dsp_wire_cmd_area_t>(a);
  uint32_t count = hdr.count;
  if (count > DSP_WIRE_CMD_SLOTS) {
    log("command area holds %u commands, more than %u: the rest is not read", count, DSP_WIRE_CMD_SLOTS);
    count = DSP_WIRE_CMD_SLOTS;
  }
  uint32_t from = 0;
  // With the sequence unchanged and 3 slots consumed, a count of 5 runs slots 3 and 4. If the
  // count has dropped to 2, from is cut to 2 and nothing runs.
  if (hdr.seq == st.last_seq)
    from = st.consumed < count ? st.consumed : count;
  st.last_seq = hdr.seq;
  run_commands(st.init.cmd_data_ptr, from, count);
  // Holds the total for this sequence word, not the number just run, since it is the next starting
  // slot.
  st.consumed = count;
}

void run_default_list()
{
  if (!st.init.default_config_ptr)
    return;
  const uint8_t *p = dram_at(st.init.default_config_ptr, 8);
  // The count is the second word of the list's header; it is limited to the slots of a command
  // area, which also keeps the size below from overflowing.
  uint32_t count = rec<uint32_t>(p + 4);
  if (count > DSP_WIRE_CMD_SLOTS)
    count = DSP_WIRE_CMD_SLOTS;
  // Unlike the walk itself, this is all or nothing: a list that does not fit in DRAM runs no slot.
  if (!dram_at(st.init.default_config_ptr, 8 + count * DSP_WIRE_CMD_SLOT))
    return;
  run_commands(st.init.default_config_ptr, 0, count);
}

}  // namespace dspsim
