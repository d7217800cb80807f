// HDMI-CEC: the controller's frames, the message table, the task and its
// answers. The task acts on every event bit of a wake-up in a fixed order
// (plug-out, plug-in, received frame), so events pending together are all
// handled; an EDID-ready signal that came with the plug-in counts for it.
// A transmission that never started or never reported counts as failed.
#include "peripheral/hdmi_cec.h"

#include <string.h>

#include "chip/hdmi.h"
#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"

namespace {

// Bounds the wait for a ready controller in cec_send: 125 polls with a delay of 4 between them, so
// about 500 time units before the frame is given up.
constexpr int READY_POLLS = 125;
constexpr int DONE_POLLS = 1000;
constexpr uint32_t CORE_LIMIT = 216000000;
constexpr uint32_t DEVICE_TYPE_RECORDER = 1;
// The CEC logical addresses of recording devices. allocate() goes round this list from
// st.alloc_index, so the order is the order of preference.
constexpr uint8_t CANDIDATES[3] = {1, 2, 9};

// The values work as bits: cec_receive rejects a frame when the value is exactly DIRECTED or
// exactly BROADCAST and the destination disagrees, so EITHER passes both tests.
enum : uint8_t { DIRECTED = 1, BROADCAST = 2, EITHER = 3 };
// Layout of st.dev_status. The low two bits are one power field to be compared through POWER_MASK,
// while the others are independent flags. A power field of 0, as cec_close leaves it, is neither
// on nor standby.
enum : uint8_t {
  POWER_MASK = 0x03,
  POWER_STANDBY = 1,
  POWER_ON = 2,
  RECORDING = 0x04,
  DECK_ACTIVE = 0x08,
  MENU = 0x10
};

enum : uint8_t {
  OP_FEATURE_ABORT = 0x00,
  OP_IMAGE_VIEW_ON = 0x04,
  OP_RECORD_ON = 0x09,
  OP_RECORD_STATUS = 0x0a,
  OP_RECORD_OFF = 0x0b,
  OP_GIVE_DECK_STATUS = 0x1a,
  OP_DECK_STATUS = 0x1b,
  OP_STANDBY = 0x36,
  OP_PLAY = 0x41,
  OP_DECK_CONTROL = 0x42,
  OP_GIVE_OSD_NAME = 0x46,
  OP_SET_OSD_NAME = 0x47,
  OP_ACTIVE_SOURCE = 0x82,
  OP_GIVE_PHYS_ADDR = 0x83,
  OP_REPORT_PHYS_ADDR = 0x84,
  OP_REQUEST_ACTIVE_SOURCE = 0x85,
  OP_GIVE_POWER_STATUS = 0x8f,
  OP_REPORT_POWER_STATUS = 0x90,
  OP_ABORT = 0xff,
};

// operands counts the operand bytes without header and opcode. It is the exact number send_msg
// transmits, but a minimum for cec_receive, which also accepts longer frames.
struct msg_entry {
  uint8_t opcode, operands;
  const char *name;
  uint8_t addressing;
};

// An opcode has to be listed here to be sent or accepted at all. One that is listed but has no
// case in handle() is still passed to the callbacks.
constexpr msg_entry MSG_TABLE[] = {
    {0x82, 2, "Active Soure", 2},
    {0x04, 0, "Image View On", 1},
    {0x0d, 0, "Text View On", 1},
    {0x85, 0, "Request Active Source", 2},
    {0x80, 4, "Routing Channge", 2},
    {0x81, 2, "Rounting Information", 2},
    {0x86, 2, "Set Stream Path", 2},
    {0x36, 0, "Standby", 3},
    {0x0b, 0, "Record Off", 1},
    {0x09, 1, "Record On", 1},
    {0x0a, 1, "Record Status", 1},
    {0x0f, 0, "Record TV Screen", 1},
    {0x83, 0, "Give Physical Addr", 1},
    {0x91, 0, "Get Menu Language", 1},
    {0x84, 3, "Report Physical Addr", 2},
    {0x32, 3, "Set Menu Language", 2},
    {0x42, 1, "Deck Control", 1},
    {0x1b, 1, "Deck Status", 1},
    {0x1a, 1, "Give Deck Status", 1},
    {0x41, 1, "Play", 1},
    {0x08, 1, "Give Tuner Device Status", 1},
    {0x93, 7, "Select Digital Service", 1},
    {0x07, 8, "Tuner Device Status", 1},
    {0x06, 0, "Tuner Step Decrement", 1},
    {0x05, 0, "Tuner Step Increment", 1},
    {0x87, 3, "Device Vendor ID", 2},
    {0x8c, 0, "Give Device Vendor ID", 1},
    {0x89, 0, "Vendor Command", 1},
    {0x8a, 0, "Vendor Remote Btn Down", 1},
    {0x8b, 0, "Vendor Remote Btn Up", 1},
    {0x64, 12, "Set OSD String", 1},
    {0x46, 0, "Give OSD name", 1},
    {0x47, 8, "Set OSD name", 1},
    {0x8d, 1, "Menu Request", 1},
    {0x8e, 1, "Menu Status", 1},
    {0x44, 1, "User Control Pressed", 1},
    {0x45, 0, "User Control Released", 1},
    {0x8f, 0, "Give Device Power Status", 1},
    {0x90, 1, "Report Power Status", 1},
    {0x00, 2, "Feature Abort", 1},
    {0xff, 0, "Abort", 1},
};

// Start values that cec_init copies into st before writing the registers. The divider is scaled to
// the core clock there, the timing words go in as they are, and the first three characters of
// languages become the menu language.
struct cec_config_t {
  uint32_t divider, start_bit, bit0, bit1, rx_timing[2];
  const char *languages;
};
constexpr cec_config_t CEC_CONFIG = {
    128, 0x03b5030c, 0x01fa013c, 0x01fa007e, {0x00370057, 0x00370057}, "chiengjpnrus..."};

// The state shared by the task, the interrupt handler and the record's operations. It is static
// and so starts as zeros, which makes the callback slots free and task_created 0 before the first
// cec_init.
struct {
  cec_callback_t rx_callbacks[4];
  alignas(8) uint8_t stack[1024];
  uint32_t task_created;
  ID task_no, flag_no;
  uint32_t tick_divider, start_bit, bit0, bit1, rx_timing[2];
  // Byte 0 is the header, byte 4 the opcode and the operands start at byte 5; bytes 1-3 are not
  // transmitted. cec_send packs this layout into the frame on the wire.
  uint8_t tx_frame[22];
  uint8_t rx_msg[CEC_MSG_LEN];
  uint8_t dev_status, alloc_index, logical_addr, last_initiator;
  uint16_t physical_address;
  uint8_t tx_length;
  char menu_language[4];
  uint8_t deck_request, deck_info, hpd_seen, record_owner;
} st;

// Set by cec_init and cleared by cec_close, so the part can be set up again after a close.
// st.task_created outlives a close, which keeps the second set-up from making another task and
// flag.
uint32_t initialised;
cec_dev_t cec_rec;

uint32_t rd(uint32_t off) { return readl(HDMI_BASE + off); }
void wr(uint32_t off, uint32_t v) { writel(HDMI_BASE + off, v); }

const msg_entry *find(uint8_t opcode)
{
  for (const msg_entry &e : MSG_TABLE)
    if (e.opcode == opcode)
      return &e;
  return nullptr;
}

void dump_frame(const char *dir, const uint8_t *bytes, uint32_t len)
{
  // Three characters a byte (0x4f becomes "4f ") for at most 16 bytes, plus a terminator that the
  // zero initialiser provides.
  char line[3 * 16 + 1] = {};
  for (uint32_t i = 0; i < len && i < 16; i++) {
    static const char hex[] = "0123456789abcdef";
    line[3 * i] = hex[bytes[i] >> 4];
    line[3 * i + 1] = hex[bytes[i] & 0xf];
    line[3 * i + 2] = ' ';
  }
  printk("CEC %s: %s", dir, line);
}

// Builds and sends a message of the table to dest.
int send_msg(uint8_t dest, uint8_t opcode, const uint8_t *operands)
{
  // The table gives the operand count, so operands must point to at least that many bytes and may
  // be null when the count is 0, as for Image View On.
  const msg_entry *e = find(opcode);
  if (!e)
    return -1;
  memset(st.tx_frame, 0, sizeof st.tx_frame);
  printk("\n<%s>", e->name);
  // Initiator in the high nibble, destination in the low one: logical address 1 sending to device
  // 0 gives 0x10.
  st.tx_frame[0] = uint8_t(st.logical_addr << 4 | (dest & 0xf));
  st.tx_frame[4] = opcode;
  if (e->operands)
    memcpy(&st.tx_frame[5], operands, e->operands);
  // Header and opcode add two: Report Physical Addr with 3 operands makes a frame of 5 bytes.
  st.tx_length = uint8_t(e->operands + 2);
  return cec_send(st.tx_frame, st.tx_length);
}

// The destination is the initiator of the last accepted frame, so a reply belongs before the next
// cec_receive. If that initiator was 15, the reply would go out as a broadcast, which is why
// several handlers test for it first.
int reply(uint8_t opcode, const uint8_t *operands) { return send_msg(st.last_initiator, opcode, operands); }

int report_physical_address()
{
  // High byte first, then the device type: physical address 0x1000 is sent as 10 00 01.
  const uint8_t ops[3] = {uint8_t(st.physical_address >> 8), uint8_t(st.physical_address),
                          DEVICE_TYPE_RECORDER};
  return send_msg(CEC_BROADCAST, OP_REPORT_PHYS_ADDR, ops);
}

bool power_on() { return (st.dev_status & POWER_MASK) == POWER_ON; }
bool standby() { return (st.dev_status & POWER_MASK) == POWER_STANDBY; }
void set_power(uint8_t p) { st.dev_status = uint8_t((st.dev_status & ~POWER_MASK) | p); }

void dump_status()
{
  printk("CEC phy addr = 0x%04x", st.physical_address);
  printk("CEC log addr = 0x%02x", st.logical_addr);
  printk("CEC status = 0x%08x", unsigned(st.dev_status));
  printk("%s", (st.dev_status & RECORDING) ? "CEC device is recording" : "CEC device is not recording ");
  printk("%s", (st.dev_status & DECK_ACTIVE) ? "CEC device deck is active" : "CEC device deck is inactive");
  printk("%s", (st.dev_status & MENU) ? "CEC device is menu active" : "CEC device menu is not inactive");
  printk("CEC desk info = 0x%08x", unsigned(st.deck_info));
}

// Makes the deck active before a play or deck command. A device that is on with an idle deck drops
// its recording flag; one in standby is switched on. With the deck already active, or with a power
// field of 0, nothing changes.
void wake_deck()
{
  if (power_on() && !(st.dev_status & DECK_ACTIVE)) {
    st.dev_status &= uint8_t(~RECORDING);
    st.dev_status |= DECK_ACTIVE;
  } else if (standby()) {
    set_power(POWER_ON);
    st.dev_status |= DECK_ACTIVE;
  }
}

int play(uint8_t mode)
{
  if (st.last_initiator == CEC_UNREGISTERED) {
    printk("Ignore the msg");
    return -1;
  }
  wake_deck();
  // This has to look at deck_info before the loop below replaces it: 0x1a is the stopped state
  // that deck_control sets for mode 3. Device 0 is the TV.
  if (st.deck_info == 0x1a && mode != 0x24 && mode != 0x20)
    (void)send_msg(0, OP_IMAGE_VIEW_ON, nullptr);
  // Inclusive mode ranges that do not overlap, with the deck status each one leads to: mode 0x06
  // lies in 0x05-0x07 and sets deck_info to 0x17.
  struct {
    uint8_t lo, hi, info;
    const char *name;
  } const modes[] = {{0x24, 0x24, 0x11, "PLAY FORWARD"},      {0x20, 0x20, 0x13, "PLAY REVERSE"},
                     {0x25, 0x25, 0x14, "PLAY STILL"},        {0x05, 0x07, 0x17, "PLAY SCAN FORWARD"},
                     {0x09, 0x0b, 0x18, "PLAY SCAN REVERSE"}, {0x15, 0x17, 0x15, "PLAY SLOW FORWARD"},
                     {0x19, 0x1b, 0x16, "PLAY SLOW REVERSE"}};
  for (const auto &m : modes) {
    if (mode >= m.lo && mode <= m.hi) {
      printk("%s", m.name);
      st.deck_info = m.info;
      return 0;
    }
  }
  printk("OTHER STATUS");
  st.deck_info = 0x1f;
  return -1;
}

int deck_control(uint8_t mode)
{
  if (st.last_initiator == CEC_UNREGISTERED) {
    printk("Ignore the msg");
    return -1;
  }
  // The deck is woken before the mode is checked, so a mode outside 1-4 still changes dev_status
  // although it returns -1 and sends no status.
  wake_deck();
  // Entry 0 is a filler that lets the mode be the index: mode 3 gives 0x1a and "DECK CTRL STOP".
  static const uint8_t info[5] = {0, 0x1b, 0x1c, 0x1a, 0x19};
  static const char *const names[5] = {"", "DECK CTRL SKIP FORWARD", "DECK CTRL REWIND", "DECK CTRL STOP",
                                       "DECK CTRL EJECT"};
  if (mode < 1 || mode > 4)
    return -1;
  printk("%s", names[mode]);
  st.deck_info = info[mode];
  const uint8_t op = st.deck_info;
  return send_msg(CEC_BROADCAST, OP_DECK_STATUS, &op);
}

void record_on(const uint8_t *ops)
{
  if (st.last_initiator == CEC_UNREGISTERED)
    return;
  uint8_t status = 0;
  if (ops[0] == 1) {
    status = 1;
  } else if (ops[0] == 2) {
    status = 2;
    printk("Digital Borad system = %x", ops[1]);
    printk("Transport Stream ID = %x", ops[2] << 8 | ops[3]);
    printk("Service/Content ID = %x", ops[4] << 8 | ops[5]);
    printk("Original Network ID = %x", ops[6] << 8 | ops[7]);
  }
  set_power(POWER_ON);
  st.dev_status |= RECORDING;
  st.deck_info = 0x12;
  // Remembers the device's own address at the start of the recording. Record Off ends the
  // recording while st.logical_addr still equals it.
  st.record_owner = st.logical_addr;
  (void)reply(OP_RECORD_STATUS, &status);
}

// One accepted message: its name, then the opcode's handling.
void handle(const uint8_t *msg)
{
  // The layout cec_receive writes: opcode at byte 2, operands from byte 3. Fourteen operand bytes
  // are there whatever the frame length, so the handlers may index up to ops[13].
  uint8_t opcode = msg[2];
  const uint8_t *ops = &msg[3];
  const msg_entry *e = find(opcode);
  printk("\n<%s>", e ? e->name : "?");
  // An initiator of 15 has no address of its own to answer, and 15 as a destination means
  // broadcast.
  bool unregistered = st.last_initiator == CEC_UNREGISTERED;
  switch (opcode) {
  case OP_FEATURE_ABORT: printk("Ignore it, do nothing"); break;
  case OP_RECORD_ON: record_on(ops); break;
  case OP_RECORD_OFF:
    if (st.record_owner == st.logical_addr) {
      st.dev_status &= uint8_t(~RECORDING);
      st.deck_info = 0x1a;
    }
    dump_status();
    break;
  case OP_GIVE_DECK_STATUS:
    if (unregistered)
      break;
    if (ops[0] >= 1 && ops[0] <= 3)
      st.deck_request = ops[0];
    // Requests 1 and 3 are answered at once with the current deck status; 2 is stored and logged
    // without an answer.
    if (ops[0] == 1 || ops[0] == 3)
      (void)reply(OP_DECK_STATUS, &st.deck_info);
    else if (ops[0] == 2)
      printk("CEC_STATU_REQUEST_OFF, don't send msg");
    break;
  case OP_STANDBY:
    if (power_on()) {
      // 0x1c covers RECORDING, DECK_ACTIVE and MENU, so everything but standby is dropped: 0x0e
      // becomes 0x01.
      st.dev_status = uint8_t((st.dev_status & ~(POWER_MASK | 0x1c)) | POWER_STANDBY);
      st.deck_request = 2;
      st.deck_info = 0x1f;
    }
    dump_status();
    break;
  case OP_PLAY:
    (void)play(ops[0]);
    dump_status();
    break;
  case OP_DECK_CONTROL:
    (void)deck_control(ops[0]);
    dump_status();
    break;
  case OP_GIVE_OSD_NAME:
    if (!unregistered)
      (void)reply(OP_SET_OSD_NAME, reinterpret_cast<const uint8_t *>("Vexa Cam"));
    break;
  case OP_ACTIVE_SOURCE:
    if (unregistered) {
      printk("Ignore it, do nothing");
      break;
    }
    st.dev_status &= uint8_t(~RECORDING);
    // Another device has become the active source. The deck status goes to stopped if the deck was
    // active, otherwise it stays as it was.
    if (st.dev_status & DECK_ACTIVE) {
      st.dev_status &= uint8_t(~DECK_ACTIVE);
      st.deck_info = 0x1a;
    }
    break;
  case OP_GIVE_PHYS_ADDR:
    printk("<Give Physical address>");
    (void)report_physical_address();
    break;
  case OP_REPORT_PHYS_ADDR: printk("Ignore it."); break;
  case OP_REQUEST_ACTIVE_SOURCE: {
    printk("<Request Active Source>");
    const uint8_t ops2[2] = {uint8_t(st.physical_address >> 8), uint8_t(st.physical_address)};
    // The state changes after the broadcast has succeeded, and a device that is already on keeps
    // its deck state.
    if (send_msg(CEC_BROADCAST, OP_ACTIVE_SOURCE, ops2) == 0 && !power_on()) {
      set_power(POWER_ON);
      st.dev_status |= DECK_ACTIVE;
      st.deck_info = 0x1a;
    }
    break;
  }
  case OP_GIVE_POWER_STATUS: {
    // The message codes power differently from dev_status: 1 is standby and 0 is on. Any state
    // other than standby is reported as 0.
    const uint8_t s = standby() ? 1 : 0;
    (void)reply(OP_REPORT_POWER_STATUS, &s);
    break;
  }
  case OP_ABORT: {
    const uint8_t zero[2] = {0, 0};
    (void)reply(OP_FEATURE_ABORT, zero);
    break;
  }
  default: printk("Unknown CEC Opcode, ignore it"); break;
  }
}

// Claims a logical address by polling the candidates. An acknowledged poll means that another
// device holds the address, so success of cec_send moves on to the next candidate and -1 lets this
// one be taken.
void allocate()
{
  // Stays in force when all three candidates are taken; the function then ends without reporting
  // the physical address.
  st.logical_addr = CEC_UNREGISTERED;
  // Begins with the address won last time, so a replug tends to keep it: index 1 tries 2, then 9,
  // then 1.
  uint32_t idx = st.alloc_index % 3;
  for (int tries = 0; tries < 3; tries++) {
    uint8_t cand = CANDIDATES[idx];
    printk("\n<%s>", "Polling Message");
    // A polling message has the same initiator and destination, 0x11 for candidate 1, and is the
    // header alone. The array is a full 22 bytes because cec_send reads the operand positions even
    // for length 1.
    uint8_t poll[22] = {uint8_t(cand << 4 | cand)};
    if (cec_send(poll, 1) == 0) {
      printk("Someone take the 0x%02x Logical Addr", cand);
      printk("Go to find another Logical Addr");
      idx = (idx + 1) % 3;
      continue;
    }
    printk("Take the 0x%02x Logical Addr", cand);
    printk("Logical Addr allocation end!");
    st.logical_addr = cand;
    st.alloc_index = uint8_t(idx);
    wr(CEC_LOG_ADDR, (rd(CEC_LOG_ADDR) & ~0xfu) | cand);
    break;
  }
  if (st.logical_addr == CEC_UNREGISTERED)
    return;
  if (report_physical_address() != 0)
    printk("Phy Address Report Fail!");
}

// A plug-in: the EDID-ready signal (already pending or awaited), then the
// physical address and the allocation. Other events that arrive during the
// wait are kept in *pending; a plug-out among them ends the plug-in.
void plug_in(FLGPTN *pending)
{
  printk("HPD plug in in CEC");
  // The flag is created with TA_CLR, so a satisfied wait clears all its bits. Whatever arrived is
  // therefore merged into *pending, or the task would lose it.
  while (!(*pending & CEC_EV_EDID)) {
    FLGPTN p = 0;
    if (wai_flg(st.flag_no, CEC_EV_EDID | CEC_EV_WAIT, TWF_ORW, &p) != E_OK)
      return;
    *pending |= p;
    if (*pending & CEC_EV_PLUG_OUT)
      return;
  }
  *pending &= ~CEC_EV_EDID;
  printk("Wait EDID down");
  // The sink may have gone while the EDID was awaited, so the hot-plug level is read again before
  // the controller is enabled.
  if (!(rd(HDMI_STATUS) & HDMI_STATUS_HPD))
    return;
  wr(HDMI_CLK_ENABLE, rd(HDMI_CLK_ENABLE) | HDMI_CEC_ENABLE);
  int pa = hdmi_get_physical_address(0);
  st.physical_address = uint16_t(pa == 0 ? 0xffff : pa);
  if (st.physical_address == 0xffff)
    return;
  allocate();
}

// Forgets both addresses. With logical address 15, cec_receive accepts broadcasts only until the
// next allocation.
void plug_out()
{
  printk("HPD plug out in CEC");
  st.physical_address = 0xffff;
  st.logical_addr = CEC_UNREGISTERED;
}

void received()
{
  int rc = cec_receive(&cec_rec, st.rx_msg);
  if (rc == 0) {
    printk("CEC Rx OK.");
    printk("Rx CEC msg:");
    handle(st.rx_msg);
    // Callbacks run in the CEC task after the built-in handling, in slot order. They are given
    // st.rx_msg itself, which the next accepted frame overwrites, so a callback that needs the
    // data later must copy it.
    for (cec_callback_t cb : st.rx_callbacks)
      if (cb)
        cb(st.rx_msg);
  } else if (rc == -3) {
    printk("Warning: CEC RX Too few arg, Igonre the msg");
  } else {
    printk("Err: CEC RX Err code = %x", rc);
    printk("Msg error, Ignore it");
  }
}

void cec_task(VP_INT)
{
  printk("CEC Message Handler task ready");
  FLGPTN pending = 0;
  for (;;) {
    // One event is handled in each round. While others remain pending the wait is skipped, so the
    // task does not sleep on work it has already collected.
    if (!(pending & (CEC_EV_PLUG_OUT | CEC_EV_PLUG_IN | CEC_EV_RX))) {
      FLGPTN p = 0;
      if (wai_flg(st.flag_no, CEC_EV_WAIT | CEC_EV_EDID, TWF_ORW, &p) != E_OK)
        continue;
      pending |= p;
    }
    // Every bit, in this order. An EDID-ready signal stays pending for the
    // next plug-in.
    if (pending & CEC_EV_PLUG_OUT) {
      // An EDID-ready signal pending at a plug-out is dropped with it, so the next plug-in waits
      // for a new one.
      pending &= ~(CEC_EV_PLUG_OUT | CEC_EV_EDID);
      plug_out();
    } else if (pending & CEC_EV_PLUG_IN) {
      pending &= ~CEC_EV_PLUG_IN;
      plug_in(&pending);
    } else if (pending & CEC_EV_RX) {
      pending &= ~CEC_EV_RX;
      received();
    }
    // Drops bits 0x01 and 0x40 of CEC_EV_WAIT, which can wake the task but have no branch here.
    pending &= CEC_EV_PLUG_OUT | CEC_EV_PLUG_IN | CEC_EV_RX | CEC_EV_EDID;
  }
}

int op_reply(cec_dev_t *, const uint8_t *msg)
{
  if (!msg)
    return -1;
  // msg has the received layout, opcode at byte 2 and operands from byte 3, not the layout of the
  // transmit frame.
  return reply(msg[2], &msg[3]);
}

int op_add_callback(cec_dev_t *, cec_callback_t cb)
{
  if (!cb)
    return -1;
  // The first empty slot is taken without a search for duplicates: a callback added twice is
  // called twice per message. With all four slots in use the result is -1.
  for (cec_callback_t &slot : st.rx_callbacks) {
    if (!slot) {
      slot = cb;
      return 0;
    }
  }
  return -1;
}

int op_remove_callback(cec_dev_t *, cec_callback_t cb)
{
  if (!cb)
    return -1;
  // Clears every slot that holds the callback, so one call undoes repeated additions. The result
  // is 0 even when it was not registered.
  for (cec_callback_t &slot : st.rx_callbacks)
    if (slot == cb)
      slot = nullptr;
  return 0;
}

int op_spare() { return 0; }

}  // namespace

