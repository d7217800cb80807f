// The parameter tables of the three file streams (file, buffered and
// asynchronous) through their set and get: the defaults, an open stream's
// own values, and the refusals with each stream's texts.
#include <unistd.h>

#include "mw/aio/aio_fixture.h"

using namespace aiotest;

namespace {

// Runs one sequence of set and get calls on each of three streams within a single boot, and checks
// the answers on the host afterwards. A row of STREAMS holds what differs between the streams, and
// a stream_got holds what one stream answered. Calls with a null handle work on the stream's
// defaults, and calls with an open handle work on that stream's own values. The defaults are
// therefore changed before the open, and read again after the own value is set.
struct stream_row {
  const char *name;
  // A pointer to member, so the id is read from mw_impl_ids when the row is used, not when the
  // table is built.
  int32_t mw_impl_ids_t::*id;
  bool margin_adds_base;  // SPEED_MARGIN is added to the base rate from BITRATE
  bool file_record;       // an open stream answers MW_STREAM_FILE
  const char *no_instance, *set_unknown, *get_unknown;
};

const stream_row STREAMS[] = {
    {"file", &mw_impl_ids_t::stream_file, true, true, "VEXA file io stream no instance",
     "VEXA FILE IO stream PARAM_SET ID unknown", "VEXA FILE IO stream PARAM_GET ID unknown"},
    {"buffered", &mw_impl_ids_t::stream_bio, false, false, "VEXA BUFFER IO stream no instance",
     "VEXA BUFFER IO stream PARAM_SET ID unknown", "VEXA BUFFER IO stream PARAM_GET ID unknown"},
    {"async", &mw_impl_ids_t::stream_aio, true, true, "VEXA asyncIO set: no instance",
     "VEXA asyncIO set: unknown parameter", "VEXA asyncIO get: unknown parameter"},
};

// The start values differ from the expected answers, so a step that was never reached fails its
// check: -9 is neither 0 nor -1, and speed_check starts at 9 because 0 is expected.
struct stream_got {
  int set_default = -9, get_default = -9;
  uint32_t sync_bytes = 0, speed_check = 9, margin = 0;
  int unknown_set = -9, unknown_get = -9, orphan_set = -9, orphan_get = -9;
  int opened = -9, set_own = -9, file_rc = -9;
  uint32_t own = 0, default_after = 0, file_record = 0;
};

// The low 16 bits are all ones; each of the three tables must refuse this id.
constexpr uint32_t UNKNOWN_ID = MW_STREAM_BUF_SIZE | 0xffffu;

}  // namespace

TEST(FileStreams, ParameterTablesKeepDefaultsAndOwnValuesAndRefuseWithTheirTexts)
{
  std::string img = sdsys::make_card("64M", "-F 32");
  stream_got got[3];
  const sdsys::result &r = aiotest::boot(img, [&] {
    for (int i = 0; i < 3; i++) {
      const stream_row &s = STREAMS[i];
      stream_got &g = got[i];
      const mw_stream_ops_t *o = nullptr;
      ASSERT_EQ(mw_stream_get_ops(mw_impl_ids.*s.id, &o), 0) << s.name;
      g.set_default = o->set(nullptr, MW_STREAM_SYNC_BYTES, 123456);
      g.get_default = o->get(nullptr, MW_STREAM_SYNC_BYTES, &g.sync_bytes);
      (void)o->set(nullptr, MW_STREAM_SPEED_CHECK, 0);
      (void)o->get(nullptr, MW_STREAM_SPEED_CHECK, &g.speed_check);
      // The buffered stream gets no BITRATE, and its margin must read back as the plain 100.
      if (s.margin_adds_base)
        (void)o->set(nullptr, MW_STREAM_BITRATE, 80000);
      (void)o->set(nullptr, MW_STREAM_SPEED_MARGIN, 100);
      (void)o->get(nullptr, MW_STREAM_SPEED_MARGIN, &g.margin);
      uint32_t v = 0;
      g.unknown_set = o->set(nullptr, UNKNOWN_ID, 1);
      g.unknown_get = o->get(nullptr, UNKNOWN_ID, &v);
      // A handle with a null pointer stands for a stream that was never opened; set and get must
      // both answer -1.
      ctx_stream_t orphan = {0, nullptr};
      g.orphan_set = o->set(&orphan, MW_STREAM_SYNC_BYTES, 1);
      g.orphan_get = o->get(&orphan, MW_STREAM_SYNC_BYTES, &v);
      // An open stream starts from the defaults and keeps its own values.
      ctx_stream_t *h = mw_stream_ctx_get();
      std::string path = std::string("D:\\P") + char('0' + i) + ".BIN";
      auto p = w(path.c_str()), m = w("w");
      g.opened = o->open(h, p.data(), m.data());
      // The remaining steps need an open stream; the check of opened after the boot reports the
      // failure.
      if (g.opened != 0)
        continue;
      g.set_own = o->set(h, MW_STREAM_SYNC_BYTES, 777);
      (void)o->get(h, MW_STREAM_SYNC_BYTES, &g.own);
      (void)o->get(nullptr, MW_STREAM_SYNC_BYTES, &g.default_after);
      g.file_rc = o->get(h, MW_STREAM_FILE, &g.file_record);
      (void)o->close(h);
      (void)o->func(MW_STREAM_WAIT_CLOSED, 0);
      (void)mw_stream_ctx_release(h);
    }
  });
  for (int i = 0; i < 3; i++) {
    const stream_row &s = STREAMS[i];
    const stream_got &g = got[i];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(g.set_default, 0);
    EXPECT_EQ(g.get_default, 0);
    EXPECT_EQ(g.sync_bytes, 123456u);
    EXPECT_EQ(g.speed_check, 0u);
    // A bit rate of 80000 gives a base of 80000 / 8 = 10000, so the margin reads 10100 where the
    // base is added.
    EXPECT_EQ(g.margin, s.margin_adds_base ? 10000u + 100u : 100u);
    EXPECT_EQ(g.unknown_set, -1);
    EXPECT_EQ(g.unknown_get, -1);
    EXPECT_EQ(g.orphan_set, -1);
    EXPECT_EQ(g.orphan_get, -1);
    ASSERT_EQ(g.opened, 0);
    EXPECT_EQ(g.set_own, 0);
    EXPECT_EQ(g.own, 777u);
    // Setting 777 on the open stream must leave the default at 123456.
    EXPECT_EQ(g.default_after, 123456u);
    EXPECT_EQ(g.file_rc, s.file_record ? 0 : -1);
    EXPECT_EQ(g.file_record != 0, s.file_record);
    // All nine texts in the table differ, so a match in the shared ring belongs to one stream and
    // one refusal.
    for (const char *text : {s.no_instance, s.set_unknown, s.get_unknown})
      EXPECT_NE(r.ring.find(text), std::string::npos) << text;
  }
  unlink(img.c_str());
}
