// Runs the built camsim program as a person or a script runs it: to the end
// with its output collected, or in the background with a monitor socket to
// talk to and signals to send.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/fat/image_disk.h"

namespace camsim {

inline const std::string &program()
{
  static const std::string path = std::string(TEST_BINARY_DIR) + "/sim/camsim/camsim";
  return path;
}

struct result {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;  // stdout and stderr
};

// Runs camsim with args (shell words) to its end; stdin is /dev/null unless
// input gives a shell command whose output is piped in.
inline result run(const std::string &args, const std::string &input = "")
{
  std::string cmd = program() + " " + args + (input.empty() ? " </dev/null" : "");
  if (!input.empty())
    cmd = input + " | (" + cmd + ")";
  result r;
  r.status = imgdisk::sh(cmd, &r.out);
  return r;
}

// Sends text to a monitor socket the way the README shows (socat, which
// ends its sending side after the text) and returns what came back.
inline std::string monitor(const std::string &sock, const std::string &text)
{
  std::string out;
  imgdisk::sh("printf '" + text + "' | timeout 10 socat - UNIX-CONNECT:" + sock, &out);
  return out;
}

// True once something accepts connections on the socket (at most ~3 s).
inline bool wait_for_socket(const std::string &sock)
{
  for (int i = 0; i < 300; i++) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", sock.c_str());
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(s);
    if (ok)
      return true;
    usleep(10000);
  }
  return false;
}

// camsim in the background. Its stdin is a pipe held open (so it does not
// power off at the end of input) unless a terminal fd is given: then it runs
// as a shell runs a foreground job, in a process group of its own that is
// the foreground of a new session on that terminal (its stdin and stdout).
// Output goes to a file.
class process {
public:
  explicit process(const std::vector<std::string> &args, int tty = -1)
  {
    out_path_ = imgdisk::tmp_name("camsim.out");
    int in[2] = {-1, -1}, pid_pipe[2] = {-1, -1};
    if (pipe2(tty < 0 ? in : pid_pipe, O_CLOEXEC) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (tty >= 0) {
        // The session leader stands for the shell: it waits for the job
        // and ends with its status.
        setsid();
        (void)ioctl(tty, TIOCSCTTY, 0);
        pid_t job = fork();
        if (job == 0) {
          setpgid(0, 0);
          dup2(tty, 0);
          dup2(tty, 1);
          dup2(out, 2);
          exec(args);
        }
        setpgid(job, job);
        (void)tcsetpgrp(tty, job);
        ssize_t w = write(pid_pipe[1], &job, sizeof job);
        (void)w;
        int st = 0;
        while (waitpid(job, &st, 0) != job) {
        }
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 255);
      }
      dup2(in[0], 0);
      dup2(out, 1);
      dup2(out, 2);
      exec(args);
    }
    if (tty >= 0) {
      close(pid_pipe[1]);
      if (read(pid_pipe[0], &job_, sizeof job_) != sizeof job_)
        job_ = -1;
      close(pid_pipe[0]);
    } else {
      close(in[0]);
      stdin_ = in[1];
      job_ = pid_;
    }
  }
  ~process()
  {
    if (pid_ > 0 && status_ == NOT_WAITED) {
      kill(job_, SIGKILL);
      (void)wait();
    }
    if (stdin_ >= 0)
      close(stdin_);
    unlink(out_path_.c_str());
  }
  process(const process &) = delete;
  process &operator=(const process &) = delete;

  pid_t pid() const { return job_; }
  void signal(int sig) const { kill(job_, sig); }
  // The state letter of /proc/PID/stat ('T' stopped), or 0.
  char state() const
  {
    char path[64], buf[512] = {};
    snprintf(path, sizeof path, "/proc/%d/stat", int(job_));
    FILE *f = fopen(path, "r");
    if (!f)
      return 0;
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    const char *p = strrchr(buf, ')');
    return n && p && p[1] == ' ' ? p[2] : 0;
  }
  // Writes text to camsim's stdin (the console) when it is the pipe.
  bool input(const std::string &text) const
  {
    return stdin_ >= 0 && write(stdin_, text.data(), text.size()) == ssize_t(text.size());
  }
  // Ends stdin: camsim powers off (when it runs without --for).
  void close_input()
  {
    if (stdin_ >= 0)
      close(stdin_);
    stdin_ = -1;
  }
  // Waits for the end; the exit status, or -1 for an end by a signal.
  int wait()
  {
    if (status_ != NOT_WAITED)
      return status_;
    int st = 0;
    if (waitpid(pid_, &st, 0) != pid_)
      return status_ = -1;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (job_ != pid_ && status_ == 255)
      status_ = -1;  // the job ended by a signal
    return status_;
  }
  // What it printed on stderr (and stdout when not on a terminal).
  std::string output() const
  {
    std::string out;
    imgdisk::sh("cat " + out_path_, &out);
    return out;
  }

private:
  static constexpr int NOT_WAITED = -2;
  [[noreturn]] static void exec(const std::vector<std::string> &args)
  {
    std::vector<char *> argv{const_cast<char *>("camsim")};
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program().c_str(), argv.data());
    _exit(127);
  }
  pid_t pid_ = -1;  // the child: camsim, or the session leader above it
  pid_t job_ = -1;  // camsim
  int stdin_ = -1;
  int status_ = NOT_WAITED;
  std::string out_path_;
};

}  // namespace camsim
