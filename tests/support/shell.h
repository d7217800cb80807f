// Outside commands run from the tests: a shell command's standard output and
// exit status, and ffmpeg's per-frame checksums of a file.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

namespace shell {

// Runs cmd through the shell; its standard output is appended to *out (when
// given) and its exit status put in *status (-1 when it ends by a signal).
// False when it cannot be started.
inline bool run_into(const std::string &cmd, std::string *out, int *status)
{
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return false;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (out)
      out->append(buf, n);
  int st = pclose(p);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return true;
}

// The exit status of cmd, -1 when it cannot run or ends by a signal; its
// standard output is appended to *out (when given).
inline int run(const std::string &cmd, std::string *out = nullptr)
{
  int status = -1;
  return run_into(cmd, out, &status) ? status : -1;
}

// The standard output of a shell command (an outside tool's verdict); a
// command that cannot be started answers "popen failed", never silence.
inline std::string output(const std::string &cmd)
{
  std::string out;
  int status;
  return run_into(cmd, &out, &status) ? out : "popen failed";
}

// ffmpeg's MD5 of every decoded frame of a file, in order; an error ffmpeg
// prints stands among them, so it never passes as a match.
inline std::vector<std::string> framemd5(const std::string &path)
{
  std::istringstream in(output("ffmpeg -v error -i " + path + " -f framemd5 - 2>&1"));
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#')
      out.push_back(line.substr(line.rfind(' ') + 1));
  return out;
}

}  // namespace shell
