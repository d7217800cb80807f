// SDIO card information: diagnostic printers of the tuple chains, the
// standard interface codes and the card capability bits.
#include "comsvc/print/printk.h"
#include "fio/sd/sdio_cis.h"
#include "fio/sd/sdmmc.h"

namespace {

// Prints what a card reports about itself: for each function its interface code or, for function
// 0, the card capabilities, then every tuple the chain walk reaches. sdio_cis_dump drives the
// finder, reader and parser directly and advances the offset itself, since sdio_cis_read_tuple
// would return only the first match. A tuple that cannot be read or parsed is printed with its
// result code, and the walk goes on to the next one.
void print_tuple(const sdio_tuple_t &t, const sdio_cisparse_t &p, int rc)
{
  if (rc != SDIO_CIS_OK) {
    printk("[tuple 0x%02x]: link:%d result:0x%x", t.code, t.link, rc);
    return;
  }
  switch (t.code) {
  case CISTPL_MANFID: printk("[manfid]: manf:0x%x card:0x%x", p.manfid.manf, p.manfid.card); break;
  case CISTPL_FUNCID: printk("[funcid]: func:0x%x sysinit:0x%x", p.funcid.func, p.funcid.sysinit); break;
  case CISTPL_FUNCE: printk("[funce]: type:0x%x len:%d", p.funce.type, p.funce.len); break;
  case CISTPL_VERS_1: {
    const cistpl_vers_1_t &v = p.version_1;
    printk("[vers_1]: major:%d minor:%d strings:%d", v.major, v.minor, v.ns);
    for (int i = 0; i < v.ns && i < CISTPL_VERS_1_MAX_PROD_STRINGS; i++)
      printk("[vers_1]: %s", v.str + v.ofs[i]);
    break;
  }
  case CISTPL_CONFIG:
    printk("[config]: last:0x%x base:0x%x rmask:0x%x", p.config.last_idx, unsigned(p.config.base),
           unsigned(p.config.rmask[0]));
    break;
  case CISTPL_CFTABLE_ENTRY:
    printk("[cftable_entry]: index:0x%x flags:0x%x interface:0x%x", p.cftable_entry.index,
           p.cftable_entry.flags, p.cftable_entry.interface);
    break;
  case CISTPL_DEVICE:
  case CISTPL_DEVICE_A:
    for (int i = 0; i < p.device.ndev; i++)
      printk("[device]: type:0x%x wp:%d speed:%u size:%u", p.device.dev[i].type, p.device.dev[i].wp,
             unsigned(p.device.dev[i].speed), unsigned(p.device.dev[i].size));
    break;
  default: printk("[tuple 0x%02x]: link:%d", t.code, t.link); break;
  }
}

}  // namespace

// Function 0 is the card's common part, so the loop runs up to and including nfn, which is limited
// to SDIO_MAX_FUNCS. A failed register read merely omits its line.
void sdio_cis_dump(sdvex_host_t *host, sdmmc_card_t *card)
{
  int nfn = card->sdio_funcs > SDIO_MAX_FUNCS ? int(SDIO_MAX_FUNCS) : card->sdio_funcs;
  for (int fn = 0; fn <= nfn; fn++) {
    printk("sdio func %d", fn);
    if (fn > 0) {
      uint8_t code = 0;
      if (sdmmc_io_rw_direct(host, card, 0, 0, 0, sdio_fbr(fn) + SDIO_FBR_STD_IF, 0, &code) == 0)
        sdio_print_interface(code & 0x0f);
    } else {
      uint8_t caps = 0;
      if (sdmmc_io_rw_direct(host, card, 0, 0, 0, SDIO_CCCR_CAPS, 0, &caps) == 0)
        sdio_print_capability(caps);
    }
    // A fresh request for each function puts the offset back to 0, the start of that function's
    // chain.
    sdio_tuple_t t = {};
    t.function = uint8_t(fn);
    t.desired = CISTPL_ANY;
    t.max_body = SDIO_CIS_MAX_BODY;
    while (sdio_cis_get_tuple(host, card, fn, &t) == SDIO_CIS_OK) {
      sdio_cisparse_t parsed;
      int rc = sdio_cis_get_data(host, card, fn, &t);
      if (rc == SDIO_CIS_OK)
        rc = sdio_cis_parse(&t, &parsed);
      // If the body read failed, parsed has not been filled in; print_tuple tests rc first and
      // returns without looking at it.
      print_tuple(t, parsed, rc);
      // With any code wanted, the finder returns a tuple of link 0 before its own link test, so
      // the end of the chain has to be recognised here.
      if (t.link == 0)
        break;
      t.offset += 2u + t.link;
    }
  }
}

// Codes without a text, 8 to 14, print nothing.
void sdio_print_interface(uint8_t code)
{
  switch (code) {
  case 0: printk("No SDIO standard interface"); break;
  case 1: printk("SDIO standard UART"); break;
  case 2: printk("SDIO type-A bluetooth standard interface"); break;
  case 3: printk("SDIO type-B bluetooth standard interface"); break;
  case 4: printk("SDIO GPS standard interface"); break;
  case 5: printk("SDIO camera standard interface"); break;
  case 6: printk("SDIO PHS standard interface"); break;
  case 7: printk("SDIO WLAN interface"); break;
  case 15: printk("Identify SDIO function code in extended function code"); break;
  default: break;
  }
}

// Bit i selects text[i], so the order of the table is the bit order. For 0x12, bits 1 and 4 print
// the multi-block line and the 4-bit interrupt line.
void sdio_print_capability(uint8_t caps)
{
  static const char *const text[8] = {
      "card support direct command during data transfer",
      "card support multi-block",
      "card support read wait",
      "card support suspend/resume",
      "card support interrupt between blocks ofdata in 4-bit SD mode",
      "enable interrupt between blocks of data",
      "card is a low speed card",
      "4-bit support in low speed card",
  };
  for (int i = 0; i < 8; i++)
    if (caps & (1u << i))
      printk("%s", text[i]);
}
