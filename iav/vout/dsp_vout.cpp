// Video output blocks: shadow setters, the copy at each VOUT interrupt and
// the reset/restart state machine.
#include "iav/vout/dsp_vout.h"

#include <string.h>

#include "base/byteorder.h"
#include "chip/vout.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "iav/boot/dsp_boot.h"
#include "peripheral/vout/vout_ctrl.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"

namespace {

// Keeps the wanted video output settings in a shadow structure and copies them whole into the
// block the DSP side reads. Most setters change the shadow alone, and dsp_commit_vout_setting or
// dsp_apply_vout_setting carries it over. The latter also drives the reset state machine, whose
// progress reaches dsp_reset_vout and dsp_restart_vout through an event flag. Before those two can
// succeed, dsp_vout_event_init must have created the flags and dsp_apply_vout_setting must have
// run twice.
dsp_vout_set_t shadow[2];
// Not owned here: the caller supplies the block through dsp_set_vout_block and it must stay valid
// while registered. Null means that nothing is copied.
uint8_t *block[2];
uint8_t started[2];
uint32_t start_count[2];
// 0 idle, 1 reset request seen, 2 reset reported, 3 restart request seen. Only
// dsp_apply_vout_setting moves it on.
uint32_t reset_state[2];
ID vout_flag[2];

// Every id is VOUT 0 on this chip; 2 and above are refused.
bool pick(uint32_t id, uint32_t *v)
{
  if (id >= 2)
    return false;
  *v = 0;
  return true;
}

// Rounds up to a multiple of 32: 720 becomes 736, and 1920 stays as it is.
uint16_t round32(uint32_t v) { return uint16_t((v + 31) & ~31u); }

}  // namespace

// Zeroes the flag ids without deleting the flags, so dsp_vout_event_init has to run again before
// any reset or restart.
void dsp_vout_forget(void)
{
  memset(shadow, 0, sizeof shadow);
  memset(block, 0, sizeof block);
  memset(started, 0, sizeof started);
  memset(start_count, 0, sizeof start_count);
  memset(reset_state, 0, sizeof reset_state);
  memset(vout_flag, 0, sizeof vout_flag);
}

const dsp_vout_set_t *dsp_vout_shadow(uint32_t id) { return id < 2 ? &shadow[0] : nullptr; }

void dsp_set_vout_format(uint8_t format, uint8_t frame_rate, uint32_t id)
{
  uint32_t v;
  if (!pick(id, &v))
    return;
  shadow[v].format = format;
  shadow[v].frame_rate = frame_rate;
}

// cfg must hold at least 11 bytes, with the output id in byte 10. The default image pitch is not
// recomputed here, unlike in dsp_set_vout_size.
void dsp_set_vout_mode(const uint8_t *cfg)
{
  uint32_t v;
  if (!pick(cfg[10], &v))
    return;
  shadow[v].format = cfg[0];
  shadow[v].frame_rate = cfg[1];
  shadow[v].width = get_le16(cfg + 2);
  shadow[v].height = get_le16(cfg + 4);
}

void dsp_set_vout_size(uint32_t w, uint32_t h, uint32_t h_shift, uint32_t w_div, uint32_t id, uint16_t extra)
{
  uint32_t v;
  if (!pick(id, &v))
    return;
  dsp_vout_set_t &s = shadow[v];
  // w_div halves the width once per 2: 0 or 1 keeps it, 2 gives half, 4 a quarter. With w 1440,
  // w_div 2, h 240 and h_shift 1 the result is 720 by 480 and a pitch of 736.
  s.width = uint16_t(w >> (w_div / 2));
  s.height = uint16_t(h << h_shift);
  s.extra = extra;
  // This replaces any pitch and height set for the default image before, so
  // dsp_set_vout_default_image_cfg has to come after this call to keep its values.
  s.default_image_pitch = round32(s.width);
  s.default_image_height = h_shift ? 6 : 3;
}

// cfg must hold at least 12 bytes, with the output id in byte 11. Any nonzero which selects OSD2.
void dsp_set_vout_osd_plane(uint32_t which, const uint8_t *cfg)
{
  uint32_t v;
  if (!pick(cfg[11], &v))
    return;
  dsp_vout_set_t &s = shadow[v];
  if (which == 0) {
    s.OSD1_addr = get_le32(cfg);
    s.OSD1_width = get_le16(cfg + 4);
    s.OSD1_height = get_le16(cfg + 6);
    s.OSD1_pitch = get_le16(cfg + 8);
  } else {
    s.OSD2_addr = get_le32(cfg);
    s.OSD2_width = get_le16(cfg + 4);
    s.OSD2_height = get_le16(cfg + 6);
    s.OSD2_pitch = get_le16(cfg + 8);
  }
  // Both planes share this field, so the last call decides for both.
  s.OSD_progressive = cfg[10];
}

void dsp_set_vout_osd_addr(uint32_t which, uint32_t addr, uint32_t id)
{
  uint32_t v;
  if (!pick(id, &v))
    return;
  (which == 0 ? shadow[v].OSD1_addr : shadow[v].OSD2_addr) = addr;
}

