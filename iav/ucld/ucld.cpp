// The microcode loader task "UCLD".
#include "iav/ucld/ucld.h"

#include <stdio.h>
#include <string.h>

#include "base/byteorder.h"
#include "base/path.h"
#include "comsvc/mem/mem.h"
#include "comsvc/mmu/memmap.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "fio/fwpart/fwpart.h"
#include "fio/prf/prf_server.h"
#include "fio/scardmgr/scardmgr.h"
#include "iav/iav.h"
#include "iav/iav_log.h"
#include "comsvc/bootopt/boot_opts.h"

// Loads the DSP's images in a background task and lets other tasks wait for the result. ucld_init
// creates the event flag, the stack and the task; the task picks its source, computes the load
// addresses for the chip and copies the images one by one through ucld_load_file. Progress lives
// in ucld_ctx.status, and the event flag only wakes waiters, so a woken task still has to look at
// the status for a failure. wait_load_ucode_done and ucld_delete_task read that status and also
// free the task and its stack when it is no longer needed.
ucld_ctx_t ucld_ctx;

namespace {

constexpr uint32_t STACK_SIZE = 0x800;
constexpr const char *IMAGE_NAMES[UCLD_IMAGES] = {"main(code)", "sub0(me)", "default binary", "extra"};
constexpr const char *CARD_FILES[UCLD_IMAGES] = {"code.bin", "memd.bin", "default_binary.1Gbit.bin", nullptr};
constexpr uint32_t DRAM_END = MEMMAP_DRAM_START + MEMMAP_DRAM_SIZE;

uint32_t chip_version, chip_sub;

// Layout words: code, memd, id 3, default binary.
void compute_layout()
{
  uint32_t family = 0, rev = 0, sub = 0;
  get_chip_version(&family, &rev, &sub);
  chip_version = family;
  chip_sub = sub;
  uint32_t *l = ucld_ctx.layout;
  if (family <= 2) {
    l[0] = 0xc7e00000;
    l[1] = 0xc7f00000;
    l[2] = 0;
    l[3] = 0xc7eb9c00;
  } else if (family == 3) {
    l[0] = 0xc7b00000;
    l[1] = 0xc7c00000;
    l[2] = 0xc7d00000;
    l[3] = 0xc7bb9c00;
  } else if (family == 5 && sub == 3) {
    l[0] = 0xc7d00000;
    l[1] = 0xc7f00000;
    l[2] = 0;
    l[3] = 0xc7e80000;
  } else {
    l[0] = 0xc7a00000;
    l[1] = 0xc7c00000;
    l[2] = 0xc7d00000;
    l[3] = 0xc7b80000;
  }
}

// Id 3 takes part only on family 5, sub 2. That chip gets its addresses from the last branch of
// compute_layout, so id 3 goes to 0xc7d00000.
bool extra_image() { return chip_version == 5 && chip_sub == 2; }

}  // namespace

// Ids 2 and 3 are crossed against the layout words: id 2 reads word 3 and id 3 reads word 2. Until
// the task has run compute_layout every address is 0, which load_from_partition refuses as a
// destination.
uint32_t ucld_load_addr(uint32_t id)
{
  switch (id) {
  case 0: return ucld_ctx.layout[0];
  case 1: return ucld_ctx.layout[1];
  case 2: return ucld_ctx.layout[3];
  case 3: return ucld_ctx.layout[2];
  default: return 0;
  }
}

namespace {

// Bytes of the dsp partition on the boot device, from the flash layout.
uint32_t dsp_part_size()
{
  uint32_t start = 0, end = 0;
  const fwpart_t *fp = fwpart_get();
  if (fwpart_get_range(FLPART_DSP, &start, &end) != 0 || !fp)
    return 0;
  // The range counts blocks with an exclusive end: blocks 10 to 14 of 0x20000 bytes give 0x80000.
  // The 0 returned on failure makes the bounds check in load_from_partition refuse every image.
  return (end - start) * fp->block_size;
}

}  // namespace

