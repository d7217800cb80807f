// The host's mass-storage driver: Bulk-Only transport (command block
// wrapper, data stage, status wrapper with tag and residue checks; reset
// recovery after a phase error or a wrapper that is not valid; a stalled
// data stage is cleared and the status read), Get Max LUN, and a blocking
// form for host threads.
#pragma once

#include <stdint.h>

struct usbh_msc_req {
  uint8_t lun;
  uint8_t cdb[16];
  uint8_t cdb_len;
  bool in;  // the data stage's direction
  uint8_t *data;
  uint32_t length;
  void (*done)(usbh_msc_req *r);
  void *ctx;
  // Results: status 0 (command passed), 1 (command failed: ask REQUEST
  // SENSE), or a negative transport error; the residue the device reported
  // and the bytes moved.
  int status;
  uint32_t residue;
  uint32_t moved;
  uint64_t started, ended;  // virtual time of the command's start and end (ns)
  // The driver's own.
  int stage;
  uint32_t tag;
  int retries;
};

// The enumerated device's mass-storage interface: 0, or -ENODEV when the
// configuration has none (or it lacks bulk endpoints).
int usbh_msc_probe(void);
// Runs one command; -EBUSY while another runs. The callback runs on the
// virtual timeline.
int usbh_msc_submit(usbh_msc_req *r);
// The same from a host thread (never the board's): waits for the result
// and returns the request's status.
int usbh_msc_sync(usbh_msc_req *r);
// The highest LUN (Get Max LUN; 0 when the device stalls it), or a negative
// error; host threads only.
int usbh_msc_max_lun_sync(void);
