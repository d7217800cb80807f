// The USB device driver on the board's controller model: a task with the
// cached heap, the interrupt manager and a counting USB event table.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "comsvc/irq/irq.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"
#include "sim/models/board_fixture.h"
#include "sim/models/keys_model.h"
#include "sim/usb/udc_model.h"
#include "usb/stack/udc_drv.h"
#include "usb/udc.h"

namespace usbfix {

inline int hmi_calls[11];
template <int N>
void emit()
{
  hmi_calls[N]++;
}
struct hmi_table {
  void (*emit[11])(void);
};
inline const hmi_table table = {
    {emit<0>, emit<1>, emit<2>, emit<3>, emit<4>, emit<5>, emit<6>, emit<7>, emit<8>, emit<9>, emit<10>}};

inline std::string ring() { return std::string(printk_ctrl.ring, printk_ctrl.in_off); }
inline bool printed(const std::string &s) { return ring().find(s) != std::string::npos; }

// Events of every service run until the controller has nothing pending.
inline std::vector<int> service()
{
  std::vector<int> ev;
  for (int i = 0; i < 64; i++) {
    udc_isr();
    int e;
    while ((e = udc_take_event()) >= 0)
      ev.push_back(e);
    uint32_t pend = readl(USB_BASE + USB_DEV_INT) & ~readl(USB_BASE + USB_DEV_INT_MASK) & 0x7fu;
    pend |= readl(USB_BASE + USB_EP_INT) & ~readl(USB_BASE + USB_EP_INT_MASK);
    if (!pend)
      break;
  }
  return ev;
}

// Runs body with the driver started as the stack starts it (profile set
// by setup first), connected and the cable in.
inline int run(std::function<void()> body, std::function<void()> setup = {})
{
  return board_fixture::run([&] {
    printk_preinit();
    T_CMPL cm = {TA_TFIFO, 8u << 20, reinterpret_cast<VP>(uintptr_t(0xc1000000u))};
    ASSERT_EQ(cre_mpl(HEAP_MPL_ID, &cm), E_OK);
    irq_port_init();
    irq_table_init();
    memset(hmi_calls, 0, sizeof hmi_calls);
    udc_profile_reset();
    if (setup)
      setup();
    udc_set_callback_ctx(&table);
    udc_events_clear();
    udc_conn_reset();
    udc_init_endpoints();
    ASSERT_EQ(udc_hw_init(), 0);
    udc_set_connect(1);
    keys_model_usb(1);
    udc_get_bus_state(0);
    body();
  });
}

// A bus reset and enumeration at the given speed, served as the stack does.
inline void enumerate(int high)
{
  udc_model_bus_reset(high);
  for (int round = 0; round < 2; round++) {
    for (int e : service()) {
      if (e == UDC_EV_BUS_RESET)
        udc_bus_reset();
      else if (e == UDC_EV_ENUM_DONE)
        udc_speed_done();
    }
    dly_tsk(11);  // the reset ends
  }
}

}  // namespace usbfix
