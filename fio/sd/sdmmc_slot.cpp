// SD/MMC/SDIO protocol: the two card slots of host 0 as card-manager slots
// (status, suspend, resume, re-initialisation and the block driver's
// sector operations) and the card summary.
#include <stdio.h>
#include <string.h>

#include "base/sector.h"
#include "comsvc/print/printk.h"
#include "fio/sd/sd_scm.h"
#include "fio/sd/sdmmc.h"
#include "fio/sd/sdprf.h"
#include "fio/sd/sdvex.h"

namespace {

sdvex_host_t *slot_host;  // host 0, once registered
scardmgr_slot_t slot_desc[SDVEX_SLOTS];

constexpr int SCM_ID[SDVEX_SLOTS] = {SCARDMGR_SLOT_SD, SCARDMGR_SLOT_SDIO};
constexpr const char *SLOT_NAME[SDVEX_SLOTS] = {"SD/MMC", "SDIO"};

template <int S>
int op_status(scardmgr_status_t *st)
{
  return slot_host ? sdmmc_get_status(slot_host, &slot_host->card[S], st) : -1;
}

template <int S>
int op_suspend(uint32_t action)
{
  sdmmc_card_t *c = &slot_host->card[S];
  if (c->suspended)
    return -1;
  slot_host->ops.clock_off(slot_host, c);
  c->suspended = 1;
  return 0;
}

// Resume: a full host reset and a new set-up, the card manager's suspend
// action word as the forced clock in kHz (0: none).
template <int S>
int op_resume(void)
{
  sdmmc_card_t *c = &slot_host->card[S];
  if (!c->suspended)
    return -1;
  c->suspended = 0;
  slot_host->ops.reset(slot_host, c);
  return sdmmc_init_card(slot_host, c, 1, scardmgr_get_susp_act());
}

// Transfer timing mode: a new set-up with the mode as the forced clock in kHz.
template <int S>
int op_reinit(uint32_t mode)
{
  sdmmc_card_t *c = &slot_host->card[S];
  slot_host->ops.reset_lines(slot_host);
  return sdmmc_init_card(slot_host, c, 1, mode);
}

template <int S>
void fill(scardmgr_slot_t *d)
{
  memset(d, 0, sizeof *d);
  strncpy(d->name, SLOT_NAME[S], sizeof d->name - 1);
  d->ops.get_status = op_status<S>;
  d->ops.suspend = op_suspend<S>;
  d->ops.resume = op_resume<S>;
  d->ops.set_cf_mode = op_reinit<S>;
  sdprf_fill_slot_ops(S == 0 ? 0 : 2, &d->ops);
}

}  // namespace

sdvex_host_t *sdmmc_get_host(int index) { return sdvex_get_host(index); }

int sdmmc_get_status(sdvex_host_t *host, sdmmc_card_t *card, struct scardmgr_status *st)
{
  if (!st)
    return -1;
  memset(st, 0, sizeof *st);
  st->present = card->present;
  if (card->is_sd || card->is_mmc)
    st->kind |= SCARDMGR_KIND_MEMORY;
  if (card->is_sdio)
    st->kind |= SCARDMGR_KIND_SDIO;
  if (card->is_sd)
    st->kind |= SCARDMGR_KIND_SD | (card->sd_v2 ? SCARDMGR_KIND_SD20 : 0);
  if (card->is_mmc)
    st->kind |= SCARDMGR_KIND_MMC;
  st->bus_width = uint8_t(card->bus_width);
  st->manufacturer = card->cid.mid;
  st->revision = card->cid.prv;
  if (card->is_sd || card->is_mmc) {
    memcpy(st->name, card->cid.pnm, sizeof card->cid.pnm);
  } else if (card->is_sdio) {
    // The product string of the card information, else its first string.
    const cistpl_vers_1_t &v = card->sdio_prod;
    int i = v.ns >= 2 ? 1 : 0;
    if (v.ns > 0 && v.ofs[i] < sizeof v.str)
      strncpy(st->name, v.str + v.ofs[i], sizeof st->name - 1);
  }
  st->sectors = uint32_t(card->capacity / SECTOR_SIZE);
  st->sector_size = SECTOR_SIZE;
  st->write_protected = card->write_protected;
  st->part_type = card->part_type;
  snprintf(st->clock, sizeof st->clock, "%d Hz", int(sdvex_clock_hz(card->clock_khz)));
  (void)host;
  return 0;
}

int sdmmc_register_host(sdvex_host_t *host)
{
  if (host->index != 0) {
    host->nslots = 1;
    return 0;
  }
  slot_host = host;
  fill<0>(&slot_desc[0]);
  fill<1>(&slot_desc[1]);
  for (int s = 0; s < SDVEX_SLOTS; s++)
    scardmgr_register_slot(SCM_ID[s], &slot_desc[s]);
  host->nslots = SDVEX_SLOTS;
  int sm = scardmgr_get_cur_slot();
  for (int s = 0; s < SDVEX_SLOTS; s++)
    if (host->ops.card_present(host, &host->card[s]) && SCM_ID[s] != sm &&
        scardmgr_event_hook(SCM_ID[s], 1) == 0)
      stk_post(SCM_ID[s]);
  return 0;
}
