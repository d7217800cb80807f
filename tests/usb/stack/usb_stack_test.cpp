// The device stack with its tasks on the controller model: start-up and
// the descriptor table, standard requests as a host sends them, transfer
// results (complete, short, time-out, abort, bus reset, detach), stop and
// start again.
#include <gtest/gtest.h>

#include <vector>

#include "tests/usb/stack/usb_fixture.h"
#include "usb/stack/usb_stack.h"

namespace {

using usbfix::hmi_calls;

uint8_t *dram(uint32_t a) { return reinterpret_cast<uint8_t *>(uintptr_t(a)); }
// prepare gives each endpoint index its own 64 KiB from here: index 2 gets 0xc2020000 and index 3
// gets 0xc2030000. The longest transfer in these tests is 4096 bytes, so buffers don't overlap.
constexpr uint32_t BUF = 0xc2000000u;

// A small bulk device: one interface, EP1 OUT and IN.
uint8_t dev_desc[18] = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, 0x00, 0x10, 0x00, 0x01, 1, 2, 3, 1};
// Total length 32 is 9 + 9 + 7 + 7: configuration, interface and two endpoints. The packet size
// bytes 0x00, 0x02 are little-endian 512. Byte 7, 0xc0, says self-powered without remote wake-up.
// The array must stay writable.
uint8_t cfg_hs[32] = {9,    2, 32, 0, 1,    1, 0,    0xc0, 50, 9, 4, 0,    0, 2,    8,    6,
                      0x50, 0, 7,  5, 0x81, 2, 0x00, 0x02, 0,  7, 5, 0x01, 2, 0x00, 0x02, 0};
// Differs from the high-speed one only in the bulk packet size, 64 instead of 512, which lets a
// test tell by content which of the two was sent.
uint8_t cfg_fs[32] = {9,    2, 32, 0, 1,    1, 0,  0xc0, 50, 9, 4, 0,    0, 2,  8, 6,
                      0x50, 0, 7,  5, 0x81, 2, 64, 0,    0,  7, 5, 0x01, 2, 64, 0, 0};
uint8_t str0[4] = {4, 3, 0x09, 0x04};
uint8_t str1[6] = {6, 3, 'A', 0, 'B', 0};
uint8_t str2[4] = {4, 3, 'C', 0};
uint8_t str3[4] = {4, 3, '1', 0};
uint8_t str4[4] = {4, 3, '9', 0};
uint8_t qual[10] = {10, 6, 0x00, 0x02, 0, 0, 0, 64, 1, 0};
// The order carries the meaning: device, high-speed and full-speed configuration, strings from
// index 0, qualifier, then the null that ends the list.
const uint8_t *const full_list[] = {dev_desc, cfg_hs, cfg_fs, str0, str1, str2, str3, qual, nullptr};

// A handler gets no slot number, so each slot has its own instance of slot_fn that counts into its
// own element.
int slot_calls[USB_HANDLER_SLOTS];
template <int N>
void slot_fn(uintptr_t)
{
  slot_calls[N]++;
}

// Gives the stack's tasks time to act on what the host side just did; without it the checks would
// run ahead of them.
void settle() { dly_tsk(3); }

// Starts the stack as a class start does and enumerates at the given speed.
void start_stack(int high = 1)
{
  // The fixture zeroes hmi_calls for each run, but these counters belong to this file and would
  // carry over from an earlier run.
  memset(slot_calls, 0, sizeof slot_calls);
  cfg_hs[1] = cfg_fs[1] = 2;  // the stack writes the type of each reply into it
  ASSERT_EQ(USBInit(full_list), 0);
  ASSERT_EQ(USBStart(), 0);
  // In place of the class layer's forwarders that the start installed.
  USBSetReqHandler(USB_SLOT_SET_CONFIG, slot_fn<USB_SLOT_SET_CONFIG>);
  USBSetReqHandler(USB_SLOT_RESET, slot_fn<USB_SLOT_RESET>);
  USBSetReqHandler(USB_SLOT_GET_DESC, slot_fn<USB_SLOT_GET_DESC>);
  // The reset comes after the handlers are in place, so its callbacks reach the counters; the
  // delay then covers the reset and the speed detection.
  udc_model_bus_reset(high);
  dly_tsk(15);
}

