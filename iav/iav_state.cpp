// The DSP interface state records and their accessors.
#include "iav/iav_state.h"

#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"

// Keeps the single copies of the DSP state records and hands out their contents to other modules.
// The low byte of iav_mode decides which half can be read: encode accessors answer in mode 0,
// decode accessors in mode 1. Outside its mode an accessor returns 0, 0xffffffff or -1, writes
// zeros, or leaves the out-record as it was, so callers must know which of these applies.
// Accessors that hand out several related fields copy them under one CPU lock, which keeps
// address, pitch and size together. iav_state_reset closes both halves until iav_set_dsp_mode sets
// a mode again.
iav_state_t iav_state;
iav_ctx_t iav_ctx;
iav_task_ctl_t iav_task_ctl;
dsp_result_queue_t dsp_result_queue;
dsp_enc_msg_t dsp_enc_msg;
dsp_dec_msg_t dsp_dec_msg;
iav_pic_addr_t iav_last_still_enc_pic;
uint32_t iav_last_still_enc_pitch;
iav_raw_pic_info_t iav_last_raw_pic;

namespace {

// The name tables are indexed by the enum values in iav_state.h, so a new enum value needs its
// string at the same position.
constexpr const char *OP_MODE_NAMES[] = {"ENCODE_MODE", "DECODE_MODE"};
// Ends at TIMER_MODE (6); RAW_MODE (7) therefore prints as "UNKNOWN".
constexpr const char *ENC_OP_MODE_NAMES[] = {"STOP_V_ENC", "VIDEO_MODE", "SJPEG_MODE", "MJPEG_MODE",
                                             "FST3A_MODE", "RJPEG_MODE", "TIMER_MODE"};
constexpr const char *ENC_STATE_NAMES[] = {"ENC_IDLE_STATE",   "ENC_BUSY_STATE", "ENC_PAUSE_STATE",
                                           "ENC_FLUSH_STATE",  "ENC_RJPEG_STOP", "ENC_RJPEG_RESUMABLE",
                                           "ENC_UNKNOWN_STATE"};
constexpr const char *DEC_STATE_NAMES[] = {"DEC_IDLE_STATE",
                                           "DEC_H264DEC_STATE",
                                           "DEC_H264DEC_IDLE_STATE",
                                           "DEC_TRANSITION_1_TO_0_STATE",
                                           "DEC_TRANSITION_1_TO_2_STATE",
                                           "DEC_JPEGSTILL_STATE",
                                           "DEC_TRANSITION_5_TO_0",
                                           "DEC_MULTISCENE_STATE",
                                           "DEC_TRANSITION_7_TO_0_STATE",
                                           "DEC_UNKNOWN_STATE"};
constexpr const char *CAP_STATE_NAMES[] = {"CAP_IDLE_STATE", "CAP_BUSY_STATE"};

// N is deduced from the table, so the bound follows the number of strings. DEC_STATE_NAMES has
// ten: 9 gives "DEC_UNKNOWN_STATE" and 10 gives "UNKNOWN".
template <size_t N>
const char *name_of(const char *const (&names)[N], uint32_t v)
{
  return v < N ? names[v] : "UNKNOWN";
}

// Only the low byte counts, so 0x100 still reads as encode mode. The alternative modes 5 and 6
// match neither test, which closes the mode-gated accessors in them.
bool enc_mode() { return (iav_state.iav_mode & 0xff) == IAV_MODE_ENCODE; }
bool dec_mode() { return (iav_state.iav_mode & 0xff) == IAV_MODE_DECODE; }

}  // namespace

const char *dsp_op_mode_name(uint32_t mode) { return mode < 2 ? OP_MODE_NAMES[mode] : "UNKNOWN_MODE"; }
const char *dsp_enc_op_mode_name(uint32_t v) { return name_of(ENC_OP_MODE_NAMES, v); }
const char *dsp_enc_state_name(uint32_t v) { return name_of(ENC_STATE_NAMES, v); }
const char *dsp_dec_state_name(uint32_t v) { return name_of(DEC_STATE_NAMES, v); }
const char *dsp_cap_state_name(uint32_t v) { return name_of(CAP_STATE_NAMES, v); }

