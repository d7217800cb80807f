// The host side of the boot loader's USB download: "DMCU" command blocks
// on bulk endpoint 0x01, "PSRU" responses on 0x81, CRC-32 of every file
// sent and every region got. Operations queue and run in order once the
// loader's device is configured (again after each of its reconnects); a
// failed operation ends the queue with a message.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// A file to the download address (addr 0: the address the loader chose)
// with its CRC-32; exec: then a set command that ends the sessions and
// names addr (or 0xc0100000) as the execute address.
void usbh_usbdl_send_file(const std::vector<uint8_t> &data, uint32_t addr, int exec);
// A set command: flags, p2, p3, p4.
void usbh_usbdl_set(uint32_t flags, uint32_t p2, uint32_t p3, uint32_t p4);
// A get of kind (1 memory p3/p4, 10-15 partitions, 16 the PTB) and the send
// of its region: the data's CRC-32 checked against the get's answer, the
// data written to path.
void usbh_usbdl_get(uint32_t kind, uint32_t p3, uint32_t p4, const std::string &path);

// Operations done, failed (the queue then ended), and waiting.
struct usbh_usbdl_counts {
  int done, failed, waiting;
};
usbh_usbdl_counts usbh_usbdl_status(void);
