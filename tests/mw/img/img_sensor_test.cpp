// The sensor-image wrappers: each form sends its command with the words the
// form defines and returns the implementation's answer; the record builders
// and the 0xb60008b7 adjustment; the manager's refusal without a table.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "img_fakes.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/img/img.h"
#include "mw/img/img_sensor.h"
#include "mw/mw.h"
#include "mw/mw_fixture.h"
#include "mw/start/mw_start.h"

using imgtest::sent;

namespace {

// One table row: the call to make, then the command and the two words that must reach the fake. p1
// and p2 hold the words as sent, not the wrapper's arguments, so vexa_img_cmd88e(5, 6) expects 6
// and 0.
struct wrapper_case {
  const char *what;
  std::function<int()> call;
  mw_cmd_t cmd;
  int32_t p1, p2;
};

}  // namespace

TEST(ImgSensor, EachFormSendsItsWords)
{
  const wrapper_case cases[] = {
      {"one argument", [] { return vexa_img_get_vin_size(7); }, MW_IMG_SENSOR_GET_VIN_SIZE, 7, 0},
      {"one argument, a named one", [] { return vexa_img_set_flicker_mode(2); },
       MW_IMG_SENSOR_SET_FLICKER_MODE, 2, 0},
      {"the statistics buffer", [] { return vexa_img_cmd853(0x1000); }, MW_IMG_SENSOR_GET_AAA_STAT, 0x1000,
       0},
      {"two arguments", [] { return vexa_img_cmd825(3, 4); }, MW_IMG_SENSOR_CMD825, 3, 4},
      {"two arguments, the exposure trick", [] { return vexa_img_set_ae_trick(1, 9); },
       MW_IMG_SENSOR_SET_AE_TRICK, 1, 9},
      {"two arguments, the last of them", [] { return vexa_img_cmd8d3(5, 6); }, MW_IMG_SENSOR_CMD8D3, 5, 6},
      {"no argument: 0 and 0", [] { return vexa_img_cmd891(); }, MW_IMG_SENSOR_CMD891, 0, 0},
      {"no argument: 0 and 0, the last of them", [] { return vexa_img_cmd8b2(); }, MW_IMG_SENSOR_CMD8B2, 0,
       0},
      {"no argument: 0 and 1, the RAW capture", [] { return vexa_img_video_raw_capture(); },
       MW_IMG_SENSOR_VIDEO_RAW_CAPTURE, 0, 1},
      {"no argument: 0 and 1", [] { return vexa_img_cmd814(); }, MW_IMG_SENSOR_CMD814, 0, 1},
      {"the second argument as arg1", [] { return vexa_img_cmd88e(5, 6); }, MW_IMG_SENSOR_CMD88E, 6, 0},
      {"the second argument as arg1, again", [] { return vexa_img_cmd88f(8, 9); }, MW_IMG_SENSOR_CMD88F, 9,
       0},
      {"the other code", [] { return vexa_img_cmd1601(11); }, MW_IMG_SENSOR_CMD1601, 11, 0},
  };
  // Pairs each call's return code with the log it left. Filled inside the run and compared after
  // it, in the order of the cases.
  std::vector<std::pair<int, std::vector<sent>>> got;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              imgtest::install_fakes(0);
              for (const wrapper_case &c : cases) {
                // Emptied before each call, so a row's log holds that call's sends alone.
                imgtest::log.clear();
                int rc = c.call();
                // The log is copied, since the next pass clears it.
                got.push_back({rc, imgtest::log});
              }
            }),
            0);
  // Fatal on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); i++) {
    const wrapper_case &c = cases[i];
    SCOPED_TRACE(c.what);
    imgtest::expect_log(got[i].second, {{'S', c.cmd, c.p1, c.p2}});
    // The fake answers the command's low bits: the result comes back unchanged.
    EXPECT_EQ(got[i].first, int(c.cmd & 0xfffu));
  }
}

