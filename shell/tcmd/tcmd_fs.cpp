// The file-system tests of "t": throughput by block size and by area, and
// the random-pattern and large-file verifications, each through the file
// system server's own calls (fioprf_*) and through the file API (fioffs_*).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "comsvc/mem/heap_buf.h"
#include "comsvc/print/printk.h"
#include "comsvc/uart/uart.h"
#include "fio/ff/ff.h"
#include "fio/fwprog/fwprog.h"
#include "fio/nftl/nftl.h"
#include "fio/prf/prf_server.h"
#include "fio/slot/slot.h"
#include "platform/kernel/itron.h"
#include "shell/tcmd/tcmd_storage.h"
#include "shell/util/str_util.h"

namespace {

// The limit holds for the write phase and the read phase of large_file separately. It is tested
// between transfers, so the last transfer can run past it.
constexpr uint32_t TEST_MS = 20000;
// Both the top of the default sweep and the largest block size thruput accepts for a single-size
// run.
constexpr uint32_t MAX_BS = 16777216;
// The fixed file size of the file API's random verify, and what the server form uses when its size
// argument is missing or 0.
constexpr uint32_t RAND_SIZE = 524288;
constexpr uint32_t WINDOWS = 4096;  // pattern windows of the file API's random verify

// One of the two file interfaces the tests run on.
struct fs_ops {
  // Handles travel as void * so that one test body serves both interfaces; each table casts back
  // to its own file type. A handle must go back to the table that opened it.
  void *(*open)(const char *path, const char *mode);
  int (*close)(void *f);
  // Both tables pass an element size of 1, so the counts returned by read and write are bytes and
  // can be compared directly with the length asked for.
  uint32_t (*read)(void *buf, uint32_t n, void *f);
  uint32_t (*write)(const void *buf, uint32_t n, void *f);
  int (*seek)(void *f, int32_t off);
  int (*remove)(const char *path);
  int (*mkdir)(const char *path);
  // The server table ignores rc and asks pf_errnum(), while the file API table hands rc straight
  // back. A caller that passes -1 therefore prints -1 for the file API.
  int (*error)(int rc);  // the number printed with a failure
  // Free bytes of the drive: 0, or -1.
  int (*free_bytes)(char letter, uint64_t *bytes);
};

const fs_ops prf_ops = {
    [](const char *p, const char *m) -> void * { return prf_req_fopen(p, m); },
    [](void *f) { return prf_req_fclose(static_cast<pf_file_t *>(f)); },
    [](void *b, uint32_t n, void *f) { return prf_req_fread(b, 1, n, static_cast<pf_file_t *>(f)); },
    [](const void *b, uint32_t n, void *f) { return prf_req_fwrite(b, 1, n, static_cast<pf_file_t *>(f)); },
    [](void *f, int32_t off) { return prf_req_fseek(static_cast<pf_file_t *>(f), off, 0); },
    [](const char *p) { return prf_req_remove(p); },
    [](const char *p) { return prf_req_mkdir(p); },
    [](int) { return pf_errnum(); },
    [](char letter, uint64_t *bytes) {
      pf_dev_inf_t d;
      memset(&d, 0, sizeof d);
      // The free space is clusters times sectors per cluster times bytes per sector. The first
      // factor is widened so that the product does not wrap at 32 bits: 1000000 clusters of 64
      // sectors of 512 bytes are 32768000000 bytes.
      if (pf_getdev(letter, &d) != 0)
        return -1;
      *bytes = uint64_t(d.ecl) * d.spc * d.bps;
      return 0;
    },
};

const fs_ops ffs_ops = {
    [](const char *p, const char *m) -> void * { return ff_fopen(p, m); },
    [](void *f) { return ff_fclose(static_cast<ff_file_t *>(f)); },
    [](void *b, uint32_t n, void *f) { return ff_fread(b, 1, n, static_cast<ff_file_t *>(f)); },
    [](const void *b, uint32_t n, void *f) { return ff_fwrite(b, 1, n, static_cast<ff_file_t *>(f)); },
    [](void *f, int32_t off) { return ff_fseek(static_cast<ff_file_t *>(f), off, 0); },
    [](const char *p) { return ff_remove(p); },
    [](const char *p) { return ff_mkdir(p); },
    [](int rc) { return rc; },
    [](char letter, uint64_t *bytes) {
      ff_devinf_t d;
      memset(&d, 0, sizeof d);
      if (ff_getdev(letter, &d) != 0)
        return -1;
      *bytes = d.ecl * d.spc * d.bps;
      return 0;
    },
};

// The drive of a slot argument: 0 with its letter, -2 not a letter, -3 not
// present, 1 refused quietly (A: or G: without their partition, B:).
int pick_drive(const char *arg, char *letter)
{
  // Only the first character of the argument counts, so "c" and "c:" select the same drive.
  int id = drive_letter_to_id(arg[0]);
  if (id < 0)
    return -2;
  scardmgr_status_t st;
  memset(&st, 0, sizeof st);
  // A failed status call and an empty slot give the same result, -3.
  if (scardmgr_get_status(id, &st) != 0 || !st.present)
    return -3;
  *letter = char('a' + id);
  // The letter is already stored when a drive is refused here. Callers treat the 1 as neither an
  // error nor a go-ahead: they skip the test and still return 0.
  if (*letter == 'b' || (*letter == 'a' && !nftl_api_is_init(NFTL_PART_STG)) ||
      (*letter == 'g' && !nftl_api_is_init(4)))
    return 1;
  return 0;
}

// One Mbit is 2^20 bits here, which is 2^17 bytes, hence the shift. 2621440 bytes in 500 ms give
// 20 / 0.5 = 40. A remainder below 128 KB is dropped, and ms must not be 0 if the result is to be
// finite.
float mbit_per_s(uint64_t bytes, uint32_t ms)
{
  float secs = float(ms) / 1000.0f;
  return float(bytes >> 17) / secs;
}

// Large-file throughput of one block size: 0, or -1 when it was skipped.
int large_file(const fs_ops &fs, char letter, uint8_t *buf, uint32_t bs, float *rd, float *wr)
{
  char path[48];
  snprintf(path, sizeof path, "%c:\\throughput_%u.bin", letter, unsigned(bs));
  printk("--- large file write with bs=%d ---", int(bs));
  uint32_t start = sys_time_ms();
  void *f = fs.open(path, "w");
  if (!f) {
    printk("fopen failed (%d)", fs.error(-1));
    return -1;
  }
  uint64_t done = 0;
  // The unsigned difference stays right when the millisecond counter wraps.
  while (sys_time_ms() - start < TEST_MS) {
    uint32_t n = fs.write(buf, bs, f);
    done += n;
    if (n == bs)
      continue;
    // A write that stores nothing is taken as a full drive: the file is rewound and overwritten so
    // that the measurement lasts its full time. Only a failed seek ends the loop early. A partial
    // write skips the seek, is logged, and the loop goes on.
    if (n == 0 && fs.seek(f, 0) != 0) {
      printk("fseek failed (%d)", fs.error(-1));
      break;
    }
    if (n != 0)
      printk("fwrite failed (%d)", fs.error(-1));
  }
  if (fs.close(f) != 0) {
    printk("fclose failed (%d)", fs.error(-1));
    return -1;
  }
  // The time is taken after the close, so whatever the close still has to write counts towards the
  // rate.
  uint32_t ms = sys_time_ms() - start;
  *wr = mbit_per_s(done, ms);
  printk("(bs=%d) wrote %d bytes", int(bs), int(done));
  printk("(bs=%d) write time elapsed : %f sec", int(bs), double(ms) / 1000.0);
  printk("(bs=%d) write throughput : %f Mbit/sec", int(bs), double(*wr));

  printk("--- large file read with bs=%d ---", int(bs));
  start = sys_time_ms();
  f = fs.open(path, "r");
  if (!f) {
    printk("fopen failed (%d)", fs.error(-1));
    return -1;
  }
  done = 0;
  while (sys_time_ms() - start < TEST_MS) {
    uint32_t n = fs.read(buf, bs, f);
    done += n;
    if (n == bs)
      continue;
    // A short read normally means the end of the file, so reading resumes from the start. The
    // bytes of the short piece are already in done.
    if (fs.seek(f, 0) != 0) {
      printk("fread failed (%d)", fs.error(-1));
      break;
    }
  }
  (void)fs.close(f);
  ms = sys_time_ms() - start;
  *rd = mbit_per_s(done, ms);
  printk("(bs=%d) read %d bytes", int(bs), int(done));
  printk("(bs=%d) read time elapsed : %f sec", int(bs), double(ms) / 1000.0);
  printk("(bs=%d) read throughput : %f Mbit/sec", int(bs), double(*rd));
  (void)fs.remove(path);
  return 0;
}

// The arrays run in step: entry i of rd and wr belongs to sizes[i]. With n at 0 the file is still
// created, but stays empty.
void thruput_summary(const fs_ops &fs, char letter, const uint32_t *sizes, const float *rd, const float *wr,
                     int n)
{
  char path[24], line[96];
  snprintf(path, sizeof path, "%c:\\thruput.txt", letter);
  void *f = fs.open(path, "w");
  if (!f) {
    printk("fopen failed (%d)", fs.error(-1));
    return;
  }
  for (int i = 0; i < n; i++) {
    // k = 0 gives the write line and k = 1 the read line, so each size takes two lines, write
    // first.
    for (int k = 0; k < 2; k++) {
      int len = snprintf(line, sizeof line, "--- large file %s with bs=%dK : %f\n", k ? "read" : "write",
                         int(sizes[i] / 1024), double(k ? rd[i] : wr[i]));
      if (fs.write(line, uint32_t(len), f) != uint32_t(len))
        printk("fwrite failed (%d)", fs.error(-1));
    }
  }
  if (fs.close(f) != 0)
    printk("fclose failed (%d)", fs.error(-1));
}

// The area test: the free space less 1 MB in areas, a file each, written
// and read back in transfers of bs bytes; one log line an area.
void areas_test(const fs_ops &fs, char letter, uint8_t *buf, uint32_t bs, uint32_t areas, uint64_t free_bytes)
{
  // The caller guarantees areas != 0 and more than 1 MB free, or this would divide by zero or
  // wrap. With 101 MB free and 10 areas each file gets 10 MB; a remainder of the division stays
  // unused.
  uint64_t area = (free_bytes - 1048576) / areas;
  printk("area_size: %d MB", int(area / 1048576));
  char dir[24], path[64];
  snprintf(dir, sizeof dir, "%c:\\test", letter);
  (void)fs.mkdir(dir);
  // The log is optional while the areas run: without this buffer the rates still reach the
  // console, and only log.csv is left out.
  heap_buf logbuf(32 * 1024);
  char *log = static_cast<char *>(logbuf.p);
  uint32_t used = 0;
  for (uint32_t i = 0; i < areas; i++) {
    // Files are grouped 100 to a folder, and the folder is made at its first file. Area 250 goes
    // to folder 2, which was made at area 200. The result of mkdir is ignored, so trouble shows up
    // at the open.
    snprintf(path, sizeof path, "%c:\\test\\%u", letter, unsigned(i / 100));
    if (i % 100 == 0)
      (void)fs.mkdir(path);
    snprintf(path, sizeof path, "%c:\\test\\%u\\throughput_%u.bin", letter, unsigned(i / 100), unsigned(i));
    float rate[2] = {0, 0};
    // The loop variable is also the index of the result: rate[1] is the write rate and rate[0] the
    // read rate. A failed open leaves the remaining rates at 0, and a failed open for writing
    // skips the read as well.
    for (int write = 1; write >= 0; write--) {
      uint32_t start = sys_time_ms();
      void *f = fs.open(path, write ? "w" : "r");
      if (!f) {
        printk("fopen failed (%d)", fs.error(-1));
        break;
      }
      uint64_t done = 0;
      for (uint64_t left = area; left;) {
        // The last transfer takes what is left. An area of 10 MB with bs at 4 MB moves 4, 4 and 2
        // MB.
        uint32_t n = left < bs ? uint32_t(left) : bs;
        uint32_t got = write ? fs.write(buf, n, f) : fs.read(buf, n, f);
        if (got != n)
          printk(write ? "fwrite failed (%d)" : "fread failed (%d)", fs.error(-1));
        else
          done += n;
        // The remainder shrinks even after a failed transfer, so the loop ends after a fixed
        // number of steps. Only complete transfers enter done, which is why done != area below
        // reveals a failure anywhere in the file.
        left -= n;
      }
      (void)fs.close(f);
      uint32_t ms = sys_time_ms() - start;
      if (done != area)
        printk(write ? "Some fwrite failed in the test" : "Some fread failed in the test");
      rate[write] = mbit_per_s(done, ms);
      // area is 64 bits wide, so i * area is computed in 64 bits before it is cut down to MB.
      printk("area %d start from %d MB", int(i), int(i * area / 1048576));
      printk("%s time elapsed : %f sec", write ? "write" : "read", double(ms) / 1000.0);
      printk("%s throughput : %f Mbit/sec", write ? "write" : "read", double(rate[write]));
    }
    // snprintf returns the length it wanted, not the length it stored, so a truncated line would
    // push used past the real text. Stopping while 100 bytes remain keeps used exact. The columns
    // are start in MB, read rate, write rate.
    if (log && used < 32 * 1024 - 100)
      used += uint32_t(snprintf(log + used, 32 * 1024 - used, "%d,%f,%f\n", int(i * area / 1048576),
                                double(rate[0]), double(rate[1])));
  }
  snprintf(path, sizeof path, "%c:\\test\\log.csv", letter);
  void *f = log ? fs.open(path, "w") : nullptr;
  if (!f) {
    printk("fopen failed (%d)", fs.error(-1));
    return;
  }
  if (fs.write(log, used, f) != used)
    printk("fwrite failed (%d)", fs.error(-1));
  (void)fs.close(f);
}

int thruput(vexsh_job_t *job, int argc, char **argv, const fs_ops &fs, const char *name)
{
  uint32_t bs = 0, areas = 0;
  // argc includes the command name, so 2 to 4 means a slot and up to two numbers. Each number is
  // parsed only if it was given, and 0 from str_to_u32 is success.
  bool ok = argc >= 2 && argc <= 4 && (argc < 3 || str_to_u32(argv[2], &bs) == 0) &&
            (argc < 4 || str_to_u32(argv[3], &areas) == 0);
  // The area test needs areas and a block size to move them in.
  if (ok && argc == 4 && (areas == 0 || bs < 512))
    ok = false;
  char letter = 0;
  int rc = ok ? pick_drive(argv[1], &letter) : -1;
  if (rc == -1 || rc == -2) {
    vexsh_printf(
        job,
        "Usage: %s [slot]\nUsage: %s [slot] [bs]\nUsage: %s [slot] [bs] [areas]\nWhere\n  bs is an option "
        "that means block size\n  areas is an option that means number of areas in all free space\n",
        argv[0], argv[0], argv[0]);
    return rc;
  }
  if (rc == -3)
    return -3;
  // Up to one number selects the sweep or the single-size run; two numbers select the area test.
  if (rc == 0 && argc <= 3) {
    uint32_t sizes[15] = {};
    float rd[15] = {}, wr[15] = {};
    int n = 0;
    // A given size makes both ends of the range equal. Without one the range runs from 4096 by
    // doubling to 16777216, which is 13 sizes and fits the arrays of 15.
    uint32_t first = argc == 3 ? bs : 4096, biggest = argc == 3 ? bs : MAX_BS;
    heap_buf buf;
    // One buffer of the largest size serves the whole sweep. A size above MAX_BS runs no test, but
    // the summary below is still written.
    if (first <= MAX_BS && buf.get(biggest)) {
      for (uint32_t b = first; b <= biggest && n < 15; b *= 2) {
        // n moves on only after a success, so a skipped size leaves no gap: the next size
        // overwrites its rd and wr entries.
        if (large_file(fs, letter, buf.bytes(), b, &rd[n], &wr[n]) == 0)
          sizes[n++] = b;
        if (argc == 3)
          break;
      }
    }
    thruput_summary(fs, letter, sizes, rd, wr, n);
  } else if (rc == 0) {
    uint64_t free_bytes = 0;
    heap_buf buf(bs);
    // areas_test subtracts 1 MB from the unsigned free space, so anything not above that must be
    // stopped here.
    if (buf.p && fs.free_bytes(letter, &free_bytes) == 0 && free_bytes > 1048576) {
      areas_test(fs, letter, buf.bytes(), bs, areas, free_bytes);
    }
  }
  vexsh_printf(job, "test_%s_thruput completed!\n", name);
  return 0;
}


// Random-pattern verify: n files of size bytes, file i written from window i
// of the pattern and read back whole; the file API form keeps going after
// a short write, read or close, the server form ends there.
void rand_verify(const fs_ops &fs, bool ffs, char letter, uint32_t size, uint32_t times, bool all,
                 uint32_t delay, bool keep, const char *name)
{
  char path[64];
  snprintf(path, sizeof path, "%c:\\test", letter);
  (void)fs.mkdir(path);
  // The number of files when neither a count nor "all" was given; the free space is not consulted
  // then.
  uint32_t n = 16;
  if (times != 0 || all) {
    uint64_t free_bytes = 0;
    if (fs.free_bytes(letter, &free_bytes) != 0)
      return;
    // size must not be 0; the server command replaces a 0 by RAND_SIZE before it calls.
    uint64_t files = free_bytes / size;
    if (!ffs) {
      // One cluster for each folder of 100 files.
      pf_dev_inf_t d;
      memset(&d, 0, sizeof d);
      (void)pf_getdev(letter, &d);
      // With 1 GB free and 512 KB files, 2048 files need 20 folder clusters. At 32 KB a cluster
      // that takes off 655360 bytes and leaves room for 2046 files. The check against free_bytes
      // catches a wrapped subtraction, and a cluster of 0, as after a failed query, gives no
      // files.
      uint64_t cluster = uint64_t(d.spc) * d.bps, reduced = free_bytes - (files / 100) * cluster;
      files = cluster && reduced <= free_bytes ? reduced / size : 0;
    }
    n = files > UINT32_MAX ? UINT32_MAX : uint32_t(files);
    // "all" takes whatever fits, while a count is only lowered to what fits, never raised.
    if (!all && n > times)
      n = times;
  }
  // Each file takes its window of the pattern at file index mod 4096, so
  // that any number of files stays inside the buffer.
  uint32_t extra = n < WINDOWS ? n : WINDOWS;
  // The file API form reads back at the same offset w it wrote from, so its second buffer needs
  // the extra bytes too. The server form reads to the start of the buffer each time.
  heap_buf pat(size + extra), back(ffs ? size + extra : size);
  if (!pat.p || !back.p)
    return;
  for (uint32_t i = 0; i < size + extra; i++)
    pat.bytes()[i] = uint8_t(rand() / 256);
  printk("%d files with random pattern to be tested", int(n));
  uint32_t failed = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t w = i % WINDOWS;
    if (i % 100 == 0) {
      // Folder numbers start at 1 here: file 250 goes to folder 3, made when i was 200.
      snprintf(path, sizeof path, "%c:\\test\\%u", letter, unsigned(i / 100 + 1));
      (void)fs.mkdir(path);
    }
    snprintf(path, sizeof path, "%c:\\test\\%u\\test%u_pat.bin", letter, unsigned(i / 100 + 1), unsigned(i));
    printk("write %d bytes random pattern and verify---%s", int(size), path);
    void *f = fs.open(path, "w");
    if (!f) {
      printk("fopen '%s' failed (%d)", path, fs.error(-1));
      return;
    }
    uint32_t got = fs.write(pat.bytes() + w, size, f);
    int closed = fs.close(f);
    // The close result counts as part of the write, since data may reach the medium only then.
    if (got != size || closed != 0) {
      printk(ffs ? "wrote %d bytes to '%s'" : "[FAILED]wrote %d bytes to '%s'", int(got), path);
      if (!ffs)
        return;
    }
    f = fs.open(path, "r");
    if (!f) {
      printk("fopen '%s' failed (%d)", path, fs.error(-1));
      return;
    }
    uint8_t *into = back.bytes() + (ffs ? w : 0);
    // Clears what the previous file left, so that bytes a short read did not deliver cannot pass
    // as matching old data. The file API form goes on to compare after such a read.
    memset(into, 0, size);
    got = fs.read(into, size, f);
    closed = fs.close(f);
    if (got != size) {
      printk(ffs ? "read %d bytes to '%s'" : "[FAILED]read %d bytes to '%s'", int(got), path);
      if (!ffs)
        return;
    }
    if (closed != 0)
      printk("fclose failed (%d)", fs.error(closed));
    uint32_t diff = 0;
    // Each comparison adds 0 or 1, so diff is the number of differing bytes.
    for (uint32_t k = 0; k < size; k++)
      diff += into[k] != pat.bytes()[w + k];
    if (diff) {
      printk("len=0x%x, err_cnt=0x%x", unsigned(size), unsigned(diff));
      printk("write random pattern and verify failbyte counts (%d)", int(diff));
      failed++;
    } else {
      printk("write random pattern and verify ok");
    }
    if (!keep)
      (void)fs.remove(path);
    // Without a delay the kernel call is skipped altogether.
    if (delay)
      (void)dly_tsk(RELTIM(delay));
  }
  if (failed)
    printk("%d files with random pattern tested are failed", int(failed));
  else
    printk("test_%s_randvrfy is successful", name);
}

