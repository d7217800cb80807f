// The print-order reader on its own: both forms of the format, lines cut
// short or run long, and a refusal of the list that takes the pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mw/dmf/dpof/dpof.h"

namespace {

struct pic {
  std::string path;
  // The type as the reader reports it: 0 for STD, 0x200000 for IDX, 0x400000 for MUL.
  uint32_t qty, type;
  bool operator==(const pic &o) const { return path == o.path && qty == o.qty && type == o.type; }
};

std::ostream &operator<<(std::ostream &os, const pic &p)
{
  return os << "{" << p.path << " " << p.qty << " " << std::hex << p.type << "}";
}

// The path comes with its length, so it is copied by length and no zero byte behind it is assumed.
// Returning 0 lets the read go on. The cast is unchecked: user must be the vector that parse()
// passes.
int collect(void *user, const char *path, uint32_t len, uint32_t qty, uint32_t type)
{
  static_cast<std::vector<pic> *>(user)->push_back({std::string(path, len), qty, type});
  return 0;
}

std::vector<pic> parse(const std::string &text, int *rc = nullptr)
{
  std::vector<pic> got;
  int r = dpof_parse(text.data(), uint32_t(text.size()), collect, &got);
  if (rc)
    *rc = r;
  return got;
}

const char *const A = "../DCIM/100MEDIA/VEXI0001.JPG", *const B = "../DCIM/100MEDIA/VEXI0002.JPG";

// A picture takes the quantity and type set last before it, or 1 and 0 when none were. In the lone
// LF row the first CR LF comes after the source, so the whole text is one quantity line and no
// picture is reported. An overlong quantity ends at 999999.
TEST(DpofParse, BothFormsAndShortOrOddLines)
{
  // Strings rather than the bare pointers, so that + can join them with the literals in the table.
  const std::string a = A, b = B;
  struct row {
    const char *what;
    std::string text;
    std::vector<pic> want;
  } rows[] = {
      {"the writer's form: no blanks, index sources without brackets",
       "[JOB]\r\nPRT TYP=STD\r\nPRT QTY=010\r\n<IMG SRC = \"" + a +
           "\">\r\n\r\n[JOB]\r\nPRT TYP=IDX\r\nPRT QTY=002\r\n"
           "IMG SRC = \"" +
           a + "\"\r\nIMG SRC = \"" + b + "\"\r\n",
       {{a, 10, 0}, {a, 2, 0x200000}, {b, 2, 0x200000}}},
      {"blanks around = and brackets everywhere",
       "[JOB]\r\nPRT TYP = IDX\r\nPRT QTY = 005\r\n<IMG SRC = \"" + b + "\">\r\n",
       {{b, 5, 0x200000}}},
      {"a job line sets the quantity back to 1, the type stays",
       "PRT TYP=MUL\r\nPRT QTY=007\r\n[JOB]\r\nIMG SRC=\"" + a + "\"\r\n",
       {{a, 1, 0x400000}}},
      {"text after the last line end is ignored",
       "IMG SRC=\"" + a + "\"\r\nIMG SRC=\"" + b + "\"",
       {{a, 1, 0}}},
      {"no closing quote: the path runs to the end", "IMG SRC = \"" + a + "\r\n", {{a, 1, 0}}},
      {"lines shorter than any field",
       "[\r\nP\r\nPRT\r\n<\r\n<>\r\n=\r\nPRT QTY=\r\nPRT TYP=\r\nIMG SRC=\"\"\r\n",
       {}},
      {"a source without quotes is skipped", "IMG SRC = " + a + "\r\n", {}},
      {"an overlong quantity stops growing",
       "PRT QTY=99999999999999999999\r\nIMG SRC=\"x\"\r\n",
       {{"x", 999999, 0}}},
      {"a lone LF is not a line end", "PRT QTY=004\nIMG SRC=\"x\"\r\n", {}},
  };
  for (const row &r : rows)
    EXPECT_EQ(parse(r.text), r.want) << r.what;

  int rc = 0;
  std::string two = "IMG SRC=\"x\"\r\nIMG SRC=\"y\"\r\n";
  std::vector<std::string> seen;
  // The lambda captures nothing, so it can be passed as a plain function pointer, and its list
  // travels through the user pointer. It answers -1 to "x", so "y" is never reported and the -1
  // comes back as the result.
  rc = dpof_parse(
      two.data(), uint32_t(two.size()),
      [](void *u, const char *p, uint32_t n, uint32_t, uint32_t) {
        static_cast<std::vector<std::string> *>(u)->emplace_back(p, n);
        return -1;
      },
      &seen);
  EXPECT_EQ(rc, -1) << "a refused picture ends the read";
  EXPECT_EQ(seen, std::vector<std::string>{"x"});
}

}  // namespace
