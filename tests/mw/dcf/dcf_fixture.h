// The DCF implementation on the whole board: the firmware boots with a card
// image as D:, the body configures the movie root (or all roots) in DCF
// and selects D:, and the host reads the card back with mtools.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fio/ff/ff.h"
#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/dmf/dcf_v2/dcf.h"
#include "mw/dmf/dcf_v2/dcf_internal.h"
#include "mw/mw_dmf.h"
#include "mw/mw_sys.h"

namespace dcftest {

using aiotest::w;

inline std::vector<uint32_t> events;
inline int on_event(uint32_t e)
{
  events.push_back(e);
  return 0;
}

inline const uint16_t FREE[] = {'M', 'E', 'D', 'I', 'A', 0};
inline const uint16_t PREFIX[] = {'V', 'E', 'X', 'I', 0};
inline const uint32_t DESC[4] = {0, 0, uint32_t(uintptr_t(FREE)), uint32_t(uintptr_t(PREFIX))};
inline const uint16_t DRIVE_D[] = {'D', ':', 0};

inline std::string narrow(const uint16_t *s)
{
  std::string r;
  for (; s && *s; s++)
    r += char(*s);
  return r;
}

inline int count(uint32_t e) { return int(std::count(events.begin(), events.end(), e)); }

// Waits (virtual time) for the n-th refresh-done event.
inline bool wait_done(int n = 1, uint32_t ms = 60000)
{
  return sdsys::wait_until([n] { return count(0x4006000eu) >= n; }, ms);
}

// The DCF movie root (vrtype) on D:, D: selected; the first refresh done.
inline void configure(int32_t vrtype = 2)
{
  events.clear();
  (void)mw_set_event_cb(on_event);
  int32_t card = 3;
  ASSERT_EQ(mw_sys_cmd_set_active_slot(&card), 0);
  ASSERT_EQ(VXP_config_dmf(DMF_ID_DCF, vrtype, uint32_t(uintptr_t(DESC))), 0);
  ASSERT_EQ(mw_dmf_set_root(DMF_ID_DCF, DRIVE_D), 0);
  ASSERT_TRUE(wait_done());
}

// A file of n bytes written through the file API.
inline void write_file(const std::string &path, uint32_t n)
{
  auto p = w(path.c_str()), m = w("w");
  ff_file_t *f = ff_fopen(p.data(), m.data());
  ASSERT_NE(f, nullptr) << path;
  std::vector<uint8_t> data(n, 0x5a);
  if (n) {
    ASSERT_EQ(ff_fwrite(data.data(), 1, n, f), n);
  }
  ASSERT_EQ(ff_fclose(f), 0);
}

// One recording as the recorder makes it: a name, the file, the listing.
inline std::string record(int32_t vrtype, const char *ext, uint32_t bytes)
{
  uint16_t name[128] = {};
  auto e = w(ext);
  int rc = dmf_create_file(vrtype, int32_t(uintptr_t(e.data())), name, 128, 0);
  if (rc < 0 || name[0] == 0)
    return "";
  std::string path = narrow(name);
  write_file(path, bytes);
  (void)dmf_add_obj(vrtype, int32_t(uintptr_t(name)));
  return path;
}

inline int32_t cmd(uint32_t c, std::vector<int32_t> a) { return mw_dmf_impl_cmd(c, DMF_ID_DCF, a.data()); }

// Every file under ::/DCIM as mdir -/ -b lists it (paths below the card's root).
inline std::set<std::string> card_files(const std::string &img, const std::string &dir = "::/DCIM")
{
  std::string out;
  (void)imgdisk::sh("mdir -/ -b -i " + img + " " + dir + " 2>/dev/null", &out);
  std::set<std::string> r;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? out.size() : nl + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
      line.pop_back();
    if (line.rfind("::/", 0) == 0)
      r.insert(line.substr(3));
  }
  return r;
}

// A tree put onto the card with one mcopy: files (path below the card's
// root, size) and empty folders.
struct tree {
  std::vector<std::pair<std::string, uint32_t>> files;
  std::vector<std::string> dirs;
  std::vector<std::pair<std::string, std::string>> dates;  // file, "YYYY-MM-DD HH:MM" (creation and change)
};

inline void put_tree(const std::string &img, const tree &t)
{
  std::string host = imgdisk::tmp_name("tree"), out;
  ASSERT_EQ(imgdisk::sh("rm -rf " + host + " && mkdir -p " + host + "/DCIM"), 0);
  for (const std::string &d : t.dirs)
    ASSERT_EQ(imgdisk::sh("mkdir -p " + host + "/" + d), 0);
  for (auto &f : t.files) {
    std::string path = host + "/" + f.first;
    ASSERT_EQ(imgdisk::sh("mkdir -p $(dirname " + path + ")"), 0);
    FILE *fp = fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    std::vector<uint8_t> data(f.second, 0x33);
    if (!data.empty()) {
      ASSERT_EQ(fwrite(data.data(), 1, data.size(), fp), data.size());
    }
    fclose(fp);
  }
  for (auto &d : t.dates)
    ASSERT_EQ(imgdisk::sh("touch -d '" + d.second + "' " + host + "/" + d.first), 0);
  EXPECT_EQ(imgdisk::sh("mcopy -s -m -Q -i " + img + " " + host + "/DCIM ::/", &out), 0) << out;
  (void)imgdisk::sh("rm -rf " + host);
}

// The settings record of 0xbc000034/35.
struct settings {
  uint32_t options;
  uint16_t max_file_num, max_dir_count, max_dir_num, min_dir_num;
  uint8_t num_mode, file_pfix_mode;
  uint16_t pad;
};

inline settings get_settings()
{
  settings s{};
  (void)dmf_dcf_ops.func(MW_DMF_GET_CONFIG, int32_t(uintptr_t(&s)));
  return s;
}

inline int put_settings(const settings &s)
{
  return dmf_dcf_ops.func(MW_DMF_SET_CONFIG, int32_t(uintptr_t(&s)));
}

// Whether mattrib -/ output gives path (below ::/) the attribute letter.
inline bool has_attr(const std::string &mattrib_out, const std::string &path, char attr)
{
  size_t at = mattrib_out.find("::/" + path + "\n");
  if (at == std::string::npos)
    return false;
  size_t start = mattrib_out.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  return mattrib_out.substr(start, at - start).find(attr) != std::string::npos;
}

inline void fsck_clean(const std::string &img)
{
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
}

}  // namespace dcftest