// Derives the pitch from the scaled width and so overrides one given through
// dsp_set_vout_osd_plane. The plane's address is kept.
void dsp_set_vout_osd_size(uint32_t which, uint32_t w, uint32_t h, uint32_t h_shift, uint32_t w_div,
                           uint32_t id)
{
  uint32_t v;
  if (!pick(id, &v))
    return;
  uint16_t w2 = uint16_t(w >> (w_div / 2));
  dsp_vout_set_t &s = shadow[v];
  if (which == 0) {
    s.OSD1_width = w2;
    s.OSD1_height = uint16_t(h << h_shift);
    s.OSD1_pitch = round32(w2);
  } else {
    s.OSD2_width = w2;
    s.OSD2_height = uint16_t(h << h_shift);
    s.OSD2_pitch = round32(w2);
  }
}

void dsp_set_vout_flip(uint8_t val, uint32_t id)
{
  uint32_t v;
  if (pick(id, &v))
    shadow[v].flip_control = val;
}

void dsp_set_vout_default_image_cfg(const uint8_t *cfg)
{
  uint32_t v;
  if (!pick(cfg[12], &v))
    return;
  shadow[v].default_image_y_addr = get_le32(cfg);
  shadow[v].default_image_u_addr = get_le32(cfg + 4);
  shadow[v].default_image_pitch = get_le16(cfg + 8);
  shadow[v].default_image_height = get_le16(cfg + 10);
}

void dsp_set_vout_for_playback(uint8_t a, uint8_t b)
{
  shadow[0].Audio_Sampling_Clock_Freq = a;
  shadow[0].Audio_Output_Clock_Freq = b;
}

// The block must already hold its default image fields, as they are taken into the shadow here.
// Otherwise the next whole copy would overwrite them with the shadow's old values. A null blk
// detaches the block and leaves the shadow as it is.
void dsp_set_vout_block(uint8_t *blk, uint32_t id)
{
  uint32_t v;
  if (!pick(id, &v))
    return;
  block[v] = blk;
  if (!blk)
    return;
  const dsp_vout_set_t *b = reinterpret_cast<const dsp_vout_set_t *>(blk);
  shadow[v].default_image_y_addr = b->default_image_y_addr;
  shadow[v].default_image_u_addr = b->default_image_u_addr;
  shadow[v].default_image_pitch = b->default_image_pitch;
  shadow[v].default_image_height = b->default_image_height;
}

// img is read only when use is nonzero and then needs three words: two addresses and the pitch.
// Returns -1 when no block is registered.
int dsp_set_vout_default_image(const uint32_t *img, int use)
{
  dsp_vout_set_t *b = reinterpret_cast<dsp_vout_set_t *>(block[0]);
  if (!b)
    return -1;
  if (use) {
    b->default_image_y_addr = img[0];
    b->default_image_u_addr = img[1];
    b->default_image_pitch = uint16_t(img[2]);
    b->default_image_height = 0;
  } else {
    // The mask clears the top four address bits, so 0xc7b00000 would become 0x07b00000. Addresses
    // passed in img are stored unmasked.
    b->default_image_y_addr = ucode_info.default_img_y & 0x0fffffffu;
    b->default_image_u_addr = ucode_info.default_img_uv & 0x0fffffffu;
    b->default_image_pitch = 0x780;
    b->default_image_height = 6;
  }
  // Registering the same block again pulls the new image fields into the shadow, so that the next
  // copy keeps them.
  dsp_set_vout_block(block[0], 0);
  return 0;
}

void dsp_commit_vout_setting(uint32_t id)
{
  uint32_t v;
  if (pick(id, &v) && block[v])
    memcpy(block[v], &shadow[v], sizeof shadow[v]);
}

// Changes nothing: it reports whether a block is registered for the output.
int dsp_vout_isr_update(uint32_t id)
{
  uint32_t v;
  return pick(id, &v) && block[v] ? 1 : 0;
}

// Meant for interrupt context, hence iset_flg. One call refreshes the block and moves the start
// counter and the reset state on by a step.
void dsp_apply_vout_setting(uint32_t id)
{
  uint32_t v;
  if (!pick(id, &v))
    return;
  vout_flush_pending_regs();
  if (block[v])
    memcpy(block[v], &shadow[v], sizeof shadow[v]);
  // Polarity goes straight into the block and has to follow the copy, which would overwrite it.
  uint8_t pol = (readl(VOUT_STATUS) & VOUT_STATUS_PARITY) ? 0 : 1;
  if (block[v])
    reinterpret_cast<dsp_vout_set_t *>(block[v])->polarity = pol;
  // The first call only counts and the second sets started, which dsp_reset_vout and
  // dsp_restart_vout require.
  if (start_count[v] < 1) {
    start_count[v]++;
  } else if (start_count[v] == 1) {
    started[v] = 1;
    start_count[v] = 2;
  }
  // The state is advanced before the reset field is looked at, so a request is acknowledged one
  // call after it is seen. For a reset, call 1 copies reset = 1 and goes from 0 to 1, and call 2
  // goes to 2 and sets the flag. A restart then goes from 2 to 3 and, one call later, back to 0
  // with its own flag bit.
  if (reset_state[v] == 1) {
    reset_state[v] = 2;
    if (vout_flag[v] > 0)
      (void)iset_flg(vout_flag[v], DSP_VOUT_FLG_RESET);
  } else if (reset_state[v] == 3) {
    reset_state[v] = 0;
    if (vout_flag[v] > 0)
      (void)iset_flg(vout_flag[v], DSP_VOUT_FLG_RESTART);
  }
  uint8_t reset = block[v] ? reinterpret_cast<dsp_vout_set_t *>(block[v])->reset : shadow[v].reset;
  if (reset == 1) {
    if (reset_state[v] == 0)
      reset_state[v] = 1;
  } else if (reset == 0 && reset_state[v] == 2) {
    reset_state[v] = 3;
  }
}

