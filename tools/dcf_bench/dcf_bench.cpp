// Benchmark of the DCF drive initialisation (run by hand): a FAT32 card
// image of N folders of M files (100 x 999 by default) made by mkfs.fat and
// mcopy, the firmware's DCF files and FAT library over it, and callgrind's
// instructions for the synchronous part (the newest folder listed before the
// call returns) and for the background refresh of the other folders, per
// file listed, beside those of mdir -/ over the same image. The goal: the
// newest folder within 0.5 s of the 216 MHz core, 108 M instructions.
// Beside them, the virtual time from the start of the drive initialisation
// to 0x4006000d and 0x4006000e with the whole firmware over a copy of the
// image in the SD slot (dcf_board_bench, next to this program). Code takes
// no virtual time, so that figure is the card's transfers and the tasks'
// waits; the estimate for the board adds the instructions at 216 MHz.
//   dcf_bench [--folders=N] [--files=M] [--image=PATH]
#include <fcntl.h>
#include <valgrind/callgrind.h>

#include <unistd.h>

#include <string>

#include "mw/dmf/dcf_v2/fuzz/dcf_host.h"
#include "tools/common/callgrind_count.h"

namespace {

uint16_t DRIVE[] = {'A', ':', 0};
const uint16_t FREE[] = {'M', 'E', 'D', 'I', 'A', 0}, PREFIX[] = {'V', 'E', 'X', 'I', 0};
const uint32_t DESC[4] = {0, 0, uint32_t(uintptr_t(FREE)), uint32_t(uintptr_t(PREFIX))};

int folders = 100, files = 999;
std::string image = "/tmp/dcf_bench.img";

int disk_fd = -1;

bool read_from_image(uint32_t sector, uint8_t *buf)
{
  return pread(disk_fd, buf, SECTOR_SIZE, off_t(sector) * SECTOR_SIZE) == SECTOR_SIZE;
}

int sh(const std::string &c) { return system(c.c_str()); }

bool make_image()
{
  std::string tree = image + ".tree";
  if (sh("rm -rf " + tree + " " + image + " && mkdir -p " + tree + "/DCIM && truncate -s 1G " + image +
         " && mkfs.fat -F 32 " + image + " > /dev/null") != 0)
    return false;
  char path[512];
  for (int d = 0; d < folders; d++) {
    snprintf(path, sizeof path, "%s/DCIM/%03dMEDIA", tree.c_str(), 100 + d);
    if (sh(std::string("mkdir -p ") + path) != 0)
      return false;
    for (int f = 1; f <= files; f++) {
      snprintf(path, sizeof path, "%s/DCIM/%03dMEDIA/VEXI%04d.MP4", tree.c_str(), 100 + d, f);
      FILE *fp = fopen(path, "wb");
      if (fp == nullptr)
        return false;
      fputc('x', fp);
      fclose(fp);
    }
  }
  fprintf(stderr, "dcf_bench: copying %d files with mcopy...\n", folders * files);
  int rc = sh("MTOOLS_SKIP_CHECK=1 mcopy -s -Q -i " + image + " " + tree + "/DCIM ::/");
  (void)sh("rm -rf " + tree);
  return rc == 0;
}

// One phase in this process (under callgrind): 0 and the files listed.
int run(const char *phase)
{
  disk_fd = open(image.c_str(), O_RDONLY);
  if (disk_fd < 0)
    return -1;
  DISK_SECTORS = uint32_t(lseek(disk_fd, 0, SEEK_END) / 512);
  read_image = read_from_image;
  if (!mount() || pfl_mount('A') != 0)
    return -1;
  int32_t id = DMF_ID_VAR_EMPTY;
  (void)dmf_dcf_ops.init(&id);
  dmf_instance_t req = {'A', 0, 2, DMF_ID_DCF, uint32_t(uintptr_t(DESC))};
  (void)dmf_dcf_ops.create(&req);
  G_dcf->options &= ~DCF_OPT_RM_EMPTY_DIR;
  run_requests = false;
  bool sync = !strcmp(phase, "sync");
  if (sync)
    CALLGRIND_TOGGLE_COLLECT;
  int rc = dcf_init_drive(DRIVE, 0);
  if (sync)
    CALLGRIND_TOGGLE_COLLECT;
  int listed_sync = G_dcf->drives[0].roots[2]->ele_count;
  if (!sync) {
    CALLGRIND_TOGGLE_COLLECT;
    dcf_refresh_handle(posted);
    CALLGRIND_TOGGLE_COLLECT;
  }
  int listed = G_dcf->drives[0].roots[2]->ele_count;
  printf("%d %d %d\n", rc, listed_sync, listed);
  return rc;
}

double callgrind(const std::string &cmd, const char *what)
{
  return callgrind_count(cmd, std::string("/tmp/dcf_bench.") + what + ".callgrind", true);
}

}  // namespace

