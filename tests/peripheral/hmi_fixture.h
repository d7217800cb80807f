// The application's event services on the board: the models of the keys,
// the battery and the cable, the drivers and tasks as start-up creates
// them, and a test body in the place of the application's main loop.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "comsvc/gpio/gpio.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/irq/irq.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "peripheral/adc.h"
#include "peripheral/hmi.h"
#include "peripheral/ir.h"
#include "peripheral/peri_task.h"
#include "platform/kernel/itron.h"
#include "sim/models/adc_model.h"
#include "sim/models/board_fixture.h"
#include "sim/models/gpio_model.h"
#include "sim/models/ir_model.h"
#include "sim/models/keys_model.h"
#include "usb/udc.h"

namespace hmi_fixture {

struct Options {
  bool polls = true;                  // the key poll and the button task
  bool cable_poll = false;            // the 300 ms USB cable poll
  std::function<void()> before_boot;  // outside levels at power-on
};

// Boots the board, starts the services and runs body as the application.
inline int run(std::function<void()> body, Options opt = {})
{
  return board_fixture::run([&] {
    printk_preinit();
    T_CMPL cm = {TA_TFIFO, 16u << 20, reinterpret_cast<VP>(uintptr_t(0xc1000000u))};
    ASSERT_EQ(cre_mpl(HEAP_MPL_ID, &cm), E_OK);
    irq_port_init();
    irq_table_init();
    gpio_init();
    if (opt.before_boot)
      opt.before_boot();
    ASSERT_EQ(peri_task_init(), 0);
    ASSERT_EQ(adc_init(), 0);
    ASSERT_EQ(ir_init(), 0);
    ASSERT_EQ(hmi_init(), 0);
    if (opt.polls) {
      ASSERT_EQ(button_task_init(), 0);
      ASSERT_EQ(hmi_key_init(), 0);
      hmi_key_enable_all();
    }
    if (opt.cable_poll) {
      udc_set_callback_ctx(&usb_hmi_msg_table);
      ASSERT_EQ(usb_hmi_init(), 0);
    }
    body();
  });
}

// Virtual time in whole milliseconds.
inline uint64_t now_ms() { return vcpu_now() / VTIME_MS; }

// What the application's loop receives within ms, confirming key words as
// the application does. The battery word is left out unless asked for.
inline std::vector<uint32_t> receive_for(uint32_t ms, bool battery = false, bool confirm = true)
{
  std::vector<uint32_t> got;
  SYSTIM t0;
  get_tim(&t0);
  for (;;) {
    SYSTIM t;
    get_tim(&t);
    uint32_t spent = t.ltime - t0.ltime;
    if (spent >= ms)
      break;
    uint32_t w = 0;
    if (hmi_receive_event_timeout(&w, int(ms - spent)) != E_OK)
      break;
    if ((w >> 16) == 0xfffe && w != HMI_EV_BATTERY && confirm)
      hmi_key_event_done();
    if (w != HMI_EV_BATTERY || battery)
      got.push_back(w);
  }
  return got;
}

}  // namespace hmi_fixture
