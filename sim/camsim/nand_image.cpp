// camsim's NAND image: copies of the factory image are made under a
// temporary name and renamed, so an image is never left half-made.
#include "nand_image.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"

namespace {

nand_chip_t *chip;
std::string temp_path;

bool copy_file(const char *from, int out)
{
  int in = open(from, O_RDONLY | O_LARGEFILE);
  if (in < 0)
    return false;
  char buf[1 << 16];
  ssize_t n;
  bool ok = true;
  while ((n = read(in, buf, sizeof buf)) > 0)
    if (write(out, buf, size_t(n)) != n) {
      ok = false;
      break;
    }
  close(in);
  return ok && n == 0;
}

// A copy of the factory image at path (through path.tmp and a rename).
bool make_from_factory(const std::string &path)
{
  std::string tmp = path + ".tmp";
  int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_LARGEFILE, 0644);
  bool ok = out >= 0 && copy_file(FW_FACTORY_NAND, out) && fsync(out) == 0;
  if (out >= 0)
    close(out);
  if (ok && rename(tmp.c_str(), path.c_str()) == 0)
    return true;
  fprintf(stderr, "camsim: cannot make the NAND image %s from %s: %s\n", path.c_str(), FW_FACTORY_NAND,
          strerror(errno));
  unlink(tmp.c_str());
  return false;
}

}  // namespace

int nand_image_open(const char *path)
{
  std::string p;
  if (path) {
    p = path;
    struct stat st;
    if (stat(path, &st) != 0 && !make_from_factory(p))
      return -1;
  } else {
    const char *dir = getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/camsim-nand-XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0 || !copy_file(FW_FACTORY_NAND, fd)) {
      fprintf(stderr, "camsim: cannot copy the factory NAND image %s: %s\n", FW_FACTORY_NAND,
              strerror(errno));
      if (fd >= 0) {
        close(fd);
        unlink(tmpl.c_str());
      }
      return -1;
    }
    close(fd);
    temp_path = p = tmpl;
  }
  chip = nand_chip_open(p.c_str(), &nand_chip_board_geom, 0);
  // The scratch copy is the chip's open file alone from here on: it goes
  // when camsim ends, however it ends.
  if (!temp_path.empty())
    unlink(temp_path.c_str());
  temp_path.clear();
  if (!chip)
    return -1;
  nand_ctrl_model_set_chip(chip);
  return 0;
}

void nand_image_close(void)
{
  nand_ctrl_model_set_chip(nullptr);
  nand_chip_close(chip);
  chip = nullptr;
}