void iav_state_reset(void)
{
  // The values follow the field order of iav_state_t, so the list must change with the struct.
  // Both last_enc_pts and av_start_pts start at 0xffffffff, and the two kept addresses at a marker
  // rather than 0.
  iav_state = {1, IAV_MODE_NONE, 0xffffffffu, 0xffffffffu, 5, 0xdeadbeefu, 0xdeadbeefu};
  memset(&iav_ctx, 0, sizeof iav_ctx);
  // This also forgets the task and flag ids; iav_set_flag, iav_clr_flag and iav_wait_flag work on
  // id 0 until iav_flag_id is filled in again.
  memset(&iav_task_ctl, 0, sizeof iav_task_ctl);
  memset(&dsp_result_queue, 0, sizeof dsp_result_queue);
  memset(&dsp_enc_msg, 0, sizeof dsp_enc_msg);
  iav_last_still_enc_pic = {};
  iav_last_still_enc_pitch = 0;
  iav_last_raw_pic = {};
  memset(&dsp_dec_msg, 0, sizeof dsp_dec_msg);
  // Zero would mean idle in both state enums, so the unknown states have to be stored after the
  // memsets. The capture state is left at 0, CAP_IDLE_STATE.
  dsp_enc_msg.state = ENC_UNKNOWN_STATE;
  dsp_dec_msg.state = DEC_UNKNOWN_STATE;
}

uint32_t iav_get_dsp_mode(void) { return iav_state.iav_mode & 0xff; }
// Stores the whole word, while iav_get_dsp_mode gives back only its low byte: after setting 0x105
// the getter returns 5.
void iav_set_dsp_mode(uint32_t mode) { iav_state.iav_mode = mode; }
uint32_t iav_get_enc_op_mode(void) { return dsp_enc_msg.encode_op_mode; }
uint32_t iav_get_enc_state(void) { return dsp_enc_msg.state; }
uint32_t iav_get_dec_state(void) { return dsp_dec_msg.state; }

// Has no mode test, so outside encode mode it still gives the last stored capture state.
uint32_t iav_get_capture_state(void)
{
  cpu_lock_guard lock;
  return dsp_enc_msg.capture_state;
}

int iav_set_result_queue(uint32_t entry_size, uint32_t size, uint32_t base)
{
  // Reading starts at base, and last is the address of the final byte, not one past it. With size
  // 0x800 and base 0x1000, last is 0x17ff; at 0x80 bytes an entry that is 16 entries.
  dsp_result_queue = {entry_size, size, base, base, base + size - 1};
  return 0;
}

// Encode accessors answer in encode mode only, decode ones in decode mode.
#define ENC_GET(name, expr)         \
  uint32_t name(void)               \
  {                                 \
    cpu_lock_guard lock;            \
    return enc_mode() ? (expr) : 0; \
  }
// A 0 from these can mean either a real zero or the wrong mode. img_dsp_read_aaa_stat relies on
// the zero address to refuse a read. The JPEG total adds pictures and thumbnails under the same
// lock, so both counts are from one moment.
ENC_GET(iav_get_aaa_data_addr, iav_ctx.latest_aaa_addr)
ENC_GET(iav_get_raw_pic_addr, iav_last_raw_pic.addr)
ENC_GET(iav_get_total_h264_encoded, dsp_enc_msg.total_pic_encoded_h264_mode)
ENC_GET(iav_get_total_jpeg_encoded,
        dsp_enc_msg.total_pic_encoded_jpeg_mode + dsp_enc_msg.total_thumbnail_encoded_jpeg_mode)
ENC_GET(iav_get_enc_pts_value, dsp_enc_msg.pts_value)
ENC_GET(iav_get_last_enc_pts, iav_state.last_enc_pts)
ENC_GET(iav_get_fade_gain, dsp_enc_msg.fade_in_out_gain)
#undef ENC_GET

void iav_get_still_encode_pic(iav_pic_addr_t *out)
{
  // The lock spans the copy of both words, so luma and chroma addresses belong to the same
  // picture. The out-record is written in every mode, with zeros outside encode mode.
  cpu_lock_guard lock;
  *out = enc_mode() ? iav_last_still_enc_pic : iav_pic_addr_t{};
}

