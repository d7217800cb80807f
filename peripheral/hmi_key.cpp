// The key and battery poll (30 ms), the USB cable poll (300 ms), the USB
// event emitters, the IR key map and the board's small output lines.
#include "comsvc/gpio/gpio.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "peripheral/adc.h"
#include "peripheral/hmi.h"
#include "peripheral/ir.h"
#include "platform/kernel/itron.h"
#include "usb/udc.h"

namespace {

// Polls the camera's inputs from two cyclic handlers and turns level changes into events. The 30
// ms handler takes the battery, the keys, the USB power line and the panel switch in turn; the 300
// ms handler follows the USB cable. Key changes go to the button task, the others straight to the
// event queue. Tasks enable keys, choose the battery row and swap the direction keys by editing
// the tables that the poll reads, several of them under a CPU lock.
constexpr RELTIM KEY_POLL_MS = 30;
constexpr RELTIM CABLE_POLL_MS = 300;
constexpr RELTIM CABLE_POLL_PHASE_MS = 5;
// At 30 ms a poll this is ten polls in a row.
constexpr int16_t LINE_DEBOUNCE_MS = 300;  // panel switch and USB power
// The scan is skipped while more than this many key events await hmi_key_event_done, which keeps a
// slow consumer from being flooded.
constexpr uint32_t MAX_PENDING_KEYS = 3;
constexpr int BATT_SAMPLES = 10;
constexpr int GPIO_USB_POWER = 37;
constexpr int GPIO_PANEL = 41;
constexpr int GPIO_BACKLIGHT = 49;
constexpr int GPIO_LINE44 = 44;
constexpr int GPIO_LINE53 = 53;

struct hmi_key_entry_t {
  uint32_t code;
  uint32_t source;  // GPIO pin or ADC channel
  // Inclusive window in which the key counts as pressed. For a GPIO key both bounds are the active
  // level, 1 for Pwr and 0 for MUTE.
  uint32_t low, high;
  uint8_t enabled;
  uint8_t is_adc;
  uint8_t pressed;
  uint8_t spare;
  int16_t debounce_ms;
  // Time left until the press counts. It is reloaded from debounce_ms whenever the value leaves
  // the window.
  int16_t counter_ms;
  const char *name;
};

constexpr int NKEYS = 10;
// Several keys share an ADC channel and are told apart by voltage, so the windows on one channel
// must not overlap. No key starts enabled.
hmi_key_entry_t keys[NKEYS] = {
    {HMI_KEY_POWER, 38, 1, 1, 0, 0, 0, 0, 1500, 0, "Pwr"},
    {HMI_KEY_MUTE, 52, 0, 0, 0, 0, 0, 0, 100, 0, "MUTE"},
    {HMI_KEY_REC, 2, 0, 50, 0, 1, 0, 0, 100, 0, "REC"},
    {HMI_KEY_SET, 0, 150, 220, 0, 1, 0, 0, 100, 0, "SET"},
    {HMI_KEY_R, 0, 520, 620, 0, 1, 0, 0, 100, 0, "R"},
    {HMI_KEY_L, 0, 860, 960, 0, 1, 0, 0, 100, 0, "L"},
    {HMI_KEY_DOWN, 0, 690, 790, 0, 1, 0, 0, 100, 0, "DOWN"},
    {HMI_KEY_UP, 0, 330, 430, 0, 1, 0, 0, 100, 0, "UP"},
    {HMI_KEY_MODE, 2, 550, 650, 0, 1, 0, 0, 100, 0, "MODE"},
    {HMI_KEY_MENU, 2, 330, 430, 0, 1, 0, 0, 100, 0, "MENU"},
};

struct ir_key_t {
  // Signed, because -1 marks the end of the list; the loops over ir_keys rely on that last entry.
  int32_t key;
  uint32_t ir_code;
  uint8_t enabled;
};
ir_key_t ir_keys[] = {
    {HMI_KEY_REC, 0xfd807f, 0},  {HMI_KEY_MODE, 0xfd20df, 0},
    {HMI_KEY_MENU, 0xfd609f, 0}, {HMI_KEY_DISPLAY, 0xfd906f, 0},
    {HMI_KEY_UP, 0xfdb04f, 0},   {HMI_KEY_DOWN, 0xfda857, 0},
    {HMI_KEY_L, 0xfd08f7, 0},    {HMI_KEY_R, 0xfd48b7, 0},
    {HMI_KEY_SET, 0xfd8877, 0},  {-1, 0, 0},
};

struct batt_row_t {
  uint32_t level4, level3, level2, level1;
};
constexpr batt_row_t USABLE = {770, 750, 730, 720};
// The row number is vout * 4 + state. Rows 3, 7 and 11 are empty and would rate every reading as
// level 4, but the setters accept no state above 2 and so cannot select them.
constexpr batt_row_t batt_table[12] = {USABLE, USABLE, USABLE, {},     USABLE, USABLE,
                                       USABLE, {},     USABLE, USABLE, USABLE, {}};

struct poll_state {
  uint8_t initialised;
  uint32_t batt_row;
  uint32_t panel_reported;
  uint32_t keys_enabled;
  uint32_t batt_count;
  uint32_t batt_divider;
  uint32_t rotation_saved;
  uint32_t pending_keys;
  uint32_t batt_samples[BATT_SAMPLES];
  hmi_key_entry_t saved_rows[4];
};
poll_state poll;

struct board_inputs {
  int16_t panel_counter_ms;
  int16_t usb_power_counter_ms;
  // Stays at -1 until the first hmi_key_set_rotation call has found the rows.
  int rows[4];  // table rows of the keys L, R, UP, DOWN
};
board_inputs inputs = {LINE_DEBOUNCE_MS, LINE_DEBOUNCE_MS, {-1, -1, -1, -1}};

struct cable_state {
  int16_t cyc_id;
  uint32_t connected;
};
cable_state cable;

// Returns the highest level whose threshold the average reaches: 735 gives 2, and 719 gives 0.
int level_of(const batt_row_t &r, uint32_t avg)
{
  if (avg >= r.level4)
    return 4;
  if (avg >= r.level3)
    return 3;
  if (avg >= r.level2)
    return 2;
  if (avg >= r.level1)
    return 1;
  return 0;
}

// Samples on every second poll and averages ten samples, so a result takes about 600 ms. External
// power pauses the sampling, and samples already collected are kept for later.
void poll_battery()
{
  if (++poll.batt_divider < 2)
    return;
  poll.batt_divider = 0;
  if (udc_get_vbus() || app_status.usb_power)
    return;
  uint32_t v[4];
  adc_read_all(v);
  poll.batt_samples[poll.batt_count++] = v[1];
  if (poll.batt_count < BATT_SAMPLES)
    return;
  poll.batt_count = 0;
  uint32_t sum = 0;
  for (uint32_t s : poll.batt_samples)
    sum += s;
  int level = level_of(batt_table[poll.batt_row], sum / BATT_SAMPLES);
  if (level == 0) {
    // Below the last threshold: the power-off request; the stored level
    // stays.
    app_send_power_off();
    return;
  }
  // Only the first measurement or a fall posts an event. A rise from 2 to 3 is stored silently.
  bool dropped = app_status.battery_level == 0 || app_status.battery_level > level;
  app_status.battery_level = uint16_t(level);
  if (dropped)
    (void)hmi_post_event(HMI_EV_BATTERY);
}

void first_poll()
{
  for (hmi_key_entry_t &k : keys) {
    if (!k.is_adc)
      (void)gpio_config(int(k.source), GPIO_MODE_INPUT);
    if (k.code == HMI_KEY_POWER)
      k.pressed = 1;  // the press that switched the camera on
    k.counter_ms = k.debounce_ms;
  }
  poll.initialised = 1;
}

// Compares each key's reading with its window. A press has to last for the debounce time, while a
// release is taken at the first reading outside the window.
void scan_keys()
{
  uint32_t v[4];
  adc_read_all(v);
  for (hmi_key_entry_t &k : keys) {
    uint32_t value;
    if (k.is_adc) {
      value = v[k.source & 3];
    } else {
      uint16_t lv = 0;
      gpio_get(int(k.source), &lv);
      value = lv;
    }
    bool inside = value >= k.low && value <= k.high;
    if (inside) {
      if (k.pressed)
        continue;
      // A 100 ms key counts 70, 40, 10, -20 and so fires on the fourth poll in the window; the
      // power key needs 50 polls.
      k.counter_ms = int16_t(k.counter_ms - int16_t(KEY_POLL_MS));
      if (k.counter_ms > 0)
        continue;
      // This flag is set before the enable test, so holding MODE is noticed even while the key is
      // disabled.
      if (k.code == HMI_KEY_MODE && !app_status.mode_companion)
        app_status.mode_pressed = 1;
      if (!k.enabled)
        continue;  // fires on the first poll after it is enabled
      printk("Press: %s", k.name);
      button_post_isr(k.code, BUTTON_PRESS);
      k.counter_ms = k.debounce_ms;
      k.pressed = 1;
      poll.pending_keys++;
    } else {
      k.counter_ms = k.debounce_ms;
      // A release while the key is disabled is held back: pressed stays set and the event goes out
      // on the first scan after enabling.
      if (k.pressed && k.enabled) {
        printk("Release: %s", k.name);
        button_post_isr(k.code, BUTTON_RELEASE);
        k.pressed = 0;
        poll.pending_keys++;
      }
    }
  }
}

// The line is active low. Power arriving is reported at once, but its loss only after ten high
// polls in a row, since each low reading reloads the counter.
void poll_usb_power()
{
  uint16_t lv = 1;
  gpio_get(GPIO_USB_POWER, &lv);
  if (lv == 0) {
    inputs.usb_power_counter_ms = LINE_DEBOUNCE_MS;
    if (!app_status.usb_power) {
      app_status.usb_power = 1;
      (void)hmi_post_event(HMI_EV_USB_POWER);
    }
  } else if (app_status.usb_power) {
    inputs.usb_power_counter_ms = int16_t(inputs.usb_power_counter_ms - int16_t(KEY_POLL_MS));
    if (inputs.usb_power_counter_ms <= 0) {
      app_status.usb_power = 0;
      // The gate must open before the next line, or hmi_post_event would drop the removal word.
      hmi_enable_usb_events();
      (void)hmi_post_event(HMI_EV_USB_REMOVED);
    }
  }
}

// Low means closed. Closing is debounced over ten polls and ignored while USB supplies power;
// opening is reported at once, and only after a reported closing. Nothing is checked while the
// keys are disabled.
void poll_panel()
{
  if (!poll.keys_enabled)
    return;
  uint16_t lv = 1;
  gpio_get(GPIO_PANEL, &lv);
  if (lv == 0) {
    if (poll.panel_reported || udc_get_vbus())
      return;
    inputs.panel_counter_ms = int16_t(inputs.panel_counter_ms - int16_t(KEY_POLL_MS));
    if (inputs.panel_counter_ms <= 0) {
      (void)hmi_post_event(HMI_EV_PANEL_CLOSED);
      poll.panel_reported = 1;
    }
  } else {
    inputs.panel_counter_ms = LINE_DEBOUNCE_MS;
    if (poll.panel_reported) {
      (void)hmi_post_event(HMI_EV_PANEL_OPEN);
      poll.panel_reported = 0;
    }
  }
}

void hmi_key_poll(VP_INT)
{
  poll_battery();
  if (!poll.initialised)
    first_poll();
  else if (poll.pending_keys <= MAX_PENDING_KEYS)
    scan_keys();
  poll_usb_power();
  poll_panel();
}

const usb_hmi_msg_table_t *emitters()
{
  return static_cast<const usb_hmi_msg_table_t *>(udc_get_callback_ctx());
}

// Reports changes of the USB supply through the table registered with the USB controller. The
// connected flag changes even when no table is there, so an edge is handled once and not repeated.
void usb_cable_poll(VP_INT)
{
  bool vbus = udc_get_vbus() != 0;
  if (vbus && !cable.connected) {
    printk("usb cable is inserted");
    const usb_hmi_msg_table_t *t = emitters();
    if (!t)
      printk("FATAL ERROR: NOT INIT USB HMI MESSAGE !!");
    else
      t->emit[4]();
    cable.connected = 1;
    udc_nop();
  } else if (!vbus && cable.connected) {
    udc_conn_reset();
    printk("usb cable is removed");
    const usb_hmi_msg_table_t *t = emitters();
    if (t)
      t->emit[5]();
    cable.connected = 0;
  }
}

// The table's entries take no argument, so each event word gets a function of its own.
template <uint32_t W>
void emit()
{
  (void)hmi_post_event(W);
}

int row_of(uint32_t code)
{
  for (int i = 0; i < NKEYS; i++)
    if (keys[i].code == code)
      return i;
  return -1;
}

}  // namespace

