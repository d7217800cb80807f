// Playback speed: a 1080p30 H.264 movie at 15 Mbit/s with 48 kHz stereo
// AAC (made once by ffmpeg's libx264) plays on the board through the
// public player calls, from the card, without pacing to real time; the
// pictures the DSP stand-in decodes (libavcodec, one thread) per second of
// wall time are printed as a ratio to real time (29.97 pictures a second),
// the goal being at least 1.0. Then the program plays the first seconds
// of the same card again under callgrind, collecting only while the movie
// plays, and prints the instructions the firmware's own code took (every
// instruction whose function's source lies outside the host stand-ins: the
// demuxer, the player tasks, ADEC, AOUT, the DSP interface; each counted
// where it lies, by its address) per second of video, as a share of the
// ARM926EJ-S core's 216 M instructions a second (goal: at most 5 %).
//   play_bench [--seconds=N] [--callgrind-seconds=M]   (60 and 4 by default)
//   play_bench --child=CARD --seconds=M    (the run under callgrind)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <valgrind/callgrind.h>

#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/mw_transit.h"
#include "mw/play/mw_play.h"
#include "platform/bus/dram.h"
#include "sim/dsp/dsp_test.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"

namespace {

double now()
{
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

nand_chip_t *flash_with_microcode()
{
  std::string nand = imgdisk::tmp_name("play_bench.nand");
  std::string out;
  if (imgdisk::sh(std::string(TEST_BINARY_DIR) + "/tools/mknand/mknand --dsp " + TEST_BINARY_DIR +
                      "/sim/dsp/dsp.part " + nand,
                  &out) != 0)
    return nullptr;
  nand_chip_t *chip = nand_chip_open(nand.c_str(), &nand_chip_board_geom, 0);
  unlink(nand.c_str());
  return chip;
}

struct played {
  double wall = 0;
  size_t shown = 0;
  int state = 0;
};

// Plays the card's movie until its end or until `stop` pictures were shown
// (0: to the end), the board booted for it; with `count` the callgrind
// collection is on while the movie plays only.
played play(const std::string &img, unsigned seconds, size_t stop, bool count)
{
  static sdcard_config_t cfg;
  cfg = {};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  nand_chip_t *chip = nullptr;
  played p;
  (void)sdsys::boot(
      "sdspeed=high app=disable", &cfg,
      [&] {
        if (!sdsys::wait_event(0, SCARDMGR_EV_INSERT) || !sdsys::wait_mw_started())
          return;
        aiotest::user_body = [&] {
          iso_udta_rec_t r{0xffff, 0xffff, 1001, 30000, 1, 30, 0, 1};
          (void)fmt_isodemux_ops.set(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, uint32_t(uintptr_t(&r)));
          if (mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR) != 0)
            return;
          auto name = aiotest::w("D:\\BENCH.MP4");
          double t0 = now();
          // Every task is a thread of its own and collection is switched
          // per thread: the whole program collects, and its costs are set
          // to 0 at the movie's start and written out at its end.
          if (count)
            CALLGRIND_ZERO_STATS;
          if (VXP_play_open(name.data(), PLAY_START) != 0)
            return;
          for (int i = 0;
               i < int(seconds) * 1000 && (p.state = VXP_play_cmd(0, MW_PLYR_GET_PLAY_STATE, 0)) != 0x81 &&
               (stop == 0 || dsp_test::decoded_md5s().size() < stop);
               i++)
            (void)dly_tsk(10);
          if (count)
            CALLGRIND_DUMP_STATS_AT("movie");
          p.wall = now() - t0;
          p.shown = dsp_test::decoded_md5s().size();
          (void)VXP_play_ctrl(304, 0);
          (void)mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u));
        };
        aiotest::user_done = false;
        T_CTSK ct = {TA_HLNG | TA_ACT,
                     0,
                     reinterpret_cast<FP>(aiotest::user_task),
                     sdsys::PROBE_RUN_PRI,
                     sizeof aiotest::user_stack,
                     aiotest::user_stack};
        ER_ID t = acre_tsk(&ct);
        while (t > 0 && !aiotest::user_done)
          (void)dly_tsk(10);
        (void)del_tsk(t);
      },
      false, seconds * 20 + 120,
      [&] {
        chip = flash_with_microcode();
        nand_ctrl_model_set_chip(chip);
      });
  nand_ctrl_model_set_chip(nullptr);
  if (chip)
    nand_chip_close(chip);
  return p;
}

