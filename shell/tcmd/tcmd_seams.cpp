// "t app" and "t img": the application and image-tuning tests come with
// the application and the image pipeline; until then they only say so.
#include "shell/tcmd/test_cmd.h"

extern "C" {

int tapp_cmd(vexsh_job_t *job, int argc, char **argv)
{
  if (argc <= 1) {
    vexsh_printf(job, "t app command parameters\n");
    return 0;
  }
  vexsh_printf(job, "%s %s: not available in this build\n", argv[0], argv[1]);
  return -1;
}

int timg_cmd(vexsh_job_t *job, int argc, char **argv)
{
  vexsh_printf(job, "%s: not available in this build\n", argc > 0 ? argv[0] : "img");
  return -1;
}

}  // extern "C"
