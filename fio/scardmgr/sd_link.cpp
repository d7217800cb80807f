// The SD driver as the card manager's back end sees it. Until the SD host
// driver is in the build, the slots have no host: no card is ever present.
#include "fio/scardmgr/sd_link.h"

extern "C" {

int scm_sd_host_init(void) { return 0; }
pf_drv_tbl_t *scm_sd_drive_table(int) { return nullptr; }
int scm_sd_card_present(int) { return 0; }
int scm_sd_bring_up(int, int) { return -13; }
void scm_sd_reset_card(int) {}
void scm_sd_media_changed(int) {}
int scm_sd_check_format(int) { return 0; }
int scm_sd_fs_type(int) { return -1; }
void scm_sd_set_fs_type(int, int) {}
int scm_sd_format(int, const char *) { return -1; }

}  // extern "C"
