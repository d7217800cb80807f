// rdau and wrau: reading and writing the audio codec's registers.
#include <stdlib.h>

#include "audio/adda.h"
#include "comsvc/print/printk.h"
#include "shell/tcmd/test_cmd.h"

namespace {

constexpr const char *RDAU_USAGE[] = {
    "Usage : rdau [inst_idx] [reg_addr] [no]",
    "[inst_idx] : the index of which adda .....",
    "[reg_addr] : audio codec internal register address (in decimal) .....",
    "[no] : how many following registers value will be read out .....",
};

constexpr const char *WRAU_USAGE[] = {
    "Usage : wrau [inst_idx] [reg_addr] [value]",
    "[inst_idx] : the index of which adda .....",
    "[reg_addr] : audio codec internal register address (in decimal) .....",
    "[value] : the value want to re-program (in decimal) .....",
};

// The parameter is a reference to an array of exactly four lines, so a usage table of another
// length does not compile.
void usage(const char *const (&lines)[4])
{
  for (const char *l : lines)
    printk("%s", l);
}

}  // namespace

extern "C" {

int tcmd_rdau(vexsh_job_t *, int argc, char **argv)
{
  if (argc < 4) {
    usage(RDAU_USAGE);
    return 0;
  }
  // atoi reads decimal only, so "0x10" gives 0 here.
  uint8_t inst = uint8_t(atoi(argv[1]));
  uint16_t reg = uint16_t(atoi(argv[2]));
  int count = atoi(argv[3]);
  // A count of 0 or less reads nothing.
  for (int i = 0; i < count; i++, reg++) {
    // Reset for each register, so a read that stores nothing prints 0 and not the previous
    // register's value.
    uint16_t value = 0;
    adda_reg_rd_t req = {inst, 0, reg, &value};
    (void)adda_reg_read(&req);
    // The address is printed in hexadecimal although it is entered in decimal: register 16 appears
    // as [10].
    printk("[%X] = 0x%X", unsigned(reg), unsigned(value));
  }
  return 0;
}

int tcmd_wrau(vexsh_job_t *, int argc, char **argv)
{
  if (argc < 4) {
    usage(WRAU_USAGE);
    return 0;
  }
  uint32_t value = uint32_t(atoi(argv[3]));
  // The request carries the address of the local value, which must outlive the write call.
  adda_reg_wr_t req = {uint8_t(atoi(argv[1])), 0, uint16_t(atoi(argv[2])), &value};
  (void)adda_reg_write(&req);
  return 0;
}

}  // extern "C"
