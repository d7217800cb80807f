// System command family 0xb0.
#include "mw/mw_sys.h"

#include <string.h>

#include "comsvc/exc/prof.h"
#include "comsvc/irq/irq.h"
#include "comsvc/lowlevel/lowlevel.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "comsvc/util/util.h"
#include "fio/ff/ff.h"
#include "fio/fwprog/fwprog.h"
#include "fio/prf/prf_server.h"
#include "fio/scardmgr/fsi.h"
#include "fio/slot/slot.h"
#include "iav/iav_mw_seam.h"
#include "mw/cmd/mw_cmd_dbos.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/cmd/mw_cmd_dpof.h"
#include "mw/cmd/mw_cmd_idx.h"
#include "mw/cmd/mw_cmd_plist.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/img/svc/img_svc.h"
#include "mw/mw_dmf.h"
#include "mw/mw_index.h"
#include "mw/mw_util.h"
#include "peripheral/rtc.h"
#include "platform/kernel/itron.h"

namespace {

// Carries out system commands, reached through VXP_system_cmd with integer arguments or, for some,
// by direct call. mw_sys_start has to run first for the VDSP waits, since it creates the event
// flags that the interrupt hooks set and vdsp_wait consumes. Storage commands turn a drive letter
// into a slot index and then ask the card manager, the block driver or the FAT library. The active
// slot and the table of cluster-link buffers persist between calls.
constexpr int DRIVES = 26;

int32_t platform_word;  // -1 once start-up took it over
// Slot of the current storage root; -1 means none.
int32_t active_slot = -1;

// One file with a cluster-link buffer. The library works on aligned, while raw is what the pool
// takes back; handle is the key by which mw_disable_clink finds the entry.
struct clink_slot {
  void *aligned;
  void *raw;
  void *handle;  // 0: free
};
clink_slot clink[MW_CLINK_SLOTS];

// The cluster-link record handed to the FAT library.
struct clink_buf {
  void *buf;
  uint32_t entries;
  uint16_t interval;
  uint16_t pad;
};

// VDSP flags: 0..3 for flags 1..4.
void vdsp_hook(int n)
{
  // Runs in interrupt context, hence iset_flg. An id of 0 marks a flag that could not be created,
  // and the interrupt is then ignored.
  if (mw_ctx.vdsp_flag[n] > 0)
    (void)iset_flg(mw_ctx.vdsp_flag[n], 1);
}
void vdsp_hook1(void *) { vdsp_hook(0); }
void vdsp_hook2(void *) { vdsp_hook(1); }
void vdsp_hook3(void *) { vdsp_hook(2); }
void vdsp_hook4(void *) { vdsp_hook(3); }

// Waits for count events on flag n. The flag is cleared first, so an event from before the call
// does not count. The timeout applies to each event, not to the sum: count 3 with 100 ms may take
// nearly 300 ms. Events that arrive together before the task wakes count as one, because the flag
// holds a single bit. A count of 0 or less returns 0 without waiting.
int vdsp_wait(int n, int32_t count, int32_t timeout)
{
  if ((iav_get_dsp_mode() & 0xff) == IAV_DSP_MODE_NONE)
    return -1;
  ID f = mw_ctx.vdsp_flag[n];
  if (f <= 0)
    return -1;
  (void)clr_flg(f, ~1u);
  for (int32_t i = 0; i < count; i++) {
    FLGPTN p = 0;
    if (twai_flg(f, 1, TWF_ANDW, &p, timeout) != E_OK)
      return -1;
    (void)clr_flg(f, ~1u);
  }
  return 0;
}

int get_time(rtc_time_t *t)
{
  if (t == nullptr)
    return -1;
  // When the flag is clear, a fixed start date goes both to the caller and to the clock. The -1
  // then tells that *t is filled but is not the real time.
  if (rtc_get_pwc_flag()) {
    (void)__rtc_get_time(t);
    return 0;
  }
  *t = {0, 0, 0, 1, 0, 2007};
  (void)rtc_set_time(t);
  return -1;
}

int cluster_bytes(int letter)
{
  int idx = drive_to_index(letter);
  scardmgr_fs_info_t fi{};
  if (idx < 0 || scardmgr_get_fs_info(idx, &fi) != 0)
    return -1;
  return int(fi.bytes_per_sector) * fi.sectors_per_cluster;
}

int drive_kb(int letter)
{
  int idx = drive_to_index(letter);
  scardmgr_fs_info_t fi{};
  if (idx < 0 || scardmgr_get_fs_info(idx, &fi) != 0)
    return -1;
  // Kilobytes. Dividing before the last multiplication keeps the intermediate value small: 512
  // bytes by 1,000,000 clusters gives 500,000 after the shift, and 64 sectors per cluster make
  // 32,000,000 KB.
  return int(((uint32_t(fi.bytes_per_sector) * fi.clusters) >> 10) * fi.sectors_per_cluster);
}

int flush_all()
{
  // Only these slots are flushed, in this order. A slot without a card or whose state cannot be
  // read is skipped, and flush errors are not reported: the result is 0.
  static constexpr int ORDER[] = {3, 4, 1, 2, 0, 11};
  for (int slot : ORDER) {
    scardmgr_drive_info_t di{};
    scardmgr_status_t st{};
    if (scardmgr_get_drive_info(slot, &di) != 0 || scardmgr_get_status(slot, &st) != 0 || !st.present)
      continue;
    (void)ff_sync_drive(di.letter, 0);
    // The block driver's cached FSInfo sector too: a power-off may follow.
    (void)fsi_flush(slot);
  }
  return 0;
}

// Gives an open FAT file a cluster-link buffer from the DSP pool. The table entry is filled only
// after the library has accepted the buffer, so every failure leaves the entry free. A library
// refusal returns the buffer to the pool and gives the file API's error number.
int enable_clink(const mw_clink_req_t *req, int32_t interval)
{
  if (req == nullptr)
    return -1;
  if (req->fs_kind != 1) {
    printk("UDF didn't support mw_enable_clink()");
    return -1;
  }
  auto f = static_cast<ff_file_t *>(req->handle);
  if (f == nullptr || f->pf == nullptr || interval < 0)
    return -1;
  clink_slot *slot = nullptr;
  for (clink_slot &s : clink)
    if (s.handle == nullptr) {
      slot = &s;
      break;
    }
  if (slot == nullptr)
    return -1;
  // The file's own drive: the buffer must cover the volume the file is on.
  int letter = index_to_drive(f->drive);
  ff_devinf_t dev{};
  if (ff_getdev(letter, &dev) != 0)
    return -1;
  // Volume size in 4 KB units, capped at 0x100000 units, which is 4 GB; larger volumes get no
  // larger buffer.
  uint64_t size4k = (((dev.cls * dev.bps) >> 10) * dev.spc) >> 2;
  if (size4k > 0x100000)
    size4k = 0x100000;
  int cbytes = cluster_bytes(letter);
  if (cbytes <= 0)
    return -1;
  float ckb = float(cbytes) / 1024.0f;
  auto clusters = uint32_t(float(size4k * 4) / ckb);
  // One 4-byte entry for every interval + 1 clusters. At the 4 GB cap with 32 KB clusters there
  // are 131072 clusters: interval 0 needs 524288 bytes, interval 3 needs 131072.
  uint32_t entries = clusters / uint32_t(interval + 1);
  uint32_t size = entries * 4;
  printk("cluster link buffer size %d, %d %d", int(size), int(mw_mpl_chk(MW_POOL_DSP)), int(interval));
  void *aligned = nullptr, *raw = nullptr;
  if (mw_mpl_get(MW_POOL_DSP, &aligned, &raw, size) != 0) {
    printk("Fail to get mpl, size %x", unsigned(size));
    return -1;
  }
  // Static so that the record handed to the library outlives this call; each record belongs to the
  // clink entry of the same index.
  static clink_buf bufs[MW_CLINK_SLOTS];
  clink_buf &cb = bufs[slot - clink];
  cb = {aligned, entries, uint16_t(interval), 0};
  (void)pf_fsetclstlink(f->pf, 0, nullptr);
  // The call before this one switches off any link buffer the file already had, in the way
  // mw_disable_clink does.
  int rc = pf_fsetclstlink(f->pf, 1, &cb);
  if (rc < 0) {
    int cls = 0, code = 0;
    ff_get_last_error(&cls, &code);
    printk("pf_fsetclstlink error (%d)", code);
    (void)mw_mpl_rel(MW_POOL_DSP, raw);
    return code;
  }
  *slot = {aligned, raw, f};
  return rc;
}

int fsi_sync_drive(int32_t index)
{
  scardmgr_status_t st{};
  int rc = scardmgr_get_status(index, &st);
  if (rc != 0) {
    printk("mw_fsi_sync(): scardmgr_get_status() failed.");
    return rc;
  }
  // 0x0b and 0x0c are the FAT32 partition types. Other types are not synced, yet give 0 rather
  // than an error.
  if (st.part_type == 0x0b || st.part_type == 0x0c)
    return fsi_sync(index);
  printk("mw_fsi_sync(): NOT FAT32. fsi_sync() were not executed.");
  return 0;
}

void print_task_stats()
{
  // The snapshot comes first, as the figures below are read from it and not from the running
  // counters.
  prof_snapshot();
  printk("----- Task Statistics -----");
  printk(" ID      TIME    NAME");
  uint32_t total = 0;
  for (ID id = 1; id < TMAX_TSKID; id++) {
    T_RTSK r{};
    // Unused ids and dormant tasks are left out, of the total as well.
    if (ref_tsk(id, &r) != E_OK || r.tskstat == TTS_DMT)
      continue;
    uint32_t ms = 0;
    (void)prof_get_task_ticks_snap(int(id) - 1, &ms);
    const char *name = task_get_name(id);
    printk("%3d%10d    %s", int(id), int(ms), name ? name : "");
    total += ms;
  }
  printk("\nAll tasks totally take %3d msecs\n", int(total));
  printk("----- ISR Statistics -----");
  printk(" ID      TIME     COUNT");
  for (int irq = 1; irq < 128; irq++) {
    uint32_t count = prof_get_irq_count_snap(irq);
    if (count == 0)
      continue;
    uint32_t load = 0;
    (void)prof_get_irq_load_snap(irq, &load);
    printk("%3d%10d%10d", irq, int(load), int(count));
  }
}

}  // namespace

