// DSP boot, mode switch, suspend and resume, halt and the hang check.
#include "iav/boot/dsp_boot.h"

#include <string.h>

#include "chip/dsp.h"
#include "chip/vin.h"
#include "comsvc/irq/irq.h"
#include "comsvc/mem/mem.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/mmu/memmap.h"
#include "comsvc/print/printk.h"
#include "iav/api/dsp_api.h"
#include "iav/cmd/dsp_cmd.h"
#include "iav/cmd/dsp_cmd_queue.h"
#include "iav/iav_log.h"
#include "iav/iav_state.h"
#include "iav/ucld/ucld.h"
#include "iav/vout/dsp_vout.h"
#include "peripheral/vin.h"
#include "peripheral/vout/vout_ctrl.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"

// Starts the DSP and takes it through mode switch, suspend, halt and hang recovery.
// dsp_init_ucode_info must run first: it records the addresses that dsp_boot turns into the init
// block, a 12-word table copied to a fixed DRAM address before the cores are released. Boot then
// polls until the DSP reports idle, and dsp_change_mode later edits the same block and resets the
// DSP so that it takes the new mode. The three globals here carry the state between calls, and the
// memory blocks are kept so that a repeated boot or a suspend reuses them.
ucode_info_t ucode_info;
dsp_init_info_t dsp_init_info;
dsp_ctl_t dsp_ctl;

namespace {

uint8_t *cmd_area;
uint8_t *result_queue;
uint8_t *default_cfg;
// Blocks boot allocates once and keeps for the life of the system.
void *cmd_area_raw, *result_queue_raw, *vout_block_raw, *default_cfg_raw;

// Holds one plane of the default image: boot declares a pitch of 0x780 and a height of 6, so 1920
// * 6 = 0x2D00 bytes, which fits.
constexpr uint32_t DEFAULT_IMG_BYTES = 0x3000;
constexpr uint32_t CHANGE_MODE_WAIT_MS = 5000;

// The init block carries addresses without their top four bits, so 0xC0123456 becomes 0x00123456.
// dsp_dump_init_info puts 0xC0000000 back for printing.
uint32_t phys(uint32_t a) { return a & 0x0fffffffu; }
uint32_t phys(const void *p) { return phys(uint32_t(uintptr_t(p))); }

// Takes a zeroed, 32-byte aligned block once; later calls give the same one.
uint8_t *take_block(void **raw, uint8_t *kept, uint32_t size, int cached)
{
  // A retried boot must find the block as empty as the first one did, so a kept block is cleared
  // again. With `kept` null a new block is allocated on every call, so such callers guard the call
  // themselves.
  if (kept) {
    memset(kept, 0, size);
    return kept;
  }
  void *p = nullptr;
  if (get_align_buf(&p, raw, size, 32, cached) != 0)
    return nullptr;
  memset(p, 0, size);
  return static_cast<uint8_t *>(p);
}

void write_cores(uint32_t v)
{
  writel(DSP_CORE1_CTRL, v);
  writel(DSP_CORE0_CTRL, v);
}

void end_runs()
{
  // Two passes, so that every run register has received the end value before the first one is set
  // back to 0.
  for (uint32_t i = 0; i < DSP_RUN_CTRL_COUNT; i++)
    writel(DSP_RUN_CTRL_BASE + 4 * i, DSP_RUN_END_ALL);
  for (uint32_t i = 0; i < DSP_RUN_CTRL_COUNT; i++)
    writel(DSP_RUN_CTRL_BASE + 4 * i, 0);
}

// Polls every `step` ms until done() or `limit` ms passed; true when done.
template <typename F>
bool poll(F done, uint32_t step, uint32_t limit)
{
  // The condition is tested before the limit, so there is one last check after the final sleep.
  // Only requested sleep is counted: a step of 17 with a limit of 1000 gives up at t = 1003, after
  // 59 sleeps and 60 checks.
  for (uint32_t t = 0; !done(); t += step) {
    if (t >= limit)
      return false;
    (void)dly_tsk(step);
  }
  return true;
}

int boot_failed(const char *why)
{
  // Clearing `booted` lets a later dsp_boot try again; the blocks and the event flag already
  // obtained stay for that retry.
  printk("ERR: DSP boot failed: %s", why);
  dsp_ctl.booted = 0;
  iav_set_dsp_mode(IAV_MODE_NONE);
  return -1;
}

void request_timer_mode()
{
  // The request's result is dropped, so a caller that needs the mode polls in_timer_mode
  // afterwards.
  video_timer_mode_t t = {0, 1};
  (void)set_video_timer_mode(&t);
}

bool in_timer_mode() { return iav_get_enc_op_mode() == TIMER_MODE; }

}  // namespace

