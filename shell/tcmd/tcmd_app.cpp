// "t app": drives the application from the console: key and HMI events,
// scripted batches of them, waits, the memory pools, the VDSP monitor, a
// display layer's colour conversion, the print level and the adjustment
// hooks this firmware does not provide.
#include "shell/tcmd/tcmd_app.h"

#include <stdlib.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_mon.h"
#include "mw/display/display.h"
#include "mw/mw.h"
#include "mw/start/mw_start.h"
#include "peripheral/hmi.h"
#include "platform/kernel/itron.h"
#include "shell/tcmd/test_cmd.h"

namespace {

constexpr uint32_t RECORD_PAUSE_MS = 100;

uint32_t num(const char *s) { return uint32_t(strtoul(s ? s : "0", nullptr, 0)); }

int32_t snum(const char *s) { return int32_t(strtol(s ? s : "0", nullptr, 0)); }

int batch(vexsh_job_t *job, const char *name)
{
  ff_stat_t st = {};
  int rc = ff_fstat(name, &st);
  if (rc != 0) {
    int cls = 0, code = 0;
    ff_get_last_error(&cls, &code);
    vexsh_printf(job, "Fatal error! %s does not exist (%d)\n", name, code);
    return -1;
  }
  uint32_t size = st.size_lo;
  if (size == 0)
    size = 1;
  VP text = nullptr;
  if (pget_mpl(1, size, &text) != E_OK || !text)
    return -1;
  char *t = static_cast<char *>(text);
  ff_file_t *f = ff_fopen(name, "r");
  uint32_t got = f ? ff_fread(t, 1, size, f) : 0;
  if (f)
    (void)ff_fclose(f);
  if (got != st.size_lo) {
    int cls = 0, code = 0;
    ff_get_last_error(&cls, &code);
    vexsh_printf(job, "fread failed (%d)\n", code);
  }
  t[size - 1] = 0;  // ends the text (a final line end is dropped)
  int lines = tapp_batch_count(t);
  vexsh_printf(job, "batch %s has %d lines\n", name, lines);
  VP recs = nullptr;
  if (pget_mpl(1, uint32_t(lines + 1) * sizeof(tapp_rec_t), &recs) != E_OK || !recs) {
    (void)rel_mpl(1, text);
    return -1;
  }
  int n = tapp_batch_parse(t, static_cast<tapp_rec_t *>(recs), lines + 1);
  vexsh_printf(job, "batch %s is starting\n", name);
  (void)tapp_batch_run(static_cast<tapp_rec_t *>(recs), n);
  vexsh_printf(job, "batch %s completed\n", name);
  (void)rel_mpl(1, recs);
  (void)rel_mpl(1, text);
  return 0;
}

void mempool()
{
  printk("---===== MEMORY POOL STATISTICS =====---");
  T_RMPL r = {};
  if (ref_mpl(1, &r) != E_OK)
    printk("ref_mpl(HEAP) failed");
  printk("HEAP: total_remain = %d bytes, max_free_block = %d bytes, fragment = %d bytes", int(r.fmplsz),
         int(r.fblksz), int(r.fmplsz - r.fblksz));
  r = {};
  if (ref_mpl(2, &r) != E_OK)
    printk("ref_mpl(NON_HEAP) failed");
  printk("NON-HEAP: total_remain = %d bytes, max_free_block = %d bytes, fragment = %d bytes", int(r.fmplsz),
         int(r.fblksz), int(r.fmplsz - r.fblksz));
  printk("IAV: max_free_block = %d bytes", int(iav_buf_get_free_size()));
}

void vdspmon(const char *word)
{
  int32_t id = int32_t(mw_monitor_ids.id[MW_MON_VDSP]);
  int32_t pair[2] = {int32_t(MW_MON_VDSP_FORCE), 0};
  if (strcmp(word, "on") == 0) {
    pair[1] = 1;
    (void)mw_monitor_cmd(MW_MON_STOP, id, 0);
    (void)mw_monitor_cmd(MW_MON_SET, id, int32_t(uintptr_t(pair)));
    (void)mw_monitor_cmd(MW_MON_START, id, 0);
  } else if (strcmp(word, "off") == 0) {
    (void)mw_monitor_cmd(MW_MON_STOP, id, 0);
    (void)mw_monitor_cmd(MW_MON_SET, id, int32_t(uintptr_t(pair)));
  }
}

}  // namespace

int tapp_batch_run(const tapp_rec_t *recs, int n)
{
  int loop_at = -1;
  int32_t counter = 0;
  for (int i = 0; i < n; i++) {
    const tapp_rec_t &r = recs[i];
    switch (r.type) {
    case TAPP_SLEEP: (void)dly_tsk(RELTIM(r.v1)); break;
    case TAPP_KEY: button_post(r.v1, r.v2); break;
    case TAPP_HMI: (void)hmi_post_event(r.v1); break;
    case TAPP_LOOP:
      if (counter > 0)
        printk("t app didn't support nest loop");
      counter = int32_t(r.v1);
      loop_at = i;
      break;
    case TAPP_END:
      if (--counter > 0 && loop_at >= 0)
        i = loop_at;
      break;
    default: break;
    }
    (void)dly_tsk(RECORD_PAUSE_MS);
  }
  return 0;
}

extern "C" int tapp_cmd(vexsh_job_t *job, int argc, char **argv)
{
  if (argc <= 1) {
    vexsh_printf(job, "t app command parameters\n");
    return 0;
  }
  const char *sub = argv[1];
  const char *a2 = argc > 2 ? argv[2] : nullptr, *a3 = argc > 3 ? argv[3] : nullptr;
  if (strcmp(sub, "sleep") == 0) {
    (void)dly_tsk(RELTIM(num(a2)));
  } else if (strcmp(sub, "key") == 0) {
    button_post(uint32_t(snum(a2)), uint32_t(snum(a3)));
  } else if (strcmp(sub, "hmi") == 0) {
    (void)hmi_post_event(num(a2));
  } else if (strcmp(sub, "batch") == 0) {
    return a2 ? batch(job, a2) : -1;
  } else if (strcmp(sub, "mempool") == 0) {
    mempool();
  } else if (strcmp(sub, "vdspmon") == 0) {
    if (a2)
      vdspmon(a2);
  } else if (strcmp(sub, "csc") == 0) {
    uint32_t ch = num(a2), from = num(a3), to = num(argc > 4 ? argv[4] : nullptr);
    printk("======> csc ch:%d f_cs:%d t_cs:%d", int(ch), int(from), int(to));
    (void)d1_set_layer_param(ch, to + from * 65536u);
  } else if (strcmp(sub, "ptk_lv") == 0) {
    uint32_t lv = num(a2);
    if (lv <= 4)
      (void)printk_set_level(int(lv));
    else
      printk(" Don't have this level!");
  } else if (strcmp(sub, "nvd") == 0) {
    static constexpr const char *HOOKS[] = {"rd", "wr", "run", "reload", "save", "dump"};
    for (const char *h : HOOKS)
      if (a2 && strcmp(a2, h) == 0)
        vexsh_printf(job, "The FW didn't contain app_adj_%s implementation.\n", h);
    return 0;
  }
  return 0;
}