void mw_sys_start(void)
{
  // A word never set, still 0, is published as -1. Setting platform_word to -1 afterwards makes
  // any later MW_SYS_SET_PLATFORM fail.
  mw_ctx.platform = platform_word == 0 ? -1 : platform_word;
  platform_word = -1;
  // HOOKS and LINES are indexed like vdsp_flag. Index 1 has no hook, so its flag is created but no
  // interrupt is requested for it.
  static constexpr irq_handler_t HOOKS[4] = {vdsp_hook1, nullptr, vdsp_hook3, vdsp_hook4};
  static constexpr INTNO LINES[4] = {1, 0, 2, 3};
  for (int i = 0; i < 4; i++) {
    T_CFLG cf = {TA_TFIFO | TA_WMUL, 0};
    ER_ID f = acre_flg(&cf);
    // 0 stands for a failed creation; vdsp_hook and vdsp_wait both test for it.
    mw_ctx.vdsp_flag[i] = int16_t(f > 0 ? f : 0);
    if (HOOKS[i])
      (void)irq_request(LINES[i], IRQ_OPT_MASK | IRQ_OPT_SHARED, HOOKS[i], nullptr);
  }
  (void)vdsp_hook2;
}

int mw_set_event_cb(mw_app_event_cb cb)
{
  mw_ctx.event_cb = cb;
  return 0;
}

