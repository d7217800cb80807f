// The layout compiler: a layout file with a duplicate id, an object off its
// screen, an unknown string index, a picture-less bitmap, a bad layer or a
// screen without the ids its code names is refused with the reason; the
// compiled table holds the file's objects as they are written.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "ui/layouts/layouts.h"

namespace {

std::string src(const char *rel) { return std::string(TEST_SOURCE_DIR) + "/" + rel; }

// A scratch name of this process: test programs of other builds run beside
// this one and use the same temporary folder.
std::string scratch_name(const char *name)
{
  return testing::TempDir() + std::to_string(getpid()) + "_" + name;
}

std::string slurp(const std::string &p)
{
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs mklayout over text; its exit code and what it printed.
int mklayout(const std::string &text, std::string *out)
{
  std::string file = scratch_name("layouts_case.txt"), log = scratch_name("layouts_case.log");
  std::ofstream(file) << text;
  std::string cmd = "python3 " + src("tools/mklayout/mklayout.py") + " " + file + " --strings " +
                    src("ui/strings/strings.csv") + " --bitmaps " + src("ui/bitmaps") + " > " + log + " 2>&1";
  int rc = system(cmd.c_str());
  *out = slurp(log);
  remove(file.c_str());
  remove(log.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace

TEST(Mklayout, RefusesABadLayoutFileWithItsReason)
{
  const std::string head = "layout T 320 240 24\n";
  const std::string good = "0x10 a text 1 0x50 13 15 157 0 0 100 24 0 0\n";
  struct {
    const char *what;
    std::string text;
    const char *message;
  } cases[] = {
      {"duplicate id", good + "0x10 b box 1 0 0 1 0 0 30 10 10 0 0\n", "id 0x10 twice in layout T"},
      {"off screen", "0x11 a box 1 0 0 1 0 300 0 21 10 0 0\n", "lies outside the screen 320 x 240"},
      {"off screen below", "0x11 a box 1 0 0 1 0 0 239 10 2 0 0\n", "lies outside the screen"},
      {"unknown string", "0x11 a text 1 0x50 13 15 251 0 0 10 10 0 0\n",
       "string index 251 is not in the string table"},
      {"string without a row", "0x11 a text 1 0x50 13 15 101 0 0 10 10 0 0\n", "string index 101"},
      {"bitmap without picture", "0x11 a bitmap 1 0 0 0 190 0 0 10 10 0 0\n",
       "bitmap index 190 has no picture"},
      {"layer", "0x11 a box 8 0 0 1 0 0 0 10 10 0 0\n", "layer 8 outside 0-7"},
      {"alignment", "0x11 a text 1 0x45 13 15 157 0 0 10 10 0 0\n", "alignment 0x45"},
      {"short line", "0x11 a box 1 0 0 1 0 0 0 10 10\n", "14 fields"},
      {"one id on two layers", good + "layout U 320 240 24\n0x10 b box 2 0 0 1 0 0 0 10 10 0 0\n",
       "id 0x10 on layer 2 here and on layer 1 in layout T"},
  };
  std::string out;
  ASSERT_EQ(mklayout(head + good, &out), 0) << out;
  for (auto &c : cases) {
    EXPECT_EQ(mklayout(head + c.text, &out), 1) << c.what;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
  }
  // A screen whose code names ids must hold them.
  EXPECT_EQ(mklayout("layout REC 320 240 24\n" + good, &out), 1);
  EXPECT_NE(out.find("layout REC lacks id 0x1"), std::string::npos) << out;
}

TEST(Mklayout, TheCompiledTableHoldsTheFilesObjects)
{
  std::map<std::string, int> kinds = {
      {"text", 0x2000}, {"bitmap", 0x4004}, {"rect", 0x8001}, {"box", 0x1000}};
  std::istringstream file(slurp(src("ui/layouts/layouts.txt")));
  std::string line;
  int layout = -1, objects = 0;
  while (std::getline(file, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream f(line);
    std::string first;
    if (!(f >> first))
      continue;
    if (first == "layout") {
      std::string name;
      int w, h, font;
      f >> name >> w >> h >> font;
      ASSERT_LT(++layout, GUI_LAYOUT_COUNT);
      const gobj_t *screen = gui_layouts[layout].objs[0];
      EXPECT_EQ(screen->w, w) << name;
      EXPECT_EQ(screen->h, h) << name;
      EXPECT_EQ(screen->value, uint32_t(font)) << name;
      continue;
    }
    std::string name, kind, v[12];
    f >> name >> kind;
    for (std::string &s : v)
      f >> s;
    auto n = [&](int i) { return int(strtol(v[i].c_str(), nullptr, 0)); };
    int id = int(strtol(first.c_str(), nullptr, 0));
    ASSERT_LT(uint32_t(id), gui_layouts[layout].count) << name;
    const gobj_t *o = gui_layouts[layout].objs[id];
    int header = kinds[kind] | n(0) << 8 | (kind == "text" ? n(1) : 0);
    EXPECT_EQ(o->header, header) << name;
    EXPECT_EQ(o->colour, (n(2) & 0xff) << 8 | (n(3) & 0xff)) << name;
    EXPECT_EQ(o->value, uint32_t(n(4))) << name;
    EXPECT_EQ(o->x, n(5)) << name;
    EXPECT_EQ(o->y, n(6)) << name;
    EXPECT_EQ(o->w, n(7)) << name;
    EXPECT_EQ(o->h, n(8)) << name;
    objects++;
  }
  EXPECT_EQ(layout + 1, GUI_LAYOUT_COUNT);
  EXPECT_GT(objects, 50);
  // Ids the file does not name are objects that are never drawn.
  int empty = 0;
  for (int l = 0; l < GUI_LAYOUT_COUNT; l++)
    for (uint32_t i = 1; i < gui_layouts[l].count; i++)
      empty += gui_layouts[l].objs[i]->w == 0;
  uint32_t total = 0;
  for (int l = 0; l < GUI_LAYOUT_COUNT; l++)
    total += gui_layouts[l].count - 1;
  EXPECT_EQ(int(total) - empty, objects);
  EXPECT_EQ(GUI_MENU_SCROLL_THUMB, 0x66);
  EXPECT_EQ(GUI_REC_TIME_TEXT, 0x6d);
  EXPECT_EQ(GUI_REC_BATTERY, 13);
}

// The committed table is what mklayout writes from the committed layout file.
TEST(Mklayout, TheCommittedTableIsWhatTheToolWrites)
{
  std::string cpp = scratch_name("layouts_gen.cpp"), hdr = scratch_name("layout_ids.h");
  std::string cmd = "python3 " + src("tools/mklayout/mklayout.py") + " " + src("ui/layouts/layouts.txt") +
                    " --strings " + src("ui/strings/strings.csv") + " --bitmaps " + src("ui/bitmaps") +
                    " --cpp " + cpp + " --header " + hdr;
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  EXPECT_EQ(slurp(cpp), slurp(src("ui/layouts/layouts_gen.cpp")));
  EXPECT_EQ(slurp(hdr), slurp(src("ui/layouts/layout_ids.h")));
  remove(cpp.c_str());
  remove(hdr.c_str());
}
