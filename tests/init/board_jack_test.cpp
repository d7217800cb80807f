// Jack states for the application.
#include <gtest/gtest.h>

#include <string>

#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "init/atag_writer.h"
#include "init/heap_fixture.h"
#include "init/startup.h"
#include "peripheral/board_jack.h"

namespace {

constexpr uint32_t LIST = 0xc0010000u;

struct jack_case {
  int jack;
  int result;
  const char *printed;
};

void check(const char *cmdline, const std::vector<jack_case> &cases)
{
  ASSERT_TRUE(heap_fixture::run([&] {
    printk_preinit();
    atag_writer(LIST).core().cmdline(cmdline).none();
    boot_atag_parse_at(LIST);
    for (const jack_case &c : cases) {
      uint32_t from = printk_ctrl.in_off;
      EXPECT_EQ(board_jack_detect(c.jack), c.result) << "jack " << c.jack;
      EXPECT_EQ(std::string(printk_ctrl.ring + from, printk_ctrl.in_off - from), c.printed)
          << "jack " << c.jack;
    }
  }));
}

TEST(BoardJack, Table)
{
  const char *none = "There is no this Jack.\r\n";
  check("", {
                {0, 0, none},
                {1, 0, ""},
                {2, 0, none},
                {3, 0, ""},
                {4, 0, ""},  // no HDMI device answers the connection query
                {5, 0, "SENSOR OUTPUT\r\n"},
                {6, 1, ""},
                {7, 0, ""},
                {8, 0, none},
                {-1, 0, none},
            });
  check("yuv=enable", {{5, 1, "YUV OUTPUT\r\n"}});
  check("yuv=on", {{5, 0, "SENSOR OUTPUT\r\n"}});
}

}  // namespace