void iav_get_still_encode_pic_info(iav_yuv_pic_info_t *out)
{
  // The pitch lives in a separate variable from the addresses; reading all three under one lock
  // keeps them matched.
  cpu_lock_guard lock;
  *out = enc_mode() ? iav_yuv_pic_info_t{iav_last_still_enc_pic.y_addr, iav_last_still_enc_pic.uv_addr,
                                         iav_last_still_enc_pitch}
                    : iav_yuv_pic_info_t{};
}

void iav_get_last_raw_pic_info(iav_raw_pic_info_t *out)
{
  // Writes all four words in every mode, so the caller need not clear the record first.
  cpu_lock_guard lock;
  *out = enc_mode() ? iav_last_raw_pic : iav_raw_pic_info_t{};
}

void iav_get_raw_pic_info(iav_raw_pic_info_t *out)
{
  cpu_lock_guard lock;
  // Outside encode mode the out-record is not touched and nothing reports it. A caller that must
  // notice this has to preset the record, for example with address 0. The thumbnail, encode and
  // preview accessors below behave the same way.
  if (enc_mode())
    *out = {dsp_enc_msg.raw_pic_addr, dsp_enc_msg.raw_pic_pitch, dsp_enc_msg.raw_pic_width,
            dsp_enc_msg.raw_pic_height};
}

void iav_get_thumbnail_pic_info(iav_thumb_pic_info_t *out)
{
  cpu_lock_guard lock;
  // The fields are given in the order of iav_thumb_pic_info_t: luma, chroma, then the pitch, which
  // is that of the luma plane.
  if (enc_mode())
    *out = {dsp_enc_msg.thumbnail_pic_y_addr, dsp_enc_msg.thumbnail_pic_uv_addr,
            dsp_enc_msg.thumbnail_pic_y_pitch};
}

void iav_get_thumbnail_pic_addr(iav_pic_addr_t *out)
{
  cpu_lock_guard lock;
  if (enc_mode())
    *out = {dsp_enc_msg.thumbnail_pic_y_addr, dsp_enc_msg.thumbnail_pic_uv_addr};
}

void iav_get_encode_pic_info(iav_yuv_pic_info_t *out)
{
  cpu_lock_guard lock;
  if (enc_mode())
    *out = {dsp_enc_msg.encode_y_pic_addr, dsp_enc_msg.encode_uv_pic_addr, dsp_enc_msg.encode_yuv_pitch};
}

void iav_get_preview_pic_info(iav_yuv_pic_info_t *out)
{
  cpu_lock_guard lock;
  // These are live addresses from the latest message; no last-known copy is kept for the preview
  // picture.
  if (enc_mode())
    *out = {dsp_enc_msg.preview_y_pic_addr, dsp_enc_msg.preview_uv_pic_addr, dsp_enc_msg.preview_yuv_pitch};
}

uint32_t iav_get_latest_pts(void)
{
  cpu_lock_guard lock;
  // 0xffffffff stands for "no time stamp", which leaves 0 usable as a real one.
  return dec_mode() ? dsp_dec_msg.latest_pts : 0xffffffffu;
}

uint32_t iav_get_decoded_pic_number(void)
{
  cpu_lock_guard lock;
  // Uses the same marker, so a count of 0 means decode mode with no pictures counted yet.
  return dec_mode() ? dsp_dec_msg.decoded_pic_number : 0xffffffffu;
}

void iav_get_dec_pts_clock(uint32_t *pts_out, uint32_t *clock_out)
{
  cpu_lock_guard lock;
  // Neither output is written outside decode mode, so callers should preset both. Otherwise the
  // time stamp and the clock count are taken under one lock and form a pair.
  if (!dec_mode())
    return;
  *pts_out = dsp_dec_msg.latest_pts;
  *clock_out = dsp_dec_msg.latest_clock_counter;
}

void iav_get_dec_yuv_addr(iav_pic_addr_t *out)
{
  cpu_lock_guard lock;
  if (dec_mode())
    *out = {dsp_dec_msg.yuv422_y_addr, dsp_dec_msg.yuv422_uv_addr};
}

void iav_get_jpeg_dec_pic_info(iav_jpeg_pic_info_t *out)
{
  cpu_lock_guard lock;
  // Outside decode mode the five words stay as the caller left them.
  if (dec_mode())
    *out = {dsp_dec_msg.jpeg_y_addr, dsp_dec_msg.jpeg_uv_addr, dsp_dec_msg.jpeg_pitch, dsp_dec_msg.jpeg_width,
            dsp_dec_msg.jpeg_height};
}