// One control transfer as a host runs it: SETUP, IN data stage in packets
// until a short one or wLength, status stage. The bytes, or -2 for a stall.
int control_in(const uint8_t setup[8], std::vector<uint8_t> *data)
{
  udc_model_setup(setup);
  settle();
  // wLength is the last two setup bytes, low byte first: 0x28, 0 asks for 40 bytes.
  uint32_t want = uint32_t(setup[6] | (setup[7] << 8));
  data->clear();
  // A NAK uses up a try as well, so a stack that never answers ends the loop with the bytes so far
  // instead of hanging the test.
  for (int tries = 0; tries < 64 && data->size() < want; tries++) {
    uint8_t pkt[64];
    int n = udc_model_in(0, pkt, sizeof pkt);
    if (n == UDC_MODEL_STALL)
      return UDC_MODEL_STALL;
    if (n < 0 && n != UDC_MODEL_NAK)
      return n;
    if (n == UDC_MODEL_NAK) {
      settle();
      continue;
    }
    data->insert(data->end(), pkt, pkt + n);
    settle();
    // An 18-byte reply to 64 asked ends here after one packet. A full 64-byte packet goes round
    // again unless wLength is reached.
    if (n < 64)
      break;
  }
  // With wLength 0 the loop never runs, so a refusal can only show in the IN status stage.
  if (want == 0 && udc_model_in(0, nullptr, 0) == UDC_MODEL_STALL)
    return UDC_MODEL_STALL;
  // The empty OUT packet is the host's status stage after an IN data stage.
  udc_model_out(0, nullptr, 0);
  settle();
  return int(data->size());
}

int run(std::function<void()> body) { return usbfix::run(body); }

TEST(UsbStackStart, TheDescriptorListMustFillTheTable)
{
  run([] {
    // This list lacks the full-speed configuration and the next one the qualifier; either gap
    // makes USBInit fail.
    const uint8_t *const one_cfg[] = {dev_desc, cfg_hs, str0, str1, str2, str3, qual, nullptr};
    const uint8_t *const no_qual[] = {dev_desc, cfg_hs, cfg_fs, str0, str1, str2, str3, nullptr};
    EXPECT_EQ(USBInit(one_cfg), -1);
    EXPECT_EQ(USBInit(no_qual), -1);
    EXPECT_EQ(USBInit(nullptr), -1);
    // The table keeps strings 0 to 3. A fifth string is accepted but dropped, so index 4 finds
    // nothing below.
    const uint8_t *const five_strings[] = {dev_desc, cfg_hs, cfg_fs, str0, str1,
                                           str2,     str3,   str4,   qual, nullptr};
    ASSERT_EQ(USBInit(five_strings), 0);
    uint8_t len = 0;
    EXPECT_EQ(USBGetStringDesc(3, &len), str3);
    EXPECT_EQ(USBGetStringDesc(4, &len), nullptr);
    uint16_t total = 0;
    // The second argument is the speed, 2 for high and 1 for full. The other-speed call with 2
    // therefore gives the full-speed descriptor.
    EXPECT_EQ(USBGetConfigDesc(0, 2, &total), cfg_hs);
    EXPECT_EQ(total, 32);
    EXPECT_EQ(USBGetConfigDesc(0, 1, nullptr), cfg_fs);
    EXPECT_EQ(USBGetOtherSpeedDesc(0, 2, nullptr), cfg_fs);
    EXPECT_EQ(USBGetConfigDesc(1, 2, nullptr), nullptr);
    EXPECT_EQ(std::string(usb_stack_version()), std::string(usb_stack_version()));
    EXPECT_EQ(usb_stack_version(), usb_stack_version());
  });
}

