// mkhostimg: writes an identity image (the 64-byte record naming a program,
// its build and its length, padded with zeros to the length).
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "boot/host/host_image.h"

namespace {

// The length each image has on the target, the default.
uint32_t target_length(const char *name)
{
  if (!strcmp(name, HOST_IMAGE_BOOTSTRAP))
    return 2048;
  if (!strcmp(name, HOST_IMAGE_LOADER))
    return 0x2389c;
  if (!strcmp(name, HOST_IMAGE_MAIN))
    return 0x3acb74;
  if (!strcmp(name, HOST_IMAGE_PROGRAMMER))
    return 0x10000;
  // Any other name gets the bare record, the smallest length main accepts, so no padding follows
  // it.
  return HOST_IMAGE_RECORD;
}

void usage(FILE *f)
{
  fprintf(f, "usage: mkhostimg --name bootstrap|vexboot|fwprog|camsim [--build ID] [--length N] OUTPUT\n");
}

}  // namespace

int main(int argc, char **argv)
{
  const char *name = nullptr, *build = "host";
  // A negative length means none was given and selects the name's default.
  long length = -1;
  static const option opts[] = {{"name", required_argument, nullptr, 'n'},
                                {"build", required_argument, nullptr, 'b'},
                                {"length", required_argument, nullptr, 'l'},
                                {"help", no_argument, nullptr, 'h'},
                                {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "", opts, nullptr)) != -1) {
    switch (c) {
    case 'n': name = optarg; break;
    case 'b': build = optarg; break;
    // Base 0 takes 65536 and 0x10000 alike; text without a number gives 0, which the minimum below
    // refuses.
    case 'l': length = strtol(optarg, nullptr, 0); break;
    case 'h': usage(stdout); return 0;
    default: usage(stderr); return 2;
    }
  }
  // Exactly one operand must remain, and names up to 23 bytes and builds up to 31 pass.
  if (!name || optind + 1 != argc || strlen(name) >= 24 || strlen(build) >= 32) {
    usage(stderr);
    return 2;
  }
  uint32_t len = length < 0 ? target_length(name) : uint32_t(length);
  // The buffer is exactly len bytes and has to hold the whole record; an explicit --length 0 ends
  // here too.
  if (len < HOST_IMAGE_RECORD) {
    fprintf(stderr, "mkhostimg: an image is at least %d bytes\n", HOST_IMAGE_RECORD);
    return 2;
  }
  host_image_t h = {};
  // h starts zeroed and each copy stops one byte short of its field, so both strings keep a
  // closing NUL.
  strncpy(h.name, name, sizeof(h.name) - 1);
  strncpy(h.build, build, sizeof(h.build) - 1);
  h.length = len;
  std::vector<uint8_t> img(len, 0);
  host_image_write(&h, img.data());
  FILE *f = fopen(argv[optind], "wb");
  // fclose is checked because buffered bytes may reach the file only then.
  if (!f || fwrite(img.data(), 1, img.size(), f) != img.size() || fclose(f) != 0) {
    fprintf(stderr, "mkhostimg: cannot write %s\n", argv[optind]);
    return 1;
  }
  return 0;
}