int main(int argc, char **argv)
{
  const char *phase = nullptr;
  for (int i = 1; i < argc; i++) {
    if (!strncmp(argv[i], "--folders=", 10))
      folders = atoi(argv[i] + 10);
    else if (!strncmp(argv[i], "--files=", 8))
      files = atoi(argv[i] + 8);
    else if (!strncmp(argv[i], "--image=", 8))
      image = argv[i] + 8;
    else if (!strncmp(argv[i], "--phase=", 8))
      phase = argv[i] + 8;
  }
  if (phase)
    return run(phase) == 0 ? 0 : 1;
  if (access(image.c_str(), R_OK) != 0 && !make_image()) {
    fprintf(stderr, "dcf_bench: cannot make %s (mkfs.fat and mcopy are needed)\n", image.c_str());
    return 1;
  }
  std::string self = std::string(argv[0]) + " --image=" + image;
  double sync = callgrind("--collect-atstart=no " + self + " --phase=sync", "sync");
  double bg = callgrind("--collect-atstart=no " + self + " --phase=refresh", "refresh");
  double mdir = callgrind("mdir -/ -i " + image + " ::/DCIM", "mdir");
  FILE *p = popen((self + " --phase=sync").c_str(), "r");
  int rc = -1, listed_sync = 0, listed = 0;
  if (p) {
    if (fscanf(p, "%d %d %d", &rc, &listed_sync, &listed) != 3)
      rc = -1;
    pclose(p);
  }
  FILE *q = popen((self + " --phase=refresh").c_str(), "r");
  if (q) {
    if (fscanf(q, "%d %d %d", &rc, &listed_sync, &listed) != 3)
      rc = -1;
    pclose(q);
  }
  // The board half, when built next to this program.
  std::string board = std::string(argv[0]);
  board = board.substr(0, board.rfind('/') + 1) + "dcf_board_bench";
  unsigned long long to_list = 0, to_done = 0;
  int board_listed = -1;
  bool board_ok = false;
  if (access(board.c_str(), X_OK) == 0) {
    FILE *b = popen(("DCF_BENCH_IMAGE=" + image + " " + board + " --gtest_brief=1 2>/dev/null").c_str(), "r");
    char line[256];
    while (b && fgets(line, sizeof line, b))
      if (sscanf(line, "%llu %llu %d", &to_list, &to_done, &board_listed) == 3)
        board_ok = true;
    if (b)
      pclose(b);
  }
  if (rc != 0 || sync < 0 || bg < 0) {
    fprintf(stderr, "dcf_bench: no measurement (valgrind is needed)\n");
    return 1;
  }
  printf("DCF drive initialisation, %d folders of %d files (%s)\n", folders, files, image.c_str());
  printf("  %-34s %14s %12s %10s\n", "", "instructions", "files", "per file");
  printf("  %-34s %14.0f %12d %10.0f\n", "newest folder (synchronous)", sync, listed_sync,
         listed_sync ? sync / listed_sync : 0.0);
  printf("  %-34s %14.0f %12d %10.0f\n", "older folders (refresh task)", bg, listed - listed_sync,
         listed > listed_sync ? bg / (listed - listed_sync) : 0.0);
  if (mdir >= 0)
    printf("  %-34s %14.0f %12d %10.0f\n", "mdir -/ over the image (host)", mdir, folders * files,
           mdir / (folders * files));
  if (board_ok) {
    printf(
        "  on the board (virtual time: card and waits): 0x4006000d after %llu ms, 0x4006000e after %llu ms, "
        "%d files listed\n",
        to_list, to_done, board_listed);
    printf("  0x4006000e with the instructions at 216 MHz: %.3f s\n",
           double(to_done) / 1000 + (sync + bg) / 216e6);
  } else
    printf("  on the board (virtual time): not measured (%s did not run)\n", board.c_str());
  printf("  newest folder at 216 MHz: %.3f s (goal 0.5 s, 108 M instructions): %s\n", sync / 216e6,
         sync <= 108e6 ? "met" : "missed");
  return 0;
}