// Whether a source path of the profile is the firmware's own: its first
// directory below the source root (any worktree's: the compiler cache
// keeps the path of the tree that built the object first) is a firmware
// one.
bool firmware_file(std::string f)
{
  size_t up = f.rfind("/../");
  if (up != std::string::npos)
    f = f.substr(up + 4);
  const std::string root = TEST_SOURCE_DIR "/";
  if (!f.compare(0, root.size(), root))
    f = f.substr(root.size());
  if (!f.compare(0, 10, "boot/host/"))
    return false;
  static const char *const DIRS[] = {"app/", "audio/", "base/",       "boot/",  "chip/", "comsvc/", "fio/",
                                     "iav/", "init/",  "peripheral/", "shell/", "ui/",   "usb/",    "mw/"};
  for (const char *d : DIRS)
    if (!f.compare(0, strlen(d), d))
      return true;
  return false;
}

// A function whose address the child prints: the parent finds the
// program's load offset under valgrind from it.
extern "C" __attribute__((noinline, used)) void play_bench_anchor(void) { __asm__ volatile(""); }

// A text symbol of the program: start, size (0 when nm knows none), name.
struct text_symbol {
  uint64_t start, size;
  std::string name;
};

// The text symbols of the program, by address.
std::vector<text_symbol> text_symbols(const char *self)
{
  std::vector<text_symbol> syms;
  std::string cmd = std::string("nm -n -S --defined-only ") + self + " 2>/dev/null";
  FILE *f = popen(cmd.c_str(), "r");
  if (!f)
    return syms;
  char line[4096];
  while (fgets(line, sizeof line, f)) {
    char type = 0, name[4000] = {};
    unsigned long long a = 0, n = 0;
    if (sscanf(line, "%llx %llx %c %3999s", &a, &n, &type, name) == 4 && strchr("TtWw", type))
      syms.push_back({a, n, name});
    else if (sscanf(line, "%llx %c %3999s", &a, &type, name) == 3 && strchr("TtWw", type))
      syms.push_back({a, 0, name});
  }
  pclose(f);
  return syms;
}

// The function and the source file of each address of the program
// (addr2line, one run): {name, file}.
std::vector<std::pair<std::string, std::string>> source_files(const char *self,
                                                              const std::vector<uint64_t> &addrs)
{
  std::string list = imgdisk::tmp_name("play_bench.addrs"), cmd;
  FILE *o = fopen(list.c_str(), "w");
  if (!o)
    return {};
  for (uint64_t a : addrs)
    fprintf(o, "0x%llx\n", static_cast<unsigned long long>(a));
  fclose(o);
  cmd = std::string("addr2line -f -C -e ") + self + " < " + list + " 2>/dev/null";
  std::vector<std::pair<std::string, std::string>> out;
  if (FILE *f = popen(cmd.c_str(), "r")) {
    char fn[4096], at[4096];
    while (fgets(fn, sizeof fn, f) && fgets(at, sizeof at, f)) {
      std::string n(fn), l(at);
      n.erase(n.find_last_not_of("\n") + 1);
      out.emplace_back(n, l.substr(0, l.rfind(':')));
    }
    pclose(f);
  }
  remove(list.c_str());
  return out;
}