TEST(UsbStackRequests, StandardRequestsAnswerOrStallAsAHostSeesThem)
{
  struct row {
    const char *name;
    int high;
    // Request type, request, then value, index and length, each low byte first. For a descriptor
    // request, byte 3 is the descriptor type and byte 2 its index.
    uint8_t setup[8];
    int expect;  // bytes, or UDC_MODEL_STALL
  };
  const row rows[] = {
      {"device descriptor, 64 asked", 1, {0x80, 6, 0, 1, 0, 0, 64, 0}, 18},
      {"configuration at full speed, 255 asked", 0, {0x80, 6, 0, 2, 0, 0, 255, 0}, 32},
      {"configuration, 9 asked", 1, {0x80, 6, 0, 2, 0, 0, 9, 0}, 9},
      {"descriptor with wLength 0", 1, {0x80, 6, 0, 1, 0, 0, 0, 0}, UDC_MODEL_STALL},
      {"qualifier", 1, {0x80, 6, 0, 6, 0, 0, 10, 0}, 10},
      {"string 4", 1, {0x80, 6, 4, 3, 0x09, 0x04, 255, 0}, UDC_MODEL_STALL},
      {"string 1", 1, {0x80, 6, 1, 3, 0x09, 0x04, 255, 0}, 6},
      {"descriptor type 4", 1, {0x80, 6, 0, 4, 0, 0, 9, 0}, UDC_MODEL_STALL},
      {"GET_STATUS device", 1, {0x80, 0, 0, 0, 0, 0, 2, 0}, 2},
      {"GET_STATUS endpoint 0x81", 1, {0x82, 0, 0, 0, 0x81, 0, 2, 0}, 2},
      {"GET_STATUS endpoint 8", 1, {0x82, 0, 0, 0, 0x08, 0, 2, 0}, UDC_MODEL_STALL},
      {"CLEAR_FEATURE halt on endpoint 8", 1, {0x02, 1, 0, 0, 0x08, 0, 0, 0}, UDC_MODEL_STALL},
      {"GET_CONFIGURATION", 1, {0x80, 8, 0, 0, 0, 0, 1, 0}, 1},
      {"GET_INTERFACE 3", 1, {0x81, 10, 0, 0, 3, 0, 1, 0}, UDC_MODEL_STALL},
      {"SET_DESCRIPTOR", 1, {0x00, 7, 0, 1, 0, 0, 0, 0}, UDC_MODEL_STALL},
      {"reserved type", 1, {0x60, 0, 0, 0, 0, 0, 0, 0}, UDC_MODEL_STALL},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    run([&] {
      start_stack(r.high);
      std::vector<uint8_t> got;
      EXPECT_EQ(control_in(r.setup, &got), r.expect);
      // SET_DESCRIPTOR also has 1 in byte 3, but its row expects a stall, so the test on expect
      // keeps it out.
      if (r.setup[3] == 1 && r.expect > 0) {
        EXPECT_EQ(memcmp(got.data(), dev_desc, 18), 0);
      }
      if (r.setup[3] == 2 && r.expect > 0) {
        // Only the bytes asked for are compared: 9 in the row that asks for 9, though the
        // descriptor has 32.
        EXPECT_EQ(memcmp(got.data(), r.high ? cfg_hs : cfg_fs, size_t(r.expect)), 0);
      }
      USBStop();
    });
  }
}

TEST(UsbStackRequests, SetConfigurationFromTheControllerConfiguresAndReportsOnce)
{
  run([] {
    start_stack();
    EXPECT_EQ(hmi_calls[UDC_HMI_HIGH_SPEED], 1);
    const uint8_t set_cfg[8] = {0x00, 9, 1, 0, 0, 0, 0, 0};
    udc_model_setup(set_cfg);
    // Checked before settle, while the stack's tasks have not yet run: the controller holds the
    // status stage back until they finish the configuration.
    EXPECT_TRUE(udc_model_status_held());
    settle();
    EXPECT_FALSE(udc_model_status_held());  // configuration done released it
    EXPECT_EQ(hmi_calls[UDC_HMI_SET_CONFIG], 1);
    EXPECT_EQ(slot_calls[USB_SLOT_SET_CONFIG], 1);
    uint8_t cfg[5] = {};
    EXPECT_EQ(USBGetConfiguration(cfg), 0);
    EXPECT_EQ(cfg[0], 1);
    // The endpoints the controller serves are the descriptor's.
    EXPECT_EQ(USB_EPCFG_MPS_OF(udc_model_ep_cfg(1)), 512u);
    EXPECT_EQ(USB_EPCFG_MPS_OF(udc_model_ep_cfg(2)), 512u);
    USBStop();
  });
}

// The request points into this object for its status and count, so it must stay in place until the
// transfer has ended.
struct xfer {
  usb_xfer_req_t req{};
  uint8_t status = 0;
  // Starts at a value no row expects, so a count of 0 after a time-out or an abort proves that the
  // stack wrote it.
  uint32_t count = 0xffffffffu;
  ID flag = 0;
};

// The endpoint is an index, not a USB address: twice the number, plus one for IN. Endpoint 1 is
// thus 2 for OUT and 3 for IN.
void prepare(xfer &x, int ep, uint32_t len, uint16_t flags = 0, uint32_t tmo = 0)
{
  T_CFLG cf = {TA_WMUL, 0};
  x.flag = acre_flg(&cf);
  x.req.endpoint = uint8_t(ep);
  x.req.buffer = dram(BUF + 0x10000u * uint32_t(ep));
  x.req.length = len;
  x.req.flag_id = int16_t(x.flag);
  x.req.pattern = 1;
  x.req.status_out = &x.status;
  x.req.count_out = &x.count;
  x.req.flags = flags;
  x.req.timeout_ms = tmo;
}

