// The recording clock's whole seconds on the system's counters: the
// automatic power-off after USB power loss, the motion post-record
// countdown with its stop words, and the loop's recording counter, each
// only when the ones before it are off; and the repaint back in preview
// that restarts loop recording once.
#include <string.h>

#include <vector>

#include "mw/mw_fixture.h"
#include "mw/start/mw_start.h"
#include "ui/screens/rec_screen.h"
#include "ui/screens/zoom_indicator.h"
#include "ui/ui_host.h"

namespace {

struct counters {
  int auto_off_minutes, off_seconds, postrec, counter2, last_stop;
} sys;
std::vector<uint32_t> posted;
int power_offs;
uint8_t prefs[0x100];

const ui_host_t HOST = {
    [](int) {},
    [] {},
    [](int) {},
    [](int) { return 1; },
    nullptr,
    prefs,
    sizeof prefs,
    nullptr,
    nullptr,
    [](uint32_t w) {
      posted.push_back(w);
      return 0;
    },
    nullptr,
    [](int what) {
      switch (what) {
      case UI_STATUS_AUTO_OFF_MINUTES: return sys.auto_off_minutes;
      case UI_STATUS_OFF_SECONDS: return sys.off_seconds;
      case UI_STATUS_POSTREC: return sys.postrec;
      case UI_STATUS_REC_COUNTER2: return sys.counter2;
      case UI_STATUS_LAST_STOP: return sys.last_stop;
      default: return 0;
      }
    },
    [](int what, int v) {
      switch (what) {
      case UI_STATUS_OFF_SECONDS: sys.off_seconds = v; break;
      case UI_STATUS_POSTREC: sys.postrec = v; break;
      case UI_STATUS_REC_COUNTER2: sys.counter2 = v; break;
      case UI_STATUS_LAST_STOP: sys.last_stop = v; break;
      default: break;
      }
    },
    nullptr,
    nullptr,
    "test",
    [](int, void (*)(int), int) { return 0; },
    [] { power_offs++; },
};

// Starts the clock with a recording repaint, then runs whole seconds.
void seconds(int n)
{
  for (int i = 0; i < 20 * n; i++)
    rec_screen_clock_tick(1);
}

void start_clock()
{
  rec_screen_in_t in{};
  in.started = 1;
  rec_screen_init();
  (void)rec_screen_paint(1, &in);
}

}  // namespace

TEST(RecClock, EachWholeSecondCountsTheFirstOfPowerOffPostRecordAndLoop)
{
  struct {
    const char *what;
    counters before;
    uint8_t loop;
    int run_s;
    counters after;
    std::vector<uint32_t> posted;
    int power_offs;
  } cases[] = {
      {"power-off count past the minutes", {3, 180, 5, 7, 0}, 1, 1, {3, 0, 5, 7, 0}, {}, 1},
      {"power-off count below them", {3, 10, 5, 7, 0}, 1, 2, {3, 12, 5, 7, 0}, {}, 0},
      {"post-record's last second", {0, 0, 1, 7, 0}, 1, 1, {0, 0, 0, 7, 0}, {0xfffe0100u}, 0},
      {"post-record counting down", {0, 0, 5, 7, 0}, 1, 2, {0, 0, 3, 7, 0}, {}, 0},
      {"loop recording", {0, 0, 0, 7, 0}, 1, 3, {0, 0, 0, 10, 0}, {}, 0},
      {"no loop", {0, 0, 0, 7, 0}, 0, 3, {0, 0, 0, 7, 0}, {}, 0},
  };
  for (auto &c : cases) {
    ASSERT_EQ(mwtest::run([&] {
                mw_init();
                ASSERT_EQ(ui_host_register(&HOST), 0);
                memset(prefs, 0, sizeof prefs);
                prefs[0x8e] = c.loop;
                sys = c.before, posted.clear(), power_offs = 0;
                start_clock();
                seconds(c.run_s);
                for (int i = 0; i < 19; i++)  // less than a second does nothing
                  rec_screen_clock_tick(1);
              }),
              0);
    EXPECT_EQ(sys.off_seconds, c.after.off_seconds) << c.what;
    EXPECT_EQ(sys.postrec, c.after.postrec) << c.what;
    EXPECT_EQ(sys.counter2, c.after.counter2) << c.what;
    EXPECT_EQ(posted, c.posted) << c.what;
    EXPECT_EQ(power_offs, c.power_offs) << c.what;
  }
}

TEST(RecClock, PostRecordPastThreeMinutesAsksForTheRecycleStopAndTheRepaintRestartsTheLoopOnce)
{
  int postrec_left = -1;
  std::vector<uint32_t> after_limit, after_preview;
  int last_stop = -1;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              ASSERT_EQ(ui_host_register(&HOST), 0);
              memset(prefs, 0, sizeof prefs);
              prefs[0x8e] = 1;
              sys = {0, 0, 300, 0, 0}, posted.clear(), power_offs = 0;
              start_clock();
              seconds(180);
              ASSERT_TRUE(posted.empty());
              seconds(1);  // 180 s of post-record have passed
              after_limit = posted;
              postrec_left = sys.postrec;
              posted.clear();
              rec_screen_in_t in{};
              in.prev_mw = 5, in.cur_mw = 1;  // back in preview, not stopped by the user
              (void)rec_screen_paint(1, &in);
              (void)rec_screen_paint(1, &in);
              after_preview = posted;
              last_stop = sys.last_stop;
            }),
            0);
  EXPECT_EQ(after_limit, std::vector<uint32_t>({0xfffe0101u}));
  EXPECT_EQ(postrec_left, 300 - 181);
  EXPECT_EQ(after_preview, std::vector<uint32_t>({0xfffe0102u})) << "once: the marker is set";
  EXPECT_EQ(last_stop, 3);
}

// The zoom indicator's marks on a 240-pixel track: the fill and the ratio's
// mark at the ratio's share of the pipeline's maximum, the limit's mark at
// the maximum or, with the panel flipped, at ratio 40, which also bounds
// the ratio's mark; nothing without a zoom.
TEST(ZoomIndicator, MarksFollowTheRatioUpToTheFlippedLimit)
{
  const struct {
    uint32_t ratio, max;
    int flipped;
    zoom_marks_t want;
  } rows[] = {
      {0, 80, 0, {0, 0, 240}},      {30, 80, 0, {90, 90, 240}}, {80, 80, 0, {240, 240, 240}},
      {90, 80, 0, {240, 240, 240}}, {30, 80, 1, {90, 90, 120}}, {60, 80, 1, {120, 120, 120}},
      {30, 30, 1, {240, 240, 240}}, {10, 0, 0, {0, 0, 0}},
  };
  for (const auto &r : rows) {
    zoom_marks_t m = zoom_indicator_marks(r.ratio, r.max, r.flipped, 240);
    EXPECT_EQ(m.fill_w, r.want.fill_w) << r.ratio << "/" << r.max << " flipped " << r.flipped;
    EXPECT_EQ(m.ratio_x, r.want.ratio_x) << r.ratio << "/" << r.max << " flipped " << r.flipped;
    EXPECT_EQ(m.limit_x, r.want.limit_x) << r.ratio << "/" << r.max << " flipped " << r.flipped;
  }
}
