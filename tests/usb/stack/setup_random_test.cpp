// Random control requests from the host side, with their data stages,
// against the stack and the simple class (vendor requests) on the
// controller model: standard, class
// and vendor requests of every recipient with random values, indexes and
// lengths, data stages of several packets both ways, and the seed corpora
// of the SETUP and the simple class's fuzz targets. Each one is answered
// or stalled at once; after it the device still answers GET_DESCRIPTOR and
// the class its vendor request: no request stops the control pipe or the
// class, and the sanitizer build sees no fault.
#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sim/usb/host/usbh.h"
#include "sim/usb/usb_bus.h"
#include "tests/platform/fat/image_disk.h"
#include "tests/usb/stack/usb_fixture.h"
#include "usb/stack/usb_stack.h"
#include "usb/usb_class.h"

namespace {

struct request {
  usbh_urb_t urb{};
  std::vector<uint8_t> buf = std::vector<uint8_t>(1024);
  bool done = false;
};

// A control request; its status once completed (-1000 when it never did).
int control(request &r, const uint8_t setup[8])
{
  r.urb = usbh_urb_t{};
  r.urb.type = USBH_CTRL;
  memcpy(r.urb.setup, setup, 8);
  r.urb.buffer = r.buf.data();
  r.urb.length = uint32_t(r.buf.size());
  r.urb.timeout_ms = 5000;
  r.urb.ctx = &r;
  r.urb.done = [](usbh_urb_t *u) { static_cast<request *>(u->ctx)->done = true; };
  r.done = false;
  if (usbh_submit(&r.urb) != 0)
    return -2000;
  for (int i = 0; i < 700 && !r.done; i++)
    dly_tsk(10);
  return r.done ? r.urb.status : -1000;
}

std::string hex(const uint8_t s[8])
{
  char b[40];
  snprintf(b, sizeof b, "%02x %02x %02x %02x %02x %02x %02x %02x", s[0], s[1], s[2], s[3], s[4], s[5], s[6],
           s[7]);
  return b;
}

// One request, then the checks: it ended at once (answered or stalled,
// never left to the host's time-out), the device still answers
// GET_DESCRIPTOR and the class its own vendor request.
void request_and_check(request &r, request &probe, const uint8_t s[8])
{
  int st = control(r, s);
  EXPECT_TRUE(st == 0 || st == -EPIPE) << hex(s) << " ended with " << st;
  static const uint8_t get_dev[8] = {0x80, 6, 0, 1, 0, 0, 18, 0};
  int pst = control(probe, get_dev);
  ASSERT_EQ(pst, 0) << "after " << hex(s) << " (status " << st << ")";
  ASSERT_EQ(probe.urb.actual_length, 18u) << "after " << hex(s);
  ASSERT_EQ(probe.buf[1], 1) << "after " << hex(s);
  static const uint8_t vendor_in[8] = {0xc0, 2, 0, 0, 0, 0, 10, 0};
  ASSERT_EQ(control(probe, vendor_in), 0) << "after " << hex(s);
  ASSERT_EQ(probe.urb.actual_length, 10u) << "after " << hex(s);
}

TEST(UsbSetupRandom, RandomRequestsNeverStopTheControlPipe)
{
  for (int cls : {USB_CLASS_SIMPLE}) {
    SCOPED_TRACE(cls);
    usbfix::run([cls] {
      ASSERT_EQ(usb_class_init(cls), 0);
      usb_bus_plug(1);
      for (int i = 0; i < 200 && usbh_enum_state() != 2; i++)
        dly_tsk(5);
      ASSERT_EQ(usbh_enum_state(), 2);
      std::mt19937 rng(uint32_t(cls) * 7919u);
      static const uint8_t types[] = {0x00, 0x01, 0x02, 0x80, 0x81, 0x82, 0x21,
                                      0xa1, 0x22, 0xa2, 0x40, 0xc0, 0x41, 0xc1};
      request r, probe;
      for (int n = 0; n < 150; n++) {
        uint8_t s[8];
        s[0] = types[rng() % sizeof types];
        s[1] = uint8_t(rng() % 3 ? rng() % 13 : rng());
        if (s[0] == 0x00 && (s[1] == 5 || s[1] == 9))
          s[1] = 3;  // the address and the configuration stay as the host set them
        uint16_t value = uint16_t(rng()), index = uint16_t(rng() % 4 ? rng() % 4 : rng());
        uint16_t length = uint16_t(rng() % 3 ? rng() % 300 : rng() % 1024);
        s[2] = uint8_t(value);
        s[3] = uint8_t(value >> 8);
        s[4] = uint8_t(index);
        s[5] = uint8_t(index >> 8);
        s[6] = uint8_t(length);
        s[7] = uint8_t(length >> 8);
        for (auto &b : r.buf)
          b = uint8_t(rng());
        ASSERT_NO_FATAL_FAILURE(request_and_check(r, probe, s));
      }
      usb_bus_unplug();
      usb_device_release();
      usb_class_fini(cls);
    });
  }
}

// The SETUP fuzz target's seed corpus replayed once through the controller
// model and the simple class, with the same checks.
TEST(UsbSetupRandom, TheFuzzCorpusReplaysThroughTheModel)
{
  const std::string dir = imgdisk::tmp_name("usb_setup_corpus");
  ASSERT_EQ(imgdisk::sh("rm -rf " + dir + " && mkdir -p " + dir +
                        " && sh " TEST_SOURCE_DIR "/usb/stack/fuzz/seed_corpus.sh " + dir),
            0);
  std::string list;
  ASSERT_EQ(imgdisk::sh("ls " + dir, &list), 0);
  std::vector<uint8_t> setups;  // the SETUP packets behind each file's options byte
  std::istringstream names(list);
  for (std::string name; std::getline(names, name);) {
    std::ifstream f(dir + "/" + name, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (size_t at = 1; at + 8 <= b.size(); at += 8)
      setups.insert(setups.end(), b.begin() + long(at), b.begin() + long(at) + 8);
  }
  ASSERT_GT(setups.size(), 8u * 10);
  usbfix::run([&] {
    ASSERT_EQ(usb_class_init(USB_CLASS_SIMPLE), 0);
    usb_bus_plug(1);
    for (int i = 0; i < 200 && usbh_enum_state() != 2; i++)
      dly_tsk(5);
    ASSERT_EQ(usbh_enum_state(), 2);
    request r, probe;
    for (size_t at = 0; at < setups.size(); at += 8) {
      uint8_t s[8];
      memcpy(s, &setups[at], 8);
      if (s[0] == 0x00 && (s[1] == 5 || s[1] == 9))
        s[1] = 3;  // the address and the configuration stay as the host set them
      ASSERT_NO_FATAL_FAILURE(request_and_check(r, probe, s));
    }
    usb_bus_unplug();
    usb_device_release();
    usb_class_fini(USB_CLASS_SIMPLE);
  });
  imgdisk::sh("rm -rf " + dir);
}

// The vendor requests of the simple class's fuzz seeds, replayed once
// through the controller model and the class with the same checks; an IN
// request's answer is what the last OUT data stage stored. A seed is steps
// of a kind byte (even: a vendor request, odd: a bulk command, which the
// class's own tests cover), a SETUP packet and the host's transfers (a
// receive: status, 16-bit length, bytes; a send: one status byte).
TEST(UsbSetupRandom, TheSimpleClassFuzzSeedsVendorRequestsReplayThroughTheModel)
{
  const std::string dir = imgdisk::tmp_name("usb_simple_corpus");
  ASSERT_EQ(imgdisk::sh("rm -rf " + dir + " && mkdir -p " + dir +
                        " && sh " TEST_SOURCE_DIR "/usb/vendor/fuzz/simple_seed_corpus.sh " + dir),
            0);
  std::string list;
  ASSERT_EQ(imgdisk::sh("ls " + dir, &list), 0);
  struct vendor_req {
    uint8_t setup[8];
    std::vector<uint8_t> data;  // an OUT data stage's bytes
  };
  std::vector<vendor_req> reqs;
  std::istringstream names(list);
  for (std::string name; std::getline(names, name);) {
    std::ifstream f(dir + "/" + name, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t at = 0;
    auto take = [&] { return at < b.size() ? b[at++] : uint8_t(0); };
    auto chunk = [&](uint32_t asked) {
      std::vector<uint8_t> p;
      const uint8_t how = take();
      uint32_t n = (how & 0x80) ? asked : uint32_t(take() | take() << 8);
      for (uint32_t i = 0; i < n && i < asked; i++)
        p.push_back(take());
      return p;
    };
    while (at < b.size()) {
      if (take() & 1)
        break;  // the bulk commands end this replay of the seed
      vendor_req r{};
      for (uint8_t &x : r.setup)
        x = take();
      const uint32_t len = uint32_t(r.setup[6] | r.setup[7] << 8);
      if (r.setup[0] & 0x80) {
        if (len)
          take();
      } else if (len <= 256) {
        if (len)
          r.data = chunk(len);
        take();
      }
      reqs.push_back(r);
    }
  }
  ASSERT_GE(reqs.size(), 5u);
  usbfix::run([&] {
    ASSERT_EQ(usb_class_init(USB_CLASS_SIMPLE), 0);
    usb_bus_plug(1);
    for (int i = 0; i < 200 && usbh_enum_state() != 2; i++)
      dly_tsk(5);
    ASSERT_EQ(usbh_enum_state(), 2);
    request r, probe;
    std::vector<uint8_t> stored(256, 0);
    for (const vendor_req &v : reqs) {
      const uint32_t len = uint32_t(v.setup[6] | v.setup[7] << 8);
      std::fill(r.buf.begin(), r.buf.end(), 0);
      std::copy(v.data.begin(), v.data.end(), r.buf.begin());
      // The host sends the whole data stage: what the seed lacks is zeros.
      const bool in = v.setup[0] & 0x80;
      if (!in && len <= 256)
        std::copy(r.buf.begin(), r.buf.begin() + len, stored.begin());
      int st = control(r, v.setup);
      EXPECT_TRUE(st == 0 || st == -EPIPE) << hex(v.setup) << " ended with " << st;
      if (in && len) {
        ASSERT_EQ(st, 0) << hex(v.setup);
        const uint32_t n = std::min(len, 256u);
        ASSERT_EQ(r.urb.actual_length, n) << hex(v.setup);
        EXPECT_TRUE(std::equal(r.buf.begin(), r.buf.begin() + n, stored.begin())) << hex(v.setup);
      }
      if (!in && len > 256) {
        EXPECT_EQ(st, -EPIPE) << hex(v.setup);
      }
      // The device and the class still answer.
      static const uint8_t get_dev[8] = {0x80, 6, 0, 1, 0, 0, 18, 0};
      ASSERT_EQ(control(probe, get_dev), 0) << "after " << hex(v.setup);
      ASSERT_EQ(probe.urb.actual_length, 18u);
      static const uint8_t vendor_in[8] = {0xc0, 2, 0, 0, 0, 0, 10, 0};
      ASSERT_EQ(control(probe, vendor_in), 0) << "after " << hex(v.setup);
      ASSERT_EQ(probe.urb.actual_length, 10u);
      EXPECT_TRUE(std::equal(probe.buf.begin(), probe.buf.begin() + 10, stored.begin())) << hex(v.setup);
    }
    usb_bus_unplug();
    usb_device_release();
    usb_class_fini(USB_CLASS_SIMPLE);
  });
  imgdisk::sh("rm -rf " + dir);
}

}  // namespace