// The order is fixed by callers that use slot numbers: usb_cable_poll calls slot 4 for insertion
// and slot 5 for removal.
const usb_hmi_msg_table_t usb_hmi_msg_table = {{
    emit<0x00030003u>,
    emit<0x00030004u>,
    emit<0x00092005u>,
    emit<0x00092004u>,
    emit<HMI_EV_USB_INSERTED>,
    emit<HMI_EV_USB_REMOVED>,
    emit<0x00092000u>,
    emit<0x00092001u>,
    emit<0x00092002u>,
    emit<0x00092003u>,
    emit<0x00030002u>,
}};

// ADC sampling starts before the poll is created, because the handler reads the converter from its
// early runs on. If the creation fails, the result is -1 and the sampling and the IR receiver stay
// on.
int hmi_key_init(void)
{
  adc_start_sampling();
  (void)gpio_config(GPIO_PANEL, GPIO_MODE_INPUT);
  hmi_ir_enable();
  (void)gsensor_init();
  T_CCYC cc = {TA_HLNG | TA_STA, 0, reinterpret_cast<FP>(hmi_key_poll), KEY_POLL_MS, 0};
  ER_ID id = acre_cyc(&cc);
  if (id <= 0) {
    printk("hmi_key_init: acre_cyc failed (%d)", id);
    return -1;
  }
  return 0;
}

