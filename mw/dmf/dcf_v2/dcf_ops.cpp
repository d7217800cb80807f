// The DCF implementation's table, registered twice (ids 0 and 2). Folders,
// names, element lists and the date-sort database come with the media file
// management; until then the table gives out its two ids, keeps the drives
// of its instances and the root, and refuses every other command.
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/dmf/dcf_v2/dcf.h"

#include "comsvc/print/printk.h"

namespace {

constexpr int DRIVES = 5;

int32_t *id_var[2];       // the first and the second registration's id variables
uint16_t drives[DRIVES];  // upper case, in creation order
int drive_count;
uint32_t root_cfg[DMF_VRTYPES];  // configuration record of each accepted root type
uint16_t root_drive;

int dcf_init(int32_t *id)
{
  for (int i = 0; i < 2; i++) {
    if (id_var[i] == nullptr)
      id_var[i] = id;
    if (id_var[i] == id) {
      *id = i == 0 ? DMF_ID_DCF : DMF_ID_DCF2;
      return 0;
    }
  }
  return -1;
}

uint16_t upper(uint16_t c) { return c >= 'a' && c <= 'z' ? uint16_t(c - 'a' + 'A') : c; }

int dcf_create(const void *p)
{
  auto req = static_cast<const dmf_instance_t *>(p);
  if (req == nullptr)
    return -1;
  if (req->vrtype != 0 && req->vrtype != 2) {
    printk("dmf_dcf_create:Wrong DCF root_type(%d)\n", int(req->vrtype));
    return -1;
  }
  root_cfg[req->vrtype] = req->cfg;
  uint16_t d = upper(req->drive);
  for (int i = 0; i < drive_count; i++)
    if (drives[i] == d)
      return 0;
  if (drive_count < DRIVES)
    drives[drive_count++] = d;
  return 0;
}

int dcf_zero(int32_t, int32_t) { return 0; }

int dcf_func(mw_cmd_t cmd, int32_t param)
{
  if (cmd < MW_DMF_SET_CUR_FILE || cmd > MW_DMF_GET_STATE)
    return -1;
  switch (cmd) {
  case MW_DMF_SET_ROOT: {  // set root: the drive string
    auto path = reinterpret_cast<const uint16_t *>(uintptr_t(uint32_t(param)));
    if (path == nullptr)
      return -1;
    root_drive = upper(path[0]);
    return 0;
  }
  case MW_DMF_SET_DATE_SORT_MODE: printk("Date Sorting only apply to 1GB Platform"); return -1;
  default:
    if (cmd > MW_DMF_SET_DATE_SORT_MODE && cmd <= MW_DMF_DEL_DATE_SEG) {
      printk("!!!!!! Date sorting is not enabled!");
      return -1;
    }
    return -1;
  }
}

}  // namespace

const mw_dmf_ops_t dmf_dcf_ops = {dcf_init, dcf_create, dcf_zero, dcf_zero, dcf_zero, dcf_func};
