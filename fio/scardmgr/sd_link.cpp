// The SD driver as the card manager's back end sees it: drive 3 is card 0
// of SD host 0 (the SD/MMC socket, block-driver slot 0), drive 11 its card 1
// (the SDIO slot, block-driver slot 2).
#include "fio/scardmgr/sd_link.h"

#include "fio/sd/sdmmc.h"
#include "fio/sd/sdprf.h"
#include "fio/sd/sdvex.h"

namespace {

constexpr int SD_DRIVE = 3;
constexpr int SDIO_DRIVE = 11;
// Transfer time-outs (ms) while a card is set up and afterwards.
constexpr uint32_t SETUP_TIMEOUT_MS = 150;
constexpr uint32_t RUN_TIMEOUT_MS = 5000;
constexpr int TIMEOUT_TRANSFER = 2;
constexpr uint32_t SETUP_CLOCK_KHZ = 100;

bool known(int drive) { return drive == SD_DRIVE || drive == SDIO_DRIVE; }

sdvex_host_t *host_of(int drive) { return known(drive) ? sdmmc_get_host(0) : nullptr; }

sdmmc_card_t *card_of(int drive)
{
  sdvex_host_t *h = host_of(drive);
  return h ? &h->card[drive == SD_DRIVE ? 0 : 1] : nullptr;
}

int prf_slot(int drive) { return drive == SD_DRIVE ? 0 : 2; }
// Slot number of the time-out tables: 0 host 0 slot 0, 2 host 0 slot 1.
int timeout_slot(int drive) { return drive == SD_DRIVE ? 0 : 2; }

}  // namespace

extern "C" {

int scm_sd_host_init(void) { return sdvex_init(0) == 0 ? 0 : -1; }

pf_drv_tbl_t *scm_sd_drive_table(int drive) { return known(drive) ? sdprf_init(prf_slot(drive)) : nullptr; }

int scm_sd_card_present(int drive)
{
  sdvex_host_t *h = host_of(drive);
  return h && h->ops.card_present && h->ops.card_present(h, card_of(drive)) ? 1 : 0;
}

int scm_sd_bring_up(int drive, int retries)
{
  sdvex_host_t *h = host_of(drive);
  sdmmc_card_t *c = card_of(drive);
  if (!h || !c)
    return -1;
  c->present = 1;
  if (!h->ios.power_mode && h->ops.set_ios) {
    sdmmc_ios_t ios = h->ios;
    ios.clock_khz = SETUP_CLOCK_KHZ;
    ios.vdd = SDMMC_VDD_330;
    ios.bus_width = 1;
    ios.power_mode = SDMMC_POWER_ON;
    h->ops.set_ios(h, &ios, c);
  }
  (void)sdmmc_set_timeout(timeout_slot(drive), TIMEOUT_TRANSFER, SETUP_TIMEOUT_MS);
  int rc = sdmmc_init_card(h, c, retries, 0);
  (void)sdmmc_set_timeout(timeout_slot(drive), TIMEOUT_TRANSFER, RUN_TIMEOUT_MS);
  return rc;
}

void scm_sd_reset_card(int drive)
{
  if (sdvex_host_t *h = host_of(drive))
    sdmmc_reset_card(h, card_of(drive));
}

void scm_sd_media_changed(int drive)
{
  if (known(drive))
    sdprf_media_changed(prf_slot(drive));
}

int scm_sd_check_format(int drive) { return known(drive) ? sdprf_check_format(prf_slot(drive)) : -1; }

int scm_sd_fs_type(int drive)
{
  sdmmc_card_t *c = card_of(drive);
  return c ? c->part_type : -1;
}

void scm_sd_set_fs_type(int drive, int type)
{
  if (sdmmc_card_t *c = card_of(drive))
    c->part_type = type;
}

int scm_sd_format(int drive, const char *param)
{
  if (drive == SD_DRIVE)
    return sd1prf2_format_drive(param);
  if (drive == SDIO_DRIVE)
    return sdioprf2_format_drive(param);
  return -1;
}

}  // extern "C"
