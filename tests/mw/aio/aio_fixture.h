// The asynchronous stream on the whole board: the firmware boots with a
// FAT32 card as D:, the probe task drives the stream through the stream
// manager, and the host reads the card image back with mtools.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <string>
#include <vector>

#include "fio/ff/ff.h"
#include "mw/mw.h"
#include "mw/mw_fixture.h"
#include "mw/mw_stream.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "platform/fat/fat_fixture.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "support/factory_flash.h"
#include "system/sd_fixture.h"

namespace aiotest {

using mwtest::w;

inline const mw_stream_ops_t *ops()
{
  const mw_stream_ops_t *o = nullptr;
  return mw_stream_get_ops(mw_impl_ids.stream_aio, &o) == 0 ? o : nullptr;
}

// The file as mtype prints it from the card image.
inline std::vector<uint8_t> mtype(const std::string &img, const std::string &name)
{
  std::string host = imgdisk::tmp_name("mtype"), out;
  EXPECT_EQ(imgdisk::sh("mtype -i " + img + " ::/" + name + " > " + host, &out), 0) << out;
  auto v = fattest::slurp(host);
  unlink(host.c_str());
  return v;
}

inline std::function<void()> user_body;
inline volatile bool user_done;
alignas(16) inline uint8_t user_stack[64 * 1024];

// The body runs in a task of its own: the probe's id is above the file
// API's per-task table, so only a task of a low id can take UTF-16 paths.
inline void user_task(VP_INT)
{
  ff_set_code_mode(FF_CODE_UTF16);
  user_body();
  user_done = true;
}

// Fills D: with D:\FILL.BIN, written through the file API, until about
// keep_kb KB are left (the card must have 400 KB free). Call it under
// ASSERT_NO_FATAL_FAILURE.
inline void fill_card_leaving(int32_t keep_kb)
{
  int32_t free_kb = mw_get_free_space('D');
  ASSERT_GT(free_kb, 400);
  auto fill = w("D:\\FILL.BIN"), wm = w("w");
  ff_file_t *f = ff_fopen(fill.data(), wm.data());
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> zero(1u << 20);
  uint32_t left = uint32_t(free_kb - keep_kb) * 1024u;
  while (left) {
    uint32_t n = std::min<uint32_t>(left, uint32_t(zero.size()));
    ASSERT_EQ(ff_fwrite(zero.data(), 1, n, f), n);
    left -= n;
  }
  ASSERT_EQ(ff_fclose(f), 0);
}

// Boots with a fresh card of the given size; body runs in the probe task
// once D: is mounted, with UTF-16 paths. cmdline: the boot options.
inline const sdsys::result &boot(const std::string &img, std::function<void()> body, unsigned limit_s = 600,
                                 std::function<void()> before = nullptr, const char *cmdline = "sdspeed=high")
{
  static sdcard_config_t cfg;
  cfg = {};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  return sdsys::boot(
      cmdline, &cfg,
      [body] {
        if (!sdsys::wait_event(0, SCARDMGR_EV_INSERT)) {
          ADD_FAILURE() << "no card";
          return;
        }
        if (!sdsys::wait_mw_started()) {
          ADD_FAILURE() << "the middleware did not start";
          return;
        }
        user_body = body;
        user_done = false;
        T_CTSK ct = {TA_HLNG | TA_ACT,  0,         reinterpret_cast<FP>(user_task), sdsys::PROBE_RUN_PRI,
                     sizeof user_stack, user_stack};
        ER_ID t = acre_tsk(&ct);
        ASSERT_GT(t, 0);
        while (!user_done)
          (void)dly_tsk(10);
        (void)del_tsk(t);
      },
      false, limit_s, before);
}

// Waits (at most 10 s of virtual time) until the heap pool has kept its
// free size for half a second: the start-up's last modules take their
// blocks a while after the middleware reports it started, so a test that
// compares the pool before and after its work starts once they have.
inline void wait_heap_settled()
{
  int32_t last = mw_mpl_chk(MW_POOL_HEAP);
  for (int stable = 0, n = 0; stable < 50 && n < 1000; n++) {
    (void)dly_tsk(10);
    int32_t now = mw_mpl_chk(MW_POOL_HEAP);
    stable = now == last ? stable + 1 : 0;
    last = now;
  }
}

// boot() on the flash as the factory programs it (the DSP's microcode in
// the NAND); before runs once the flash is in place. The stand-ins' ring is
// printed when MMGR_RING is set or the test has failed.
inline const sdsys::result &boot_factory(const std::string &img, std::function<void()> body,
                                         unsigned limit_s = 600, std::function<void()> before = nullptr,
                                         const char *cmdline = "sdspeed=high")
{
  nand_chip_t *chip = nullptr;
  const sdsys::result &b = boot(
      img, std::move(body), limit_s,
      [&] {
        chip = factory_flash::with_microcode();
        ASSERT_NE(chip, nullptr);
        nand_ctrl_model_set_chip(chip);
        if (before)
          before();
      },
      cmdline);
  if (getenv("MMGR_RING") || ::testing::Test::HasFailure())
    fprintf(stderr, "%s\n", b.ring.c_str());
  nand_ctrl_model_set_chip(nullptr);
  if (chip)
    nand_chip_close(chip);
  return b;
}

}  // namespace aiotest
