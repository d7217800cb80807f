// The format registry and the handle pool.
#include <gtest/gtest.h>

#include <string.h>

#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/mw_fixture.h"

namespace {

// Raised by both init stubs, so a test can zero it and tell whether a registration got as far as
// calling init.
int init_calls;
int init_ok()
{
  ++init_calls;
  return 0;
}
int init_fail()
{
  ++init_calls;
  return -1;
}
const fmt_ops_t ok_ops = {init_ok, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const fmt_ops_t fail_ops = {init_fail, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Ids are handed out in order from 0, and an init that fails uses none up: ok_ops gets 0, fail_ops
// gets -1, and the next ok_ops gets 1.
TEST(FormatRegistry, IdsFailedInitFullRegistryAndLookups)
{
  std::string log;
  mwtest::run([&] {
    // The registry is part of the global context, so the test works on an emptied one and puts the
    // saved copy back at the end.
    mw_context_t saved = mw_ctx;
    mw_ctx.format_count = 0;
    int32_t id = 77;
    EXPECT_EQ(mw_fmt_register_ops(&ok_ops, &id), 0);
    EXPECT_EQ(id, 0);
    // A refused init: id -1, the failure reported, no index taken.
    EXPECT_LT(mw_fmt_register_ops(&fail_ops, &id), 0);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(mw_fmt_register_ops(&ok_ops, &id), 0);
    EXPECT_EQ(id, 1);
    const fmt_ops_t *t = nullptr;
    EXPECT_EQ(mw_fmt_get_table(1, &t), 0);
    EXPECT_EQ(t, &ok_ops);
    // Two formats are registered here, so 2 is the first index past the end.
    for (int32_t bad : {2, -1})
      EXPECT_EQ(mw_fmt_get_table(bad, &t), -1);
    EXPECT_EQ(mw_fmt_release_table(&t), 0);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(mw_fmt_set_param(0, nullptr, 1, 2), -1);  // empty slot

    while (mw_ctx.format_count < MW_FORMAT_MAX)
      ASSERT_EQ(mw_fmt_register_ops(&ok_ops, &id), 0);
    init_calls = 0;
    // A full registry refuses before init runs and leaves the id as it was, so 55 stays; a failed
    // init stores -1 instead.
    id = 55;
    EXPECT_EQ(mw_fmt_register_ops(&ok_ops, &id), -1);
    EXPECT_EQ(init_calls, 0);
    EXPECT_EQ(id, 55);
    log = mwtest::ring();
    mw_ctx = saved;
  });
  EXPECT_NE(log.find("MW didn't have such format implementation -- 2"), std::string::npos);
  EXPECT_NE(log.find("MW didn't have such format implementation -- -1"), std::string::npos);
  EXPECT_NE(log.find("Too many MW format implementation were registered."), std::string::npos);
}

TEST(FormatHandles, FourHandlesThenNoneAndForeignRelease)
{
  std::string log;
  mwtest::run([&] {
    fmt_handle_t *h[FMT_HANDLE_COUNT];
    for (auto &p : h) {
      p = mw_fmt_alloc_format_context();
      ASSERT_NE(p, nullptr);
    }
    // Both pairs of calls draw on one pool: handles taken through mw_fmt_alloc_format_context
    // leave none here.
    EXPECT_EQ(fmt_alloc_format_context(), nullptr);
    EXPECT_EQ(fmt_release_format_context(h[2]), 0);
    EXPECT_EQ(fmt_release_format_context(h[2]), 0);  // a second release only clears again
    // Only h[2] is free at this point, so the pool has to return that same pointer.
    EXPECT_EQ(fmt_alloc_format_context(), h[2]);
    fmt_handle_t foreign{};
    EXPECT_EQ(mw_fmt_release_format_context(&foreign), -1);
    for (auto *p : h)
      EXPECT_EQ(fmt_release_format_context(p), 0);
    log = mwtest::ring();
  });
  EXPECT_NE(log.find("OUT OF FORMAT_CONTEXT"), std::string::npos);
  EXPECT_NE(log.find("format context release fail"), std::string::npos);
}

}  // namespace

namespace {

struct set_seen {
  uint32_t kind = 0, param = 0, value = 0;
  int calls = 0;
} seen;
int record_set(void *h, uint32_t param, uint32_t value)
{
  // The kind is copied during the call, because the handle has been given back by the time the
  // test looks.
  seen.kind = h ? static_cast<fmt_handle_t *>(h)->kind : 0;
  seen.param = param;
  seen.value = value;
  ++seen.calls;
  // Failing for one parameter lets the same stub show both a success and an error passed on to the
  // caller.
  return param == MW_FMT_SET_RAW_DUMP ? -1 : 0;
}
const fmt_ops_t set_ops = {init_ok, record_set, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

TEST(FormatEditParams, SetThroughAPictureHandleGivenBackAfterwards)
{
  std::string log;
  mwtest::run([&] {
    mw_context_t saved = mw_ctx;
    mw_ctx.format_count = 0;
    int32_t id = -1;
    ASSERT_EQ(mw_fmt_register_ops(&set_ops, &id), 0);
    EXPECT_EQ(fmt_edit_set_param_6(0x1234u, id), 0);
    EXPECT_EQ(seen.kind, FMT_KIND_PICTURE);
    EXPECT_EQ(seen.param, MW_FMT_SET_YUV_DUMP);
    EXPECT_EQ(seen.value, 0x1234u);
    EXPECT_EQ(fmt_edit_set_param_7(9u, id), -1);  // the set's own answer
    EXPECT_EQ(seen.param, MW_FMT_SET_RAW_DUMP);
    // The only id is 0, so this asks for format 1, the number looked for in the log below.
    EXPECT_EQ(fmt_edit_set_param_6(1u, id + 1), -1);  // no such format
    // Each call gave its handle back: all four are free.
    fmt_handle_t *h[FMT_HANDLE_COUNT];
    // Taking the whole pool shows that the failed set and the unknown format leaked no handle, and
    // sets up the call that finds none.
    for (auto &p : h)
      ASSERT_NE(p = fmt_alloc_format_context(), nullptr);
    seen.calls = 0;
    EXPECT_EQ(fmt_edit_set_param_6(1u, id), -1);  // no handle left: nothing sent
    EXPECT_EQ(seen.calls, 0);
    for (auto *p : h)
      EXPECT_EQ(fmt_release_format_context(p), 0);
    log = mwtest::ring();
    mw_ctx = saved;
  });
  EXPECT_NE(log.find("MW didn't have such format implementation -- 1"), std::string::npos);
}