// The self cost of every instruction of the program's code in a callgrind
// profile written with --dump-instr=yes: {address, instructions}. Valgrind
// reads no symbols of the board programs (their firmware sections lie
// where it does not expect them), so their code is the object "???"; the
// address of each instruction is exact even where callgrind cannot tell
// which function it belongs to. (Its per-function costs are not: without
// symbols it gives a jump or a thread switch no function of its own, and
// the exclusive cost of a task's entry function then takes in the code
// of everything the task reached that way.) The cost line that follows a
// "calls=" line is the callee's inclusive cost and is left out.
std::vector<std::pair<uint64_t, double>> instruction_costs(const std::string &profile)
{
  std::vector<std::pair<uint64_t, double>> costs;
  FILE *f = fopen(profile.c_str(), "r");
  if (!f)
    return costs;
  std::vector<std::string> objects;  // by the profile's compressed id
  bool program = false, after_call = false;
  uint64_t last = 0;
  char line[8192];
  while (fgets(line, sizeof line, f)) {
    if (!strncmp(line, "ob=", 3) || !strncmp(line, "cob=", 4)) {
      const char *p = line + (line[0] == 'o' ? 3 : 4);
      std::string name;
      unsigned id = 0;
      if (*p == '(' && sscanf(p, "(%u)", &id) == 1) {
        const char *close = strchr(p, ')');
        std::string rest = close ? close + 1 : "";
        rest.erase(0, rest.find_first_not_of(' '));
        rest.erase(rest.find_last_not_of("\n") + 1);
        if (objects.size() <= id)
          objects.resize(id + 1);
        if (!rest.empty())
          objects[id] = rest;
        name = objects[id];
      }
      if (line[0] == 'o')
        program = name.empty() || name == "???";
      continue;
    }
    if (!strncmp(line, "calls=", 6)) {
      after_call = true;
      continue;
    }
    char c = line[0];
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '*'))
      continue;
    char *p = line;
    uint64_t addr = last;
    if (c == '+' || c == '-') {
      uint64_t d = strtoull(p + 1, &p, 0);
      addr = c == '+' ? last + d : last - d;
    } else if (c == '*') {
      p++;
    } else {
      addr = strtoull(p, &p, 0);
    }
    last = addr;
    (void)strtoull(p, &p, 0);  // the line
    double n = strtod(p, nullptr);
    if (after_call) {
      after_call = false;
      continue;
    }
    if (program && n > 0)
      costs.emplace_back(addr, n);
  }
  fclose(f);
  return costs;
}

