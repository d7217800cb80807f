// The boot programs' network back ends for the Ethernet MAC model:
// "tap:IFNAME" (a TAP device, frames without a header before them) or
// "slirp[,tftp=DIR]" (libslirp in the process: gateway 10.0.2.2 answers
// ICMP echo and serves DIR by TFTP; nothing leaves the process).
#pragma once

// Opens the back end and gives it to the MAC model. 0 or -1 (printed).
int host_net_open(const char *prog, const char *backend);
