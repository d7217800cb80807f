// Whole-file reading for the host programs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// Appends the bytes of path to data; false when it cannot be opened or
// read to its end (a directory, an I/O error).
inline bool read_whole_file(const char *path, std::vector<uint8_t> *data)
{
  FILE *in = fopen(path, "rb");
  if (!in)
    return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), in)) > 0)
    data->insert(data->end(), buf, buf + n);
  bool ok = !ferror(in);
  fclose(in);
  return ok;
}

// The bytes of path; empty when it cannot be read.
inline std::vector<uint8_t> read_whole_file(const char *path)
{
  std::vector<uint8_t> data;
  if (!read_whole_file(path, &data))
    data.clear();
  return data;
}
