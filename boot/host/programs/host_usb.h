// vexboot's USB cable and host: the controller model and the VBUS word on
// the register bus, the host port, the loader's transport, files queued
// for the host's download driver, and the capture.
#pragma once

#include <string>

// Attaches the models and installs the loader's transport; with cable the
// cable and a host (a high-speed or full-speed port) are in from power-on. pcap (or null): the capture. 0 or
// -1 (printed).
int host_usb_open(const char *prog, bool cable, bool high_speed, const char *pcap);
// Queues "FILE[,ADDR][,exec]" (ADDR in hex) for the host to send once the
// loader enters USB download mode. 0 or -1 (printed).
int host_usb_queue(const char *prog, const std::string &arg);
// Monitor "usb ..." commands: download FILE ADDR [exec], get KIND ADDR LEN
// FILE (the region's bytes into FILE), set FLAGS [P2 [P3 [P4]]] (hex),
// fault KIND ARG (the controller model's faults, ARG in hex), plug, unplug,
// status. Non-zero when line is one (handled, replies through out).
int host_usb_command(const char *line, void (*out)(void *ctx, const char *line), void *ctx);
