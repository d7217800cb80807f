// Public playlist calls: which implementation each kind registers and the
// configuration it receives; the command range and the closing sequence.
#include <string>
#include <vector>

#include "mw/cmd/mw_cmd_plist.h"
#include "mw/mw_fixture.h"
#include "mw/start/mw_start.h"
#include "mw/vxp/vxp.h"

namespace {

std::vector<std::string> log;

// Narrows a 16-bit string to its low bytes, enough for the ASCII names used here. A null pointer
// reads as "(none)", which keeps an absent name apart from an empty one.
std::string str(const uint16_t *s)
{
  if (s == nullptr)
    return "(none)";
  std::string r;
  for (; *s; s++)
    r += char(*s);
  return r;
}

// Shared body of both fakes; who tells in the log which implementation was reached. The
// configuration answers a fixed 7 instead of a low byte, so an init that returns 7 has passed on
// the implementation's own answer.
int func(const char *who, mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  char b[48];
  if (cmd == MW_PLIST_CONFIG) {
    // p1 carries the address of the configuration record as a 32-bit word. Its strings are turned
    // into text during the call, so the log does not depend on how long the record lives.
    auto c = mw_cmd_ptr<const mw_plist_config_t>(uint32_t(p1));
    log.push_back(std::string(who) + " config " + str(c->folder) + " " + str(c->name) + " " + str(c->ext) +
                  " " + std::to_string(c->mode));
    return 7;
  }
  snprintf(b, sizeof b, "%s %x %d %d", who, unsigned(cmd), int(p1), int(p2));
  log.push_back(b);
  return int(cmd & 0xff);
}

int text_func(mw_cmd_t cmd, int32_t p1, int32_t p2) { return func("text", cmd, p1, p2); }
int avchd_func(mw_cmd_t cmd, int32_t p1, int32_t p2) { return func("avchd", cmd, p1, p2); }

}  // namespace

// The playlist implementations of the media-file management, which this
// tree does not build yet.
extern "C" const mw_ops6_t mw_plist_text_ops = {nullptr, {}, text_func};
// A const object at namespace scope has internal linkage in C++ unless declared extern; without it
// the library's reference to this table would not link.
extern "C" const mw_ops6_t mw_plist_avchd_ops = {nullptr, {}, avchd_func};

TEST(VxpPlist, InitRegistersAndConfiguresTheKindsList)
{
  // One call and what it leaves behind: table is the value of mw_ctx.playlist afterwards, checked
  // for refused kinds too.
  struct init_case {
    const char *what;
    int32_t kind;
    std::vector<std::string> expect;
    int rc;
    const void *table;
  };
  // The first registration stays: the AVCHD playlists after the text ones
  // are refused and configure nothing; on their own they get their folder.
  const std::vector<init_case> text_first = {
      {"text: the caller's folder, name, extension and mode",
       VXP_PLIST_TEXT,
       {"text config MISC PLAY LST 2"},
       7,
       &mw_plist_text_ops},
      {"AVCHD after the text playlists: refused", VXP_PLIST_AVCHD, {}, -1, &mw_plist_text_ops},
      {"another kind: nothing", 2, {}, 0, &mw_plist_text_ops},
  };
  const std::vector<init_case> avchd_first = {
      {"AVCHD: its folder and extension",
       VXP_PLIST_AVCHD,
       {"avchd config PRIVATE\\AVCHD\\BDMV\\PLAYLIST (none) MPL 2"},
       7,
       &mw_plist_avchd_ops},
      {"the text playlists after the AVCHD ones: refused", VXP_PLIST_TEXT, {}, -1, &mw_plist_avchd_ops},
  };
  // Cases within a list build on the registration left by the earlier ones, so each list gets its
  // own run and mw_init().
  for (const auto *cases : {&text_first, &avchd_first}) {
    std::vector<std::pair<int, std::vector<std::string>>> got;
    std::vector<const void *> tables;
    ASSERT_EQ(mwtest::run([&] {
                mw_init();
                auto folder = mwtest::w("MISC"), name = mwtest::w("PLAY"), ext = mwtest::w("LST");
                for (const init_case &c : *cases) {
                  log.clear();
                  int rc = VXP_plist_init(c.kind, folder.data(), name.data(), ext.data(), 2);
                  got.push_back({rc, log});
                  // Read after every call, which shows that a refused kind leaves the earlier
                  // table in place.
                  tables.push_back(mw_ctx.playlist);
                }
              }),
              0);
    ASSERT_EQ(got.size(), cases->size());
    for (size_t i = 0; i < got.size(); i++) {
      SCOPED_TRACE((*cases)[i].what);
      EXPECT_EQ(got[i].first, (*cases)[i].rc);
      EXPECT_EQ(got[i].second, (*cases)[i].expect);
      EXPECT_EQ(tables[i], (*cases)[i].table);
    }
  }
  std::vector<std::string> closes, ranges;
  std::vector<int> range_rc;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              auto folder = mwtest::w("MISC");
              // Gets the AVCHD table registered, for which the null name and extension do no harm;
              // the 7 proves that the fake was configured.
              ASSERT_EQ(VXP_plist_init(VXP_PLIST_AVCHD, folder.data(), nullptr, nullptr, 2), 7);
              log.clear();
              // Without a closed clip nothing reaches the playlists.
              auto plist = mwtest::w("D:\\PRIVATE\\AVCHD\\BDMV\\PLAYLIST\\00000.MPL");
              EXPECT_EQ(VXP_plist_close_all(plist.data(), 1, 1, nullptr, 0), -1);
              closes = log;
              log.clear();
              // The values just outside and just inside both ends of the range: 11 and 36 are
              // refused, 12 and 35 come back as low bytes.
              for (mw_cmd_t cmd : {0xbd000011u, 0xbd000012u, 0xbd000035u, 0xbd000036u})
                range_rc.push_back(VXP_plist_cmd(cmd, 1, 2));
              ranges = log;
            }),
            0);
  EXPECT_EQ(closes, std::vector<std::string>{});
  EXPECT_EQ(range_rc, (std::vector<int>{-1, 0x12, 0x35, -1}));
  EXPECT_EQ(ranges, (std::vector<std::string>{"avchd bd000012 1 2", "avchd bd000035 1 2"}));
}