namespace {

// Room of an image: up to the next image above it, the VIN shadow area above
// the default binary, its 1 MB region and the end of DRAM, whichever comes
// first.
uint32_t image_room(uint32_t id)
{
  uint32_t start = ucld_load_addr(id);
  uint32_t end = start + UCLD_IMAGE_REGION;
  if (end > DRAM_END)
    end = DRAM_END;
  // Word 2 of the layout is also filled on chips that do not load id 3, so it counts as a
  // neighbour only when extra_image() holds. Example for family 2, id 0: start 0xc7e00000, default
  // binary at 0xc7eb9c00, so the room is 0xb9c00 bytes and not the full 1 MB. A bound of 0 or one
  // below start drops out in the loop.
  uint32_t bounds[UCLD_IMAGES + 1] = {ucld_load_addr(0), ucld_load_addr(1), ucld_load_addr(2),
                                      extra_image() ? ucld_load_addr(3) : 0, ucld_load_addr(2) + 0x40000};
  for (uint32_t b : bounds)
    if (b > start && b < end)
      end = b;
  return end - start;
}

// Copies an image from the loaded partition to dst (its layout address when
// dst is 0; an explicit one is bounded by DRAM alone).
int load_from_partition(uint32_t id, uint32_t offset, uint32_t size, uint32_t at = 0)
{
  // Id 3 has no table entry, so e is null and full is 0. The size check below then returns before
  // e is dereferenced.
  const ucode_part_entry_t *e = id < 3 ? &ucld_ctx.entry[id] : nullptr;
  uint32_t dst = at ? at : ucld_load_addr(id);
  uint32_t full = e ? e->size : 0;
  // Size 0 means the whole image and a larger size is cut to it. The cut ignores offset, so a
  // nonzero offset needs an explicit size of at most full - offset, or the range check refuses it.
  if (size == 0 || size > full)
    size = full;
  if (size == 0 || dst == 0) {
    printk("UCLD: ERR ucode id %d size is zero", int(id));
    return -1;
  }
  uint32_t part_size = dsp_part_size();
  if (offset > full || size > full - offset || e->offset > part_size || e->offset + full > part_size) {
    printk("UCLD: ERR ucode id %d lies outside the partition", int(id));
    return -1;
  }
  uint32_t room = at ? (at >= MEMMAP_DRAM_START && at < DRAM_END ? DRAM_END - at : 0) : image_room(id);
  if (offset + size > room) {
    printk("UCLD: ERR ucode id %d size %d exceeds its room of %d bytes", int(id), int(offset + size),
           int(room));
    return -1;
  }
  // The source is memory: the partition's contents must already lie at UCLD_PART_LOAD_ADDR, since
  // the task itself reads just the table from the boot device.
  memcpy(reinterpret_cast<void *>(uintptr_t(dst + offset)),
         reinterpret_cast<const void *>(uintptr_t(UCLD_PART_LOAD_ADDR + e->offset + offset)), size);
  printk("Load %s ucode to 0x%x successful, size = %d", IMAGE_NAMES[id], unsigned(dst + offset), int(size));
  return 0;
}

// Returns -1 when the id, the file or its size is unsuitable, -2 when it cannot be opened and -3
// on a short read. The file is closed on every path after a successful open.
int load_from_card(uint32_t id, uint32_t offset, uint32_t size)
{
  if (id > 2)
    return -1;
  char path[64];
  snprintf(path, sizeof path, "%c:\\u_code_release\\%s", char(index_to_drive(ucld_ctx.source)),
           CARD_FILES[id]);
  pf_stat_t st{};
  if (prf_req_fstat(path, &st) == -1) {
    printk("ucode loader fstat err of %s", path);
    return -1;
  }
  if (size == 0 || size > st.fstfz)
    size = st.fstfz;
  uint32_t dst = ucld_load_addr(id) + offset;
  if (offset + size > image_room(id)) {
    printk("UCLD: ERR ucode id %d size %d exceeds its room of %d bytes", int(id), int(offset + size),
           int(image_room(id)));
    return -1;
  }
  pf_file_t *f = prf_req_fopen(path, "r");
  if (!f) {
    printk("ucode loader fopen err of %s", path);
    return -2;
  }
  if (offset) {
    int r = prf_req_fseek(f, int32_t(offset), 0);
    if (r < 0) {
      printk("ucode loader fseek err of %s", path);
      (void)prf_req_fclose(f);
      return r;
    }
  }
  // With an element size of 1 the result counts bytes, so anything below size is a truncated image
  // and counts as a failure.
  if (prf_req_fread(reinterpret_cast<void *>(uintptr_t(dst)), 1, size, f) < size) {
    printk("ucode loader fread err of %s", path);
    (void)prf_req_fclose(f);
    return -3;
  }
  printk("Load %s to 0x%x successful, size = %d", path, unsigned(dst), int(size));
  return prf_req_fclose(f);
}

void ucld_fail()
{
  ucld_ctx.status |= UCLD_ST_FAILED;
  // Waiters wake at once and see the failure.
  (void)set_flg(ucld_ctx.flag, UCLD_FLG_UCODE);
}

// Runs once and returns. Each load failure of a DSP image ends the sequence, because the DSP
// cannot boot with one of them absent.
void ucld_task(VP_INT)
{
  if (rct_get_boot_from() & RCT_BOOT_NAND)
    (void)fwpart_scan_bad_blocks(FLPART_DSP);
  ucld_ctx.status |= UCLD_ST_WAIT1 | UCLD_ST_WAIT2 | UCLD_ST_WAIT3;
  printk("**** UCLD START %d ****", int(iav_systime()));
  memset(ucld_ctx.table, 0, sizeof ucld_ctx.table);
  memset(ucld_ctx.words, 0, sizeof ucld_ctx.words);
  if (ucld_ctx.external) {
    printk("ucode load from SD or JTAG");
    FLGPTN got = 0;
    // ucld_set_source stores the drive before it raises this bit, so source is valid once the wait
    // succeeds. It must therefore not be read before this point.
    if (twai_flg(ucld_ctx.flag, UCLD_FLG_CARD, TWF_ORW, &got, 10000) != E_OK)
      return;
  }
  if (ucld_ctx.source == 0) {
    if (fwpart_read(fwpart_get_offset(FLPART_DSP), ucld_ctx.table, UCLD_TABLE_SIZE) != int(UCLD_TABLE_SIZE)) {
      printk("ERR: cannot read the microcode table");
      // Keeping the ALIVE bit lets ucld_delete_task find the failed task later and free its stack;
      // the other progress bits are dropped.
      ucld_ctx.status = UCLD_ST_FAILED | (ucld_ctx.status & UCLD_ST_ALIVE);
      (void)set_flg(ucld_ctx.flag, UCLD_FLG_UCODE);
      return;
    }
    for (int i = 0; i < 3; i++) {
      // Three entries of four little-endian words each sit at bytes 0, 16 and 32 of the table.
      const uint8_t *t = ucld_ctx.table + 16 * i;
      ucld_ctx.entry[i] = {get_le32(t), get_le32(t + 4), get_le32(t + 8), get_le32(t + 12)};
    }
    // The code image has to follow the table directly, at 0x50, so any other offset shows that
    // this is not a valid table.
    if (ucld_ctx.entry[0].offset != UCLD_TABLE_SIZE) {
      printk("ERR: main offset ERR");
      ucld_ctx.status = UCLD_ST_FAILED | (ucld_ctx.status & UCLD_ST_ALIVE);
      (void)set_flg(ucld_ctx.flag, UCLD_FLG_UCODE);
      return;
    }
  }
  compute_layout();
  const uint32_t order[] = {0, 1, 3, 2};
  for (uint32_t id : order) {
    if (id == 3 && !extra_image())
      continue;
    if (id == 3 && ucld_ctx.source == 0)
      continue;  // no table entry: nothing to load from the partition
    if (ucld_load_file(id, 0, 0) != 0) {
      printk("ERR: UCLD: %s is not loaded, the DSP cannot boot", IMAGE_NAMES[id]);
      ucld_fail();
      return;
    }
  }
  (void)set_flg(ucld_ctx.flag, UCLD_FLG_UCODE);
  printk("**** UCODE DONE %d ****", int(iav_systime()));
  ucld_ctx.status |= UCLD_ST_LOADED;
  (void)ucld_load_file(0x10, 0, 0);
  (void)ucld_load_file(0x20, 0, 0);
  (void)set_flg(ucld_ctx.flag, UCLD_FLG_UCODE | UCLD_FLG_STAGE2);
  printk("**** AORC DONE %d ****", int(iav_systime()));
  ucld_ctx.status |= UCLD_ST_STAGE2;
}

// Must be called from a task other than UCLD, as a task cannot terminate itself with ter_tsk. The
// stack is released last because the task runs on it until it is gone, and clearing stack_raw
// prevents a second release.
void end_task()
{
  printk("del UCLD task");
  (void)ter_tsk(ucld_ctx.task_id);
  (void)del_tsk(ucld_ctx.task_id);
  if (ucld_ctx.stack_raw && rel_align_buf(ucld_ctx.stack_raw, 1) != 0)
    printk("UCLD rel_align_buf failed");
  ucld_ctx.stack_raw = nullptr;
  ucld_ctx.status &= ~UCLD_ST_ALIVE;
}

// Any stage other than 1 and 2 is treated as stage 3.
uint32_t done_bit(uint32_t stage)
{
  return stage == 1 ? UCLD_ST_LOADED : stage == 2 ? UCLD_ST_STAGE2 : UCLD_ST_STAGE3;
}

}  // namespace

