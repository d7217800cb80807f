// "t app": drives the application from the console: key and HMI events,
// scripted batches of them, waits, the memory pools, the VDSP monitor, a
// display layer's colour conversion, the print level and the adjustment
// hooks this firmware does not provide.
#include "shell/tcmd/tcmd_app.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "fio/scardmgr/scardmgr.h"
#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_mon.h"
#include "mw/display/display.h"
#include "mw/mw.h"
#include "mw/mw_stream.h"
#include "mw/start/mw_start.h"
#include "peripheral/hmi.h"
#include "platform/kernel/itron.h"
#include "shell/tcmd/test_cmd.h"

namespace {

// Added after every record, loop and end included, so a scripted sleep of 50 lasts about 150 ms in
// total.
constexpr uint32_t RECORD_PAUSE_MS = 100;

// A missing argument (null) reads as 0. Base 0 lets the prefix choose the radix: "0x10" gives 16,
// "010" gives 8, and a word without digits gives 0.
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
  // An empty file still gets one byte, which then holds the terminator, so the reader sees an
  // empty text and no record is run.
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
  // Counting must come before parsing, because the parser overwrites the line ends with zeros and
  // a later count would stop after the first line.
  int lines = tapp_batch_count(t);
  vexsh_printf(job, "batch %s has %d lines\n", name, lines);
  VP recs = nullptr;
  // The extra record keeps the request above zero bytes when no line counts. The count is also an
  // upper bound for the parser: each word it recognises has at least three characters and none
  // starts with '#', so such a line has been counted.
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
  // The fragment figure is the free space outside the largest block: with 1000 bytes free and a
  // largest block of 600 it shows 400.
  printk("HEAP: total_remain = %d bytes, max_free_block = %d bytes, fragment = %d bytes", int(r.fmplsz),
         int(r.fblksz), int(r.fmplsz - r.fblksz));
  // Cleared so that a failing query does not show the first pool's figures again under the second
  // heading.
  r = {};
  if (ref_mpl(2, &r) != E_OK)
    printk("ref_mpl(NON_HEAP) failed");
  printk("NON-HEAP: total_remain = %d bytes, max_free_block = %d bytes, fragment = %d bytes", int(r.fmplsz),
         int(r.fblksz), int(r.fmplsz - r.fblksz));
  printk("IAV: max_free_block = %d bytes", int(iav_buf_get_free_size()));
}

// Both words stop the monitor before setting its force value. "on" sets 1 and starts it again,
// "off" sets 0 and leaves it stopped; another word changes nothing.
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

// ---- Stream throughput ----------------------------------------------------------------------

constexpr uint32_t THRUPUT_MS = 20000;
// 4 << 20 is 4194304 bytes, which keeps a block size well inside the int32_t that the stream reads
// and writes take.
constexpr uint32_t THRUPUT_BS_MAX = 4u << 20;

// Only the low word of the system time is used. Callers subtract in uint32_t, so an interval stays
// right across a wrap: from 0xffffff00 to 0x100 is 512 ms.
uint32_t now_ms()
{
  SYSTIM t = {};
  (void)get_tim(&t);
  return t.ltime;
}

// Widens byte by byte, which is correct UTF-16 for ASCII text only. At most n - 1 characters are
// copied and the terminator is always written, so n must be at least 1.
void to_wide(const char *s, uint16_t *w, size_t n)
{
  size_t i = 0;
  for (; s[i] && i + 1 < n; i++)
    w[i] = uint8_t(s[i]);
  w[i] = 0;
}

// Returns -1 so that a caller can print the usage and fail in one statement.
int thruput_usage(vexsh_job_t *job, const char *cmd)
{
  vexsh_printf(job,
               "Usage: %s [slot] [bs]\nWhere\n  bs is an option that means block size\n  areas is an option "
               "that means number of areas in all free space\n",
               cmd);
  return -1;
}

// The stream of a type word, or -1; 0 for the USB streams, which are not
// measured.
int32_t stream_of(const char *type, bool *measure)
{
  // The table is built once but holds pointers to the ids, so each lookup reads the id's current
  // value.
  static const struct {
    const char *name;
    const int32_t *id;
    bool measure;
  } TYPES[] = {
      {"file", &mw_impl_ids.stream_file, true},     {"async", &mw_impl_ids.stream_aio, true},
      {"buffer", &mw_impl_ids.stream_bio, true},    {"mem", &mw_impl_ids.stream_mem, true},
      {"custom", &mw_impl_ids.stream_ext, true},    {"usbmjpeg", &mw_impl_ids.stream_mjpeg, false},
      {"usbvideo", &mw_impl_ids.stream_uvc, false},
  };
  for (const auto &t : TYPES)
    if (strcmp(type, t.name) == 0) {
      *measure = t.measure;
      return *t.id;
    }
  return -1;
}

// 131072 bytes are 2^20 bits, so the unit is 2^20 bits per second: 20971520 bytes in 20000 ms are
// 160 / 20 = 8.0. A zero time gives 0 instead of a division by zero.
float mbit_per_s(uint64_t bytes, uint32_t ms)
{
  float secs = float(ms) / 1000.0f;
  return secs > 0 ? float(double(bytes) / 131072.0) / secs : 0.0f;
}