int mw_call_event_cb(uint32_t event)
{
  // The callback runs in the caller's own task, before this returns, and its result is dropped.
  if (mw_ctx.event_cb)
    (void)mw_ctx.event_cb(event);
  return 0;
}

int mw_dsp_halt(void)
{
  (void)dsp_halt();
  return 0;
}

int mw_dump_dsp_log(void)
{
  printk_lmsg_desc_t d{};
  int count = printk_get_dsp_lmsg(0x1000, &d);
  if (count <= 0) {
    printk("mw_dump_dsp_log -- printk_get_dsp_lmsg() fails");
    return count;
  }
  const char *p = d.start;
  for (int i = 0; i < count; i++) {
    void *raw = nullptr;
    char *line = nullptr;
    // Each record borrows a line buffer for one pass. If the pool is empty only that record is
    // lost, and it still counts in the result.
    if (mw_mpl_get(MW_POOL_HEAP, reinterpret_cast<void **>(&line), &raw, 1024) != 0) {
      printk("out of memory");
    } else {
      dsp_lmsg_t rec;
      memcpy(&rec, p, sizeof rec);
      int n = printk_format_dsp_lmsg(line, &rec, d.code, d.memd, d.mdxf);
      // Dropping the newline turns a record that held nothing else into an empty one, which is not
      // printed.
      if (n > 0 && line[n - 1] == '\n')
        line[--n] = 0;
      if (n > 0)  // an empty record gives no line
        printk("%s", line);
      (void)mw_mpl_rel(MW_POOL_HEAP, raw);
    }
    // A wrapped range goes on from the ring's beginning.
    p = p >= d.ring_end ? d.ring_start : p + PRINTK_DSP_RECORD_SIZE;
  }
  return count;
}

