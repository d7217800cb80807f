// Start-up of the audio pipeline: queues, memory, locks, contexts,
// parameter records and the five audio tasks.
#include <string.h>

#include <initializer_list>

#include "audio/adec.h"
#include "audio/aenc.h"
#include "audio/ain.h"
#include "audio/aout.h"
#include "audio/aout_beep.h"
#include "audio/apre.h"
#include "audio/audio.h"
#include "audio/audio_fsm.h"
#include "audio/audio_hw.h"
#include "audio/audio_mem.h"
#include "audio/audio_msg.h"
#include "audio/audio_params.h"
#include "audio/audio_rec.h"
#include "audio/extaud.h"
#include "comsvc/print/printk.h"

namespace {

// Brings up the audio pipeline in one pass. audio_init clears the shared records, prepares 48000
// Hz and starts the I2S, then creates queues, heaps, locks and contexts ahead of the tasks, which
// are active from their creation. The five tasks share one entry function and are told apart by
// the module number, which also indexes their stacks and their records in audio_modules. Clock
// messages reach the tasks through a routing function installed near the end. A missing module
// queue or task aborts the start.
struct task_block {
  alignas(8) uint8_t stack[AUDIO_TASK_STACK];
};
task_block task_blocks[AUD_MODULES];

constexpr const char *task_names[AUD_MODULES] = {"audio_decode_task", "audio_encode_task",
                                                 "audio_input_process_task", "audio_output_process_task",
                                                 "external_audio_codec_task"};

// Identifiers are kept as int16_t, with -1 for a failed creation. The null area leaves the queue's
// storage to the kernel.
int16_t make_dtq(uint32_t n)
{
  T_CDTQ c = {TA_TFIFO, n, nullptr};
  ER_ID id = acre_dtq(&c);
  return static_cast<int16_t>(id > 0 ? id : -1);
}

int16_t make_mtx()
{
  T_CMTX c = {TA_TFIFO, 0};
  ER_ID id = acre_mtx(&c);
  return static_cast<int16_t>(id > 0 ? id : -1);
}

void task_entry(VP_INT m) { audio_task_loop(static_cast<int>(m)); }

void audio_status_hook(uint8_t) {}

// The clock objects' messages onto the interrupt-context senders: object 0
// ticks ADEC and watches the output ring for AOUT, 1 ticks AENC and watches
// the input ring for AIN, 2 and 3 tick AIN and AOUT, 4 reports the beep's
// end to AOUT, 5 ticks and watches for EXTAUD.
void audio_clk_route(int obj, uint32_t code, uint32_t param1)
{
  const uint16_t c = static_cast<uint16_t>(code);
  // The queue is looked up for each message, so routing follows the module table and needs no copy
  // of the identifiers.
  auto q = [](int m) { return static_cast<ID>(audio_modules[m].queue); };
  const bool tick = c == AUD_MSG_TICK;
  switch (obj) {
  case 0:
    if (tick)
      (void)adec_isend_tick(q(AUD_ADEC), 0, c, param1, 0);
    else
      (void)aout_isend_msg(q(AUD_AOUT), 0, c, param1, 0);
    break;
  case 1:
    if (tick)
      (void)aenc_isend_tick(q(AUD_AENC), 0, c, param1, 0);
    else
      (void)ain_isend_msg(q(AUD_AIN), 0, c, param1, 0);
    break;
  case 2: (void)audio_isend_tick(q(AUD_AIN), 0, c, param1, 0); break;
  case 3: (void)audio_isend_tick(q(AUD_AOUT), 0, c, param1, 0); break;
  case 4: (void)aout_isend_msg(q(AUD_AOUT), 0, c, param1, 0); break;
  case 5: (void)extaud_isend_msg(q(AUD_EXTAUD), 0, c, param1, 0); break;
  default: break;
  }
}

}  // namespace

int audio_queues_create(void)
{
  const int order[AUD_MODULES] = {AUD_EXTAUD, AUD_ADEC, AUD_AENC, AUD_AIN, AUD_AOUT};
  for (int m : order)
    audio_modules[m].queue = make_dtq(AUDIO_QUEUE_DEPTH);
  // One handover pair serves decoding and one encoding. audio_tasks_create copies these
  // identifiers into the module records, so they have to exist before it runs.
  audio_dec_q2 = make_dtq(AUDIO_HANDOVER_DEPTH);
  audio_enc_q2 = make_dtq(AUDIO_HANDOVER_DEPTH);
  audio_dec_q1 = make_dtq(AUDIO_HANDOVER_DEPTH);
  audio_enc_q1 = make_dtq(AUDIO_HANDOVER_DEPTH);
  for (int m = 0; m < AUD_MODULES; m++)
    if (audio_modules[m].queue < 0)
      return -1;
  return 0;
}