// Waits for the bit that prepare put into the request. The flag is made without TA_CLR, so the bit
// stays set afterwards; a new request needs a new flag from prepare.
bool completed(xfer &x, int ms = 50)
{
  FLGPTN got = 0;
  return twai_flg(x.flag, 1, TWF_ORW, &got, ms) == E_OK;
}

// Each act starts one transfer and plays the host's part in ending it; the loop then checks the
// flag, status and count in the same way for every row.
TEST(UsbStackTransfers, EveryEndingGivesItsStatusAndCount)
{
  struct row {
    const char *name;
    std::function<void(xfer &)> act;
    uint8_t status;
    uint32_t count;
  };
  const row rows[] = {
      {"IN completes",
       [](xfer &x) {
         prepare(x, 3, 1000);
         ASSERT_EQ(USBSend(&x.req), 0);
         settle();
         std::vector<uint8_t> b(2048);
         // The host offers 2048 bytes, so the 1000 returned is the length the device sent: one
         // packet of 512 and a short one of 488.
         EXPECT_EQ(udc_model_in(1, b.data(), 2048), 1000);
       },
       USB_XS_DONE, 1000},
      {"OUT ends with a short packet",
       [](xfer &x) {
         prepare(x, 2, 4096);
         ASSERT_EQ(USBRecv(&x.req), 0);
         settle();
         uint8_t b[13] = {1};
         // 13 bytes are less than a 512-byte packet, which ends the transfer long before its 4096
         // bytes.
         EXPECT_EQ(udc_model_out(1, b, 13), 13);
       },
       USB_XS_SHORT, 13},
      {"time-out",
       [](xfer &x) {
         prepare(x, 2, 512, USB_XFER_F_TIMEOUT, 20);
         ASSERT_EQ(USBRecv(&x.req), 0);
         dly_tsk(30);
       },
       USB_XS_TIMEOUT, 0},
      {"abort",
       [](xfer &x) {
         prepare(x, 2, 512);
         ASSERT_EQ(USBRecv(&x.req), 0);
         settle();
         EXPECT_EQ(USBAbort(2), 0);
       },
       USB_XS_ABORT, 0},
      {"bus reset with the cable in",
       [](xfer &x) {
         prepare(x, 2, 512);
         ASSERT_EQ(USBRecv(&x.req), 0);
         settle();
         udc_model_bus_reset(1);
       },
       USB_XS_RESET, 0},
      {"cable removed",
       [](xfer &x) {
         prepare(x, 2, 512);
         ASSERT_EQ(USBRecv(&x.req), 0);
         settle();
         // The cable goes out before the reset. This is the only difference from the row above,
         // and it turns the status from reset into detach.
         keys_model_usb(0);
         udc_model_bus_reset(1);
       },
       USB_XS_DETACH, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    run([&] {
      start_stack();
      xfer x;
      r.act(x);
      ASSERT_TRUE(completed(x));
      EXPECT_EQ(x.status, r.status);
      EXPECT_EQ(x.count, r.count);
      // Puts the cable back for the row that pulled it; in the other rows it is still in.
      keys_model_usb(1);
      USBStop();
    });
  }
}

TEST(UsbStackTransfers, RefusalsQueueNothing)
{
  run([] {
    start_stack();
    xfer x;
    prepare(x, 3, 100);
    ASSERT_EQ(USBSend(&x.req), 0);
    xfer y;
    prepare(y, 3, 10);
    // Index 3 is still taken by x, which no host has read yet.
    EXPECT_EQ(USBSend(&y.req), USB_ERR_BUSY);
    EXPECT_EQ(USBAbort(8), USB_ERR_EP);
    EXPECT_EQ(USBSetStall(8, 1), USB_ERR_EP);
    xfer z;
    prepare(z, 2, 10);
    z.req.buffer = nullptr;
    EXPECT_EQ(USBRecv(&z.req), USB_ERR_NULL);
    // The first request still completes.
    settle();
    std::vector<uint8_t> b(128);
    // Exactly 100 bytes: the refused 10-byte request neither replaced the first nor was added to
    // it.
    EXPECT_EQ(udc_model_in(1, b.data(), 128), 100);
    ASSERT_TRUE(completed(x));
    EXPECT_EQ(x.status, USB_XS_DONE);
    // Without the cable nothing is queued.
    keys_model_usb(0);
    // Gives y a fresh flag, so the short wait below shows that a refused request signals nothing.
    prepare(y, 3, 10);
    EXPECT_EQ(USBSend(&y.req), USB_ERR_DETACHED);
    EXPECT_FALSE(completed(y, 5));
    keys_model_usb(1);
    USBStop();
  });
}

TEST(UsbStackTransfers, ASendWhileSuspendedAsksTheConfigurationItHasForRemoteWakeUp)
{
  run([] {
    start_stack();
    const uint8_t set_cfg[8] = {0x00, 9, 1, 0, 0, 0, 0, 0};
    udc_model_setup(set_cfg);
    settle();
    udc_model_suspend(1);
    settle();
    // Configured (value 1) and suspended: the configuration descriptor of
    // index 0 is the one asked, and it has no remote wake-up.
    xfer x;
    prepare(x, 3, 16);
    EXPECT_EQ(USBSend(&x.req), USB_ERR_NO_WAKEUP);
    // 0x20 is the remote wake-up bit of the attributes: 0xc0 becomes 0xe0, and the same request is
    // now accepted.
    cfg_fs[7] = 0xe0;
    EXPECT_EQ(USBSend(&x.req), 0);
    // The array is shared by all tests in this file, so the bit must not stay set.
    cfg_fs[7] = 0xc0;
    USBStop();
  });
}

TEST(UsbStackStart, StopThenStartMakesTheTasksAgainAndServes)
{
  run([] {
    start_stack();
    int first = usb_stack_task_id();
    EXPECT_GT(first, 0);
    EXPECT_EQ(USBStop(), 0);
    EXPECT_EQ(usb_stack_task_id(), 0);
    EXPECT_TRUE(udc_is_disconnected());
    // USBInit is not called again: the descriptor table outlives the stop, as the 18 bytes read
    // below show.
    ASSERT_EQ(USBStart(), 0);
    EXPECT_GT(usb_stack_task_id(), 0);
    EXPECT_FALSE(udc_is_disconnected());
    // The stop took the device off the bus, so the host has to reset it again before sending
    // requests.
    udc_model_bus_reset(1);
    dly_tsk(15);
    std::vector<uint8_t> got;
    const uint8_t get_dev[8] = {0x80, 6, 0, 1, 0, 0, 18, 0};
    EXPECT_EQ(control_in(get_dev, &got), 18);
    USBStop();
  });
}

}  // namespace