// Writes bs-byte blocks for 20 s (from the start again after a short write),
// then reads them for 20 s, through the stream's operations on a stream
// context of its own; the file is removed afterwards.
void thruput_passes(const mw_stream_ops_t *ops, ctx_stream_t *h, char letter, uint32_t bs, uint8_t *buf)
{
  // The longest name, with the seven digits of 4194304, has 25 characters, so it fits here and in
  // wpath with its terminator.
  char path[40];
  snprintf(path, sizeof path, "%c:\\throughput_%u.bin", letter, unsigned(bs));
  uint16_t wpath[40], wmode[2], rmode[2];
  to_wide(path, wpath, 40);
  to_wide("w", wmode, 2);
  to_wide("r", rmode, 2);
  printk("--- file write size=%d ---", int(bs));
  uint32_t start = now_ms();
  if (ops->open(h, wpath, wmode) != 0) {
    printk("open file fail");
    return;
  }
  uint64_t wrote = 0;
  while (now_ms() - start < THRUPUT_MS) {
    int32_t n = ops->write(h, int32_t(bs), buf);
    if (n > 0)
      wrote += uint32_t(n);
    // Going back to the start overwrites the same file, so wrote can grow beyond the file's
    // length.
    if (n < int32_t(bs))
      (void)ops->seek(h, 0, 0);
  }
  printk("length =%lld", static_cast<long long>(ops->getlength(h)));
  (void)ops->close(h);
  // Taken after the close, and start was taken before the open, so the cost of both is part of the
  // measured time.
  uint32_t ms = now_ms() - start;
  printk("(bs=%d) wrote %d bytes", int(bs), int(wrote));
  printk("(bs=%d) write time elapsed : %f sec", int(bs), double(ms) / 1000.0);
  printk("(bs=%d) write throughput : %f Mbit/sec", int(bs), double(mbit_per_s(wrote, ms)));

  (void)dly_tsk(17);
  start = now_ms();
  if (ops->open(h, wpath, rmode) != 0) {
    printk("open file fail");
    (void)ff_remove(wpath);
    return;
  }
  int64_t length = ops->getlength(h);
  uint64_t got = 0, pos = 0;
  while (now_ms() - start < THRUPUT_MS) {
    if (length <= 0)
      break;
    // Rewinds before a block that would cross the end, so a partial tail is skipped. With length
    // 1000 and bs 300 the reads start at 0, 300 and 600, then at 0 again, since 900 + 300 exceeds
    // 1000.
    if (pos + bs > uint64_t(length)) {
      (void)ops->seek(h, 0, 0);
      pos = 0;
    }
    int32_t n = ops->read(h, int32_t(bs), buf);
    if (n < 0) {
      printk("fread failed (%d)", int(n));
      break;
    }
    got += uint32_t(n);
    pos += uint32_t(n);
  }
  (void)ops->close(h);
  ms = now_ms() - start;
  printk("(bs=%d) read %d bytes", int(bs), int(got));
  printk("(bs=%d) read time elapsed : %f sec", int(bs), double(ms) / 1000.0);
  printk("(bs=%d) read throughput : %f Mbit/sec", int(bs), double(mbit_per_s(got, ms)));
  (void)ff_remove(wpath);
}

int stream_thruput(vexsh_job_t *job, int argc, char **argv)
{
  const char *slot = argc > 3 ? argv[3] : "";
  int id = -1;
  // Letters a to g in either case become slots 0 to 6; the drive letter of the test file is built
  // back from this number.
  if (slot[0] >= 'a' && slot[0] <= 'g')
    id = slot[0] - 'a';
  else if (slot[0] >= 'A' && slot[0] <= 'G')
    id = slot[0] - 'A';
  scardmgr_status_t st;
  memset(&st, 0, sizeof st);
  if (id < 0 || scardmgr_get_status(id, &st) != 0 || !st.present)
    return thruput_usage(job, argv[0]);
  bool measure = false;
  int32_t sid = stream_of(argc > 2 ? argv[2] : "", &measure);
  const mw_stream_ops_t *ops = nullptr;
  if (sid < 0 || !measure)
    return 0;
  // argv[2] exists from here on: a missing type was looked up as "", matched no stream and has
  // already returned.
  if (mw_stream_cmd_get_ops(sid, &ops) != 0 || !ops) {
    printk("stream_thruput: no %s stream", argv[2]);
    return -1;
  }
  uint32_t bs = 0;
  if (argc <= 4 || str_to_u32(argv[4], &bs) != 0 || bs == 0 || bs > THRUPUT_BS_MAX)
    return thruput_usage(job, argv[0]);
  VP buf = nullptr;
  if (pget_mpl(1, bs, &buf) != E_OK || !buf) {
    printk("stream_thruput: no buffer of %u bytes", unsigned(bs));
    return -1;
  }
  ctx_stream_t *h = mw_stream_ctx_get();
  if (!h) {
    printk("stream_thruput: no stream context");
  } else {
    memset(buf, 0x5a, bs);
    // The streams take UTF-16 paths: this task reads them so while it runs.
    int mode = ff_get_code_mode();
    (void)ff_set_code_mode(FF_CODE_UTF16);
    thruput_passes(ops, h, char('a' + id), bs, static_cast<uint8_t *>(buf));
    (void)ff_set_code_mode(mode);
    (void)mw_stream_ctx_release(h);
  }
  (void)rel_mpl(1, buf);
  return 0;
}

}  // namespace

// An end record lowers the counter and jumps back while it stays above 0, so "loop 3" runs its
// body three times (3, 2, 1, then 0 falls through); counts of 0 and 1 both give one pass. There is
// a single counter and return point, so a loop record met inside a running loop replaces both.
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
      // The for statement's i++ then moves on to the record after the loop record, so the counter
      // is not loaded again.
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
  } else if (strcmp(sub, "stream_thruput") == 0) {
    return stream_thruput(job, argc, argv);
  } else if (strcmp(sub, "csc") == 0) {
    // The two colour spaces share one parameter, from in the high 16 bits and to in the low 16:
    // from 1 and to 2 give 0x10002.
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
