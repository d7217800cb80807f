// Scratch files and folders of a test program (card images, decoded
// streams): registered when named, removed when the program's tests all
// passed (kept after a failure, for a look).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace scratch {

inline std::vector<std::string> &names()
{
  static std::vector<std::string> n;
  return n;
}

inline void keep_until_exit(const std::string &path) { names().push_back(path); }

inline void remove_all()
{
  std::error_code ec;
  for (const std::string &n : names())
    std::filesystem::remove_all(n, ec);
  names().clear();
}

}  // namespace scratch