namespace {

TEST(UsbStackRequests, MicrosoftOsDescriptorsAnswerWhileRegistered)
{
  run([] {
    // 18 bytes are the 2-byte header, seven characters of two bytes, the vendor code 0x20 and a
    // zero. That code is the request byte in both vendor requests below.
    static const uint8_t os_str[18] = {18, 3,   'M', 0,   'S', 0,   'F', 0,    'T',
                                       0,  '1', 0,   '0', 0,   '0', 0,   0x20, 0};
    static uint8_t compat[40] = {40, 0, 0, 0, 0x00, 0x01, 4, 0, 1};
    static uint8_t ext[10] = {10, 0, 0, 0, 0x00, 0x01, 5, 0, 0, 0};
    const uint8_t str_ee[8] = {0x80, 6, 0xee, 3, 0, 0, 0xff, 0};
    const uint8_t vendor4[8] = {0xc0, 0x20, 0, 0, 4, 0, 0x28, 0};
    // Asks for 16 bytes where only 10 exist, so the reply ends with a short packet.
    const uint8_t vendor5[8] = {0xc1, 0x20, 0, 0, 5, 0, 0x10, 0};
    std::vector<uint8_t> got;
    start_stack();
    // Asked first without a registration, to show that the later answer comes from the registered
    // descriptors.
    EXPECT_EQ(control_in(str_ee, &got), UDC_MODEL_STALL);
    EXPECT_EQ(usb_set_ms_os_desc(os_str, 17, compat, 40, ext, 10), -1);
    EXPECT_TRUE(usbfix::printed("[ERROR]MicroSoft OS Descriptor Length must be : 0x12"));
    ASSERT_EQ(usb_set_ms_os_desc(os_str, 18, compat, 40, ext, 10), 0);
    EXPECT_EQ(control_in(str_ee, &got), 18);
    EXPECT_EQ(got, std::vector<uint8_t>(os_str, os_str + 18));
    EXPECT_EQ(control_in(vendor4, &got), 40);
    EXPECT_EQ(got, std::vector<uint8_t>(compat, compat + 40));
    EXPECT_EQ(control_in(vendor5, &got), 10);
    EXPECT_EQ(got, std::vector<uint8_t>(ext, ext + 10));
    // A stop forgets them.
    USBStop();
    start_stack();
    EXPECT_EQ(control_in(str_ee, &got), UDC_MODEL_STALL);
    USBStop();
  });
}

}  // namespace