void cec_register(hdmi_dev_t *hdmi)
{
  if (hdmi)
    hdmi->cec = &cec_rec;
  memset(&cec_rec, 0, sizeof cec_rec);
  strcpy(cec_rec.name, "VEX CEC");
  cec_rec.init = cec_init;
  cec_rec.close = cec_close;
  cec_rec.reply = op_reply;
  cec_rec.receive = cec_receive;
  cec_rec.add_callback = op_add_callback;
  cec_rec.remove_callback = op_remove_callback;
  cec_rec.spare = op_spare;
  (void)cec_init();
  // cec_init switches the CEC enable bit on for its register writes. It is switched off again
  // here, and plug_in sets it once a sink is present.
  if (rd(HDMI_CLK_ENABLE) & HDMI_CEC_ENABLE)
    wr(HDMI_CLK_ENABLE, rd(HDMI_CLK_ENABLE) & ~HDMI_CEC_ENABLE);
}

void cec_edid_ready(void)
{
  // Before the task has been created there is no valid flag number to signal. set_flg is the
  // task-context call; the interrupt handler uses iset_flg.
  if (st.task_created)
    (void)set_flg(st.flag_no, CEC_EV_EDID);
  printk("Send EDID down to CEC");
}

int cec_init(void)
{
  if (initialised == 1)
    return -1;
  if (!(rd(HDMI_CLK_ENABLE) & HDMI_CEC_ENABLE))
    wr(HDMI_CLK_ENABLE, rd(HDMI_CLK_ENABLE) | HDMI_CEC_ENABLE);
  // The controller is disabled for one delay unit and then enabled again before its timing is
  // programmed.
  wr(CEC_CTRL, rd(CEC_CTRL) & ~CEC_CTRL_ENABLE);
  (void)dly_tsk(1);
  wr(CEC_CTRL, rd(CEC_CTRL) | CEC_CTRL_ENABLE);
  st.physical_address = 0xffff;
  st.logical_addr = CEC_UNREGISTERED;
  st.alloc_index = 0;
  st.tick_divider = CEC_CONFIG.divider;
  st.start_bit = CEC_CONFIG.start_bit;
  st.bit0 = CEC_CONFIG.bit0;
  st.bit1 = CEC_CONFIG.bit1;
  st.rx_timing[0] = CEC_CONFIG.rx_timing[0];
  st.rx_timing[1] = CEC_CONFIG.rx_timing[1];
  uint32_t core = get_core_freq(), ref = rct_get_ref_freq();
  // Scales the divider by the ratio of core to reference clock: 96 MHz over 24 MHz gives 4 * 128 =
  // 512. The test of ref prevents a division by zero; when either test fails the table's 128
  // stays.
  if (core <= CORE_LIMIT && ref)
    st.tick_divider = uint32_t(float(core) / float(ref) * float(st.tick_divider));
  else
    printk("CEC CTRL TYPE1 cannot be supported above 216 MHz!");
  wr(CEC_DIVIDER, st.tick_divider & 0xffff);
  wr(CEC_START_BIT, st.start_bit);
  wr(CEC_BIT0, st.bit0);
  wr(CEC_BIT1, st.bit1);
  wr(CEC_RX_TIMING0, st.rx_timing[0]);
  wr(CEC_RX_TIMING1, st.rx_timing[1]);
  memcpy(st.menu_language, CEC_CONFIG.languages, 3);
  st.menu_language[3] = 0;
  printk("Set Menu Language to %s", st.menu_language);
  // Clears the power field, RECORDING and MENU, then sets POWER_ON and DECK_ACTIVE (0x02 + 0x08).
  st.dev_status = uint8_t((st.dev_status & ~0x17u) | 0x0a);
  st.deck_request = 2;
  st.deck_info = 0x1a;
  // Makes the first interrupt with hot plug high count as a plug-in, even if the sink was
  // connected all along.
  st.hpd_seen = 0;
  wr(CEC_CTRL, CEC_CTRL_SETUP);
  if (st.task_created != 1) {
    T_CFLG f = {TA_CLR, 0};
    ER_ID fid = acre_flg(&f);
    T_CTSK t = {TA_HLNG, 0, reinterpret_cast<FP>(cec_task), 31, sizeof st.stack, st.stack};
    // The task is created only when the flag was; otherwise the flag's error code is carried into
    // tid. On failure initialised stays 0, so cec_init may be called again.
    ER_ID tid = fid > 0 ? acre_tsk(&t) : fid;
    if (fid <= 0 || tid <= 0) {
      printk("CEC: task set-up failed (%d, %d)", int(fid), int(tid));
      return -1;
    }
    // The numbers are stored before act_tsk because the task waits on st.flag_no as soon as it
    // runs. The interrupt is requested later still, since cec_isr signals the same flag.
    st.flag_no = fid;
    st.task_no = tid;
    printk("CEC Flag ID = %#x", unsigned(fid));
    task_set_name(tid, "CEC Message Handler");
    (void)act_tsk(tid);
    st.task_created = 1;
  }
  (void)irq_config_type(HDMI_IRQ, IRQ_TYPE_LEVEL_HIGH);
  printk(irq_request(HDMI_IRQ, 3, cec_isr, nullptr) == 0 ? "HDMI request irq success"
                                                         : "HDMI request irq fail");
  initialised = 1;
  return 0;
}