// Large-file verify: one file of blocks of the same random block, read back
// block by block. Any open, write or read failure fails the verdict.
void large_verify(vexsh_job_t *job, char letter, uint32_t bs, uint32_t fs_size)
{
  const fs_ops &fs = prf_ops;
  char path[48];
  snprintf(path, sizeof path, "%c:\\test", letter);
  // Both buffers are sized before bs may be reduced below, and a reduced bs still fits them.
  heap_buf pat(bs), back(bs);
  if (!pat.p || !back.p)
    return;
  (void)fs.mkdir(path);
  // A size of 0 asks for all the free space, capped at what 32 bits can hold.
  if (fs_size == 0) {
    uint64_t free_bytes = 0;
    if (fs.free_bytes(letter, &free_bytes) != 0) {
      vexsh_printf(job, "getdev error (%d)\n", pf_errnum());
      return;
    }
    fs_size = free_bytes > UINT32_MAX ? UINT32_MAX : uint32_t(free_bytes);
  }
  // A file smaller than one block becomes a single block of the file's own size.
  if (fs_size < bs)
    bs = fs_size;
  for (uint32_t i = 0; i < bs; i++)
    pat.bytes()[i] = uint8_t(rand() / 256);
  // Only whole blocks are written: 10000 bytes with bs at 4096 give 2 blocks, and the total
  // printed is 0x2000. The test of bs covers a drive with no free space, where the line above has
  // set bs to 0.
  uint32_t blocks = bs ? fs_size / bs : 0;
  vexsh_printf(job, "bs: 0x%x    fs: 0x%x\n", unsigned(bs), unsigned(blocks * bs));
  vexsh_printf(job, "Start to write large file\n");
  snprintf(path, sizeof path, "%c:\\test\\test_lgfvrfy.bin", letter);
  bool ok = true;
  void *f = fs.open(path, "w");
  if (!f) {
    vexsh_printf(job, "fopen '%s' failed (%d)\n", path, pf_errnum());
    ok = false;
  } else {
    for (uint32_t b = 0; b < blocks; b++) {
      uint32_t n = fs.write(pat.p, bs, f);
      if (n != bs) {
        vexsh_printf(job, "wrote %d bytes but return %d bytes\n", int(bs), int(n));
        ok = false;
        break;
      }
      vexsh_printf(job, ".");
    }
    vexsh_printf(job, "\n");
    if (fs.close(f) != 0) {
      vexsh_printf(job, "fclose failed (%d)\n", pf_errnum());
      ok = false;
    }
  }
  vexsh_printf(job, "Start to read large file\n");
  f = fs.open(path, "r");
  if (!f) {
    vexsh_printf(job, "fopen '%s' failed (%d)\n", path, pf_errnum());
    ok = false;
  } else {
    for (uint32_t b = 0; b < blocks; b++) {
      uint32_t n = fs.read(back.p, bs, f);
      uint32_t diff = 0;
      // Only the n bytes received are compared; a short block is caught by its length instead.
      // Either fault ends the reading at that block.
      for (uint32_t k = 0; k < n; k++)
        diff += back.bytes()[k] != pat.bytes()[k];
      if (n != bs)
        vexsh_printf(job, "read %d bytes but return %d bytes\n", int(bs), int(n));
      if (diff) {
        printk("len=0x%x, err_cnt=0x%x", unsigned(n), unsigned(diff));
        vexsh_printf(job, "write random pattern and verify fail\n");
      }
      if (n != bs || diff) {
        ok = false;
        break;
      }
      vexsh_printf(job, ".");
    }
    vexsh_printf(job, "\n");
    (void)fs.close(f);
  }
  vexsh_printf(job, ok ? "test_fioprf_lgfvrfy succeed\n" : "test_fioprf_lgfvrfy fail\n");
}

