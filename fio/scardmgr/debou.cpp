// The debounce task "debou_task": an insertion reaches the storage task once
// the last one is at least the threshold old (an alarm waits for the rest
// otherwise); a removal reaches it at once, and an alarm looks at the
// card-detect line again a little later in case it was only a bounce.
#include "fio/scardmgr/debou.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/scardmgr/sd_link.h"
#include "fio/scardmgr/stk.h"
#include "fio/slot/slot.h"

namespace {

// Turns raw card-detect events into steady insert and eject messages for the storage task. Senders
// pack drive and event into one word and queue it; the task finds the drive's record and runs the
// insert or eject step. Each live record has two one-shot alarms for what cannot be settled at
// once, and with debouncing on, each kind of event cancels the other's alarm. debou_init comes
// first, as it clears the shared state and creates the queue, alarms and task.
struct debou_dev {
  char name[16];  // "SD1", "SDIO"
  uint32_t kind;  // 0 the SD card slot (drive 3), 7 the SDIO slot (drive 11)
  // Stays zero until setup_dev has created both alarms, which is how active_dev_of tells a live
  // record from an empty one.
  uint16_t insert_alm;
  uint16_t eject_alm;
  uint32_t threshold;    // ms
  uint32_t eject_ms;     // ms until the removal is checked again
  uint32_t last_insert;  // ms
  uint32_t interval;     // ms between the last two insertions
  uint8_t mesg;
  uint8_t enabled;  // debouncing on
};

struct debou_record {
  alignas(8) uint8_t stack[DEBOU_TASK_STKSZ];
  ID queue;
  ID task;
  int running;
  debou_dev dev[DEBOU_RECORDS];
};

debou_record db;

constexpr int REC_SD = 0;
constexpr int REC_SDIO = 7;

// Device record of a drive index, or null.
debou_dev *dev_of(int drive)
{
  // Drives 3 and 11 lead to records 0 and 7, the two that debou_init sets up; -1 marks a drive
  // with no record.
  static constexpr int8_t map[SCARDMGR_SLOTS] = {-1, 3, 2, 0, 1, -1, -1, -1, 4, 5, 6, 7};
  if (drive < 0 || drive >= SCARDMGR_SLOTS || map[drive] < 0)
    return nullptr;
  return &db.dev[map[drive]];
}

// Only records with alarms take part.
debou_dev *active_dev_of(int drive)
{
  debou_dev *d = dev_of(drive);
  return d && d->insert_alm ? d : nullptr;
}

int drive_of(const debou_dev *d) { return d->kind == 7 ? SCARDMGR_SLOT_SDIO : SCARDMGR_SLOT_SD; }

uint32_t now_ms()
{
  SYSTIM t{};
  (void)get_tim(&t);
  return t.ltime;
}

bool alarm_runs(ID alm)
{
  T_RALM r{};
  return ref_alm(alm, &r) == E_OK && r.almstat == TALM_STA;
}

void stop_alarm(ID alm, bool from_int)
{
  if (alarm_runs(alm))
    (void)(from_int ? istp_alm(alm) : stp_alm(alm));
}

void sig_insert(debou_dev *d, bool from_alarm)
{
  if (d->mesg) {
    printk(from_alarm ? "%s -- debou alarm sig_insert: %u" : "%s -- debou immediate sig_insert: %u", d->name,
           unsigned(now_ms()));
    printk("%s -- interval of last two insert events: %u", d->name, unsigned(d->interval));
  }
  // Alarm handlers run outside task context, so they take the interrupt form of the send.
  if (from_alarm)
    stk_isend(drive_of(d), STK_CODE_INSERT);
  else
    stk_send(drive_of(d), STK_CODE_INSERT);
}

void insert_alarm(VP_INT exinf) { sig_insert(reinterpret_cast<debou_dev *>(exinf), true); }

void eject_alarm(VP_INT exinf)
{
  auto *d = reinterpret_cast<debou_dev *>(exinf);
  // Runs eject_ms after a removal: if the line shows a card again, the removal was a bounce, and
  // an insert follows the eject already sent.
  if (!scm_sd_card_present(drive_of(d)))
    return;
  if (d->mesg)
    printk("%s -- false eject: %u", d->name, unsigned(now_ms()));
  sig_insert(d, true);
}

void on_insert(debou_dev *d)
{
  uint32_t now = now_ms();
  if (d->mesg)
    printk("%s -- debou insert: %u", d->name, unsigned(now));
  uint32_t elapsed = now - d->last_insert;  // right across a wrap of the low word
  d->interval = elapsed;
  d->last_insert = now;
  // The wait runs from the previous insertion, reported or not. With a threshold of 1500,
  // insertions at 10000 and 10600 give 600, so the second is held for 900 ms and reported at
  // 11500.
  if (!d->enabled || d->threshold <= elapsed)
    sig_insert(d, false);
  else
    (void)sta_alm(d->insert_alm, d->threshold - elapsed);
  // Left running, the eject alarm would find the card present and report this same insertion a
  // second time.
  stop_alarm(d->eject_alm, false);
}

// The removal goes to the storage task of the record's own drive.
void on_eject(debou_dev *d)
{
  if (d->mesg)
    printk("%s -- debou eject: %u", d->name, unsigned(now_ms()));
  if (!d->enabled) {
    stk_send(drive_of(d), STK_CODE_EJECT);
    return;
  }
  // A held insertion must not be reported after the card has gone again.
  stop_alarm(d->insert_alm, false);
  stk_send(drive_of(d), STK_CODE_EJECT);
  stop_alarm(d->eject_alm, false);
  (void)sta_alm(d->eject_alm, d->eject_ms);
}

void debou_task(VP_INT)
{
  while (db.running) {
    VP_INT w = 0;
    ER er = rcv_dtq(db.queue, &w);
    // The pause keeps a lasting queue error from spinning the task and flooding the log.
    if (er != E_OK) {
      printk("ERR: debou_task: rcv_dtq %d", er);
      (void)dly_tsk(10);
      continue;
    }
    debou_dev *d = active_dev_of(int(uint32_t(w) >> 16));
    if (!d)
      continue;
    switch (uint32_t(w) & 0xffff) {
    case DEBOU_EV_INSERT: on_insert(d); break;
    case DEBOU_EV_EJECT: on_eject(d); break;
    default: break;
    }
  }
}

int setup_dev(int rec, const char *name, uint32_t kind)
{
  debou_dev &d = db.dev[rec];
  strncpy(d.name, name, sizeof(d.name) - 1);
  d.kind = kind;
  // Both handlers get the record's address as their argument, so the record must stay in place
  // while the alarms exist.
  T_CALM ia = {TA_HLNG, VP_INT(&d), reinterpret_cast<FP>(insert_alarm)};
  T_CALM ea = {TA_HLNG, VP_INT(&d), reinterpret_cast<FP>(eject_alarm)};
  ER_ID a = acre_alm(&ia), b = acre_alm(&ea);
  if (a <= 0 || b <= 0) {
    printk("ERR: debou_init: cannot create the alarms of %s", name);
    return -1;
  }
  d.insert_alm = uint16_t(a);
  d.eject_alm = uint16_t(b);
  d.threshold = DEBOU_THRESHOLD_MS;
  d.eject_ms = DEBOU_EJECT_MS;
  d.mesg = 0;
  d.enabled = 1;
  return 0;
}

void post(int drive, int event, bool from_int)
{
  // Events that arrive before debou_init has created the queue are dropped.
  if (db.queue <= 0)
    return;
  // An eject of drive 11 packs as 0x000B0002, which debou_task splits again at bit 16.
  VP_INT w = VP_INT((uint32_t(drive) << 16) | uint32_t(event));
  // A forced send does not wait for room: when the queue is full, the oldest message is discarded.
  ER er = from_int ? ifsnd_dtq(db.queue, w) : fsnd_dtq(db.queue, w);
  if (er != E_OK)
    printk("ERR: debou: fsnd_dtq %d", er);
}

}  // namespace