int iav_get_jpeg_rescale_info(iav_rescale_info_t *out)
{
  cpu_lock_guard lock;
  // Here the wrong mode is reported, unlike in the picture accessors above.
  if (!dec_mode())
    return -1;
  // A pitch of 0xffffffff marks that there is no rescaled picture. The call still returns 0 but
  // leaves the out-record alone, so a return of 0 alone does not prove it was filled; preset the
  // pitch to tell the cases apart.
  if (dsp_dec_msg.jpeg_rescale_pitch != 0xffffffffu)
    *out = {dsp_dec_msg.jpeg_rescale_pitch, dsp_dec_msg.jpeg_rescale_width, dsp_dec_msg.jpeg_rescale_height,
            dsp_dec_msg.jpeg_rescale_y_addr, dsp_dec_msg.jpeg_rescale_uv_addr};
  return 0;
}

uint32_t iav_get_dec_error_count(void)
{
  cpu_lock_guard lock;
  // Answers 0 outside decode mode, not 0xffffffff as the time stamp and picture count do.
  return dec_mode() ? dsp_dec_msg.total_error_count : 0;
}

// Takes no lock and makes no mode test: it returns the stored word as it stands, which is 0 after
// a reset, where iav_get_latest_pts would give 0xffffffff.
uint32_t iav_peek_latest_pts(void) { return dsp_dec_msg.latest_pts; }

int iav_set_dec_window(uint32_t pts, uint32_t margin, uint32_t enable)
{
  // The window is centred on pts, and the low end stops at 0 instead of wrapping below it. With
  // margin 100, pts 500 gives 400 to 600 and pts 50 gives 0 to 150.
  iav_ctx.win1_hi = pts + margin;
  iav_ctx.win1_lo = pts <= margin ? 0 : pts - margin;
  iav_ctx.win1_on = enable;
  return 0;
}

int iav_set_dec_window_lead(uint32_t pts, uint32_t span, uint32_t enable)
{
  // The second window starts 100 before pts and is span wide: pts 1000 with span 300 gives 900 to
  // 1200. For pts up to 100 the low end is held at 0, so the window gets shorter; pts 50 with span
  // 300 gives 0 to 250.
  iav_ctx.win2_hi = pts + span - 100;
  iav_ctx.win2_lo = pts <= 100 ? 0 : pts - 100;
  iav_ctx.win2_on = enable;
  return 0;
}

void iav_arm_av_start(void)
{
  cpu_lock_guard lock;
  // Leaves av_start_pts and av_window alone, so values from an earlier iav_arm_av_start_at stay in
  // force.
  iav_ctx.av_trigger = 1;
}

void iav_arm_av_start_at(uint32_t pts, uint32_t window)
{
  // The trigger, start time and window change under one lock, so nothing that the lock holds off
  // can see the trigger armed with the previous start time.
  cpu_lock_guard lock;
  iav_ctx.av_trigger = 1;
  iav_state.av_start_pts = pts;
  iav_ctx.av_window = window;
}

int iav_register_illegal_signal_id(int32_t queue)
{
  printk("register illegal video signal id");
  // The id is stored unchecked and replaces the one registered before.
  iav_ctx.illegal_sig_mbx = queue;
  return 0;
}

// Word 0 of iav_state is dec_bits_select, which picks the slot that decode status advances; the
// reset value is 1.
void iav_set_state_word0(uint32_t v) { iav_state.dec_bits_select = v; }

// Only the low byte is kept, so 0x100 is stored as 0.
void iav_set_vin_flag(uint32_t v) { iav_ctx.vin_flag = uint8_t(v); }

void iav_set_vin_state(uint32_t s)
{
  uint32_t cur = iav_ctx.vin_state;
  // Two changes are dropped without notice, 0 to 3 and 2 to 1; other requests are stored. A caller
  // that needs to know whether its request took effect has to look at vin_state.
  if ((cur == 0 && s == 3) || (cur == 2 && s == 1))
    return;
  iav_ctx.vin_state = uint8_t(s);
}

void iav_set_vin_timeout(uint32_t which, uint32_t count)
{
  // Both limits are stored as count + 1, so a count of 4 gives 5, the value iav_state_reset puts
  // in vin_timeout_alt. Any non-zero which selects the alternative limit.
  if (which == 0)
    iav_ctx.vin_wd_reload = count + 1;
  else
    iav_state.vin_timeout_alt = count + 1;
}

