// "t img": the image-tuning tests come with the image pipeline; until then
// it only says so.
#include "shell/tcmd/test_cmd.h"

extern "C" {

int timg_cmd(vexsh_job_t *job, int argc, char **argv)
{
  vexsh_printf(job, "%s: not available in this build\n", argc > 0 ? argv[0] : "img");
  return -1;
}

}  // extern "C"