void hmi_key_enable_all(void)
{
  for (hmi_key_entry_t &k : keys)
    k.enabled = 1;
  for (ir_key_t *e = ir_keys; e->key != -1; e++)
    e->enabled = 1;
  poll.keys_enabled = 1;
}

// The power key stays enabled, so the camera can still be switched off. Clearing keys_enabled also
// stops the panel switch poll.
void hmi_key_disable_all(void)
{
  cpu_lock_guard lock;
  for (hmi_key_entry_t &k : keys)
    if (k.code != HMI_KEY_POWER)
      k.enabled = 0;
  for (ir_key_t *e = ir_keys; e->key != -1; e++)
    e->enabled = 0;
  poll.keys_enabled = 0;
}

// Enables a single key in the polled table. The IR codes and the panel switch poll stay as they
// were.
void hmi_key_enable(uint32_t code)
{
  for (hmi_key_entry_t &k : keys)
    if (k.code == code)
      k.enabled = 1;
}

void hmi_key_event_done(void)
{
  cpu_lock_guard lock;
  // The zero test keeps the unsigned count from wrapping, which would block the key scan.
  if (poll.pending_keys)
    poll.pending_keys--;
}

// Swaps L with R and UP with DOWN by exchanging their inputs, not their codes. The first call
// saves the original rows, and later calls copy from those, so repeating a call changes nothing.
// When rotated, L reads the 520 to 620 window of R. Enable, press and debounce state stay with the
// key code.
void hmi_key_set_rotation(int rotated)
{
  static constexpr uint32_t codes[4] = {HMI_KEY_L, HMI_KEY_R, HMI_KEY_UP, HMI_KEY_DOWN};
  if (!poll.rotation_saved) {
    int rows[4];
    for (int i = 0; i < 4; i++)
      if ((rows[i] = row_of(codes[i])) < 0)
        return;
    for (int i = 0; i < 4; i++) {
      inputs.rows[i] = rows[i];
      poll.saved_rows[i] = keys[rows[i]];
    }
    poll.rotation_saved = 1;
  }
  static constexpr int swapped[4] = {1, 0, 3, 2};  // L<->R, UP<->DOWN
  for (int i = 0; i < 4; i++) {
    const hmi_key_entry_t &from = poll.saved_rows[rotated ? swapped[i] : i];
    hmi_key_entry_t &k = keys[inputs.rows[i]];
    k.source = from.source;
    k.low = from.low;
    k.high = from.high;
  }
}

