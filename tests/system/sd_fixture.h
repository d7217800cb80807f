// Whole-board fixture of the SD card tests: the firmware boots on the board
// with a card in the slot (or none), and a probe task drives a scenario
// through the firmware's own interfaces (hot-plug callbacks, the file API,
// the board monitor). The probe starts above main_task so that its hot-plug
// callback is in place before the first card event, then drops below the
// storage tasks for the scenario.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "fio/scardmgr/scardmgr.h"
#include "init/startup.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw_sys.h"
#include "sim/board/board.h"
#include "sim/board/monitor.h"
#include "platform/fat/image_disk.h"
#include "platform/kernel/itron.h"
#include "platform/kernel/kernel_host.h"
#include "sim/models/sdcard.h"
#include "sim/models/uart_model.h"

namespace sdsys {

struct event {
  int slot, event;
  uint64_t ms;  // virtual time it reached the callbacks
};

struct result {
  int code = 0;
  std::string console;
  std::string ring;
};

inline std::vector<event> events;
inline result last;
inline std::function<void()> scenario;

constexpr ID PROBE_ID = TMAX_TSKID;
constexpr PRI PROBE_START_PRI = 4;  // above main_task
constexpr PRI PROBE_RUN_PRI = 100;  // below the storage tasks

inline uint64_t now_ms() { return vcpu_now() / VTIME_MS; }

inline void hotplug(int slot, int ev) { events.push_back({slot, ev, now_ms()}); }

inline void capture(void *, uint8_t byte) { last.console.push_back(char(byte)); }
inline const uart_sink_t console_sink = {capture, nullptr};

// Waits (virtual ms, in steps of 10) until cond holds; false on time-out.
template <typename F>
bool wait_until(F cond, uint32_t ms)
{
  for (uint32_t t = 0; t <= ms; t += 10) {
    if (cond())
      return true;
    (void)dly_tsk(10);
  }
  return cond();
}

// The n-th event of slot 3 (from 0), waited for.
inline bool wait_event(size_t n, int ev, uint32_t ms = 20000)
{
  return wait_until(
      [&] {
        size_t k = 0;
        for (auto &e : events)
          if (e.slot == SCARDMGR_SLOT_SD && k++ == n)
            return e.event == ev;
        return false;
      },
      ms);
}

// Waits until main_task is past the middleware's start-up (a later step
// entered): the card can be mounted while the steps before it still run.
inline bool wait_mw_started(uint32_t ms = 20000)
{
  return wait_until([] { return (startup_steps_ran() >> (STARTUP_MW + 1)) != 0; }, ms);
}

inline void probe(VP_INT)
{
  while (!scardmgr_task_id())
    (void)dly_tsk(1);
  scardmgr_register_hotplug(hotplug);
  (void)chg_pri(TSK_SELF, PROBE_RUN_PRI);
  if (scenario)
    scenario();
  // A clean power-off: the drives are written out first (the FAT caches
  // and the cached FSInfo sectors), so fsck.fat finds the free-cluster
  // count right.
  (void)VXP_system_cmd(MW_SYS_FLUSH_DRIVES, 0, 0);
  (void)dly_tsk(2 * PRINTK_DAEMON_PERIOD_MS);
  last.ring.assign(printk_ctrl.ring, printk_ctrl.in_off);
  kernel_stop(BOARD_STOP_POWER_OFF);
}

alignas(16) inline uint8_t probe_stack[64 * 1024];

// Boots the firmware with cmdline and, when cfg is given, a card of that
// configuration in the slot at power-on; runs fn in the probe task. The boot
// is cut off after limit_s virtual seconds.
// before_boot runs once the board's models are attached (cards in slots).
// The application stays out unless the command line names it: it writes to
// the drives it takes (a test file, the media folders), which a power-off at
// the probe's end would leave half written.
inline const result &boot(const char *cmdline, const sdcard_config_t *cfg, std::function<void()> fn,
                          bool console_on = true, unsigned limit_s = 120,
                          std::function<void()> before_boot = nullptr)
{
  last = result{};
  events.clear();
  scenario = std::move(fn);
  static kernel_static_task_t tasks[3];
  tasks[0] = fw_kernel_config.tasks[0];
  tasks[1] = fw_kernel_config.tasks[1];
  tasks[2] = {PROBE_ID,          TA_ACT, PROBE_START_PRI, reinterpret_cast<FP>(probe), probe_stack,
              sizeof probe_stack};
  kernel_config_t kc = fw_kernel_config;
  kc.tasks = tasks;
  kc.ntasks = 3;
  static std::string line;
  line = cmdline ? cmdline : "";
  if (line.find("app=") == std::string::npos)
    line = line.empty() ? "app=disable" : "app=disable " + line;
  board_set_cmdline(line.c_str());
  board_set_console_on(console_on);
  board_set_run_limit(limit_s * VTIME_S);
  uart_model_set_console(&console_sink);
  sdcard_t *card = nullptr;
  if (board_init() != 0) {
    last.code = -1;
  } else {
    if (cfg) {
      card = sdcard_open(cfg);
      EXPECT_NE(card, nullptr);
      EXPECT_EQ(sdcard_insert(0, card), 0);
    }
    if (before_boot)
      before_boot();
    last.code = board_boot(&kc);
    // A halt or a cut-off ends the boot before the probe copies the ring.
    if (last.code != BOARD_STOP_POWER_OFF && last.ring.empty())
      last.ring.assign(printk_ctrl.ring, printk_ctrl.in_off);
  }
  for (int s = 0; s < SDCARD_SLOTS; s++)
    sdcard_close(sdcard_remove(s));
  uart_model_set_console(nullptr);
  board_set_run_limit(0);
  board_set_console_on(0);
  board_set_cmdline(nullptr);
  scenario = nullptr;
  return last;
}

// A sparse image of the given size formatted by mkfs.fat with opts.
inline std::string make_card(const std::string &size, const std::string &opts)
{
  std::string path = imgdisk::tmp_name("card.img"), out;
  if (imgdisk::sh("rm -f " + path + " && truncate -s " + size + " " + path + " && mkfs.fat " + opts + " " +
                      path,
                  &out) != 0) {
    ADD_FAILURE() << out;
    return "";
  }
  return path;
}

}  // namespace sdsys
