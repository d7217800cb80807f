// What the storage benchmark programs (Google Benchmark, run by hand) share:
// their own options and run, a console reporter that keeps the times for the
// programs' ratio lines, the bytes they write, the write through the file
// API and the write to a plain file it is set beside, and a monotonic clock. Each program keeps its own
// benchmarks and output text.
#pragma once

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "fio/ff/ff.h"
#include "platform/bus/dram.h"

namespace bench {

inline double now()
{
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The bytes the programs write: n of a fixed pattern.
inline std::vector<uint8_t> pattern(size_t n)
{
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++)
    v[i] = uint8_t(i * 7 + 1);
  return v;
}

// Takes --mb=N and --dir=D out of the command line into *mb and *dir; the
// program name and every other argument are left, in order, for the
// benchmark library.
inline std::vector<char *> take_options(int argc, char **argv, uint32_t *mb, std::string *dir)
{
  std::vector<char *> rest = {argv[0]};
  for (int i = 1; i < argc; i++) {
    if (!strncmp(argv[i], "--mb=", 5))
      *mb = uint32_t(atoi(argv[i] + 5));
    else if (!strncmp(argv[i], "--dir=", 6))
      *dir = argv[i] + 6;
    else
      rest.push_back(argv[i]);
  }
  return rest;
}

// Console output as usual, and the real time of every run that did not fail
// kept for the ratio line.
class TimesReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs)
      if (!r.error_occurred)
        times_.emplace_back(r.benchmark_name(), r.GetAdjustedRealTime());
  }

  // The time of the last run whose name holds `part`, in the runs' unit;
  // 0 when no such run succeeded.
  double time_of(const char *part) const
  {
    for (auto t = times_.rbegin(); t != times_.rend(); ++t)
      if (t->first.find(part) != std::string::npos)
        return t->second;
    return 0;
  }

private:
  std::vector<std::pair<std::string, double>> times_;
};

// A program's whole run: its own options taken out of the command line, the
// board's memory set up, then every benchmark, reported to `rep` (the
// library's console output when null). False when --mb is 0 or the memory
// cannot be set up: nothing has run then.
inline bool run_benchmarks(int argc, char **argv, uint32_t *mb, std::string *dir,
                           benchmark::BenchmarkReporter *rep = nullptr)
{
  std::vector<char *> rest = take_options(argc, argv, mb, dir);
  if (*mb == 0 || dram_init() != 0)
    return false;
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks(rep);
  benchmark::Shutdown();
  return true;
}

// mb MB of chunk written to a new file at path through the file API.
inline bool file_api_write(const void *path, const void *mode, const std::vector<uint8_t> &chunk, uint32_t mb)
{
  uint64_t chunks = uint64_t(mb) * 1024 * 1024 / chunk.size();
  ff_file_t *f = ff_fopen(path, mode);
  bool ok = f != nullptr;
  for (uint64_t i = 0; ok && i < chunks; i++)
    ok = ff_fwrite(chunk.data(), 1, uint32_t(chunk.size()), f) == chunk.size();
  return f && ff_fclose(f) == 0 && ok;
}

// The benchmark against which the programs measure: mb MB of chunk written
// with write() to a new file at path and synced, the file removed after
// each run. `failure` is the run's error text.
inline void plain_file_write(benchmark::State &state, const std::string &path,
                             const std::vector<uint8_t> &chunk, uint32_t mb, const char *failure)
{
  uint64_t chunks = uint64_t(mb) * 1024 * 1024 / chunk.size();
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    double t0 = now();
    bool ok = fd >= 0;
    for (uint64_t i = 0; ok && i < chunks; i++)
      ok = write(fd, chunk.data(), chunk.size()) == ssize_t(chunk.size());
    ok = ok && fdatasync(fd) == 0;
    state.SetIterationTime(now() - t0);
    if (fd >= 0)
      close(fd);
    unlink(path.c_str());
    if (!ok) {
      state.SkipWithError(failure);
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * mb * 1024 * 1024);
}

}  // namespace bench