// Nothing is freed here: the pointers and the event flag id are only zeroed, so the next boot
// allocates and creates them anew. dsp_init_ucode_info has to run again before that boot.
void dsp_boot_forget(void)
{
  memset(&ucode_info, 0, sizeof ucode_info);
  memset(&dsp_init_info, 0, sizeof dsp_init_info);
  memset(&dsp_ctl, 0, sizeof dsp_ctl);
  cmd_area = result_queue = default_cfg = nullptr;
  cmd_area_raw = result_queue_raw = vout_block_raw = default_cfg_raw = nullptr;
}

bool dsp_default_cfg_on(void) { return dsp_ctl.default_cfg_on != 0; }
uint8_t *dsp_get_cmd_area(void) { return cmd_area; }
uint8_t *dsp_get_result_queue(void) { return result_queue; }
uint8_t *dsp_get_default_cfg_buf(void) { return default_cfg; }

int dsp_set_ucode_base(uint32_t code, uint32_t memd)
{
  if ((code & 0xfffff) || (memd & 0xfffff)) {
    printk("ERR: Base Address is not aligned to 1 MB");
    printk("Code_base_addr = 0x%X, memd_base_addr =0x%X", unsigned(code), unsigned(memd));
    return -1;
  }
  // Packs both megabyte numbers into one register value, code in the upper half and memd in the
  // lower. Code at 0xC0300000 and memd at 0xC0500000 give 0x00030005.
  dsp_ctl.dram_dsp_base = ((code & 0x0ff00000) >> 4) | ((memd & 0x0ff00000) >> 20);
  printk("DRAM_DSP_BASE register setting is 0x%X", unsigned(dsp_ctl.dram_dsp_base));
  return 0;
}

int dsp_init_ucode_info(uint32_t dsp_mem_base, uint32_t dsp_mem_size)
{
  uint32_t layout[5] = {};
  ucode_get_mem_layout(layout);
  ucode_info.code_base = layout[0];
  ucode_info.memd_base = layout[1];
  ucode_info.default_bin = layout[4];
  // The shadow and the two image planes follow the default binary at fixed distances. With
  // default_bin at 0xC0700000 the shadow is at 0xC0740000, Y at 0xC0740400 and UV at 0xC0743400.
  ucode_info.vin_shadow = ucode_info.default_bin + 0x40000;
  ucode_info.dsp_buf = dsp_mem_base;
  // The last 2 MB of the region are not given to the DSP. The subtraction is unsigned, so
  // dsp_mem_size must be larger than 0x200000.
  ucode_info.dsp_buf_size = dsp_mem_size - 0x200000;
  ucode_info.default_img_y = ucode_info.vin_shadow + 0x400;
  ucode_info.default_img_uv = ucode_info.default_img_y + DEFAULT_IMG_BYTES;
  dsp_ctl.partition_base = dsp_mem_base - 0x50;
  // Cleared first so that a misaligned base leaves 0 here, the value dsp_boot reports as not
  // ready.
  dsp_ctl.dram_dsp_base = 0;
  (void)dsp_set_ucode_base(ucode_info.code_base, ucode_info.memd_base);
  return 0;
}

int dsp_set_boot_option(uint8_t opt)
{
  dsp_ctl.boot_option = opt;
  return 0;
}