namespace {

// What the record builders hand over, read during the call.
std::vector<uint8_t> seen;
// Bytes to copy from the record. The handler receives an address and no length, so this must be
// set to the record's size before each call.
size_t seen_size;

// Stands in for the command handler: p1 carries the record's address as a word, and the bytes are
// copied out so that the later comparison does not depend on how long the builder keeps its
// record.
int copy_record(mw_cmd_t cmd, int32_t p1, int32_t)
{
  seen.assign(mw_cmd_ptr<const uint8_t>(uint32_t(p1)), mw_cmd_ptr<const uint8_t>(uint32_t(p1)) + seen_size);
  return int(cmd & 0xfffu);
}
// Only the command handler is filled in; the record builders need no other slot.
const mw_ops7_t copying_sensor = {nullptr, {}, copy_record, nullptr};

// The record's fields, padding left out.
template <typename T>
T as(const std::vector<uint8_t> &b)
{
  // Stays all zero when the byte count differs, as with the empty vector left by a call that never
  // reached the handler. Each case expects non-zero fields, so such a call fails the comparison
  // instead of reading past the buffer.
  T rec;
  memset(&rec, 0, sizeof rec);
  if (b.size() == sizeof rec)
    memcpy(&rec, b.data(), sizeof rec);
  return rec;
}

}  // namespace

TEST(ImgSensor, RecordBuildersAndTheAdjustedSize)
{
  using bytes = std::vector<uint8_t>;
  // size is what copy_record takes from the record's address; same compares field by field, since
  // padding bytes have no defined value.
  struct record_case {
    const char *what;
    std::function<int()> call;
    size_t size;
    std::function<bool(const bytes &)> same;
  };
  const record_case cases[] = {
      {"an 8-bit value and two words", [] { return vexa_img_cmd877(0x11, -2, 3); }, sizeof(img_rec_b2_t),
       [](const bytes &b) {
         // The -2 shows that a negative word keeps its sign.
         auto r = as<img_rec_b2_t>(b);
         return r.value == 0x11 && r.w[0] == -2 && r.w[1] == 3;
       }},
      {"an 8-bit value and four words", [] { return vexa_img_cmd878(0x33, 7, 8, 9, 10); },
       sizeof(img_rec_b4_t),
       [](const bytes &b) {
         auto r = as<img_rec_b4_t>(b);
         return r.value == 0x33 && r.w[0] == 7 && r.w[1] == 8 && r.w[2] == 9 && r.w[3] == 10;
       }},
      {"an 8-bit value and three words", [] { return vexa_img_cmd88c(0x22, 4, 5, 6); }, sizeof(img_rec_b3_t),
       [](const bytes &b) {
         auto r = as<img_rec_b3_t>(b);
         return r.value == 0x22 && r.w[0] == 4 && r.w[1] == 5 && r.w[2] == 6;
       }},
      {"three words", [] { return vexa_img_cmd88d(13, 14, 15); }, 12,
       [](const bytes &b) {
         // This record has no struct type here: three 32-bit words make the 12 bytes given as its
         // size.
         int32_t w[3] = {};
         if (b.size() == sizeof w)
           memcpy(w, b.data(), sizeof w);
         return w[0] == 13 && w[1] == 14 && w[2] == 15;
       }},
      {"two words and a 16-bit value", [] { return vexa_img_cmd890(11, 12, 0xbeef); }, sizeof(img_rec_w2h_t),
       [](const bytes &b) {
         auto r = as<img_rec_w2h_t>(b);
         // 0xbeef is above 0x7fff, so it compares equal only if the field is unsigned; as a signed
         // 16-bit value it would read back as -16657.
         return r.w[0] == 11 && r.w[1] == 12 && r.value == 0xbeef;
       }},
  };
  std::vector<std::vector<uint8_t>> got;
  // Below, above and exactly at the 1024 limit. They live outside the run because the call changes
  // them in place and their addresses are compared with the logged words afterwards.
  uint16_t small[2] = {640, 480}, large[2] = {2000, 1000}, edge[2] = {1024, 1};
  std::vector<sent> sizes;
  // Starts at 0, so the -1 expected below can only come from the call.
  int rc_unregistered = 0;
  std::string unregistered;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              imgtest::install_fakes(0);
              // Must follow install_fakes, so that the copying table is the one in place for the
              // record calls.
              mw_ctx.sensor_img = &copying_sensor;
              for (const record_case &c : cases) {
                seen_size = c.size;
                // Without this, a call that sent nothing would be judged on the previous case's
                // bytes.
                seen.clear();
                (void)c.call();
                got.push_back(seen);
              }
              // Puts the logging fake back in place of the copying one, as the adjusted-size calls
              // are checked through the log.
              imgtest::install_fakes(0);
              (void)vexa_img_cmd8b7(small);
              (void)vexa_img_cmd8b7(large);
              (void)vexa_img_cmd8b7(edge);
              sizes = imgtest::log;
              mw_ctx.sensor_img = nullptr;
              // Marks the end of the ring text so far; the substr below then holds only what the
              // refused call printed.
              size_t from = mwtest::ring().size();
              rc_unregistered = vexa_img_cmd820(1);
              unregistered = mwtest::ring().substr(from);
            }),
            0);
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_TRUE(cases[i].same(got[i]));
  }
  // A first field below 1024 is raised to it; the rest stays.
  EXPECT_EQ(small[0], 1024);
  // Only the first field has the lower limit: 640 x 480 becomes 1024 x 480.
  EXPECT_EQ(small[1], 480);
  EXPECT_EQ(large[0], 2000);
  EXPECT_EQ(edge[0], 1024);
  imgtest::expect_log(sizes, {{'S', MW_IMG_SENSOR_CMD8B7, mw_cmd_arg(small), 0},
                              {'S', MW_IMG_SENSOR_CMD8B7, mw_cmd_arg(large), 0},
                              {'S', MW_IMG_SENSOR_CMD8B7, mw_cmd_arg(edge), 0}});
  EXPECT_EQ(rc_unregistered, -1);
  EXPECT_NE(unregistered.find("No Sensor image manager was registered."), std::string::npos);
}