int cec_close(void)
{
  // The interrupt source is masked before the handler is disabled and the controller switched off.
  // The task and its flag remain and are used again by the next cec_init.
  wr(HDMI_INT_ENABLE, rd(HDMI_INT_ENABLE) & ~HDMI_INT_CEC);
  (void)irq_disable_handler(HDMI_IRQ, cec_isr);
  wr(HDMI_CLK_ENABLE, rd(HDMI_CLK_ENABLE) & ~HDMI_CEC_ENABLE);
  st.dev_status &= uint8_t(~POWER_MASK);
  initialised = 0;
  return 0;
}

int cec_send(const uint8_t *frame, uint32_t length)
{
  if (!frame || length < 1 || length > 16)
    return -1;
  // Header, opcode, operands 1-14, four to a word, first byte on top.
  uint8_t bytes[16] = {frame[0], frame[4]};
  // All 14 operand positions are copied whatever the length, so frame must have at least 19
  // readable bytes.
  memcpy(&bytes[2], &frame[5], 14);
  uint32_t words[4];
  // Header 0x1f, opcode 0x84 and operands 10 00 make the first word 0x1f841000.
  for (int w = 0; w < 4; w++)
    words[w] = uint32_t(bytes[4 * w]) << 24 | uint32_t(bytes[4 * w + 1]) << 16 |
               uint32_t(bytes[4 * w + 2]) << 8 | bytes[4 * w + 3];
  // Removes the result of an earlier frame; otherwise the poll below could take an old done or
  // fail bit for this one's.
  wr(HDMI_INT_STATUS, rd(HDMI_INT_STATUS) & ~(HDMI_INT_TX_FAIL | HDMI_INT_TX_DONE));
  for (int w = 0; w < 4; w++)
    wr(CEC_TX_DATA + 4 * uint32_t(w), words[w]);
  dump_frame("Tx", bytes, length);
  bool started = false;
  for (int i = 0; i < READY_POLLS && !started; i++) {
    if (rd(CEC_READY) & 3) {
      (void)dly_tsk(2);
      uint32_t c = rd(CEC_CTRL) & ~CEC_CTRL_TX_LEN_MASK;
      // The length field holds the length less one, so 16 bytes fit its four bits as 15. Length
      // and start bit go out in the same write.
      wr(CEC_CTRL, c | ((length - 1) & 0xf) << CEC_CTRL_TX_LEN_SHIFT | CEC_CTRL_TX_START);
      started = true;
    } else {
      (void)dly_tsk(4);
    }
  }
  int rc = -1;
  if (!started) {
    printk("CEC TX Fail! (controller not ready)");
  } else {
    uint32_t s = 0;
    int polls = 0;
    for (; polls < DONE_POLLS; polls++) {
      s = rd(HDMI_INT_STATUS);
      if (s & (HDMI_INT_TX_DONE | HDMI_INT_TX_FAIL))
        break;
      (void)dly_tsk(1);
    }
    // Done is tested first, so it wins if both bits are set. With neither set after 1000 polls the
    // frame counts as failed.
    if (s & HDMI_INT_TX_DONE) {
      printk("CEC Tx OK.\n");
      rc = 0;
    } else {
      printk("CEC TX Fail!");
      if (polls == DONE_POLLS)
        printk("Polling TX status TIME OUT!\n");
    }
  }
  wr(CEC_CTRL, rd(CEC_CTRL) & ~CEC_CTRL_TX_LEN_MASK);
  return rc;
}

