// What the player tests on the board share: the application events the
// middleware posts, recorded in place of (and handed on to) the callback,
// and a wait for a condition in steps of 10 ms of virtual time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/cmd/mw_cmd_plist.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw.h"
#include "mw/mw_dmf.h"
#include "platform/kernel/itron.h"

namespace plyrtest {

inline std::vector<uint32_t> events;
inline mw_app_event_cb chained;

inline int record_event(uint32_t e)
{
  events.push_back(e);
  return chained ? chained(e) : 0;
}

// Records the events from now on; stop_recording() puts the callback back.
inline void record_events()
{
  events.clear();
  chained = mw_ctx.event_cb;
  mw_ctx.event_cb = record_event;
}

inline void stop_recording() { mw_ctx.event_cb = chained; }

inline bool seen(uint32_t e) { return std::find(events.begin(), events.end(), e) != events.end(); }

template <class F>
bool wait_for(F ok, int ms)
{
  for (int i = 0; i < ms / 10; i++) {
    if (ok())
      return true;
    (void)dly_tsk(10);
  }
  return ok();
}

// A media-file implementation of the test's own that knows one split
// recording: its first file answers the number of parts, each part's name
// is the test's list.
inline std::vector<std::string> split_parts;
inline int split_count = 0;

inline std::string narrow(const uint16_t *c)
{
  std::string s;
  for (; c && *c; c++)
    s += char(*c);
  return s;
}

inline int split_init(int32_t *id)
{
  *id = 0;
  return 0;
}
inline int split_create(const void *) { return 0; }
inline int split_func(mw_cmd_t cmd, int32_t param)
{
  auto r = reinterpret_cast<const int32_t *>(uintptr_t(uint32_t(param)));
  auto name_at = [&](int i) { return reinterpret_cast<uint16_t *>(uintptr_t(uint32_t(r[i]))); };
  if (split_parts.empty())
    return -1;
  bool first = narrow(name_at(1)) == split_parts[0];
  if (cmd == MW_DMF_GET_SEGMENT_NUM)
    return first ? split_count : 0;
  if (cmd == MW_DMF_GET_SPLIT_FILE) {
    if (!first || r[4] < 0 || r[4] >= split_count)
      return -1;
    // More parts than names: the last name again.
    const std::string &n = split_parts[std::min<size_t>(size_t(r[4]), split_parts.size() - 1)];
    uint16_t *out = name_at(2);
    for (size_t i = 0; i <= n.size(); i++)
      out[i] = i < n.size() ? uint8_t(n[i]) : 0;
    return 0;
  }
  return -1;
}
inline constexpr mw_dmf_ops_t split_dmf_ops = {split_init, split_create, nullptr,
                                               nullptr,    nullptr,      split_func};

// The test's implementation serves the movies of the card, the active drive.
inline void use_split_dmf()
{
  int32_t slot = 3;
  (void)mw_sys_cmd_set_active_slot(&slot);
  int32_t id = 0xff, index = -1;
  ASSERT_EQ(mw_dmf_register_ops(&split_dmf_ops, &id), 0);
  const dmf_instance_t movies = {'D', 0, 2, 0, 0};
  ASSERT_EQ(mw_dmf_create_instance(&movies, &index), 0);
}

// A play-list implementation of the test's own (set as mw_ctx.playlist):
// one list whose entries (marks) are the test's movies, one file each.
inline std::vector<std::string> list_entries;
inline int32_t list_mark = 0;

inline int list_func(mw_cmd_t cmd, int32_t p1, int32_t)
{
  auto req = reinterpret_cast<const int32_t *>(uintptr_t(uint32_t(p1)));
  switch (cmd) {
  case MW_PLIST_OPEN:
  case MW_PLIST_CLOSE: return 0;
  case MW_PLIST_MARK_COUNT: return int(list_entries.size());
  case MW_PLIST_GET_FIRST_MARK:
  case MW_PLIST_GET_NEXT_MARK: {
    list_mark = cmd == MW_PLIST_GET_FIRST_MARK ? 0 : (list_mark + 1) % int32_t(list_entries.size());
    const std::string &n = list_entries[size_t(list_mark)];
    auto *out = reinterpret_cast<uint16_t *>(uintptr_t(uint32_t(req[0])));
    for (size_t i = 0; i <= n.size() && int32_t(i) < req[1]; i++)
      out[i] = i < n.size() ? uint8_t(n[i]) : 0;
    if (auto idx = reinterpret_cast<int32_t *>(uintptr_t(uint32_t(req[2]))))
      *idx = list_mark;
    return 0;
  }
  default: return -1;
  }
}
inline const mw_ops6_t list_ops = {nullptr, {}, list_func};

// Six damaged copies of a file: from the middle on every 61st, 97th or
// 211th byte flipped, or the file cut at 40, 70 or 95 percent.
inline std::vector<std::vector<uint8_t>> damaged_copies(const std::vector<uint8_t> &src)
{
  std::vector<std::vector<uint8_t>> out;
  for (int k = 0; k < 6; k++) {
    std::vector<uint8_t> m = src;
    if (k < 3) {
      size_t step = k == 0 ? 61 : k == 1 ? 97 : 211;
      for (size_t i = m.size() / 2; i < m.size(); i += step)
        m[i] ^= 0x5a;
    } else {
      m.resize(m.size() * (k == 3 ? 40 : k == 4 ? 70 : 95) / 100);
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace plyrtest