// Only clears the bookkeeping: the task, the flag and the stack are not released.
void ucld_forget(void) { memset(&ucld_ctx, 0, sizeof ucld_ctx); }

int ucld_load_file(uint32_t id, uint32_t offset, uint32_t size)
{
  if (ucld_ctx.source == 0)
    return id <= 3 ? load_from_partition(id, offset, size) : -1;
  return load_from_card(id, offset, size);
}

// Call this after ucld_init, which clears the context and with it any drive chosen earlier. The
// drive is stored before the flag is raised so that the woken task reads the new value.
void ucld_set_source(uint32_t drive)
{
  ucld_ctx.source = drive;
  if (ucld_ctx.flag > 0)
    (void)set_flg(ucld_ctx.flag, UCLD_FLG_CARD);
}

// The slot number serves directly as the drive index. The accepted slots are all nonzero, so a
// card event cannot select the partition, which is source 0.
void ucld_card_event_cb(int slot, int event)
{
  if (event == 1 && (slot == 2 || slot == 3 || slot == 8 || slot == 9 || slot == 11))
    ucld_set_source(uint32_t(slot));
}

int ucld_init(void)
{
  memset(&ucld_ctx, 0, sizeof ucld_ctx);
  // Several tasks may wait at once. Without TA_CLR a bit stays set after a wake-up, so a later
  // waiter for a finished stage returns immediately.
  T_CFLG c = {TA_WMUL, 0};
  ER_ID f = acre_flg(&c);
  if (f <= 0) {
    printk("ucld_init() - cannot create the flag");
    return -1;
  }
  ucld_ctx.flag = int16_t(f);
  ucld_register_flag(f);
  if (get_align_buf(&ucld_ctx.stack, &ucld_ctx.stack_raw, STACK_SIZE, 32, 1) != 0) {
    printk("ucld_init() - get_align_buf failed!");
    return -1;
  }
  if (fwpart_check_ptb_entry(FLPART_DSP) < 0 || boot_option_has("ucode", "disable")) {
    ucld_ctx.external = 1;
    scardmgr_register_hotplug(ucld_card_event_cb);
    printk("ucode load from card or JTAG");
  }
  // The stage waits may start as soon as the task exists, also before it
  // first runs.
  ucld_ctx.status |= UCLD_ST_ALIVE | UCLD_ST_WAIT1 | UCLD_ST_WAIT2 | UCLD_ST_WAIT3;
  // TA_ACT makes the task ready on creation, so it may run before acre_tsk returns. The flag, the
  // stack, external and the status must all be set by now.
  T_CTSK t = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(ucld_task), 10, STACK_SIZE, ucld_ctx.stack};
  ER_ID id = acre_tsk(&t);
  if (id <= 0) {
    printk("ucld_init() - cannot create task UCLD (%d)", int(id));
    // Without this, stage waits would sit out their time-out for a task that does not exist.
    ucld_ctx.status &= ~UCLD_ST_ALIVE;
    return -1;
  }
  ucld_ctx.task_id = int16_t(id);
  task_set_name(id, "UCLD");
  return 0;
}