// A UTF-16 copy of an 8-bit text (its terminator included) into out.
const uint16_t *w16(const char *s, uint16_t *out, size_t n)
{
  // One place is kept for the terminator, so n must be at least 1 and longer text is cut. The cast
  // to uint8_t stops a char above 0x7f from being sign-extended: 0xe9 becomes 0x00e9. Returning
  // out lets the call stand directly in an argument list.
  size_t i = 0;
  for (; s[i] && i + 1 < n; i++)
    out[i] = uint8_t(s[i]);
  out[i] = 0;
  return out;
}

// Prints the two bytes of each UTF-16 unit in memory order, so "A" shows as 0x41 0x00 on a
// little-endian machine. It stops at a zero unit or after 257 units.
void print_name(vexsh_job_t *job, const char *what, const uint8_t *name)
{
  vexsh_printf(job, "%s", what);
  const uint16_t *w = reinterpret_cast<const uint16_t *>(name);
  for (size_t i = 0; i < 257 && w[i]; i++)
    vexsh_printf(job, "0x%02x 0x%02x ", name[2 * i], name[2 * i + 1]);
  vexsh_printf(job, "\n");
}

// The UTF-16 paths of the file API: a folder, a folder with Chinese
// characters in it, a UTF-16 text file, and the listing of their names.
int unicode_test(vexsh_job_t *job, char letter)
{
  // Two buffers are needed because ff_fopen takes its path and its mode in one call, and both must
  // be UTF-16. The caller has to switch the task to UTF-16 paths first.
  uint16_t a[64], b[64];
  char root[4] = {letter, ':', '\\', 0};
  if (ff_chdir(w16(root, a, 64)) != 0) {
    vexsh_printf(job, "ff_chdir failed!\n");
    return -1;
  }
  if (ff_mkdir(w16("UNICODE", a, 64)) != 0) {
    vexsh_printf(job, "ff_mkdir failed!\n");
    return -1;
  }
  // a still holds "UNICODE" from the mkdir above. The names that follow are relative, so they land
  // inside this folder.
  if (ff_chdir(a) != 0) {
    vexsh_printf(job, "ff_chdir failed!\n");
    return -1;
  }
  static const uint16_t folder[] = {'A', 0x7f8e, 'B', 0x570b, 'C', 0x65b0, 'D', 0x5dde, 'E', 'F', 0};
  if (ff_mkdir(folder) != 0) {
    vexsh_printf(job, "ff_mkdir failed!\n");
    return -1;
  }
  ff_file_t *f = ff_fopen(w16("NEWFILE.TXT", a, 64), w16("w", b, 64));
  if (!f) {
    vexsh_printf(job, "ff_fopen failed!\n");
    return -1;
  }
  // The byte order mark and six characters fill 7 units and the 29 characters of rest fill the
  // other 29, exactly 36. The array has to grow with the text.
  uint16_t text[36] = {0xfeff, 0x9019, 0x500b, 0x6587, 0x5b57, 0x6a94, 0x662f};
  const char *rest = "UNICODE\r\nThis file is UNICODE";
  for (size_t i = 0; rest[i]; i++)
    text[7 + i] = uint8_t(rest[i]);
  // The whole text is written as one element of 72 bytes, so success is a return of 1, not a byte
  // count.
  if (ff_fwrite(text, sizeof text, 1, f) != 1)
    vexsh_printf(job, "ff_fwrite failed!\n");
  (void)ff_fclose(f);
  char pattern[24];
  snprintf(pattern, sizeof pattern, "%c:\\UNICODE\\*.*", letter);
  static FF_DTA dta;  // 3304 bytes: not on the job's stack
  for (int rc = ff_findfirst(w16(pattern, a, 64), 0x7f, &dta); rc == 0; rc = ff_findnext(&dta)) {
    if (dta.attr & 0x08)
      continue;  // the volume label
    print_name(job, "FileName: ", dta.short_name);
    print_name(job, "LongName: ", dta.long_name);
  }
  return 0;
}