void set_batt_table_index(uint32_t state)
{
  if (state > 2) {
    printk("set_batt_table_index : Error state!");
    return;
  }
  cpu_lock_guard lock;
  // Replaces only the low two bits and keeps the output part: with vout 2, state 1 selects row 9.
  // The lock protects this read and write against the other setter.
  poll.batt_row = (poll.batt_row & ~3u) | state;
}

void set_batt_table_vout(uint32_t vout)
{
  if (vout > 2) {
    printk("set_batt_table_index : Error vout!");
    return;
  }
  cpu_lock_guard lock;
  poll.batt_row = (poll.batt_row & 3u) | (vout << 2);
}

// Reads the active-low line directly and sets the pin up itself, so it does not depend on the key
// poll having run.
int usb_vbus_detected(void)
{
  (void)gpio_config(GPIO_USB_POWER, GPIO_MODE_INPUT);
  uint16_t lv = 1;
  gpio_get(GPIO_USB_POWER, &lv);
  return lv == 0 ? 1 : 0;
}

void board_lcd_backlight_gpio(int on)
{
  if (on)
    gpio_set(GPIO_BACKLIGHT);
  else
    gpio_clr(GPIO_BACKLIGHT);
}

// Off also releases the current video output through the display's public
// call (the middleware's, above this layer: absent, only the line drops).
int VXP_display_cmd16(void) __attribute__((weak));

