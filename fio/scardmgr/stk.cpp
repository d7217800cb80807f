// The storage task "stktask_func": takes (drive << 16) | code words, brings
// the drive's medium up or down as its real state now is, and tells the
// card manager.
#include "fio/scardmgr/stk.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "fio/nand/nand.h"
#include "fio/nftl/nftl.h"
#include "fio/nvd/nvd.h"
#include "fio/prf/prf_server.h"
#include "fio/romfs/romfs.h"
#include "fio/scardmgr/scardmgr.h"
#include "fio/scardmgr/sd_link.h"
#include "fio/slot/slot.h"

namespace {

// Card set-up of an arriving card: attempts, and the transfer time-outs
// while it runs and afterwards.
constexpr int SD_INIT_RETRIES = 20;

// Serialises all media changes in one task. Senders in task or interrupt context queue a word
// naming a drive; the task picks the handler for that drive, which looks up the medium's present
// state, brings the layers up or down and ends by posting an event to the card manager. On arrival
// the order is driver set-up, mount, change of directory, then the event, so listeners hear of a
// medium only after that work is done or has failed. Since one task does everything, a long step
// such as formatting delays the other drives' messages.
struct stk_record {
  alignas(8) uint8_t stack[STK_TASK_STKSZ];
  ID queue;
  int running;
  ID task;
  int8_t sd_state[SCARDMGR_SLOTS];  // card-detect state last seen (SD slots)
};

stk_record stk;

// from_int must match the caller's context, because the kernel has separate calls for tasks and
// interrupts. Before stk_init has made the queue, messages are dropped silently.
void send(int drive, int code, bool from_int)
{
  if (stk.queue <= 0)
    return;
  VP_INT w = VP_INT(STK_MSG(drive, code));
  ER er = from_int ? ifsnd_dtq(stk.queue, w) : fsnd_dtq(stk.queue, w);
  if (er != E_OK)
    printk("ERR: stk: fsnd_dtq %d", er);
}

// ff_chdir to the drive's root in the calling task's path form.
int chdir_drive(char letter)
{
  // The path must be in the character width the file API currently expects, so the same "d:" is
  // built from 16-bit units or from bytes.
  if (ff_get_code_mode() == FF_CODE_UTF16) {
    const uint16_t p[] = {uint16_t(letter), ':', 0};
    return ff_chdir(p);
  }
  const char p[] = {letter, ':', 0};
  return ff_chdir(p);
}

int req_chdir(char letter)
{
  const char p[] = {letter, ':', 0};
  return prf_req_chdir(p);
}

void nand_changed()
{
  nand_dev_t *dev = nand_get_dev();
  if (!dev)
    return;
  // Tested before anything else: with a failed layout the partition is neither started nor torn
  // down, and only the layout event goes out.
  if (dev->layout_failed) {
    scardmgr_post_event(SCARDMGR_SLOT_NAND, SCARDMGR_EV_NAND_LAYOUT);
    return;
  }
  if (!dev->found) {
    (void)flprf2_media_eject();
    if (nftl_api_deinit(NFTL_PART_STG) != 0)
      printk("nftl deinit stg partition fail");
    ff_drop_drive_files(SCARDMGR_SLOT_NAND);
    scardmgr_post_event(SCARDMGR_SLOT_NAND, SCARDMGR_EV_EJECT);
    return;
  }
  if (nftl_api_init(NFTL_PART_STG, 1) != 0) {
    printk("nftl init stg partition fail");
    scardmgr_post_event(SCARDMGR_SLOT_NAND, SCARDMGR_EV_INSERT);
    return;
  }
  (void)flprf2_media_insert();
  // The library needs the volume mounted before any request reaches it.
  if (dev->part_type > 0)
    (void)scardmgr_mount(SCARDMGR_SLOT_NAND);
  (void)req_chdir('a');
  // Type 0 stands for an unformatted drive. It is set to -1 before the format starts, and the
  // message is printed only when the format succeeded. A negative type skips both branches and is
  // still announced.
  if (dev->part_type == 0) {
    dev->part_type = -1;
    if (ff_format('a', "ll1") == 0)
      printk("A drive is not formatted: format a");
  } else if (dev->part_type > 0) {
    if (chdir_drive('a') != 0)
      dev->part_type = -3;
  }
  scardmgr_post_event(SCARDMGR_SLOT_NAND, SCARDMGR_EV_INSERT);
}

void sd_changed(int drive)
{
  int present = scm_sd_card_present(drive) ? 1 : 0;
  // Insert and eject messages may repeat, so only a change of the card-detect state is acted on.
  // The configured sector-media slot is exempt, because sm_dev_init posts a message for a card it
  // has already brought up itself.
  if (present == stk.sd_state[drive] && drive != scardmgr_get_cur_slot())
    return;  // nothing changed since the last message
  // Stored before the set-up is tried: if that fails, further messages with the card still in
  // place are ignored, and the next attempt comes after the card's absence has been seen.
  stk.sd_state[drive] = int8_t(present);
  char letter = drive == SCARDMGR_SLOT_SD ? 'd' : 'l';
  if (!present) {
    // The card record is cleared before the block driver is told, and the event comes last, when
    // the open files are already dropped.
    scm_sd_reset_card(drive);
    scm_sd_media_changed(drive);
    ff_drop_drive_files(drive);
    scardmgr_post_event(drive, SCARDMGR_EV_EJECT);
    return;
  }
  if (scm_sd_bring_up(drive, SD_INIT_RETRIES) != 0) {
    printk(drive == SCARDMGR_SLOT_SD ? "sdmmc_init_card - SD_CARD fail" : "sdmmc_init_card - SDIO_CARD fail");
    // The failure is kept as type -2 and the card is still announced as inserted, so listeners can
    // tell a bad card from an empty slot.
    scm_sd_set_fs_type(drive, -2);
    scardmgr_post_event(drive, SCARDMGR_EV_INSERT);
    return;
  }
  scm_sd_media_changed(drive);
  // The library needs the volume mounted before any request reaches it.
  if (scm_sd_fs_type(drive) > 0)
    (void)scardmgr_mount(drive);
  (void)req_chdir(letter);
  // A card that has a partition type but whose root cannot be entered is marked -3, unusable.
  if (scm_sd_fs_type(drive) > 0 && chdir_drive(letter) != 0)
    scm_sd_set_fs_type(drive, -3);
  scardmgr_post_event(drive, SCARDMGR_EV_INSERT);
}

void romfs_changed()
{
  if (!romfs_is_init()) {
    scardmgr_post_event(SCARDMGR_SLOT_ROMFS, SCARDMGR_EV_EJECT);
    return;
  }
  (void)req_chdir('z');
  scardmgr_post_event(SCARDMGR_SLOT_ROMFS, SCARDMGR_EV_INSERT);
}

void stk_task(VP_INT)
{
  while (stk.running) {
    VP_INT w = 0;
    ER er = rcv_dtq(stk.queue, &w);
    if (er != E_OK) {
      printk("ERR: stktask_func: rcv_dtq %d", er);
      (void)dly_tsk(10);
      continue;
    }
    // Only the drive half of the word is used; the code is not looked at. An eject message that is
    // handled while the card is present therefore acts like an insert.
    int drive = int(uint32_t(w) >> 16);
    switch (drive) {
    case SCARDMGR_SLOT_NAND: nand_changed(); break;
    case SCARDMGR_SLOT_SD:
    case SCARDMGR_SLOT_SDIO: sd_changed(drive); break;
    case SCARDMGR_SLOT_ROMFS: romfs_changed(); break;
    default: break;
    }
  }
}

}  // namespace