namespace {
// Waits at most 1000 ms, and fails at once when the flag was never created.
int vout_wait(uint32_t v, FLGPTN bit)
{
  FLGPTN got = 0;
  return vout_flag[v] > 0 && twai_flg(vout_flag[v], bit, TWF_ORW, &got, 1000) == E_OK ? 0 : -1;
}
}  // namespace

// Blocks until dsp_apply_vout_setting has run twice more, so it must be called from a task. The
// request is made in the shadow and reaches the block with the next copy.
int dsp_reset_vout(uint32_t id)
{
  uint32_t v;
  if (!pick(id, &v) || !started[v])
    return -1;
  {
    cpu_lock_guard lock;
    shadow[v].reset = 1;
  }
  printk("wait for VOUT reset");
  int r = vout_wait(v, DSP_VOUT_FLG_RESET);
  printk("VOUT%d reset, %d", int(id), r);
  return r;
}

int dsp_restart_vout(uint32_t id)
{
  uint32_t v;
  if (!pick(id, &v) || !started[v])
    return -1;
  {
    cpu_lock_guard lock;
    shadow[v].reset = 0;
    // Clears the field in the block as well, so the release does not have to wait for the next
    // copy.
    if (block[v])
      reinterpret_cast<dsp_vout_set_t *>(block[v])->reset = 0;
  }
  printk("wait for VOUT restart");
  int r = vout_wait(v, DSP_VOUT_FLG_RESTART);
  printk("VOUT%d restart, %d", int(id), r);
  return r;
}

int dsp_vout_event_init(void)
{
  for (int i = 0; i < 2; i++) {
    // TA_CLR empties the flag when a waiter wakes, so the next reset or restart waits for a fresh
    // signal.
    T_CFLG c = {TA_WMUL | TA_CLR, 0};
    ER_ID f = acre_flg(&c);
    if (f <= 0) {
      printk("ERR: dsp_vout_event_init: cannot create VOUT%d flag", i);
      return -1;
    }
    vout_flag[i] = f;
  }
  return 0;
}

// Prints the shadow and not the block, so values written only to the block, such as the polarity
// from dsp_apply_vout_setting, do not show up.
int dsp_dump_vout_setting(uint32_t id)
{
  uint32_t v;
  if (!pick(id, &v))
    return -1;
  const dsp_vout_set_t &s = shadow[v];
  printk("VOUT%d dsp data: ", int(id));
  printk("format \t\t\t= %d", s.format);
  printk("frame_rate \t\t= %d", s.frame_rate);
  printk("Audio_Sampling_Clock_Freq = %d", s.Audio_Sampling_Clock_Freq);
  printk("Audio_Output_Clock_Freq = %d", s.Audio_Output_Clock_Freq);
  printk("width \t\t\t= %d", s.width);
  printk("height\t\t\t= %d", s.height);
  printk("OSD1_addr \t\t= 0x%x", unsigned(s.OSD1_addr));
  printk("OSD1_width \t\t= %d", s.OSD1_width);
  printk("OSD1_height \t\t= %d", s.OSD1_height);
  printk("OSD1_pitch  \t\t= %d", s.OSD1_pitch);
  printk("OSD2_addr \t\t= 0x%x", unsigned(s.OSD2_addr));
  printk("OSD2_width \t\t= %d", s.OSD2_width);
  printk("OSD2_height \t\t= %d", s.OSD2_height);
  printk("OSD2_pitch  \t\t= %d", s.OSD2_pitch);
  printk("default_image_y_addr \t= 0x%x", unsigned(s.default_image_y_addr));
  printk("default_image_u_addr \t= 0x%x", unsigned(s.default_image_u_addr));
  printk("default_image_pitch \t= %d", s.default_image_pitch);
  printk("default_image_height \t= %d", s.default_image_height);
  printk("polarity \t\t= %d", s.polarity);
  printk("flip_control \t\t= %d", s.flip_control);
  printk("reset \t\t\t= %d", s.reset);
  printk("OSD_progressive \t= %d", s.OSD_progressive);
  return 0;
}