int dsp_print_ucode_version(dsp_ucode_version_t *out)
{
  if (ucode_info.code_base == 0) {
    printk("ERR: dsp_print_ucode_version: the microcode base is not set");
    *out = {};
    return -1;
  }
  const uint8_t *code = reinterpret_cast<const uint8_t *>(uintptr_t(ucode_info.code_base));
  uint32_t date, ver;
  // Each word is packed: the date has the year in its upper half, then a byte each for month and
  // day, and the version has major above minor, so 0x00020005 reads as 2.5.
  memcpy(&date, code + DSP_UCODE_DATE_OFF, 4);
  memcpy(&ver, code + DSP_UCODE_VERSION_OFF, 4);
  *out = {uint16_t(date >> 16), uint8_t(date >> 8), uint8_t(date), uint16_t(ver >> 16), uint16_t(ver)};
  // Kept for dsp_get_ucode_major, which returns 0 until a version has been read here.
  dsp_ctl.ucode_major = out->major;
  printk("===============================");
  printk("u_code version = %d/%d/%d %d.%d", out->year, out->month, out->day, out->major, out->minor);
  printk("===============================");
  return 0;
}

int dsp_wait_ucode_loaded(uint32_t)
{
  // The version is read out of the loaded image, so it can be printed only after the wait
  // succeeds. The mode argument has no influence on the wait.
  int r = wait_load_ucode_done(1);
  if (r == 0) {
    dsp_ucode_version_t v;
    (void)dsp_print_ucode_version(&v);
  }
  return r;
}

uint32_t dsp_get_ucode_major(void) { return dsp_ctl.ucode_major; }

uint32_t dsp_get_vin_shadow_word(void)
{
  if (!ucode_info.vin_shadow)
    return 0;
  // Word 1 is read here, while word 0 is the one dsp_code_irq_work writes. Before the layout is
  // known the answer is 0.
  return reinterpret_cast<volatile uint32_t *>(uintptr_t(ucode_info.vin_shadow))[1];
}

uint32_t dsp_code_irq_work(void)
{
  // Copies the status field, shifted down to bit 0, into the shadow. Boot calls this once before
  // starting the cores, so the DSP finds a current value there.
  uint32_t bit = (readl(VIN_STATUS) & VIN_STATUS_FIELD) >> 6;
  if (ucode_info.vin_shadow)
    reinterpret_cast<volatile uint32_t *>(uintptr_t(ucode_info.vin_shadow))[0] = bit;
  return bit;
}

int dsp_create_default_cmd_buf(uint32_t on)
{
  // The flag is shared with dsp_boot: whichever runs first allocates the buffer, and the other one
  // uses it.
  if (!dsp_ctl.default_cfg_created) {
    default_cfg = take_block(&default_cfg_raw, nullptr, 0x1000, 0);
    if (!default_cfg) {
      printk("ERR: dsp_create_default_cmd_buf: no memory for the default configuration");
      return -1;
    }
    dsp_init_info.default_config_ptr = phys(default_cfg);
    dsp_init_info.default_config_size = 0x1000;
    dsp_ctl.default_cfg_created = 1;
  } else {
    printk("default cmd buffer has created");
  }
  if (on) {
    printk("ON : dsp default configuration");
    dsp_ctl.default_cfg_on = on;
    (void)dsp_set_default_cmd_buf(default_cfg, 32);
    (void)send_chip_select();
  } else {
    // Only the switch goes off; the buffer stays allocated and its address stays in the init
    // block.
    dsp_ctl.default_cfg_on = 0;
    printk("OFF : dsp default configuration");
  }
  return 0;
}