extern "C" {

int stk_init(void)
{
  printk("Initialize STK task");
  // These locks are made before the task starts, since its handlers call into NFTL at once. A
  // failure is only printed and does not stop the start-up.
  for (int i = 0; i < NFTL_PARTS; i++)
    if (nftl_api_init_lock(i) != 0)
      printk("nftl_api_init_lock(%d) failure", i);
  for (int i = 0; i < NVD_OBJS; i++)
    if (nvd_init_lock(i) != 0)
      printk("nvd_init_lock(%d) failure", i);
  // Zeroes sd_state too, so both SD slots count as empty: a card present at the first message is
  // brought up, while an empty slot causes no eject event.
  memset(&stk, 0, sizeof(stk));
  T_CDTQ cq = {TA_TFIFO, STK_QUEUE_LEN, nullptr};
  ER_ID q = acre_dtq(&cq);
  if (q <= 0) {
    printk("ERR: stk_init: cannot create the queue (%d)", q);
    return -1;
  }
  stk.queue = q;
  stk.running = 1;
  T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(stk_task), STK_TASK_PRI, STK_TASK_STKSZ, stk.stack};
  ER_ID t = acre_tsk(&ct);
  if (t <= 0) {
    stk.running = 0;
    printk("ERR: stk_init: cannot create stktask_func (%d)", t);
    return -1;
  }
  stk.task = t;
  task_set_name(t, "stktask_func");
  return 0;
}

