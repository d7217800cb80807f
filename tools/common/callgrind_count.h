// Instruction counting for the benchmark programs: runs a command line
// under callgrind and reads the total from its profile.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The instructions callgrind counted for cmd (its output thrown away), or -1
// when it could not run or wrote no total. at_start no: only what the
// program itself switches on with its client requests is counted. The
// profile file is removed afterwards.
inline double callgrind_count(const std::string &cmd, const std::string &profile, bool at_start)
{
  std::string c = std::string("valgrind --tool=callgrind --collect-atstart=") + (at_start ? "yes" : "no") +
                  " --callgrind-out-file=" + profile + " " + cmd + " > /dev/null 2>&1";
  if (system(c.c_str()) != 0)
    return -1;
  FILE *f = fopen(profile.c_str(), "r");
  if (!f)
    return -1;
  char line[256];
  double n = -1;
  while (fgets(line, sizeof line, f))
    if (!strncmp(line, "summary:", 8) || !strncmp(line, "totals:", 7))
      n = atof(strchr(line, ':') + 1);
  fclose(f);
  remove(profile.c_str());
  return n;
}