int dsp_boot(uint32_t mode)
{
  // Success here does not mean the DSP is in the requested mode: a running DSP is left as it is,
  // and dsp_change_mode does the switching.
  if (dsp_ctl.booted)
    return 0;
  dsp_ctl.booted = 1;
  // Valid ids are positive, so 0 means not created yet, and a retried boot keeps the flag it has.
  // dsp_change_mode waits on it; TA_CLR clears the flag when a wait is satisfied, so an old
  // completion does not satisfy the next switch.
  if (dsp_ctl.event_flag <= 0) {
    T_CFLG c = {TA_WMUL | TA_CLR, 0};
    ER_ID f = acre_flg(&c);
    if (f <= 0)
      return boot_failed("no event flag");
    dsp_ctl.event_flag = int16_t(f);
  }
  printk(" **** BOOT START %d ****", int(iav_systime()));
  if (dsp_wait_ucode_loaded(mode) != 0)
    return boot_failed("the microcode is not loaded");
  iav_set_dsp_mode(mode);
  if (dsp_ctl.dram_dsp_base == 0)
    printk("DRAM_DSP_BASE register setting is not ready");
  writel(DSP_DRAM_BASE_REG, dsp_ctl.dram_dsp_base);

  // Two kinds of mode number meet here: the caller's modes 1 and 6 become DECODE_MODE and any
  // other becomes ENCODE_MODE. Only this reduced value goes into the init block.
  uint32_t op = (mode == 1 || mode == 6) ? DECODE_MODE : ENCODE_MODE;
  dsp_init_info.default_binary_data_ptr = phys(ucode_info.default_bin);
  dsp_init_info.operation_mode = op;

  cmd_area = take_block(&cmd_area_raw, cmd_area, DSP_CMD_AREA_SIZE, 1);
  if (!cmd_area)
    return boot_failed("no memory for the command area");
  dsp_init_info.cmd_data_ptr = phys(cmd_area);
  dsp_init_info.cmd_data_size = DSP_CMD_AREA_SIZE;
  if (dsp_cmd_queue_init(reinterpret_cast<dsp_cmd_area_t *>(cmd_area)) != 0)
    return boot_failed("no command path");

  result_queue = take_block(&result_queue_raw, result_queue, DSP_RESULT_QUEUE_SIZE, 0);
  if (!result_queue)
    return boot_failed("no memory for the result queue");
  dsp_init_info.result_queue_ptr = phys(result_queue);
  dsp_init_info.result_queue_size = DSP_RESULT_QUEUE_SIZE;
  // Remembered because dsp_enter_suspend registers the result queue again with the same entry
  // size.
  dsp_ctl.result_entry_size = DSP_RESULT_ENTRY_SIZE;
  (void)iav_set_result_queue(DSP_RESULT_ENTRY_SIZE, DSP_RESULT_QUEUE_SIZE, uint32_t(uintptr_t(result_queue)));

  dsp_ctl.vout_block = take_block(&vout_block_raw, dsp_ctl.vout_block, sizeof(dsp_vout_set_t), 0);
  if (!dsp_ctl.vout_block)
    return boot_failed("no memory for the VOUT block");
  dsp_init_info.vout_set_ptr = phys(dsp_ctl.vout_block);
  dsp_vout_set_t *vb = reinterpret_cast<dsp_vout_set_t *>(dsp_ctl.vout_block);
  vb->default_image_y_addr = phys(ucode_info.default_img_y);
  vb->default_image_u_addr = phys(ucode_info.default_img_uv);
  vb->default_image_pitch = 0x780;
  vb->default_image_height = 6;
  dsp_set_vout_block(dsp_ctl.vout_block, 0);
  dsp_apply_vout_setting(0);
  // Luma 0x10 with chroma 0x80 is black in limited-range YCbCr. The planes are filled before the
  // cores start, so the DSP does not meet stale memory there.
  memset(reinterpret_cast<void *>(uintptr_t(ucode_info.default_img_y)), 0x10, DEFAULT_IMG_BYTES);
  memset(reinterpret_cast<void *>(uintptr_t(ucode_info.default_img_uv)), 0x80, DEFAULT_IMG_BYTES);

  if (!dsp_ctl.default_cfg_created) {
    default_cfg = take_block(&default_cfg_raw, nullptr, 0x1000, 0);
    if (!default_cfg)
      return boot_failed("no memory for the default configuration");
    dsp_ctl.default_cfg_created = 1;
    dsp_init_info.default_config_ptr = phys(default_cfg);
  }
  dsp_init_info.default_config_size = 0x1000;

  dsp_init_info.vin_shadow_registers_ptr = phys(ucode_info.vin_shadow);
  (void)dsp_code_irq_work();
  dsp_init_info.DSP_buf_ptr = phys(ucode_info.dsp_buf);
  dsp_init_info.DSP_buf_size = ucode_info.dsp_buf_size;

  // The block must be complete in DRAM before write_cores lets the DSP run. The copy may still sit
  // in the data cache, hence the clean right after it.
  memcpy(reinterpret_cast<void *>(uintptr_t(DSP_INIT_BLOCK_ADDR)), &dsp_init_info, sizeof dsp_init_info);
  clean_d_cache_region(reinterpret_cast<void *>(uintptr_t(DSP_INIT_BLOCK_ADDR)), DSP_INIT_BLOCK_CLEAN);
  printk_set_dsp_ucode_addr(ucode_info.code_base, ucode_info.memd_base, ucode_info.memd_base);
  write_cores(DSP_CORE_START);

  const char *name = dsp_op_mode_name(op);
  if (op == ENCODE_MODE) {
    if (!poll([] { return iav_get_enc_state() == ENC_IDLE_STATE; }, 1, DSP_BOOT_TIMEOUT_MS)) {
      printk("ERR: DSP did not reach ENC_IDLE_STATE in %d ms", DSP_BOOT_TIMEOUT_MS);
      return boot_failed(name);
    }
    printk(" **** BOOT DONE in %s, time: %d ****", name, int(iav_systime()));
  } else {
    // Decode waits for its own idle state and then sends the chip select, as dsp_change_mode also
    // does after switching to decode.
    if (!poll([] { return iav_get_dec_state() == DEC_IDLE_STATE; }, 1, DSP_BOOT_TIMEOUT_MS)) {
      printk("ERR: DSP did not reach DEC_IDLE_STATE in %d ms", DSP_BOOT_TIMEOUT_MS);
      return boot_failed(name);
    }
    (void)send_chip_select();
  }
  printk("DSP boot done in %s", name);
  dsp_boot_done_hook();
  printk("*** Chip ID: %d ***", int(dsp_get_chip_id()));
  return 0;
}

