// The thumbnail browser's selection step over the files and pages, and its
// file label from a DCF path.
#include <gtest/gtest.h>

#include <string>

#include "ui/screens/thm_screen.h"

TEST(ThmScreen, TheSelectionWrapsByRowAndTellsAPageChange)
{
  struct {
    int32_t total, current, step, next;
    int page_changed;
  } cases[] = {
      {8, 7, +1, 0, 1},   // past the last from the last row: the first, page 0
      {10, 7, +3, 9, 0},  // past the last from another row: the last file
      {10, 9, +3, 0, 1},  // the last row: the first
      {10, 0, -1, 9, 1},  // below the first: the last, on the last page
      {10, 4, +1, 5, 0},  // inside a page
      {10, 5, +1, 6, 1},  // onto the next page
      {10, 8, -3, 5, 1},  // up onto the previous page
      {0, 0, +1, 0, 0},   // no files: nothing moves
  };
  for (auto &c : cases) {
    int changed = -1;
    EXPECT_EQ(thm_move(c.current, c.total, c.step, &changed), c.next)
        << c.total << " files, " << c.current << " by " << c.step;
    EXPECT_EQ(changed, c.page_changed) << c.total << " files, " << c.current << " by " << c.step;
  }
}

TEST(ThmScreen, TheLabelIsTheFoldersAndTheFilesNumbers)
{
  struct {
    const char *path;
    int result;
    const char *label;
  } cases[] = {
      {"D:\\DCIM\\100MEDIA\\IMG_0001.JPG", 0, "100-0001"},
      {"A:\\DCIM\\123MEDIA\\MOV_0042.MP4", 0, "123-0042"},
      {"D:\\DCIM\\100MEDIA\\IMG_0001", -1, ""},  // no dot
      {"IMG_1.JPG", -1, ""},                     // too short for the folder's number
      {nullptr, -1, ""},
  };
  for (auto &c : cases) {
    char out[9] = "xxxxxxx";
    EXPECT_EQ(thm_label_text(c.path, out), c.result) << (c.path ? c.path : "null");
    EXPECT_EQ(std::string(out), c.label) << (c.path ? c.path : "null");
  }
}