void iav_reset_irq_counters(void)
{
  // Clears just these five counters; last_err_count, pts_gap_count and the watchdog count keep
  // their values.
  iav_ctx.vdsp_count = 0;
  iav_ctx.code_irq_count = 0;
  iav_ctx.vout_count = 0;
  iav_ctx.enc_status_count = 0;
  iav_ctx.dec_status_count = 0;
}

// The kernel's result is dropped, so a return of 0 does not show that the flag exists.
int iav_set_flag(FLGPTN bits)
{
  (void)set_flg(iav_task_ctl.iav_flag_id, bits);
  return 0;
}

// The ITRON call takes the bits to keep, not those to clear, hence the inversion. Passing 0x8
// keeps everything except bit 3; without the ~ it would clear all the others.
int iav_clr_flag(FLGPTN bits)
{
  (void)clr_flg(iav_task_ctl.iav_flag_id, ~bits);
  return 0;
}

int iav_wait_flag(FLGPTN bits)
{
  FLGPTN got = 0;
  // TWF_ANDW needs all the requested bits set together, and the wait has no timeout, so call it
  // only from a task that may block. The pattern in got is not used.
  return wai_flg(iav_task_ctl.iav_flag_id, bits, TWF_ANDW, &got) == E_OK ? 0 : -1;
}