ID ucld_flag_id(void) { return ucld_ctx.flag; }

// Returns the stage's status bit when it is done, 0 while the task is still working, and -1 when
// it failed or is gone. Despite its name it ends the task only in the failed case.
int ucld_delete_task(uint32_t stage)
{
  uint32_t bit = done_bit(stage);
  if (ucld_ctx.status & bit)
    return int(bit);
  bool alive = ucld_ctx.status & UCLD_ST_ALIVE;
  if (alive && !(ucld_ctx.status & UCLD_ST_FAILED))
    return 0;
  if (alive)
    end_task();
  return -1;
}

// Returns 0 when the stage is done, -1 on failure or when the stage was already waited for, -2 on
// time-out. On success the task may have been ended and its stack freed.
int wait_load_ucode_done(uint32_t stage)
{
  printk("wait_load_ucode_done(%d)", int(stage));
  int r = ucld_delete_task(stage);
  if (r == -1)
    return -1;
  if (r == 0) {
    uint32_t wait_bit = stage == 1 ? UCLD_ST_WAIT1 : stage == 2 ? UCLD_ST_WAIT2 : UCLD_ST_WAIT3;
    FLGPTN flg = stage == 1 ? UCLD_FLG_UCODE : stage == 2 ? UCLD_FLG_STAGE2 : UCLD_FLG_STAGE3;
    // Each stage can be waited for once: the bit is taken before blocking, and after a time-out
    // another call gets -1 unless the stage has completed by then.
    if (!(ucld_ctx.status & wait_bit))
      return -1;
    ucld_ctx.status &= ~wait_bit;
    FLGPTN got = 0;
    if (twai_flg(ucld_ctx.flag, flg, TWF_ANDW, &got, 5000) != E_OK)
      return -2;
    if (!(got & flg))
      return -3;
    // A failing task raises the same flag bit, so being woken does not yet mean success.
    if (ucld_ctx.status & UCLD_ST_FAILED) {
      (void)ucld_delete_task(stage);
      return -1;
    }
    // The task raises the flag before it writes LOADED, so the waiter may run first and sets the
    // bit itself.
    ucld_ctx.status |= done_bit(stage);
  }
  if ((ucld_ctx.status & UCLD_ST_LOADED) && (ucld_ctx.status & UCLD_ST_ALIVE))
    end_task();
  return 0;
}