int cec_receive(cec_dev_t *, uint8_t *msg)
{
  uint8_t bytes[16];
  for (int w = 0; w < 4; w++) {
    uint32_t v = rd(CEC_RX_DATA + 4 * uint32_t(w));
    for (int b = 0; b < 4; b++)
      bytes[4 * w + b] = uint8_t(v >> (24 - 8 * b));
  }
  // The field holds the length less one, as on transmit, so len is at least 1.
  uint32_t len = ((rd(CEC_CTRL) & CEC_CTRL_RX_LEN_MASK) >> CEC_CTRL_RX_LEN_SHIFT) + 1;
  dump_frame("Rx", bytes, len);
  uint8_t initiator = bytes[0] >> 4, dest = bytes[0] & 0xf, opcode = bytes[1];
  printk("Current     Log Addr = 0x%02x", st.logical_addr);
  printk("Initiator   Log Addr = 0x%02x", initiator);
  printk("destination Log Addr = 0x%02x", dest);
  // Frames for other devices are turned away before any other check, so they leave last_initiator
  // and msg untouched.
  if (dest != CEC_BROADCAST && dest != st.logical_addr)
    return -4;
  // A header alone is a polling message with no opcode to handle. The test also keeps the unsigned
  // len - 2 below from wrapping.
  if (len < 2)
    return -1;
  const msg_entry *e = find(opcode);
  if (!e)
    return -2;
  if (len - 2 < e->operands)
    return -3;
  if ((e->addressing == DIRECTED && dest == CEC_BROADCAST) ||
      (e->addressing == BROADCAST && dest != CEC_BROADCAST))
    return -6;
  printk("Phy Frame check OK");
  st.last_initiator = initiator;
  if (dest != CEC_BROADCAST)
    st.logical_addr = dest;
  // A null msg still has the frame checked and its initiator recorded; only the copy is left out.
  if (msg) {
    memset(msg, 0, CEC_MSG_LEN);
    msg[2] = opcode;
    memcpy(&msg[3], &bytes[2], 14);
  }
  return 0;
}

