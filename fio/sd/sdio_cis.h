// SDIO card information structures: the tuple chains of the common
// register space (function 0 and each I/O function), read byte by byte with
// CMD52 and parsed into the records of the tuple format the SDIO standard
// takes over from the PC Card metaformat.
#pragma once

#include <stdint.h>

#include "base/sdmmc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sdvex_host sdvex_host_t;
typedef struct sdmmc_card sdmmc_card_t;

// Tuple codes are in base/sdmmc.h.
#define CISTPL_ANY 0xff  // wanted code: any tuple

// Result codes of the reader and the parser.
#define SDIO_CIS_OK 0
#define SDIO_CIS_NO_MORE 0x1f      // a tuple with link 0: no further tuples
#define SDIO_CIS_END 0x20          // the chain ended, or a CMD52 read failed
#define SDIO_CIS_BAD_TUPLE 0x40    // body too long for the request, or malformed
#define SDIO_CIS_UNSUPPORTED 0x15  // a code the parser does not handle

#define SDIO_CIS_MAX_BODY 255

typedef struct sdio_tuple {
  uint8_t function;  // whose chain is walked (its CIS pointer)
  uint8_t desired;   // wanted code, CISTPL_ANY for any
  uint8_t code;      // found code
  uint8_t link;      // found body length
  uint32_t offset;   // next tuple to read; the found tuple's offset after a find
  uint8_t max_body;  // largest body the caller accepts (255)
  uint8_t body_len;  // body bytes read
  uint8_t body[256];
} sdio_tuple_t;

// ---- Parsed records ---------------------------------------------------------------------------
#define CISTPL_MAX_DEVICES 4
typedef struct cistpl_device {
  uint8_t ndev;
  struct {
    uint8_t type;
    uint8_t wp;
    uint32_t speed;  // ns
    uint32_t size;   // bytes
  } dev[CISTPL_MAX_DEVICES];
} cistpl_device_t;

typedef struct cistpl_checksum {
  uint16_t addr;
  uint16_t len;
  uint8_t sum;
} cistpl_checksum_t;

typedef struct cistpl_longlink {
  uint32_t addr;
} cistpl_longlink_t;

typedef struct cistpl_longlink_mfc {
  uint8_t nfn;
  struct {
    uint8_t space;
    uint32_t addr;
  } fn[8];
} cistpl_longlink_mfc_t;

#define CISTPL_VERS_1_MAX_PROD_STRINGS 4
typedef struct cistpl_vers_1 {
  uint8_t major;
  uint8_t minor;
  uint8_t ns;
  uint8_t ofs[CISTPL_VERS_1_MAX_PROD_STRINGS];
  char str[254];
} cistpl_vers_1_t;
static_assert(sizeof(cistpl_vers_1_t) == 261, "CISTPL_VERS_1 record is 261 bytes");

typedef struct cistpl_altstr {
  uint8_t ns;
  uint8_t ofs[CISTPL_VERS_1_MAX_PROD_STRINGS];
  char str[254];
} cistpl_altstr_t;

typedef struct cistpl_jedec {
  uint8_t nid;
  struct {
    uint8_t mfr;
    uint8_t info;
  } id[CISTPL_MAX_DEVICES];
} cistpl_jedec_t;

typedef struct cistpl_manfid {
  uint16_t manf;
  uint16_t card;
} cistpl_manfid_t;

typedef struct cistpl_funcid {
  uint8_t func;
  uint8_t sysinit;
} cistpl_funcid_t;

typedef struct cistpl_funce {
  uint8_t type;
  uint8_t len;
  uint8_t data[255];
} cistpl_funce_t;

typedef struct cistpl_bar {
  uint8_t attr;
  uint32_t size;
} cistpl_bar_t;

typedef struct cistpl_config {
  uint8_t last_idx;
  uint32_t base;
  uint32_t rmask[4];
  uint8_t subtuples;
} cistpl_config_t;

// One power description: the parameters whose bit is set in present.
#define CISTPL_POWER_VNOM 0
#define CISTPL_POWER_VMIN 1
#define CISTPL_POWER_VMAX 2
#define CISTPL_POWER_ISTATIC 3
#define CISTPL_POWER_IAVG 4
#define CISTPL_POWER_IPEAK 5
#define CISTPL_POWER_IDOWN 6
#define CISTPL_POWER_HIGHZ_OK 0x01  // flags of a parameter
#define CISTPL_POWER_HIGHZ_REQ 0x02
typedef struct cistpl_power {
  uint8_t present;
  uint8_t flags;
  uint32_t param[7];  // in 1/100000 of the unit (V or A) the standard gives
} cistpl_power_t;