int ucld_set_priority(PRI pri)
{
  if (chg_pri(ucld_ctx.task_id, pri) != E_OK) {
    printk("chgnge UCLD pri ERR");
    return -1;
  }
  return 0;
}

int ucld_set_stage_done(uint32_t stage_bit)
{
  FLGPTN flg = 0;
  switch (stage_bit) {
  case UCLD_ST_LOADED: flg = UCLD_FLG_UCODE; break;
  case UCLD_ST_STAGE2: flg = UCLD_FLG_STAGE2; break;
  case UCLD_ST_STAGE3: flg = UCLD_FLG_STAGE3; break;
  default: printk("UCLD: ERR unknown stage 0x%x", unsigned(stage_bit)); return -1;
  }
  // The status is set before the flag so that a woken waiter finds the stage done.
  ucld_ctx.status |= stage_bit;
  if (ucld_ctx.flag > 0)
    (void)set_flg(ucld_ctx.flag, flg);
  return 0;
}

// Needs the table entries the task reads from the partition. Before that, or with a card as
// source, their sizes are 0 and the load fails.
int ucld_load_to(uint32_t id, uint32_t addr)
{
  if (id > 2) {
    printk("UCLD: ERR ucode id %d has no partition entry", int(id));
    return -1;
  }
  return load_from_partition(id, 0, 0, addr);
}

int ucld_release_task(void)
{
  if (!(ucld_ctx.status & UCLD_ST_LOADED) || !(ucld_ctx.status & UCLD_ST_ALIVE))
    return -1;
  end_task();
  return 0;
}

// Unlike wait_load_ucode_done this takes no wait bit and never ends the task, so it can be called
// repeatedly and from several tasks.
int ucld_poll_ucode_ready(void)
{
  if (ucld_ctx.status & UCLD_ST_LOADED)
    return 0;
  FLGPTN got = 0;
  if (ucld_ctx.flag <= 0 || twai_flg(ucld_ctx.flag, UCLD_FLG_UCODE, TWF_ORW, &got, 5000) != E_OK) {
    printk("UCLD:ERR poll ucode ready time out");
    return -1;
  }
  return ucld_ctx.status & UCLD_ST_FAILED ? -1 : 0;
}