int dsp_change_mode(uint32_t mode)
{
  // `mode` is an operation mode (ENCODE_MODE or DECODE_MODE), not the mode number dsp_boot takes.
  // Before boot there is nothing to switch, and that counts as success.
  if (!dsp_ctl.booted)
    return 0;
  volatile dsp_init_info_t *dram = reinterpret_cast<dsp_init_info_t *>(uintptr_t(DSP_INIT_BLOCK_ADDR));
  uint32_t cur = dram->operation_mode;
  if (cur == mode) {
    printk("DSP is in %s", dsp_op_mode_name(mode));
    return 0;
  }
  if (cur == ENCODE_MODE) {
    // A switch resets the DSP's operation, so it is refused with -1, before anything is changed,
    // unless the current side is idle.
    if (iav_get_enc_state() != ENC_IDLE_STATE) {
      printk("ERR: DSP is not in ENC_IDLE_STATE");
      printk("ERR: change dsp mode");
      return -1;
    }
    video_timer_mode_t t = {0, 0};
    (void)set_video_timer_mode(&t);
    (void)dly_tsk(17);
  } else {
    if (iav_get_dec_state() != DEC_IDLE_STATE) {
      printk("ERR: DSP is not in DEC_IDLE_STATE");
      printk("ERR: change dsp mode");
      return -1;
    }
  }
  dsp_init_info.operation_mode = mode;
  // The DRAM copy is what the DSP reads, so it is updated and cleaned from the cache before the
  // reset command goes out. The RAM copy follows so that dsp_dump_init_info shows the same mode.
  dram->operation_mode = mode;
  clean_d_cache_region(reinterpret_cast<void *>(uintptr_t(DSP_INIT_BLOCK_ADDR)), DSP_INIT_BLOCK_CLEAN);
  iav_ctx.switch_req = 1;
  (void)dsp_cmd_reset_operation();
  FLGPTN got = 0;
  if (twai_flg(dsp_ctl.event_flag, DSP_FLG_SWITCH_DONE, TWF_ORW, &got, CHANGE_MODE_WAIT_MS) != E_OK) {
    printk("DSP change mode timeout.");
    // The DSP never reported the new mode: close the handshake and say so.
    iav_ctx.switch_req = iav_ctx.switch_to_dec = iav_ctx.switch_to_enc = 0;
    iav_set_dsp_mode(IAV_MODE_NONE);
    return -1;
  }
  if (mode == DECODE_MODE)
    (void)send_chip_select();
  printk("DSP change mode done in %s", dsp_op_mode_name(mode));
  return 0;
}

