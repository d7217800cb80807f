// Boot option queries over parsed command lines.
#include <gtest/gtest.h>

#include <string>

#include "init/atag_writer.h"
#include "comsvc/bootopt/boot_opts.h"
#include "init/heap_fixture.h"

namespace {

constexpr uint32_t LIST = 0xc0010000u;

void take(const std::string &line)
{
  atag_writer(LIST).core().cmdline(line).none();
  boot_atag_parse_at(LIST);
}

TEST(BootOptions, ValuesOfOneWordAndOptionsWithoutValues)
{
  ASSERT_TRUE(heap_fixture::run([] {
    take("audio=disable,foo ui");
    EXPECT_EQ(boot_option_has("audio", "disable"), 1);
    EXPECT_EQ(boot_option_has("audio", "foo"), 1);
    EXPECT_EQ(boot_option_has("audio", "disabl"), 0);
    EXPECT_EQ(boot_option_count("audio"), 2);
    EXPECT_STREQ(boot_option_value("audio", 2), "foo");
    EXPECT_EQ(boot_option_count("ui"), 0);
    EXPECT_STREQ(boot_option_value("ui", 1), "");
    EXPECT_EQ(boot_option_has("ui", "disable"), 0);
  }));
}

TEST(BootOptions, RepeatedNames)
{
  ASSERT_TRUE(heap_fixture::run([] {
    take("a=x a=y");
    EXPECT_EQ(boot_option_has("a", "y"), 1);  // any option of the name
    EXPECT_EQ(boot_option_has("a", "x"), 1);
    EXPECT_EQ(boot_option_count("a"), 1);  // the first option only
    EXPECT_STREQ(boot_option_value("a", 1), "x");
    EXPECT_STREQ(boot_option_value("a", 2), "");
  }));
}

TEST(BootOptions, SplittingWordsAndValues)
{
  struct expect {
    const char *line;
    const char *name;
    int count;
    std::vector<std::string> values;
  };
  const expect cases[] = {
      {"a=,b", "a", 2, {"", "b"}},
      {"a=", "a", 1, {""}},
      {"a=b,", "a", 2, {"b", ""}},
      {"a=b,,c", "a", 3, {"b", "", "c"}},
      {"a=b=c", "a", 1, {"b=c"}},
      {"   x   sdprf2_cache=1,0x20,3,4   ", "sdprf2_cache", 4, {"1", "0x20", "3", "4"}},
      {"   x   sdprf2_cache=1,0x20,3,4   ", "x", 0, {}},
      {"a:b=c", "a:b", 1, {"c"}},
      {"a", "b", -1, {}},
  };
  ASSERT_TRUE(heap_fixture::run([&] {
    for (const expect &c : cases) {
      take(c.line);
      EXPECT_EQ(boot_option_count(c.name), c.count) << c.line;
      for (size_t i = 0; i < c.values.size(); ++i)
        EXPECT_EQ(boot_option_value(c.name, int(i) + 1), c.values[i]) << c.line << " #" << i;
    }
    take("a=x,y b");
    int n = 0;
    for (const boot_option_t *o = boot_option_list(); o; o = o->next)
      ++n;
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(boot_option_list()->name, "a");
    EXPECT_STREQ(boot_option_list()->next->name, "b");
  }));
}

TEST(BootOptions, BadArguments)
{
  ASSERT_TRUE(heap_fixture::run([] {
    take("a=x");
    EXPECT_EQ(boot_option_count(nullptr), -1);
    EXPECT_EQ(boot_option_count(""), -1);
    EXPECT_STREQ(boot_option_value(nullptr, 1), "");
    EXPECT_STREQ(boot_option_value("", 1), "");
    EXPECT_STREQ(boot_option_value("a", 0), "");
    EXPECT_STREQ(boot_option_value("a", -1), "");
    EXPECT_EQ(boot_option_has(nullptr, "x"), 0);
    EXPECT_EQ(boot_option_has("a", nullptr), 0);
    EXPECT_EQ(boot_option_has("a", ""), 0);
    EXPECT_EQ(boot_option_has("", "x"), 0);
  }));
}

TEST(BootOptions, TabByteGivesNoOptions)
{
  ASSERT_TRUE(heap_fixture::run([] {
    take("audio=disable\tiav=disable");
    EXPECT_STREQ(boot_cmdline_get(), "");
    EXPECT_EQ(boot_option_list(), nullptr);
    EXPECT_EQ(boot_option_has("audio", "disable"), 0);
  }));
}

TEST(BootOptions, QueryBeforeThePoolExistsDoesNotLoseTheOptions)
{
  ASSERT_TRUE(heap_fixture::run(
      [] {
        take("audio=disable");
        EXPECT_EQ(boot_option_has("audio", "disable"), 0);  // no "HEAP" yet
        ASSERT_EQ(heap_fixture::create_heap(), E_OK);
        EXPECT_EQ(boot_option_has("audio", "disable"), 1);
      },
      false));
}

TEST(BootOptions, HeapRunningOutKeepsTheOptionsTakenSoFar)
{
  ASSERT_TRUE(heap_fixture::run(
      [] {
        std::string line;
        for (int i = 0; i < 60; ++i)
          line += "option" + std::to_string(i) + "=value" + std::to_string(i) + " ";
        take(line);
        alignas(8) static uint8_t small[2048];
        T_CMPL c = {TA_TFIFO, sizeof small, small};
        ASSERT_EQ(cre_mpl(HEAP_MPL_ID, &c), E_OK);
        EXPECT_STREQ(boot_option_value("option0", 1), "value0");
        EXPECT_EQ(boot_option_count("option59"), -1);
        int n = 0;
        for (const boot_option_t *o = boot_option_list(); o; o = o->next, ++n)
          EXPECT_EQ(o->name, "option" + std::to_string(n));
        EXPECT_GT(n, 0);
        EXPECT_LT(n, 60);
      },
      false));
}

TEST(BootOptions, NodesComeFromTheHeapPool)
{
  ASSERT_TRUE(heap_fixture::run([] {
    T_RMPL before, after;
    take("a=x,y b c=z");
    ASSERT_EQ(ref_mpl(HEAP_MPL_ID, &before), E_OK);
    ASSERT_EQ(boot_option_count("a"), 2);
    ASSERT_EQ(ref_mpl(HEAP_MPL_ID, &after), E_OK);
    EXPECT_LT(after.fmplsz, before.fmplsz);
    const mem_region_t &heap = mem_map_get()->cached_heap;
    auto in_heap = [&](const void *p) {
      uint32_t a = uint32_t(uintptr_t(p));
      return a >= heap.start && a <= heap.end;
    };
    for (const boot_option_t *o = boot_option_list(); o; o = o->next) {
      EXPECT_TRUE(in_heap(o) && in_heap(o->name));
      for (const boot_option_value_t *v = o->values; v; v = v->next)
        EXPECT_TRUE(in_heap(v) && in_heap(v->value));
    }
  }));
}

}  // namespace
