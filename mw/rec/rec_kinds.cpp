// The PC-camera recorder's module: its table, instance record and command
// function. Its state machine and mux flow come with its own recorder's
// work; until then its handlers answer every message as unknown.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/rec/rec.h"
#include "mw/rec/rec_ctx.h"
#include "mw/rec/rec_module.h"

namespace {

// Every state request ends here with -1, by way of the handler slot of PCCAM_SM and pccam_state;
// no_mux does the same for pccam_mux.
int no_state(uint32_t, uint32_t, int32_t) { return -1; }
int no_mux(uint32_t, uint32_t, mmgr_entry *) { return -1; }

const rec_sm_ops_t PCCAM_SM = {rec_sm_init, rec_sm_minus1, rec_sm_minus1, no_state};
const mmgr_ops_t NO_MUX = {rec_mux_init, no_mux};

// Instance records: the common head, then what the command functions use.
struct pccam_inst {
  rec_inst_head_t head;
  uint8_t audio_mode, encoding, rate_record, pad;
  int32_t format;
  uint16_t ext[5];
  uint16_t pad1;
  int32_t stream;
  uint32_t frame_rate;  // 30 after init
  uint16_t trick_num, trick_den;
  uint32_t monitor[6];
  uint8_t reserved[120];
};
// The fields after head take 176 bytes, which leaves 8 for head and any padding. A field added
// above reserved must be taken out of reserved for the sum to hold.
static_assert(sizeof(pccam_inst) == 184, "the PC-camera instance is 184 bytes");

// The entries go by position. The module code gets the record's size but not its type, so inst
// casts what it returns back to pccam_inst.
rec_module_t pccam = {0,
                      0,
                      1,
                      &PCCAM_SM,
                      &NO_MUX,
                      nullptr,
                      sizeof(pccam_inst),
                      "VEXA pccam_recorder has too many instances",
                      "VEXA pccam private_context of recorder has NULL",
                      "STM wait flag failed ErrorCode: %d"};
int kind_init(rec_module_t &m, const char *again, const char *mutex_fail, const char *alloc_fail)
{
  // A second init is refused before anything is allocated, so the records in use and their
  // settings stay as they are.
  if (m.initialized) {
    printk("%s", again);
    return -1;
  }
  // The order counts: when rec_module_begin fails, the || skips rec_module_take and no records are
  // requested.
  if (rec_module_begin(&m, mutex_fail) < 0 || rec_module_take(&m, alloc_fail) < 0)
    return -1;
  return 0;
}

template <typename T>
T *inst(rec_module_t &m, int32_t i)
{
  return reinterpret_cast<T *>(rec_module_inst(&m, i));
}

const uint32_t *words(int32_t arg) { return mw_cmd_ptr<const uint32_t>(arg); }

// ---- PC camera ----

int pccam_init()
{
  if (kind_init(pccam, "mw_pccam_recorder_init: Already initialized",
                "mw_pccam_recorder_init: can't create mutex",
                "mw_pccam_recorder_init: allocate context fail") < 0)
    return -1;
  for (int i = 0; i < pccam.count; i++) {
    pccam_inst *p = inst<pccam_inst>(pccam, i);
    // Defaults go into each record before the module is marked initialized: 30 frames per second
    // and a 1/1 trick ratio.
    p->frame_rate = 30;
    p->trick_num = p->trick_den = 1;
  }
  // Set last, so a failed attempt does not set it here and block a later one.
  pccam.initialized = 1;
  return 0;
}

int pccam_func(mw_cmd_t code, int32_t instance, int32_t arg)
{
  pccam_inst *p = inst<pccam_inst>(pccam, instance);
  // This check comes before the switch, so without a record even an unknown code gives -1, while
  // with one it gives 0.
  if (p == nullptr)
    return -1;
  // arg is a plain number for some codes and a pointer for others; a may be read only in the cases
  // that take a pointer.
  const uint32_t *a = words(arg);
  switch (code) {
  case MW_REC_SET_AUDIO_MODE: p->audio_mode = uint8_t(arg); return 0;
  case MW_REC_GET_STATE: return p->head.state;
  case MW_REC_SET_FILE_FORMAT:
  case MW_REC_SET_STREAM:
    // The first word selects and the second is the value: {3, 7} with MW_REC_SET_STREAM makes
    // stream 7, while {2, 7} or a null pointer changes nothing and still returns 0.
    if (a && (a[0] == 3 || a[0] == 1)) {
      if (code == MW_REC_SET_STREAM)
        p->stream = int32_t(a[1]);
      else
        p->format = int32_t(a[1]);
    }
    return 0;
  case MW_REC_ATTACH_MONITOR:
  case MW_REC_ATTACH_MONITOR + 1:
  case MW_REC_ATTACH_MONITOR + 2:
  case MW_REC_ATTACH_MONITOR + 3:
  case MW_REC_ATTACH_MONITOR + 4:
  // The six consecutive codes index monitor directly: base + 2 fills monitor[2], base + 5 the last
  // entry. MW_REC_GET_FPS_MONITOR reads back the one stored with the base code.
  case MW_REC_ATTACH_MONITOR + 5: p->monitor[code - MW_REC_ATTACH_MONITOR] = uint32_t(arg); return 0;
  case MW_REC_GET_FPS_MONITOR: return int(p->monitor[0]);
  default: return 0;
  }
}

// The table slots of each kind over its module.
#define KIND_SLOTS(m, sm)                                                                \
  int m##_create(int32_t owner) { return rec_module_create(&m, owner); }                 \
  int m##_release(int32_t i) { return rec_module_release(&m, i); }                       \
  int m##_set(int32_t, uint32_t, int32_t) { return -1; }                                 \
  int m##_get(int32_t, uint32_t, int32_t *) { return -1; }                               \
  int m##_mux(uint32_t c, uint32_t p, mmgr_entry *e) { return NO_MUX.handler(c, p, e); } \
  int m##_state(uint32_t c, uint32_t p, int32_t i) { return sm.handler(c, p, i); }       \
  int m##_wait(int32_t i, uint32_t bits) { return rec_module_wait_flag(&m, i, bits); }   \
  int m##_setflag(int32_t i, uint32_t bits) { return rec_module_set_flag(&m, i, bits); }

// Generates every table slot except pccam_init and pccam_func, which are written by hand above.
// The set and get slots refuse with -1; settings go through pccam_func.
KIND_SLOTS(pccam, PCCAM_SM)

}  // namespace

#define KIND_TABLE(m)                                                                                        \
  {                                                                                                          \
    m##_init, m##_create, m##_release, m##_set, m##_get, m##_mux, m##_state, m##_wait, m##_setflag, m##_func \
  }

// The slots are filled by position. The wait and setflag functions have the same signature, so
// swapping them would still compile.
const mw_rec_ops_t rec_pccam_ops = KIND_TABLE(pccam);