int dsp_hang_check(void)
{
  // Diagnosis and timer mode apply to encode mode only; the video output and VIN restart at the
  // end runs in every mode.
  if (iav_get_dsp_mode() == IAV_MODE_ENCODE) {
    dsp_cmd_enable();
    if (iav_get_enc_state() == ENC_BUSY_STATE) {
      h264_enc_stop_t stop = {0, 0, 0xff};
      (void)stop_h264_encode(&stop, 1);
    }
    // The DSP counts as alive if the counter moves within 100 ms: 500 then 506 is running, 500
    // twice is a hang. Testing for inequality keeps a counter wrap from looking like a hang.
    uint32_t before = iav_ctx.vdsp_count;
    (void)dly_tsk(100);
    uint32_t after = iav_ctx.vdsp_count;
    if (after != before) {
      printk("DSP NO HANG");
      if (in_timer_mode()) {
        printk("dsp is in the TIMER_MODE");
      } else {
        printk("force dsp to timer mode");
        request_timer_mode();
        if (!poll(in_timer_mode, 17, DSP_TIMER_MODE_TIMEOUT_MS))
          printk("ERR: DSP did not enter TIMER_MODE");
      }
    } else {
      printk("DSP HANG vdsp_count = %d, next_vdsp_count = %d", int(before), int(after));
      if (in_timer_mode()) {
        printk("DSP is in the TIMER MODE but dsp still hang");
      } else {
        printk("wake up dsp");
        // The wake-up is written on both sides of the timer mode request, so the DSP is prodded
        // once before the request and once more when it is there to be handled.
        writel(DSP_RUN_CTRL_WAKE, DSP_RUN_WAKE);
        request_timer_mode();
        writel(DSP_RUN_CTRL_WAKE, DSP_RUN_WAKE);
        if (!poll(in_timer_mode, 17, DSP_TIMER_MODE_TIMEOUT_MS))
          printk("ERR: DSP did not enter TIMER_MODE");
      }
      if (!in_timer_mode())
        request_timer_mode();
    }
  }
  (void)dsp_reset_vout(0);
  (void)dly_tsk(66);
  vin_restart();
  // The result is that of the output restart alone; whether the DSP had hung is only printed.
  return dsp_restart_vout(0);
}

int dsp_halt(void)
{
  // The cores are stopped before their runs are ended, and the interrupts are cleared last so that
  // those raised up to the halt do not stay pending.
  write_cores(DSP_CORE_STOP);
  end_runs();
  writel(DSP_CORE1_HALT, 1);
  writel(DSP_CORE0_HALT, 1);
  (void)irq_clear(DSP_IRQ_VIN);
  (void)irq_clear(DSP_IRQ_VOUT);
  (void)irq_clear(DSP_IRQ_VDSP);
  return 0;
}

int dsp_restart_video_output(uint8_t value, uint32_t arg)
{
  if (dsp_ctl.vout_block && dsp_ctl.vout_block[0] == 6) {
    // The shadow is copied over the block at every VOUT interrupt: the value
    // goes into both, so that the next copy keeps it.
    const dsp_vout_set_t *s = dsp_vout_shadow(0);
    // Without a shadow the frame rate is taken from byte 1 of the block itself.
    dsp_set_vout_format(value, s ? s->frame_rate : dsp_ctl.vout_block[1], 0);
    dsp_ctl.vout_block[0] = value;
    (void)dsp_cmd_video_output_restart(arg);
  }
  return 0;
}

