// The card manager's calls as the mass-storage class takes them: the class
// sits below the card manager, so start-up hands it this table.
#include <string.h>

#include "fio/scardmgr/scardmgr.h"
#include "fio/slot/slot.h"
#include "init/startup.h"
#include "usb/msc/msc.h"

namespace {

// Adapts the card manager to the table of calls that the mass-storage class uses. Status and drive
// information are copied field by field between the two layers' records, while the other entries
// point straight at card manager functions. msc_card_install, called from usb_init, hands the
// table over.
int card_status(int slot, msc_card_status_t *out)
{
  scardmgr_status_t st{};
  int r = scardmgr_get_status(slot, &st);
  // Cleared before the result is checked, so a failed query leaves a record that says no card.
  memset(out, 0, sizeof *out);
  if (r != 0)
    return r;
  out->present = st.present;
  out->write_protected = st.write_protected;
  out->sector_size = st.sector_size;
  out->sectors = st.sectors;
  out->part_type = st.part_type;
  return 0;
}

int card_info(int slot, char name[MSC_NAME_LEN], char *letter)
{
  scardmgr_drive_info_t info{};
  // On failure name and letter stay untouched.
  if (scardmgr_get_drive_info(slot, &info) != 0)
    return -1;
  static_assert(MSC_NAME_LEN == SCARDMGR_NAME, "drive names of one length");
  memcpy(name, info.name, MSC_NAME_LEN);
  // Ends the name even if the source fills its whole length.
  name[MSC_NAME_LEN - 1] = 0;
  *letter = info.letter;
  return 0;
}

// Filled by position, so the order must match msc_card_ops_t.
const msc_card_ops_t card_ops = {scardmgr_read_sectors,
                                 scardmgr_write_sectors,
                                 card_status,
                                 card_info,
                                 scardmgr_mount,
                                 scardmgr_umount,
                                 scardmgr_register_hotplug,
                                 scardmgr_unregister_hotplug};

}  // namespace

void msc_card_install(void) { msc_set_card_ops(&card_ops); }
