#include <gtest/gtest.h>

#include <string>

#include "comsvc/print/printk.h"
#include "print_fixture.h"

namespace {

using print_fixture::PrintTest;

TEST_F(PrintTest, TaskNamesByIdAndForTheCaller)
{
  ASSERT_TRUE(run([] {
    task_name_init();
    EXPECT_STREQ(task_get_name(5), "?");  // never named
    task_set_name(5, "worker");
    EXPECT_STREQ(task_get_name(5), "worker");
    task_set_name(5, nullptr);  // ignored
    EXPECT_STREQ(task_get_name(5), "worker");

    // Id 0 is the calling task (the fixture's task 1).
    task_set_name(0, "self");
    EXPECT_STREQ(task_get_name(0), "self");
    EXPECT_STREQ(task_get_name(1), "self");

    // Ids outside 1..96 are neither stored nor found.
    for (ID bad : {-1, 97, 1000}) {
      task_set_name(bad, "bad");
      EXPECT_STREQ(task_get_name(bad), "?") << bad;
    }
    task_set_name(96, "last");
    EXPECT_STREQ(task_get_name(96), "last");

    // At most 127 characters are kept.
    std::string longname(200, 'n');
    task_set_name(7, longname.c_str());
    EXPECT_EQ(std::string(task_get_name(7)), std::string(TASK_NAME_SIZE - 1, 'n'));

    task_name_init();
    EXPECT_STREQ(task_get_name(5), "?");
    EXPECT_STREQ(task_get_name(96), "?");
  }));
}

}  // namespace
