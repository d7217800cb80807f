// Public format parameter call: the application's ids reach the format's
// set with a null handle; another id is refused before the format.
#include <vector>

#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt.h"
#include "mw/mw_fixture.h"
#include "mw/vxp/vxp.h"

namespace {

// Filled by fake_set in call order and compared whole at the end of the test.
std::vector<uint32_t> seen;

// Logs 0 in place of the id when the handle is not null, so a wrong handle shows up as a mismatch
// in seen. Returning value lets the caller's 7 come back as proof that the call got through.
int fake_set(void *h, uint32_t param, uint32_t value)
{
  seen.push_back(h == nullptr ? param : 0);
  return int(value);
}

const fmt_ops_t FAKE = {nullptr, fake_set, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

TEST(VxpFmt, TheApplicationsParameterIdsReachTheFormat)
{
  // Most refused ids sit right after an accepted one, such as 0xb3008005 after 0xb3008004, to pin
  // the edges of the accepted ranges.
  struct row {
    uint32_t param;
    bool passed;
  } rows[] = {{0xb3008000u, false}, {0xb3008001u, true},  {0xb3008004u, true},  {0xb3008005u, false},
              {0xb3008008u, true},  {0xb300800du, true},  {0xb300800eu, false}, {0xb3008010u, true},
              {0xb3008013u, true},  {0xb3008015u, true},  {0xb3008016u, false}, {0xb3008017u, true},
              {0xb300801du, true},  {0xb300801eu, true},  {0xb300801fu, false}, {0xb3008028u, true},
              {0xb3008029u, true},  {0xb300802au, false}, {0xb300802cu, true},  {0xb300802du, true},
              {0xb300802eu, false}};
  std::vector<int> results;
  ASSERT_EQ(mwtest::run([&] {
              seen.clear();
              int32_t id = -1;
              ASSERT_EQ(mw_format_dispatch(MW_FMT_REGISTER, mw_cmd_arg(&FAKE), mw_cmd_arg(&id)), 0);
              for (const row &r : rows)
                results.push_back(VXP_fmt_set_param(id, r.param, 7));
            }),
            0);
  std::vector<uint32_t> want;
  for (size_t i = 0; i < std::size(rows); i++) {
    EXPECT_EQ(results[i], rows[i].passed ? 7 : -1) << std::hex << rows[i].param;
    if (rows[i].passed)
      want.push_back(rows[i].param);
  }
  // Equality also proves that no refused id reached fake_set: 14 of the 21 rows pass, in table
  // order.
  EXPECT_EQ(seen, want);
}