int mw_set_usbdl_mode(uint32_t mode)
{
  static ptb_t table;
  // The whole table is read, one byte changed and the whole written back, so the other fields keep
  // their values. A failed read stops before anything is written.
  if (fwprog_get_ptb(&table) != 0) {
    printk("Can't get partition information from flash device.");
    return -1;
  }
  table.dev.usbdl_mode = uint8_t(mode);
  if (fwprog_set_ptb(&table) != 0) {
    printk("Can't set partition information to flash device.");
    return -1;
  }
  return 0;
}

uint32_t mw_get_file_size(const uint16_t *path)
{
  ff_stat_t st{};
  // 0 can mean a null path, a failed query or an empty file.
  if (path == nullptr || ff_fstat(path, &st) != 0)
    return 0;
  return st.size_lo;
}

int mw_disable_clink(mw_clink_req_t *req)
{
  if (req == nullptr || req->fs_kind != 1)
    return 0;
  // The null test keeps a null handle from matching free entries. The search goes on after a hit
  // because enable_clink does not refuse a file that already has an entry. The file record is read
  // here, so it must still exist: disable the link before the handle goes away.
  for (clink_slot &s : clink)
    if (s.handle && s.handle == req->handle) {
      auto f = static_cast<ff_file_t *>(s.handle);
      if (f->pf)
        (void)pf_fsetclstlink(f->pf, 0, nullptr);
      // Released only after the library has been told to stop using the buffer.
      if (s.raw)
        (void)mw_mpl_rel(MW_POOL_DSP, s.raw);
      s = {};
    }
  return 0;
}

// Does not return: the command ends in a reset or an endless wait.
int mw_restart(void) { return VXP_system_cmd(MW_SYS_RESTART, 0, 0); }

int mw_wait_vdsp_events(int32_t n, int32_t timeout_ms) { return vdsp_wait(3, n, timeout_ms); }

int32_t mw_get_free_space(int letter)
{
  int idx = drive_to_index(letter);
  if (idx < 0)
    return -1;
  // With a valid cache the block driver's own count of free clusters is used; otherwise the FAT
  // library is asked. Both give kilobytes: 20,000 free clusters of 64 sectors of 512 bytes make
  // 640,000.
  if (fsi_get_cache_status(idx) > 0) {
    scardmgr_fs_info_t fi{};
    int rc = scardmgr_get_fs_info(idx, &fi);
    if (rc != 0) {
      printk("@@@@@@@ mw_get_free_space: scardmgr_get_fs_info return %d @@@@@@@", rc);
      return -1;
    }
    uint32_t free_cls = uint32_t(fsi_get_free_clusters(idx));
    return int32_t(((uint32_t(fi.bytes_per_sector) * free_cls) >> 10) * fi.sectors_per_cluster);
  }
  ff_devinf_t dev{};
  int rc = ff_getdev(letter, &dev);
  if (rc != 0) {
    printk("Fail to ff_getdev(), maybe the drive is not formated yet");
    return rc;
  }
  return int32_t(uint32_t(((dev.ecl * dev.bps) >> 10) * dev.spc));
}