void board_lcd_backlight_set(int on)
{
  if (on) {
    gpio_set(GPIO_BACKLIGHT);
    return;
  }
  gpio_clr(GPIO_BACKLIGHT);
  if (VXP_display_cmd16 != nullptr)
    (void)VXP_display_cmd16();
}

void board_gpio44_on(void) { gpio_set(GPIO_LINE44); }
void board_gpio44_off(void) { gpio_clr(GPIO_LINE44); }
void board_gpio53_on(void) { gpio_set(GPIO_LINE53); }
void board_gpio53_off(void) { gpio_clr(GPIO_LINE53); }

int usb_hmi_init(void)
{
  if (!emitters())
    printk("FATAL ERROR: NOT INIT USB HMI MESSAGE !!");
  // Cleared before the handler is created, since that starts it at once. A cable that is already
  // in is then reported as an insertion.
  cable.connected = 0;
  T_CCYC cc = {TA_HLNG | TA_STA, 0, reinterpret_cast<FP>(usb_cable_poll), CABLE_POLL_MS, CABLE_POLL_PHASE_MS};
  ER_ID id = acre_cyc(&cc);
  cable.cyc_id = int16_t(id > 0 ? id : 0);
  udc_init_endpoints();
  udc_reset_phy();
  return id > 0 ? 0 : -1;
}

int usb_hmi_is_connected(void) { return int(cable.connected); }

int usb_hmi_get_cyclic_id(void) { return cable.cyc_id; }

// Posts only a press, for the first enabled entry with this code; no release follows and
// pending_keys is not raised. It uses the task-side button_post, so it must be called from a task.
void hmi_ir_key_handler(uint32_t code)
{
  for (const ir_key_t *e = ir_keys; e->key != -1; e++) {
    if (e->ir_code == code && e->enabled) {
      button_post(uint32_t(e->key), BUTTON_PRESS);
      return;
    }
  }
}

void hmi_ir_enable(void)
{
  ir_enable();
  ir_register_callback(hmi_ir_key_handler);
}
