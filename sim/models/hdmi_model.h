// HDMI transmitter model: the transmitter's registers from 0x100 up with
// what a sink would receive from them, and its CEC bus: hot plug and receiver sense in the
// status word, and a CEC controller whose frames reach the other devices
// on the bus (a TV at logical address 0, optional devices owning further
// addresses): a directed frame is acknowledged when its destination is
// owned, a broadcast always goes out. Frames from the bus are put into the
// receive words with the received bit of the interrupt status. Interrupt
// line 26 is high while CEC interrupts are enabled and a received frame or
// a hot-plug edge waits for the driver's write of the interrupt status.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

int hdmi_model_attach(void);
void hdmi_model_reset(void);
// The sink's hot plug and receiver sense lines.
void hdmi_model_set_hpd(int on);
void hdmi_model_set_rxsense(int on);
// Another device takes a logical address (the TV owns 0).
void hdmi_model_cec_take(int la);
// Reads of the ready register before the controller says it is ready
// (-1: never); whether transmissions report done or failed at all.
void hdmi_model_cec_ready_after(int reads);
void hdmi_model_cec_report(int on);
// A frame sent by another device on the bus: 0, or -1 while one waits.
int hdmi_model_cec_receive(const std::vector<uint8_t> &frame);
// Frames the controller sent, in order, and whether each was acknowledged.
struct hdmi_model_frame {
  std::vector<uint8_t> bytes;
  bool acked;
};
const std::vector<hdmi_model_frame> &hdmi_model_cec_sent(void);
void hdmi_model_cec_clear_sent(void);
uint32_t hdmi_model_peek(uint32_t off);

// The CEC pin log: every frame on the bus (sent by the camera or by another
// device) as pin changes at the standard bit timing, in the text form of
// `cec-ctl --store-pin`. 0, or -1 when the file cannot be written; a null
// path closes it.
int hdmi_model_cec_log(const char *path);

// What a sink receives from the transmitter (its registers 0x100-0x4ff):
// the InfoFrames loaded and sent every frame (type, version, length, then
// PB0-PB27), the audio clock regeneration values while their packets are
// on, and the video format of the timing registers.
struct hdmi_model_sink {
  bool tx_on, hdmi_mode, av_mute;
  std::vector<uint8_t> avi, audio;  // empty: none sent
  uint32_t n, cts;                  // 0: no clock regeneration packets
  uint32_t width, lines;            // active pixels, lines per field
  bool interlaced;
};
hdmi_model_sink hdmi_model_sink_view(void);
// One line for the monitor's `hdmi status`.
std::string hdmi_model_sink_text(void);
