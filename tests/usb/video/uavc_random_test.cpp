// Random class requests from the host to every entity of the video class,
// with random selectors, request codes, interface numbers, lengths and data
// stages. After each one the control pipe still answers a known control:
// no request leaves it hanging, and the sanitizer build sees no fault. The
// vendor unit's register access is left out: a random write to the chip's
// registers may legitimately stop the controller.
#include <gtest/gtest.h>

#include <random>

#include "tests/usb/video/uavc_host.h"

namespace {

using namespace uavchost;

TEST(UavcRandom, RandomRequestsToEveryEntityLeaveThePipeAnswering)
{
  usbfix::run([] {
    start();
    std::mt19937 rng(0x5eed);
    const uint8_t entities[] = {0x00, 0x01, 0x02, 0x05, 0x09, 0x0a, 0x0b, 0x0c, 0xf0, 0x77};
    const uint8_t codes[] = {0x01, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x02, 0x99};
    for (int i = 0; i < 1000; i++) {
      const uint8_t entity = entities[rng() % std::size(entities)];
      const uint8_t code = codes[rng() % std::size(codes)];
      uint8_t sel = uint8_t(rng() % 96);
      if (entity == 0xf0 && sel == 56)
        sel = 57;
      const uint16_t index = uint16_t(entity << 8 | (rng() % 4 == 0 ? rng() % 256 : rng() % 2));
      const uint16_t len = uint16_t(rng() % 65);
      SCOPED_TRACE(testing::Message()
                   << "request " << i << ": entity 0x" << std::hex << int(entity) << " selector 0x"
                   << int(sel) << " code 0x" << int(code) << std::dec << " length " << len);
      if (code == 0x01 || code == 0x02) {
        bytes data(len);
        for (auto &b : data)
          b = uint8_t(rng());
        auto s = setup(0x21, code, sel, index, len, uint8_t(rng()));
        udc_model_setup(s.data());
        settle();
        for (uint32_t off = 0; off < len;) {
          int r = udc_model_out(0, data.data() + off, len - off);
          if (r == UDC_MODEL_STALL)
            break;
          if (r > 0)
            off += uint32_t(r);
          else
            settle(1);
        }
        for (int t = 0; t < 50 && udc_model_in(0, nullptr, 0) == UDC_MODEL_NAK; t++)
          settle(1);
      } else {
        bool stalled = false;
        get(code, sel, index, len, &stalled);
      }
      ASSERT_EQ(get(UAVC_GET_MAX, 0x08, 0x0500, 2), (bytes{5, 0}));
    }
    stop();
  });
}

}  // namespace