// The firmware's instructions in a callgrind profile: every instruction's
// self cost placed in the function of the program's symbol table (nm) that
// holds it, moved by the load offset the child printed (the address of the
// anchor it ran with), and counted when the function's source file
// (addr2line) is a firmware one; -1 when nothing of the profile can be
// placed. *placed counts the instructions placed, *aac_frames the AAC
// frames the sound decoder decoded. The firmware functions and directories
// that took the most are printed.
double firmware_instructions(const std::string &profile, const char *self, uint64_t child_anchor,
                             double *placed, double *aac_frames)
{
  *placed = *aac_frames = 0;
  auto costs = instruction_costs(profile);
  auto syms = text_symbols(self);
  uint64_t anchor = 0, aac_entry = 0;
  for (const text_symbol &s : syms) {
    if (s.name == "play_bench_anchor")
      anchor = s.start;
    if (s.name == "_Z15adec_aac_decodev")
      aac_entry = s.start;
  }
  if (costs.empty() || syms.empty() || !anchor || !child_anchor)
    return -1;
  uint64_t offset = child_anchor - anchor;
  std::vector<double> per_sym(syms.size(), 0);
  for (auto &[a, n] : costs) {
    uint64_t at = a - offset;
    // An instruction's count is how often it ran: the decoder's first one,
    // once a frame.
    if (at == aac_entry)
      *aac_frames += n;
    auto it = std::upper_bound(syms.begin(), syms.end(), at,
                               [](uint64_t v, const text_symbol &e) { return v < e.start; });
    if (it == syms.begin())
      continue;
    --it;
    if (it->size && at >= it->start + it->size)
      continue;
    per_sym[size_t(it - syms.begin())] += n;
  }
  std::vector<uint64_t> where;
  std::vector<size_t> index;
  for (size_t i = 0; i < syms.size(); i++)
    if (per_sym[i] > 0) {
      where.push_back(syms[i].start);
      index.push_back(i);
    }
  auto files = source_files(self, where);
  double sum = 0;
  std::vector<std::pair<double, std::string>> top, dirs;
  auto add = [](std::vector<std::pair<double, std::string>> &v, const std::string &k, double n) {
    auto it = std::find_if(v.begin(), v.end(), [&](const auto &e) { return e.second == k; });
    if (it == v.end())
      v.emplace_back(n, k);
    else
      it->first += n;
  };
  for (size_t k = 0; k < files.size() && k < index.size(); k++) {
    double n = per_sym[index[k]];
    const std::string &file = files[k].second;
    if (file.empty() || file[0] == '?')
      continue;
    *placed += n;
    if (!firmware_file(file))
      continue;
    sum += n;
    add(top, files[k].first, n);
    // The firmware directory: the path below the source root, two levels.
    std::string rel = file;
    size_t up = rel.rfind("/../");
    if (up != std::string::npos)
      rel = rel.substr(up + 4);
    for (const char *d : {"app/", "audio/", "base/", "boot/", "chip/", "comsvc/", "fio/", "iav/", "init/",
                          "peripheral/", "shell/", "ui/", "usb/", "mw/"}) {
      size_t at = rel.find(std::string("/") + d);
      if (!rel.compare(0, strlen(d), d))
        at = 0;
      else if (at != std::string::npos)
        at++;
      else
        continue;
      rel = rel.substr(at);
      size_t s1 = rel.find('/'), s2 = s1 == std::string::npos ? s1 : rel.find('/', s1 + 1);
      add(dirs, rel.substr(0, s2), n);
      break;
    }
  }
  std::sort(top.rbegin(), top.rend());
  std::sort(dirs.rbegin(), dirs.rend());
  printf("  firmware directories that took the most:\n");
  for (size_t i = 0; i < dirs.size() && i < 6; i++)
    printf("  %12.0f  %s\n", dirs[i].first, dirs[i].second.c_str());
  printf("  firmware functions that took the most:\n");
  for (size_t i = 0; i < top.size() && i < 8; i++)
    printf("  %12.0f  %s\n", top[i].first, top[i].second.substr(0, 100).c_str());
  return *placed > 0 ? sum : -1;
}

// The callgrind half: the child plays `seconds` of the card under
// callgrind; the firmware's instructions per second of video shown.
void count_instructions(const char *self, const std::string &img, unsigned seconds)
{
  std::string profile = imgdisk::tmp_name("play_bench.callgrind"), log = profile + ".out";
  std::string cmd = std::string("valgrind --tool=callgrind --dump-instr=yes --callgrind-out-file=") +
                    profile + " " + self + " --child=" + img + " --seconds=" + std::to_string(seconds) +
                    " > " + log + " 2>&1";
  printf("firmware instructions: %u s of the movie under callgrind (slow)...\n", seconds);
  fflush(stdout);
  int rc = system(cmd.c_str());
  size_t shown = 0;
  unsigned long long child_main = 0;
  if (FILE *f = fopen(log.c_str(), "r")) {
    char line[256];
    while (fgets(line, sizeof line, f)) {
      (void)sscanf(line, "child shown %zu", &shown);
      (void)sscanf(line, "child anchor at 0x%llx", &child_main);
    }
    fclose(f);
  }
  // The movie's part: the dump at its end (the file at the exit holds the
  // rest of the run).
  std::string movie_part = profile + ".1";
  double placed = 0, sound_frames = 0;
  double n = rc == 0 && shown ? firmware_instructions(movie_part, self, child_main, &placed, &sound_frames)
                              : -1;
  remove(profile.c_str());
  remove(movie_part.c_str());
  remove(log.c_str());
  if (n < 0) {
    printf(
        "firmware instructions (callgrind): no measurement (valgrind, nm and addr2line are needed, and the "
        "profile's code must be placed in the program's symbol table)\n");
    return;
  }
  double video_s = double(shown) / 29.97, per_s = n / video_s, share = per_s / 216e6 * 100;
  printf("firmware instructions (callgrind): %.0f for %zu pictures (%.2f s of video): %.1f M per second of "
         "video, %.2f %% of 216 M (goal at most 5 %%)%s\n",
         n, shown, video_s, per_s / 1e6, share, share <= 5.0 ? "" : "  ABOVE");
  // The sound decoder runs ahead of the pictures by as much as its buffers
  // hold, so the window's sound is not its pictures' length.
  double sound_s = sound_frames * 1024.0 / 48000.0;
  if (sound_s > 0)
    printf(
        "  the sound decoder decoded %.0f AAC frames meanwhile (%.2f s of sound): %.1f M per second of sound\n",
        sound_frames, sound_s, n / sound_s / 1e6);
  printf("  (%.0f instructions of the program's code, firmware and stand-ins, were placed through its symbol "
         "table)\n",
         placed);
}

}  // namespace