void cec_isr(void *)
{
  uint32_t status = rd(HDMI_STATUS), ints = rd(HDMI_INT_STATUS);
  // Turns the hot-plug level into events: hpd_seen holds the last level reported, so repeated
  // interrupts at the same level set no further plug event.
  if ((status & HDMI_STATUS_HPD) && !st.hpd_seen) {
    st.hpd_seen = 1;
    (void)iset_flg(st.flag_no, CEC_EV_PLUG_IN);
  } else if (!(status & HDMI_STATUS_HPD) && st.hpd_seen) {
    st.hpd_seen = 0;
    (void)iset_flg(st.flag_no, CEC_EV_PLUG_OUT);
  }
  if (ints & HDMI_INT_RX) {
    // The receive bit is written back as 0 and the others as read, which leaves the transmit
    // results for cec_send to poll.
    ints &= ~HDMI_INT_RX;
    (void)iset_flg(st.flag_no, CEC_EV_RX);
  }
  wr(HDMI_INT_STATUS, ints);
  irq_ack(HDMI_IRQ, 1);
}

uint32_t cec_logical_addr(void) { return st.logical_addr; }
uint32_t cec_physical_addr(void) { return st.physical_address; }
uint32_t cec_dev_status(void) { return st.dev_status; }
uint32_t cec_deck_info(void) { return st.deck_info; }
cec_dev_t *cec_device(void) { return &cec_rec; }
ID cec_flag_id(void) { return st.flag_no; }