// Makes the drive named by the first character of path the storage root, then brings the index,
// DMF, DPOF, DBOS and playlist managers in line. -1 is a bad path or a drive that is not ready, -2
// a DMF failure, which restores the previous slot.
int mw_set_root(const uint16_t *path)
{
  if (path == nullptr)
    return -1;
  int idx = drive_to_index(path[0]);
  if (idx < 0) {
    printk("mw_set_root: bad drive letter %c", char(path[0] & 0xff));
    return -1;
  }
  scardmgr_status_t st{};
  // An unusable slot is not an error: the root becomes none and the result is 0.
  if (scardmgr_get_status(idx, &st) != 0 || !st.present || st.part_type == 0 || !(st.kind & 1u)) {
    active_slot = -1;
    return 0;
  }
  ff_vol_t vol{};
  if (ff_getvol(index_to_drive(idx), &vol) != 0) {
    printk("mw_set_root: driver not ready...");
    return -1;
  }
  (void)ff_set_cache_mode(index_to_drive(idx), FF_CACHE_FLUSH_ON_CLOSE);
  int32_t old = active_slot;
  active_slot = idx;
  // A negative answer from the recovery check resets the index; otherwise the application is told
  // that it was refreshed.
  if (mw_index_dispatch(MW_INDEX_RECOVERY_CHECK, 0, 0) >= 0)
    (void)mw_call_event_cb(MW_EVENT_INDEX_REFRESHED);
  else
    (void)mw_index_dispatch(MW_INDEX_RESET, 0, 0);
  int inst = mw_dmf_find(path, 0);
  if (inst < 0 || mw_dmf_set_root(inst, path) < 0) {
    active_slot = old;
    return -2;
  }
  // From here failures add up and the new root stays active: DPOF gives -4, DBOS -8, the playlist
  // -16, so DPOF and playlist together give -20.
  int rc = 0;
  if (mw_dpof_load(path) < 0)
    rc = -4;
  if (mw_dbos_set_root(path) < 0)
    rc -= 8;
  if (mw_plist_cmd(MW_PLIST_REFRESH, 0, 0) < 0)
    rc -= 16;
  return rc;
}