int main(int argc, char **argv)
{
  unsigned seconds = 60, cg_seconds = 4;
  const char *child = nullptr;
  for (int i = 1; i < argc; i++) {
    if (!strncmp(argv[i], "--seconds=", 10))
      seconds = unsigned(atoi(argv[i] + 10));
    else if (!strncmp(argv[i], "--callgrind-seconds=", 20))
      cg_seconds = unsigned(atoi(argv[i] + 20));
    else if (!strncmp(argv[i], "--child=", 8))
      child = argv[i] + 8;
  }
  if (seconds == 0 || dram_init() != 0) {
    fprintf(stderr, "play_bench: no seconds, or DRAM cannot be mapped\n");
    return 2;
  }
  if (child) {
    // Where the program was loaded: the parent places the profile's
    // addresses with it.
    printf("child anchor at %p\n", reinterpret_cast<void *>(&play_bench_anchor));
    played p = play(child, seconds * 200, size_t(seconds) * 30, true);
    printf("child shown %zu\n", p.shown);
    return p.shown ? 0 : 1;
  }
  const unsigned frames = seconds * 30;
  std::string movie = imgdisk::tmp_name("play_bench.mp4"), out;
  printf("Playback, 1080p30 H.264 15 Mbit/s with 48 kHz stereo AAC, %u s (%u pictures)\n", seconds, frames);
  fflush(stdout);
  std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -f lavfi -i "
                    "sine=sample_rate=48000 -ac 2 -c:a aac -b:a 128k -shortest -frames:v " +
                    std::to_string(frames) +
                    " -pix_fmt yuv420p -c:v libx264 -preset superfast -b:v 15M -maxrate 15M -bufsize 15M "
                    "-x264-params keyint=30:min-keyint=30:scenecut=0:bframes=0 " +
                    movie;
  if (imgdisk::sh(cmd, &out) != 0) {
    fprintf(stderr, "play_bench: ffmpeg failed: %s\n", out.c_str());
    return 1;
  }
  std::string img = sdsys::make_card("1G", "-F 32");
  if (imgdisk::sh("mcopy -i " + img + " " + movie + " ::/BENCH.MP4", &out) != 0) {
    fprintf(stderr, "play_bench: mcopy failed: %s\n", out.c_str());
    return 1;
  }
  played p = play(img, seconds, 0, false);
  unlink(movie.c_str());
  if (p.state != 0x81 || p.wall <= 0) {
    printf("no measurement: the movie did not play to its end (%zu of %u pictures shown)\n", p.shown, frames);
    unlink(img.c_str());
    return 1;
  }
  double fps = double(p.shown) / p.wall, ratio = fps / 29.97;
  printf("pictures shown: %zu of %u in %.2f s of wall time: %.2f per second, %.2f x real time (goal 1.0)%s\n",
         p.shown, frames, p.wall, fps, ratio, ratio >= 1.0 ? "" : "  BELOW");
  fflush(stdout);
  if (cg_seconds)
    count_instructions(argv[0], img, cg_seconds < seconds ? cg_seconds : seconds);
  unlink(img.c_str());
  return 0;
}