extern "C" {

int debou_init(void)
{
  printk("Initialize debou task");
  memset(&db, 0, sizeof(db));
  T_CDTQ cq = {TA_TFIFO, DEBOU_QUEUE_LEN, nullptr};
  ER_ID q = acre_dtq(&cq);
  if (q <= 0) {
    printk("ERR: debou_init: cannot create the queue (%d)", q);
    return -1;
  }
  db.queue = q;
  if (setup_dev(REC_SD, "SD1", 0) != 0 || setup_dev(REC_SDIO, "SDIO", 7) != 0)
    return -1;
  // Set before the task is created: TA_ACT makes it ready at once, and it would leave its loop on
  // finding zero here.
  db.running = 1;
  T_CTSK ct = {TA_HLNG | TA_ACT, 0,       reinterpret_cast<FP>(debou_task), DEBOU_TASK_PRI,
               DEBOU_TASK_STKSZ, db.stack};
  ER_ID t = acre_tsk(&ct);
  if (t <= 0) {
    db.running = 0;
    printk("ERR: debou_init: cannot create debou_task (%d)", t);
    return -1;
  }
  db.task = t;
  task_set_name(t, "debou_task");
  return 0;
}

ID debou_task_id(void) { return db.task; }

void debou_post_event(uint32_t event, int from_isr)
{
  post(int(event >> 16), int(event & 0xffff), from_isr != 0);
}

void debou_isig_sd_insert(void) { post(SCARDMGR_SLOT_SD, DEBOU_EV_INSERT, true); }
void debou_isig_sd_eject(void) { post(SCARDMGR_SLOT_SD, DEBOU_EV_EJECT, true); }
void debou_isig_sdio_insert(void) { post(SCARDMGR_SLOT_SDIO, DEBOU_EV_INSERT, true); }
void debou_isig_sdio_eject(void) { post(SCARDMGR_SLOT_SDIO, DEBOU_EV_EJECT, true); }
void debou_sig_sdio_insert(void) { post(SCARDMGR_SLOT_SDIO, DEBOU_EV_INSERT, false); }
void debou_sig_sdio_eject(void) { post(SCARDMGR_SLOT_SDIO, DEBOU_EV_EJECT, false); }

void debou_set_enable(int drive, int on)
{
  if (debou_dev *d = dev_of(drive))
    d->enabled = on ? 1 : 0;
}

void debou_set_mesg(int drive, int on)
{
  if (debou_dev *d = dev_of(drive))
    d->mesg = on ? 1 : 0;
}

// Takes effect at the next insertion; an alarm already started keeps its delay. With 0, insertions
// are reported at once.
void debou_set_threshold(int drive, uint32_t ms)
{
  if (debou_dev *d = dev_of(drive))
    d->threshold = ms;
}

void debou_set_eject_alarm(int drive, uint32_t ms)
{
  if (debou_dev *d = dev_of(drive))
    d->eject_ms = ms;
}

}  // extern "C"