ID stk_task_id(void) { return stk.task; }

void stk_send(int drive, int code) { send(drive, code, false); }
void stk_isend(int drive, int code) { send(drive, code, true); }
// Finds out the context itself, for callers that may run in either; stk_send and stk_isend leave
// that choice to the caller.
void stk_post(int drive) { send(drive, STK_CODE_INSERT, sns_ctx()); }

void stk_sig_nand_insert(void) { send(SCARDMGR_SLOT_NAND, STK_CODE_INSERT, false); }
void stk_sig_nand_eject(void) { send(SCARDMGR_SLOT_NAND, STK_CODE_EJECT, false); }
void stk_isig_nand_insert(void) { send(SCARDMGR_SLOT_NAND, STK_CODE_INSERT, true); }
void stk_isig_nand_eject(void) { send(SCARDMGR_SLOT_NAND, STK_CODE_EJECT, true); }
void stk_sig_sd_insert(void) { send(SCARDMGR_SLOT_SD, STK_CODE_INSERT, false); }
void stk_sig_sd_eject(void) { send(SCARDMGR_SLOT_SD, STK_CODE_EJECT, false); }
void stk_isig_sd_insert(void) { send(SCARDMGR_SLOT_SD, STK_CODE_INSERT, true); }
void stk_isig_sd_eject(void) { send(SCARDMGR_SLOT_SD, STK_CODE_EJECT, true); }
void stk_sig_sdio_insert(void) { send(SCARDMGR_SLOT_SDIO, STK_CODE_INSERT, false); }
void stk_sig_sdio_eject(void) { send(SCARDMGR_SLOT_SDIO, STK_CODE_EJECT, false); }
void stk_isig_sdio_insert(void) { send(SCARDMGR_SLOT_SDIO, STK_CODE_INSERT, true); }
void stk_isig_sdio_eject(void) { send(SCARDMGR_SLOT_SDIO, STK_CODE_EJECT, true); }
void stk_sig_romfs_insert(void) { send(SCARDMGR_SLOT_ROMFS, STK_CODE_INSERT, false); }
void stk_sig_romfs_eject(void) { send(SCARDMGR_SLOT_ROMFS, STK_CODE_EJECT, false); }
void stk_isig_romfs_insert(void) { send(SCARDMGR_SLOT_ROMFS, STK_CODE_INSERT, true); }
void stk_isig_romfs_eject(void) { send(SCARDMGR_SLOT_ROMFS, STK_CODE_EJECT, true); }

}  // extern "C"
