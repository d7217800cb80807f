// The output file of a host program: every write failure reported with
// the file's name and the reason; on failure only a regular file that the
// program itself created is removed, never what was there before (a
// device, another user's file).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

struct out_file {
  const char *prog, *path;
  FILE *f = nullptr;
  bool created = false;
  bool failed = false;

  out_file(const char *prog_name, const char *out_path) : prog(prog_name), path(out_path) {}
  ~out_file()
  {
    if (f)
      fclose(f);
  }

  // Opens for writing; false (printed) when it cannot.
  bool open()
  {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST)
      fd = ::open(path, O_WRONLY | O_TRUNC);
    if (fd < 0 || !(f = fdopen(fd, "wb"))) {
      fprintf(stderr, "%s: cannot create %s: %s\n", prog, path, strerror(errno));
      if (fd >= 0)
        ::close(fd);
      return false;
    }
    return true;
  }

  // n bytes; false (printed once) when they were not all written.
  bool write(const void *data, size_t n)
  {
    if (failed)
      return false;
    if (n && fwrite(data, 1, n, f) != n) {
      fprintf(stderr, "%s: write error on %s: %s\n", prog, path, strerror(errno));
      failed = true;
    }
    return !failed;
  }

  // Closes: true when everything reached the file.
  bool close()
  {
    FILE *g = f;
    f = nullptr;
    int flushed = fflush(g), closed = fclose(g);
    if ((flushed != 0 || closed != 0) && !failed) {
      fprintf(stderr, "%s: write error on %s: %s\n", prog, path, strerror(errno));
      failed = true;
    }
    return !failed;
  }

  // The program's exit status at the end: 0 when the run went well and
  // everything reached the file, else 1 with the output discarded.
  int finish(bool ok)
  {
    if (ok && close())
      return 0;
    discard();
    return 1;
  }

  // After a failure: no partial output left behind, if it is ours.
  void discard()
  {
    if (f) {
      fclose(f);
      f = nullptr;
    }
    struct stat st;
    if (created && lstat(path, &st) == 0 && S_ISREG(st.st_mode))
      unlink(path);
  }
};

// A decimal number in [lo, hi], the whole argument; false otherwise.
inline bool parse_number(const char *s, unsigned long long lo, unsigned long long hi, unsigned long long *out)
{
  if (!s || *s < '0' || *s > '9')
    return false;
  errno = 0;
  char *end = nullptr;
  unsigned long long v = strtoull(s, &end, 10);
  if (errno || *end || v < lo || v > hi)
    return false;
  *out = v;
  return true;
}