int VXP_system_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  auto ptr = [](int32_t v) { return mw_cmd_ptr<void>(v); };
  switch (cmd) {
  case MW_SYS_SET_PLATFORM:
    if (platform_word == -1)
      return -1;
    platform_word = p1;
    return 0;
  case MW_SYS_GET_PLATFORM:
    if (p1 == 0)
      return -1;
    *static_cast<int32_t *>(ptr(p1)) = mw_ctx.platform;
    return 0;
  case MW_SYS_MPL_GET: {
    auto req = static_cast<mw_mpl_req_t *>(ptr(p2));
    if (req == nullptr)
      return -1;
    return mw_mpl_get(p1, &req->aligned, &req->raw, req->size);
  }
  case MW_SYS_MPL_REL: return mw_mpl_rel(p1, ptr(p2));
  case MW_SYS_MPL_CHK: return mw_mpl_chk(p1);
  // These line and hook pairs must match the ones requested in mw_sys_start.
  case MW_SYS_VDSP_ENABLE:
    (void)irq_enable_handler(1, vdsp_hook1);
    (void)irq_enable_handler(2, vdsp_hook3);
    (void)irq_enable_handler(3, vdsp_hook4);
    return 0;
  case MW_SYS_VDSP_WAIT_FLAG1:
  case MW_SYS_VDSP_WAIT_FLAG1_B: return vdsp_wait(0, p1, p2);
  case MW_SYS_VDSP_WAIT_FLAG3: return vdsp_wait(2, p1, p2);
  case MW_SYS_VDSP_WAIT_EVENTS: return vdsp_wait(3, p1, p2);
  case MW_SYS_VDSP_WAIT_MODE: {
    // The mode selects the flag: index 3 while encoding, index 0 while decoding, and -1 in other
    // modes.
    int mode = iav_get_dsp_mode() & 0xff;
    if (mode == IAV_DSP_MODE_ENCODE)
      return vdsp_wait(3, p1, p2);
    if (mode == IAV_DSP_MODE_DECODE)
      return vdsp_wait(0, p1, p2);
    return -1;
  }
  case MW_SYS_VDSP_WAIT_RESERVED: return -1;
  case MW_SYS_RESET_TASK_STATS: prof_reset(); return 0;
  case MW_SYS_PRINT_TASK_STATS: print_task_stats(); return 0;
  case MW_SYS_RESTART:
    (void)flush_all();
    (void)img_nop_ok();
    (void)dly_tsk(100);
    // Drive flushing and the delay need the kernel and its interrupts, so they come before this.
    // The data cache is written out last, just ahead of the reset, and the loop keeps control from
    // running into the next case.
    cpu_disable_irq_fiq();
    dcache_flush_all();
    rct_soft_reset();
    for (;;)
      (void)dly_tsk(1000);
  case MW_SYS_GET_TIME: return get_time(static_cast<rtc_time_t *>(ptr(p1)));
  case MW_SYS_SET_TIME: return rtc_set_time(static_cast<const rtc_time_t *>(ptr(p1)));
  case MW_SYS_WCSICMP:
    if (p1 == 0 || p2 == 0)
      return -1;
    return mw_wcsicmp(static_cast<const uint16_t *>(ptr(p1)), static_cast<const uint16_t *>(ptr(p2)));
  case MW_SYS_GET_CLUSTER_SIZE: return cluster_bytes(p1);
  case MW_SYS_GET_TOTAL_SIZE: return drive_kb(p1);
  case MW_SYS_GET_FREE_SPACE: return mw_get_free_space(p1);
  case MW_SYS_FLUSH_DRIVES: return flush_all();
  case MW_SYS_SET_ROOT: return mw_set_root(static_cast<const uint16_t *>(ptr(p1)));
  case MW_SYS_SET_ACTIVE_SLOT: {
    auto slot = static_cast<const int32_t *>(ptr(p1));
    // -1 is accepted and clears the active slot; the highest index is 25.
    if (slot == nullptr || *slot < -1 || *slot >= DRIVES)
      return -1;
    active_slot = *slot;
    return 0;
  }
  case MW_SYS_GET_ACTIVE_SLOT: return active_slot;
  case MW_SYS_ENABLE_CLINK: return enable_clink(static_cast<const mw_clink_req_t *>(ptr(p1)), p2);
  case MW_SYS_DISABLE_CLINK: return mw_disable_clink(static_cast<mw_clink_req_t *>(ptr(p1)));
  // Sizes of 2 GB and more come back negative and must be cast to uint32_t: 3,000,000,000 bytes
  // arrive as -1,294,967,296.
  case MW_SYS_GET_FILE_SIZE: return int32_t(mw_get_file_size(static_cast<const uint16_t *>(ptr(p1))));
  case MW_SYS_FSI_SYNC: return fsi_sync_drive(p1);
  case MW_SYS_DSP_HALT: return mw_dsp_halt();
  case MW_SYS_SET_EVENT_CB: return mw_set_event_cb(mw_cmd_fn<mw_app_event_cb>(p1));
  case MW_SYS_CALL_EVENT_CB: return mw_call_event_cb(uint32_t(p1));
  case MW_SYS_SOFT_SCALE: return mw_scale_image(static_cast<const mw_scale_req_t *>(ptr(p1)));
  case MW_SYS_DUMP_DSP_LOG: return mw_dump_dsp_log();
  default: printk("VXP_system_cmd: unknown system command %X", unsigned(cmd)); return -1;
  }
}