int dsp_reset_idsp(void)
{
  if (iav_get_dsp_mode() != IAV_MODE_DECODE)
    return -1;
  return dsp_cmd_jpeg_decode_setup_reset();
}

int dsp_suspend(void)
{
  // Only the cores stop here; queues, mode and counters keep their state. dsp_resume therefore
  // writes 0 to let them go on, whereas dsp_leave_suspend writes the start value.
  write_cores(DSP_CORE_STOP);
  printk("suspend DSP");
  return 0;
}

int dsp_resume(void)
{
  write_cores(0);
  printk("resume DSP");
  return 0;
}

int dsp_enter_suspend(void)
{
  write_cores(DSP_CORE_STOP);
  printk("suspend DSP");
  end_runs();
  // Must be read before the mode is set to IAV_MODE_NONE below, since dsp_leave_suspend restores
  // it from here.
  dsp_ctl.saved_mode = uint8_t(iav_get_dsp_mode());
  if (dsp_ctl.saved_mode == IAV_MODE_ENCODE) {
    vin_reset();
    uint32_t ctrl = readl(VIN_CTRL);
    // Pulses the bit: it is set on top of the current value, then the register gets its old value
    // back.
    writel(VIN_CTRL, ctrl | VIN_CTRL_PULSE);
    writel(VIN_CTRL, ctrl);
  }
  // Both queues are set up again in the blocks boot allocated; a null pointer means boot never got
  // that far, and the step is skipped.
  if (cmd_area)
    (void)dsp_cmd_queue_init(reinterpret_cast<dsp_cmd_area_t *>(cmd_area));
  if (result_queue)
    (void)iav_set_result_queue(dsp_ctl.result_entry_size, DSP_RESULT_QUEUE_SIZE,
                               uint32_t(uintptr_t(result_queue)));
  iav_reset_irq_counters();
  iav_set_dsp_mode(IAV_MODE_NONE);
  return 0;
}

int dsp_leave_suspend(void)
{
  // The mode is restored before the cores start, so code that runs on their first interrupts
  // already sees it. The init block is not rewritten and there is no wait for idle, so DRAM must
  // have kept its contents and a return of 0 says only that the cores were started.
  iav_set_dsp_mode(dsp_ctl.saved_mode);
  write_cores(DSP_CORE_START);
  return 0;
}

int dsp_dump_init_info(void)
{
  const dsp_init_info_t &i = dsp_init_info;
  // Turns the stored addresses back into the form the CPU uses; a field never filled in therefore
  // prints as 0xC0000000.
  auto arm = [](uint32_t p) { return p | 0xc0000000u; };
  printk("Dsp init info: ");
  printk("default_binary_data_ptr = 0x%X", unsigned(arm(i.default_binary_data_ptr)));
  printk("cmd_data_ptr \t\t= 0x%X", unsigned(arm(i.cmd_data_ptr)));
  printk("cmd_data_size \t\t= 0x%X", unsigned(i.cmd_data_size));
  printk("result_queue_ptr \t= 0x%X", unsigned(arm(i.result_queue_ptr)));
  printk("result_queue_size  \t= 0x%X", unsigned(i.result_queue_size));
  printk("vin_shadow_registers_ptr= 0x%X", unsigned(arm(i.vin_shadow_registers_ptr)));
  printk("vout_set_ptr \t\t= 0x%X", unsigned(arm(i.vout_set_ptr)));
  printk("operation_mode \t\t= %s", dsp_op_mode_name(i.operation_mode));
  printk("default_config_ptr \t= 0x%X", unsigned(arm(i.default_config_ptr)));
  printk("default_config_size \t= 0x%X", unsigned(i.default_config_size));
  printk("DSP_buf_ptr \t\t= 0x%X", unsigned(arm(i.DSP_buf_ptr)));
  printk("DSP_buf_size \t\t= 0x%X", unsigned(i.DSP_buf_size));
  return 0;
}