// chk_low_spd: a key on the console stops it.
volatile bool stop_low_spd = false;
// The key itself does not matter. The flag is volatile because it changes outside the normal flow
// of the loop in low_speed that polls it.
void low_spd_key(uint8_t) { stop_low_spd = true; }

// low counts all the samples below the limit, run those in a row up to now, and longest the
// longest such row.
struct low_stats {
  uint32_t samples, low, run, longest;
  float max, min;
};

// One interval's rate into the statistics; prints the sample and a low one.
void low_sample(low_stats *s, uint64_t at, uint64_t bytes, uint32_t ms, uint32_t lim, bool phy)
{
  // With a sampling time of 0 two readings of the clock can be equal; counting that as 1 ms keeps
  // the rate finite.
  float rate = mbit_per_s(bytes, ms ? ms : 1);
  printk("%lu,%f", static_cast<unsigned long>(at), double(rate));
  s->samples++;
  if (rate > s->max) {
    // min starts at 200 as a placeholder, above max. Rates of 30, 40, 25 give max 30 with min
    // still 200, then max 40 with the old maximum 30 as min, then min 25. Once max is above min, a
    // new maximum leaves min alone.
    if (!(s->max > s->min) && s->max != 0)
      s->min = s->max;
    s->max = rate;
  } else if (rate < s->min) {
    s->min = rate;
  }
  // A rate equal to the limit is not low. With a limit of 20, the rates 15, 18, 25, 10 give low =
  // 3 and longest = 2, as the 25 ends the first run.
  if (rate >= float(lim)) {
    s->run = 0;
    return;
  }
  s->low++;
  if (++s->run > s->longest)
    s->longest = s->run;
  printk(phy ? "\n\r--[%d]low speed (%d times)! rate: %f Mbit/sec--"
             : "\n\r--[%d]low speed (%d times)! rate: %f Mbit/sec--\n\r",
         int(s->low), int(s->run), double(rate));
}