typedef struct cistpl_timing {
  uint32_t wait, waitscale;
  uint32_t ready, rdyscale;
  uint32_t reserved, rsvscale;
} cistpl_timing_t;

#define CISTPL_IO_MAX_WIN 16
typedef struct cistpl_io {
  uint8_t flags;
  uint8_t nwin;
  struct {
    uint32_t base;
    uint32_t len;
  } win[CISTPL_IO_MAX_WIN];
} cistpl_io_t;

typedef struct cistpl_irq {
  uint32_t irq_info1;
  uint32_t irq_mask;
} cistpl_irq_t;

#define CISTPL_MEM_MAX_WIN 8
typedef struct cistpl_mem {
  uint8_t flags;
  uint8_t nwin;
  struct {
    uint32_t len;
    uint32_t card_addr;
    uint32_t host_addr;
  } win[CISTPL_MEM_MAX_WIN];
} cistpl_mem_t;

typedef struct cistpl_cftable_entry {
  uint8_t index;
  uint16_t flags;
  uint8_t interface;
  cistpl_power_t vcc, vpp1, vpp2;
  cistpl_timing_t timing;
  cistpl_io_t io;
  cistpl_irq_t irq;
  cistpl_mem_t mem;
  uint8_t subtuples;
} cistpl_cftable_entry_t;

typedef struct cistpl_cftable_entry_cb {
  uint8_t index;
  uint32_t flags;
  cistpl_power_t vcc, vpp1, vpp2;
  uint8_t io;
  cistpl_irq_t irq;
  uint8_t mem;
  uint8_t subtuples;
} cistpl_cftable_entry_cb_t;

typedef struct cistpl_device_geo {
  uint8_t ngeo;
  struct {
    uint8_t buswidth;
    uint32_t erase_block;
    uint32_t read_block;
    uint32_t write_block;
    uint32_t partition;
    uint32_t interleave;
  } geo[CISTPL_MAX_DEVICES];
} cistpl_device_geo_t;

typedef struct cistpl_vers_2 {
  uint8_t vers;
  uint8_t comply;
  uint16_t dindex;
  uint8_t vspec8, vspec9;
  uint8_t nhdr;
  uint8_t vendor, info;
  char str[244];
} cistpl_vers_2_t;

typedef struct cistpl_org {
  uint8_t data_org;
  char desc[30];
} cistpl_org_t;

typedef struct cistpl_format {
  uint8_t type;
  uint8_t edc;
  uint32_t offset;
  uint32_t length;
} cistpl_format_t;

typedef union sdio_cisparse {
  cistpl_device_t device;
  cistpl_checksum_t checksum;
  cistpl_longlink_t longlink;
  cistpl_longlink_mfc_t longlink_mfc;
  cistpl_vers_1_t version_1;
  cistpl_altstr_t altstr;
  cistpl_jedec_t jedec;
  cistpl_manfid_t manfid;
  cistpl_funcid_t funcid;
  cistpl_funce_t funce;
  cistpl_bar_t bar;
  cistpl_config_t config;
  cistpl_cftable_entry_t cftable_entry;
  cistpl_cftable_entry_cb_t cftable_entry_cb;
  cistpl_device_geo_t device_geo;
  cistpl_vers_2_t vers_2;
  cistpl_org_t org;
  cistpl_format_t format;
} sdio_cisparse_t;

// Walks function `fn`'s chain from req->offset for req->desired.
int sdio_cis_get_tuple(sdvex_host_t *host, sdmmc_card_t *card, int fn, sdio_tuple_t *req);
// Reads the found tuple's body (at most req->max_body bytes).
int sdio_cis_get_data(sdvex_host_t *host, sdmmc_card_t *card, int fn, sdio_tuple_t *req);
// Parses the body by its code.
int sdio_cis_parse(const sdio_tuple_t *req, sdio_cisparse_t *out);
// Finds, reads and parses the first tuple `code` of function fn's chain.
int sdio_cis_read_tuple(sdvex_host_t *host, sdmmc_card_t *card, int fn, uint8_t code, sdio_tuple_t *req,
                        sdio_cisparse_t *out);

// Diagnostics: every tuple of each function's chain, the standard interface
// code of a function and the card capability bits.
void sdio_cis_dump(sdvex_host_t *host, sdmmc_card_t *card);
void sdio_print_interface(uint8_t code);
void sdio_print_capability(uint8_t caps);

#ifdef __cplusplus
}
#endif
