// Fixture of the FAT library tests: one image attached and mounted as A:.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fat/image_disk.h"

namespace fattest {

using u16s = std::u16string;

// UTF-8 (as host file names are) to UTF-16.
inline u16s U16(const std::string &s)
{
  u16s out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    uint32_t cp;
    int n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1f;
      n = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0f;
      n = 3;
    } else {
      cp = '?';
      n = 1;
    }
    for (int k = 1; k < n && i + k < s.size(); k++)
      cp = (cp << 6) | (s[i + k] & 0x3f);
    out.push_back(char16_t(cp));
    i += n;
  }
  return out;
}

inline std::string U8(const uint16_t *w)
{
  std::string out;
  for (; *w; w++) {
    uint32_t c = *w;
    if (c < 0x80)
      out += char(c);
    else if (c < 0x800) {
      out += char(0xc0 | (c >> 6));
      out += char(0x80 | (c & 0x3f));
    } else {
      out += char(0xe0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3f));
      out += char(0x80 | (c & 0x3f));
    }
  }
  return out;
}

inline const uint16_t *P(const u16s &s) { return reinterpret_cast<const uint16_t *>(s.c_str()); }

// Deterministic contents: the bytes of a file depend on its seed.
inline std::vector<uint8_t> pattern(size_t n, uint32_t seed)
{
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto &b : v) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return v;
}

inline std::vector<uint8_t> slurp(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void spit(const std::string &path, const std::vector<uint8_t> &d)
{
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(d.data()), std::streamsize(d.size()));
}

// A file of the volume in img as mcopy reads it (a failure of mcopy is a
// failed expectation and gives no bytes).
inline std::vector<uint8_t> tool_read(const std::string &img, const std::string &name)
{
  std::string host = imgdisk::tmp_name("out"), out;
  EXPECT_EQ(imgdisk::sh("mcopy -n -i " + img + " ::/" + name + " " + host, &out), 0) << out;
  auto v = slurp(host);
  unlink(host.c_str());
  return v;
}

// Sorted lines of mdir -/ -b (every path, directories with a trailing '/').
inline std::vector<std::string> mdir_tree(const std::string &img)
{
  std::string out;
  imgdisk::sh("mdir -i " + img + " -/ -b -a ::", &out);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    if (nl == std::string::npos)
      nl = out.size();
    std::string l = out.substr(at, nl - at);
    if (!l.empty() && l.rfind("::/", 0) == 0)
      lines.push_back(l);
    at = nl + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Reads a whole file through the library (UTF-16 path).
inline bool read_file(const u16s &path, std::vector<uint8_t> *out)
{
  pf_file_t *f = pfl_w_fopen(P(path), P(u"r"));
  if (!f)
    return false;
  out->assign(f->fsize, 0);
  uint32_t n = out->empty() ? 0 : pfl_fread(out->data(), 1, uint32_t(out->size()), f);
  pfl_fclose(f);
  return n == out->size();
}

inline bool write_file(const u16s &path, const std::vector<uint8_t> &d)
{
  pf_file_t *f = pfl_w_fopen(P(path), P(u"w"));
  if (!f)
    return false;
  uint32_t n = d.empty() ? 0 : pfl_fwrite(d.data(), 1, uint32_t(d.size()), f);
  return pfl_fclose(f) == 0 && n == d.size();
}

class Volume : public ::testing::Test {
protected:
  std::string img;
  imgdisk::drive dr;
  char letter = 0;

  // Attaches and mounts img as the first drive.
  void attach(const std::string &image)
  {
    img = image;
    ASSERT_FALSE(img.empty());
    pdm_init_diskmanager(0, nullptr);
    pfl_set_os_glue(nullptr);
    ASSERT_EQ(pfl_init_prfile2(0, nullptr), 0);
    ASSERT_EQ(imgdisk::open_image(img, &dr), 0);
    pf_drv_tbl_t *list[] = {&dr.tbl, nullptr};
    ASSERT_EQ(pfl_attach(list), 0);
    letter = dr.tbl.drive;
    ASSERT_EQ(letter, 'A');
    ASSERT_EQ(pfl_mount('a'), 0) << pfl_errnum();
  }
  void unmount() { ASSERT_EQ(pfl_unmount('a', 0), 0) << pfl_errnum(); }
  void remount()
  {
    unmount();
    ASSERT_EQ(pfl_mount('a'), 0) << pfl_errnum();
  }
  void expect_clean()
  {
    std::string out;
    EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  }
  void TearDown() override
  {
    pfl_unmount('a', 1);
    imgdisk::close_all();
    if (!img.empty() && !HasFailure())
      unlink(img.c_str());
  }
};

}  // namespace fattest
