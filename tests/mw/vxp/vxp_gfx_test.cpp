// Public graphics calls: the command range, the parameter ids the
// application may set, and the string width query.
#include <string>
#include <vector>

#include "mw/mw_fixture.h"
#include "mw/start/mw_start.h"
#include "mw/vxp/vxp.h"

namespace {

std::vector<std::string> log;

// Answers the low byte of the command, so a call that was passed on (0xb5000028 gives 0x28) can be
// told from a refusal's -1.
int gfx_func(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  char b[48];
  snprintf(b, sizeof b, "%x %d %d", unsigned(cmd), int(p1), int(p2));
  log.push_back(b);
  return int(cmd & 0xff);
}

int gfx_set(int32_t id, int32_t value)
{
  char b[48];
  snprintf(b, sizeof b, "set %x %d", unsigned(id), int(value));
  log.push_back(b);
  return 0;
}

// Filled by position: gfx_set has to stay in the third inner slot, the one VXP_gfx_set_param()
// reaches.
const mw_ops7_t fake_gfx = {nullptr, {nullptr, nullptr, gfx_set, nullptr}, gfx_func, nullptr};

}  // namespace

TEST(VxpGfx, RangeParametersAndStringWidth)
{
  std::vector<int> rcs;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              mw_ctx.gfx = &fake_gfx;
              log.clear();
              // A braced list is evaluated left to right, so the log's order is the order of the
              // calls here.
              rcs = {VXP_gfx_cmd(0xb5000006u, 1, 2),
                     VXP_gfx_cmd(0xb5000009u, 3, 4),
                     VXP_gfx_cmd(0xb5000028u, 5, 6),
                     VXP_gfx_cmd(0xb5000029u, 7, 8),
                     VXP_gfx_cmd07(nullptr),
                     VXP_gfx_set_param(0xb5008007u, 1),
                     VXP_gfx_set_param(0xb500800du, 2),
                     VXP_gfx_set_param(0xb5008008u, 3),
                     VXP_gfx_set_param(0xb500800cu, 4),
                     VXP_gfx_get_string_width(42)};
            }),
            0);
  // Each end of the range is probed from both sides: 06 and 29 answer -1, 09 and 28 their low
  // bytes.
  EXPECT_EQ(rcs, (std::vector<int>{-1, 0x09, 0x28, -1, 0x07, 0, 0, -1, -1, 0x1e}));
  // Ten calls leave six entries, because the four refused ones must not reach the table.
  EXPECT_EQ(log, (std::vector<std::string>{"b5000009 3 4", "b5000028 5 6", "b5000007 0 0", "set b5008007 1",
                                           "set b500800d 2", "b500001e 42 0"}));
}
