// The board's keys, battery, panel switch and USB cable on the ADC and GPIO
// models, and the USB controller's VBUS status word.
#include "sim/models/keys_model.h"

#include <string.h>

#include "chip/adc.h"
#include "chip/udc.h"
#include "platform/bus/bus.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/adc_model.h"
#include "sim/models/gpio_model.h"

namespace {

// Turns named key presses, battery counts and panel and cable states into levels on the ADC and
// GPIO models, and answers bus reads of the VBUS status word. Press, release and hold look up the
// name, cancel that key's queued release, then drive or free its line; a hold also queues an event
// that frees it later in virtual time. One index ties a table entry to its event and armed flag.
// Attach must run before hold, since it binds each event to its handler.
struct key_def {
  const char *name;
  int adc_channel;  // -1: a GPIO key
  int gpio;
  uint32_t pressed;  // ADC counts inside the window, or the GPIO level
  uint32_t tap_ms;
};

// The middle of each ladder key's window.
constexpr key_def KEYS[] = {
    {"power", -1, KEYS_GPIO_POWER, 1, 1600},
    {"mute", -1, KEYS_GPIO_MUTE, 0, 200},
    {"record", 2, 0, 25, 200},
    {"set", 0, 0, 185, 200},
    {"right", 0, 0, 570, 200},
    {"left", 0, 0, 910, 200},
    {"down", 0, 0, 740, 200},
    {"up", 0, 0, 380, 200},
    {"mode", 2, 0, 600, 200},
    {"menu", 2, 0, 380, 200},
};
constexpr int NKEYS = sizeof KEYS / sizeof KEYS[0];

struct key_state {
  vcpu_event_t release;
  // True only while the release event is queued, so cancel leaves alone an event that has fired or
  // was never initialised.
  bool armed;
};
key_state keys[NKEYS];
uint32_t vbus_word;

int find(const char *name)
{
  for (int i = 0; name && i < NKEYS; i++)
    if (!strcmp(KEYS[i].name, name))
      return i;
  return -1;
}

void cancel(int i)
{
  if (keys[i].armed)
    vcpu_event_cancel(&keys[i].release);
  keys[i].armed = false;
}

// With set held at 185 and then right at 570 on channel 0, releasing set reads back 570 and leaves
// right pressed.
void put_up(int i)
{
  const key_def &k = KEYS[i];
  if (k.adc_channel < 0) {
    gpio_model_set_input(k.gpio, !k.pressed);
    return;
  }
  // Only the key that holds the ladder lets it go.
  if (adc_model_get_input(k.adc_channel) == k.pressed)
    adc_model_set_input(k.adc_channel, ADC_MAX_COUNT);
}

void put_down(int i)
{
  const key_def &k = KEYS[i];
  // GPIO keys must leave here: power and mute share channel -1, so the loop below would cancel
  // one's release when the other is pressed.
  if (k.adc_channel < 0) {
    gpio_model_set_input(k.gpio, int(k.pressed));
    return;
  }
  // A second key on the ladder replaces the first: its timed release goes.
  for (int j = 0; j < NKEYS; j++)
    if (j != i && KEYS[j].adc_channel == k.adc_channel)
      cancel(j);
  adc_model_set_input(k.adc_channel, k.pressed);
}

void release_due(void *arg)
{
  int i = int(reinterpret_cast<intptr_t>(arg));
  keys[i].armed = false;
  put_up(i);
}

uint32_t vbus_read(void *, uint32_t) { return vbus_word; }
void vbus_write(void *, uint32_t, uint32_t) {}  // read-only status
const bus_ops_t vbus_ops = {nullptr, nullptr, vbus_read, nullptr, nullptr, vbus_write};

}  // namespace

int keys_model_attach(void)
{
  for (int i = 0; i < NKEYS; i++) {
    cancel(i);
    vcpu_event_init(&keys[i].release, release_due, reinterpret_cast<void *>(intptr_t(i)));
    put_up(i);
  }
  // put_up frees a ladder only when it reads that key's count, so both channels need an explicit
  // resting value here.
  adc_model_set_input(0, ADC_MAX_COUNT);
  adc_model_set_input(2, ADC_MAX_COUNT);
  adc_model_set_input(KEYS_ADC_BATTERY, KEYS_BATTERY_FULL);
  keys_model_panel(0);
  keys_model_usb(0);
  return bus_attach(UDC_VBUS_STATUS, 4, &vbus_ops, nullptr, "udc-vbus");
}

int keys_model_known(const char *name) { return find(name) >= 0; }

int keys_model_press(const char *name)
{
  int i = find(name);
  if (i < 0)
    return -1;
  cancel(i);
  put_down(i);
  return 0;
}

int keys_model_release(const char *name)
{
  int i = find(name);
  if (i < 0)
    return -1;
  cancel(i);
  put_up(i);
  return 0;
}

int keys_model_hold(const char *name, uint32_t ms)
{
  int i = find(name);
  if (i < 0)
    return -1;
  cancel(i);
  put_down(i);
  keys[i].armed = true;
  vcpu_event_after(&keys[i].release, vtime_t(ms ? ms : KEYS[i].tap_ms) * VTIME_MS);
  return 0;
}

void keys_model_battery(uint32_t counts) { adc_model_set_input(KEYS_ADC_BATTERY, counts); }

void keys_model_panel(int closed) { gpio_model_set_input(KEYS_GPIO_PANEL, closed ? 0 : 1); }

void keys_model_usb(int plugged)
{
  // The status word and the GPIO line have opposite polarity and must change together: plugged
  // sets the present bit and pulls the line low.
  vbus_word = plugged ? UDC_VBUS_PRESENT : 0;
  gpio_model_set_input(KEYS_GPIO_USB_POWER, plugged ? 0 : 1);
}

int keys_model_usb_plugged(void) { return (vbus_word & UDC_VBUS_PRESENT) ? 1 : 0; }
