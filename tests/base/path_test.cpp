// Drive letters and the path helpers of base/path.h, the 8-bit and the
// UTF-16 form of each path giving the same answers.
#include <gtest/gtest.h>

#include <string>

#include "base/path.h"

TEST(BasePath, DriveLettersAndIndices)
{
  // '@', '[', '`' and '{' sit directly outside the ASCII ranges A-Z and a-z, so a range check that
  // is off by one fails here. 0xe1 is 'a' with the top bit set and must not be folded into a
  // letter.
  struct {
    int letter, index;
  } cases[] = {{'a', 0},  {'A', 0},  {'d', 3},  {'L', 11}, {'z', 25}, {'Z', 25}, {'@', -1},
               {'[', -1}, {'`', -1}, {'{', -1}, {'0', -1}, {0, -1},   {0xe1, -1}};
  for (const auto &c : cases)
    EXPECT_EQ(drive_to_index(c.letter), c.index) << c.letter;
  EXPECT_EQ(index_to_drive(0), 'a');
  EXPECT_EQ(index_to_drive(25), 'z');
  EXPECT_EQ(index_to_drive(26), 0);
  EXPECT_EQ(index_to_drive(-1), 0);
  for (int i = 0; i < 26; i++)
    EXPECT_EQ(drive_to_index(index_to_drive(i)), i);
  static_assert(drive_to_index('c') == 2, "usable in constant expressions");
}

TEST(BasePath, BothFormsOfAPathAgree)
{
  struct {
    const char *path;
    int name_at;
    bool drive;
    // A backslash moves the name, a colon does not: "d:" keeps its name at 0. A trailing backslash
    // leaves an empty name at the terminator, 7 in "x:\a\b\". "*:" has a drive although '*' is no
    // letter, so the colon decides and the letter goes unchecked.
    int wildcard;
  } cases[] = {
      {"", 0, false, -1},
      {"a", 0, false, -1},
      {"d:", 0, true, -1},
      {"d:\\dcim\\100media\\img_0001.jpg", 17, true, -1},
      {"\\dir\\*.mov", 5, false, 5},
      {"x:\\a\\b\\", 7, true, -1},
      {"*:", 0, true, 0},
  };
  for (const auto &c : cases) {
    std::u16string w(c.path, c.path + std::char_traits<char>::length(c.path));
    const uint16_t *wp = reinterpret_cast<const uint16_t *>(w.c_str());
    EXPECT_EQ(path_name_at(c.path), c.name_at) << c.path;
    EXPECT_EQ(path_name_at(wp), c.name_at) << c.path;
    EXPECT_EQ(path_has_drive(c.path), c.drive) << c.path;
    EXPECT_EQ(path_has_drive(wp), c.drive) << c.path;
    EXPECT_EQ(path_wildcard_at(c.path), c.wildcard) << c.path;
    EXPECT_EQ(path_wildcard_at(wp), c.wildcard) << c.path;
    EXPECT_EQ(str_length(wp), w.size()) << c.path;
    // The 0xffff fill makes a write past the terminator visible at size + 1. The longest path has
    // 29 units, so 64 leaves room for both.
    uint16_t copy[64];
    for (auto &x : copy)
      x = 0xffff;
    EXPECT_EQ(str_copy(copy, wp), copy);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(copy)), w) << c.path;
    EXPECT_EQ(copy[w.size() + 1], 0xffff) << "nothing behind the terminator";
  }
  // For null the wildcard position is 0, not the -1 of a path without one.
  EXPECT_EQ(path_name_at(static_cast<const char *>(nullptr)), 0);
  EXPECT_FALSE(path_has_drive(static_cast<const uint16_t *>(nullptr)));
  EXPECT_EQ(path_wildcard_at(static_cast<const char *>(nullptr)), 0);
}