int audio_locks_create(void)
{
  for (auto &m : audio_modules)
    m.mutex = make_mtx();
  audio_sys.sys_mutex = make_mtx();
  // The flag starts with bits 0 and 1 set, so a wait for either passes until someone clears it.
  // Several tasks may wait on it at once.
  T_CFLG f = {TA_WMUL, 3};
  ER_ID flg = acre_flg(&f);
  audio_sys.beep_flag = static_cast<int16_t>(flg > 0 ? flg : -1);
  if (flg <= 0)
    printk("BEEP FLAG Error");
  // One unit out of a maximum of one makes this a binary semaphore that is free at the start;
  // waiters queue by priority.
  T_CSEM s = {TA_TPRI, 1, 1};
  ER_ID sem = acre_sem(&s);
  audio_sys.audio_sem = static_cast<int16_t>(sem > 0 ? sem : -1);
  if (sem <= 0)
    printk("AUDIO WAND Error");
  return 0;
}

void audio_ctx_reset_all(void)
{
  aenc_reset_ctx();
  ain_reset_ctx();
  extaud_reset_ctx();
  int16_t sys_mutex = audio_sys.sys_mutex;
  audio_sys.enc_type = 0;
  audio_sys.enc_alloc_type = 0xff;
  audio_sys.dec_mute = audio_sys.enc_mute = 0;
  audio_sys.err_adec = audio_sys.err_aenc = audio_sys.err_ain = audio_sys.err_aout = 0;
  audio_sys.err_mem = audio_sys.err_extaud = 0;
  audio_sys.dec_eos = 0;
  audio_sys.aout_enable = 1;
  audio_sys.frame_mult = 1;
  // Agrees with the 48000 Hz that audio_init has prepared by now: 48000 / 48000 = 1.
  audio_sys.drift_factor = 1;
  audio_sys.sys_mutex = sys_mutex;
}

int audio_tasks_create(void)
{
  for (int m = 0; m < AUD_MODULES; m++) {
    memset(&task_blocks[m], 0, sizeof task_blocks[m]);
    // TA_ACT makes the task ready within the create call and hands it the module number as its
    // argument, so the stack must be cleared before this and not after.
    T_CTSK c = {TA_ACT,         static_cast<VP_INT>(m), reinterpret_cast<FP>(task_entry),
                AUDIO_TASK_PRI, AUDIO_TASK_STACK,       task_blocks[m].stack};
    ER_ID id = acre_tsk(&c);
    if (id <= 0) {
      printk("ERR: audio task %s cannot be created (%d)", task_names[m], int(id));
      return -1;
    }
    task_set_name(id, task_names[m]);
    audio_module_t &r = audio_modules[m];
    r.task = static_cast<int16_t>(id);
    r.flow_pool = -1;
    bool dec = m == AUD_ADEC || m == AUD_AOUT;
    bool ext = m == AUD_EXTAUD;
    // Decoder and output share the decode pair, encoder and input the encode pair. The external
    // codec task has no handover queues or record pool and gets -1.
    r.q1 = ext ? -1 : dec ? audio_dec_q1 : audio_enc_q1;
    r.q2 = ext ? -1 : dec ? audio_dec_q2 : audio_enc_q2;
    r.rec_pool = ext ? -1 : dec ? audio_dec_rec_pool : audio_enc_rec_pool;
  }
  return 0;
}

int audio_init(void)
{
  memset(&audio_sys, 0, sizeof audio_sys);
  // Filling with 0xff makes the signed identifiers read as -1, the same value a failed creation
  // leaves, so an object not yet created cannot pass for identifier 0.
  memset(audio_modules, 0xff, sizeof audio_modules);
  audio_msg_forget();
  audio_mem_forget();
  i2s_cfg_hook();
  if (adda_lock_create() != 0)
    printk("ERR: audio codec lock cannot be created");
  audio_set_port_mode(2);
  // Only fills the rate variables and the I2S record, with family 0 and factor 1; i2s_start then
  // programs them, so the order matters.
  audio_set_rate_both(48000);
  i2s_start();
  if (audio_queues_create() != 0) {
    printk("ERR: audio queues cannot be created");
    return -1;
  }
  (void)audio_heaps_create();
  (void)audio_locks_create();
  audio_ctx_reset_all();
  aout_ctx_init();
  memset(&adec_ctx, 0, sizeof adec_ctx);
  adec_ctx.start_point = -1;
  // The encoder binds five columns and leaves out 3 and 4; the decoder loop below binds all of 0
  // to 6.
  for (uint32_t c : {0u, 1u, 2u, 5u, 6u})
    aenc_bind_params(c);
  for (uint32_t c = 0; c < 7; c++)
    adec_bind_params(c);
  if (audio_tasks_create() != 0)
    return -1;
  audio_set_volume(64);
  aout_set_target_volume(64);
  apre_init();
  apre_ctx_init_b();
  // This board's codec has no status byte to give: the hook sees 0.
  adda_read_status();
  audio_status_hook(0);
  // Installed before the clock objects are created, so that their first message already finds a
  // route, and after the queues it sends to.
  audio_clk_set_sender(audio_clk_route);
  if (audio_clk_init() != 0)
    printk("Create audio clock objects fail!");
  (void)audio_dma_callbacks_install();
  beep_src_init();
  adda_set_output_path(0xf);
  adda_reserved_mode(2);
  adda_final_setup();
  adda_dac_on();
  printk("audio tasks init done");
  return 0;
}