int iav_dump_dsp_msg(void)
{
  // The mode is read once and picks the record to print. The fields are then read live without the
  // CPU lock, so a status update during printing can show up in the later lines.
  uint32_t mode = iav_get_dsp_mode();
  if (mode == IAV_MODE_DECODE) {
    const dsp_dec_msg_t &m = dsp_dec_msg;
    printk("DSP decode message: ");
    printk("num_cmds \t\t= 0x%x", unsigned(m.num_cmds));
    printk("latest_clock_counter \t= 0x%x", unsigned(m.latest_clock_counter));
    printk("latest_pts \t\t= 0x%x", unsigned(m.latest_pts));
    printk("jpeg_frame_count \t= 0x%x", unsigned(m.jpeg_frame_count));
    printk("yuv422_y_addr \t\t= 0x%x", unsigned(m.yuv422_y_addr));
    printk("yuv422_uv_addr \t\t= 0x%x", unsigned(m.yuv422_uv_addr));
    printk("h264_bits_fifo \t\t= 0x%x", unsigned(m.h264_bits_fifo));
    printk("jpeg_bits_fifo \t\t= 0x%x", unsigned(m.jpeg_bits_fifo));
    // States go through the name tables, so a value beyond the table prints as "UNKNOWN" instead
    // of a number.
    printk("state \t\t\t= %s", dsp_dec_state_name(m.state));
    printk("pre_state \t\t= %s", dsp_dec_state_name(m.pre_state));
    printk("error_status \t\t= 0x%x", unsigned(m.error_status));
    printk("total_error_count \t= 0x%x", unsigned(m.total_error_count));
    printk("decode_count \t\t= 0x%x", unsigned(m.decode_count));
    printk("decoded_pic_number \t= 0x%x", unsigned(m.decoded_pic_number));
    printk("bits_fifo_length \t= 0x%x", unsigned(m.bits_fifo_length));
    printk("jpeg_thumbnail_size \t= 0x%x", unsigned(m.jpeg_thumbnail_size));
    // Printed as signed, so the "no rescaled picture" marker 0xffffffff shows as -1.
    printk("jpeg_rescale_pitch \t= %d", int(m.jpeg_rescale_pitch));
    printk("jpeg_rescale_width \t= %d", m.jpeg_rescale_width);
    printk("jpeg_rescale_height \t= %d", m.jpeg_rescale_height);
    printk("jpeg_rescale_y_addr \t= 0x%x", unsigned(m.jpeg_rescale_y_addr));
    printk("jpeg_rescale_uv_addr \t= 0x%x", unsigned(m.jpeg_rescale_uv_addr));
    printk("jpeg_y_addr \t\t= 0x%x", unsigned(m.jpeg_y_addr));
    printk("jpeg_uv_addr \t\t= 0x%x", unsigned(m.jpeg_uv_addr));
    printk("jpeg_pitch \t\t= %d", int(m.jpeg_pitch));
    printk("jpeg_width \t\t= %d", int(m.jpeg_width));
    printk("jpeg_height \t\t= %d", int(m.jpeg_height));
    printk("jpeg_capture_count \t= %d", int(m.jpeg_capture_count));
  } else if (mode == IAV_MODE_ENCODE) {
    const dsp_enc_msg_t &m = dsp_enc_msg;
    printk("DSP encode message: ");
    printk("num_cmds \t\t= 0x%x", unsigned(m.num_cmds));
    printk("aaa_data_fifo \t\t= 0x%x", unsigned(m.aaa_data_fifo));
    printk("aaa_data_size \t\t= 0x%x", unsigned(m.aaa_data_size));
    printk("h264_bits_fifo \t\t= 0x%x", unsigned(m.h264_bits_fifo));
    printk("h264_bits_size \t\t= 0x%x", unsigned(m.h264_bits_size));
    printk("jpeg_bits_fifo \t\t= 0x%x", unsigned(m.jpeg_bits_fifo));
    printk("jpeg_bits_size \t\t= 0x%x", unsigned(m.jpeg_bits_size));
    printk("raw_pic_addr \t\t= 0x%x", unsigned(m.raw_pic_addr));
    printk("thumbnail_pic_y_addr \t= 0x%x", unsigned(m.thumbnail_pic_y_addr));
    printk("thumbnail_pic_uv_addr \t= 0x%x", unsigned(m.thumbnail_pic_uv_addr));
    printk("thumbnail_pic_y_pitch \t= 0x%x", unsigned(m.thumbnail_pic_y_pitch));
    printk("encode_y_pic_addr \t= 0x%x", unsigned(m.encode_y_pic_addr));
    printk("encode_uv_pic_addr \t= 0x%x", unsigned(m.encode_uv_pic_addr));
    printk("encode_yuv_pitch \t= 0x%x", unsigned(m.encode_yuv_pitch));
    printk("preview_y_pic_addr \t= 0x%x", unsigned(m.preview_y_pic_addr));
    printk("preview_uv_pic_addr \t= 0x%x", unsigned(m.preview_uv_pic_addr));
    printk("preview_yuv_pitch \t= 0x%x", unsigned(m.preview_yuv_pitch));
    printk("total_pic_encoded_h264_mode \t= 0x%x", unsigned(m.total_pic_encoded_h264_mode));
    printk("total_pic_encoded_jpeg_mode \t= 0x%x", unsigned(m.total_pic_encoded_jpeg_mode));
    printk("total_thumbnail_encoded_jpeg_mode = 0x%x", unsigned(m.total_thumbnail_encoded_jpeg_mode));
    printk("encode_op_mode \t\t= %s", dsp_enc_op_mode_name(m.encode_op_mode));
    printk("state \t\t\t= %s", dsp_enc_state_name(m.state));
    printk("pre_state \t\t= %s", dsp_enc_state_name(m.pre_state));
    printk("capture_state \t\t= %s", dsp_cap_state_name(m.capture_state));
    printk("h264_pic_counter \t= 0x%x", unsigned(m.h264_pic_counter));
    printk("jpeg_pic_counter \t= 0x%x", unsigned(m.jpeg_pic_counter));
    printk("thumb_pic_counter \t= 0x%x", unsigned(m.thumb_pic_counter));
    printk("total_still_pic_counter = 0x%x", unsigned(m.total_still_pic_counter));
    printk("over_thresh_flg \t= 0x%x", unsigned(m.over_thresh_flg));
    printk("pts_value \t\t= 0x%x", unsigned(m.pts_value));
    printk("error_code \t\t= 0x%x", unsigned(m.error_code));
    printk("fade_in_out_gain \t= 0x%x", unsigned(m.fade_in_out_gain));
    printk("raw_pic_pitch \t\t= %d", int(m.raw_pic_pitch));
    printk("raw_pic_width \t\t= %d", int(m.raw_pic_width));
    printk("raw_pic_height \t\t= %d", int(m.raw_pic_height));
  } else {
    // Reached for IAV_MODE_NONE and also for the alternative modes 5 and 6, as only the exact
    // modes 0 and 1 have a record to print.
    printk("DSP is UNKNOWN mode");
  }
  return 0;
}