// Writes until the planned space is used, a write fails or a key is pressed. bs must not be 0, and
// in phy mode must be at least 512, because both are used in divisors; chk_low_spd checks this.
void low_speed(char letter, uint32_t bs, uint32_t ms, uint32_t lim, bool phy)
{
  heap_buf buf(bs);
  if (!buf.p)
    return;
  // Cleared before the callback is registered, so that a key from an earlier run does not stop
  // this one.
  stop_low_spd = false;
  uart_add_rx_callback(0, low_spd_key);
  printk(
      "\r\n------- start file write -------\r\nbs = %d, time interval = %d ms, limit = %d Mbit/sec\r\npress any key to "
      "stop...\r\n",
      int(bs), int(ms), int(lim));
  (void)dly_tsk(1000);
  low_stats s = {0, 0, 0, 0, 0.0f, 200.0f};
  int slot = letter - 'a';
  uint64_t planned = 0;
  if (phy) {
    scardmgr_status_t st;
    memset(&st, 0, sizeof st);
    (void)scardmgr_get_status(slot, &st);
    // The number of writes that fit the card. The status is zeroed first, so a failed query that
    // leaves it untouched plans no writes.
    planned = st.sectors / (bs / 512);
  } else {
    uint64_t free_bytes = 0;
    (void)ffs_ops.free_bytes(letter, &free_bytes);
    planned = free_bytes / bs;
  }
  ff_file_t *f = nullptr;
  char path[40];
  uint64_t pos = 0, begin = 0, bytes = 0;
  uint32_t started = sys_time_ms();
  for (uint64_t i = 0; i < planned && !stop_low_spd; i++) {
    if (phy) {
      // Raw writes start at sector 0 and move upwards, replacing whatever the card holds there,
      // its file system included. A bs that is not a multiple of 512 is rounded down to whole
      // sectors.
      uint32_t n = bs / 512;
      if (scardmgr_write_sectors(slot, buf.bytes(), uint32_t(i * n), n) < 0)
        break;
      pos += n;
    } else {
      // The file is opened on the first pass and again after each one that reached its size limit.
      // The millisecond clock in the name keeps successive files apart.
      if (!f) {
        snprintf(path, sizeof path, "%c:\\test%u.bin", letter, unsigned(sys_time_ms()));
        f = ff_fopen(path, "w");
        if (!f) {
          printk("'%s' %s!\n", path, vexsh_strerror());
          break;
        }
      }
      if (ff_fwrite(buf.p, 1, bs, f) != bs) {
        (void)ff_fclose(f);
        // Cleared so that the next pass opens a new file and the close after the loop does not
        // close this one twice.
        f = nullptr;
        if (pfl_errnum() == 27) {
          printk("\n\r--over 4GB limit, write to the other file--\n\r");
          continue;
        }
        printk("[FAILED]%s!\n", vexsh_strerror());
        break;
      }
      // pos counts bytes here but sectors in phy mode, so the first column of the samples has a
      // different unit in each mode.
      pos += bs;
    }
    bytes += bs;
    uint32_t now = sys_time_ms();
    // With ms at 0, the default, every write becomes a sample of its own. A sample is labelled
    // with the position where its interval began.
    if (now - started >= ms) {
      low_sample(&s, begin, bytes, now - started, lim, phy);
      begin = pos;
      bytes = 0;
      started = now;
    }
  }
  if (f && ff_fclose(f) != 0)
    printk("fclose failed (%d)", pfl_errnum());
  printk(
      "\r\n\ntotal calc %d times\r\nlow speed %d times\r\nmax access speed is %f Mbit/sec\r\nmin access speed is %f "
      "Mbit/sec\r\nmax consecutive number is %d times\r\n\n",
      int(s.samples), int(s.low), double(s.max), double(s.min), int(s.longest));
  // Every way out after the registration passes here, so the callback does not outlive the run. A
  // new early return above would have to remove it too.
  uart_del_rx_callback(0, low_spd_key);
}

}  // namespace

