// The player manager: without its table every command is refused with
// its text; its registry and its pool: a fifth pipe type is given
// id 4 and not stored, a fifth player is refused and the four stay; a pool
// block that never comes is 0 with the manager's message after its tries
// (its callers fail their step instead of writing through a wild address).
#include <gtest/gtest.h>

#include "mw/cmd/mw_cmd_play.h"
#include "mw/mw.h"
#include "mw/mw_fixture.h"
#include "mw/start/mw_start.h"
#include "mw/plyr/plyr.h"
#include "platform/kernel/itron.h"

TEST(PlayerManager, RefusalsWithoutItsTableRegistryLimitsAndAPoolBlockThatNeverComes)
{
  int32_t fifth_type = -9, fifth_player = 0, states[4] = {}, big = -9, small = 0, before[3] = {};
  std::string ring, before_ring;
  ASSERT_EQ(mwtest::run([&] {
              mw_ctx.player = nullptr;
              before[0] = mw_plyr_cmd(MW_PLYR_CREATE, 0, 0);
              before[1] = mw_plyr_cmd(0xc0000003u, 0, 0);
              before[2] = mw_plyr_cmd(MW_PLYR_GET_PIPE_STATE, 0, 0);
              before_ring = mwtest::ring();
              mw_init();
              int32_t id = -1;
              fifth_type = mw_plyr_cmd_register_pipe(&plyr_photo_ops, &id);
              EXPECT_EQ(id, 4);
              int32_t p = -1;
              fifth_player = mw_plyr_cmd_create(0, &p);
              for (int i = 0; i < 4; i++)
                states[i] = mw_plyr_cmd(MW_PLYR_GET_PIPE_STATE, i, 0);
              small = mw_plyr_cmd(0xc0000007u, 64, 0);
              big = mw_plyr_cmd(0xc0000007u, PLYR_POOL_SIZE + 1, 0);
              ring = mwtest::ring();
            }),
            0);
  for (int32_t b : before)
    EXPECT_EQ(b, -1);
  auto line = [&](const std::string &text) {
    size_t at = before_ring.find(text + "\r");
    return at != std::string::npos ? at : before_ring.find(text + "\n");
  };
  EXPECT_NE(line("No player was registered."), std::string::npos) << before_ring;
  EXPECT_NE(line("No player registered"), std::string::npos);
  EXPECT_NE(line("No player was registered"), std::string::npos);
  EXPECT_EQ(fifth_type, 4);
  EXPECT_EQ(fifth_player, -1);
  for (int32_t s : states)
    EXPECT_EQ(s, 0);
  EXPECT_NE(small, 0);
  EXPECT_EQ(big, 0);
  EXPECT_NE(ring.find("mw_plyr_mpl_hdlr: Cannot get mpl!!"), std::string::npos);
}