namespace {

// Shared by the slot functions below, which append to it in the order they are reached. Each also
// returns its own number, so a call routed to the wrong slot shows in both lists.
std::vector<std::string> ops_log;

int op_enable(int32_t, int32_t)
{
  ops_log.push_back("enable");
  return 1;
}
int op_disable(int32_t, int32_t)
{
  ops_log.push_back("disable");
  return 2;
}
// Logs both words in order, so swapped arguments would give "set 6 5" instead of "set 5 6".
int op_set(int32_t id, int32_t v)
{
  ops_log.push_back("set " + std::to_string(id) + " " + std::to_string(v));
  return 3;
}
// Answers through the pointer carried in the second word and returns its own code separately, so
// the test can check both paths.
int op_get(int32_t id, int32_t p)
{
  *mw_cmd_ptr<int32_t>(uint32_t(p)) = 77;
  ops_log.push_back("get " + std::to_string(id));
  return 4;
}
int op_status(int32_t, int32_t)
{
  ops_log.push_back("status");
  return 6;
}
// The command handler is left null: the direct forms must reach their slots without sending a
// command.
const mw_ops7_t slot_sensor = {nullptr, {op_enable, op_disable, op_set, op_get}, nullptr, op_status};

}  // namespace

TEST(ImgSensor, DirectFormsReachTheManagerSlots)
{
  std::vector<int> rcs;
  int32_t value = 0;
  std::string again;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              mw_ctx.sensor_img = &slot_sensor;
              // A braced list is evaluated left to right, which fixes the order that ops_log is
              // checked against.
              rcs = {mw_sensor_img_enable(), mw_sensor_img_disable(), mw_sensor_img_set(5, 6),
                     mw_sensor_img_get(9, &value), mw_sensor_img_status()};
              size_t from = mwtest::ring().size();
              // A second registration is refused with -1 even for the same table, and the table in
              // place stays.
              rcs.push_back(mw_sensor_img_register(&slot_sensor));
              again = mwtest::ring().substr(from);
              EXPECT_EQ(mw_ctx.sensor_img, &slot_sensor);
            }),
            0);
  // The first five are the slots' own codes; the last is the refused registration.
  EXPECT_EQ(rcs, (std::vector<int>{1, 2, 3, 4, 6, -1}));
  EXPECT_EQ(ops_log, (std::vector<std::string>{"enable", "disable", "set 5 6", "get 9", "status"}));
  EXPECT_EQ(value, 77);
  EXPECT_NE(again.find("Sensor image manager has been registered."), std::string::npos);
}