extern "C" {

int test_fioprf_thruput(vexsh_job_t *job, int argc, char **argv)
{
  return thruput(job, argc, argv, prf_ops, "fioprf");
}
int test_fioffs_thruput(vexsh_job_t *job, int argc, char **argv)
{
  return thruput(job, argc, argv, ffs_ops, "fioffs");
}

int test_fioprf_randvrfy(vexsh_job_t *job, int argc, char **argv)
{
  uint32_t size = 0, times = 0, delay = 0;
  // "all" is recognised before the numbers are parsed, so that str_to_u32 is not asked to read the
  // word.
  bool all = argc > 3 && strcmp(argv[3], "all") == 0;
  bool ok = argc >= 2 && argc <= 6 && (argc < 3 || str_to_u32(argv[2], &size) == 0) &&
            (argc < 4 || all || str_to_u32(argv[3], &times) == 0) &&
            (argc < 5 || str_to_u32(argv[4], &delay) == 0);
  char letter = 0;
  int rc = ok ? pick_drive(argv[1], &letter) : -1;
  if (rc == -1 || rc == -2) {
    vexsh_printf(
        job,
        "Usage: %s [slot] [size] [all|times] [delay] [keep]\n  size is an option means to the test file size.\n"
        "  all is an option means to test with all free space\n  times means how many files will be tested\n"
        "  delay is an option means ms delay after each file\n  keep is an option means to keep files after "
        "test\n",
        argv[0]);
    return rc;
  }
  if (rc == -3)
    return -3;
  if (rc == 0)
    rand_verify(prf_ops, false, letter, size ? size : RAND_SIZE, times, all, delay,
                argc == 6 && strcmp(argv[5], "keep") == 0, "fioprf");
  vexsh_printf(job, "test_fioprf_randvrfy completed!\n");
  return 0;
}

int test_fioffs_randvrfy(vexsh_job_t *job, int argc, char **argv)
{
  // There is no size argument in this form, so every later argument sits one place earlier than in
  // the server form.
  uint32_t times = 0, delay = 0;
  bool all = argc > 2 && strcmp(argv[2], "all") == 0;
  bool ok = argc >= 2 && argc <= 5 && (argc < 3 || all || str_to_u32(argv[2], &times) == 0) &&
            (argc < 4 || str_to_u32(argv[3], &delay) == 0);
  char letter = 0;
  int rc = ok ? pick_drive(argv[1], &letter) : -2;
  if (rc == -1 || rc == -2) {
    vexsh_printf(
        job,
        "Usage: %s [slot] [all|times] [delay] [keep]\n  all is an option means to test with all free space\n"
        "  times means how many files will be tested\n  delay is an option means ms delay after each file\n"
        "  keep is an option means to keep files after test\n",
        argv[0]);
    return -2;
  }
  if (rc == -3)
    return -3;
  if (rc == 0)
    rand_verify(ffs_ops, true, letter, RAND_SIZE, times, all, delay,
                argc == 5 && strcmp(argv[4], "keep") == 0, "fioffs");
  vexsh_printf(job, "test_fioffs_randvrfy completed!\n");
  return 0;
}

int test_fioprf_lgfvrfy(vexsh_job_t *job, int argc, char **argv)
{
  uint32_t bs = 0, fs_size = 0;
  // Both numbers are required. A file size of 0 is allowed and stands for all the free space, but
  // a block size of 0 is not.
  bool ok = argc == 4 && str_to_u32(argv[2], &bs) == 0 && str_to_u32(argv[3], &fs_size) == 0 && bs != 0;
  char letter = 0;
  int rc = ok ? pick_drive(argv[1], &letter) : -1;
  if (rc == -1 || rc == -2) {
    vexsh_printf(
        job,
        "Usage: %s [slot] [bs] [fs]\n  Where bs is block size. \n  Where fs is file size to bs tested.\n",
        argv[0]);
    return rc;
  }
  if (rc == -3)
    return -3;
  if (rc == 0)
    large_verify(job, letter, bs, fs_size);
  return 0;
}

int chk_low_spd(vexsh_job_t *job, int argc, char **argv)
{
  // The defaults are blocks of 128 KB, a sample for every write and a limit of 20 Mbit/sec.
  uint32_t bs = 0x20000, ms = 0, lim = 20;
  bool ok = argc >= 2 && argc <= 6 && (argc < 3 || str_to_u32(argv[2], &bs) == 0) &&
            (argc < 4 || str_to_u32(argv[3], &ms) == 0) && (argc < 5 || str_to_u32(argv[4], &lim) == 0);
  // Any other word in this place is accepted and leaves the test in file mode.
  bool phy = argc == 6 && strcmp(argv[5], "phy") == 0;
  // A write of no sectors would never advance.
  if (ok && (bs == 0 || (phy && bs < 512)))
    ok = false;
  char letter = 0;
  int rc = ok ? pick_drive(argv[1], &letter) : -1;
  if (rc == -1 || rc == -2) {
    vexsh_printf(
        job,
        "Usage: %s [slot] [bs] [ms] [lim] [mode]\n  bs is an option means block size of each write.\n  ms is "
        "an option means each sampiling time.\n  lim is an option means the lowest write speed in Mbs.\n  "
        "mode is an option [phy] means phyical access\n",
        argv[0]);
    return rc;
  }
  if (rc == -3)
    return -3;
  if (rc == 0)
    low_speed(letter, bs, ms, lim, phy);
  vexsh_printf(job, "chk_low_spd completed!\n");
  return 0;
}

int test_fioffs_uc(vexsh_job_t *job, int argc, char **argv)
{
  char letter = 0;
  int rc = argc == 2 ? pick_drive(argv[1], &letter) : -1;
  if (rc == -1 || rc == -2) {
    vexsh_printf(job, "Usage: %s [slot]\n", argv[0]);
    return rc;
  }
  // A drive that pick_drive refused quietly ends here with 0 and no message.
  if (rc != 0)
    return rc < 0 ? rc : 0;
  vexsh_printf(job, "ffs unicode testing:\n");
  ID self = 0;
  (void)get_tid(&self);
  // The mode belongs to the task, not to a file, so it is saved here and put back once the test
  // returns. A negative result means there is no mode to restore, and 8-bit is set instead.
  int old = ff_get_task_code_mode(self);
  if (ff_set_task_code_mode(self, FF_CODE_UTF16) != 0)
    vexsh_printf(job, "set to unicode failed!\n");
  // All the early returns of unicode_test come back to this one place, so the restoring call below
  // runs whatever the outcome.
  rc = unicode_test(job, letter);
  // Back to 8-bit paths on every way out.
  if (ff_set_task_code_mode(self, old < 0 ? FF_CODE_8BIT : old) != 0)
    vexsh_printf(job, "set to ascii failed!\n");
  return rc;
}

}  // extern "C"
